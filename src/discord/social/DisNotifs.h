#pragma once

#include "discord/ui/DisMsgNotifBase.h"
#include "shell/MoxNotif.h"

#include <QtCore/QPointer>
#include <QtCore/QVarLengthArray>

class DisChannelListener;
class DisMsgNotif;
class DisMsgNotifVis;
class DisTextDocument;
class DisUserListener;

// The list item of one Discord message notification.
class DisMsgNotifItem : public MoxNotifItem {
    Q_OBJECT
public:
    explicit DisMsgNotifItem(DisMsgNotif* notif);
    ~DisMsgNotifItem() override;
    DisMsgNotif* notif() const { return m_notif; }
    MoxNotifVis* createVis(const MoxNotif::VisCtorParams& params) override;

    DisNotifs::MsgNotifParams params;
    QVarLengthArray<DisMsgNotifVis*, 4> visuals;

private:
    DisMsgNotif* m_notif;
};

// A message notification in a notifications tab: a header band (type,
// author, own account, channel) above the message text.
class DisMsgNotifVis : public MoxNotifVis {
    Q_OBJECT
public:
    DisMsgNotifVis(DisMsgNotif* notif, const MoxNotif::VisCtorParams& params);
    ~DisMsgNotifVis() override;

    void widthChanged(int width) override;
    void paint(QPainter* painter, const QRect& rect, const QRegion& exposed) override;

    // Fills the document and the listeners from the item's parameters.
    void applyParams();
    void notifGone() { m_notif.clear(); }

    DisTextDocument* document() const { return m_doc; }
    DisUserListener* authorListener() const { return m_author; }
    DisUserListener* ownUserListener() const { return m_ownUser; }
    DisChannelListener* channelListener() const { return m_channel; }

private:
    void relayout();
    int paintUserGroup(QPainter* painter, const QRect& band, int x, DisUserListener* user);

    QPointer<DisMsgNotif> m_notif;
    DisTextDocument* m_doc = nullptr;
    int m_docHeight = 0;
    QMetaObject::Connection m_repaintConnection;
    QMetaObject::Connection m_reparseConnection;
    DisUserListener* m_author = nullptr;
    DisUserListener* m_ownUser = nullptr;
    DisChannelListener* m_channel = nullptr;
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

    // The tray body the notification would show now.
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
