/*
 * Compares and prints account credentials, sorts tokens by prefix, builds image-proxy URLs and
 * classifies link texts. Both debug operators open their own bracket and pass the common fields to
 * one shared writer, which puts the token's style and the cookies' names in place of their values.
 * The functions keep no state beyond constants built on first use, so they can be called in any
 * order.
 */
#include "slack/session/SkNet.h"
#include "slack/session/SkEndpoints.h"

#include <QtCore/QDebug>
#include <QtCore/QUrl>

namespace Sk {

namespace {
const char* tokenStyleName(const QString& token)
{
    switch (authTokenStyle(token)) {
    case TokenStyleSession:
        return "S-Style";
    case TokenStyleClient:
        return "C-Style";
    default:
        return "Unknown";
    }
}

void writeSecretsFree(QDebug& d, SkId user, SkId team, const QString& token, const QString& domain,
    const QList<QNetworkCookie>& cookies)
{
    // Puts the caller's stream settings back on return. Both operators have switched to nospace()
    // before the call, so that still holds for what they append afterwards.
    QDebugStateSaver saver(d);
    d.nospace() << "user " << user << ", team " << team << ", domain " << domain << ", token "
                << (token.isEmpty() ? "none" : tokenStyleName(token)) << ", cookies (";
    // constData() makes the name print without the quotes QDebug puts around a QByteArray.
    for (int i = 0; i < cookies.size(); ++i)
        d << (i ? " " : "") << cookies.at(i).name().constData();
    d << ")";
}
} // namespace

bool AuthInfo::operator==(const AuthInfo& o) const
{
    // The cookie lists are compared element by element, so the same cookies in another order make
    // the two unequal.
    return userId == o.userId && teamId == o.teamId && token == o.token && domain == o.domain && cookies == o.cookies;
}

bool AuthInfo::isEmpty() const
{
    return userId.isNull() && teamId.isNull() && token.isEmpty() && domain.isEmpty();
}

bool LocalAccount::operator==(const LocalAccount& o) const
{
    return userId == o.userId && teamId == o.teamId && token == o.token && domain == o.domain && cookies == o.cookies
        && userName == o.userName && teamName == o.teamName && autoConnect == o.autoConnect;
}

bool LocalAccount::isEmpty() const
{
    // An account that holds just an e-mail is not empty, yet it compares equal to a default one.
    return userId.isNull() && teamId.isNull() && token.isEmpty() && domain.isEmpty() && userName.isEmpty()
        && teamName.isEmpty() && email.isEmpty();
}

QDebug operator<<(QDebug d, const AuthInfo& a)
{
    d.nospace() << "Sk::AuthInfo(";
    writeSecretsFree(d, a.userId, a.teamId, a.token, a.domain, a.cookies);
    d << ")";
    return d.space();
}

QDebug operator<<(QDebug d, const LocalAccount& a)
{
    d.nospace() << "Sk::LocalAccount(";
    writeSecretsFree(d, a.userId, a.teamId, a.token, a.domain, a.cookies);
    d << ", auto-connect " << a.autoConnect << ")";
    return d.space();
}

// The session prefix is tested first, so it wins if a token matches both.
int authTokenStyle(const QString& token)
{
    if (token.startsWith(SkEndpoints::sessionTokenPrefix()))
        return TokenStyleSession;
    if (token.startsWith(SkEndpoints::clientTokenPrefix()))
        return TokenStyleClient;
    return TokenStyleOther;
}

const char browserHeaderAccept[] =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/apng,*/*;q=0.8";

const QString& browserUserAgentString()
{
    static const QString ua = QStringLiteral(
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/75.0.3770.142 Safari/537.36");
    return ua;
}

QString makeSlackImageProxyUrl(const QString& imageUrl, QSize size)
{
    // A 360 by 200 size adds "&o1=wi360.he200.si". The image URL goes last and percent-encoded,
    // "a/b?c&d" as "a%2Fb%3Fc%26d", so its own "&" cannot start another proxy parameter.
    QByteArray out = SkEndpoints::imageProxyBase().toUtf8();
    out += "?c=1";
    if (size.width() >= 1 && size.height() >= 1)
        out += "&o1=wi" + QByteArray::number(size.width()) + ".he" + QByteArray::number(size.height()) + ".si";
    out += "&url=";
    out += QUrl::toPercentEncoding(imageUrl);
    return QString::fromUtf8(out);
}

const QStringList& ChatUrl::whitelistedUrlSchemes()
{
    // Matched exactly and in lower case: "HTTP" ends up as UnknownScheme.
    static const QStringList schemes = {
        QStringLiteral("http"),
        QStringLiteral("https"),
        QStringLiteral("ftp"),
        QStringLiteral("mailto"),
        QStringLiteral("gopher"),
        QStringLiteral("news"),
        QStringLiteral("nntp"),
        QStringLiteral("cvs"),
        QStringLiteral("svn"),
        QStringLiteral("rdar"),
        QStringLiteral("notion"),
    };
    return schemes;
}

ChatUrl ChatUrl::parseChatUrl(const QString& text)
{
    ChatUrl r;
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return r;
    const QString scheme = text.left(colon);
    if (scheme == QLatin1String("slack-action")) {
        // The "//" after the colon is skipped unchecked.
        const QString rest = text.mid(colon + 3);
        const int slash = rest.indexOf(QLatin1Char('/'));
        // Refuses a missing slash (-1) and an empty id (0). A malformed action link keeps the type
        // None instead of becoming UnknownScheme.
        if (rest.isEmpty() || slash <= 0)
            return r;
        const SkId id = SkId::pack(rest.constData(), slash);
        // Only the first slash separates, so "B12/run/x" has the action "run/x".
        const QString action = rest.mid(slash + 1);
        if (id.isNull() || action.isEmpty())
            return r;
        r.type = ChatAction;
        r.id = id;
        r.action = action;
        return r;
    }
    if (whitelistedUrlSchemes().contains(scheme)) {
        r.type = AllowedScheme;
        return r;
    }
    // Text that starts with a colon also lands here, with an empty scheme.
    r.type = UnknownScheme;
    r.scheme = scheme;
    return r;
}

} // namespace Sk
