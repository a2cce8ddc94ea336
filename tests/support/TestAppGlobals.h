#pragma once

#include "core/gui/MoxSettings.h"
#include "core/MoxRequestPool.h"

// The preferences and the network request pool of the application object,
// made for a test that has none and deleted again by release() (or the
// destructor): the globals a service plug-in expects.
class TestAppGlobals {
public:
    TestAppGlobals() = default;
    TestAppGlobals(const TestAppGlobals&) = delete;
    TestAppGlobals& operator=(const TestAppGlobals&) = delete;
    ~TestAppGlobals() { release(); }

    void ensure()
    {
        if (!g_preferences) {
            g_preferences = new MoxPreferences();
            m_ownsPreferences = true;
        }
        if (!g_networkRequestPool) {
            g_networkRequestPool = new MoxRequestPool(nullptr);
            m_ownsRequestPool = true;
        }
    }
    // The request pool first, then the preferences.
    void release()
    {
        if (m_ownsRequestPool) {
            delete g_networkRequestPool;
            g_networkRequestPool = nullptr;
            m_ownsRequestPool = false;
        }
        if (m_ownsPreferences) {
            delete g_preferences;
            g_preferences = nullptr;
            m_ownsPreferences = false;
        }
    }

private:
    bool m_ownsPreferences = false;
    bool m_ownsRequestPool = false;
};
