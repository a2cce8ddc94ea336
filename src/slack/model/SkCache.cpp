#include "slack/model/SkCache.h"

#include "slack/session/SkSessionHooks.h"

#include <algorithm>

namespace {

// One row of `sql` bound to the values; false without a row, and without an
// open connection (a read-only open that failed leaves the cache empty).
template <typename... Values>
bool stepOnce(const Sk::DbConnRef& conn, Sk::Stmt& st, const char* sql, const Values&... values)
{
    if (!conn.conn())
        return false;
    st = Sk::Stmt(conn, sql);
    st.bindAll(values...);
    return st.step();
}

} // namespace

SkCache::SkCache(const Sk::DbConnRef& conn) : m_conn(conn) {}

SkCache::~SkCache() = default;

QString SkCache::teamName(SkId team) const
{
    Sk::Stmt st;
    return stepOnce(m_conn, st, "select name from team where id = ?", team) ? st.st.colString(0) : QString();
}

QString SkCache::teamIconUrl(SkId team) const
{
    Sk::Stmt st;
    return stepOnce(m_conn, st, "select icon_url from team where id = ?", team) ? st.st.colString(0) : QString();
}

int SkCache::chanQueryState(SkId chan) const
{
    if (chanType(chan) != 0)
        return Updated;
    if (m_chanWaiting.contains(chan))
        return Waiting;
    return m_chanFailed.contains(chan) ? Failed : Unqueried;
}

Sk::MaybeChanType SkCache::chanType(SkId chan) const
{
    Sk::Stmt st;
    return stepOnce(m_conn, st, "select type from channel where id = ?", chan) ? Sk::MaybeChanType(st.st.colInt64(0))
                                                                                : 0;
}

void SkCache::chanLoad(SkId chan, const Sk::CacheLoad::Chan& r) const
{
    const Sk::MaybeChanType type = chanType(chan);
    if (r.found)
        *r.found = type != 0;
    if (type == 0)
        return;
    if (r.type)
        *r.type = type;
    const bool normal = type == Sk::MaybeChanType(Sk::ChanType::Normal);
    const bool direct = type == Sk::MaybeChanType(Sk::ChanType::Direct);
    const bool multi = type == Sk::MaybeChanType(Sk::ChanType::Multi);
    Sk::Stmt st;
    if (r.name || r.isPrivate || r.isShared || r.isGeneral || r.topicText || r.topicUser || r.topicTs) {
        const bool row = normal
            && stepOnce(m_conn, st,
                        "select name, is_private, is_shared, is_general, topic_text, topic_user_id, topic_timestamp"
                        " from channel_normal where id = ?",
                        chan);
        const QByteArray name = row ? st.st.colTextByteArray(0) : QByteArray();
        if (r.name)
            *r.name = row && name.size() < 255 ? QLatin1Char('#') + QString::fromUtf8(name) : QString();
        if (r.isPrivate)
            *r.isPrivate = row && st.st.colInt64(1);
        if (r.isShared)
            *r.isShared = row && st.st.colInt64(2);
        if (r.isGeneral)
            *r.isGeneral = row && st.st.colInt64(3);
        if (r.topicText)
            *r.topicText = row ? st.st.colString(4) : QString();
        if (r.topicUser)
            *r.topicUser = row ? st.colSkId(5) : SkId();
        if (r.topicTs)
            *r.topicTs = row ? st.colSkTs(6) : SkTs();
    }
    if (r.isJoined)
        *r.isJoined = !direct && stepOnce(m_conn, st, "select null from joined_channel where id = ?", chan);
    if (r.isOpen) {
        *r.isOpen = false;
        if (direct && stepOnce(m_conn, st, "select is_open from channel_direct where id = ?", chan))
            *r.isOpen = st.st.colInt64(0);
        else if (multi && stepOnce(m_conn, st, "select is_open from channel_multi where id = ?", chan))
            *r.isOpen = st.st.colInt64(0);
    }
    if (r.isMuted)
        *r.isMuted = m_muted.contains(chan);
    if (r.directUser)
        *r.directUser = direct && stepOnce(m_conn, st, "select user_id from channel_direct where id = ?", chan)
            ? st.colSkId(0)
            : SkId();
    if (r.members) {
        r.members->clear();
        if (multi && stepOnce(m_conn, st, "select user_id from member where channel_id = ?", chan)) {
            do
                r.members->append(st.colSkId(0));
            while (st.step());
        }
    }
}

void SkCache::markChanQueryFailed(SkId chan)
{
    m_chanWaiting.remove(chan);
    m_chanFailed.insert(chan);
}

void SkCache::markChanUpdated(SkId chan)
{
    m_chanWaiting.remove(chan);
    m_chanFailed.remove(chan);
}

Sk::MaybeUserCount SkCache::chanUserCount(SkId chan) const
{
    const auto it = m_counts.constFind(chan);
    return it == m_counts.constEnd() ? NoCount : it->members;
}

bool SkCache::setChanUserCount(SkId chan, Sk::MaybeUserCount count)
{
    const auto it = m_counts.find(chan);
    if (it == m_counts.end()) {
        if (count == NoCount)
            return false;
        m_counts.insert(chan, Counts{count, qint32(NoCount)});
        return true;
    }
    return std::exchange(it->members, count) != count;
}

bool SkCache::modifyChanUserCount(SkId chan, int delta)
{
    const auto it = m_counts.find(chan);
    if (it == m_counts.end() || it->members == NoCount)
        return false;
    it->members = quint32(std::clamp<qint64>(qint64(it->members) + delta, 0, 2147483647));
    return true;
}

int SkCache::chanPinCount(SkId chan) const
{
    const auto it = m_counts.constFind(chan);
    return it == m_counts.constEnd() ? qint32(NoCount) : it->pins;
}

bool SkCache::setChanPinCount(SkId chan, int count)
{
    const auto it = m_counts.find(chan);
    if (it == m_counts.end()) {
        m_counts.insert(chan, Counts{NoCount, count});
        return true;
    }
    const qint32 old = std::exchange(it->pins, count);
    return old != count || old == qint32(NoCount);
}

bool SkCache::setMutedChans(const QVector<SkId>& chans)
{
    QSet<SkId> next;
    for (SkId c : chans)
        next.insert(c);
    if (next == m_muted)
        return false;
    m_muted.swap(next);
    return true;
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

int SkCache::userQueryState(SkId user) const
{
    const auto it = m_userEntries.constFind(user);
    if (it != m_userEntries.constEnd())
        return *it ? Updated : Waiting;
    if (m_userFailed.contains(user))
        return Failed;
    Sk::Stmt st;
    if (!stepOnce(m_conn, st, "select null from user where id = ?", user))
        return Unqueried;
    m_userEntries.insert(user, true);
    return Updated;
}

void SkCache::markUserQueryFailed(SkId user)
{
    m_userEntries.remove(user);
    m_userFailed.insert(user);
}

void SkCache::markUserUpdated(SkId user, int)
{
    m_userEntries.remove(user);
    m_userFailed.remove(user);
}

void SkCache::userLoad(SkId user, const Sk::CacheLoad::User& r) const
{
    if (r.pres)
        *r.pres = m_pres.value(user);
    Sk::Stmt st;
    if (!stepOnce(m_conn, st,
                  m_realNameFirst
                      ? "select coalesce(nullif(real_name, ''), nullif(display_name, ''), nullif(name, '')),"
                        " avatar_hash, status_emoji, team_id, flags, display_name, real_name from user where id = ?"
                      : "select coalesce(nullif(display_name, ''), nullif(real_name, ''), nullif(name, '')),"
                        " avatar_hash, status_emoji, team_id, flags, display_name, real_name from user where id = ?",
                  user))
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

bool SkCache::updateUserPres(SkId user, Sk::MaybePresType pres)
{
    const auto it = m_pres.find(user);
    if (it == m_pres.end()) {
        if (pres == 0)
            return false;
        m_pres.insert(user, pres);
        return true;
    }
    if (pres == 0) {
        m_pres.erase(it);
        return true;
    }
    return std::exchange(*it, pres) != pres;
}

void SkCache::msgLoad(SkId chan, SkTs ts, const Sk::CacheLoad::Msg& r) const
{
    Sk::Stmt st;
    if (!stepOnce(m_conn, st,
                  "select thread_ts, edited_ts, content, reactions, flags, files from message"
                  " where channel_id = ? and ts = ?",
                  chan, ts))
        return;
    if (r.threadTs)
        *r.threadTs = st.colSkTs(0);
    if (r.editedTs)
        *r.editedTs = st.colSkTs(1);
    if (r.text)
        *r.text = st.st.colString(2);
    if (r.reactions) {
        r.reactions->clear();
        const SkJs::Doc doc = SkJs::parseCopy(st.st.colTextByteArray(3));
        const SkJs::Arr arr = doc.rootArr();
        for (size_t i = 0; i < arr.length(); ++i) {
            Sk::EmojiRxn e = Sk::EmojiRxn::makeFromJs(arr.at(i).toObj());
            if (!e.name.isEmpty())
                r.reactions->append(std::move(e));
        }
    }
    if (r.flags)
        *r.flags = quint8(st.st.colInt(4));
    if (r.files) {
        r.files->clear();
        const SkJs::Doc doc = SkJs::parseCopy(st.st.colTextByteArray(5));
        const SkJs::Arr arr = doc.rootArr();
        for (size_t i = 0; i < arr.length(); ++i) {
            if (Sk::FileInfo f = Sk::FileInfo::makeFromJs(arr.at(i).toObj()))
                r.files->append(std::move(f));
        }
    }
}

SkTs SkCache::threadInfoLatestReply(SkId chan, SkTs thread) const
{
    Sk::Stmt st;
    return stepOnce(m_conn, st, "select latest_reply_ts from thread_info where channel_id = ? and ts = ?", chan, thread)
        ? st.colSkTs(0)
        : SkTs();
}

QVector<Sk::HistKey> SkCache::subscrThreads() const
{
    QVector<Sk::HistKey> out;
    Sk::Stmt st;
    if (stepOnce(m_conn, st, "select channel_id, ts from thread_info where subscribed = 1")) {
        do
            out.append(Sk::HistKey{st.colSkId(0), st.colSkTs(1)});
        while (st.step());
    }
    return out;
}

namespace {

Sk::CustEmoji custEmojiOfRow(const Sk::Stmt& st)
{
    const QString name = st.st.colString(0);
    const QString aliasEnd = st.st.colString(1);
    const QByteArray url = st.st.colTextByteArray(2);
    QString standard;
    if (url.isEmpty() && !aliasEnd.isEmpty()) {
        if (const auto repair = SkSessionHooks::repairColonUnicodeEmojiFn())
            standard = repair(aliasEnd.constData(), aliasEnd.size(), 1, 0);
    }
    return Sk::CustEmoji::makeWithParams(name, aliasEnd, url, standard);
}

} // namespace

QVector<Sk::CustEmoji> SkCache::customEmojis() const
{
    QVector<Sk::CustEmoji> out;
    Sk::Stmt st;
    if (stepOnce(m_conn, st, "select name, alias_end, url from custom_emoji")) {
        do
            out.append(custEmojiOfRow(st));
        while (st.step());
    }
    return out;
}

Sk::CustEmoji SkCache::customEmoji(const QChar* name, int length) const
{
    if (length < 1)
        return Sk::CustEmoji();
    const QByteArray utf8 = QString::fromRawData(name, length).toUtf8();
    Sk::Stmt st;
    return stepOnce(m_conn, st, "select name, alias_end, url from custom_emoji where name = ?",
                    SkJs::Str(utf8.constData(), size_t(utf8.size())))
        ? custEmojiOfRow(st)
        : Sk::CustEmoji();
}
