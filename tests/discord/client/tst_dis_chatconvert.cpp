/*
 * Checks which emoji a user may use in a channel and how chat text converts between typed form and
 * wire form, against a real store and a small emoji data file. The emoji source is installed once
 * for the whole run, while init and cleanup give each test function and each data row a fresh
 * store with its own DisCache data. The expected values follow from the rows in fillStore, so
 * those rows and the tables below must change together.
 */
#include "discord/client/DisCache.h"
#include "discord/client/DisUtilsChat.h"
#include "toolkit/MoxTwemojiImages.h"

#include "support/DisStoreFixture.h"

#include "support/TestMain.h"
#include <algorithm>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <sqlite3.h>

namespace tst_dis_chatconvert {
namespace {

// Both strings are four-byte UTF-8 sequences, so each takes two QChars, and code that cuts text
// between them would break the emoji.
const QString Smile = QString::fromUtf8("\xF0\x9F\x98\x84");  // has the shortcode "smile"
const QString NoCode = QString::fromUtf8("\xF0\x9F\x99\x82"); // has no shortcode

// An emoji data file with two emoji, one of them without a shortcode.
bool makeEmojiDb(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    // Emoji 1 is linked to "smile" through twemoji_id. Emoji 2 gets no completion row, which is
    // what leaves it without a shortcode. The images are empty blobs, as the tests look up text
    // only.
    const QByteArray sql = "create table twemoji_image (id integer primary key, unicode_string text not null unique, "
                           "image_data blob);"
                           "create table twemoji_completion (twemoji_id integer, completion_string text, "
                           "unicode_version integer);"
                           "create table slack_alias (slack_string text, twemoji_id integer, main integer);"
                           "insert into twemoji_image values (1, '"
        + Smile.toUtf8() + "', x''), (2, '" + NoCode.toUtf8()
        + "', x'');"
          "insert into twemoji_completion values (1, 'smile', 6);"
          "pragma user_version = 3;";
    // sqlite3_exec runs the whole batch and stops at the first error. The result is kept so that
    // the file can be closed before returning.
    const bool ok = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// These ids repeat the literals in the inserts of fillStore and have to stay equal to them.
const FlakeId G(100), H(200);
// Alice, Bob, a member without external emoji, one holding them, a premium member.
const FlakeId Alice(1000), Bob(123), U(51), X(52), Pr(50);
const FlakeId GText(10), HText(20), Dm(30);

// The chain stops at the first failing insert, so false can mean a partly filled store.
bool fillStore(DisStoreFixture& s)
{
    // Role 102 is the one role with a permission bit (262144 is 1 << 18), and X and Pr hold it. X
    // also holds role 201 of guild 200, which grants emoji 8. That emoji has no emoji_guild row,
    // so it is reachable through the role alone. Emoji 9 is the managed one. U belongs to guild
    // 100 only and has no role rows.
    return s.tryExec("insert into user (id, name, discrim, premium) values (1000, 'Alice', '0001', 0), "
                     "(123, 'Bob', '0007', 0), (51, 'U', '0051', 0), (52, 'X', '0052', 0), (50, 'Pr', '0050', 1)")
        && s.tryExec("insert into guild (id, name, icon, owner_id) values (100, 'G', '', 1000), (200, 'H', '', 1000)")
        && s.tryExec("insert into guild_channel (id, guild_id, parent_id, position, name, topic, rate_limit_per_user) "
                     "values (10, 100, -1, 0, 'general', '', 0), (20, 200, -1, 0, 'lobby', '', 0)")
        && s.tryExec("insert into any_channel values (10, 1), (20, 1), (30, 4)")
        && s.tryExec("insert into private_channel (id) values (30)")
        && s.tryExec("insert into private_channel_participant values (30, 51), (30, 1000)")
        && s.tryExec("insert into role (id, guild_id, name, color, position, permissions) values "
                     "(100, 100, '@everyone', 0, 0, 0), (102, 100, 'ext', 0, 1, 262144), "
                     "(200, 200, '@everyone', 0, 0, 0), (201, 200, 'dancers', 0, 1, 0)")
        && s.tryExec("insert into guild_member (guild_id, user_id) values (100, 51), (100, 52), (100, 50), (200, 52), "
                     "(200, 50)")
        && s.tryExec("insert into guild_member_role values (52, 102), (52, 201), (50, 102)")
        && s.tryExec("insert into emoji (id, name, managed, require_colons, animated) values "
                     "(5, 'party', 0, 1, 1), (6, 'wave', 0, 1, 0), (7, 'smile', 0, 1, 0), (8, 'dance', 0, 1, 1), "
                     "(9, 'bot', 1, 1, 0)")
        && s.tryExec("insert into emoji_guild values (5, 100), (6, 100), (7, 200), (9, 200)")
        && s.tryExec("insert into emoji_role values (8, 201)")
        && s.tryExec("insert into message (id, channel_id, author_id, type, content) values "
                     "(700, 10, 123, 0, 'hi "
            + Smile + " <@123>')");
}

// Marks animated emoji with a star and sorts, so that a comparison does not depend on the order in
// which the lookup returns them.
QStringList names(const QVector<DisUsableEmoji>& list)
{
    QStringList out;
    for (const DisUsableEmoji& e : list)
        out << e.name + (e.animated ? "*" : "");
    out.sort();
    return out;
}

class TestDisChatConvert : public QObject {
    Q_OBJECT

    QTemporaryDir emojiDir;
    // Created in initTestCase and deleted in cleanupTestCase. The emoji source callbacks reach it
    // through this pointer in between.
    MoxTwemojiImages* emoji = nullptr;
    std::unique_ptr<DisStoreFixture> store;

private slots:
    void initTestCase()
    {
        const QString path = emojiDir.filePath("twemoji.moxdb");
        QVERIFY(makeEmojiDb(path));
        emoji = new MoxTwemojiImages(path);
        QVERIFY(emoji->hasDb());
        // The three callbacks give the lookup table, the shortcode for a row id and the emoji
        // string for a shortcode. They capture this and read the pointer on each call, so they
        // must be uninstalled before the object goes.
        DisUtils::setEmojiSource(
            {[this] { return &emoji->lookupTable(); }, [this](int row) { return emoji->findShortcodeForRowId(row); },
                [this](const QString& code) { return emoji->findUnicodeEmojiStringForCompletion(code); }});
    }

    void cleanupTestCase()
    {
        // Cleared first, since the installed callbacks would otherwise point at a deleted object.
        DisUtils::setEmojiSource({});
        delete emoji;
    }

    void init()
    {
        store.reset(new DisStoreFixture);
        QVERIFY(fillStore(*store));
        // Comes after the inserts, so the cache is set up on a store that already has its rows.
        DisCache::createGlobalDataForConnection(store->clientDb());
    }

    void cleanup()
    {
        // The cache data was created on a connection taken from the store, so it has to go before
        // the store does.
        DisCache::destroyGlobalData();
        store.reset();
    }

    // For X in guild 100, wave is a static emoji of the guild, dance comes through role 201 and
    // bot is managed. Party drops out as animated and smile as an ordinary emoji of guild 200. Pr
    // lacks dance because he does not hold its role. U gets bot in the private channel without
    // being a member of guild 200.
    void usableEmoji()
    {
        using namespace DisUtils;
        // Non-premium with external emoji: role-granted (animated too), the
        // guild's static ones and managed ones.
        QCOMPARE(names(getUsableEmojiWithNamesForUserInChannel(X, GText)), (QStringList{"bot", "dance*", "wave"}));
        // Without: the guild's static ones only.
        QCOMPARE(names(getUsableEmojiWithNamesForUserInChannel(U, GText)), (QStringList{"wave"}));
        // Premium with external emoji: every emoji of his guilds.
        QCOMPARE(names(getUsableEmojiWithNamesForUserInChannel(Pr, GText)),
            (QStringList{"bot", "party*", "smile", "wave"}));
        // A private channel counts as external.
        QCOMPARE(names(getUsableEmojiWithNamesForUserInChannel(U, Dm)), (QStringList{"bot"}));

        using Pairs = QVector<QPair<FlakeId, FlakeId>>;
        // The name filter ignores case: of the four emoji Pr can use, "PA" leaves party.
        QCOMPARE(getUsableEmojiWithGuildsForUserInChannel(Pr, GText, "PA"), (Pairs{{FlakeId(5), G}}));
        QCOMPARE(getUsableEmojiWithGuildsForUserInChannel(U, GText, QString()), (Pairs{{FlakeId(6), G}}));
        // Unlike the list of names, this one leaves out the managed bot. Dance is paired with
        // guild H, which can only come from its role.
        Pairs x = getUsableEmojiWithGuildsForUserInChannel(X, GText, QString());
        std::sort(x.begin(), x.end());
        QCOMPARE(x, (Pairs{{FlakeId(6), G}, {FlakeId(8), H}}));
        // The filter matches inside a name too, as "an" finds dance.
        QCOMPARE(getUsableEmojiWithGuildsForUserInChannel(X, GText, "an"), (Pairs{{FlakeId(8), H}}));

        QCOMPARE(getCanonicalNameOfEmoji(FlakeId(8)), QStringLiteral("dance"));
        // An unknown id gives an empty name.
        QCOMPARE(getCanonicalNameOfEmoji(FlakeId(99)), QString());
    }

    // A mention needs the hash: with digits the discriminator must fit, with a bare hash the name
    // alone decides. Text that cannot be resolved goes out unchanged. That includes :party: typed
    // by U, because the emoji exists but is animated and U is not premium. The same :smile:
    // becomes custom emoji 7 for Pr and the unicode one for U, who cannot use emoji 7.
    void input_data()
    {
        QTest::addColumn<FlakeId>("user");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("wire");
        QTest::newRow("mention") << U << "hi @Alice#0001"
                                 << "hi <@1000>";
        QTest::newRow("wrong discriminator") << U << "hi @Alice#0002"
                                             << "hi @Alice#0002";
        QTest::newRow("name only, any case") << U << "@alice# yo"
                                             << "<@1000> yo";
        QTest::newRow("unknown name only") << U << "@nobody#"
                                           << "@nobody#";
        QTest::newRow("without hash") << U << "@Alice hi"
                                      << "@Alice hi";
        QTest::newRow("channel names stay") << U << "see #general"
                                            << "see #general";
        QTest::newRow("animated custom") << Pr << "a :party: b"
                                         << "a <a:party:5> b";
        QTest::newRow("custom names match by case") << Pr << ":Party:"
                                                    << ":Party:";
        QTest::newRow("unicode shortcode") << U << ":smile:" << Smile;
        QTest::newRow("usable custom beats unicode") << Pr << ":smile:"
                                                     << "<:smile:7>";
        QTest::newRow("unknown shortcode") << U << ":nope: :party:"
                                           << ":nope: :party:";
    }

    void input()
    {
        QFETCH(FlakeId, user);
        QFETCH(QString, input);
        QFETCH(QString, wire);
        QCOMPARE(DisUtils::parseChatInputAsUserInChannel(user, GText, input), wire);
    }

    void inputStaticCustom()
    {
        // Once static, party is an ordinary emoji of U's own guild and becomes usable, and the
        // wire form loses its "a" prefix. The change needs no undoing, as the next test gets a new
        // store.
        QVERIFY(store->tryExec("update emoji set animated = 0 where id = 5"));
        QCOMPARE(DisUtils::parseChatInputAsUserInChannel(U, GText, ":party:"), QStringLiteral("<:party:5>"));
    }

    // Unknown ids are treated differently by kind: a user mention keeps its markup, while channels
    // and roles shrink to the sign and the number. Channel 20 resolves to its name although U is
    // not in guild 200. Emoji inside code and links stay as they are, since a shortcode there
    // would alter the code or the address.
    void reverse_data()
    {
        QTest::addColumn<QString>("wire");
        QTest::addColumn<QString>("text");
        const QString f = QStringLiteral("```");
        QTest::newRow("user") << "<@123> hi"
                              << "@Bob#0007 hi";
        QTest::newRow("nick form") << "<@!123>"
                                   << "@Bob#0007";
        QTest::newRow("unknown user") << "<@999>"
                                      << "<@999>";
        QTest::newRow("unknown channel") << "<#456>"
                                         << "#456";
        QTest::newRow("channel") << "<#20>"
                                 << "#lobby";
        QTest::newRow("unknown role") << "<@&789>"
                                      << "@789";
        QTest::newRow("role") << "<@&102>"
                              << "@ext";
        QTest::newRow("animated emoji") << "<a:party:5>"
                                        << ":party:";
        QTest::newRow("unicode emoji") << "hi " + Smile + "!"
                                       << "hi :smile:!";
        // An emoji without a shortcode turns into a fixed placeholder, so this conversion cannot
        // be undone.
        QTest::newRow("emoji without shortcode") << NoCode << ":???:";
        QTest::newRow("code block keeps emoji") << f + "\n" + Smile + "\n" + f << f + "\n" + Smile + "\n" + f;
        QTest::newRow("inline code keeps emoji") << "`" + Smile + "`"
                                                 << "`" + Smile + "`";
        QTest::newRow("link") << "go https://x.example/" + Smile << "go https://x.example/" + Smile;
    }

    void reverse()
    {
        QFETCH(QString, wire);
        QFETCH(QString, text);
        QCOMPARE(DisUtils::reverseChatParseAsUser(U, wire), text);
    }

    void copyableTextWithoutAccount()
    {
        // The call takes no user and returns the stored text as it is. Converting the same text
        // with reverseChatParseAsUser would give "hi :smile: @Bob#0007".
        QCOMPARE(DisUtils::getCopyableText(FlakeId(700)), "hi " + Smile + " <@123>");
        // No message has this id, and the result is empty.
        QCOMPARE(DisUtils::getCopyableText(FlakeId(701)), QString());
    }
};

MOX_TEST_GUILESS_MAIN(TestDisChatConvert)

} // namespace
} // namespace tst_dis_chatconvert

#include "tst_dis_chatconvert.moc"
