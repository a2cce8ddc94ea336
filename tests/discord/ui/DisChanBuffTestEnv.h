#pragma once

// The globals a message buffer paints with, on a temporary Discord
// environment with a store fixture; shared by the buffer's test files.

#include "core/gui/MoxSettings.h"
#include "discord/client/DisClient.h"
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/TestFont.h"
#include "toolkit/MoxGlobalTooltipWindow.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxWebImages.h"

#include <QtCore/QScopedPointer>

namespace DisChanBuffTestEnv {

inline bool start(QScopedPointer<DisTestEnv>& env, QScopedPointer<DisStoreFixture>& store)
{
    TestFont::useAsApplicationFont(13);
    MoxGuiIcons::initGlobalData();
    MoxGlobalTooltipWindow::initGlobalData();
    g_webImages = new MoxWebImages(nullptr);
    env.reset(new DisTestEnv);
    if (!env->start())
        return false;
    g_preferences->message_buffer = TestFont::font(13);
    store.reset(new DisStoreFixture(g_disClient->dbPath()));
    return true;
}

inline void stop(QScopedPointer<DisTestEnv>& env, QScopedPointer<DisStoreFixture>& store)
{
    store.reset();
    env.reset();
    delete g_webImages;
    g_webImages = nullptr;
    MoxGlobalTooltipWindow::deinitGlobalData();
    MoxGuiIcons::deinitGlobalData();
}

} // namespace DisChanBuffTestEnv
