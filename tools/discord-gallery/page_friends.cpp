// The friends tab with its tool-bar toggles, a Block confirmation and the
// friends picker of a group with one friend already in it.

#include "GalleryPages.h"
#include "GalleryServices.h"

#include "support/DisStoreFixture.h"
#include "support/DisTestAccount.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisClient.h"
#include "discord/social/DisFriendsPicker.h"
#include "discord/social/DisFriendsView.h"
#include "discord/social/DisRelationshipActionDialog.h"

#include <QtGui/QColor>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QListView>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

namespace page_friends {

// Signs in an account against the fake service, then writes six related users and a group straight
// into the store and lays out the friends tab beside two dialogs. Sign-in comes first, and a
// change set is emitted once the rows are written and before the widgets are made. Both dialogs
// read the same account: one is about to block a user, the other picks friends for the group.
const FlakeId Own(42);
const FlakeId Group(500);
const QString AvatarHash = QStringLiteral("0123456789abcdef0123456789abcdef");

// The dialogs sit in the page so that a grab of the window shows them.
template <typename Dialog>
Dialog* embedded(Dialog* dialog)
{
    // Dropping the dialog flag makes it an ordinary child that a layout can place. Closing it must
    // not delete it either, since it is part of the page.
    dialog->setWindowFlags(Qt::Widget);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    return dialog;
}

QWidget* friendsPage(DisTestEnv* env)
{
    // Kept for the life of the gallery: the account stays signed in.
    static DisTestAccount account(env);
    // A failed sign-in is only logged; the page is still built from the store.
    if (!account.signIn(Own))
        qWarning("Could not sign in against the fakes");

    DisStoreFixture store(g_disClient->dbPath());
    const struct {
        quint64 id;
        const char* name;
        const char* discrim;
        DisUserStatusCode status;
        int relationship;
        QColor avatar;
    } users[] = {
        {101, "alice", "0420", DisUserStatusCode::Online, 1, QColor(0x3b, 0x82, 0xf6)},
        {102, "bob", "1234", DisUserStatusCode::Idle, 1, QColor(0xe1, 0x1d, 0x48)},
        {103, "carol", "7777", DisUserStatusCode::DoNotDisturb, 1, QColor(0xf5, 0x9e, 0x0b)},
        {104, "dave", "0001", DisUserStatusCode::Offline, 3, QColor(0x10, 0xb9, 0x81)},
        {105, "erin", "5150", DisUserStatusCode::Online, 4, QColor(0x8b, 0x5c, 0xf6)},
        {106, "mallory", "6666", DisUserStatusCode::Offline, 2, QColor(0x64, 0x74, 0x8b)},
    };
    for (const auto& u : users) {
        // All users share one avatar hash, so the id in the path is what gives each a colour of
        // their own: 101 is asked for under /avatars/101/. The hash has to equal the one stored
        // with the user below.
        env->rig.http.route("GET", QStringLiteral("/avatars/%1/%2.webp").arg(u.id).arg(AvatarHash).toUtf8(),
            LoopbackHttpServer::bytes(galleryWebp(u.avatar, 128), "image/webp"));
        store.addUser(FlakeId(u.id), QString::fromUtf8(u.name), QString::fromUtf8(u.discrim), AvatarHash, u.status);
        store.addRelationship(Own, FlakeId(u.id), u.relationship);
    }
    store.addUser(Own, QStringLiteral("me"), QStringLiteral("0042"));
    store.addPrivateChannel(Group, {Own, FlakeId(102)}, true, QStringLiteral("group"));
    // The fixture writes to the database directly, so the change is announced by hand. It names no
    // single row.
    emit g_disClient->disChanges(DisChangeBuilder().overflow());

    auto* page = new QWidget;
    page->setMinimumSize(880, 400);
    auto* layout = new QHBoxLayout(page);

    auto* tab = new QWidget(page);
    auto* tabLayout = new QVBoxLayout(tab);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    auto* view = new DisFriendsView(tab);
    auto* bar = new QToolBar(tab);
    view->tabAddToolBarItems(bar);
    // Picked by position, so this depends on the order of the view's actions. Triggering it runs
    // what a click would.
    view->friendsViewTypeActions().at(2)->trigger(); // Blocked too
    view->listView()->setCurrentKey(FlakeId(103));
    tabLayout->addWidget(bar);
    tabLayout->addWidget(view, 1);
    layout->addWidget(tab, 1);

    auto* dialogs = new QVBoxLayout;
    auto* block = embedded(new DisRelationshipActionDialog(page));
    block->setParameters(Own, FlakeId(106), DisRelationship::Block);
    dialogs->addWidget(block);
    auto* picker = embedded(new DisFriendsPicker(page));
    picker->setAsPickerForGroupChannel(Own, Group);
    // Selects the first row without making it current.
    picker->listView()->selectionModel()->select(picker->model()->index(0), QItemSelectionModel::Select);
    dialogs->addWidget(picker, 1);
    layout->addLayout(dialogs);
    return page;
}

const GalleryPage registered(QStringLiteral("friends"), friendsPage);

} // namespace page_friends
