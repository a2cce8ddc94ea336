/*
 * Provides an editor for message text and a prompt that shares a message with an optional comment.
 * The editor remembers the text it was loaded with and offers its accept button only for a real
 * change; it reports the outcome by signals and sends nothing itself. The prompt builds a preview
 * from the world's cache, draws it through a small widget around an attachment view, and does the
 * sharing itself before it reports that it is finished. Both need setParams before use, as it
 * gives them the world and channel they work in.
 */
#include "slack/ui/SkMsgEdit.h"

#include "slack/model/SkCache.h"
#include "slack/model/SkDo.h"
#include "slack/model/SkObs.h"
#include "slack/ui/SkChatTextInput.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

namespace {
QString trE(const char* text)
{
    return QCoreApplication::translate("Slack_Message_Edit", text);
}
} // namespace

SkMsgEdit::SkMsgEdit(QWidget* parent) : QWidget(parent)
{
    m_input = new SkChatTextInput(this);
    m_check = new QCheckBox(trE("Broadcast Reply"), this);
    // Stays hidden until setShowBcastCheck(true).
    m_check->hide();
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_accept = m_buttons->addButton(QCoreApplication::translate("Slack_Common_Menus", "Apply"),
        QDialogButtonBox::AcceptRole);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_input, 1);
    auto* lower = new QVBoxLayout;
    lower->setContentsMargins(5, 0, 5, 5);
    lower->setSpacing(5);
    lower->addWidget(m_check, 0, Qt::AlignRight);
    lower->addWidget(m_buttons);
    layout->addLayout(lower);

    connect(m_buttons, &QDialogButtonBox::rejected, this, &SkMsgEdit::canceled);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &SkMsgEdit::submitted);
    // Escape emits the box's own rejected signal, so it takes the same path as Cancel and ends in
    // canceled().
    connect(m_input, &SkChatTextInput::pressedEscape, m_buttons, &QDialogButtonBox::rejected);
    connect(m_input, &QPlainTextEdit::textChanged, this, &SkMsgEdit::updateAcceptButton);
}

SkMsgEdit::~SkMsgEdit() = default;

void SkMsgEdit::setParams(SkWorld world, SkId chan)
{
    if (world == m_world && chan == m_chan)
        return;
    m_world = world;
    m_chan = chan;
    m_input->setParams(world, chan, SkTs(), SkChatTextInput::AllOptions);
}

QString SkMsgEdit::text() const
{
    return m_input->dehumanizedPlainText();
}

void SkMsgEdit::setUnparsedText(const QString& text)
{
    m_input->setUnparsedText(text);
    // The comparison text is read back from the input, because what it displays can differ from
    // the markup passed in. Any textChanged during the load was judged against the old m_loaded,
    // hence the explicit update at the end.
    m_loaded = m_input->toPlainText();
    m_input->moveCursor(QTextCursor::End);
    updateAcceptButton();
}

QString SkMsgEdit::acceptButtonText() const
{
    return m_accept->text();
}

void SkMsgEdit::setAcceptButtonText(const QString& text)
{
    m_accept->setText(text);
}

bool SkMsgEdit::showBcastCheck() const
{
    // isVisible() would be false as long as the window itself is not shown; isHidden() reflects
    // just what was set on the check.
    return !m_check->isHidden();
}

void SkMsgEdit::setShowBcastCheck(bool show)
{
    m_check->setVisible(show);
}

bool SkMsgEdit::isBcastChecked() const
{
    return m_check->isChecked();
}

void SkMsgEdit::updateAcceptButton()
{
    const QString now = m_input->toPlainText();
    // With "hi" loaded, "hi" and an empty input disable the button and "hi!" enables it. Typing
    // the loaded text back disables it again.
    m_accept->setEnabled(!now.isEmpty() && now != m_loaded);
}

namespace SkMsgSharePromptImpl {

// The view hands back only itself, so the callbacks cast it to View to reach the widget. A change
// of size asks the parent layout for new geometry; a repaint request arrives in view coordinates
// and is shifted by the view's origin.
const Sk::AttachView::Callbacks AttachViewWidget::viewCbs = {
    [](Sk::AttachView* v) { static_cast<View*>(v)->w->updateGeometry(); },
    [](Sk::AttachView* v, const QRect& r) {
        AttachViewWidget* w = static_cast<View*>(v)->w;
        w->update(r.translated(w->viewOrigin()));
    },
};

AttachViewWidget::AttachViewWidget(QWidget* parent) : QWidget(parent)
{
    // Must be set before the callbacks are installed, since they follow it without a check.
    m_view.w = this;
    m_style = Sk::AttachViewStyle::create(font(), font(), palette());
    m_view.setStyle(m_style);
    m_view.setCallbacks(&viewCbs);
    m_view.setMaxWidth(320);
    // The height is fixed to sizeHint(), which reports the height of the laid out view.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

AttachViewWidget::~AttachViewWidget() = default;

void AttachViewWidget::setParams(SkWorld world, const Sk::AttachInfo& attach)
{
    m_view.setWorld(world);
    m_view.setAttach(attach);
    // The layout has to run before updateGeometry(), because sizeHint() reads the view's size.
    m_view.runLayout();
    update();
    updateGeometry();
}

void AttachViewWidget::setAlignment(Qt::Alignment a)
{
    if (a == m_align)
        return;
    m_align = a;
    update();
}

QSize AttachViewWidget::sizeHint() const
{
    return QSize(320, m_view.size().height());
}

QSize AttachViewWidget::minimumSizeHint() const
{
    return QSize(120, m_view.size().height());
}

QPoint AttachViewWidget::viewOrigin() const
{
    // A view 200 wide in a widget 300 wide starts at x 50 when centred and at 0 when aligned left.
    // In a right-to-left layout left and right swap.
    return QStyle::alignedRect(layoutDirection(), m_align, m_view.size(), rect()).topLeft();
}

void AttachViewWidget::paintEvent(QPaintEvent* e)
{
    if (m_view.isLayoutDirty())
        m_view.runLayout();
    QPainter p(this);
    m_view.paint(&p, viewOrigin(), e->rect());
}

void AttachViewWidget::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (m_view.maxWidth() != width())
        m_view.setMaxWidth(width());
    if (m_view.isLayoutDirty())
        m_view.runLayout();
    // A new width can wrap the content to another height. Asking only when the heights differ lets
    // the resizing settle.
    if (m_view.size().height() != height())
        updateGeometry();
}

} // namespace SkMsgSharePromptImpl

SkMsgSharePrompt::SkMsgSharePrompt(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the preview follow the scroll area's width, which its resizeEvent passes on to the
    // view.
    scroll->setWidgetResizable(true);
    m_preview = new SkMsgSharePromptImpl::AttachViewWidget(scroll);
    m_preview->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    scroll->setWidget(m_preview);
    layout->addWidget(scroll, 1);
    m_comment = new SkChatTextInput(this);
    m_comment->setUseSmallHeightSizeHint(true);
    m_comment->setAllowFilePasting(false);
    m_comment->setPlaceholderText(trE("Additional message (optional)"));
    layout->addWidget(m_comment);
    layout->addWidget(new QLabel(trE("This feature is WIP. Can't yet choose channel."), this));
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_share = m_buttons->addButton(trE("Share"), QDialogButtonBox::AcceptRole);
    // Stays off until setParams names a complete message.
    m_share->setEnabled(false);
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] {
        // Shares first, while the comment is still there to read: a receiver of finished() may
        // close the prompt.
        share();
        emit finished();
    });
    connect(m_buttons, &QDialogButtonBox::rejected, this, &SkMsgSharePrompt::finished);
}

SkMsgSharePrompt::~SkMsgSharePrompt() = default;

void SkMsgSharePrompt::setParams(SkWorld world, SkId chan, SkTs ts)
{
    if (world == m_world && chan == m_chan && ts == m_ts)
        return;
    m_world = world;
    m_chan = chan;
    m_ts = ts;
    m_comment->setParams(world, SkId(), SkTs(), SkChatTextInput::AllOptions);
    if (const SkCacheRef cache = Sk::getWorldCache(world)) {
        QString text;
        // The request carries a pointer to the local string, so the string must outlive the call;
        // its content is used right after.
        Sk::CacheLoad::Msg req;
        req.text = &text;
        cache->msgLoad(chan, ts, req);
        const SkId author = cache->msgAuthor(chan, ts);
        m_preview->setParams(world, Sk::AttachInfo::makeFakeSharedMsg(chan, author, ts, text));
    } else {
        // Without a cache the preview is emptied, so it does not go on showing the previous
        // message.
        m_preview->setParams(0, Sk::AttachInfo());
    }
    m_share->setEnabled(world && !chan.isNull() && !ts.isNull());
}

void SkMsgSharePrompt::share()
{
    // The channel is passed twice, as the source and as the target of the share.
    if (m_world && !m_chan.isNull() && !m_ts.isNull())
        Sk::Do::shareMsg(m_world, m_chan, m_ts, m_chan, m_comment->dehumanizedPlainText());
}
