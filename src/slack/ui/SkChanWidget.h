#pragma once

// The tab page of one Slack conversation: a channel, a direct or
// multi-person conversation, or one thread of a channel. The message log
// sits above the chat input; what is submitted becomes a message, an edit
// or a slash command. The page loads nothing itself: it follows the model's
// observers.

#include "core/SkCore.h"
#include "shell/IMoxTabbedWidget.h"

#include <QtWidgets/QWidget>

class MoxEmojiPicker;
class SkAlignedOverlay;
class SkChatTextInput;
class SkMsgLog;
struct SkChanWidgetPriv;

class SkChanWidget : public QWidget, public IMoxTabbedWidget {
    Q_OBJECT
    Q_INTERFACES(IMoxTabbedWidget)
public:
    enum ActionId {
        ChanPropsAction,
        MembersMenuAction,
        MembersToolAction,
        PinsMenuAction,
        PinsToolAction,
        EmojiPickerAction,
        UploadAction,
        BroadcastAction,
        MuteAction,
        ReturnAction,
        ActionCount,
    };

    explicit SkChanWidget(QWidget* parent = nullptr);
    ~SkChanWidget() override;

    SkWorld world() const;
    SkId channel() const;
    SkTs thread() const;
    // Thread 0 shows the channel itself; the current triple does nothing.
    void setWorldAndChanAndThread(SkWorld world, SkId chan, SkTs thread);
    void setWorldAndChannel(SkWorld world, SkId chan);
    void tabSetNavLoc(const MoxNavLoc& loc);

    QString tabText() override;
    QIcon tabIcon() override;
    int tabBadge() override;
    // 2 × the count (none when negative, at most 2^30 − 1) plus 1 when the
    // count is a lower bound.
    static int badgeOf(int count, bool hasPlus);
    QVector<QAction*> tabMenuBarActions() override;
    MoxNavLoc tabNavLoc() const override;
    bool tabAcceptsNavLoc(const MoxNavLoc& loc) const override;
    void tabNavBegin(const MoxNavLoc& loc, MoxTabNavBeginOpts& opts) override;
    void tabNavUpdate(const MoxNavLoc& loc, MoxTabNavUpdateOpts& opts) override;
    void tabNavEnd(MoxTabNavEndOpts& opts) override;
    void tabAddToolBarItems(QToolBar* bar) override;

    // For tests and the gallery.
    QAction* action(ActionId id) const;
    SkMsgLog* messageLog() const;
    SkChatTextInput* chatInput() const;
    // The message being edited in place; null outside quick edit.
    SkTs quickEditTs() const;
    SkAlignedOverlay* fetchingOverlay() const;
    MoxEmojiPicker* emojiPicker() const;

Q_SIGNALS:
    void tabDataChanged(const MoxTabbedDataChangeFlags& flags);
    void tabStatusUpdated(const QRect& rect);

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    friend struct SkChanWidgetPriv;
    SkChanWidgetPriv* d;
};
