/*
 * Ties one Slack message to a shell notification and turns clicks on that notification into
 * navigation. The setters store a value in the base class, then either pass it to m_notif or
 * rebuild its action list. A tray balloon is delayed: showPopupIfAllowed() fills m_tray and starts
 * its timer, and timerEvent() shows the balloon and frees m_tray. If the place or the text changes
 * in between, the waiting balloon is dropped.
 */
#include "slack/ui/SkTextNotif.h"

#include "core/gui/MoxSettings.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxGo.h"
#include "shell/MoxNotif.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimerEvent>
#include <QtGui/QPixmap>

using Sk::TextNotif;

namespace {

constexpr int GoIconShape = 75;
constexpr int TrayDelayMs = 200;
constexpr int TrayIconSize = 128;

// A null thread means the message sits directly in the channel, so the channel itself is the
// target.
MoxNavLoc locationOf(const TextNotif* n)
{
    return n->thread().isNull() ? MoxNavLoc::slackChannel(n->world(), n->chan())
                                : MoxNavLoc::slackThread(n->world(), n->chan(), n->thread());
}

} // namespace

TextNotif::TextNotif(QObject* parent) : TextNotifBase(parent)
{
    connect(&m_notif, &MoxTextNotif::dismissed, this, &TextNotif::dismissed);
    connect(&m_notif, &MoxTextNotif::actionTriggered, this, &TextNotif::onAction);
    connect(&m_notif, &MoxTextNotif::trayMessageClicked, this, &TextNotif::onTrayClicked);
}

TextNotif::~TextNotif() = default;

void TextNotif::paramsChanged()
{
    // Destroying the TrayMsg also stops its timer, so a balloon prepared for the old place never
    // appears.
    m_tray.reset();
    QVector<MoxNotifAction> actions;
    // "Go" needs both a workspace and a channel; until both are set the list goes out empty, which
    // removes an earlier button.
    if (world() && !chan().isNull())
        actions.append(MoxNotifAction(MoxGuiIcons::qiconOfShape(Orvo::Type(GoIconShape)),
            QCoreApplication::translate("Sk::TextNotif", "Go")));
    m_notif.setActions(actions);
}

void TextNotif::setWorld(SkWorld world)
{
    if (world == this->world())
        return;
    TextNotifBase::setWorld(world);
    paramsChanged();
}

void TextNotif::setChan(SkId chan)
{
    if (chan == this->chan())
        return;
    TextNotifBase::setChan(chan);
    paramsChanged();
}

void TextNotif::setThread(SkTs thread)
{
    if (thread == this->thread())
        return;
    TextNotifBase::setThread(thread);
    paramsChanged();
}

void TextNotif::setText(const QString& text)
{
    m_tray.reset();
    TextNotifBase::setText(text);
    m_notif.setText(text);
}

void TextNotif::setDismissable(bool on)
{
    TextNotifBase::setDismissable(on);
    m_notif.setDismissable(on);
}

void TextNotif::setEnabled(bool on)
{
    TextNotifBase::setEnabled(on);
    m_notif.setEnabled(on);
}

// The index is ignored because paramsChanged() adds at most one action.
void TextNotif::onAction(int, QObject* source)
{
    if (!world() || chan().isNull())
        return;
    MoxGo::openNavLoc(locationOf(this), MoxGo::OpenMode::CurrentTab, qobject_cast<QWidget*>(source));
    emit dismissed();
}

void TextNotif::onTrayClicked()
{
    if (!world() || chan().isNull())
        return;
    MoxGo::openNavLocAsIfFromNotification(locationOf(this));
}

void TextNotif::showPopupIfAllowed()
{
    // The window alert depends on its own preference and happens even when tray messages are off.
    if (g_preferences && g_preferences->use_window_alerts) {
        const QVector<MoxChatWindow*> windows = MoxChatWindow::chatWindows();
        if (!windows.isEmpty())
            MoxNotif::alertWindow(windows.first(), 0);
    }
    if (!m_notif.shouldCreateTrayMessages())
        return;
    m_tray = std::make_unique<TrayMsg>();
    // The team's name and icon are read only when the timer fires, 200 ms later. The text is
    // copied now.
    m_tray->team.setParams(world(), Sk::getWorldTeam(world()), 1, TrayIconSize);
    m_tray->text = text();
    m_tray->timer.start(TrayDelayMs, this);
}

void TextNotif::timerEvent(QTimerEvent* e)
{
    if (!m_tray || e->timerId() != m_tray->timer.timerId()) {
        TextNotifBase::timerEvent(e);
        return;
    }
    // QBasicTimer repeats until stopped, and the balloon is due once.
    m_tray->timer.stop();
    const QString& name = m_tray->team.name();
    const SharedImage& icon = m_tray->team.icon();
    // The message is someone else's text: the balloon shows it as plain text.
    m_notif.showTrayMessage(name.isEmpty() ? QStringLiteral("New Slack Message") : name, m_tray->text,
        icon.isNull() ? QIcon() : QIcon(icon.pixmap()));
    // Must come last: name and icon may refer into m_tray->team.
    m_tray.reset();
}
