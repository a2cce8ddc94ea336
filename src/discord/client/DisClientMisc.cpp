/*
 * Holds the client's service addresses and time and size limits, and judges URLs against them. The
 * values start from the real constants; the test seam can point the addresses at a loopback
 * server, change the limits and put everything back with reset. The URL checks read the current
 * values on each call, so a change through the seam also changes what they accept. One flag, off
 * by default, decides whether unencrypted loopback addresses pass.
 */
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisClientTestSeam.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtNetwork/QHostAddress>

namespace {
// These must stay above the DisClientConstants definitions: strings in one source file are
// initialised in the order written, and those below copy from these.
const QString kRealBaseUrl = QStringLiteral("https://discord.com/api/v6");
const QString kRealGatewayHost = QStringLiteral("gateway.discord.gg");
const QString kRealCdnBaseUrl = QStringLiteral("https://cdn.discordapp.com");
const QString kRealMediaProxyPrefix = QStringLiteral("https://media.discordapp.net/");
const QString kRealImageProxyPrefix = QStringLiteral("https://images.discordapp.net/");
const QString kRealExternalProxyPattern = QStringLiteral("^https://images-ext-[0-9]+\\.discordapp\\.net/");
const QString kRealSocialNetworkPrefix = QStringLiteral("https://twitter.com/");
const QString kRealInviteLinkHost = QStringLiteral("discord.gg");
const QString kRealWebHost = QStringLiteral("discord.com");
constexpr int kFirstReconnectMs = 5100;
constexpr int kLaterReconnectMs = 15100;
constexpr int kRestTransferTimeoutMs = 30000;
constexpr int kRestAnswerWaitMs = 120000;
constexpr int kJsonAnswerTimeLimitMs = 300000;
// 64 shifted left by 20 bits is 67108864 bytes. The cast makes the shift run in 64 bits, so a
// larger limit would not overflow an int.
constexpr qint64 kJsonReplyMaxBytes = qint64(64) << 20;

// The limits in force. They are plain variables without a lock, so a setter must not run while
// another thread reads them.
int g_firstReconnectMs = kFirstReconnectMs;
int g_laterReconnectMs = kLaterReconnectMs;
int g_restTransferTimeoutMs = kRestTransferTimeoutMs;
int g_restAnswerWaitMs = kRestAnswerWaitMs;
int g_jsonAnswerTimeLimitMs = kJsonAnswerTimeLimitMs;
qint64 g_jsonReplyMaxBytes = kJsonReplyMaxBytes;
// Set by setApiBase and cleared by reset. While false, ws gateways and http images are refused
// even on loopback.
bool g_loopbackGateway = false;
}

namespace DisClientConstants {
QString baseUrl = kRealBaseUrl;
// Built once from the base and does not follow later changes to baseUrl, so setApiBase and reset
// each build it again.
QString gatewayQueryUrl = kRealBaseUrl + QStringLiteral("/gateway");
QString gatewayHost = kRealGatewayHost;
QString cdnBaseUrl = kRealCdnBaseUrl;
QString mediaProxyPrefix = kRealMediaProxyPrefix;
QString imageProxyPrefix = kRealImageProxyPrefix;
QString externalProxyPattern = kRealExternalProxyPattern;
QString socialNetworkPrefix = kRealSocialNetworkPrefix;
QString inviteLinkHost = kRealInviteLinkHost;
QString webHost = kRealWebHost;
const QString appName = QStringLiteral("Moxtrel");
// The project's web address, as the Help menu opens it.
const QString libUrl = QStringLiteral("https://moxtrel.app/");
// Uses libUrl, which therefore has to be defined above it.
const QString userAgent = QStringLiteral("Moxtrel ( ") + libUrl + QStringLiteral(" ) ")
    + QStringLiteral(MOXTREL_VERSION_STRING);
}

// The switch has no default label, so a compiler can warn when a new state lacks a name. A value
// outside the enumeration falls through to the last return. Translation happens at the call, so
// the text follows the translators installed then.
QString DisClientImpl::stateTypeToString(DisSessionStateType type)
{
    switch (type) {
    case DisSessionState_Disconnected:
        return QCoreApplication::translate("DisClientImpl", "Disconnected");
    case DisSessionState_Disconnecting:
        return QCoreApplication::translate("DisClientImpl", "Disconnecting");
    case DisSessionState_Connecting:
        return QCoreApplication::translate("DisClientImpl", "Connecting");
    case DisSessionState_Reconnecting:
        return QCoreApplication::translate("DisClientImpl", "Reconnecting");
    case DisSessionState_Connected:
        return QCoreApplication::translate("DisClientImpl", "Connected");
    }
    return QCoreApplication::translate("DisClientImpl", "Unknown");
}

// Like the getters below, this returns the value in force at the call; a caller that keeps the
// number does not see a later change by the seam.
int DisClientImpl::firstReconnectDelayMs()
{
    return g_firstReconnectMs;
}

int DisClientImpl::laterReconnectDelayMs()
{
    return g_laterReconnectMs;
}

int DisClientImpl::restTransferTimeoutMs()
{
    return g_restTransferTimeoutMs;
}

int DisClientImpl::restAnswerWaitMs()
{
    return g_restAnswerWaitMs;
}

int DisClientImpl::jsonAnswerTimeLimitMs()
{
    return g_jsonAnswerTimeLimitMs;
}

qint64 DisClientImpl::jsonReplyMaxBytes()
{
    return g_jsonReplyMaxBytes;
}

bool DisClientImpl::isLoopbackUrl(const QUrl& url)
{
    if (!url.isValid())
        return false;
    // The host is parsed as an address literal, with no name lookup. A host name such as
    // "localhost" gives a null address, which equals neither loopback address, so it is refused.
    const QHostAddress host(url.host());
    return host == QHostAddress(QHostAddress::LocalHost) || host == QHostAddress(QHostAddress::LocalHostIPv6);
}

bool DisClientImpl::isAcceptableGatewayUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("wss"))
        return true;
    // Plain ws needs both the flag and a loopback host. With wss, the host only has to be
    // non-empty.
    return g_loopbackGateway && scheme == QLatin1String("ws") && isLoopbackUrl(url);
}

// Returns false before anything is changed if the scheme or host does not fit. The social network
// prefix and the link hosts are left alone; setLinkHosts changes the latter.
bool DisClientTestSeam::setApiBase(const QString& base)
{
    const QUrl url(base, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("ws")) || !DisClientImpl::isLoopbackUrl(url))
        return false;
    QString text = url.toString();
    // Paths such as "/gateway" are appended with their own slash, so a base ending in "/api//" is
    // cut to "/api" first.
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    DisClientConstants::baseUrl = text;
    DisClientConstants::gatewayQueryUrl = text + QStringLiteral("/gateway");
    DisClientConstants::gatewayHost = url.host();
    // The origin keeps the host and port but drops the path. The scheme is then forced to http
    // because the base may be ws: a ws base with port 8080 and path "/api" gives image addresses
    // on http, port 8080, outside "/api".
    QUrl origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    origin.setScheme(QStringLiteral("http"));
    DisClientConstants::cdnBaseUrl = origin.toString();
    DisClientConstants::mediaProxyPrefix = origin.toString() + QStringLiteral("/media-proxy/");
    DisClientConstants::imageProxyPrefix = origin.toString() + QStringLiteral("/image-proxy/");
    // Escaping matters because the dots in a numeric address would otherwise match any character.
    // The slash after the digits ends the numbered part, so "/ext-proxy-12/" matches and
    // "/ext-proxy-12x/" does not.
    DisClientConstants::externalProxyPattern = QLatin1Char('^') + QRegularExpression::escape(origin.toString())
        + QStringLiteral("/ext-proxy-[0-9]+/");
    g_loopbackGateway = true;
    return true;
}

// Undoes setApiBase, setLinkHosts and the limit setters together. A new value that the seam can
// change needs a line here too, or it would leak from one test into the next.
void DisClientTestSeam::reset()
{
    DisClientConstants::baseUrl = kRealBaseUrl;
    DisClientConstants::gatewayQueryUrl = kRealBaseUrl + QStringLiteral("/gateway");
    DisClientConstants::gatewayHost = kRealGatewayHost;
    DisClientConstants::cdnBaseUrl = kRealCdnBaseUrl;
    DisClientConstants::mediaProxyPrefix = kRealMediaProxyPrefix;
    DisClientConstants::imageProxyPrefix = kRealImageProxyPrefix;
    DisClientConstants::externalProxyPattern = kRealExternalProxyPattern;
    DisClientConstants::socialNetworkPrefix = kRealSocialNetworkPrefix;
    DisClientConstants::inviteLinkHost = kRealInviteLinkHost;
    DisClientConstants::webHost = kRealWebHost;
    g_loopbackGateway = false;
    g_firstReconnectMs = kFirstReconnectMs;
    g_laterReconnectMs = kLaterReconnectMs;
    g_restTransferTimeoutMs = kRestTransferTimeoutMs;
    g_restAnswerWaitMs = kRestAnswerWaitMs;
    g_jsonAnswerTimeLimitMs = kJsonAnswerTimeLimitMs;
    g_jsonReplyMaxBytes = kJsonReplyMaxBytes;
}

// Both delays are stored as given, zero included; the setters below ignore values that are not
// positive and leave the earlier limit in force.
void DisClientTestSeam::setReconnectDelays(int firstMs, int laterMs)
{
    g_firstReconnectMs = firstMs;
    g_laterReconnectMs = laterMs;
}

void DisClientTestSeam::setRestTransferTimeoutMs(int ms)
{
    if (ms > 0)
        g_restTransferTimeoutMs = ms;
}

void DisClientTestSeam::setRestAnswerWaitMs(int ms)
{
    if (ms > 0)
        g_restAnswerWaitMs = ms;
}

void DisClientTestSeam::setJsonAnswerTimeLimitMs(int ms)
{
    if (ms > 0)
        g_jsonAnswerTimeLimitMs = ms;
}

void DisClientTestSeam::setJsonReplyMaxBytes(qint64 bytes)
{
    if (bytes > 0)
        g_jsonReplyMaxBytes = bytes;
}

bool DisClientTestSeam::loopbackGatewayAllowed()
{
    return g_loopbackGateway;
}

namespace {
bool sameOrigin(const QUrl& url, const QUrl& base)
{
    // A port that is not written counts as -1, so an https address with 443 spelled out does not
    // equal one without it. Path and user info are not compared.
    return url.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0
        && url.host().compare(base.host(), Qt::CaseInsensitive) == 0 && url.port(-1) == base.port(-1);
}
}

bool DisClientImpl::isResizingProxyUrl(const QString& url)
{
    // The prefixes are compared as plain, case-sensitive text. They end in a slash, so a longer
    // host that merely begins with the same letters does not match.
    if (url.startsWith(DisClientConstants::mediaProxyPrefix) || url.startsWith(DisClientConstants::imageProxyPrefix))
        return true;
    // Compiled on each call, so a pattern changed by the seam applies at once. The match has to
    // begin at the first character, so a proxy address inside another URL's query does not count.
    const QRegularExpression pattern(DisClientConstants::externalProxyPattern);
    const QRegularExpressionMatch m = pattern.match(url, 0, QRegularExpression::NormalMatch,
        QRegularExpression::AnchoredMatchOption);
    return m.hasMatch();
}

bool DisClientImpl::isServiceImageUrl(const QUrl& url)
{
    // User info is refused here because sameOrigin does not look at it.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    const bool loopbackHttp = g_loopbackGateway && scheme == QLatin1String("http") && isLoopbackUrl(url);
    if (scheme != QLatin1String("https") && !loopbackHttp)
        return false;
    for (const QString* base : {&DisClientConstants::cdnBaseUrl, &DisClientConstants::mediaProxyPrefix,
             &DisClientConstants::imageProxyPrefix}) {
        // Only the origin counts, so a path outside "/media-proxy/" on the same loopback server
        // still passes.
        if (sameOrigin(url, QUrl(*base)))
            return true;
    }
    // The numbered proxies: the pattern ends after the host, so a longer host never matches.
    return isResizingProxyUrl(url.toString(QUrl::FullyEncoded));
}

namespace {
// Letters, digits, '-' and dots: these hosts go into patterns and links.
bool isPlainHostName(const QString& host)
{
    if (host.isEmpty())
        return false;
    // The ranges are plain ASCII; QChar::isLetter would also let letters of other scripts through.
    // A colon fails, so a host cannot carry a port.
    for (QChar c : host) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'
            || u == '.';
        if (!ok)
            return false;
    }
    return true;
}
}

// Both hosts are checked before either is stored, so a refusal leaves the earlier pair whole.
bool DisClientTestSeam::setLinkHosts(const QString& inviteLinkHost, const QString& webHost)
{
    if (!isPlainHostName(inviteLinkHost) || !isPlainHostName(webHost))
        return false;
    DisClientConstants::inviteLinkHost = inviteLinkHost;
    DisClientConstants::webHost = webHost;
    return true;
}
