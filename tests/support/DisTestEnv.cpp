#include "DisTestEnv.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "core/MoxRequestPool.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisServicePlugin.h"

DisTestEnv::DisTestEnv() : m_oldDataHome(qgetenv("XDG_DATA_HOME"))
{
}

DisTestEnv::~DisTestEnv()
{
    stop();
    m_appGlobals.release();
    if (m_ownsGlobalEvents) {
        delete g_globalEvents;
        g_globalEvents = nullptr;
    }
    qputenv("XDG_DATA_HOME", m_oldDataHome);
}

bool DisTestEnv::start()
{
    if (!prepare())
        return false;
    createGlobals();
    return true;
}

bool DisTestEnv::prepare()
{
    if (!m_dataHome.isValid())
        return false;
    qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
    if (!g_globalEvents) {
        g_globalEvents = new MoxGlobalEvents(nullptr);
        m_ownsGlobalEvents = true;
    }
    m_appGlobals.ensure();
    return rig.startFakes();
}

void DisTestEnv::createGlobals()
{
    plugin = new DisServicePlugin(nullptr);
    rig.client = g_disClient;
}

void DisTestEnv::stop()
{
    // The plug-in owns the client; the rig must not delete it.
    rig.client = nullptr;
    delete plugin.data();
}
