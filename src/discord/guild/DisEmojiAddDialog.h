#pragma once

// "Add Emoji": one image (from a file, the clipboard or a drop) and a name,
// uploaded as a new custom emoji of the guild. Nothing comes back to the
// dialog; the emoji shows on the Emoji page through the change sets.

#include "core/FlakeId.h"

#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QDialog>

#include <memory>

class QIODevice;
class QMimeData;

namespace DisEmojiAddDialogImpl {
struct Priv;

constexpr int PreviewSize = 128;
// Outside images are bounded before they are decoded: Qt 5 sets no
// allocation limit, and a small file can announce a huge image.
constexpr qint64 MaxImageFileBytes = 10 * 1024 * 1024;
constexpr int MaxImageSide = 4096;

// The image the device holds (format read from its content), or a null image
// when it is larger than the bounds above or does not decode.
QImage readBoundedImage(QIODevice* device);
QImage readBoundedImageFile(const QString& path);
} // namespace DisEmojiAddDialogImpl

class DisEmojiAddDialog : public QDialog {
    Q_OBJECT
public:
    explicit DisEmojiAddDialog(QWidget* parent);
    ~DisEmojiAddDialog() override;

    void setParams(FlakeId ownUserId, FlakeId guildId);
    // Takes the first local file among the URLs that loads as an image, else
    // the data's image.
    void loadMimeData(const QMimeData* data);
    // An image, or a URL naming an existing local file.
    static bool isMimeDataAcceptable(const QMimeData* data);

    // The image that "Add" uploads, at most 128 by 128 pixels.
    QPixmap proposedImage() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::unique_ptr<DisEmojiAddDialogImpl::Priv> d;
};
