#pragma once

#include "core/FlakeId.h"
#include "discord/client/DisClientTypes.h"

#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QWidget>

class DisInviteCreationRequest;
struct DisInviteCreationResult;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// Recognises an invite link, fetches what it leads to and offers to accept it.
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
    // The code of the first line that ends in an invite link, or empty.
    static QString extractInviteCode(const QString& text);

Q_SIGNALS:
    void acceptActionPerformed();

private:
    void fetchInfo();
    void setWidgetsToInfo(const DisInviteInfo& info);
    void infoArrived(const QString& code, bool ok, const DisInviteInfo& info);
    void acceptButtonClicked();

    QString m_link;
    QString m_code;
    FlakeId m_ownUserId;
    DisInviteInfo m_info;
    bool m_infoValid = false;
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

// Creates a one-day invite to a server text channel and shows its link.
class DisGuildInviteCreationPopWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit DisGuildInviteCreationPopWindow(QWidget* parent = nullptr);
    ~DisGuildInviteCreationPopWindow() override;

    void setOwnUserAndChannelId(FlakeId user, FlakeId channel);

    // The line edit holding the created link.
    QLineEdit* linkEdit() const { return m_linkEdit; }
    // 0 the result, 1 loading, 2 error.
    int currentPage() const;

private:
    void resultArrived(const DisInviteCreationResult& result);
    // Forgets the request in flight; its result will not be shown.
    void dropRequest();

    FlakeId m_ownUserId;
    FlakeId m_channelId;
    QStackedWidget* m_pages;
    QWidget* m_resultPage;
    QLineEdit* m_linkEdit;
    QLabel* m_serverLabel;
    QLabel* m_channelLabel;
    QLabel* m_loadingLabel;
    QLabel* m_errorLabel;
    QPointer<DisInviteCreationRequest> m_request;
    QMetaObject::Connection m_requestConnection;
};
