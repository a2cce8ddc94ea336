#include "slack/browse/SkThreadsListImpl.h"

#include "slack/model/SkQuery.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimerEvent>

namespace SkThreadsListImpl {

Model::Model(QObject* parent) : QAbstractItemModel(parent)
{
    m_worldDb.owner = this;
    m_ownThreads.owner = this;
    m_ownThreads.setCallback(&Model::onOwnThreads);
}

Model::~Model() = default;

void Model::setWorld(SkWorld world)
{
    if (world == m_world)
        return;
    m_world = world;
    m_dataAvailable = false;
    if (world)
        m_worldDb.set(world, &Model::onWorldDb);
    else
        m_worldDb.clear();
    remakeStmts(this, world ? Sk::getWorldDbConn(world) : Sk::DbConnRef());
    startRefreshTimer(world ? 0 : 10);
    m_ownThreads.setWorld(world);
}

void Model::onWorldDb(Sk::Relay::WorldDb* r, const Sk::DbConnRef& conn, const SkCacheRef&)
{
    Model* m = static_cast<Held<Sk::Relay::WorldDb, Model>*>(r)->owner;
    remakeStmts(m, conn);
    m->startRefreshTimer(10);
}

void Model::onOwnThreads(Sk::Relay::OwnThreads* r, Sk::Relay::OwnThreads::Props props)
{
    Model* m = static_cast<Held<Sk::Relay::OwnThreads, Model>*>(r)->owner;
    if (props & 2)
        m->startRefreshTimer(1);
    if ((props & 1) && m->fetchingChangedCb)
        m->fetchingChangedCb(m);
}

void Model::startRefreshTimer(int ms)
{
    if (refreshTimer.isActive())
        return;
    refreshMs = ms;
    refreshTimer.start(ms, this);
}

void Model::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != refreshTimer.timerId())
        return QAbstractItemModel::timerEvent(e);
    refreshTimer.stop();
    refreshRows();
}

void Model::removeAllRows()
{
    if (m_rows.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, m_rows.size() - 1);
    m_rows.clear();
    endRemoveRows();
}

void Model::refreshRows()
{
    if (threadStmt.isNull()) {
        removeAllRows();
        return;
    }
    QVector<RowData> fresh;
    while (threadStmt.step()) {
        const MoxStmt& st = threadStmt.st;
        fresh.append({threadStmt.colSkId(0), threadStmt.colSkTs(1), threadStmt.colSkTs(2), st.colInt(3) != 0});
    }
    threadStmt.reset();

    for (int i = 0; i < fresh.size(); ++i) {
        const RowData& row = fresh[i];
        int j = i;
        while (j < m_rows.size() && m_rows[j].key() != row.key())
            ++j;
        if (j == m_rows.size()) {
            beginInsertRows(QModelIndex(), i, i);
            // Rebuilt rather than inserted into: GCC 12's optimiser takes
            // QVector's insert or append on this member for a write into
            // Qt's shared empty array.
            QVector<RowData> grown;
            grown.reserve(m_rows.size() + 1);
            for (int k = 0; k < i; ++k)
                grown.append(m_rows.at(k));
            grown.append(row);
            for (int k = i; k < m_rows.size(); ++k)
                grown.append(m_rows.at(k));
            m_rows.swap(grown);
            endInsertRows();
            continue;
        }
        if (j != i) {
            beginMoveRows(QModelIndex(), j, j, QModelIndex(), i);
            m_rows.move(j, i);
            endMoveRows();
        }
        if (m_rows[i].latestReply != row.latestReply) {
            m_rows[i].latestReply = row.latestReply;
            // The time column shows it.
            const QModelIndex cell = index(i, 2);
            emit dataChanged(cell, cell);
        }
    }
    if (m_rows.size() > fresh.size()) {
        beginRemoveRows(QModelIndex(), fresh.size(), m_rows.size() - 1);
        m_rows.resize(fresh.size());
        endRemoveRows();
    }
    if (!m_dataAvailable && !m_rows.isEmpty()) {
        m_dataAvailable = true;
        if (dataBecameAvailableCb)
            dataBecameAvailableCb(this);
    }
}

QModelIndex Model::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= m_rows.size() || column < 0 || column >= 3)
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex Model::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int Model::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int Model::columnCount(const QModelIndex&) const
{
    return 3;
}

bool Model::hasChildren(const QModelIndex& parent) const
{
    return !parent.isValid();
}

QVariant Model::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const RowData& r = m_rows[index.row()];
    switch (role) {
    case ChanRole:
        return QVariant::fromValue(r.chan);
    case ThreadRole:
        return QVariant::fromValue(r.ts);
    case LatestReplyRole:
        return QVariant::fromValue(r.latestReply);
    default:
        return QVariant();
    }
}

QVariant Model::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return QCoreApplication::translate("Slack_Threads_Overview", "Thread");
    case 1:
        return QCoreApplication::translate("Slack_Threads_Overview", "New");
    case 2:
        return QCoreApplication::translate("Slack_Threads_Overview", "Latest Reply");
    default:
        return QVariant();
    }
}

Qt::ItemFlags Model::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

void remakeStmts(Model* model, const Sk::DbConnRef& conn)
{
    if (conn.isNull()) {
        model->threadStmt = Sk::Stmt();
        model->replyUserStmt = Sk::Stmt();
        return;
    }
    model->threadStmt = Sk::Stmt(conn,
        "select channel_id, ts, latest_reply_ts, subscribed "
        "from thread_info "
        "where subscribed = 1 "
        "order by latest_reply_ts asc");
    model->replyUserStmt = Sk::Stmt(conn,
        "select user_id from thread_reply_user "
        "where channel_id = ? "
        "and thread_ts = ? "
        "limit 10");
}

QVector<SkId> threadReplyUsers(Model* model, Sk::HistKey key)
{
    QVector<SkId> users;
    Sk::Stmt& st = model->replyUserStmt;
    if (st.isNull())
        return users;
    st.bind(1, qint64(key.chan.value()));
    st.bind(2, qint64(key.thread.value()));
    while (users.size() < MaxReplyUsers && st.step())
        users.append(st.colSkId(0));
    st.reset();
    return users;
}

int keyToRow(const Model* model, Sk::HistKey key)
{
    const QVector<RowData>& rows = model->rows();
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i].key() == key)
            return i;
    }
    return -1;
}

} // namespace SkThreadsListImpl
