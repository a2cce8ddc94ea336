/*
 * Decides whether a file may be uploaded and words the refusal. An empty result means no
 * objection. The image check first tests the form of the path, then hands over to refusalReason(),
 * which asks the file system and stops at the first failing test.
 */
#include "discord/ui/DisUploadCheck.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DisUploadCheck", text);
}

} // namespace

QString DisUploadCheck::refusalReason(const QString& path)
{
    if (path.isEmpty())
        return tr("no file");
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    // stat follows links: what is checked is what would be read.
    if (::stat(native.constData(), &st) != 0)
        return tr("not found");
    if (!S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? tr("a folder") : tr("not a regular file");
    if (::access(native.constData(), R_OK) != 0)
        return tr("not readable");
    // The limit itself passes: 524288000 bytes are accepted, one more is not.
    if (qint64(st.st_size) > MaxUploadBytes)
        return tr("larger than 500 MiB");
    return QString();
}

QString DisUploadCheck::refusalLine(const QString& path, const QString& reason)
{
    // The two-argument arg() fills both places in one pass, so a file name that contains "%2"
    // stays as it is.
    return tr("Cannot upload: %1 (%2)").arg(QFileInfo(path).fileName(), reason);
}

QString DisUploadCheck::localPathOfUrl(const QUrl& url)
{
    if (!url.isLocalFile())
        return QString();
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return QString();
    // toLocalFile() would keep "localhost" as a network share name.
    QUrl local(url);
    local.setHost(QString());
    return local.toLocalFile();
}

QString DisUploadCheck::embedImageRefusalReason(const QString& path)
{
    if (!QDir::isAbsolutePath(path))
        return tr("not an absolute path");
    // Only the part after the last dot counts, in either case: "a.b.PNG" gives "png". The contents
    // are not looked at.
    const QString suffix = QFileInfo(path).suffix().toLower();
    static const QStringList images{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
        QStringLiteral("gif"), QStringLiteral("webp")};
    if (!images.contains(suffix))
        return tr("not a PNG, JPEG, GIF or WebP image");
    return refusalReason(path);
}
