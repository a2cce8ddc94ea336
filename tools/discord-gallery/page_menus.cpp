// The Discord context menus and the invite windows, grabbed into one page:
// a member menu with its Moderation submenu, a message menu, an emoji menu,
// and the accept and creation windows.

#include "GalleryPages.h"
#include "GalleryServices.h"

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "core/MoxDataPaths.h"
#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisContextMenus.h"
#include "discord/ui/DisInviteViews.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

namespace page_menus {

// Takes pictures of menus and windows and lays them out in a grid, since each of them is a
// top-level window of its own. The store, the emoji cache and the HTTP replies are filled first,
// then the session is identified and the empty slots are made. A timer then opens the menus and
// windows, and further timers grab each one into its slot and hide or close it. The ids below link
// the stored rows, the routes and the menu calls.
const FlakeId Own(100);
const FlakeId Alice(101);
const FlakeId Guild(200);
const FlakeId ModRole(300);
const FlakeId Text(400);
const FlakeId Emoji(600);
const FlakeId Message(1000);

// Paints a disc of the given colour, 240 wide with a margin of 8 on each side, with a simple face
// if asked, and encodes it through galleryWebp.
QByteArray webp(QColor color, bool face)
{
    QImage img(256, 256, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it must be cleared before the disc is drawn; the
    // corners stay transparent.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    p.drawEllipse(8, 8, 240, 240);
    if (face) {
        p.setBrush(Qt::black);
        p.drawEllipse(70, 80, 30, 40);
        p.drawEllipse(156, 80, 30, 40);
        p.setPen(QPen(Qt::black, 14, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // From 200 over 140 degrees the arc ends at 340 and passes the bottom at 270, which makes
        // a smile.
        p.drawArc(60, 90, 136, 110, 200 * 16, 140 * 16);
    }
    p.end();
    return galleryWebp(img);
}

// One reply body serves both looking up and creating an invite; just the code differs. It is
// inserted without escaping, so it must be plain text.
QByteArray inviteJson(const char* code)
{
    return QStringLiteral(R"({"code":"%1","guild":{"id":"999","name":"Tea & Cake Club"},)"
                          R"("channel":{"id":"998","name":"welcome"}})")
        .arg(QLatin1String(code))
        .toUtf8();
}

// The emoji picture goes into the emoji disk cache first, so nothing is
// fetched from outside.
void seedEmojiCache()
{
    const QString path = MoxDataPaths::appDataPathCreated() + QDir::separator() + QStringLiteral("discord_emoji.moxdb");
    sqlite3* db = MoxSql::openDbWithSchemaAndUserVersion(path,
        "PRAGMA synchronous=OFF;\nCREATE TABLE emoji_image (id int PRIMARY KEY, image_data blob);\n", 2);
    {
        // "replace" lets the page run again on a cache that already holds this id, where an insert
        // would fail on the primary key. The inner block ends the statement's life before the
        // database is closed.
        MoxStmt st(db, "replace into emoji_image (id, image_data) values (?, ?)");
        st.bind(1, Emoji);
        st.bind(2, webp(QColor(0xf5, 0xc5, 0x42), true));
        st.step();
    }
    MoxSql::closeDb(db);
}

void fillStore(DisTestEnv* env)
{
    // The cache is filled before any menu can ask for the emoji picture.
    seedEmojiCache();
    DisStoreFixture store(g_disClient->dbPath());
    const QString avatar = QStringLiteral("0123456789abcdef0123456789abcdef");
    env->rig.http.route("GET", QStringLiteral("/avatars/101/%1.webp").arg(avatar).toUtf8(),
        LoopbackHttpServer::bytes(webp(QColor(0x3b, 0x82, 0xf6), false), "image/webp"));
    // The code abc123 must match the one in the link given to the accept window. The 400 in the
    // next route is the value of Text, the channel given to the creation window.
    env->rig.http.route("GET", "/api/v6/invite/abc123", LoopbackHttpServer::json(inviteJson("abc123")));
    env->rig.http.route("POST", "/api/v6/channels/400/invites", LoopbackHttpServer::json(inviteJson("Zx9qT2")));

    store.addUser(Own, QStringLiteral("me"), QStringLiteral("0001"));
    store.addUser(Alice, QStringLiteral("alice"), QStringLiteral("0420"), avatar, DisUserStatusCode::Online);
    store.addGuild(Guild, QStringLiteral("Gallery Guild"), QString(), Own);
    store.addRole(Guild, ModRole, QStringLiteral("Moderators"), 0x2e9e5b, 2, 0x2000);
    store.addMember(Guild, Own);
    store.addMember(Guild, Alice, QStringLiteral("Alice (mod)"), {ModRole});
    store.addGuildTextChannel(Guild, Text, QStringLiteral("general"));
    store.addMessage(Message, Text, Alice, QStringLiteral("hello there"));
    // The SQL spells out the values of Emoji (600) and ModRole (300), so they must change along
    // with the constants.
    store.exec("insert into emoji (id, name) values (600, 'blobwave')");
    store.exec("insert into emoji_role (emoji_id, role_id) values (600, 300)");
    store.addRelationship(Own, Alice, 1);
}

// Returns the inner picture label, not the box that goes into the grid, so that a later grab can
// fill it. The caption stays above it.
QLabel* captionedSlot(QGridLayout* grid, int row, int col, const QString& caption, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(new QLabel(caption, box));
    auto* shot = new QLabel(box);
    shot->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    v->addWidget(shot, 1);
    grid->addWidget(box, row, col, Qt::AlignLeft | Qt::AlignTop);
    return shot;
}

// Pops `menu` up, lets it lay out, then copies its picture into `into`.
void grabMenu(QMenu* menu, QLabel* into, const QPoint& at)
{
    // popup() returns at once, unlike exec(), so the caller can go on to open the next menu while
    // this one waits to be grabbed.
    menu->popup(at);
    QTimer::singleShot(400, into, [menu, into] {
        into->setPixmap(menu->grab());
        menu->hide();
        // The menu is freed when control is back in the event loop, after the picture has been
        // copied, so the caller must not use it past that point.
        menu->deleteLater();
    });
}

void grabWindow(QWidget* window, QLabel* into)
{
    window->show();
    // The window needs the event loop to lay out and paint, so the grab waits 700 ms. With the
    // label as context, nothing is grabbed into a label that is gone.
    QTimer::singleShot(700, into, [window, into] {
        into->setPixmap(window->grab());
        window->close();
    });
}

QWidget* menusPage(DisTestEnv* env)
{
    fillStore(env);
    env->rig.identifySession(Own);

    auto* page = new QWidget;
    page->setMinimumSize(1180, 640);
    auto* grid = new QGridLayout(page);
    QLabel* member = captionedSlot(grid, 0, 0, QStringLiteral("Member menu"), page);
    QLabel* moderation = captionedSlot(grid, 0, 1, QStringLiteral("Moderation"), page);
    QLabel* message = captionedSlot(grid, 0, 2, QStringLiteral("Message menu"), page);
    QLabel* emoji = captionedSlot(grid, 0, 3, QStringLiteral("Emoji menu"), page);
    QLabel* accept = captionedSlot(grid, 1, 0, QStringLiteral("Accept invite"), page);
    QLabel* create = captionedSlot(grid, 1, 1, QStringLiteral("Create invite"), page);
    // Column 4 and row 2 hold no widget. They take the spare space, which keeps the slots together
    // at the top left.
    grid->setColumnStretch(4, 1);
    grid->setRowStretch(2, 1);

    // Runs after the page has been returned. The slots are captured by value as pointers; they are
    // descendants of page, which is also the context, so the lambda does not run once they are
    // gone.
    QTimer::singleShot(100, page, [=] {
        QMenu* memberMenu = DisContextMenus::createGuildUserContextMenu(page, Own, Guild, Alice);
        grabMenu(memberMenu, member, QPoint(0, 0));
        // Each action with a submenu is popped up and grabbed into the same slot, so with several
        // submenus the last grab would stay.
        for (QAction* a : memberMenu->actions()) {
            if (!a->menu())
                continue;
            QPointer<QMenu> sub(a->menu());
            sub->popup(QPoint(300, 0));
            // The 300 ms are shorter than the 400 ms in grabMenu, so the submenu is copied before
            // its parent menu is hidden and deleted. The QPointer turns null if the submenu is
            // destroyed earlier.
            QTimer::singleShot(300, moderation, [moderation, sub] {
                if (sub)
                    moderation->setPixmap(sub->grab());
            });
        }
        grabMenu(DisContextMenus::createChannelMessageContextMenu(page, Own, Text, Message), message, QPoint(600, 0));
        // This menu starts out empty and has the emoji items added to it, while the other two are
        // returned ready-made by their create functions.
        auto* emojiMenu = new QMenu(page);
        DisContextMenus::addDiscordEmojiMenuItems(emojiMenu, Emoji, QStringLiteral("blobwave"));
        grabMenu(emojiMenu, emoji, QPoint(900, 0));

        auto* acceptWindow = new DisInviteAcceptPopWindow;
        acceptWindow->setOwnUserId(Own);
        acceptWindow->setInviteLinkString(QStringLiteral("https://discord.gg/abc123"));
        grabWindow(acceptWindow, accept);
        auto* createWindow = new DisGuildInviteCreationPopWindow;
        createWindow->setOwnUserAndChannelId(Own, Text);
        grabWindow(createWindow, create);
    });
    return page;
}

const GalleryPage registered(QStringLiteral("menus"), menusPage);

} // namespace page_menus
