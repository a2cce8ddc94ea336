#include "slack/model/SkServicePlugin.h"

#include "slack/model/SkManager.h"

SkServicePlugin::SkServicePlugin(QObject* parent) : QObject(parent), m_manager(new SkManager(nullptr)) {}

SkServicePlugin::~SkServicePlugin()
{
    delete m_manager;
}

void SkServicePlugin::deinit()
{
    if (deinitCalled)
        return;
    deinitCalled = true;
    deleteLater();
}
