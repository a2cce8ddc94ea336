// The Members page on the test server, and the nickname dialog.

#include "GalleryPages.h"
#include "GalleryServices.h"

#include "support/DisGuildFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildMemberNickDialog.h"
#include "discord/guild/DisGuildMemberRoleList.h"
#include "discord/guild/DisGuildMembers.h"
#include "discord/guild/DisGuildMembersList.h"

#include <QtCore/QTimer>

namespace page_guild_members {

using F = DisGuildFixture;

// Prepares a server with members in the client's database, plus avatar pictures on the loopback
// HTTP server, then builds a widget on top. Both builders call writeMembers first, so the rows and
// routes exist before a widget can ask for them. The members page is then steered to one user and
// given a role change by hand, while the dialog gets its texts directly. The one avatar hash is
// shared by the users who have a picture.
const QString AvatarHash = QStringLiteral("0123456789abcdef0123456789abcdef");

void writeMembers(DisTestEnv* env)
{
    DisStoreFixture store(g_disClient->dbPath());
    F::writeServer(store);
    const struct {
        quint64 id;
        const char* name;
        const char* discrim;
        DisUserStatusCode status;
        const char* nick;
        QColor avatar;
    } users[] = {
        {4001, "owner", "0001", DisUserStatusCode::Online, "", QColor(0x3b, 0x82, 0xf6)},
        {4002, "admin", "0002", DisUserStatusCode::Idle, "Boss", QColor(0xe1, 0x1d, 0x48)},
        {4003, "mod", "0003", DisUserStatusCode::DoNotDisturb, "", QColor(0xf5, 0x9e, 0x0b)},
        {4004, "member", "0004", DisUserStatusCode::Offline, "", QColor()},
        {4021, "alpha", "0021", DisUserStatusCode::Online, "", QColor()},
        {4023, "bravo", "0023", DisUserStatusCode::Online, "salsa", QColor(0x10, 0xb9, 0x81)},
    };
    for (const auto& u : users) {
        // An invalid colour marks a user without an avatar. Owner 4001 has a colour, so he gets
        // the hash and a route; member 4004 has QColor(), so he gets an empty hash and no route.
        const bool avatar = u.avatar.isValid();
        store.addUser(FlakeId(u.id), QString::fromUtf8(u.name), QString::fromUtf8(u.discrim),
            avatar ? AvatarHash : QString(), u.status);
        if (avatar) {
            // The path holds the user id as well as the hash, so users with the same hash still
            // get pictures in their own colours.
            env->rig.http.route("GET", QStringLiteral("/avatars/%1/%2.webp").arg(u.id).arg(AvatarHash).toUtf8(),
                LoopbackHttpServer::bytes(galleryWebp(u.avatar, 128), "image/webp"));
        }
    }
    store.addMember(F::Guild, FlakeId(4021), QString(), {F::ColourRole});
    store.addMember(F::Guild, FlakeId(4023), QStringLiteral("salsa"), {F::SupportRole});
    store.addMember(F::Guild, F::Admin, QStringLiteral("Boss"), {F::AdminRole});
}

QWidget* membersPage(DisTestEnv* env)
{
    writeMembers(env);
    auto* page = new DisGuildMembers(nullptr);
    page->setMinimumSize(640, 400);
    page->setOwnUserId(F::Mod);
    page->setGuildId(F::Guild);
    // The guild is set before this call, as the user is looked for among that guild's members.
    page->goToUser(F::Member);
    // One tick shown as predicted: no session takes the request, and the
    // prediction is kept for the picture.
    auto* roles = page->findChild<DisGuildMemberRoleListView*>();
    // Row 3 is the fourth role, counting from 0. The tick goes through the model's setData with
    // the check-state role, the way an item view passes on a click on a check box.
    roles->roleModel()->setData(roles->roleModel()->index(3), Qt::Checked, Qt::CheckStateRole);
    if (auto* timer = roles->roleModel()->findChild<QTimer*>(QStringLiteral("predictionTimer")))
        timer->stop();
    return page;
}

QWidget* nickDialogPage(DisTestEnv* env)
{
    // The dialog texts below are set by hand and repeat user 4023, bravo with the nick salsa; a
    // change to that row does not reach them.
    writeMembers(env);
    auto* dialog = new DisGuildMemberNickDialog(nullptr);
    dialog->setName(QStringLiteral("bravo"));
    dialog->setNick(QStringLiteral("salsa"));
    return dialog;
}

const GalleryPage membersRegistered(QStringLiteral("guild-members"), membersPage);
const GalleryPage nickRegistered(QStringLiteral("nick-dialog"), nickDialogPage);

} // namespace page_guild_members
