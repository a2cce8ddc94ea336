#pragma once

#include "core/gui/MoxAppTheme.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"
#include "toolkit/MoxProxyStyles.h"

#include <QtGui/QColor>

// The globals the main tool-bar style paints tab badges with, on the Carbon
// theme with a badge fill that tests can look for in painted images.
namespace BadgeStyleGlobals {
inline void init(const QColor& badgeFill)
{
    MoxAppTheme::ThemeColors t = MoxAppTheme::namedThemeColors(MoxAppTheme::Carbon);
    t.unread_badge = badgeFill;
    MoxAppTheme::setGlobalThemeColors(t);
    MoxBadgePaint::initGlobalData();
    MoxGuiIcons::initGlobalData();
}

inline void deinit()
{
    MoxMainToolBarProxyStyle::destroyInstanceIfAny();
    MoxGuiIcons::deinitGlobalData();
    MoxBadgePaint::deinitGlobalData();
}
}
