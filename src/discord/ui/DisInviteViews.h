#pragma once

#include "core/FlakeId.h"

#include <QtWidgets/QMainWindow>
#include <QtWidgets/QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

// Recognises an invite link and offers to accept it.
class DisInviteLinkView : public QWidget {
    Q_OBJECT
public:
    explicit DisInviteLinkView(QWidget* parent = nullptr);

    QString inviteLinkString() const;
    void setInviteLinkString(const QString& text);
    FlakeId ownUserId() const;
    void setOwnUserId(FlakeId id);
    // The invite code the link names, empty when it names none.
    QString inviteCode() const;

    // A web link ("https://") that names an invite.
    static bool isPossiblyDiscordInviteUrl(const QString& text);
    // The code of the last line that ends in an invite link, or empty.
    static QString extractInviteCode(const QString& text);

Q_SIGNALS:
    void acceptActionPerformed();

private:
    void fetchInfo();

    QString m_link;
    QString m_code;
    FlakeId m_ownUserId;
    QLabel* m_serverLabel;
    QLabel* m_channelLabel;
    QPushButton* m_acceptButton;
};

// A small window where the user pastes an invite link.
class DisInviteAcceptPopWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit DisInviteAcceptPopWindow(QWidget* parent = nullptr);

    QString inviteLinkString() const;
    void setInviteLinkString(const QString& text);
    FlakeId ownUserId() const;
    void setOwnUserId(FlakeId id);
    DisInviteLinkView* inviteViewWidget() const;

private:
    QLineEdit* m_edit;
    DisInviteLinkView* m_view;
};
