/*
 * Sets up the Discord service's global objects and takes them down again in a fixed order.
 * Shutdown starts in deinit, which asks the client to disconnect its sessions and waits for the
 * last one to go. Then finish destroys the globals and schedules the plugin's own deletion. The
 * destructor runs the same teardown, which covers a plugin deleted without deinit.
 */
#include "discord/ui/DisServicePlugin.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisUtilsChat.h"
#include "discord/ui/DisAcctsComponent.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisClientAlerts.h"
#include "discord/ui/DisEmojiImages.h"
#include "discord/ui/DisListen.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisTextDocument.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QTimer>

namespace {

// The client core converts emoji to and from shortcodes through the
// toolkit's emoji data, which it cannot reach itself.
void registerEmojiSource()
{
    // Each callback looks at g_twemojiImages when it is called, so the emoji images may be created
    // later or go away earlier; until then it gives a null table or an empty string.
    DisUtils::setEmojiSource({
        [] { return g_twemojiImages ? &g_twemojiImages->lookupTable() : nullptr; },
        [](int rowId) { return g_twemojiImages ? g_twemojiImages->findShortcodeForRowId(rowId) : QString(); },
        [](const QString& shortcode) {
            return g_twemojiImages ? g_twemojiImages->findUnicodeEmojiStringForCompletion(shortcode) : QString();
        },
    });
}

template <typename T>
void destroyGlobal(T*& global)
{
    // The global is cleared before the delete, so code run by the destructor sees null rather than
    // a half-destroyed object. Deleting null does nothing, which makes a second pass harmless.
    T* object = global;
    global = nullptr;
    delete object;
}

} // namespace

DisServicePlugin::DisServicePlugin(QObject* parent) : QObject(parent)
{
    // Later globals use earlier ones from their constructors.
    g_disClient = new DisClient(this);
    DisClientAlerts::install(g_disClient);
    DisCache::createGlobalData();
    registerEmojiSource();
    g_disAvatarImages = new DisAvatarImages(this);
    g_disEmojiImages = new DisEmojiImages(this);
    g_disManager = new DisManager(this);
    g_disTextDocumentManager = new DisTextDocumentManager(this);
    g_disListenManager = new DisListenManager(this);
    MoxAcct::setComponentFactory(MoxAcct::ServiceType::Discord, DisAcctsModelComponent_new);
}

DisServicePlugin::~DisServicePlugin()
{
    destroyGlobals();
}

void DisServicePlugin::destroyGlobals()
{
    // Reverse order of creation; a global already gone is skipped.
    MoxAcct::setComponentFactory(MoxAcct::ServiceType::Discord, nullptr);
    destroyGlobal(g_disListenManager);
    destroyGlobal(g_disTextDocumentManager);
    destroyGlobal(g_disManager);
    destroyGlobal(g_disEmojiImages);
    destroyGlobal(g_disAvatarImages);
    DisUtils::setEmojiSource({});
    DisCache::destroyGlobalData();
    destroyGlobal(g_disClient);
}

void DisServicePlugin::deinit()
{
    // A second call must not connect again or restart the disconnect.
    if (deinitCalled)
        return;
    deinitCalled = true;
    if (!g_disClient || g_disClient->sessions().isEmpty()) {
        finish();
        return;
    }
    // Connected before the disconnect request, so sessions that close during that call are noticed
    // too.
    connect(g_disClient, &DisClient::sessionsChanged, this, [this] {
        // The signal may come again after the last session has gone; finishPosted keeps finish
        // from being queued twice.
        if (!g_disClient || !g_disClient->sessions().isEmpty() || finishPosted)
            return;
        finishPosted = true;
        // finish deletes g_disClient, the sender of this signal, so it waits until the emission
        // has returned to the event loop.
        QTimer::singleShot(0, this, &DisServicePlugin::finish);
    });
    g_disClient->disconnectAllSessions();
}

void DisServicePlugin::finish()
{
    destroyGlobals();
    // Deferred because deinit may have called this directly and its caller still holds the plugin.
    // The destructor later finds the globals already null.
    deleteLater();
}
