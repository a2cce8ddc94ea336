#pragma once

#include <memory>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

class QNetworkAccessManager;
class MoxRequestPoolPriv;

// One pooled GET. It lives on the thread of the manager that runs it (the pool
// thread for uncached requests, the GUI thread for cached ones) and is a child
// of that manager. The caller owns it and must release it with deleteLater(),
// never delete, since it may belong to another thread; releasing it aborts a
// request still running.
class MoxPooledReply : public QObject {
    Q_OBJECT
public:
    ~MoxPooledReply() override;

    // Null until the request has started, and after the network reply is gone.
    QNetworkReply* networkReply() const { return m_reply.data(); }
    // True when the request was aborted because the body grew past the limit
    // given to MoxRequestPool::get (counted as decoded, not as sent).
    bool bodyTooLarge() const { return m_bodyTooLarge; }
    // Too large, or sent in a coding that could not be read: a failed reply.
    bool bodyFailed() const { return m_bodyFailed; }
    // The decoded body, on the reply's thread once finished() came; the
    // network reply itself holds nothing more to read.
    QByteArray takeBody();

Q_SIGNALS:
    // Once, on the reply's thread; null when the network reply no longer exists.
    void finished(QNetworkReply* reply);

public Q_SLOTS:
    void networkRequestFinished();

private:
    friend class MoxRequestPool;
    explicit MoxPooledReply(qint64 maxBodyBytes) : m_maxBodyBytes(maxBodyBytes) {}
    void start(QNetworkAccessManager* manager, QNetworkRequest request, bool cached);

    QPointer<QNetworkReply> m_reply;
    const qint64 m_maxBodyBytes;
    bool m_bodyTooLarge = false;
    bool m_bodyFailed = false;
    bool m_finished = false;
};

// Plain HTTP GET spread over seven uncached network managers on
// "WebRequestPoolThread" (round robin) and one manager with the "webcache"
// disk cache on the constructing (GUI) thread.
class MoxRequestPool : public QObject {
    Q_OBJECT
public:
    static constexpr int UncachedManagerCount = 7;

    explicit MoxRequestPool(QObject* parent = nullptr);
    ~MoxRequestPool() override;

    // GUI thread only; returns before the request starts. `maxBodyBytes` > 0
    // aborts the download once the decoded body is (or is declared) larger.
    MoxPooledReply* get(const QNetworkRequest& request, bool cached, qint64 maxBodyBytes = -1);

    QThread* poolThread() const;

private:
    std::unique_ptr<MoxRequestPoolPriv> d;
};

extern MoxRequestPool* g_networkRequestPool;
