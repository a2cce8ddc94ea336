/*
 * Does the work of a channel page once its widgets exist: switching channels, refreshing the tool
 * bar, topic, input, member list and typing line, and asking the client for history. The functions
 * take the page and reach its state through priv(), so that state is shared with DisChannelView.
 * setChannelId is the main path: it moves the listeners, buffer and client to the new id and then
 * runs the refresh functions, which mostly read the channel back from the page. Signals from
 * listeners, manager, client and preferences reuse the same functions for partial updates. The
 * global manager, client and preferences may be null and are tested before use.
 */
#include "discord/ui/DisChannelViewImpl.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientHistory.h"
#include "discord/ui/DisChannelView.h"
#include "discord/ui/DisChannelViewPriv.h"
#include "discord/ui/DisInviteViews.h"
#include "discord/ui/DisListen.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisUserProfile.h"
#include "discord/ui/DisWindowHooks.h"
#include "toolkit/WindowUtils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QAction>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSplitter>

namespace {

// Stands in for a channel whose name is empty; a page without a channel shows NoChannelText
// instead.
const QString EmptyNameText = QStringLiteral("...");

DisChannelViewPriv* P(const DisChannelView* view)
{
    return view->priv();
}

FlakeId activeUser()
{
    return g_disManager ? g_disManager->activeUserId() : FlakeId();
}

// Comes from the client, not from the manager as activeUser() does. setChannelId uses it to decide
// whether there is anyone to fetch for.
FlakeId defaultUser()
{
    return g_disClient ? g_disClient->hack_getDefaultUserId() : FlakeId();
}

int channelUnreadCount(FlakeId channel)
{
    return g_disManager ? g_disManager->channelUnreadCount(channel) : 0;
}

void emitDataChanged(DisChannelView* view, MoxTabbedDataChangeFlags flags)
{
    emit view->tabDataChanged(flags);
}

// Does nothing while the status line is hidden. That loses no update, because
// tabSetStatusIsVisible marks the text stale when the line is shown again.
void markTypingStale(DisChannelView* view)
{
    DisChannelViewPriv* d = P(view);
    if (!d->has(DisChannelViewPriv::StatusVisible))
        return;
    d->set(DisChannelViewPriv::TypingTextStale, true);
    emit view->tabStatusUpdated(QRect());
}

bool showTypingIndicators()
{
    // Missing preferences count as switched on, the same default the constructor uses for sending.
    return !g_preferences || g_preferences->show_typing_indicators;
}

} // namespace

QLabel* DisChannelViewImpl::makeTopicLabel()
{
    // Created without a parent: the tool bar takes it over later, and the page's destructor
    // deletes it if that never happens.
    auto* topic = new QLabel;
    // Topics are written by other users: never rich text.
    topic->setTextFormat(Qt::PlainText);
    topic->setWordWrap(false);
    topic->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Without an explicit minimum, a long unwrapped topic would ask for its full text width and
    // keep the tool bar from shrinking.
    topic->setMinimumWidth(5);
    topic->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    topic->setFixedHeight(topic->fontMetrics().lineSpacing());
    topic->setContentsMargins(5, 0, 0, 0);
    return topic;
}

void DisChannelViewImpl::foregroundChannelsMayHaveChanged()
{
    if (g_disManager)
        g_disManager->hack_foregroundChannelsMayHaveChanged();
}

// Keeps channelShown and channelHidden in pairs. Going from channel A to B reports A hidden and
// then B shown; going to the null id only reports A hidden. The client that was told is
// remembered, so the hidden call goes to that same one even if g_disClient has been changed in
// between.
void DisChannelViewImpl::showOnClient(DisChannelView* view, FlakeId channel)
{
    DisChannelViewPriv* d = P(view);
    if (d->shownOn && !d->shownChannel.isNull())
        d->shownOn->channelHidden(d->shownChannel);
    d->shownChannel = channel;
    d->shownOn = channel.isNull() ? nullptr : g_disClient;
    if (d->shownOn)
        d->shownOn->channelShown(channel);
}

void DisChannelView::setChannelId(FlakeId id)
{
    using namespace DisChannelViewImpl;
    // Going to the current channel again does nothing, so it causes no new fetch and no signal.
    // The buffer's id is what counts as current.
    if (d->buff->channelId() == id)
        return;
    // A pending typing notice was started for the old channel; left running, it would fire after
    // the page had moved to the new one.
    d->typingSendTimer->stop();
    DisListen::ChannelParams params = d->channelListener->params();
    params.channelId = id;
    params.ownUserId = activeUser();
    d->channelListener->setParams(params);
    // The message being edited belongs to the old channel, so editing ends while the buffer still
    // shows that channel.
    if (!d->quickEditMessageId.isNull())
        cancelQuickEditMode(this);
    // From here on channelId() returns the new id. The refresh calls below read it from there and
    // would work on the old channel if they ran earlier.
    d->buff->setChannelId(id);
    d->buff->clearHighlightedMessage();
    showOnClient(this, id);
    refreshInputBar(this);
    refreshTopicText(this);
    refreshUserListSplit(this);
    // The full mask matters when the id is null: chanLnrPropsChanged resets the tab's text and
    // icon only for All.
    chanLnrPropsChanged(this, DisListen::ChannelProps::All);
    refreshUnreadCount(this);
    // With indicators off the listener is left alone; preferencesChanged moves it to the current
    // channel when they are switched on.
    if (showTypingIndicators()) {
        d->typingListener->setChannelId(id);
        markTypingStale(this);
    }
    emojiPickerChannelChanged(this);
    // The null channel stops here, but the navigation signal and the foreground update are still
    // sent, as on the normal path.
    if (id.isNull()) {
        emit tabDataChanged(MoxTabbedDataChangeFlag::NavLoc);
        foregroundChannelsMayHaveChanged();
        return;
    }
    if (g_disManager)
        g_disManager->markChannelAsRecentlyUsed(id);
    // Without a connected user there is nothing to synchronise or fetch.
    const FlakeId user = defaultUser();
    if (!user.isNull() && g_disClient) {
        // Only private chats have their calls synchronised; the history request below is made for
        // every channel type.
        const DisChannelType type = DisCache::channelType(id);
        if (type == DisChannelType::PrivateOneToOne || type == DisChannelType::PrivateGroup)
            g_disClient->synchronizePrivateChannelCalls(user, id);
        g_disClient->channelOpened(id);
        g_disClient->askHistoryPage(DisHistoryAsk::View, DisQueuedChanFetch::MakeMostRecent(id));
    }
    // The location changed whether or not anything was fetched.
    emit tabDataChanged(MoxTabbedDataChangeFlag::NavLoc);
    foregroundChannelsMayHaveChanged();
}

void DisChannelViewImpl::refreshToolbarControls(DisChannelView* view)
{
    DisChannelViewPriv* d = P(view);
    const FlakeId channel = view->channelId();
    const bool shown = !channel.isNull();
    const auto type = DisChannelType(shown ? d->channelListener->channelType() : 0);
    // The type passed for "no channel" is 0, a plain number that could match a real type, so shown
    // is part of the test.
    const bool guildText = shown && type == DisChannelType::GuildText;

    d->channelPropertiesAction->setEnabled(guildText);
    // The action's handler listens to triggered, which setChecked does not emit, so this does not
    // lead back into setUserListEnabled.
    d->usersListAction->setChecked(d->userListEnabled);
    d->usersListAction->setEnabled(shown);
    d->emojiAction->setEnabled(shown);
    d->uploadFileAction->setEnabled(shown);
    d->pinnedMessagesAction->setEnabled(shown);
    d->composeEmbedAction->setEnabled(shown);

    const QString addUsers = QCoreApplication::translate("Discord_Chatting", "Add Users…");
    // One action serves three cases: private chats add users, guild text channels create an invite
    // if the active user may do so, and anything else gets the disabled default. The text is set
    // each time because the previous channel may have left the other wording.
    if (shown && (type == DisChannelType::PrivateOneToOne || type == DisChannelType::PrivateGroup)) {
        d->addUsersAction->setText(addUsers);
        d->addUsersAction->setEnabled(true);
    } else if (guildText) {
        d->addUsersAction->setText(QCoreApplication::translate("Discord_Chatting", "Invite…"));
        const FlakeId user = activeUser();
        d->addUsersAction->setEnabled(!user.isNull() && DisCache::userCanCreateInviteForGuildChannel(user, channel));
    } else {
        d->addUsersAction->setText(addUsers);
        d->addUsersAction->setEnabled(false);
    }
}

// Each setChecked that changes something emits toggled and so re-enters toolActionToggled. That
// ends there, because toolMode already holds the tool being checked.
void DisChannelViewImpl::refreshToolModeButtons(DisChannelView* view)
{
    DisChannelViewPriv* d = P(view);
    const bool text = d->toolMode == DisChannelToolModeType::TextSelection;
    d->arrowToolAction->setChecked(!text);
    d->textSelectToolAction->setChecked(text);
}

// Makes two independent checkable actions behave as an exclusive pair. Checking TextSelection
// while Arrow is current stores TextSelection, then unchecks Arrow; the nested call for Arrow sees
// that it is no longer current and returns.
void DisChannelViewImpl::toolActionToggled(DisChannelView* view, DisChannelToolModeType tool, bool checked)
{
    DisChannelViewPriv* d = P(view);
    if (!checked) {
        // One of the pair is always on: unchecking the current tool re-checks it.
        if (tool == d->toolMode)
            refreshToolModeButtons(view);
        return;
    }
    if (tool == d->toolMode)
        return;
    // Stored before the buttons are refreshed. With the old value still in place, the refresh
    // would uncheck the tool just chosen.
    d->toolMode = tool;
    refreshToolModeButtons(view);
    const bool selection = tool == DisChannelToolModeType::TextSelection;
    if (d->buff->textSelectionEnabled() != selection)
        d->buff->setTextSelectionEnabled(selection);
}

void DisChannelViewImpl::refreshInputBar(DisChannelView* view)
{
    DisChannelViewPriv* d = P(view);
    const FlakeId channel = view->channelId();
    if (channel.isNull()) {
        d->input->setEnabled(false);
        d->input->hide();
        // Clears the user and channel too, so the hidden input does not stay bound to the channel
        // that was left.
        d->input->setParams(FlakeId(), FlakeId());
        return;
    }
    d->input->setEnabled(true);
    d->input->show();
    d->input->setParams(activeUser(), channel);
}

void DisChannelViewImpl::refreshTopicText(DisChannelView* view)
{
    DisChannelViewPriv* d = P(view);
    if (!d->topicLabel)
        return;
    const FlakeId channel = view->channelId();
    if (channel.isNull() || !g_disClient || !g_disClient->db) {
        d->topicLabel->clear();
        return;
    }
    // Topics are looked up among guild channels only, so a private chat finds no row and the label
    // is cleared, which also removes the previous channel's topic.
    MoxStmt stmt(g_disClient->db, "select topic from guild_channel where id = ?");
    stmt.bind(1, channel);
    if (stmt.step())
        d->topicLabel->setText(stmt.colString(0));
    else
        d->topicLabel->clear();
}

// The member list exists only while it is visible: it is created on demand and deleted when
// switched off or when the channel goes away. splitterMoved relies on this when it takes a count
// of 2 to mean that the list is there.
void DisChannelViewImpl::refreshUserListSplit(DisChannelView* view)
{
    DisChannelViewPriv* d = P(view);
    const FlakeId channel = view->channelId();
    if (!channel.isNull() && d->userListEnabled) {
        if (!d->membersList) {
            auto* list = new DisChannelViewParts::MembersList(d->splitter);
            d->membersList = list;
            d->splitter->addWidget(list);
            const int width = g_preferences ? g_preferences->user_list_width : 165;
            const int total = d->splitter->contentsRect().width();
            // The list gets its stored width and the messages the rest: a total of 900 with a
            // width of 165 gives 735 and 165. If the splitter is narrower than the list, as before
            // it is laid out, the first size is held at 0 instead of going negative.
            d->splitter->setSizes({qMax(0, total - width), width});
            d->splitter->setStretchFactor(0, 1);
            d->splitter->setStretchFactor(1, 0);
            QObject::connect(list, &DisMembersListView::userDoubleClicked, view,
                [](const FlakeId& user) { DisUserProfileView::userProfileViewWindow(user); });
            // Adding the list narrows the input, which can change how its text wraps, so its
            // height is worked out again.
            if (!d->inputHeightTimer->isActive())
                d->inputHeightTimer->start();
        }
        // A list that already exists is kept and only pointed at the new channel, so a width the
        // user has dragged survives a channel change.
        d->membersList->setChannelId(channel);
        return;
    }
    if (d->membersList) {
        // Deleted at once rather than later, so the splitter is back to one widget before anything
        // else looks at its count.
        delete d->membersList.data();
        if (!d->inputHeightTimer->isActive())
            d->inputHeightTimer->start();
    }
}

void DisChannelViewImpl::usersListTriggered(DisChannelView* view, bool checked)
{
    if (checked == P(view)->userListEnabled)
        return;
    view->setUserListEnabled(checked);
}

void DisChannelViewImpl::splitterMoved(DisChannelView* view)
{
    DisChannelViewPriv* d = P(view);
    if (d->splitter->count() != 2 || !g_preferences)
        return;
    // Index 1 is the member list, since the message area was added first.
    const int width = d->splitter->widget(1)->width();
    if (g_preferences->user_list_width == width)
        return;
    // Stored at once; written once the drag has come to rest.
    g_preferences->user_list_width = width;
    d->prefsSaveTimer->start();
}

void DisChannelViewImpl::savePendingPreferences(DisChannelView* view)
{
    // The destructor also calls this while the timer is running, so the timer is stopped here to
    // prevent a second write.
    P(view)->prefsSaveTimer->stop();
    if (g_preferences)
        g_preferences->saveToSettingsFile();
}

// Brings the tab's text and icon up to date for the properties in mask and collects flags for what
// the tab has to redraw. The test for a channel uses the listener's own params, as the values come
// from the listener.
void DisChannelViewImpl::chanLnrPropsChanged(DisChannelView* view, DisListen::ChannelProps::Type mask)
{
    DisChannelViewPriv* d = P(view);
    MoxTabbedDataChangeFlags flags;
    DisChannelListener* listener = d->channelListener;
    if (!listener->params().channelId.isNull()) {
        if (mask & DisListen::ChannelProps::Name) {
            QString name = listener->channelName();
            if (name.isEmpty())
                name = EmptyNameText;
            // Compared first, so a notice that leaves the name as it was does not report a text
            // change.
            if (name != d->tabText) {
                d->tabText = name;
                flags |= MoxTabbedDataChangeFlag::Text;
            }
        }
        if (mask & DisListen::ChannelProps::Image) {
            // Images are not compared, so an image notice always reports the icon as changed.
            flags |= MoxTabbedDataChangeFlag::Icon;
            d->channelImage = listener->channelImage();
            d->tabIcon = d->channelImage.isNull() ? QIcon() : QIcon(d->channelImage.pixmap());
        }
        // The type that decides which actions are enabled comes from the same listener, so the
        // controls are refreshed along with its data.
        if (mask & (DisListen::ChannelProps::Name | DisListen::ChannelProps::Image))
            refreshToolbarControls(view);
    } else if (mask == DisListen::ChannelProps::All) {
        if (d->tabText != NoChannelText) {
            d->tabText = NoChannelText;
            flags |= MoxTabbedDataChangeFlag::Text;
        }
        if (!d->channelImage.isNull() || !d->tabIcon.isNull()) {
            d->channelImage = SharedImage();
            d->tabIcon = QIcon();
            flags |= MoxTabbedDataChangeFlag::Icon;
        }
    }
    emitDataChanged(view, flags);
}

// The channel stays the same, but its name, input and unread count can depend on who is looking,
// so each is read again for the new user. Params go first, because the listener then answers for
// that user.
void DisChannelViewImpl::activeUserIdChanged(DisChannelView* view, FlakeId user)
{
    DisChannelViewPriv* d = P(view);
    DisListen::ChannelParams params = d->channelListener->params();
    params.ownUserId = user;
    d->channelListener->setParams(params);
    chanLnrPropsChanged(view, params.props & (DisListen::ChannelProps::Name | DisListen::ChannelProps::Image));
    refreshInputBar(view);
    refreshUnreadCount(view);
}

void DisChannelViewImpl::refreshUnreadCount(DisChannelView* view)
{
    DisChannelViewPriv* d = P(view);
    const FlakeId channel = d->channelListener->params().channelId;
    const int count = channel.isNull() ? 0 : channelUnreadCount(channel);
    // Several signals lead here for the same event; only the first one that finds a new number
    // updates the badge.
    if (count == d->unreadCount)
        return;
    d->unreadCount = count;
    emitDataChanged(view, MoxTabbedDataChangeFlag::Badge);
}

void DisChannelViewImpl::unreadsChanged(DisChannelView* view, const QHash<FlakeId, int>& unreads)
{
    // The carried count can be older than the manager's: some announcements
    // arrive an event-loop turn late. Only the key is trusted.
    const FlakeId channel = view->channelId();
    if (!channel.isNull() && unreads.contains(channel))
        refreshUnreadCount(view);
}

void DisChannelViewImpl::disChanges(DisChannelView* view, const DisChanges& changes)
{
    DisChannelViewPriv* d = P(view);
    const FlakeId channel = view->channelId();
    if (channel.isNull())
        return;
    // An overflowed set is not searched item by item: the topic and the newest page are simply
    // both asked for again.
    if (changes.overflowed()) {
        refreshTopicText(view);
        if (g_disClient)
            g_disClient->askHistoryPage(DisHistoryAsk::View, DisQueuedChanFetch::MakeMostRecent(channel));
        return;
    }
    // The channel's newest page is asked again once its live stretch closed
    // (its guild away, a reset): on the next change that comes.
    if (g_disClient)
        g_disClient->askHistoryPage(DisHistoryAsk::View, DisQueuedChanFetch::MakeMostRecent(channel));
    // While the listener reports type 0, the ids are not compared and a change to any channel
    // refreshes the topic.
    const bool unknown = d->channelListener->channelType() == 0;
    for (const DisChange::Item& item : DisChange::filteredItems(&changes, DisChange::ChannelChanged)) {
        if (unknown || item.id0 == channel) {
            refreshTopicText(view);
            // One refresh reads the current topic, so further matching items would add nothing.
            return;
        }
    }
}

void DisChannelViewImpl::preferencesChanged(DisChannelView* view)
{
    DisChannelViewPriv* d = P(view);
    if (g_preferences)
        d->input->setFont(g_preferences->message_buffer);
    d->inputLineHeight = calculateInputLineHeight(view);
    if (!d->inputHeightTimer->isActive())
        d->inputHeightTimer->start();
    // Switching indicators off turns the wanted channel into the null id, which detaches the
    // listener. If the wanted id is the one already set, as after an unrelated preference change,
    // nothing is repainted.
    const FlakeId typingChannel = showTypingIndicators() ? view->channelId() : FlakeId();
    if (typingChannel != d->typingListener->channelId()) {
        d->typingListener->setChannelId(typingChannel);
        markTypingStale(view);
    }
    const bool send = !g_preferences || g_preferences->send_typing_indicators;
    d->set(DisChannelViewPriv::SendTypingIndicators, send);
    // A notice already waiting on the timer must not go out after the user has switched sending
    // off.
    if (!send)
        d->typingSendTimer->stop();
}

void DisChannelViewImpl::typingUsersChanged(DisChannelView* view)
{
    markTypingStale(view);
}

QString DisChannelViewImpl::typingTextForUsers(const QVector<FlakeId>& users, int maxTracked)
{
    const char* context = "Discord_Users_Typing";
    const bool discrim = g_preferences && g_preferences->display_discriminator;
    auto name = [discrim](FlakeId user) {
        QString text = DisCache::userName(user);
        if (discrim)
            text += DisCache::userDiscrimWithHash(user);
        return text;
    };
    const int n = users.size();
    if (n == 0)
        return QString();
    // Tested before the switch, because a list at its tracking limit may be leaving users out, and
    // an exact number or list of names could be wrong. With a limit of 10, three users are named,
    // four give "4 users are typing…" and ten give "Many users are typing…".
    if (n >= maxTracked)
        return QCoreApplication::translate(context, "Many users are typing…");
    switch (n) {
    case 1:
        return QCoreApplication::translate(context, "%1 is typing…").arg(name(users[0]));
    case 2:
        // All names go into one arg() call, which fills the places in a single pass. With chained
        // calls, a user name containing "%2" would be taken for a place to fill.
        return QCoreApplication::translate(context, "%1 and %2 are typing…").arg(name(users[0]), name(users[1]));
    case 3:
        return QCoreApplication::translate(context, "%1, %2, and %3 are typing…")
            .arg(name(users[0]), name(users[1]), name(users[2]));
    default:
        return QCoreApplication::translate(context, "%n users are typing…", nullptr, n);
    }
}

// Rebuilds the text only when it was marked stale, so repeated paints reuse it. Resetting the
// elided width to -1, which no widget has, makes tabPaintStatus shorten the new text even if the
// width is unchanged.
QString DisChannelViewImpl::typingText(DisChannelView* view)
{
    DisChannelViewPriv* d = P(view);
    if (d->has(DisChannelViewPriv::TypingTextStale)) {
        d->typingText = typingTextForUsers(d->typingListener->typingUsers(), d->typingListener->maxTrackedUsers());
        d->set(DisChannelViewPriv::TypingTextStale, false);
        d->typingTextElided.clear();
        d->typingTextElidedWidth = -1;
    }
    return d->typingText;
}

void DisChannelViewImpl::channelPropertiesTriggered(DisChannelView* view)
{
    const FlakeId channel = view->channelId();
    if (channel.isNull())
        return;
    // A channel without a guild has no guild settings to open, so the request ends quietly here.
    const FlakeId guild = DisCache::guildIdOfChannel(channel);
    if (guild.isNull())
        return;
    DisGuildAdminWindows::openGuildSettingsWindow(guild, DisGuildSettingsTarget::makeGuildChannel(channel));
}

void DisChannelViewImpl::addUsersTriggered(DisChannelView* view)
{
    const FlakeId channel = view->channelId();
    if (channel.isNull())
        return;
    // The same three cases as in refreshToolbarControls, but the type is read from the cache at
    // the time of the click.
    switch (DisCache::channelType(channel)) {
    case DisChannelType::GuildText: {
        auto* invite = new DisGuildInviteCreationPopWindow(view);
        invite->setOwnUserAndChannelId(activeUser(), channel);
        invite->show();
        invite->raise();
        break;
    }
    case DisChannelType::PrivateOneToOne:
    case DisChannelType::PrivateGroup:
        if (QWidget* picker = DisSocialWindows::createFriendsPicker(view, activeUser(), channel)) {
            // Nothing here keeps a pointer to the picker, so it has to delete itself when closed.
            picker->setAttribute(Qt::WA_DeleteOnClose);
            picker->show();
        }
        break;
    default:
        break;
    }
}

void DisChannelViewImpl::pinnedMessagesTriggered(DisChannelView* view)
{
    const FlakeId channel = view->channelId();
    if (channel.isNull())
        return;
    QWidget* pins = DisSocialWindows::createPinnedMessagesView(view, activeUser(), channel);
    if (!pins)
        return;
    WindowUtils::setupWidgetAsSimpleWindow(pins);
    // Offset from the page's window so that both title bars stay visible: a window at (100, 200)
    // puts the pins at (115, 215).
    pins->move(view->window()->pos() + QPoint(15, 15));
    pins->resize(pins->sizeHint().width(), 400);
    pins->show();
}

void DisChannelViewImpl::nearingEndOfAvailableMessages(DisChannelView* view, FlakeId below)
{
    // The log asks only what the store lacks: a hole, or what lies below
    // an oldest row that is not the beginning.
    const FlakeId channel = view->channelId();
    if (channel.isNull() || !g_disClient)
        return;
    // below is the oldest id the buffer reported, so the request continues backwards from there,
    // while setChannelId and disChanges ask for the newest page.
    g_disClient->askHistoryPage(DisHistoryAsk::View, DisQueuedChanFetch::MakeEarlierThan(channel, below));
}
