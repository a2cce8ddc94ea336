// The sidebar over a small Discord fixture. MOXTREL_STYLE_ENGINE names
// another widget style to draw it with (e.g. "Fusion").

#include "GalleryPages.h"

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "core/gui/MoxAppTheme.h"
#include "core/gui/MoxSettings.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisCache.h"
#include "discord/ui/DisManager.h"
#include "shell/MoxNotif.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleFactory>

using namespace MoxSbar;

namespace {

const FlakeId Own(100);
const FlakeId Friend(101);
const FlakeId Bob(102);
const FlakeId Guild(200);
const FlakeId CatTalk(300);
const FlakeId CatDeep(301);
const FlakeId General(310);
const FlakeId Random(311);
const FlakeId Muted(312);
const FlakeId Secret(313);
const FlakeId Nested(314);
const FlakeId Lounge(320);
const FlakeId Dm(400);

void fillStore()
{
    DisStoreFixture store(g_disClient->dbPath());
    store.addUser(Own, QStringLiteral("gallery"));
    store.addUser(Friend, QStringLiteral("alice"), QStringLiteral("0420"), QString(), DisUserStatusCode::Online);
    store.addUser(Bob, QStringLiteral("bob"), QStringLiteral("1234"), QString(), DisUserStatusCode::Idle);
    store.addGuild(Guild, QStringLiteral("Gallery Guild"), QString(), Own);
    store.addMember(Guild, Own);
    store.addGuildCategory(Guild, CatTalk, QStringLiteral("Talk"), 0);
    store.addGuildCategory(Guild, CatDeep, QStringLiteral("Deeper"), 1);
    store.addGuildTextChannel(Guild, General, QStringLiteral("general"), 0, CatTalk);
    store.addGuildTextChannel(Guild, Random, QStringLiteral("random"), 1, CatTalk);
    store.addGuildTextChannel(Guild, Muted, QStringLiteral("announcements"), 2, CatTalk);
    store.addGuildTextChannel(Guild, Secret, QStringLiteral("staff-only"), 3, CatTalk);
    store.addGuildTextChannel(Guild, Nested, QStringLiteral("nested"), 0, CatDeep);
    store.addGuildVoiceChannel(Guild, Lounge, QStringLiteral("Lounge"), 0);
    store.addPrivateChannel(Dm, {Own, Friend});
}

struct Builder {
    MoxSbarView* view;

    uint32_t row(uint32_t parent, uint32_t kind, FlakeId id, int word = 0)
    {
        Info i;
        i.kind = kind;
        i.setFlake(word, id);
        if (kind == DiscordPrivChannel)
            i.setFlake(0, Own);
        const uint32_t item = createItemWithInfo(view, i);
        view->setItemStyle(item, view->priv()->styleIds.rowStyle);
        view->appendChild(parent, item);
        return item;
    }

    GuildDirectory directory(uint32_t parent, uint32_t owner)
    {
        Info folder;
        folder.kind = DiscordGuildDirectory;
        folder.w[0] = owner;
        GuildDirectory dir;
        dir.dirRoot = createItemWithInfo(view, Info());
        dir.textFolder = createItemWithInfo(view, folder);
        dir.voiceFolder = createItemWithInfo(view, folder);
        dir.categoryFolder = createItemWithInfo(view, folder);
        for (uint32_t f : {dir.textFolder, dir.voiceFolder, dir.categoryFolder})
            view->appendChild(dir.dirRoot, f);
        view->appendChild(parent, dir.dirRoot);
        return dir;
    }

    uint32_t category(uint32_t folder, FlakeId id, GuildDirectory* out)
    {
        const uint32_t item = row(folder, DiscordGuildChannelCategory, id);
        *out = directory(item, item);
        Info i = view->priv()->infos[int(item)];
        i.setDir(2, *out);
        setItemInfo(view, item, i);
        view->priv()->categoryItems.insert(id, item);
        return item;
    }
};

void build(MoxSbarView* view)
{
    ViewPriv* d = view->priv();
    Builder b{view};
    view->beginEdit();
    activeDisUserChanged(view, Own);

    // Direct messages.
    const uint32_t privs = view->createItem();
    Info pi;
    pi.kind = DiscordPrivsGroup;
    pi.setFlake(0, Own);
    setItemInfo(view, privs, pi);
    const uint32_t privContent = setupAsFatGroup(view, privs, true);
    const uint32_t list = createItemWithInfo(view, Info());
    view->appendChild(privContent, list);
    pi.w[2] = privContent;
    pi.w[3] = list;
    setItemInfo(view, privs, pi);
    d->privsGroupItems.insert(Own, privs);
    view->appendChild(d->discordContentItem, privs);
    d->privChannelItems.insert(Dm, b.row(list, DiscordPrivChannel, Dm, 2));

    // One server, expanded.
    const uint32_t guild = view->createItem();
    Info gi;
    gi.kind = DiscordGuild;
    gi.setFlake(0, Guild);
    setItemInfo(view, guild, gi);
    const uint32_t content = setupAsFatGroup(view, guild, true);
    const GuildDirectory dir = b.directory(content, guild);
    gi.w[2] = content;
    gi.setDir(3, dir);
    setItemInfo(view, guild, gi);
    d->guildItems.insert(Guild, guild);
    view->appendChild(d->discordContentItem, guild);

    const uint32_t lounge = b.row(dir.voiceFolder, DiscordGuildVoiceChannel, Lounge);
    d->guildChannelItems.insert(Lounge, lounge);
    for (FlakeId u : {Friend, Bob}) {
        Info vi;
        vi.kind = DiscordVoiceUser;
        vi.setFlake(0, u);
        vi.setFlake(2, Lounge);
        const uint32_t item = createItemWithInfo(view, vi);
        view->setItemStyle(item, d->styleIds.rowStyle);
        view->appendChild(lounge, item);
        d->voiceUserItems.insert(item);
    }
    GuildDirectory talk, deep;
    b.category(dir.categoryFolder, CatTalk, &talk);
    for (FlakeId c : {General, Random, Muted, Secret})
        d->guildChannelItems.insert(c, b.row(talk.textFolder, DiscordGuildTextChannel, c));
    b.category(talk.categoryFolder, CatDeep, &deep);
    d->guildChannelItems.insert(Nested, b.row(deep.textFolder, DiscordGuildTextChannel, Nested));
    view->endEdit();
}

// What the unread, mute, access and voice sources would report.
void decorate(MoxSbarView* view)
{
    ViewPriv* d = view->priv();
    const auto vis = [&](const QHash<FlakeId, uint32_t>& table, FlakeId id) {
        return d->visData.value(table.value(id, NoItem));
    };
    if (auto* g = static_cast<Vis_DiscordGuild*>(vis(d->guildItems, Guild)))
        g->unread = 2;
    if (auto* t = static_cast<Vis_DiscordGuildTextChannel*>(vis(d->guildChannelItems, Random))) {
        t->unread = 5;
        t->flags = 1;
    }
    if (auto* t = static_cast<Vis_DiscordGuildTextChannel*>(vis(d->guildChannelItems, General)))
        t->flags = 1;
    if (auto* t = static_cast<Vis_DiscordGuildTextChannel*>(vis(d->guildChannelItems, Nested)))
        t->flags = 1;
    if (auto* t = static_cast<Vis_DiscordGuildTextChannel*>(vis(d->guildChannelItems, Muted)))
        t->flags = 1 | 2;
    // The owner may open everything: show one channel as out of reach.
    if (auto* t = static_cast<Vis_DiscordGuildTextChannel*>(vis(d->guildChannelItems, Secret)))
        t->flags = 0;
    if (auto* v = static_cast<Vis_DiscordGuildVoiceChannel*>(vis(d->guildChannelItems, Lounge))) {
        v->voiceStates = 2;
        v->flags = 1;
    }
    if (auto* p = static_cast<Vis_DiscordPrivChannel*>(vis(d->privChannelItems, Dm)))
        p->unread = 1;
    view->setActiveNavLoc(MoxNavLoc::discordChannel(General));
    view->invalidate();
}

QWidget* sidebarPage(DisTestEnv*)
{
    fillStore();
    // Badges take the theme whose palette the gallery put in place.
    for (int t = 0; t <= 3; ++t) {
        const MoxAppTheme::ThemeColors colors = MoxAppTheme::namedThemeColors(MoxAppTheme::ThemeType(t));
        if (MoxAppTheme::themeColorsToPalette(colors).color(QPalette::Window) ==
            QApplication::palette().color(QPalette::Window))
            MoxAppTheme::setGlobalThemeColors(colors);
    }
    MoxBadgePaint::initGlobalData();
    if (!MoxNotif::g_moxNotifManager)
        MoxNotif::createGlobalData();
    auto* view = new MoxSbarView;
    const QByteArray engine = qgetenv("MOXTREL_STYLE_ENGINE");
    if (!engine.isEmpty()) {
        if (QStyle* style = QStyleFactory::create(QString::fromLatin1(engine))) {
            style->setParent(view);
            view->setStyle(style);
            updateStyleFromPrefs(view);
            setStyleHeights(view);
        }
    }
    for (int i = 0; i < 3; ++i)
        (new MoxNotifItem(view))->setEnabled(true);
    build(view);
    QTimer::singleShot(300, view, [view] { decorate(view); });
    view->setMinimumSize(300, 470);
    return view;
}

const GalleryPage registered(QStringLiteral("sidebar"), sidebarPage);

} // namespace
