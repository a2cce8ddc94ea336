/*
 * Builds the tab page for one Discord channel and joins its parts, while most reactions to signals
 * are functions in DisChannelViewImpl that work on the same private struct d. The constructor
 * makes the listeners and timers, then actions, menus, layout, input and buffer, and connects
 * signals last, because later steps use objects made by earlier ones. Navigation comes in through
 * the tab methods, which turn a location into a channel id for setChannelId. The page keeps no
 * channel id of its own but reads it back from the buffer, so channelId() works only once the
 * buffer exists.
 */
#include "discord/ui/DisChannelView.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisChannelViewImpl.h"
#include "discord/ui/DisChannelViewPriv.h"
#include "discord/ui/DisListen.h"
#include "discord/ui/DisManager.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxToolButton.h"
#include "toolkit/VariChatInput.h"

#include <QtCore/QMimeData>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAction>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QShortcut>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

using namespace DisChannelViewImpl;

namespace {

// The context string has to match the one in the QT_TRANSLATE_NOOP marks at the callers; with a
// different context the lookup finds no translation and gives back the source text.
QString chattingText(const char* text)
{
    return QCoreApplication::translate("Discord_Chatting", text);
}

// Adding the action to the page does two jobs: its shortcut becomes active for the page, and
// createMenus finds it in actions(). The icon is kept out of menus by default; callers that want
// it there switch it back on.
QAction* makeAction(DisChannelView* page, const char* text, Orvo::Type shape, bool checkable)
{
    auto* a = new QAction(MoxGuiIcons::qiconOfShape(shape), chattingText(text), page);
    a->setCheckable(checkable);
    a->setIconVisibleInMenu(false);
    page->addAction(a);
    return a;
}

} // namespace

DisChannelView::DisChannelView(QWidget* parent) : QWidget(parent), d(new DisChannelViewPriv)
{
    // State from the preferences.
    if (g_preferences) {
        // Read straight into d rather than through setUserListEnabled, which would refresh a
        // splitter and actions that do not exist yet.
        d->userListEnabled = g_preferences->user_list_visible;
        d->set(DisChannelViewPriv::SendTypingIndicators, g_preferences->send_typing_indicators);
    } else {
        d->set(DisChannelViewPriv::SendTypingIndicators, true);
    }

    // Listeners.
    d->channelListener = new DisChannelListener(this);
    // No channel is set here. setChannelId later copies these params and changes only the channel
    // and user, so the image size and props chosen here stay in force.
    DisListen::ChannelParams params;
    params.ownUserId = g_disManager ? g_disManager->activeUserId() : FlakeId();
    params.imageSize = ChannelImageSize;
    params.props = DisListen::ChannelProps::Name | DisListen::ChannelProps::Image;
    d->channelListener->setParams(params);
    d->typingListener = new DisTypingUsersListener(this);
    setAcceptDrops(true);

    // Timers.
    d->inputHeightTimer = new QTimer(this);
    // Single shot, and started only when not already running, so a burst of requests within the 5
    // ms ends in one height update.
    d->inputHeightTimer->setSingleShot(true);
    d->inputHeightTimer->setInterval(5);
    d->typingSendTimer = new QTimer(this);
    d->typingSendTimer->setSingleShot(true);
    d->typingSendTimer->setInterval(50);
    d->prefsSaveTimer = new QTimer(this);
    // Unlike the height timer, this one is restarted while it runs, so the delay counts from the
    // latest splitter move and not from the first.
    d->prefsSaveTimer->setSingleShot(true);
    d->prefsSaveTimer->setInterval(PrefsSaveDelayMs);

    createActionsAndShortcuts();
    createMenus();
    buildLayout();
    setUpInputAndBuffer();
    connectSignals();

    // Initial state.
    refreshToolbarControls(this);
    refreshInputBar(this);
    refreshToolModeButtons(this);
    d->tabText = NoChannelText;
    setFocusProxy(d->input);
}

// In menu order: the channel menu lists the page's actions as they were added.
void DisChannelView::createActionsAndShortcuts()
{
    d->arrowToolAction = makeAction(this, QT_TRANSLATE_NOOP("Discord_Chatting", "Arrow Tool"), 273, true);
    // Undoes the default set by makeAction, so the two tools show their icons in the channel menu
    // as well.
    d->arrowToolAction->setIconVisibleInMenu(true);
    d->textSelectToolAction = makeAction(this, QT_TRANSLATE_NOOP("Discord_Chatting", "Text Selection Tool"), 272, true);
    d->textSelectToolAction->setIconVisibleInMenu(true);
    // The separator is added to the page like a real action, which is how it gets its place in the
    // channel menu below the two tools.
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    addAction(separator);
    d->channelPropertiesAction = makeAction(this, QT_TRANSLATE_NOOP("Discord_Chatting", "Channel Properties"), 2,
        false);
    d->channelPropertiesAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+I")));
    d->addUsersAction = makeAction(this, QT_TRANSLATE_NOOP("Discord_Chatting", "Add Users…"), 170, false);
    d->pinnedMessagesAction = makeAction(this, QT_TRANSLATE_NOOP("Discord_Chatting", "Pinned Messages"), 201, false);
    d->usersListAction = makeAction(this, QT_TRANSLATE_NOOP("Discord_Chatting", "&Users List"), 19, true);
    d->usersListAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+U")));
    d->emojiAction = makeAction(this, QT_TRANSLATE_NOOP("Discord_Chatting", "Emoji"), 143, true);
    d->emojiAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+E")));
    d->uploadFileAction = makeAction(this, QT_TRANSLATE_NOOP("Discord_Chatting", "Upload File"), 151, false);
    // The lambda looks up d->buff when the shortcut fires, not now: the buffer is created only
    // later, in setUpInputAndBuffer.
    auto* copy = new QShortcut(QKeySequence::Copy, this, nullptr, nullptr, Qt::WindowShortcut);
    connect(copy, &QShortcut::activated, this, [this] {
        if (QAction* a = d->buff->copyMessageTextAction())
            a->trigger();
    });
}

// Must run after createActionsAndShortcuts, since actions() is copied into the menu once; an
// action added to the page later would not appear there.
void DisChannelView::createMenus()
{
    d->discordMenu = new DisChannelViewParts::DiscordMenu(this);
    d->discordMenu->setContextWidget(this);
    d->channelMenu = new QMenu(chattingText(QT_TRANSLATE_NOOP("Discord_Chatting", "&Channel")), this);
    d->channelMenu->addActions(actions());
    // Owned by the page but not added to its action list. It is put into the menu by hand, after
    // the copied actions, and so comes last.
    d->composeEmbedAction = new QAction(chattingText(QT_TRANSLATE_NOOP("Discord_Chatting", "Compose Embed…")), this);
    d->channelMenu->addAction(d->composeEmbedAction);
    d->menuBarActions = {d->discordMenu->menuAction(), d->channelMenu->menuAction()};
}

// Two nested splitters: the outer, horizontal one holds the message area at index 0 and leaves
// index 1 for the member list that refreshUserListSplit adds; the inner, vertical one holds the
// input container now and gets the buffer above it later.
void DisChannelView::buildLayout()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Made without a parent and left out of this layout, because tabAddToolBarItems hands it to a
    // tool bar. Until then the page has to delete it itself.
    d->topicLabel = makeTopicLabel();
    d->splitter = new QSplitter(Qt::Horizontal, this);
    d->splitter->setHandleWidth(1);
    d->splitter->setChildrenCollapsible(false);
    layout->addWidget(d->splitter);
    d->inputSplitter = new MoxChatInputSplitter(d->splitter);
    d->inputSplitter->setOrientation(Qt::Vertical);
    d->inputSplitter->setHandleWidth(1);
    d->inputSplitter->setChildrenCollapsible(false);
    d->messageArea = d->inputSplitter;
    d->splitter->addWidget(d->inputSplitter);
    d->inputContainer = new QWidget(d->inputSplitter);
    d->inputContainer->setBackgroundRole(QPalette::Base);
    d->inputContainer->setAutoFillBackground(true);
    auto* inputLayout = new QVBoxLayout(d->inputContainer);
    inputLayout->setContentsMargins(2, 2, 2, 1);
    inputLayout->setSpacing(0);
    d->input = new DisChannelViewParts::ChatInput(d->inputContainer);
    inputLayout->addWidget(d->input);
    d->inputSplitter->addWidget(d->inputContainer);
}

void DisChannelView::setUpInputAndBuffer()
{
    d->input->setFrameShape(QFrame::NoFrame);
    d->input->document()->setDocumentMargin(1.0);
    if (g_preferences)
        d->input->setFont(g_preferences->message_buffer);
    d->input->installEventFilter(this);
    // Measured after the font is set, in the same order as preferencesChanged, so that the height
    // is taken with the input's current font.
    d->inputLineHeight = calculateInputLineHeight(this);
    d->input->setMinimumHeight(d->inputLineHeight + d->inputExtraHeight);
    d->input->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d->input->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // One size is enough here, as the input container is still the splitter's only widget.
    d->inputSplitter->setSizes({d->inputLineHeight + d->inputExtraHeight});
    d->buff = new DisChannelViewParts::ChanBuff(d->inputSplitter);
    // The explicit index puts the buffer above the input. The stretch factors below count on this
    // order: index 0, the buffer, takes extra height, and index 1, the input, keeps its own.
    d->inputSplitter->insertWidget(0, d->buff);
    d->inputSplitter->setStretchFactor(0, 1);
    d->inputSplitter->setStretchFactor(1, 0);
}

// Every connection has a context object on the receiving side, so Qt drops it when that object
// goes. The two tool actions use toggled, which also fires on setChecked from code; the other
// actions use triggered, so refreshing their checked state does not call back into the handlers.
void DisChannelView::connectSignals()
{
    connect(d->arrowToolAction, &QAction::toggled, this,
        [this](bool on) { toolActionToggled(this, DisChannelToolModeType::Arrow, on); });
    connect(d->textSelectToolAction, &QAction::toggled, this,
        [this](bool on) { toolActionToggled(this, DisChannelToolModeType::TextSelection, on); });
    connect(d->inputHeightTimer, &QTimer::timeout, this, [this] { inputHeightTimeout(this); });
    connect(d->typingSendTimer, &QTimer::timeout, this, [this] { typingInputSendTimeout(this); });
    connect(d->prefsSaveTimer, &QTimer::timeout, this, [this] { savePendingPreferences(this); });
    connect(d->input, &QPlainTextEdit::textChanged, this, [this] { inputTextChanged(this); });
    connect(d->splitter, &QSplitter::splitterMoved, this, [this] { splitterMoved(this); });
    connect(d->buff, &DisChanBuff::nearingEndOfAvailableMessagesWithOldestId, this,
        [this](FlakeId oldest) { nearingEndOfAvailableMessages(this, oldest); });
    connect(d->buff, &DisChanBuff::selectionChangedByInteraction, this,
        [this](FlakeId message) { buffSelectionChangedByInteraction(this, message); });
    connect(d->input, &DisChatInputTextEdit::messageSubmitted, this,
        [this](const QString& text) { inputMessageSubmitted(this, text); });
    connect(d->input, &DisChatInputTextEdit::pressedUpWithNoContent, this, [this] { tryEnterQuickEditMode(this); });
    connect(d->input, &DisChatInputTextEdit::pressedEscape, this, [this] { cancelQuickEditMode(this); });
    connect(d->input, &DisChatInputTextEdit::pastingWithUploadableMimeData, this,
        [this](const QMimeData* mime) { inputPastingUploadableData(this, mime); });
    // The global objects are looked at once, here. If one is null during construction, the page
    // gets no signals from it later.
    if (g_disManager) {
        connect(g_disManager, &DisManager::unreadsChanged, this,
            [this](const QHash<FlakeId, int>& unreads) { unreadsChanged(this, unreads); });
        connect(g_disManager, &DisManager::activeUserIdChanged, this,
            [this](const FlakeId& user) { activeUserIdChanged(this, user); });
    }
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, [this] { preferencesChanged(this); });
    connect(d->channelPropertiesAction, &QAction::triggered, this, [this] { channelPropertiesTriggered(this); });
    connect(d->addUsersAction, &QAction::triggered, this, [this] { addUsersTriggered(this); });
    connect(d->pinnedMessagesAction, &QAction::triggered, this, [this] { pinnedMessagesTriggered(this); });
    connect(d->usersListAction, &QAction::triggered, this, [this](bool on) { usersListTriggered(this, on); });
    connect(d->emojiAction, &QAction::triggered, this, [this](bool on) {
        if (on)
            showEmojiPickerPopup();
        else
            closeEmojiPickerPopup();
        // The click has already flipped the action, but showing can fail for want of a channel or
        // user, so the mark is taken from the picker pointer instead. After a close the picker
        // still exists until its deferred deletion, so the action stays checked until the picker's
        // destroyed signal unchecks it.
        d->emojiAction->setChecked(!d->emojiPicker.isNull());
    });
    connect(d->uploadFileAction, &QAction::triggered, this, [this] { fileUploadButtonClicked(this); });
    connect(d->composeEmbedAction, &QAction::triggered, this, [this] { composeMessageButtonClicked(this); });
    connect(d->channelListener, &DisChannelListener::propertiesChanged, this,
        [this](DisListen::ChannelProps::Type mask) {
            // Name and image are updated first, then the unread count, which compares with the
            // stored value and signals only a real change.
            chanLnrPropsChanged(this, mask);
            refreshUnreadCount(this);
        });
    connect(d->typingListener, &DisTypingUsersListener::typingUsersChanged, this, [this] { typingUsersChanged(this); });
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this,
            [this](const DisChanges& changes) { DisChannelViewImpl::disChanges(this, changes); });
}

DisChannelView::~DisChannelView()
{
    // The null id only reports the shown channel as hidden, so the client does not go on counting
    // this page as a viewer.
    DisChannelViewImpl::showOnClient(this, FlakeId());
    // Deleted at once, while d and the emoji action still exist, since the picker's destroyed
    // signal unchecks that action.
    delete d->emojiPicker.data();
    // A running timer means a splitter width was changed but not yet written; the timer dies with
    // the page, so the write happens now.
    if (d->prefsSaveTimer->isActive())
        savePendingPreferences(this);
    // The label belongs to the tool bar once handed over; never handed, it is ours.
    if (d->topicLabel && !d->topicLabel->parent())
        delete d->topicLabel.data();
    delete d;
    d = nullptr;
}

FlakeId DisChannelView::channelId() const
{
    return d->buff->channelId();
}

bool DisChannelView::userListEnabled() const
{
    return d->userListEnabled;
}

// Written to disk at once, and only on a real change, whereas a dragged list width waits for
// prefsSaveTimer. The split and the actions are refreshed in either case, so the call also brings
// them back in line.
void DisChannelView::setUserListEnabled(bool enabled)
{
    d->userListEnabled = enabled;
    if (g_preferences && g_preferences->user_list_visible != enabled) {
        g_preferences->user_list_visible = enabled;
        g_preferences->saveToSettingsFile();
    }
    refreshUserListSplit(this);
    refreshToolbarControls(this);
}

void DisChannelView::tabSetNavLoc(const MoxNavLoc& loc)
{
    // A location that is not a Discord channel becomes the null id, which empties the page rather
    // than leaving the old channel up.
    const bool channelLoc = loc.type == MoxNav::Type::Discord && loc.disView == MoxNav::DiscordView::Channel;
    setChannelId(channelLoc ? loc.disChannel : FlakeId());
}

QString DisChannelView::tabText()
{
    return d->tabText;
}

QIcon DisChannelView::tabIcon()
{
    return d->tabIcon;
}

int DisChannelView::tabBadge()
{
    // The badge is twice the unread count: 3 unread gives 6, and a negative count gives 0.
    return d->unreadCount < 0 ? 0 : d->unreadCount * 2;
}

QVector<QAction*> DisChannelView::tabMenuBarActions()
{
    return d->menuBarActions;
}

MoxNavLoc DisChannelView::tabNavLoc() const
{
    const FlakeId channel = channelId();
    return channel.isNull() ? MoxNavLoc::none() : MoxNavLoc::discordChannel(channel);
}

bool DisChannelView::tabAcceptsNavLoc(const MoxNavLoc& loc) const
{
    // The empty location is accepted too, because tabSetNavLoc turns it into the page without a
    // channel.
    return loc.isNone() || (loc.type == MoxNav::Type::Discord && loc.disView == MoxNav::DiscordView::Channel);
}

void DisChannelView::tabNavBegin(const MoxNavLoc& loc, MoxTabNavBeginOpts& opts)
{
    // The carried input is taken out before navigation and put back after it, so it lands in an
    // input already set to the new channel. tabNavEnd fills the baton on the way out.
    const MoxTabInputBaton::Taken taken = MoxTabInputBaton::take(opts.baton);
    tabSetNavLoc(loc);
    MoxTabInputBaton::restore(d->input, taken);
}

void DisChannelView::tabNavUpdate(const MoxNavLoc& loc, MoxTabNavUpdateOpts&)
{
    tabSetNavLoc(loc);
}

void DisChannelView::tabNavEnd(MoxTabNavEndOpts& opts)
{
    MoxTabInputBaton::put(opts.baton, d->input);
}

void DisChannelView::tabSetStatusIsVisible(bool visible)
{
    d->set(DisChannelViewPriv::StatusVisible, visible);
    if (visible) {
        // Typing changes are ignored while the status is hidden, so the cached text may be out of
        // date and is rebuilt at the next paint.
        d->set(DisChannelViewPriv::TypingTextStale, true);
    } else {
        d->typingText.clear();
        d->typingTextElided.clear();
        d->typingTextElidedWidth = -1;
    }
}

void DisChannelView::tabPaintStatus(QWidget* statusWidget, QPaintEvent*)
{
    const QString text = typingText(this);
    if (text.isEmpty() || !statusWidget)
        return;
    QPainter painter(statusWidget);
    const int width = statusWidget->width();
    // Checking the width also covers new text: typingText() above resets the stored width to -1
    // whenever it rebuilds the text, so the call has to come before this test.
    if (width != d->typingTextElidedWidth) {
        d->typingTextElided = painter.fontMetrics().elidedText(text, Qt::ElideRight, width);
        d->typingTextElidedWidth = width;
    }
    // Names come from other users: always drawn as plain text.
    painter.drawText(statusWidget->rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, d->typingTextElided);
}

void DisChannelView::tabAddToolBarItems(QToolBar* bar)
{
    // The previous tool bar took the label with it.
    if (!d->topicLabel)
        d->topicLabel = makeTopicLabel();
    bar->addWidget(d->topicLabel);
    // A newly made label is empty, and the channel may have been set long before this tool bar
    // appeared.
    refreshTopicText(this);
    auto wrap = [bar](QAction* a, double scale = 1.0) {
        // The wrapper belongs to the bar and goes with it, while the wrapped action belongs to the
        // page and can be wrapped again for the next bar.
        auto* w = new MoxToolBarWidgetAction(a, bar);
        w->setIconScale(scale);
        bar->addAction(w);
    };
    bar->addSeparator();
    wrap(d->arrowToolAction, 0.9);
    wrap(d->textSelectToolAction, 0.9);
    bar->addSeparator();
    wrap(d->channelPropertiesAction);
    wrap(d->addUsersAction);
    wrap(d->uploadFileAction);
    wrap(d->pinnedMessagesAction);
    if (QAction* mentions = d->discordMenu->mentionsAction())
        wrap(mentions);
    wrap(d->emojiAction);
    wrap(d->usersListAction);
}

// Showing a tab counts as using its channel, even when the channel did not change and setChannelId
// was not called.
void DisChannelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!g_disManager)
        return;
    const FlakeId channel = channelId();
    if (!channel.isNull())
        g_disManager->markChannelAsRecentlyUsed(channel);
    DisChannelViewImpl::foregroundChannelsMayHaveChanged();
}

void DisChannelView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    DisChannelViewImpl::foregroundChannelsMayHaveChanged();
}
