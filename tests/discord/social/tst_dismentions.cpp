/*
 * Exercises an account's mentions from the HTTP reply or the live announcement, through the list
 * model, to the cards in the tab. The manager hands out a model for an own user; it fetches the
 * list once, merges in what arrives live and fetches again when told that anything may have
 * changed. The view builds its cards from the model of the active user and takes titles and
 * messages from the store. For that reason the card tests fill the store before they sign in. The
 * model factory has to be installed before a model is asked for.
 */
#include "DisSocialTestEnv.h"

#include "app/MoxViewHooks.h"
#include "discord/social/DisMentions.h"
#include "discord/ui/DisBuffMsgWidgets.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxMainTabs.h"

#include "support/TestMain.h"
#include <QtTest/QAbstractItemModelTester>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

namespace tst_dismentions {
namespace {

// Serves as the route to answer, the request to look for and the key for counting requests, so the
// three cannot drift apart.
const QByteArray MentionsPath = "/api/v6/users/@me/mentions";
const FlakeId Guild(900);
const FlakeId General(500);
const FlakeId DmAlpha(600);
const FlakeId Bob(70);
const FlakeId Alpha(71);
const FlakeId Second(43);

// The ids are pasted in unchanged, so the caller decides on their JSON form: 3002 gives a number,
// while a value with its own quotes gives a string. Malformed ids can be passed the same way.
QByteArray mention(const QByteArray& id, const QByteArray& channel, const QByteArray& author)
{
    return "{\"id\":" + id + ",\"channel_id\":" + channel + ",\"author\":{\"id\":" + author + "}}";
}

// Stored rows a card can show: a guild channel and a direct message.
void fillWorld(SocialEnv& e)
{
    e.store->addUser(Bob, QStringLiteral("bob"));
    e.store->addUser(Alpha, QStringLiteral("alpha"));
    e.store->addGuild(Guild, QStringLiteral("Test Guild"));
    e.store->addGuildTextChannel(Guild, General, QStringLiteral("general"));
    e.store->addPrivateChannel(DmAlpha, {Own, Alpha});
    // The ids 3001 and 3002 are the ones the card tests use in replies and announcements. A card
    // can find its message only if they match.
    e.store->addMessage(FlakeId(3001), General, Bob, QStringLiteral("hey <@42>"));
    e.store->addMessage(FlakeId(3002), DmAlpha, Alpha, QStringLiteral("yo <@42>"));
}

// A new message mentioning `user`, announced as the gateway would.
void liveMention(SocialEnv& e, FlakeId message, FlakeId channel, FlakeId author, FlakeId user, quint32 kind = 0)
{
    // The message and its mention travel in one change. The message needs no row in the store for
    // the model to list it, as ids like 3500 show. Kind 0 is a mention of the user, and the tests
    // use 1 for a role mention.
    e.announce(
        DisChangeBuilder().add(DisChange::MessageCreated, message, channel, author).mention(message, user, kind));
}

// Keeps the model's own row order, unlike the sorting helpers in the other tests, because that
// order is part of what is checked.
QVector<quint64> messageIds(QAbstractItemModel* m)
{
    QVector<quint64> out;
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, 0).data(DisMentionsListModel::MessageIdRole).value<FlakeId>().value();
    return out;
}

// Handling one event may post another, for example when a new card leads to a layout and then to a
// scroll, so the queue is emptied three times. It does not wait for a network reply; for that the
// tests use the QTRY macros.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// createIndex is protected, and index() gives an invalid index for a row out of range. The
// subclass can build one past the end to test the model's own bounds check.
struct PeekModel : DisMentionsListModel {
    PeekModel() : DisMentionsListModel(nullptr) {}
    QModelIndex rowIndex(int row) const { return createIndex(row, 0); }
};

// Installs the manager's model factory for one test.
struct Hooks {
    // The tests declare this ahead of SocialEnv, so the hooks are installed first and removed
    // after the environment is gone.
    Hooks() { MoxViewHooks::install(); }
    ~Hooks() { MoxViewHooks::remove(); }
};

class TestDisMentions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fetchedRowsAreSortedMergedAndFiltered()
    {
        Hooks hooks;
        SocialEnv e;
        QVERIFY(e.signIn());
        // Three of the eight entries are usable: 3003, 3002 and 3001, with ids both as strings and
        // as a number. The others must be skipped without spoiling the reply: one without a
        // channel, one id that is not a number, one of 21 digits that does not fit in 64 bits, one
        // with an empty author and one that is no object.
        e.env.rig.http.route("GET", MentionsPath,
            LoopbackHttpServer::json("[" + mention("\"3003\"", "\"500\"", "\"70\"") + "," + mention("3002", "600", "71")
                + "," + mention("\"3001\"", "\"500\"", "\"70\"") + "," + "{\"id\":\"3004\",\"author\":{\"id\":\"70\"}},"
                + mention("\"abc\"", "\"500\"", "\"70\"") + ","
                + mention("\"123456789012345678901\"", "\"500\"", "\"70\"")
                + ",{\"id\":\"3005\",\"channel_id\":\"500\",\"author\":{}}," + "7]"));
        DisMentionsListModel* model = g_disManager->mentionsListModelForUser(Own);
        QVERIFY(model);
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);

        model->fetchDataIfNecessary();
        // The fetch is marked as running at once, while the reply needs the event loop. The live
        // mentions below therefore reach the model before the fetched list does.
        QVERIFY(model->isFetching());
        // Live mentions while the request is out: this user's shows at once,
        // another own account's and a role mention do not.
        liveMention(e, FlakeId(3500), General, Bob, Own);
        liveMention(e, FlakeId(3501), General, Bob, Second);
        liveMention(e, FlakeId(3502), General, Bob, Own, 1);
        QCOMPARE(messageIds(model), QVector<quint64>{3500});

        QTRY_VERIFY(model->isFetched());
        // The reply runs from 3003 down to 3001, yet the rows ascend by id. The live 3500 keeps
        // its place behind the fetched ones.
        QCOMPARE(messageIds(model), (QVector<quint64>{3001, 3002, 3003, 3500}));
        const auto reqs = e.env.rig.http.requests();
        const auto it = std::find_if(reqs.begin(), reqs.end(), [](const auto& r) { return r.path == MentionsPath; });
        QVERIFY(it != reqs.end());
        QCOMPARE(it->query, QByteArray("limit=100&roles=true&everyone=true"));

        const QModelIndex second = model->index(1, 0);
        QCOMPARE(second.data(DisMentionsListModel::ChannelIdRole).value<FlakeId>(), DmAlpha);
        QCOMPARE(second.data(DisMentionsListModel::AuthorIdRole).value<FlakeId>(), Alpha);
        // value() gives a default object when the types differ, so the type name is checked as
        // well.
        QCOMPARE(QByteArray(second.data(DisMentionsListModel::ChannelIdRole).typeName()), QByteArray("FlakeId"));
        const QVariant entry = second.data(DisMentionsListModel::EntryRole);
        QCOMPARE(QByteArray(entry.typeName()), QByteArray("DisMentionsListModelEntry"));
        QCOMPARE(entry.value<DisMentionsListModelEntry>().messageId, FlakeId(3002));
        QVERIFY(!second.data(Qt::DisplayRole).isValid());
        // A row past the end (an index the model never hands out) gives nothing.
        PeekModel peek;
        // A model made outside the manager follows live changes too, once it has a user. The
        // mention 3550 announced for it also reaches the manager's model, which is why it turns up
        // there below.
        peek.setOwnUserId(Own);
        liveMention(e, FlakeId(3550), General, Bob, Own);
        QCOMPARE(peek.rowCount(), 1);
        QVERIFY(peek.data(peek.rowIndex(0), DisMentionsListModel::EntryRole).isValid());
        // With one row in the model, row 1 is the first position past the end.
        QVERIFY(!peek.data(peek.rowIndex(1), DisMentionsListModel::EntryRole).isValid());

        // Fetched once per run; later mentions append.
        model->fetchDataIfNecessary();
        QVERIFY(!model->isFetching());
        liveMention(e, FlakeId(3600), DmAlpha, Alpha, Own);
        // mid(4) skips 3001, 3002, 3003 and 3500, which were checked before.
        QCOMPARE(messageIds(model).mid(4), (QVector<quint64>{3550, 3600}));
        QCOMPARE(e.env.rig.http.requestCount(MentionsPath), 1);
    }

    // No route is set for the list here, so the server's default answer must end the fetch without
    // counting as a list. The model stays unfetched and may try again.
    void objectReplyLeavesModelUnfetched()
    {
        Hooks hooks;
        SocialEnv e;
        QVERIFY(e.signIn());
        DisMentionsListModel* model = g_disManager->mentionsListModelForUser(Own);
        model->fetchDataIfNecessary();
        QTRY_VERIFY(!model->isFetching());
        QVERIFY(!model->isFetched());
        QCOMPARE(model->rowCount(), 0);
        // Since the first attempt did not mark the model as fetched, this call sends a second
        // request.
        model->fetchDataIfNecessary();
        QTRY_COMPARE(e.env.rig.http.requestCount(MentionsPath), 2);

        // Another user abandons the running fetch.
        model->setOwnUserId(Second);
        // Checked without running the event loop: changing the user ends the fetching state
        // directly and does not wait for the old reply.
        QVERIFY(!model->isFetching());
    }

    // A reconnect or a store reset announces only that anything may have
    // changed; mentions written meanwhile reach the list by fetching again.
    void everythingChangedFetchesAgain()
    {
        Hooks hooks;
        SocialEnv e;
        QVERIFY(e.signIn());
        DisMentionsListModel* model = g_disManager->mentionsListModelForUser(Own);
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Not fetched yet: nothing to refresh, the first showing fetches.
        e.announce(DisChangeBuilder().overflow());
        // Gives a request started by mistake the chance to go out before the count is expected to
        // be zero.
        settle();
        QCOMPARE(e.env.rig.http.requestCount(MentionsPath), 0);

        e.env.rig.http.route("GET", MentionsPath, LoopbackHttpServer::json("[" + mention("3001", "500", "70") + "]"));
        model->fetchDataIfNecessary();
        QTRY_VERIFY(model->isFetched());
        e.env.rig.http.route("GET", MentionsPath,
            LoopbackHttpServer::json("[" + mention("3002", "600", "71") + "," + mention("3001", "500", "70") + "]"));
        // The refresh needs no call to fetchDataIfNecessary: a model that was fetched before
        // reacts to the announcement itself.
        e.announce(DisChangeBuilder().overflow());
        QTRY_COMPARE(messageIds(model), (QVector<quint64>{3001, 3002}));
        QCOMPARE(e.env.rig.http.requestCount(MentionsPath), 2);

        // One arriving while a fetch runs: that answer may be older, so
        // another fetch follows it.
        LoopbackHttpServer::Response held = LoopbackHttpServer::json(
            "[" + mention("3002", "600", "71") + "," + mention("3001", "500", "70") + "]");
        held.hold = true;
        // The queued reply answers the next request and is held back. The route set after it
        // serves the request that follows.
        e.env.rig.http.queue("GET", MentionsPath, held);
        e.env.rig.http.route("GET", MentionsPath, LoopbackHttpServer::json("[" + mention("3003", "500", "70") + "]"));
        e.announce(DisChangeBuilder().overflow());
        QVERIFY(model->isFetching());
        // Waits until the server has the request in hand, so that the second announcement surely
        // falls into the running fetch.
        QTRY_COMPARE(e.env.rig.http.heldCount(), 1);
        e.announce(DisChangeBuilder().overflow());
        e.env.rig.http.releaseHeld();
        // The last reply holds 3003 alone, yet 3001 and 3002 stay. A new fetch is merged into the
        // rows and does not replace them.
        QTRY_COMPARE(messageIds(model), (QVector<quint64>{3001, 3002, 3003}));
        QTRY_VERIFY(model->isFetched());
        settle();
        // One first fetch, one after the first refresh, then the held one and its follow-up make
        // four. Settling beforehand would let a fifth show up.
        QCOMPARE(e.env.rig.http.requestCount(MentionsPath), 4);
    }

    // Nobody signs in here. The tab must still give its title, icon and location, show no cards
    // and send no request.
    void tabWithoutUserIsEmpty()
    {
        Hooks hooks;
        SocialEnv e;
        DisMentionsTab tab(nullptr);
        QVERIFY(tab.mentionsView()->cards().isEmpty());
        QCOMPARE(tab.tabText(), QStringLiteral("Mentions"));
        // QIcon has no comparison, so both icons are rendered at the same size and compared as
        // images.
        QCOMPARE(tab.tabIcon().pixmap(16).toImage(), MoxGuiIcons::qiconOfShape(228).pixmap(16).toImage());
        QCOMPARE(tab.tabMenuBarActions().size(), 1);
        QVERIFY(tab.tabNavLoc() == MoxNavLoc::discordMentions());
        QCOMPARE(tab.mentionsView()->scrollArea()->minimumWidth(), 460);
        settle();
        QCOMPARE(e.env.rig.http.requestCount(MentionsPath), 0);
    }

    void cardsShowChannelsAndGo()
    {
        Hooks hooks;
        SocialEnv e;
        fillWorld(e);
        QVERIFY(e.signIn());
        e.env.rig.http.route("GET", MentionsPath,
            LoopbackHttpServer::json(
                "[" + mention("\"3002\"", "\"600\"", "\"71\"") + "," + mention("\"3001\"", "\"500\"", "\"70\"") + "]"));
        // Ctrl+@'s location opens the mentions page in a chat window.
        auto* window = new MoxChatWindow();
        // The test deletes the window itself at the end, so closing it must not delete it as well.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->resize(700, 500);
        window->show();
        window->mainTabs()->openNavLoc(MoxNavLoc::discordMentions(), MoxTabs::TargetHint::CurrentTab,
            MoxTabs::SubstitueHint::NoSubstitute, MoxTabs::ChangeToHint::ChangeTo);
        auto* tab = qobject_cast<DisMentionsTab*>(window->mainTabs()->currentWidget());
        QVERIFY(tab);
        DisMentions* view = tab->mentionsView();
        // The cards appear after the HTTP reply, so their number is waited for and not read at
        // once.
        QTRY_COMPARE(view->cards().size(), 2);
        // The reply lists 3002 first, but the cards follow the model's order by id. The first is
        // thus 3001 in the guild channel and the second is the direct message, titled with the
        // other person's name.
        QCOMPARE(view->cards().at(0)->titleText(), QStringLiteral("Test Guild - #general"));
        QCOMPARE(view->cards().at(1)->titleText(), QStringLiteral("alpha"));
        QVERIFY(view->cards().at(0)->goButton()->isEnabled());
        QCOMPARE(view->cards().at(0)->goButton()->text(), QStringLiteral("Go"));
        QVERIFY(view->cards().at(0)->groupWidget());

        // A card without a channel has nowhere to go.
        DisMentionsImpl::EntryWidget lost(view, nullptr);
        // The fields are channel, message and author. The message exists in the store, so the null
        // channel alone must disable the button.
        lost.setEntry({FlakeId(), FlakeId(3001), Bob});
        QVERIFY(!lost.goButton()->isEnabled());
        lost.clearGroupWidget();

        view->cards().at(0)->goButton()->click();
        QTRY_VERIFY(window->mainTabs()->currentNavLoc() == MoxNavLoc::discordChannel(General));
        // Deleted while the environment is still alive, as the window's tabs use its manager and
        // store.
        delete window;
    }

    void followsBottomAndActiveUser()
    {
        Hooks hooks;
        SocialEnv e;
        fillWorld(e);
        QVERIFY(e.signIn());
        // An empty list counts as fetched, so the cards below come from the live mentions alone.
        e.env.rig.http.route("GET", MentionsPath, LoopbackHttpServer::json("[]"));
        DisMentionsTab tab(nullptr);
        tab.resize(500, 260);
        tab.show();
        DisMentions* view = tab.mentionsView();
        QCOMPARE(view->ownUserId(), Own);
        DisMentionsListModel* own = g_disManager->mentionsListModelForUser(Own);
        QTRY_VERIFY(own->isFetched());
        // Repeated announcements of one message give a row each, so a single stored message is
        // enough to overflow the 260 pixel high tab.
        for (int i = 0; i < 6; ++i)
            liveMention(e, FlakeId(3001), General, Bob, Own);
        settle();
        QScrollBar* bar = view->scrollArea()->verticalScrollBar();
        // Without a scroll range the next comparison would hold with both values at zero and prove
        // nothing.
        QVERIFY(bar->maximum() > 0);
        QTRY_COMPARE(bar->value(), bar->maximum());

        // Scrolled up, a new mention leaves the view where it is.
        bar->setValue(0);
        liveMention(e, FlakeId(3001), General, Bob, Own);
        settle();
        QCOMPARE(view->cards().size(), 7);
        QCOMPARE(bar->value(), 0);
        // At the bottom, the view follows.
        bar->setValue(bar->maximum());
        const int before = bar->maximum();
        liveMention(e, FlakeId(3001), General, Bob, Own);
        settle();
        // The range must have grown first. Otherwise a bar left at the old bottom would pass as
        // following.
        QTRY_VERIFY(bar->maximum() > before);
        QCOMPARE(bar->value(), bar->maximum());

        // Another active account shows its own mentions (it has no session
        // here, so nothing to fetch); back again, nothing is fetched twice.
        emit g_disManager->activeUserIdChanged(Second);
        QCOMPARE(view->ownUserId(), Second);
        QVERIFY(view->cards().isEmpty());
        liveMention(e, FlakeId(3002), DmAlpha, Alpha, Second);
        QCOMPARE(view->cards().size(), 1);
        emit g_disManager->activeUserIdChanged(Own);
        // Six cards at first, one added while scrolled up and one at the bottom make eight. The
        // rows outlived the switch because the account keeps its own model.
        QCOMPARE(view->cards().size(), 8);
        QCOMPARE(view->cards().at(0)->titleText(), QStringLiteral("Test Guild - #general"));
        settle();
        QCOMPARE(e.env.rig.http.requestCount(MentionsPath), 1);
        // Rebuilds reuse cards and hand the message widgets back to the pool.
        const int freeGroups = view->widgetPool()->freeGroupWidgetCount();
        emit g_disManager->activeUserIdChanged(Second);
        QCOMPARE(view->cards().size(), 1);
        // Eight cards held message widgets before the switch and one does after it, so the pool
        // must have 8 - 1 = 7 more free ones. A smaller gain would mean that a rebuild loses
        // widgets.
        QCOMPARE(view->widgetPool()->freeGroupWidgetCount(), freeGroups + 7);
    }
};

MOX_TEST_MAIN(TestDisMentions)

} // namespace
} // namespace tst_dismentions

#include "tst_dismentions.moc"
