/*
 * Checks that the store fixture writes the rows its callers count on. One test fills a store file
 * through the fixture and reads it back with plain SQL on a separate connection. Another follows
 * one channel's stretches, the id ranges held without a hole, as pages and live arrivals extend,
 * split and join them; its steps build on each other, so their order matters. The last checks the
 * builder of change sets, which needs no store.
 */
#include "support/DisStoreFixture.h"

#include "core/MoxSql.h"

#include "support/TestMain.h"
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <sqlite3.h>

namespace tst_disstorefixture {
namespace {

// Returns the first column of each row in query order. Integers come back as 64-bit values, which
// still compare equal to the int literals in the tests because QVariant compares numbers by value;
// the rest is read as text.
QVariantList column(sqlite3* db, const char* sql)
{
    QVariantList out;
    MoxStmt st(db, sql);
    while (st.step())
        out.append(st.colType(0) == SQLITE_INTEGER ? QVariant(st.colInt64(0)) : QVariant(st.colString(0)));
    return out;
}

class TestDisStoreFixture : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rowsInTheClientStore()
    {
        // Removed with its files when the test ends, so the store is closed before that.
        QTemporaryDir dir;
        const QString path = dir.filePath(QString::fromLatin1(DisDb::FileName));
        sqlite3* store = DisDb::createFreshStore(path);
        QVERIFY(store);
        {
            // The inner scope destroys the fixture before the queries below read the file.
            DisStoreFixture f(path);
            f.addUser(FlakeId(10), "ann", "0001", "0123456789abcdef0123456789abcdef", DisUserStatusCode::Online);
            f.addUser(FlakeId(11), "bob");
            f.addGuild(FlakeId(100), "Guild", QString(), FlakeId(10));
            f.addRole(FlakeId(100), FlakeId(101), "red", 0xff0000, 2);
            f.addMember(FlakeId(100), FlakeId(11), "bobby", {FlakeId(101)});
            f.addGuildCategory(FlakeId(100), FlakeId(200), "cat");
            f.addGuildTextChannel(FlakeId(100), FlakeId(201), "general", 0, FlakeId(200));
            f.addGuildVoiceChannel(FlakeId(100), FlakeId(202), "voice");
            f.addPrivateChannel(FlakeId(300), {FlakeId(10), FlakeId(11)});
            f.addPrivateChannel(FlakeId(301), {FlakeId(10), FlakeId(11), FlakeId(12)}, true);
            const QDateTime t0 = QDateTime::fromString("2024-01-02T03:04:05Z", Qt::ISODate);
            // Message ids carry their time: the first falls on t0 and each next one is checked, on
            // the first pair, to be a minute later.
            const QVector<FlakeId> ids = f.fillMessages(FlakeId(201), {FlakeId(10), FlakeId(11)}, 50, t0);
            QCOMPARE(ids.size(), 50);
            QCOMPARE(ids[0].toDateTime_Discord(), t0);
            QCOMPARE(qint64(ids[1].toMSecsSinceEpoch_Discord() - ids[0].toMSecsSinceEpoch_Discord()), qint64(60000));
            f.addReaction(ids[0], FlakeId(10), FlakeId(), QString::fromUtf8("\xf0\x9f\x91\x8d"));
            f.addReaction(ids[0], FlakeId(11), FlakeId(), QString::fromUtf8("\xf0\x9f\x91\x8d"));
            // Gives the message a second emoji, this one with an id, beside the Unicode one that
            // two users share.
            f.addReaction(ids[0], FlakeId(11), FlakeId(400), "blob");
            f.addImageAttachment(ids[1], "https://x/a.png", "https://x/t.png", 10, 20);
            f.addFileAttachment(ids[1], "a.txt", "https://x/a.txt", 5);
            f.addRichEmbed(ids[2], R"({"title":"t"})");
            f.addImageEmbed(ids[2], "https://x/e.png", "https://x/et.png", 1, 2);
            f.setChannelMuted(FlakeId(10), FlakeId(100), FlakeId(201), true);
            f.addRelationship(FlakeId(10), FlakeId(11), 3);
        }
        // In id order: category 200 is 3, text 201 is 1, voice 202 is 2, the private channel 300
        // is 4 and the one with the extra flag, 301, is 5.
        QCOMPARE(column(store, "select type from any_channel order by id"), (QVariantList{3, 1, 2, 4, 5}));
        QCOMPARE(column(store, "select count(*) from message where channel_id = 201"), QVariantList{50});
        // The Unicode emoji, counted twice, sorts first because it is stored with id -1, below
        // 400.
        QCOMPARE(column(store, "select count, emoji_id from message_emoji_reaction_count order by emoji_id"),
            (QVariantList{2, 1}));
        QCOMPARE(column(store, "select emoji_id from message_emoji_reaction order by emoji_id limit 1"),
            QVariantList{-1});
        QCOMPARE(column(store, "select nick from guild_member"), QVariantList{"bobby"});
        QCOMPARE(column(store, "select status from user where id = 10"), QVariantList{4});
        // Participant 12 was never added as a user and is counted all the same.
        QCOMPARE(column(store, "select count(*) from private_channel_participant where channel_id = 301"),
            QVariantList{3});
        MoxSql::closeDb(store);
    }

    // A channel kept as the worker keeps it holds the stretches written,
    // holes and all; the others stay one whole stretch.
    void stretchesKeptAsTheWorkerKeepsThem()
    {
        DisStoreFixture f;
        const FlakeId kept(201), whole(202), account(10);
        // Called before any message is added, so that this channel never starts out as one whole
        // stretch.
        f.keepStretches(kept);
        for (int id = 100; id <= 110; ++id) {
            f.addMessage(FlakeId(id), kept, FlakeId(11), "m");
            f.addMessage(FlakeId(id), whole, FlakeId(11), "m");
        }
        // Adding messages records no stretch in the kept channel, while the other one spans its
        // lowest to its highest id.
        QVERIFY(f.stretches(kept).isEmpty());
        QCOMPARE(f.stretches(whole).size(), 1);
        QCOMPARE(f.stretches(whole)[0].lo, qint64(100));
        QCOMPARE(f.stretches(whole)[0].hi, qint64(110));

        // Stored below a hole, then a newest page above it, live.
        f.addStretch(kept, 100, 103);
        f.addStretch(kept, 107, 110, account, true);
        QCOMPARE(f.stretches(kept).size(), 2);
        // Gives the low end of the stretch holding the id if another stretch lies below it. The
        // ids 104 to 106 are not held, so 108 gives 107; nothing lies below 100, so 101 gives -1.
        QCOMPARE(f.holeBelow(kept, 108), qint64(107));
        QCOMPARE(f.holeBelow(kept, 101), qint64(-1));
        QCOMPARE(f.newest(kept).lo, qint64(107));

        // Arrivals extend the live stretch; after a break they start apart.
        f.arrive(FlakeId(112), kept, FlakeId(11), "live", account);
        // The live stretch grows from 110 to 112 although 111 never came: ids skipped while live
        // are no hole.
        QCOMPARE(f.newest(kept).hi, qint64(112));
        // Ends the live state, so 120 cannot extend 107 to 112 and opens a stretch of its own.
        f.dropAccount(account);
        f.arrive(FlakeId(120), kept, FlakeId(11), "after", account);
        QCOMPARE(f.stretches(kept).size(), 3);
        QCOMPARE(f.stretches(kept)[1].hi, qint64(112));
        QCOMPARE(f.stretches(kept)[2].lo, qint64(120));

        // A page across the hole joins what it meets.
        f.addStretch(kept, 104, 106);
        // 104 to 106 directly adjoins 103 and 107, so both neighbours merge with it into 100 to
        // 112. Only 120 stays apart.
        QCOMPARE(f.stretches(kept).size(), 2);
        QCOMPARE(f.stretches(kept)[0].lo, qint64(100));
        QCOMPARE(f.stretches(kept)[0].hi, qint64(112));
        // There is still a hole between 112 and 120, so the answer is the low end of the one-id
        // stretch.
        QCOMPARE(f.holeBelow(kept, 120), qint64(120));
    }

    void changeSets()
    {
        const DisChanges set = DisChangeBuilder()
                                   .add(DisChange::UserChanged, FlakeId(1))
                                   .add(DisChange::GuildMemberUpdated, FlakeId(100), FlakeId(1))
                                   .mention(FlakeId(5), FlakeId(1));
        // The mention is kept in its own list and adds no item.
        QCOMPARE(set.items.size(), 2);
        QCOMPARE(set.items[1].id1, FlakeId(1));
        QCOMPARE(set.mentions.size(), 1);
        QVERIFY(!set.overflowed());
        // One bit for each type of change present, 32 + 2048 = 2080 here; the mention sets none.
        QCOMPARE(set.typeMask, (1u << 5) | (1u << 11));
        int users = 0;
        for (const auto& item : DisChange::filteredItems(&set, DisChange::UserChanged)) {
            QCOMPARE(item.id0, FlakeId(1));
            ++users;
        }
        // Shows that the filter let the one matching item through and skipped the member update.
        QCOMPARE(users, 1);

        const DisChanges full = DisChangeBuilder().overflow();
        QVERIFY(full.overflowed());
        // An overflowed set says so by its flag alone and lists no items.
        QVERIFY(full.items.isEmpty());
    }
};

MOX_TEST_MAIN(TestDisStoreFixture)

} // namespace
} // namespace tst_disstorefixture

#include "tst_disstorefixture.moc"
