/*
 * Shows one file's properties as read-only fields over a preview, and implements the two small
 * widgets used for that: one wraps a user line, the other a file thumbnail. Both wrappers own a
 * view that reports changes through static callbacks, which find the widget by an owner pointer,
 * and both put off layout until a size hint or a paint needs it. In the pane, setParams() stores
 * the world and file, then fill() derives the fields, the visible stack page and the enabled
 * actions from them. The actions read the stored file when triggered, so they need no reconnecting
 * when it changes.
 */
#include "slack/browse/SkFileDetails.h"

#include "slack/session/SkValues.h"
#include "slack/ui/SkFileViews.h"
#include "slack/ui/SkPlainString.h"
#include "slack/ui/SkUserLine.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxMiscMenus.h"
#include "toolkit/MoxToolButton.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QAction>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

namespace Sk {

// ---- The user line as a widget ------------------------------------------------------------

namespace {
constexpr UserLineFeats::Flags AllFeats = 31;
constexpr int ThumbMaxWidth = 200;
} // namespace

struct UserLineWidget::Priv {
    // The callbacks receive a plain EasyUserLine*, so they cast down to this type to reach the
    // widget. That cast is valid because cbs is private to Priv and installed on a Priv::Line.
    struct Line : EasyUserLine {
        UserLineWidget* owner = nullptr;
    };
    static const EasyUserLine::Callbacks cbs;
    UserLineStyle style;
    Line line;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

// The first callback reports a changed size to the parent layout, the second asks for a repaint.
// The rectangle it is given is dropped, so a small change still repaints the whole widget.
const EasyUserLine::Callbacks UserLineWidget::Priv::cbs{[](EasyUserLine* l) {
                                                            static_cast<Priv::Line*>(l)->owner->updateGeometry();
                                                        },
    [](EasyUserLine* l, const QRect&) { static_cast<Priv::Line*>(l)->owner->update(); }};

UserLineWidget::UserLineWidget(QWidget* parent) : QWidget(parent), d(new Priv)
{
    d->style = UserLineStyle::create(layoutDirection(), font(), palette());
    // Set before the callbacks are installed, since both of them dereference owner.
    d->line.owner = this;
    d->line.setStyle(d->style);
    d->line.setCallbacks(&Priv::cbs);
    // World 0 with an empty id stands for no user, the same state clear() returns to. The feature
    // flags given here stay in the line, and setWorldAndUser() reads them back from it.
    d->line.setParams(0, SkId(), AllFeats);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

UserLineWidget::~UserLineWidget() = default;

SkWorld UserLineWidget::world() const
{
    return d->line.world();
}
SkId UserLineWidget::user() const
{
    return d->line.user();
}
void UserLineWidget::setWorld(SkWorld world)
{
    setWorldAndUser(world, user());
}
void UserLineWidget::setUser(SkId user)
{
    setWorldAndUser(world(), user);
}
void UserLineWidget::clear()
{
    setWorldAndUser(0, SkId());
}
Qt::Alignment UserLineWidget::alignment() const
{
    return d->alignment;
}

// Changes both values in one step, so the line isn't set up for a new world with the old user in
// between. The other setters and clear() come through here and share its early return for
// unchanged values.
void UserLineWidget::setWorldAndUser(SkWorld world, SkId user)
{
    if (world == this->world() && user == this->user())
        return;
    d->line.setParams(world, user, d->line.feats());
    update();
    // The repaint above is unconditional, but the parent layout is troubled only if the new values
    // left the line without a valid layout.
    if (d->line.isLayoutDirty())
        updateGeometry();
}

void UserLineWidget::setAlignment(Qt::Alignment alignment)
{
    if (alignment == d->alignment)
        return;
    d->alignment = alignment;
    update();
}

QSize UserLineWidget::sizeHint() const
{
    if (d->line.isLayoutDirty())
        d->line.runLayout();
    const QMargins m = contentsMargins();
    // The width follows the laid out line, while the height comes from the style, so it doesn't
    // depend on which user is shown.
    return QSize(d->line.size().width() + m.left() + m.right(), d->style.textHeight() + m.top() + m.bottom());
}

QSize UserLineWidget::minimumSizeHint() const
{
    if (d->line.isLayoutDirty())
        d->line.runLayout();
    // A width of 1 lets a parent layout squeeze the widget far below its size hint when space is
    // short.
    return QSize(1, d->style.textHeight());
}

void UserLineWidget::paintEvent(QPaintEvent*)
{
    if (d->line.isLayoutDirty())
        d->line.runLayout();
    // Places a box of the line's size by the alignment, and mirrors left and right in a
    // right-to-left layout. A line of 80x16 in contents of 200x20 with the default alignment
    // starts at x 0, y 2 from their corner, or at x 120 when mirrored.
    const QRect r = QStyle::alignedRect(layoutDirection(), d->alignment, d->line.size(), contentsRect());
    QPainter p(this);
    d->line.paint(&p, UserLineState::Normal, r.topLeft());
}

// ---- The file preview as a widget ------------------------------------------------------------

struct FileThumbWidget::Priv {
    struct View : FileThumbView {
        FileThumbWidget* owner = nullptr;
    };
    static const FileThumbView::Callbacks cbs;
    View view;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;

    // Call this after the view has been changed: it checks the layout state the change left
    // behind, and a repaint is needed even if the size stays.
    void changed(FileThumbWidget* q)
    {
        if (view.isLayoutDirty())
            q->updateGeometry();
        q->update();
    }
};

const FileThumbView::Callbacks FileThumbWidget::Priv::cbs{[](FileThumbView* v) {
                                                              static_cast<Priv::View*>(v)->owner->updateGeometry();
                                                          },
    [](FileThumbView* v, const QRect&) { static_cast<Priv::View*>(v)->owner->update(); }};

FileThumbWidget::FileThumbWidget(QWidget* parent) : QWidget(parent), d(new Priv)
{
    // As with the user line, owner has to be in place before the callbacks can use it.
    d->view.owner = this;
    d->view.setStyle(FileThumbViewStyle::create(font(), palette()));
    d->view.setMaxWidth(ThumbMaxWidth);
    d->view.setCallbacks(&Priv::cbs);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
}

FileThumbWidget::~FileThumbWidget() = default;

SkWorld FileThumbWidget::world() const
{
    return d->view.world();
}
const FileInfo& FileThumbWidget::file() const
{
    return d->view.file();
}
Qt::Alignment FileThumbWidget::alignment() const
{
    return d->alignment;
}

void FileThumbWidget::setWorld(SkWorld world)
{
    if (world == d->view.world())
        return;
    d->view.setWorld(world);
    d->changed(this);
}

void FileThumbWidget::setFile(const FileInfo& file)
{
    if (file == d->view.file())
        return;
    d->view.setFile(file);
    d->changed(this);
}

void FileThumbWidget::clear()
{
    // Leaves early when already empty. Otherwise both values are reset before the single changed()
    // call, so the parent layout is told once, not twice.
    if (d->view.world() == 0 && !d->view.file())
        return;
    d->view.setWorld(0);
    d->view.setFile(FileInfo());
    d->changed(this);
}

void FileThumbWidget::setAlignment(Qt::Alignment alignment)
{
    if (alignment == d->alignment)
        return;
    d->alignment = alignment;
    update();
}

QSize FileThumbWidget::sizeHint() const
{
    if (d->view.isLayoutDirty())
        d->view.runLayout();
    const QMargins m = contentsMargins();
    // Reports the maximum width rather than the thumbnail's own, so the hint's width stays put
    // from file to file. With a maximum of 200, no margins and a 120x90 thumbnail, the hint is
    // 200x90.
    return QSize(d->view.maxWidth() + m.left() + m.right(), d->view.size().height() + m.top() + m.bottom());
}

void FileThumbWidget::paintEvent(QPaintEvent* e)
{
    if (d->view.isLayoutDirty())
        d->view.runLayout();
    const QRect r = QStyle::alignedRect(layoutDirection(), d->alignment, d->view.size(), contentsRect());
    QPainter p(this);
    d->view.paint(&p, r.topLeft(), e->rect());
}

} // namespace Sk

// ---- The details pane ------------------------------------------------------------------------

namespace SkFileDetailsImpl {

namespace {
// Uses one fixed translation context, which must match the one written in the QT_TRANSLATE_NOOP
// entries of modeText() or their translations aren't found.
QString trDetails(const char* text)
{
    return QCoreApplication::translate("Slack_File_Details", text);
}
} // namespace

QString dataSizeText(quint32 bytes)
{
    // Widened to a signed 64-bit value, so a size such as 3000000000, too large for a signed
    // 32-bit int, stays positive.
    return bytes == 0 ? QString() : Sk::humanReadableDataSize(qint64(bytes));
}

QString modeText(int mode)
{
    // The position in the table is the mode number: 1 gives "Hosted", 4 gives "Deleted", and -1 or
    // 5 gives an empty string. The macro just marks the texts for extraction; they are translated
    // at the return, on each call. A new name also needs the bound there raised.
    static const char* const names[] = {QT_TRANSLATE_NOOP("Slack_File_Details", "Unknown"),
        QT_TRANSLATE_NOOP("Slack_File_Details", "Hosted"), QT_TRANSLATE_NOOP("Slack_File_Details", "Snippet"),
        QT_TRANSLATE_NOOP("Slack_File_Details", "Post"), QT_TRANSLATE_NOOP("Slack_File_Details", "Deleted")};
    return mode >= 0 && mode < 5 ? trDetails(names[mode]) : QString();
}

// The buttons belong to parent, but the row is returned without an owner, so the caller must add
// it to a layout.
QHBoxLayout* actionButtonsRow(QWidget* parent, std::initializer_list<QAction*> actions)
{
    auto* row = new QHBoxLayout;
    for (QAction* a : actions) {
        auto* b = new MoxToolButton(parent);
        // A default action lends the button its text, icon and enabled state, so enabling or
        // disabling the action in fill() is enough to update the button.
        b->setDefaultAction(a);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        row->addWidget(b);
    }
    row->addStretch(1);
    return row;
}

QUrl openableUrl(const QString& text)
{
    // The address comes from the service: only what the program opens as a
    // link goes to the desktop's browser.
    if (text.isEmpty())
        return QUrl();
    // StrictMode makes malformed text invalid, where the default mode would try to repair it.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && MoxMiscContextMenus::isOpenableUrl(url) ? url : QUrl();
}

} // namespace SkFileDetailsImpl

using namespace SkFileDetailsImpl;

// The world and the file are the state here; what the widgets show is derived from them by fill().
// The widgets and actions belong to the Qt parent, so the plain pointers need no deleting.
struct SkFileDetailsWidget::Priv {
    SkWorld world = 0;
    Sk::FileInfo file;
    int preferredWidth = 0;
    QAction* openAct = nullptr;
    QAction* copyAct = nullptr;
    QFormLayout* form = nullptr;
    Sk::UserLineWidget* user = nullptr;
    QLineEdit* fileName = nullptr;
    QLineEdit* title = nullptr;
    QLineEdit* date = nullptr;
    QLineEdit* dataSize = nullptr;
    QLineEdit* fileType = nullptr;
    QLineEdit* mode = nullptr;
    QStackedLayout* stack = nullptr;
    Sk::FileThumbWidget* preview = nullptr;
    QLabel* noPreview = nullptr;

    void fill();
};

void SkFileDetailsWidget::Priv::fill()
{
    // Without both a world and a file the pane goes back to its empty state. The preview is
    // cleared as well as hidden, so it doesn't hold on to the previous file.
    if (world == 0 || !file) {
        for (QLineEdit* e : {fileName, title, date, dataSize, fileType, mode})
            e->clear();
        user->setWorldAndUser(0, SkId());
        preview->clear();
        stack->setCurrentWidget(noPreview);
        openAct->setEnabled(false);
        copyAct->setEnabled(false);
        return;
    }
    user->setWorld(world);
    user->setUser(file.user());
    fileName->setText(file.fileName());
    title->setText(file.title());
    const QDateTime at = Sk::localDateTimeOfSecs(file.timestamp());
    date->setText(at.isNull() ? QString() : QLocale::system().toString(at, QLocale::ShortFormat));
    dataSize->setText(dataSizeText(file.dataSize()));
    fileType->setText(file.prettyFileType());
    mode->setText(modeText(file.fileMode()));
    preview->setWorld(world);
    preview->setFile(file);
    stack->setCurrentWidget(preview);
    const QString url = file.preferredBrowserUrl();
    // Opening asks more than copying: an address that isn't empty but fails openableUrl() can
    // still be copied, while Open stays disabled.
    openAct->setEnabled(!openableUrl(url).isEmpty());
    copyAct->setEnabled(!url.isEmpty());
}

SkFileDetailsWidget::SkFileDetailsWidget(QWidget* parent) : QWidget(parent), d(new Priv)
{
    // Room for about 50 average characters, for example 350 pixels at 7 pixels each. It is a floor
    // for the hint, not a fixed width.
    d->preferredWidth = 50 * fontMetrics().averageCharWidth();
    d->openAct = new QAction(MoxGuiIcons::qiconOfShape(Orvo::Type(75)), trDetails("Open in Browser"), this);
    d->copyAct = new QAction(MoxGuiIcons::qiconOfShape(Orvo::Type(167)), trDetails("Copy Link"), this);
    connect(d->openAct, &QAction::triggered, this, [this] {
        // The address goes through openableUrl() again here, because the action holds no checked
        // URL of its own.
        const QUrl url = openableUrl(d->file.preferredBrowserUrl());
        if (!url.isEmpty())
            QDesktopServices::openUrl(url);
    });
    connect(d->copyAct, &QAction::triggered, this, [this] {
        const QString url = d->file.preferredBrowserUrl();
        if (!url.isEmpty() && QGuiApplication::clipboard())
            QGuiApplication::clipboard()->setText(url);
    });

    d->user = new Sk::UserLineWidget(this);
    const auto edit = [this] {
        auto* e = new QLineEdit(this);
        // Read-only rather than disabled, so the text can still be selected and copied.
        e->setReadOnly(true);
        return e;
    };
    d->fileName = edit();
    d->title = edit();
    d->date = edit();
    d->dataSize = edit();
    d->fileType = edit();
    d->mode = edit();
    d->preview = new Sk::FileThumbWidget(this);
    d->noPreview = new QLabel(trDetails("No Preview"), this);
    d->noPreview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    d->noPreview->setEnabled(false);

    d->form = new QFormLayout;
    d->form->addRow(trDetails("File Name"), d->fileName);
    d->form->addRow(trDetails("Title"), d->title);
    d->form->addRow(trDetails("User"), d->user);
    d->form->addRow(trDetails("Date"), d->date);
    d->form->addRow(trDetails("Data Size"), d->dataSize);
    d->form->addRow(trDetails("File Type"), d->fileType);
    d->form->addRow(trDetails("Mode"), d->mode);
    // Both actions must exist by now, as the buttons take their text and icon from them. The form
    // takes ownership of the row.
    d->form->addRow(actionButtonsRow(this, {d->openAct, d->copyAct}));

    d->stack = new QStackedLayout;
    d->stack->addWidget(d->preview);
    d->stack->addWidget(d->noPreview);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addLayout(d->form);
    v->addLayout(d->stack);
    // Comes last because fill() touches the widgets made above. With world 0 and an empty file it
    // takes the empty branch, which selects the "No Preview" page; setParams() with those same
    // values would return early and not do so.
    d->fill();
}

SkFileDetailsWidget::~SkFileDetailsWidget() = default;

void SkFileDetailsWidget::setParams(SkWorld world, const Sk::FileInfo& file)
{
    if (world == d->world && file == d->file)
        return;
    d->world = world;
    d->file = file;
    d->fill();
}

SkWorld SkFileDetailsWidget::world() const
{
    return d->world;
}
const Sk::FileInfo& SkFileDetailsWidget::fileInfo() const
{
    return d->file;
}

QSize SkFileDetailsWidget::sizeHint() const
{
    const QSize own = QWidget::sizeHint();
    // With a preferred width of 350, a layout that asks for 280 gives 350, and one that asks for
    // 420 gives 420.
    return QSize(qMax(d->preferredWidth, own.width()), own.height());
}

QAction* SkFileDetailsWidget::openAction() const
{
    return d->openAct;
}
QAction* SkFileDetailsWidget::copyLinkAction() const
{
    return d->copyAct;
}
QVector<QLineEdit*> SkFileDetailsWidget::fields() const
{
    return {d->fileName, d->title, d->date, d->dataSize, d->fileType, d->mode};
}
Sk::UserLineWidget* SkFileDetailsWidget::userLine() const
{
    return d->user;
}
Sk::FileThumbWidget* SkFileDetailsWidget::preview() const
{
    return d->preview;
}
QLabel* SkFileDetailsWidget::noPreviewLabel() const
{
    return d->noPreview;
}
QStackedLayout* SkFileDetailsWidget::previewStack() const
{
    return d->stack;
}
