#pragma once

#include <QtWidgets/QMenu>

class DisDiscordMenuPrivate;

// The "Discord" service menu that Discord pages put in the menu bar.
class DisDiscordMenu : public QMenu {
    Q_OBJECT
public:
    explicit DisDiscordMenu(QWidget* parent = nullptr);
    ~DisDiscordMenu() override;

    // The widget whose window parents what the entries open; held weakly.
    void setContextWidget(QWidget* widget);
    QWidget* contextWidget() const;

    // So that a tab can also place it elsewhere (a tool bar).
    QAction* mentionsAction() const;
    QAction* friendsAction() const;

private Q_SLOTS:
    void on_actionFriends_triggered();
    void on_actionMentions_triggered();
    void on_actionGuilds_triggered();
    void on_actionGames_triggered();
    void on_actionIgnored_triggered();
    void on_actionAcceptInvite_triggered();

private:
    DisDiscordMenuPrivate* d;
};
