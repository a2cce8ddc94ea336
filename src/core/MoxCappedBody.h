#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>

#include <memory>

class QNetworkReply;
class QNetworkRequest;

// Reads a network reply's body as it arrives and decodes its content coding
// itself, so that no more than a limit is ever held. Left to Qt, a gzip
// answer is inflated whole before the first byte is seen, however far past
// any limit it grows. A body that decodes past the limit, or whose coding
// cannot be read, aborts the reply and counts as failed.
//
//   MoxCappedBody::prepare(&request);
//   QNetworkReply* reply = manager->get(request);
//   MoxCappedBody* body = MoxCappedBody::attach(reply, maxBytes);
//   ... on finished: const QByteArray bytes = body->takeBody(); if (body->failed()) ...
class MoxCappedBody : public QObject {
    Q_OBJECT
public:
    // Asks for the codings read here (gzip, deflate): a request that names
    // them itself is handed over as it came.
    static void prepare(QNetworkRequest* request);
    // Reads `reply`'s body from now on, as its child; `maxBytes` <= 0 sets no
    // limit. The reply is aborted once the decoded body passes the limit.
    static MoxCappedBody* attach(QNetworkReply* reply, qint64 maxBytes);
    // The one attached to `reply`, or null.
    static MoxCappedBody* of(const QNetworkReply* reply);
    ~MoxCappedBody() override;

    // Lowers the limit (never raises it), e.g. once the headers show an
    // answer that is read only for a log line; a body already past it fails.
    void lowerLimit(qint64 maxBytes);

    // Reads what the finished reply still holds and ends the decoding;
    // called by takeBody, and by whoever must know failed() before that.
    void finish();
    // The decoded body once the reply finished; empty when failed().
    QByteArray takeBody();
    bool tooLarge() const { return m_tooLarge; }
    // The bytes of the body read so far, as they came (before decoding).
    qint64 bytesRead() const { return m_bytesRead; }
    // Too large, or a coding that could not be read (unknown, damaged or cut short).
    bool failed() const { return m_failed; }

private:
    MoxCappedBody(QNetworkReply* reply, qint64 maxBytes);
    void readAvailable();
    bool begin();
    bool feed(const char* data, qint64 size);
    bool inflateSome(const char* data, qint64 size);
    void fail(bool tooLarge);

    enum class Coding { NotYet, Identity, Gzip, Deflate, Unreadable };
    struct Inflater;

    QNetworkReply* const m_reply;
    qint64 m_maxBytes;
    Coding m_coding = Coding::NotYet;
    std::unique_ptr<Inflater> m_inflater;
    QByteArray m_head; // the first bytes of a deflate body, until its wrapping is known
    QByteArray m_body;
    qint64 m_bytesRead = 0;
    bool m_sawBytes = false;
    bool m_finished = false;
    bool m_tooLarge = false;
    bool m_failed = false;
};
