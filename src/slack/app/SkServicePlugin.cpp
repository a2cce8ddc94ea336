#include "slack/app/SkServicePlugin.h"

#include "slack/model/SkManager.h"
#include "slack/ui/SkAvatarImages.h"

SkServicePlugin::SkServicePlugin(QObject* parent) : QObject(parent)
{
    // The manager makes its image dispenser while it is built.
    SkManagerHooks::setImageDispenserFactory(SkAvatarImages::create);
    m_manager = new SkManager(this);
    connect(m_manager, &QObject::destroyed, this, &SkServicePlugin::onManagerDestroyed);
}

SkServicePlugin::~SkServicePlugin()
{
    if (m_manager) {
        disconnect(m_manager, nullptr, this, nullptr);
        delete m_manager;
        m_manager = nullptr;
    }
    SkManagerHooks::setImageDispenserFactory(nullptr);
}

void SkServicePlugin::deinit()
{
    if (deinitCalled)
        return;
    deinitCalled = true;
    if (m_manager)
        m_manager->deleteLater();
    else
        deleteLater();
}

void SkServicePlugin::onManagerDestroyed()
{
    m_manager = nullptr;
    SkManagerHooks::setImageDispenserFactory(nullptr);
    deleteLater();
}
