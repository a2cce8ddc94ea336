#pragma once

// Puts the social views in place: the friends and mentions pages and the windows the
// Discord views open through their hooks. The application calls
// registerViews once the Discord plug-in exists and unregisterViews before
// the plug-ins stop; the second call of unregisterViews does nothing.
namespace DisSocial {
void registerViews();
void unregisterViews();
}
