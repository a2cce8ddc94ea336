/*
 * Takes a browser capture by drag and drop or from a file picker and parses it into the dialog's
 * record. A dropped path waits in m_droppedPath for a zero-delay timer, while a browsed one is
 * loaded directly; both end in tryLoadHarFromFilePath. A good capture stores its path and emits
 * success(), after which the getters hold the credentials. A refused one is explained in a message
 * box, and a parse failure also clears the record. Those boxes run nested event loops in which the
 * dialog can be deleted, so it is checked again afterwards.
 */
#include "slack/ui/SkManualAuthDialog.h"

#include "slack/ui/SkCleanUpHarFileDialog.h"
#include "toolkit/MoxDropZone.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxMiscMenus.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QDesktopServices>
#include <QtGui/QDragEnterEvent>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {
// With no translation loaded, translate() returns the source text itself, so labels stay readable.
QString tr_(const char* text)
{
    return QCoreApplication::translate("Slack_Import_Account_Dialog", text);
}

// The parent may go while the box is open (quit deletes the windows in the
// box's loop), and the box with it.
void warn(QWidget* parent, const QString& title, const QString& text, const QString& details = QString())
{
    const QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box->setDefaultButton(QMessageBox::Ok);
    if (!details.isEmpty())
        box->setDetailedText(details);
    box->exec();
    // Nothing sets delete-on-close on the box, so it is freed here. A null pointer means the
    // parent has already deleted it.
    if (box)
        box->deleteLater();
}

// Turns a nonzero HarResult code into text. Code 4 has no case of its own and takes the default
// text; the caller adds the list of missing parts for it.
QString harErrorText(int code)
{
    switch (code) {
    case 1:
        return tr_("This file appears to be empty. Was it exported correctly?");
    case 2:
        return tr_("Failed to parse JSON data. Is this actually a HAR file?");
    case 3:
        return tr_("Unexpected JSON structure in HAR data.\n\nThe web browser that exported this HAR data might be "
                   "using a newer or incompatible standard.");
    default:
        return tr_("Couldn't find Slack account credentials data in this HAR file.\n\nDouble-check to see if a "
                   "mistake was made during exporting.\nYou can try again by exporting a new file.");
    }
}

QPushButton* howToButton(const QString& label, const QString& browser, QWidget* parent)
{
    auto* button = new QPushButton(MoxGuiIcons::qiconOfShape(75), label, parent);
    // An autoDefault button becomes the dialog's default when focused, and Enter would then open a
    // help page.
    button->setAutoDefault(false);
    // The browser name is copied into the lambda because the click comes long after this function
    // returns. "chrome" selects slack_har_howto_chrome_en-US.png.
    QObject::connect(button, &QPushButton::clicked, parent, [browser] {
        QDesktopServices::openUrl(MoxMiscMenus::websitePathUrl(
            QStringLiteral("/moxtrel/static/app_misc/slack_har_howto_%1_en-US.png").arg(browser)));
    });
    return button;
}
} // namespace

// Serves both as the test on drag enter and as the lookup on drop. Only the first URL counts, so a
// HAR file in second place is not found.
QString SkManualAuthImpl::getHarFilePathFromMimeData(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls())
        return QString();
    const QList<QUrl> urls = mime->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return QString();
    const QString path = urls.first().toLocalFile();
    // suffix() is the text after the last dot: "capture.HAR" passes, "capture.har.txt" does not.
    const QFileInfo info(path);
    if (!info.exists() || info.suffix().compare(QLatin1String("har"), Qt::CaseInsensitive) != 0)
        return QString();
    return path;
}

void SkManualAuthImpl::tryLoadHarFromFilePath(SkManualAuthDialog* dialog, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        warn(dialog, tr_("File Error"), tr_("Failed to open file for reading"));
        return;
    }
    // A capture is a few megabytes; a huge file is no capture and is not
    // worth holding in memory.
    if (file.size() > kMaxHarFileBytes) {
        // The limit itself is allowed: 1073741824 bytes pass and one more is refused. As with a
        // failed open, the file is not offered for deletion.
        warn(dialog, tr_("File Error"), tr_("This file is too large to be a browser capture."));
        return;
    }
    const HarResult result = tryReadHarBytes(file.readAll(), &dialog->m_record);
    file.close();
    if (result.code == 0) {
        // The path is set before the signal so that slots can already read importedFilePath().
        // Nothing touches the dialog after the emit, since a slot may close it.
        dialog->m_importedFilePath = path;
        emit dialog->success();
        return;
    }
    // The dialog deletes itself on close, which can happen while the box is open. The record is
    // then left alone, and the clean-up dialog gets a null parent.
    const QPointer<SkManualAuthDialog> guard(dialog);
    warn(dialog, tr_("HAR Import Error"), harErrorText(result.code),
        result.code == 4 ? missingHarPartsDetailString(result.parts) : QString());
    if (guard)
        dialog->m_record = ReadHarJsonOutput();
    // The capture holds credentials: it is offered for deletion even when
    // the dialog went meanwhile.
    if (!path.isEmpty())
        (new SkCleanUpHarFileDialog(path, guard.data()))->exec();
}

SkManualAuthDialog::SkManualAuthDialog(QWidget* parent) : QDialog(parent), m_dropLoadTimer(new QTimer(this))
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setAttribute(Qt::WA_DeleteOnClose);
    // The dialog itself receives the drag events; the drop zone is just highlighted from those
    // handlers.
    setAcceptDrops(true);

    auto* step1 = new QGroupBox(tr_("Step 1: Export HAR File from Browser"), this);
    auto* browsers = new QHBoxLayout(step1);
    browsers->addWidget(howToButton(tr_("Chrome"), QStringLiteral("chrome"), this));
    browsers->addWidget(howToButton(tr_("Firefox"), QStringLiteral("firefox"), this));
    browsers->addWidget(howToButton(tr_("Safari"), QStringLiteral("safari"), this));

    auto* step2 = new QGroupBox(tr_("Step 2: Import HAR File to Moxtrel"), this);
    m_dropZone = new MoxDropZone(step2);
    m_dropZone->setText(tr_("Drop HAR file here"));
    auto* orLabel = new QLabel(tr_("…or…"), step2);
    orLabel->setAlignment(Qt::AlignCenter);
    m_browseButton = new QPushButton(tr_("Browse for HAR File…"), step2);
    m_browseButton->setAutoDefault(false);
    auto* importLayout = new QVBoxLayout(step2);
    importLayout->addWidget(m_dropZone, 1);
    importLayout->addWidget(orLabel);
    importLayout->addWidget(m_browseButton);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    // Enter cancels the dialog, because the browse and browser buttons give up autoDefault.
    buttons->button(QDialogButtonBox::Cancel)->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(step1);
    layout->addWidget(step2, 1);
    layout->addWidget(buttons);

    // A drop loads from the event loop, so the drag ends before a box opens.
    m_dropLoadTimer->setObjectName(QStringLiteral("harDropLoadTimer"));
    m_dropLoadTimer->setSingleShot(true);
    m_dropLoadTimer->setInterval(0);
    // The path is read when the timer fires, so a second drop before that restarts the timer and
    // only the later file is loaded.
    connect(m_dropLoadTimer, &QTimer::timeout, this,
        [this] { SkManualAuthImpl::tryLoadHarFromFilePath(this, m_droppedPath); });
    connect(m_browseButton, &QPushButton::clicked, this, &SkManualAuthDialog::browse);
    connect(buttons, &QDialogButtonBox::rejected, this, &SkManualAuthDialog::reject);
}

SkManualAuthDialog::~SkManualAuthDialog() = default;

// Closing from the window frame comes here too: QDialog's close handler calls reject() and ignores
// the event while the dialog is still visible. The queued call then does the closing, and is
// dropped if the dialog is destroyed first.
void SkManualAuthDialog::reject()
{
    QMetaObject::invokeMethod(
        this, [this] { QDialog::reject(); }, Qt::QueuedConnection);
}

void SkManualAuthDialog::browse()
{
    const QString path = QFileDialog::getOpenFileName(this, tr_("Open HAR File"), QString(),
        tr_("HAR Files") + QStringLiteral(" (*.har)"));
    if (!path.isEmpty())
        SkManualAuthImpl::tryLoadHarFromFilePath(this, path);
}

void SkManualAuthDialog::dragEnterEvent(QDragEnterEvent* event)
{
    if (SkManualAuthImpl::getHarFilePathFromMimeData(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    m_dropZone->setShiny(true);
}

void SkManualAuthDialog::dragLeaveEvent(QDragLeaveEvent*)
{
    m_dropZone->setShiny(false);
}

void SkManualAuthDialog::dropEvent(QDropEvent* event)
{
    m_dropZone->setShiny(false);
    // Looked up afresh, since the file may have gone since the drag entered.
    const QString path = SkManualAuthImpl::getHarFilePathFromMimeData(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    m_droppedPath = path;
    m_dropLoadTimer->start();
}
