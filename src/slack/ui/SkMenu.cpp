/*
 * Builds the menus and reusable actions for messages, users, overflow elements and workspaces,
 * with the windows they open. Handlers hold ids by value and reach the context widget through a
 * QPointer, because it may be gone by the time an action is chosen. A choice then sends a request
 * through Sk::Do, navigates through MoxGo or opens a window. Labels with user or team names are
 * refreshed by observers, so they follow changes while a menu exists. Direct Message first needs a
 * conversation id, which a short-lived QueryObj fetches before it navigates.
 */
#include "slack/ui/SkMenu.h"

#include "shell/MoxGo.h"
#include "slack/model/SkCache.h"
#include "slack/model/SkDo.h"
#include "slack/model/SkQuery.h"
#include "slack/session/SkNet.h"
#include "slack/ui/SkAppPopups.h"
#include "slack/ui/SkBanner.h"
#include "slack/ui/SkEmojiRepair.h"
#include "slack/ui/SkMsgEdit.h"
#include "slack/ui/SkPickerKey.h"
#include "slack/ui/SkPlainString.h"
#include "slack/ui/SkSideView.h"
#include "slack/ui/SkStringSub.h"
#include "toolkit/MoxEmojiPicker.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxMiscMenus.h"
#include "toolkit/WindowUtils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QMessageBox>

namespace {

QString trM(const char* text)
{
    return QCoreApplication::translate("Slack_Common_Menus", text);
}

QIcon shapeIcon(int shape)
{
    return MoxGuiIcons::qiconOfShape(Orvo::Type(shape));
}

// Serves two jobs, chosen by loadText. With text, it edits the message at ts; with null, it sends
// a new message with ts as the thread to reply to and shows the broadcast check box. The context
// must not be null, so callers test their QPointer first.
void openMsgEditWindow(QWidget* context, const QString& title, const QString& acceptText, SkWorld world, SkId chan,
    SkTs ts, const QString* loadText)
{
    auto* edit = new SkMsgEdit(context->window());
    edit->setAttribute(Qt::WA_DeleteOnClose);
    // The window flag makes the editor a separate window although it has a parent, which still
    // owns it.
    edit->setWindowFlag(Qt::Window);
    edit->setWindowTitle(title);
    edit->setAcceptButtonText(acceptText);
    edit->setShowBcastCheck(!loadText);
    edit->setParams(world, chan);
    edit->adjustSize();
    if (loadText)
        edit->setUnparsedText(*loadText);
    QObject::connect(edit, &SkMsgEdit::canceled, edit, &QWidget::close);
    // The handler keeps this flag and not loadText, which points to a string owned by the caller
    // that may be gone when the user submits.
    const bool editing = loadText != nullptr;
    QObject::connect(edit, &SkMsgEdit::submitted, edit, [edit, ts, editing] {
        if (editing)
            Sk::Do::editMessage(edit->world(), edit->chan(), ts, edit->text());
        else
            Sk::Do::sendMessage(edit->world(), edit->chan(), ts, edit->text(), edit->isBcastChecked());
        edit->close();
    });
    edit->show();
}

// Each pick is turned into a reaction name by the kind of its key. A key of another kind, or one
// without a name, leaves the name empty and sends nothing. The picker stays open for more picks
// until one arrives with close set.
void openAddReactionPicker(QWidget* context, SkWorld world, SkId chan, SkTs ts)
{
    QPointer<MoxEmojiPicker> picker = MoxEmojiPicker::createAndShowPopup(Sk::emojiPickerSubset(world, 10), context);
    picker->setWindowTitle(trM("Add Emoji Reaction"));
    QObject::connect(picker, &MoxEmojiPicker::picked, picker,
        [picker, world, chan, ts](const MoxEmojiPickerKey& key, bool close) {
            QString name;
            if (key.kind == MoxEmojiPickerKey::SlackCustom)
                name = Sk::custEmojiOfPickerKey(key).textForRxn();
            else if (key.kind == MoxEmojiPickerKey::Twemoji)
                name = Sk::twemojiRowIdToSlackifiedText(int(key.rowId));
            if (!name.isEmpty())
                Sk::Do::addRemEmojiRxn(world, chan, ts, name, true);
            if (close && picker)
                picker->close();
        });
}

void openSharePrompt(QWidget* context, SkWorld world, SkId chan, SkTs ts)
{
    auto* prompt = new SkMsgSharePrompt(context->window());
    prompt->setWindowTitle(trM("Share Message"));
    prompt->setParams(world, chan, ts);
    WindowUtils::setupWidgetAsSimpleWindow(prompt);
    QObject::connect(prompt, &SkMsgSharePrompt::finished, prompt, &QWidget::close);
    prompt->adjustSize();
    WindowUtils::showRaiseActivateWindow(prompt);
}

} // namespace

namespace Sk {

// Gives w a title that follows changes in the names it contains. args fills the placeholders of
// templ, for example the user name for "Member - %1". The StringSub is a child of w, so the two go
// together.
void openAsLiveTitledSubWindow(QWidget* w, const QString& templ, const std::function<void(StringSub*)>& args)
{
    auto* sub = new StringSub(w);
    sub->setInput(templ);
    args(sub);
    QObject::connect(sub, &StringSub::outputChanged, w, &QWidget::setWindowTitle);
    // Comes after the connect, so the title is already set when the window opens.
    sub->emitOutputChanged();
    WindowUtils::openWidgetAsSubWindow(w);
}

// Returns true for a left or middle press on a URL of whatever type, even one that leads to no
// action. A right press shows the context menu and returns false, as do other buttons and a null
// widget.
bool mousePressInWidgetOnUrl(SkWorld world, QWidget* widget, const QString& url, const QPoint& globalPos,
    Qt::MouseButton button)
{
    if (!widget)
        return false;
    const ChatUrl parsed = ChatUrl::parseChatUrl(url);
    if (button == Qt::LeftButton || button == Qt::MiddleButton) {
        switch (parsed.type) {
        case ChatUrl::ChatAction:
            Do::sendChatAction(world, parsed.id, parsed.action);
            break;
        case ChatUrl::AllowedScheme:
            QDesktopServices::openUrl(QUrl(url));
            break;
        case ChatUrl::UnknownScheme: {
            // The box runs its own event loop, so it is put off until this mouse press has been
            // handled. With the widget as the timer's context, the call is dropped if the widget
            // is destroyed first.
            QPointer<QWidget> guard = widget;
            const QString scheme = parsed.scheme;
            QTimer::singleShot(0, widget, [guard, scheme] {
                // The scheme comes from message text: never read it as markup.
                // The widget may go while the box is open, and the box with it.
                const QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Information, trM("Unsafe URL"),
                    trM("The URL scheme\n%1\nis not whitelisted. Left-clicking on it is disabled. If you "
                        "still want to open it, right-click on the URL and copy it to your clipboard, "
                        "and open it with your web browser.")
                        .arg(scheme),
                    QMessageBox::Ok, guard);
                box->setTextFormat(Qt::PlainText);
                box->exec();
                if (box)
                    box->deleteLater();
            });
            break;
        }
        // Other URL types do nothing, but the press still counts as handled below.
        default:
            break;
        }
        return true;
    }
    if (button == Qt::RightButton)
        MoxMiscContextMenus::showUrlContextMenu(QUrl(url), globalPos, widget, parsed.type != ChatUrl::AllowedScheme);
    return false;
}

// Turns the own user's flag bits into a rank from 1 to 4, testing the strongest bit first: flags
// 12 (8 and 4) give 4, flags 6 (4 and 2) give 3, and 2 alone gives 1. With none of these bits, or
// no cache for the world, the result is 2, so bit 2 lowers the rank. The message menu lets ranks
// above 2 delete the messages of others.
int ownUserRole(SkWorld world)
{
    const SkCacheRef cache = getWorldCache(world);
    quint8 flags = 0;
    if (cache) {
        CacheLoad::User req;
        // The cache writes through this pointer into the local variable, which must outlive the
        // call.
        req.flags = &flags;
        cache->userLoad(getWorldUser(world), req);
    }
    if (flags & 8)
        return 4;
    if (flags & 4)
        return 3;
    if (flags & 2)
        return 1;
    return 2;
}

// Fills the menu from the message's state at this moment. The pinned and subscribed states are
// captured with the labels, so a click does what its label said even if the state changed while
// the menu was open. The connections use the menu as context and end with it. Ephemeral messages
// can be copied and dismissed, but not edited, shared, pinned or given reactions.
void addNormalMsgQActions(QMenu* menu, QWidget* contextWidget, SkWorld world, SkId chan, SkId author, SkTs ts,
    SkTs threadTs, const QString& text, MsgFlags::Type flags)
{
    const QPointer<QWidget> ctx = contextWidget;
    const bool ephemeral = flags & MsgFlags::Ephemeral;
    const bool pinned = flags & MsgFlags::Pinned;
    // Without the null test, a message with no author would count as own whenever the world's user
    // is null too.
    const bool own = !author.isNull() && author == getWorldUser(world);

    QAction* copy = menu->addAction(trM("Copy Message to Clipboard"));
    // The stored text is resolved to plain text on the click, not when the menu is built.
    QObject::connect(copy, &QAction::triggered, menu, [world, text] {
        QGuiApplication::clipboard()->setText(resolvePlainStringImmediately(world, text), QClipboard::Clipboard);
    });

    QAction* edit = menu->addAction(trM("Edit Message…"));
    edit->setEnabled(!ephemeral && own);
    if (edit->isEnabled())
        QObject::connect(edit, &QAction::triggered, menu, [ctx, world, chan, ts, text] {
            if (ctx)
                openMsgEditWindow(ctx, trM("Edit Message"), trM("Apply"), world, chan, ts, &text);
        });

    QAction* react = menu->addAction(trM("Add Reaction…"));
    react->setEnabled(!ephemeral);
    if (!ephemeral)
        QObject::connect(react, &QAction::triggered, menu,
            [ctx, world, chan, ts] { openAddReactionPicker(ctx.data(), world, chan, ts); });

    QAction* share = menu->addAction(trM("Share…"));
    share->setEnabled(!ephemeral);
    if (!ephemeral)
        QObject::connect(share, &QAction::triggered, menu, [ctx, world, chan, ts] {
            if (ctx)
                openSharePrompt(ctx, world, chan, ts);
        });

    QAction* pin = menu->addAction(pinned ? trM("Unpin Message") : trM("Pin Message"));
    pin->setEnabled(!ephemeral);
    // The last argument means add: a pinned message passes false and is unpinned.
    QObject::connect(pin, &QAction::triggered, menu,
        [world, chan, ts, pinned] { Do::addRemPin(world, chan, ts, !pinned); });

    if (!threadTs.isNull()) {
        QAction* open = menu->addAction(trM("Open Thread"));
        QObject::connect(open, &QAction::triggered, menu, [ctx, world, chan, threadTs] {
            MoxGo::openNavLoc(MoxNavLoc::slackThread(world, chan, threadTs), MoxGo::OpenMode::CurrentTab, ctx.data());
        });
        // Both stay false when the world has no cache, which leaves the subscribe action disabled.
        bool exists = false, subscribed = false;
        if (const SkCacheRef cache = getWorldCache(world))
            cache->threadInfoIsSubscribed(chan, threadTs, &exists, &subscribed);
        QAction* sub = menu->addAction(subscribed ? trM("Unsubscribe from Thread") : trM("Subscribe to Thread"));
        sub->setEnabled(exists);
        QObject::connect(sub, &QAction::triggered, menu,
            [world, chan, threadTs, subscribed] { Do::addRemThreadSubscr(world, chan, threadTs, !subscribed); });
    } else {
        // The message has no thread yet, so its own ts is passed as the thread to reply to.
        QAction* reply = menu->addAction(trM("Reply and Start Thread…"));
        reply->setEnabled(!ephemeral);
        QObject::connect(reply, &QAction::triggered, menu, [ctx, world, chan, ts] {
            if (ctx)
                openMsgEditWindow(ctx, trM("Start Thread"), trM("Reply"), world, chan, ts, nullptr);
        });
        // A disabled placeholder, as there is no thread to subscribe to.
        menu->addAction(trM("Subscribe to Thread"))->setEnabled(false);
    }

    menu->addSeparator();
    QAction* del = menu->addAction(ephemeral ? trM("Dismiss Message") : trM("Delete Message"));
    // The role is looked up last, so the cache is not read for ephemeral or own messages.
    // Otherwise rank 3 or 4 is needed.
    del->setEnabled(ephemeral || own || ownUserRole(world) > 2);
    if (del->isEnabled())
        QObject::connect(del, &QAction::triggered, menu, [world, chan, ts, ephemeral] {
            if (!world || chan.isNull() || ts.isNull())
                return;
            if (ephemeral)
                Do::deleteEphemMessage(world, chan, ts);
            else
                Do::deleteMessage(world, chan, ts);
        });
}

// The target the two actions work on. It is created as a child of UserCommonQActions and is
// deleted with it.
struct UserCommonQActions::Priv : QObject {
    using QObject::QObject;
    SkWorld world = 0;
    SkId user;
    QPointer<QWidget> context;
    QAction* dm = nullptr;
    QAction* details = nullptr;
};

UserCommonQActions::UserCommonQActions(QObject* parent) : QObject(parent), d(new Priv(this))
{
    d->dm = new QAction(shapeIcon(135), trM("Direct Message"), this);
    d->dm->setIconVisibleInMenu(false);
    d->dm->setEnabled(false);
    d->details = new QAction(trM("Member Details"), this);
    // The handlers read d when triggered, not when connected, so one set of actions follows later
    // calls of setWorldAndUser() and setContextWidget().
    connect(d->dm, &QAction::triggered, this, [this] {
        if (!d->world || d->user.isNull() || !d->context)
            return;
        // The query object belongs to the context widget and goes with it. Otherwise it deletes
        // itself, so no pointer to it is kept.
        auto* q = new SkMenuImpl::QueryObj(d->context);
        q->start(d->world, d->user);
    });
    connect(d->details, &QAction::triggered, this, [this] {
        if (!d->world || d->user.isNull())
            return;
        const SkWorld world = d->world;
        const SkId user = d->user;
        // A context that has gone is passed on as a null parent; unlike Direct Message, this
        // action does not need one.
        QWidget* w = createSideView(SideView::MemberDetails, world, user, d->context.data());
        w->setContentsMargins(10, 10, 10, 10);
        openAsLiveTitledSubWindow(w, trM("Member - %1"), [world, user](StringSub* s) { s->arg_userName(world, user); });
    });
}

UserCommonQActions::~UserCommonQActions() = default;

SkWorld UserCommonQActions::world() const
{
    return d->world;
}
SkId UserCommonQActions::user() const
{
    return d->user;
}
QWidget* UserCommonQActions::contextWidget() const
{
    return d->context.data();
}
void UserCommonQActions::setContextWidget(QWidget* w)
{
    d->context = w;
}
QAction* UserCommonQActions::dmAction() const
{
    return d->dm;
}
QAction* UserCommonQActions::memberDetailsAction() const
{
    return d->details;
}

void UserCommonQActions::setWorldAndUser(SkWorld world, SkId user)
{
    if (world == d->world && user == d->user)
        return;
    d->world = world;
    d->user = user;
    // Direct Message needs both a nonzero world and a user, so setting either back to empty
    // disables it again.
    d->dm->setEnabled(world && !user.isNull());
}

// An action whose text is a template filled with the user's current name. The observer's callback
// gets only the base observer, so NameObs carries a pointer back to the action to be refreshed.
UserSimpleAction::UserSimpleAction(QObject* parent) : QAction(parent)
{
    m_obs.action = this;
    m_obs.setCallback(
        [](Sk::Obs::User* o, Sk::Obs::User::Props, bool) { static_cast<NameObs*>(o)->action->refresh(); });
    refresh();
}

UserSimpleAction::~UserSimpleAction() = default;

void UserSimpleAction::setWorldAndUser(SkWorld world, SkId user)
{
    if (world == m_obs.world() && user == m_obs.user())
        return;
    m_obs.setParams(world, user, Sk::Obs::User::AutoName, 0);
    // Shows the name the observer has now, without waiting for its first callback.
    refresh();
}

void UserSimpleAction::setTemplate(const QString& templ)
{
    m_templ = templ;
    refresh();
}

// A name in a label template: never empty, and its "&" shown as such.
static QString nameLabel(const QString& templ, const QString& name)
{
    return templ.arg(escapedAmpToDoubleAmp(QString(name.isEmpty() ? unknownUserName() : name)));
}

void UserSimpleAction::refresh()
{
    setText(nameLabel(m_templ, m_obs.autoName()));
}

// Works as UserSimpleAction does, with a team observer supplying the name.
TeamSimpleAction::TeamSimpleAction(QObject* parent) : QAction(parent)
{
    m_obs.action = this;
    m_obs.setCallback(
        [](Sk::Obs::Team* o, Sk::Obs::Team::Props, bool) { static_cast<NameObs*>(o)->action->refresh(); });
    refresh();
}

TeamSimpleAction::~TeamSimpleAction() = default;

void TeamSimpleAction::setWorldAndTeam(SkWorld world, SkId team)
{
    if (world == m_obs.world() && team == m_obs.team())
        return;
    m_obs.setParams(world, team, 1, 0);
    refresh();
}

void TeamSimpleAction::setTemplate(const QString& templ)
{
    m_templ = templ;
    refresh();
}

void TeamSimpleAction::refresh()
{
    setText(nameLabel(m_templ, m_obs.name()));
}

// What an overflow option needs to report a choice. All options of one menu share one instance, so
// a change of dialogContext reaches each of them at once.
struct BupWagOverflowData {
    SkWorld world = 0;
    SkId chan, sender;
    SkTs ts;
    bool ephemeral = false;
    TopBup block;
    BupWagOverflow element;
    QPointer<QWidget> dialogContext;
};

} // namespace Sk

namespace Sk::BupWagOverflowMenuImpl {

// One entry of an overflow menu. Its label is resolved by a PlainString, which calls back when the
// text changes; choosing it sends the option to the app and may also offer its URL.
class OptAction : public QAction {
public:
    OptAction(QObject* parent, QSharedPointer<BupWagOverflowData> data, const BupOverflowOpt& opt)
        : QAction(parent), data(std::move(data)), opt(opt)
    {
        label.action = this;
        label.setCallback([](PlainString* s) { static_cast<Label*>(s)->action->refreshText(); });
        PlainStringParams p;
        // this-> is required: the parameter of the same name has been moved from and is now null.
        p.world = this->data->world;
        p.text = opt.text;
        label.setParams(p);
        // Shows the output there is now; later changes arrive through the callback.
        refreshText();
        connect(this, &QAction::triggered, this, &OptAction::pick);
    }

private:
    struct Label : PlainString {
        OptAction* action = nullptr;
    };
    void refreshText() { setText(escapedAmpToDoubleAmp(QString(label.output()))); }
    void pick()
    {
        const BupWagOverflowData& o = *data;
        Do::sendBupWag(o.world, o.sender, makeSendBupWagOverflowJson(o.block, o.element, opt),
            makeSendBupWagMsgContainerJson(o.chan, o.ts, o.ephemeral));
        // The choice has been sent by now whether or not the option has a URL. The URL is not
        // opened directly but shown in a confirmation dialog, which needs a living context widget.
        if (!opt.url.isEmpty() && o.dialogContext) {
            auto* dialog = new OpenUrlConfirmDialog(o.dialogContext);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setUrl(opt.url);
            dialog->show();
            dialog->activateWindow();
        }
    }

    QSharedPointer<BupWagOverflowData> data;
    BupOverflowOpt opt;
    Label label;
};

} // namespace Sk::BupWagOverflowMenuImpl

namespace Sk {

// Dialogs belong to the parent's window by default, not to the menu, so they can outlive it.
// Without a parent there is no context until setDialogContextWidget() is called.
BupWagOverflowMenu::BupWagOverflowMenu(QWidget* parent)
    : QMenu(parent), m_dialogContext(parent ? parent->window() : nullptr)
{
}

BupWagOverflowMenu::~BupWagOverflowMenu() = default;

// Can be called again to show another element: the previous options are replaced, while other
// actions in the menu stay.
void BupWagOverflowMenu::setParams(SkWorld world, SkId chan, SkId sender, SkTs ts, bool ephemeral, const TopBup& block,
    const BupWagOverflow& overflow)
{
    m_data = QSharedPointer<BupWagOverflowData>::create();
    m_data->world = world;
    m_data->chan = chan;
    m_data->sender = sender;
    m_data->ts = ts;
    m_data->ephemeral = ephemeral;
    m_data->block = block;
    m_data->element = overflow;
    m_data->dialogContext = m_dialogContext;
    // Deleting a QAction also takes it out of the menu. The list must then be cleared, since its
    // pointers are dangling.
    qDeleteAll(m_options);
    m_options.clear();
    for (const BupOverflowOpt& opt : overflow.options()) {
        auto* a = new BupWagOverflowMenuImpl::OptAction(this, m_data, opt);
        addAction(a);
        m_options.append(a);
    }
}

QWidget* BupWagOverflowMenu::dialogContextWidget() const
{
    return m_dialogContext.data();
}

void BupWagOverflowMenu::setDialogContextWidget(QWidget* w)
{
    // Kept in two places: the member serves the next setParams(), and the shared data serves the
    // options that already exist.
    m_dialogContext = w;
    if (m_data)
        m_data->dialogContext = w;
}

} // namespace Sk

namespace SkMenuImpl {

// Asks for the single-user conversation and opens it once its channel is known. The parent should
// be the context widget, as answered() navigates from it. The object ends itself after navigating
// or after 10000 ms, whichever comes first.
QueryObj::QueryObj(QObject* parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setObjectName(QStringLiteral("queryObjLifetime"));
    m_timer->setSingleShot(true);
    m_timer->setInterval(10000);
    connect(m_timer, &QTimer::timeout, this, &QObject::deleteLater);
    m_query.owner = this;
    m_query.setCallback([](Sk::OpenConvQuery* q) { static_cast<Query*>(q)->owner->answered(); });
}

QueryObj::~QueryObj() = default;

void QueryObj::start(SkWorld world, SkId user)
{
    m_world = world;
    // The world and the timer are set before the query starts, so answered() finds both ready
    // however soon it is called.
    m_timer->start();
    m_query.startSingleUser(world, user);
}

void QueryObj::answered()
{
    const SkId chan = m_query.resolvedChan();
    auto* context = qobject_cast<QWidget*>(parent());
    // No channel yet is not treated as final: the object stays, and a later callback can still
    // succeed until the timer deletes it.
    if (chan.isNull() || !context)
        return;
    MoxGo::openNavLoc(MoxNavLoc::slackChannel(m_world, chan), MoxGo::OpenMode::CurrentTab, context);
    // A direct delete would destroy m_query while its own callback is still running.
    deleteLater();
}

UserBannerWidgetAction::UserBannerWidgetAction(QObject* parent) : QWidgetAction(parent)
{
}

void UserBannerWidgetAction::setParams(SkWorld world, SkId user)
{
    if (world == m_world && user == m_user)
        return;
    m_world = world;
    m_user = user;
    // Updates the banners already shown; those created later take the stored ids in
    // createWidget().
    for (QWidget* w : createdWidgets())
        if (auto* banner = qobject_cast<Sk::UserBannerWidget*>(w))
            banner->setParams(world, user);
}

// Called for each menu or other container the action is added to, so one action can have several
// banners.
QWidget* UserBannerWidgetAction::createWidget(QWidget* parent)
{
    auto* banner = new Sk::UserBannerWidget(parent);
    banner->setParams(m_world, m_user);
    banner->setContentsMargins(4, 0, 4, 0);
    // Lets eventFilter() below see the banner being shown.
    banner->installEventFilter(this);
    if (auto* menu = qobject_cast<QMenu*>(parent))
        SkMenu::tryAddMenuPunk(menu);
    return banner;
}

// When a banner in a menu is shown at a size other than its hint, the menu is told to lay itself
// out again. The event is posted, so this happens after the show event has been dealt with, and
// the event itself is passed on.
bool UserBannerWidgetAction::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show) {
        auto* banner = qobject_cast<Sk::UserBannerWidget*>(watched);
        if (banner && qobject_cast<QMenu*>(banner->parentWidget()) && banner->size() != banner->sizeHint())
            QCoreApplication::postEvent(banner->parentWidget(), new QEvent(QEvent::LayoutDirectionChange));
    }
    return QWidgetAction::eventFilter(watched, event);
}

} // namespace SkMenuImpl

namespace SkMenu {

// Makes a menu adapt when a widget inside it changes size. QMenu does not resize on a
// LayoutRequest, but on a LayoutDirectionChange it marks its item positions as outdated and, if
// visible, resizes to its size hint, so the filter answers the first with the second.
MenuLayoutPunk::MenuLayoutPunk(QMenu* menu) : QObject(menu)
{
    menu->installEventFilter(this);
}

bool MenuLayoutPunk::eventFilter(QObject* watched, QEvent* event)
{
    // The posted event has a different type from the one tested here, so the filter does not
    // trigger itself.
    if (event->type() == QEvent::LayoutRequest && watched == parent())
        QCoreApplication::postEvent(watched, new QEvent(QEvent::LayoutDirectionChange));
    return QObject::eventFilter(watched, event);
}

// Can be called for each banner of a menu: a filter that is already a direct child is reused, so
// one layout request does not post several events.
void tryAddMenuPunk(QMenu* menu)
{
    if (!menu->findChild<MenuLayoutPunk*>(QString(), Qt::FindDirectChildrenOnly))
        new MenuLayoutPunk(menu);
}

void addUserMenuBanner(QMenu* menu, SkWorld world, SkId user)
{
    auto* action = new SkMenuImpl::UserBannerWidgetAction(menu);
    // Set before addAction(), which makes the menu ask for the widget, so the banner is created
    // with the right user.
    action->setParams(world, user);
    menu->addAction(action);
}

// Adds the two actions, a separator and then the banner. The helper objects are children of the
// menu, so the caller has nothing to free.
void addUserMenuActions(QMenu* menu, SkWorld world, SkId user, QWidget* contextWidget)
{
    auto* actions = new Sk::UserCommonQActions(menu);
    actions->setWorldAndUser(world, user);
    // The window is used and not the widget itself, because a pending Direct Message query is a
    // child of the context and would be lost if a short-lived widget went away.
    actions->setContextWidget(contextWidget ? contextWidget->window() : nullptr);
    menu->addAction(actions->dmAction());
    menu->addAction(actions->memberDetailsAction());
    menu->addSeparator();
    addUserMenuBanner(menu, world, user);
}

} // namespace SkMenu

struct SkWspaceMenu::Priv : QObject {
    struct WorldObs : Sk::Obs::World {
        SkWspaceMenu* menu = nullptr;
    };
    using QObject::QObject;
    SkWorld world = 0;
    QPointer<QWidget> context;
    // The order is that of the entries table in the constructor. The handlers and
    // filesListAction() use fixed indexes into it.
    QAction* acts[6] = {};
    Sk::UserSimpleAction* userAct = nullptr;
    Sk::TeamSimpleAction* teamAct = nullptr;
    WorldObs worldObs;
};

namespace {

// Opens a side panel of the world as a sub-window titled from a template
// whose %1 is the live workspace name.
void openWspaceSideView(Sk::SideView kind, SkWorld world, QWidget* parent, const char* templ)
{
    QWidget* w = Sk::createSideView(kind, world, SkId(), parent);
    Sk::openAsLiveTitledSubWindow(w, trM(templ), [world](Sk::StringSub* s) { s->arg_workspaceName(world); });
}

} // namespace

// Creates all entries once, disabled until setWorld() gives a world. The handlers read the world
// and the context when triggered, so the same menu can be switched between workspaces.
SkWspaceMenu::SkWspaceMenu(QWidget* parent) : QMenu(parent), d(new Priv(this))
{
    setTitle(trM("W&orkspace"));
    struct Entry {
        const char* text;
        int shape;
    };
    // The position here decides which handler an entry gets: "Files" is at index 4, the one
    // filesListAction() returns. Reordering the table means changing those indexes too.
    static const Entry entries[6] = {{"Channels", 65}, {"Workspace Members", 19}, {"Threads Overview", 47},
        {"Mentions", 228}, {"Files", 194}, {"Search Messages…", 12}};
    for (int i = 0; i < 6; ++i) {
        d->acts[i] = addAction(shapeIcon(entries[i].shape), trM(entries[i].text));
        d->acts[i]->setEnabled(false);
    }
    connect(d->acts[0], &QAction::triggered, this,
        [this] { openWspaceSideView(Sk::SideView::ChansBrowser, d->world, d->context, "Channels - %1"); });
    connect(d->acts[1], &QAction::triggered, this,
        [this] { openWspaceSideView(Sk::SideView::WspaceMembers, d->world, d->context, "Members - %1"); });
    // Unlike its neighbours, this entry navigates in the current tab and opens no sub-window.
    connect(d->acts[2], &QAction::triggered, this, [this] {
        MoxGo::openNavLoc(MoxNavLoc::slackAllThreads(d->world), MoxGo::OpenMode::CurrentTab, d->context.data());
    });
    connect(d->acts[3], &QAction::triggered, this,
        [this] { openWspaceSideView(Sk::SideView::Mentions, d->world, d->context, "Mentions - %1"); });
    connect(d->acts[4], &QAction::triggered, this, [this] {
        openWspaceSideView(Sk::SideView::FilesBrowser, d->world, d->context ? d->context->window() : nullptr,
            "Files - %1");
    });
    connect(d->acts[5], &QAction::triggered, this, [this] {
        openWspaceSideView(Sk::SideView::MsgSearch, d->world, d->context ? d->context->window() : nullptr,
            "Search Messages - %1");
    });
    addSeparator();
    d->userAct = new Sk::UserSimpleAction(this);
    d->userAct->setTemplate(trM("User “%1”"));
    connect(d->userAct, &QAction::triggered, this,
        [this] { MoxGo::openNavLoc(MoxNavLoc::accounts(), MoxGo::OpenMode::CurrentTab, d->context.data()); });
    addAction(d->userAct);
    d->teamAct = new Sk::TeamSimpleAction(this);
    d->teamAct->setTemplate(trM("Team “%1”"));
    // Serves as a label; setWorld() enables just the six entries in acts, so this one stays
    // disabled.
    d->teamAct->setEnabled(false);
    addAction(d->teamAct);
    d->worldObs.menu = this;
    // Bit 1 of props reports a new user id and bit 2 a new team id. Just the ids are passed on
    // here; the names behind them are followed by the two actions' own observers.
    d->worldObs.setCallback([](Sk::Obs::World* o, Sk::Obs::World::Props props) {
        SkWspaceMenu* m = static_cast<Priv::WorldObs*>(o)->menu;
        if (props & 1)
            m->d->userAct->setWorldAndUser(m->d->world, o->user());
        if (props & 2)
            m->d->teamAct->setWorldAndTeam(m->d->world, o->team());
    });
}

SkWspaceMenu::~SkWspaceMenu() = default;

SkWorld SkWspaceMenu::world() const
{
    return d->world;
}
QWidget* SkWspaceMenu::contextWidget() const
{
    return d->context.data();
}
void SkWspaceMenu::setContextWidget(QWidget* w)
{
    d->context = w;
}
QAction* SkWspaceMenu::filesListAction() const
{
    return d->acts[4];
}

// Switches the whole menu to another workspace, or with 0 empties the user and team and disables
// the entries.
void SkWspaceMenu::setWorld(SkWorld world)
{
    if (world == d->world)
        return;
    // Set before the observer is given its parameters, because its callback reads d->world.
    d->world = world;
    // 3 is 1 | 2, the two bits the callback tests.
    d->worldObs.setParams(world, 3);
    // Taken from the observer at once, so the labels do not keep the previous workspace's user and
    // team until a callback arrives.
    d->userAct->setWorldAndUser(world, world ? d->worldObs.user() : SkId());
    d->teamAct->setWorldAndTeam(world, world ? d->worldObs.team() : SkId());
    for (QAction* a : d->acts)
        a->setEnabled(world != 0);
}
