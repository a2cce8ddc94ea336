/*
 * Builds the context menus for users, messages, channels, guilds and emoji. The create functions
 * assemble a menu from the add functions and settle labels and enabled entries at that moment from
 * the cache, the helpers and the client's database. The popup functions show such a menu and let
 * it delete itself after hiding. Handlers capture ids and texts by value, and those that use
 * g_disClient directly test it when they run, so without a client the click does nothing. A
 * reaction takes a detour through a picker window, whose choice comes back to reactionPicked.
 */
#include "discord/ui/DisContextMenus.h"
#include "discord/ui/DisMessageDetail.h"

#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisUtils.h"
#include "discord/client/DisUtilsChat.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisChannelViewImpl.h"
#include "discord/ui/DisEmojiImages.h"
#include "discord/ui/DisEmojiWidgets.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisPaintUtils.h"
#include "discord/ui/DisRelationship.h"
#include "discord/ui/DisUserProfile.h"
#include "discord/ui/DisWindowHooks.h"
#include "toolkit/MoxEmojiPicker.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxMiscMenus.h"
#include "toolkit/MoxTwemojiImages.h"
#include "toolkit/WindowUtils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidgetAction>

namespace {

// There is no QObject class here to supply tr(), so this function names the translation context
// itself. Changing that string would detach the texts from their translations.
QString tr(const char* text)
{
    return QCoreApplication::translate("Discord_Common_Menus", text);
}

constexpr int MenuEmojiSize = 128;
constexpr int BannerAvatarSize = 48;
constexpr int BannerGap = 6;

// The handle is borrowed from the client, so callers must not close it. They have to handle null,
// which is what they get when there is no client.
sqlite3* storeDb()
{
    return g_disClient ? g_disClient->db : nullptr;
}

void copyText(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
}

// "&" would otherwise vanish into a mnemonic.
QString escapeMnemonics(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// For a menu that is shown once. deleteLater is used and not delete, because the entry just chosen
// may still have to run its handler when the menu hides.
QMenu* newPopupMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    return menu;
}

// Names, nicknames and role names are chosen by other people; PlainText keeps QLabel from reading
// them as rich text.
QLabel* plainLabel(const QString& text, const char* objectName, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QLatin1String(objectName));
    return label;
}

// Setting all three groups keeps the colour the same when the window is inactive or the label
// disabled.
void paintLabelText(QLabel* label, const QColor& colour)
{
    QPalette pal = label->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(g, QPalette::WindowText, colour);
        pal.setColor(g, QPalette::Text, colour);
    }
    label->setPalette(pal);
}

QString orQuestionMark(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("?") : text;
}

// The action takes ownership of the widget and is itself a child of the menu, so both go with the
// menu.
void addWidgetEntry(QMenu* menu, QWidget* widget)
{
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(widget);
    menu->addAction(action);
}

// The own account belongs in the first place: only that id is tested for null, and without an own
// account the result is false, so callers leave the relationship entries out.
bool differentUsers(FlakeId a, FlakeId b)
{
    return !a.isNull() && a != b;
}

// `found` tells whether the database knew where the emoji comes from. `role` is filled only
// together with `exclusive`.
struct EmojiOrigin {
    QString emoji;
    QString guild;
    QString role;
    bool found = false;
    bool exclusive = false;
};

// Asks for a role restriction first, since that answer names the guild as well, and only then for
// the guild alone. An emoji tied to several roles reports just one of them, because of the limit.
// Without a database the result stays empty and `found` false.
EmojiOrigin emojiOrigin(FlakeId emoji)
{
    EmojiOrigin o;
    sqlite3* db = storeDb();
    if (!db)
        return o;
    MoxStmt byRole(db,
        "select emoji.name, guild.name, role.name from emoji join emoji_role on emoji_role.emoji_id = "
        "emoji.id join role on role.id = emoji_role.role_id join guild on guild.id = role.guild_id "
        "where emoji.id = ? limit 1");
    byRole.bind(1, emoji);
    if (byRole.step()) {
        o.emoji = byRole.colString(0);
        o.guild = byRole.colString(1);
        o.role = byRole.colString(2);
        o.found = o.exclusive = true;
        return o;
    }
    MoxStmt byGuild(db,
        "select emoji.name, guild.name from emoji join emoji_guild on emoji_guild.emoji_id = emoji.id "
        "join guild on guild.id = emoji_guild.guild_id where emoji.id = ? limit 1");
    byGuild.bind(1, emoji);
    if (byGuild.step()) {
        o.emoji = byGuild.colString(0);
        o.guild = byGuild.colString(1);
        o.found = true;
    }
    return o;
}

// Names come from other users: escaped so they stay text.
QString emojiLabelText(FlakeId emoji, const QString& name)
{
    const EmojiOrigin o = emojiOrigin(emoji);
    // All names go into a single arg call, which substitutes them in one pass, so a name that
    // contains "%2" is not replaced in turn. The name handed in by the caller is used only when
    // the database does not know the emoji.
    if (o.exclusive)
        return tr("<b>%1</b><br/>From %2<br/>Exclusive to <b>%3</b>")
            .arg(o.emoji.toHtmlEscaped(), o.guild.toHtmlEscaped(), o.role.toHtmlEscaped());
    if (o.found)
        return tr("<b>%1</b><br/>From %2<br/>").arg(o.emoji.toHtmlEscaped(), o.guild.toHtmlEscaped());
    return QStringLiteral("<b>%1</b>").arg(name.toHtmlEscaped());
}

// The channel is looked up from the message, and an unknown message or a missing own account opens
// no picker.
void startReactionPicker(QWidget* parent, FlakeId own, FlakeId message)
{
    if (own.isNull())
        return;
    const DisUtils::ChannelLocation loc = DisUtils::findChannelOfMessage(message);
    if (loc.kind == DisUtils::ChannelNotFound)
        return;
    const FlakeId channel = loc.channel;
    MoxEmojiPicker* picker = MoxEmojiPicker::create(DisChannelViewImpl::emojiSubset(own, channel), parent);
    WindowUtils::setupWidgetAsSimpleWindow(picker);
    picker->resize(333, 300);
    picker->show();
    picker->activateWindow();
    picker->raise();
    // The picker is also the context of the connection, so the lambda cannot run once the picker
    // is gone. The choice is handled outside, in reactionPicked.
    QObject::connect(picker, &MoxEmojiPicker::picked, picker,
        [picker, own, channel, message](const MoxEmojiPickerKey& key, bool close) {
            DisContextMenusImpl::reactionPicked(picker, own, channel, message, key, close);
        });
}

} // namespace

// ---- banners

QFrame* DisContextMenusImpl::createUserBannerFrame(FlakeId user, const QString& name, const QString& discriminator,
    const QString& nick, const QColor& roleColour, const QString& roleName, QWidget* parent)
{
    // The avatar stands on the left; beside it come name and nickname, then discriminator and
    // role, then the status. An empty text gives an empty label and not a missing one, so each
    // banner has the same labels under the same object names.
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::NoFrame);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(6, 6, 6, 5);
    QLabel* avatar = DisUserProfileView::userAvatarLabel(user, QSize(BannerAvatarSize, BannerAvatarSize));
    avatar->setParent(frame);
    layout->addWidget(avatar, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QLabel* nameLabel = plainLabel(name, "name", frame);
    QFont bold = nameLabel->font();
    bold.setWeight(75);
    nameLabel->setFont(bold);
    // Has to follow setFont, because the size hint depends on the bold font.
    nameLabel->setFixedHeight(nameLabel->sizeHint().height());
    QLabel* nickLabel = plainLabel(nick, "nick", frame);
    QFont italic = nickLabel->font();
    italic.setItalic(true);
    nickLabel->setFont(italic);
    auto* firstRow = new QHBoxLayout;
    firstRow->setSpacing(0);
    firstRow->addWidget(nameLabel);
    firstRow->addSpacing(BannerGap);
    firstRow->addWidget(nickLabel);
    firstRow->addStretch();

    QLabel* discrimLabel = plainLabel(discriminator, "discriminator", frame);
    // Disabled for its looks only: the label is drawn in the palette's disabled colour and so
    // steps back behind the name.
    discrimLabel->setEnabled(false);
    QLabel* roleLabel = plainLabel(roleName, "roleName", frame);
    auto* secondRow = new QHBoxLayout;
    secondRow->setSpacing(0);
    secondRow->addWidget(discrimLabel);
    secondRow->addSpacing(BannerGap);
    secondRow->addWidget(roleLabel);
    secondRow->addStretch();

    column->addLayout(firstRow);
    column->addLayout(secondRow);
    column->addSpacing(BannerGap);
    auto* status = new DisUserStatusLabel(frame);
    status->setUserId(user);
    column->addWidget(status);
    column->addStretch();
    layout->addLayout(column, 1);

    // An invalid colour means that there is no role colour, and the labels keep their normal
    // palette. The discriminator is left out in both cases.
    if (roleColour.isValid()) {
        paintLabelText(nameLabel, roleColour);
        paintLabelText(nickLabel, roleColour);
        paintLabelText(roleLabel, roleColour);
    }
    return frame;
}

// The form for a user outside any guild: nickname, role and colour are passed empty, and a name
// missing from the cache shows as "?".
QFrame* DisContextMenus::createUserBannerFrame(FlakeId user, QWidget* parent)
{
    return DisContextMenusImpl::createUserBannerFrame(user, orQuestionMark(DisCache::userName(user)),
        orQuestionMark(DisCache::userDiscrimWithHash(user)), QString(), QColor(), QString(), parent);
}

void DisContextMenus::addUserBannerMenuAction(QMenu* menu, FlakeId user)
{
    addWidgetEntry(menu, createUserBannerFrame(user, menu));
}

void DisContextMenus::addUserInGuildBannerMenuAction(QMenu* menu, FlakeId user, FlakeId guild)
{
    const quint32 rgb = DisCache::userRoleColorInGuild(user, guild);
    // NoColor becomes an invalid QColor, which the banner takes as no colour; passed on as a
    // number it would be painted. Alpha bits in the number are ignored by this QColor constructor.
    const QColor colour = rgb == DisCache::NoColor ? QColor() : QColor(QRgb(rgb));
    addWidgetEntry(menu,
        DisContextMenusImpl::createUserBannerFrame(user, orQuestionMark(DisCache::userName(user)),
            orQuestionMark(DisCache::userDiscrimWithHash(user)), DisCache::userNickInGuild(user, guild), colour,
            DisUtils::distinguishedUserRoleNameInGuild(user, guild), menu));
}

// ---- relationship, moderation, channel and server entries

void DisContextMenus::addUserContactActionsMenuItems(QMenu* menu, FlakeId own, FlakeId other)
{
    using namespace DisRelationship;
    QVector<ActionType> actions;
    // The value selects the entries and their order. With 1 they are RemoveFriend and Block; with
    // 3 they are the two answers to a friend request and Block. A value not listed here adds no
    // entry.
    switch (DisCache::userRelationshipType(own, other)) {
    case 0:
        actions = {AddFriend, Block};
        break;
    case 1:
        actions = {RemoveFriend, Block};
        break;
    case 2:
        actions = {Unblock};
        break;
    case 3:
        actions = {AcceptFriendRequest, DeclineFriendRequest, Block};
        break;
    case 4:
        actions = {RevokeFriendRequest, Block};
        break;
    default:
        break;
    }
    for (ActionType type : actions) {
        QAction* a = menu->addAction(iconForAction(type), textForAction(type));
        // The action is the context of its own connection, so the handler disappears together with
        // the menu.
        QObject::connect(a, &QAction::triggered, a, [own, other, type] { startAction(own, other, type, nullptr); });
    }
}

// Permissions are tested while the menu is built, and an entry that is not allowed is greyed, not
// left out. Kick acts at once, while the nickname and the ban go through a dialog first.
void DisContextMenus::addUserGuildModerationMenuItems(QMenu* menu, FlakeId own, FlakeId guild, FlakeId member)
{
    QMenu* sub = menu->addMenu(MoxGuiIcons::qiconOfShape(274), tr("Moderation"));

    // The doubled ampersand is shown as a single one; a lone "&" would mark a shortcut letter.
    QAction* info = sub->addAction(MoxGuiIcons::qiconOfShape(164), tr("Roles && Info"));
    QObject::connect(info, &QAction::triggered, info, [guild, member] {
        DisGuildAdminWindows::openGuildSettingsWindow(guild, DisGuildSettingsTarget::makeGuildMember(member));
    });
    sub->addSeparator();

    QAction* nick = sub->addAction(MoxGuiIcons::qiconOfShape(74), tr("Change Nickname…"));
    nick->setEnabled(DisUtils::getUserCanChangeNickOfGuildMember(guild, own, member));
    // Read now and carried along, so the dialog starts from the name and nickname known when the
    // menu was built.
    const QString name = DisCache::userName(member);
    const QString currentNick = DisCache::userNickInGuild(member, guild);
    QObject::connect(nick, &QAction::triggered, nick, [own, guild, member, name, currentNick] {
        // The dialog reports the new nickname later, when the client may be gone, hence the test
        // inside the callback.
        DisGuildAdminWindows::openGuildMemberNickDialog(name, currentNick, [own, guild, member](const QString& n) {
            if (g_disClient)
                g_disClient->modifyGuildNickOfUser(own, guild, member, n);
        });
    });

    QAction* kick = sub->addAction(MoxGuiIcons::qiconOfShape(90), tr("Kick"));
    kick->setEnabled(DisUtils::getUserCanRemoveOtherMemberInGuild(guild, own, member));
    QObject::connect(kick, &QAction::triggered, kick, [own, guild, member] {
        if (g_disClient && !own.isNull())
            g_disClient->removeMemberFromGuild(own, guild, member);
    });

    QAction* ban = sub->addAction(MoxGuiIcons::qiconOfShape(155), tr("Ban…"));
    ban->setEnabled(DisUtils::getUserCanBanOtherMemberInGuild(guild, own, member));
    QObject::connect(ban, &QAction::triggered, ban,
        [own, guild, member] { DisGuildAdminWindows::openGuildBanAddDialog(own, guild, member); });
}

// The unnamed parameter plays no part. The guild comes from the channel itself, and for a channel
// without one the entry still appears but a click does nothing.
void DisContextMenus::addGuildChannelDetailsAction(QMenu* menu, FlakeId, FlakeId channel)
{
    QString name = DisCache::guildChannelDisplayName(channel);
    if (name.isEmpty())
        name = tr("Unknown Channel");
    // A channel called "a&b" is passed as "a&&b" and so shown as "a&b".
    QAction* a = menu->addAction(MoxGuiIcons::qiconOfShape(2), tr("%1 Properties").arg(escapeMnemonics(name)));
    const FlakeId guild = DisCache::guildIdOfChannel(channel);
    QObject::connect(a, &QAction::triggered, a, [guild, channel] {
        if (!guild.isNull())
            DisGuildAdminWindows::openGuildSettingsWindow(guild, DisGuildSettingsTarget::makeGuildChannel(channel));
    });
}

void DisContextMenus::addAdvancedChannelSubmenu(QMenu* menu, FlakeId channel)
{
    QMenu* sub = menu->addMenu(MoxGuiIcons::qiconOfShape(161), tr("Advanced"));
    // One string serves the label and the clipboard, so the copied text is the one the entry
    // shows.
    const QString id = channel.toString();
    QAction* a = sub->addAction(MoxGuiIcons::qiconOfShape(124), tr("Copy Channel ID: %1").arg(id));
    QObject::connect(a, &QAction::triggered, a, [id] { copyText(id); });
}

void DisContextMenus::addAdvancedGuildSubmenu(QMenu* menu, FlakeId guild)
{
    QMenu* sub = menu->addMenu(MoxGuiIcons::qiconOfShape(161), tr("Advanced"));
    const QString id = guild.toString();
    QAction* a = sub->addAction(MoxGuiIcons::qiconOfShape(124), tr("Copy Guild ID: %1").arg(id));
    QObject::connect(a, &QAction::triggered, a, [id] { copyText(id); });
}

// ---- user menus

QMenu* DisContextMenus::createUserContextMenu(QWidget* parent, FlakeId user)
{
    // The menu is returned without any arrangement to delete itself. A caller that does not go
    // through popupUserContextMenu has to delete it or leave that to the parent.
    auto* menu = new QMenu(parent);
    DisUserProfileView::addProfileAndAvatarMenuActions(menu, user);
    menu->addSeparator();
    DisUserProfileView::addDirectMessageMenuAction(menu, user);
    // No account is passed in, so the client's default one is taken. If it is null or the same as
    // `user`, just the relationship entries are missing.
    const FlakeId own = g_disClient ? g_disClient->hack_getDefaultUserId() : FlakeId();
    if (differentUsers(own, user))
        addUserContactActionsMenuItems(menu, own, user);
    menu->addSeparator();
    addUserBannerMenuAction(menu, user);
    return menu;
}

// Unlike the general user menu, this one gets the own account from its caller. It adds the
// moderation submenu and ends with the banner that shows nickname and role in this guild.
QMenu* DisContextMenus::createGuildUserContextMenu(QWidget* parent, FlakeId own, FlakeId guild, FlakeId member)
{
    auto* menu = new QMenu(parent);
    DisUserProfileView::addProfileAndAvatarMenuActions(menu, member);
    menu->addSeparator();
    DisUserProfileView::addDirectMessageMenuAction(menu, member);
    if (differentUsers(own, member))
        addUserContactActionsMenuItems(menu, own, member);
    menu->addSeparator();
    addUserGuildModerationMenuItems(menu, own, guild, member);
    menu->addSeparator();
    addUserInGuildBannerMenuAction(menu, member, guild);
    return menu;
}

QMenu* DisContextMenus::createPrivChanUserContextMenu(QWidget* parent, FlakeId own, FlakeId channel, FlakeId user)
{
    auto* menu = new QMenu(parent);
    DisUserProfileView::addProfileAndAvatarMenuActions(menu, user);
    menu->addSeparator();
    DisUserProfileView::addDirectMessageMenuAction(menu, user);
    if (differentUsers(own, user))
        addUserContactActionsMenuItems(menu, own, user);
    menu->addSeparator();
    QAction* remove = menu->addAction(MoxGuiIcons::qiconOfShape(186), tr("Remove from Group Chat"));
    // Only the owner of the group can remove someone, and never themselves. The null test is
    // needed because a null own id would compare equal to a null owner.
    remove->setEnabled(!own.isNull() && DisCache::privateGroupChannelOwner(channel) == own && user != own);
    QObject::connect(remove, &QAction::triggered, remove, [own, channel, user] {
        if (g_disClient)
            g_disClient->removeUserFromPrivateChannel(own, channel, user);
    });
    menu->addSeparator();
    addUserBannerMenuAction(menu, user);
    return menu;
}

// popup() returns at once while the menu is still open, so the menu cannot be deleted here and
// does it itself after hiding.
void DisContextMenus::popupUserContextMenu(QWidget* parent, FlakeId user, const QPoint& at)
{
    QMenu* menu = createUserContextMenu(parent, user);
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(at);
}

void DisContextMenus::popupGuildUserContextMenu(QWidget* parent, FlakeId own, FlakeId guild, FlakeId member,
    const QPoint& at)
{
    QMenu* menu = createGuildUserContextMenu(parent, own, guild, member);
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(at);
}

void DisContextMenus::popupPrivChanUserContextMenu(QWidget* parent, FlakeId own, FlakeId channel, FlakeId user,
    const QPoint& at)
{
    QMenu* menu = createPrivChanUserContextMenu(parent, own, channel, user);
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(at);
}

// ---- messages

bool DisContextMenusImpl::canPinMessage(FlakeId own, FlakeId channel, FlakeId message)
{
    // In private chats no further permission is asked for. In a guild text channel the account
    // must be able to manage messages, and other kinds of channel are refused.
    switch (DisCache::channelType(channel)) {
    case DisChannelType::PrivateOneToOne:
    case DisChannelType::PrivateGroup:
        break;
    case DisChannelType::GuildText:
        if (!DisCache::userCanManageMessagesInGuildChannel(own, channel))
            return false;
        break;
    default:
        return false;
    }
    sqlite3* db = storeDb();
    if (!db)
        return false;
    // Only a message stored with type 0 qualifies. If the message is not in the database, step()
    // finds no row and the answer is false as well.
    MoxStmt s(db, "select type from message where id = ?");
    s.bind(1, message);
    return s.step() && s.colInt(0) == 0;
}

// Joins host, place, channel id and message id. The place is "@me" for private chats and the guild
// id for guild text channels. An empty result means that no link can be given, so callers must
// test for it.
QString DisContextMenusImpl::messageLink(FlakeId channel, FlakeId message)
{
    QString place;
    switch (DisCache::channelType(channel)) {
    case DisChannelType::PrivateOneToOne:
    case DisChannelType::PrivateGroup:
        place = QStringLiteral("@me");
        break;
    case DisChannelType::GuildText: {
        const FlakeId guild = DisCache::guildIdOfChannel(channel);
        sqlite3* db = storeDb();
        if (guild.isNull() || !db)
            return QString();
        // A guild id from the channel is not enough: the guild must have a row in the database
        // too, otherwise there is no link.
        MoxStmt s(db, "select 1 from guild where id = ?");
        s.bind(1, guild);
        if (!s.step())
            return QString();
        place = guild.toString();
        break;
    }
    default:
        return QString();
    }
    return QStringLiteral("https://") + DisClientConstants::webHost + QStringLiteral("/channels/") + place
        + QLatin1Char('/') + channel.toString() + QLatin1Char('/') + message.toString();
}

// A deleted message from a guild text channel is copied only if the account may see deleted
// messages there; elsewhere that permission is not asked for. When the copy is refused or the text
// is empty, the clipboard keeps what it had.
void DisContextMenusImpl::copyMessageContentToClipboard(FlakeId own, FlakeId message)
{
    if (DisUtils::isMessageDeleted(message)) {
        const DisUtils::ChannelLocation loc = DisUtils::findChannelOfMessage(message);
        if (loc.kind == DisUtils::ChannelGuildText
            && !DisUtils::userCanSeeDeletedMessagesInGuildChannel(own, loc.channel))
            return;
    }
    const QString text = DisUtils::getCopyableText(message);
    if (!text.isEmpty())
        copyText(text);
}

QMainWindow* DisContextMenusImpl::openMessageDetailsWindow(FlakeId own, FlakeId channel, FlakeId message)
{
    QMainWindow* window = DisMessageDetail::makeWindow(own, message);
    // Relies on makeWindow setting a DisMessageDetail as central widget. The cast does not check
    // this, so a change there has to be followed here.
    auto* detail = static_cast<DisMessageDetail*>(window->centralWidget());
    // The edit is sent as the author named by the signal and not as `own`, which may be a
    // different account. A null author sends nothing.
    QObject::connect(detail, &DisMessageDetail::messageEditApplied, window,
        [channel](const FlakeId& messageId, const FlakeId& author, const QString& wireText) {
            if (g_disClient && !author.isNull())
                g_disClient->editMessageAsUser(channel, messageId, author, wireText);
        });
    window->show();
    return window;
}

// A Twemoji choice is turned into its Unicode text and sent with a null emoji id; a custom emoji
// is sent with its id and its canonical name. If no text or name is found, nothing is sent, but
// the picker still closes when `close` is set.
void DisContextMenusImpl::reactionPicked(QWidget* picker, FlakeId own, FlakeId channel, FlakeId message,
    const MoxEmojiPickerKey& key, bool close)
{
    if (g_disClient && key.kind == MoxEmojiPickerKey::Twemoji && g_twemojiImages) {
        const QString text = g_twemojiImages->findUnicodeEmojiStringForRowId(int(key.rowId));
        if (!text.isEmpty())
            g_disClient->addDiscordEmojiReactionAsUser(channel, message, own, FlakeId(), text);
    } else if (g_disClient && key.kind == MoxEmojiPickerKey::DiscordCustom) {
        const FlakeId emoji = key.emojiId;
        const QString name = DisUtils::getCanonicalNameOfEmoji(emoji);
        if (!name.isEmpty())
            g_disClient->addDiscordEmojiReactionAsUser(channel, message, own, emoji, name);
    }
    if (close && picker)
        picker->close();
}

// Pin state, edit right and link are determined once, while the menu is built, and are not updated
// while it is open.
QMenu* DisContextMenus::createChannelMessageContextMenu(QWidget* parent, FlakeId own, FlakeId channel, FlakeId message)
{
    auto* menu = new QMenu(parent);

    QAction* copy = menu->addAction(MoxGuiIcons::qiconOfShape(32), tr("Copy Message to Clipboard"));
    QObject::connect(copy, &QAction::triggered, copy,
        [own, message] { DisContextMenusImpl::copyMessageContentToClipboard(own, message); });

    // The call is not given `own`, since another of the user's accounts may be the author. The
    // answer changes only icon and label; both forms open the same window.
    const bool canEdit = DisUtils::anyOwnUsersCanEditMessage(channel, message);
    QAction* details = menu->addAction(MoxGuiIcons::qiconOfShape(canEdit ? 74 : 104),
        canEdit ? tr("Edit Message…") : tr("Message Details…"));
    QObject::connect(details, &QAction::triggered, details,
        [own, channel, message] { DisContextMenusImpl::openMessageDetailsWindow(own, channel, message); });

    QAction* del = menu->addAction(MoxGuiIcons::qiconOfShape(226), tr("Delete Message"));
    del->setEnabled(DisUtils::userCanDeleteMessage(own, message));
    QObject::connect(del, &QAction::triggered, del, [own, channel, message] {
        if (g_disClient && !own.isNull())
            g_disClient->deleteMessageAsUser(own, channel, message);
    });

    const bool pinned = DisUtils::isMessagePinned(channel, message);
    QAction* pin = menu->addAction(MoxGuiIcons::qiconOfShape(201), pinned ? tr("Unpin Message") : tr("Pin Message"));
    // The same condition covers pinning and unpinning.
    pin->setEnabled(DisContextMenusImpl::canPinMessage(own, channel, message));
    // The captured state makes a click do what the label said, even if the message was pinned or
    // unpinned in the meantime.
    QObject::connect(pin, &QAction::triggered, pin, [own, channel, message, pinned] {
        if (!g_disClient || own.isNull())
            return;
        if (pinned)
            g_disClient->removePinnedMessage(own, channel, message);
        else
            g_disClient->addPinnedMessage(own, channel, message);
    });
    menu->addSeparator();

    QAction* react = menu->addAction(MoxGuiIcons::qiconOfShape(243), tr("Add Reaction…"));
    // The picker is created only at the click. Through the QPointer a parent destroyed by then
    // reads as null and not as a dangling pointer.
    QPointer<QWidget> guardedParent(parent);
    QObject::connect(react, &QAction::triggered, react,
        [guardedParent, own, message] { startReactionPicker(guardedParent.data(), own, message); });
    menu->addSeparator();

    QMenu* advanced = menu->addMenu(MoxGuiIcons::qiconOfShape(161), tr("Advanced"));
    const QString id = message.toString();
    QAction* copyId = advanced->addAction(MoxGuiIcons::qiconOfShape(124), tr("Copy Message Id: %1").arg(id));
    QObject::connect(copyId, &QAction::triggered, copyId, [id] { copyText(id); });
    // Built here and captured by the handler. The entry is enabled by the kind of channel alone,
    // so the handler tests for an empty link, as results for a guild without a row in the
    // database.
    const QString link = DisContextMenusImpl::messageLink(channel, message);
    const DisChannelType kind = DisCache::channelType(channel);
    QAction* copyLink = advanced->addAction(MoxGuiIcons::qiconOfShape(167), tr("Copy Link to Message"));
    copyLink->setEnabled(kind == DisChannelType::GuildText || kind == DisChannelType::PrivateOneToOne
        || kind == DisChannelType::PrivateGroup);
    QObject::connect(copyLink, &QAction::triggered, copyLink, [link] {
        if (!link.isEmpty())
            copyText(link);
    });
    return menu;
}

void DisContextMenus::popupChannelMessageContextMenu(QWidget* parent, FlakeId own, FlakeId channel, FlakeId message,
    const QPoint& at)
{
    QMenu* menu = createChannelMessageContextMenu(parent, own, channel, message);
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(at);
}

// ---- emoji

void DisContextMenus::addDiscordEmojiMenuItems(QMenu* menu, FlakeId emoji, const QString& name)
{
    // Without the emoji image object the address stays empty, and both entries are disabled
    // further down.
    const QUrl url = g_disEmojiImages ? g_disEmojiImages->webUrlForEmojiId(emoji) : QUrl();
    QAction* copy = menu->addAction(MoxGuiIcons::qiconOfShape(167), tr("Copy Link to Emoji Image"));
    QObject::connect(copy, &QAction::triggered, copy, [url] { copyText(url.toString()); });
    QAction* open = menu->addAction(MoxGuiIcons::qiconOfShape(75), tr("Open in Web Browser"));
    QObject::connect(open, &QAction::triggered, open, [url] {
        // Tested again at the click, directly before the address is handed to the desktop.
        if (MoxMiscContextMenus::isOpenableUrl(url))
            QDesktopServices::openUrl(url);
    });
    // Copying needs only an address that is not empty, while opening needs one that isOpenableUrl
    // accepts.
    copy->setEnabled(!url.isEmpty());
    open->setEnabled(MoxMiscContextMenus::isOpenableUrl(url));
    menu->addSeparator();

    // The last entry is a widget with the emoji's name, its origin and its picture. The frame
    // takes both labels with it when the menu is deleted.
    auto* frame = new QFrame(menu);
    frame->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(frame);
    auto* label = new QLabel(emojiLabelText(emoji, name), frame);
    label->setObjectName(QStringLiteral("emojiName"));
    // The text contains tags, so the format is fixed here and not left to QLabel's detection. This
    // depends on emojiLabelText escaping each name it puts in.
    label->setTextFormat(Qt::RichText);
    layout->addWidget(label);
    auto* picture = new DisEmojiLabel(frame);
    picture->setObjectName(QStringLiteral("emojiPicture"));
    picture->setEmojiId(emoji, MenuEmojiSize);
    layout->addWidget(picture);
    addWidgetEntry(menu, frame);
}

void DisContextMenus::popupEmojiContextMenu(QWidget* parent, FlakeId emoji, const QString& name, const QPoint& at)
{
    // The deletion is already arranged by newPopupMenu, so this function needs no aboutToHide
    // connection of its own.
    QMenu* menu = newPopupMenu(parent);
    addDiscordEmojiMenuItems(menu, emoji, name);
    menu->popup(at);
}
