#pragma once

#include "DiscordRig.h"
#include "TestAppGlobals.h"

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include "discord/ui/DisServicePlugin.h"

// The Discord globals made as the plug-in makes them, on a temporary data
// directory, with the REST, gateway and CDN bases on loopback fakes:
//
//   DisTestEnv env;
//   QVERIFY(env.start());          // g_disClient, cache, ..., g_disManager
//   env.rig.http.route(...);       // the fake REST (and CDN) server
//   DisSession* s = env.rig.identifySession(FlakeId(42));
//
// The event hub, preferences and request pool are made too when the test
// has none.
// Destroying the env destroys the globals in reverse order, then the fakes.
class DisTestEnv {
public:
    DisTestEnv();
    ~DisTestEnv();

    // Sets the data directory and the seams, then makes the plug-in.
    bool start();
    // The same in two steps, for tests that put files in place first.
    bool prepare();
    void createGlobals();
    // Destroys the plug-in (and with it every Discord global) now.
    void stop();
    QString dataDir() const { return m_dataHome.path(); }

    DiscordRig rig;
    QPointer<DisServicePlugin> plugin;

private:
    QTemporaryDir m_dataHome;
    QByteArray m_oldDataHome;
    bool m_ownsGlobalEvents = false;
    TestAppGlobals m_appGlobals;
};
