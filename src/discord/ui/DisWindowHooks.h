#pragma once

// Entry points of windows that libraries built above the Discord views
// provide (server administration, social views). Views call the open/create
// functions; the library that owns a window installs its implementation with
// the matching setter at start-up. Until one is installed, a small titled
// placeholder window stands in.

#include "core/FlakeId.h"

#include <QtCore/QString>

#include <functional>

class QWidget;

// Where the server settings window opens: its first page, a member or a channel.
class DisGuildSettingsTarget {
public:
    enum class Kind { Default, GuildMember, GuildChannel };

    DisGuildSettingsTarget() = default;
    static DisGuildSettingsTarget makeGuildMember(FlakeId member);
    static DisGuildSettingsTarget makeGuildChannel(FlakeId channel);

    Kind kind() const { return m_kind; }
    FlakeId id() const { return m_id; }
    bool operator==(const DisGuildSettingsTarget& o) const { return m_kind == o.m_kind && m_id == o.m_id; }
    bool operator!=(const DisGuildSettingsTarget& o) const { return !(*this == o); }

private:
    Kind m_kind = Kind::Default;
    FlakeId m_id;
};

// Widgets of the social views. The create functions return a new widget with
// the given parent, not yet shown: the caller places, titles and shows it.
namespace DisSocialWindows {
using FriendsPickerHook = std::function<QWidget*(QWidget* parent, FlakeId ownUser, FlakeId channel)>;
using PinnedMessagesHook = std::function<QWidget*(QWidget* parent, FlakeId ownUser, FlakeId channel)>;
using PlainWidgetHook = std::function<QWidget*(QWidget* parent)>;
using OpenHook = std::function<void(QWidget* context)>;
using GameStatusHook = std::function<void(QWidget* window, FlakeId user)>;

// The "Add Friends" picker adding friends to a (group) direct message.
QWidget* createFriendsPicker(QWidget* parent, FlakeId ownUser, FlakeId channel);
void setCreateFriendsPickerHook(FriendsPickerHook hook);
// The pinned messages of a channel.
QWidget* createPinnedMessagesView(QWidget* parent, FlakeId ownUser, FlakeId channel);
void setCreatePinnedMessagesViewHook(PinnedMessagesHook hook);
QWidget* createGameActivityView(QWidget* parent);
void setCreateGameActivityViewHook(PlainWidgetHook hook);
QWidget* createIgnoreListEditor(QWidget* parent);
void setCreateIgnoreListEditorHook(PlainWidgetHook hook);
// The server list editor as a sub-window of the context widget's window.
void openUserGuildListEditorWindow(QWidget* context);
void setOpenUserGuildListEditorWindowHook(OpenHook hook);
// The game name of `user`'s presence, edited window-modal over `window`.
void openGameStatusEditDialog(QWidget* window, FlakeId user);
void setOpenGameStatusEditDialogHook(GameStatusHook hook);
}

// Windows of the server administration. All open without parent and delete
// themselves when closed.
namespace DisGuildAdminWindows {
using OpenSettingsHook = std::function<void(FlakeId guild, const DisGuildSettingsTarget& target)>;
using NickAccepted = std::function<void(const QString& nick)>;
using NickDialogHook = std::function<void(const QString& name, const QString& nick, NickAccepted accepted)>;
using BanDialogHook = std::function<void(FlakeId ownUser, FlakeId guild, FlakeId user)>;

// Shows `name` as the placeholder and `nick` as the current nickname; calls
// `accepted` with the entered nickname when the user confirms.
// The server settings window of `guild`, opened on the target's page.
void openGuildSettingsWindow(FlakeId guild, const DisGuildSettingsTarget& target = DisGuildSettingsTarget());
// An empty hook puts the placeholder back.
void setOpenGuildSettingsWindowHook(OpenSettingsHook hook);
void openGuildMemberNickDialog(const QString& name, const QString& nick, NickAccepted accepted);
void setOpenGuildMemberNickDialogHook(NickDialogHook hook);
void openGuildBanAddDialog(FlakeId ownUser, FlakeId guild, FlakeId user);
void setOpenGuildBanAddDialogHook(BanDialogHook hook);
}

namespace DisWindowHooks {
// The stand-in: a small window titled `title`, child of `parent`'s window
// when given, deleted when closed. Returned unshown by the create functions.
QWidget* createPlaceholderWindow(QWidget* parent, const QString& title);
void openPlaceholderWindow(QWidget* parent, const QString& title);
}
