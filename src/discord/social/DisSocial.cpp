/*
 * Connects the social views to the rest of the application by registering two tab pages and three
 * hooks that create windows on demand. Windows made through the hooks are remembered by weak
 * pointers, so they can still be closed when the views are withdrawn. Unregistering takes the
 * entry points away first and then destroys the windows that are left.
 */
#include "discord/social/DisSocial.h"

#include "discord/social/DisFriendsPicker.h"
#include "discord/social/DisFriendsView.h"
#include "discord/social/DisMentions.h"
#include "discord/social/DisPinnedMessages.h"
#include "discord/social/DisRelationshipActionDialog.h"
#include "discord/ui/DisRelationship.h"
#include "discord/ui/DisWindowHooks.h"
#include "shell/MoxMainTabs.h"

#include <QtCore/QPointer>
#include <QtCore/QVector>

namespace {

// The dialogs and windows opened through the hooks, closed on unregistering.
QVector<QPointer<QWidget>>& openWindows()
{
    static QVector<QPointer<QWidget>> windows;
    return windows;
}

void track(QWidget* w)
{
    QVector<QPointer<QWidget>>& windows = openWindows();
    // A window destroyed in the meantime leaves a null pointer behind. Dropping these on each
    // addition keeps the list from growing with every window ever opened.
    windows.removeAll(nullptr);
    windows.append(w);
}

void startRelationshipAction(FlakeId own, FlakeId other, DisRelationship::ActionType action, QWidget* parent)
{
    auto* dialog = new DisRelationshipActionDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Set before show(), so the dialog appears with its users and button text in place.
    dialog->setParameters(own, other, action);
    track(dialog);
    dialog->show();
}

QWidget* createFriendsPicker(QWidget* parent, FlakeId own, FlakeId channel)
{
    auto* picker = new DisFriendsPicker(parent);
    picker->setAsPickerForGroupChannel(own, channel);
    track(picker);
    return picker;
}

QWidget* createPinnedMessages(QWidget* parent, FlakeId own, FlakeId channel)
{
    auto* pins = new DisPinnedMessages(parent);
    pins->setOwnUserId(own);
    // The own user is already set, so this call can start the fetch and fills the list from the
    // store.
    pins->setChannelId(channel);
    track(pins);
    return pins;
}

} // namespace

void DisSocial::registerViews()
{
    MoxTabs::registerPage<DisFriendsView>(MoxNav::Type::Discord, MoxNav::DiscordView::Friends);
    DisRelationship::setStartActionHook(startRelationshipAction);
    DisSocialWindows::setCreateFriendsPickerHook(createFriendsPicker);
    MoxTabs::registerPage<DisMentionsTab>(MoxNav::Type::Discord, MoxNav::DiscordView::Mentions);
    DisSocialWindows::setCreatePinnedMessagesViewHook(createPinnedMessages);
}

void DisSocial::unregisterViews()
{
    MoxTabs::unregisterPage(MoxNav::Type::Discord, MoxNav::DiscordView::Friends);
    DisRelationship::setStartActionHook({});
    DisSocialWindows::setCreateFriendsPickerHook({});
    MoxTabs::unregisterPage(MoxNav::Type::Discord, MoxNav::DiscordView::Mentions);
    DisSocialWindows::setCreatePinnedMessagesViewHook({});
    // Gone now, not later: their statements use the Discord store, which
    // closes when the plug-in stops.
    const QVector<QPointer<QWidget>> windows = std::exchange(openWindows(), {});
    for (const QPointer<QWidget>& w : windows) {
        // Closing first lets the window run its own close handling. If that has already destroyed
        // it, the pointer is null by the next statement and the delete does nothing.
        if (w)
            w->close();
        delete w.data();
    }
}
