/*
 * Two small widgets that keep themselves current through observers. The channel banner watches
 * world, team and channel: a world change runs retarget(), which points the other two observers
 * again, while a team or channel change just rewrites the labels in refresh(). The user banner
 * leaves content and painting to an EasyUserLine and forwards its layout and repaint callbacks to
 * the widget.
 */
#include "slack/ui/SkBanner.h"

#include "slack/ui/SkPlainString.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLocale>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace Sk {

namespace {
QString trLabel(const char* text)
{
    return QCoreApplication::translate("Slack_Misc_Labels", text);
}

QString orUnknown(const QString& s)
{
    return s.isEmpty() ? unknownUserName() : s;
}

QLabel* makeGreyLabel(QWidget* parent)
{
    auto* l = new QLabel(parent);
    // Plain text shows a name containing markup as typed; the disabled state gives the grey from
    // the palette.
    l->setTextFormat(Qt::PlainText);
    l->setEnabled(false);
    return l;
}
} // namespace

ChanBannerWidget::ChanBannerWidget(QWidget* parent) : QWidget(parent)
{
    // The callbacks receive the base observer and cast it back to reach this pointer, so it is set
    // before they are.
    m_worldObs.w = this;
    m_teamObs.w = this;
    m_chanObs.w = this;
    m_worldObs.setCallback([](Obs::World* o, Obs::World::Props) { static_cast<WorldObs*>(o)->w->retarget(); });
    m_teamObs.setCallback([](Obs::Team* o, Obs::Team::Props, bool) { static_cast<TeamObs*>(o)->w->refresh(); });
    m_chanObs.setCallback([](Obs::Chan* o, Obs::Chan::Props) { static_cast<ChanObs*>(o)->w->refresh(); });
    m_title = makeGreyLabel(this);
    m_members = makeGreyLabel(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_title);
    layout->addWidget(m_members);
}

ChanBannerWidget::~ChanBannerWidget() = default;

void ChanBannerWidget::setParams(SkWorld world, SkId chan)
{
    if (world == m_world && chan == m_chan)
        return;
    m_world = world;
    m_chan = chan;
    retarget();
}

void ChanBannerWidget::retarget()
{
    // The world comes first, since the team to observe is read from it. The unbound branches reset
    // the observers to zero, so nothing old stays watched.
    m_worldObs.setParams(m_world, 2);
    const bool bound = m_world && !m_chan.isNull();
    const SkId team = bound ? m_worldObs.team() : SkId();
    if (!team.isNull())
        m_teamObs.setParams(m_world, team, 1, 0);
    else
        m_teamObs.setParams(0, SkId(), 0, 0);
    if (bound)
        // The type too: the observer gives the bare name, channels show with '#'.
        m_chanObs.setParams(m_world, m_chan, Obs::Chan::Type | Obs::Chan::Name | Obs::Chan::MemberCount);
    else
        m_chanObs.setParams(0, SkId(), 0);
    refresh();
}

void ChanBannerWidget::refresh()
{
    if (!m_world || m_chan.isNull()) {
        m_title->clear();
        m_members->clear();
        return;
    }
    // The two-argument arg() replaces both places in one pass, so a team named "%2" is not filled
    // in again.
    m_title->setText(trLabel("%1 - %2").arg(orUnknown(m_teamObs.name()),
        orUnknown(chanDisplayText(m_chanObs.type(), m_chanObs.displayName()))));
    // An unknown count is shown as unknown text, distinct from a real 0.
    const quint32 count = m_chanObs.memberCount();
    m_members->setText(
        trLabel("Members: %1").arg(count == Obs::Chan::UnknownCount ? unknownUserName() : QLocale().toString(count)));
}

const EasyUserLine::Callbacks UserBannerWidget::lineCbs = {
    [](EasyUserLine* l) { static_cast<Line*>(l)->w->relayoutAndRepaint(); },
    [](EasyUserLine* l, const QRect& r) {
        // The line reports rectangles from its own corner; the widget paints it at the contents
        // corner, hence the shift.
        UserBannerWidget* w = static_cast<Line*>(l)->w;
        w->update(r.translated(w->contentsRect().topLeft()));
    },
};

UserBannerWidget::UserBannerWidget(QWidget* parent) : QWidget(parent)
{
    m_line.w = this;
    m_style = UserLineStyle::create(layoutDirection(), font(), palette());
    m_line.setStyle(m_style);
    m_line.setCallbacks(&lineCbs);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

UserBannerWidget::~UserBannerWidget() = default;

void UserBannerWidget::setParams(SkWorld world, SkId user)
{
    using namespace UserLineFeats;
    m_line.setParams(world, user, Avatar | Pres | Name | StatusEmoji | BotTag);
    relayoutAndRepaint();
}

void UserBannerWidget::relayoutAndRepaint()
{
    // sizeHint() is taken from the line's size, so the parent layout has to hear of each new line
    // layout.
    if (m_line.isLayoutDirty()) {
        m_line.runLayout();
        updateGeometry();
    }
    update();
}

QSize UserBannerWidget::sizeHint() const
{
    QSize s = m_line.size();
    // Before there is a laid-out line its height may be 0; one text line is reserved instead.
    if (s.height() <= 0)
        s.setHeight(m_style.textHeight());
    const QMargins m = contentsMargins();
    return s + QSize(m.left() + m.right(), m.top() + m.bottom());
}

bool UserBannerWidget::event(QEvent* e)
{
    const bool r = QWidget::event(e);
    const auto t = e->type();
    if (t == QEvent::PaletteChange || t == QEvent::FontChange || t == QEvent::StyleChange) {
        m_style = UserLineStyle::create(layoutDirection(), font(), palette());
        m_line.setStyle(m_style); // asks for the avatar again at a new height
        relayoutAndRepaint();
    }
    return r;
}

void UserBannerWidget::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    m_line.paint(&p, UserLineState::Normal, contentsRect().topLeft(), e->rect());
}

} // namespace Sk
