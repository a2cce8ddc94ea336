#pragma once

#include "core/SkCore.h"
#include "shell/MoxJumpView.h"

#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QVector>

// The quick switcher's source for one Slack workspace.
class SkWorldJumpProvider : public QObject, public IMoxJumpProvider {
    Q_OBJECT
    Q_INTERFACES(IMoxJumpProvider)
public:
    explicit SkWorldJumpProvider(QObject* parent);
    ~SkWorldJumpProvider() override;

    SkWorld world() const { return m_world; }
    void setWorld(SkWorld world) { m_world = world; }
    // Null while no world is set.
    MoxJumpMatcher* createJumpMatcher(const MoxJump::MatcherCtorParams& params) override;

private:
    SkWorld m_world = 0;
};

// One quick-switcher provider per world of the Slack manager, registered
// with the jump manager in the order the worlds were added. Made after the
// Slack manager and destroyed while it still exists.
class SkJumpProvidersManager : public QObject {
    Q_OBJECT
public:
    using Pair = QPair<SkWorld, SkWorldJumpProvider*>;

    explicit SkJumpProvidersManager(QObject* parent);
    ~SkJumpProvidersManager() override;

    void worldsAddedRemoved(const QVector<SkWorld>& added, const QVector<SkWorld>& removed);

    const QVector<Pair>& providers() const { return m_providers; }
    QVector<SkWorld> worlds() const;

private:
    QVector<Pair> m_providers;
};
