#include "slack/browse/SkJumpProvidersManager.h"

#include "slack/model/SkManager.h"

SkJumpProvidersManager::SkJumpProvidersManager(QObject* parent) : QObject(parent)
{
    if (!Sk::g_manager)
        return;
    m_worlds = Sk::g_manager->worlds();
    connect(Sk::g_manager, &SkManager::worldsAddedRemoved, this, &SkJumpProvidersManager::onWorldsAddedRemoved);
}

SkJumpProvidersManager::~SkJumpProvidersManager()
{
    if (Sk::g_manager)
        disconnect(Sk::g_manager, nullptr, this, nullptr);
}

void SkJumpProvidersManager::onWorldsAddedRemoved(const QVector<SkWorld>& added, const QVector<SkWorld>& removed)
{
    for (SkWorld w : removed)
        m_worlds.removeAll(w);
    for (SkWorld w : added) {
        if (!m_worlds.contains(w))
            m_worlds.append(w);
    }
}
