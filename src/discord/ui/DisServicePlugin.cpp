#include "discord/ui/DisServicePlugin.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisUtilsChat.h"
#include "discord/ui/DisClientAlerts.h"
#include "toolkit/MoxTwemojiImages.h"

namespace {

// The client core converts emoji to and from shortcodes through the
// toolkit's emoji data, which it cannot reach itself.
void registerEmojiSource()
{
    DisUtils::setEmojiSource({
        [] { return g_twemojiImages ? &g_twemojiImages->lookupTable() : nullptr; },
        [](int rowId) { return g_twemojiImages ? g_twemojiImages->findShortcodeForRowId(rowId) : QString(); },
        [](const QString& shortcode) {
            return g_twemojiImages ? g_twemojiImages->findUnicodeEmojiStringForCompletion(shortcode) : QString();
        },
    });
}

} // namespace

DisServicePlugin::DisServicePlugin(QObject* parent) : QObject(parent)
{
    // The client, caches, images, manager, text documents and listeners are
    // created here, in that order, once they exist.
    g_disClient = new DisClient(this);
    DisClientAlerts::install(g_disClient);
    DisCache::createGlobalData();
    registerEmojiSource();
}

DisServicePlugin::~DisServicePlugin()
{
    destroyGlobals();
}

void DisServicePlugin::destroyGlobals()
{
    // Reverse order of creation.
    DisUtils::setEmojiSource({});
    DisCache::destroyGlobalData();
    delete g_disClient;
    g_disClient = nullptr;
}

void DisServicePlugin::deinit()
{
    if (deinitCalled)
        return;
    deinitCalled = true;
    if (g_disClient)
        g_disClient->disconnectAllSessions();
    destroyGlobals();
    deleteLater();
}
