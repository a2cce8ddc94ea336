#pragma once

#include "core/SkCore.h"

#include <QtCore/QObject>
#include <QtCore/QVector>

// Keeps the quick switcher's Slack providers in step with the Slack
// manager's worlds. So far it follows the worlds and registers no provider.
// Made after the manager and destroyed while it still exists.
class SkJumpProvidersManager : public QObject {
    Q_OBJECT
public:
    explicit SkJumpProvidersManager(QObject* parent);
    ~SkJumpProvidersManager() override;

    QVector<SkWorld> worlds() const { return m_worlds; }

private:
    void onWorldsAddedRemoved(const QVector<SkWorld>& added, const QVector<SkWorld>& removed);

    QVector<SkWorld> m_worlds;
};
