// The channel tab's emoji picker and message-compose window.

#include "discord/ui/DisChannelViewImpl.h"

#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisChannelView.h"
#include "discord/ui/DisChannelViewPriv.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisMessageComposeWindow.h"
#include "toolkit/MoxEmojiPicker.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtWidgets/QAction>

namespace {

// Without a manager there is no acting user, and the callers take the null id as a reason not to
// offer a picker.
FlakeId actingUser()
{
    return g_disManager ? g_disManager->activeUserId() : FlakeId();
}

} // namespace

MoxEmojiPickerSubset DisChannelViewImpl::emojiSubset(FlakeId user, FlakeId channel)
{
    return MoxEmojiPickerSubset{MoxEmojiPickerSubset::Discord, 12, user.value(), channel.value()};
}

// setChannelId calls this after the buffer has moved, so an open picker is retargeted to the new
// channel, or closed if there is none.
void DisChannelViewImpl::emojiPickerChannelChanged(DisChannelView* view)
{
    DisChannelViewPriv* d = view->priv();
    auto* picker = qobject_cast<MoxEmojiPicker*>(d->emojiPicker.data());
    if (!picker)
        return;
    const FlakeId channel = view->channelId();
    const FlakeId user = actingUser();
    if (channel.isNull() || user.isNull())
        view->closeEmojiPickerPopup();
    else
        picker->setSubsetFilter(emojiSubset(user, channel));
}

void DisChannelViewImpl::emojiPickerPicked(DisChannelView* view, const MoxEmojiPickerKey& key, bool finish)
{
    DisChannelViewPriv* d = view->priv();
    // With finish false the picker stays open and keeps the focus, so several emoji can be picked
    // in a row.
    if (finish) {
        view->closeEmojiPickerPopup();
        d->input->window()->activateWindow();
        d->input->setFocus();
    }
    QString name;
    if (key.kind == MoxEmojiPickerKey::Twemoji) {
        if (g_twemojiImages)
            name = g_twemojiImages->findShortcodeForRowId(int(key.rowId));
    } else if (key.kind == MoxEmojiPickerKey::DiscordCustom && g_disClient && g_disClient->db) {
        MoxStmt stmt(g_disClient->db, "select name from emoji where id = ?");
        stmt.bind(1, key.emojiId);
        if (!stmt.step())
            return;
        name = stmt.colString(0);
        if (name.isEmpty())
            return;
    }
    if (name.isEmpty())
        return;
    // A key that gave no name has returned above, so a bare "::" is never inserted. The name smile
    // becomes ":smile:" at the cursor, replacing any selected text.
    d->input->textCursor().insertText(QLatin1Char(':') + name + QLatin1Char(':'));
}

void DisChannelViewImpl::composeMessageButtonClicked(DisChannelView* view)
{
    const FlakeId channel = view->channelId();
    if (channel.isNull())
        return;
    auto* window = new DisMessageComposeWindow(view->window());
    window->setChannelId(channel);
    window->show();
}

void DisChannelView::showEmojiPickerPopup()
{
    // One picker per page: a second request brings the existing one forward.
    if (d->emojiPicker) {
        d->emojiPicker->activateWindow();
        d->emojiPicker->raise();
        return;
    }
    const FlakeId channel = channelId();
    const FlakeId user = actingUser();
    if (channel.isNull() || user.isNull())
        return;
    MoxEmojiPicker* picker = MoxEmojiPicker::createAndShowPopup(DisChannelViewImpl::emojiSubset(user, channel), this);
    d->emojiPicker = picker;
    connect(picker, &MoxEmojiPicker::picked, this, [this](const MoxEmojiPickerKey& key, bool finish) {
        DisChannelViewImpl::emojiPickerPicked(this, key, finish);
    });
    QAction* action = d->emojiAction;
    // The lambda holds the action itself and uses it as context, so it does not touch the page or
    // d, and is disconnected if the action goes first.
    connect(picker, &QObject::destroyed, action, [action] { action->setChecked(false); });
    d->emojiAction->setChecked(true);
}

void DisChannelView::closeEmojiPickerPopup()
{
    // Deferred because emojiPickerPicked calls this while the picker is still emitting its signal;
    // deleting it there would destroy the sender in the middle of the call.
    if (d->emojiPicker)
        d->emojiPicker->deleteLater();
}
