#include "shell/MoxJumpView.h"

#include "shell/MoxGo.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QStyle>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

MoxJumpManager* MoxJump::g_moxJumpManager = nullptr;

namespace {
IMoxJumpProvider* providerOf(QObject* o)
{
    return o ? static_cast<IMoxJumpProvider*>(o->qt_metacast(IMoxJumpProvider_iid)) : nullptr;
}
}

IMoxJumpProvider::~IMoxJumpProvider() = default;

qint32 MoxJump::Score::sortKey() const
{
    static const qint32 forWeight[5] = {10, 5, 5, 3, 5};
    static const qint32 againstWeight[5] = {-5, -5, -5, -1, -5};
    qint32 sum = 0;
    for (int i = 0; i < 5; ++i) {
        const Vote v = vote(i);
        if (v == Vote::For)
            sum += forWeight[i];
        else if (v == Vote::Against)
            sum += againstWeight[i];
    }
    return qint32(quint32(10 * sum) - penalty);
}

MoxJump::Style MoxJump::Style::forWidget(QWidget* widget)
{
    Style s;
    s.widget = widget;
    if (widget) {
        s.palette = widget->palette();
        s.font = widget->font();
        s.layoutDirection = widget->layoutDirection();
    }
    s.fontMetrics = QFontMetrics(s.font);
    s.outerMargins = QMargins(1, 1, 1, 1);
    s.contentMargins = QMargins(5, 0, 2, 0);
    s.itemHeight = s.fontMetrics.lineSpacing() + s.outerMargins.top() + s.outerMargins.bottom();
    return s;
}

namespace {
const MoxJump::Style& defaultStyle()
{
    static const MoxJump::Style style;
    return style;
}
}

MoxJumpMatcher::MoxJumpMatcher(const MoxJump::MatcherCtorParams& params)
    : QObject(params.parent), m_context(params.context), m_style(params.style)
{
    qRegisterMetaType<MoxJump::Score>();
}

MoxJumpMatcher::~MoxJumpMatcher() = default;

void MoxJumpMatcher::visibleItemsChanged(const QVarLengthArray<unsigned int, 32>&) {}

void MoxJumpMatcher::updateMatches(const MoxJump::ItemList& itemsRemoved, const MoxJump::MatchList& matches)
{
    emit matchesUpdated(itemsRemoved, matches);
}

void MoxJumpMatcher::invalidateItem(MoxJump::ItemId item, const QRect& subrect)
{
    emit itemDirtied(item, subrect);
}

const MoxJump::Style& MoxJumpMatcher::jumpStyle() const
{
    return m_style ? *m_style : defaultStyle();
}

QWidget* MoxJumpMatcher::contextWidget() const
{
    return m_context.data();
}

MoxNavLoc MoxJumpMatcher::contextNavLoc() const
{
    return m_context ? MoxGo::navLocOf(m_context.data()) : MoxNavLoc();
}

QSize MoxJumpMatcher::defaultDecorationSize() const
{
    const MoxJump::Style& s = jumpStyle();
    const int side = s.itemHeight - s.outerMargins.top() - s.outerMargins.bottom();
    return QSize(side, side);
}

QRect MoxJumpMatcher::decorationRect(const MoxJump::PaintOptions& options) const
{
    const MoxJump::Style& s = jumpStyle();
    return QStyle::alignedRect(s.layoutDirection, Qt::AlignLeft | Qt::AlignVCenter, defaultDecorationSize(),
                               options.rect.marginsRemoved(s.outerMargins));
}

QRect MoxJumpMatcher::contentsRect(const MoxJump::PaintOptions& options) const
{
    const MoxJump::Style& s = jumpStyle();
    QRect r = options.rect.marginsRemoved(s.outerMargins).marginsRemoved(s.contentMargins);
    const int side = defaultDecorationSize().width();
    if (s.layoutDirection == Qt::RightToLeft)
        r.setRight(r.right() - side);
    else
        r.setLeft(r.left() + side);
    return r;
}

void MoxJumpMatcher::drawBackground(QPainter* painter, const MoxJump::PaintOptions& options) const
{
    if (!options.selected)
        return;
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(jumpStyle().palette.brush(QPalette::Current, QPalette::Highlight));
    painter->drawRoundedRect(options.rect, 3, 3);
    painter->restore();
}

void MoxJumpMatcher::drawDecoration(QPainter* painter, const QPixmap& pixmap, const MoxJump::PaintOptions& options) const
{
    const QRect target = decorationRect(options);
    if (!options.selected) {
        painter->drawPixmap(target, pixmap);
        return;
    }
    // Round only the icon's outer corners, as the highlight is rounded.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QRect clip = target;
    if (jumpStyle().layoutDirection == Qt::RightToLeft)
        clip.setLeft(clip.left() - 3);
    else
        clip.setRight(clip.right() + 3);
    QPainterPath path;
    path.addRoundedRect(clip, 3, 3);
    painter->setClipPath(path, Qt::ReplaceClip);
    painter->drawPixmap(target, pixmap);
    painter->restore();
}

MoxJumpManager::MoxJumpManager(QObject* parent) : QObject(parent)
{
}

MoxJumpManager::~MoxJumpManager() = default;

void MoxJumpManager::addJumpProvider(QObject* provider)
{
    IMoxJumpProvider* p = providerOf(provider);
    if (!p)
        return;
    providers.append(p);
    emit providerAdded(p);
}

void MoxJumpManager::removeJumpProvider(QObject* provider)
{
    IMoxJumpProvider* p = providerOf(provider);
    if (!p)
        return;
    providers.removeOne(p);
    emit providerRemoved(p);
}

MoxBuiltinJumpProvider::MoxBuiltinJumpProvider(QObject* parent) : QObject(parent)
{
    if (MoxJump::g_moxJumpManager)
        MoxJump::g_moxJumpManager->addJumpProvider(this);
}

MoxBuiltinJumpProvider::~MoxBuiltinJumpProvider()
{
    if (MoxJump::g_moxJumpManager)
        MoxJump::g_moxJumpManager->removeJumpProvider(this);
}

MoxJumpMatcher* MoxBuiltinJumpProvider::createJumpMatcher(const MoxJump::MatcherCtorParams&)
{
    // The built-in rows come with the quick-switcher popup.
    return nullptr;
}

MoxJumpView::MoxJumpView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    inputEdit = new QLineEdit(this);
    layout->addWidget(inputEdit);
    layout->addStretch(1);
    setFocusProxy(inputEdit);
}

MoxJumpView::~MoxJumpView() = default;

void MoxJumpView::setFocusAndSelectAllInputText()
{
    inputEdit->setFocus(Qt::PopupFocusReason);
    inputEdit->selectAll();
}

void MoxJumpView::getNewResultsWithCurrentInput()
{
    // No matchers yet: there are no results to fetch.
}

void MoxJumpView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        emit dismissed();
        return;
    }
    QWidget::keyPressEvent(event);
}
