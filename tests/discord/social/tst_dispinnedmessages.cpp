/*
 * Checks the pinned messages view against a fake HTTP server and a local store. PinsEnv seeds the
 * store and serves two pins for General, and open() builds the view through the same hook the
 * application uses. After sign-in the first view triggers the fetch, and later views read what was
 * stored. For updates a test first changes the database with exec() and then announces the change,
 * since it is the announcement that makes the view read again.
 */
#include "DisSocialTestEnv.h"

#include "discord/social/DisPinnedMessages.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisBuffMsgWidgets.h"
#include "discord/ui/DisTextView.h"
#include "discord/ui/DisWindowHooks.h"

#include "support/TestMain.h"
#include <QtWidgets/QScrollArea>

namespace tst_dispinnedmessages {
namespace {

const FlakeId Guild(900);
const FlakeId General(500);
const FlakeId Dm(600);
const FlakeId Bob(70);
// The 500 in the path is the id of General and has to stay equal to it, as the route and the
// request count both go by this exact path.
const QByteArray PinsPath = "/api/v6/channels/500/pins";

// The content is put into the JSON without escaping, so it must be Latin-1 text free of quotes and
// backslashes.
QByteArray pinned(quint64 id, const char* content)
{
    return QStringLiteral(R"({"id":"%1","channel_id":"500","type":0,"content":"%2","pinned":true,)"
                          R"("author":{"id":"70","username":"bob","discriminator":"0070"}})")
        .arg(id)
        .arg(QLatin1String(content))
        .toUtf8();
}

// Sorted, so that comparisons do not depend on the order in which the view lists its pins.
QVector<quint64> ids(const DisPinnedMessages* pins)
{
    QVector<quint64> out;
    for (FlakeId id : pins->shownPins())
        out << id.value();
    std::sort(out.begin(), out.end());
    return out;
}

// Reads just the first message of the group, which must not be empty. Here each pin has a group of
// its own, although both have the same author.
QString shownText(DisBuffGroupWidget* group)
{
    return group->contents.at(0).second->textView()->document()->toPlainText();
}

struct PinsEnv : SocialEnv {
    PinsEnv()
    {
        store->addUser(Bob, QStringLiteral("bob"));
        store->addGuild(Guild, QStringLiteral("Test Guild"));
        store->addGuildTextChannel(Guild, General, QStringLiteral("general"));
        store->addPrivateChannel(Dm, {Own, Bob});
        env.rig.http.route("GET", PinsPath,
            LoopbackHttpServer::json("[" + pinned(3002, "second") + "," + pinned(3001, "first") + "]"));
    }

    // What the channel tab's pins action makes.
    DisPinnedMessages* open(FlakeId channel)
    {
        QWidget* w = DisSocialWindows::createPinnedMessagesView(nullptr, Own, channel);
        // The hook returns a plain QWidget. If it is of another type it is deleted here, as it has
        // no parent to do so, and the caller gets null.
        auto* pins = qobject_cast<DisPinnedMessages*>(w);
        if (!pins)
            delete w;
        return pins;
    }
};

class TestDisPinnedMessages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fetchesOncePerChannelAndTitles()
    {
        PinsEnv e;
        QVERIFY(e.signIn());
        QScopedPointer<DisPinnedMessages> first(e.open(General));
        QVERIFY(first);
        QCOMPARE(first->ownUserId(), Own);
        QCOMPARE(first->windowTitle(), QStringLiteral("#general - Pinned"));
        // Opened before the first view's answer has been waited for, so both have to be filled
        // from a single request.
        QScopedPointer<DisPinnedMessages> second(e.open(General));
        QTRY_COMPARE(ids(first.data()), (QVector<quint64>{3001, 3002}));
        QTRY_COMPARE(ids(second.data()), (QVector<quint64>{3001, 3002}));
        QCOMPARE(e.env.rig.http.requestCount(PinsPath), 1);
        QCOMPARE(first->groups().size(), 2);
        QCOMPARE(first->groups().at(0)->authorId(), Bob);

        // Fetched earlier in the run: a new window asks nothing.
        second.reset();
        QScopedPointer<DisPinnedMessages> third(e.open(General));
        // A plain compare without waiting: the pins must be there as soon as the view has been
        // made.
        QCOMPARE(ids(third.data()), (QVector<quint64>{3001, 3002}));
        QCOMPARE(e.env.rig.http.requestCount(PinsPath), 1);

        // A private channel has no name to put before "Pinned", and without stored pins the view
        // stays empty.
        QScopedPointer<DisPinnedMessages> dm(e.open(Dm));
        QCOMPARE(dm->windowTitle(), QStringLiteral("Pinned"));
        QVERIFY(dm->groups().isEmpty());
        QCOMPARE(dm->scrollArea()->minimumWidth(), 460);
    }

    void followsPinsAndEdits()
    {
        PinsEnv e;
        QVERIFY(e.signIn());
        QScopedPointer<DisPinnedMessages> pins(e.open(General));
        QTRY_COMPARE(pins->groups().size(), 2);

        // An edit refreshes that message in place.
        const int edited = pins->shownPins().indexOf(FlakeId(3002));
        // shownPins() and groups() run in parallel, so an index found in one is valid in the
        // other. The group and content pointers are kept to prove that the edit reuses the same
        // widgets.
        DisBuffGroupWidget* group = pins->groups().at(edited);
        DisBuffMsgContentWidget* content = group->contents.at(0).second;
        QCOMPARE(shownText(group), QStringLiteral("second"));
        // The store has to change before the announcement; the other way round, the view would
        // read the old text again.
        e.store->exec("update message set content = 'second, edited' where id = 3002");
        e.announce(DisChangeBuilder().add(DisChange::MessageChanged, FlakeId(3002), General, Bob));
        QCOMPARE(pins->groups().at(edited), group);
        QCOMPARE(group->contents.at(0).second, content);
        QCOMPARE(shownText(group), QStringLiteral("second, edited"));

        // Unpinned, it leaves.
        e.store->exec("delete from channel_pinned_message where message_id = 3001");
        // The message itself remains in the store and only its pin row is gone, so the view must
        // look up the pins again on a plain message change.
        e.announce(DisChangeBuilder().add(DisChange::MessageChanged, FlakeId(3001), General, Bob));
        QCOMPARE(ids(pins.data()), QVector<quint64>{3002});
        QCOMPARE(pins->groups().size(), 1);

        // Another channel's changes rebuild nothing; an overflowed set picks
        // up the changed list.
        e.store->exec("insert into channel_pinned_message (channel_id, message_id) values (500, 3001)");
        // The store already holds the pin for 3001 again, so a view that reacted to channel 501
        // would show two groups here.
        e.announce(DisChangeBuilder().add(DisChange::MessageChanged, FlakeId(3001), FlakeId(501), Bob));
        QCOMPARE(pins->groups().size(), 1);
        // This set names neither a message nor a channel, so the view has to take it as a possible
        // change to its own list.
        e.announce(DisChangeBuilder().overflow());
        QCOMPARE(ids(pins.data()), (QVector<quint64>{3001, 3002}));
        QCOMPARE(pins->groups().size(), 2);
    }
};

MOX_TEST_MAIN(TestDisPinnedMessages)

} // namespace
} // namespace tst_dispinnedmessages

#include "tst_dispinnedmessages.moc"
