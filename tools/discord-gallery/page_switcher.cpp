// The quick switcher as a chat window shows it: with no query, the built-in
// Notifications row (three notifications) above the recently used Discord
// channels; for "a", the built-in Accounts row ranked with the channels that
// match.

#include "GalleryPages.h"

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "core/gui/MoxSettings.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisManager.h"
#include "shell/MoxJumpView.h"
#include "shell/MoxTextNotif.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

namespace page_switcher {

// Shows two switchers side by side with their queries, one empty and one with a letter typed. What
// they can find is prepared first: stored channels, a history of recent use, the built-in provider
// and three notifications. Only then are the switchers made and asked for results.
const FlakeId Own(100);

QWidget* switcherPage(DisTestEnv* env)
{
    env->rig.identifySession(Own);
    {
        // The inner block closes the store before the client is asked to mark channels.
        DisStoreFixture store(g_disClient->dbPath());
        store.addUser(Own, QStringLiteral("me"));
        store.addUser(FlakeId(101), QStringLiteral("alice"), QStringLiteral("0042"), QString(),
            DisUserStatusCode::Online);
        store.addGuild(FlakeId(200), QStringLiteral("Gallery Guild"));
        store.addGuildTextChannel(FlakeId(200), FlakeId(300), QStringLiteral("general"));
        store.addGuildTextChannel(FlakeId(200), FlakeId(301), QStringLiteral("announcements"));
        store.addGuildTextChannel(FlakeId(200), FlakeId(302), QStringLiteral("random"));
        store.addPrivateChannel(FlakeId(400), {Own, FlakeId(101)});
    }
    if (g_preferences)
        g_preferences->display_discriminator = true;
    // The last one marked is the most recent, so the direct message 400 leads, then 300, then 301.
    // Channel 302 is left out and has no recent use.
    for (quint64 c : {301, 300, 400})
        g_disManager->markChannelAsRecentlyUsed(FlakeId(c));

    MoxBadgePaint::initGlobalData();
    if (!MoxNotif::g_moxNotifManager)
        MoxNotif::createGlobalData();

    auto* page = new QWidget;
    // No pointer is kept: the page owns the provider.
    new MoxBuiltinJumpProvider(page);
    for (int i = 0; i < 3; ++i)
        (new MoxTextNotif(page))->setEnabled(true);
    auto* layout = new QGridLayout(page);
    int row = 0;
    for (const QString& query : {QString(), QStringLiteral("a")}) {
        layout->addWidget(new QLabel(QStringLiteral("Go to… \"%1\"").arg(query)), row, 0, Qt::AlignTop);
        auto* jump = new MoxJumpView(page, page);
        jump->setFixedSize(300, 120);
        layout->addWidget(jump, row++, 1);
        jump->input()->setText(query);
        // Asked for explicitly, because setting an empty text on an empty field emits no change
        // signal.
        jump->getNewResultsWithCurrentInput();
    }
    // After the loop row is 2, an empty row that takes up the spare height.
    layout->setRowStretch(row, 1);
    return page;
}

const GalleryPage registered(QStringLiteral("switcher"), switcherPage);

} // namespace page_switcher
