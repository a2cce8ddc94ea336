#pragma once

#include "core/FlakeId.h"
#include "core/gui/SharedImage.h"
#include "discord/client/DisDb.h"
#include "toolkit/UniListView.h"

#include <QtCore/QSharedPointer>
#include <QtCore/QVector>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QLineEdit;
class QToolButton;
struct DisChanges;
class DisUsersUniList;
class DisMembersListView;
class DisSegListener;

// The rows of the member list and the plain user list. Everything runs on the
// GUI thread except the id query, which runs on the global pool with its own
// read-only store connection.
namespace DisUsersListViewImpl {

enum RowSizing : int { SmallRows = 0, LargeRows = 1 };

enum VisFlag : quint32 { OwnerFlag = 1, IgnoredFlag = 2 };

struct CommonData {
    FlakeId channelId;
    FlakeId guildId;
    FlakeId ownerId;
    DisChannelType channelType = DisChannelType::NoChannel;
    QVector<FlakeId> userIds;
    RowSizing rowSizing = SmallRows;
    int rowHeight = 0;
    QString filterText;
    bool displayDiscrims = false;
    bool displayNicks = false;
    bool taskRunning = false;
    bool reloadPending = false;
    DisUsersUniList* list = nullptr;
    // DisMembersListView only.
    QActionGroup* sizeGroup = nullptr;
    QAction* smallAction = nullptr;
    QAction* largeAction = nullptr;
};

// One visible row.
struct Vis {
    SharedImage avatar;
    QString name;
    QString discrim;
    QString nick;
    DisUserStatusCode status = DisUserStatusCode::Unknown;
    QColor roleColor;
    quint32 flags = 0;
};

// Small rows: the font height plus 3, rounded down to even; large: twice that.
int rowHeightFor(int fontHeight, RowSizing sizing);

bool updateVis(Vis* vis, FlakeId user, CommonData* common);
bool reloadChanDerived(CommonData* common, FlakeId channel);
void reloadUserIds(DisUsersUniList* list);
void refreshVisibleData(DisUsersUniList* list);
void refreshVisibleData(DisMembersListView* view);
void disChanges(DisUsersUniList* list, const DisChanges& changes);
void mutedUsersChanged(DisMembersListView* view);
void setRowSize(DisMembersListView* view, RowSizing sizing);
void disAvatarPresented(DisUsersUniList* list, const FlakeId& user, int size, const SharedImage& image);

// The ids of a channel's users as the store orders them; empty for other
// channel types or when the store cannot be opened.
QVector<FlakeId> queryUserIds(const QString& dbPath, FlakeId channel, FlakeId guild, DisChannelType type, int reserve,
    const QString& filter);

// Test seam: called on the pool thread at the start of every id query with
// the (lower-cased) filter text. May block to hold the query open.
void setIdQueryHook(std::function<void(const QString& filter)> hook);
} // namespace DisUsersListViewImpl

class DisUsersUniList : public UniListView<FlakeId, QSharedPointer<DisUsersListViewImpl::Vis>> {
    Q_OBJECT
public:
    DisUsersUniList(DisUsersListViewImpl::CommonData* common, QWidget* parent);
    ~DisUsersUniList() override;

    DisUsersListViewImpl::CommonData* common() const { return m_common; }
    // Whether this list follows a channel (the member list) or a fixed set.
    bool followsChannel() const { return m_followsChannel; }
    void setFollowsChannel(bool on) { m_followsChannel = on; }
    // Id queries started by this list (also those still running).
    int idQueriesStarted() const { return m_queriesStarted; }

Q_SIGNALS:
    void userDoubleClicked(const FlakeId& user);

protected:
    void keysList(const FlakeId** keys, int* count) override;
    void paintItem(QPainter* painter, const QRegion& exposed, const QRect& rowRect, const FlakeId& user,
        const QSharedPointer<DisUsersListViewImpl::Vis>& vis) override;
    QSharedPointer<DisUsersListViewImpl::Vis> mapItem(const FlakeId& user) override;
    void unmapItem(const FlakeId& user, const QSharedPointer<DisUsersListViewImpl::Vis>& vis) override;
    bool itemContextMenuEvent(const FlakeId& user, QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    friend void DisUsersListViewImpl::reloadUserIds(DisUsersUniList*);
    DisUsersListViewImpl::CommonData* m_common;
    bool m_followsChannel = false;
    int m_queriesStarted = 0;
};

// The member list beside a channel's messages: a filter field, a row-size
// menu and the users of the channel (guild members or private participants).
class DisMembersListView : public QWidget {
    Q_OBJECT
public:
    explicit DisMembersListView(QWidget* parent);
    ~DisMembersListView() override;

    FlakeId channelId() const;
    void setChannelId(FlakeId id);

    DisUsersListViewImpl::CommonData* common() const { return m_common.get(); }
    DisUsersUniList* list() const { return m_common->list; }
    QLineEdit* filterField() const { return m_filter; }
    QToolButton* sizeButton() const { return m_sizeButton; }

Q_SIGNALS:
    void userDoubleClicked(const FlakeId& user);

private:
    void preferencesChanged();

    std::unique_ptr<DisUsersListViewImpl::CommonData> m_common;
    QLineEdit* m_filter = nullptr;
    QToolButton* m_sizeButton = nullptr;
    // Asks the signed-in account's gateway for the shown channel's member list.
    DisSegListener* m_segs = nullptr;
};

// A bare list of a fixed set of users whose ids the owner fills.
class DisUsersListPlain : public QWidget {
    Q_OBJECT
public:
    explicit DisUsersListPlain(QWidget* parent);
    ~DisUsersListPlain() override;

    QVector<FlakeId> userIds() const;
    void setUserIds(const QVector<FlakeId>& ids);
    void clear();
    QVector<FlakeId>& hack_userIds();
    void hack_refresh();

    DisUsersUniList* list() const { return m_common->list; }

Q_SIGNALS:
    void userDoubleClicked(const FlakeId& user);

private:
    std::unique_ptr<DisUsersListViewImpl::CommonData> m_common;
};
