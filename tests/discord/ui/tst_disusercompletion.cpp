/*
 * Tests the list of users offered while a name is typed, and the delegate that paints its rows,
 * against a store filled by a fixture. Setting the parameters or the filter starts a fetch, and
 * dataModified tells when its rows are installed, so the tests wait for that signal before reading
 * the model. The environment and the store last for the whole run. Rows added by one test
 * therefore stay for the next, and tests that need more members use guilds of their own.
 */
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisUserCompletionModel.h"

#include "support/TestMain.h"
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QtTest>

namespace tst_disusercompletion {
namespace {

const FlakeId Own(10);
const FlakeId Ann(11);
const FlakeId Bob(12);
const FlakeId Carol(13);
const FlakeId Dave(14);
const FlakeId Guild(20);
const FlakeId Role(30);
const FlakeId Text(40);
const FlakeId Dm(41);
// Tests that add rows use a guild of their own.
const FlakeId BigGuild(21);
const FlakeId BigText(42);
const FlakeId GrowGuild(22);
const FlakeId GrowText(43);

QStringList rowTexts(const DisUserCompletionModel& model)
{
    QStringList out;
    // Reads EditRole because the model gives nothing for DisplayRole; the delegate draws the row
    // itself.
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.index(row, 0).data(Qt::EditRole).toString();
    return out;
}

// Waits for the next installed result.
bool waitForRows(DisUserCompletionModel& model)
{
    // The spy counts from here on, so the call must directly follow the one that starts the fetch.
    // If events ran in between, the result could arrive unseen and the wait would fail after 5
    // seconds.
    QSignalSpy spy(&model, &DisUserCompletionModel::dataModified);
    return spy.wait(5000);
}

class TestDisUserCompletion : public QObject {
    Q_OBJECT
private:
    // Created before the store and reset after it, since the store is opened on the path of the
    // client that env starts.
    QScopedPointer<DisTestEnv> env;
    QScopedPointer<DisStoreFixture> store;

private Q_SLOTS:
    void initTestCase()
    {
        env.reset(new DisTestEnv);
        QVERIFY(env->start());
        store.reset(new DisStoreFixture(g_disClient->dbPath()));
        store->addUser(Own, QStringLiteral("me"), QStringLiteral("0001"));
        store->addUser(Ann, QStringLiteral("ann"), QStringLiteral("0042"), QString(), DisUserStatusCode::Online);
        store->addUser(Bob, QStringLiteral("Bob"), QStringLiteral("1234"));
        store->addUser(Carol, QStringLiteral("carol"), QStringLiteral("7777"));
        store->addUser(Dave, QStringLiteral("dave"), QStringLiteral("0005"));
        store->addGuild(Guild, QStringLiteral("guild"));
        store->addRole(Guild, Role, QStringLiteral("red"), 0xFF0000);
        // Ann alone gets the red role, which is why delegatePaint looks for red in her row.
        for (FlakeId u : {Own, Ann, Bob, Carol, Dave})
            store->addMember(Guild, u, QString(), u == Ann ? QVector<FlakeId>{Role} : QVector<FlakeId>{});
        store->addGuildTextChannel(Guild, Text, QStringLiteral("general"));
        store->addPrivateChannel(Dm, {Own, Bob});
        const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1600000000000);
        // The last author is the newest. Read backwards the list is Own, Dave, Carol, Own, Dave;
        // without the own user and the repeat that leaves Dave and Carol, the order
        // recentAuthorsFirst expects.
        store->fillMessages(Text, {Dave, Own, Carol, Dave, Own}, 5, t0);
    }

    // Runs after each test function and data row, so that no work in the global thread pool goes
    // on into the next test or the teardown.
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    void cleanupTestCase()
    {
        store.reset();
        env.reset();
    }

    // Recent authors first (newest first, once each), then the other members;
    // the own user never, not even as an author.
    void recentAuthorsFirst()
    {
        DisUserCompletionModel model;
        model.setParams(Own, Text);
        QVERIFY(waitForRows(model));
        QCOMPARE(rowTexts(model).mid(0, 2), (QStringList{"dave#0005", "carol#7777"}));
        // Five members less the own user.
        QCOMPARE(model.rowCount(), 4);
        QVERIFY(!rowTexts(model).contains("me#0001"));
        QCOMPARE(model.rowForUserId(Own), -1);
        QCOMPARE(model.filterSetSize(), 4);

        // Filtering is SQL's, case-insensitive on the filter's side.
        model.trySetFilterString(QStringLiteral("BO"));
        QVERIFY(waitForRows(model));
        QCOMPARE(rowTexts(model), QStringList{"Bob#1234"});
        QCOMPARE(model.filterString(), QStringLiteral("BO"));
    }

    void rolesAndLookups()
    {
        DisUserCompletionModel model;
        model.setParams(Own, Text);
        QVERIFY(waitForRows(model));
        const int row = model.rowForUserId(Ann);
        QVERIFY(row >= 0);
        const QModelIndex idx = model.index(row, 0);
        QCOMPARE(idx.data(Qt::EditRole).toString(), QStringLiteral("ann#0042"));
        QCOMPARE(idx.data(Qt::UserRole).value<FlakeId>(), Ann);
        // The row also carries the guild, so code that holds just an index can look up the member
        // there.
        QCOMPARE(idx.data(Qt::UserRole + 1).value<FlakeId>(), Guild);
        QVERIFY(!idx.data(Qt::DisplayRole).isValid());
        QCOMPARE(model.modelIndexForUserId(Ann), idx);
        QCOMPARE(model.userIdForModelIndex(idx), Ann);
        QVERIFY(!model.modelIndexForUserId(FlakeId(999)).isValid());
        // Row -1 is what rowForUserId returns for an unknown user. Like the row just past the end,
        // it gives a null id and not a failure.
        QVERIFY(model.userIdForRow(-1).isNull());
        QVERIFY(model.userIdForRow(model.rowCount()).isNull());
        // The rows are ordered by recency and not by name, so QCompleter must not assume sorted
        // rows when it searches.
        QCOMPARE(model.modelSorting(), QCompleter::UnsortedModel);
    }

    // An empty result ends the search: a longer filter is not fetched and the
    // filter keeps its value.
    void longerFilterAfterNothingIsSkipped()
    {
        DisUserCompletionModel model;
        model.setParams(Own, Text);
        QVERIFY(waitForRows(model));
        model.trySetFilterString(QStringLiteral("zq"));
        QVERIFY(waitForRows(model));
        QCOMPARE(model.rowCount(), 0);
        QSignalSpy spy(&model, &DisUserCompletionModel::dataModified);
        model.trySetFilterString(QStringLiteral("zqx"));
        // Whatever contains "zqx" also contains "zq", which matched nobody, so a fetch could not
        // find anything new.
        QCOMPARE(model.filterString(), QStringLiteral("zq"));
        // Gives a wrongly started fetch time to show itself before the count is checked.
        QTest::qWait(50);
        QCOMPARE(spy.count(), 0);
        // A shorter one is fetched again.
        model.trySetFilterString(QStringLiteral("z"));
        // The filter changes at once, before the result is there. Nobody in this guild matches "z"
        // either, yet the new result is still announced.
        QCOMPARE(model.filterString(), QStringLiteral("z"));
        QVERIFY(spy.wait(5000));
    }

    // Filters typed while a fetch runs wait; only the last is fetched.
    void typingFasterThanTheFetch()
    {
        DisUserCompletionModel model;
        QSignalSpy spy(&model, &DisUserCompletionModel::dataModified);
        model.setParams(Own, Text);
        model.trySetFilterString(QStringLiteral("c"));
        model.trySetFilterString(QStringLiteral("ca"));
        model.trySetFilterString(QStringLiteral("car"));
        // One result is for the unfiltered fetch from setParams and one for "car"; "c" and "ca"
        // were replaced while the first was running.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 5000);
        QTest::qWait(50);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(rowTexts(model), QStringList{"carol#7777"});
    }

    void privateChannelStaysEmpty()
    {
        DisUserCompletionModel model;
        QSignalSpy spy(&model, &DisUserCompletionModel::dataModified);
        model.setParams(Own, Dm);
        QCOMPARE(model.rowCount(), 0);
        model.trySetFilterString(QStringLiteral("b"));
        // The filter is refused and not just left without effect: the model keeps its empty one.
        QCOMPARE(model.filterString(), QString());
        QTest::qWait(50);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(model.rowCount(), 0);
    }

    // With a filter the last stage takes every new row it returns, so a list
    // can pass 30; without one it stops at 30.
    void candidateCaps_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("rows");
        QTest::newRow("no filter") << QString() << 30;
        // 10 authors, then the first 30 members less the own user.
        QTest::newRow("filter") << QStringLiteral("#") << 39;
    }

    void candidateCaps()
    {
        QFETCH(QString, filter);
        QFETCH(int, rows);
        // The guild is filled in the first row and used again by the second, so "no filter" has to
        // run before "filter".
        if (QTest::currentDataTag() == QLatin1String("no filter")) {
            store->addGuild(BigGuild, QStringLiteral("big"));
            store->addGuildTextChannel(BigGuild, BigText, QStringLiteral("busy"));
            store->addMember(BigGuild, Own);
            QVector<FlakeId> authors;
            for (quint64 i = 0; i < 60; ++i) {
                const FlakeId u(1000 + i);
                store->addUser(u, QStringLiteral("m%1").arg(i), QStringLiteral("0001"));
                store->addMember(BigGuild, u);
                // The authors are the last ten users, 1050 to 1059. The first 30 members are Own
                // and 1000 to 1028, so none of them is also an author and the filtered count is 10
                // + 29 = 39.
                if (i >= 50)
                    authors << u;
            }
            store->fillMessages(BigText, authors, 10, QDateTime::fromMSecsSinceEpoch(1700000000000));
        }
        DisUserCompletionModel model;
        model.setParams(Own, BigText);
        QVERIFY(waitForRows(model));
        if (!filter.isEmpty()) {
            // Each row text has the form name#number, so "#" matches everyone and still counts as
            // a filter.
            model.trySetFilterString(filter);
            QVERIFY(waitForRows(model));
        }
        QCOMPARE(model.rowCount(), rows);
        // User 1059 wrote the newest message and therefore comes first, with or without a filter.
        QCOMPARE(model.userIdForRow(0), FlakeId(1059));
    }

    // An overflowed change set refetches after 500 ms; user items alone do not.
    void overflowRefreshes()
    {
        store->addGuild(GrowGuild, QStringLiteral("grow"));
        store->addGuildTextChannel(GrowGuild, GrowText, QStringLiteral("new"));
        store->addMember(GrowGuild, Ann);
        DisUserCompletionModel model;
        model.setParams(Own, GrowText);
        QVERIFY(waitForRows(model));
        // Ann is the one member so far. The user added below goes straight into the store, so the
        // model learns of it only by fetching again.
        QCOMPARE(model.rowCount(), 1);
        store->addUser(FlakeId(77), QStringLiteral("zed"), QStringLiteral("0077"));
        store->addMember(GrowGuild, FlakeId(77));
        QSignalSpy spy(&model, &DisUserCompletionModel::dataModified);
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::UserChanged, Ann));
        QTest::qWait(100);
        QCOMPARE(spy.count(), 0);
        QElapsedTimer clock;
        clock.start();
        emit g_disClient->disChanges(DisChangeBuilder().overflow());
        QVERIFY(spy.wait(5000));
        // Qt's coarse timers may fire up to 5 percent early, 25 ms of 500, so the bound is set
        // below the full delay.
        QVERIFY(clock.elapsed() >= 450);
        QVERIFY(model.rowForUserId(FlakeId(77)) >= 0);
    }

    void delegateRefresh()
    {
        DisUserCompletionModel model;
        model.setParams(Own, Text);
        QVERIFY(waitForRows(model));
        DisUserCompletionItemDelegate delegate;
        QSignalSpy spy(&delegate, &DisUserCompletionItemDelegate::wantsRefresh);
        QStyleOptionViewItem option;
        QCOMPARE(delegate.sizeHint(option, model.index(0, 0)), QSize(160, 24));

        // Presence repaints; a name change does not.
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::UserChanged, Ann));
        QTest::qWait(10);
        QCOMPARE(spy.count(), 0);
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::PresenceChanged, Ann));
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::PresenceChanged, Bob));
        QVERIFY(spy.wait(1000));
        QTest::qWait(10);
        // Two presence changes in quick succession lead to one repaint; the wait before this gives
        // a second one time to appear.
        QCOMPARE(spy.count(), 1);
        spy.clear();

        // Avatars: only 24-pixel ones of users already painted.
        QImage img(160, 24, QImage::Format_ARGB32_Premultiplied);
        {
            QPainter p(&img);
            option.rect = QRect(0, 0, 160, 24);
            // Painting Ann's row is what makes the delegate care about her avatar. Bob is not
            // painted, so his picture is ignored below.
            delegate.paint(&p, option, model.modelIndexForUserId(Ann));
        }
        // The image that painting asked for arrives first.
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
        spy.clear();
        // The content of the pixmap does not matter here, just its size and the user it is
        // presented for.
        const SharedImage avatar = SharedImage::createPlain(QPixmap(24, 24), QSize(24, 24));
        emit g_disAvatarImages->avatarPresented(Ann, 48, avatar);
        emit g_disAvatarImages->avatarPresented(Bob, 24, avatar);
        QTest::qWait(10);
        QCOMPARE(spy.count(), 0);
        emit g_disAvatarImages->avatarPresented(Ann, 24, avatar);
        QVERIFY(spy.wait(1000));
    }

    // Name in the role colour; a colour as light as the base gets a backing
    // in the opposite lightness; a selected row gets a highlight frame.
    void delegatePaint_data()
    {
        QTest::addColumn<QColor>("base");
        QTest::addColumn<bool>("backing");
        QTest::newRow("dark base") << QColor(30, 30, 30) << false;
        // The role's red has a lightness of about 127. This base has 130, too close to read, while
        // the dark base has 30 and needs no backing.
        QTest::newRow("green base as light as the red") << QColor::fromHsl(120, 200, 130) << true;
    }

    void delegatePaint()
    {
        QFETCH(QColor, base);
        QFETCH(bool, backing);
        DisUserCompletionModel model;
        model.setParams(Own, Text);
        QVERIFY(waitForRows(model));
        DisUserCompletionItemDelegate delegate;
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 160, 24);
        // State_Selected is what brings the highlight frame checked at the corners.
        option.state = QStyle::State_Enabled | QStyle::State_Active | QStyle::State_Selected;
        option.palette.setColor(QPalette::Base, base);
        option.palette.setColor(QPalette::Highlight, QColor(0, 0, 255));
        option.font.setPixelSize(14);
        QImage img(160, 24, QImage::Format_ARGB32_Premultiplied);
        img.fill(base);
        {
            QPainter p(&img);
            p.setFont(option.font);
            delegate.paint(&p, option, model.modelIndexForUserId(Ann));
        }
        QCOMPARE(img.pixelColor(0, 0), QColor(0, 0, 255));
        QCOMPARE(img.pixelColor(159, 23), QColor(0, 0, 255));
        bool red = false;
        int backed = 0;
        // Same hue and saturation with the lightness mirrored: 255 - 130 = 125 for the green base
        // and 255 - 30 = 225 for the dark one.
        const QRgb opposite = QColor::fromHsl(base.hslHue(), base.hslSaturation(), 255 - base.lightness()).rgb();
        // Covers part of the name and leaves out the frame and the left 30 pixels, so neither can
        // be mistaken for text or backing.
        for (int y = 2; y < 22; ++y)
            for (int x = 30; x < 100; ++x) {
                const QColor c = img.pixelColor(x, y);
                // Antialiasing mixes the edges of the letters with what is behind them, so a
                // nearly pure red pixel is enough.
                red |= c.red() > 200 && c.green() < 60 && c.blue() < 60;
                backed += img.pixel(x, y) == opposite ? 1 : 0;
            }
        QVERIFY(red);
        // The area has 20 * 70 = 1400 pixels. A backing fills far more than 50 of them, while a
        // few chance matches stay below.
        QCOMPARE(backed > 50, backing);
    }
};

MOX_TEST_MAIN(TestDisUserCompletion)

} // namespace
} // namespace tst_disusercompletion

#include "tst_disusercompletion.moc"
