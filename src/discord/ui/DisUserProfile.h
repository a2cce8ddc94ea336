#pragma once

#include "core/FlakeId.h"

#include <QtCore/QSize>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

class DisUserListener;
class QHBoxLayout;
class QLabel;
class QMenu;
class QVBoxLayout;

// One line: a coloured status dot, the status text and, while the user plays
// or streams, the game.
class DisUserStatusLabel : public QWidget {
    Q_OBJECT
public:
    explicit DisUserStatusLabel(QWidget* parent);
    ~DisUserStatusLabel() override;

    FlakeId userId() const { return m_userId; }
    void setUserId(FlakeId id);
    void refresh();

    QLabel* statusLabel() const { return m_status; }
    QLabel* prefixLabel() const { return m_prefix; }
    QLabel* gameLabel() const { return m_game; }
    QColor statusColor() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DisUserListener* m_listener;
    FlakeId m_userId;
    QLabel* m_status;
    QLabel* m_prefix;
    QLabel* m_game;
    QColor m_color;
};

// Avatar, name, discriminator and status of one user.
class DisUserProfileBanner : public QWidget {
    Q_OBJECT
public:
    explicit DisUserProfileBanner(QWidget* parent);
    ~DisUserProfileBanner() override;

    FlakeId userId() const { return m_userId; }
    void setUserId(FlakeId id);
    void clear();

    QLabel* avatarLabel() const { return m_avatar; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* discrimLabel() const { return m_discrim; }
    DisUserStatusLabel* statusLabel() const { return m_status; }

private:
    FlakeId m_userId;
    QLabel* m_avatar = nullptr;
    QLabel* m_name;
    QLabel* m_discrim;
    DisUserStatusLabel* m_status;
    QHBoxLayout* m_outer;
    QVBoxLayout* m_inner;
};

// The "User Profile" window's content, and the entry points that menus and
// message views use to show a user.
class DisUserProfileView : public QWidget {
    Q_OBJECT
public:
    explicit DisUserProfileView(QWidget* parent);
    ~DisUserProfileView() override;

    FlakeId userId() const { return m_userId; }
    void setUserId(FlakeId id);

    DisUserProfileBanner* banner() const { return m_banner; }
    QLabel* createdLabel() const { return m_created; }

    // A self-updating avatar picture with its own context menu.
    static QLabel* userAvatarLabel(FlakeId id, QSize size);
    // A new window on every call.
    static DisUserProfileView* userProfileViewWindow(FlakeId id);
    // Opens the avatar alone at 256 pixels; returns its label.
    static QLabel* userAvatarViewerWindow(FlakeId id);
    static void addProfileAndAvatarMenuActions(QMenu* menu, FlakeId user);
    static void addDirectMessageMenuAction(QMenu* menu, FlakeId user);

Q_SIGNALS:
    void openDirectMessageWithUser();

private:
    FlakeId m_userId;
    DisUserProfileBanner* m_banner;
    QLabel* m_created;
};
