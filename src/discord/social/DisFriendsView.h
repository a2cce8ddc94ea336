#pragma once

#include "core/FlakeId.h"
#include "core/gui/SharedImage.h"
#include "discord/client/DisDb.h"
#include "shell/IMoxTabbedWidget.h"
#include "toolkit/UniListView.h"

#include <QtCore/QSharedPointer>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

class QAction;
class QMenu;
class DisDiscordMenu;
class DisFriendsUniListView;
struct DisChanges;

namespace DisFriendsViewImpl {
namespace FriendsViewType {
enum Type : int { Friends = 0, Pending = 1, Blocked = 2 };
constexpr int Count = 3;
}

// Shared by the page and its list, which may outlive the page briefly.
struct CommonData {
    FlakeId ownUserId;
    QVector<FlakeId> keys;
};
}

// One visible row of the friends list.
struct DisFriendItemVis {
    SharedImage avatar;
    QString name;
    QString discrim;
    DisUserStatusCode status = DisUserStatusCode::Unknown;
    int relationship = 0;
};

class DisFriendsUniListView : public UniListView<FlakeId, QSharedPointer<DisFriendItemVis>> {
    Q_OBJECT
public:
    static constexpr int RowHeight = 18;

    DisFriendsUniListView(const QSharedPointer<DisFriendsViewImpl::CommonData>& common, QWidget* parent);
    ~DisFriendsUniListView() override;

    // Refills the row data of one user against the own user; true when
    // anything shown changed.
    bool updateVis(DisFriendItemVis* vis, FlakeId user) const;
    // Refills every visible row and repaints those that changed.
    void updateAllVisible();

protected:
    void keysList(const FlakeId** keys, int* count) override;
    void paintItem(QPainter* painter, const QRegion& exposed, const QRect& rowRect, const FlakeId& user,
        const QSharedPointer<DisFriendItemVis>& vis) override;
    QSharedPointer<DisFriendItemVis> mapItem(const FlakeId& user) override;
    void unmapItem(const FlakeId& user, const QSharedPointer<DisFriendItemVis>& vis) override;
    bool itemContextMenuEvent(const FlakeId& user, QContextMenuEvent* event) override;

private:
    QSharedPointer<DisFriendsViewImpl::CommonData> m_common;
};

// The Discord friends location: the active user's friends, friend requests
// and blocked users, filtered by three toggles, with the incoming requests
// as the tab badge.
class DisFriendsView : public QWidget, public IMoxTabbedWidget {
    Q_OBJECT
    Q_INTERFACES(IMoxTabbedWidget)
public:
    explicit DisFriendsView(QWidget* parent);
    ~DisFriendsView() override;

    void setOwnUserId(FlakeId user);
    FlakeId ownUserId() const;
    // Friends, Pending, Blocked.
    QVector<QAction*> friendsViewTypeActions() const;

    DisFriendsUniListView* listView() const { return m_list; }
    // The listed users, in the store's order.
    QVector<FlakeId> listedUsers() const { return m_common->keys; }
    // How often the relationship query has run.
    int listingQueryCount() const { return m_listingQueries; }

    QString tabText() override;
    QIcon tabIcon() override;
    int tabBadge() override;
    QVector<QAction*> tabMenuBarActions() override;
    MoxNavLoc tabNavLoc() const override;
    void tabAddToolBarItems(QToolBar* bar) override;

Q_SIGNALS:
    void tabDataChanged(const MoxTabbedDataChangeFlags& flags);
    void tabStatusUpdated(const QRect& rect);

private:
    void relist();
    void disChanges(const DisChanges& changes);
    void avatarPresented(const FlakeId& user, int size, const SharedImage& image);
    void pendingCountChanged(int count);

    QSharedPointer<DisFriendsViewImpl::CommonData> m_common;
    DisFriendsUniListView* m_list = nullptr;
    // In type order, so indexed by FriendsViewType.
    QVector<QAction*> m_typeActions;
    DisDiscordMenu* m_discordMenu = nullptr;
    QMenu* m_friendsMenu = nullptr;
    QVector<QAction*> m_menuBarActions;
    int m_pendingCount = 0;
    int m_listingQueries = 0;
};
