/*
 * Builds the event-log window around a MoxEvLogView: pickers above it, state and file name in the
 * status bar, and menus for opening, closing, locating and copying. Picker changes go straight to
 * the view's filter setters. File changes go to the view as well, and its readStateChanged signal
 * comes back to Priv::refreshDisplay(), which updates title, labels and actions. The constructor
 * creates all widgets first, then connects them, and lastly opens the file named by
 * MoxEvLog::logFileName().
 */
#include "evlogview/MoxEvLogWindow.h"
#include "core/gui/MoxDesktopUtil.h"
#include "core/MoxEvLog.h"
#include "evlogview/MoxEvLogView.h"
#include "toolkit/WindowUtils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QAction>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QVBoxLayout>

namespace MoxEvLogWindowImpl {

static QString tr(const char* text)
{
    return QCoreApplication::translate("Mox_Event_Log_Viewer", text);
}

// A horizontal rule one pixel high that widens with its layout; the parent owns it.
static QFrame* separatorLine(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::StyledPanel);
    line->setFixedHeight(1);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return line;
}

// Holds the window's parts and serves as context object for its connections, which end when it is
// destroyed. The pointers stay null until the window's constructor fills them, and
// refreshDisplay() uses view, both labels and two of the actions unchecked, so it must not run
// earlier.
class Priv : public QObject {
public:
    explicit Priv(MoxEvLogWindow* window) : QObject(window), w(window) {}

    void refreshDisplay()
    {
        const QString name = view->logFileName();
        // Cut in the middle at 400 pixels, which keeps the start of the path and the file name at
        // its end visible.
        fileLabel->setText(fileLabel->fontMetrics().elidedText(name, Qt::ElideMiddle, 400));
        w->setWindowTitle(name.isEmpty() ? tr("Event Log") : tr("Event Log - %1").arg(QFileInfo(name).fileName()));
        switch (view->readState()) {
        case MoxEvLogFileState::NoFile:
            stateLabel->setText(tr("No file open"));
            break;
        case MoxEvLogFileState::Following:
            stateLabel->setText(tr("Following"));
            break;
        case MoxEvLogFileState::Unopenable:
            stateLabel->setText(tr("Unable to open file"));
            break;
        }
        // A file that could not be opened still has a name, so it can be closed and located as
        // well.
        closeAction->setEnabled(!name.isEmpty());
        locationAction->setEnabled(!name.isEmpty());
    }

    MoxEvLogWindow* w;
    MoxEvLogView* view = nullptr;
    MoxEvLogCategoryPicker* categoryPicker = nullptr;
    MoxEvLogSeverityPicker* severityPicker = nullptr;
    QLabel* stateLabel = nullptr;
    QLabel* fileLabel = nullptr;
    QAction* openAction = nullptr;
    QAction* closeAction = nullptr;
    QAction* locationAction = nullptr;
};
}

// The using-declaration in the body makes a plain tr() mean the helper with the viewer's context
// rather than the tr() inherited from the Qt base class.
MoxEvLogWindow::MoxEvLogWindow(QWidget* parent) : QMainWindow(parent), d(new MoxEvLogWindowImpl::Priv(this))
{
    using MoxEvLogWindowImpl::tr;
    auto* central = new QWidget(this);
    d->view = new MoxEvLogView(central);
    d->categoryPicker = new MoxEvLogCategoryPicker(central);
    d->severityPicker = new MoxEvLogSeverityPicker(central);
    // Takes the starting filters from the pickers, so that controls and table agree. No file is
    // set yet, so this costs no read.
    d->view->setMinSeverity(d->severityPicker->severity());
    d->view->setCategories(d->categoryPicker->categories());
    d->view->setFrameEnabled(false);

    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* pickers = new QHBoxLayout;
    pickers->setContentsMargins(6, 6, 6, 6);
    pickers->addWidget(d->severityPicker);
    pickers->addSpacing(10);
    pickers->addWidget(d->categoryPicker);
    pickers->addStretch();
    layout->addLayout(pickers);
    layout->addWidget(MoxEvLogWindowImpl::separatorLine(central));
    // The stretch factor of 1 gives the table the spare height.
    layout->addWidget(d->view, 1);
    layout->addWidget(MoxEvLogWindowImpl::separatorLine(central));
    setCentralWidget(central);

    QStatusBar* status = statusBar();
    status->setSizeGripEnabled(false);
    status->setContentsMargins(3, 0, 3, 0);
    d->stateLabel = new QLabel(status);
    d->stateLabel->setTextFormat(Qt::PlainText);
    d->fileLabel = new QLabel(status);
    d->fileLabel->setTextFormat(Qt::PlainText);
    status->addPermanentWidget(d->stateLabel);
    status->addPermanentWidget(d->fileLabel);

    QMenuBar* bar = menuBar();
    QMenu* file = bar->addMenu(QCoreApplication::translate("Mox_Common_Menus", "&File"));
    d->openAction = file->addAction(tr("&Open Log File\u2026"));
    d->openAction->setShortcut(QKeySequence(QCoreApplication::translate("Mox_Common_Menus", "Ctrl+O")));
    d->closeAction = file->addAction(tr("Close Log File"));
    file->addSeparator();
    d->locationAction = file->addAction(tr("Open Log File Location"));
    QMenu* edit = bar->addMenu(QCoreApplication::translate("Mox_Common_Menus", "&Edit"));
    edit->addAction(d->view->copyAction());
    WindowUtils::addBasicWindowMenu(this, bar);

    connect(d->view, &MoxEvLogView::readStateChanged, d, &MoxEvLogWindowImpl::Priv::refreshDisplay);
    connect(d->openAction, &QAction::triggered, d, [this] {
        // The file pattern is joined on outside the translated text, so a translation cannot alter
        // which files match.
        const QString name = QFileDialog::getOpenFileName(this, MoxEvLogWindowImpl::tr("Open Log File"), QString(),
            MoxEvLogWindowImpl::tr("Moxtrel Log Files") + QStringLiteral(" (*.log)"));
        // A cancelled dialog returns an empty string, which setLogFileName() would take as a
        // request to close the current file.
        if (!name.isEmpty())
            d->view->setLogFileName(name);
    });
    // An empty name is how the model is told to drop its file and rows.
    connect(d->closeAction, &QAction::triggered, d, [this] { d->view->setLogFileName(QString()); });
    connect(d->locationAction, &QAction::triggered, d, [this] {
        const QString name = d->view->logFileName();
        if (!name.isEmpty())
            MoxDesktopUtil::openFileBrowserOnFilePath(name);
    });
    // These connections run one way: setting a filter on the view from elsewhere does not update
    // the picker.
    connect(d->severityPicker, &MoxEvLogSeverityPicker::changedByInteraction, d->view, &MoxEvLogView::setMinSeverity);
    connect(d->categoryPicker, &MoxEvLogCategoryPicker::changedByInteraction, d->view, &MoxEvLogView::setCategories);
    connect(d->view->copyAction(), &QAction::triggered, d,
        [this] { QGuiApplication::clipboard()->setText(d->view->selectedText()); });

    // Has to follow the connections above, since the outcome of opening is reported through
    // readStateChanged.
    d->view->setLogFileName(MoxEvLog::logFileName());
    d->refreshDisplay();
}

// Priv and the widgets are QObject descendants of the window, so Qt deletes them with it.
MoxEvLogWindow::~MoxEvLogWindow() = default;

QSize MoxEvLogWindow::sizeHint() const
{
    return QSize(800, 600);
}
