/*
 * Shows what a paste or drop would send and sends it once the user confirms. Mime data is sorted
 * into accepted paths, refusal lines or a fallback image in the private struct; updateVis then
 * rebuilds the visible rows from that struct and updates the Upload button. Closing the dialog by
 * accept() or reject() leads to finished, which on acceptance hands the files or the image to
 * g_disClient and in either case schedules the dialog's deletion, so a caller must not keep a
 * plain pointer past that.
 */
#include "discord/ui/DisFileUploadDialog.h"

#include "discord/client/DisClient.h"
#include "discord/ui/DisUploadCheck.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QPixmap>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

// State shared by the dialog and the functions in DisFileUploadDialogImpl::Fns, which reach it
// through priv(). The widgets belong to the Qt parent tree; the dialog's destructor deletes only
// this struct.
class DisFileUploadDialogPriv {
public:
    FlakeId ownUserId;
    FlakeId channelId;

    QDialogButtonBox* buttonBox = nullptr;
    QVBoxLayout* outerLayout = nullptr;
    QVBoxLayout* contentLayout = nullptr;
    QWidget* content = nullptr;
    QPushButton* uploadButton = nullptr;

    QVector<QWidget*> contentWidgets;

    // Set only when no path was accepted, so an image and file paths are never both present.
    QPixmap image;
    QVector<QString> filePaths;
    QStringList refused;
};

namespace {

constexpr int PreviewMaxWidth = 400;
constexpr int PreviewMaxHeight = 300;

bool imageIsValid(const QPixmap& p)
{
    return !p.isNull() && p.width() > 0 && p.height() > 0;
}

// Has to run after a change to an id, the image or the paths, since nothing else updates the
// button.
void refreshUploadButton(DisFileUploadDialogPriv* d)
{
    const bool ids = !d->ownUserId.isNull() && !d->channelId.isNull();
    d->uploadButton->setEnabled(ids && (imageIsValid(d->image) || !d->filePaths.isEmpty()));
}

// Decodes a file for its preview only within the budgets: a huge or hostile
// image is listed without one.
QPixmap previewOfFile(const QString& path)
{
    if (QFileInfo(path).size() > DisUploadCheck::MaxPreviewBytes)
        return QPixmap();
    QImageReader reader(path);
    // A format that cannot tell its dimensions gives an invalid size and so no preview. The
    // product is taken in 64 bits because 50000 by 50000 is 2,500,000,000, more than a 32-bit int
    // holds.
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > DisUploadCheck::MaxPreviewPixels)
        return QPixmap();
    const QImage img = reader.read();
    return img.isNull() ? QPixmap() : QPixmap::fromImage(img);
}

QLabel* makePreview(QWidget* parent, const QPixmap& pixmap)
{
    auto* label = new QLabel(parent);
    label->setPixmap(pixmap);
    // The limits apply to the size as shown: 1600 by 1200 at a ratio of 2 counts as 800 by 600 and
    // is scaled to 400 by 300. An image within both limits keeps its size.
    const qreal dpr = pixmap.devicePixelRatio();
    const QSize size(qRound(pixmap.width() / dpr), qRound(pixmap.height() / dpr));
    if (size.width() > PreviewMaxWidth || size.height() > PreviewMaxHeight) {
        label->setScaledContents(true);
        label->setMaximumSize(size.scaled(PreviewMaxWidth, PreviewMaxHeight, Qt::KeepAspectRatio));
    }
    return label;
}

// Also records the row, so that the next updateVis can delete it.
void addContent(DisFileUploadDialogPriv* d, QWidget* w, Qt::Alignment align = Qt::Alignment())
{
    d->contentLayout->addWidget(w, 0, align);
    d->contentWidgets.append(w);
}

QLabel* makeTextLabel(QWidget* parent, const QString& text)
{
    // File names come from outside: never rich text.
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

} // namespace

DisFileUploadDialog::DisFileUploadDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags & ~Qt::WindowContextHelpButtonHint), d(new DisFileUploadDialogPriv)
{
    // QDialog may add the help button hint itself during construction, so it is cleared again
    // after the base constructor has run.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    d->outerLayout = new QVBoxLayout(this);
    d->outerLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    scroll->setMinimumHeight(350);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    d->content = new QWidget;
    d->content->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    d->contentLayout = new QVBoxLayout(d->content);
    scroll->setWidget(d->content);
    d->outerLayout->addWidget(scroll);

    d->buttonBox = new QDialogButtonBox(this);
    d->buttonBox->addButton(QDialogButtonBox::Cancel);
    d->uploadButton = d->buttonBox->addButton(QCoreApplication::translate("QDialog", "Upload"),
        QDialogButtonBox::AcceptRole);
    d->buttonBox->setContentsMargins(10, 10, 10, 10);
    d->outerLayout->addWidget(d->buttonBox);
    connect(d->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(d->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Both accept() and reject() emit finished, so sending and clean-up sit in one place and
    // cancelling deletes the dialog too.
    connect(this, &QDialog::finished, this,
        [this](int result) { DisFileUploadDialogImpl::Fns::finished(this, result); });
    refreshUploadButton(d);
}

DisFileUploadDialog::~DisFileUploadDialog()
{
    delete d;
}

FlakeId DisFileUploadDialog::ownUserId() const
{
    return d->ownUserId;
}

FlakeId DisFileUploadDialog::channelId() const
{
    return d->channelId;
}

void DisFileUploadDialog::setOwnUserId(FlakeId user)
{
    if (user == d->ownUserId)
        return;
    d->ownUserId = user;
    refreshUploadButton(d);
}

void DisFileUploadDialog::setChannelId(FlakeId channel)
{
    if (channel == d->channelId)
        return;
    d->channelId = channel;
    refreshUploadButton(d);
}

QVector<QString> DisFileUploadDialog::filePaths() const
{
    return d->filePaths;
}

QStringList DisFileUploadDialog::refusedLines() const
{
    return d->refused;
}

QPixmap DisFileUploadDialog::image() const
{
    return d->image;
}

void DisFileUploadDialog::setFilesFromMimeData(const QMimeData* data)
{
    d->image = QPixmap();
    d->filePaths.clear();
    d->refused.clear();
    if (data && data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            const QString path = DisUploadCheck::localPathOfUrl(url);
            // Links that name no local file, and paths that do not exist, are passed over without
            // a refusal line.
            if (path.isEmpty() || !QFileInfo::exists(path))
                continue;
            const QString reason = DisUploadCheck::refusalReason(path);
            if (reason.isEmpty())
                d->filePaths.append(path);
            else
                d->refused.append(DisUploadCheck::refusalLine(path, reason));
        }
    }
    // The image is a fallback for when no path was accepted. Data with one refused file and an
    // image shows both the refusal line and the image, and the image can be sent.
    if (data && d->filePaths.isEmpty() && data->hasImage()) {
        const QPixmap pixmap = QPixmap::fromImage(qvariant_cast<QImage>(data->imageData()));
        if (!pixmap.isNull())
            d->image = pixmap;
    }
    DisFileUploadDialogImpl::Fns::updateVis(this);
}

void DisFileUploadDialog::clearFiles()
{
    d->image = QPixmap();
    d->filePaths.clear();
    d->refused.clear();
    DisFileUploadDialogImpl::Fns::updateVis(this);
}

// Does not ask for refusal reasons: data whose only file would be refused still passes, and the
// dialog then shows why.
bool DisFileUploadDialog::mimeDataIsAcceptableForUpload(const QMimeData* data)
{
    if (!data)
        return false;
    if (data->hasImage())
        return true;
    if (!data->hasUrls())
        return false;
    for (const QUrl& url : data->urls()) {
        const QString path = DisUploadCheck::localPathOfUrl(url);
        if (!path.isEmpty() && QFileInfo::exists(path))
            return true;
    }
    return false;
}

// Rebuilds the rows in a fixed order: the image, then each path followed by its preview if there
// is one, then the refusal lines. Each call decodes the previews again in the calling thread.
void DisFileUploadDialogImpl::Fns::updateVis(DisFileUploadDialog* dialog)
{
    DisFileUploadDialogPriv* d = dialog->priv();
    // Deleting a widget also takes it out of its layout. The list must be emptied right after, as
    // its pointers are dangling by then.
    qDeleteAll(d->contentWidgets);
    d->contentWidgets.clear();
    if (imageIsValid(d->image))
        addContent(d, makePreview(d->content, d->image), Qt::AlignHCenter);
    for (const QString& path : qAsConst(d->filePaths)) {
        addContent(d, makeTextLabel(d->content, path));
        const QPixmap preview = previewOfFile(path);
        if (!preview.isNull())
            addContent(d, makePreview(d->content, preview), Qt::AlignHCenter);
    }
    for (const QString& line : qAsConst(d->refused))
        addContent(d, makeTextLabel(d->content, line));
    d->content->resize(d->content->sizeHint());
    refreshUploadButton(d);
}

void DisFileUploadDialogImpl::Fns::finished(DisFileUploadDialog* dialog, int result)
{
    DisFileUploadDialogPriv* d = dialog->priv();
    // Tested again because accept() can be called without the button.
    const bool ids = !d->ownUserId.isNull() && !d->channelId.isNull();
    if (result == QDialog::Accepted && ids && g_disClient) {
        if (!d->filePaths.isEmpty()) {
            for (const QString& path : qAsConst(d->filePaths)) {
                // The file may have changed since it was listed.
                if (DisUploadCheck::refusalReason(path).isEmpty())
                    g_disClient->sendMessageAndFileAsUser(d->ownUserId, d->channelId, QString(), path);
            }
        } else if (imageIsValid(d->image)) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (d->image.save(&buffer, "PNG"))
                g_disClient->sendMessageAndImageAsUser(d->ownUserId, d->channelId, QString(), QStringLiteral("image"),
                    png);
        }
    }
    // Deferred because this function is called from a signal of the dialog itself.
    dialog->deleteLater();
}
