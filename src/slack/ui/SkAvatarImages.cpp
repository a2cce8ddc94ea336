/*
 * Serves three kinds of picture through one template: KindDisp holds the common part, and a traits
 * struct plus a subclass add each kind's keys, disk columns, URL and signal. A get builds a cache
 * key and looks in the LRU, then among live images, and otherwise returns a placeholder from the
 * base template, which calls back into the hooks here to read the database, name the URL, store
 * bytes, scale and present. Reads share prepared statements in one ReusedDb under its mutex; a
 * write opens its own connection. The dispensers must be shut down before the database goes.
 */
#include "slack/ui/SkAvatarImages.h"

#include "core/MoxDataPaths.h"
#include "core/MoxKVCache.h"
#include "core/MoxSql.h"
#include "slack/session/SkDb.h"
#include "slack/session/SkEndpoints.h"
#include "toolkit/ImageDispenser.h"

#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QPair>
#include <QtCore/QReadWriteLock>
#include <QtCore/QSharedPointer>

#include <functional>

namespace Sk {
// One template for every kind: Traits names the kind's keys.
template <typename Disp, typename Traits>
using ImageDispenser = ::ImageDispenser<Disp, typename Traits::FetchKey, typename Traits::CacheKey>;
}

namespace SkAvatarImagesImpl {

constexpr int AvatarsDbUserVersion = 3;

// The hash columns of icons and avatars stand outside the primary key: a team or user has one row,
// a new picture replaces the old one, and the hash tells a read whether the row belongs to the
// source asked for. No table has a size column, since the source bytes are stored and scaled after
// loading.
const char AvatarsDbSchema[] =
    "PRAGMA synchronous=OFF;\n"
    "CREATE TABLE team_icon_image (world int not null, team_id int not null, icon_url_hash int not null,"
    " image_data blob, PRIMARY KEY (world, team_id));\n"
    "CREATE TABLE user_avatar_image (team_id int not null, user_id int not null, avatar_string_hash int not null,"
    " image_data blob, PRIMARY KEY (team_id, user_id));\n"
    "CREATE TABLE custom_emoji_image (url_hash integer PRIMARY KEY, image_data blob);\n";

// Stored on disk, so the same in every run.
quint32 hashIconUrl(const QString& url)
{
    // The explicit seed 0 keeps Qt's per-process random hash seed out of the stored value.
    return qHash(url, 0);
}
// Serves emoji URLs as well: the emoji cache key and its bindKey both call it.
quint32 hashAvatarString(const QByteArray& s)
{
    return qHash(s, 0);
}

// Folds the fields in from left to right. The shifts of h make the order count, so team 1 with
// user 2 mixes differently from team 2 with user 1. The caller's seed is the starting value of h;
// the fields themselves are hashed with seed 0.
template <typename... Fields>
uint hashFields(uint seed, const Fields&... fields)
{
    uint h = seed;
    ((h ^= ::qHash(fields, 0) + 0x9e3779b9u + (h << 6) + (h >> 2)), ...);
    return h;
}

// Strict parsing: a URL that does not parse, or is no https (under the test
// seam: its own http origin), is no source.
QUrl fetchableUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    return SkEndpoints::isFetchableImageUrl(url) ? url : QUrl();
}

// ---- Keys: start (source and size), fetch (source), cache (one image). The
// cache key keeps the source beside its hash, so two sources whose hashes
// collide never share a picture in memory; only the disk row is keyed by hash.

struct TeamStartKey {
    SkWorld world = 0;
    SkId team;
    QString url;
    int size = 0;
};

// Has no size: two sizes of one icon give the same fetch key, and so the same disk row and
// download URL.
struct TeamFetchKey {
    SkWorld world = 0;
    SkId team;
    QString url;
    bool operator==(const TeamFetchKey& o) const { return world == o.world && team == o.team && url == o.url; }
};
inline uint qHash(const TeamFetchKey& k, uint seed = 0)
{
    return hashFields(seed, k.world, k.team.id, k.url);
}

struct TeamCacheKey {
    SkWorld world = 0;
    SkId team;
    int size = 0;
    quint32 urlHash = 0;
    QString url;
    // The integers are compared before the URL, so most unequal keys are told apart without a
    // string comparison.
    bool operator==(const TeamCacheKey& o) const
    {
        return world == o.world && team == o.team && size == o.size && urlHash == o.urlHash && url == o.url;
    }
};
inline uint qHash(const TeamCacheKey& k, uint seed = 0)
{
    // The URL is left out because urlHash already stands for it. Equal keys still hash equally,
    // and operator== separates two URLs with one hash.
    return hashFields(seed, k.world, k.team.id, k.size, k.urlHash);
}

struct UserStartKey {
    SkId team;
    SkId user;
    QByteArray avatar;
    int size = 0;
};

struct UserFetchKey {
    SkId team;
    SkId user;
    QByteArray avatar;
    bool operator==(const UserFetchKey& o) const { return team == o.team && user == o.user && avatar == o.avatar; }
};
inline uint qHash(const UserFetchKey& k, uint seed = 0)
{
    return hashFields(seed, k.team.id, k.user.id, k.avatar);
}

struct UserCacheKey {
    SkId team;
    SkId user;
    int size = 0;
    quint32 avatarHash = 0;
    QByteArray avatar;
    bool operator==(const UserCacheKey& o) const
    {
        return team == o.team && user == o.user && size == o.size && avatarHash == o.avatarHash && avatar == o.avatar;
    }
};
inline uint qHash(const UserCacheKey& k, uint seed = 0)
{
    return hashFields(seed, k.team.id, k.user.id, k.size, k.avatarHash);
}

// The emoji keys name no world or team, so the same URL asked for in two workspaces shares one
// picture in memory and on disk.
struct EmojiStartKey {
    QByteArray url;
    int size = 0;
};

struct EmojiFetchKey {
    QByteArray url;
    bool operator==(const EmojiFetchKey& o) const { return url == o.url; }
};
inline uint qHash(const EmojiFetchKey& k, uint seed = 0)
{
    // The qHash overloads of this namespace hide the global ones, but the QByteArray argument
    // brings Qt's overload back through argument-dependent lookup.
    return qHash(k.url, seed);
}

struct EmojiCacheKey {
    quint32 urlHash = 0;
    int size = 0;
    QByteArray url;
    bool operator==(const EmojiCacheKey& o) const { return urlHash == o.urlHash && size == o.size && url == o.url; }
};
inline uint qHash(const EmojiCacheKey& k, uint seed = 0)
{
    return hashFields(seed, k.urlHash, k.size);
}

// The three steps of a key: startKey takes what the caller gave, cacheKey adds the source's hash,
// fetchKey drops size and hash again. The braces fill the structs by position, so a reordered
// member needs the same change here.
struct TeamTypeTraits {
    using Params = Sk::TeamIconFetchParams;
    using StartKey = TeamStartKey;
    using FetchKey = TeamFetchKey;
    using CacheKey = TeamCacheKey;
    static StartKey startKey(const Params& p) { return {p.world, p.team, p.iconUrl, p.size}; }
    static CacheKey cacheKey(const StartKey& k) { return {k.world, k.team, k.size, hashIconUrl(k.url), k.url}; }
    static FetchKey fetchKey(const CacheKey& k) { return {k.world, k.team, k.url}; }
};

struct UserTypeTraits {
    using Params = Sk::UserAvatarFetchParams;
    using StartKey = UserStartKey;
    using FetchKey = UserFetchKey;
    using CacheKey = UserCacheKey;
    static StartKey startKey(const Params& p) { return {p.team, p.user, p.avatar, p.size}; }
    static CacheKey cacheKey(const StartKey& k)
    {
        return {k.team, k.user, k.size, hashAvatarString(k.avatar), k.avatar};
    }
    static FetchKey fetchKey(const CacheKey& k) { return {k.team, k.user, k.avatar}; }
};

struct EmojiTypeTraits {
    using Params = Sk::CustEmojiImgFetchParams;
    using StartKey = EmojiStartKey;
    using FetchKey = EmojiFetchKey;
    using CacheKey = EmojiCacheKey;
    static StartKey startKey(const Params& p) { return {p.url, p.size}; }
    // EmojiCacheKey declares the hash ahead of the size, unlike the team and user keys.
    static CacheKey cacheKey(const StartKey& k) { return {hashAvatarString(k.url), k.size, k.url}; }
    static FetchKey fetchKey(const CacheKey& k) { return {k.url}; }
};

// The read side: one read-only connection without a page cache, shared by
// every pool task under the mutex, from bind to reset.
struct ReusedDb {
    // The values index `reads`, and each kind's Read constant picks its statement. ReadCount is
    // the array length, so it has to stay last.
    enum Read { AvatarRead, IconRead, EmojiRead, ReadCount };
    QMutex mutex;
    Sk::Stmt reads[ReadCount];
};

// Declared ahead of the dispensers, which see SkAvatarImagesPriv only as an incomplete type; the
// bodies follow once that class is complete.
QByteArray readStored(SkAvatarImagesPriv* priv, ReusedDb::Read read, const std::function<void(Sk::Stmt&)>& bind);
void store(SkAvatarImagesPriv* priv, const char* sql, const std::function<int(Sk::Stmt&)>& bindKey,
    const QByteArray& bytes);
SkAvatarImages* ownerOf(SkAvatarImagesPriv* priv);

// What the three kinds share; Disp adds its disk columns, URL and signal.
template <typename Disp, typename Traits>
class KindDisp : public Sk::ImageDispenser<Disp, Traits> {
public:
    using FetchKey = typename Traits::FetchKey;
    using CacheKey = typename Traits::CacheKey;

    // Each entry goes in at cost 1, so the capacity is a number of pictures: 10 icons, 50 avatars,
    // 20 emoji.
    KindDisp(SkAvatarImagesPriv* priv, int lruCapacity) : m_priv(priv) { m_lru.setMax(lruCapacity); }

    // Memory first (the LRU, then anything still alive), else the placeholder
    // while the image is read or downloaded.
    Sk::ImageGetResult get(const typename Traits::Params& params)
    {
        // Status 1 comes with a finished picture, status 2 with a placeholder; getTeamIcon acts on
        // the difference.
        const CacheKey key = Traits::cacheKey(Traits::startKey(params));
        if (const SharedImage* hit = m_lru.object(key))
            return {1, *hit};
        // A picture pushed out of the LRU may still be held elsewhere. Finding it saves a new
        // load, and the insert makes it recent again.
        const SharedImage live = this->liveImage(key);
        if (!live.isNull()) {
            m_lru.insert(key, live, 1);
            return {1, live};
        }
        return {2, this->getImage(key)};
    }

    void dropRecent() { m_lru.clear(); }

    // Hooks of the template.
    QObject* context() { return ownerOf(m_priv); }
    FetchKey sourceKeyForCacheKey(const CacheKey& k) { return Traits::fetchKey(k); }
    QSize placeholderLayoutSize(const CacheKey& k) { return QSize(k.size, k.size); }
    // A null pixmap: the placeholder takes up its square in a layout but has nothing to draw.
    QPixmap generatePlaceholder(QSize) { return QPixmap(); }

    QByteArray tryLoadFromDisk(const FetchKey& k)
    {
        // The column count that bindKey returns matters to a write only, so it is dropped here.
        return readStored(m_priv, Disp::Read, [&k](Sk::Stmt& st) { Disp::bindKey(st, k); });
    }
    void storeToDisk(const FetchKey& k, const QByteArray& bytes)
    {
        store(
            m_priv, Disp::InsertSql, [&k](Sk::Stmt& st) { return Disp::bindKey(st, k); }, bytes);
    }

    // A square box of size × ratio device pixels, aspect kept.
    QImage processImage(const CacheKey& k, const QImage& source, qreal dpr)
    {
        // With size 36 and ratio 1.5 the box is 54 device pixels, and a 200 × 100 source becomes
        // 54 × 27. The lower bound of 1 keeps a size of 0 from asking for an empty image.
        const int side = qMax(1, qRound(k.size * dpr));
        QImage out = source.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Without the ratio the picture would be laid out at its device pixel size, 54 instead of
        // 36 in the example.
        out.setDevicePixelRatio(dpr);
        return out;
    }

    void present(const CacheKey& k, const SharedImage& image)
    {
        // Stored before the signal goes out, so a slot that asks for the same key again gets the
        // finished picture from the LRU.
        m_lru.insert(k, image, 1);
        static_cast<Disp*>(this)->announce(ownerOf(m_priv), k, image);
    }

private:
    SkAvatarImagesPriv* m_priv;
    MoxKVCache<CacheKey, SharedImage> m_lru;
};

class TeamDisp : public KindDisp<TeamDisp, TeamTypeTraits> {
public:
    static constexpr ReusedDb::Read Read = ReusedDb::IconRead;
    static constexpr const char* InsertSql =
        "insert or replace into team_icon_image (world, team_id, icon_url_hash, image_data) values (?, ?, ?, ?)";

    explicit TeamDisp(SkAvatarImagesPriv* priv) : KindDisp(priv, 10) {}

    // The order of the values must match the placeholders in InsertSql and in the select prepared
    // by the SkAvatarImagesPriv constructor. The cast to int turns a hash with the top bit set
    // negative, which does no harm to the lookup: reads and writes both bind through here.
    static int bindKey(Sk::Stmt& st, const TeamFetchKey& k)
    {
        st.bindAll(qint64(k.world), k.team, int(hashIconUrl(k.url)));
        return 3;
    }
    QUrl urlForSourceKey(const TeamFetchKey& k) { return fetchableUrl(k.url); }
    static void announce(SkAvatarImages* owner, const TeamCacheKey& k, const SharedImage& image)
    {
        emit owner->teamIconFetchFinished(Sk::TeamIconFetchResult{2, Sk::TeamIconKey{k.world, k.team, k.size}, image});
    }
};

class UserDisp : public KindDisp<UserDisp, UserTypeTraits> {
public:
    static constexpr ReusedDb::Read Read = ReusedDb::AvatarRead;
    static constexpr const char* InsertSql =
        "insert or replace into user_avatar_image (team_id, user_id, avatar_string_hash, image_data)"
        " values (?, ?, ?, ?)";

    explicit UserDisp(SkAvatarImagesPriv* priv) : KindDisp(priv, 50) {}

    static int bindKey(Sk::Stmt& st, const UserFetchKey& k)
    {
        st.bindAll(k.team, k.user, int(hashAvatarString(k.avatar)));
        return 3;
    }
    // A whole https address is used as given; anything else is the profile's
    // avatar hash, which only ever lands in the path of the avatar host.
    QUrl urlForSourceKey(const UserFetchKey& k)
    {
        if (k.avatar.startsWith("https://")) {
            // Only the bytes before the first NUL count as the address.
            const int nul = k.avatar.indexOf('\0');
            return fetchableUrl(QString::fromUtf8(nul < 0 ? k.avatar : k.avatar.left(nul)));
        }
        QUrl url(SkEndpoints::avatarBase(), QUrl::StrictMode);
        // With avatar "abc" the path ends in team-user-abc-128. By default setPath takes decoded
        // text, so a '?' or '#' in the hash is escaped and cannot start a query or fragment.
        url.setPath(url.path() + QLatin1Char('/') + k.team.toString() + QLatin1Char('-') + k.user.toString()
            + QLatin1Char('-') + QString::fromUtf8(k.avatar) + QStringLiteral("-128"));
        return SkEndpoints::isFetchableImageUrl(url) ? url : QUrl();
    }
    static void announce(SkAvatarImages* owner, const UserCacheKey& k, const SharedImage& image)
    {
        emit owner->userAvatarFetchFinished(Sk::UserAvatarFetchResult{2, k.team, k.user, k.size, image});
    }
};

class EmojiDisp : public KindDisp<EmojiDisp, EmojiTypeTraits> {
public:
    static constexpr ReusedDb::Read Read = ReusedDb::EmojiRead;
    static constexpr const char* InsertSql =
        "insert or replace into custom_emoji_image (url_hash, image_data) values (?, ?)";

    explicit EmojiDisp(SkAvatarImagesPriv* priv) : KindDisp(priv, 20) {}

    static int bindKey(Sk::Stmt& st, const EmojiFetchKey& k)
    {
        st.bindAll(int(hashAvatarString(k.url)));
        return 1;
    }
    QUrl urlForSourceKey(const EmojiFetchKey& k) { return fetchableUrl(QString::fromUtf8(k.url)); }
    static void announce(SkAvatarImages* owner, const EmojiCacheKey& k, const SharedImage& image)
    {
        emit owner->emojiFetchFinished(Sk::CustEmojiImgFetchResult{2, Sk::CustEmojiImgKey{k.url, k.size}, image});
    }
};

} // namespace SkAvatarImagesImpl

using namespace SkAvatarImagesImpl;

class SkAvatarImagesPriv {
public:
    explicit SkAvatarImagesPriv(SkAvatarImages* owner);
    ~SkAvatarImagesPriv();

    SkAvatarImages* const q;
    // The dispensers are declared before `file` and `reused` and so destroyed after them. That is
    // why the destructor body shuts them down while the database members still exist.
    TeamDisp team;
    UserDisp user;
    EmojiDisp emoji;
    // Taken for reading around every copy of the file reference; it is only
    // set while this is built.
    QReadWriteLock fileLock;
    Sk::DbFileRef file;
    QSharedPointer<ReusedDb> reused;
    // The icon URL last asked for per (world, team), for peek and purge.
    QHash<QPair<SkWorld, quint64>, QString> teamIconUrls;
};

// The dispensers receive `this` before the object is complete; the KindDisp constructor just keeps
// the pointer.
SkAvatarImagesPriv::SkAvatarImagesPriv(SkAvatarImages* owner) : q(owner), team(this), user(this), emoji(this)
{
    const QString path = MoxDataPaths::appDataPathCreated() + QDir::separator() + QStringLiteral("slack_avatars.moxdb");
    file = Sk::initDbFileWithSchemaPersistent(path, AvatarsDbSchema, AvatarsDbUserVersion);
    // A missing file gives an empty connection, so both failures end in the one check below, which
    // exits with a message.
    const Sk::DbConnRef conn = file.isNull() ? Sk::DbConnRef() : Sk::DbConnRef(file, Sk::DbMode::ReadOnly);
    if (!conn.conn())
        MoxSql::exitWithMessage(QStringLiteral("Failed to open Slack avatars database file"));
    MoxStmt(conn.conn(), "PRAGMA cache_size = 0;").step();
    reused = QSharedPointer<ReusedDb>::create();
    // The hash is part of each condition: after a changed avatar or icon the old row no longer
    // matches, the read comes back empty, and the later store replaces that row.
    reused->reads[ReusedDb::AvatarRead] = Sk::Stmt(conn,
        "select image_data from user_avatar_image where team_id = ? and user_id = ? and avatar_string_hash = ?");
    reused->reads[ReusedDb::IconRead] = Sk::Stmt(conn,
        "select image_data from team_icon_image where world = ? and team_id = ? and icon_url_hash = ?");
    reused->reads[ReusedDb::EmojiRead] = Sk::Stmt(conn, "select image_data from custom_emoji_image where url_hash = ?");
}

SkAvatarImagesPriv::~SkAvatarImagesPriv()
{
    // Pool tasks read the database and the file reference: they end first.
    team.shutdown();
    user.shutdown();
    emoji.shutdown();
    // Lets go of the recent pictures while the three dispensers still exist.
    emoji.dropRecent();
    user.dropRecent();
    team.dropRecent();
}

namespace SkAvatarImagesImpl {

SkAvatarImages* ownerOf(SkAvatarImagesPriv* priv)
{
    return priv->q;
}

QByteArray readStored(SkAvatarImagesPriv* priv, ReusedDb::Read read, const std::function<void(Sk::Stmt&)>& bind)
{
    // The local reference is declared before the locker, so the mutex outlives the unlock.
    const QSharedPointer<ReusedDb> db = priv->reused;
    QMutexLocker lock(&db->mutex);
    Sk::Stmt& st = db->reads[read];
    bind(st);
    QByteArray out;
    // Without a matching row the result stays empty.
    if (st.step())
        out = st.st.colBlobByteArray(0);
    // The blob is taken before this, as SQLite frees column memory on reset. The reset also ends
    // the read transaction a stepped select keeps open, and readies the statement for the next
    // bind.
    st.reset();
    return out;
}

// Each write on a connection of its own, so reads never wait for it.
void store(SkAvatarImagesPriv* priv, const char* sql, const std::function<int(Sk::Stmt&)>& bindKey,
    const QByteArray& bytes)
{
    // The lock covers just the copy of the reference, not the opening and writing that follow.
    Sk::DbFileRef file;
    {
        QReadLocker lock(&priv->fileLock);
        file = priv->file;
    }
    const Sk::DbConnRef conn(file, Sk::DbMode::ReadWrite);
    // If the connection fails, the picture is simply not stored.
    if (!conn.conn())
        return;
    Sk::Stmt st(conn, sql);
    // bindKey reports how many placeholders it filled and the blob takes the next one: the 4th for
    // icons and avatars, the 2nd for emoji.
    const int keyColumns = bindKey(st);
    st.st.bind(keyColumns + 1, bytes);
    st.step();
}

} // namespace SkAvatarImagesImpl

// ---- SkAvatarImages ---------------------------------------------------------------

SkAvatarImages::SkAvatarImages(QObject* parent) : SkImageDispenser(parent)
{
}

SkAvatarImages::~SkAvatarImages()
{
    // Null if nothing was ever asked for; delete then does nothing.
    delete d;
}

SkImageDispenser* SkAvatarImages::create(QObject* parent)
{
    return new SkAvatarImages(parent);
}

// Built on the first get or peek, because building it opens the database and exits the program if
// that fails. The purge tests `d` directly, so it never causes the opening.
SkAvatarImagesPriv* SkAvatarImages::priv()
{
    if (!d)
        d = new SkAvatarImagesPriv(this);
    return d;
}

Sk::ImageGetResult SkAvatarImages::getTeamIcon(const Sk::TeamIconFetchParams& p)
{
    SkAvatarImagesPriv* pr = priv();
    const Sk::ImageGetResult r = pr->team.get(p);
    // Noted when the answer is a placeholder; a hit in memory leaves the noted URL as it is.
    if (r.status == 2)
        pr->teamIconUrls.insert(qMakePair(p.world, p.team.id), p.iconUrl);
    return r;
}

Sk::ImageGetResult SkAvatarImages::getUserAvatar(const Sk::UserAvatarFetchParams& p)
{
    // A null avatar gets the default result without opening the database. An empty but non-null
    // one goes on.
    if (p.avatar.isNull())
        return Sk::ImageGetResult();
    return priv()->user.get(p);
}

Sk::ImageGetResult SkAvatarImages::getCustomEmojiImage(const Sk::CustEmojiImgFetchParams& p)
{
    if (p.url.isNull())
        return Sk::ImageGetResult();
    return priv()->emoji.get(p);
}

Sk::TeamIconPeekResult SkAvatarImages::peekTeamIcon(const Sk::TeamIconKey& key)
{
    SkAvatarImagesPriv* pr = priv();
    const auto it = pr->teamIconUrls.constFind(qMakePair(key.world, key.team.id));
    if (it == pr->teamIconUrls.constEnd())
        return Sk::TeamIconPeekResult();
    // The caller's key has no URL, so the cache key is completed with the one noted by
    // getTeamIcon. Looking among live images starts no load.
    const SharedImage live = pr->team.liveImage(TeamCacheKey{key.world, key.team, key.size, hashIconUrl(*it), *it});
    if (live.isNull())
        return Sk::TeamIconPeekResult();
    return Sk::TeamIconPeekResult{0, live};
}

// Compared by the URL itself, as the memory keys are: hashes may collide.
bool SkAvatarImages::purgeNonMatchingTeamIconUrl(SkWorld world, SkId team, const QString& url)
{
    if (!d)
        return false;
    const auto it = d->teamIconUrls.find(qMakePair(world, team.id));
    if (it == d->teamIconUrls.end() || *it == url)
        return false;
    // Just the note goes. The picture may live on under its own URL, but a peek cannot reach it
    // until a get notes a URL again.
    d->teamIconUrls.erase(it);
    return true;
}
