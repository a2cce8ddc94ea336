#include "shell/MoxAppUpdates.h"

bool MoxAppUpdates::isForcefullyDisabled = false;
MoxAppUpdatesManager* MoxAppUpdates::g_manager = nullptr;

MoxAppUpdatesManager::MoxAppUpdatesManager(QObject* parent) : QObject(parent)
{
}

MoxAppUpdatesManager::~MoxAppUpdatesManager() = default;

void MoxAppUpdates::createManager()
{
    if (!g_manager)
        g_manager = new MoxAppUpdatesManager();
}

void MoxAppUpdates::destroyManager()
{
    delete g_manager;
    g_manager = nullptr;
}
