// The bottom bar's own-account button on a Discord tab: avatar, name,
// discriminator and status dot, at two heights, with the discriminator
// preference off and on.

#include "GalleryPages.h"
#include "GalleryServices.h"

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "core/gui/MoxSettings.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisManager.h"
#include "sidebar/MoxOwnUserStatusButton.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace page_ownstatus {

// Shows four copies of the own-account button, two heights for each setting of a preference that
// is global to the program. The button subclass swaps that global in around its own painting, so
// both settings can stand on one page. Before any button exists, the avatar route, the account,
// its session and the user's row are set up, all tied together by the same id, token and avatar
// hash.
const FlakeId Own(42);

// Draws with the discriminator preference it was given.
class DiscrimButton : public MoxOwnUserStatusButton {
public:
    DiscrimButton(bool discrim, QWidget* parent) : MoxOwnUserStatusButton(parent), m_discrim(discrim) {}

protected:
    // The base class reads the global while it paints, so the value is exchanged just for that
    // call and then put back. Other widgets keep seeing the real preference.
    void paintEvent(QPaintEvent* event) override
    {
        const bool was = g_preferences->display_discriminator;
        g_preferences->display_discriminator = m_discrim;
        MoxOwnUserStatusButton::paintEvent(event);
        g_preferences->display_discriminator = was;
    }

private:
    bool m_discrim;
};

QWidget* ownStatusPage(DisTestEnv* env)
{
    const QString avatar = QStringLiteral("0123456789abcdef0123456789abcdef");
    // The path has to be made of the same id and hash as the user row below, or the avatar request
    // finds no picture.
    env->rig.http.route("GET", QStringLiteral("/avatars/42/%1.webp").arg(avatar).toUtf8(),
        LoopbackHttpServer::bytes(galleryWebp(QColor(0xe8, 0x6a, 0x3c)), "image/webp"));
    g_disManager->createAccountWithToken(QStringLiteral("gallery-token"));
    env->rig.identifySession(Own, QStringLiteral("gallery-token"));
    {
        // The inner block closes the fixture's store before the buttons are created.
        DisStoreFixture store(g_disClient->dbPath());
        store.addUser(Own, QStringLiteral("ada"), QStringLiteral("1815"), avatar, DisUserStatusCode::DoNotDisturb);
    }
    auto* page = new QWidget;
    page->setMinimumWidth(320);
    auto* layout = new QVBoxLayout(page);
    // Two settings times two heights give four buttons under two labels.
    for (const bool discrim : {false, true}) {
        layout->addWidget(new QLabel(discrim ? QStringLiteral("Discriminator shown:")
                                             : QStringLiteral("A Discord tab (discriminator hidden):")));
        for (const int height : {24, 36}) {
            auto* button = new DiscrimButton(discrim, page);
            button->setFixedSize(220, height);
            button->setNavLoc(MoxNavLoc::discordChannel(FlakeId(7)));
            layout->addWidget(button);
        }
    }
    layout->addStretch();
    return page;
}

const GalleryPage registered(QStringLiteral("ownstatus"), ownStatusPage);

} // namespace page_ownstatus
