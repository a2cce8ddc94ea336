// The user profile window's content for a streaming user.

#include "GalleryPages.h"
#include "GalleryServices.h"

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisClient.h"
#include "discord/ui/DisUserProfile.h"

#include <QtCore/QBuffer>
#include <QtGui/QImageWriter>

namespace page_profile {

// Fills one user's row, including the streamed game, and points a profile view at it. The id and
// the avatar hash appear in both the HTTP route and the row, and the two must agree for the
// picture to load.
const FlakeId User(175928847299117063ull);
const QString AvatarHash = QStringLiteral("0123456789abcdef0123456789abcdef");

QWidget* profilePage(DisTestEnv* env)
{
    env->rig.http.route("GET", QStringLiteral("/avatars/%1/%2.webp").arg(User.toString(), AvatarHash).toUtf8(),
        LoopbackHttpServer::bytes(galleryWebp(QColor(0x3b, 0x82, 0xf6)), "image/webp"));
    DisStoreFixture store(g_disClient->dbPath());
    store.addUser(User, QStringLiteral("alice"), QStringLiteral("0420"), AvatarHash, DisUserStatusCode::Online);
    // The game goes in by a direct update after addUser() has made the row. The id in the
    // statement is User written out again, so both have to change together.
    store.exec("update user set game_name = 'Speedrun Any%', game_url = 'https://twitch.tv/alice' "
               "where id = 175928847299117063");
    auto* view = new DisUserProfileView(nullptr);
    view->setUserId(User);
    return view;
}

const GalleryPage registered(QStringLiteral("profile"), profilePage);

} // namespace page_profile
