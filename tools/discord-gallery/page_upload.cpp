// The upload dialog with two image previews and a refused file.

#include "GalleryPages.h"

#include "support/DisTestEnv.h"

#include "discord/ui/DisFileUploadDialog.h"

#include <QtCore/QDir>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>

#include <sys/stat.h>

namespace page_upload {

// Supplies the upload dialog with real files on disk, as if they had been dropped or pasted. This
// helper paints a gradient with the file's name across it, ends the painting, saves the picture as
// PNG and returns its path. The page makes two such pictures and one named pipe, then passes all
// three to the dialog as local file URLs.
QString writePicture(const QTemporaryDir& dir, const QString& name, QSize size, QColor from, QColor to)
{
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(img.rect(), g);
    p.setPen(Qt::white);
    p.drawText(img.rect(), Qt::AlignCenter, name);
    p.end();
    const QString path = dir.filePath(name);
    img.save(path, "PNG");
    return path;
}

QWidget* uploadPage(DisTestEnv*)
{
    // Lives as long as the gallery runs: the dialog names these files.
    static QTemporaryDir dir;
    const QString wide = writePicture(dir, QStringLiteral("sunset.png"), QSize(800, 300), QColor(0xf9, 0x73, 0x16),
        QColor(0x7c, 0x3a, 0xed));
    const QString small = writePicture(dir, QStringLiteral("icon.png"), QSize(120, 90), QColor(0x10, 0xb9, 0x81),
        QColor(0x1e, 0x40, 0xaf));
    // A named pipe exists under its path but is not a regular file, which makes it the one to be
    // refused.
    const QString fifo = dir.filePath(QStringLiteral("named-pipe"));
    ::mkfifo(QFile::encodeName(fifo).constData(), 0600);

    QMimeData mime;
    // The pipe stands between the pictures, so the page also shows that the file after a refused
    // one is still taken.
    mime.setUrls({QUrl::fromLocalFile(wide), QUrl::fromLocalFile(fifo), QUrl::fromLocalFile(small)});
    auto* dialog = new DisFileUploadDialog;
    dialog->setOwnUserId(FlakeId(100));
    dialog->setChannelId(FlakeId(1001));
    // The MIME data lives on the stack and ends with this function, so it can serve the dialog
    // only during this call.
    dialog->setFilesFromMimeData(&mime);
    return dialog;
}

const GalleryPage registered(QStringLiteral("upload"), uploadPage);

} // namespace page_upload
