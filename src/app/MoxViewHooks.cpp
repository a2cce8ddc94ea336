/*
 * Connects the Discord, Slack and settings code to functions that live elsewhere in the
 * application, by handing over function pointers. install() sets the hooks and remove() clears the
 * same ones, so a hook added to one belongs in the other too. The small functions above them adapt
 * saved data and preferences to the signatures the hooks expect.
 */
#include "app/MoxViewHooks.h"

#include "app/MoxSavedData.h"
#include "core/gui/MoxSettings.h"
#include "discord/call/DisCall.h"
#include "discord/call/MoxAudioDevicePicker.h"
#include "discord/social/DisMentions.h"
#include "discord/social/DisNotifs.h"
#include "discord/ui/DisManager.h"
#include "shell/MoxSettingsHooks.h"
#include "slack/model/SkManager.h"

namespace {

DisMentionsListModel* createMentionsModel(FlakeId ownUserId, QObject* parent)
{
    auto* model = new DisMentionsListModel(parent);
    model->setOwnUserId(ownUserId);
    return model;
}

QByteArray loadSavedBlob(const QString& key)
{
    // The global is checked at each call, so saved data may appear or go away while the hook is
    // set; without it a load gives empty bytes.
    return g_savedData ? g_savedData->loadBlob(key) : QByteArray();
}

void storeSavedBlob(const QString& key, const QByteArray& bytes)
{
    if (g_savedData)
        g_savedData->storeBlob(key, bytes);
}

void deleteSavedBlob(const QString& key)
{
    if (g_savedData)
        g_savedData->deleteBlob(key);
}

int joinLeaveMessagesMode()
{
    return g_preferences ? g_preferences->join_leave_messages_mode : 2;
}

} // namespace

void MoxViewHooks::install()
{
    DisManagerHooks::setMentionsModelFactory(createMentionsModel);
    DisManagerHooks::setCallWindowOpener(DisCall::createCallWindow);
    // Unlike the blob functions, this reads g_savedData just once, so saved data has to exist
    // before install() for the path to be filled.
    DisCall::setMixSettingsDbPath(g_savedData ? g_savedData->dbFilePath() : QString());
    DisManagerHooks::setMsgNotifFactory(DisNotifs::createMsgNotif);
    DisManagerHooks::SavedBlobs blobs;
    blobs.load = loadSavedBlob;
    blobs.store = storeSavedBlob;
    blobs.remove = deleteSavedBlob;
    DisManagerHooks::setSavedBlobs(blobs);
    MoxSettingsHooks::setDevicePickerFactory(MoxAudioDevicePicker::createForPreferences);
    SkManagerHooks::setJoinLeaveModeReader(joinLeaveMessagesMode);
}

void MoxViewHooks::remove()
{
    DisManagerHooks::setMentionsModelFactory(nullptr);
    DisManagerHooks::setCallWindowOpener(nullptr);
    DisCall::setMixSettingsDbPath(QString());
    DisManagerHooks::setMsgNotifFactory(nullptr);
    // A default-constructed set replaces all three blob functions at once.
    DisManagerHooks::setSavedBlobs(DisManagerHooks::SavedBlobs());
    MoxSettingsHooks::setDevicePickerFactory(nullptr);
    SkManagerHooks::setJoinLeaveModeReader(nullptr);
}
