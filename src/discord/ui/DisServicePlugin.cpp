#include "discord/ui/DisServicePlugin.h"

DisServicePlugin::DisServicePlugin(QObject* parent) : QObject(parent)
{
    // The client, caches, images, manager, text documents and listeners are
    // created here, in that order, once they exist.
}

DisServicePlugin::~DisServicePlugin()
{
    destroyGlobals();
}

void DisServicePlugin::destroyGlobals()
{
    // Reverse order of creation; nothing to free yet.
}

void DisServicePlugin::deinit()
{
    if (deinitCalled)
        return;
    deinitCalled = true;
    // No sessions can be open yet, so nothing needs to disconnect first.
    destroyGlobals();
    deleteLater();
}
