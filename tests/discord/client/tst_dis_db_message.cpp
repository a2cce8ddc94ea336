/*
 * Checks how messages and what hangs on them (embeds, attachments, reactions, mentions, pins and
 * read state) are stored, and what each message event announces. writeMessage calls the message
 * writer directly, while runEvent goes through DisDbEvents::handle and turns the announcement into
 * a string. The msg helper builds payloads for message 1000 in channel 10 by user 8, and attached
 * dumps the side tables as one string, so a test can tell replaced rows from kept ones. Each test
 * starts with a fresh Store, and its steps depend on the rows left by earlier steps.
 */
#include "DisDbTestUtil.h"

#include "discord/client/DisDbEvents.h"
#include "discord/client/DisDbMessage.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_dis_db_message {
namespace {

using namespace DisDbTest;

namespace {

const FlakeId kOwn(7);

// Null ids become "-" so that each id keeps its place: "1000,10,-" is a message and a channel
// without an author.
QString ids(std::initializer_list<FlakeId> list)
{
    QStringList out;
    for (FlakeId id : list)
        out << (id.isNull() ? QStringLiteral("-") : QString::number(id.value()));
    return out.join(QLatin1Char(','));
}

// "created:<msg,channel,author,nonce>[!]" ("!" retires the pending entry),
// "ack:<user,channel,message>", then "<type>:<id0,id1,id2>" per change item
// and "@<message>:<user>" per mention.
QString describe(const DisStoreAnnouncement& a)
{
    QStringList out;
    if (a.messageCreated)
        out << QStringLiteral("created:") + ids({a.messageId, a.channelId, a.authorId, a.nonce})
                + (a.retirePending ? "!" : "");
    if (a.messageAck)
        out << QStringLiteral("ack:") + ids({a.ackUser, a.ackChannel, a.ackMessage});
    for (const DisChange::Item& it : a.changes.items)
        out << QStringLiteral("%1:").arg(int(it.type)) + ids({it.id0, it.id1, it.id2});
    for (const DisChange::MentionItem& m : a.changes.mentions)
        out << QStringLiteral("@%1:%2").arg(m.messageId).arg(m.userId);
    return out.join(QLatin1Char(' '));
}

// Returns "unhandled" if the handler refuses the event name and an empty string if it accepts the
// event but announces nothing.
QString runEvent(Store& s, const char* name, const QByteArray& json)
{
    Etf d(json);
    DisStoreAnnouncement a;
    if (!DisDbEvents::handle(*s.prep, kOwn, name, int(strlen(name)), &d.ctx, d.map(), &a))
        return QStringLiteral("unhandled");
    return describe(a);
}

// Stores a message without going through an event, so there is no announcement to check. Tests
// also use it to set up a message for later events.
void writeMessage(Store& s, const QByteArray& json)
{
    Etf d(json);
    updateAllChannelMessageStuff(*s.prep, kOwn, &d.ctx, d.map());
}

// A bare key and value without outer braces, to be spliced into a larger object.
const char kAuthor[] = R"("author":{"id":"8","username":"bob","discriminator":"0002"})";

// Wraps extra fields into a full message. The comma is added only when there are extra fields,
// since a trailing comma would not be valid JSON.
QByteArray msg(const char* rest)
{
    return QByteArray(R"({"id":"1000","channel_id":"10",)") + kAuthor + (*rest ? "," : "") + rest + "}";
}

// Rows of one message's attached tables, for before/after comparisons.
QString attached(sqlite3* db)
{
    // Six sections split by " # ": image embeds, rich embeds, image attachments, file attachments,
    // reactions by user, and reaction counts. An empty section leaves its separators in place, so
    // " #  #  # fa|f|u|p|3 #  # " means that one file attachment is left and nothing else.
    return rows(db, "select 'img', url, thumbnail, width, height from message_image_embed") + " # "
        + rows(db, "select 'rich', content from message_rich_embed") + " # "
        + rows(db, "select 'ia', url, thumbnail, width, height from message_image_attachment") + " # "
        + rows(db, "select 'fa', filename, url, proxy_url, filesize from message_file_attachment") + " # "
        + rows(db, "select user_id, emoji_id, emoji_name from message_emoji_reaction order by user_id, emoji_id")
        + " # " + rows(db, "select count, emoji_id, emoji_name from message_emoji_reaction_count order by emoji_id");
}

// One old row in each side table except the image attachments. Short values such as 'u' and 'f'
// make it plain in the expected text whether an old row survived. The emoji id -1 marks an emoji
// that has a name but no id.
const char kStoredAttached[] = "insert into message_image_embed values (1000, 'u', 't', 1, 2);"
                               "insert into message_rich_embed values (1000, '{}');"
                               "insert into message_file_attachment values (1000, 'f', 'u', 'p', 3);"
                               "insert into message_emoji_reaction values (1000, 9, -1, 'x');"
                               "insert into message_emoji_reaction_count values (1000, 1, -1, 'x');";

} // namespace

class TestDisDbMessage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Shows how complete a payload must be before the message, its channel's last message id, its
    // pin and its users are written.
    void messageRow_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected"); // message row | last message id | pinned | users

        // User 8 is both author and mentioned, under different names; the author's "bob" is what
        // gets stored. The stray 5 in the mentions is ignored.
        QTest::newRow("full") << msg(R"("type":0,"content":"hi","pinned":true,"edited_timestamp":"2020",
                "mentions":[{"id":"9","username":"eve","discriminator":"3"},{"id":"8","username":"x","discriminator":"9"},5])")
                              << "1000|10|8|0|1|0|hi|0|-1 # 1000 # 10|1000 # 8:bob;9:eve";
        // A null edit time counts as not edited.
        QTest::newRow("edited nil") << msg(R"("content":"a","edited_timestamp":null)")
                                    << "1000|10|8|0|0|0|a|NULL|-1 # 1000 #  # 8:bob";
        // A message without an author is stored with author -1, but the channel's last message id
        // stays at 500.
        QTest::newRow("no author") << QByteArray(R"({"id":"1000","channel_id":"10","content":"a","type":7})")
                                   << "1000|10|-1|7|0|0|a|NULL|-1 # 500 #  # ";
        // An author object without a username blocks the message row, unlike having no author at
        // all.
        QTest::newRow("author without username")
            << QByteArray(R"({"id":"1000","channel_id":"10","author":{"id":"8","discriminator":"1"}})")
            << " # 500 #  # ";
        QTest::newRow("no channel") << QByteArray(R"({"id":"1000",)" + QByteArray(kAuthor) + "}") << " # 500 #  # ";
    }

    void messageRow()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        Store s;
        // The channel starts at last message 500, so a result of 1000 shows that the write raised
        // it and 500 that it did not.
        s.exec("insert into guild_channel (id, guild_id, parent_id, position, rate_limit_per_user, last_message_id) "
               "values (10, 1, -1, 0, 0, 500);");
        writeMessage(s, json);
        const QString got = rows(s.db, "select * from message") + " # "
            + rows(s.db, "select last_message_id from guild_channel") + " # "
            + rows(s.db, "select * from channel_pinned_message") + " # "
            + rows(s.db, "select id || ':' || name from user order by id");
        QCOMPARE(got, expected);
    }

    // Writing a message again brings its flags in line with the new payload.
    void rewriteClearsDeletedAndPin()
    {
        Store s;
        // The pin is already there, so the first write must cope with a duplicate.
        s.exec("insert into channel_pinned_message values (10, 1000);");
        writeMessage(s, msg(R"("content":"a","pinned":true)"));
        // Sets the flag by hand, without a MESSAGE_DELETE event. That is why the next write may
        // clear it; a message deleted by an event stays deleted, as messageDeleteAndAck shows.
        s.exec("update message set deleted = 1;");
        writeMessage(s, msg(R"("content":"b")"));
        QCOMPARE(rows(s.db, "select deleted, content from message"), QStringLiteral("0|b"));
        QCOMPARE(rows(s.db, "select count(*) from channel_pinned_message"), QStringLiteral("0"));
    }

    // Each row is written over the rows of kStoredAttached, so the expected text shows what is
    // replaced and what is kept.
    void attachedRows_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");

        const QString reactionsGone = " # ";
        // The message row itself is refused for such an author, yet the attachments are replaced,
        // and the embeds and reactions, absent from the payload, are cleared.
        QTest::newRow("author without username still replaces")
            << QByteArray(R"({"id":"1000","channel_id":"10","author":{"id":"8","discriminator":"1"},
                "attachments":[{"filename":"n","url":"u2","proxy_url":"p2","size":9}]})")
            << " #  #  # fa|n|u2|p2|9 #  # ";
        // Attachments are replaced only when new ones arrive, whereas an empty embed or reaction
        // list clears the old rows.
        QTest::newRow("empty lists: embeds and reactions gone, attachments kept")
            << msg(R"("embeds":[],"attachments":[],"reactions":[])") << " #  #  # fa|f|u|p|3 #  # ";
        // An image embed needs a url but not a thumbnail. A rich embed is kept as JSON text, where
        // the empty field list comes back as null. Entries without a type, or that are not
        // objects, are skipped.
        QTest::newRow("embeds of both kinds")
            << msg(R"("embeds":[{"type":"image","url":"iu","thumbnail":{"proxy_url":"tp","width":4,"height":5}},
                {"type":"image","url":"nothumb"},{"type":"image"},{"type":"rich","title":"T","fields":[]},
                {"title":"no type"},7])")
            << "img|iu|tp|4|5;img|nothumb|NULL|NULL|NULL # rich|{\"fields\":null,\"title\":\"T\",\"type\":\"rich\"}"
               " #  # fa|f|u|p|3 #  # ";
        // An attachment counts as an image only with both width and height, so b.png, which has no
        // height, is stored as a file. One without a filename is dropped, while one without a url
        // is kept with an empty url.
        QTest::newRow("attachment kinds")
            << msg(R"("attachments":[{"filename":"a.png","url":"u1","proxy_url":"p1","size":1,"width":3,"height":4},
                {"filename":"b.png","url":"u2","proxy_url":"p2","size":2,"width":3},
                {"url":"u3","proxy_url":"p3","size":3},{"filename":"d","proxy_url":"p4","size":4}])")
            << " #  # ia|u1|p1|3|4 # fa|b.png|u2|p2|2;fa|d||p4|4 #  # ";
        // An entry with "me" and no user id is credited to the own user, 7. Two entries for emoji
        // 77 have their counts added, 2 + 1 = 3, and give one row per user. The entry without an
        // emoji is dropped.
        QTest::newRow("reactions") << msg(R"("reactions":[{"emoji":{"id":null,"name":"👍"},"count":3,"me":true},
                {"emoji":{"id":"77","name":"party"},"count":2,"user_id":"9"},
                {"emoji":{"id":"77","name":"party"},"count":1,"user_id":"7","me":true},
                {"count":5}])") << " #  #  # fa|f|u|p|3 # 7|-1|👍;7|77|party;9|77|party # 3|-1|👍;3|77|party";
    }

    void attachedRows()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        Store s;
        s.exec(kStoredAttached);
        writeMessage(s, json);
        QCOMPARE(attached(s.db), expected);
    }

    // Storing the same message again must replace its side rows, not add a second set or double
    // the reaction count.
    void writingTwiceKeepsOneSet()
    {
        Store s;
        const QByteArray m = msg(R"("embeds":[{"type":"image","url":"iu"},{"type":"rich","title":"T"}],
            "reactions":[{"emoji":{"name":"x"},"count":2}])");
        writeMessage(s, m);
        const QString once = attached(s.db);
        writeMessage(s, m);
        QCOMPARE(attached(s.db), once);
        QCOMPARE(rows(s.db, "select count(*) from message_rich_embed"), QStringLiteral("1"));
        // Unicode emoji are found by equality on -1.
        QCOMPARE(rows(s.db, "select count from message_emoji_reaction_count where emoji_id = -1"), QStringLiteral("2"));
    }

    // A new message is announced together with its nonce and mentions, and its author becomes a
    // known member of the guild.
    void messageCreate()
    {
        Store s;
        // The payload has no guild id; guild 1 is found through this channel row, which is how the
        // member row 1|8 comes about.
        s.exec("insert into guild_channel (id, guild_id, parent_id, position, rate_limit_per_user) "
               "values (10, 1, -1, 0, 0);");
        // The "!" asks for the pending entry with nonce 123 to be retired. User 11 is announced as
        // mentioned although it has no name and so is not stored as a user; the mention without an
        // id is dropped.
        QCOMPARE(runEvent(s, "MESSAGE_CREATE",
                     msg(R"("content":"hi","nonce":"123","mentions":[{"id":"9","username":"e","discriminator":"1"},
                         {"id":"11"},{"username":"noid"}])")),
            QStringLiteral("created:1000,10,8,123! 2:1000,10,8 @1000:9 @1000:11"));
        QCOMPARE(rows(s.db, "select guild_id, user_id from guild_member"), QStringLiteral("1|8"));
        QCOMPARE(rows(s.db, "select id from user order by id"), QStringLiteral("8;9"));
        // Never dropped: the views still hear of it.
        QCOMPARE(runEvent(s, "MESSAGE_CREATE", R"({"content":"x"})"), QStringLiteral("created:-,-,-,-! 2:-,-,-"));
    }

    // Updates may carry just a few fields, so what is absent must be told apart from what is
    // empty.
    void messageUpdate()
    {
        Store s;
        // Message 1000 isn't stored yet and the payload has no author, so nothing is written or
        // announced.
        QCOMPARE(runEvent(s, "MESSAGE_UPDATE", R"({"id":"1000","channel_id":"10","content":"x"})"), QString());
        QCOMPARE(rows(s.db, "select count(*) from message"), QStringLiteral("0"));

        // The nonce given here does not come back in the update announcements below, which show
        // "-" and no "!".
        writeMessage(s, msg(R"("content":"orig","nonce":"5")"));
        s.exec(kStoredAttached);
        // A partial update: content, attachments and reactions stay, embeds are replaced.
        QCOMPARE(runEvent(s, "MESSAGE_UPDATE",
                     R"({"id":"1000","channel_id":"10","embeds":[{"type":"image","url":"new"}]})"),
            QStringLiteral("created:1000,10,8,- 3:1000,10,8"));
        QCOMPARE(rows(s.db, "select content from message"), QStringLiteral("orig"));
        QCOMPARE(attached(s.db), QStringLiteral("img|new|NULL|NULL|NULL #  #  # fa|f|u|p|3 # 9|-1|x # 1|-1|x"));

        // Present but nil (ETF's empty list) clears; a full update rewrites the row.
        QCOMPARE(runEvent(s, "MESSAGE_UPDATE",
                     R"({"id":"1000","channel_id":"10","content":"edited","edited_timestamp":"t","embeds":[],
                         "reactions":[]})"),
            QStringLiteral("created:1000,10,8,- 3:1000,10,8"));
        // The rewritten row is marked as edited and keeps author 8, which the update did not send.
        QCOMPARE(rows(s.db, "select author_id, edited, content from message"), QStringLiteral("8|1|edited"));
        QCOMPARE(attached(s.db), QStringLiteral(" #  #  # fa|f|u|p|3 #  # "));
    }

    // Deletion is remembered by message id, so it holds whether the delete event arrives before or
    // after the message.
    void messageDeleteAndAck()
    {
        Store s;
        // Deleted before any write stored it: never stored.
        QCOMPARE(runEvent(s, "MESSAGE_DELETE", R"({"id":"1000","channel_id":"10"})"), QStringLiteral("4:1000,10,-"));
        writeMessage(s, msg(R"("content":"a")"));
        QCOMPARE(rows(s.db, "select count(*) from message"), QStringLiteral("0"));
        // Forgetting the early deletion lets the same message be stored after all.
        s.exec("delete from deleted_message;");
        writeMessage(s, msg(R"("content":"a")"));
        // A delete that names another channel is announced but leaves the stored message alone.
        QCOMPARE(runEvent(s, "MESSAGE_DELETE", R"({"id":"1000","channel_id":"11"})"), QStringLiteral("4:1000,11,-"));
        QCOMPARE(rows(s.db, "select deleted from message"), QStringLiteral("0"));
        QCOMPARE(runEvent(s, "MESSAGE_DELETE", R"({"id":"1000","channel_id":"10"})"), QStringLiteral("4:1000,10,-"));
        QCOMPARE(rows(s.db, "select deleted, content from message"), QStringLiteral("1|a"));
        // Written again: still deleted.
        writeMessage(s, msg(R"("content":"b")"));
        QCOMPARE(rows(s.db, "select deleted, content from message"), QStringLiteral("1|b"));
        QCOMPARE(runEvent(s, "MESSAGE_DELETE", R"({"id":"1000"})"), QString());

        // An ack moves the last read message from 900 to 1000 and keeps the final column at 3. For
        // channel 12, which has no row yet, one is added with 0 there.
        s.exec("insert into user_channel_read_state values (7, 10, 900, 3);");
        QCOMPARE(runEvent(s, "MESSAGE_ACK", R"({"channel_id":"10","message_id":"1000"})"),
            QStringLiteral("ack:7,10,1000"));
        QCOMPARE(runEvent(s, "MESSAGE_ACK", R"({"channel_id":"12","message_id":"1001"})"),
            QStringLiteral("ack:7,12,1001"));
        QCOMPARE(rows(s.db, "select * from user_channel_read_state order by channel_id"),
            QStringLiteral("7|10|1000|3;7|12|1001|0"));
        QCOMPARE(runEvent(s, "MESSAGE_ACK", R"({"channel_id":"10"})"), QString());
    }

    // Reaction events change both the row per user and the total per emoji, which must stay in
    // step.
    void reactionEvents()
    {
        Store s;
        // This reaction names no user, so it stores a count of 2 and no row per user. The add
        // event below brings it to 3 and the removal back to 2.
        writeMessage(s, msg(R"("reactions":[{"emoji":{"name":"👍"},"count":2}])"));
        const QByteArray unicode =
            R"({"message_id":"1000","channel_id":"10","user_id":"9","emoji":{"id":null,"name":"👍"}})";
        QCOMPARE(runEvent(s, "MESSAGE_REACTION_ADD", unicode), QStringLiteral("created:1000,10,8,- 3:1000,10,8"));
        QCOMPARE(rows(s.db, "select user_id, emoji_id from message_emoji_reaction"), QStringLiteral("9|-1"));
        QCOMPARE(rows(s.db, "select count from message_emoji_reaction_count"), QStringLiteral("3"));
        QCOMPARE(runEvent(s, "MESSAGE_REACTION_REMOVE", unicode), QStringLiteral("created:1000,10,8,- 3:1000,10,8"));
        QCOMPARE(rows(s.db, "select count(*) from message_emoji_reaction"), QStringLiteral("0"));
        QCOMPARE(rows(s.db, "select count from message_emoji_reaction_count"), QStringLiteral("2"));
        // Four more removals on a count of 2 must stop at 0 rather than go negative, and the row
        // stays.
        for (int i = 0; i < 4; ++i)
            runEvent(s, "MESSAGE_REACTION_REMOVE", unicode);
        QCOMPARE(rows(s.db, "select count from message_emoji_reaction_count"), QStringLiteral("0"));

        // Written but not announced: the author is unknown.
        QCOMPARE(runEvent(s, "MESSAGE_REACTION_ADD",
                     R"({"message_id":"2000","channel_id":"10","user_id":"9","emoji":{"id":"77","name":"p"}})"),
            QString());
        QCOMPARE(rows(s.db, "select message_id, emoji_id, emoji_name from message_emoji_reaction"),
            QStringLiteral("2000|77|p"));
        // Without an emoji there is nothing to record, so nothing is announced even though message
        // 1000 and its author are known.
        QCOMPARE(runEvent(s, "MESSAGE_REACTION_ADD", R"({"message_id":"1000","channel_id":"10","user_id":"9"})"),
            QString());
    }
};

MOX_TEST_GUILESS_MAIN(TestDisDbMessage)

} // namespace
} // namespace tst_dis_db_message

#include "tst_dis_db_message.moc"
