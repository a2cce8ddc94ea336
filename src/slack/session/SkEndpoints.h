#pragma once

// Where the Slack service lives: its web domain, upload host, websocket hosts,
// image proxy and token prefixes. The defaults are the service's public
// values; tests move every host to one loopback origin through
// SkSessionTestSeam.

#include <QtCore/QString>
#include <QtCore/QUrl>

namespace SkEndpoints {

QString webDomain();
QString uploadHost();
QString websocketHost();
QString imageProxyHost();
// The domain under which the service's reconnect URLs point.
QString messageSocketDomain();
QString sessionTokenPrefix();
QString clientTokenPrefix();

// One or more labels of [A-Za-z0-9-]{1,63} joined by dots.
bool isValidWorkspaceDomain(const QString& domain);

// The web-API URL of a method in a workspace; invalid for an invalid domain.
QUrl webApiUrl(const QString& domain, const QString& method);
// The file upload method's URL on the upload host.
QUrl uploadUrl();
// A fresh real-time connection, before its query items.
QUrl freshWebsocketUrl();
// The image proxy's base, ending in "/".
QString imageProxyBase();

// Where built avatar URLs point: "https://" and the avatar host, or under
// the test seam its origin plus "/avatars"; no trailing "/".
QString avatarBase();
// True for an image URL from workspace data that may be downloaded: https
// with a host and no user info; under the test seam also http on its origin.
bool isFetchableImageUrl(const QUrl& url);

// True for a real-time URL that the service's own hosts serve: wss without
// user info on the websocket host, a subdomain of the web domain or a host
// under the message-socket domain.
bool isServiceRtmUrl(const QUrl& url);
// True for a URL on one of the service's own hosts (or the test origin):
// the only places the session's cookies may go.
bool isServiceHost(const QUrl& url);

// The domain of the workspaces' web pages for the sign-in: the web domain, or
// "slack.test" under the test seam.
QString signInWebDomain();
// The workspace of a host "<workspace>.<signInWebDomain()>", or empty.
QString workspaceOfSignInHost(const QString& host);
// The scheme of the workspaces' sign-in pages: "https", or "http" under the
// test seam.
QString signInScheme();
// True for a URL a sign-in may go to: https (under the seam, http) without
// user info or port on a workspace host.
bool isSignInUrl(const QUrl& url);
// Under the test seam the sign-in's pages travel through the seam's origin
// as an HTTP proxy: true and `host`/`port` set; otherwise false.
bool signInProxy(QString* host, quint16* port);

} // namespace SkEndpoints
