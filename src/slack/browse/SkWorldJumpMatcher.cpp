/*
 * Fills the quick switcher with one workspace's channels, conversations and people whose names
 * match the typed text. A new query searches the session database and reconciles the result with
 * the rows listed, so a row found again keeps its item id. Then two server searches start, and
 * their answers add rows not listed yet. Rows sit in a store indexed by item id; those on screen
 * also hold observers that request a repaint when their data changes, and painting reads from
 * them. Activating a row opens its conversation, or asks the service for one if the row is a
 * person.
 */
#include "slack/browse/SkWorldJumpMatcher.h"

#include "shell/MoxGo.h"
#include "slack/model/SkCache.h"
#include "slack/model/SkObs.h"
#include "slack/model/SkQuery.h"
#include "slack/model/SkRelay.h"
#include "slack/session/SkValues.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QRegion>

#include <absl/container/btree_map.h>
#include <absl/container/btree_set.h>

namespace SkWorldJumpMatcherImpl {

// Compares only what identifies the kind: channel and thread for a conversation, the user id for a
// person. A person's thread plays no part.
bool operator==(const Key& a, const Key& b)
{
    if (a.kind != b.kind)
        return false;
    if (a.kind == ConvKind)
        return a.id == b.id && a.thread == b.thread;
    return a.kind != UserKind || a.id == b.id;
}

// Orders keys for the btree map of search results: by kind, then id, then thread. Two conversation
// keys with the same channel but different threads stay separate entries.
bool operator<(const Key& a, const Key& b)
{
    if (a.kind != b.kind)
        return a.kind < b.kind;
    if (a.id != b.id)
        return a.id < b.id;
    return a.kind == ConvKind && a.thread < b.thread;
}

// ---- Entry store ----------------------------------------------------------------

EntryStore::EntryStore() : m_ids(0, 4294967294u)
{
}

EntryStore::~EntryStore() = default;

// May resize the vector, so an Entry pointer taken from live() or find() before this call must not
// be used after it.
MoxJump::ItemId EntryStore::add(const Key& key)
{
    uint32_t id = 0;
    if (!m_ids.CreateID(id))
        qFatal("quick switcher item ids exhausted");
    // A reused id already has a slot; the vector grows only when the id lies past its end. With
    // three slots, id 1 reuses a slot and id 3 makes the size 4.
    if (m_entries.size() <= int(id))
        m_entries.resize(int(id) + 1);
    Entry& e = m_entries[int(id)];
    e.kind = key.kind;
    e.id = key.id;
    e.thread = key.thread;
    return id;
}

// A free or unknown id returns early, so an id is not given back twice. The vector keeps its size,
// which lets a caller destroy entries while looping up to span().
void EntryStore::destroy(MoxJump::ItemId id)
{
    Entry* e = live(id);
    if (!e)
        return;
    e->vis.reset();
    *e = Entry();
    m_ids.DestroyRangeID(id, 1);
}

Entry* EntryStore::live(MoxJump::ItemId id)
{
    // A slot below the vector's size can still be free, so both the range and the kind are tested.
    if (id >= MoxJump::ItemId(m_entries.size()) || m_entries[int(id)].kind == FreeKind)
        return nullptr;
    return &m_entries[int(id)];
}

const Entry* EntryStore::live(MoxJump::ItemId id) const
{
    return const_cast<EntryStore*>(this)->live(id);
}

// A linear scan over the slots, skipping free ones. The pointer is good until the store next
// grows.
const Entry* EntryStore::find(const Key& key) const
{
    for (const Entry& e : m_entries) {
        if (e.kind != FreeKind && e.key() == key)
            return &e;
    }
    return nullptr;
}

// ---- Private record ---------------------------------------------------------------

// A model handle that knows its owner, for the plain-function callbacks.
template <typename Handle, typename Owner>
struct Owned : Handle {
    // The callbacks receive just a Handle pointer and cast it down to Owned to get here. That cast
    // holds because the handles given these callbacks are declared as Owned with the same owner
    // type.
    Owner* owner = nullptr;
};

// The observers behind one visible row.
struct Vis {
    // The handles point back at this object, so a Vis has to stay at one address; a copied or
    // moved one would carry owners that name the old object.
    explicit Vis(Priv* p, MoxJump::ItemId item) : owner(p), id(item)
    {
        world.owner = team.owner = this;
        chan.owner = this;
        user.owner = this;
        unread.owner = this;
    }

    qint32 refCount = 0;
    Priv* owner;
    MoxJump::ItemId id;
    Owned<Sk::Obs::World, Vis> world;
    Owned<Sk::Obs::Team, Vis> team;
    Owned<Sk::Obs::Chan, Vis> chan;
    Owned<Sk::Obs::User, Vis> user;
    Owned<Sk::Obs::UnreadCount, Vis> unread;
};

// The session database's statements, prepared once per connection.
struct Stmts {
    Sk::Stmt joined;
    Sk::Stmt directByDisplayName;
    Sk::Stmt directByRealName;
    Sk::Stmt multi;
    Sk::Stmt openDirect;
};

class Priv {
public:
    Priv(SkWorldJumpMatcher* matcher, SkWorld w) : q(matcher), world(w)
    {
        worldDb.owner = this;
        chanNames.owner = this;
        userNames.owner = this;
    }

    void prepare(const Sk::DbConnRef& conn);
    MoxJump::Score scoreOf(int name, int local, int membership) const;
    void searchDb(absl::btree_map<Key, MoxJump::Score>* found);
    void chanResults(Sk::Slice<const Sk::Cue::ChanNameResult> results);
    void userResults(Sk::Slice<const Sk::Cue::UserNameResult> results);
    int membershipGrade(const Sk::Cue::ChanNameResult& c) const;
    SkId openDirectOf(SkId user);
    void createVis(MoxJump::ItemId id, Entry* e);
    void repaint(const Vis* v);

    static void onWorldDb(Sk::Relay::WorldDb* h, const Sk::DbConnRef& conn, const SkCacheRef& cache);
    static void onWorld(Sk::Obs::World* o, Sk::Obs::World::Props);
    static void onTeam(Sk::Obs::Team* o, Sk::Obs::Team::Props, bool);
    static void onChan(Sk::Obs::Chan* o, Sk::Obs::Chan::Props);
    static void onUser(Sk::Obs::User* o, Sk::Obs::User::Props, bool);
    static void onUnread(Sk::Obs::UnreadCount* o);

    SkWorldJumpMatcher* q;
    // Fixed for the matcher's lifetime; the observers, searches and navigation targets are all
    // made with it.
    const SkWorld world;
    QString query; // lower-cased
    Owned<Sk::Relay::WorldDb, Priv> worldDb;
    Stmts stmts;
    // Read by membershipGrade; replaced together with the statements when the connection changes.
    SkCacheRef cache;
    Owned<Sk::ChanNameQuery, Priv> chanNames;
    Owned<Sk::UserNameQuery, Priv> userNames;
    EntryStore store;
    // People already listed through a direct conversation for this query.
    absl::btree_set<SkId> directUsers;
    MoxBadgePaint::BadgeFontData badgeFont;
    MoxBadgePaint::BadgePaintColors badgeColors;
    // Whether the switcher was opened from a Slack view of this workspace. It is set before the
    // local search because scoreOf reads it.
    bool contextWorld = false;
};

namespace {

constexpr int IconProps = 0;
constexpr Sk::Obs::World::Props WorldTeam = 2;
constexpr Sk::Obs::Team::Props TeamName = 1;
constexpr Sk::Obs::Chan::Props ChanProps = Sk::Obs::Chan::Type | Sk::Obs::Chan::Name | Sk::Obs::Chan::DirectUser;
// Server searches: five results each; channels with the membership check,
// people without the deleted ones.
constexpr int ServerCount = 5;
constexpr Sk::ChanNameQuery::Options CheckMembership = 2;
constexpr Sk::UserNameQuery::Options SkipDeleted = 1;
// The most new people rows one server answer may add.
constexpr int MaxServerUsers = 10;

// instr gives the 1-based position of the text, or 0 when it is absent, so "and filt" drops the
// names that do not match. For "dev", "dev-ops" yields 1 and "web-dev" yields 5; the earlier
// position sorts first, then the shorter name.
const char* const JoinedSql = "select channel_normal.id, instr(channel_normal.name, :str) as filt "
                              "from channel_normal, joined_channel "
                              "where channel_normal.id = joined_channel.id and is_archived = 0 and is_deleted = 0 "
                              "and filt order by filt asc, length(channel_normal.name) limit 5";
// Column order matters to searchDb: the conversation, the person, then the match position. The
// real name statement below has to keep the same order, as one loop reads either.
const char* const DirectByDisplaySql = "select channel_direct.id, channel_direct.user_id, "
                                       "instr(lower(user.display_name), :str) as filt from channel_direct, user "
                                       "where channel_direct.user_id = user.id and channel_direct.is_open = 1 "
                                       "and filt order by filt asc limit 5";
const char* const DirectByRealSql = "select channel_direct.id, channel_direct.user_id, "
                                    "instr(lower(user.real_name), :str) as filt from channel_direct, user "
                                    "where channel_direct.user_id = user.id and channel_direct.is_open = 1 "
                                    "and filt order by filt asc limit 5";
// Several members of one group can match, hence the distinct. The parameter :str appears twice
// under one name, so a single bind at index 1 fills both places.
const char* const MultiSql = "select distinct channel_multi.id from channel_multi, user, member "
                             "where member.channel_id = channel_multi.id and channel_multi.is_open = 1 "
                             "and user.id = member.user_id "
                             "and (instr(lower(user.display_name), :str) or instr(lower(user.real_name), :str)) "
                             "limit 5";
const char* const OpenDirectSql = "select id from channel_direct where user_id = ? and is_open = 1";

// A vote of 2 for the stronger case and 1 for the weaker; 0 stays free for a match with no grade.
int grade(bool strong)
{
    return strong ? 2 : 1;
}

// A row's name: channels with "#", conversations by their members.
QString rowName(const Entry& e, const Vis& v)
{
    QString name;
    if (e.kind == UserKind) {
        name = v.user.autoName();
    } else {
        name = v.chan.displayName();
        if (!name.isEmpty() && v.chan.type() == Sk::MaybeChanType(Sk::ChanType::Normal))
            name.prepend(QLatin1Char('#'));
    }
    return name.isEmpty() ? Sk::unknownUserName() : name;
}

// Opens a person's direct conversation once the service has resolved it.
// A child of the switcher's window, so closing that window drops the wait.
class QueryObj : public QObject {
public:
    QueryObj(QWidget* window, SkWorld world, SkId user, MoxGo::OpenMode mode)
        : QObject(window), m_window(window), m_world(world), m_mode(mode), m_timer(new QTimer(this))
    {
        setObjectName(QStringLiteral("SkJumpOpenConv"));
        m_query.owner = this;
        // The callback is set before the query starts, so an answer cannot arrive with nobody to
        // take it.
        m_query.setCallback(onAnswer);
        m_timer->setObjectName(QStringLiteral("SkJumpOpenConvTimer"));
        m_timer->setSingleShot(true);
        // After ten seconds without a usable answer the object deletes itself, and a late reply no
        // longer opens a view.
        m_timer->setInterval(10000);
        connect(m_timer, &QTimer::timeout, this, [this] {
            m_timer->stop();
            deleteLater();
        });
        m_query.startSingleUser(world, user);
        m_timer->start();
    }
    ~QueryObj() override { m_timer->stop(); }

private:
    static void onAnswer(Sk::OpenConvQuery* q)
    {
        auto* self = static_cast<Owned<Sk::OpenConvQuery, QueryObj>*>(q)->owner;
        // A null channel means nothing is resolved yet: the object stays and keeps waiting until
        // the timer ends it.
        const SkId chan = q->resolvedChan();
        if (chan.isNull())
            return;
        if (self->m_window)
            MoxGo::openNavLoc(MoxNavLoc::slackChannel(self->m_world, chan), self->m_mode, self->m_window);
        // The query calling this is a member of the object, so deletion is put off until control
        // is back in the event loop.
        self->deleteLater();
    }

    QPointer<QWidget> m_window;
    SkWorld m_world;
    MoxGo::OpenMode m_mode;
    QTimer* m_timer;
    Owned<Sk::OpenConvQuery, QueryObj> m_query;
};

} // namespace

// Runs at construction and again when the relay reports a connection. A null connection clears the
// statements, and local searches then find nothing.
void Priv::prepare(const Sk::DbConnRef& conn)
{
    if (conn.isNull()) {
        stmts = Stmts();
        return;
    }
    stmts.joined = Sk::Stmt(conn, JoinedSql);
    stmts.directByDisplayName = Sk::Stmt(conn, DirectByDisplaySql);
    stmts.directByRealName = Sk::Stmt(conn, DirectByRealSql);
    stmts.multi = Sk::Stmt(conn, MultiSql);
    stmts.openDirect = Sk::Stmt(conn, OpenDirectSql);
}

// Builds the four votes: name match, local or server source, membership, and context workspace. A
// joined channel "dev-ops" for the query "dev", opened from another workspace, gets 2, 2, 2, 1.
MoxJump::Score Priv::scoreOf(int name, int local, int membership) const
{
    MoxJump::Score s;
    s.setVote(0, MoxJump::Vote(name));
    s.setVote(1, MoxJump::Vote(local));
    s.setVote(2, MoxJump::Vote(membership));
    s.setVote(3, MoxJump::Vote(grade(contextWorld)));
    return s;
}

// Runs up to three statements of at most five rows, so found gets no more than 15 keys. emplace
// keeps the first score if a key turns up twice.
void Priv::searchDb(absl::btree_map<Key, MoxJump::Score>* found)
{
    Sk::Stmt& joined = stmts.joined;
    if (!joined.isNull()) {
        // Each search binds the lower-cased query, which suits the lower() applied to people's
        // names in the SQL.
        joined.st.bind(1, query);
        while (joined.step())
            found->emplace(Key::conv(joined.colSkId(0)), scoreOf(grade(joined.st.colInt(1) == 1), 2, 2));
        // Without the reset the statement would stay on its finished run and could not be bound
        // and stepped for the next query.
        joined.reset();
    }
    // The workspace setting picks which name is searched, so a direct conversation is matched by
    // one of the two names, not both.
    Sk::Stmt& direct = Sk::getWorldWspaceInfo(world).preferRealNames() ? stmts.directByRealName
                                                                       : stmts.directByDisplayName;
    if (!direct.isNull()) {
        direct.st.bind(1, query);
        while (direct.step()) {
            found->emplace(Key::conv(direct.colSkId(0)), scoreOf(grade(direct.st.colInt(2) == 1), 2, 2));
            // Recorded here so that the server's people search, which answers later, skips
            // somebody whose conversation is already listed.
            directUsers.insert(direct.colSkId(1));
        }
        direct.reset();
    }
    Sk::Stmt& multi = stmts.multi;
    if (!multi.isNull()) {
        multi.st.bind(1, query);
        // Group matches come without a position, so their name vote is 0 while the local and
        // membership votes are 2.
        while (multi.step())
            found->emplace(Key::conv(multi.colSkId(0)), scoreOf(0, 2, 2));
        multi.reset();
    }
}

// Gives 2 to a channel the user belongs to, and also to one the cache marks as shared or general.
// Type 0, or having no cache, settles it at 1 without a lookup.
int Priv::membershipGrade(const Sk::Cue::ChanNameResult& c) const
{
    if (c.member)
        return 2;
    if (quint8(c.type) == 0 || !cache)
        return 1;
    // Both flags start false, so a load that fills in neither leaves the grade at 1.
    bool shared = false;
    bool general = false;
    Sk::CacheLoad::Chan request;
    request.isShared = &shared;
    request.isGeneral = &general;
    cache->chanLoad(c.chan, request);
    return grade(shared || general);
}

// Adds the server's channels to the rows on show. A channel already in the store keeps its id and
// score, so a local match is not replaced by a weaker server one.
void Priv::chanResults(Sk::Slice<const Sk::Cue::ChanNameResult> results)
{
    MoxJump::MatchList added;
    for (const Sk::Cue::ChanNameResult& c : results) {
        const Key key = Key::conv(c.chan);
        if (store.find(key))
            continue;
        const MoxJump::ItemId id = store.add(key);
        added.append({id, scoreOf(grade(c.name.startsWith(query, Qt::CaseInsensitive)), 1, membershipGrade(c))});
    }
    // The empty first list says nothing is removed: server answers only add rows.
    if (!added.isEmpty())
        q->updateMatches({}, added);
}

// Returns a null id when there is no connection or no open conversation with that person.
SkId Priv::openDirectOf(SkId user)
{
    Sk::Stmt& st = stmts.openDirect;
    if (st.isNull())
        return SkId();
    st.bind(1, user);
    // The column is read before the reset, while the statement still stands on its row.
    const SkId chan = st.step() ? st.colSkId(0) : SkId();
    st.reset();
    return chan;
}

// Turns a person into a conversation row when an open direct conversation exists, and into a
// person row otherwise. That way the same contact cannot be listed in both forms.
void Priv::userResults(Sk::Slice<const Sk::Cue::UserNameResult> results)
{
    MoxJump::MatchList added;
    for (const Sk::Cue::UserNameResult& u : results) {
        // Counts rows added, not results seen, so skipped people do not use up the limit.
        if (added.size() == MaxServerUsers)
            break;
        if (directUsers.count(u.user))
            continue;
        const SkId chan = openDirectOf(u.user);
        const Key key = chan.isNull() ? Key::user(u.user) : Key::conv(chan);
        // Marked before the store is checked, so a repeat of this person is skipped whether or not
        // a row was added.
        directUsers.insert(u.user);
        // The channel search may have listed this conversation already.
        if (store.find(key))
            continue;
        const MoxJump::ItemId id = store.add(key);
        added.append({id, scoreOf(grade(u.name.startsWith(query, Qt::CaseInsensitive)), 1, 1)});
    }
    if (!added.isEmpty())
        q->updateMatches({}, added);
}

// Sets each callback before its parameters, and links the visual to the entry first, because
// repaint compares against the entry's current visual.
void Priv::createVis(MoxJump::ItemId id, Entry* e)
{
    e->vis = Util::RefCounted<Vis>::make(this, id);
    Vis& v = *e->vis;
    const int iconSize = q->defaultDecorationSize().height();
    v.world.setCallback(onWorld);
    v.world.setParams(world, WorldTeam);
    v.team.setCallback(onTeam);
    // Uses the team known at this moment; onWorld aims the observer again if the team changes.
    v.team.setParams(world, v.world.team(), TeamName, iconSize);
    v.user.setCallback(onUser);
    if (e->kind == ConvKind) {
        v.chan.setCallback(onChan);
        v.chan.setParams(world, e->id, ChanProps);
        v.unread.setCallback(onUnread);
        v.unread.setParams(world, e->id, e->thread);
        // Comes after the channel's parameters because it needs the direct user from that
        // observer. The user here supplies the avatar; the row's name comes from the channel.
        v.user.setParams(world, v.chan.directUser(), IconProps, iconSize);
    } else {
        v.user.setParams(world, e->id, Sk::Obs::User::AutoName, iconSize);
    }
}

// Item ids are reused, so the id alone is not enough: the entry must still hold this very visual,
// or the notice belongs to an older row.
void Priv::repaint(const Vis* v)
{
    const Entry* e = store.live(v->id);
    if (e && e->vis.get() == v)
        q->invalidateItem(v->id, QRect());
}

// Swaps statements and cache but does not search again; the rows on show stay until the next
// query.
void Priv::onWorldDb(Sk::Relay::WorldDb* h, const Sk::DbConnRef& conn, const SkCacheRef& cache)
{
    Priv* p = static_cast<Owned<Sk::Relay::WorldDb, Priv>*>(h)->owner;
    p->prepare(conn);
    p->cache = cache;
}

void Priv::onWorld(Sk::Obs::World* o, Sk::Obs::World::Props)
{
    Vis* v = static_cast<Owned<Sk::Obs::World, Vis>*>(o)->owner;
    v->team.setParams(v->owner->world, o->team(), TeamName, v->team.iconSize());
    v->owner->repaint(v);
}

void Priv::onTeam(Sk::Obs::Team* o, Sk::Obs::Team::Props, bool)
{
    Vis* v = static_cast<Owned<Sk::Obs::Team, Vis>*>(o)->owner;
    v->owner->repaint(v);
}

void Priv::onChan(Sk::Obs::Chan* o, Sk::Obs::Chan::Props)
{
    Vis* v = static_cast<Owned<Sk::Obs::Chan, Vis>*>(o)->owner;
    // The direct user may become known or change after the row was made, so the avatar observer is
    // aimed again at its existing size.
    v->user.setParams(v->owner->world, o->directUser(), IconProps, v->user.avatarSize());
    v->owner->repaint(v);
}

void Priv::onUser(Sk::Obs::User* o, Sk::Obs::User::Props, bool)
{
    Vis* v = static_cast<Owned<Sk::Obs::User, Vis>*>(o)->owner;
    v->owner->repaint(v);
}

void Priv::onUnread(Sk::Obs::UnreadCount* o)
{
    Vis* v = static_cast<Owned<Sk::Obs::UnreadCount, Vis>*>(o)->owner;
    v->owner->repaint(v);
}

void Access::setDb(SkWorldJumpMatcher* m, const Sk::DbConnRef& conn, const SkCacheRef& cache)
{
    Priv::onWorldDb(&m->d->worldDb, conn, cache);
}

const EntryStore& Access::entries(const SkWorldJumpMatcher* m)
{
    return m->d->store;
}

bool Access::contextFlag(const SkWorldJumpMatcher* m)
{
    return m->d->contextWorld;
}

void Access::chanResults(SkWorldJumpMatcher* m, Sk::Slice<const Sk::Cue::ChanNameResult> results)
{
    m->d->chanResults(results);
}

void Access::userResults(SkWorldJumpMatcher* m, Sk::Slice<const Sk::Cue::UserNameResult> results)
{
    m->d->userResults(results);
}

} // namespace SkWorldJumpMatcherImpl

using namespace SkWorldJumpMatcherImpl;

SkWorldJumpMatcher::SkWorldJumpMatcher(SkWorld world, const MoxJump::MatcherCtorParams& params)
    : MoxJumpMatcher(params), d(new Priv(this, world))
{
    // The handles take plain functions, so these lambdas capture nothing and find the Priv through
    // the handle's owner.
    d->chanNames.setCallback([](Sk::ChanNameQuery* q, Sk::Slice<const Sk::Cue::ChanNameResult> r) {
        static_cast<Owned<Sk::ChanNameQuery, Priv>*>(q)->owner->chanResults(r);
    });
    d->userNames.setCallback([](Sk::UserNameQuery* q, Sk::Slice<const Sk::Cue::UserNameResult> r) {
        static_cast<Owned<Sk::UserNameQuery, Priv>*>(q)->owner->userResults(r);
    });
    MoxBadgePaint::deriveFontDataFromLargerFont(&d->badgeFont, jumpStyle().font);
    MoxBadgePaint::setColorsFromGlobalTheme(&d->badgeColors);
    // Takes the current connection and cache at once, so the first query can search locally
    // without waiting for the relay set up below, which reports later changes.
    d->prepare(Sk::getWorldDbConn(world));
    d->cache = Sk::getWorldCache(world);
    d->worldDb.set(world, Priv::onWorldDb);
}

SkWorldJumpMatcher::~SkWorldJumpMatcher()
{
    delete d;
}

SkWorld SkWorldJumpMatcher::world() const
{
    return d->world;
}

// Reconciles the store with the new local matches, publishes them, then starts the server
// searches. Rows that came from the server go too unless the local search finds them, and return
// with the next answer.
void SkWorldJumpMatcher::setQueryString(const QString& query)
{
    d->query = query.toLower();
    // Must be emptied before searchDb, which fills it for the new query.
    d->directUsers.clear();
    const MoxNavLoc here = contextNavLoc();
    d->contextWorld = here.type == MoxNav::Type::Slack && here.skView <= MoxNav::SlackView::AllThreads
        && here.skWorld == d->world;

    // With an empty query this stays empty, so the loop below removes every row.
    absl::btree_map<Key, MoxJump::Score> found;
    if (!d->query.isEmpty())
        d->searchDb(&found);
    MoxJump::ItemList removed;
    MoxJump::MatchList matches;
    for (int i = 0; i < d->store.span(); ++i) {
        const MoxJump::ItemId id = MoxJump::ItemId(i);
        const Entry* e = d->store.live(id);
        if (!e)
            continue;
        const auto it = found.find(e->key());
        if (it != found.end()) {
            matches.append({id, it->second});
            // Taken out once matched, so what is left after the loop is the keys that need a new
            // entry.
            found.erase(it);
        } else {
            d->store.destroy(id);
            removed.append(id);
        }
    }
    // A new key can take an id freed in the loop above, so one id may be in both lists. If row 1
    // is dropped and a new key arrives, 1 is in removed and in matches.
    for (const auto& kv : found)
        matches.append({d->store.add(kv.first), kv.second});
    updateMatches(removed, matches);

    if (d->world != 0 && !query.isEmpty()) {
        // The text is sent as typed; the lower-cased copy serves the local search and the prefix
        // tests.
        d->chanNames.startSearch(d->world, query, ServerCount, CheckMembership);
        d->userNames.startSearch(d->world, query, ServerCount, SkipDeleted);
    } else {
        // Stops searches still running, so answers for earlier text do not add rows under an empty
        // query.
        d->chanNames.cancel();
        d->userNames.cancel();
    }
}

// Gives rows on screen a visual and takes it from the others, so observers exist only for what can
// be painted. A row that stays visible keeps its observers.
void SkWorldJumpMatcher::visibleItemsChanged(const QVarLengthArray<unsigned int, 32>& items)
{
    for (int i = 0; i < d->store.span(); ++i) {
        const MoxJump::ItemId id = MoxJump::ItemId(i);
        Entry* e = d->store.live(id);
        if (!e)
            continue;
        const bool visible = std::find(items.begin(), items.end(), id) != items.end();
        if (!visible)
            e->vis.reset();
        else if (!e->vis)
            d->createVis(id, e);
    }
}

int SkWorldJumpMatcher::itemHeight(MoxJump::ItemId)
{
    return jumpStyle().itemHeight;
}

void SkWorldJumpMatcher::paintItem(QPainter* painter, const QRegion& region, MoxJump::ItemId item,
    const MoxJump::PaintOptions& options)
{
    const Entry* e = d->store.live(item);
    // A row without a visual has no data to draw, so nothing is painted, not even its background.
    if (!e || !e->vis)
        return;
    const Vis& v = *e->vis;
    drawBackground(painter, options);
    const MoxJump::Style& style = jumpStyle();
    const QPalette::ColorRole role = options.selected ? QPalette::HighlightedText : QPalette::Text;
    const QColor primary = style.palette.color(style.palette.currentColorGroup(), role);
    const QColor secondary = style.palette.color(QPalette::Disabled, role);

    if (region.intersects(decorationRect(options))) {
        // The avatar comes first. A conversation without one falls back to the team's icon; a
        // person row leaves the space empty.
        SharedImage icon = v.user.avatar();
        if (!icon && e->kind == ConvKind)
            icon = v.team.icon();
        if (icon)
            drawDecoration(painter, icon.pixmap(), options);
    }

    const QRect contents = contentsRect(options);
    if (!region.intersects(contents))
        return;
    // Absolute alignments: the row is mirrored here, whatever the painter's direction.
    const bool rtl = style.layoutDirection == Qt::RightToLeft;
    const int line = Qt::AlignVCenter | Qt::TextSingleLine | Qt::AlignAbsolute;
    const Qt::Alignment leading = rtl ? Qt::AlignRight : Qt::AlignLeft;
    const Qt::Alignment trailing = rtl ? Qt::AlignLeft : Qt::AlignRight;
    // Placed after the early returns, so each save has its restore at the end.
    painter->save();
    painter->setFont(style.font);
    painter->setPen(primary);
    painter->setBrush(Qt::NoBrush);
    QRect bounds;
    // bounds receives the area the name took, which decides where the rest of the row begins.
    painter->drawText(contents, line | int(leading), rowName(*e, v), &bounds);

    QRect rest = contents;
    if (rtl)
        rest.setRight(bounds.left());
    else
        rest.setLeft(bounds.right() + 1);
    const QString team = v.team.name().isEmpty() ? Sk::unknownUserName() : v.team.name();
    painter->setPen(secondary);
    painter->drawText(rest, line | int(trailing), team);

    const int unread = v.unread.unreadCount();
    const bool plus = v.unread.unreadHasPlus();
    // A count of 0 that carries a plus still shows a badge, as 1 with the plus flag; 0 without it
    // shows none.
    const int shown = unread > 0 ? unread : plus ? 1 : 0;
    if (shown > 0) {
        // Leaves a gap of half the row's height between name and badge. The team name is already
        // drawn, so the gap does not move it.
        const int inset = rest.height() / 2;
        if (rtl)
            rest.setRight(rest.right() - inset);
        else
            rest.setLeft(rest.left() + inset);
        MoxBadgePaint::paintNumberBadge(&d->badgeFont, &d->badgeColors, painter, rest, leading, shown, plus,
            MoxBadgePaint::BubblePill);
    }
    painter->restore();
}

// A conversation opens directly, as a thread if its entry has one. A person has no open
// conversation, so a QueryObj asks for it and opens it on the answer.
void SkWorldJumpMatcher::activated(MoxJump::ItemId item, const MoxJump::ActivationOpts& options)
{
    const Entry* e = d->store.live(item);
    if (!e)
        return;
    const MoxGo::OpenMode mode = options.newTab ? MoxGo::OpenMode::NewBackgroundTab : MoxGo::OpenMode::CurrentTab;
    if (e->kind == ConvKind) {
        const MoxNavLoc loc = e->thread.isNull() ? MoxNavLoc::slackChannel(d->world, e->id)
                                                 : MoxNavLoc::slackThread(d->world, e->id, e->thread);
        MoxGo::openNavLoc(loc, mode, contextWidget());
        return;
    }
    // The window becomes the parent of the request and owns it, so without a window no request is
    // made.
    if (QWidget* window = contextWidget())
        new QueryObj(window, d->world, e->id, mode);
}
