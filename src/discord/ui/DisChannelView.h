#pragma once

#include "core/FlakeId.h"
#include "shell/IMoxTabbedWidget.h"

#include <QtWidgets/QWidget>

struct DisChannelViewPriv;

enum class DisChannelToolModeType : quint8 {
    Arrow = 0,
    TextSelection = 1,
};

// The tab page that shows one Discord channel: its messages, the chat input,
// the member list, the tool bar and the typing line. The buffer's channel is
// the page's channel; the null id means no channel is shown.
class DisChannelView : public QWidget, public IMoxTabbedWidget {
    Q_OBJECT
    Q_INTERFACES(IMoxTabbedWidget)
public:
    explicit DisChannelView(QWidget* parent = nullptr);
    ~DisChannelView() override;

    FlakeId channelId() const;
    void setChannelId(FlakeId channel);
    void tabSetNavLoc(const MoxNavLoc& loc);

    bool userListEnabled() const;
    void setUserListEnabled(bool enabled);

    void showEmojiPickerPopup();
    void closeEmojiPickerPopup();

    QString tabText() override;
    QIcon tabIcon() override;
    int tabBadge() override;
    QVector<QAction*> tabMenuBarActions() override;
    MoxNavLoc tabNavLoc() const override;
    bool tabAcceptsNavLoc(const MoxNavLoc& loc) const override;
    void tabNavBegin(const MoxNavLoc& loc, MoxTabNavBeginOpts& opts) override;
    void tabNavUpdate(const MoxNavLoc& loc, MoxTabNavUpdateOpts& opts) override;
    void tabNavEnd(MoxTabNavEndOpts& opts) override;
    void tabSetStatusIsVisible(bool visible) override;
    void tabPaintStatus(QWidget* statusWidget, QPaintEvent* event) override;
    void tabAddToolBarItems(QToolBar* bar) override;

    DisChannelViewPriv* priv() const { return d; }

Q_SIGNALS:
    void tabDataChanged(const MoxTabbedDataChangeFlags& flags);
    void tabStatusUpdated(const QRect& rect);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The constructor's steps, in the order it runs them.
    void createActionsAndShortcuts();
    void createMenus();
    void buildLayout();
    void setUpInputAndBuffer();
    void connectSignals();

    DisChannelViewPriv* d;
};
