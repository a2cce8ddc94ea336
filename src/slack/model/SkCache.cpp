#include "slack/model/SkCache.h"

#include <algorithm>

SkCache::SkCache(const Sk::DbConnRef& conn) : m_conn(conn) {}

SkCache::~SkCache() = default;

bool SkCache::setMutedChans(const QVector<SkId>& chans)
{
    if (m_muted.isEmpty() && chans.isEmpty())
        return false;
    QSet<SkId> next;
    for (SkId c : chans)
        next.insert(c);
    const bool changed = next != m_muted;
    m_muted.swap(next);
    return changed;
}

QVector<SkId> SkCache::hack_mutedChans() const
{
    QVector<SkId> out;
    out.reserve(m_muted.size());
    for (SkId c : m_muted)
        out.append(c);
    std::sort(out.begin(), out.end());
    return out;
}

void SkCache::userLoad(SkId user, const Sk::CacheLoad::User& r) const
{
    if (m_conn.isNull() || user.isNull())
        return;
    Sk::Stmt st(m_conn, m_realNameFirst
                            ? "select coalesce(nullif(real_name, ''), nullif(display_name, ''), nullif(name, '')),"
                              " avatar_hash, status_emoji, team_id, flags, display_name, real_name from user where id = ?"
                            : "select coalesce(nullif(display_name, ''), nullif(real_name, ''), nullif(name, '')),"
                              " avatar_hash, status_emoji, team_id, flags, display_name, real_name from user where id = ?");
    st.bindAll(user);
    if (!st.step())
        return;
    if (r.autoName)
        *r.autoName = st.st.colString(0);
    if (r.avatarHash)
        *r.avatarHash = st.st.colTextByteArray(1);
    if (r.statusEmoji)
        *r.statusEmoji = st.st.colString(2);
    if (r.team)
        *r.team = st.colSkId(3);
    if (r.flags)
        *r.flags = quint8(st.st.colInt64(4));
    if (r.displayName)
        *r.displayName = st.st.colString(5);
    if (r.realName)
        *r.realName = st.st.colString(6);
}
