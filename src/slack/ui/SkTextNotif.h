#pragma once

// One Slack message notification in the shell: a list entry with "Go", a
// window alert and a tray balloon titled with the workspace's name. Made by
// the model through its factory. GUI thread only.

#include "shell/MoxTextNotif.h"
#include "slack/model/SkFgRegistry.h"
#include "slack/model/SkObs.h"

#include <QtCore/QBasicTimer>

#include <memory>

namespace Sk {

class TextNotif : public TextNotifBase {
    Q_OBJECT
public:
    explicit TextNotif(QObject* parent);
    ~TextNotif() override;

    void setWorld(SkWorld world) override;
    void setChan(SkId chan) override;
    void setThread(SkTs thread) override;
    void setText(const QString& text) override;
    void setDismissable(bool on) override;
    void setEnabled(bool on) override;
    void showPopupIfAllowed() override;

    MoxTextNotif* notif() { return &m_notif; }
    // The pending balloon's timer; 0 when none waits.
    int trayTimerId() const { return m_tray ? m_tray->timer.timerId() : 0; }

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    struct TrayMsg {
        Sk::Obs::Team team;
        QString text;
        QBasicTimer timer;
    };
    void paramsChanged();
    void onAction(int index, QObject* source);
    void onTrayClicked();

    MoxTextNotif m_notif;
    std::unique_ptr<TrayMsg> m_tray;
};

} // namespace Sk
