#pragma once

#include "support/LoopbackSlack.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtNetwork/QTcpServer>

// The stand-alone fake Slack: the workspaces of a world description
// (support/SkWorldDesc.h) served by LoopbackSlack on 127.0.0.1 (web API,
// upload host, image proxy, avatar host, file hosting and the real-time
// socket under one origin), driven over a line-based control port (also on
// 127.0.0.1). Commands act on the first workspace.
//
// Beyond the living workspace it answers "blocks.actions" by changing the
// message acted on (the block acted in becomes a section "Done: <action_id>"
// and the chosen value, if any; so does the message's text),
// "blocks.suggestions" with two options that hold the typed text,
// "dialog.get" with the scripted dialog (title "File a ticket": a text
// element "title" and a select "priority") and "dialog.submit" with ok.
//
// Control commands, one per line, each answered by one line ("ok ..." or
// "error <reason>"):
//   record                      ok <JSON: requests {method, path, form, ms},
//                               upgrades {path, query}, texts {connection,
//                               text}, connections>; a request's ms is
//                               when it arrived, in ms of a monotonic clock
//   clear-record                forgets the requests and texts
//   post <chan>[/<thread ts>] <user> <text>   another user's message (a
//                               reply when the thread is given); ok <ts>
//   broadcast <chan>/<thread ts> <user> <text>   another user's reply also
//                               sent to the channel; ok <ts>
//   follow <chan> <thread ts>   reports the thread as followed; ok
//   reconnect-url               a new reconnect URL on the newest
//                               connection; ok <url>
//   expire-urls                 the reconnect URLs issued so far answer
//                               error code 1
//   dialog-open                 "dialog_opened" on the newest connection
//   goodbye                     {"type":"goodbye"}, then a close
//   drop                        drops the newest connection's TCP connection
//   bomb-history <MiB>          the next "conversations.history" is answered
//                               by a gzip body inflating to that size
//   bomb-avatars <MiB>          every avatar from now on is such a body (0:
//                               real avatars again)
//   stall-hello                 the next connection gets no hello and no
//                               answer, and stays open
//   fail-history <chan> <status> [<retry-after>]   that conversation's
//                               history pages are answered with the status
//                               and {"ok":false,"error":"ratelimited"} (and
//                               the Retry-After header); without a status
//                               they are served again
//   fail-history-once <chan> <status>   that conversation's next history
//                               page only is answered with the status
//   hold-history <chan>         that conversation's history pages are
//                               answered as they stand when asked but kept
//                               back until release-history
//   release-history             holds no more pages and sends those kept
//                               back; ok <how many>
//   delete <chan> <ts>          deletes a stored message and sends
//                               "message_deleted"
//   silent                      the newest connection hears nothing more
//                               (events are still logged for a resume)
//   status                      ok <JSON: connections, connected, resumes>
//   quit                        ok, then exits
class FakeSlack : public QObject {
    Q_OBJECT
public:
    explicit FakeSlack(QObject* parent = nullptr);

    // `historyCount` of 0 or more: the messages of each conversation with
    // a filler.
    bool start(const QString& worldPath, quint16 controlPort, int historyCount, QString* error);
    QString apiBase() const { return m_slack.origin(); }
    quint16 controlPort() const { return m_control.serverPort(); }

    // One control command (without the newline); the answer line.
    QByteArray command(const QByteArray& line);

Q_SIGNALS:
    void quitRequested();

private:
    LoopbackHttpServer::Response blockAction(const LoopbackHttpServer::Request& r);
    QJsonObject recordJson() const;

    LoopbackSlack m_slack;
    QTcpServer m_control;
    // When each recorded web request arrived (ms of m_clock), in the same order.
    QElapsedTimer m_clock;
    QVector<qint64> m_arrivals;
    QByteArray m_token; // the first workspace's
    QSet<QByteArray> m_heldHistory;
    QByteArray m_self;
};
