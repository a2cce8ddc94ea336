#include "core/MoxCappedBody.h"

#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <utility>
#include <zlib.h>

namespace {

// What Qt may hold undelivered: the socket is read no further until the
// body read here makes room.
constexpr qint64 ReadBufferBytes = 256 * 1024;
constexpr int OutChunkBytes = 64 * 1024;

}

struct MoxCappedBody::Inflater {
    z_stream z{};
    bool ended = false;
    ~Inflater() { inflateEnd(&z); }
};

void MoxCappedBody::prepare(QNetworkRequest* request)
{
    request->setRawHeader("Accept-Encoding", "gzip, deflate");
}

MoxCappedBody* MoxCappedBody::attach(QNetworkReply* reply, qint64 maxBytes)
{
    return new MoxCappedBody(reply, maxBytes);
}

MoxCappedBody* MoxCappedBody::of(const QNetworkReply* reply)
{
    return reply ? reply->findChild<MoxCappedBody*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

MoxCappedBody::MoxCappedBody(QNetworkReply* reply, qint64 maxBytes)
    : QObject(reply), m_reply(reply), m_maxBytes(maxBytes)
{
    reply->setReadBufferSize(ReadBufferBytes);
    // The coding is taken with the first bytes of the body: the headers are
    // then those of the answer that carries it.
    connect(reply, &QIODevice::readyRead, this, &MoxCappedBody::readAvailable);
}

MoxCappedBody::~MoxCappedBody() = default;

void MoxCappedBody::lowerLimit(qint64 maxBytes)
{
    if (maxBytes <= 0 || (m_maxBytes > 0 && m_maxBytes <= maxBytes))
        return;
    m_maxBytes = maxBytes;
    if (!m_failed && m_body.size() > m_maxBytes)
        fail(true);
}

// Decides the coding from the headers; false (the reply failed) when it is
// none that was asked for, or when a plain body declares itself too large.
bool MoxCappedBody::begin()
{
    const QByteArray coding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (coding.isEmpty() || coding == "identity") {
        m_coding = Coding::Identity;
        bool known = false;
        const qint64 declared = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && m_maxBytes > 0 && declared > m_maxBytes) {
            fail(true);
            return false;
        }
        return true;
    }
    if (coding == "gzip" || coding == "x-gzip") {
        m_coding = Coding::Gzip;
    } else if (coding == "deflate") {
        m_coding = Coding::Deflate;
    } else {
        m_coding = Coding::Unreadable;
        fail(false);
        return false;
    }
    return true;
}

void MoxCappedBody::readAvailable()
{
    if (m_failed || m_finished)
        return;
    if (m_coding == Coding::NotYet && !begin())
        return;
    while (m_reply->bytesAvailable() > 0) {
        const QByteArray raw = m_reply->read(ReadBufferBytes);
        if (raw.isEmpty())
            break;
        if (!feed(raw.constData(), raw.size()))
            return; // the reply was aborted
    }
}

bool MoxCappedBody::feed(const char* data, qint64 size)
{
    m_sawBytes = true;
    m_bytesRead += size;
    switch (m_coding) {
    case Coding::Identity:
        if (m_maxBytes > 0 && m_body.size() + size > m_maxBytes) {
            fail(true);
            return false;
        }
        m_body.append(data, int(size));
        return true;
    case Coding::Gzip:
    case Coding::Deflate:
        return inflateSome(data, size);
    default:
        fail(false);
        return false;
    }
}

bool MoxCappedBody::inflateSome(const char* data, qint64 size)
{
    if (!m_inflater) {
        int windowBits = 15 + 16; // gzip
        if (m_coding == Coding::Deflate) {
            // "deflate" is meant to be zlib-wrapped; some servers send it bare.
            m_head.append(data, int(size));
            if (m_head.size() < 2)
                return true;
            const uchar b0 = uchar(m_head.at(0));
            const uchar b1 = uchar(m_head.at(1));
            const bool wrapped = (b0 & 0x0f) == Z_DEFLATED && ((b0 << 8) | b1) % 31 == 0;
            windowBits = wrapped ? 15 : -15;
        }
        m_inflater.reset(new Inflater);
        if (inflateInit2(&m_inflater->z, windowBits) != Z_OK) {
            m_inflater.reset();
            fail(false);
            return false;
        }
        if (!m_head.isEmpty()) {
            const QByteArray head = std::exchange(m_head, QByteArray());
            return inflateSome(head.constData(), head.size());
        }
    }
    z_stream& z = m_inflater->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = uInt(size);
    char out[OutChunkBytes];
    for (;;) {
        if (m_inflater->ended) {
            if (z.avail_in == 0)
                return true;
            // Another gzip member may follow; anything else is damage.
            if (m_coding != Coding::Gzip || inflateReset(&z) != Z_OK) {
                fail(false);
                return false;
            }
            m_inflater->ended = false;
        }
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            fail(false);
            return false;
        }
        const int produced = int(sizeof out - z.avail_out);
        if (m_maxBytes > 0 && m_body.size() + qint64(produced) > m_maxBytes) {
            fail(true);
            return false;
        }
        m_body.append(out, produced);
        if (rc == Z_STREAM_END) {
            m_inflater->ended = true;
            continue;
        }
        if (rc == Z_BUF_ERROR || z.avail_out != 0)
            return true; // all input taken
    }
}

void MoxCappedBody::fail(bool tooLarge)
{
    m_failed = true;
    m_tooLarge = m_tooLarge || tooLarge;
    m_body = QByteArray();
    m_inflater.reset();
    // Aborting finishes the reply now; its handlers see failed().
    if (m_reply->isRunning())
        m_reply->abort();
}

void MoxCappedBody::finish()
{
    if (m_finished)
        return;
    readAvailable();
    m_finished = true;
    if (m_failed || m_reply->error() != QNetworkReply::NoError)
        return;
    if (m_coding == Coding::Deflate && !m_inflater && !m_head.isEmpty()) {
        // A one-byte body: no deflate stream is that short.
        fail(false);
        return;
    }
    // A compressed body cut short is as good as none.
    if (m_inflater && !m_inflater->ended && m_sawBytes)
        fail(false);
}

QByteArray MoxCappedBody::takeBody()
{
    finish();
    if (m_failed)
        return QByteArray();
    return std::exchange(m_body, QByteArray());
}
