/*
 * Ties the arena behind a fetched reply to the lifetime of its data struct, reads audit-log
 * entries out of a parsed tree, and gives fetch operations their single completion. Entries hold
 * views into that tree, so they may be read only while the struct that owns the arena lives.
 */
#include "discord/client/DisClientOps.h"
#include "discord/client/DisSession.h"

#include <QtNetwork/QNetworkReply>

namespace {

void initArena(Dread::Ctx* ctx, unsigned int capacity)
{
    if (!Dread::init(ctx, capacity))
        qFatal("Out of memory");
}

}

DisClientOp::DreadFetchData::DreadFetchData(unsigned int arenaCapacity)
{
    initArena(&ctx, arenaCapacity);
}

DisClientOp::DreadFetchData::~DreadFetchData()
{
    Dread::destroy(&ctx);
}

DisAuditLog::AuditLogFetchData::AuditLogFetchData(unsigned int arenaCapacity)
{
    initArena(&ctx, arenaCapacity);
}

DisAuditLog::AuditLogFetchData::~AuditLogFetchData()
{
    Dread::destroy(&ctx);
}

// One bad item costs only itself: of three items where one lacks an id, two are appended and the
// result is still true. An empty list also gives true.
bool DisAuditLog::readEntries(const Dread::Ctx* ctx, Dread::Val root, QVector<Entry>* out)
{
    Dread::VMap map;
    Dread::VList list;
    if (!Dread::as(&root, &map) || map.count == 0 || !Dread::find(ctx, map, "audit_log_entries", &list))
        return false;
    out->reserve(int(list.count));
    for (quint32 i = 0; i < list.count; ++i) {
        Dread::VMap item;
        if (!Dread::as(Dread::listItem(ctx, list, i), &item))
            continue;
        Entry e;
        if (!Dread::find(ctx, item, "id", &e.id) || !Dread::find(ctx, item, "action_type", &e.actionType))
            continue;
        e.targetId = Dread::findOr(ctx, item, "target_id", FlakeId());
        e.userId = Dread::findOr(ctx, item, "user_id", FlakeId());
        e.changes = Dread::findOr(ctx, item, "changes", Dread::VList());
        e.options = Dread::findOr(ctx, item, "options", Dread::VMap());
        out->append(e);
    }
    return true;
}

DisClientFetchOp::DisClientFetchOp(DisSession* session, QObject* parent) : QObject(parent), m_session(session)
{
}

DisClientFetchOp::~DisClientFetchOp()
{
    if (m_reply)
        m_reply->deleteLater();
}

void DisClientFetchOp::finish(int error)
{
    if (m_finished)
        return;
    // Set before the signal, so a slot that calls finish() again returns at once.
    m_finished = true;
    m_error = error;
    Q_EMIT finished();
}
