#pragma once

#include "LoopbackHttpServer.h"

#include <functional>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QVector>
#include <QtNetwork/QNetworkRequest>
#include <QtWebSockets/QWebSocketProtocol>

class QWebSocket;
class QTcpSocket;
class QWebSocketServer;

// The Slack service on one 127.0.0.1 port, at the paths the session's test
// seam gives: the web API under "/api/<method>" (answered from a script,
// every call recorded with its form parts) and the real-time websocket at
// "/websocket" (upgrades and every client text recorded; a hello on connect,
// pongs, answers to sends and flannel queries, reconnect URLs on its own
// origin, closes, drops and silence on request).
//
//   LoopbackSlack slack;
//   QVERIFY(slack.listen());
//   SkSessionTestSeam::setApiBase(slack.origin());
//   slack.web.route("POST", "/api/chat.delete", LoopbackSlack::ok());
//   slack.onConnect(LoopbackSlack::Connect::message(R"({"type":"error","error":{"msg":"invalid_auth"}})"));
//   ... QTRY_COMPARE(slack.connectionCount(), 1);
//   slack.sendReconnectUrl();
//   slack.drop();
class LoopbackSlack : public QObject {
    Q_OBJECT
public:
    // What the websocket half does when a client connects.
    struct Connect {
        // Stubborn: a peer below the websocket library that sends the hello
        // (or not, `text` empty) and then neither answers nor closes: what
        // a half-open connection looks like from the client.
        enum Kind { Hello, Text, Close, Drop, Silence, Stubborn };
        Kind kind = Hello;
        QByteArray text;      // Text: sent at once
        int closeCode = 1000; // Close: sent at once
        static Connect hello() { return Connect(); }
        static Connect message(const QByteArray& t);
        static Connect close(int code);
        static Connect drop();
        static Connect silence();
        static Connect stubborn(bool sendHello);
    };
    // How a {"type":"message"} call is answered. A live fake stores the
    // message whatever the answer, and with Nothing sends neither its reply
    // nor its echo: an answer lost on the way. With Held both wait for
    // releaseSendAnswers(): an answer slower than what else the fake serves
    // (a fake that is not live holds its reply alone).
    enum class SendAnswer { Ok, Error, Nothing, Held };

    struct Upgrade {
        QByteArray path; // without the query
        QUrl url;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray header(const QByteArray& name) const;
    };

    explicit LoopbackSlack(QObject* parent = nullptr);
    ~LoopbackSlack() override;

    bool listen();
    // "http://127.0.0.1:<port>": what the session's test seam takes.
    QString origin() const;

    // ---- Web half ----
    LoopbackHttpServer web;
    static LoopbackHttpServer::Response ok(const QByteArray& extraMembers = QByteArray());
    static LoopbackHttpServer::Response stall();
    // The recorded calls of one method ("chat.delete"), in order.
    QVector<LoopbackHttpServer::Request> calls(const QByteArray& method) const;
    // The recorded uploads (the upload host's "files.uploadAsync"), in order.
    QVector<LoopbackHttpServer::Request> uploads() const;
    // A call's multipart form as "name=body" lines joined by "|", in order
    // ("name" from each part's Content-Disposition).
    static QByteArray formText(const LoopbackHttpServer::Request& call);
    // The same parts by name (the last of a name wins).
    static QHash<QByteArray, QByteArray> form(const LoopbackHttpServer::Request& call);

    // ---- Websocket half ----
    // The hello sent on a fresh connection (a reconnect URL of ours gets a
    // hello with only the type, host and region); by default self U1 in
    // team T1 of workspace "acme", with no conversations.
    void setHello(const QByteArray& hello) { m_hello = hello; }
    QByteArray hello() const { return m_hello; }
    static QByteArray helloFor(const QByteArray& userId, const QByteArray& teamId);
    // One-shot behaviours for the next connections, in order; then hello.
    void onConnect(const Connect& c) { m_connectScript.append(c); }
    void setPongs(bool on) { m_pongs = on; }
    void setSendAnswer(SendAnswer a) { m_sendAnswer = a; }
    // Sends the held replies and echoes, in order, on the connections they
    // were asked on; how many.
    int releaseSendAnswers();
    void setEcho(bool on) { m_echo = on; }
    // The members (after "type", "subtype" and "reply_to") of the answer to a
    // flannel query of `subtype` ("user_query_request"); none answers queries
    // it has no entry for. The answer's subtype is the matching response
    // ("user_query_response") unless `answerSubtype` names another.
    void setFlannelAnswer(const QByteArray& subtype, const QByteArray& members, const QByteArray& answerSubtype = {})
    {
        m_flannel[subtype] = {members, answerSubtype};
    }

    // The members of the answer to name searches of `subtype` (requests
    // with a "query"), such as "channel_query_request"; look-ups by id
    // are left to the answers above.
    void setFlannelSearchAnswer(const QByteArray& subtype, const QByteArray& members)
    {
        m_flannelSearch[subtype] = members;
    }

    // From now on (or no longer) flannel queries of `subtype` wait
    // unanswered until released, look-ups by "ids" apart; releasing answers
    // one as it would have been answered, so answers can come in any order. A user query without
    // "ids" to a workspace of addWorkspace() that has no scripted answer is
    // answered with its users whose name, display or real name contains the
    // "query" (any case), members of the first of "channels" only, sorted
    // by name, at most "count".
    void holdFlannel(const QByteArray& subtype, bool hold);
    int heldFlannelCount() const { return m_held.size(); }
    // The held query at `index` (oldest 0), as the client sent it.
    QJsonObject heldFlannel(int index) const { return m_held.value(index).text; }
    // False when there is no such query; a query whose connection went is
    // dropped unanswered.
    bool releaseFlannel(int index);

    // On the newest stubborn connection: one text frame holding `payload`,
    // which begins a message or (`continued`) carries on the one before,
    // and ends it when `final`. False when there is no such connection.
    bool sendStubbornFrame(const QByteArray& payload, bool continued, bool final);
    // "conversations.history" and "conversations.replies" of `chan` are
    // answered with `answer` instead of their page (of a live fake, whose
    // pages come from the store); until healed.
    void failHistory(const QByteArray& chan, const LoopbackHttpServer::Response& answer)
    {
        m_failedHistory.insert(chan, answer);
    }
    void healHistory(const QByteArray& chan) { m_failedHistory.remove(chan); }
    // From now on (or no longer) the pages of `chan` ("conversations.history"
    // and "conversations.replies") are answered as they stand when asked but
    // kept back until web.releaseHeld(): what changes meanwhile comes after.
    void holdHistory(const QByteArray& chan, bool hold)
    {
        if (hold)
            m_heldHistory.insert(chan);
        else
            m_heldHistory.remove(chan);
    }

    // On the newest connection.
    void sendText(const QByteArray& text);
    // True once the newest connection's client has read every text sent to
    // it before the call: a ping follows them and its pong is waited for.
    bool clientRead(int timeoutMs = 10000);
    // A reconnect URL on this origin ("ws://127.0.0.1:<port>/websocket/r<N>"), returned.
    QByteArray sendReconnectUrl();
    void closeWith(int code);
    void drop();     // a TCP drop, no close frame
    void goSilent(); // keep the socket, answer nothing more
    bool connected() const;

    int connectionCount() const { return m_upgrades.size(); }
    // The close code each finished connection saw from the client (-1 for none).
    QVector<int> closeCodes() const { return m_closeCodes; }
    QVector<Upgrade> upgrades() const { return m_upgrades; }
    // Every text the client sent, parsed, oldest first.
    QVector<QJsonObject> clientTexts() const { return m_texts; }
    // The same texts exactly as they arrived.
    QVector<QByteArray> clientRawTexts() const { return m_rawTexts; }
    // For each client text, the connection (index into upgrades()) it came on.
    QVector<int> clientTextConnections() const { return m_textConnections; }
    // Forgets the web requests and client texts recorded so far.
    void clearRecord();
    QVector<QJsonObject> clientTexts(const QString& type) const;

    // ---- A workspace that lives ----
    // Turns the fake into a workspace with a message store: the client's
    // sends are stored once (self "U1") and answered with the reply and the
    // echo, "conversations.history" and "conversations.replies" are served
    // from the store, every hello is followed by a reconnect URL, and every
    // event sent is logged so that a resume through a reconnect URL replays
    // what was sent since it was issued.
    struct StoredMsg {
        QByteArray ts; // strictly increasing, six fraction digits
        QByteArray user;
        QString text;
        QByteArray threadTs; // a reply's thread; empty for a channel message
        QJsonObject extra;   // further members served with it ("files", "blocks", "reactions", ...)
    };
    void liveWorkspace();
    // A workspace made from `seed`, set as the hello: self "U1" in team
    // "T1"; 20 channels ("C101" on), 3 direct conversations ("D101" on, one
    // with each of the first three other users) and a multi-party one
    // ("G101"); 50 users ("U1", "U101" to "U149"), described in answers to
    // user queries. Each conversation lists who else posts there.
    struct Conv {
        QByteArray id;
        QVector<QByteArray> posters;
    };
    QVector<Conv> seedWorkspace(quint32 seed);
    // Another user's message: stored, and sent now when the client listens
    // (else only logged for a resume).
    QByteArray post(const QByteArray& chan, const QByteArray& user, const QString& text);
    QVector<StoredMsg> stored(const QByteArray& chan) const { return m_store.value(chan); }
    // History pages hold at most `rows` messages, whatever the limit asked
    // (0: as asked); a cut page says there is more.
    void capPages(int rows) { m_pageCap = rows; }
    // History pages leave out the newest `rows` messages of their
    // conversation, as a lagging replica would (0: none).
    void lagPages(int rows) { m_pageLag = rows; }
    // Every replies page holds the thread's root too, whichever replies it
    // shows, as the service's pages after the first do (off: only the page
    // that reaches the root holds it).
    void leadRepliesWithRoot(bool on) { m_rootOnEveryPage = on; }
    // The pin count the conversation's history pages report (0 unless set).
    void setPinCount(const QByteArray& chan, int count) { m_pinCounts[chan] = count; }
    QList<QByteArray> storedChans() const { return m_store.keys(); }
    // Issued reconnect URLs answer error code 1 from now on.
    void expireReconnectUrls() { m_expiredReconnectPaths = m_issuedReconnectPaths; }
    // Resumes through a valid reconnect URL so far.
    int resumeCount() const { return m_resumes; }

    // ---- Several workspaces ----
    // A workspace picked by the token that its connections and web calls
    // carry, beside the single one above (which serves every other token):
    // its own hello, user records, conversations with history and thread
    // replies, member and pin counts, custom emoji and subscribed threads
    // ("conversations.list" answers the public channels of its hello).
    // Adding one makes the fake live (liveWorkspace()); "%ORIGIN%" in its
    // hello, emoji URLs and messages becomes origin(). A live fake serves
    // every GET under "/avatars/" (the avatar host), "/images/", "/files/"
    // (file hosting) and "/image-proxy/" as a PNG of one colour that follows
    // from the path (imageFor(); 32 by 32, or the size a name ending in
    // "_<w>x<h>.png" gives).
    struct Workspace {
        QByteArray token;
        QByteArray hello;
        QByteArray self;                               // the signed-in user's id, who sends
        QHash<QByteArray, QJsonObject> users;          // user-query answers by id
        QHash<QByteArray, QVector<StoredMsg>> history; // per conversation, oldest first, replies included
        QHash<QByteArray, int> memberCounts;
        QHash<QByteArray, int> pinCounts;
        QJsonObject emoji;      // name -> URL
        QJsonArray ownThreads;  // the subscribed threads' entries
        QJsonObject readStates; // the read-state lists by kind ("channels", "ims", ...)
        // The shared files as "files.list" answers them, by "user" when
        // asked; "files.delete" removes one (unknown ids are refused).
        QJsonArray files;
        // Who a channel's member listing names; a channel without an entry
        // lists nobody.
        QHash<QByteArray, QVector<QByteArray>> chanMembers;
        // Threads followed while live (followThread), read up to their root:
        // listed after ownThreads, their replies counted as they come.
        QVector<QPair<QByteArray, QByteArray>> followed; // (channel, thread ts)
    };
    void addWorkspace(const Workspace& workspace);
    const Workspace* workspace(const QByteArray& token) const;
    static QByteArray imageFor(const QByteArray& path);
    // On the newest connection of that workspace.
    void sendTextTo(const QByteArray& token, const QByteArray& text);
    void dropWorkspace(const QByteArray& token);
    // Deletes a channel of that workspace: gone from its hello and its
    // listings from now on, and "channel_deleted" sent to its client.
    void deleteChannel(const QByteArray& token, const QByteArray& chan);
    void closeWorkspace(const QByteArray& token, int code);
    bool workspaceConnected(const QByteArray& token) const;
    // Another user's message (a reply when `threadTs` is set) in that
    // workspace: stored, and sent now when its client listens.
    QByteArray postTo(const QByteArray& token, const QByteArray& chan, const QByteArray& user, const QString& text,
        const QByteArray& threadTs = QByteArray());
    // A reply to the thread `threadTs` also sent to the channel: served in
    // the channel's pages and the thread's, with the root it names.
    QByteArray broadcastTo(const QByteArray& token, const QByteArray& chan, const QByteArray& user, const QString& text,
        const QByteArray& threadTs);
    // Follows a thread of that workspace, read up to its root: sends
    // "thread_subscribed", and "subscriptions.thread.getView" lists it from
    // then on with the replies that came since; false without such a root.
    bool followThread(const QByteArray& token, const QByteArray& chan, const QByteArray& threadTs);
    // Replaces a stored message of that workspace by `message` (its "text"
    // and further members; ts, user and thread stay) and sends the
    // "message_changed" event; false when there is no such message.
    bool changeMessage(const QByteArray& token, const QByteArray& chan, const QByteArray& ts,
        const QJsonObject& message);
    // Deletes a stored message of that workspace (the single one for an
    // unknown token) and sends "message_deleted"; false when there is no
    // such message.
    bool deleteMessage(const QByteArray& token, const QByteArray& chan, const QByteArray& ts);
    // Answers the web-API `method` ("blocks.actions") of a live fake from
    // `handler` instead of the workspace's own answer.
    void handle(const QByteArray& method, const LoopbackHttpServer::Handler& handler)
    {
        m_handlers.insert("/api/" + method, handler);
    }
    // Answers every web request whose path starts with `prefix` from
    // `handler`, before anything else a live fake serves there (images
    // included); a null handler removes it.
    void handlePrefix(const QByteArray& prefix, const LoopbackHttpServer::Handler& handler)
    {
        if (handler)
            m_prefixHandlers.insert(prefix, handler);
        else
            m_prefixHandlers.remove(prefix);
    }
    // As a restarted service: every connection cut, every reconnect URL
    // expired, the port closed and opened again; stores and scripts stay.
    bool restart();

Q_SIGNALS:
    void clientConnected();
    void clientText(const QJsonObject& text);

private:
    // The workspace's subscribed threads as "subscriptions.thread.getView" lists them.
    static QJsonArray ownThreadsOf(const Workspace& space);
    void onWsConnection();
    void onUpgrade(QTcpSocket* socket);
    void serveStubborn(QTcpSocket* socket, const Connect& c);
    void recordUpgrade(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers);
    void onClientText(QWebSocket* socket, const QString& text);
    void answerClientText(QWebSocket* socket, const QByteArray& key, const QJsonObject& o);
    static QByteArray userListing(const Workspace& space, const QJsonObject& query);

    QWebSocketServer* m_ws;
    QPointer<QWebSocket> m_current;
    QList<QWebSocket*> m_sockets;
    QByteArray m_hello;
    QList<Connect> m_connectScript;
    QList<QByteArray> m_issuedReconnectPaths;
    bool m_pongs = true;
    bool m_silent = false;
    SendAnswer m_sendAnswer = SendAnswer::Ok;
    struct HeldAnswer {
        QPointer<QWebSocket> socket;
        QByteArray key;
        QByteArray reply;
        QByteArray echo;
    };
    QVector<HeldAnswer> m_heldAnswers;
    bool m_echo = false;
    QHash<QByteArray, QPair<QByteArray, QByteArray>> m_flannel; // members, answer subtype
    QHash<QByteArray, QByteArray> m_flannelSearch;              // members
    struct HeldText {
        QPointer<QWebSocket> socket;
        QByteArray key;
        QJsonObject text;
    };
    QSet<QByteArray> m_heldSubtypes;
    QVector<HeldText> m_held;
    QVector<Upgrade> m_upgrades;
    QVector<QJsonObject> m_texts;
    QVector<QByteArray> m_rawTexts;
    QVector<int> m_textConnections;
    QHash<QWebSocket*, int> m_socketIndex;
    QHash<QByteArray, LoopbackHttpServer::Handler> m_handlers;       // by path
    QHash<QByteArray, LoopbackHttpServer::Handler> m_prefixHandlers; // by path prefix
    QHash<QByteArray, LoopbackHttpServer::Response> m_failedHistory; // by channel
    QSet<QByteArray> m_heldHistory;                                  // channels
    QVector<int> m_closeCodes;
    QList<QTcpSocket*> m_rawSockets;
    int m_nextTs = 1;
    QByteArray nextTs();
    void sendEvent(const QByteArray& text);
    // The store, event log and newest socket of a workspace key (the
    // single workspace's key is empty).
    QByteArray keyOfToken(const QByteArray& token) const;
    QVector<QByteArray>& eventLog(const QByteArray& key);
    void sendEventTo(const QByteArray& key, const QByteArray& text);
    QWebSocket* currentFor(const QByteArray& key) const;
    QByteArray issueReconnectUrl(QWebSocket* socket);
    LoopbackHttpServer::Response serveWeb(const LoopbackHttpServer::Request& r);
    static QJsonObject servedMsg(const QVector<StoredMsg>& all, const StoredMsg& m, bool withRoot);
    LoopbackHttpServer::Response servePage(const QHash<QByteArray, QByteArray>& form, const QVector<StoredMsg>& all,
        bool replies, int pinCount) const;
    QHash<QByteArray, Workspace> m_spaces; // by token
    QHash<QByteArray, QVector<QByteArray>> m_spaceLogs;
    QHash<QByteArray, QPointer<QWebSocket>> m_currentByKey;
    QHash<QWebSocket*, QByteArray> m_socketKeys;
    QHash<QByteArray, QByteArray> m_reconnectKeys; // path -> workspace key
    bool m_live = false;
    qint64 m_lastTsMicros = 0;
    int m_pageCap = 0;
    int m_pageLag = 0;
    bool m_rootOnEveryPage = false;
    QHash<QByteArray, QVector<StoredMsg>> m_store; // per channel, oldest first
    QHash<QByteArray, int> m_pinCounts;
    QVector<QByteArray> m_eventLog;
    QHash<QByteArray, int> m_reconnectLogAt; // path -> event-log size when issued
    QList<QByteArray> m_expiredReconnectPaths;
    int m_resumes = 0;
    QHash<QByteArray, QJsonObject> m_users; // the seeded workspace's users
    static QByteArray userResults(const QHash<QByteArray, QJsonObject>& users, const QJsonArray& ids);
};
