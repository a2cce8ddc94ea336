/*
 * Fetches a short list of guild members that match a typed filter, for completing user names, and
 * paints its rows. A new channel, user or filter marks an update as needed; runUpdate() then lets
 * one query at a time run on the thread pool, and the result replaces the whole list in a model
 * reset. Settings may change during a fetch, since it works on copied parameters, and another
 * fetch follows. The delegate takes only ids from the model; names, status and colours come from
 * DisCache when a row is painted.
 */
#include "discord/ui/DisUserCompletionModel.h"

#include "core/gui/SharedImage.h"
#include "core/MoxKVCache.h"
#include "core/MoxSql.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisPaintUtils.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFutureWatcher>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <tsl/hopscotch_map.h>
#include <vector>

namespace {

// Half of CandidateLimit, so that recent authors cannot fill the list on their own.
constexpr int RecentAuthorsLimit = 15;
constexpr int CandidateLimit = 30;
// Counts messages read, not authors found. The SQL text repeats the number, and fetch() asserts
// that this constant agrees.
constexpr int RecentAuthorsSqlLimit = 50;
// Lists this long are freed on the pool rather than on the GUI thread.
constexpr size_t FreeInlineLimit = 500;
constexpr int OverflowRefreshMs = 500;
constexpr int UserBatchMs = 2000;

constexpr int RowWidth = 160;
constexpr int RowHeight = 24;
constexpr int AvatarSize = 24;
constexpr int AvatarCacheEntries = 20;
// The offsets count from the avatar's right edge. With the row at x 0 and an avatar 24 wide, the
// status box starts at 28 and the name at 38, or at 41 with a backing. Without an avatar they
// start at 4 and 14.
constexpr int StatusOffset = 4;
constexpr int StatusWidth = 6;
constexpr int TextOffset = 14;
constexpr int BackingShift = 3;
constexpr int BackingLightnessBand = 19;
constexpr int DiscrimGap = 9;

} // namespace

// State and fetch logic behind the model. fetch() is static and runs on a pool thread, so it must
// use nothing but its parameters; the other functions work on the model's own thread.
class DisUserCompletionModelImpl {
public:
    // The text is "name#discrim" as the database had it at the time of the fetch, the same string
    // the filter was matched against.
    struct CachedCompletionUser {
        FlakeId id;
        QString text;
    };

    // rowIndex maps each id in users to its position there, so the two must be replaced together.
    struct ModelData {
        std::vector<CachedCompletionUser> users;
        tsl::hopscotch_map<FlakeId, int> rowIndex;
    };

    struct FetchParams {
        QString dbPath;
        QString filter;
        FlakeId ownUser;
        FlakeId guild;
        FlakeId channel;
        QVector<FlakeId> recentUsers;
    };

    explicit DisUserCompletionModelImpl(DisUserCompletionModel* q) : q(q), batchTimer(q) {}

    static ModelData fetch(const FetchParams& params);
    static void disposeThreaded(ModelData&& data);

    void runUpdate();
    void startFetch();
    void installResult(ModelData&& result);
    void onChanges(const DisChanges& changes);
    void onBatchTimeout();

    DisUserCompletionModel* q;
    ModelData data;
    QTimer batchTimer;
    QString filterString;
    FlakeId ownUserId;
    FlakeId channelId;
    FlakeId guildId;
    // Set when the change list overflowed; onBatchTimeout() then looks up the guild again and
    // fetches.
    bool fullRefreshPending = false;
    // Set by whatever makes the list outdated and cleared when runUpdate() acts on it. It stays
    // set while a query runs, which is how a later change is remembered.
    bool updateNeeded = false;
    bool queryRunning = false;
};

namespace {

// Takes rows in order, without the own user and without repeats.
class Taker {
public:
    Taker(DisUserCompletionModelImpl::ModelData& out, FlakeId own) : m_out(out), m_own(own) {}

    bool canTake(FlakeId id) const { return id != m_own && m_taken.count(id) == 0; }
    bool take(FlakeId id, QString text)
    {
        if (!canTake(id))
            return false;
        // The size before the push is the new row's index, so the first user taken gets 0.
        m_taken.emplace(id, int(m_out.users.size()));
        m_out.users.push_back({id, std::move(text)});
        return true;
    }
    int count() const { return int(m_out.users.size()); }
    // The taken ids with their rows are the finished row index.
    tsl::hopscotch_map<FlakeId, int> release() { return std::move(m_taken); }

private:
    DisUserCompletionModelImpl::ModelData& m_out;
    FlakeId m_own;
    tsl::hopscotch_map<FlakeId, int> m_taken;
};

// A statement that could not be prepared takes nothing.
MoxStmt prepare(sqlite3* db, const char* sql)
{
    int rc = 0;
    return MoxStmt(db, sql, &rc);
}

void bindFilter(MoxStmt& s, int index, const QByteArray& pattern)
{
    s.bindUtf8(index, pattern.constData(), pattern.size());
}

} // namespace

// Fills the list in three steps of falling relevance, each skipping users already taken, so a
// person keeps the place of the first step that found them. The result is empty when there is no
// database path or the database cannot be opened.
DisUserCompletionModelImpl::ModelData DisUserCompletionModelImpl::fetch(const FetchParams& p)
{
    ModelData out;
    if (p.dbPath.isEmpty())
        return out;
    sqlite3* db = MoxSql::tryOpenDbReadOnly(p.dbPath);
    if (!db)
        return out;
    const bool filtered = !p.filter.isEmpty();
    // Lowered here because the SQL lowers the name it searches. instr() finds the pattern anywhere
    // and knows no wildcards: "a#12" matches "Anna#1234", and a typed "%" is just a character.
    const QByteArray pattern = p.filter.toLower().toUtf8();
    Taker taker(out, p.ownUser);
    {
        // Who wrote recently in the channel comes first, newest first.
        if (!p.channel.isNull()) {
            MoxStmt s = prepare(db,
                filtered ? "select user.id, (user.name || '#' || user.discrim) from user, message "
                           "where message.channel_id = ?1 and user.id = message.author_id "
                           "and instr(lower(user.name || '#' || user.discrim), ?2) "
                           "order by message.id desc limit 50"
                         : "select user.id, (user.name || '#' || user.discrim) from user, message "
                           "where message.channel_id = ?1 and user.id = message.author_id "
                           "order by message.id desc limit 50");
            // A failed statement skips its step only; the later steps still run.
            if (!s.isNull()) {
                s.bind(1, p.channel);
                if (filtered)
                    bindFilter(s, 2, pattern);
                // Counts new users and not rows, since one author may have written many of the
                // messages: 50 messages by two people give two entries.
                int takenHere = 0;
                while (takenHere < RecentAuthorsLimit && s.step())
                    takenHere += taker.take(s.colFlake(0), s.colString(1)) ? 1 : 0;
            }
        }
        static_assert(RecentAuthorsSqlLimit == 50, "the statements above say 50");

        // Then members this window has shown lately.
        if (taker.count() < CandidateLimit) {
            MoxStmt s = prepare(db,
                filtered ? "select (user.name || '#' || user.discrim) from user, guild_member "
                           "where guild_member.guild_id = ?1 and guild_member.user_id = ?2 and user.id = ?2 "
                           "and instr(lower(user.name || '#' || user.discrim), ?3)"
                         : "select (user.name || '#' || user.discrim) from user, guild_member "
                           "where guild_member.guild_id = ?1 and guild_member.user_id = ?2 and user.id = ?2");
            // The ids may belong to people from other guilds, so each one is looked up as a member
            // of this guild. The one prepared statement serves them all.
            for (FlakeId id : p.recentUsers) {
                if (s.isNull() || taker.count() >= CandidateLimit)
                    break;
                // Asked before the query to save a lookup for someone take() would turn down
                // anyway.
                if (!taker.canTake(id))
                    continue;
                s.bind(1, p.guild);
                s.bind(2, id);
                if (filtered)
                    bindFilter(s, 3, pattern);
                if (s.step())
                    taker.take(id, s.colString(0));
                // SQLite accepts new bindings only after a reset, so this must happen whether or
                // not a row was found.
                s.reset();
            }
        }

        // Then any members of the guild.
        if (taker.count() < CandidateLimit) {
            MoxStmt s = prepare(db,
                filtered ? "select user.id, (user.name || '#' || user.discrim) from user, guild_member "
                           "where user.id = guild_member.user_id and guild_member.guild_id = ?1 "
                           "and instr(lower(user.name || '#' || user.discrim), ?2) limit ?3"
                         : "select user.id, (user.name || '#' || user.discrim) from user, guild_member "
                           "where user.id = guild_member.user_id and guild_member.guild_id = ?1 limit ?2");
            if (!s.isNull()) {
                s.bind(1, p.guild);
                if (filtered) {
                    bindFilter(s, 2, pattern);
                    // The limit applies to this query alone. With 29 users already taken it can
                    // still add 30, so 59 is the most a filtered list can reach.
                    s.bind(3, CandidateLimit);
                    // Every new row counts, so a filtered list may pass 30.
                    while (s.step())
                        taker.take(s.colFlake(0), s.colString(1));
                } else {
                    // The SQL limit also counts rows that take() turns down. With 10 users taken
                    // before, and those 10 and the own user among the 30 rows read, 19 are added
                    // and the list ends at 29.
                    s.bind(2, CandidateLimit);
                    while (taker.count() < CandidateLimit && s.step())
                        taker.take(s.colFlake(0), s.colString(1));
                }
            }
        }
    }
    // The block above has ended, so the statements are destroyed before the connection they belong
    // to is closed.
    MoxSql::closeDb(db);
    out.rowIndex = taker.release();
    return out;
}

// Takes the contents over on both paths and leaves the argument moved from, so the caller has to
// assign it anew before reading it again.
void DisUserCompletionModelImpl::disposeThreaded(ModelData&& old)
{
    if (old.users.size() <= FreeInlineLimit) {
        ModelData gone(std::move(old));
        return;
    }
    // The pool's task needs a copyable function, so it captures a plain pointer and is the one to
    // delete it.
    auto* heap = new ModelData(std::move(old));
    QThreadPool::globalInstance()->start([heap] { delete heap; });
}

// The single way into a fetch. While a query runs it returns with updateNeeded still set, and
// installResult() calls it again afterwards.
void DisUserCompletionModelImpl::runUpdate()
{
    if (!updateNeeded || queryRunning)
        return;
    updateNeeded = false;
    // Without a guild there are no members to offer, so the list is emptied at once and no query
    // is started.
    if (guildId.isNull()) {
        q->beginResetModel();
        disposeThreaded(std::move(data));
        data = ModelData();
        q->endResetModel();
        return;
    }
    queryRunning = true;
    startFetch();
}

void DisUserCompletionModelImpl::startFetch()
{
    FetchParams p;
    p.dbPath = g_disClient ? g_disClient->dbPath() : QString();
    p.filter = filterString;
    p.ownUser = ownUserId;
    p.guild = guildId;
    p.channel = channelId;
    // DisCache is read here, before the work moves to the pool, and the ids travel along in the
    // parameters.
    if (DisCache::connection())
        p.recentUsers = DisCache::hack_recentlyCachedUsersByName(-1);

    // Being a child of the model, the watcher is destroyed with it, so its handler cannot run on a
    // deleted model. The fetch itself may go on, as it holds its own copy of the parameters.
    auto* watcher = new QFutureWatcher<ModelData>(q);
    QObject::connect(watcher, &QFutureWatcher<ModelData>::finished, q, [this, watcher] {
        ModelData result = watcher->result();
        watcher->deleteLater();
        installResult(std::move(result));
    });
    // Set after the connection, so that even a fetch that ends at once is reported.
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [p] { return fetch(p); }));
}

// Swaps in the new list between the two reset calls, because every row may have changed and views
// must drop their old indexes.
void DisUserCompletionModelImpl::installResult(ModelData&& result)
{
    q->beginResetModel();
    disposeThreaded(std::move(data));
    data = std::move(result);
    q->endResetModel();
    // Cleared after the reset: a slot on the reset that sets a filter only marks it as needed. A
    // slot on dataModified may already start a fetch, and then the delayed runUpdate() finds
    // nothing to do.
    queryRunning = false;
    emit q->dataModified();
    // A filter typed while this fetch ran is fetched next.
    QTimer::singleShot(0, q, [this] { runUpdate(); });
}

// Starts at most one timer for a burst of changes, so that many of them lead to one timeout.
void DisUserCompletionModelImpl::onChanges(const DisChanges& changes)
{
    if (channelId.isNull())
        return;
    if (changes.overflowed()) {
        fullRefreshPending = true;
        // A timer already running keeps its time: an overflow that comes during a user batch is
        // handled when that batch ends, up to 2000 ms later and not after 500.
        if (!batchTimer.isActive())
            batchTimer.start(OverflowRefreshMs);
        return;
    }
    if (fullRefreshPending)
        return;
    // Names shown stay as fetched; the next filter change picks them up.
    if ((changes.typeMask & (1u << DisChange::UserChanged)) && !batchTimer.isActive())
        batchTimer.start(UserBatchMs);
}

void DisUserCompletionModelImpl::onBatchTimeout()
{
    if (fullRefreshPending) {
        // The guild was looked up when the channel was set. After an overflow that answer may be
        // outdated, or may have been missing because there was no cache connection.
        guildId = DisCache::connection() ? DisCache::guildIdOfChannel(channelId) : FlakeId();
        updateNeeded = true;
        runUpdate();
    }
    fullRefreshPending = false;
}

DisUserCompletionModel::DisUserCompletionModel(QObject* parent)
    : QAbstractListModel(parent), d(new DisUserCompletionModelImpl(this))
{
    d->batchTimer.setSingleShot(true);
    connect(&d->batchTimer, &QTimer::timeout, this, [this] { d->onBatchTimeout(); });
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, [this](const DisChanges& c) { d->onChanges(c); });
}

DisUserCompletionModel::~DisUserCompletionModel()
{
    DisUserCompletionModelImpl::disposeThreaded(std::move(d->data));
}

void DisUserCompletionModel::setParams(FlakeId ownUserId, FlakeId channelId)
{
    if (ownUserId == d->ownUserId && channelId == d->channelId)
        return;
    // A pending refresh for the old channel is pointless, as the guild is looked up and the list
    // fetched anew just below. The filter string is kept.
    d->batchTimer.stop();
    d->fullRefreshPending = false;
    d->ownUserId = ownUserId;
    d->channelId = channelId;
    d->guildId = channelId.isNull() || !DisCache::connection() ? FlakeId() : DisCache::guildIdOfChannel(channelId);
    d->updateNeeded = true;
    d->runUpdate();
}

void DisUserCompletionModel::trySetFilterString(const QString& text)
{
    // A longer filter can only narrow the result: if "ab" found nobody, "abc" will not either. The
    // stored filter stays "ab", so "abd" is skipped in the same way. This holds only once the
    // stored filter's own result is in, hence the first two tests.
    if (!d->updateNeeded && !d->queryRunning && d->data.users.empty() && text.startsWith(d->filterString))
        return;
    if (text == d->filterString)
        return;
    d->filterString = text;
    d->updateNeeded = true;
    d->runUpdate();
}

QString DisUserCompletionModel::filterString() const
{
    return d->filterString;
}
FlakeId DisUserCompletionModel::ownUserId() const
{
    return d->ownUserId;
}
FlakeId DisUserCompletionModel::channelId() const
{
    return d->channelId;
}
int DisUserCompletionModel::filterSetSize() const
{
    return int(d->data.users.size());
}

FlakeId DisUserCompletionModel::userIdForRow(int row) const
{
    if (row < 0 || row >= int(d->data.users.size()))
        return FlakeId();
    return d->data.users[size_t(row)].id;
}

// An invalid index has row -1, which gives a null id.
FlakeId DisUserCompletionModel::userIdForModelIndex(const QModelIndex& index) const
{
    return userIdForRow(index.row());
}

// Returns -1 for a user who is not in the list.
int DisUserCompletionModel::rowForUserId(FlakeId user) const
{
    const auto it = d->data.rowIndex.find(user);
    return it == d->data.rowIndex.end() ? -1 : it->second;
}

QModelIndex DisUserCompletionModel::modelIndexForUserId(FlakeId user) const
{
    const int row = rowForUserId(user);
    return row < 0 ? QModelIndex() : index(row, 0);
}

int DisUserCompletionModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(d->data.users.size());
}

// There is no display text: the edit role gives the completion string, and the two user roles give
// the delegate the user and guild ids it paints from.
QVariant DisUserCompletionModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() != 0 || index.row() < 0 || index.row() >= int(d->data.users.size()))
        return QVariant();
    const auto& user = d->data.users[size_t(index.row())];
    switch (role) {
    case Qt::EditRole:
        return user.text;
    case Qt::UserRole:
        return QVariant::fromValue(user.id);
    case Qt::UserRole + 1:
        return QVariant::fromValue(d->guildId);
    default:
        return QVariant();
    }
}

// ---------------------------------------------------------------------------

class DisUserCompletionItemDelegatePriv {
public:
    // The interval of 0 lets all requests made in one pass of the event loop end in a single
    // wantsRefresh signal.
    explicit DisUserCompletionItemDelegatePriv(QObject* owner) : refreshTimer(owner)
    {
        avatars.setMaxAndReserveCount(AvatarCacheEntries);
        refreshTimer.setSingleShot(true);
        refreshTimer.setInterval(0);
    }

    void requestRefresh()
    {
        if (!refreshTimer.isActive())
            refreshTimer.start();
    }

    // Looks in the small cache first and then asks for the avatar, which may not be there yet and
    // then comes back null.
    SharedImage avatarFor(FlakeId user)
    {
        SharedImage image;
        if (const SharedImage* cached = avatars.object(user))
            image = *cached;
        else if (g_disAvatarImages)
            image = g_disAvatarImages->getAvatar(user, AvatarSize);
        // A null image is stored as well. It marks the user as wanted, and the avatarPresented
        // handler ignores users without an entry.
        avatars.insert(user, image, 1);
        return image;
    }

    MoxKVCache<FlakeId, SharedImage> avatars;
    QTimer refreshTimer;
};

DisUserCompletionItemDelegate::DisUserCompletionItemDelegate(QWidget* parent)
    : QStyledItemDelegate(parent), d(new DisUserCompletionItemDelegatePriv(this))
{
    connect(&d->refreshTimer, &QTimer::timeout, this, &DisUserCompletionItemDelegate::wantsRefresh);
    if (g_disClient) {
        connect(g_disClient, &DisClient::disChanges, this, [this](const DisChanges& changes) {
            // After an overflow the single changes are not known, so a presence may be among them.
            if (changes.typeMask & ((1u << DisChange::PresenceChanged) | DisChange::OverflowMask))
                d->requestRefresh();
        });
    }
    if (g_disAvatarImages) {
        connect(g_disAvatarImages, &DisAvatarImages::avatarPresented, this,
            [this](const FlakeId& user, int size, const SharedImage& image) {
                // Avatars of other sizes, or of users these rows have not asked for, need no
                // repaint.
                if (size != AvatarSize || !d->avatars.object(user))
                    return;
                d->avatars.insert(user, image, 1);
                d->requestRefresh();
            });
    }
}

DisUserCompletionItemDelegate::~DisUserCompletionItemDelegate() = default;

QSize DisUserCompletionItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return QSize(RowWidth, RowHeight);
}

void DisUserCompletionItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
    const QModelIndex& index) const
{
    const QVariant userVar = index.data(Qt::UserRole);
    if (!userVar.canConvert<FlakeId>())
        return;
    const FlakeId user = userVar.value<FlakeId>();
    const QRect row = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = (option.state & QStyle::State_Enabled)
        ? ((option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive)
        : QPalette::Disabled;
    painter->save();
    if (selected) {
        // A faint tint of the highlight colour, alpha 25 of 255, so that names keep their own
        // colours on a selected row.
        QColor fill = option.palette.color(group, QPalette::Highlight);
        fill.setAlpha(25);
        painter->fillRect(row, fill);
    }

    int left = row.left();
    const SharedImage avatar = d->avatarFor(user);
    if (!avatar.isNull()) {
        const QRect r = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignLeft | Qt::AlignVCenter, avatar.layoutSize(),
            QRect(left, row.top(), row.right() - left + 1, row.height()));
        painter->drawPixmap(r, avatar.pixmap());
        // Everything after this counts from the avatar's right edge, or from the row's left edge
        // when there is no avatar.
        left = r.right() + 1;
    }

    const bool haveCache = DisCache::connection() != nullptr;
    DisPaintUtils::drawUserStatusCircle(painter, QRect(left + StatusOffset, row.top(), StatusWidth, row.height()),
        haveCache ? DisCache::userStatusCode(user) : DisUserStatusCode(0));
    int textLeft = left + TextOffset;

    constexpr int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    // The name comes from the cache at paint time, so it can differ from the fetched text the
    // filter matched.
    const QString name = haveCache ? DisCache::userName(user) : QString();
    QColor nameColor = option.palette.color(group, QPalette::Text);
    const QVariant guildVar = index.data(Qt::UserRole + 1);
    const FlakeId guild = guildVar.canConvert<FlakeId>() ? guildVar.value<FlakeId>() : FlakeId();
    if (!guild.isNull() && haveCache) {
        const quint32 rgb = DisCache::userRoleColorInGuild(user, guild);
        if (rgb != DisCache::NoColor) {
            nameColor = QColor::fromRgb(QRgb(rgb | 0xFF000000u));
            const QColor base = option.palette.color(group, QPalette::Base);
            // On a white base, lightness 255, a name colour of 240 is 15 away and gets a backing;
            // one of 235 is 20 away and does not.
            if (qAbs(nameColor.lightness() - base.lightness()) <= BackingLightnessBand) {
                // A role colour close to the background gets a contrasting backing.
                textLeft += BackingShift;
                const QRect bounds = painter->fontMetrics().boundingRect(QRect(textLeft, row.top(),
                                                                             qMax(0, row.right() - textLeft + 1),
                                                                             row.height()),
                    flags, name);
                // Keeps the base's hue and mirrors its lightness: 255 gives 0, and a dark base of
                // 40 gives 215.
                QColor backing = QColor::fromHsl(base.hslHue(), base.hslSaturation(), 255 - base.lightness());
                painter->save();
                painter->setRenderHint(QPainter::Antialiasing, true);
                painter->setPen(Qt::NoPen);
                painter->setBrush(backing);
                // The 3 pixels added at the left equal BackingShift, so the backing begins where
                // the name would have started without one.
                painter->drawRoundedRect(bounds.adjusted(-3, -1, 3, 1), 4, 4);
                painter->restore();
            }
        }
    }
    // Receives the rectangle the name really took up, from which the discriminator's place
    // follows.
    QRect nameDrawn;
    painter->setPen(nameColor);
    painter->drawText(QRect(textLeft, row.top(), qMax(0, row.right() - textLeft + 1), row.height()), flags, name,
        &nameDrawn);

    const int discrimLeft = nameDrawn.right() + 1 + DiscrimGap;
    painter->setPen(option.palette.color(QPalette::Disabled, QPalette::Text));
    painter->setBrush(Qt::NoBrush);
    // qMax keeps the width from going negative when a long name leaves no room in the row.
    painter->drawText(QRect(discrimLeft, row.top(), qMax(0, row.right() - discrimLeft + 1), row.height()), flags,
        haveCache ? DisCache::userDiscrimWithHash(user) : QString());

    // Drawn last so that the border lies over the avatar and the text.
    if (selected)
        MoxPaintUtils::fillBorderRect(painter, row, QMargins(1, 1, 1, 1),
            option.palette.color(group, QPalette::Highlight));
    painter->restore();
}
