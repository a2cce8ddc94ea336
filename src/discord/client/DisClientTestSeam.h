#pragma once

// Test-only controls of the Discord client. Included by tests and by the
// application object's offscreen-only environment seam, never by a user-facing
// option.

#include <QtCore/QString>
#include <QtCore/QtGlobal>

class DisSession;
class DisSessionWorker;

namespace DisClientTestSeam {
// Points the API base (and with it the gateway query, the gateway host and the
// avatar CDN, served from the base's origin) at `base`, which must be
// an http or ws URL on 127.0.0.1 or ::1, and lets the gateway be reached with
// ws:// on a loopback host. Anything else is refused: false, nothing changed.
bool setApiBase(const QString& base);
// Restores the real endpoints and delays.
void reset();
// Shortens the reconnect delays (first after a drop, then between attempts).
void setReconnectDelays(int firstMs, int laterMs);
// How long a REST request may go without progress before it is given up.
void setRestTransferTimeoutMs(int ms);
// How long an answer may keep a request waiting once its body went out.
void setRestAnswerWaitMs(int ms);
// How long a JSON answer may take from its headers to its end.
void setJsonAnswerTimeLimitMs(int ms);
// The most a JSON answer may decode to.
void setJsonReplyMaxBytes(qint64 bytes);
bool loopbackGatewayAllowed();
// The hosts of invite links and message links (plain host names only; false
// and nothing changed otherwise).
bool setLinkHosts(const QString& inviteLinkHost, const QString& webHost);
}
