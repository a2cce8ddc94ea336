#pragma once

// The threads list's parts, for its own files and its tests.

#include "slack/browse/SkThreadsList.h"

#include "core/RefCounted.h"
#include "slack/model/SkObs.h"
#include "slack/model/SkRelay.h"
#include "slack/session/SkDb.h"
#include "slack/ui/SkText.h"

#include <optional>
#include <QtCore/QAbstractItemModel>
#include <QtCore/QBasicTimer>
#include <QtCore/QHash>
#include <QtCore/QMargins>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTreeView>

class QFontMetrics;

namespace SkThreadsListImpl {

class Model;
class ItemDel;
struct Vis;

// A model handle that knows its owner, so a plain callback finds it.
template <typename Handle, typename Owner>
struct Held : Handle {
    Owner* owner = nullptr;
};

constexpr int ChanRole = Qt::UserRole + 1;
constexpr int ThreadRole = Qt::UserRole + 2;
constexpr int LatestReplyRole = Qt::UserRole + 3;
constexpr int MaxReplyUsers = 10;
constexpr int PruneMs = 10;

struct RowData {
    SkId chan;
    SkTs ts;
    SkTs latestReply;
    bool subscribed = false;

    Sk::HistKey key() const { return {chan, ts}; }
};

class Model : public QAbstractItemModel {
public:
    using Callback = void (*)(Model*);

    explicit Model(QObject* parent);
    ~Model() override;

    SkWorld world() const { return m_world; }
    void setWorld(SkWorld world);
    void removeAllRows();
    // Started only when idle, so bursts fold into one refresh.
    void startRefreshTimer(int ms);
    void refreshRows();

    const QVector<RowData>& rows() const { return m_rows; }
    bool dataAvailable() const { return m_dataAvailable; }
    bool isFetching() const { return m_ownThreads.isFetching(); }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    Callback dataBecameAvailableCb = nullptr;
    Callback fetchingChangedCb = nullptr;
    void* cbOwner = nullptr;

    Sk::Stmt threadStmt;
    Sk::Stmt replyUserStmt;
    // The refresh timer and the interval it last started with.
    QBasicTimer refreshTimer;
    int refreshMs = -1;

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    static void onWorldDb(Sk::Relay::WorldDb* r, const Sk::DbConnRef& conn, const SkCacheRef& cache);
    static void onOwnThreads(Sk::Relay::OwnThreads* r, Sk::Relay::OwnThreads::Props props);

    SkWorld m_world = 0;
    Held<Sk::Relay::WorldDb, Model> m_worldDb;
    Held<Sk::Relay::OwnThreads, Model> m_ownThreads;
    QVector<RowData> m_rows;
    bool m_dataAvailable = false;
};

struct ReplyUserObs {
    qint32 refCount = 0;
    Vis* vis = nullptr;
    Held<Sk::Obs::User, ReplyUserObs> user;
    QRect avatarRect; // relative to the cell; invalid until drawn
};

struct VisText : Sk::RichText {
    Vis* vis = nullptr;
};

struct Vis {
    explicit Vis(ItemDel* owner);
    Vis(const Vis&) = delete;
    Vis& operator=(const Vis&) = delete;

    void setParams(SkWorld world, const Sk::HistKey& key);

    qint32 refCount = 0;
    ItemDel* owner;
    SkWorld world = 0;
    Sk::HistKey key;
    VisText text;
    Held<Sk::Obs::UnreadCount, Vis> unread;
    QRect textRect; // relative to the cell; invalid until drawn
    QVector<Util::RefCounted<ReplyUserObs>> users;
};

class ItemDel : public QStyledItemDelegate {
public:
    ItemDel(Model* model, QTreeView* view, QObject* parent);
    ~ItemDel() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Sizes, fonts and palettes from the view's.
    void updateStyle();
    void prune();
    const QHash<Sk::HistKey, Util::RefCounted<Vis>>& visuals() const { return m_visuals; }

    QPointer<Model> model;
    QPointer<QTreeView> view;
    QFont boldFont;
    QMargins margins{1, 1, 1, 1};
    int avatarSize = 0;
    int rowHeight = 0;
    int tsWidth = 0;
    Sk::RichTextStyle textStyle;
    Sk::RichTextPalette textPalette;
    Sk::RichTextPalette textPaletteSel;
    mutable QBasicTimer pruneTimer;

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    Vis* visFor(const RowData& row) const;
    void paintThread(QPainter* p, const QStyleOptionViewItem& opt, Vis* vis, bool selected) const;
    void paintNew(QPainter* p, const QStyleOptionViewItem& opt, const Vis* vis, const QPen& pen) const;
    void paintTime(QPainter* p, const QStyleOptionViewItem& opt, const RowData& row, const QPen& pen) const;

    mutable QHash<Sk::HistKey, Util::RefCounted<Vis>> m_visuals;
};

struct SelectionState {
    qint32 refCount = 0;
    int scroll = 0;
    Sk::HistKey current;
    QVector<Sk::HistKey> selected;
};

class Priv : public QObject {
public:
    explicit Priv(SkThreadsList* q);
    ~Priv() override;

    void setWorld(SkWorld world);
    void refreshActionsEnabled();
    void refreshBadge();
    void applySelectionState(const SelectionState& state);
    bool isOnline() const { return world != 0 && worldObs.netState() == 2; }

    void openSelected();
    void openSelectedInNewTabs();
    void markSelectedAsRead();
    void markAllAsRead();
    void unsubscribeSelected();

    void onScrollRangeChanged(int min, int max);
    void onScrollValueChanged(int value);

    SkThreadsList* q;
    SkWorld world = 0;
    Held<Sk::Obs::World, Priv> worldObs;
    Held<Sk::Relay::TopLevelUnreads, Priv> topUnreads;
    Model* model;
    QTreeView* view;
    ItemDel* del;
    QAction* openAct;
    QAction* openNewTabAct;
    QAction* markReadAct;
    QAction* markAllReadAct;
    QAction* unsubAct;
    Util::RefCounted<SelectionState> pending;
    quint32 badge = 0;
    bool stickToBottom = true;
    bool multiRowSelection = false;
};

// The badge word of the packed subscribed-thread summary.
quint32 badgeOfTopLevelThreads(quint32 packed);

void remakeStmts(Model* model, const Sk::DbConnRef& conn);
QVector<SkId> threadReplyUsers(Model* model, Sk::HistKey key);
int keyToRow(const Model* model, Sk::HistKey key);
QRect rectOfThreadKeyColumnInViewport(const ItemDel* del, Sk::HistKey key, int column);
void markRepaintVisColumnSubRect(const Vis* vis, int column, QRect rect);
int exampleTimestampWidth(const QFontMetrics& fm);
void setSelectionState(SkThreadsList* list, const Sk::HistKey& current, const QVector<Sk::HistKey>& selected);

} // namespace SkThreadsListImpl
