/*
 * Answers questions about channels, users, teams, messages, threads and custom emoji from bounded
 * in-memory caches, and reads the local database on a miss. A read goes from the cache to a
 * prepared statement in Db, whose row is stored in OpaqueData and then copied into the fields the
 * caller asked for. Misses are stored too, so after the database changes the matching mark or
 * clear method must run before a reader sees the new row. Const methods fill these caches as well,
 * so constness here does not mean that nothing is written.
 */
#include "slack/model/SkCache.h"

#include "core/MoxKVCache.h"
#include "slack/session/SkDbHash.h"
#include "slack/session/SkSessionHooks.h"

#include <absl/container/btree_map.h>
#include <absl/container/btree_set.h>
#include <algorithm>
#include <QtCore/QHash>

namespace SkCacheImpl {

// The statements, prepared once in this order. Each is bound, stepped and
// reset inside one operation. A connection that did not open leaves them all
// null, and every read then finds no row.
struct Db {
    // The two statements that build a shown name return the same columns in the same order, so
    // userLoad can read either with one set of indices. nullif turns an empty name into null and
    // coalesce then moves on: with display_name '' and real_name 'Ann', both give 'Ann'.
    explicit Db(const Sk::DbConnRef& c)
        : teamRead(prep(c, "select name, icon_url from team where id = ?")),
          chanTypeRead(prep(c, "select type from channel where id = ?")),
          chanNameFlagsRead(prep(c, "select name, is_private, is_shared, is_general from channel_normal where id = ?")),
          joinedRead(prep(c, "select null from joined_channel where id = ?")),
          directUserRead(prep(c, "select user_id from channel_direct where id = ?")),
          membersRead(prep(c, "select user_id from member where channel_id = ?")),
          directOpenRead(prep(c, "select is_open from channel_direct where id = ?")),
          multiOpenRead(prep(c, "select is_open from channel_multi where id = ?")),
          topicRead(prep(c, "select topic_text, topic_user_id, topic_timestamp from channel_normal where id = ?")),
          userExistsRead(prep(c, "select null from user where id = ?")),
          userDisplayFirstRead(prep(c,
              "select coalesce(nullif(display_name, ''), nullif(real_name, ''), "
              "nullif(name, '')), avatar_hash, status_emoji, team_id, flags "
              "from user where id = ?")),
          userRealFirstRead(prep(c,
              "select coalesce(nullif(real_name, ''), nullif(display_name, ''), "
              "nullif(name, '')), avatar_hash, status_emoji, team_id, flags "
              "from user where id = ?")),
          userInfreqRead(prep(c, "select status_text, display_name, real_name from user where id = ?")),
          msgPartsRead(prep(c,
              "select thread_ts, edited_ts, flags, content, files, attachments, reactions, extra "
              "from message where channel_id = ? and ts = ?")),
          msgAuthorRead(prep(c, "select user_id from message where channel_id = ? and ts = ?")),
          custEmojiRead(prep(c, "select name, alias_end, url from custom_emoji")),
          threadInfoRead(prep(c,
              "select latest_reply_ts, subscribed from thread_info "
              "where channel_id = ? and ts = ?")),
          subscrThreadsRead(prep(c, "select channel_id, ts from thread_info where subscribed = 1"))
    {
    }

    // Without an open connection this yields a null statement, which Run tests for before it binds
    // or steps.
    static Sk::Stmt prep(const Sk::DbConnRef& c, const char* sql) { return c.conn() ? Sk::Stmt(c, sql) : Sk::Stmt(); }

    // C++ initialises members in the order they are declared, so this list and the constructor's
    // list must stay in step for the statements to be prepared in the order written there.
    Sk::Stmt teamRead;
    Sk::Stmt chanTypeRead;
    Sk::Stmt chanNameFlagsRead;
    Sk::Stmt joinedRead;
    Sk::Stmt directUserRead;
    Sk::Stmt membersRead;
    Sk::Stmt directOpenRead;
    Sk::Stmt multiOpenRead;
    Sk::Stmt topicRead;
    Sk::Stmt userExistsRead;
    Sk::Stmt userDisplayFirstRead;
    Sk::Stmt userRealFirstRead;
    Sk::Stmt userInfreqRead;
    Sk::Stmt msgPartsRead;
    Sk::Stmt msgAuthorRead;
    Sk::Stmt custEmojiRead;
    Sk::Stmt threadInfoRead;
    Sk::Stmt subscrThreadsRead;
};

namespace {

// One run of a statement: bound and stepped on construction, reset on exit.
class Run {
public:
    // The values are bound to the placeholders in the order given, so they must follow the order
    // of the question marks in the SQL. The statement is shared and held by reference: a second
    // Run on the same one must not start while this one lives, or it would rebind and step the
    // first one's rows.
    template <typename... Values>
    explicit Run(Sk::Stmt& st, const Values&... values) : m_st(st)
    {
        if (st.isNull())
            return;
        st.bindAll(values...);
        m_row = st.step();
    }
    ~Run()
    {
        if (!m_st.isNull())
            m_st.reset();
    }
    // A copy would reset the shared statement when it died, while the other object was still
    // reading from it.
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    bool row() const { return m_row; }
    // Call this only while row() is true; unlike the constructor and destructor it does not test
    // for a null statement. The loops below keep to that by checking row() before each step.
    bool next() { return m_row = m_st.step(); }
    const MoxStmt& st() const { return m_st.st; }
    SkId id(int col) const { return m_st.colSkId(col); }
    SkTs ts(int col) const { return m_st.colSkTs(col); }

private:
    Sk::Stmt& m_st;
    bool m_row = false;
};

} // namespace

struct TeamData {
    QString name;
    QString iconUrl;
};

namespace ChanBit {
// One bit for each separately loaded part of ChanData, in 16 bits because General and Topic lie
// above the eighth. NameGroup is 0x1 | 0x8 | 0x80 | 0x100 = 0x189: those four fields come from one
// row, so a request for one of them loads them together.
enum : quint16 {
    Name = 0x1,
    DirectUser = 0x2,
    Members = 0x4,
    Private = 0x8,
    Joined = 0x10,
    Open = 0x20,
    Muted = 0x40,
    Shared = 0x80,
    General = 0x100,
    Topic = 0x200,
    NameGroup = Name | Private | Shared | General,
};
}

// A field below type counts only while its bit in loaded is set; otherwise it may hold a value
// from before the last markChanUpdated. The type is set when the entry is made and has no bit.
struct ChanData {
    Sk::MaybeChanType type = 0;
    quint16 loaded = 0;
    QString name;
    SkId directUser;
    QVector<SkId> members;
    QString topicText;
    SkId topicUser;
    SkTs topicTs;
    bool isPrivate = false;
    bool isJoined = false;
    bool isOpen = false;
    bool isMuted = false;
    bool isShared = false;
    bool isGeneral = false;
};

// Bit 0 clear: no row of its type; set: the last query failed.
using ChanTransient = quint8;
using UserTransient = quint8;
// Bit 0 set: the user has a row; clear: a query is under way.
using UserEntry = quint8;

// Counts that have no column in the statements above. They sit in an unbounded map and not in
// ChanData, so they outlast the eviction of a channel. Either one may be NoCount while the other
// is known.
struct ChanMinis {
    Sk::MaybeUserCount memberCount = SkCache::NoCount;
    qint32 pinCount = qint32(SkCache::NoCount);
};

// The parts of a user row that userLoad fetches together. They are cached apart from the fuller
// names because this cache holds 1000 users and the other 50.
struct UserFreqData {
    SkId team;
    QString autoName;
    QByteArray avatarHash;
    QString statusEmoji;
    quint8 flags = 0;
};

struct UserInfreqData {
    QString displayName;
    QString realName;
};

struct ChanTsMsgKey {
    SkId chan;
    SkTs ts;
    bool operator==(const ChanTsMsgKey& o) const noexcept { return chan == o.chan && ts == o.ts; }
};

// Multiplying the channel before the xor makes the two halves of the key count differently. With a
// plain xor, channel 1 with timestamp 2 and channel 2 with timestamp 1 would both mix to 3.
inline uint qHash(const ChanTsMsgKey& k, uint seed = 0) noexcept
{
    return ::qHash(k.chan.value() * 0x9e3779b97f4a7c15ull ^ k.ts.value(), seed);
}

namespace MsgBit {
enum : quint8 { Text = 0x1, Rest = 0x2 };
}

// Text and the remaining fields are loaded separately under the two MsgBit flags. After
// markMsgUpdated the old values stay here with loaded at 0, which lets the next load reuse
// unchanged attachments and blocks.
struct MsgData {
    SkTs threadTs;
    SkTs editedTs;
    QString text;
    QVector<Sk::FileInfo> files;
    QVector<Sk::AttachInfo> attachments;
    QVector<Sk::TopBup> blocks;
    QVector<Sk::EmojiRxn> reactions;
    quint8 flags = 0;
    quint8 loaded = 0;
};

namespace Flag {
enum : quint8 { RealNameFirst = 1, CustEmojiStale = 2, RecentChansStale = 4, RecentUsersStale = 8, SubscrStale = 16 };
}

struct OpaqueData {
    OpaqueData()
    {
        teams.setMaxAndReserveCount(20);
        chans.setMaxAndReserveCount(1000);
        chanTransients.setMaxAndReserveCount(100);
        userFreq.setMaxAndReserveCount(1000);
        userInfreq.setMaxAndReserveCount(50);
        userTransients.setMaxAndReserveCount(200);
        pres.setMaxAndReserveCount(300);
        msgs.setMaxAndReserveCount(5000);
    }

    MoxKVCache<SkId, TeamData> teams;
    MoxKVCache<SkId, ChanData> chans;
    MoxKVCache<SkId, ChanTransient> chanTransients;
    MoxKVCache<SkId, UserFreqData> userFreq;
    MoxKVCache<SkId, UserInfreqData> userInfreq;
    MoxKVCache<SkId, UserTransient> userTransients;
    MoxKVCache<SkId, Sk::MaybePresType> pres;
    MoxKVCache<ChanTsMsgKey, MsgData> msgs;

    // From here on the containers have no size limit: an entry stays until a method erases or
    // replaces it. That suits state such as waiting marks, counts and mutes, which the statements
    // above could not bring back after an eviction.
    absl::btree_set<SkId> waitingChans;
    absl::btree_map<SkId, ChanMinis> chanCounts;
    absl::btree_set<SkId> mutedChans;
    absl::btree_map<SkId, UserEntry> userEntries;

    QVector<Sk::CustEmoji> custEmojiList;
    QHash<quint64, Sk::CustEmoji> custEmojiTable;

    QVector<SkId> recentChans;
    QVector<SkId> recentUsers;
    QVector<Sk::HistKey> subscrThreads;

    // The lists start out stale, so the first call for each one fills it. Real-name order starts
    // off.
    quint8 flags = Flag::CustEmojiStale | Flag::RecentChansStale | Flag::RecentUsersStale | Flag::SubscrStale;
};

namespace {

// A name drawn with a control character in it can come out empty; shown
// without them.
QString withoutControlChars(QString text)
{
    const auto control = [](QChar c) { return c.category() == QChar::Other_Control; };
    // The test runs on const iterators, so a name without control characters is not detached from
    // its shared data. Otherwise remove_if moves the kept characters to the front and truncate
    // drops the rest: 'a', U+0007, 'b' becomes "ab" with length 2.
    if (std::any_of(text.cbegin(), text.cend(), control))
        text.truncate(int(std::remove_if(text.begin(), text.end(), control) - text.begin()));
    return text;
}

// Loads that find nothing copy from these; made once, never freed.
const ChanData& defaultChanData()
{
    static const ChanData* const d = new ChanData;
    return *d;
}

const MsgData& defaultMsgData()
{
    static const MsgData* const d = new MsgData;
    return *d;
}

// A null out means the caller did not ask for that field. T is deduced from both arguments, so the
// value must have exactly the type that out points to; that is why threadInfoIsSubscribed casts
// its integer column to bool.
template <typename T>
void give(T* out, const T& value)
{
    if (out)
        *out = value;
}

// Turns the non-null pointers of a request into ChanBit flags. Asking for name and topicUser gives
// 0x1 | 0x200 = 0x201. found and type set no bit, since chanLoad knows both before it looks at the
// separate parts.
quint16 wantedChanBits(const Sk::CacheLoad::Chan& r)
{
    quint16 m = 0;
    m |= r.name ? ChanBit::Name : 0;
    m |= r.directUser ? ChanBit::DirectUser : 0;
    m |= r.members ? ChanBit::Members : 0;
    m |= r.isPrivate ? ChanBit::Private : 0;
    m |= r.isJoined ? ChanBit::Joined : 0;
    m |= r.isOpen ? ChanBit::Open : 0;
    m |= r.isMuted ? ChanBit::Muted : 0;
    m |= r.isShared ? ChanBit::Shared : 0;
    m |= r.isGeneral ? ChanBit::General : 0;
    m |= (r.topicText || r.topicUser || r.topicTs) ? ChanBit::Topic : 0;
    return m;
}

// For a channel that was not found, chanLoad passes the default data, so requested fields are
// overwritten with empty values and do not keep what the caller had in them.
void copyChan(const ChanData& c, bool found, const Sk::CacheLoad::Chan& r)
{
    give(r.found, found);
    give(r.type, c.type);
    give(r.name, c.name);
    give(r.directUser, c.directUser);
    give(r.members, c.members);
    give(r.topicText, c.topicText);
    give(r.topicUser, c.topicUser);
    give(r.topicTs, c.topicTs);
    give(r.isPrivate, c.isPrivate);
    give(r.isShared, c.isShared);
    give(r.isGeneral, c.isGeneral);
    give(r.isJoined, c.isJoined);
    give(r.isOpen, c.isOpen);
    give(r.isMuted, c.isMuted);
}

void copyMsg(const MsgData& m, const Sk::CacheLoad::Msg& r)
{
    give(r.threadTs, m.threadTs);
    give(r.editedTs, m.editedTs);
    give(r.text, m.text);
    give(r.files, m.files);
    give(r.attachments, m.attachments);
    give(r.blocks, m.blocks);
    give(r.reactions, m.reactions);
    give(r.flags, m.flags);
}

// A JSON column parsed from a private copy; invalid for NULL or bad text.
SkJs::Doc parseColumn(const Run& run, int col)
{
    const char* text = nullptr;
    int bytes = 0;
    run.st().colRawCStr(col, &text, &bytes);
    if (!text)
        return SkJs::Doc();
    return SkJs::parseCopy(text, size_t(bytes));
}

// Rebuilds one list from an array of objects, reusing the items of the
// previous load whose content hash is unchanged.
template <typename T, typename Make>
void rebuildReusing(QVector<T>& list, const SkJs::Arr& arr, Make make)
{
    // The result is built in a separate list because the old one is still searched while it grows.
    // If the old items hash to A and B and the array now holds B and C, B is copied over, C is
    // made new, and A disappears when the lists are swapped at the end.
    QVector<T> out;
    out.reserve(int(arr.length()));
    for (size_t i = 0; i < arr.length(); ++i) {
        const SkJs::Value v = arr.at(i);
        if (!v.isObject())
            continue;
        const quint32 hash = SkJs::hashVal32(v);
        const auto old = std::find_if(list.cbegin(), list.cend(), [hash](const T& t) { return t.hashCode() == hash; });
        if (old != list.cend()) {
            out.append(*old);
        } else if (T made = make(v.toObj(), hash)) {
            out.append(std::move(made));
        }
    }
    list = std::move(out);
}

// Needs a Run that stands on a row of msgPartsRead, whose columns 4, 5 and 6 are files,
// attachments and reactions. Files and reactions are appended, so the caller must have emptied
// them; attachments and blocks must still hold their previous items, because rebuildReusing looks
// for matches there.
void decodeMsgJson(MsgData& m, const Run& run)
{
    {
        const SkJs::Doc doc = parseColumn(run, 4);
        const SkJs::Arr arr = doc.rootArr();
        m.files.reserve(int(arr.length()));
        for (size_t i = 0; i < arr.length(); ++i) {
            const SkJs::Value v = arr.at(i);
            if (!v.isObject())
                continue;
            if (Sk::FileInfo f = Sk::FileInfo::makeFromJs(v.toObj()))
                m.files.append(std::move(f));
        }
    }
    {
        const SkJs::Doc doc = parseColumn(run, 5);
        const SkJs::Arr root = doc.rootArr();
        // This column is one array holding two others: attachments at index 0 and blocks at index
        // 1. With fewer than two elements neither can be read, so both lists are emptied and no
        // items of an earlier load remain.
        if (root.length() < 2) {
            m.attachments.clear();
            m.blocks.clear();
        } else {
            const SkJs::Arr atts = root.at(0).toArr();
            if (atts.length() == 0)
                m.attachments.clear();
            else
                rebuildReusing(m.attachments, atts, &Sk::AttachInfo::makeFromJs);
            const SkJs::Arr blocks = root.at(1).toArr();
            if (blocks.length() == 0)
                m.blocks.clear();
            else
                rebuildReusing(m.blocks, blocks, &Sk::TopBup::ofJs);
        }
    }
    {
        const SkJs::Doc doc = parseColumn(run, 6);
        const SkJs::Arr arr = doc.rootArr();
        m.reactions.reserve(int(arr.length()));
        for (size_t i = 0; i < arr.length(); ++i) {
            const SkJs::Value v = arr.at(i);
            if (!v.isObject())
                continue;
            Sk::EmojiRxn rx = Sk::EmojiRxn::makeFromJs(v.toObj());
            // A reaction without a name is left out; msgRxnModify finds reactions by their name.
            if (!rx.name.isEmpty())
                m.reactions.append(std::move(rx));
        }
    }
}

} // namespace
} // namespace SkCacheImpl

using namespace SkCacheImpl;

SkCache::SkCache(const Sk::DbConnRef& conn)
    : m_conn(conn), m_db(std::make_unique<Db>(conn)), m_d(std::make_unique<OpaqueData>())
{
}

SkCache::~SkCache()
{
    // The statements are released here, while m_conn, a member destroyed after this body, still
    // exists.
    m_db.reset();
    m_d.reset();
}

bool SkCache::teamPrefersRealName() const
{
    return m_d->flags & Flag::RealNameFirst;
}

void SkCache::setTeamPrefersRealName(bool on)
{
    m_d->flags = on ? (m_d->flags | Flag::RealNameFirst) : (m_d->flags & ~Flag::RealNameFirst);
}

namespace {
// A team without a row is stored with empty strings, so it is not queried again until
// markTeamUpdated or eviction removes it. The reference points into the cache; callers copy the
// string out at once and must not keep it across another cache change.
const TeamData& teamData(Db& db, OpaqueData& d, SkId team)
{
    if (const TeamData* t = d.teams.object(team))
        return *t;
    TeamData t;
    Run run(db.teamRead, team);
    if (run.row()) {
        t.name = run.st().colString(0);
        t.iconUrl = run.st().colString(1);
    }
    return *d.teams.insert(team, std::move(t), 1);
}
} // namespace

QString SkCache::teamName(SkId team) const
{
    return teamData(*m_db, *m_d, team).name;
}

QString SkCache::teamIconUrl(SkId team) const
{
    return teamData(*m_db, *m_d, team).iconUrl;
}

void SkCache::markTeamUpdated(SkId team)
{
    m_d->teams.remove(team);
}

// Finds or creates the channel's entry, loads just the requested parts it lacks, then copies them
// out. A channel without a row is remembered in chanTransients, and later calls answer "not found"
// from there until that mark is removed or evicted.
void SkCache::chanLoad(SkId chan, const Sk::CacheLoad::Chan& r) const
{
    OpaqueData& d = *m_d;
    Db& db = *m_db;
    const quint16 wanted = wantedChanBits(r);
    ChanData* c = d.chans.object(chan);
    if (!c) {
        // This mark stands for a missing row or a failed query. Both give the caller the same
        // answer; chanQueryState tells them apart.
        if (d.chanTransients.object(chan))
            return copyChan(defaultChanData(), false, r);
        Sk::MaybeChanType type = 0;
        {
            Run run(db.chanTypeRead, chan);
            if (!run.row()) {
                d.chanTransients.insert(chan, ChanTransient(0), 1);
                return copyChan(defaultChanData(), false, r);
            }
            type = Sk::MaybeChanType(run.st().colInt64(0));
        }
        // A type-0 row stores nothing, so it is read again on every call.
        if (type == 0)
            return copyChan(defaultChanData(), false, r);
        ChanData fresh;
        fresh.type = type;
        c = d.chans.insert(chan, std::move(fresh), 1);
    }
    // If a name request has set loaded to 0x189 and the caller now wants name and topic, 0x201,
    // the missing part is 0x201 & ~0x189 = 0x200, and only the topic is queried.
    const quint16 missing = wanted & ~c->loaded;
    if (missing) {
        const bool normal = c->type == Sk::MaybeChanType(Sk::ChanType::Normal);
        const bool direct = c->type == Sk::MaybeChanType(Sk::ChanType::Direct);
        const bool multi = c->type == Sk::MaybeChanType(Sk::ChanType::Multi);
        if (missing & ChanBit::NameGroup) {
            // As in the blocks below, the bit is set whether or not a row turns up, so an absent
            // row is not queried again. The fields are reset first because markChanUpdated clears
            // the bits but leaves old values behind.
            c->loaded |= ChanBit::NameGroup;
            c->name.clear();
            c->isPrivate = c->isShared = c->isGeneral = false;
            if (normal) {
                Run run(db.chanNameFlagsRead, chan);
                if (run.row()) {
                    const char* text = nullptr;
                    int bytes = 0;
                    run.st().colRawCStr(0, &text, &bytes);
                    // The limit is in UTF-8 bytes, not characters: a name of 254 bytes is taken,
                    // one of 255 or more leaves the name empty without even the '#'.
                    if (bytes < 255)
                        c->name = QLatin1Char('#') + withoutControlChars(QString::fromUtf8(text, bytes));
                    c->isPrivate = run.st().colInt64(1);
                    c->isShared = run.st().colInt64(2);
                    c->isGeneral = run.st().colInt64(3);
                }
            }
        }
        if (missing & ChanBit::Joined) {
            c->loaded |= ChanBit::Joined;
            c->isJoined = false;
            // A direct channel is reported as not joined without a query; the other types are
            // joined when joined_channel has a row for them.
            if (!direct) {
                Run run(db.joinedRead, chan);
                c->isJoined = run.row();
            }
        }
        if (missing & ChanBit::Open) {
            c->loaded |= ChanBit::Open;
            c->isOpen = false;
            if (multi || direct) {
                Run run(multi ? db.multiOpenRead : db.directOpenRead, chan);
                // Columns may be read only when there is a row, so row() has to come first. No row
                // counts as closed.
                c->isOpen = run.row() && run.st().colInt64(0);
            }
        }
        if (missing & ChanBit::Muted) {
            c->loaded |= ChanBit::Muted;
            // Mutes come from memory, not the database. Once this bit is set, setMutedChans keeps
            // the copy in step.
            c->isMuted = d.mutedChans.count(chan);
        }
        if (missing & ChanBit::DirectUser) {
            c->loaded |= ChanBit::DirectUser;
            c->directUser = SkId();
            if (direct) {
                Run run(db.directUserRead, chan);
                if (run.row())
                    c->directUser = run.id(0);
            }
        }
        if (missing & ChanBit::Members) {
            c->loaded |= ChanBit::Members;
            c->members.clear(); // keeps the capacity
            if (multi) {
                Run run(db.membersRead, chan);
                if (run.row())
                    c->members.reserve(9);
                for (; run.row(); run.next())
                    c->members.append(run.id(0));
            }
        }
        if (missing & ChanBit::Topic) {
            c->loaded |= ChanBit::Topic;
            c->topicText.clear();
            c->topicUser = SkId();
            c->topicTs = SkTs();
            if (normal) {
                Run run(db.topicRead, chan);
                if (run.row()) {
                    c->topicText = run.st().colString(0);
                    c->topicUser = run.id(1);
                    c->topicTs = run.ts(2);
                }
            }
        }
    }
    copyChan(*c, true, r);
}

// The order of the checks decides the answer: a cached channel is Updated even while it is also
// marked as waiting, and waiting hides an earlier failure. With none of the marks, chanLoad is
// asked for found alone, which queries just the type and leaves either an entry or a no-row mark
// for the next call. A type-0 row leaves neither.
int SkCache::chanQueryState(SkId chan) const
{
    OpaqueData& d = *m_d;
    if (d.chans.object(chan))
        return Updated;
    if (d.waitingChans.count(chan))
        return Waiting;
    if (const ChanTransient* t = d.chanTransients.object(chan))
        return (*t & 1) ? Failed : Unqueried;
    bool found = false;
    Sk::CacheLoad::Chan r;
    r.found = &found;
    chanLoad(chan, r);
    return found ? Updated : Unqueried;
}

Sk::MaybeChanType SkCache::chanType(SkId chan) const
{
    Sk::MaybeChanType type = 0;
    Sk::CacheLoad::Chan r;
    r.type = &type;
    chanLoad(chan, r);
    return type;
}

void SkCache::markChanQueryStateWaiting(SkId chan)
{
    m_d->waitingChans.insert(chan);
}

void SkCache::markChanQueryStateUnqueried(SkId chan)
{
    m_d->waitingChans.erase(chan);
}

// Removes marks with bit 0 set, such as 0xFF, and keeps those with 0. A channel known to have no
// row therefore stays known, and only the failed ones return to Unqueried.
void SkCache::clearChanQueryFailures()
{
    m_d->chanTransients.removeIf([](const SkId&, const ChanTransient& t) { return (t & 1) != 0; });
}

// The cached entry has to go, since chanQueryState looks there first and would still say Updated.
// The waiting mark goes too, as it would hide the failure.
void SkCache::markChanQueryFailed(SkId chan)
{
    OpaqueData& d = *m_d;
    d.chans.remove(chan);
    if (ChanTransient* t = d.chanTransients.object(chan))
        *t |= 1;
    else
        d.chanTransients.insert(chan, ChanTransient(0xFF), 1);
    d.waitingChans.erase(chan);
}

// Call this after the channel's rows change. Clearing loaded makes the next chanLoad query the
// requested parts again, and dropping the transient mark lets it find a channel that had no row
// before.
void SkCache::markChanUpdated(SkId chan)
{
    OpaqueData& d = *m_d;
    if (ChanData* c = d.chans.object(chan))
        c->loaded = 0; // the type stays
    d.chanTransients.remove(chan);
    d.waitingChans.erase(chan);
    d.flags |= Flag::RecentChansStale;
}

Sk::MaybeUserCount SkCache::chanUserCount(SkId chan) const
{
    const auto it = m_d->chanCounts.find(chan);
    return it == m_d->chanCounts.end() ? NoCount : it->second.memberCount;
}

// Returns whether the stored count changed: 5 to 7 gives true, 5 to 5 gives false. Setting NoCount
// on an unknown channel creates no entry.
bool SkCache::setChanUserCount(SkId chan, Sk::MaybeUserCount count)
{
    const auto it = m_d->chanCounts.find(chan);
    if (it == m_d->chanCounts.end()) {
        if (count == NoCount)
            return false;
        m_d->chanCounts.emplace(chan, ChanMinis{count, qint32(NoCount)});
        return true;
    }
    return std::exchange(it->second.memberCount, count) != count;
}

bool SkCache::modifyChanUserCount(SkId chan, int delta)
{
    const auto it = m_d->chanCounts.find(chan);
    // A change relative to an unknown count means nothing, so it is refused. An entry made by
    // setChanPinCount has such an unknown member count.
    if (it == m_d->chanCounts.end() || it->second.memberCount == NoCount)
        return false;
    // The sum is taken in 64 bits and then clamped, so it cannot wrap: 3 with a delta of -5 gives
    // -2 and is stored as 0. The method returns true even when clamping leaves the count as it
    // was.
    it->second.memberCount = quint32(std::clamp<qint64>(qint64(it->second.memberCount) + delta, 0, 2147483647));
    return true;
}

int SkCache::chanPinCount(SkId chan) const
{
    const auto it = m_d->chanCounts.find(chan);
    return it == m_d->chanCounts.end() ? qint32(NoCount) : it->second.pinCount;
}

bool SkCache::setChanPinCount(SkId chan, int count)
{
    const auto it = m_d->chanCounts.find(chan);
    if (it == m_d->chanCounts.end()) {
        m_d->chanCounts.emplace(chan, ChanMinis{NoCount, count});
        return true;
    }
    // Returns true for a changed count, and also whenever the old count was unknown.
    const qint32 old = std::exchange(it->second.pinCount, count);
    return old != count || old == qint32(NoCount);
}

// Replaces the whole set and corrects the copies already loaded into ChanData; channels without
// the Muted bit read the set when they load. The result is false only when both the old and new
// sets are empty, so passing the same non-empty set again still gives true.
bool SkCache::setMutedChans(const QVector<SkId>& chans)
{
    OpaqueData& d = *m_d;
    if (d.mutedChans.empty() && chans.isEmpty())
        return false;
    const bool wasEmpty = d.mutedChans.empty();
    d.mutedChans.clear();
    d.mutedChans.insert(chans.cbegin(), chans.cend());
    // With earlier mutes, a cached channel may need its flag turned off, so the whole cache is
    // visited. With none before, no loaded flag can be true, and it is enough to look up the newly
    // muted channels.
    if (!wasEmpty) {
        d.chans.forEach([&d](SkId id, ChanData& c) {
            if (c.loaded & ChanBit::Muted)
                c.isMuted = d.mutedChans.count(id);
        });
    } else {
        for (SkId id : d.mutedChans) {
            ChanData* c = d.chans.peek(id);
            if (c && (c->loaded & ChanBit::Muted))
                c->isMuted = true;
        }
    }
    return true;
}

bool SkCache::chanIsMuted(SkId chan) const
{
    return m_d->mutedChans.count(chan);
}

QVector<SkId> SkCache::hack_mutedChans() const
{
    return QVector<SkId>(m_d->mutedChans.cbegin(), m_d->mutedChans.cend());
}

// The list is a snapshot of the cache's recent keys. Channels used later do not alter it until
// markChanUpdated sets the stale flag.
QVector<SkId> SkCache::recentChans() const
{
    OpaqueData& d = *m_d;
    if (d.flags & Flag::RecentChansStale) {
        d.flags &= ~Flag::RecentChansStale;
        const std::vector<SkId> keys = d.chans.recentKeys(20);
        d.recentChans = QVector<SkId>(keys.cbegin(), keys.cend());
    }
    return d.recentChans;
}

// Looks first at userEntries, then at the remembered failures and misses, and last at the
// database. One entry holds either state, so waiting replaces Updated here, unlike for channels.
// The result of the query is stored, so repeated calls do not reach the database while that mark
// remains.
int SkCache::userQueryState(SkId user) const
{
    OpaqueData& d = *m_d;
    const auto it = d.userEntries.find(user);
    if (it != d.userEntries.end())
        return (it->second & 1) ? Updated : Waiting;
    if (const UserTransient* t = d.userTransients.object(user))
        return (*t & 1) ? Failed : Unqueried;
    Run run(m_db->userExistsRead, user);
    if (run.row()) {
        d.userEntries.emplace(user, UserEntry(1));
        return Updated;
    }
    d.userTransients.insert(user, UserTransient(0), 1);
    return Unqueried;
}

void SkCache::markUserQueryStateUnqueried(SkId user)
{
    m_d->userEntries.erase(user);
}

void SkCache::markUserQueryStateWaiting(SkId user)
{
    // For an unknown user, operator[] first creates an entry of 0; for a known one, bit 0 is
    // cleared. Both then read as Waiting.
    m_d->userEntries[user] &= ~UserEntry(1);
}

void SkCache::markUserQueryFailed(SkId user)
{
    // The entry is looked at before the transient mark, so it must go for the failure to be seen.
    m_d->userEntries.erase(user);
    m_d->userTransients.insert(user, UserTransient(0xFF), 1);
}

// Drops whatever was derived from the user's row, so the next calls read it again. Presence stays,
// because it does not come from that row.
void SkCache::markUserUpdated(SkId user, int)
{
    OpaqueData& d = *m_d;
    d.userEntries.erase(user);
    d.userTransients.remove(user);
    d.userFreq.remove(user);
    d.userInfreq.remove(user);
    d.flags |= Flag::RecentUsersStale;
}

// Forgets failures and missing rows alike, so the next userQueryState for such a user asks the
// database again.
void SkCache::clearUserQueryStates()
{
    if (!m_d->userTransients.isEmpty())
        m_d->userTransients.clear();
}

// Serves three separate stores: presence from memory, the frequent fields and the two full names.
// Each query runs only if one of its fields is requested and the user is not in that cache. A user
// without a row is cached with empty fields until markUserUpdated or eviction.
void SkCache::userLoad(SkId user, const Sk::CacheLoad::User& r) const
{
    OpaqueData& d = *m_d;
    if (r.pres) {
        const Sk::MaybePresType* p = d.pres.object(user);
        *r.pres = p ? *p : 0;
    }
    if (r.autoName || r.team || r.avatarHash || r.statusEmoji || r.flags) {
        const UserFreqData* f = d.userFreq.object(user);
        if (!f) {
            UserFreqData fresh;
            Run run((d.flags & Flag::RealNameFirst) ? m_db->userRealFirstRead : m_db->userDisplayFirstRead, user);
            if (run.row()) {
                fresh.autoName = run.st().colString(0);
                fresh.avatarHash = run.st().colTextByteArray(1);
                fresh.statusEmoji = run.st().colString(2);
                fresh.team = run.id(3);
                fresh.flags = quint8(run.st().colInt64(4));
            }
            f = d.userFreq.insert(user, std::move(fresh), 1);
        }
        give(r.autoName, f->autoName);
        give(r.team, f->team);
        give(r.avatarHash, f->avatarHash);
        give(r.statusEmoji, f->statusEmoji);
        give(r.flags, f->flags);
    }
    if (r.displayName || r.realName) {
        const UserInfreqData* f = d.userInfreq.object(user);
        if (!f) {
            UserInfreqData fresh;
            Run run(m_db->userInfreqRead, user);
            if (run.row()) {
                // Column 0 of this statement is the status text, so the two names start at column
                // 1.
                fresh.displayName = run.st().colString(1);
                fresh.realName = run.st().colString(2);
            }
            f = d.userInfreq.insert(user, std::move(fresh), 1);
        }
        give(r.displayName, f->displayName);
        give(r.realName, f->realName);
    }
}

Sk::MaybePresType SkCache::userPres(SkId user) const
{
    const Sk::MaybePresType* p = m_d->pres.object(user);
    return p ? *p : 0;
}

// Unknown presence, 0, is represented by having no entry. Unknown to 0 returns false, unknown to 1
// stores and returns true, 1 to 1 returns false, and 1 to 0 removes the entry and returns true.
bool SkCache::updateUserPres(SkId user, Sk::MaybePresType pres)
{
    OpaqueData& d = *m_d;
    Sk::MaybePresType* p = d.pres.object(user);
    if (!p) {
        if (pres == 0)
            return false;
        d.pres.insert(user, Sk::MaybePresType(pres), 1);
        return true;
    }
    if (pres == 0) {
        d.pres.remove(user);
        return true;
    }
    return std::exchange(*p, Sk::MaybePresType(pres)) != pres;
}

QVector<SkId> SkCache::recentUsers() const
{
    OpaqueData& d = *m_d;
    if (d.flags & Flag::RecentUsersStale) {
        d.flags &= ~Flag::RecentUsersStale;
        d.recentUsers.clear();
        for (SkId id : d.userFreq.recentKeys(20)) {
            // Null ids and ids starting with 'B' are skipped after the 20 keys are taken, so the
            // list can be shorter than 20.
            if (!id.isNull() && id.leadingChar() != 'B')
                d.recentUsers.append(id);
        }
    }
    return d.recentUsers;
}

// Loads the text, the other fields or both, as requested, from a single row. After a text-only
// load, loaded is 0x1; a later request for files wants 0x2, finds 0x2 missing and leaves the text
// alone. A message without a row is stored as empty and counts as loaded until markMsgUpdated or
// eviction.
void SkCache::msgLoad(SkId chan, SkTs ts, const Sk::CacheLoad::Msg& r) const
{
    OpaqueData& d = *m_d;
    const quint8 wanted = (r.text ? MsgBit::Text : 0)
        | ((r.threadTs || r.editedTs || r.files || r.attachments || r.blocks || r.reactions || r.flags) ? MsgBit::Rest
                                                                                                        : 0);
    const ChanTsMsgKey key{chan, ts};
    MsgData* m = d.msgs.object(key);
    if (m && (wanted & ~m->loaded) == 0)
        return copyMsg(*m, r);
    if (!m)
        m = d.msgs.insert(key, MsgData(), 1);
    if (!m) // a cache of no capacity
        return copyMsg(defaultMsgData(), r);
    const quint8 missing = wanted & ~m->loaded;
    {
        Run run(m_db->msgPartsRead, chan, ts);
        if (missing & MsgBit::Text) {
            m->text = run.row() ? run.st().colString(3) : QString();
            m->loaded |= MsgBit::Text;
        }
        if (missing & MsgBit::Rest) {
            // These two are emptied because decodeMsgJson appends to them. Attachments and blocks
            // are left full on purpose, since their old items are reused by content hash; without
            // a row they are cleared below.
            m->files.clear();
            m->reactions.clear();
            if (run.row()) {
                m->threadTs = run.ts(0);
                m->editedTs = run.ts(1);
                m->flags = quint8(run.st().colInt64(2));
                decodeMsgJson(*m, run);
            } else {
                m->threadTs = SkTs();
                m->editedTs = SkTs();
                m->flags = 0;
                m->attachments.clear();
                m->blocks.clear();
            }
            m->loaded |= MsgBit::Rest;
        }
    }
    copyMsg(*m, r);
}

void SkCache::markMsgUpdated(SkId chan, SkTs ts)
{
    if (MsgData* m = m_d->msgs.peek(ChanTsMsgKey{chan, ts}))
        m->loaded = 0;
}

SkId SkCache::msgAuthor(SkId chan, SkTs ts) const
{
    Run run(m_db->msgAuthorRead, chan, ts);
    return run.row() ? run.id(0) : SkId();
}

// Changes the reactions of a cached message without touching the database, and does nothing when
// the message is not cached. The change lasts until the message's remaining fields are loaded
// again, which rebuilds the reactions from the row.
void SkCache::msgRxnModify(SkId chan, SkTs ts, SkId user, const QString& name, bool add)
{
    constexpr int MaxListedUsers = 500;
    MsgData* m = m_d->msgs.peek(ChanTsMsgKey{chan, ts});
    if (!m)
        return;
    const auto it = std::find_if(m->reactions.begin(), m->reactions.end(),
        [&name](const Sk::EmojiRxn& rx) { return rx.name == name; });
    if (it == m->reactions.end()) {
        if (add)
            m->reactions.append(Sk::EmojiRxn::makePlain(name, QVector<SkId>{user}, 1));
        return;
    }
    if (!add) {
        // Removing the last reaction deletes its item, so none stays behind with a count of 0.
        if (it->count < 2) {
            m->reactions.erase(it);
            return;
        }
        // The count drops even if the user is not in the list, which can happen because the list
        // stops growing at MaxListedUsers.
        --it->count;
        it->users.removeOne(user);
        return;
    }
    if (it->users.contains(user))
        return;
    // The count goes on past the list: with 500 users listed, another one raises the count to 501
    // while the list stays at 500. The count, not the list's size, is the number of reactions.
    if (it->users.size() < MaxListedUsers)
        it->users.append(user);
    ++it->count;
}

SkTs SkCache::threadInfoLatestReply(SkId chan, SkTs thread) const
{
    Run run(m_db->threadInfoRead, chan, thread);
    return run.row() ? run.ts(0) : SkTs();
}

// Without a row, exists becomes false and subscribed keeps whatever the caller had in it, so the
// caller should set it beforehand or check exists.
void SkCache::threadInfoIsSubscribed(SkId chan, SkTs thread, bool* exists, bool* subscribed) const
{
    Run run(m_db->threadInfoRead, chan, thread);
    give(exists, run.row());
    if (run.row())
        give(subscribed, bool(run.st().colInt64(1)));
}

// The list is read once and kept until markSubscrThreadsDirty. The Run belongs to the for
// statement, so the statement is reset as soon as the loop ends.
QVector<Sk::HistKey> SkCache::subscrThreads() const
{
    OpaqueData& d = *m_d;
    if (d.flags & Flag::SubscrStale) {
        d.flags &= ~Flag::SubscrStale;
        d.subscrThreads.clear();
        for (Run run(m_db->subscrThreadsRead); run.row(); run.next())
            d.subscrThreads.append(Sk::HistKey{run.id(0), run.ts(1)});
    }
    return d.subscrThreads;
}

void SkCache::markSubscrThreadsDirty()
{
    m_d->flags |= Flag::SubscrStale;
}

// Both containers must be emptied along with setting the flag, because the loader appends to the
// list and would otherwise repeat entries.
void SkCache::clearCustomEmojis()
{
    m_d->custEmojiList.clear();
    m_d->custEmojiTable.clear();
    m_d->flags |= Flag::CustEmojiStale;
}

namespace {
void loadCustEmojisIfStale(Db& db, OpaqueData& d)
{
    if (!(d.flags & Flag::CustEmojiStale))
        return;
    // The flag is cleared before the rows are read, so an empty table also counts as loaded and is
    // not queried on each lookup.
    d.flags &= ~Flag::CustEmojiStale;
    const auto repair = SkSessionHooks::repairColonUnicodeEmojiFn();
    for (Run run(db.custEmojiRead); run.row(); run.next()) {
        const QString name = run.st().colString(0);
        const QString aliasEnd = run.st().colString(1);
        const QByteArray url = run.st().colTextByteArray(2);
        QString standard;
        // The hook is asked only for an alias without an image URL, and may itself be null;
        // otherwise standard stays empty.
        if (url.isEmpty() && !aliasEnd.isEmpty() && repair)
            standard = repair(aliasEnd.constData(), aliasEnd.size(), 1, 0);
        const Sk::CustEmoji e = Sk::CustEmoji::makeWithParams(name, aliasEnd, url, standard);
        d.custEmojiList.append(e);
        // The table is keyed by the name's hash. If two rows give the same hash, the later one
        // replaces the earlier in the table, while the list keeps both.
        d.custEmojiTable.insert(SkCache::custEmojiNameHash(name.constData(), name.size()), e);
    }
}
} // namespace

QVector<Sk::CustEmoji> SkCache::customEmojis() const
{
    loadCustEmojisIfStale(*m_db, *m_d);
    return m_d->custEmojiList;
}

// Finds the emoji by hash alone, without comparing names. An unknown name gives a
// default-constructed CustEmoji.
Sk::CustEmoji SkCache::customEmoji(const QChar* name, int length) const
{
    const quint64 hash = custEmojiNameHash(name, length);
    loadCustEmojisIfStale(*m_db, *m_d);
    return m_d->custEmojiTable.value(hash);
}

// Loading and lookup must both use this function, or stored emoji would not be found. It reads
// exactly length UTF-16 code units, so the name needs no terminator.
quint64 SkCache::custEmojiNameHash(const QChar* name, int length)
{
    // Code units as they are: "a-b" and "a_b" are two emoji here.
    SkImpl::DbHash h;
    for (int i = 0; i < length; ++i)
        h.add(name[i].unicode());
    return h.h;
}
