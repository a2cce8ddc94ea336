#pragma once

#include "discord/ui/DisMsgNotifBase.h"
#include "shell/MoxNotif.h"

class DisMsgNotif;

// The list item of one Discord message notification.
class DisMsgNotifItem : public MoxNotifItem {
    Q_OBJECT
public:
    explicit DisMsgNotifItem(DisMsgNotif* notif);
    DisMsgNotif* notif() const { return m_notif; }
    // For now one plain line: the tray title and body.
    MoxNotifVis* createVis(const MoxNotif::VisCtorParams& params) override;

    DisNotifs::MsgNotifParams params;

private:
    DisMsgNotif* m_notif;
};

// One notification of a private message or a mention, raised by the Discord
// manager. It opens its channel itself from its tray message or "Go" action.
class DisMsgNotif : public DisMsgNotifBase {
    Q_OBJECT
public:
    explicit DisMsgNotif(QObject* parent);
    ~DisMsgNotif() override;

    void setParams(const DisNotifs::MsgNotifParams& params) override;
    DisNotifs::MsgNotifParams params() const override;
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;
    void showPopupIfAllowed() override;

    DisMsgNotifItem* item() const { return m_item; }

    // The tray title and body the notification would show now.
    QString trayTitle() const;
    QString trayBody() const;

    static constexpr int PopupDelayMs = 200;

private:
    void openChannel(QObject* source, bool fromTray);

    DisMsgNotifItem* m_item = nullptr;
};

namespace DisNotifs {
// The factory the application gives the Discord manager.
DisMsgNotifBase* createMsgNotif(QObject* parent);
}
