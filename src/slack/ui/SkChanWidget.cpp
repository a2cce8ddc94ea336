/*
 * Shows one Slack channel or thread as a tab: a message log above a text input, with the menus,
 * tool-bar items and dialogs that act on it. SkChanWidget answers the tab calls and hands the work
 * to SkChanWidgetPriv, whose world, channel and thread are the state the rest reads. Navigation
 * leads to bind(), which points the log, input and observers at the new place and refreshes every
 * label and action. After that, observer callbacks refresh the parts they concern and report text,
 * icon and badge changes through tabDataChanged. A non-null editedTs turns the input into an
 * editor of an existing message. build() must run before connectAll(), and both before the first
 * bind.
 */
#include "slack/ui/SkChanWidget.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "shell/MoxGo.h"
#include "slack/model/SkDo.h"
#include "slack/model/SkHistObs.h"
#include "slack/model/SkObs.h"
#include "slack/ui/SkAlignedOverlay.h"
#include "slack/ui/SkChatTextInput.h"
#include "slack/ui/SkMenu.h"
#include "slack/ui/SkMsgLog.h"
#include "slack/ui/SkPickerKey.h"
#include "slack/ui/SkPlainString.h"
#include "slack/ui/SkSideView.h"
#include "slack/ui/SkStringSub.h"
#include "slack/ui/SkTopicLabel.h"
#include "slack/ui/SkUploadFileDialog.h"
#include "toolkit/MoxEmojiPicker.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxToolButton.h"
#include "toolkit/MoxTwemojiImages.h"
#include "toolkit/VariChatInput.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLocale>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAction>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

namespace {

constexpr int TeamIconSize = 32;
constexpr int AvatarSize = 32;
// How long bind() lets the previous channel's member count stand while the new one is unknown.
constexpr int MemberCountRetryMs = 1000;
// Cast to qint32 where it is used; this is the largest value that stays positive there.
constexpr quint32 PickerAllVersions = 0x7FFFFFFF;
// 2 × count + 1 must stay inside the shell's int.
constexpr int MaxBadgeCount = (1 << 30) - 1;
// The value of the world's netState() that submit() and the fetching overlay require.
constexpr quint8 NetConnected = 2;
constexpr Sk::Obs::Chan::Props ChanProps = Sk::Obs::Chan::Type | Sk::Obs::Chan::Name | Sk::Obs::Chan::DirectUser
    | Sk::Obs::Chan::MemberCount | Sk::Obs::Chan::Muted | Sk::Obs::Chan::Topic | Sk::Obs::Chan::PinCount;

QString trC(const char* text)
{
    return QCoreApplication::translate("Slack_Channel", text);
}

QString trM(const char* text)
{
    return QCoreApplication::translate("Slack_Common_Menus", text);
}

MoxTabbedDataChangeFlags flag(MoxTabbedDataChangeFlag f)
{
    return MoxTabbedDataChangeFlags(f);
}

// Follows the user's locale, so 1234 reads "1,234" in US English.
QString countText(quint32 count)
{
    return QLocale().toString(count);
}

// One row describes one QAction. A null text or shortcut leaves that property unset, and the texts
// are stored untranslated because the table is built before a translator can be relied on.
struct ActionSpec {
    const char* text;
    const char* context; // "C" or "M"
    int shape;           // -1: no icon
    const char* shortcut;
    bool checkable;
};

// In SkChanWidget::ActionId order. The two tool actions take their texts
// from the counts.
const ActionSpec actionSpecs[SkChanWidget::ActionCount] = {
    {QT_TRANSLATE_NOOP("Slack_Common_Menus", "Channel Properties"), "M", 104, nullptr, false},
    {QT_TRANSLATE_NOOP("Slack_Common_Menus", "Channel Members"), "M", 1, nullptr, false},
    {nullptr, "M", 1, nullptr, false},
    {QT_TRANSLATE_NOOP("Slack_Common_Menus", "Pinned Messages"), "M", 201, nullptr, false},
    {nullptr, "M", 201, nullptr, false},
    {QT_TRANSLATE_NOOP("Slack_Channel", "Emoji Picker"), "C", 143, QT_TRANSLATE_NOOP("Slack_Channel", "Ctrl+Shift+E"),
        true},
    {QT_TRANSLATE_NOOP("Slack_Common_Menus", "Upload File…"), "M", 151, nullptr, false},
    {QT_TRANSLATE_NOOP("Slack_Channel", "Broadcast Replies"), "C", 235,
        QT_TRANSLATE_NOOP("Slack_Channel", "Ctrl+Shift+B"), true},
    {QT_TRANSLATE_NOOP("Slack_Channel", "Mute"), "C", -1, nullptr, true},
    {QT_TRANSLATE_NOOP("Slack_Channel", "Return to Channel"), "C", 70, nullptr, false},
};

// Just the first letter is looked at: "C" picks the Slack_Channel context, and anything else falls
// to Slack_Common_Menus. The context must match the one in the row's QT_TRANSLATE_NOOP, or the
// lookup finds no translation.
QString trSpec(const char* context, const char* text)
{
    return context[0] == 'C' ? trC(text) : trM(text);
}

} // namespace

// A QObject child of the widget, so connections made with it as receiver end when it is deleted.
// The widget's destructor deletes it explicitly, before the base class gets to its children.
struct SkChanWidgetPriv : QObject {
    template <typename O>
    struct Obs : O {
        // The way back from a callback. Callbacks are static functions that get just the base
        // observer, so they cast it to this type and read p; p must therefore be set before a
        // callback can run.
        SkChanWidgetPriv* p = nullptr;
    };

    SkChanWidget* w;
    MoxChatInputSplitter* splitter = nullptr;
    SkMsgLog* log = nullptr;
    SkChatTextInput* input = nullptr;
    VariChatInputHandler* sizer = nullptr;
    SkWspaceMenu* wspaceMenu = nullptr;
    QMenu* chanMenu = nullptr;
    // Indexed by ActionId and filled by buildActions(); the actions belong to the widget.
    QAction* acts[SkChanWidget::ActionCount] = {};
    QVector<QAction*> menuBarActions;
    // These pointers are weak because a tool bar, or the user closing a window, can destroy the
    // objects while the tab lives on. Test them before each use.
    QPointer<Sk::TopicLabel> topicLabel;
    QPointer<MoxToolBarWidgetAction> broadcastTool;
    QPointer<MoxToolBarWidgetAction> returnTool;
    QPointer<SkAlignedOverlay> overlay;
    QPointer<MoxEmojiPicker> picker;
    QTimer* memberCountTimer = nullptr;
    SkWorld world = 0;
    SkId chan;
    SkTs thread;
    // Non-null exactly while quick edit is on; it names the message that submit() will change.
    SkTs editedTs;
    Obs<Sk::Obs::World> worldObs;
    Obs<Sk::Obs::Team> teamObs;
    Obs<Sk::Obs::Chan> chanObs;
    Obs<Sk::Obs::User> userObs;
    Obs<Sk::Obs::UnreadCount> unreadObs;
    // The image tabIcon was made from, kept so that updateTabIcon() can tell a real change from a
    // repeated notification.
    SharedImage tabImage;
    QString tabText;
    QIcon tabIcon;

    explicit SkChanWidgetPriv(SkChanWidget* owner) : QObject(owner), w(owner) {}

    QAction* act(SkChanWidget::ActionId id) const { return acts[id]; }
    // Actions that need a channel test this first, since a new tab has neither world nor channel.
    bool bound() const { return world && !chan.isNull(); }
    bool inThread() const { return !thread.isNull(); }

    void build();
    void buildActions();
    void connectAll();
    void bind(SkWorld newWorld, SkId newChan, SkTs newThread);

    // Observer reactions.
    static void onWorld(Sk::Obs::World* o, Sk::Obs::World::Props changed);
    static void onChan(Sk::Obs::Chan* o, Sk::Obs::Chan::Props changed);
    static void onTeam(Sk::Obs::Team* o, Sk::Obs::Team::Props, bool);
    static void onUser(Sk::Obs::User* o, Sk::Obs::User::Props, bool);
    static void onUnread(Sk::Obs::UnreadCount* o);
    // Reads the team from worldObs, so worldObs must already be on the current world.
    void bindTeam() { teamObs.setParams(world, worldObs.team(), 0, TeamIconSize); }
    // Reads the user from chanObs, so chanObs must already be on the current channel.
    void bindUser() { userObs.setParams(world, chanObs.directUser(), 0, AvatarSize); }

    void updateTabText();
    bool updateTabIcon();
    // Empty flags send no signal, so callers may pass whatever they gathered.
    void emitData(MoxTabbedDataChangeFlags flags)
    {
        if (flags)
            emit w->tabDataChanged(flags);
    }
    void updateOverlay();
    void updateBroadcastActions();
    void updateMuteAction();
    void updateActionsByType();
    void updateTopicLabel();
    void memberCountFinalTry();
    void updatePinsCount();

    void submit();
    void enterQuickEdit();
    void leaveQuickEdit();
    void escapePressed();
    void logSelectionChanged();

    void pickerTriggered(bool checked);
    void insertPicked(const MoxEmojiPickerKey& key, bool close);
    void openSideView(Sk::SideView kind, QWidget* parent, const char* templ);
    void returnToChannel();
    SkUploadFileDialog* makeUploadDialog();
    void uploadTriggered();
};

// Creates the actions in table order, then builds the menus from them. The loop has to finish
// first, since the tooltips and menus below look actions up by id.
void SkChanWidgetPriv::buildActions()
{
    for (int i = 0; i < SkChanWidget::ActionCount; ++i) {
        const ActionSpec& s = actionSpecs[i];
        auto* a = new QAction(w);
        if (s.text)
            a->setText(trSpec(s.context, s.text));
        if (s.shape >= 0)
            a->setIcon(MoxGuiIcons::qiconOfShape(s.shape));
        a->setIconVisibleInMenu(false);
        if (s.shortcut)
            a->setShortcut(QKeySequence(trC(s.shortcut)));
        a->setCheckable(s.checkable);
        acts[i] = a;
    }
    // The tool actions have no text of their own, as theirs is a count such as "57", so the
    // tooltip borrows the menu twin's name to say what is counted.
    act(SkChanWidget::MembersToolAction)->setToolTip(act(SkChanWidget::MembersMenuAction)->text());
    act(SkChanWidget::PinsToolAction)->setToolTip(act(SkChanWidget::PinsMenuAction)->text());

    chanMenu = new QMenu(trC("&Channel"), w);
    for (auto id : {SkChanWidget::ChanPropsAction, SkChanWidget::MembersMenuAction, SkChanWidget::PinsMenuAction,
             SkChanWidget::EmojiPickerAction, SkChanWidget::UploadAction, SkChanWidget::MuteAction,
             SkChanWidget::ReturnAction, SkChanWidget::BroadcastAction})
        chanMenu->addAction(act(id));
    // Their shortcuts work while the tab has focus.
    for (auto id : {SkChanWidget::ChanPropsAction, SkChanWidget::MembersMenuAction, SkChanWidget::PinsMenuAction,
             SkChanWidget::EmojiPickerAction, SkChanWidget::UploadAction, SkChanWidget::ReturnAction,
             SkChanWidget::BroadcastAction})
        w->addAction(act(id));
    wspaceMenu = new SkWspaceMenu(w);
    wspaceMenu->setContextWidget(w);
    menuBarActions = {wspaceMenu->menuAction(), chanMenu->menuAction()};
}

// Creates the parts from the outside in: the sizer needs the splitter, log and input, and the
// observers get their callbacks last, once everything those touch exists.
void SkChanWidgetPriv::build()
{
    splitter = new MoxChatInputSplitter(w);
    splitter->setOrientation(Qt::Vertical);
    splitter->setHandleWidth(1);
    splitter->setChildrenCollapsible(false);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(splitter, 1);
    log = new SkMsgLog(splitter);
    input = new SkChatTextInput(splitter);
    // Focusing the tab puts the cursor in the input. Keys the input ignores then travel up the
    // parents to SkChanWidget::keyPressEvent().
    w->setFocusProxy(input);
    sizer = new VariChatInputHandler(this);
    // Preferences may be absent, in which case the widget's own font sizes the input.
    sizer->setup(splitter, log, input, g_preferences ? g_preferences->message_buffer : w->font());
    w->setAcceptDrops(true);
    memberCountTimer = new QTimer(this);
    memberCountTimer->setObjectName(QStringLiteral("memberCountTimer"));
    memberCountTimer->setSingleShot(true);
    memberCountTimer->setInterval(MemberCountRetryMs);
    connect(memberCountTimer, &QTimer::timeout, this, &SkChanWidgetPriv::memberCountFinalTry);
    buildActions();
    // Set before the callbacks, which dereference p without a test.
    worldObs.p = teamObs.p = chanObs.p = userObs.p = unreadObs.p = this;
    worldObs.setCallback(onWorld);
    teamObs.setCallback(onTeam);
    chanObs.setCallback(onChan);
    userObs.setCallback(onUser);
    unreadObs.setCallback(onUnread);
}

// Runs once, after build(), because it uses the actions, input, log and sizer made there.
void SkChanWidgetPriv::connectAll()
{
    using W = SkChanWidget;
    connect(act(W::ChanPropsAction), &QAction::triggered, this, [this] {
        openSideView(Sk::SideView::ChanDetails, w, QT_TRANSLATE_NOOP("Slack_Common_Menus", "Channel Properties - %1"));
    });
    // The menu action and its tool-bar twin open the same view.
    for (auto id : {W::MembersMenuAction, W::MembersToolAction})
        connect(act(id), &QAction::triggered, this, [this] {
            openSideView(Sk::SideView::ChanMembers, w, QT_TRANSLATE_NOOP("Slack_Common_Menus", "Channel Members - %1"));
        });
    for (auto id : {W::PinsMenuAction, W::PinsToolAction})
        connect(act(id), &QAction::triggered, this, [this] {
            openSideView(Sk::SideView::Pins, w->window(),
                QT_TRANSLATE_NOOP("Slack_Common_Menus", "Pinned Messages - %1"));
        });
    connect(act(W::EmojiPickerAction), &QAction::triggered, this, &SkChanWidgetPriv::pickerTriggered);
    connect(act(W::UploadAction), &QAction::triggered, this, &SkChanWidgetPriv::uploadTriggered);
    // QAction emits triggered when the user activates it and not on setChecked(), so
    // updateMuteAction() can set the check from observed state without sending a request back.
    connect(act(W::MuteAction), &QAction::triggered, this, [this](bool checked) {
        if (bound() && !inThread())
            Sk::Do::setChanMuted(world, chan, checked);
    });
    connect(act(W::ReturnAction), &QAction::triggered, this, &SkChanWidgetPriv::returnToChannel);

    connect(input, &SkChatTextInput::submitted, this, &SkChanWidgetPriv::submit);
    connect(input, &SkChatTextInput::pressedUpWithNoContent, this, &SkChanWidgetPriv::enterQuickEdit);
    connect(input, &SkChatTextInput::pressedEscape, this, &SkChanWidgetPriv::escapePressed);
    // A pasted image or file path opens the upload dialog instead of entering the text; with no
    // channel bound there is no dialog and the paste has no effect here.
    connect(input, &SkChatTextInput::imagePasted, this, [this](const QImage& image) {
        if (SkUploadFileDialog* dlg = makeUploadDialog()) {
            dlg->setDataByteArrayFromPastedImage(image);
            dlg->show();
            dlg->activateWindow();
        }
    });
    connect(input, &SkChatTextInput::filePathPasted, this, [this](const QString& path) {
        if (SkUploadFileDialog* dlg = makeUploadDialog()) {
            dlg->setFilePath(path);
            dlg->show();
            dlg->activateWindow();
        }
    });
    connect(log, &SkMsgLog::isFetchingChanged, this, [this] { updateOverlay(); });
    connect(log, &SkMsgLog::selectionChanged, this, &SkChanWidgetPriv::logSelectionChanged);
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, [this] {
            if (g_preferences)
                sizer->setFont(g_preferences->message_buffer);
        });
}

// ---- Binding ----

void SkChanWidgetPriv::bind(SkWorld newWorld, SkId newChan, SkTs newThread)
{
    // Navigating to the place already shown changes nothing, so a running quick edit, the
    // selection and the input's text survive it.
    if (newWorld == world && newChan == chan && newThread == thread)
        return;
    // Must come before the members change. An editedTs carried over would make the next submit()
    // try to edit a message of that timestamp in the new channel.
    leaveQuickEdit();
    world = newWorld;
    chan = newChan;
    thread = newThread;
    log->setParams(world, chan, thread);
    input->setParams(world, chan, thread, SkChatTextInput::AllOptions);

    // Bit 4 is the one onWorld() answers by judging the overlay again.
    worldObs.setParams(world, 1 | 2 | 4);
    // The two binds below read worldObs and chanObs, so these observers have to be moved first.
    chanObs.setParams(world, chan, ChanProps);
    bindTeam();
    bindUser();
    unreadObs.setParams(world, chan, thread);

    updateTabText();
    // The text is reported on every new binding, the icon just when its image differs: two
    // channels of one team can share an icon.
    MoxTabbedDataChangeFlags flags = flag(MoxTabbedDataChangeFlag::Text);
    if (updateTabIcon())
        flags |= MoxTabbedDataChangeFlag::Icon;
    emitData(flags);

    // The log may have signalled a fetch from setParams() above, while worldObs was still on the
    // old world, so the overlay is judged again with all observers in place.
    updateOverlay();
    updateBroadcastActions();
    updateMuteAction();
    updateActionsByType();
    updateTopicLabel();

    // Stops a wait begun for the previous channel. If the new count is known it is shown at once.
    // If not, the old number stays until onChan() brings the count or the timer runs out and
    // blanks it, so a quick answer replaces the number without an empty gap.
    memberCountTimer->stop();
    QAction* members = act(SkChanWidget::MembersToolAction);
    if (!bound())
        members->setText(QString());
    else if (chanObs.memberCount() == Sk::Obs::Chan::UnknownCount)
        memberCountTimer->start();
    else
        members->setText(countText(chanObs.memberCount()));
    updatePinsCount();

    // Custom emoji depend on the world, so a picker left open has to follow the tab.
    if (picker)
        picker->setSubsetFilter(Sk::emojiPickerSubset(world, qint32(PickerAllVersions)));
    wspaceMenu->setWorld(world);
}

// Rebinds the team on each world change, because the team id may have just become known or
// changed, and the icon depends on it.
void SkChanWidgetPriv::onWorld(Sk::Obs::World* o, Sk::Obs::World::Props changed)
{
    SkChanWidgetPriv* p = static_cast<Obs<Sk::Obs::World>*>(o)->p;
    p->bindTeam();
    if (p->updateTabIcon())
        p->emitData(flag(MoxTabbedDataChangeFlag::Icon));
    if (changed & 4)
        p->updateOverlay();
}

// Gathers the tab changes in flags and emits once at the end, so a new name and a new icon arrive
// in one signal.
void SkChanWidgetPriv::onChan(Sk::Obs::Chan* o, Sk::Obs::Chan::Props changed)
{
    using C = Sk::Obs::Chan;
    SkChanWidgetPriv* p = static_cast<Obs<C>*>(o)->p;
    MoxTabbedDataChangeFlags flags;
    if (changed & C::Name) {
        p->updateTabText();
        flags |= MoxTabbedDataChangeFlag::Text;
    }
    if (changed & (C::Type | C::DirectUser)) {
        // Before updateTabIcon(), which for type 2 takes its image from userObs.
        p->bindUser();
        if (p->updateTabIcon())
            flags |= MoxTabbedDataChangeFlag::Icon;
        p->updateActionsByType();
        // The type may arrive after binding.
        p->updateMuteAction();
    }
    if (changed & C::Topic)
        p->updateTopicLabel();
    // Also ends the wait that bind() may have started.
    if (changed & C::MemberCount)
        p->memberCountFinalTry();
    if (changed & C::PinCount)
        p->updatePinsCount();
    p->emitData(flags);
}

void SkChanWidgetPriv::onTeam(Sk::Obs::Team* o, Sk::Obs::Team::Props, bool)
{
    SkChanWidgetPriv* p = static_cast<Obs<Sk::Obs::Team>*>(o)->p;
    if (p->updateTabIcon())
        p->emitData(flag(MoxTabbedDataChangeFlag::Icon));
}

void SkChanWidgetPriv::onUser(Sk::Obs::User* o, Sk::Obs::User::Props, bool)
{
    SkChanWidgetPriv* p = static_cast<Obs<Sk::Obs::User>*>(o)->p;
    if (p->updateTabIcon())
        p->emitData(flag(MoxTabbedDataChangeFlag::Icon));
}

// Carries no number; whoever gets the signal asks tabBadge(), which reads the observer afresh.
void SkChanWidgetPriv::onUnread(Sk::Obs::UnreadCount* o)
{
    static_cast<Obs<Sk::Obs::UnreadCount>*>(o)->p->emitData(flag(MoxTabbedDataChangeFlag::Badge));
}

// A null channel gives an empty title, and a channel whose name is still empty gets the
// unknown-user text. In a thread the suffix is added to either name.
void SkChanWidgetPriv::updateTabText()
{
    if (chanObs.chan().isNull()) {
        tabText.clear();
        return;
    }
    const QString name = chanObs.displayName();
    tabText = name.isEmpty() ? Sk::unknownUserName() : Sk::chanDisplayText(chanObs.type(), name);
    if (inThread())
        tabText += trC(" [thread]");
}

// Type 2 shows the other user's avatar, the rest the team's icon. Returns true just when the image
// differs from the last one, which is what callers use to decide on an Icon signal.
bool SkChanWidgetPriv::updateTabIcon()
{
    const SharedImage image = chanObs.type() == 2 ? userObs.avatar() : teamObs.icon();
    if (image == tabImage)
        return false;
    tabImage = image;
    // No image yet means a null icon, which replaces the previous place's icon.
    tabIcon = image ? QIcon(image.pixmap()) : QIcon();
    return true;
}

// ---- Tool-bar state ----

void SkChanWidgetPriv::updateOverlay()
{
    // All three must hold: the log is fetching, the widget is in a state to carry an overlay, and
    // the world is connected. Without a connection the busy panel stays hidden even if the log
    // still counts as fetching.
    const bool show = log->isFetching() && SkAlignedOverlay::widgetHasViableStateForShowingOverlay(w)
        && worldObs.netState() == NetConnected;
    SkAlignedOverlay::showOrHideBusyPanel(overlay, show, w, log->viewport(), trC("Fetching…"));
}

// Both actions make sense just in a thread. Leaving for a channel also clears the broadcast check,
// so it is off when a thread is next opened from there; going straight from one thread to another
// leaves it as it was.
void SkChanWidgetPriv::updateBroadcastActions()
{
    const bool enabled = bound() && inThread();
    QAction* broadcast = act(SkChanWidget::BroadcastAction);
    broadcast->setEnabled(enabled);
    act(SkChanWidget::ReturnAction)->setEnabled(enabled);
    if (!enabled)
        broadcast->setChecked(false);
    // The tool items exist just after tabAddToolBarItems() and may be gone with their bar.
    if (broadcastTool)
        broadcastTool->setVisible(enabled);
    if (returnTool)
        returnTool->setVisible(enabled);
}

void SkChanWidgetPriv::updateMuteAction()
{
    QAction* mute = act(SkChanWidget::MuteAction);
    // Type 0 stands for a channel whose type has not arrived, so the action stays disabled until
    // then. A disabled action is also shown unchecked, even for a muted channel's thread.
    const bool enabled = !inThread() && chanObs.type() != 0;
    mute->setEnabled(enabled);
    mute->setChecked(enabled && chanObs.isMuted());
}

void SkChanWidgetPriv::updateActionsByType()
{
    const Sk::MaybeChanType t = chanObs.type();
    // The member list is offered for types 1 and 3, so not for type 2, the one shown with a user's
    // avatar.
    const bool members = t == 1 || t == 3;
    // Pins belong to the channel, so they are off in a thread as well as while the type is
    // unknown.
    const bool pins = t != 0 && !inThread();
    for (auto id : {SkChanWidget::MembersMenuAction, SkChanWidget::MembersToolAction}) {
        if (act(id)->isEnabled() != members)
            act(id)->setEnabled(members);
    }
    for (auto id : {SkChanWidget::PinsMenuAction, SkChanWidget::PinsToolAction}) {
        if (act(id)->isEnabled() != pins)
            act(id)->setEnabled(pins);
    }
}

void SkChanWidgetPriv::updateTopicLabel()
{
    // There is no label before the tab gets a tool bar; tabAddToolBarItems() calls this again and
    // so picks up a topic that came earlier.
    if (!topicLabel)
        return;
    topicLabel->setWorld(world);
    topicLabel->setText(chanObs.topicText());
}

// Reached from the timer and from onChan(), whichever comes first. A count still unknown blanks
// the text, which removes the previous channel's number.
void SkChanWidgetPriv::memberCountFinalTry()
{
    memberCountTimer->stop();
    const quint32 count = chanObs.memberCount();
    act(SkChanWidget::MembersToolAction)
        ->setText(!bound() || count == Sk::Obs::Chan::UnknownCount ? QString() : countText(count));
}

void SkChanWidgetPriv::updatePinsCount()
{
    const quint32 count = chanObs.pinCount();
    // Unknown is kept apart from zero: a known 0 is shown as "0", an unknown count as nothing.
    const bool known = bound() && !inThread() && count != Sk::Obs::Chan::UnknownCount;
    act(SkChanWidget::PinsToolAction)->setText(known ? countText(count) : QString());
}

// ---- Sending and quick edit ----

void SkChanWidgetPriv::submit()
{
    // Returns without clearing, so the typed text stays in the input for another attempt.
    if (!bound() || worldObs.netState() != NetConnected || !input->hasSendPerms())
        return;
    const QString text = input->dehumanizedPlainText();
    // Tested before the slash check, so an edited text that starts with "/" is saved as an edit
    // and not run as a command.
    if (!editedTs.isNull()) {
        // The edit request itself drops an empty text; quick edit ends anyway.
        Sk::Do::editMessage(world, chan, editedTs, text);
        leaveQuickEdit();
        return;
    }
    if (text.isEmpty())
        return;
    // Commands work in a channel, not in a thread, where the text goes out as a message. A lone
    // "/" is a message too.
    if (!inThread() && text.startsWith(QLatin1Char('/')) && text.size() >= 2) {
        // For "/topic new plan" the space is at 6, giving the command "/topic" and the argument
        // "new plan". "/away" has no space (-1), so all of it is the command and the argument is
        // empty. The command keeps its slash.
        const int space = text.indexOf(QLatin1Char(' '));
        const QString command = space >= 1 ? text.left(space) : text;
        const QString argument = space >= 1 ? text.mid(space + 1) : QString();
        Sk::Do::hack_sendCram(world, chan, command, argument);
        input->clear();
        return;
    }
    // The inThread() test keeps the flag false for channel messages whatever the check says.
    const bool broadcast = inThread() && act(SkChanWidget::BroadcastAction)->isChecked();
    Sk::Do::sendMessage(world, chan, thread, text, broadcast);
    input->clear();
}

void SkChanWidgetPriv::enterQuickEdit()
{
    // A second Up during an edit must not replace the message being edited.
    if (!editedTs.isNull() || !bound() || !input->hasSendPerms())
        return;
    SkTs ts;
    QString text;
    if (!Sk::hack_getQuickEditMessage(world, chan, thread, &ts, &text) || ts.isNull())
        return;
    // Set before the selection is moved, so that logSelectionChanged() compares against this
    // message and lets the edit go on.
    editedTs = ts;
    input->setModeIndicator(SkChatTextInput::EditingIndicator);
    input->setUnparsedText(text);
    input->moveCursor(QTextCursor::End);
    log->setSelection(Sk::MsgLogKey{1, ts.value()});
    // Marks the selected message as the one being edited; leaveQuickEdit() puts the normal border
    // back.
    log->setSelectionBorderMode(SkMsgLog::SelBorderQuickEdit);
}

// Can be called at any time; with no edit running it at most resets the border and leaves the
// input's text alone.
void SkChanWidgetPriv::leaveQuickEdit()
{
    if (!editedTs.isNull()) {
        input->clear();
        input->setModeIndicator(SkChatTextInput::NoIndicator);
        // Clears the selection just if it is still the edited message, so a message the user has
        // picked instead stays selected. If clearing signals at once, logSelectionChanged() calls
        // back in here; that nested call finds the selection gone, finishes the edit, and the rest
        // of this one repeats settled values.
        if (log->selection() == Sk::MsgLogKey{1, editedTs.value()})
            log->clearSelection();
        editedTs = SkTs();
    }
    if (log->selectionBorderMode() != SkMsgLog::SelBorderNormal)
        log->setSelectionBorderMode(SkMsgLog::SelBorderNormal);
}

// One press does one thing: during an edit it drops the edit, otherwise it clears the log's
// selection.
void SkChanWidgetPriv::escapePressed()
{
    if (!editedTs.isNull())
        leaveQuickEdit();
    else
        log->clearSelection();
}

// Selecting any other message, or none, ends the edit and discards its text.
void SkChanWidgetPriv::logSelectionChanged()
{
    if (!editedTs.isNull() && log->selection() != Sk::MsgLogKey{1, editedTs.value()})
        leaveQuickEdit();
}

// ---- Picker, windows, uploads ----

void SkChanWidgetPriv::pickerTriggered(bool checked)
{
    QAction* a = act(SkChanWidget::EmojiPickerAction);
    if (checked) {
        // An open picker is brought forward instead of a second one being made.
        if (picker) {
            picker->window()->activateWindow();
            picker->window()->raise();
        } else {
            picker = MoxEmojiPicker::createAndShowPopup(Sk::emojiPickerSubset(world, qint32(PickerAllVersions)), w);
            if (picker) {
                picker->setWindowTitle(trC("Emoji"));
                // Keeps the check in step when the popup goes by other means than this action.
                // setChecked() does not emit triggered, so this does not lead back here.
                connect(picker.data(), &QObject::destroyed, a, [a] { a->setChecked(false); });
                connect(picker.data(), &MoxEmojiPicker::picked, this, &SkChanWidgetPriv::insertPicked);
            }
        }
    } else if (picker) {
        picker->close();
    }
    if (a->isChecked() != checked)
        a->setChecked(checked);
}

// Inserts the emoji as its shortcode between colons, so the name "smile" becomes ":smile:". A key
// with no name inserts nothing, yet a requested close is still carried out.
void SkChanWidgetPriv::insertPicked(const MoxEmojiPickerKey& key, bool close)
{
    QString name;
    if (key.kind == MoxEmojiPickerKey::SlackCustom)
        name = Sk::custEmojiOfPickerKey(key).name();
    else if (key.kind == MoxEmojiPickerKey::Twemoji && g_twemojiImages)
        name = g_twemojiImages->findShortcodeForRowId(int(key.rowId));
    if (!name.isEmpty())
        input->insertPlainText(QLatin1Char(':') + name + QLatin1Char(':'));
    if (close && picker)
        picker->close();
}

// templ is the untranslated source text from the Slack_Common_Menus context; it is translated here
// and its %1 is filled with the channel's name.
void SkChanWidgetPriv::openSideView(Sk::SideView kind, QWidget* parent, const char* templ)
{
    if (!bound())
        return;
    // Copied for the title's lambda, which can run long after this tab has moved to another
    // channel; the window has to keep the name of the channel it was opened for.
    const SkWorld wld = world;
    const SkId c = chan;
    QWidget* view = Sk::createSideView(kind, wld, c, parent);
    if (kind == Sk::SideView::ChanDetails)
        view->setContentsMargins(10, 10, 10, 10);
    if (auto* frame = qobject_cast<QFrame*>(view); frame && kind == Sk::SideView::Pins)
        frame->setFrameStyle(0);
    Sk::openAsLiveTitledSubWindow(view, trM(templ), [wld, c](Sk::StringSub* s) { s->arg_chanName(wld, c); });
}

// Asks for the channel as a navigation in the current tab instead of calling bind() directly, so
// the move goes the same way as other location changes.
void SkChanWidgetPriv::returnToChannel()
{
    if (bound() && inThread())
        MoxGo::openNavLoc(MoxNavLoc::slackChannel(world, chan), MoxGo::OpenMode::CurrentTab, w);
}

// Returns a dialog set to the current place but without a file and not yet shown; the caller
// supplies the file and shows it. Returns null when no channel is bound.
SkUploadFileDialog* SkChanWidgetPriv::makeUploadDialog()
{
    if (!bound())
        return nullptr;
    auto* dlg = new SkUploadFileDialog(w->window());
    dlg->setWorld(world);
    dlg->setChannel(chan);
    // In a channel the file is shared there. In a thread, sharing to the channel follows the
    // Broadcast Replies check, as it does for messages.
    bool share = true;
    if (inThread()) {
        dlg->setThread(thread);
        share = act(SkChanWidget::BroadcastAction)->isChecked();
    }
    dlg->setShareToChannel(share);
    return dlg;
}

void SkChanWidgetPriv::uploadTriggered()
{
    if (!bound())
        return;
    const QString path = QFileDialog::getOpenFileName(w, act(SkChanWidget::UploadAction)->text());
    // The user cancelled the file dialog.
    if (path.isEmpty())
        return;
    SkUploadFileDialog* dlg = makeUploadDialog();
    dlg->setFilePath(path);
    dlg->show();
    dlg->activateWindow();
}

// ---- The widget ----

SkChanWidget::SkChanWidget(QWidget* parent) : QWidget(parent), d(new SkChanWidgetPriv(this))
{
    d->build();
    d->connectAll();
    // A fresh tab needs these calls because bind() returns early for an empty place, the state the
    // tab starts in; without them the actions would keep QAction's default of enabled.
    d->updateBroadcastActions();
    d->updateMuteAction();
    d->updateActionsByType();
}

// Deleting d here also destroys the observers, so none can call back into a half-destroyed widget.
// QObject takes a deleted child off its parent's list, so the base class does not delete it again.
SkChanWidget::~SkChanWidget()
{
    // The picker is a separate popup, so its signals to d are cut before d goes.
    if (d->picker)
        disconnect(d->picker.data(), nullptr, d, nullptr);
    if (d->picker)
        disconnect(d->picker.data(), nullptr, this, nullptr);
    // Handed to a tool bar, the label is the tool bar's.
    if (d->topicLabel && !d->topicLabel->parent())
        delete d->topicLabel.data();
    delete d;
    d = nullptr;
}

SkWorld SkChanWidget::world() const
{
    return d->world;
}
SkId SkChanWidget::channel() const
{
    return d->chan;
}
SkTs SkChanWidget::thread() const
{
    return d->thread;
}

void SkChanWidget::setWorldAndChanAndThread(SkWorld world, SkId chan, SkTs thread)
{
    d->bind(world, chan, thread);
}

void SkChanWidget::setWorldAndChannel(SkWorld world, SkId chan)
{
    d->bind(world, chan, SkTs());
}

// Locations of other services or other Slack views are ignored and the tab stays where it is.
void SkChanWidget::tabSetNavLoc(const MoxNavLoc& loc)
{
    if (loc.type != MoxNav::Type::Slack)
        return;
    if (loc.skView == MoxNav::SlackView::Thread)
        d->bind(loc.skWorld, loc.skChannel, loc.skThread);
    else if (loc.skView == MoxNav::SlackView::Channel)
        d->bind(loc.skWorld, loc.skChannel, SkTs());
}

QString SkChanWidget::tabText()
{
    return d->tabText;
}
QIcon SkChanWidget::tabIcon()
{
    return d->tabIcon;
}

int SkChanWidget::tabBadge()
{
    return badgeOf(d->unreadObs.unreadCount(), d->unreadObs.unreadHasPlus());
}

// Packs the count and the plus into one int: the lowest bit is the plus, the rest the count. 5
// gives 10 and "5+" gives 11; a negative count is taken as 0. The largest count with a plus gives
// 2147483647, the top of a 32-bit int.
int SkChanWidget::badgeOf(int count, bool hasPlus)
{
    return 2 * qBound(0, count, MaxBadgeCount) + (hasPlus ? 1 : 0);
}

QVector<QAction*> SkChanWidget::tabMenuBarActions()
{
    return d->menuBarActions;
}

// The reverse of tabSetNavLoc(): passing the result back to it binds the same place.
MoxNavLoc SkChanWidget::tabNavLoc() const
{
    if (!d->bound())
        return MoxNavLoc::none();
    return d->inThread() ? MoxNavLoc::slackThread(d->world, d->chan, d->thread)
                         : MoxNavLoc::slackChannel(d->world, d->chan);
}

// Must admit the same two views that tabSetNavLoc() handles; one accepted here but not handled
// there would leave the old channel showing.
bool SkChanWidget::tabAcceptsNavLoc(const MoxNavLoc& loc) const
{
    return loc.type == MoxNav::Type::Slack
        && (loc.skView == MoxNav::SlackView::Channel || loc.skView == MoxNav::SlackView::Thread);
}

void SkChanWidget::tabNavBegin(const MoxNavLoc& loc, MoxTabNavBeginOpts& opts)
{
    // The baton carries the text of the tab being left. It is restored after the binding, since
    // bind() resets the input for the new channel and may clear it.
    const MoxTabInputBaton::Taken taken = MoxTabInputBaton::take(opts.baton);
    tabSetNavLoc(loc);
    // Plain text only: the old input's mention tokens stay behind.
    MoxTabInputBaton::restore(d->input, taken);
}

void SkChanWidget::tabNavUpdate(const MoxNavLoc& loc, MoxTabNavUpdateOpts&)
{
    tabSetNavLoc(loc);
}

// The other half of tabNavBegin(): leaves the input's content for the tab that takes over.
void SkChanWidget::tabNavEnd(MoxTabNavEndOpts& opts)
{
    MoxTabInputBaton::put(opts.baton, d->input);
}

void SkChanWidget::tabAddToolBarItems(QToolBar* bar)
{
    // A tab can be given a new tool bar, so a label from an earlier call is removed first;
    // deleting null does nothing.
    delete d->topicLabel.data();
    d->topicLabel = new Sk::TopicLabel;
    d->topicLabel->setContentsMargins(5, 0, 5, 0);
    d->topicLabel->setBackgroundRole(QPalette::Window);
    // Fills the new label from the observer, as the topic may have arrived long before the bar.
    d->updateTopicLabel();
    bar->addWidget(d->topicLabel);

    // The items belong to the bar while the actions they wrap belong to the widget, so a discarded
    // bar leaves the actions intact. minDigits 0 leaves the minimum width unset.
    auto addTool = [this, bar](ActionId id, bool showText, int minDigits) {
        auto* item = new MoxToolBarWidgetAction(d->act(id), bar);
        item->setShowText(showText);
        if (minDigits)
            item->setMinDigitHack(minDigits);
        bar->addAction(item);
        return item;
    };
    addTool(MembersToolAction, true, 3);
    addTool(PinsToolAction, true, 2);
    bar->addSeparator();
    d->broadcastTool = addTool(BroadcastAction, true, 0);
    // Hidden until updateBroadcastActions() at the end shows both items if the tab is on a thread.
    d->broadcastTool->setVisible(false);
    d->returnTool = addTool(ReturnAction, false, 0);
    d->returnTool->setVisible(false);
    addTool(ChanPropsAction, false, 0);
    addTool(UploadAction, false, 0);
    // The workspace menu may have no files action; the bar then goes without it.
    if (QAction* files = d->wspaceMenu->filesListAction()) {
        auto* item = new MoxToolBarWidgetAction(files, bar);
        bar->addAction(item);
    }
    addTool(EmojiPickerAction, false, 0);
    d->updateBroadcastActions();
}

QAction* SkChanWidget::action(ActionId id) const
{
    return d->act(id);
}
SkMsgLog* SkChanWidget::messageLog() const
{
    return d->log;
}
SkChatTextInput* SkChanWidget::chatInput() const
{
    return d->input;
}
SkTs SkChanWidget::quickEditTs() const
{
    return d->editedTs;
}
SkAlignedOverlay* SkChanWidget::fetchingOverlay() const
{
    return d->overlay.data();
}
MoxEmojiPicker* SkChanWidget::emojiPicker() const
{
    return d->picker.data();
}

// The base class goes first, so the overlay is judged by the widget's state after the event.
bool SkChanWidget::event(QEvent* e)
{
    const bool r = QWidget::event(e);
    if (SkAlignedOverlay::eventChangesViability(e))
        d->updateOverlay();
    return r;
}

// Lets the log be scrolled and copied from the keyboard though focus sits in the input. End counts
// just without modifiers, while the page keys work with any.
void SkChanWidget::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_End && e->modifiers() == Qt::NoModifier) {
        d->log->scrollEnd();
    } else if (e->key() == Qt::Key_PageDown) {
        d->log->scrollPageDown();
    } else if (e->key() == Qt::Key_PageUp) {
        d->log->scrollPageUp();
    } else if (e->matches(QKeySequence::Copy)) {
        // Copy is accepted even with nothing selected, so it goes no further up; the clipboard is
        // then left as it was.
        if (d->log->hasSelection())
            d->log->copySelectionToClipboard();
    } else {
        e->ignore();
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
}

namespace {
// Gives the path of the first local file and ignores the rest, so of a web link and two files the
// first file is taken. Null data or no local file gives an empty string.
QString firstLocalFile(const QMimeData* mime)
{
    if (!mime)
        return QString();
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            return url.toLocalFile();
    }
    return QString();
}
} // namespace

// Without acceptance here Qt sends no drop, so text and web links cannot be dropped on the tab
// itself.
void SkChanWidget::dragEnterEvent(QDragEnterEvent* e)
{
    if (!firstLocalFile(e->mimeData()).isEmpty())
        e->acceptProposedAction();
}

void SkChanWidget::dropEvent(QDropEvent* e)
{
    // Looked up again, since the drop is a separate event with its own data.
    const QString path = firstLocalFile(e->mimeData());
    if (path.isEmpty())
        return;
    e->acceptProposedAction();
    if (SkUploadFileDialog* dlg = d->makeUploadDialog()) {
        dlg->setFilePath(path);
        dlg->show();
        dlg->activateWindow();
    }
}
