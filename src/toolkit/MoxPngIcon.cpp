/*
 * Makes icons whose PNG files are read at first use instead of at creation. The engine's paint,
 * pixmap and size calls all go through loaded(), which fills an ordinary QIcon once and leaves the
 * choice of size to it.
 */
#include "toolkit/MoxPngIcon.h"

#include <QtGui/QIconEngine>
#include <QtGui/QImageReader>
#include <QtGui/QPixmap>

namespace {

class PngFilesEngine final : public QIconEngine {
public:
    explicit PngFilesEngine(QStringList paths) : m_paths(std::move(paths)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        loaded().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return loaded().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return loaded().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) const override
    {
        return loaded().availableSizes(mode, state);
    }
    // A clone made before the first use reads the files itself; a later one copies the loaded
    // icon.
    QIconEngine* clone() const override { return new PngFilesEngine(*this); }
    QString key() const override { return QStringLiteral("MoxPngFiles"); }

private:
    const QIcon& loaded() const
    {
        if (!m_loaded) {
            // Set before reading, so files that fail are skipped and not tried again at every
            // paint.
            m_loaded = true;
            for (const QString& path : m_paths) {
                const QImage image = MoxPngIcon::readPng(path);
                if (!image.isNull())
                    m_icon.addPixmap(QPixmap::fromImage(image));
            }
        }
        return m_icon;
    }

    QStringList m_paths;
    // Mutable because the const availableSizes may be the call that triggers loading.
    mutable QIcon m_icon;
    mutable bool m_loaded = false;
};

} // namespace

QImage MoxPngIcon::readPng(const QString& path)
{
    QImageReader reader(path, QByteArrayLiteral("png"));
    // Forces the PNG decoder whatever the file contains; a failed read yields a null image.
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

QIcon MoxPngIcon::fromPngFiles(const QStringList& paths)
{
    // QIcon takes ownership of the engine.
    return QIcon(new PngFilesEngine(paths));
}
