/*
 * Collects one file or one block of bytes, with a name, title, message and destination, and hands
 * it to Sk::Do for upload. The source is either a path or data: setting one clears the other, and
 * then the source line, size, preview and Upload button are refreshed. Observers on the workspace
 * and channel call back into the private struct when names or connection state change. The button
 * and the message input's submit signal both end in accept(), which checks the conditions again,
 * starts the upload and closes the dialog.
 */
#include "slack/ui/SkUploadFileDialog.h"

#include "slack/model/SkDo.h"
#include "slack/model/SkObs.h"
#include "slack/model/SkRelay.h"
#include "slack/session/SkValues.h"
#include "slack/ui/SkChatTextInput.h"
#include "slack/ui/SkPlainString.h"
#include "toolkit/MoxWebImages.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QPixmap>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {
QString trU(const char* text)
{
    return QCoreApplication::translate("Slack_Upload_File_Dialog", text);
}

constexpr int PreviewWidth = 300;
constexpr int PreviewHeight = 200;
} // namespace

struct SkUploadFileDialogPriv {
    // Adds a back pointer to an observer. The callbacks are lambdas without captures, so they cast
    // the observer they receive to this type to find the dialog's state.
    template <typename O>
    struct Obs : O {
        SkUploadFileDialogPriv* p = nullptr;
    };

    explicit SkUploadFileDialogPriv(SkUploadFileDialog* owner) : q(owner) {}

    SkUploadFileDialog* q;
    SkWorld world = 0;
    SkId chan;
    SkTs thread;
    QString path;
    // Holds the content only while path is empty; everywhere a source is chosen, path is tested
    // first.
    QByteArray data;
    Obs<Sk::Obs::World> worldObs;
    Obs<Sk::Obs::Chan> chanObs;
    QFormLayout* form = nullptr;
    QLineEdit* source = nullptr;
    QLabel* size = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* title = nullptr;
    QCheckBox* share = nullptr;
    SkChatTextInput* message = nullptr;
    QGroupBox* previewGroup = nullptr;
    QLabel* preview = nullptr;
    QDialogButtonBox* buttons = nullptr;
    QPushButton* upload = nullptr;
    // Set by the first focus event, so later ones leave the user's choice of field alone.
    bool focusedOnce = false;

    void updateFilePathLabel();
    void updateImagePreview();
    void readPreview(QIODevice* device);
    void updateShareCheckBox();
    void updateAcceptEnabled();
    bool canUpload() const;
    void paramsToInput();
    void setMessageRowEnabled(bool on);
};

void SkUploadFileDialogPriv::updateFilePathLabel()
{
    if (!path.isEmpty())
        source->setText(QDir::toNativeSeparators(path));
    else
        source->setText(data.isEmpty() ? trU("None") : trU("Clipboard"));
}

// Read at preview size, and only a picture whose declared size fits the
// image budget: a huge dropped picture must not exhaust memory.
void SkUploadFileDialogPriv::readPreview(QIODevice* device)
{
    QImageReader reader(device);
    // The format is found from the bytes, so a misleading file extension does not matter.
    reader.setDecideFormatFromContent(true);
    // The size is asked for before decoding, so an oversized picture is turned down without
    // allocating its pixels. The product is taken in 64 bits: 70000 x 70000 is 4.9 billion, more
    // than an int holds. A format that reports no size gets no preview.
    const QSize full = reader.size();
    if (!reader.canRead() || !full.isValid()
        || qint64(full.width()) * full.height() > MoxWebImagesImpl::DefaultMaxPixels) {
        previewGroup->hide();
        return;
    }
    // Only shrinks: 1200 x 400 is read as 300 x 100, and 600 x 800 as 150 x 200, while a 100 x 50
    // picture keeps its size.
    if (full.width() > PreviewWidth || full.height() > PreviewHeight)
        reader.setScaledSize(full.scaled(PreviewWidth, PreviewHeight, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    // A readable header does not promise readable pixels; a truncated file can still fail here.
    if (image.isNull()) {
        previewGroup->hide();
        return;
    }
    preview->setPixmap(QPixmap::fromImage(image));
    previewGroup->show();
}

void SkUploadFileDialogPriv::updateImagePreview()
{
    if (!path.isEmpty()) {
        QFile file(path);
        // A file that cannot be opened shows a message in the preview box, whereas one that opens
        // but is no usable picture hides the box.
        if (!file.open(QIODevice::ReadOnly)) {
            preview->clear();
            preview->setText(trU("Error loading preview"));
            previewGroup->show();
            return;
        }
        readPreview(&file);
    } else if (!data.isEmpty()) {
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        readPreview(&buffer);
    } else {
        previewGroup->hide();
    }
}

void SkUploadFileDialogPriv::setMessageRowEnabled(bool on)
{
    message->setEnabled(on);
    // The row's label is greyed together with the input; the form may have no label for it, hence
    // the null test.
    if (QWidget* label = form->labelForField(message))
        label->setEnabled(on);
}

// Makes the share box and the message row match the destination. In a thread the message is always
// enabled and the box only adds the channel. In a channel without a thread the message is enabled
// only while the box is checked. Without a workspace or channel the box is hidden and the message
// disabled. It runs again on each toggle, since the message row depends on the check mark.
void SkUploadFileDialogPriv::updateShareCheckBox()
{
    if (world && !chan.isNull()) {
        // Written as the tab writes it: a channel with its "#".
        const QString chanName = chanObs.displayName().isEmpty()
            ? Sk::unknownUserName()
            : Sk::chanDisplayText(chanObs.type(), chanObs.displayName());
        if (!thread.isNull()) {
            share->setText(trU("Also send to %1").arg(chanName));
            setMessageRowEnabled(true);
        } else {
            share->setText(trU("Share in %1").arg(chanName));
            setMessageRowEnabled(share->isChecked());
        }
        share->show();
        share->setEnabled(true);
    } else {
        // The check mark itself is left as it was, so it returns with the box once a channel is
        // set.
        setMessageRowEnabled(false);
        share->hide();
        share->setEnabled(false);
    }
}

// The one rule for both the Upload button and accept(). It needs a workspace, a source, a
// non-empty name and a net state of 2; title, message, channel and thread play no part.
bool SkUploadFileDialogPriv::canUpload() const
{
    return world && (!path.isEmpty() || !data.isEmpty()) && !name->text().isEmpty() && worldObs.netState() == 2;
}

void SkUploadFileDialogPriv::updateAcceptEnabled()
{
    upload->setEnabled(canUpload());
}

void SkUploadFileDialogPriv::paramsToInput()
{
    message->setParams(world, chan, thread, SkChatTextInput::AllOptions);
}

// ---------------------------------------------------------------------------

SkUploadFileDialog::SkUploadFileDialog(QWidget* parent) : QDialog(parent), d(new SkUploadFileDialogPriv(this))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The dialog frees itself once closed, so it must live on the heap, and callers must not keep
    // using a plain pointer to it afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(trU("Upload File"));

    d->buttons = new QDialogButtonBox(this);
    d->upload = d->buttons->addButton(trU("Upload"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = d->buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setDefault(false);
    // With auto-default on, Cancel would become the default button on gaining focus, and Enter
    // would then cancel instead of upload.
    cancel->setAutoDefault(false);
    d->upload->setDefault(true);

    d->message = new SkChatTextInput(this);
    d->message->setUseSmallHeightSizeHint(true);
    d->message->setEatAllTabInputs(false);
    d->message->setAllowFilePasting(false);
    d->message->setPlaceholderText(trU("Optional message"));

    d->source = new QLineEdit(this);
    d->source->setReadOnly(true);
    d->source->setEnabled(false);
    d->size = new QLabel(this);
    d->name = new QLineEdit(this);
    d->title = new QLineEdit(this);
    d->title->setPlaceholderText(trU("Optional title"));
    d->share = new QCheckBox(this);
    d->form = new QFormLayout;
    d->form->addRow(trU("File Source"), d->source);
    d->form->addRow(trU("Data Size"), d->size);
    d->form->addRow(trU("Declared Name"), d->name);
    d->form->addRow(trU("Title"), d->title);
    d->form->addRow(d->share);
    d->form->addRow(trU("Message"), d->message);

    // The back pointers are set before the callbacks are installed, because both callbacks
    // dereference p at once.
    d->worldObs.p = d->chanObs.p = d;
    d->chanObs.setCallback([](Sk::Obs::Chan* o, Sk::Obs::Chan::Props) {
        static_cast<SkUploadFileDialogPriv::Obs<Sk::Obs::Chan>*>(o)->p->updateShareCheckBox();
    });
    d->worldObs.setCallback([](Sk::Obs::World* o, Sk::Obs::World::Props) {
        static_cast<SkUploadFileDialogPriv::Obs<Sk::Obs::World>*>(o)->p->updateAcceptEnabled();
    });
    connect(d->share, &QCheckBox::toggled, this, [this] { d->updateShareCheckBox(); });
    connect(d->message, &SkChatTextInput::submitted, this, &SkUploadFileDialog::accept);
    connect(d->message, &SkChatTextInput::pressedEscape, this, &SkUploadFileDialog::reject);
    connect(d->buttons, &QDialogButtonBox::accepted, this, &SkUploadFileDialog::accept);
    connect(d->buttons, &QDialogButtonBox::rejected, this, &SkUploadFileDialog::reject);
    // An empty name blocks the upload, so each edit of the field re-evaluates the button.
    connect(d->name, &QLineEdit::textChanged, this, [this] { d->updateAcceptEnabled(); });

    d->previewGroup = new QGroupBox(trU("Preview"), this);
    d->preview = new QLabel(d->previewGroup);
    d->preview->setAlignment(Qt::AlignCenter);
    auto* previewLayout = new QVBoxLayout(d->previewGroup);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    previewLayout->addWidget(d->preview, 0, Qt::AlignCenter);
    d->previewGroup->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(d->form);
    layout->addWidget(d->previewGroup, 0, Qt::AlignHCenter);
    layout->addStretch();
    layout->addWidget(new QLabel(trU("Note: progress bar not yet implemented\n"
                                     "Slack may take longer to process the upload than you expect"),
        this));
    layout->addWidget(d->buttons);

    // Gives the widgets their initial state. This must follow the form rows, since the share
    // update looks up the message's label in the form.
    d->updateFilePathLabel();
    d->updateShareCheckBox();
    d->updateAcceptEnabled();
}

SkUploadFileDialog::~SkUploadFileDialog()
{
    // Frees the observers and plain values only; the widgets have the dialog as parent and are
    // deleted with it.
    delete d;
}

SkWorld SkUploadFileDialog::world() const
{
    return d->world;
}
SkId SkUploadFileDialog::channel() const
{
    return d->chan;
}
SkTs SkUploadFileDialog::thread() const
{
    return d->thread;
}
QString SkUploadFileDialog::filePath() const
{
    return d->path;
}
QByteArray SkUploadFileDialog::dataByteArray() const
{
    return d->data;
}
QLineEdit* SkUploadFileDialog::sourceField() const
{
    return d->source;
}
QLabel* SkUploadFileDialog::sizeLabel() const
{
    return d->size;
}
QLineEdit* SkUploadFileDialog::nameField() const
{
    return d->name;
}
QLineEdit* SkUploadFileDialog::titleField() const
{
    return d->title;
}
QCheckBox* SkUploadFileDialog::shareBox() const
{
    return d->share;
}
SkChatTextInput* SkUploadFileDialog::messageInput() const
{
    return d->message;
}
QGroupBox* SkUploadFileDialog::previewGroup() const
{
    return d->previewGroup;
}
QLabel* SkUploadFileDialog::previewLabel() const
{
    return d->preview;
}
QPushButton* SkUploadFileDialog::uploadButton() const
{
    return d->upload;
}

// The new value is stored before anything else, because the message input and both refreshes read
// it from d. The channel observer is aimed again too, since it is keyed by workspace and channel
// together.
void SkUploadFileDialog::setWorld(SkWorld world)
{
    if (world == d->world)
        return;
    d->world = world;
    d->paramsToInput();
    d->worldObs.setParams(world, 4);
    d->chanObs.setParams(world, d->chan, Sk::Obs::Chan::Name | Sk::Obs::Chan::Type);
    d->updateShareCheckBox();
    d->updateAcceptEnabled();
}

void SkUploadFileDialog::setChannel(SkId chan)
{
    if (chan == d->chan)
        return;
    d->chan = chan;
    d->paramsToInput();
    d->chanObs.setParams(d->world, chan, Sk::Obs::Chan::Name | Sk::Obs::Chan::Type);
    d->updateShareCheckBox();
    d->updateAcceptEnabled();
}

void SkUploadFileDialog::setThread(SkTs thread)
{
    if (thread == d->thread)
        return;
    d->thread = thread;
    d->paramsToInput();
    // The share box wording and the message row depend on the thread. The button needs no refresh,
    // as canUpload() does not read it.
    d->updateShareCheckBox();
}

bool SkUploadFileDialog::shareToChannel() const
{
    return d->share->isChecked();
}

void SkUploadFileDialog::setShareToChannel(bool share)
{
    // A real change emits toggled, which runs updateShareCheckBox() through the connection made in
    // the constructor.
    if (d->share->isChecked() != share)
        d->share->setChecked(share);
}

void SkUploadFileDialog::setFilePath(const QString& path)
{
    // Setting the same path again changes nothing, so a name the user has edited is not
    // overwritten.
    if (d->data.isEmpty() && path == d->path)
        return;
    d->path = path;
    d->data.clear();
    // "/tmp/a.png" suggests "a.png". A path ending in a slash has no file name part and gets the
    // fallback, which also keeps the name from being empty.
    const QString fileName = QFileInfo(path).fileName();
    d->name->setText(fileName.isEmpty() ? trU("Unknown File") : fileName);
    const QFileInfo info(path);
    // An empty file gets the same text as a missing one, because a size of 0 is not accepted here.
    d->size->setText(
        info.exists() && info.size() > 0 ? Sk::humanReadableDataSize(info.size()) : trU("Unable to read file size"));
    d->updateFilePathLabel();
    d->updateImagePreview();
    d->updateAcceptEnabled();
}

// Leaves the name field alone: bytes carry no name, so the caller sets one, and Upload stays
// disabled while the field is empty. Passing empty data drops a previous path or block and brings
// the source back to "None".
void SkUploadFileDialog::setDataByteArray(const QByteArray& data)
{
    if (d->path.isEmpty() && d->data.isEmpty() && data.isEmpty())
        return;
    d->path.clear();
    d->data = data;
    d->size->setText(Sk::humanReadableDataSize(data.size()));
    d->updateFilePathLabel();
    d->updateImagePreview();
    d->updateAcceptEnabled();
}

void SkUploadFileDialog::setDataByteArrayFromPastedImage(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    // If encoding fails, the dialog keeps its earlier source and name, because nothing has been
    // stored yet.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "png"))
        return;
    setDataByteArray(png);
    // Set after the data, replacing whatever name an earlier source left behind. The timestamp
    // follows the system's short format.
    d->name->setText(
        trU("Pasted image at %1").arg(QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat)));
}

void SkUploadFileDialog::accept()
{
    // Enter in the message input lands here too: the button's rule holds.
    if (!d->canUpload() || (!d->thread.isNull() && d->chan.isNull()))
        return;
    const bool share = d->share->isChecked();
    // A thread reply names its channel whether or not the box is checked; outside a thread the
    // channel is listed only if it is. With neither a thread nor a checked box the list stays
    // empty, and the file goes up without a channel.
    QVector<SkId> chans;
    if (!d->thread.isNull() || (!d->chan.isNull() && share))
        chans.append(d->chan);
    // Inside a thread the check mark means "also send to the channel", so it becomes the broadcast
    // flag; outside one it has already decided the list above.
    const bool broadcast = share && !d->thread.isNull();
    const QString name = d->name->text();
    const QString title = d->title->text();
    const QString comment = d->message->dehumanizedPlainText();
    if (!d->path.isEmpty())
        Sk::Do::uploadFileByPath(d->world, d->path, name, title, comment, chans, d->thread, broadcast);
    else
        Sk::Do::uploadFileByByteArray(d->world, d->data, name, title, comment, chans, d->thread, broadcast);
    // Comes last because it closes the dialog, which is then deleted; the upload calls have
    // received their values by now.
    QDialog::accept();
}

void SkUploadFileDialog::focusInEvent(QFocusEvent* event)
{
    QDialog::focusInEvent(event);
    // Only the first focus is redirected: to the message if it can be typed in, otherwise to the
    // title, since a disabled widget cannot take focus.
    if (d->focusedOnce)
        return;
    d->focusedOnce = true;
    (d->message->isEnabled() ? static_cast<QWidget*>(d->message) : d->title)->setFocus(Qt::OtherFocusReason);
}
