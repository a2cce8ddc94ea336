#include "slack/ui/SkMsgLog.h"

#include "slack/model/SkCache.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetrics>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>

using namespace SkMsgLogImpl;

SkMsgLog::SkMsgLog(QWidget* parent) : QWidget(parent), d(new Priv)
{
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    updateStyles();
}

SkMsgLog::~SkMsgLog()
{
    // Entries and their shared data call back into the state.
    d->entries.clear();
    delete d;
}

void SkMsgLog::setParams(SkWorld world, SkId chan, SkTs thread)
{
    if (world != d->world) {
        const SkCacheRef cache = Sk::getWorldCache(world);
        d->adj.setDbCon(cache ? cache->dbConn() : Sk::DbConnRef());
    }
    d->world = world;
    d->chan = chan;
    d->thread = thread;
    d->adj.setParams(world, chan, thread);
}

void SkMsgLog::setSelection(Sk::MsgLogKey key)
{
    if (key == d->selection)
        return;
    d->selection = key;
    update();
}

SkMsgLog::SelBorderMode SkMsgLog::selectionBorderMode() const
{
    return (d->flags & Priv::SelBorderQuickEditFlag) ? SelBorderQuickEdit : SelBorderNormal;
}

void SkMsgLog::setSelectionBorderMode(SelBorderMode mode)
{
    if (mode == selectionBorderMode())
        return;
    d->flags ^= Priv::SelBorderQuickEditFlag;
    update();
}

void SkMsgLog::setStyleInputs(AvatarMode mode, int extraGroupPadding, const QFont& normal, const QFont& code)
{
    m_avatarMode = mode;
    m_extraPadding = extraGroupPadding;
    m_normalFont = normal;
    m_codeFont = code;
    // New data takes the new style; entries keep theirs until they fetch anew.
    d->maps = RefcDataMaps();
    d->ephemLine.reset();
    d->pinnedLine.reset();
    updateStyles();
}

void SkMsgLog::updateStyles()
{
    d->flags &= ~(Priv::InlineAvatars | Priv::FloatingAvatars);
    if (m_avatarMode == InlineAvatars)
        d->flags |= Priv::InlineAvatars;
    else if (m_avatarMode == FloatingAvatars)
        d->flags |= Priv::FloatingAvatars;
    d->normalFont = m_normalFont == QFont() ? font() : m_normalFont;
    d->boldFont = d->normalFont;
    d->boldFont.setWeight(75);
    d->lineHeight = QFontMetrics(d->normalFont).height();
    const QFont code = m_codeFont == QFont() ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : m_codeFont;
    d->msgViewStyle = Sk::MsgViewStyle::create(d->normalFont, code, palette(), 0);
    d->userLineStyle = Sk::UserLineStyle::create(layoutDirection(), d->boldFont, palette());
    const int b = QFontMetrics(d->boldFont).height();
    switch (m_avatarMode) {
    case NoAvatars:
        d->avatarSize = 0;
        d->leftIndent = 3;
        break;
    case InlineAvatars:
        d->avatarSize = d->userLineStyle.textHeight();
        d->leftIndent = 3;
        break;
    case FloatingAvatars:
        d->avatarSize = 2 * b;
        d->leftIndent = 2 * b + 7;
        break;
    }
    const int e = m_extraPadding;
    d->topPad = e + 3;
    d->sepThickness = 1;
    d->gap = e + 3;
    d->userLineHeight = b;
    d->groupLineHeight = b + 2 * e + 7;
    d->bottomMargin = e + 3;
    d->threadIcon.clear();
}

void SkMsgLog::placeEntries()
{
    const int w = width();
    int y = 0;
    QRect lastGroup;
    for (const QSharedPointer<Jig>& j : d->entries) {
        switch (j->kind) {
        case Jig::KindMsg: {
            auto* m = static_cast<Msg*>(j.data());
            const int mw = qMax(0, w - 4 - d->leftIndent);
            m->rect = QRect(d->leftIndent, y, mw, 0);
            m->view.setMaxWidth(mw);
            m->runLayout();
            y = m->rect.bottom() + 1;
            break;
        }
        case Jig::KindGroupLine:
            j->rect = QRect(0, y, w, d->groupLineHeight);
            lastGroup = j->rect;
            y = j->rect.bottom() + 1;
            break;
        case Jig::KindEndSpacer:
            j->rect = QRect(0, y, w, d->bottomMargin);
            y = j->rect.bottom() + 1;
            break;
        case Jig::KindFloatingAvatar:
            j->rect = QRect(lastGroup.left() + 3, lastGroup.top() + d->topPad + d->sepThickness + d->gap,
                            d->avatarSize, d->avatarSize);
            break;
        }
    }
    d->layoutWanted = false;
    update();
}

void SkMsgLog::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    p.setPen(palette().color(QPalette::Text));
    const QRect area = e->rect();
    for (const QSharedPointer<Jig>& j : d->entries) {
        if (j->rect.intersects(area))
            j->paint(p, area & j->rect);
    }
}

void SkMsgLog::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    placeEntries();
}
