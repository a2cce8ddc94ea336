#pragma once

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"

// The globals a chat window needs in a test: the event hub, default
// preferences, badges and icons.
namespace ShellTestGlobals {
inline void init()
{
    g_preferences = new MoxPreferences();
    g_globalEvents = new MoxGlobalEvents(nullptr);
    MoxBadgePaint::initGlobalData();
    MoxGuiIcons::initGlobalData();
}

inline void deinit()
{
    MoxGuiIcons::deinitGlobalData();
    MoxBadgePaint::deinitGlobalData();
    delete g_globalEvents;
    g_globalEvents = nullptr;
    delete g_preferences;
    g_preferences = nullptr;
}
}
