#pragma once

// Process-wide constants of the Discord client and a few small helpers.

#include "discord/client/DisClientTypes.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

namespace DisClientConstants {
// The API base and the gateway query follow it; only the test seam changes them.
extern QString baseUrl;
extern QString gatewayQueryUrl;
// The host of the gateway addresses the API hands out; the only host a
// stored gateway address may name.
extern QString gatewayHost;
// Where avatars and icons are downloaded from; the test seam serves them from
// the loopback API server's origin.
extern QString cdnBaseUrl;
// The image proxies that resize pictures linked from messages: the media
// proxy and image proxy prefixes, and a pattern (anchored at the start) of the
// numbered external-image proxy hosts. The test seam serves them from the
// loopback API server's origin.
extern QString mediaProxyPrefix;
extern QString imageProxyPrefix;
extern QString externalProxyPattern;
// The web address prefix of the social network whose link previews stay
// hidden when link previews are off.
extern QString socialNetworkPrefix;
// Hosts of invite links and of the service's web pages (message links);
// only the test seam changes them.
extern QString inviteLinkHost;
extern QString webHost;
extern const QString appName;
extern const QString libUrl;
extern const QString userAgent;
}

namespace DisClientImpl {
// Translated state name; "Unknown" for values outside the enumeration.
QString stateTypeToString(DisSessionStateType type);

// The delays between reconnect attempts: the first after a drop, then each next.
int firstReconnectDelayMs();
int laterReconnectDelayMs();

// How long a REST request may go without any progress before it is given
// up (30000), how long an answer may keep it waiting once the request's
// body went out whole (at least 120000), how long a JSON answer may take
// from its headers to its end (300000), and the most a JSON answer may
// decode to (64 MiB).
int restTransferTimeoutMs();
int restAnswerWaitMs();
int jsonAnswerTimeLimitMs();
qint64 jsonReplyMaxBytes();

// Whether IDENTIFY may be sent to `url`: wss:// only, plus ws:// to a loopback
// host once the test seam has pointed the client at loopback fakes.
bool isAcceptableGatewayUrl(const QString& url);

// The plain host check behind the test seam: 127.0.0.1 or ::1.
bool isLoopbackUrl(const QUrl& url);

// Whether a picture linked from a message may be fetched without the user
// asking: https on the service's CDN or image-proxy hosts (loopback http only
// through the test seam), so no other host learns who reads the message.
bool isServiceImageUrl(const QUrl& url);
// Whether the thumbnail is served by one of the service's resizing proxies.
bool isResizingProxyUrl(const QString& url);
}
