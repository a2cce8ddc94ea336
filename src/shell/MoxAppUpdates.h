#pragma once

#include <QtCore/QObject>

// The process-wide update checker. The feed polling arrives with its own work;
// until then the object only marks where the checker lives.
class MoxAppUpdatesManager : public QObject {
    Q_OBJECT
public:
    explicit MoxAppUpdatesManager(QObject* parent = nullptr);
    ~MoxAppUpdatesManager() override;
};

namespace MoxAppUpdates {
// Set by main from MOXTREL_ALLOW_UPDATES=0; while true the checker never checks.
extern bool isForcefullyDisabled;
extern MoxAppUpdatesManager* g_manager;
void createManager();
void destroyManager();
}
