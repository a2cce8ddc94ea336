/*
 * Keeps one jump provider per Slack world and keeps the jump manager's registrations in step. The
 * constructor feeds the current worlds through worldsAddedRemoved and then connects the Slack
 * manager's signal to it, so startup and later changes share one path. Without a Slack manager at
 * construction the list stays empty.
 */
#include "slack/browse/SkJumpProvidersManager.h"

#include "slack/browse/SkWorldJumpMatcher.h"
#include "slack/model/SkManager.h"

SkWorldJumpProvider::SkWorldJumpProvider(QObject* parent) : QObject(parent)
{
}

SkWorldJumpProvider::~SkWorldJumpProvider() = default;

MoxJumpMatcher* SkWorldJumpProvider::createJumpMatcher(const MoxJump::MatcherCtorParams& params)
{
    return m_world == 0 ? nullptr : new SkWorldJumpMatcher(m_world, params);
}

SkJumpProvidersManager::SkJumpProvidersManager(QObject* parent) : QObject(parent)
{
    if (!Sk::g_manager)
        return;
    worldsAddedRemoved(Sk::g_manager->worlds(), {});
    connect(Sk::g_manager, &SkManager::worldsAddedRemoved, this, &SkJumpProvidersManager::worldsAddedRemoved);
}

SkJumpProvidersManager::~SkJumpProvidersManager()
{
    // Cut off the signal first, so no world change arrives while the providers are being torn
    // down.
    if (Sk::g_manager)
        disconnect(Sk::g_manager, nullptr, this, nullptr);
    for (const Pair& p : qAsConst(m_providers)) {
        // Unregister before deleting, or the jump manager would be left with a dangling pointer.
        if (MoxJump::g_moxJumpManager)
            MoxJump::g_moxJumpManager->removeJumpProvider(p.second);
        delete p.second;
    }
}

void SkJumpProvidersManager::worldsAddedRemoved(const QVector<SkWorld>& added, const QVector<SkWorld>& removed)
{
    // Removals run first, so a world in both lists loses its old provider and gets a new one at
    // the end.
    for (SkWorld w : removed) {
        for (int i = 0; i < m_providers.size(); ++i) {
            if (m_providers[i].first != w)
                continue;
            SkWorldJumpProvider* p = m_providers.takeAt(i).second;
            if (MoxJump::g_moxJumpManager)
                MoxJump::g_moxJumpManager->removeJumpProvider(p);
            delete p;
            // A world has at most one entry, and takeAt has shifted the indexes, so the search
            // ends here.
            break;
        }
    }
    for (SkWorld w : added) {
        // A world listed twice would list each conversation twice.
        if (worlds().contains(w))
            continue;
        auto* p = new SkWorldJumpProvider(this);
        p->setWorld(w);
        m_providers.append({w, p});
        if (MoxJump::g_moxJumpManager)
            MoxJump::g_moxJumpManager->addJumpProvider(p);
    }
}

QVector<SkWorld> SkJumpProvidersManager::worlds() const
{
    QVector<SkWorld> out;
    out.reserve(m_providers.size());
    for (const Pair& p : m_providers)
        out.append(p.first);
    return out;
}
