// The accounts tab with one Discord account connected to the fakes.

#include "GalleryPages.h"

#include "support/DisTestEnv.h"

#include "discord/ui/DisManager.h"
#include "shell/MoxAcctsView.h"

#include <QtCore/QBuffer>
#include <QtCore/QTimer>
#include <QtGui/QImageWriter>
#include <QtWidgets/QTreeView>

namespace page_accounts {

const FlakeId Alice(175928847299117063);

QWidget* accountsPage(DisTestEnv* env)
{
    using FakeEtf::Term;
    // The same hash appears in the route and in the user data below; if they differed, the avatar
    // request would miss the route.
    const QString avatar = QStringLiteral("0123456789abcdef0123456789abcdef");
    QImage img(256, 256, QImage::Format_ARGB32);
    img.fill(QColor(0x3b, 0x82, 0xf6));
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QImageWriter(&buf, "webp").write(img);
    env->rig.http.route("GET", QStringLiteral("/avatars/%1/%2.webp").arg(Alice.toString(), avatar).toUtf8(),
        LoopbackHttpServer::bytes(bytes, "image/webp"));
    // The gateway's answer has to be in place before connectWithAccount(), since it is sent as
    // soon as the client identifies.
    env->rig.gateway.readyOnIdentify = true;
    env->rig.gateway.readyData = Term::map({
        {Term::bin("session_id"), Term::bin("gallery")},
        {Term::bin("user"),
            Term::map({{Term::bin("id"), Term::bin(Alice.toString().toUtf8())},
                {Term::bin("username"), Term::bin("alice")}, {Term::bin("discriminator"), Term::bin("0420")},
                {Term::bin("avatar"), Term::bin(avatar.toUtf8())}})},
        {Term::bin("guilds"), Term::emptyList()},
    });
    g_disManager->createAccountWithToken(QStringLiteral("gallery-token"));
    // This second account is never told to connect, so the tab shows both kinds side by side.
    g_disManager->createAccountWithToken(QStringLiteral("second-token"));
    g_disManager->connectWithAccount(g_disManager->accounts().first());

    auto* view = new MoxAcctsView;
    QTreeView* tree = view->treeView();
    // Runs once the event loop does, after this function has returned. With the view as context,
    // the call is dropped if the view is destroyed first.
    QTimer::singleShot(0, view, [tree] {
        tree->expandAll();
        const QModelIndex group = tree->model()->index(0, 0);
        // Selects the first child of the first top-level row, which is an account inside its
        // group.
        tree->setCurrentIndex(tree->model()->index(0, 0, group));
    });
    return view;
}

// Constructed during static initialisation, so the name is known before main() looks up the page.
const GalleryPage registered(QStringLiteral("accounts"), accountsPage);

} // namespace page_accounts
