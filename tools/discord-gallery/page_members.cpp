// The member list of a guild channel, in small and large rows.

#include "GalleryPages.h"
#include "GalleryServices.h"

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "core/gui/MoxSettings.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisMembersListView.h"

#include <QtCore/QBuffer>
#include <QtCore/QTimer>
#include <QtGui/QImageWriter>
#include <QtWidgets/QHBoxLayout>

namespace page_members {

// Puts two lists of the same channel side by side, so that the row size is the one difference
// between them. The builder sets the display preferences, registers the avatar routes and fills
// the store, and then calls makeList twice. Each list gets its row size and channel at once, while
// its selection follows on a timer after the page has been returned.
const FlakeId Guild(200);
const FlakeId Channel(400);
const QString AvatarHash = QStringLiteral("0123456789abcdef0123456789abcdef");

DisMembersListView* makeList(QWidget* parent, DisUsersListViewImpl::RowSizing sizing)
{
    auto* list = new DisMembersListView(parent);
    // The sizing is set before the channel, so the list already has its row size when it is told
    // what to show.
    DisUsersListViewImpl::setRowSize(list, sizing);
    list->setChannelId(Channel);
    // Select a row once the ids are in.
    QTimer::singleShot(500, list, [list] { list->list()->setCurrentKey(FlakeId(103)); });
    return list;
}

QWidget* membersPage(DisTestEnv* env)
{
    // The preferences object may not exist, and the page is then built with whatever applies
    // without it. The two flags are global and stay set after this page is built.
    if (g_preferences) {
        g_preferences->display_discriminator = true;
        g_preferences->display_discord_nicknames = true;
    }
    DisStoreFixture store(g_disClient->dbPath());
    const QColor colors[] = {QColor(0x3b, 0x82, 0xf6), QColor(0xe1, 0x1d, 0x48), QColor(0xf5, 0x9e, 0x0b)};
    // The loop covers ids 101 to 103, which must match the entries marked true for avatar below.
    // For i = 2 it serves the third colour for user 103.
    for (int i = 0; i < 3; ++i) {
        const quint64 id = 101 + quint64(i);
        env->rig.http.route("GET", QStringLiteral("/avatars/%1/%2.webp").arg(id).arg(AvatarHash).toUtf8(),
            LoopbackHttpServer::bytes(galleryWebp(colors[i], 128), "image/webp"));
    }
    store.addGuild(Guild, QStringLiteral("Gallery Guild"), QString(), FlakeId(101));
    store.addRole(Guild, FlakeId(300), QStringLiteral("Moderators"), 0x2e9e5b, 2);
    store.addRole(Guild, FlakeId(301), QStringLiteral("Artists"), 0xc026d3, 1);
    store.addGuildTextChannel(Guild, Channel, QStringLiteral("general"));
    // An empty nick means no nickname, and role 0 means no role.
    const struct {
        quint64 id;
        const char* name;
        const char* discrim;
        bool avatar;
        DisUserStatusCode status;
        const char* nick;
        quint64 role;
    } members[] = {
        {101, "alice", "0420", true, DisUserStatusCode::Online, "", 300},
        {102, "bob", "1234", true, DisUserStatusCode::Idle, "Bobby", 0},
        {103, "carol", "7777", true, DisUserStatusCode::DoNotDisturb, "", 301},
        {104, "dave", "0001", false, DisUserStatusCode::Offline, "", 0},
        {105, "erin", "5150", false, DisUserStatusCode::Online, "", 300},
        {106, "frank", "0042", false, DisUserStatusCode::Online, "", 0},
    };
    for (const auto& m : members) {
        store.addUser(FlakeId(m.id), QString::fromUtf8(m.name), QString::fromUtf8(m.discrim),
            m.avatar ? AvatarHash : QString(), m.status);
        // The list stays empty for role 0, so no role with id 0 is stored: alice gets {300} and
        // bob gets {}.
        QVector<FlakeId> roles;
        if (m.role)
            roles << FlakeId(m.role);
        store.addMember(Guild, FlakeId(m.id), QString::fromUtf8(m.nick), roles);
    }

    auto* page = new QWidget;
    auto* layout = new QHBoxLayout(page);
    layout->addWidget(makeList(page, DisUsersListViewImpl::SmallRows));
    layout->addWidget(makeList(page, DisUsersListViewImpl::LargeRows));
    return page;
}

const GalleryPage registered(QStringLiteral("members"), membersPage);

} // namespace page_members
