/*
 * Holds the widgets, actions, timers and cached text of one channel tab as plain data, which the
 * tab's functions reach through the page's priv(). Raw pointers start null and the input functions
 * use them unchecked, so the page must fill them before any of those functions run. The QPointer
 * members turn null by themselves when their object is destroyed.
 */
#pragma once

#include "core/FlakeId.h"
#include "core/gui/SharedImage.h"
#include "discord/ui/DisChannelView.h"
#include "discord/ui/DisChannelViewParts.h"
#include "discord/ui/DisDiscordMenu.h"
#include "discord/ui/DisMembersListView.h"

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtGui/QIcon>

class DisChannelListener;
class DisClient;
class DisTypingUsersListener;
class MoxChatInputSplitter;
class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QTimer;

namespace DisChannelViewParts {
using MembersList = DisMembersListView;
using DiscordMenu = DisDiscordMenu;
}

// The channel tab's state. The logic lives in DisChannelViewImpl.
struct DisChannelViewPriv {
    // Bits combined in flags, so each value must be a distinct power of two.
    enum Flag : quint8 {
        StatusVisible = 1,
        TypingTextStale = 2,
        SendTypingIndicators = 4,
    };

    DisChannelViewParts::ChanBuff* buff = nullptr;
    DisChannelViewParts::ChatInput* input = nullptr;
    QPointer<DisChannelViewParts::MembersList> membersList;
    QSplitter* splitter = nullptr;
    MoxChatInputSplitter* inputSplitter = nullptr;
    QWidget* messageArea = nullptr;
    QWidget* inputContainer = nullptr;

    QPointer<QLabel> topicLabel;

    QTimer* inputHeightTimer = nullptr;
    QTimer* typingSendTimer = nullptr;
    // Splitter drags come once per pixel; the file is written after the last.
    QTimer* prefsSaveTimer = nullptr;

    QPointer<QWidget> emojiPicker;

    // Doubles as the mode switch: non-null means quick edit is on, and a submit then edits this
    // message instead of sending a new one.
    FlakeId quickEditMessageId;
    // The text as first loaded into the input; submitting it unchanged sends no edit.
    QString quickEditText;

    DisChannelToolModeType toolMode = DisChannelToolModeType::Arrow;

    int inputLineHeight = 0;
    int inputExtraHeight = 3;

    bool userListEnabled = false;

    QAction* arrowToolAction = nullptr;
    QAction* textSelectToolAction = nullptr;
    QAction* channelPropertiesAction = nullptr;
    QAction* addUsersAction = nullptr;
    QAction* pinnedMessagesAction = nullptr;
    QAction* usersListAction = nullptr;
    QAction* emojiAction = nullptr;
    QAction* uploadFileAction = nullptr;
    // In the "&Channel" menu only, not among the page's actions.
    QAction* composeEmbedAction = nullptr;

    // The channel counted as shown, and the client it is counted on.
    FlakeId shownChannel;
    // A QPointer, so it never dangles if the client is destroyed first.
    QPointer<DisClient> shownOn;

    DisChannelListener* channelListener = nullptr;
    DisTypingUsersListener* typingListener = nullptr;

    QString typingText;
    QString typingTextElided;
    int typingTextElidedWidth = -1;
    quint8 flags = 0;

    QString tabText;
    int unreadCount = 0;
    SharedImage channelImage;
    QIcon tabIcon;

    QVector<QAction*> menuBarActions;
    DisChannelViewParts::DiscordMenu* discordMenu = nullptr;
    QMenu* channelMenu = nullptr;

    bool has(Flag f) const { return (flags & f) != 0; }
    // Changes one bit and keeps the others: with flags at 5, clearing SendTypingIndicators (4)
    // leaves 1.
    void set(Flag f, bool on) { flags = on ? quint8(flags | f) : quint8(flags & ~f); }
};
