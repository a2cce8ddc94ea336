// The world, team, user, emoji image, channel and unread observers on the
// fixture workspace of SkTestWorld: what they show at once, when they
// register, how conversation names are built and coalesced, and that
// callbacks may destroy observers in the middle of a dispatch.
#include "support/SkTestWorld.h"
#include "support/TimerFire.h"

#include "slack/model/SkManagerPriv.h"
#include "slack/model/SkObs.h"

#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <limits>
#include <memory>

namespace tst_sk_obs {
namespace {

using namespace SkMngImpl;
using Sk::Obs::Chan;
using Sk::Obs::User;

namespace {

SkManagerPrivate* priv()
{
    return g_managerPriv;
}

SkRelayImpl::RelayMaps& relays()
{
    return g_managerPriv->relays;
}

SkId id(const char* text)
{
    return SkId::literal(text);
}

// The registrations under one key.
template <typename K, typename V>
size_t under(const RelayUtil::MapGenStore<K, V>& store, const K& key)
{
    return size_t(std::distance(store.lower_bound(key), store.upper_bound(key)));
}

size_t usersOf(SkWorld w, SkId user)
{
    return under(relays().users, SkRelayImpl::InWorld<SkId>{w, user});
}

// The image dispenser with every request recorded; avatars and emoji
// images come back as the placeholder.
class RecDispenser : public SkImageDispenser {
public:
    using SkImageDispenser::SkImageDispenser;
    Sk::TeamIconPeekResult peekTeamIcon(const Sk::TeamIconKey& key) override
    {
        peeks.append(key);
        return Sk::TeamIconPeekResult();
    }
    Sk::ImageGetResult getTeamIcon(const Sk::TeamIconFetchParams& p) override
    {
        iconFetches.append(p);
        return Sk::ImageGetResult();
    }
    Sk::ImageGetResult getUserAvatar(const Sk::UserAvatarFetchParams& p) override
    {
        avatarGets.append(p);
        return Sk::ImageGetResult{2, placeholder};
    }
    Sk::ImageGetResult getCustomEmojiImage(const Sk::CustEmojiImgFetchParams& p) override
    {
        emojiGets.append(p);
        return Sk::ImageGetResult{2, placeholder};
    }

    QVector<Sk::TeamIconKey> peeks;
    QVector<Sk::TeamIconFetchParams> iconFetches;
    QVector<Sk::UserAvatarFetchParams> avatarGets;
    QVector<Sk::CustEmojiImgFetchParams> emojiGets;
    SharedImage placeholder{new SharedImageData(QSize(1, 1))};
};
RecDispenser* g_disp = nullptr;
SkImageDispenser* makeRecDispenser(QObject* parent)
{
    return g_disp = new RecDispenser(parent);
}

// The fixture workspace on a started test world; 0 when it did not come up.
SkWorld fixtureWorld(SkTestWorld& tw)
{
    return tw.start() ? tw.addFixtureWorld() : 0;
}

// Callback counters, keyed by the handle: a handle made after another one
// went may take its address, so the records are forgotten in between.
QHash<const void*, int> g_calls;
QHash<const void*, int> g_lastProps;
QHash<const void*, bool> g_lastImage;

void forgetCalls()
{
    g_calls.clear();
    g_lastProps.clear();
    g_lastImage.clear();
}

void onWorld(Sk::Obs::World* o, Sk::Obs::World::Props p)
{
    ++g_calls[o];
    g_lastProps[o] = p;
}
void onTeam(Sk::Obs::Team* o, Sk::Obs::Team::Props p, bool icon)
{
    ++g_calls[o];
    g_lastProps[o] = p;
    g_lastImage[o] = icon;
}
void onUser(User* o, User::Props p, bool avatar)
{
    ++g_calls[o];
    g_lastProps[o] = p;
    g_lastImage[o] = avatar;
}
void onChan(Chan* o, Chan::Props p)
{
    ++g_calls[o];
    g_lastProps[o] = p;
}
void onFat(Sk::Obs::FatChan* o, Sk::Obs::FatChan::Props p, bool image)
{
    ++g_calls[o];
    g_lastProps[o] = p;
    g_lastImage[o] = image;
}
void onEmoji(Sk::Obs::CustEmojiImg* o)
{
    ++g_calls[o];
}
void onCount(Sk::Obs::UnreadCount* o)
{
    ++g_calls[o];
}

// A view's row: a conversation with its unread count.
struct Row {
    Chan chan;
    Sk::Obs::UnreadCount count;
};
std::vector<std::unique_ptr<Row>>* g_rows = nullptr;
int g_rowCalls = 0;

// The first row called destroys every other row.
void onRowCount(Sk::Obs::UnreadCount* c)
{
    ++g_rowCalls;
    for (auto& r : *g_rows) {
        if (r && &r->count != c)
            r.reset();
    }
}

// A user observer whose callback destroys every row.
void onUserDestroyingRows(User*, User::Props, bool)
{
    ++g_rowCalls;
    for (auto& r : *g_rows)
        r.reset();
}

// A row's channel callback that destroys the row itself.
void onChanDestroyingOwnRow(Chan* c, Chan::Props)
{
    ++g_rowCalls;
    for (auto& r : *g_rows) {
        if (r && &r->chan == c)
            r.reset();
    }
}

} // namespace

class TestSkObs : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        forgetCalls();
        g_rowCalls = 0;
    }
    void cleanup() { SkManagerHooks::setImageDispenserFactory(nullptr); }

    // The world's facts at once; a world observer without props is never
    // registered nor called, and the net state is snapshot through the
    // state table whatever the moment.
    void worldSnapshots()
    {
        SkTestWorld tw;
        QVERIFY(tw.start());
        SkManager* m = tw.manager();
        const SkWorld w = tw.addFixtureWorld();
        QVERIFY(w);
        FullSession* s = getSessionForWorld(w);

        QCOMPARE(Sk::getWorldUser(w), id("U1"));
        QCOMPARE(Sk::getWorldTeam(w), id("T1"));
        QCOMPARE(Sk::getWorldCache(w), s->cache);
        QCOMPARE(Sk::getWorldWspaceInfo(w).hash(), s->sess->wspaceInfo().hash());
        QVERIFY(Sk::getWorldUser(w + 1).isNull());
        QVERIFY(!Sk::getWorldCache(0));

        Sk::Obs::World all;
        all.setCallback(onWorld);
        all.setParams(w, 1 | 2 | 4 | 8);
        QCOMPARE(all.user(), id("U1"));
        QCOMPARE(all.team(), id("T1"));
        QCOMPARE(int(all.netState()), 2);
        QCOMPARE(all.wspaceInfo().hash(), s->sess->wspaceInfo().hash());
        Sk::Obs::World teamOnly;
        teamOnly.setParams(w, 2);
        QVERIFY(teamOnly.user().isNull());
        QCOMPARE(teamOnly.wspaceInfo().hash(), Sk::WspaceInfo().hash());

        Sk::Obs::World silent;
        silent.setCallback(onWorld);
        silent.setParams(w, 0);
        QCOMPARE(relays().worlds.size(), size_t(2));

        QMap<int, int> netAt;
        connect(m, &SkManager::sessConnStateChanged, this, [&](const Sk::MngSessId&, const Sk::ConnState& st) {
            Sk::Obs::World o;
            o.setParams(w, 4);
            netAt[int(st)] = o.netState();
        });
        tw.rig.slack.drop();
        QVERIFY(tw.rig.waitUntil([&] { return netAt.contains(4) && netAt.contains(2); }));
        m->sessCloseConn(tw.sessOf(w));
        QVERIFY(tw.rig.waitUntil([&] { return netAt.contains(0); }));
        const QMap<int, int> expected{{0, 0}, {2, 2}, {3, 3}, {4, 2}};
        if (netAt.contains(1)) // a reconnect may pass through Connecting
            QCOMPARE(netAt.take(1), 1);
        QCOMPARE(netAt, expected);
        QVERIFY(g_calls.value(&all) > 0);
        QCOMPARE(g_calls.value(&silent), 0);
    }

    // A team's name at once; the icon is looked for and fetched only when a
    // size is asked for, and reaches the observer when it arrives.
    void teamNameAndIcon()
    {
        SkManagerHooks::setImageDispenserFactory(makeRecDispenser);
        SkTestWorld tw;
        const SkWorld w = fixtureWorld(tw);
        QVERIFY(w);

        Sk::Obs::Team named;
        named.setCallback(onTeam);
        named.setParams(w, id("T1"), 1, 0);
        QCOMPARE(named.name(), QStringLiteral("Acme"));
        QCOMPARE(relays().teams.size(), size_t(1));
        QCOMPARE(relays().teamIcons.size(), size_t(0));
        QVERIFY(g_disp->peeks.isEmpty());

        Sk::Obs::Team icon;
        icon.setCallback(onTeam);
        icon.setParams(w, id("T1"), 0, 32);
        QVERIFY(icon.name().isEmpty());
        QCOMPARE(relays().teamIcons.size(), size_t(1));
        QCOMPARE(g_disp->peeks.size(), 1);
        QCOMPARE(g_disp->iconFetches.size(), 1);
        QCOMPARE(g_disp->iconFetches[0].size, 32);
        QCOMPARE(g_disp->iconFetches[0].iconUrl, QStringLiteral("https://a.example/t230.png"));

        const SharedImage image(new SharedImageData(QSize(32, 32)));
        emit g_disp->teamIconFetchFinished(Sk::TeamIconFetchResult{2, Sk::TeamIconKey{w, id("T1"), 32}, image});
        QCOMPARE(icon.icon(), image);
        QCOMPARE(g_calls.value(&icon), 1);
        QCOMPARE(g_lastProps.value(&icon), 0);
        QVERIFY(g_lastImage.value(&icon));
        QCOMPARE(g_calls.value(&named), 0);

        icon.setParams(w, id("T1"), 0, 32); // unchanged: no new look-up
        QCOMPARE(g_disp->peeks.size(), 1);
        icon.setParams(0, SkId(), 0, 32);
        QCOMPARE(relays().teamIcons.size(), size_t(0));
        QVERIFY(icon.icon().isNull());
    }

    void userSnapshot_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<int>("props");
        QTest::addColumn<QStringList>("names"); // automatic, display, real, status emoji
        QTest::addColumn<QByteArray>("team");
        QTest::addColumn<int>("roles"); // owner, admin, guest, bot as bits 8, 4, 2, 1
        QTest::addColumn<int>("permLevel");
        const int names = User::AutoName | User::DisplayName | User::RealName | User::StatusEmoji;
        QTest::newRow("own names and team")
            << QByteArray("U1") << (names | User::TeamId) << QStringList{"Ada", "Ada", "Ada Lovelace", ":gear:"}
            << QByteArray("T1") << 0 << 0;
        QTest::newRow("team not asked for")
            << QByteArray("U1") << int(User::AutoName) << QStringList{"Ada", "", "", ""} << QByteArray() << 0 << 0;
        QTest::newRow("owner without 512")
            << QByteArray("U1") << 128 << QStringList{"", "", "", ""} << QByteArray() << 8 << 0;
        QTest::newRow("owner") << QByteArray("U1") << 512 << QStringList{"", "", "", ""} << QByteArray() << 8 << 4;
        QTest::newRow("admin") << QByteArray("U2") << (512 | User::AutoName) << QStringList{"Bob", "", "", ""}
                               << QByteArray() << 4 << 3;
        QTest::newRow("guest by real name") << QByteArray("U3") << (512 | User::AutoName)
                                            << QStringList{"Cy Guest", "", "", ""} << QByteArray() << 2 << 1;
        QTest::newRow("member by user name")
            << QByteArray("U6") << (512 | User::AutoName) << QStringList{"dee", "", "", ""} << QByteArray() << 0 << 2;
        QTest::newRow("unknown user") << QByteArray("U5") << (names | 512) << QStringList{"", "", "", ""}
                                      << QByteArray() << 0 << 2;
    }
    // Names, team and roles come from the fixture's rows at setParams,
    // without a callback; only what props ask for is loaded.
    void userSnapshot()
    {
        QFETCH(QByteArray, user);
        QFETCH(int, props);
        QFETCH(QStringList, names);
        QFETCH(QByteArray, team);
        QFETCH(int, roles);
        QFETCH(int, permLevel);
        SkTestWorld tw;
        const SkWorld w = fixtureWorld(tw);
        QVERIFY(w);
        User o;
        o.setCallback(onUser);
        o.setParams(w, SkId::pack(user.constData(), size_t(user.size())), User::Props(props), 0);
        QCOMPARE(QStringList({o.autoName(), o.displayName(), o.realName(), o.statusEmoji()}), names);
        QCOMPARE(o.team(), SkId::pack(team.constData(), size_t(team.size())));
        QCOMPARE(o.isOwner(), bool(roles & 8));
        QCOMPARE(o.isAdmin(), bool(roles & 4));
        QCOMPARE(o.isGuest(), bool(roles & 2));
        QCOMPARE(o.isBot(), bool(roles & 1));
        QCOMPARE(int(o.permLevel()), permLevel);
        QCOMPARE(g_calls.value(&o), 0);
    }

    void userTimer_data()
    {
        QTest::addColumn<int>("change"); // 0 none, 1 user, 2 props, 3 avatar size, 4 world 0
        QTest::addColumn<bool>("started");
        QTest::newRow("same arguments") << 0 << false;
        QTest::newRow("other user") << 1 << true;
        QTest::newRow("other props") << 2 << true;
        QTest::newRow("other avatar size") << 3 << true;
        QTest::newRow("cleared to world 0") << 4 << true;
    }
    // The manager's look for unknown users runs on any change of a user
    // observer, never on a repeat of its arguments.
    void userTimer()
    {
        QFETCH(int, change);
        QFETCH(bool, started);
        SkTestWorld tw;
        const SkWorld w = fixtureWorld(tw);
        QVERIFY(w);
        User o;
        o.setParams(w, id("U2"), User::AutoName, 0);
        QVERIFY(priv()->userObsTimer.isActive());
        priv()->userObsTimer.stop();
        switch (change) {
        case 0:
            o.setParams(w, id("U2"), User::AutoName, 0);
            break;
        case 1:
            o.setParams(w, id("U3"), User::AutoName, 0);
            break;
        case 2:
            o.setParams(w, id("U2"), User::RealName, 0);
            break;
        case 3:
            o.setParams(w, id("U2"), User::AutoName, 24);
            break;
        default:
            o.setParams(0, id("U2"), User::AutoName, 0);
            QCOMPARE(relays().users.size(), size_t(0));
            break;
        }
        QCOMPARE(priv()->userObsTimer.isActive(), started);
        if (started)
            QCOMPARE(priv()->userObsTimer.intervalMs(), 0);
    }

    // The avatar is asked for with the user's team and hash and arrives
    // later; an emoji image handle registers only with a URL and a size.
    void avatarsAndEmojiImages()
    {
        SkManagerHooks::setImageDispenserFactory(makeRecDispenser);
        SkTestWorld tw;
        const SkWorld w = fixtureWorld(tw);
        QVERIFY(w);

        User o;
        o.setCallback(onUser);
        o.setParams(w, id("U2"), User::AutoName, 24);
        QCOMPARE(g_disp->avatarGets.size(), 1);
        QCOMPARE(g_disp->avatarGets[0].team, id("T1"));
        QCOMPARE(g_disp->avatarGets[0].user, id("U2"));
        QCOMPARE(g_disp->avatarGets[0].size, 24);
        QCOMPARE(g_disp->avatarGets[0].avatar, QByteArray("b2"));
        QCOMPARE(o.avatar(), g_disp->placeholder);
        QVERIFY(o.team().isNull()); // used for the avatar, not kept
        const SharedImage image(new SharedImageData(QSize(24, 24)));
        emit g_disp->userAvatarFetchFinished(Sk::UserAvatarFetchResult{2, id("T1"), id("U2"), 24, image});
        QCOMPARE(o.avatar(), image);
        QCOMPARE(g_calls.value(&o), 1);
        QVERIFY(g_lastImage.value(&o));

        struct Case {
            QByteArray url;
            int size;
        };
        for (const Case& c : {Case{QByteArray(), 16}, Case{"https://e.example/a.png", 0}}) {
            Sk::Obs::CustEmojiImg none;
            none.set(c.url, c.size, onEmoji);
            QCOMPARE(relays().emojiImgs.size(), size_t(0));
            QVERIFY(none.image().isNull());
        }
        QVERIFY(g_disp->emojiGets.isEmpty());

        const QByteArray url("https://e.example/party.png");
        Sk::Obs::CustEmojiImg first;
        first.set(url, 16, onEmoji);
        QCOMPARE(first.image(), g_disp->placeholder);
        Sk::Obs::CustEmojiImg moved(std::move(first));
        QCOMPARE(relays().emojiImgs.size(), size_t(1));
        QCOMPARE(moved.url(), url);
        QVERIFY(first.url().isEmpty());
        emit g_disp->emojiFetchFinished(Sk::CustEmojiImgFetchResult{2, Sk::CustEmojiImgKey{url, 16}, image});
        QCOMPARE(moved.image(), image);
        QCOMPARE(g_calls.value(&moved), 1);
        QCOMPARE(g_calls.value(&first), 0);
        moved.clear();
        QCOMPARE(relays().emojiImgs.size(), size_t(0));
    }

    void presenceMarks_data()
    {
        QTest::addColumn<bool>("fromA");
        QTest::addColumn<int>("fromProps");
        QTest::addColumn<bool>("toA");
        QTest::addColumn<QByteArray>("toUser");
        QTest::addColumn<int>("toProps");
        QTest::addColumn<bool>("markA");
        QTest::addColumn<bool>("markB");
        QTest::newRow("to another world") << true << 33 << false << QByteArray("U2") << 33 << true << true;
        QTest::newRow("another user") << true << 33 << true << QByteArray("U3") << 33 << true << false;
        QTest::newRow("presence dropped") << true << 33 << true << QByteArray("U2") << 1 << true << false;
        QTest::newRow("presence taken") << true << 1 << true << QByteArray("U2") << 33 << true << false;
        QTest::newRow("never presence") << true << 1 << false << QByteArray("U2") << 1 << false << false;
        QTest::newRow("cleared") << false << 33 << false << QByteArray() << 33 << false << true;
        QTest::newRow("destroyed") << true << 33 << true << QByteArray("-") << 0 << true << false;
    }
    // A user observer with presence marks the sessions whose presence
    // subscription it leaves (also by going away) or joins.
    void presenceMarks()
    {
        QFETCH(bool, fromA);
        QFETCH(int, fromProps);
        QFETCH(bool, toA);
        QFETCH(QByteArray, toUser);
        QFETCH(int, toProps);
        QFETCH(bool, markA);
        QFETCH(bool, markB);
        SkTestWorld tw;
        const SkWorld a = fixtureWorld(tw);
        const SkWorld b = tw.addWorld(LoopbackSlack::helloFor("U7", "T2"));
        QVERIFY(a && b);
        FullSession* sa = getSessionForWorld(a);
        FullSession* sb = getSessionForWorld(b);
        auto o = std::make_unique<User>();
        o->setParams(fromA ? a : b, id("U2"), User::Props(fromProps), 0);
        for (FullSession* s : {sa, sb}) {
            s->setFlag(FullSession::PresSubWanted, false);
            s->presSubTimer.stop();
        }
        if (toUser == "-")
            o.reset();
        else
            o->setParams(toUser.isEmpty() ? 0
                    : toA                 ? a
                                          : b,
                SkId::pack(toUser.constData(), size_t(toUser.size())), User::Props(toProps), 0);
        QCOMPARE(sa->flag(FullSession::PresSubWanted), markA);
        QCOMPARE(sa->presSubTimer.isActive(), markA);
        QCOMPARE(sb->flag(FullSession::PresSubWanted), markB);
        QCOMPARE(sb->presSubTimer.isActive(), markB);
        for (FullSession* s : {sa, sb}) {
            if (s->presSubTimer.isActive())
                QCOMPARE(s->presSubTimer.intervalMs(), 10);
        }
    }

    void chanSnapshot_data()
    {
        QTest::addColumn<QByteArray>("chan");
        QTest::addColumn<int>("props");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("flags"); // private, shared, general, joined, open, muted as bits 0 to 5
        QTest::addColumn<QByteArray>("directUser");
        QTest::addColumn<bool>("builder");
        const int flags = Chan::Private | Chan::Shared | Chan::General | Chan::Joined | Chan::Open | Chan::Muted;
        const int all = 1 | 2 | 4 | flags;
        QTest::newRow("channel, bare name")
            << QByteArray("C1") << all << 1 << "general" << (4 | 8) << QByteArray() << false;
        QTest::newRow("private shared") << QByteArray("C2") << all << 1 << "ops" << (1 | 2 | 8) << QByteArray()
                                        << false;
        QTest::newRow("flags not asked") << QByteArray("C2") << 1 << 1 << "" << 0 << QByteArray() << false;
        QTest::newRow("direct") << QByteArray("D1") << all << 2 << "Bob" << 16 << QByteArray("U2") << true;
        QTest::newRow("direct with oneself") << QByteArray("D2") << all << 2 << "Ada" << 0 << QByteArray("U1") << true;
        QTest::newRow("direct, partner without name")
            << QByteArray("D1") << (1 | 4) << 2 << "" << 0 << QByteArray("U2") << true;
        QTest::newRow("multi-party leaves oneself out")
            << QByteArray("G1") << all << 3 << "Bob, Cy Guest" << 24 << QByteArray() << true;
        QTest::newRow("multi-party, names all empty")
            << QByteArray("G2") << (1 | 2) << 3 << Sk::unknownUserName() + ", " + Sk::unknownUserName() << 0
            << QByteArray() << true;
        QTest::newRow("multi-party without name")
            << QByteArray("G1") << (1 | 4) << 3 << "" << 0 << QByteArray() << false;
        QTest::newRow("unknown") << QByteArray("C99") << all << 0 << "" << 0 << QByteArray() << false;
    }
    // A channel observer shows the fixture's conversation at setParams,
    // without a callback.
    void chanSnapshot()
    {
        QFETCH(QByteArray, chan);
        QFETCH(int, props);
        QFETCH(int, type);
        QFETCH(QString, name);
        QFETCH(int, flags);
        QFETCH(QByteArray, directUser);
        QFETCH(bool, builder);
        SkTestWorld tw;
        const SkWorld w = fixtureWorld(tw);
        QVERIFY(w);
        getSessionForWorld(w)->cache->setMutedChans({id("C3")});
        Chan o;
        o.setCallback(onChan);
        o.setParams(w, SkId::pack(chan.constData(), size_t(chan.size())), Chan::Props(props));
        QCOMPARE(int(o.type()), type);
        QCOMPARE(o.displayName(), name);
        const int shown = int(o.isPrivate()) | int(o.isShared()) << 1 | int(o.isGeneral()) << 2 | int(o.isJoined()) << 3
            | int(o.isOpen()) << 4 | int(o.isMuted()) << 5;
        QCOMPARE(shown, flags);
        QCOMPARE(o.directUser(), SkId::pack(directUser.constData(), size_t(directUser.size())));
        QCOMPARE(o.multiName() != nullptr, builder);
        QCOMPARE(g_calls.value(&o), 0);

        Chan muted;
        muted.setParams(w, id("C3"), Chan::Muted);
        QVERIFY(muted.isMuted());
    }

    // A refresh that names another partner re-aims the only member of the
    // name builder; member changes are coalesced into one rebuild and one
    // callback.
    void nameBuilder()
    {
        SkTestWorld tw;
        const SkWorld w = fixtureWorld(tw);
        QVERIFY(w);

        Chan direct;
        direct.setCallback(onChan);
        direct.setParams(w, id("D1"), 1 | 2 | 4);
        const User* entry = &direct.multiName()->member(0);
        QCOMPARE(entry->user(), id("U2"));
        Sk::Obs::ChanLoaded partner;
        partner.found = true;
        partner.type = 2;
        partner.directUser = id("U6");
        Sk::Obs::ChanAccess::applyNaming(&direct, direct.props(), partner, id("U1"));
        QCOMPARE(direct.multiName()->count(), 1);
        QCOMPARE(&direct.multiName()->member(0), entry);
        QCOMPARE(entry->user(), id("U6"));
        QCOMPARE(direct.displayName(), QStringLiteral("dee"));
        QCOMPARE(direct.directUser(), id("U6"));
        QCOMPARE(usersOf(w, id("U2")), size_t(0));
        Sk::Obs::ChanAccess::applyNaming(&direct, direct.props(), partner, id("U1")); // same partner
        QCOMPARE(&direct.multiName()->member(0), entry);

        Chan multi;
        multi.setCallback(onChan);
        multi.setParams(w, id("G1"), 2);
        SkRelayImpl::ChanMultiNameObs* names = multi.multiName();
        QCOMPARE(multi.displayName(), QStringLiteral("Bob, Cy Guest"));
        tw.feed(w, R"({"type":"user_change","user":{"id":"U2","team_id":"T1","name":"bob","updated":2,
                       "profile":{"display_name":"Robert","real_name":"Bob Babbage"}}})");
        tw.feed(w, R"({"type":"user_change","user":{"id":"U3","team_id":"T1","name":"cy","updated":2,
                       "profile":{"display_name":"Cyrus","real_name":"Cy Guest"}}})");
        SkTestWorld::userRecordChanged(w, id("U2"));
        const int timerId = names->timerId();
        QVERIFY(timerId != 0);
        SkTestWorld::userRecordChanged(w, id("U3"));
        QCOMPARE(names->timerId(), timerId);
        QCOMPARE(g_calls.value(&multi), 0);
        QVERIFY(fire(names, timerId));
        QCOMPARE(names->timerId(), 0);
        QCOMPARE(g_calls.value(&multi), 1);
        QCOMPARE(g_lastProps.value(&multi), int(Chan::Name));
        QCOMPARE(multi.displayName(), QStringLiteral("Robert, Cyrus"));

        // Without the name asked for, a member change calls nobody.
        multi.setParams(w, id("G1"), 1 | 4);
        QCOMPARE(multi.multiName(), names); // kept for reuse, emptied
        QCOMPARE(names->count(), 0);
    }

    // Counts read at call time, the channel look-up and member count work
    // the observer asks for, and the dispatches of counts.
    void chanCounts()
    {
        SkTestWorld tw;
        const SkWorld w = fixtureWorld(tw);
        QVERIFY(w);
        FullSession* s = getSessionForWorld(w);
        s->setFlag(FullSession::ChansQueryWanted, false);
        s->chansObsQueryTimer.stop();
        s->memberCountTimer.stop();

        const Chan::Props counts = Chan::Type | Chan::MemberCount | Chan::PinCount | Chan::Topic;
        Chan direct, general, unknown, bare;
        direct.setParams(w, id("D1"), counts);
        QCOMPARE(direct.memberCount(), 2u);
        QCOMPARE(s->memberCountTimer.intervalMs(), 10);
        QVERIFY(!s->flag(FullSession::ChansQueryWanted));
        general.setCallback(onChan);
        general.setParams(w, id("C1"), counts);
        QCOMPARE(general.memberCount(), Chan::UnknownCount);
        QCOMPARE(general.pinCount(), Chan::UnknownCount);
        QCOMPARE(general.topicText(), QStringLiteral("Engines"));
        bare.setCallback(onChan);
        bare.setParams(w, id("C1"), Chan::Type);
        QCOMPARE(bare.memberCount(), Chan::UnknownCount);
        QVERIFY(bare.topicText().isEmpty());

        unknown.setParams(w, id("C99"), counts);
        QCOMPARE(unknown.memberCount(), Chan::UnknownCount);
        QVERIFY(s->flag(FullSession::ChansQueryWanted));
        QCOMPARE(s->chansObsQueryTimer.intervalMs(), 0);
        s->chansObsQueryTimer.stop();
        Chan another;
        another.setParams(w, id("C98"), Chan::Type);
        QVERIFY(!s->chansObsQueryTimer.isActive()); // already wanted

        QVERIFY(s->cache->setChanUserCount(id("C1"), 5));
        QVERIFY(s->cache->setChanPinCount(id("C1"), 2));
        QCOMPARE(general.memberCount(), 5u);
        QCOMPARE(general.pinCount(), 2u);
        dispatchChanMemberCountChanged(UsesGM(), s, id("C1"));
        dispatchChanPinCountChanged(UsesGM(), w, id("C1"));
        QCOMPARE(g_calls.value(&general), 2);
        QCOMPARE(g_lastProps.value(&general), int(Chan::PinCount));
        QCOMPARE(g_calls.value(&bare), 0);
    }

    // A muted channel counts nothing, a thread in it counts; bit 30 of a
    // packed value and unreadHasPlus() agree on a lower bound.
    void unreadCounters()
    {
        SkTestWorld tw;
        const SkWorld w = fixtureWorld(tw);
        QVERIFY(w);
        FullSession* s = getSessionForWorld(w);
        s->cache->setMutedChans({id("C3")});
        const SkTs thread = SkTs::parse("1500000000.000100", 17);
        s->readInfos[Sk::HistKey{id("C3"), SkTs()}].unreadCount = 4;
        ChanReadInfo& threadInfo = s->readInfos[Sk::HistKey{id("C3"), thread}];
        threadInfo.unreadCount = 2;
        threadInfo.mentions = ChanReadInfo::HasPlus;
        s->readInfos[Sk::HistKey{id("C1"), SkTs()}].unreadCount = 3;

        Sk::Obs::UnreadCount muted, inThread, general, none;
        for (Sk::Obs::UnreadCount* c : {&muted, &inThread, &general, &none})
            c->setCallback(onCount);
        muted.setParams(w, id("C3"), SkTs());
        inThread.setParams(w, id("C3"), thread);
        general.setParams(w, id("C1"), SkTs());
        none.setParams(w, id("C2"), SkTs());
        QCOMPARE(muted.unreadCount(), 0);
        QVERIFY(!muted.unreadHasPlus());
        QCOMPARE(inThread.unreadCount(), 2);
        QVERIFY(inThread.unreadHasPlus());
        QCOMPARE(general.unreadCount(), 3);
        QVERIFY(!general.unreadHasPlus());
        QCOMPARE(none.unreadCount(), 0);

        Sk::Relay::TopLevelUnreads top;
        top.setParams(w, 1);
        QCOMPARE(top.queryChanThread(id("C3"), thread), 0x80000000u | 0x40000000u | 2u);

        s->readInfos[Sk::HistKey{id("C1"), SkTs()}].unreadCount = 0xFFFFFFFFu;
        QCOMPARE(general.unreadCount(), std::numeric_limits<int>::max());

        dispatchAllUnreadCountersChangedInWorld(UsesGM(), w);
        for (Sk::Obs::UnreadCount* c : {&muted, &inThread, &general, &none})
            QCOMPARE(g_calls.value(c), 1);
    }

    // A channel with its image: the partner's avatar or the team icon; with
    // image size 0 no inner team or user observer is set and no image
    // change is reported.
    void fatChan()
    {
        SkManagerHooks::setImageDispenserFactory(makeRecDispenser);
        SkTestWorld tw;
        const SkWorld w = fixtureWorld(tw);
        QVERIFY(w);

        {
            Sk::Obs::FatChan direct, channel;
            direct.setCallback(onFat);
            channel.setCallback(onFat);
            direct.setParams(w, id("D1"), 1 | 2, 0);
            channel.setParams(w, id("C1"), 1 | 2, 0);
            QCOMPARE(direct.chanName(), QStringLiteral("Bob"));
            QCOMPARE(channel.chanName(), QStringLiteral("general"));
            QCOMPARE(relays().teams.size(), size_t(0));
            QCOMPARE(relays().teamIcons.size(), size_t(0));
            QCOMPARE(relays().userAvatars.size(), size_t(0));
            QCOMPARE(usersOf(w, id("U2")), size_t(1)); // the name's
            // A refresh of the channel's type reports the name, never an image.
            SkRelayImpl::dispatchKey<16>(relays().chans, SkRelayImpl::InWorld<SkId>{w, id("D1")}, SkRelayImpl::keepAll,
                [](Chan* o) { o->callback()(o, Chan::Type); });
            QCOMPARE(g_calls.value(&direct), 1);
            QCOMPARE(g_lastProps.value(&direct), 1 | 2);
            QVERIFY(!g_lastImage.value(&direct));
            QVERIFY(direct.image().isNull());
        }
        forgetCalls();

        Sk::Obs::FatChan direct, channel;
        direct.setCallback(onFat);
        channel.setCallback(onFat);
        direct.setParams(w, id("D1"), 2, 24);
        channel.setParams(w, id("C1"), 2, 32);
        QCOMPARE(direct.directUser(), id("U2"));
        QCOMPARE(direct.image(), g_disp->placeholder);
        QCOMPARE(g_disp->iconFetches.size(), 1);
        QCOMPARE(g_disp->iconFetches[0].team, id("T1"));
        const SharedImage icon(new SharedImageData(QSize(32, 32)));
        emit g_disp->teamIconFetchFinished(Sk::TeamIconFetchResult{2, Sk::TeamIconKey{w, id("T1"), 32}, icon});
        QCOMPARE(channel.image(), icon);
        QCOMPARE(g_calls.value(&channel), 1);
        QCOMPARE(g_lastProps.value(&channel), 0);
        QVERIFY(g_lastImage.value(&channel));
        QCOMPARE(g_calls.value(&direct), 0);
    }

    // How inner changes reach a FatChan's callback: a type or partner
    // change re-aims and reports the name too; only a team change of the
    // world counts; without an image size nothing reports an image and no
    // team or user observer is set.
    void fatChanReports_data()
    {
        QTest::addColumn<int>("props");
        QTest::addColumn<int>("imageSize");
        QTest::addColumn<QByteArray>("chan");
        QTest::addColumn<int>("source"); // 0 the channel observer, 1 the world observer
        QTest::addColumn<int>("changed");
        QTest::addColumn<int>("calls");
        QTest::addColumn<int>("reported");
        QTest::addColumn<bool>("image");
        QTest::newRow("name only: type as name")
            << 2 << 0 << QByteArray("C1") << 0 << int(Chan::Type) << 1 << 2 << false;
        QTest::newRow("partner change") << 7 << 0 << QByteArray("D1") << 0 << int(Chan::DirectUser) << 1 << 6 << false;
        QTest::newRow("type with image") << 2 << 24 << QByteArray("D1") << 0 << int(Chan::Type) << 1 << 2 << true;
        QTest::newRow("name unwanted") << 4 << 0 << QByteArray("C1") << 0 << int(Chan::Name) << 0 << 0 << false;
        QTest::newRow("name wanted") << 3 << 32 << QByteArray("C1") << 0 << int(Chan::Name) << 1 << 2 << false;
        QTest::newRow("team change") << 2 << 32 << QByteArray("C1") << 1 << 2 << 1 << 2 << true;
        QTest::newRow("team change, no image") << 1 << 0 << QByteArray("C1") << 1 << 2 << 1 << 1 << false;
        QTest::newRow("net state only") << 7 << 32 << QByteArray("C1") << 1 << 4 << 0 << 0 << false;
    }
    void fatChanReports()
    {
        QFETCH(int, props);
        QFETCH(int, imageSize);
        QFETCH(QByteArray, chan);
        QFETCH(int, source);
        QFETCH(int, changed);
        QFETCH(int, calls);
        QFETCH(int, reported);
        QFETCH(bool, image);
        SkManagerHooks::setImageDispenserFactory(makeRecDispenser);
        SkTestWorld tw;
        const SkWorld w = fixtureWorld(tw);
        QVERIFY(w);
        Sk::Obs::FatChan fat;
        fat.setCallback(onFat);
        fat.setParams(w, id(chan), Sk::Obs::FatChan::Props(props), imageSize);
        if (source == 0) {
            SkRelayImpl::dispatchKey<16>(relays().chans, SkRelayImpl::InWorld<SkId>{w, id(chan)}, SkRelayImpl::keepAll,
                [changed](Chan* o) { o->callback()(o, Chan::Props(changed)); });
        } else {
            SkRelayImpl::dispatchKey<16>(relays().worlds, w, SkRelayImpl::keepAll,
                [changed](Sk::Obs::World* o) { o->callback()(o, Sk::Obs::World::Props(changed)); });
        }
        QCOMPARE(g_calls.value(&fat), calls);
        QCOMPARE(g_lastProps.value(&fat), reported);
        QCOMPARE(g_lastImage.value(&fat), image);
        // Aimed at the partner's avatar or the team icon, at the image size.
        const bool direct = chan.startsWith('D');
        QCOMPARE(relays().teamIcons.size(), size_t(imageSize > 0 && !direct));
        QCOMPARE(relays().userAvatars.size(), size_t(imageSize > 0 && direct));
        if (imageSize > 0 && direct)
            QCOMPARE(relays().userAvatars.begin()->first, (SkRelayImpl::WorldUserAvKey{w, id("U2"), imageSize}));
        if (imageSize > 0 && !direct)
            QCOMPARE(relays().teamIcons.begin()->first, (Sk::TeamIconKey{w, id("T1"), imageSize}));
    }

    // Callbacks destroy conversations that own name builders in the
    // middle of a world-wide dispatch, of a user's dispatch, and of the
    // builder's own timer: nothing freed is called or touched.
    void destructionDuringDispatch()
    {
        SkTestWorld tw;
        const SkWorld w = fixtureWorld(tw);
        QVERIFY(w);
        std::vector<std::unique_ptr<Row>> rows;
        g_rows = &rows;
        const auto makeRows = [&] {
            rows.clear();
            for (const char* c : {"G1", "D1", "G2", "C1"}) {
                rows.push_back(std::make_unique<Row>());
                rows.back()->chan.setParams(w, id(c), 1 | 2 | 4);
                rows.back()->count.setCallback(onRowCount);
                rows.back()->count.setParams(w, id(c), SkTs());
            }
        };

        // U2 is a member of G1 and D1: the rows' name builders watch U2
        // after this observer, and are gone before their turn.
        User first;
        first.setCallback(onUserDestroyingRows);
        first.setParams(w, id("U2"), User::AutoName, 0);
        makeRows();
        QCOMPARE(usersOf(w, id("U2")), size_t(3));
        SkTestWorld::userRecordChanged(w, id("U2"));
        QCOMPARE(g_rowCalls, 1);
        QCOMPARE(usersOf(w, id("U2")), size_t(1));
        first.setParams(0, SkId(), 0, 0);

        makeRows();
        g_rowCalls = 0;
        dispatchAllUnreadCountersChangedInWorld(UsesGM(), w);
        QCOMPARE(g_rowCalls, 1);
        QCOMPARE(relays().unreadCounts.size(), size_t(1));

        makeRows();
        Row* g1 = rows.front().get();
        g1->chan.setCallback(onChanDestroyingOwnRow);
        SkRelayImpl::ChanMultiNameObs* names = g1->chan.multiName();
        SkRelayImpl::dispatchKey<16>(relays().users, SkRelayImpl::InWorld<SkId>{w, id("U3")}, SkRelayImpl::keepAll,
            [](User* o) { o->callback()(o, User::AutoName, false); });
        g_rowCalls = 0;
        QVERIFY(fire(names, names->timerId()));
        QCOMPARE(g_rowCalls, 1);
        QVERIFY(!rows.front());
        QCOMPARE(usersOf(w, id("U3")), size_t(0));
        rows.clear();
        g_rows = nullptr;
    }
};

MOX_TEST_GUILESS_MAIN(TestSkObs)

} // namespace
} // namespace tst_sk_obs

#include "tst_sk_obs.moc"
