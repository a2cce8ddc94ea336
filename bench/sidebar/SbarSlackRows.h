#pragma once

// A Slack world on the fake Slack with many joined channels written straight
// into its session database, and a sidebar whose workspace group shows them.
// For the sidebar benchmarks; one world per process.

#include "support/SkTestWorld.h"

#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"
#include "slack/model/SkQuery.h"

#include <QtCore/QString>

namespace SbarSlackRows {

// The id of the i-th synthetic channel.
inline SkId chanId(int i)
{
    return SkId(0x100000000ull + quint64(i));
}

inline QByteArray chanName(int i)
{
    return QStringLiteral("chan-%1").arg(i, 6, 10, QLatin1Char('0')).toUtf8();
}

// Writes channels [first, first + count) as joined, unarchived channels.
inline bool addChannels(SkWorld world, int first, int count)
{
    const Sk::DbConnRef conn = SkTestWorld::writeConn(world);
    if (conn.isNull())
        return false;
    Sk::Stmt(conn, "begin").step();
    {
        Sk::Stmt chan(conn, "insert or replace into channel (id, type) values (?, 1)");
        Sk::Stmt normal(conn,
            "insert or replace into channel_normal (id, name, topic_text, topic_user_id, "
            "topic_timestamp, is_private, is_archived, is_deleted, is_shared, is_general, "
            "hash_sum) values (?, ?, '', 0, 0, 0, 0, 0, 0, 0, 0)");
        Sk::Stmt joined(conn, "insert or replace into joined_channel (id) values (?)");
        for (int i = first; i < first + count; ++i) {
            const QByteArray name = chanName(i);
            chan.bindAll(chanId(i));
            chan.step();
            chan.reset();
            normal.bindAll(chanId(i), SkJs::Str(name.constData(), size_t(name.size())));
            normal.step();
            normal.reset();
            joined.bindAll(chanId(i));
            joined.step();
            joined.reset();
        }
    }
    Sk::Stmt(conn, "commit").step();
    return true;
}

// Renames one channel in place.
inline void renameChannel(SkWorld world, int i, const QByteArray& name)
{
    const Sk::DbConnRef conn = SkTestWorld::writeConn(world);
    Sk::Stmt st(conn, "update channel_normal set name = ? where id = ?");
    st.bindAll(SkJs::Str(name.constData(), size_t(name.size())), chanId(i));
    st.step();
}

// The view's record of the world after a pass over what the database holds.
inline MoxSbar::SkWorldData* passed(MoxSbarView* view, SkWorld world)
{
    MoxSbar::SkWorldData* w = view->priv()->skWorlds.value(world).data();
    if (w)
        MoxSbar::skWorldDbChanged(w, Sk::getWorldDbConn(world));
    return w;
}

} // namespace SbarSlackRows
