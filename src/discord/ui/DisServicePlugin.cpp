#include "discord/ui/DisServicePlugin.h"

#include "discord/client/DisClient.h"

DisServicePlugin::DisServicePlugin(QObject* parent) : QObject(parent)
{
    // The client, caches, images, manager, text documents and listeners are
    // created here, in that order, once they exist.
    g_disClient = new DisClient(this);
}

DisServicePlugin::~DisServicePlugin()
{
    destroyGlobals();
}

void DisServicePlugin::destroyGlobals()
{
    // Reverse order of creation.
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
