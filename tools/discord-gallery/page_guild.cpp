// The server administration on the test server: the settings window's body,
// the permission banner, the role picker, the Bans page and the ban dialog.

#include "GalleryPages.h"
#include "GalleryServices.h"

#include "support/DisGuildFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildBanAddDialog.h"
#include "discord/guild/DisGuildBans.h"
#include "discord/guild/DisGuildPermWarningBanner.h"
#include "discord/guild/DisGuildRolesList.h"
#include "discord/guild/DisGuildSettings.h"

#include <QtWidgets/QVBoxLayout>

namespace page_guild {

using F = DisGuildFixture;

// Builds five separate pages over the same test server. Each builder writes the server to the
// store before it makes its widget, because the widgets are given only ids and look up the rest.
// The server's icon is served by the fake HTTP service under the hash kept here, and the pages
// differ in the widget and the rows they point it at.
const QString IconHash = QStringLiteral("00112233445566778899aabbccddeeff");

void writeServer(DisTestEnv* env)
{
    DisStoreFixture store(g_disClient->dbPath());
    F::writeServer(store);
    // The hash repeats IconHash, from which the route below is built; change one without the other
    // and the icon's request no longer meets its route.
    store.exec("update guild set icon = '00112233445566778899aabbccddeeff' where id = 7000");
    env->rig.http.route("GET", QStringLiteral("/icons/%1/%2.webp").arg(F::Guild.value()).arg(IconHash).toUtf8(),
        LoopbackHttpServer::bytes(galleryWebp(QColor(0x58, 0x65, 0xf2), 128), "image/webp"));
}

QWidget* guildSettingsPage(DisTestEnv* env)
{
    writeServer(env);
    auto* settings = new DisGuildSettings(nullptr);
    settings->setGuildId(F::Guild);
    return settings;
}

QWidget* permBannerPage(DisTestEnv* env)
{
    writeServer(env);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    // The %1 stays in the text: the banner gets the member's id beside it.
    const char* texts[] = {
        "%1 does not have permission to view or edit bans on this server.",
        "%1 does not have permission to view the audit log on this server.",
        "%1 does not have permission to manage emojis on this server. Full details are not available.",
        "%1 does not have permission to manage invites on this server.",
    };
    for (const char* text : texts) {
        auto* banner = new DisGuildPermWarningBanner(page);
        banner->setWarning(F::Member, QString::fromUtf8(text));
        layout->addWidget(banner);
    }
    // Takes up the spare height, so the banners stay together at the top.
    layout->addStretch(1);
    return page;
}

QWidget* rolePickerPage(DisTestEnv* env)
{
    writeServer(env);
    auto* list = new DisGuildRolesList(nullptr);
    list->setGuildId(F::Guild);
    list->listView()->setCurrentKey(F::ModRole);
    return list;
}

QWidget* bansPage(DisTestEnv* env)
{
    writeServer(env);
    DisStoreFixture store(g_disClient->dbPath());
    // An update only touches a row that is there, so it has to follow writeServer(). The long
    // reason shows how the page copes with text wider than a short note.
    store.exec("update guild_ban set reason = 'raided #general with the same invite link in every channel, "
               "three nights in a row' where user_id = 4015");
    // No session: the page shows the store's bans and fetches nothing.
    auto* page = new DisGuildBans(nullptr);
    page->setOwnUserId(F::Mod);
    page->setGuildId(F::Guild);
    page->findChild<DisGuildBansListView*>()->setCurrentKey(F::TrollBan);
    return page;
}

QWidget* banDialogPage(DisTestEnv* env)
{
    writeServer(env);
    auto* dialog = new DisGuildBanAddDialog(nullptr);
    dialog->setParams(F::Mod, F::Guild, F::Member);
    return dialog;
}

// These are built before main() and so before any QApplication; the builders are handed over as
// functions, since no widget could be made yet.
const GalleryPage settingsRegistered(QStringLiteral("guild-settings"), guildSettingsPage);
const GalleryPage bannerRegistered(QStringLiteral("perm-banner"), permBannerPage);
const GalleryPage pickerRegistered(QStringLiteral("role-picker"), rolePickerPage);
const GalleryPage bansRegistered(QStringLiteral("guild-bans"), bansPage);
const GalleryPage banDialogRegistered(QStringLiteral("ban-dialog"), banDialogPage);

} // namespace page_guild
