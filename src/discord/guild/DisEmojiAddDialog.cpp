/*
 * Builds a dialog that takes one picture and a name and hands both to the client for upload. A
 * file choice, a paste and a drop all end in Priv::takeImage, which shrinks the picture and fills
 * the preview; files and raw image bytes first pass readBoundedImage. The Add button's enabled
 * state is the gate to sending: evaluateAdd recomputes it from the two ids, the image and the
 * name, and add() reads it back. setParams has to supply both ids before Add can be enabled.
 */
#include "discord/guild/DisEmojiAddDialog.h"

#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildChanNameValidators.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QImageReader>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QShortcut>
#include <QtWidgets/QVBoxLayout>

namespace DisEmojiAddDialogImpl {

namespace {

constexpr int ButtonBoxStretch = 64;

QString tr(const char* text)
{
    return QCoreApplication::translate("Discord_Action_Dialogs", text);
}

// Each side counts on its own: 4096 by 4096 passes, 5000 by 10 does not. A null image measures 0
// by 0 and passes, so this is no test for null.
bool withinBounds(const QSize& size)
{
    return size.width() <= MaxImageSide && size.height() <= MaxImageSide;
}

// The name up to the first dot.
QString baseNameOf(const QString& path)
{
    return QFileInfo(path).baseName();
}

} // namespace

QImage readBoundedImage(QIODevice* device)
{
    // Asked of the device before anything is read; exactly 10 MiB still passes.
    if (!device || device->size() > MaxImageFileBytes)
        return QImage();
    QImageReader reader(device);
    // The bytes choose the decoder, so a PNG saved under a .jpg name still loads.
    reader.setDecideFormatFromContent(true);
    // No size announced, or a huge one: never decode.
    const QSize announced = reader.size();
    if (!announced.isValid() || !withinBounds(announced))
        return QImage();
    // The size is checked again on the decoded image, whatever the header announced. A failed read
    // gives a null image, which comes back null.
    QImage image = reader.read();
    return withinBounds(image.size()) ? image : QImage();
}

QImage readBoundedImageFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    return readBoundedImage(&file);
}

struct Priv {
    DisEmojiAddDialog* dialog = nullptr;
    FlakeId ownUserId;
    FlakeId guildId;
    // Already shrunk to the preview's size: the same pixmap is shown, returned by proposedImage()
    // and encoded by add().
    QPixmap image;
    QLabel* preview = nullptr;
    QPushButton* chooseButton = nullptr;
    QLineEdit* nameEdit = nullptr;
    QPushButton* addButton = nullptr;

    // Has to run after each change to an id, the image or the name, since nothing else updates the
    // button.
    void evaluateAdd()
    {
        addButton->setEnabled(
            !ownUserId.isNull() && !guildId.isNull() && !image.isNull() && nameEdit->hasAcceptableInput());
    }

    // A larger picture shrinks with its proportions kept, 512 by 256 becoming 128 by 64; one of
    // 100 by 50 is not enlarged. The proposed name fills only an empty edit, so a name already
    // typed survives a change of picture.
    void takeImage(const QPixmap& pixmap, const QString& proposedName)
    {
        if (pixmap.width() > PreviewSize || pixmap.height() > PreviewSize)
            image = pixmap.scaled(PreviewSize, PreviewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        else
            image = pixmap;
        preview->setPixmap(image);
        if (!proposedName.isEmpty() && nameEdit->text().isEmpty())
            nameEdit->setText(proposedName);
        nameEdit->setFocus();
        nameEdit->selectAll();
        // Needed even though setText may have led here through textChanged: the name can stay the
        // same while the image is new.
        evaluateAdd();
    }

    // On false nothing has been touched, and an earlier picture stays in place.
    bool takeFile(const QString& path)
    {
        const QImage loaded = readBoundedImageFile(path);
        if (loaded.isNull())
            return false;
        takeImage(QPixmap::fromImage(loaded), baseNameOf(path));
        return true;
    }

    // The data's image: raw image bytes go through the bounds; an image the
    // data already holds decoded is only checked.
    static QImage imageOf(const QMimeData* data)
    {
        // The first image format that decodes within the bounds wins; one that fails only moves
        // the loop on to the next.
        for (const QString& format : data->formats()) {
            if (!format.startsWith(QLatin1String("image/")))
                continue;
            QByteArray bytes = data->data(format);
            QBuffer buffer(&bytes);
            if (!buffer.open(QIODevice::ReadOnly))
                continue;
            const QImage image = readBoundedImage(&buffer);
            if (!image.isNull())
                return image;
        }
        if (!data->hasImage())
            return QImage();
        const QImage image = qvariant_cast<QImage>(data->imageData());
        return withinBounds(image.size()) ? image : QImage();
    }

    void chooseFile()
    {
        const QString filter = tr("%1 (*.png *.webp *.jpg *.jpeg *.bmp)").arg(tr("Images"));
        const QString path = QFileDialog::getOpenFileName(dialog, tr("Choose Emoji Image"), QString(), filter);
        if (!path.isEmpty())
            takeFile(path);
        evaluateAdd();
    }

    void pasteClipboard()
    {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (DisEmojiAddDialog::isMimeDataAcceptable(data))
            dialog->loadMimeData(data);
    }

    void add()
    {
        if (!addButton->isEnabled())
            return;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // A failed encode leaves it empty, and the client sends nothing.
        if (!image.save(&buffer, "PNG"))
            png.clear();
        if (g_disClient)
            g_disClient->createGuildEmoji(ownUserId, guildId, png, nameEdit->text(), nullptr);
        dialog->accept();
    }
};

} // namespace DisEmojiAddDialogImpl

using namespace DisEmojiAddDialogImpl;

DisEmojiAddDialog::DisEmojiAddDialog(QWidget* parent) : QDialog(parent), d(new Priv)
{
    d->dialog = this;
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(tr("Add Emoji"));
    setAcceptDrops(true);

    d->preview = new QLabel(this);
    d->preview->setObjectName(QStringLiteral("preview"));
    d->preview->setFixedSize(PreviewSize, PreviewSize);
    d->preview->setScaledContents(false);
    d->preview->setAlignment(Qt::AlignCenter);
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(d->preview);
    d->chooseButton = new QPushButton(tr("Choose File…"), this);
    d->nameEdit = new QLineEdit(this);
    d->nameEdit->setValidator(new DisEmojiNameValidator(d->nameEdit));
    // Lets eventFilter see the paste keys before the line edit handles them as text.
    d->nameEdit->installEventFilter(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    // The accept role makes the box emit accepted, which runs add(), and add() closes the dialog.
    d->addButton = buttons->addButton(tr("Add"), QDialogButtonBox::AcceptRole);

    auto* imageColumn = new QVBoxLayout;
    imageColumn->addWidget(frame, 0, Qt::AlignHCenter);
    imageColumn->addWidget(d->chooseButton);
    auto* form = new QFormLayout;
    form->addRow(tr("Image"), imageColumn);
    form->addRow(tr("Name"), d->nameEdit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons, ButtonBoxStretch);

    // For when the focus is elsewhere; the name edit's own pastes go through
    // the event filter.
    auto* paste = new QShortcut(QKeySequence::Paste, d->nameEdit);
    paste->setContext(Qt::WindowShortcut);
    connect(paste, &QShortcut::activated, this, [this] { d->pasteClipboard(); });
    connect(d->chooseButton, &QPushButton::clicked, this, [this] { d->chooseFile(); });
    connect(d->nameEdit, &QLineEdit::textChanged, this, [this] { d->evaluateAdd(); });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { d->add(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    d->evaluateAdd();
}

// Defined here, where Priv is a complete type, as unique_ptr needs for deleting it.
DisEmojiAddDialog::~DisEmojiAddDialog() = default;

void DisEmojiAddDialog::setParams(FlakeId ownUserId, FlakeId guildId)
{
    if (ownUserId == d->ownUserId && guildId == d->guildId)
        return;
    d->ownUserId = ownUserId;
    d->guildId = guildId;
    d->evaluateAdd();
}

// A file brings its base name as the proposed name, while an image from the data itself brings
// none. If nothing loads, the previous picture stays.
void DisEmojiAddDialog::loadMimeData(const QMimeData* data)
{
    if (!data)
        return;
    if (data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile() && d->takeFile(url.toLocalFile()))
                return;
        }
    }
    const QImage image = Priv::imageOf(data);
    if (!image.isNull())
        d->takeImage(QPixmap::fromImage(image), QString());
}

// Looks at what is offered without decoding it, so data accepted here can still fail to load in
// loadMimeData.
bool DisEmojiAddDialog::isMimeDataAcceptable(const QMimeData* data)
{
    if (!data)
        return false;
    if (data->hasImage())
        return true;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            return true;
    }
    return false;
}

QPixmap DisEmojiAddDialog::proposedImage() const
{
    return d->image;
}

bool DisEmojiAddDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The type is tested first because the cast to QKeyEvent holds only for key events.
    if (watched == d->nameEdit && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (isMimeDataAcceptable(data)) {
            loadMimeData(data);
            // True keeps the line edit from pasting as well. A clipboard with neither image nor
            // local file falls through, and its text is pasted as usual.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void DisEmojiAddDialog::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt delivers a drop only after the drag was accepted, so this check also decides what reaches
    // dropEvent.
    if (isMimeDataAcceptable(event->mimeData())) {
        event->acceptProposedAction();
        return;
    }
    QDialog::dragEnterEvent(event);
}

void DisEmojiAddDialog::dropEvent(QDropEvent* event)
{
    loadMimeData(event->mimeData());
}
