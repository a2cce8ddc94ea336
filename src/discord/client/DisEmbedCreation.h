#pragma once

#include "core/FlakeId.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtCore/QVector>

struct DisMessageEmbedField {
    QString name;
    QString value;
    bool isInline = false; // "inline"
};

// An embed as the composer fills it. Image references are QVariants: a QUrl
// is an image on the web, a QString an absolute local path to upload (only
// localImage() makes one, from the composer's file picker). Anything else
// counts as no image.
struct DisEmbedCreation {
    static constexpr quint32 NoColor = 0xFFFFFFFFu;

    QString title;
    QString description;
    QUrl url;
    QDateTime timestamp;
    quint32 color = NoColor; // 0xRRGGBB, or NoColor
    QVariant thumbnail;
    QVariant image;
    QString authorName;
    QUrl authorUrl;
    QVariant authorIcon;
    QString footerText;
    QVariant footerIcon;
    QVector<DisMessageEmbedField> fields;

    bool isEmpty() const;

    // A local file reference; a null variant for a relative path.
    static QVariant localImage(const QString& absolutePath);
    // A web image reference; never a local file, whatever the text says.
    static QVariant remoteImage(const QUrl& url);
};

// One local file attached to an embed message: streamed from `path` when
// the request is written, or `data` when there is no path.
struct UploadedImage {
    QString fileName;
    QString contentType;
    QByteArray data;
    QString path;
};

namespace DisEmbedOps {

// The message object ("nonce", "content", "embed") and the files it refers to
// by "attachment://" URLs, in upload order.
QJsonObject buildEmbedMessage(FlakeId nonce, const QString& content, const DisEmbedCreation& embed,
    QVector<UploadedImage>* uploads);

// Content-Disposition of a file part; the name is escaped so that it cannot
// end the quoted string or the header.
QByteArray fileDisposition(const QString& fileName);

} // namespace DisEmbedOps

Q_DECLARE_METATYPE(DisEmbedCreation)
