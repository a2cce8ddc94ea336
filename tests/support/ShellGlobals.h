#pragma once

#include "core/MoxGlobalEvents.h"
#include "core/gui/MoxSettings.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"

// The globals chat windows need: default preferences, the events hub, badge
// painting and icons.
namespace ShellGlobals {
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
