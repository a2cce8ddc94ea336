// Writes the browser-capture fixtures of the HAR import tests from the fake
// Slack's own traffic: one client.boot call as a browser's web client sends
// it, recorded in the layouts browsers export, plus edited variants.
//
//   mk_har_fixtures <output directory> [<page seed directory>]
//
// With a second directory it also writes the fake's sign-in pages there, each
// behind the byte that picks its parser in the fuzz target fuzz_sk_auth.

#include "support/LoopbackSlack.h"
#include "support/SlackSignInPages.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <cstdio>

namespace {
const QByteArray kBoundary = "----WebKitFormBoundaryMoxtrelFixture0";
const QByteArray kToken = "xoxc-1111-2222-FAKE-not-a-secret";
// As a browser sends them: d's value percent-encoded.
const QByteArray kCookieHeader = "d=xoxd-FAKE%2Fsecret%2Bkey%3D%3D; d-s=1700000000; lc=1700000001";
const QByteArray kBootBody = R"({"ok":true,"self":{"id":"U012AB3CD","name":"alice"},)"
                             R"("team":{"id":"T012AB3CD","name":"Acme Caf\u00e9","domain":"acme"}})";
const QString kBootUrl = QStringLiteral("https://acme.slack.com/api/client.boot?_x_id=5f3a2c1e-1700000000.123");

QByteArray multipartBody()
{
    QByteArray body;
    const QList<QPair<QByteArray, QByteArray>> parts = {{"token", kToken}, {"only_self_subteams", "true"},
        {"_x_reason", "deferred-data"}};
    for (const auto& p : parts)
        body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.first + "\"\r\n\r\n" + p.second
            + "\r\n";
    return body + "--" + kBoundary + "--\r\n";
}

struct Exchange {
    LoopbackHttpServer::Request request;
    QByteArray replyBody;
    int status = 0;
};

// One call through the loopback, as the web client makes it.
bool runExchange(Exchange* out)
{
    LoopbackSlack slack;
    if (!slack.listen())
        return false;
    slack.web.route("POST", "/api/client.boot", LoopbackHttpServer::json(kBootBody));
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(slack.origin() + QStringLiteral("/api/client.boot?_x_id=5f3a2c1e-1700000000.123")));
    req.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data; boundary=" + kBoundary);
    req.setRawHeader("cookie", kCookieHeader);
    QNetworkReply* reply = nam.post(req, multipartBody());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!reply->isFinished() || slack.web.requests().isEmpty())
        return false;
    out->request = slack.web.requests().constLast();
    out->replyBody = reply->readAll();
    out->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return out->status == 200;
}

QJsonArray nameValues(const QList<QPair<QByteArray, QByteArray>>& pairs)
{
    QJsonArray a;
    for (const auto& p : pairs)
        a.append(QJsonObject{{"name", QString::fromUtf8(p.first)}, {"value", QString::fromUtf8(p.second)}});
    return a;
}

QList<QPair<QByteArray, QByteArray>> cookiesOf(const QByteArray& header, bool decoded)
{
    QList<QPair<QByteArray, QByteArray>> out;
    for (const QByteArray& item : header.split(';')) {
        const QByteArray t = item.trimmed();
        const int eq = t.indexOf('=');
        if (eq > 0)
            out.append({t.left(eq), decoded ? QByteArray::fromPercentEncoding(t.mid(eq + 1)) : t.mid(eq + 1)});
    }
    return out;
}

enum class Layout { Chrome, Firefox, ChromeSanitized };

QJsonObject entryOf(const Exchange& ex, Layout layout)
{
    const LoopbackHttpServer::Request& r = ex.request;
    const bool sanitized = layout == Layout::ChromeSanitized;
    QList<QPair<QByteArray, QByteArray>> headers = {{"content-type", r.header("content-type")}};
    if (!sanitized)
        headers.append({"cookie", r.header("cookie")});
    QJsonObject postData{{"mimeType", QString::fromUtf8(r.header("content-type"))}};
    if (layout == Layout::Firefox) {
        QList<QPair<QByteArray, QByteArray>> params;
        for (const auto& part : r.multipartParts()) {
            const QByteArray disp = part.header("content-disposition");
            const int at = disp.indexOf("name=\"") + 6;
            params.append({disp.mid(at, disp.indexOf('"', at) - at), part.body});
        }
        postData.insert("params", nameValues(params));
    } else {
        postData.insert("text", QString::fromUtf8(r.body));
    }
    const QJsonObject request{
        {"method", QString::fromUtf8(r.method)},
        {"url", kBootUrl},
        {"httpVersion", "HTTP/1.1"},
        {"headers", nameValues(headers)},
        {"queryString", nameValues({{"_x_id", r.queryItem("_x_id").toUtf8()}})},
        {"cookies", sanitized ? QJsonArray() : nameValues(cookiesOf(r.header("cookie"), layout == Layout::Firefox))},
        {"headersSize", -1},
        {"bodySize", r.body.size()},
        {"postData", postData},
    };
    const QJsonObject response{
        {"status", ex.status},
        {"statusText", "OK"},
        {"httpVersion", "HTTP/1.1"},
        {"headers", nameValues({{"content-type", "application/json"}})},
        {"cookies", QJsonArray()},
        {"content",
            QJsonObject{{"size", ex.replyBody.size()}, {"mimeType", "application/json"},
                {"text", QString::fromUtf8(ex.replyBody)}}},
        {"redirectURL", ""},
        {"headersSize", -1},
        {"bodySize", ex.replyBody.size()},
    };
    return QJsonObject{{"startedDateTime", "2026-01-01T00:00:00.000Z"}, {"time", 1}, {"request", request},
        {"response", response}, {"cache", QJsonObject()},
        {"timings", QJsonObject{{"send", 0}, {"wait", 1}, {"receive", 0}}}};
}

QJsonObject harOf(const QJsonArray& entries)
{
    return QJsonObject{{"log",
        QJsonObject{{"version", "1.2"}, {"creator", QJsonObject{{"name", "mk_har_fixtures"}, {"version", "1"}}},
            {"entries", entries}}}};
}

// Edits one member at a path of nested objects.
void setAt(QJsonObject* root, const QStringList& path, const QJsonValue& value)
{
    if (path.size() == 1) {
        root->insert(path.first(), value);
        return;
    }
    QJsonObject child = root->value(path.first()).toObject();
    setAt(&child, path.mid(1), value);
    root->insert(path.first(), child);
}

QString bootTextWith(const std::function<void(QJsonObject*)>& edit)
{
    QJsonObject boot = QJsonDocument::fromJson(kBootBody).object();
    edit(&boot);
    return QString::fromUtf8(QJsonDocument(boot).toJson(QJsonDocument::Compact));
}

bool write(const QDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile f(dir.filePath(name));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool writePageSeeds(const QDir& dir)
{
    namespace Pages = SlackSignInPages;
    const Pages::Fields inside = {{"signin_2fa", "1"}, {"crumb", "c2+/="}, {"redir", ""}};
    return write(dir, "signin.html", '\x01' + Pages::signIn("s-1700+ab=c/d", "Acme"))
        && write(dir, "twofactor.html", '\x02' + Pages::twoFactor(inside, {{"outside", "x"}}))
        && write(dir, "messages.html", '\x03' + Pages::messages("xoxs-1111-2222-FAKE", "U012AB3CD", "T012AB3CD"))
        && write(dir, "final-url.txt", "\x04https://acme.slack.com");
}

bool writeHar(const QDir& dir, const QString& name, const QJsonArray& entries)
{
    return write(dir, name, QJsonDocument(harOf(entries)).toJson(QJsonDocument::Indented));
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: mk_har_fixtures <output directory> [<page seed directory>]\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    Exchange ex;
    if (!dir.exists() || !runExchange(&ex)) {
        std::fprintf(stderr, "mk_har_fixtures: no exchange with the fake\n");
        return 1;
    }
    const QJsonObject chrome = entryOf(ex, Layout::Chrome);
    bool ok = writeHar(dir, "chrome.har", {chrome});
    ok &= writeHar(dir, "firefox.har", {entryOf(ex, Layout::Firefox)});
    ok &= writeHar(dir, "chrome-sanitized.har", {entryOf(ex, Layout::ChromeSanitized)});

    QJsonObject e = chrome;
    setAt(&e, {"request", "postData", "params"},
        QJsonArray{QJsonObject{{"name", "token"}, {"value", "xoxc-params-FAKE"}}});
    ok &= writeHar(dir, "token-params-and-text.har", {e});

    e = chrome;
    setAt(&e, {"response", "content", "text"}, bootTextWith([](QJsonObject* b) {
        QJsonObject team = b->value("team").toObject();
        team.remove("domain");
        b->insert("team", team);
    }));
    ok &= writeHar(dir, "no-team-domain.har", {e});

    e = chrome;
    setAt(&e, {"request", "url"}, QString(kBootUrl).replace("https://", "http://"));
    ok &= writeHar(dir, "no-https.har", {e});

    e = chrome;
    setAt(&e, {"response", "content", "encoding"}, "base64");
    setAt(&e, {"response", "content", "text"}, QString::fromLatin1(ex.replyBody.toBase64()));
    ok &= writeHar(dir, "base64.har", {e});

    e = chrome;
    setAt(&e, {"request", "url"}, "https://evil.example/x.slack.com/api/client.boot");
    ok &= writeHar(dir, "evil-host.har", {e});

    QJsonObject first = chrome;
    setAt(&first, {"request", "method"}, "GET");
    setAt(&first, {"request", "url"}, "https://acme.slack.com/");
    setAt(&first, {"request", "cookies"}, nameValues(cookiesOf(kCookieHeader, false).mid(0, 1)));
    first.insert("response", QJsonObject{{"status", 200}, {"content", QJsonObject{{"text", "<html></html>"}}}});
    e = chrome;
    setAt(&e, {"request", "cookies"}, nameValues(cookiesOf(kCookieHeader, false).mid(0, 2)));
    ok &= writeHar(dir, "cookies-split.har", {first, e});

    e = chrome;
    setAt(&e, {"response", "content", "text"}, bootTextWith([](QJsonObject* b) {
        QJsonObject team = b->value("team").toObject();
        team.insert("domain", "evil.example/x?");
        b->insert("team", team);
    }));
    ok &= writeHar(dir, "evil-domain.har", {e});

    ok &= write(dir, "array.har", "[]\n");
    ok &= write(dir, "empty.har", QByteArray());
    if (argc == 3)
        ok &= writePageSeeds(QDir(QString::fromLocal8Bit(argv[2])));
    return ok ? 0 : 1;
}
