#pragma once

#include "core/FlakeId.h"

#include <QtWidgets/QMainWindow>

class DisEmbedCompose;
class QPushButton;

// A window that sends one rich embed to a channel.
class DisMessageComposeWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit DisMessageComposeWindow(QWidget* parent = nullptr);

    FlakeId channelId() const { return m_channel; }
    void setChannelId(FlakeId channel) { m_channel = channel; }

    DisEmbedCompose* compose() const { return m_compose; }
    QPushButton* sendButton() const { return m_send; }
    QPushButton* cancelButton() const { return m_cancel; }

    // Sends the form and closes; keeps the window open when there is nothing
    // to send or an image entry is refused. True when sent.
    bool send();

private:
    DisEmbedCompose* m_compose = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_cancel = nullptr;
    FlakeId m_channel;
};
