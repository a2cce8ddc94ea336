#pragma once

// Signs in to a Slack workspace the way its web page does (crumb, e-mail and
// password, an optional two-factor code) and reads the API token and ids off
// the messages page. Its cookies live in a jar of its own.

#include "core/SkCore.h"

#include <memory>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVector>
#include <QtNetwork/QNetworkCookie>

namespace Sk {
using TokenAcqState = int; // 0 idle, 1 workspace ok, 2 loading, 3 two-factor, 4 failed, 5 success
using TokenAcqError = int; // 0 workspace check failed, 1 sign-in failed
}

// The page parsing of the sign-in, pure.
namespace SkTokenAcquiererImpl {
using FormFields = QVector<QPair<QString, QString>>;
struct PageCredentials {
    QString token;
    SkId userId;
    SkId teamId;
};
// A reply body as text: UTF-8 up to its first NUL.
QString decodeBody(const QByteArray& body);
QString parseCrumb(const QString& page);
// The workspace name in the sign-in page's header, or empty.
QString parseSignInHeader(const QString& page);
// The workspace of a sign-in page's final URL: the scheme of the sign-in, a
// workspace host, no user info, port, query or fragment, empty path. Else empty.
QString workspaceOfFinalUrl(const QUrl& url);
// The hidden fields inside the first sign-in form, in order.
FormFields parseFormHiddenFields(const QString& page);
bool isTwoFactorForm(const FormFields& fields);
PageCredentials parseMessagesPage(const QString& page);
// "name=value&..." with every name and value percent-encoded.
QByteArray encodeForm(const FormFields& fields);
}

class SkTokenAcquirerPriv;

class SkAuthAcquirer : public QObject {
    Q_OBJECT
public:
    explicit SkAuthAcquirer(QObject* parent = nullptr);
    ~SkAuthAcquirer() override;

    void tryLocation(const QString& url);
    void submitEmailAndPassword(const QString& email, const QString& password);
    void submitMfaCode(const QString& code);
    void reset();

    bool isBusy() const;
    Sk::TokenAcqState acqState() const;
    QUrl resolvedUrl() const;
    QString apiToken() const;
    // The cookies of the workspaces' web domain and its subdomains.
    QList<QNetworkCookie> cookies() const;
    SkId userId() const;
    SkId teamId() const;
    QString prelimUserName() const;
    QString prelimTeamName() const;
    QString workspaceDomain() const;

Q_SIGNALS:
    void busyChanged(bool busy);
    void error(const Sk::TokenAcqError& error);
    void acqStateChanged(const Sk::TokenAcqState& oldState, const Sk::TokenAcqState& newState);
    void success();

private:
    friend class SkTokenAcquirerPriv;
    std::unique_ptr<SkTokenAcquirerPriv> d;
};
