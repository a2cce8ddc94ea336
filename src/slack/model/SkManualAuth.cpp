/*
 * Turns the text of a browser capture into one account record, or into a set of bits saying which
 * pieces turned up. The entry points parse the bytes and hand the root object to a walk over the
 * request entries, which filters by URL and passes each match to the cookie, token and boot
 * response readers. Those readers fill a local record that reaches the caller only when the
 * required bits are all set. The functions share no mutable state, so calls need no particular
 * order.
 */
#include "slack/model/SkManualAuth.h"
#include "slack/session/SkEndpoints.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <cstring>

namespace SkManualAuthImpl {

namespace {
// A capture records the real service, whatever the test seam says.
QString workspaceOfHost(const QString& host)
{
    // The leading dot makes the match end on a label boundary: "acme" plus the suffix yields
    // "acme", while the bare domain, or a host that merely ends in the same letters, yields an
    // empty string.
    const QString suffix = QLatin1Char('.') + SkEndpoints::webDomain();
    if (host.size() <= suffix.size() || !host.endsWith(suffix, Qt::CaseInsensitive))
        return QString();
    const QString workspace = host.left(host.size() - suffix.size());
    return SkEndpoints::isValidWorkspaceDomain(workspace) ? workspace : QString();
}

bool isWorkspaceUrl(const QUrl& url)
{
    // port(-1) gives -1 when the URL names no port, so an absent port and an explicit 443 both
    // pass.
    return url.isValid() && url.scheme() == QLatin1String("https") && url.userInfo().isEmpty()
        && (url.port(-1) == -1 || url.port() == 443) && !workspaceOfHost(url.host()).isEmpty();
}

// Cookie text that cannot go into a header unchanged.
bool isUnsafeCookieText(const QByteArray& text)
{
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as control
        // characters without the cast. A semicolon would end the cookie early in the header.
        if (uchar(c) < 0x20 || c == 0x7f || c == ';')
            return true;
    }
    return false;
}

SkId packStr(const SkJs::Str& s)
{
    return SkId::pack(s.data(), s.size());
}
} // namespace

bool isBootRequestUrl(const QUrl& url)
{
    return isWorkspaceUrl(url) && url.path(QUrl::FullyEncoded) == QLatin1String("/api/client.boot");
}

HarResult tryReadHarString(const QString& text, ReadHarJsonOutput* out)
{
    return tryReadHarBytes(text.toUtf8(), out);
}

// Taken by value because the parser works inside this buffer; bytes must outlive doc and the walk
// over it.
HarResult tryReadHarBytes(QByteArray bytes, ReadHarJsonOutput* out)
{
    if (bytes.isEmpty())
        return {1, 0};
    const SkJs::Doc doc = SkJs::parseInPlace(bytes);
    const SkJs::Obj root = doc.rootObj();
    if (!root.isValid())
        return {2, 0};
    const HarResult walk = readHarJson(root, out);
    // The walk numbers its results differently: its 3 (pieces missing) becomes 4 and keeps the
    // parts, while its 1 and 2 both become 3 with no parts.
    switch (walk.code) {
    case 0:
        return {0, walk.parts};
    case 3:
        return {4, walk.parts};
    default:
        return {3, 0};
    }
}

HarResult readHarJson(const SkJs::Obj& root, ReadHarJsonOutput* out)
{
    SkJs::Obj log;
    if (!root.getObj("log", &log))
        return {1, 0};
    SkJs::Arr entries;
    if (!log.getArr("entries", &entries))
        return {2, 0};
    ReadHarJsonOutput rec;
    HarParts found = 0;
    HarParts partialBoot = 0;
    // Stops as soon as the required bits are in. The two names are not among them, so a capture
    // without names still succeeds.
    for (size_t i = 0; i < entries.length() && (found & kHarRequired) != kHarRequired; ++i) {
        const SkJs::Obj entry = entries.at(i).toObj();
        SkJs::Obj request;
        SkJs::Str urlText;
        if (!entry.isValid() || !entry.getObj("request", &request) || !request.getStr("url", &urlText))
            continue;
        // A cheap, case-sensitive prefix test that spares building a QUrl for other entries; the
        // size check keeps memcmp within the text.
        if (urlText.size() < 8 || memcmp(urlText.data(), "https://", 8) != 0)
            continue;
        const QUrl url(QString::fromUtf8(urlText.data(), int(urlText.size())), QUrl::StrictMode);
        if (!isWorkspaceUrl(url))
            continue;
        // Tried before the boot test, since any workspace request may supply the cookies.
        if (!(found & HarCookies) && readRequestCookies(request, &rec.cookies))
            found |= HarCookies;
        if (!isBootRequestUrl(url))
            continue;
        if (!(found & HarToken) && readRequestToken(request, &rec.token))
            found |= HarToken;
        if ((found & kHarBootRequired) == kHarBootRequired)
            continue;
        SkJs::Obj response, content;
        SkJs::Str text;
        if (!entry.getObj("response", &response) || !response.getObj("content", &content)
            || !content.getStr("text", &text) || text.isEmpty())
            continue;
        // The body is JSON stored as a string inside the capture's JSON, so it needs a parse of
        // its own.
        const SkJs::Doc boot = SkJs::parseCopy(text.data(), text.size());
        const SkJs::Obj bootRoot = boot.rootObj();
        const HarParts parts = bootRoot.isValid() ? readBootJson(bootRoot, &rec) : 0;
        // Only a complete response counts towards found. Otherwise one response with the user ID
        // (32) and another with domain and team ID (68) would add up to the required 100 although
        // rec was never filled.
        if ((parts & kHarBootRequired) == kHarBootRequired)
            found |= parts;
        else
            partialBoot = parts;
    }
    if ((found & kHarRequired) == kHarRequired) {
        *out = rec;
        return {0, found};
    }
    // For the report only: token and cookies (3) with a partial response holding domain and user
    // ID (36) give 39, which shows the team ID as missing.
    return {3, found | partialBoot};
}

bool readRequestCookies(const SkJs::Obj& request, QList<QNetworkCookie>* out)
{
    SkJs::Arr cookies;
    if (!request.getArr("cookies", &cookies))
        return false;
    QList<QNetworkCookie> list;
    bool haveD = false, haveDs = false;
    const QString domain = QLatin1Char('.') + SkEndpoints::webDomain();
    for (size_t i = 0; i < cookies.length(); ++i) {
        const SkJs::Obj c = cookies.at(i).toObj();
        SkJs::Str name, value;
        if (!c.isValid() || !c.getStr("name", &name) || !c.getStr("value", &value))
            continue;
        const QByteArray nameBytes = name.toUtf8QByteArray();
        QByteArray valueBytes = value.toUtf8QByteArray();
        // A bad cookie is skipped rather than failing the list; '=' in a name would move the split
        // between name and value.
        if (nameBytes.isEmpty() || isUnsafeCookieText(nameBytes) || isUnsafeCookieText(valueBytes)
            || nameBytes.contains('=') || nameBytes.contains(' '))
            continue;
        // Such a value is taken as decoded and is encoded whole: "a/b=" becomes "a%2Fb%3D". A
        // value with neither character, such as "a%2Fb", stays as it is, which avoids encoding its
        // percent sign again.
        if (valueBytes.contains('=') || valueBytes.contains('/'))
            valueBytes = QUrl::toPercentEncoding(value.toQString());
        QNetworkCookie cookie(nameBytes, valueBytes);
        const bool d = nameBytes == "d", ds = nameBytes == "d-s";
        cookie.setSecure(d || ds || nameBytes == "lc");
        cookie.setHttpOnly(d || ds);
        cookie.setDomain(domain);
        cookie.setPath(QStringLiteral("/"));
        haveD |= d;
        haveDs |= ds;
        list.append(cookie);
    }
    // Without both "d" and "d-s" the request yields nothing, and the walk tries a later one.
    if (list.isEmpty() || !haveD || !haveDs)
        return false;
    *out = list;
    return true;
}

bool readRequestToken(const SkJs::Obj& request, QString* out)
{
    SkJs::Obj postData;
    if (!request.getObj("postData", &postData))
        return false;
    QString token;
    SkJs::Arr params;
    if (postData.getArr("params", &params)) {
        for (size_t i = 0; i < params.length(); ++i) {
            const SkJs::Obj p = params.at(i).toObj();
            SkJs::Str name, value;
            if (p.isValid() && p.getStr("name", &name) && name == "token" && p.getStr("value", &value)) {
                token = value.toQString();
                break;
            }
        }
    }
    SkJs::Str text;
    if (token.isEmpty() && postData.getStr("text", &text)) {
        // Fallback for a raw multipart body: \s+ crosses the line breaks after the field header,
        // and the capture ends at the next whitespace.
        static const QRegularExpression rx(QStringLiteral("name=\"token\"\\s+([^\\s]+)"));
        const QRegularExpressionMatch m = rx.match(text.toQString());
        if (m.hasMatch())
            token = m.captured(1);
    }
    if (token.isEmpty())
        return false;
    *out = token;
    return true;
}

HarParts readBootJson(const SkJs::Obj& bootResponse, ReadHarJsonOutput* out)
{
    if (!bootResponse.isValid())
        return 0;
    HarParts parts = 0;
    SkJs::Obj self, team;
    SkJs::Str s;
    SkId userId, teamId;
    QString userName, teamName, domain;
    if (bootResponse.getObj("self", &self)) {
        if (self.getStr("id", &s) && !(userId = packStr(s)).isNull())
            parts |= HarUserId;
        if (self.getStr("name", &s) && !s.isEmpty()) {
            userName = s.toQString();
            parts |= HarUserName;
        }
    }
    if (bootResponse.getObj("team", &team)) {
        if (team.getStr("id", &s) && !(teamId = packStr(s)).isNull())
            parts |= HarTeamId;
        if (team.getStr("name", &s) && !s.isEmpty()) {
            teamName = s.toQString();
            parts |= HarTeamName;
        }
        if (team.getStr("domain", &s) && !s.isEmpty()) {
            domain = s.toQString();
            if (SkEndpoints::isValidWorkspaceDomain(domain))
                parts |= HarWorkspaceDomain;
        }
    }
    // Nothing is written to out before this point, so an incomplete response cannot leave a mix of
    // accounts there.
    if ((parts & kHarBootRequired) != kHarBootRequired)
        return parts;
    // The placeholder does not set the name's bit, so the returned parts still report the name as
    // not found.
    out->userName = !userName.isEmpty() ? userName
                                        : QCoreApplication::translate("Slack_Har_Import_Placeholders", "Unknown User");
    out->teamName = !teamName.isEmpty() ? teamName
                                        : QCoreApplication::translate("Slack_Har_Import_Placeholders", "Unknown Team");
    out->userId = userId;
    out->teamId = teamId;
    out->workspaceDomain = domain;
    return parts;
}

QString missingHarPartsDetailString(HarParts parts)
{
    static const struct {
        HarPart bit;
        const char* label;
    } rows[] = {
        {HarToken, "Authorization token"},
        {HarCookies, "Cookies"},
        {HarWorkspaceDomain, "Workspace domain"},
        {HarUserName, "User name"},
        {HarTeamName, "Team name"},
        {HarUserId, "User ID"},
        {HarTeamId, "Team ID"},
    };
    QStringList lines;
    for (const auto& row : rows)
        lines.append(QLatin1String(row.label) + QLatin1String((parts & row.bit) ? ": found" : ": not found"));
    return lines.join(QLatin1Char('\n'));
}

} // namespace SkManualAuthImpl
