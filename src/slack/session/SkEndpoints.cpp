/*
 * Builds the service URLs a session uses and decides which URLs from elsewhere count as the
 * service's own. Normally both work from the fixed hosts over https and wss. Once the test seam
 * has stored a loopback origin in g_seamOrigin, the builders point there instead, and the checks
 * accept that origin. The origin is a plain global without a lock, so it should be set before
 * other threads build or check URLs.
 */
#include "slack/session/SkEndpoints.h"
#include "slack/session/SkSessionTestSeam.h"

#include <QtNetwork/QHostAddress>

namespace {
const QString kWebDomain = QStringLiteral("slack.com");
const QString kUploadHost = QStringLiteral("files.slack.com");
const QString kWebsocketHost = QStringLiteral("wss-primary.slack.com");
const QString kImageProxyHost = QStringLiteral("slack-imgs.com");
const QString kAvatarHost = QStringLiteral("ca.slack-edge.com");
const QString kMessageSocketDomain = QStringLiteral("slack-msgs.com");
const QString kSessionTokenPrefix = QStringLiteral("xoxs");
const QString kClientTokenPrefix = QStringLiteral("xoxc");
// Stands in for the web domain in sign-in URLs while the seam is set.
const QString kTestWebDomain = QStringLiteral("slack.test");

// Set only by the test seam: every host is served from this origin.
QUrl g_seamOrigin;

// Accepts ASCII only, so accented or lookalike letters from other scripts fail.
bool isLabelChar(ushort u)
{
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-';
}

// Compares parsed addresses, and no name is looked up: the IPv4 and IPv6 loopback literals pass,
// while the name "localhost" does not.
bool isLoopback(const QUrl& url)
{
    const QHostAddress host(url.host());
    return host == QHostAddress(QHostAddress::LocalHost) || host == QHostAddress(QHostAddress::LocalHostIPv6);
}

// Keeps the host and port of the seam's origin and replaces just the scheme and path.
QUrl seamUrl(const QString& scheme, const QString& path)
{
    QUrl url = g_seamOrigin;
    url.setScheme(scheme);
    url.setPath(path);
    return url;
}

// True only for a real subdomain. "team.slack.com" passes because the character before the domain,
// at 14 - 9 - 1 = 4, is a dot. "notslack.com" has a "t" there and fails, and the bare domain is
// too short.
bool isUnder(const QString& host, const QString& domain)
{
    return host.size() > domain.size() + 1 && host.endsWith(domain, Qt::CaseInsensitive)
        && host.at(host.size() - domain.size() - 1) == QLatin1Char('.');
}
} // namespace

namespace SkEndpoints {

QString webDomain()
{
    return kWebDomain;
}
QString uploadHost()
{
    return kUploadHost;
}
QString websocketHost()
{
    return kWebsocketHost;
}
QString imageProxyHost()
{
    return kImageProxyHost;
}
QString messageSocketDomain()
{
    return kMessageSocketDomain;
}
QString sessionTokenPrefix()
{
    return kSessionTokenPrefix;
}
QString clientTokenPrefix()
{
    return kClientTokenPrefix;
}

// Checks dot-separated labels of 1 to 63 characters in one pass, where `label` is the length of
// the current one. A 64th character falls through to the rejecting branch.
bool isValidWorkspaceDomain(const QString& domain)
{
    int label = 0;
    for (const QChar c : domain) {
        if (c == QLatin1Char('.')) {
            // Catches a leading dot and doubled dots: in "a..b" the second dot finds the length
            // back at 0.
            if (label == 0)
                return false;
            label = 0;
        } else if (isLabelChar(c.unicode()) && label < 63) {
            ++label;
        } else {
            return false;
        }
    }
    // Rejects an empty string and a trailing dot.
    return label > 0;
}

QUrl webApiUrl(const QString& domain, const QString& method)
{
    // Tested before the seam, so a bad domain gives an invalid URL in tests as well.
    if (!isValidWorkspaceDomain(domain))
        return QUrl();
    // The workspace is dropped here: under the seam, all workspaces share one origin.
    if (g_seamOrigin.isValid())
        return seamUrl(QStringLiteral("http"), QStringLiteral("/api/") + method);
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // Strict mode makes a malformed host an invalid URL instead of having Qt correct it.
    url.setHost(domain + QLatin1Char('.') + kWebDomain, QUrl::StrictMode);
    url.setPath(QStringLiteral("/api/") + method);
    return url;
}

QUrl uploadUrl()
{
    const QString path = QStringLiteral("/api/files.uploadAsync");
    // The "/upload" prefix keeps uploads apart from web API calls, which share the origin under
    // the seam.
    if (g_seamOrigin.isValid())
        return seamUrl(QStringLiteral("http"), QStringLiteral("/upload") + path);
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(kUploadHost);
    url.setPath(path);
    return url;
}

QUrl freshWebsocketUrl()
{
    if (g_seamOrigin.isValid())
        return seamUrl(QStringLiteral("ws"), QStringLiteral("/websocket"));
    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    url.setHost(kWebsocketHost);
    url.setPath(QStringLiteral("/"));
    return url;
}

// Ends in a slash, unlike avatarBase(), which matters to whatever is appended.
QString imageProxyBase()
{
    if (g_seamOrigin.isValid())
        return seamUrl(QStringLiteral("http"), QStringLiteral("/image-proxy/")).toString();
    return QStringLiteral("https://") + kImageProxyHost + QLatin1Char('/');
}

QString avatarBase()
{
    if (g_seamOrigin.isValid())
        return seamUrl(QStringLiteral("http"), QStringLiteral("/avatars")).toString();
    return QStringLiteral("https://") + kAvatarHost;
}

// Any host will do over https, but plain http is accepted only for the seam's exact host and port.
bool isFetchableImageUrl(const QUrl& url)
{
    if (!url.isValid() || !url.userInfo().isEmpty() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // port(-1) gives -1 when no port is written, so an explicit 80 does not match an origin
    // without one.
    return g_seamOrigin.isValid() && scheme == QLatin1String("http") && url.host() == g_seamOrigin.host()
        && url.port(-1) == g_seamOrigin.port(-1);
}

// With the seam set, ws is decided by the origin alone, while wss is still checked against the
// real hosts. The bare web domain is not accepted here, though isServiceHost() takes it.
bool isServiceRtmUrl(const QUrl& url)
{
    if (!url.isValid() || !url.userInfo().isEmpty() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host();
    if (g_seamOrigin.isValid() && scheme == QLatin1String("ws"))
        return host == g_seamOrigin.host() && url.port(-1) == g_seamOrigin.port(-1);
    if (scheme != QLatin1String("wss"))
        return false;
    return host.compare(kWebsocketHost, Qt::CaseInsensitive) == 0 || isUnder(host, kWebDomain)
        || isUnder(host, kMessageSocketDomain);
}

bool isServiceHost(const QUrl& url)
{
    if (!url.isValid() || !url.userInfo().isEmpty() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host();
    // Here the seam replaces the real hosts entirely: while it is set, https and wss URLs are
    // refused.
    if (g_seamOrigin.isValid())
        return (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) && host == g_seamOrigin.host()
            && url.port(-1) == g_seamOrigin.port(-1);
    if (scheme != QLatin1String("https") && scheme != QLatin1String("wss"))
        return false;
    return host.compare(kWebDomain, Qt::CaseInsensitive) == 0 || isUnder(host, kWebDomain)
        || isUnder(host, kMessageSocketDomain);
}

QString signInWebDomain()
{
    return g_seamOrigin.isValid() ? kTestWebDomain : kWebDomain;
}

// Returns the part before the sign-in domain, so "acme.slack.com" gives "acme". An empty result
// means that the host is not a workspace's.
QString workspaceOfSignInHost(const QString& host)
{
    const QString domain = signInWebDomain();
    if (!isUnder(host, domain))
        return QString();
    const QString workspace = host.left(host.size() - domain.size() - 1);
    return isValidWorkspaceDomain(workspace) ? workspace : QString();
}

QString signInScheme()
{
    return g_seamOrigin.isValid() ? QStringLiteral("http") : QStringLiteral("https");
}

// Any written port is refused, even the scheme's default, because port(-1) is -1 only when none is
// given.
bool isSignInUrl(const QUrl& url)
{
    return url.isValid() && url.scheme().compare(signInScheme(), Qt::CaseInsensitive) == 0 && url.userInfo().isEmpty()
        && url.port(-1) == -1 && !workspaceOfSignInHost(url.host()).isEmpty();
}

// Returns false and leaves both outputs untouched without a seam. With one, sign-in URLs name the
// test domain instead of the origin's host, so this proxy is what leads them there.
bool signInProxy(QString* host, quint16* port)
{
    if (!g_seamOrigin.isValid())
        return false;
    *host = g_seamOrigin.host();
    *port = quint16(g_seamOrigin.port(80));
    return true;
}

} // namespace SkEndpoints

// Accepts only an http or ws loopback URL without user info. A refused base leaves the earlier
// origin in force.
bool SkSessionTestSeam::setApiBase(const QString& base)
{
    const QUrl url(base, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("ws")) || !isLoopback(url)
        || !url.userInfo().isEmpty())
        return false;
    g_seamOrigin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    return true;
}

void SkSessionTestSeam::reset()
{
    // An invalid URL turns off every isValid() test above, which brings back the real hosts.
    g_seamOrigin = QUrl();
    SkSessionTestSeamImpl::resetSessionSettings();
}
