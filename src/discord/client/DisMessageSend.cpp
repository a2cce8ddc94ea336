/*
 * Builds what a message send needs and follows its pending copy until it is answered or has
 * failed. A nonce from the local clock identifies the copy: it goes out in the JSON or multipart
 * body, and it keys the pending map in which an echo or an answer is matched. Multipart files are
 * read through DisSendOnceBody, which refuses to rewind once it was read to the end. State changes
 * go through disPendingMove, which also keeps the message id and answer time in step with the
 * state. The image size reader stands apart and looks only at file headers.
 */
#include "discord/client/DisMessageSend.h"

#include "discord/client/DisDbEvents.h"

#include "core/MoxClock.h"

#include <functional>
#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtNetwork/QHttpMultiPart>

FlakeId disMakeNonce(qint64 nowMsSinceEpoch, qint64* lastValue)
{
    // A second call in the same millisecond, or a clock set back, takes the last value plus one:
    // with 1000 stored and 1000 or 990 computed, t becomes 1001. Nonces therefore stay distinct as
    // long as the caller keeps the same lastValue.
    qint64 t = nowMsSinceEpoch - qint64(FlakeId::DiscordEpochMs);
    if (t <= *lastValue)
        t = *lastValue + 1;
    *lastValue = t;
    return FlakeId(quint64(t) << 22);
}

FlakeId disMakeNonce(qint64 nowMsSinceEpoch, quint64* lastValue)
{
    qint64 last = qint64(*lastValue);
    const FlakeId nonce = disMakeNonce(nowMsSinceEpoch, &last);
    *lastValue = quint64(last);
    return nonce;
}

QByteArray disMessageJsonBody(const QString& text, FlakeId nonce)
{
    QJsonObject o;
    o.insert(QStringLiteral("content"), text);
    o.insert(QStringLiteral("nonce"), QString::number(nonce.value()));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray disUploadContentType(const QString& fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return "image/png";
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return "image/jpeg";
    if (suffix == QLatin1String("gif"))
        return "image/gif";
    if (suffix == QLatin1String("webp"))
        return "image/webp";
    // An empty type makes messageMultipart leave out the part's Content-Type header.
    return QByteArray();
}

QString disMultipartFileName(const QString& fileName)
{
    QString out;
    out.reserve(fileName.size());
    for (const QChar c : fileName) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            continue;
        // The backslash is escaped too, or one in the name would swallow the escape of a quote
        // after it: a"b\c becomes a\"b\\c.
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

namespace {

QHttpPart formPart(const QByteArray& disposition, const QByteArray& body)
{
    QHttpPart part;
    part.setRawHeader("Content-Disposition", disposition);
    part.setBody(body);
    return part;
}

QHttpMultiPart* messageMultipart(const QString& text, FlakeId nonce, const QString& fileName,
    const QByteArray& contentType, const std::function<void(QHttpPart*)>& setBody)
{
    auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    multi->append(formPart("form-data; name=\"content\"", text.toUtf8()));
    multi->append(formPart("form-data; name=\"nonce\"", QByteArray::number(nonce.value())));
    QHttpPart file;
    file.setRawHeader("Content-Disposition",
        "form-data; name=\"file\"; filename=\"" + disMultipartFileName(fileName).toUtf8() + "\"");
    setBody(&file);
    if (!contentType.isEmpty())
        file.setRawHeader("Content-Type", contentType);
    multi->append(file);
    return multi;
}

}

QHttpMultiPart* disMessageMultipart(const QString& text, FlakeId nonce, const QString& fileName,
    const QByteArray& contentType, const QByteArray& bytes)
{
    // The other overload wraps this device once more, so the bytes pass two guards that both turn
    // at their end.
    return disMessageMultipart(text, nonce, fileName, contentType, new DisSendOnceBody(bytes));
}

QHttpMultiPart* disMessageMultipart(const QString& text, FlakeId nonce, const QString& fileName,
    const QByteArray& contentType, QIODevice* body)
{
    // The multipart body starts again only when each part's body does.
    auto* once = new DisSendOnceBody(body);
    QHttpMultiPart* multi = messageMultipart(text, nonce, fileName, contentType,
        [once](QHttpPart* p) { p->setBodyDevice(once); });
    // A part doesn't own its body device. As a child of the multipart object, the wrapper and the
    // device inside it live until that object is deleted, so it must outlive the reply's reading.
    once->setParent(multi);
    return multi;
}

DisSendOnceBody::DisSendOnceBody(const QByteArray& bytes, QObject* parent) : QIODevice(parent)
{
    auto* buffer = new QBuffer(this);
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    m_inner = buffer;
    // Unbuffered, so that QIODevice doesn't read ahead: m_readWhole and atEnd() then follow what
    // the caller has really taken.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

DisSendOnceBody::DisSendOnceBody(QIODevice* inner, QObject* parent) : QIODevice(parent), m_inner(inner)
{
    inner->setParent(this);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 DisSendOnceBody::size() const
{
    return m_inner->size();
}

bool DisSendOnceBody::seek(qint64 pos)
{
    // Before the end was reached, a rewind is allowed, and the request can start over. Afterwards
    // only a seek to the end or beyond passes this test.
    if (m_readWhole && pos < size())
        return false;
    if (!m_inner->seek(pos))
        return false;
    return QIODevice::seek(pos);
}

bool DisSendOnceBody::atEnd() const
{
    return m_inner->atEnd();
}

qint64 DisSendOnceBody::readData(char* data, qint64 maxSize)
{
    const qint64 n = m_inner->read(data, maxSize);
    // Reaching the last byte is enough; no further read returning nothing is needed. An empty body
    // counts as read whole at its first successful read.
    if (n >= 0 && m_inner->pos() >= m_inner->size())
        m_readWhole = true;
    return n;
}

qint64 DisSendOnceBody::writeData(const char*, qint64)
{
    return -1;
}

FlakeId disPendingOfEcho(const DisPendingMessages& pending, FlakeId sessionUser, const DisStoreAnnouncement& a)
{
    // The author must be the session's own user, so another user's message carrying the same nonce
    // retires nothing.
    if (!a.messageCreated || !a.retirePending || a.nonce.isNull() || a.authorId != sessionUser
        || !pending.contains(a.nonce))
        return FlakeId();
    return a.nonce;
}

FlakeId disPendingNamed(const DisPendingMessages& pending, FlakeId message, FlakeId channel)
{
    // Copies that aren't answered hold a null message id, so a null argument would match the first
    // such copy in the channel.
    if (message.isNull())
        return FlakeId();
    for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
        if (it->messageId == message && it->channelId == channel)
            return it.key();
    }
    return FlakeId();
}

FlakeId disSentMessageId(const QByteArray& answer)
{
    // The id is expected as a JSON string. A JSON number, a missing key or a body that doesn't
    // parse gives an empty string, which fails the conversion and yields null.
    const QJsonValue id = QJsonDocument::fromJson(answer).object().value(QStringLiteral("id"));
    bool ok = false;
    const quint64 value = id.toString().toULongLong(&ok);
    return ok && value != 0 ? FlakeId(value) : FlakeId();
}

FlakeId disSentMessageNonce(const QByteArray& answer)
{
    const QJsonValue nonce = QJsonDocument::fromJson(answer).object().value(QStringLiteral("nonce"));
    bool ok = false;
    const quint64 value = nonce.toString().toULongLong(&ok);
    return ok && value != 0 ? FlakeId(value) : FlakeId();
}

QString disPendingWhy(const DisPendingMsg& m)
{
    if (!m.refusedStatus)
        return m.failReason;
    // The pieces are formatted one by one and appended, so a "%1" inside the service's message
    // isn't taken for a placeholder. Status 429 with no code, message "slow" and a wait of 5 gives
    // "HTTP 429: slow (retry after 5 s)" untranslated.
    QString line = QCoreApplication::translate("DisSession", "HTTP %1").arg(m.refusedStatus);
    if (m.refusedCode)
        line += QCoreApplication::translate("DisSession", ", error %1").arg(m.refusedCode);
    if (!m.refusedMessage.isEmpty())
        line += QCoreApplication::translate("DisSession", ": %1").arg(m.refusedMessage);
    if (m.retryAfterS > 0)
        line += QCoreApplication::translate("DisSession", " (retry after %n s)", nullptr, m.retryAfterS);
    return line;
}

bool disPendingMove(DisPendingMsg* m, DisPendingMsg::State to, FlakeId messageId)
{
    using S = DisPendingMsg;
    // Back to Waiting only for a wait the service named: nothing was posted.
    if (to == m->state || (to == S::Waiting && !m->namedWait))
        return false;
    bool allowed = false;
    // Waiting may go straight to Sent, Failed or Answered as well as Uploading. Checking can only
    // end in Failed or Answered, and those two are final.
    switch (m->state) {
    case S::Waiting:
        // Nothing left: there is nothing to check.
        allowed = to != S::Checking;
        break;
    case S::Uploading:
    case S::Sent:
        allowed = to != S::Uploading;
        break;
    case S::Checking:
        allowed = to == S::Failed || to == S::Answered;
        break;
    case S::Failed:
    case S::Answered:
        break;
    }
    if (!allowed || (to == S::Answered && messageId.isNull()))
        return false;
    // The id and the answer time belong to Answered alone and are reset on other moves;
    // disPendingMayCancel measures its wait from this time.
    m->state = to;
    m->messageId = to == S::Answered ? messageId : FlakeId();
    m->answeredMs = to == S::Answered ? MoxClock::monotonicMs() : -1;
    return true;
}

namespace {

quint32 bigEndian(const uchar* p, int bytes)
{
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

quint32 littleEndian(const uchar* p, int bytes)
{
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

bool jpegSize(QIODevice* d, int* width, int* height)
{
    // Segment by segment to the first frame header; a bounded walk.
    qint64 at = 2;
    for (int segments = 0; segments < 512; ++segments) {
        if (!d->seek(at))
            return false;
        const QByteArray head = d->read(9);
        // Four bytes are enough to step over a segment; only a frame header needs all nine.
        if (head.size() < 4 || uchar(head[0]) != 0xFF)
            return false;
        const uchar marker = uchar(head[1]);
        const auto* p = reinterpret_cast<const uchar*>(head.constData());
        // C4, C8 and CC lie in the frame range but don't start a frame, so they are skipped like
        // other segments.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (head.size() < 9)
                return false;
            *height = int(bigEndian(p + 5, 2));
            *width = int(bigEndian(p + 7, 2));
            return *width > 0 && *height > 0;
        }
        // The length counts its own two bytes but not the two marker bytes: a segment at 2 with
        // length 16 puts the next one at 20.
        at += 2 + bigEndian(p + 2, 2);
    }
    return false;
}

}

bool disImageSize(QIODevice* d, int* width, int* height)
{
    if (!d->seek(0))
        return false;
    // Thirty bytes reach the last size field read below, the WebP height.
    const QByteArray head = d->read(30);
    const auto* p = reinterpret_cast<const uchar*>(head.constData());
    int w = 0, h = 0;
    if (head.startsWith("\x89PNG\r\n\x1a\n") && head.size() >= 24 && head.mid(12, 4) == "IHDR") {
        w = int(bigEndian(p + 16, 4));
        h = int(bigEndian(p + 20, 4));
    } else if ((head.startsWith("GIF87a") || head.startsWith("GIF89a")) && head.size() >= 10) {
        w = int(littleEndian(p + 6, 2));
        h = int(littleEndian(p + 8, 2));
    } else if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP" && head.size() >= 30) {
        const QByteArray chunk = head.mid(12, 4);
        if (chunk == "VP8X") {
            // Stored as 24 bits, less one: bytes 7F 07 00 are 1919, so the width is 1920.
            w = int(littleEndian(p + 24, 3)) + 1;
            h = int(littleEndian(p + 27, 3)) + 1;
        } else if (chunk == "VP8 ") {
            // The low 14 bits are the size; the upper two hold a scaling hint and are masked off.
            w = int(littleEndian(p + 26, 2) & 0x3FFF);
            h = int(littleEndian(p + 28, 2) & 0x3FFF);
        } else if (chunk == "VP8L" && head.size() >= 25) {
            // Two 14-bit values, each less one, are packed back to back after the signature byte
            // at offset 20.
            const quint32 bits = littleEndian(p + 21, 4);
            w = int(bits & 0x3FFF) + 1;
            h = int((bits >> 14) & 0x3FFF) + 1;
        }
    } else if (head.size() >= 2 && p[0] == 0xFF && p[1] == 0xD8) {
        if (!jpegSize(d, &w, &h))
            return false;
    }
    // Catches the zeros left when no format matched, and PNG sizes from 0x80000000 up, which turn
    // negative as int. The caller's values are written only after this.
    if (w <= 0 || h <= 0)
        return false;
    *width = w;
    *height = h;
    return true;
}
