#pragma once

// Test-only controls of the Slack session. Included by tests and by the
// application object's offscreen-only environment seam, never by a
// user-facing option.

#include <QtCore/QString>

namespace SkSessionTestSeam {
// Serves every service host from the origin of `base`, which must be an http
// or ws URL on 127.0.0.1 or ::1: the web API under "/api/<method>", the upload
// host under "/upload", the image proxy under "/image-proxy" and a fresh
// websocket at "/websocket"; real-time URLs may then be ws on that origin.
// Anything else is refused: false, nothing changed.
bool setApiBase(const QString& base);
// Restores the real endpoints.
void reset();
}
