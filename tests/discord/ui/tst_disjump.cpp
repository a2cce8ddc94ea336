// The Discord rows of the quick switcher: searching the store on the pool,
// ranking, stable item ids, and painting a row.

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/TestFont.h"

#include "core/gui/MoxSettings.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisJumpMatcher.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisPaintUtils.h"
#include "toolkit/MoxGuiIcons.h"

#include "support/TestMain.h"
#include <QtGui/QPainter>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QLineEdit>

namespace tst_disjump {
namespace {

// Feeds queries to DisJumpMatcher and checks the rows it reports. A search runs in the background
// and then signals removed ids and new scores, which Rows folds into one current list;
// channelOfItem() turns an id back into a channel. Tests connect Rows before the first query,
// since later signals carry only changes, and wait for the search to end before comparing. The
// recently used channels are marked through g_disManager, so init() waits for its active user.
const FlakeId Own(10);
const FlakeId Alpha(11);   // "alphonse"
const FlakeId Bravo(12);   // "bravo", offline
const FlakeId Charlie(13); // status 0
const FlakeId Guild(20);
const FlakeId General(30); // "general"
const FlakeId Alerts(31);  // "alerts"
const FlakeId Random(32);  // "random"
const FlakeId DmAlpha(40);
const FlakeId DmBravo(41);
const FlakeId DmCharlie(42);
const FlakeId Group(43);
const FlakeId Accord(34);   // "accord", recently used
const FlakeId Accolade(35); // "accolade"

// The matcher's reported rows, kept as the popup keeps them.
struct Rows {
    QHash<MoxJump::ItemId, MoxJump::Score> byId;
    // Counts signals, not rows, so a test can tell how many searches reported a result.
    int updates = 0;

    // The lambda keeps a pointer to this object, so a Rows must not be copied or moved once it is
    // watching.
    void watch(DisJumpMatcher* m)
    {
        QObject::connect(m, &MoxJumpMatcher::matchesUpdated, m,
            [this](const MoxJump::ItemList& removed, const MoxJump::MatchList& matches) {
                ++updates;
                // Removals come first because a freed id may be given to a new row in the same
                // update; the other order would delete that new row.
                for (MoxJump::ItemId id : removed)
                    byId.remove(id);
                for (const auto& m : matches)
                    byId.insert(m.first, m.second);
            });
    }
};

// "channel=penalty" of the rows listed now, by channel id.
QString penalties(DisJumpMatcher* m, const Rows& rows)
{
    // The hash has no fixed order. Sorting by channel id makes the text comparable, as in "30=10
    // 32=12 41=11".
    QMap<quint64, quint32> byChannel;
    for (auto it = rows.byId.cbegin(); it != rows.byId.cend(); ++it)
        byChannel.insert(m->channelOfItem(it.key()).id, it.value().penalty);
    QStringList out;
    for (auto it = byChannel.cbegin(); it != byChannel.cend(); ++it)
        out << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
    return out.join(QLatin1Char(' '));
}

bool waitIdle(DisJumpMatcher* m)
{
    // Keeps the event loop running so that results from the pool can be delivered, and returns
    // false if the search has not ended after ten seconds.
    return QTest::qWaitFor([m] { return !m->searchRunning(); }, 10000);
}

class TestDisJump : public QObject {
    Q_OBJECT
private:
    QScopedPointer<DisTestEnv> env;
    QScopedPointer<DisStoreFixture> store;
    MoxJump::Style style;

    DisJumpMatcher* newMatcher(QObject* parent)
    {
        MoxJump::MatcherCtorParams p;
        p.parent = parent;
        // The matcher receives a pointer to the member, so the style has to outlive it. The
        // parent, a local QObject in the tests, deletes the matcher when the test ends.
        p.style = &style;
        return new DisJumpMatcher(p);
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestFont::useAsApplicationFont();
        MoxGuiIcons::initGlobalData();
        // Before the Discord manager, which registers its provider here.
        MoxJump::g_moxJumpManager = new MoxJumpManager(nullptr);
    }

    void cleanupTestCase()
    {
        delete MoxJump::g_moxJumpManager;
        MoxJump::g_moxJumpManager = nullptr;
        MoxGuiIcons::deinitGlobalData();
    }

    void init()
    {
        env.reset(new DisTestEnv);
        QVERIFY(env->start());
        QVERIFY(env->rig.identifySession(Own));
        // The manager may learn of the session only through later events, so its active user is
        // waited for.
        QTRY_COMPARE(g_disManager->activeUserId(), Own);
        store.reset(new DisStoreFixture(g_disClient->dbPath()));
        store->addUser(Own, QStringLiteral("me"));
        store->addUser(Alpha, QStringLiteral("Alphonse"), QStringLiteral("0042"), QString(), DisUserStatusCode::Online);
        store->addUser(Bravo, QStringLiteral("bravo"), QStringLiteral("0001"), QString(), DisUserStatusCode::Offline);
        store->addUser(Charlie, QStringLiteral("charlie"), QStringLiteral("0003"), QString(),
            DisUserStatusCode::Unknown);
        store->addGuild(Guild, QStringLiteral("Gallery Guild"));
        store->addGuildTextChannel(Guild, General, QStringLiteral("general"));
        store->addGuildTextChannel(Guild, Alerts, QStringLiteral("alerts"));
        store->addGuildTextChannel(Guild, Random, QStringLiteral("random"));
        store->addPrivateChannel(DmAlpha, {Own, Alpha});
        store->addPrivateChannel(DmBravo, {Own, Bravo});
        store->addPrivateChannel(DmCharlie, {Own, Charlie});
        // The group contains both Alpha and Bravo, so a partner match that wrongly accepted groups
        // would show up as channel 43.
        store->addPrivateChannel(Group, {Own, Alpha, Bravo}, true);
        style = MoxJump::Style::forWidget(nullptr);
        style.font = TestFont::font(13);
        // Metrics and item height derive from the font, so the font is set first.
        style.fontMetrics = QFontMetrics(style.font);
        style.itemHeight = style.fontMetrics.lineSpacing() + 2;
    }

    void cleanup()
    {
        // A search may still be running on the pool; it has to finish before the store and the
        // client it reads from go away.
        QThreadPool::globalInstance()->waitForDone();
        store.reset();
        env.reset();
    }

    void ranking()
    {
        // Most recent last marked.
        for (FlakeId c : {Group, Random, DmBravo, General})
            g_disManager->markChannelAsRecentlyUsed(c);
        QObject owner;
        DisJumpMatcher* m = newMatcher(&owner);
        Rows rows;
        rows.watch(m);

        // Empty query: the recent channels, most recent first; never a group.
        m->setQueryString(QString());
        QVERIFY(waitIdle(m));
        // Penalties count up from 10 by recency: general was marked last and gets 10, the chat
        // with Bravo 11 and random 12. The group was marked first and is missing.
        QCOMPARE(penalties(m, rows), QStringLiteral("30=10 32=12 41=11"));
        for (const MoxJump::Score& s : qAsConst(rows.byId))
            QCOMPARE(s.vote(4), MoxJump::Vote::For);

        // "al": general keeps its recent value; the partner match ranks above
        // the channel-name match; random no longer matches.
        QHash<quint64, MoxJump::ItemId> idsBefore;
        // Remembers which id each channel had, to compare after the next query.
        for (auto it = rows.byId.cbegin(); it != rows.byId.cend(); ++it)
            idsBefore.insert(m->channelOfItem(it.key()).id, it.key());
        m->setQueryString(QStringLiteral("AL"));
        QVERIFY(waitIdle(m));
        // The upper-case query matches "general", "alerts" and the partner "Alphonse". A
        // channel-name match costs 500 and a partner match 499, while general keeps its 10.
        QCOMPARE(penalties(m, rows), QStringLiteral("30=10 31=500 40=499"));
        // A higher sort key ranks first, so a lower penalty means a better place.
        QVERIFY(scoreFor(m, rows, General).sortKey() > scoreFor(m, rows, DmAlpha).sortKey());
        QVERIFY(scoreFor(m, rows, DmAlpha).sortKey() > scoreFor(m, rows, Alerts).sortKey());
        // A channel that keeps matching keeps its id; freed ids are reused lowest first.
        QCOMPARE(m->channelOfItem(idsBefore.value(General.id)), General);
        // Three rows fit into ids 0 to 2 only if alerts and the chat with Alpha took over the ids
        // freed by random and the chat with Bravo.
        for (auto it = rows.byId.cbegin(); it != rows.byId.cend(); ++it)
            QVERIFY(it.key() <= 2u);
    }

    void queriesTypedDuringASearchCollapse()
    {
        QObject owner;
        DisJumpMatcher* m = newMatcher(&owner);
        Rows rows;
        rows.watch(m);
        m->setQueryString(QStringLiteral("g"));
        m->setQueryString(QStringLiteral("ge"));
        m->setQueryString(QStringLiteral("ra"));
        QVERIFY(waitIdle(m));
        QTRY_COMPARE(rows.updates, 2);
        // "g" starts at once. "ge" and "ra" arrive while it runs, and only the latest is kept, so
        // there are two searches instead of three.
        QCOMPARE(m->searchesStarted(), 2);
        // "ra" occurs inside "general", "random" and "bravo"; the last is a partner match and
        // costs 499.
        QCOMPARE(penalties(m, rows), QStringLiteral("30=500 32=500 41=499"));

        // A query changed to empty while a search runs is searched too.
        g_disManager->markChannelAsRecentlyUsed(Alerts);
        m->setQueryString(QStringLiteral("gen"));
        // Makes sure the two queries really overlap; otherwise the empty one would simply start
        // its own search.
        QVERIFY(m->searchRunning());
        m->setQueryString(QString());
        QVERIFY(waitIdle(m));
        // Two searches ran before, "gen" is the third and the empty query the fourth. The second
        // wait is needed because the fourth may only just have started.
        QTRY_COMPARE(m->searchesStarted(), 4);
        QVERIFY(waitIdle(m));
        // Alerts is the only channel marked in this test, so it is the whole list and nothing from
        // "gen" remains.
        QCOMPARE(penalties(m, rows), QStringLiteral("31=10"));
    }

    void droppedRowLosesItsVisual()
    {
        QObject owner;
        DisJumpMatcher* m = newMatcher(&owner);
        Rows rows;
        rows.watch(m);
        m->setQueryString(QStringLiteral("random"));
        QVERIFY(waitIdle(m));
        QCOMPARE(rows.byId.size(), 1);
        const MoxJump::ItemId id = rows.byId.keys().first();
        // Reports the row as on screen before it is dropped, so the matcher has to let go of a row
        // it was showing.
        m->visibleItemsChanged({id});
        m->setQueryString(QStringLiteral("zzz"));
        QVERIFY(waitIdle(m));
        QVERIFY(rows.byId.isEmpty());
        // An id no longer in use maps to a null channel.
        QVERIFY(m->channelOfItem(id).isNull());
        // Painting the dropped id draws nothing beyond the background.
        QImage img(200, style.itemHeight, QImage::Format_ARGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        MoxJump::PaintOptions o;
        o.rect = img.rect();
        m->paintItem(&p, QRegion(img.rect()), id, o);
        p.end();
        QCOMPARE(img.pixelColor(100, style.itemHeight / 2), QColor(Qt::white));
    }

    void paintedRow_data()
    {
        QTest::addColumn<quint64>("channel");
        QTest::addColumn<bool>("circle");
        QTest::newRow("online partner") << DmAlpha.id << true;
        QTest::newRow("offline partner still has a circle") << DmBravo.id << true;
        QTest::newRow("status 0, no circle") << DmCharlie.id << false;
        QTest::newRow("guild channel") << General.id << false;
    }

    void paintedRow()
    {
        QFETCH(quint64, channel);
        QFETCH(bool, circle);
        // With a single recent channel, the empty query returns exactly one row, the one to be
        // painted.
        g_disManager->markChannelAsRecentlyUsed(FlakeId(channel));
        QObject owner;
        DisJumpMatcher* m = newMatcher(&owner);
        Rows rows;
        rows.watch(m);
        m->setQueryString(QString());
        QVERIFY(waitIdle(m));
        QCOMPARE(rows.byId.size(), 1);
        const MoxJump::ItemId id = rows.byId.keys().first();
        m->visibleItemsChanged({id});

        // Paints the same row on a fresh white image each time, so two results differ only through
        // the preference.
        auto paint = [&](bool discrim) {
            g_preferences->display_discriminator = discrim;
            QImage img(400, style.itemHeight, QImage::Format_ARGB32);
            img.fill(Qt::white);
            QPainter p(&img);
            MoxJump::PaintOptions o;
            o.rect = img.rect();
            m->paintItem(&p, QRegion(img.rect()), id, o);
            return img;
        };
        const QImage with = paint(true);
        const QImage without = paint(false);
        // The preference is global, so it is reset before the checks, any of which could leave the
        // test early.
        g_preferences->display_discriminator = false;

        // The status circle: five pixels just left of the text, in the partner's colour.
        const int s0 = style.itemHeight - 2;
        // With an item height of 20, s0 is 18 and left is 23, so columns 23 to 27 are searched for
        // the circle.
        const int left = 1 + 5 + s0 - 1;
        // The guild channel has no partner and falls through to Charlie, which merely supplies a
        // colour that must not appear.
        const FlakeId partner = FlakeId(channel) == DmAlpha ? Alpha : FlakeId(channel) == DmBravo ? Bravo : Charlie;
        const QColor c = DisPaintUtils::userStatusCodeToColor(DisCache::userStatusCode(partner));
        int circlePixels = 0;
        for (int y = 0; y < with.height(); ++y) {
            for (int x = left; x <= left + 4; ++x)
                circlePixels += with.pixelColor(x, y) == c ? 1 : 0;
        }
        // Smoothed edge pixels do not equal the exact colour, so one exact match is enough and the
        // number is not fixed.
        QCOMPARE(circlePixels > 0, circle);
        // A direct message shows "#0042" only with the preference on.
        if (FlakeId(channel) == General)
            QCOMPARE(with, without);
        else
            QVERIFY(with != without);
        // The right end shows "Direct Message" or the guild's name.
        bool rightInk = false;
        for (int y = 0; y < with.height(); ++y)
            for (int x2 = 300; x2 < 396; ++x2)
                rightInk = rightInk || with.pixelColor(x2, y) != QColor(Qt::white);
        QVERIFY(rightInk);
    }

    void rankedBesideTheBuiltinRows()
    {
        store->addGuildTextChannel(Guild, Accord, QStringLiteral("accord"));
        store->addGuildTextChannel(Guild, Accolade, QStringLiteral("accolade"));
        g_disManager->markChannelAsRecentlyUsed(Accord);
        // Created before the view, which then has two matchers: the built-in one and the Discord
        // one.
        MoxBuiltinJumpProvider builtin;
        MoxJumpView view(nullptr, nullptr);
        QCOMPARE(view.matchers().size(), 2);
        QTest::keyClicks(view.input(), QStringLiteral("acc"));
        // A reference to the live list, so the waits below see rows change as results arrive.
        const QVector<MoxJumpViewImpl::MatchItem>& rows = view.list()->matchList();
        QTRY_COMPARE(rows.size(), 3);
        // Three rows may be listed while a search for an earlier keystroke is still running, so
        // the Discord matcher must be idle before positions are checked.
        QVERIFY(QTest::qWaitFor([&] {
            auto* dis = qobject_cast<DisJumpMatcher*>(rows.last().matcher);
            return dis && !dis->searchRunning();
        }));
        // Accounts (key 100), the recent channel (40), the name match (-450).
        QVERIFY(!qobject_cast<DisJumpMatcher*>(rows[0].matcher));
        QCOMPARE(rows[0].item, 1u);
        auto* dis = qobject_cast<DisJumpMatcher*>(rows[1].matcher);
        QVERIFY(dis);
        QCOMPARE(dis->channelOfItem(rows[1].item), Accord);
        QCOMPARE(dis->channelOfItem(rows[2].item), Accolade);
        // Both Discord keys equal 50 minus the penalty: 50 - 10 = 40 for the recent channel and 50
        // - 500 = -450 for the name match.
        QCOMPARE((QVector<qint32>{rows[0].sortKey, rows[1].sortKey, rows[2].sortKey}),
            (QVector<qint32>{100, 40, -450}));
        // The best-ranked row is selected without any key press.
        QCOMPARE(view.list()->selection(), rows[0].row);
    }

private:
    static MoxJump::Score scoreFor(DisJumpMatcher* m, const Rows& rows, FlakeId channel)
    {
        for (auto it = rows.byId.cbegin(); it != rows.byId.cend(); ++it) {
            if (m->channelOfItem(it.key()) == channel)
                return it.value();
        }
        // A channel that is not listed yields a default score, so callers should know that it is
        // listed before comparing sort keys.
        return MoxJump::Score();
    }
};

MOX_TEST_MAIN(TestDisJump)

} // namespace
} // namespace tst_disjump

#include "tst_disjump.moc"
