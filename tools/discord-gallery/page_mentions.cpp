// The mentions tab with two cards, the pinned messages of #general with
// their separators, and a mention notification in the notifications tab.

#include "GalleryPages.h"
#include "GalleryServices.h"

#include "support/DisStoreFixture.h"
#include "support/DisTestAccount.h"
#include "support/DisTestEnv.h"

#include "app/MoxViewHooks.h"
#include "discord/client/DisClient.h"
#include "discord/social/DisMentions.h"
#include "discord/social/DisNotifs.h"
#include "discord/social/DisPinnedMessages.h"
#include "shell/MoxNotifsView.h"

#include <QtCore/QDateTime>
#include <QtGui/QColor>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace page_mentions {

// Sets up a signed-in account, a store with messages and canned replies for mentions and pins,
// then shows three panes next to each other. The order matters: view hooks, notification manager
// and sign-in come first, then the stored rows and routes, then a change signal, and the widgets
// last. The replies and the stored messages take their ids from the same times through at(), so
// both describe the same messages. The notifications do not come from the replies; they are
// created by hand and enabled before their view is built.
const FlakeId Own(42);
const FlakeId Bob(70);
const FlakeId Alpha(71);
const FlakeId Guild(900);
const FlakeId General(500);
const FlakeId Dm(600);
const QString AvatarHash = QStringLiteral("0123456789abcdef0123456789abcdef");

// Makes a message id from a time on one fixed day. Equal arguments give equal ids, which ties a
// reply to its stored row, as with at(9, 41) below. UTC keeps the ids the same in every time zone.
FlakeId at(int hour, int minute)
{
    return DisStoreFixture::idAt(QDateTime(QDate(2026, 12, 14), QTime(hour, minute), Qt::UTC));
}

// Builds one message object in the form the service sends. The texts go in without JSON escaping,
// so name and content must not hold quotes or backslashes. The arguments are replaced in a single
// pass, so a percent sign with a digit in the content is left alone.
QByteArray message(FlakeId id, FlakeId channel, FlakeId author, const char* name, const char* content, bool pinned)
{
    return QStringLiteral(R"({"id":"%1","channel_id":"%2","type":0,"content":"%3","pinned":%4,)"
                          R"("author":{"id":"%5","username":"%6","discriminator":"0001","avatar":"%7"}})")
        .arg(id.toString(), channel.toString(), QLatin1String(content), QLatin1String(pinned ? "true" : "false"),
            author.toString(), QLatin1String(name), AvatarHash)
        .toUtf8();
}

// Wraps a widget in a box with a caption above it. The box takes over as parent of w, and the
// stretch of 1 gives w the spare height. The box itself has no parent until the caller adds it to
// a layout.
QWidget* titled(const QString& title, QWidget* w)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(title, box));
    w->setParent(box);
    layout->addWidget(w, 1);
    return box;
}

QWidget* mentionsPage(DisTestEnv* env)
{
    MoxViewHooks::install();
    // The manager is global and may already exist, so it is created only when missing. The
    // notifications and their view further down come after it.
    if (!MoxNotif::g_moxNotifManager)
        MoxNotif::createGlobalData();
    // Being static, the account is built on the first call and lives on after this function
    // returns, so the session outlasts the builder. Later calls reuse it with the first env.
    static DisTestAccount account(env);
    // A failed sign-in is logged and the page is built all the same.
    if (!account.signIn(Own))
        qWarning("Could not sign in against the fakes");

    DisStoreFixture store(g_disClient->dbPath());
    store.addUser(Own, QStringLiteral("me"), QStringLiteral("0042"), AvatarHash);
    store.addUser(Bob, QStringLiteral("bob"), QStringLiteral("0070"), AvatarHash, DisUserStatusCode::Online);
    store.addUser(Alpha, QStringLiteral("alpha"), QStringLiteral("0071"), AvatarHash, DisUserStatusCode::Idle);
    for (const auto& u : {std::make_pair(Own, QColor(0x3b, 0x82, 0xf6)), std::make_pair(Bob, QColor(0xe1, 0x1d, 0x48)),
             std::make_pair(Alpha, QColor(0x10, 0xb9, 0x81))}) {
        env->rig.http.route("GET", QStringLiteral("/avatars/%1/%2.webp").arg(u.first.toString(), AvatarHash).toUtf8(),
            LoopbackHttpServer::bytes(galleryWebp(u.second, 128), "image/webp"));
    }
    store.addGuild(Guild, QStringLiteral("Test Guild"));
    store.addGuildTextChannel(Guild, General, QStringLiteral("general"));
    store.addPrivateChannel(Dm, {Own, Alpha});
    // The newer message, 10:05, comes before the one of 9:41. The 42 in the texts is the id in
    // Own, which makes them mentions of the signed-in user.
    env->rig.http.route("GET", "/api/v6/users/@me/mentions",
        LoopbackHttpServer::json("[" + message(at(10, 5), Dm, Alpha, "alpha", "<@42> ping me when you are back", false)
            + "," + message(at(9, 41), General, Bob, "bob", "<@42> could you look at the release notes?", false)
            + "]"));
    // The 500 in the path is the value of General, the channel given to the pins widget below; if
    // they differ, this route is not hit.
    env->rig.http.route("GET", "/api/v6/channels/500/pins",
        LoopbackHttpServer::json("[" + message(at(8, 2), General, Bob, "bob", "Meeting notes are in the wiki", true)
            + "," + message(at(7, 30), General, Own, "me", "Welcome to #general, read the rules first", true) + "]"));
    // The mentioned messages, as the gateway would have stored them.
    store.addMessage(at(9, 41), General, Bob, QStringLiteral("<@42> could you look at the release notes?"));
    store.addMessage(at(10, 5), Dm, Alpha, QStringLiteral("<@42> ping me when you are back"));
    // Sign-in came before these rows were written, so the change is announced once they are all in
    // place and before the page's widgets exist. It is sent as an overflow instead of naming rows.
    emit g_disClient->disChanges(DisChangeBuilder().overflow());

    auto* page = new QWidget;
    page->setMinimumSize(1420, 480);
    auto* layout = new QHBoxLayout(page);
    layout->addWidget(titled(QStringLiteral("Mentions"), new DisMentionsTab(nullptr)), 1);

    auto* pins = new DisPinnedMessages(nullptr);
    pins->setOwnUserId(Own);
    pins->setChannelId(General);
    layout->addWidget(titled(pins->windowTitle(), pins), 1);

    auto* notif = new DisMsgNotif(page);
    DisNotifs::MsgNotifParams p;
    p.type = DisNotifs::MsgNotifType::Mention;
    p.channelId = General;
    p.authorId = Bob;
    p.ownUserId = Own;
    p.text = QStringLiteral("<@42> could you look at the release notes?");
    notif->setParams(p);
    notif->setEnabled(true);
    auto* dm = new DisMsgNotif(page);
    // The same struct is used again with the fields that differ replaced; ownUserId carries over
    // from the first notification.
    p.type = DisNotifs::MsgNotifType::PrivateMessage;
    p.channelId = Dm;
    p.authorId = Alpha;
    p.text = QStringLiteral("ping me when you are back");
    dm->setParams(p);
    dm->setEnabled(true);
    layout->addWidget(titled(QStringLiteral("Notifications"), new MoxNotifsView(nullptr)), 1);
    return page;
}

const GalleryPage registered(QStringLiteral("mentions"), mentionsPage);

} // namespace page_mentions
