// The chat input: "@al" typed in a guild channel with its user list open,
// and a slow-mode channel's disabled box.

#include "GalleryPages.h"
#include "GalleryServices.h"

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisClient.h"
#include "discord/ui/DisChatInputTextEdit.h"

#include <QtCore/QBuffer>
#include <QtCore/QTimer>
#include <QtGui/QImageWriter>
#include <QtTest/QTest>
#include <QtTest/qtest_gui.h>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace page_input {

// Shows two chat inputs on one page, one in a normal channel and one in a channel with a rate
// limit. The store is filled first, then the widgets are built and pointed at their channels. The
// rest happens on timers once the event loop runs: one types the text into the first input, and a
// repeating one copies the completer's pop-up into a label. The ids below tie the stored rows to
// the widgets' parameters.
const FlakeId Own(100);
const FlakeId Guild(200);
const FlakeId General(400);
const FlakeId Slow(401);

void fillStore(DisTestEnv* env)
{
    DisStoreFixture store(g_disClient->dbPath());
    const QString avatar = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Only alice is stored with an avatar hash, so one route is enough; its path repeats her id,
    // 101.
    env->rig.http.route("GET", QStringLiteral("/avatars/101/%1.webp").arg(avatar).toUtf8(),
        LoopbackHttpServer::bytes(galleryWebp(QColor(0x3b, 0x82, 0xf6)), "image/webp"));
    store.addGuild(Guild, QStringLiteral("Gallery Guild"));
    store.addRole(Guild, FlakeId(300), QStringLiteral("Moderators"), 0x2e9e5b, 3);
    store.addRole(Guild, FlakeId(301), QStringLiteral("Crimson"), 0xd83c3e, 2);
    store.addRole(Guild, FlakeId(302), QStringLiteral("Shadow"), 0x36393f, 1);
    store.addUser(Own, QStringLiteral("me"), QStringLiteral("0001"));
    // The names test the filter for "al": alice, alan and albert start with it, sally has it
    // inside, and bob lacks it.
    store.addUser(FlakeId(101), QStringLiteral("alice"), QStringLiteral("1234"), avatar, DisUserStatusCode::Online);
    store.addUser(FlakeId(102), QStringLiteral("alan"), QStringLiteral("0420"), QString(), DisUserStatusCode::Idle);
    store.addUser(FlakeId(103), QStringLiteral("albert"), QStringLiteral("7777"), QString(),
        DisUserStatusCode::DoNotDisturb);
    store.addUser(FlakeId(104), QStringLiteral("sally"), QStringLiteral("0001"), QString(), DisUserStatusCode::Offline);
    store.addUser(FlakeId(105), QStringLiteral("bob"), QStringLiteral("5555"), QString(), DisUserStatusCode::Online);
    store.addMember(Guild, Own);
    store.addMember(Guild, FlakeId(101), QString(), {FlakeId(301)});
    store.addMember(Guild, FlakeId(102), QString(), {FlakeId(300)});
    store.addMember(Guild, FlakeId(103));
    store.addMember(Guild, FlakeId(104), QString(), {FlakeId(302)});
    store.addMember(Guild, FlakeId(105));
    store.addGuildTextChannel(Guild, General, QStringLiteral("general"));
    store.addGuildTextChannel(Guild, Slow, QStringLiteral("slow-chat"), 1);
    // The rate limit is written with plain SQL after the channel row exists, since an update
    // before that would match no row. The 401 is the value of Slow, so the two must change
    // together.
    store.exec("update guild_channel set rate_limit_per_user = 30 where id = 401");
    store.addMessage(FlakeId(900), General, FlakeId(102), QStringLiteral("hello"));
}

QWidget* inputPage(DisTestEnv* env)
{
    fillStore(env);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("#general, \"@al\" typed; the user list it opens:")));
    auto* input = new DisChatInputTextEdit(page);
    input->setParams(Own, General);
    input->setFixedHeight(48);
    layout->addWidget(input);
    // The list is a pop-up window of its own; a copy of it shows here.
    auto* popupCopy = new QLabel(page);
    popupCopy->setMinimumHeight(110);
    popupCopy->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(popupCopy);
    layout->addWidget(new QLabel(QStringLiteral("#slow-chat, slow mode:")));
    auto* slow = new DisChatInputTextEdit(page);
    slow->setParams(Own, Slow);
    slow->setFixedHeight(48);
    layout->addWidget(slow);
    layout->addStretch();

    // The page has not been returned yet, let alone shown, so focus and typing wait 200 ms. The
    // keys go in as separate key events, so the input sees "@", "@a" and "@al" in turn as a user
    // would type them. With input as the context object, the call is dropped if the widget is
    // gone.
    QTimer::singleShot(200, input, [input] {
        input->setFocus();
        QTest::keyClicks(input, QStringLiteral("@al"));
    });
    auto* copier = new QTimer(page);
    QObject::connect(copier, &QTimer::timeout, popupCopy, [input, popupCopy] {
        // The completer is looked up by object name on each tick and may be absent, hence the null
        // check. While the pop-up is hidden the label keeps its last picture.
        auto* completer = input->findChild<QCompleter*>(QStringLiteral("userCompleter"));
        if (completer && completer->popup()->isVisible())
            popupCopy->setPixmap(completer->popup()->grab());
    });
    // The timer repeats every 100 ms, so a pop-up that opens late or changes its content is still
    // picked up. It is a child of the page and ends with it.
    copier->start(100);
    return page;
}

const GalleryPage registered(QStringLiteral("input"), inputPage);

} // namespace page_input
