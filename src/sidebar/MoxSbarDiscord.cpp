// The Discord section: rows of the active account's conversations and
// servers in the store's order, and the handlers that keep them current.

#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisManager.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QVarLengthArray>

namespace MoxSbar {

namespace {

struct SortJob {
    FlakeId guild;
    FlakeId parent;
    ChanSortType type;
    bool operator==(const SortJob& o) const { return guild == o.guild && parent == o.parent && type == o.type; }
};
inline uint qHash(const SortJob& j, uint seed = 0)
{
    return ::qHash(j.guild.value() ^ (j.parent.value() * 31) ^ quint64(j.type), seed);
}

using IdList = QVarLengthArray<uint32_t, 256>;

FlakeId colId(const MoxStmt& q, int col)
{
    return FlakeId(quint64(q.colInt64(col)));
}

void prepareDisStmts(ViewPriv* d)
{
    DisStmts& s = d->disStmts;
    if (!s.guildIdsOfUser.isNull())
        return;
    sqlite3* db = DisCache::connection();
    if (!db)
        return;
    int rc = 0;
    s.guildIdsOfUser = MoxStmt(db, "select guild_id from guild_member where user_id = ?", &rc);
    s.allTextChannels = MoxStmt(db, "select id, guild_id, parent_id from guild_channel where deleted = 0", &rc);
    s.allVoiceChannels = MoxStmt(db, "select id, guild_id, parent_id from guild_voice_channel where deleted = 0", &rc);
    s.allCategories = MoxStmt(db, "select id, guild_id, parent_id from guild_channel_category where deleted = 0", &rc);
    s.privChansOfUser = MoxStmt(db,
        "select private_channel_participant.channel_id from private_channel_participant "
        "where private_channel_participant.user_id = ? and not exists (select null from "
        "user_private_deleted_channel where user_private_deleted_channel.channel_id = "
        "private_channel_participant.channel_id and private_channel_participant.user_id = "
        "user_private_deleted_channel.user_id)",
        &rc);
    s.voiceChannelUserCount = MoxStmt(db, "select count() from voice_state where channel_id = ?", &rc);
    s.privChansByLastMessage = MoxStmt(db,
        "select private_channel.id from private_channel, private_channel_participant where "
        "private_channel.id = private_channel_participant.channel_id and "
        "private_channel_participant.user_id = ? order by private_channel.last_message_id desc",
        &rc);
    s.textChannelsByPosition = MoxStmt(db,
        "select id from guild_channel where guild_id = ? and parent_id = ? order by position", &rc);
    s.voiceChannelsByPosition = MoxStmt(db,
        "select id from guild_voice_channel where guild_id = ? and parent_id = ? order by position", &rc);
    s.categoriesByPosition = MoxStmt(db,
        "select id from guild_channel_category where guild_id = ? and parent_id = ? order by position", &rc);
    s.guildsByUserPosition = MoxStmt(db,
        "select guild.id from guild order by (select user_guild_position.position from user_guild_position "
        "where user_guild_position.user_id = ? and user_guild_position.guild_id = guild.id)",
        &rc);
}

const Info* infoOfKind(const ViewPriv* d, uint32_t item, uint32_t kind)
{
    const Info* i = d->info(item);
    return i && i->kind == kind ? i : nullptr;
}

// The id of the category a row sits in, judged from its parent.
FlakeId currentParentCategory(const MoxSbarView* view, uint32_t row)
{
    const int p = view->parent(row);
    return p < 0 ? FlakeId() : parentCategoryOfItem(view, uint32_t(p));
}

void moveUnder(MoxSbarView* view, uint32_t parent, uint32_t item)
{
    if (view->parent(item) >= 0)
        view->detach(item);
    view->appendChild(parent, item);
}

// Drops the visuals of an item and its descendants, and their voice-user
// entries, then deletes the item.
void dropSubtree(MoxSbarView* view, uint32_t item)
{
    ViewPriv* d = view->priv();
    if (item == NoItem || !view->itemExists(item))
        return;
    for (int c = int(item); c >= 0; c = view->nextDescendant(item, uint32_t(c)))
        d->voiceUserItems.remove(uint32_t(c));
    deleteItemWithVis(view, item);
}

QString orEllipsis(const QString& s)
{
    return s.isEmpty() ? QStringLiteral("...") : s;
}

int rowIconSize(const MoxSbarView* view)
{
    return view->priv()->style.rowIconSize;
}

template <typename Vis>
Vis* visOf(const ViewPriv* d, uint32_t item, uint32_t kind)
{
    if (!infoOfKind(d, item, kind))
        return nullptr;
    return static_cast<Vis*>(d->visData.value(item));
}

// Sorts the folder's children of `kind` in the order the statement gives.
void chainByStatement(MoxSbarView* view, MoxStmt& q, uint32_t folder, uint32_t kind, int idWord)
{
    const ViewPriv* d = view->priv();
    QHash<FlakeId, uint32_t> byId;
    for (int c = view->firstChild(folder); c >= 0; c = view->nextSibling(uint32_t(c))) {
        if (const Info* i = infoOfKind(d, uint32_t(c), kind))
            byId.insert(i->flake(idWord), uint32_t(c));
    }
    IdList ids;
    while (q.step()) {
        const auto it = byId.constFind(colId(q, 0));
        if (it != byId.constEnd())
            ids.append(it.value());
    }
    q.reset();
    reorderItems(view, ids.constData(), ids.size());
}

} // namespace

GuildDirectory createAndInsertDirectoryItems(MoxSbarView* view, uint32_t parent, uint32_t owner)
{
    view->beginEdit();
    GuildDirectory dir;
    dir.dirRoot = createItemWithInfo(view, Info());
    Info folder;
    folder.kind = DiscordGuildDirectory;
    folder.w[0] = owner;
    dir.textFolder = createItemWithInfo(view, folder);
    dir.voiceFolder = createItemWithInfo(view, folder);
    dir.categoryFolder = createItemWithInfo(view, folder);
    view->appendChild(dir.dirRoot, dir.textFolder);
    view->appendChild(dir.dirRoot, dir.voiceFolder);
    view->appendChild(dir.dirRoot, dir.categoryFolder);
    view->appendChild(parent, dir.dirRoot);
    view->endEdit();
    return dir;
}

void sortDiscordGuildsAsUser(MoxSbarView* view, FlakeId user)
{
    ViewPriv* d = view->priv();
    MoxStmt& q = d->disStmts.guildsByUserPosition;
    if (q.isNull())
        return;
    q.bind(1, user);
    IdList ids;
    while (q.step()) {
        const auto it = d->guildItems.constFind(colId(q, 0));
        if (it != d->guildItems.constEnd())
            ids.append(it.value());
    }
    q.reset();
    reorderItems(view, ids.constData(), ids.size());
}

void sortPrivateChans(MoxSbarView* view, FlakeId user)
{
    ViewPriv* d = view->priv();
    MoxStmt& q = d->disStmts.privChansByLastMessage;
    if (q.isNull())
        return;
    q.bind(1, user);
    IdList ids;
    while (q.step()) {
        const auto it = d->privChannelItems.constFind(colId(q, 0));
        if (it != d->privChannelItems.constEnd())
            ids.append(it.value());
    }
    q.reset();
    reorderItems(view, ids.constData(), ids.size());
}

void sortGuildChannels(MoxSbarView* view, ChanSortType type, FlakeId guild, FlakeId parent)
{
    ViewPriv* d = view->priv();
    GuildDirectory dir;
    if (!parent.isNull()) {
        const Info* i = infoOfKind(d, d->categoryItems.value(parent, NoItem), DiscordGuildChannelCategory);
        if (!i)
            return;
        dir = i->dir(2);
    } else {
        const Info* i = infoOfKind(d, d->guildItems.value(guild, NoItem), DiscordGuild);
        if (!i)
            return;
        dir = i->dir(3);
    }
    MoxStmt* q = nullptr;
    uint32_t folder = NoItem, kind = None;
    switch (type) {
    case ChanSortType::Text:
        q = &d->disStmts.textChannelsByPosition, folder = dir.textFolder, kind = DiscordGuildTextChannel;
        break;
    case ChanSortType::Voice:
        q = &d->disStmts.voiceChannelsByPosition, folder = dir.voiceFolder, kind = DiscordGuildVoiceChannel;
        break;
    case ChanSortType::Category:
        q = &d->disStmts.categoriesByPosition, folder = dir.categoryFolder, kind = DiscordGuildChannelCategory;
        break;
    }
    if (!q || q->isNull() || !view->itemExists(folder))
        return;
    q->bind(1, guild);
    q->bind(2, parent);
    chainByStatement(view, *q, folder, kind, 0);
}

void deleteGuildChannelItemAndVis(MoxSbarView* view, FlakeId channel)
{
    ViewPriv* d = view->priv();
    const uint32_t item = d->guildChannelItems.value(channel, NoItem);
    const Info* i = d->info(item);
    if (!i || (i->kind != DiscordGuildTextChannel && i->kind != DiscordGuildVoiceChannel))
        return;
    dropSubtree(view, item);
}

void deleteGuildCategoryItemAndVis(MoxSbarView* view, FlakeId category)
{
    ViewPriv* d = view->priv();
    const uint32_t item = d->categoryItems.value(category, NoItem);
    const Info* i = infoOfKind(d, item, DiscordGuildChannelCategory);
    if (!i)
        return;
    const GuildDirectory dir = i->dir(2);
    view->beginEdit();
    const Info* gi = infoOfKind(d, parentGuildItemOfItem(view, item), DiscordGuild);
    if (gi) {
        const GuildDirectory gdir = gi->dir(3);
        const uint32_t from[3] = {dir.textFolder, dir.voiceFolder, dir.categoryFolder};
        const uint32_t to[3] = {gdir.textFolder, gdir.voiceFolder, gdir.categoryFolder};
        for (int k = 0; k < 3; ++k) {
            if (!view->itemExists(from[k]) || !view->itemExists(to[k]))
                continue;
            while (view->firstChild(from[k]) >= 0)
                moveUnder(view, to[k], uint32_t(view->firstChild(from[k])));
        }
    }
    dropSubtree(view, dir.dirRoot);
    dropSubtree(view, item);
    view->endEdit();
}

void deleteGuildItemAndVis(MoxSbarView* view, FlakeId guild)
{
    ViewPriv* d = view->priv();
    const uint32_t item = d->guildItems.value(guild, NoItem);
    const Info* i = infoOfKind(d, item, DiscordGuild);
    if (!i)
        return;
    const GuildDirectory dir = i->dir(3);
    const uint32_t content = i->w[2];
    view->beginEdit();
    dropSubtree(view, dir.dirRoot);
    dropSubtree(view, content);
    dropSubtree(view, item);
    view->endEdit();
}

// ---- Query pass ----

namespace {

// Steps 5 and 6: text or voice channels.
bool placeChannels(MoxSbarView* view, MoxStmt& q, uint32_t kind, ChanSortType type, const QSet<FlakeId>& userGuilds,
    QSet<FlakeId>* seen, QSet<SortJob>* jobs)
{
    ViewPriv* d = view->priv();
    bool created = false;
    if (q.isNull())
        return false;
    while (q.step()) {
        const FlakeId id = colId(q, 0), guild = colId(q, 1), parent = colId(q, 2);
        if (!userGuilds.contains(guild))
            continue;
        seen->insert(id);
        // Copies: creating an item may move the records.
        const Info* gip = infoOfKind(d, d->guildItems.value(guild, NoItem), DiscordGuild);
        const Info* pip = parent.isNull()
            ? nullptr
            : infoOfKind(d, d->categoryItems.value(parent, NoItem), DiscordGuildChannelCategory);
        const bool hasGuild = gip != nullptr, hasParent = pip != nullptr;
        const Info gInfo = hasGuild ? *gip : Info();
        const Info pInfo = hasParent ? *pip : Info();
        const Info* gi = hasGuild ? &gInfo : nullptr;
        const Info* pi = hasParent ? &pInfo : nullptr;
        const auto folderOf = [type](const GuildDirectory& dir) {
            return type == ChanSortType::Text ? dir.textFolder : dir.voiceFolder;
        };
        const auto it = d->guildChannelItems.constFind(id);
        if (it != d->guildChannelItems.constEnd()) {
            const uint32_t row = it.value();
            const FlakeId current = currentParentCategory(view, row);
            if (current == parent) {
                if (d->resortIds.contains(id))
                    jobs->insert(SortJob{guild, parent, type});
            } else if (parent.isNull()) {
                if (gi) {
                    moveUnder(view, folderOf(gi->dir(3)), row);
                    jobs->insert(SortJob{guild, FlakeId(), type});
                }
            } else if (pi) {
                moveUnder(view, folderOf(pi->dir(2)), row);
                jobs->insert(SortJob{guild, parent, type});
            }
            continue;
        }
        if (!gi)
            continue;
        Info ri;
        ri.kind = kind;
        ri.setFlake(0, id);
        const uint32_t row = createItemWithInfo(view, ri);
        view->setItemStyle(row, d->styleIds.rowStyle);
        d->guildChannelItems.insert(id, row);
        created = true;
        if (pi) {
            view->appendChild(folderOf(pi->dir(2)), row);
            jobs->insert(SortJob{guild, parent, type});
        } else {
            view->appendChild(folderOf(gi->dir(3)), row);
            jobs->insert(SortJob{guild, FlakeId(), type});
        }
    }
    q.reset();
    return created;
}

// Private conversations: the user's group, a row per conversation, and the
// rows of conversations gone. Returns whether rows were created.
bool queryPrivateConversations(MoxSbarView* view, FlakeId user)
{
    ViewPriv* d = view->priv();
    DisStmts& s = d->disStmts;
    bool created = false;
    QSet<FlakeId> convSeen;
    if (!user.isNull()) {
        uint32_t group = d->privsGroupItems.value(user, NoItem);
        if (group == NoItem) {
            group = view->createItem();
            Info gi;
            gi.kind = DiscordPrivsGroup;
            gi.setFlake(0, user);
            setItemInfo(view, group, gi);
            const uint32_t content = setupAsFatGroup(view, group, false);
            const uint32_t list = createItemWithInfo(view, Info());
            view->appendChild(content, list);
            gi.w[2] = content;
            gi.w[3] = list;
            setItemInfo(view, group, gi);
            d->privsGroupItems.insert(user, group);
            view->prependChild(d->discordContentItem, group);
        }
        const uint32_t list = d->infos[int(group)].w[3];
        if (!s.privChansOfUser.isNull()) {
            s.privChansOfUser.bind(1, user);
            while (s.privChansOfUser.step()) {
                const FlakeId channel = colId(s.privChansOfUser, 0);
                convSeen.insert(channel);
                if (d->privChannelItems.contains(channel))
                    continue;
                Info ri;
                ri.kind = DiscordPrivChannel;
                ri.setFlake(0, user);
                ri.setFlake(2, channel);
                const uint32_t row = createItemWithInfo(view, ri);
                view->setItemStyle(row, d->styleIds.rowStyle);
                view->appendChild(list, row);
                d->privChannelItems.insert(channel, row);
                created = true;
            }
            s.privChansOfUser.reset();
        }
    }
    for (auto it = d->privChannelItems.begin(); it != d->privChannelItems.end();) {
        if (convSeen.contains(it.key())) {
            ++it;
            continue;
        }
        dropSubtree(view, it.value());
        it = d->privChannelItems.erase(it);
    }
    if (!user.isNull())
        sortPrivateChans(view, user);
    return created;
}

// Guilds: the ids of the user's guilds, and an item for each new one.
// Returns whether a guild item was created.
bool queryGuilds(MoxSbarView* view, FlakeId user, QSet<FlakeId>* userGuilds)
{
    ViewPriv* d = view->priv();
    DisStmts& s = d->disStmts;
    bool guildCreated = false;
    if (!user.isNull() && !s.guildIdsOfUser.isNull()) {
        s.guildIdsOfUser.bind(1, user);
        while (s.guildIdsOfUser.step())
            userGuilds->insert(colId(s.guildIdsOfUser, 0));
        s.guildIdsOfUser.reset();
    }
    for (FlakeId guild : qAsConst(*userGuilds)) {
        if (d->guildItems.contains(guild))
            continue;
        const uint32_t item = view->createItem();
        Info gi;
        gi.kind = DiscordGuild;
        gi.setFlake(0, guild);
        setItemInfo(view, item, gi);
        const uint32_t content = setupAsFatGroup(view, item, false);
        view->appendChild(d->discordContentItem, item);
        d->guildItems.insert(guild, item);
        const GuildDirectory dir = createAndInsertDirectoryItems(view, content, item);
        gi.w[2] = content;
        gi.setDir(3, dir);
        setItemInfo(view, item, gi);
        guildCreated = true;
    }
    return guildCreated;
}

// Categories, then text and voice channels: new rows, and rows moved to the
// category they now sit in. Returns whether channel rows were created.
bool queryCategoriesAndChannels(MoxSbarView* view, const QSet<FlakeId>& userGuilds, QSet<FlakeId>* chansSeen,
    QSet<SortJob>* jobs)
{
    ViewPriv* d = view->priv();
    DisStmts& s = d->disStmts;
    QHash<uint32_t, FlakeId> wantedParent;
    if (!s.allCategories.isNull()) {
        while (s.allCategories.step()) {
            const FlakeId id = colId(s.allCategories, 0), guild = colId(s.allCategories, 1),
                          parent = colId(s.allCategories, 2);
            if (!userGuilds.contains(guild))
                continue;
            chansSeen->insert(id);
            const auto it = d->categoryItems.constFind(id);
            if (it != d->categoryItems.constEnd()) {
                wantedParent.insert(it.value(), parent);
                continue;
            }
            const Info* gi = infoOfKind(d, d->guildItems.value(guild, NoItem), DiscordGuild);
            if (!gi)
                continue;
            const uint32_t categoryFolder = gi->dir(3).categoryFolder;
            Info ci;
            ci.kind = DiscordGuildChannelCategory;
            ci.setFlake(0, id);
            const uint32_t row = createItemWithInfo(view, ci);
            view->setItemStyle(row, d->styleIds.rowStyle);
            const GuildDirectory dir = createAndInsertDirectoryItems(view, row, row);
            ci.setDir(2, dir);
            setItemInfo(view, row, ci);
            wantedParent.insert(row, parent);
            view->appendChild(categoryFolder, row);
            d->categoryItems.insert(id, row);
            jobs->insert(SortJob{guild, FlakeId(), ChanSortType::Category});
        }
        s.allCategories.reset();
    }
    for (auto it = wantedParent.cbegin(); it != wantedParent.cend(); ++it) {
        const uint32_t row = it.key();
        const FlakeId wanted = it.value();
        const Info* ri = d->info(row);
        const FlakeId id = ri->flake(0);
        const uint32_t guildItem = parentGuildItemOfItem(view, row);
        const Info* gi = infoOfKind(d, guildItem, DiscordGuild);
        const FlakeId guild = gi ? gi->flake(0) : DisCache::guildIdOfChannel(id);
        if (currentParentCategory(view, row) == wanted) {
            if (d->resortIds.contains(id))
                jobs->insert(SortJob{guild, wanted, ChanSortType::Category});
        } else if (wanted.isNull()) {
            const Info* owner = infoOfKind(d, d->guildItems.value(guild, NoItem), DiscordGuild);
            if (owner) {
                moveUnder(view, owner->dir(3).categoryFolder, row);
                jobs->insert(SortJob{guild, FlakeId(), ChanSortType::Category});
            }
        } else if (const Info* pi = infoOfKind(d, d->categoryItems.value(wanted, NoItem),
                       DiscordGuildChannelCategory)) {
            moveUnder(view, pi->dir(2).categoryFolder, row);
            const Info* pg = infoOfKind(d, parentGuildItemOfItem(view, d->categoryItems.value(wanted)), DiscordGuild);
            jobs->insert(SortJob{pg ? pg->flake(0) : guild, wanted, ChanSortType::Category});
        }
    }

    bool created = placeChannels(view, s.allTextChannels, DiscordGuildTextChannel, ChanSortType::Text, userGuilds,
        chansSeen, jobs);
    created |= placeChannels(view, s.allVoiceChannels, DiscordGuildVoiceChannel, ChanSortType::Voice, userGuilds,
        chansSeen, jobs);
    d->resortIds.clear();
    return created;
}

// Removals of what the store no longer has: channels, then categories, then
// guilds.
void removeUnseen(MoxSbarView* view, const QSet<FlakeId>& chansSeen, const QSet<FlakeId>& userGuilds)
{
    ViewPriv* d = view->priv();
    for (auto it = d->guildChannelItems.begin(); it != d->guildChannelItems.end();) {
        if (chansSeen.contains(it.key())) {
            ++it;
            continue;
        }
        deleteGuildChannelItemAndVis(view, it.key());
        it = d->guildChannelItems.erase(it);
    }
    for (auto it = d->categoryItems.begin(); it != d->categoryItems.end();) {
        if (chansSeen.contains(it.key())) {
            ++it;
            continue;
        }
        deleteGuildCategoryItemAndVis(view, it.key());
        it = d->categoryItems.erase(it);
    }
    for (auto it = d->guildItems.begin(); it != d->guildItems.end();) {
        if (userGuilds.contains(it.key())) {
            ++it;
            continue;
        }
        deleteGuildItemAndVis(view, it.key());
        it = d->guildItems.erase(it);
    }
}

// Sorting: the guilds when one came, then every channel list touched.
void sortQueried(MoxSbarView* view, FlakeId user, bool guildCreated, const QSet<SortJob>& jobs)
{
    if (guildCreated && !user.isNull())
        sortDiscordGuildsAsUser(view, user);
    for (const SortJob& j : jobs)
        sortGuildChannels(view, j.type, j.guild, j.parent);
}

} // namespace

// Returns whether channel or private rows were created.
static bool queryPass(MoxSbarView* view)
{
    ViewPriv* d = view->priv();
    prepareDisStmts(d);
    const FlakeId user = d->activeDisUserId;
    view->beginEdit();
    bool rowsCreated = queryPrivateConversations(view, user);
    QSet<FlakeId> userGuilds;
    const bool guildCreated = queryGuilds(view, user, &userGuilds);
    QSet<FlakeId> chansSeen;
    QSet<SortJob> jobs;
    rowsCreated |= queryCategoriesAndChannels(view, userGuilds, &chansSeen, &jobs);
    removeUnseen(view, chansSeen, userGuilds);
    sortQueried(view, user, guildCreated, jobs);
    view->endEdit();
    return rowsCreated;
}

void queryAndCreateDiscordItems(MoxSbarView* view)
{
    // Recreated rows show their voice users at once.
    if (queryPass(view))
        createOrRemoveDiscordVoiceUserItems(view);
}

// ---- Voice users ----

int findDiscordGuildChannelVoiceUserItem(const MoxSbarView* view, FlakeId user, FlakeId channel)
{
    const ViewPriv* d = view->priv();
    uint32_t row = d->guildChannelItems.value(channel, NoItem);
    if (row == NoItem)
        row = d->privChannelItems.value(channel, NoItem);
    if (row == NoItem || !view->itemExists(row))
        return -1;
    for (int c = view->nextDescendant(row, row); c >= 0; c = view->nextDescendant(row, uint32_t(c))) {
        const Info* i = infoOfKind(d, uint32_t(c), DiscordVoiceUser);
        if (i && i->flake(0) == user)
            return c;
    }
    return -1;
}

void createOrRemoveDiscordVoiceUserItems(MoxSbarView* view)
{
    ViewPriv* d = view->priv();
    if (!DisCache::connection())
        return;
    const DisVoiceStates::Map map = DisCache::userVoiceStateMap();
    view->beginEdit();
    const QSet<uint32_t> existing = d->voiceUserItems;
    for (uint32_t item : existing) {
        const Info* i = infoOfKind(d, item, DiscordVoiceUser);
        if (i && map.contains(DisVoiceStates::Key(i->flake(0), i->flake(2))))
            continue;
        d->voiceUserItems.remove(item);
        if (i)
            deleteItemWithVis(view, item);
    }
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const FlakeId user = it.key().first, channel = it.key().second;
        if (findDiscordGuildChannelVoiceUserItem(view, user, channel) >= 0)
            continue;
        uint32_t row = d->guildChannelItems.value(channel, NoItem);
        if (row == NoItem)
            row = d->privChannelItems.value(channel, NoItem);
        if (row == NoItem)
            continue;
        Info vi;
        vi.kind = DiscordVoiceUser;
        vi.setFlake(0, user);
        vi.setFlake(2, channel);
        const uint32_t item = createItemWithInfo(view, vi);
        view->setItemStyle(item, d->styleIds.rowStyle);
        view->appendChild(row, item);
        d->voiceUserItems.insert(item);
    }
    view->endEdit();
}

void updateVisibleDiscordUserItems(MoxSbarView* view)
{
    ViewPriv* d = view->priv();
    QRegion region;
    for (const LitVisibleItem& v : view->visibleItems()) {
        const uint32_t kind = d->kindOf(v.item);
        if (kind == DiscordPrivChannel) {
            auto* vis = static_cast<Vis_DiscordPrivChannel*>(d->visData.value(v.item));
            if (!vis || vis->otherParty.isNull())
                continue;
            bool changed = false;
            const QString name = DisCache::userName(vis->otherParty);
            if (!name.isEmpty() && name != vis->name) {
                vis->name = name;
                changed = true;
            }
            if (g_disAvatarImages) {
                const SharedImage avatar = g_disAvatarImages->getAvatar(vis->otherParty, rowIconSize(view));
                if (avatar != vis->avatar) {
                    vis->avatar = avatar;
                    changed = true;
                }
            }
            if (changed)
                region += v.rect;
        } else if (kind == DiscordVoiceUser) {
            auto* vis = static_cast<Vis_DiscordVoiceUser*>(d->visData.value(v.item));
            if (!vis)
                continue;
            bool changed = false;
            if (vis->name == QLatin1String("...")) {
                const QString name = DisCache::userName(vis->user);
                if (!name.isEmpty()) {
                    vis->name = name;
                    changed = true;
                }
            }
            if (vis->name != QLatin1String("...") && vis->avatar.isNull() && g_disAvatarImages) {
                vis->avatar = g_disAvatarImages->getAvatar(vis->user, rowIconSize(view));
                changed |= !vis->avatar.isNull();
            }
            if (changed)
                region += v.rect;
        }
    }
    if (!region.isEmpty())
        view->invalidate(region);
}

void updateDiscordVoiceChannelUnreadMarks(MoxSbarView* view)
{
    ViewPriv* d = view->priv();
    QRegion region;
    const QHash<uint32_t, Vis_Base*> all = d->visData.hash();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (!it.value() || d->kindOf(it.key()) != DiscordGuildVoiceChannel)
            continue;
        auto* vis = static_cast<Vis_DiscordGuildVoiceChannel*>(it.value());
        const quint32 n = quint32(discordVoiceChannelUserCount(view, vis->channel));
        if (n != vis->voiceStates) {
            vis->voiceStates = n;
            region += view->rectForVisibleItem(it.key());
        }
    }
    if (!region.isEmpty())
        view->invalidate(region);
}

void updateDiscordPrivChanUserStatuses(MoxSbarView* view)
{
    ViewPriv* d = view->priv();
    QRegion region;
    for (const LitVisibleItem& v : view->visibleItems()) {
        auto* vis = visOf<Vis_DiscordPrivChannel>(d, v.item, DiscordPrivChannel);
        if (!vis || vis->otherParty.isNull())
            continue;
        const DisUserStatusCode status = DisCache::userStatusCode(vis->otherParty);
        if (status != vis->status) {
            vis->status = status;
            region += v.rect;
        }
    }
    if (!region.isEmpty())
        view->invalidate(region);
}

// ---- Unread counts ----

void disChanUnreadCountersChanged(MoxSbarView* view, const QHash<FlakeId, int>& counts)
{
    ViewPriv* d = view->priv();
    QSet<uint32_t> affected;
    bool privChanged = false;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const auto g = d->guildChannelItems.constFind(it.key());
        if (g != d->guildChannelItems.constEnd()) {
            affected.insert(g.value());
            affected.insert(parentGuildItemOfItem(view, g.value()));
            continue;
        }
        const auto p = d->privChannelItems.constFind(it.key());
        if (p != d->privChannelItems.constEnd()) {
            affected.insert(p.value());
            privChanged = true;
        }
    }
    QRegion region;
    // A changed count is stored and its band repainted.
    const auto setUnread = [&region](quint32* field, int count, const QRect& band) {
        if (quint32(count) == *field)
            return;
        *field = quint32(count);
        region += band;
    };
    for (const LitVisibleItem& v : view->visibleItems()) {
        const Info* info = d->info(v.item);
        Vis_Base* base = d->visData.value(v.item);
        if (!info || !base)
            continue;
        switch (info->kind) {
        case PlaylistEntry: {
            auto* pl = static_cast<Vis_PL_Base*>(base);
            if (pl->sort != 1)
                break;
            auto* vis = static_cast<Vis_PL_DiscordTextChannel*>(pl);
            if (vis->resolution != 0 && counts.contains(vis->channel)
                && quint32(counts.value(vis->channel)) != vis->unread) {
                vis->unread = quint32(counts.value(vis->channel));
                region += v.rect;
            }
            break;
        }
        case DiscordGuild:
            if (affected.contains(v.item))
                setUnread(&static_cast<Vis_DiscordGuild*>(base)->unread,
                    discordGuildDirectoryUnreadCount(view, info->dir(3)), headerRectForVisibleItem(view, v.item));
            break;
        case DiscordGuildTextChannel:
            if (affected.contains(v.item)) {
                auto* vis = static_cast<Vis_DiscordGuildTextChannel*>(base);
                setUnread(&vis->unread, counts.value(vis->channel), v.rect);
            }
            break;
        case DiscordPrivsGroup:
            if (privChanged) {
                auto* vis = static_cast<Vis_DiscordPrivsGroup*>(base);
                setUnread(&vis->unread, discordPrivsGroupUnreadCount(view, vis->account),
                    headerRectForVisibleItem(view, v.item));
            }
            break;
        case DiscordPrivChannel:
            if (affected.contains(v.item)) {
                auto* vis = static_cast<Vis_DiscordPrivChannel*>(base);
                setUnread(&vis->unread, counts.value(vis->channel), v.rect);
            }
            break;
        default:
            break;
        }
    }
    if (!region.isEmpty())
        view->invalidate(region);
}

// ---- Bookmark entries with Discord content ----

bool updatePlaylistDiscordTextChannelVisData(MoxSbarView* view, Vis_PL_DiscordTextChannel* vis)
{
    ViewPriv* d = view->priv();
    const int type = int(DisCache::channelType(vis->channel));
    if (type > 5)
        return false;
    bool changed = false;
    const auto clearTo = [&](quint32 resolution) {
        if (vis->resolution == resolution)
            return;
        vis->resolution = resolution;
        vis->name.clear();
        vis->otherId = FlakeId();
        vis->image = SharedImage();
        vis->status = DisUserStatusCode::Unknown;
        vis->unread = 0;
        changed = true;
    };
    if (type == 0 || type == 2 || type == 3) {
        clearTo(0);
        return changed;
    }
    if (type == 4 || type == 5) {
        clearTo(1);
        if (!d->activeDisUserId.isNull()) {
            const quint32 n = quint32(discordChannelUnreadCount(vis->channel));
            if (n != vis->unread) {
                vis->unread = n;
                changed = true;
            }
            changed |= findPrivChanDataStuff(d, rowIconSize(view), vis->channel, d->activeDisUserId, &vis->name,
                &vis->otherId, &vis->status, &vis->image);
        }
        return changed;
    }
    const FlakeId guild = DisCache::guildIdOfChannel(vis->channel);
    if (guild.isNull()) {
        clearTo(0);
        return changed;
    }
    clearTo(2);
    QString name = DisCache::guildChannelDisplayName(vis->channel);
    if (name.isEmpty())
        name = QCoreApplication::translate("Discord_Sidebar", "Unknown Channel");
    const SharedImage image = g_disAvatarImages ? g_disAvatarImages->getGuildIcon(guild, rowIconSize(view))
                                                : SharedImage();
    const quint32 unread = quint32(discordChannelUnreadCount(vis->channel));
    if (name != vis->name || guild != vis->otherId || image != vis->image || unread != vis->unread) {
        vis->name = name;
        vis->otherId = guild;
        vis->image = image;
        vis->unread = unread;
        changed = true;
    }
    return changed;
}

void updateAnyVisiblePlaylistItemsHavingDiscordContent(MoxSbarView* view)
{
    ViewPriv* d = view->priv();
    QRegion region;
    for (const LitVisibleItem& v : view->visibleItems()) {
        auto* pl = visOf<Vis_PL_Base>(d, v.item, PlaylistEntry);
        if (pl && pl->sort == 1
            && updatePlaylistDiscordTextChannelVisData(view, static_cast<Vis_PL_DiscordTextChannel*>(pl)))
            region += v.rect;
    }
    if (!region.isEmpty())
        view->invalidate(region);
}

// ---- Change sets ----

namespace {

using FlakeIds = QVarLengthArray<FlakeId, 16>;

// Renamed channels and changed servers: the shown rows take their new names
// and icons; the channels and servers are noted for the access pass.
void refreshChangedChannelsAndGuilds(MoxSbarView* view, const DisChanges& changes, FlakeIds* changedChannels,
    FlakeIds* changedGuilds)
{
    using namespace DisChange;
    ViewPriv* d = view->priv();
    QRegion region;
    for (const Item& it : filteredItems(&changes, ChannelChanged)) {
        const FlakeId id = it.id0;
        d->resortIds.insert(id);
        uint32_t row = d->guildChannelItems.value(id, NoItem);
        if (row == NoItem)
            row = d->categoryItems.value(id, NoItem);
        if (row == NoItem) {
            changedChannels->append(id);
            continue;
        }
        Vis_Base* base = d->visData.value(row);
        if (!base)
            continue;
        const QString name = orEllipsis(DisCache::guildChannelDisplayName(id));
        switch (d->kindOf(row)) {
        case DiscordGuildTextChannel:
            static_cast<Vis_DiscordGuildTextChannel*>(base)->name = name;
            break;
        case DiscordGuildVoiceChannel:
            static_cast<Vis_DiscordGuildVoiceChannel*>(base)->name = name;
            break;
        case DiscordGuildChannelCategory:
            static_cast<Vis_DiscordGuildChannelCategory*>(base)->name = name;
            break;
        default:
            break;
        }
        const QRect r = view->rectForVisibleItem(row);
        if (!r.isNull()) {
            region += r;
            changedChannels->append(id);
        }
    }
    for (const Item& it : filteredItems(&changes, GuildChanged)) {
        changedGuilds->append(it.id0);
        const uint32_t row = d->guildItems.value(it.id0, NoItem);
        auto* vis = visOf<Vis_DiscordGuild>(d, row, DiscordGuild);
        if (!vis)
            continue;
        const QString name = orEllipsis(DisCache::guildName(it.id0));
        const SharedImage icon = g_disAvatarImages ? g_disAvatarImages->getGuildIcon(it.id0, d->style.groupIconSize)
                                                   : SharedImage();
        if (name != vis->name || icon != vis->icon) {
            vis->name = name;
            vis->icon = icon;
            region += view->rectForVisibleItem(row);
        }
    }
    if (!region.isEmpty())
        view->invalidate(region);
}

// The active user's access to the channels of the changed channels and
// servers (and of the servers whose membership or roles changed; all of them
// after an overflow), repainting the rows whose flags moved.
void refreshChannelAccess(MoxSbarView* view, const DisChanges& changes, FlakeId user, const FlakeIds& changedChannels,
    FlakeIds* changedGuilds)
{
    using namespace DisChange;
    ViewPriv* d = view->priv();
    const bool overflow = changes.overflowed();
    if (!overflow) {
        for (const Item& it : filteredItems(&changes, {GuildMemberAdded, GuildMemberUpdated, GuildMemberRemoved})) {
            if (it.id1 == user && !changedGuilds->contains(it.id0))
                changedGuilds->append(it.id0);
        }
        for (const Item& it : filteredItems(&changes, {RoleCreated, RoleUpdated, RoleDeleted})) {
            if (!changedGuilds->contains(it.id0))
                changedGuilds->append(it.id0);
        }
    }
    if (changedChannels.isEmpty() && changedGuilds->isEmpty() && !overflow)
        return;
    const QHash<uint32_t, Vis_Base*> all = d->visData.hash();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const uint32_t kind = d->kindOf(it.key());
        if (!it.value() || (kind != DiscordGuildTextChannel && kind != DiscordGuildVoiceChannel))
            continue;
        const FlakeId channel = kind == DiscordGuildTextChannel
            ? static_cast<Vis_DiscordGuildTextChannel*>(it.value())->channel
            : static_cast<Vis_DiscordGuildVoiceChannel*>(it.value())->channel;
        const FlakeId guild = DisCache::guildIdOfChannel(channel);
        if (!overflow && !changedChannels.contains(channel) && !changedGuilds->contains(guild))
            continue;
        if (kind == DiscordGuildTextChannel) {
            auto* vis = static_cast<Vis_DiscordGuildTextChannel*>(it.value());
            const quint8 flags = quint8(
                (vis->flags & ~1) | (DisCache::userCanAccessGuildChannel(user, channel) ? 1 : 0));
            if (flags != vis->flags) {
                vis->flags = flags;
                repaintRow(view, it.key());
            }
        } else {
            auto* vis = static_cast<Vis_DiscordGuildVoiceChannel*>(it.value());
            const bool access = DisCache::userCanAccessGuildChannel(user, channel)
                && DisCache::userCanConnectVoiceForGuildChannel(user, channel);
            const bool afk = !guild.isNull() && DisCache::guildAfkVoiceChannel(guild) == channel;
            const quint8 flags = quint8((access ? 1 : 0) | (afk ? 2 : 0));
            if (flags != vis->flags) {
                vis->flags = flags;
                repaintRow(view, it.key());
            }
        }
    }
}

} // namespace

void disChanges(MoxSbarView* view, const DisChanges& changes)
{
    using namespace DisChange;
    ViewPriv* d = view->priv();
    const quint32 mask = changes.typeMask;
    const bool overflow = changes.overflowed();
    const auto has = [mask](ChangeType t) { return (mask & (1u << quint32(t))) != 0; };
    FlakeIds changedChannels, changedGuilds;
    bool queryAgain = false, bookmarksTouched = false;

    if (!has(GuildChanged) && !has(ChannelChanged) && !overflow) {
        // Positions alone: re-sort below.
    } else {
        refreshChangedChannelsAndGuilds(view, changes, &changedChannels, &changedGuilds);
        queryAgain = bookmarksTouched = true;
    }
    if (has(UserChanged) || overflow) {
        updateVisibleDiscordUserItems(view);
        bookmarksTouched = true;
    }
    if (has(PresenceChanged) || overflow) {
        updateDiscordPrivChanUserStatuses(view);
        bookmarksTouched = true;
    }
    QSet<FlakeId> recipientChannels;
    for (const Item& it : filteredItems(&changes, {PrivateRecipientAdded, PrivateRecipientRemoved}))
        recipientChannels.insert(it.id0);
    if (!recipientChannels.isEmpty())
        queryAgain = bookmarksTouched = true;
    const FlakeId user = d->activeDisUserId;
    for (const Item& it : filteredItems(&changes, {GuildMemberAdded, GuildMemberRemoved})) {
        if (it.id1 == user)
            queryAgain = true;
    }
    if (overflow)
        queryAgain = true;
    bool rowsCreated = false;
    if (queryAgain)
        rowsCreated = queryPass(view);
    // Positions may come with other changes; the guilds are re-sorted whenever
    // they come, not only when the pass made a guild.
    if ((has(GuildPositionsChanged) || overflow) && !user.isNull())
        sortDiscordGuildsAsUser(view, user);
    if (!recipientChannels.isEmpty()) {
        QRegion region;
        for (const LitVisibleItem& v : view->visibleItems()) {
            auto* vis = visOf<Vis_DiscordPrivChannel>(d, v.item, DiscordPrivChannel);
            if (vis && recipientChannels.contains(vis->channel)
                && findPrivChanDataStuff(d, rowIconSize(view), vis->channel, vis->account, &vis->name, &vis->otherParty,
                    &vis->status, &vis->avatar))
                region += v.rect;
        }
        if (!region.isEmpty())
            view->invalidate(region);
    }
    if (bookmarksTouched)
        updateAnyVisiblePlaylistItemsHavingDiscordContent(view);
    if (has(VoiceStateChanged) || overflow || rowsCreated) {
        updateDiscordVoiceChannelUnreadMarks(view);
        createOrRemoveDiscordVoiceUserItems(view);
    }

    if (user.isNull())
        return;
    refreshChannelAccess(view, changes, user, changedChannels, &changedGuilds);
}

// ---- Other handlers ----

void disMutedChannelsChanged(MoxSbarView* view)
{
    ViewPriv* d = view->priv();
    QRegion region;
    const QHash<uint32_t, Vis_Base*> all = d->visData.hash();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        auto* vis = visOf<Vis_DiscordGuildTextChannel>(d, it.key(), DiscordGuildTextChannel);
        if (!vis)
            continue;
        const quint8 flags = quint8((vis->flags & ~2) | (discordChannelMuted(vis->channel) ? 2 : 0));
        if (flags != vis->flags) {
            vis->flags = flags;
            region += view->rectForVisibleItem(it.key());
        }
    }
    if (!region.isEmpty())
        view->invalidate(region);
}

void disGuildIconPresented(MoxSbarView* view, FlakeId guild, int size, const SharedImage& image)
{
    ViewPriv* d = view->priv();
    if (size == d->style.rowIconSize) {
        QRegion region;
        for (const LitVisibleItem& v : view->visibleItems()) {
            auto* pl = visOf<Vis_PL_Base>(d, v.item, PlaylistEntry);
            if (!pl || pl->sort != 1)
                continue;
            auto* vis = static_cast<Vis_PL_DiscordTextChannel*>(pl);
            if (vis->resolution == 2 && vis->otherId == guild) {
                vis->image = image;
                region += v.rect;
            }
        }
        if (!region.isEmpty())
            view->invalidate(region);
    }
    if (size == d->style.groupIconSize) {
        const uint32_t row = d->guildItems.value(guild, NoItem);
        if (auto* vis = visOf<Vis_DiscordGuild>(d, row, DiscordGuild)) {
            vis->icon = image;
            markItemHeaderDirty(view, row);
        }
    }
}

void disAvatarPresented(MoxSbarView* view, const FlakeId& user, int size, const SharedImage& image)
{
    ViewPriv* d = view->priv();
    if (size == d->style.groupIconSize) {
        const uint32_t row = d->privsGroupItems.value(user, NoItem);
        if (auto* vis = visOf<Vis_DiscordPrivsGroup>(d, row, DiscordPrivsGroup)) {
            vis->avatar = image;
            markItemHeaderDirty(view, row);
        }
    }
    if (size != d->style.rowIconSize)
        return;
    QRegion region;
    for (const LitVisibleItem& v : view->visibleItems()) {
        const Info* info = d->info(v.item);
        Vis_Base* base = d->visData.value(v.item);
        if (!info || !base)
            continue;
        if (info->kind == PlaylistEntry && static_cast<Vis_PL_Base*>(base)->sort == 1) {
            auto* vis = static_cast<Vis_PL_DiscordTextChannel*>(base);
            if (vis->resolution == 1 && vis->otherId == user) {
                vis->image = image;
                region += v.rect;
            }
        } else if (info->kind == DiscordVoiceUser) {
            auto* vis = static_cast<Vis_DiscordVoiceUser*>(base);
            if (vis->user == user) {
                vis->avatar = image;
                region += v.rect;
            }
        } else if (info->kind == DiscordPrivChannel) {
            auto* vis = static_cast<Vis_DiscordPrivChannel*>(base);
            if (vis->otherParty == user) {
                vis->avatar = image;
                region += v.rect;
            }
        }
    }
    if (!region.isEmpty())
        view->invalidate(region);
}

int discordChannelUnreadCount(FlakeId channel)
{
    return g_disManager ? g_disManager->channelUnreadCount(channel) : 0;
}

bool discordChannelMuted(FlakeId channel)
{
    return g_disManager && g_disManager->mutedChannels().contains(channel);
}

} // namespace MoxSbar
