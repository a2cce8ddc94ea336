// The small windows of the Discord menu: the server list with icons, the
// ignored users with a filter typed, the games with one selected and its
// players, and the game status dialog.

#include "GalleryPages.h"
#include "GalleryServices.h"

#include "support/DisStoreFixture.h"
#include "support/DisTestAccount.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisClient.h"
#include "discord/social/DisGameActivity.h"
#include "discord/social/DisIgnoreListEditor.h"
#include "discord/social/DisUserGuildList.h"
#include "discord/ui/DisManager.h"

#include <QtGui/QColor>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

namespace page_service_windows {

// Places four separate windows in a two-by-two grid, all fed from one store. An account is signed
// in first, then tables of servers and users are turned into rows and picture routes, and only
// then are the windows created. Each window is made without a parent and handed to a helper that
// embeds it in a titled box.
const FlakeId Own(42);
const QString Hash = QStringLiteral("0123456789abcdef0123456789abcdef");

// Turns a window into a child of a group box. Resetting the flags to Qt::Widget strips the dialog
// type, so the layout can hold it, and closing it no longer deletes it from under the box.
QWidget* framed(QWidget* page, const QString& title, QWidget* inner)
{
    auto* box = new QGroupBox(title, page);
    auto* layout = new QVBoxLayout(box);
    inner->setParent(box);
    inner->setWindowFlags(Qt::Widget);
    inner->setAttribute(Qt::WA_DeleteOnClose, false);
    layout->addWidget(inner);
    return box;
}

QWidget* serviceWindowsPage(DisTestEnv* env)
{
    // Static, because the page goes on using the account after this function returns. It keeps the
    // environment of the first call.
    static DisTestAccount account(env);
    // A failed sign-in only leaves a warning, and the page is still built.
    if (!account.signIn(Own))
        qWarning("Could not sign in against the fakes");

    DisStoreFixture store(g_disClient->dbPath());
    store.addUser(Own, QStringLiteral("me"), QStringLiteral("0042"));
    const struct {
        quint64 id;
        const char* name;
        QColor color;
    } guilds[] = {
        {700, "Rust Hideout", QColor(0xe1, 0x1d, 0x48)},
        {701, "Board Games", QColor(0x3b, 0x82, 0xf6)},
        {702, "Night Owls", QColor(0xf5, 0x9e, 0x0b)},
        {703, "Photography", QColor(0x10, 0xb9, 0x81)},
    };
    int position = 0;
    for (const auto& g : guilds) {
        env->rig.http.route("GET", QStringLiteral("/icons/%1/%2.webp").arg(g.id).arg(Hash).toUtf8(),
            LoopbackHttpServer::bytes(galleryWebp(g.color, 128), "image/webp"));
        store.addGuild(FlakeId(g.id), QString::fromUtf8(g.name), Hash);
        store.addMember(FlakeId(g.id), Own);
        // Writes the order of the servers, counting from 0: the rows run from (42, 700, 0) to (42,
        // 703, 3). The 42 is Own written out.
        store.exec(qPrintable(
            QStringLiteral("insert into user_guild_position values (42, %1, %2)").arg(g.id).arg(position++)));
    }
    // Chosen to suit the windows below: alice, alfred and alma fit the typed filter and also share
    // the game that gets selected, each with a different status.
    const struct {
        quint64 id;
        const char* name;
        const char* game;
        DisUserStatusCode status;
        QColor avatar;
    } users[] = {
        {101, "alice", "Dota 2", DisUserStatusCode::Online, QColor(0x3b, 0x82, 0xf6)},
        {102, "alfred", "Dota 2", DisUserStatusCode::Idle, QColor(0xe1, 0x1d, 0x48)},
        {103, "carol", "Chess", DisUserStatusCode::DoNotDisturb, QColor(0xf5, 0x9e, 0x0b)},
        {104, "dave", "the office", DisUserStatusCode::Online, QColor(0x10, 0xb9, 0x81)},
        {105, "erin", "Minecraft", DisUserStatusCode::Online, QColor(0x8b, 0x5c, 0xf6)},
        {106, "alma", "Dota 2", DisUserStatusCode::Offline, QColor(0x64, 0x74, 0x8b)},
    };
    for (const auto& u : users) {
        // For alice the path starts with /avatars/101/, followed by the same hash that her row
        // stores.
        env->rig.http.route("GET", QStringLiteral("/avatars/%1/%2.webp").arg(u.id).arg(Hash).toUtf8(),
            LoopbackHttpServer::bytes(galleryWebp(u.avatar, 128), "image/webp"));
        store.addUser(FlakeId(u.id), QString::fromUtf8(u.name), QStringLiteral("0001"), Hash, u.status);
        store.exec(qPrintable(
            QStringLiteral("update user set game_name = '%1' where id = %2").arg(QString::fromUtf8(u.game)).arg(u.id)));
        // Each user is muted as well, so one table feeds both the ignore list and the games
        // window.
        g_disManager->addMutedUser(FlakeId(u.id));
    }
    g_disManager->addMutedUser(FlakeId(999)); // not in the store
    // The rows above went straight into the store, so the client is told of them here in one
    // sweeping change, before any window is created.
    emit g_disClient->disChanges(DisChangeBuilder().overflow());
    // Two of the four servers are included, which leaves the list with both kinds to show.
    g_disClient->includeGuildsForSynchronization(Own, {FlakeId(701), FlakeId(703)});

    auto* page = new QWidget;
    page->setMinimumSize(980, 620);
    auto* grid = new QGridLayout(page);

    auto* servers = new DisUserGuildList(nullptr);
    servers->setOwnUserId(Own);
    grid->addWidget(framed(page, QStringLiteral("Discord Servers"), servers), 0, 0);

    auto* ignored = new DisIgnoreListEditor(nullptr);
    // Takes the first line edit found inside the editor, so the editor must contain one.
    ignored->findChild<QLineEdit*>()->setText(QStringLiteral("al*"));
    grid->addWidget(framed(page, QStringLiteral("Ignored Discord Users"), ignored), 0, 1);

    auto* games = new DisGameActivityView(nullptr);
    QAbstractItemModel* model = games->table()->model();
    // The row is looked up by its text, since its place depends on the model's order. Without a
    // match nothing is selected.
    for (int i = 0; i < model->rowCount(); ++i) {
        if (model->index(i, 0).data().toString() == QStringLiteral("Dota 2"))
            games->table()->selectRow(i);
    }
    grid->addWidget(framed(page, QStringLiteral("Discord Games"), games), 1, 0);

    auto* dialog = new DisGameStatusEditDialog(nullptr);
    dialog->setUserId(Own);
    // Typed after the user id is set, so that it replaces whatever the dialog loads for that user.
    dialog->lineEdit()->setText(QStringLiteral("Chess"));
    // Aligned to the top, the box keeps its own height instead of filling the cell.
    grid->addWidget(framed(page, QStringLiteral("Game Name"), dialog), 1, 1, Qt::AlignTop);
    return page;
}

const GalleryPage registered(QStringLiteral("service-windows"), serviceWindowsPage);

} // namespace page_service_windows
