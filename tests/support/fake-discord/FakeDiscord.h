#pragma once

#include "FakeWorld.h"

#include "support/LoopbackGateway.h"
#include "support/LoopbackHttpServer.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QVector>
#include <QtNetwork/QTcpServer>

class QTcpSocket;

// The stand-alone fake Discord: REST, CDN and gateway of one scripted world on
// 127.0.0.1, driven over a line-based control port (also on 127.0.0.1).
//
// Like the service, a client that closes its connection with a close frame of
// 1000 or 1001 ends its session: a later RESUME is answered with op 9.
//
// Control commands, one per line, each answered by one line ("ok ..." or
// "error <reason>"):
//   record                      ok <JSON of what the client sent (each gateway
//                               frame with "ms", the fake's clock when it
//                               came), and of the dispatches sent to it>
//   clear-record                forgets it
//   post <channel> <user index> <text>   a message from a member (index into
//                               the generated members); ok <message id>
//   burst <channel> <count> <user index>[,<user index>...] <text>
//                               `count` messages at once, by the members in
//                               turn, each text followed by its number from
//                               0; ok <first message id> <last message id>
//   reconnect                   op 7 on the newest connection
//   invalidate                  op 9 (not resumable) on the newest connection
//   refuse-identifies <n>       the next n IDENTIFYs are answered with op 9
//                               (not resumable) instead of READY
//   offline                     REST and gateway stop listening and drop
//                               their connections, as without a network
//   online                      both listen again on the same ports
//   drop                        drops the newest connection's TCP connection
//   zombie                      stops acknowledging heartbeats on the newest
//                               connection (later connections are acked)
//   restart                     drops every connection and forgets every
//                               session: a RESUME is then answered with op 9
//   forget-guild <guild id>     later READYs leave the guild out
//   guild-away <guild id>       GUILD_DELETE (unavailable) on every open
//                               connection; its channels' posts are kept
//                               from the gateway until guild-back
//   guild-back <guild id>       GUILD_CREATE on every open connection
//   seed <channel> <user index> <text>   like post, but only the history
//                               holds it (a message the client missed)
//   overwrite <channel> <user id> <allow> <deny>   sets the guild channel's
//                               overwrite for that member; CHANNEL_UPDATE
//   refuse-history <channel> <n>  the channel's next n history pages are
//                               refused (403), as for a member who lost access
//   fail-history <channel> <n> [older]   the channel's next n history pages
//                               (with older, only those asked before= an id)
//                               fail with 500; n 0 ends it
//   bomb-history <channel> <MiB> <gzip|deflate>   the channel's next history
//                               page is a small body inflating to that size
//   stall-history <channel>     the channel's next history page stops after
//                               its first half; the rest never comes
//   cut-history <channel> <n>   the channel's next newest page (asked with no
//                               before=) lists only its newest n messages
//   hold-history <channel>      the channel's next history page is the newest
//                               page as it is now, held back until release-held
//   release-held                sends every answer held back
//   lag-history <channel> <id>  the channel's next history page is its
//                               newest page as it is now without message
//                               <id>, as a lagging read may list it
//   unavailable-history <channel> <n>  the channel's next n history pages
//                               are answered 503
//   delete <channel> <id>...    removes the messages: MESSAGE_DELETE for one,
//                               MESSAGE_DELETE_BULK for several
//   lose-next-send              the next message POST is posted (history only:
//                               no MESSAGE_CREATE) and its answer held back
//   refuse-next-send S C TEXT   the next message POST is refused: status S
//                               (4xx), JSON error code C and message TEXT
//   rate-limit-next-send S      the next message POST is refused 429 with
//                               Retry-After S (seconds, may be fractional)
//   hold-next-echo              the next message POST is posted, its
//                               MESSAGE_CREATE kept until release-echo and its
//                               answer held back
//   release-echo                sends the MESSAGE_CREATE kept back
//   drop-rest                   cuts every REST connection, answers held back
//                               included, as a network that goes away does
//   status                      ok <JSON: connections, open, sessions, seq>
//   quit                        ok, then exits
class FakeDiscord : public QObject {
    Q_OBJECT
public:
    explicit FakeDiscord(QObject* parent = nullptr);

    bool start(const QString& worldPath, quint16 controlPort, QString* error);
    quint16 httpPort() const { return m_http.port(); }
    quint16 controlPort() const { return m_control.serverPort(); }
    FakeWorld& world() { return m_world; }
    void setHeartbeatMs(int ms) { m_gateway.helloIntervalMs = ms; }

    // One control command (without the newline); the answer line.
    QByteArray command(const QByteArray& line);

Q_SIGNALS:
    void quitRequested();

private:
    LoopbackHttpServer::Response answer(const LoopbackHttpServer::Request& r);
    void onFrame(const LoopbackGateway::ClientFrame& f);
    void dispatch(const QByteArray& name, const QJsonObject& d);
    // A message event of `channel`, unless its guild is away.
    void dispatchMessage(const QByteArray& name, const QJsonObject& d, const QString& channel);
    QJsonObject recordJson() const;

    FakeWorld m_world;
    LoopbackHttpServer m_http;
    LoopbackGateway m_gateway;
    QTcpServer m_control;
    QJsonArray m_requests;
    QJsonArray m_ops;
    QJsonArray m_dispatches;  // {connection, seq, t} of every dispatch sent
    int m_answering = -1;     // the connection whose frame is being answered
    QSet<QString> m_sessions; // session ids READY gave out and not forgotten
    QSet<int> m_silent;       // connections whose heartbeats go unacked
    int m_readyCount = 0;
    int m_opOffset = 0;         // frames of the gateway already recorded
    int m_refuseIdentifies = 0; // IDENTIFYs still to answer with op 9
    QElapsedTimer m_clock;
    quint16 m_httpPort = 0;
    quint16 m_gatewayPort = 0;
    bool m_offline = false;
    bool m_loseNextSend = false;
    bool m_holdNextEcho = false;
    bool m_holdNextRefusal = false;
    struct Refusal {
        int status = 0; // 0: none asked
        int code = 0;
        QString message;
        QByteArray retryAfter; // a Retry-After header, when not empty
    };
    Refusal m_refuseNextSend;
    QVector<std::pair<QJsonObject, QString>> m_heldEchoes; // message, channel
    QSet<QString> m_awayGuilds;
    struct HistoryFailure {
        int left = 0;
        bool olderOnly = false;
    };
    QHash<QString, HistoryFailure> m_failHistory; // by channel
    QHash<QString, int> m_cutHistory;             // by channel: rows its next newest page lists
};
