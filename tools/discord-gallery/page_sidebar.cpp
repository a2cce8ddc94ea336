// The sidebar over a small Discord fixture. MOXTREL_STYLE_ENGINE names
// another widget style to draw it with (e.g. "Fusion").

#include "GalleryPages.h"

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "core/gui/MoxAppTheme.h"
#include "core/gui/MoxSettings.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisManager.h"
#include "shell/MoxTextNotif.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleFactory>

using namespace MoxSbar;

namespace page_sidebar {

// Draws the sidebar from a store with one server and one direct message, then paints over the
// state that live sources would supply. The store is filled first, the global theme and badge data
// are set next, and the view is created and built after that. A later timer writes unread counts
// and flags directly into the view's items. The ids here link these steps, since the decoration
// finds its items by the same ids that the store was filled with.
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
    // Own is made the owner, which is why one channel has to be marked as out of reach by hand
    // later on.
    store.addGuild(Guild, QStringLiteral("Gallery Guild"), QString(), Own);
    store.addMember(Guild, Own);
    store.addGuildCategory(Guild, CatTalk, QStringLiteral("Talk"), 0);
    store.addGuildCategory(Guild, CatDeep, QStringLiteral("Deeper"), 1);
    // Positions count within a category: the four channels under Talk run from 0 to 3, and the one
    // under Deeper starts again at 0.
    store.addGuildTextChannel(Guild, General, QStringLiteral("general"), 0, CatTalk);
    store.addGuildTextChannel(Guild, Random, QStringLiteral("random"), 1, CatTalk);
    store.addGuildTextChannel(Guild, Muted, QStringLiteral("announcements"), 2, CatTalk);
    store.addGuildTextChannel(Guild, Secret, QStringLiteral("staff-only"), 3, CatTalk);
    store.addGuildTextChannel(Guild, Nested, QStringLiteral("nested"), 0, CatDeep);
    store.addGuildVoiceChannel(Guild, Lounge, QStringLiteral("Lounge"), 0);
    store.addPrivateChannel(Dm, {Own, Friend});
    // Puts Friend (101) and Bob (102) into the Lounge (320) of the server (200). The numbers are
    // the constants above written out, so they must change together.
    store.exec("insert into voice_state values ('s1', 101, 320, 200, 0, 0, 0, 0), ('s2', 102, 320, 200, 0, 0, 0, 0)");
}

// The section as the query pass builds it from the store, with the server
// and the direct messages unfolded.
void build(MoxSbarView* view)
{
    ViewPriv* d = view->priv();
    // The edit bracket holds the build and the unfolding together as one change to the view.
    view->beginEdit();
    // Comes before the loop, which walks the item tables that this call fills for the user.
    activeDisUserChanged(view, Own);
    // Both tables map an id to an item number, so servers and the direct message group can be
    // unfolded by the same code.
    for (const QHash<FlakeId, uint32_t>* table : {&d->guildItems, &d->privsGroupItems}) {
        for (uint32_t g : *table)
            setFatGroupCollapsed(view, g, d->infos[int(g)].w[2], false);
    }
    view->endEdit();
}

// What the unread and mute sources would report, and one channel out of reach.
void decorate(MoxSbarView* view)
{
    ViewPriv* d = view->priv();
    // An id without an item yields a null pointer, so each block below is skipped if its item was
    // not built. The casts are unchecked, and the table has to match the type.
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
    // The value is 3: the bit that the reachable channels carry, plus a second one for the muted
    // state.
    if (auto* t = static_cast<Vis_DiscordGuildTextChannel*>(vis(d->guildChannelItems, Muted)))
        t->flags = 1 | 2;
    // The owner may open everything: show one channel as out of reach.
    if (auto* t = static_cast<Vis_DiscordGuildTextChannel*>(vis(d->guildChannelItems, Secret)))
        t->flags = 0;
    if (auto* v = static_cast<Vis_DiscordGuildVoiceChannel*>(vis(d->guildChannelItems, Lounge)))
        v->flags = 1;
    if (auto* p = static_cast<Vis_DiscordPrivChannel*>(vis(d->privChannelItems, Dm)))
        p->unread = 1;
    view->setActiveNavLoc(MoxNavLoc::discordChannel(General));
    // The fields were written behind the view's back, so it has to be told to draw again.
    view->invalidate();
}

QWidget* sidebarPage(DisTestEnv*)
{
    fillStore();
    // Badges take the theme whose palette the gallery put in place.
    for (int t = 0; t <= 3; ++t) {
        // Finds the theme by comparing window colours alone. If none of the four matches, the
        // global theme stays as it was.
        const MoxAppTheme::ThemeColors colors = MoxAppTheme::namedThemeColors(MoxAppTheme::ThemeType(t));
        if (MoxAppTheme::themeColorsToPalette(colors).color(QPalette::Window)
            == QApplication::palette().color(QPalette::Window))
            MoxAppTheme::setGlobalThemeColors(colors);
    }
    MoxBadgePaint::initGlobalData();
    if (!MoxNotif::g_moxNotifManager)
        MoxNotif::createGlobalData();
    auto* view = new MoxSbarView;
    const QByteArray engine = qgetenv("MOXTREL_STYLE_ENGINE");
    if (!engine.isEmpty()) {
        // An unknown style name gives null, and the view then keeps the style it has.
        if (QStyle* style = QStyleFactory::create(QString::fromLatin1(engine))) {
            // QWidget::setStyle() does not take ownership, so the view is made the parent.
            style->setParent(view);
            view->setStyle(style);
            // Preferences and heights are worked out again for the new style before any items are
            // built.
            updateStyleFromPrefs(view);
            setStyleHeights(view);
        }
    }
    for (int i = 0; i < 3; ++i)
        (new MoxTextNotif(view))->setEnabled(true);
    build(view);
    // Waits so that the view's own start-up does not overwrite the made-up state, yet runs well
    // before the 1500 ms at which grabWhenSettled() takes its picture.
    QTimer::singleShot(300, view, [view] { decorate(view); });
    view->setMinimumSize(300, 470);
    return view;
}

const GalleryPage registered(QStringLiteral("sidebar"), sidebarPage);

} // namespace page_sidebar
