#pragma once

// The session's network access manager: it hands at most six requests per
// host to Qt at a time and keeps the rest itself. Qt queues requests past
// its six connections per host without telling anyone, so a request's
// time-out could run out before it was ever sent; here a request waits
// where its time-out is not running yet. Uploads (multipart bodies) take at
// most four of the six: slow ones must not keep sends, history pages and
// acknowledgements waiting with no clock at all.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

class DisQueuedReply;

class DisRestNetworkManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    // Qt's own number of connections per host for HTTP/1.1.
    static constexpr int MaxPerHost = 6;
    static constexpr int MaxUploadsPerHost = 4;

    explicit DisRestNetworkManager(QObject* parent = nullptr);
    ~DisRestNetworkManager() override;

    // Requests handed to Qt and not finished, and requests waiting here.
    int runningCount(const QUrl& url) const;
    int waitingCount(const QUrl& url) const;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    static QString hostKey(const QUrl& url);
    static bool isUpload(const QNetworkRequest& request);
    bool mayStart(const QString& key, bool upload) const;
    QNetworkReply* handOver(Operation op, const QNetworkRequest& request, QIODevice* outgoingData, const QString& key);
    void released(const QString& key, bool upload);
    void startWaiting(const QString& key);

    QHash<QString, int> m_running;
    QHash<QString, int> m_runningUploads;
    QHash<QString, QList<QPointer<DisQueuedReply>>> m_waiting;
    bool m_closing = false;
};

// Stands for a request that waits for its turn, then passes on everything
// of the real reply: metadata, body, progress, error and end.
class DisQueuedReply : public QNetworkReply {
    Q_OBJECT
public:
    DisQueuedReply(QNetworkAccessManager::Operation op, const QNetworkRequest& request, QIODevice* outgoingData,
        QObject* parent);
    ~DisQueuedReply() override;

    // Not yet handed to Qt (and not aborted).
    bool isWaiting() const { return !m_real && !isFinished(); }

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }
    void setReadBufferSize(qint64 size) override;

Q_SIGNALS:
    // The request went to Qt: from now on it is on its way.
    void handedOver();

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    friend class DisRestNetworkManager;
    void attach(QNetworkReply* real);
    void copyMetaData();
    void realFinished();

    QNetworkAccessManager::Operation m_op;
    QIODevice* m_outgoing;
    QPointer<QNetworkReply> m_real;
};
