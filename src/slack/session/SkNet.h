#pragma once

// Credentials and saved accounts, token styles, the browser identity of web
// requests, image-proxy URLs and the classification of link texts.

#include "core/SkCore.h"

#include <QtCore/QList>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtNetwork/QNetworkCookie>

class QDebug;

namespace Sk {

// The credentials of one session. Never printed whole: the debug form shows
// the token's style and the cookies' names only.
struct AuthInfo {
    SkId userId;
    SkId teamId;
    QString token;
    QString domain; // the workspace's label under the service's web domain
    QList<QNetworkCookie> cookies;

    bool operator==(const AuthInfo& o) const;
    bool operator!=(const AuthInfo& o) const { return !(*this == o); }
    bool isEmpty() const; // cookies are not looked at
};

// The saved form of one account.
struct LocalAccount {
    SkId userId;
    SkId teamId;
    QString token;
    QString domain;
    QList<QNetworkCookie> cookies;
    QString userName;
    QString teamName;
    QString email;
    bool autoConnect = false;

    // The e-mail is not compared.
    bool operator==(const LocalAccount& o) const;
    bool operator!=(const LocalAccount& o) const { return !(*this == o); }
    bool isEmpty() const; // cookies and the flag are not looked at
};

QDebug operator<<(QDebug d, const AuthInfo& a);
QDebug operator<<(QDebug d, const LocalAccount& a);

enum TokenStyle : int { TokenStyleOther = 0, TokenStyleSession = 1, TokenStyleClient = 2 };
int authTokenStyle(const QString& token);

const QString& browserUserAgentString();
// The "accept" header a browser sends for a page.
extern const char browserHeaderAccept[];

// The service's image proxy serving `imageUrl`, resized when both sides of
// `size` are at least 1.
QString makeSlackImageProxyUrl(const QString& imageUrl, QSize size);

struct ChatUrl {
    enum Type : int { None = 0, UnknownScheme = 1, AllowedScheme = 2, ChatAction = 3 };
    Type type = None;
    QString scheme; // for UnknownScheme
    SkId id;        // for ChatAction: the app or bot
    QString action; // for ChatAction

    static const QStringList& whitelistedUrlSchemes();
    static ChatUrl parseChatUrl(const QString& text);
};

} // namespace Sk
