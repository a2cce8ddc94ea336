/*
 * Serves a scripted Slack on the loopback interface and lets a test steer it through a control
 * port. The constructor installs the handlers for interactive requests, and start() loads the
 * world, opens the API server, adds the workspaces and opens the control port last. Requests are
 * answered by the shared m_slack object, which holds the messages and the recorded traffic.
 * Control lines go through command(), which changes that object, makes it send events or reports
 * what it recorded. Commands that need a workspace use the first one of the world, whose token
 * start() keeps.
 */
#include "FakeSlack.h"

#include "support/ControlLines.h"
#include "support/GzipBody.h"

#include "support/SkWorldDesc.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QTcpSocket>

namespace {

QByteArray compact(const QJsonObject& o)
{
    // Compact output has no line breaks, which the control protocol needs: an answer is exactly
    // one line.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QJsonObject plainText(const QString& text)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("plain_text")}, {QStringLiteral("text"), text}};
}

QJsonObject option(const QString& text, const QString& value)
{
    return QJsonObject{{QStringLiteral("text"), plainText(text)}, {QStringLiteral("value"), value}};
}

// A fragment of an object, without outer braces, because LoopbackSlack::ok() is given the members
// to put beside its own. The raw string pieces are joined as they stand, so each comma has to be
// inside one of them.
const QByteArray DialogJson = R"("dialog":{"title":"File a ticket","callback_id":"ticket","submit_label":"File",)"
                              R"("elements":[{"type":"text","label":"Title","name":"title"},)"
                              R"({"type":"select","label":"Priority","name":"priority","options":[)"
                              R"({"label":"Low","value":"low"},{"label":"High","value":"high"}]}]})";

} // namespace

FakeSlack::FakeSlack(QObject* parent) : QObject(parent)
{
    m_slack.handle("blocks.actions", [this](const LoopbackHttpServer::Request& r) { return blockAction(r); });
    m_slack.handle("blocks.suggestions", [](const LoopbackHttpServer::Request& r) {
        // The labels repeat what was typed while the values stay fixed: typing "ab" offers "Ticket
        // ab-1" with value t1 and "Ticket ab-2" with value t2. A test can thus see that its input
        // arrived and still knows which value to expect.
        const QString typed = QString::fromUtf8(LoopbackSlack::form(r).value("value"));
        const QJsonArray options{option(QStringLiteral("Ticket %1-1").arg(typed), QStringLiteral("t1")),
            option(QStringLiteral("Ticket %1-2").arg(typed), QStringLiteral("t2"))};
        return LoopbackSlack::ok("\"options\":" + QJsonDocument(options).toJson(QJsonDocument::Compact));
    });
    m_slack.handle("dialog.get", [](const LoopbackHttpServer::Request&) { return LoopbackSlack::ok(DialogJson); });
    // Arrival times count from the construction of this object; neither start() nor clear-record
    // resets the clock.
    m_clock.start();
    // Adds one time per request, in order of arrival. recordJson() pairs these times with the
    // server's request list by index, so the two lists have to grow and be cleared together.
    connect(&m_slack.web, &LoopbackHttpServer::requestReceived, this,
        [this](const LoopbackHttpServer::Request&) { m_arrivals.append(m_clock.elapsed()); });
}

// On failure the reason is written through the error pointer, which must not be null. The world is
// read before anything listens, so a bad file opens no port.
bool FakeSlack::start(const QString& worldPath, quint16 controlPort, int historyCount, QString* error)
{
    QFile f(worldPath);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + worldPath;
        return false;
    }
    QVector<SkWorldDesc::Space> spaces;
    if (!SkWorldDesc::read(f.readAll(), &spaces, error, historyCount))
        return false;
    if (!m_slack.listen()) {
        *error = QStringLiteral("cannot listen on 127.0.0.1");
        return false;
    }
    for (const SkWorldDesc::Space& sp : qAsConst(spaces))
        m_slack.addWorkspace(sp.fake);
    // Must be set before the control port opens, since commands use it. Taking the first workspace
    // requires that reading the world produced at least one.
    m_token = spaces.first().fake.token;
    if (!listenForControlLines(&m_control, controlPort, this,
            [this](const QByteArray& line) { return command(line); })) {
        *error = QStringLiteral("cannot listen for control on 127.0.0.1:%1").arg(controlPort);
        return false;
    }
    return true;
}

// The app's answer to an action: the block acted in now says what was done,
// the other blocks stay.
LoopbackHttpServer::Response FakeSlack::blockAction(const LoopbackHttpServer::Request& r)
{
    const QHash<QByteArray, QByteArray> form = LoopbackSlack::form(r);
    const QJsonObject container = QJsonDocument::fromJson(form.value("container")).object();
    const QJsonObject action = QJsonDocument::fromJson(form.value("actions")).array().first().toObject();
    const QByteArray chan = container.value(QStringLiteral("channel_id")).toString().toUtf8();
    const QByteArray ts = container.value(QStringLiteral("message_ts")).toString().toUtf8();
    // An unknown token gives no workspace; the loop then runs over an empty list and the answer is
    // message_not_found.
    const LoopbackSlack::Workspace* space = m_slack.workspace(form.value("token"));
    QJsonObject message;
    for (const LoopbackSlack::StoredMsg& m : space ? space->history.value(chan) : QVector<LoopbackSlack::StoredMsg>()) {
        // Works on a copy of the message's JSON; the stored one changes only through
        // changeMessage() below. A message stored without such JSON is treated as not found.
        if (m.ts == ts)
            message = m.extra;
    }
    if (message.isEmpty())
        return LoopbackHttpServer::json(R"({"ok":false,"error":"message_not_found"})");
    const QString blockId = action.value(QStringLiteral("block_id")).toString();
    // Action "set_priority" with the selected value "high" gives "Done: set_priority high"; a
    // plain button gives only the first part.
    QString done = QStringLiteral("Done: %1").arg(action.value(QStringLiteral("action_id")).toString());
    const QJsonObject selected = action.value(QStringLiteral("selected_option")).toObject();
    if (!selected.isEmpty())
        done += QLatin1Char(' ') + selected.value(QStringLiteral("value")).toString();
    QJsonArray blocks;
    for (const QJsonValue& v : message.value(QStringLiteral("blocks")).toArray()) {
        if (v.toObject().value(QStringLiteral("block_id")).toString() != blockId) {
            blocks.append(v);
            continue;
        }
        // The replacement takes the same position and keeps the block's id, but has no controls
        // left. If no block has the id, the blocks stay as they were and only the message text
        // changes.
        blocks.append(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("section")}, {QStringLiteral("block_id"), blockId},
                {QStringLiteral("text"),
                    QJsonObject{{QStringLiteral("type"), QStringLiteral("mrkdwn")}, {QStringLiteral("text"), done}}}});
    }
    message.insert(QStringLiteral("blocks"), blocks);
    message.insert(QStringLiteral("text"), done);
    // The message is changed before the response is returned, so a client that has its "ok" can
    // rely on the new content being stored.
    m_slack.changeMessage(form.value("token"), chan, ts, message);
    return LoopbackSlack::ok();
}

QJsonObject FakeSlack::recordJson() const
{
    QJsonArray requests;
    const QVector<LoopbackHttpServer::Request> recorded = m_slack.web.requests();
    for (int i = 0; i < recorded.size(); ++i) {
        const LoopbackHttpServer::Request& r = recorded.at(i);
        QJsonObject form;
        const QHash<QByteArray, QByteArray> fields = LoopbackSlack::form(r);
        for (auto it = fields.begin(); it != fields.end(); ++it)
            form.insert(QString::fromUtf8(it.key()), QString::fromUtf8(it.value()));
        // The time is -1 for a request without a recorded arrival. The query is kept as raw text,
        // while the form fields are already decoded.
        requests.append(QJsonObject{{QStringLiteral("method"), QString::fromUtf8(r.method)},
            {QStringLiteral("path"), QString::fromUtf8(r.path)}, {QStringLiteral("query"), QString::fromUtf8(r.query)},
            {QStringLiteral("form"), form}, {QStringLiteral("ms"), double(m_arrivals.value(i, -1))}});
    }
    QJsonArray upgrades;
    for (const LoopbackSlack::Upgrade& u : m_slack.upgrades()) {
        QJsonArray items;
        // Stored as a list of pairs and not as an object, so the order of the parameters and
        // repeated names survive.
        for (const auto& item : QUrlQuery(u.url).queryItems(QUrl::FullyDecoded))
            items.append(QJsonArray{item.first, item.second});
        upgrades.append(
            QJsonObject{{QStringLiteral("path"), QString::fromUtf8(u.path)}, {QStringLiteral("query"), items}});
    }
    QJsonArray texts;
    const QVector<QJsonObject> sent = m_slack.clientTexts();
    const QVector<int> connections = m_slack.clientTextConnections();
    // Texts and connection numbers come as two parallel lists; a text without a number gets -1.
    for (int i = 0; i < sent.size(); ++i)
        texts.append(QJsonObject{{QStringLiteral("connection"), connections.value(i, -1)},
            {QStringLiteral("text"), sent.at(i)}});
    return QJsonObject{{QStringLiteral("requests"), requests}, {QStringLiteral("upgrades"), upgrades},
        {QStringLiteral("texts"), texts}, {QStringLiteral("connections"), m_slack.connectionCount()}};
}

// Splits only at the first space and leaves the rest untouched for each verb to parse. Each branch
// returns a text starting with "ok" or "error", which is what the test side checks for.
QByteArray FakeSlack::command(const QByteArray& line)
{
    const int space = line.indexOf(' ');
    const QByteArray verb = space < 0 ? line : line.left(space);
    const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
    if (verb == "record")
        return "ok " + compact(recordJson());
    if (verb == "clear-record") {
        // Both lists are emptied in the same step; otherwise later requests would be paired with
        // the times of earlier ones.
        m_slack.clearRecord();
        m_arrivals.clear();
        return "ok";
    }
    if (verb == "post") {
        const QList<QByteArray> parts = rest.split(' ');
        if (parts.size() < 3)
            return "error usage: post <channel>[/<thread ts>] <user> <text>";
        const QList<QByteArray> where = parts.at(0).split('/');
        // The text is cut from the original line, so its own spaces survive. In "C1/100.5 U1 hello
        // there" the first two parts have 8 and 2 characters, and with two separating spaces the
        // text starts at offset 12.
        const QString text = QString::fromUtf8(rest.mid(parts.at(0).size() + parts.at(1).size() + 2));
        // Without a slash the second element is missing, and value(1) gives an empty thread,
        // unlike at(1), which requires it to exist.
        return "ok " + m_slack.postTo(m_token, where.at(0), parts.at(1), text, where.value(1));
    }
    if (verb == "broadcast") {
        const QList<QByteArray> parts = rest.split(' ');
        const QList<QByteArray> where = parts.at(0).split('/');
        // The thread is required here, so exactly one slash must be present. Reading parts.at(0)
        // above is fine even for an empty line, as a split yields at least one element.
        if (parts.size() < 3 || where.size() != 2)
            return "error usage: broadcast <channel>/<thread ts> <user> <text>";
        const QString text = QString::fromUtf8(rest.mid(parts.at(0).size() + parts.at(1).size() + 2));
        return "ok " + m_slack.broadcastTo(m_token, where.at(0), parts.at(1), text, where.at(1));
    }
    if (verb == "follow") {
        const QList<QByteArray> parts = rest.split(' ');
        if (parts.size() != 2)
            return "error usage: follow <channel> <thread ts>";
        return m_slack.followThread(m_token, parts.at(0), parts.at(1)) ? "ok" : "error no such thread";
    }
    if (verb == "reconnect-url") {
        // The URL is sent over the live connection, so without one the command is refused.
        if (!m_slack.workspaceConnected(m_token))
            return "error not connected";
        return "ok " + m_slack.sendReconnectUrl();
    }
    if (verb == "expire-urls") {
        m_slack.expireReconnectUrls();
        return "ok";
    }
    if (verb == "dialog-open") {
        // Only announces the dialog. A client that then asks dialog.get receives the fixed one
        // from above, whatever id it names.
        m_slack.sendTextTo(m_token, R"({"type":"dialog_opened","dialog_id":"DLG1","team_id":"T1"})");
        return "ok";
    }
    if (verb == "goodbye") {
        // The event has to go out before the close, as nothing can be sent afterwards. 1000 is the
        // WebSocket code for a normal closure; "drop" below ends the connection without this
        // announcement.
        m_slack.sendTextTo(m_token, R"({"type":"goodbye"})");
        m_slack.closeWorkspace(m_token, 1000);
        return "ok";
    }
    if (verb == "drop") {
        m_slack.dropWorkspace(m_token);
        return "ok";
    }
    if (verb == "bomb-history" || verb == "bomb-avatars") {
        bool ok = false;
        const qint64 mib = rest.toLongLong(&ok);
        // The limit of 4096 MiB is checked before the shift below turns the number into bytes: 64
        // becomes 67108864.
        if (!ok || mib < 0 || mib > 4096)
            return "error usage: " + verb + " <MiB>";
        // Zero clears the avatar handler by passing a null one. For the history verb zero is an
        // ordinary size and goes on below.
        if (verb == "bomb-avatars" && mib == 0) {
            m_slack.handlePrefix("/avatars/", nullptr);
            return "ok";
        }
        // The history body starts as a valid response with an unfinished string member, so the
        // filler counts as part of the JSON. Avatars need no such opening.
        const QByteArray bomb = GzipBody::bomb(mib << 20,
            verb == "bomb-history" ? R"({"ok":true,"messages":[],"x":")" : "");
        LoopbackHttpServer::Response answer = LoopbackHttpServer::bytes(bomb,
            verb == "bomb-history" ? "application/json" : "image/png");
        answer.header("Content-Encoding", "gzip");
        // History uses the server's queue for that one path. Avatars have many paths, so a prefix
        // handler holding its own copy of the answer serves them all.
        if (verb == "bomb-history")
            m_slack.web.queue("POST", "/api/conversations.history", answer);
        else
            m_slack.handlePrefix("/avatars/", [answer](const LoopbackHttpServer::Request&) { return answer; });
        return "ok";
    }
    if (verb == "stall-hello") {
        m_slack.onConnect(LoopbackSlack::Connect::stubborn(false));
        return "ok";
    }
    if (verb == "fail-history") {
        const QList<QByteArray> parts = rest.split(' ');
        // The empty check is needed because splitting an empty text still yields one part, which
        // would pass as a channel to heal.
        if (rest.isEmpty() || parts.size() > 3)
            return "error usage: fail-history <chan> [<status> [<retry-after>]]";
        if (parts.size() == 1) {
            m_slack.healHistory(parts.at(0));
            return "ok";
        }
        // "C1 429 30" makes history requests for C1 fail with status 429 and a Retry-After of 30;
        // "C1" alone lifts the failure. The body says ratelimited whatever the status.
        LoopbackHttpServer::Response answer = LoopbackHttpServer::json(R"({"ok":false,"error":"ratelimited"})",
            parts.at(1).toInt());
        if (parts.size() == 3)
            answer.header("Retry-After", parts.at(2));
        m_slack.failHistory(parts.at(0), answer);
        return "ok";
    }
    if (verb == "fail-history-once") {
        // The channel's next page only; healed once that answer has gone.
        const QList<QByteArray> parts = rest.split(' ');
        if (parts.size() != 2)
            return "error usage: fail-history-once <chan> <status>";
        const QByteArray chan = parts.at(0);
        m_slack.failHistory(chan,
            LoopbackHttpServer::json(R"({"ok":false,"error":"fatal_error"})", parts.at(1).toInt()));
        // Serves as the context of the connection below: deleting it disconnects the handler, so
        // the failure is lifted for this one command only. Having this object as parent, it is
        // also freed if no matching request comes.
        auto* once = new QObject(this);
        connect(&m_slack.web, &LoopbackHttpServer::requestReceived, once,
            [this, chan, once](const LoopbackHttpServer::Request& r) {
                // Requests for other channels or methods leave the failure in place. Thread
                // replies count as history here.
                if ((r.path != "/api/conversations.history" && r.path != "/api/conversations.replies")
                    || LoopbackSlack::form(r).value("channel") != chan)
                    return;
                // Queued because the signal arrives while the request is still being handled;
                // healing at once could let that same request succeed.
                QMetaObject::invokeMethod(
                    once,
                    [this, chan, once] {
                        m_slack.healHistory(chan);
                        once->deleteLater();
                    },
                    Qt::QueuedConnection);
            });
        return "ok";
    }
    if (verb == "hold-history") {
        if (rest.isEmpty() || rest.contains(' '))
            return "error usage: hold-history <chan>";
        m_slack.holdHistory(rest, true);
        // Remembered so that release-history, which takes no argument, can lift the hold from each
        // of these channels.
        m_heldHistory.insert(rest);
        return "ok";
    }
    if (verb == "release-history") {
        // Holds are lifted before the waiting requests are released, so that new requests are not
        // caught again. The count is read in between, because releasing empties the list it comes
        // from.
        for (const QByteArray& chan : qAsConst(m_heldHistory))
            m_slack.holdHistory(chan, false);
        m_heldHistory.clear();
        const int held = m_slack.web.heldCount();
        m_slack.web.releaseHeld();
        return "ok " + QByteArray::number(held);
    }
    if (verb == "delete") {
        const QList<QByteArray> parts = rest.split(' ');
        if (parts.size() != 2)
            return "error usage: delete <chan> <ts>";
        return m_slack.deleteMessage(m_token, parts.at(0), parts.at(1)) ? "ok" : "error no such message";
    }
    if (verb == "silent") {
        m_slack.goSilent();
        return "ok";
    }
    // The test side reads "connections" from this answer; "connected" refers to the first
    // workspace only.
    if (verb == "status")
        return "ok "
            + compact(QJsonObject{{QStringLiteral("connections"), m_slack.connectionCount()},
                {QStringLiteral("connected"), m_slack.workspaceConnected(m_token)},
                {QStringLiteral("resumes"), m_slack.resumeCount()}});
    if (verb == "quit") {
        // The signal is emitted before the answer is returned, so the receiver has to put off the
        // actual exit, for instance with a queued call, or the "ok" would be lost.
        emit quitRequested();
        return "ok";
    }
    return "error unknown command";
}
