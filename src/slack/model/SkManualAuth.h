#pragma once

// Reading a Slack account's credentials out of a browser's network capture
// (HAR): the token from the web client's client.boot request, the ids and
// names from its response, the session cookies from a request to a workspace.

#include "core/SkCore.h"
#include "slack/session/SkJson.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtNetwork/QNetworkCookie>

namespace SkManualAuthImpl {

struct ReadHarJsonOutput {
    QList<QNetworkCookie> cookies;
    QString token;
    QString workspaceDomain;
    QString userName;
    QString teamName;
    SkId userId;
    SkId teamId;
};

enum HarPart : int {
    HarToken = 1,
    HarCookies = 2,
    HarWorkspaceDomain = 4,
    HarUserName = 8,
    HarTeamName = 16,
    HarUserId = 32,
    HarTeamId = 64,
};
using HarParts = int;
constexpr HarParts kHarRequired = HarToken | HarCookies | HarWorkspaceDomain | HarUserId | HarTeamId;
constexpr HarParts kHarBootRequired = HarWorkspaceDomain | HarUserId | HarTeamId;

struct HarResult {
    int code = 0; // 0 ok, 1 empty, 2 not a JSON object, 3 not a capture, 4 pieces missing
    HarParts parts = 0;
};

// The capture's bytes, read as UTF-8 and parsed in their own buffer (pass
// the file's bytes by moving them in). On success `out` is overwritten,
// otherwise left alone.
HarResult tryReadHarBytes(QByteArray bytes, ReadHarJsonOutput* out);
HarResult tryReadHarString(const QString& text, ReadHarJsonOutput* out);
// The walk: 0 ok, 1 no "log" object, 2 no "entries" array, 3 pieces missing.
HarResult readHarJson(const SkJs::Obj& root, ReadHarJsonOutput* out);
bool readRequestCookies(const SkJs::Obj& request, QList<QNetworkCookie>* out);
bool readRequestToken(const SkJs::Obj& request, QString* out);
HarParts readBootJson(const SkJs::Obj& bootResponse, ReadHarJsonOutput* out);
QString missingHarPartsDetailString(HarParts parts);

// True for a client.boot request of a workspace on the real service.
bool isBootRequestUrl(const QUrl& url);

} // namespace SkManualAuthImpl
