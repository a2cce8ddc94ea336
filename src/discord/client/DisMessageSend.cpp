#include "discord/client/DisMessageSend.h"

#include "discord/client/DisDbEvents.h"

#include <functional>
#include <QtCore/QBuffer>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtNetwork/QHttpMultiPart>

FlakeId disMakeNonce(qint64 nowMsSinceEpoch, qint64* lastValue)
{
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
    return QByteArray();
}

QString disMultipartFileName(const QString& fileName)
{
    QString out;
    out.reserve(fileName.size());
    for (const QChar c : fileName) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            continue;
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
    return disMessageMultipart(text, nonce, fileName, contentType, new DisSendOnceBody(bytes));
}

QHttpMultiPart* disMessageMultipart(const QString& text, FlakeId nonce, const QString& fileName,
    const QByteArray& contentType, QIODevice* body)
{
    // The multipart body starts again only when each part's body does.
    auto* once = new DisSendOnceBody(body);
    QHttpMultiPart* multi = messageMultipart(text, nonce, fileName, contentType,
        [once](QHttpPart* p) { p->setBodyDevice(once); });
    once->setParent(multi);
    return multi;
}

DisSendOnceBody::DisSendOnceBody(const QByteArray& bytes, QObject* parent) : QIODevice(parent)
{
    auto* buffer = new QBuffer(this);
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    m_inner = buffer;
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
    if (n >= 0 && m_inner->pos() >= m_inner->size())
        m_readWhole = true;
    return n;
}

qint64 DisSendOnceBody::writeData(const char*, qint64)
{
    return -1;
}

DisChanges disRecordPendingSend(DisPendingMessages* pending, FlakeId nonce, FlakeId user, FlakeId channel,
    qint64 nowMsSinceEpoch, const QString& text)
{
    DisPendingMsg msg;
    msg.userId = user;
    msg.channelId = channel;
    msg.created = nowMsSinceEpoch;
    msg.content = text;
    pending->insert(nonce, msg);
    DisChanges changes;
    disAddChange(&changes, DisChange::MessageCreated, nonce, channel, user);
    return changes;
}

bool disRetirePendingOnEcho(DisPendingMessages* pending, FlakeId sessionUser, const DisStoreAnnouncement& a)
{
    if (!a.messageCreated || !a.retirePending || a.nonce.isNull() || a.authorId != sessionUser)
        return false;
    return pending->remove(a.nonce) > 0;
}

FlakeId disRetirePendingById(DisPendingMessages* pending, FlakeId message, FlakeId channel)
{
    if (message.isNull())
        return FlakeId();
    for (auto it = pending->begin(); it != pending->end(); ++it) {
        if (it->messageId == message && it->channelId == channel) {
            const FlakeId nonce = it.key();
            pending->erase(it);
            return nonce;
        }
    }
    return FlakeId();
}

FlakeId disSentMessageId(const QByteArray& answer)
{
    const QJsonValue id = QJsonDocument::fromJson(answer).object().value(QStringLiteral("id"));
    bool ok = false;
    const quint64 value = id.toString().toULongLong(&ok);
    return ok && value != 0 ? FlakeId(value) : FlakeId();
}
