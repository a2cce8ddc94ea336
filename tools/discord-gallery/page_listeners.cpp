// Members drawn through user listeners.

#include "GalleryPages.h"
#include "GalleryServices.h"

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisClient.h"
#include "discord/ui/DisListen.h"
#include "discord/ui/DisPaintUtils.h"

#include <QtCore/QBuffer>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace page_listeners {

// Draws a column of member rows whose data comes from the client's store by way of user listeners.
// The page builder fills the store and the avatar route first, then creates one UserRow for each
// user id. A row hands its listener the user and guild, and reads the values back from it when
// painting. A change signal from the listener schedules a repaint, so a row keeps no copy of the
// data that could go stale.
const FlakeId Own(100);
const FlakeId Guild(200);

// One member row: avatar with its status circle, then nick or name and the
// discriminator, repainted when the listener reports a change.
class UserRow : public QWidget {
public:
    UserRow(FlakeId user, QWidget* parent) : QWidget(parent), m_listener(this)
    {
        DisListen::UserParams p;
        p.userId = user;
        p.guildId = Guild;
        p.avatarSize = 32;
        p.props = DisListen::UserProps::All;
        m_listener.setParams(p);
        // The slot does not look at what changed, because paintEvent reads all values afresh.
        // update() merges several requests into one paint, so a burst of changes stays cheap.
        connect(&m_listener, &DisUserListener::propertiesChanged, this, [this] { update(); });
        setMinimumSize(260, 40);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QRect avatar(4, 4, 32, 32);
        const SharedImage image = m_listener.userAvatar();
        // Without an image the avatar's place stays blank and the rest of the row is still drawn.
        // The pixmap is scaled to the 32 by 32 target if its size differs.
        if (!image.isNull())
            p.drawPixmap(avatar, image.pixmap());
        // Drawn after the avatar so that it lies on top. The avatar ends at 36 in both directions
        // and the circle runs from 26 to 38, so it sticks out 2 pixels at the lower right.
        DisPaintUtils::drawUserStatusCircle(&p, QRect(26, 26, 12, 12), DisUserStatusCode(m_listener.userStatusCode()));
        // An empty nick falls back to the user name: 101 shows "Alice (mod)", while 102 has no
        // nick and shows "bob".
        const QString name = m_listener.userNick().isEmpty() ? m_listener.userName() : m_listener.userNick();
        // With no valid role colour the painter keeps its default pen, taken from the widget's
        // palette.
        if (m_listener.userRoleColor().isValid())
            p.setPen(m_listener.userRoleColor());
        // Text starts 8 pixels right of the avatar and leaves 4 free at the right edge: at the
        // minimum width of 260 it gets 212 pixels. The two lines, 16 high each, together match the
        // avatar's height.
        p.drawText(QRect(44, 4, width() - 48, 16), Qt::AlignLeft | Qt::AlignVCenter, name);
        // The pen is set again so that the role colour does not carry over to the discriminator.
        p.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        p.drawText(QRect(44, 20, width() - 48, 16), Qt::AlignLeft | Qt::AlignVCenter, m_listener.userDiscrim());
    }

private:
    DisUserListener m_listener;
};

QWidget* listenersPage(DisTestEnv* env)
{
    DisStoreFixture store(g_disClient->dbPath());
    const QString avatar = QStringLiteral("0123456789abcdef0123456789abcdef");
    env->rig.http.route("GET", QStringLiteral("/avatars/101/%1.webp").arg(avatar).toUtf8(),
        LoopbackHttpServer::bytes(galleryWebp(QColor(0x3b, 0x82, 0xf6)), "image/webp"));
    store.addGuild(Guild, QStringLiteral("Gallery Guild"));
    store.addRole(Guild, FlakeId(300), QStringLiteral("Moderators"), 0x2e9e5b, 2);
    store.addUser(FlakeId(101), QStringLiteral("alice"), QStringLiteral("0420"), avatar, DisUserStatusCode::Online);
    store.addUser(FlakeId(102), QStringLiteral("bob"), QStringLiteral("1234"), QString(), DisUserStatusCode::Idle);
    store.addUser(FlakeId(103), QStringLiteral("carol"), QStringLiteral("7777"), QString(),
        DisUserStatusCode::DoNotDisturb);
    store.addUser(FlakeId(104), QStringLiteral("dave"), QStringLiteral("0001"), QString(), DisUserStatusCode::Offline);
    // Only 101 and 102 are added to the guild. The rows for 103 and 104 thus show users that the
    // store knows but that have no member entry there.
    store.addMember(Guild, FlakeId(101), QStringLiteral("Alice (mod)"), {FlakeId(300)});
    store.addMember(Guild, FlakeId(102));

    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("Members through user listeners")));
    for (quint64 id = 101; id <= 104; ++id)
        layout->addWidget(new UserRow(FlakeId(id), page));
    layout->addStretch();
    return page;
}

const GalleryPage registered(QStringLiteral("listeners"), listenersPage);

} // namespace page_listeners
