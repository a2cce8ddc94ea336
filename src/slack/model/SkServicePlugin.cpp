#include "slack/model/SkServicePlugin.h"

SkServicePlugin::SkServicePlugin(QObject* parent) : QObject(parent)
{
}

SkServicePlugin::~SkServicePlugin() = default;

void SkServicePlugin::deinit()
{
    if (deinitCalled)
        return;
    deinitCalled = true;
    // Sessions are closed and the manager deleted here once they exist.
    deleteLater();
}
