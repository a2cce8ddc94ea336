#include "discord/client/DisClientEmbed.h"

#include "core/EvLogCore.h"
#include "discord/client/DisMessageSend.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtNetwork/QHttpMultiPart>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace {

// Looks only at the variant's type, so an empty string or URL still counts as a reference; callers
// must drop an object that ends up without keys.
bool isImageRef(const QVariant& v)
{
    return v.userType() == QMetaType::QString || v.userType() == QMetaType::QUrl;
}

// The match ignores case, so "photo.JPG" gives image/jpeg. An empty result makes postEmbedMessage
// leave out the part's Content-Type header.
QString contentTypeForSuffix(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (suffix == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    if (suffix == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    return QString();
}

// Resolves the image slots of one send; a local file is uploaded once however
// many slots name it.
struct ImageResolver {
    // Borrowed from the caller and used without a null check; it must outlive the resolver.
    QVector<UploadedImage>* uploads;
    // Maps a path, spelled as given, to its attachment link. Only successes are stored, so an
    // unreadable file is tried again for each slot.
    QHash<QString, QString> resolved;

    // Returns the text to put in the JSON; an empty result tells the caller to leave the slot out.
    // The variant's type decides the route: QUrl passes through as text, QString is taken as a
    // local path.
    QString resolve(const QVariant& ref)
    {
        if (ref.userType() == QMetaType::QUrl) {
            const QUrl u = ref.toUrl();
            return u.isEmpty() ? QString() : u.toString();
        }
        if (ref.userType() != QMetaType::QString)
            return QString();
        const QString path = ref.toString();
        const auto it = resolved.constFind(path);
        if (it != resolved.constEnd())
            return *it;
        // Only absolute paths from the file picker are uploaded.
        if (!QDir::isAbsolutePath(path))
            return QString();
        // Unreadable files are left out here; the bytes are streamed later.
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        f.close();
        UploadedImage up;
        // The index keeps equal base names apart: /a/cat.png and /b/cat.png as first and second
        // upload become 0cat.png and 1cat.png.
        up.fileName = QString::number(uploads->size()) + QFileInfo(path).fileName();
        up.contentType = contentTypeForSuffix(path);
        up.path = path;
        uploads->append(up);
        const QString result = QStringLiteral("attachment://") + up.fileName;
        resolved.insert(path, result);
        return result;
    }
};

QJsonObject urlObject(const QString& url)
{
    QJsonObject o;
    o.insert(QStringLiteral("url"), url);
    return o;
}

} // namespace

// An entry in `fields` counts even when its name and value are both empty, although
// buildEmbedMessage drops such an entry.
bool DisEmbedCreation::isEmpty() const
{
    return title.isEmpty() && description.isEmpty() && url.isEmpty() && timestamp.isNull() && color == NoColor
        && thumbnail.isNull() && image.isNull() && authorName.isEmpty() && authorUrl.isEmpty() && authorIcon.isNull()
        && footerText.isEmpty() && footerIcon.isNull() && fields.isEmpty();
}

// The result stays a QString variant because that type marks a local file for ImageResolver. An
// empty or relative path gives a null variant, which means no image.
QVariant DisEmbedCreation::localImage(const QString& absolutePath)
{
    if (absolutePath.isEmpty() || !QDir::isAbsolutePath(absolutePath))
        return QVariant();
    return QVariant(absolutePath);
}

// The QUrl type is what keeps the address from being taken as a file path later on.
QVariant DisEmbedCreation::remoteImage(const QUrl& url)
{
    return QVariant(url);
}

namespace DisEmbedOps {

// Appends to `uploads` without clearing it. Slots are resolved in the order image, footer icon,
// author icon, thumbnail, which fixes the file numbering: a local image and a different local
// thumbnail get 0 and 1.
QJsonObject buildEmbedMessage(FlakeId nonce, const QString& content, const DisEmbedCreation& e,
    QVector<UploadedImage>* uploads)
{
    ImageResolver images{uploads, {}};
    QJsonObject embed;
    if (!e.title.isEmpty())
        embed.insert(QStringLiteral("title"), e.title);
    if (!e.description.isEmpty())
        embed.insert(QStringLiteral("description"), e.description);
    // The colour goes out as decimal text with the top byte cut off: 0xFF336699 becomes 0x336699,
    // sent as "3368601". NoColor is compared before the cut.
    if (e.color != DisEmbedCreation::NoColor)
        embed.insert(QStringLiteral("color"), QString::number(e.color & 0xFFFFFFu));
    if (!e.url.isEmpty())
        embed.insert(QStringLiteral("url"), e.url.toString());
    if (!e.timestamp.isNull())
        embed.insert(QStringLiteral("timestamp"), e.timestamp.toString(Qt::ISODate));

    const QString image = images.resolve(e.image);
    if (!image.isEmpty())
        embed.insert(QStringLiteral("image"), urlObject(image));

    if (!e.footerText.isEmpty() || isImageRef(e.footerIcon)) {
        QJsonObject footer;
        if (!e.footerText.isEmpty())
            footer.insert(QStringLiteral("text"), e.footerText);
        const QString icon = images.resolve(e.footerIcon);
        if (!icon.isEmpty())
            footer.insert(QStringLiteral("icon_url"), icon);
        // An icon that fails to resolve can leave the object empty even though the outer test
        // passed.
        if (!footer.isEmpty())
            embed.insert(QStringLiteral("footer"), footer);
    }

    if (!e.authorName.isEmpty() || !e.authorUrl.isEmpty() || isImageRef(e.authorIcon)) {
        QJsonObject author;
        if (!e.authorName.isEmpty())
            author.insert(QStringLiteral("name"), e.authorName);
        if (!e.authorUrl.isEmpty()) {
            const QString u = e.authorUrl.toString();
            author.insert(QStringLiteral("url"), u);
            // An address without a name serves as its own name, so an author object with a url
            // also has a name.
            if (e.authorName.isEmpty())
                author.insert(QStringLiteral("name"), u);
        }
        const QString icon = images.resolve(e.authorIcon);
        if (!icon.isEmpty())
            author.insert(QStringLiteral("icon_url"), icon);
        if (!author.isEmpty())
            embed.insert(QStringLiteral("author"), author);
    }

    const QString thumb = images.resolve(e.thumbnail);
    if (!thumb.isEmpty())
        embed.insert(QStringLiteral("thumbnail"), urlObject(thumb));

    QJsonArray fields;
    for (const DisMessageEmbedField& f : e.fields) {
        QJsonObject o;
        if (!f.name.isEmpty())
            o.insert(QStringLiteral("name"), f.name);
        if (!f.value.isEmpty())
            o.insert(QStringLiteral("value"), f.value);
        // Must be tested before "inline" is added, since after that the object is never empty.
        if (o.isEmpty())
            continue;
        o.insert(QStringLiteral("inline"), f.isInline);
        fields.append(o);
    }
    if (!fields.isEmpty())
        embed.insert(QStringLiteral("fields"), fields);

    QJsonObject msg;
    msg.insert(QStringLiteral("nonce"), nonce.toString());
    if (!content.isEmpty())
        msg.insert(QStringLiteral("content"), content);
    msg.insert(QStringLiteral("embed"), embed);
    return msg;
}

QByteArray fileDisposition(const QString& fileName)
{
    // The same escaping as message uploads.
    return QByteArrayLiteral("form-data; name=\"file\"; filename=\"") + disMultipartFileName(fileName).toUtf8() + '"';
}

// The message is built first because whether `uploads` is empty decides if the JSON part is the
// last body.
QNetworkReply* postEmbedMessage(const DisRestTarget& t, FlakeId channelId, FlakeId nonce, const QString& content,
    const DisEmbedCreation& embed)
{
    QVector<UploadedImage> uploads;
    const QJsonObject msg = buildEmbedMessage(nonce, content, embed, &uploads);

    // Every part's body is a device read while the request is written; the
    // last is read once only. Once it has been read whole the service may
    // have the message, so Qt must not send the body again on a new
    // connection: it then gives the request up, and the send is checked.
    auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // QHttpPart does not own its body device, so `multi` becomes the parent and keeps it alive
    // while the request is written. The parent is set after the wrapping, on the device the part
    // really reads.
    const auto setBody = [multi](QHttpPart* part, QIODevice* body, bool last) {
        if (last)
            body = new DisSendOnceBody(body);
        body->setParent(multi);
        part->setBodyDevice(body);
    };
    const auto bytesDevice = [](const QByteArray& bytes) {
        auto* buffer = new QBuffer;
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    };
    QHttpPart payload;
    payload.setRawHeader("Content-Disposition", "form-data; name=\"payload_json\"");
    setBody(&payload, bytesDevice(QJsonDocument(msg).toJson(QJsonDocument::Compact)), uploads.isEmpty());
    multi->append(payload);
    for (int i = 0; i < uploads.size(); ++i) {
        const UploadedImage& up = uploads[i];
        QHttpPart part;
        if (!up.contentType.isEmpty())
            part.setRawHeader("Content-Type", up.contentType.toUtf8());
        part.setRawHeader("Content-Disposition", fileDisposition(up.fileName));
        // Stays null when there is no path or the file can't be opened; up.data or an empty buffer
        // then takes its place.
        QIODevice* body = nullptr;
        if (!up.path.isEmpty()) {
            auto* file = new QFile(up.path);
            if (file->open(QIODevice::ReadOnly))
                body = file;
            else
                delete file;
        }
        // A file gone since it was checked goes as an empty part: the
        // payload already points at it.
        setBody(&part, body ? body : bytesDevice(up.path.isEmpty() ? up.data : QByteArray()), i == uploads.size() - 1);
        multi->append(part);
    }

    const QUrl url = t.url(QStringLiteral("/channels/%1/messages").arg(channelId.toString()));
    const QNetworkRequest req = RestHelpers::makeRequest(url, t.token, false, RestHelpers::AuthAlways);
    RestHelpers::logRequest("POST", url);
    QNetworkReply* reply = RestHelpers::watch(t.nam->post(req, multi));
    // The network manager does not take ownership of the multipart. As a child of the reply it
    // lives through the upload, and deleting the reply frees it with its devices.
    multi->setParent(reply);
    return reply;
}

} // namespace DisEmbedOps
