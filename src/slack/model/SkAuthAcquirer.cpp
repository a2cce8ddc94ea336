/*
 * Signs in to a workspace through its web pages and ends with an API token, user id, team id and
 * cookies. A page fetch yields a crumb, a form post sends the credentials or a second-factor code,
 * and a messages page is then searched for the ids. One request runs at a time: its finish handler
 * stores the results, then moves the numeric state, which decides the calls accepted next. The
 * order is tryLocation in state 0, submitEmailAndPassword in 1, submitMfaCode in 3 if asked for,
 * and success in 5; reset returns to 0 from anywhere.
 */
#include "slack/model/SkAuthAcquirer.h"
#include "slack/session/SkEndpoints.h"
#include "slack/session/SkNet.h"

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkCookieJar>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace SkTokenAcquiererImpl {

namespace {
// Checked against the bytes received so far: 16777216 still passes, one more aborts the reply.
constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;

QRegularExpression rx(const char* pattern)
{
    return QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::MultilineOption);
}

// Group n of the first match. An empty result can mean no match or an empty group, and callers
// treat both as missing.
QString capture(const QRegularExpression& re, const QString& text, int n)
{
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? m.captured(n) : QString();
}

// allCookies is protected in QNetworkCookieJar, so this subclass exists to expose it for reading.
class CookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> everyCookie() const { return allCookies(); }
};

// The kind of request in flight. It picks the finish handler, and only Form watches redirects for
// checkcookie.
enum class Step { Page, Form, Messages };
} // namespace

// Text stops at the first zero byte: the bytes "ab", 0, "cd" decode to "ab".
QString decodeBody(const QByteArray& body)
{
    const int nul = body.indexOf('\0');
    return QString::fromUtf8(body.constData(), nul < 0 ? body.size() : nul);
}

QString parseCrumb(const QString& page)
{
    static const QRegularExpression re = rx(R"re(name="crumb"\s+value="([^"]+)")re");
    return capture(re, page, 1);
}

QString parseSignInHeader(const QString& page)
{
    static const QRegularExpression re = rx(R"re(id="signin_header"[^<]*<span class="break_word">([^<]+)<\/span>)re");
    return capture(re, page, 1);
}

// Empty unless the URL is a bare workspace address without path, query or fragment. pageFinished
// keeps the accepted URL as the form target and as the base of the messages address.
QString workspaceOfFinalUrl(const QUrl& url)
{
    if (!SkEndpoints::isSignInUrl(url) || !url.path(QUrl::FullyEncoded).isEmpty() || url.hasQuery()
        || url.hasFragment())
        return QString();
    return SkEndpoints::workspaceOfSignInHost(url.host());
}

// Collects the hidden inputs between the first matching form tag and the first closing form tag of
// the page, in page order. The result is empty when either tag is missing or the closing one comes
// first. A field may have an empty value but not an empty name.
FormFields parseFormHiddenFields(const QString& page)
{
    static const QRegularExpression open = rx(R"re(<form action="\/" method="post")re");
    static const QRegularExpression close = rx(R"re(<\/form>)re");
    static const QRegularExpression hidden = rx(R"re(<input type="hidden" name="([^"]+)"\s+value="([^"]*)")re");
    FormFields fields;
    const QRegularExpressionMatch o = open.match(page);
    const QRegularExpressionMatch c = close.match(page);
    if (!o.hasMatch() || !c.hasMatch() || c.capturedStart() <= o.capturedStart())
        return fields;
    const QStringRef form = page.midRef(o.capturedStart(), c.capturedStart() - o.capturedStart());
    QRegularExpressionMatchIterator it = hidden.globalMatch(form);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        fields.append({m.captured(1), m.captured(2)});
    }
    return fields;
}

bool isTwoFactorForm(const FormFields& fields)
{
    for (const auto& f : fields) {
        if (f.first == QLatin1String("signin_2fa"))
            return true;
    }
    return false;
}

// In each pattern group 1 is the opening quote, \1 demands the same one at the end, and group 2 is
// the shortest text between: user_id: "U1" gives U1. The dot does not match a newline, so a value
// must sit on one line.
PageCredentials parseMessagesPage(const QString& page)
{
    static const QRegularExpression token = rx(R"re(api_token'?"?\s*:\s*("|')(.*?)\1)re");
    static const QRegularExpression user = rx(R"re(user_id'?"?\s*:\s*("|')(.*?)\1)re");
    static const QRegularExpression team = rx(R"re(team_id'?"?\s*:\s*("|')(.*?)\1)re");
    PageCredentials creds;
    creds.token = capture(token, page, 2);
    creds.userId = SkId::pack(capture(user, page, 2));
    creds.teamId = SkId::pack(capture(team, page, 2));
    return creds;
}

// Both halves are percent-encoded, so a separator inside a value cannot split the pair: ("a b",
// "c&d") becomes a%20b=c%26d.
QByteArray encodeForm(const FormFields& fields)
{
    QByteArray body;
    for (const auto& f : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(f.first) + '=' + QUrl::toPercentEncoding(f.second);
    }
    return body;
}

} // namespace SkTokenAcquiererImpl

using namespace SkTokenAcquiererImpl;

class SkTokenAcquirerPriv {
public:
    SkAuthAcquirer* q;
    QNetworkAccessManager* nam;
    // Owned by the network manager, which deletes it when installJar puts in another.
    QPointer<CookieJar> jar;
    // The request in flight, null when idle. The public steps refuse to start while it is set, and
    // busy is derived from it.
    QPointer<QNetworkReply> reply;
    QUrl resolvedUrl;
    QString crumb;
    QString token;
    SkId userId;
    SkId teamId;
    QString prelimUserName;
    QString prelimTeamName;
    QString workspaceDomain;
    FormFields hiddenFields;
    Sk::TokenAcqState state = 0;
    bool busy = false;
    // Set by a redirect of the form post and read when that post finishes; postForm clears it
    // before each post.
    bool checkcookieSeen = false;
    bool replySpoilt = false; // too large, or a redirect was refused

    // The state is stored before the signal, so a slot already sees the new value and may start
    // the next step.
    void changeState(Sk::TokenAcqState s)
    {
        if (s == state)
            return;
        const Sk::TokenAcqState old = state;
        state = s;
        emit q->acqStateChanged(old, s);
    }

    // Called after a handler has possibly sent a follow-up request, so going from the form to the
    // messages page keeps busy true without a false in between.
    void updateBusy()
    {
        const bool now = !reply.isNull();
        if (now != busy) {
            busy = now;
            emit q->busyChanged(now);
        }
    }

    // A new jar starts without cookies, so an earlier sign-in does not carry over.
    void installJar()
    {
        jar = new CookieJar(nam);
        nam->setCookieJar(jar); // frees the old jar, a child of the manager
    }

    QNetworkRequest pageRequest(const QUrl& url, bool form) const
    {
        QNetworkRequest req(url);
        // With this policy each redirect waits for redirectAllowed, which gives send the chance to
        // check the target first.
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        req.setHeader(QNetworkRequest::UserAgentHeader, Sk::browserUserAgentString());
        req.setRawHeader("accept", Sk::browserHeaderAccept);
        if (form) {
            req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
            req.setRawHeader("origin", "null");
            req.setRawHeader("upgrade-insecure-requests", "1");
        }
        return req;
    }

    // Sends a request of one step; false when `url` is no workspace page.
    bool send(Step step, const QNetworkRequest& req, const QByteArray* body)
    {
        if (!SkEndpoints::isSignInUrl(req.url()))
            return false;
        QString proxyHost;
        quint16 proxyPort = 0;
        // The proxy is set for every request in both cases, so one used earlier does not linger
        // once signInProxy reports none.
        if (SkEndpoints::signInProxy(&proxyHost, &proxyPort))
            nam->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxyHost, proxyPort));
        else
            nam->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        replySpoilt = false;
        QNetworkReply* r = body ? nam->post(req, *body) : nam->get(req);
        reply = r;
        QObject::connect(r, &QNetworkReply::redirected, q, [this, r, step](const QUrl& target) {
            // The target may be relative, so it is resolved before the host check.
            const QUrl url = r->url().resolved(target);
            // Credentials may be re-posted on a redirect: only to a workspace.
            if (!SkEndpoints::isSignInUrl(url)) {
                replySpoilt = true;
                // Queued because this runs inside a signal of the same reply, and abort makes it
                // emit finished. The reply is the context, so the call is dropped if it is deleted
                // first.
                QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
                return;
            }
            // A redirect naming checkcookie is taken as the sign that the form was accepted;
            // formFinished relies on it instead of the page body.
            if (step == Step::Form && target.toString().contains(QLatin1String("checkcookie")))
                checkcookieSeen = true;
            emit r->redirectAllowed();
        });
        QObject::connect(r, &QNetworkReply::downloadProgress, q, [this, r](qint64 received, qint64) {
            // The replySpoilt test keeps later progress signals from queuing a second abort.
            if (received > kMaxBodyBytes && !replySpoilt) {
                replySpoilt = true;
                QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
            }
        });
        QObject::connect(r, &QNetworkReply::finished, q, [this, r, step] {
            // A reply that is no longer the current one must not change the state.
            if (reply != r)
                return;
            switch (step) {
            case Step::Page:
                pageFinished(r);
                break;
            case Step::Form:
                formFinished(r);
                break;
            case Step::Messages:
                messagesFinished(r);
                break;
            }
        });
        updateBusy();
        return true;
    }

    // The body and final URL of a finished reply, which is released.
    bool takeReply(QNetworkReply* r, QString* body, QUrl* finalUrl, bool readBody = true)
    {
        const bool ok = r->error() == QNetworkReply::NoError && !replySpoilt;
        if (readBody && !replySpoilt)
            *body = decodeBody(r->readAll());
        *finalUrl = r->url();
        // Cleared before the handlers emit anything: a slot on the state change can then submit
        // the next step at once, which a reply still set would refuse.
        reply = nullptr;
        r->disconnect(q);
        r->deleteLater();
        return ok;
    }

    void pageFinished(QNetworkReply* r)
    {
        QString page;
        QUrl finalUrl;
        const bool ok = takeReply(r, &page, &finalUrl);
        // Read even from a failed reply, so a team name may be known although the step ends in
        // error. A spoilt reply leaves the page empty and the old name stays.
        const QString header = parseSignInHeader(page);
        if (!header.isEmpty())
            prelimTeamName = header;
        const QString newCrumb = ok ? parseCrumb(page) : QString();
        const QString workspace = ok ? workspaceOfFinalUrl(finalUrl) : QString();
        // Both are needed: the crumb goes back with the form, and the workspace shows that the
        // final URL is a bare sign-in address. They are stored before state 1 is announced,
        // because a slot may post right away.
        if (!newCrumb.isEmpty() && !workspace.isEmpty()) {
            resolvedUrl = finalUrl;
            crumb = newCrumb;
            workspaceDomain = workspace;
            changeState(1);
        } else {
            emit q->error(0);
            changeState(0);
        }
        updateBusy();
    }

    // Three outcomes: checkcookie seen leads to the messages page in state 2, a second-factor form
    // to state 3, and anything else back to state 1 with an error, so the password can be entered
    // again. The result of takeReply is not used; the redirect flag and the page decide.
    void formFinished(QNetworkReply* r)
    {
        QString page;
        QUrl finalUrl;
        takeReply(r, &page, &finalUrl, !checkcookieSeen);
        if (checkcookieSeen) {
            changeState(2);
            QUrl messages = resolvedUrl;
            messages.setPath(QStringLiteral("/messages"));
            QNetworkRequest req(messages);
            req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
            if (!send(Step::Messages, req, nullptr)) {
                // No submit method accepts state 4, so only reset leads out of it.
                changeState(4);
                emit q->error(1);
            }
            updateBusy();
            return;
        }
        const FormFields fields = parseFormHiddenFields(page);
        if (isTwoFactorForm(fields)) {
            // Kept because the code has to be posted together with the hidden fields of this very
            // form.
            hiddenFields = fields;
            changeState(3);
        } else {
            changeState(1);
            emit q->error(1);
        }
        updateBusy();
    }

    // All three values must be present; otherwise none is stored and the state becomes 4. They are
    // stored before the signals, so slots can read them through the getters.
    void messagesFinished(QNetworkReply* r)
    {
        QString page;
        QUrl finalUrl;
        takeReply(r, &page, &finalUrl);
        const PageCredentials creds = parseMessagesPage(page);
        if (!creds.token.isEmpty() && !creds.userId.isNull() && !creds.teamId.isNull()) {
            token = creds.token;
            userId = creds.userId;
            teamId = creds.teamId;
            changeState(5);
            emit q->success();
        } else {
            changeState(4);
            emit q->error(1);
        }
        updateBusy();
    }

    void postForm(const FormFields& fields)
    {
        checkcookieSeen = false;
        const QByteArray body = encodeForm(fields);
        if (!send(Step::Form, pageRequest(resolvedUrl, true), &body)) {
            changeState(1);
            emit q->error(1);
        }
    }
};

SkAuthAcquirer::SkAuthAcquirer(QObject* parent) : QObject(parent), d(new SkTokenAcquirerPriv)
{
    d->q = this;
    d->nam = new QNetworkAccessManager(this);
    d->nam->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    d->installJar();
}

SkAuthAcquirer::~SkAuthAcquirer()
{
    if (d->reply) {
        // Disconnected first, so that no handler runs on an object being destroyed.
        d->reply->disconnect(this);
        d->reply->deleteLater();
    }
}

// Ignored without a signal unless the state is 0 and nothing is in flight. A refused address gives
// error(0) and leaves the state alone.
void SkAuthAcquirer::tryLocation(const QString& url)
{
    if (d->state != 0 || d->reply)
        return;
    if (!d->send(Step::Page, d->pageRequest(QUrl(url, QUrl::StrictMode), false), nullptr))
        emit error(0);
}

void SkAuthAcquirer::submitEmailAndPassword(const QString& email, const QString& password)
{
    if (d->state != 1 || d->reply || d->resolvedUrl.isEmpty())
        return;
    d->prelimUserName = email;
    d->postForm({{QStringLiteral("signin"), QStringLiteral("1")}, {QStringLiteral("redir"), QString()},
        {QStringLiteral("crumb"), d->crumb}, {QStringLiteral("email"), email}, {QStringLiteral("password"), password},
        {QStringLiteral("remember"), QStringLiteral("on")}, {QStringLiteral("no_sso"), QStringLiteral("1")}});
}

void SkAuthAcquirer::submitMfaCode(const QString& code)
{
    if (d->state != 3 || d->reply || d->resolvedUrl.isEmpty() || d->hiddenFields.isEmpty())
        return;
    // Works on a copy, so the saved fields do not collect a code from each attempt.
    FormFields fields = d->hiddenFields;
    fields.append({QStringLiteral("2fa_code"), code});
    d->postForm(fields);
}

void SkAuthAcquirer::reset()
{
    if (d->reply) {
        QNetworkReply* r = d->reply;
        // Cleared and disconnected before abort, which emits finished: the cancelled request then
        // reaches no handler and reports no error.
        d->reply = nullptr;
        r->disconnect(this);
        r->abort();
        r->deleteLater();
    }
    d->resolvedUrl.clear();
    d->crumb.clear();
    d->token.clear();
    d->userId = SkId();
    d->teamId = SkId();
    d->prelimTeamName.clear();
    d->workspaceDomain.clear();
    d->hiddenFields.clear();
    d->installJar();
    // Announced only after the fields are cleared and the jar replaced, so a slot that calls
    // tryLocation here starts from a clean state.
    d->changeState(0);
    d->updateBusy();
}

bool SkAuthAcquirer::isBusy() const
{
    return d->busy;
}
Sk::TokenAcqState SkAuthAcquirer::acqState() const
{
    return d->state;
}
QUrl SkAuthAcquirer::resolvedUrl() const
{
    return d->resolvedUrl;
}
QString SkAuthAcquirer::apiToken() const
{
    return d->token;
}
SkId SkAuthAcquirer::userId() const
{
    return d->userId;
}
SkId SkAuthAcquirer::teamId() const
{
    return d->teamId;
}
QString SkAuthAcquirer::prelimUserName() const
{
    return d->prelimUserName;
}
QString SkAuthAcquirer::prelimTeamName() const
{
    return d->prelimTeamName;
}
QString SkAuthAcquirer::workspaceDomain() const
{
    return d->workspaceDomain;
}

QList<QNetworkCookie> SkAuthAcquirer::cookies() const
{
    // Only the workspaces' cookies: they go on to the API.
    const QString domain = SkEndpoints::signInWebDomain();
    QList<QNetworkCookie> out;
    for (const QNetworkCookie& c : d->jar->everyCookie()) {
        QString host = c.domain();
        if (host.startsWith(QLatin1Char('.')))
            host.remove(0, 1);
        // The dot in the suffix test keeps out hosts that merely end in the same letters: for
        // example.com, a.example.com matches and badexample.com does not.
        if (host.compare(domain, Qt::CaseInsensitive) == 0
            || host.endsWith(QLatin1Char('.') + domain, Qt::CaseInsensitive))
            out.append(c);
    }
    return out;
}
