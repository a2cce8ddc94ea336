// Query handles against the fake Slack: what each start sends, that a handle
// waits for at most one answer, that a cancelled, restarted, destroyed or
// orphaned query is never answered, the once-per-connection channel list,
// opening a conversation from the session database, and the world accessors.
#include "support/SkJsonFixtures.h"
#include "support/SkTestWorld.h"
#include "support/TimerFire.h"

#include "slack/model/SkManagerPriv.h"
#include "slack/model/SkObs.h"
#include "slack/model/SkQuery.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <functional>
#include <memory>

namespace tst_sk_query {
namespace {

using namespace SkMngImpl;
using SkQueryImpl::Access;

namespace {

SkId id(const char* text)
{
    return SkId::literal(text);
}

// Whether the handle waits for an answer in the manager's table.
bool waits(const SkQueryImpl::QueryBase* q)
{
    for (const auto& w : g_managerPriv->waitingQueries) {
        if (w.second.handle == q)
            return true;
    }
    return false;
}

// Callback counts and the last channel an open-conversation query gave.
QHash<const void*, int> g_calls;
SkId g_lastChan;

void onOpen(Sk::OpenConvQuery* q)
{
    ++g_calls[q];
    g_lastChan = q->resolvedChan();
}

// Queries that their own callback destroys.
std::unique_ptr<Sk::OpenConvQuery> g_ownedOpen;
void onOpenDestroying(Sk::OpenConvQuery* q)
{
    onOpen(q);
    g_ownedOpen.reset();
}

// What each kind of callback got, as text, keyed by the handle.
QHash<const void*, QString> g_got;

void got(const void* q, const QString& text)
{
    ++g_calls[q];
    g_got[q] = text;
}

QString piths(const QVector<Sk::MsgPith>& v)
{
    QStringList out;
    for (const Sk::MsgPith& p : v)
        out << p.chan().toString() + '/' + p.ts().toString();
    return out.join(' ');
}

void onChanNames(Sk::ChanNameQuery* q, Sk::Slice<const Sk::Cue::ChanNameResult> r)
{
    QStringList out;
    for (const auto& c : r)
        out << c.chan.toString() + '/' + c.name;
    got(q, out.join(' '));
}
void onUserList(Sk::UserListQuery* q, Sk::Slice<const SkId> r)
{
    QStringList out;
    for (const SkId u : r)
        out << u.toString();
    got(q, out.join(' '));
}
void onUserNames(Sk::UserNameQuery* q, Sk::Slice<const Sk::Cue::UserNameResult> r)
{
    QStringList out;
    for (const auto& u : r)
        out << u.user.toString() + '/' + u.name;
    got(q, out.join(' '));
}
template <typename Q>
void onPiths(Q* q, const QVector<Sk::MsgPith>& v)
{
    got(q, piths(v));
}
void onFiles(Sk::FilesListQuery* q, const QVector<Sk::FileInfo>& v)
{
    QStringList out;
    for (const Sk::FileInfo& f : v)
        out << f.id().toString();
    got(q, out.join(' '));
}
template <typename Q>
void onDone(Q* q)
{
    got(q, QStringLiteral("done"));
}
template <typename Q>
const typename Q::Callbacks kOptionCbs{[](Q* q, const QVector<Sk::SelOptionGroup>& g) { got(q, optionGroupsText(g)); },
    [](Q* q, Sk::OptionsQueryError e) { got(q, QStringLiteral("error %1").arg(int(e))); }};

// One response applied by the world's session as if its worker had sent it.
void answer(SkWorld w, const Sk::Cue::Resp& r)
{
    const Sk::Cue::Resp* one = &r;
    Sk::Cue::Bundle b;
    b.resps = Sk::Slice<const Sk::Cue::Resp*>(&one, 1);
    getSessionForWorld(w)->cue(b);
}

// The web methods the queries call; stalled so that nothing answers them.
const char* const kStalled[] = {"pins.list", "files.list", "files.delete", "search.modules", "conversations.list",
    "activity.mentions", "conversations.open", "chat.attachmentSuggestion", "dialog.selectSuggestion",
    "blocks.suggestions"};

// A started test world with the fixture workspace, every query method
// stalled; 0 when it did not come up.
SkWorld stalledWorld(SkTestWorld& tw)
{
    if (!tw.start())
        return 0;
    for (const char* m : kStalled)
        tw.rig.slack.web.route("POST", "/api/" + QByteArray(m), LoopbackSlack::stall());
    return tw.addFixtureWorld();
}

// The form of the newest call of a web method, waited for; empty when none came.
QByteArray lastForm(SkTestWorld& tw, const char* method, int count = 1)
{
    if (!tw.rig.waitUntil([&] { return tw.rig.slack.calls(method).size() >= count; }))
        return QByteArray();
    return LoopbackSlack::formText(tw.rig.slack.calls(method).last());
}

// The newest flannel text of a subtype, waited for, without its "id".
QJsonObject lastFlannel(SkTestWorld& tw, const char* subtype, int count = 1)
{
    const auto of = [&] {
        QVector<QJsonObject> out;
        for (const QJsonObject& o : tw.rig.slack.clientTexts(QStringLiteral("flannel"))) {
            if (o.value(QStringLiteral("subtype")).toString() == QLatin1String(subtype))
                out.append(o);
        }
        return out;
    };
    if (!tw.rig.waitUntil([&] { return of().size() >= count; }))
        return QJsonObject();
    QJsonObject o = of().last();
    o.remove(QStringLiteral("id"));
    return o;
}

bool hasField(const QByteArray& form, const QByteArray& field)
{
    return form.split('|').contains(field);
}

} // namespace

class TestSkQuery : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        g_calls.clear();
        g_got.clear();
        g_lastChan = SkId();
    }

    // Each start hands its request to the session with the handle's new id,
    // and the handle waits under it.
    void startsSendTheirRequests_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("method");     // web method, or "flannel:<subtype>"
        QTest::addColumn<QByteArrayList>("fields"); // form fields, or flannel members as key=json
        QTest::newRow("pins") << "pins" << QByteArray("pins.list") << QByteArrayList{"channel=C1"};
        QTest::newRow("files of a user") << "files" << QByteArray("files.list") << QByteArrayList{"user=U2"};
        QTest::newRow("file delete") << "delete" << QByteArray("files.delete") << QByteArrayList{"file=F1"};
        QTest::newRow("mentions") << "mentions" << QByteArray("activity.mentions")
                                  << QByteArrayList{"count=100", "reactions=1", "exclude="};
        QTest::newRow("attach options") << "attach" << QByteArray("chat.attachmentSuggestion")
                                        << QByteArrayList{"payload={}"};
        QTest::newRow("dialog options") << "dialog" << QByteArray("dialog.selectSuggestion")
                                        << QByteArrayList{"dialog_id=dlg", "name=el", "value=ty"};
        QTest::newRow("block options") << "block" << QByteArray("blocks.suggestions") << QByteArrayList{"value=ty"};
        QTest::newRow("open with users") << "multi" << QByteArray("conversations.open")
                                         << QByteArrayList{"users=U2,U3"};
        QTest::newRow("open by channel") << "chan" << QByteArray("conversations.open") << QByteArrayList{"channel=G1"};
        QTest::newRow("channel names") << "chanNames" << QByteArray("flannel:channel_query_request")
                                       << QByteArrayList{"query=\"ge\"", "count=5", "check_membership=true"};
        QTest::newRow("user names") << "userNames" << QByteArray("flannel:user_query_request")
                                    << QByteArrayList{"query=\"bo\"", "count=7"};
    }
    void startsSendTheirRequests()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, method);
        QFETCH(QByteArrayList, fields);
        SkTestWorld tw;
        const SkWorld w = stalledWorld(tw);
        QVERIFY(w);

        Sk::ChanPinsQuery pins;
        Sk::FilesListQuery files;
        Sk::FileDeleteQuery del;
        Sk::MentionsQuery mentions;
        Sk::AttachOptionsQuery attach;
        Sk::DiaglopOptionsQuery dialog;
        Sk::BupWagOptionsQuery block;
        Sk::OpenConvQuery open;
        Sk::ChanNameQuery chanNames;
        Sk::UserNameQuery userNames;
        const std::map<QString, std::pair<std::function<void()>, const SkQueryImpl::QueryBase*>> starts{
            {"pins", {[&] { pins.start(w, id("C1")); }, &pins}},
            {"files", {[&] { files.start(w, id("U2")); }, &files}},
            {"delete", {[&] { del.start(w, id("F1")); }, &del}},
            {"mentions", {[&] { mentions.start(w, 0x1F); }, &mentions}},
            {"attach", {[&] { attach.start(w, id("B1"), "{}"); }, &attach}},
            {"dialog", {[&] { dialog.start(w, "dlg", "el", QStringLiteral("ty")); }, &dialog}},
            {"block",
                {[&] {
                     block.start(w, id("C1"), id("B1"), SkTs::fromSecsSinceEpoch(1700000000, 1), false, Sk::TopBup(),
                         Sk::BupWagSelector(), QStringLiteral("ty"));
                 },
                    &block}},
            {"multi",
                {[&] {
                     open.startMultiUser(w, {id("U2"), id("U3")});
                 },
                    &open}},
            {"chan", {[&] { open.startChan(w, id("G1")); }, &open}},
            {"chanNames", {[&] { chanNames.startSearch(w, QStringLiteral("ge"), 5, 3); }, &chanNames}},
            {"userNames", {[&] { userNames.startSearch(w, QStringLiteral("bo"), 7, 1); }, &userNames}},
        };
        const auto& entry = starts.at(kind);
        entry.first();
        const Sk::OpId op = Access::opId(entry.second);
        QVERIFY(op != 0);
        QVERIFY(g_managerPriv->opIds.isValidId(op));
        QCOMPARE(g_managerPriv->waitingQueries.at(op).handle, entry.second);
        QCOMPARE(g_managerPriv->waitingQueries.at(op).sess, tw.sessOf(w));

        if (method.startsWith("flannel:")) {
            const QJsonObject o = lastFlannel(tw, method.mid(8).constData());
            QVERIFY(!o.isEmpty());
            for (const QByteArray& f : fields) {
                const int eq = f.indexOf('=');
                const QString key = QString::fromUtf8(f.left(eq));
                QCOMPARE(QJsonDocument(QJsonArray{o.value(key)}).toJson(QJsonDocument::Compact),
                    "[" + f.mid(eq + 1) + "]");
            }
        } else {
            const QByteArray form = lastForm(tw, method.constData());
            QVERIFY(!form.isEmpty());
            for (const QByteArray& f : fields)
                QVERIFY2(hasField(form, f), form.constData());
        }
    }

    // A user list asks for 100 users: by name with present users first for
    // an empty text, by display name searching profile fields otherwise.
    void userListKinds()
    {
        SkTestWorld tw;
        const SkWorld w = stalledWorld(tw);
        QVERIFY(w);
        Sk::UserListQuery q;
        q.startAsWorkspace(w, QString());
        QJsonObject o = lastFlannel(tw, "user_query_request");
        QCOMPARE(o.value("count").toInt(), 100);
        QCOMPARE(o.value("index").toString(), QStringLiteral("users_by_name"));
        QCOMPARE(o.value("filter").toString(), QStringLiteral("everyone"));
        QVERIFY(o.value("present_first").toBool());
        QVERIFY(!o.contains("search_profile_fields"));
        QVERIFY(!o.contains("channels"));

        q.startAsChan(w, id("C1"), QStringLiteral("bo"));
        o = lastFlannel(tw, "user_query_request", 2);
        QCOMPARE(o.value("count").toInt(), 100);
        QCOMPARE(o.value("index").toString(), QStringLiteral("users_by_display_name"));
        QVERIFY(o.value("search_profile_fields").toBool());
        QVERIFY(!o.contains("present_first"));
        QCOMPARE(o.value("channels").toArray(), QJsonArray{"C1"});
        QCOMPARE(o.value("query").toString(), QStringLiteral("bo"));
        // The restart left only the newest request waiting.
        QCOMPARE(g_managerPriv->waitingQueries.size(), size_t(1));
    }

    // A search sorts by time for options 1 and by score otherwise.
    void searchSort_data()
    {
        QTest::addColumn<quint32>("options");
        QTest::addColumn<QByteArray>("sort");
        QTest::newRow("0") << 0u << QByteArray("sort=score");
        QTest::newRow("1") << 1u << QByteArray("sort=timestamp");
        QTest::newRow("2") << 2u << QByteArray("sort=score");
    }
    void searchSort()
    {
        QFETCH(quint32, options);
        QFETCH(QByteArray, sort);
        SkTestWorld tw;
        const SkWorld w = stalledWorld(tw);
        QVERIFY(w);
        Sk::MsgsSearchQuery q;
        q.start(w, QStringLiteral("engines"), options);
        QVERIFY(q.isRunning());
        const QByteArray form = lastForm(tw, "search.modules");
        QVERIFY2(hasField(form, sort), form.constData());
        QVERIFY(hasField(form, "query=engines"));
    }

    // Every kind gets exactly the payload of its fixture reply.
    void answersDeliverPayloads_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("method"); // web method, or "flannel:<subtype>"
        QTest::addColumn<QByteArray>("reply");  // the body, or the flannel members
        QTest::addColumn<QString>("expected");
        const QByteArray pinned = R"({"type":"message","user":"U2","ts":"1700000002.000100","text":"p"})";
        QTest::newRow("channel names") << "chanNames" << QByteArray("flannel:channel_query_request")
                                       << R"("ok":true,"results":[)" + skChanJson("C1", "general") + "]"
                                       << "C1/general";
        QTest::newRow("pins") << "pins" << QByteArray("pins.list")
                              << R"({"ok":true,"items":[{"type":"message","channel":"C1","message":)" + pinned + "}]}"
                              << "C1/1700000002.000100";
        QTest::newRow("user list") << "userList" << QByteArray("flannel:user_query_request")
                                   << R"("ok":true,"results":[)" + skUserJson("U2", 5) + "]"
                                   << "U2";
        QTest::newRow("user names")
            << "userNames" << QByteArray("flannel:user_query_request")
            << QByteArray(R"("ok":true,"results":[{"id":"U2","profile":{"display_name":"","real_name":"Real"}}])")
            << "U2/Real";
        QTest::newRow("attach options") << "attach" << QByteArray("chat.attachmentSuggestion")
                                        << QByteArray(R"({"ok":true,"options":[{"text":"a","value":"1"}]})") << ":1";
        QTest::newRow("dialog options")
            << "dialog" << QByteArray("dialog.selectSuggestion")
            << QByteArray(
                   R"({"ok":true,"option_groups":[{"label":{"text":"H"},"options":[{"text":"h","value":"h1"}]}]})")
            << "H:h1";
        QTest::newRow("block options") << "block" << QByteArray("blocks.suggestions")
                                       << QByteArray(R"({"ok":true,"options":[{"text":"b","value":"2"}]})") << ":2";
        QTest::newRow("files") << "files" << QByteArray("files.list")
                               << QByteArray(R"({"ok":true,"files":[{"id":"F1","name":"a.png"}]})") << "F1";
        QTest::newRow("file delete") << "delete" << QByteArray("files.delete") << QByteArray(R"({"ok":true})")
                                     << "done";
        QTest::newRow("search") << "search" << QByteArray("search.modules")
                                << R"({"ok":true,"items":[{"team":"T1","channel":{"id":"C1"},"messages":[)" + pinned
                + "]}]}"
                                << "C1/1700000002.000100";
        QTest::newRow("channel list") << "list" << QByteArray("conversations.list")
                                      << "{\"ok\":true,\"channels\":[" + skChanJson("C9", "nine") + "]}"
                                      << "done";
        QTest::newRow("mentions") << "mentions" << QByteArray("activity.mentions")
                                  << R"({"ok":true,"mentions":[{"type":"at","channel":"C1","message":)" + pinned + "}]}"
                                  << "C1/1700000002.000100";
        QTest::newRow("open with users") << "multi" << QByteArray("conversations.open")
                                         << "{\"ok\":true,\"channel\":" + skMpimJson("G1") + "}"
                                         << "G1";
        QTest::newRow("open by channel") << "chan" << QByteArray("conversations.open")
                                         << "{\"ok\":true,\"channel\":" + skMpimJson("G1") + "}"
                                         << "G1";
        QTest::newRow("open by channel refused") << "chan" << QByteArray("conversations.open")
                                                 << QByteArray(R"({"ok":false,"error":"channel_not_found"})") << "0";
    }
    void answersDeliverPayloads()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, reply);
        QFETCH(QString, expected);
        SkTestWorld tw;
        QVERIFY(tw.start());
        if (method.startsWith("flannel:"))
            tw.rig.slack.setFlannelAnswer(method.mid(8), reply);
        else
            tw.rig.slack.web.route("POST", "/api/" + method, LoopbackHttpServer::json(reply));
        const SkWorld w = tw.addFixtureWorld();
        QVERIFY(w);

        Sk::ChanNameQuery chanNames;
        chanNames.setCallback(onChanNames);
        Sk::ChanPinsQuery pins;
        pins.setCallback(onPiths<Sk::ChanPinsQuery>);
        Sk::UserListQuery userList;
        userList.setCallback(onUserList);
        Sk::UserNameQuery userNames;
        userNames.setCallback(onUserNames);
        Sk::AttachOptionsQuery attach;
        attach.setCallbacks(&kOptionCbs<Sk::AttachOptionsQuery>);
        Sk::DiaglopOptionsQuery dialog;
        dialog.setCallbacks(&kOptionCbs<Sk::DiaglopOptionsQuery>);
        Sk::BupWagOptionsQuery block;
        block.setCallbacks(&kOptionCbs<Sk::BupWagOptionsQuery>);
        Sk::FilesListQuery files;
        files.setCallback(onFiles);
        Sk::FileDeleteQuery del;
        del.setCallback(onDone<Sk::FileDeleteQuery>);
        Sk::MsgsSearchQuery search;
        search.setCallback(onPiths<Sk::MsgsSearchQuery>);
        Sk::BasicChansListQuery list;
        list.setCallback(onDone<Sk::BasicChansListQuery>);
        Sk::MentionsQuery mentions;
        mentions.setCallback(onPiths<Sk::MentionsQuery>);
        Sk::OpenConvQuery open;
        open.setCallback([](Sk::OpenConvQuery* q) {
            got(q, q->resolvedChan().isNull() ? QStringLiteral("0") : q->resolvedChan().toString());
        });
        const SkTs ts = SkTs::fromSecsSinceEpoch(1700000000, 1);
        const std::map<QString, std::pair<std::function<void()>, const SkQueryImpl::QueryBase*>> starts{
            {"chanNames", {[&] { chanNames.startSearch(w, QStringLiteral("ge"), 5, 0); }, &chanNames}},
            {"pins", {[&] { pins.start(w, id("C1")); }, &pins}},
            {"userList", {[&] { userList.startAsWorkspace(w, QString()); }, &userList}},
            {"userNames", {[&] { userNames.startSearch(w, QStringLiteral("re"), 5, 0); }, &userNames}},
            {"attach", {[&] { attach.start(w, id("B1"), "{}"); }, &attach}},
            {"dialog", {[&] { dialog.start(w, "dlg", "el", QString()); }, &dialog}},
            {"block",
                {[&] { block.start(w, id("C1"), id("B1"), ts, false, Sk::TopBup(), Sk::BupWagSelector(), QString()); },
                    &block}},
            {"files", {[&] { files.start(w, SkId()); }, &files}},
            {"delete", {[&] { del.start(w, id("F1")); }, &del}},
            {"search", {[&] { search.start(w, QStringLiteral("p"), 0); }, &search}},
            {"list", {[&] { list.fetchIfNecessary(w); }, &list}},
            {"mentions", {[&] { mentions.start(w, 0); }, &mentions}},
            {"multi",
                {[&] {
                     open.startMultiUser(w, {id("U2"), id("U3")});
                 },
                    &open}},
            {"chan", {[&] { open.startChan(w, id("G1")); }, &open}},
        };
        const auto& entry = starts.at(kind);
        entry.first();
        const Sk::OpId op = Access::opId(entry.second);
        QVERIFY(op != 0);
        QVERIFY(tw.rig.waitUntil([&] { return g_calls.value(entry.second) > 0; }));
        QCOMPARE(g_got.value(entry.second), expected);
        QCOMPARE(g_calls.value(entry.second), 1);
        QCOMPARE(Access::opId(entry.second), Sk::OpId(0));
        // Whether the id itself went back is checked where no session timer
        // runs: here one may already have taken it again.
        QVERIFY(g_managerPriv->waitingQueries.empty());
    }

    // A name search leaves out deleted users on option bit 0, and prefers
    // real names when the workspace does.
    void userNamesFollowTheWorkspace_data()
    {
        QTest::addColumn<bool>("realNames");
        QTest::addColumn<quint32>("options");
        QTest::addColumn<QString>("expected");
        QTest::newRow("display names") << false << 0u << "U4/Disp U5/Gone";
        QTest::newRow("deleted left out") << false << 1u << "U4/Disp";
        QTest::newRow("real names") << true << 0u << "U4/R4 U5/Gone";
    }
    void userNamesFollowTheWorkspace()
    {
        QFETCH(bool, realNames);
        QFETCH(quint32, options);
        QFETCH(QString, expected);
        SkTestWorld tw;
        QVERIFY(tw.start());
        tw.rig.slack.setFlannelAnswer("user_query_request", R"("ok":true,"results":[
            {"id":"U4","profile":{"display_name":"Disp","real_name":"R4"}},
            {"id":"U5","deleted":true,"profile":{"display_name":"Gone"}}])");
        QByteArray hello = SkTestWorld::fixtureHello();
        if (realNames)
            hello.replace(R"("display_real_names":false)", R"("display_real_names":true)");
        const SkWorld w = tw.addWorld(hello);
        QVERIFY(w);
        QCOMPARE(Sk::getWorldWspaceInfo(w).preferRealNames(), realNames);
        Sk::UserNameQuery q;
        q.setCallback(onUserNames);
        q.startSearch(w, QStringLiteral("u"), 10, options);
        QVERIFY(tw.rig.waitUntil([&] { return g_calls.value(&q) > 0; }));
        QCOMPARE(g_got.value(&q), expected);
    }

    // The option queries get the error callback with the query's error code;
    // the file list, the search and the file deletion get no result on an
    // error (their failure callback once, when they have one), the name
    // searches and lists whatever the response holds.
    void errorAnswers_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("options");
        QTest::newRow("unknown") << 1 << "error 0";
        QTest::newRow("offline") << 2 << "error 1";
        QTest::newRow("invalid") << 3 << "error 3";
        QTest::newRow("failure") << 4 << "error 2";
        QTest::newRow("auth rejected") << 5 << "error 2";
        QTest::newRow("timed out") << 6 << "error 4";
    }
    void errorAnswers()
    {
        QFETCH(int, error);
        QFETCH(QString, options);
        SkTestWorld tw;
        const SkWorld w = stalledWorld(tw);
        QVERIFY(w);
        const auto e = Sk::Cue::RespError(error);
        Sk::AttachOptionsQuery attach;
        attach.setCallbacks(&kOptionCbs<Sk::AttachOptionsQuery>);
        attach.start(w, id("B1"), "{}");
        answer(w, Sk::Cue::AttachOptions(e, Access::opId(&attach)));
        QCOMPARE(g_got.value(&attach), options);

        Sk::FileDeleteQuery del;
        del.setCallback(onDone<Sk::FileDeleteQuery>);
        del.start(w, id("F1"));
        Sk::FilesListQuery files;
        files.setCallback(onFiles);
        files.start(w, SkId());
        Sk::MsgsSearchQuery search;
        search.setCallback(onPiths<Sk::MsgsSearchQuery>);
        search.start(w, QStringLiteral("x"), 0);
        answer(w, Sk::Cue::DeleteFile(e, Access::opId(&del)));
        answer(w, Sk::Cue::FetchFilesList(e, Access::opId(&files)));
        answer(w, Sk::Cue::SearchMsgs(e, Access::opId(&search)));
        QVERIFY(!del.isRunning() && !files.isRunning() && !search.isRunning());
        QCOMPARE(g_calls.value(&del) + g_calls.value(&files) + g_calls.value(&search), 0);

        del.setFailureCallback([](Sk::FileDeleteQuery* q) { got(q, QStringLiteral("failed")); });
        files.setFailureCallback([](Sk::FilesListQuery* q) { got(q, QStringLiteral("failed")); });
        search.setFailureCallback([](Sk::MsgsSearchQuery* q) { got(q, QStringLiteral("failed")); });
        del.start(w, id("F1"));
        files.start(w, SkId());
        search.start(w, QStringLiteral("x"), 0);
        answer(w, Sk::Cue::DeleteFile(e, Access::opId(&del)));
        answer(w, Sk::Cue::FetchFilesList(e, Access::opId(&files)));
        answer(w, Sk::Cue::SearchMsgs(e, Access::opId(&search)));
        QVERIFY(!del.isRunning() && !files.isRunning() && !search.isRunning());
        QCOMPARE(g_calls.value(&del), 1);
        QCOMPARE(g_got.value(&del), QStringLiteral("failed"));
        QCOMPARE(g_calls.value(&files), 1);
        QCOMPARE(g_got.value(&files), QStringLiteral("failed"));
        QCOMPARE(g_calls.value(&search), 1);
        QCOMPARE(g_got.value(&search), QStringLiteral("failed"));

        Sk::ChanPinsQuery pins;
        pins.setCallback(onPiths<Sk::ChanPinsQuery>);
        pins.start(w, id("C1"));
        answer(w, Sk::Cue::FetchChanPins(e, Access::opId(&pins)));
        QCOMPARE(g_calls.value(&pins), 1);
        QCOMPARE(g_got.value(&pins), QString());
    }

    // A cancelled, restarted or destroyed query never hears its old answer.
    void lateAnswersReachNobody()
    {
        SkTestWorld tw;
        const SkWorld w = stalledWorld(tw);
        QVERIFY(w);
        Sk::MentionsQuery cancelled;
        cancelled.setCallback(onPiths<Sk::MentionsQuery>);
        cancelled.start(w, 0);
        const Sk::OpId first = Access::opId(&cancelled);
        cancelled.cancel();
        answer(w, Sk::Cue::FetchMentions(Sk::Cue::RespError::None, first));
        QCOMPARE(g_calls.value(&cancelled), 0);

        Sk::ChanPinsQuery restarted;
        restarted.setCallback(onPiths<Sk::ChanPinsQuery>);
        restarted.start(w, id("C1"));
        const Sk::OpId old = Access::opId(&restarted);
        restarted.start(w, id("C2"));
        const Sk::OpId fresh = Access::opId(&restarted);
        QVERIFY(fresh != old);
        answer(w, Sk::Cue::FetchChanPins(Sk::Cue::RespError::None, old));
        QCOMPARE(g_calls.value(&restarted), 0);
        QVERIFY(restarted.isRunning());
        answer(w, Sk::Cue::FetchChanPins(Sk::Cue::RespError::None, fresh));
        QCOMPARE(g_calls.value(&restarted), 1);

        Sk::OpenConvQuery* gone = new Sk::OpenConvQuery;
        gone->setCallback(onOpen);
        gone->startMultiUser(w, {id("U2")});
        const Sk::OpId goneOp = Access::opId(gone);
        delete gone;
        Sk::Cue::OpenConvUsers r(Sk::Cue::RespError::None, goneOp);
        r.chan = id("D1");
        answer(w, r);
        QCOMPARE(g_lastChan, SkId()); // its callback would have kept D1
    }

    // A query destroyed by its own callback, answered by the service.
    void destroyedInsideItsCallback()
    {
        SkTestWorld tw;
        QVERIFY(tw.start());
        tw.rig.slack.web.route("POST", "/api/conversations.open",
            LoopbackHttpServer::json("{\"ok\":true,\"channel\":" + skMpimJson("G1") + "}"));
        const SkWorld w = tw.addFixtureWorld();
        QVERIFY(w);
        g_ownedOpen = std::make_unique<Sk::OpenConvQuery>();
        g_ownedOpen->setCallback(onOpenDestroying);
        g_ownedOpen->startMultiUser(w, {id("U2"), id("U3")});
        QVERIFY(tw.rig.waitUntil([&] { return !g_ownedOpen; }));
        QCOMPARE(g_lastChan, id("G1"));
        QVERIFY(g_managerPriv->waitingQueries.empty());
    }

    // A failed precondition or a world without a session starts nothing,
    // and a start first drops what the handle waited for.
    void startsThatSendNothing()
    {
        SkTestWorld tw;
        const SkWorld w = stalledWorld(tw);
        QVERIFY(w);
        const SkWorld stranger = Sk::hashedWorld(id("U9"), id("T9"));

        Sk::ChanNameQuery names;
        names.startSearch(w, QStringLiteral("ge"), 5, 0);
        QVERIFY(waits(&names));
        names.startSearch(w, QString(), 5, 0);
        QVERIFY(!waits(&names));
        QCOMPARE(Access::opId(&names), Sk::OpId(0));
        names.startSearch(w, QStringLiteral("ge"), 0, 0);
        QVERIFY(!waits(&names));

        Sk::ChanPinsQuery pins;
        pins.start(w, SkId());
        Sk::FileDeleteQuery del;
        del.start(w, SkId());
        Sk::AttachOptionsQuery attach;
        attach.start(w, SkId(), "{}");
        Sk::BupWagOptionsQuery block;
        block.start(w, id("C1"), id("B1"), SkTs(), false, Sk::TopBup(), Sk::BupWagSelector(), QString());
        Sk::OpenConvQuery open;
        open.startSingleUser(w, SkId());
        QVERIFY(!open.isRunning());
        open.startMultiUser(w, {});
        QVERIFY(!open.isRunning());
        open.startChan(w, SkId());
        QVERIFY(!open.isRunning());
        QVERIFY(!pins.isRunning() && !del.isRunning() && !attach.isRunning() && !block.isRunning());

        Sk::MsgsSearchQuery search;
        Sk::MentionsQuery mentions;
        Sk::FilesListQuery files;
        Sk::UserListQuery users;
        Sk::BasicChansListQuery list;
        for (const SkWorld none : {SkWorld(0), stranger}) {
            search.start(none, QStringLiteral("x"), 0);
            mentions.start(none, 1);
            files.start(none, SkId());
            users.startAsWorkspace(none, QString());
            list.fetchIfNecessary(none);
            open.startSingleUser(none, id("U2"));
            QVERIFY(!search.isRunning() && !mentions.isRunning() && !files.isRunning() && !list.isRunning());
            QVERIFY(!open.isRunning());
            QVERIFY(!waits(&users));
        }
        QVERIFY(g_managerPriv->waitingQueries.empty());
    }

    // A cancelled, cleared or destroyed query leaves nothing waiting.
    void cancelClearAndDestroy()
    {
        SkTestWorld tw;
        const SkWorld w = stalledWorld(tw);
        QVERIFY(w);
        Sk::FileDeleteQuery del;
        del.start(w, id("F1"));
        QVERIFY(del.isRunning());
        del.clear();
        QVERIFY(!del.isRunning());

        Sk::AttachOptionsQuery attach;
        attach.start(w, id("B1"), "{}");
        attach.cancel();
        QVERIFY(!attach.isRunning());

        Sk::OpenConvQuery open;
        open.startMultiUser(w, {id("U2")});
        QVERIFY(open.isRunning());
        open.cancel();
        QVERIFY(!open.isRunning());
        QCOMPARE(open.resolvedChan(), SkId());

        {
            Sk::MentionsQuery gone;
            gone.start(w, 1);
            QVERIFY(waits(&gone));
        }
        QVERIFY(g_managerPriv->waitingQueries.empty());
    }

    // The basic channel list goes out once per connection, whichever handle
    // asks; a data interruption and the next hello allow it again.
    void basicChannelListOncePerConnection()
    {
        SkTestWorld tw;
        const SkWorld w = stalledWorld(tw);
        QVERIFY(w);
        Sk::BasicChansListQuery a;
        Sk::BasicChansListQuery b;
        a.fetchIfNecessary(w);
        b.fetchIfNecessary(w);
        a.fetchIfNecessary(w);
        QVERIFY(!a.isRunning()); // its second call dropped the first wait
        QVERIFY(!b.isRunning());
        const QByteArray form = lastForm(tw, "conversations.list");
        QVERIFY2(hasField(form, "limit=1000") && hasField(form, "types=public_channel"), form.constData());
        QCoreApplication::processEvents();
        QCOMPARE(tw.rig.slack.calls("conversations.list").size(), 1);

        tw.rig.slack.drop();
        const Sk::MngSessId sess = tw.sessOf(w);
        QVERIFY(tw.rig.waitUntil([&] {
            return tw.rig.slack.connectionCount() == 2 && tw.manager()->sessConnState(sess) == Sk::ConnState::Connected;
        }));
        b.fetchIfNecessary(w);
        QVERIFY(b.isRunning());
        QVERIFY(!lastForm(tw, "conversations.list", 2).isEmpty());
    }

    // A session deleted while queries wait: they stop running without a
    // callback, and every id it owed is free again.
    void sessionDeletedWhileWaiting()
    {
        SkTestWorld tw;
        const SkWorld w = stalledWorld(tw);
        QVERIFY(w);
        FullSession* s = getSessionForWorld(w);
        Sk::OpenConvQuery open;
        open.setCallback(onOpen);
        open.startMultiUser(w, {id("U2")});
        Sk::MsgsSearchQuery search;
        search.start(w, QStringLiteral("x"), 0);
        QVERIFY(!lastForm(tw, "search.modules").isEmpty());
        const Sk::OpId ops[] = {Access::opId(&open), Access::opId(&search)};
        QVERIFY(s->owedOps.count(ops[0]) && s->owedOps.count(ops[1]));
        // The hello's own requests are owed too, unanswered or not.
        const std::vector<Sk::OpId> owed(s->owedOps.begin(), s->owedOps.end());
        QVERIFY(owed.size() >= 2);

        tw.manager()->sessDelete(tw.sessOf(w));
        QVERIFY(!open.isRunning());
        QVERIFY(!search.isRunning());
        QVERIFY(g_managerPriv->waitingQueries.empty());
        for (const Sk::OpId op : owed)
            QVERIFY(!g_managerPriv->opIds.isValidId(op));
        QCoreApplication::processEvents();
        QCOMPARE(g_calls.value(&open), 0);
        // The ids serve new requests of another session.
        QVERIFY(tw.addWorld(LoopbackSlack::helloFor("U7", "T1")));
    }

    // A direct conversation open in the session database answers on the
    // next event-loop pass, without asking the service.
    void openSingleUserFromDatabase()
    {
        SkTestWorld tw;
        const SkWorld w = stalledWorld(tw);
        QVERIFY(w);
        Sk::OpenConvQuery q;
        q.setCallback(onOpen);
        q.startSingleUser(w, id("U2"));
        QVERIFY(q.isRunning());
        QCOMPARE(g_calls.value(&q), 0);
        QCOMPARE(q.resolvedChan(), id("D1"));
        QCOMPARE(Access::opId(&q), Sk::OpId(0));
        QVERIFY(fire(Access::timerOwner(&q), Access::timerId(&q)));
        QCOMPARE(g_calls.value(&q), 1);
        QCOMPARE(g_lastChan, id("D1"));
        QVERIFY(!q.isRunning());
        QVERIFY(tw.rig.slack.calls("conversations.open").isEmpty());

        // Destroyed before that pass, it never calls.
        auto gone = std::make_unique<Sk::OpenConvQuery>();
        gone->setCallback(onOpen);
        gone->startSingleUser(w, id("U2"));
        const void* was = gone.get();
        gone.reset();
        QCoreApplication::processEvents();
        QCOMPARE(g_calls.value(was), 0);

        // Destroyed by its own callback, timer and all.
        g_ownedOpen = std::make_unique<Sk::OpenConvQuery>();
        g_ownedOpen->setCallback(onOpenDestroying);
        g_ownedOpen->startSingleUser(w, id("U2"));
        const void* self = g_ownedOpen.get();
        QVERIFY(fire(Access::timerOwner(g_ownedOpen.get()), Access::timerId(g_ownedOpen.get())));
        QVERIFY(!g_ownedOpen);
        QCOMPARE(g_calls.value(self), 1);

        // The own direct conversation is closed: the service is asked.
        q.startSingleUser(w, id("U1"));
        QVERIFY(q.isRunning());
        QCOMPARE(q.resolvedChan(), SkId());
        QVERIFY(waits(&q));
        QVERIFY(hasField(lastForm(tw, "conversations.open"), "users=U1"));
    }

    // The accessors give the session's connection and a copy of its
    // credentials, and nothing for a world without a session.
    void worldAccessors()
    {
        SkTestWorld tw;
        const SkWorld w = stalledWorld(tw);
        QVERIFY(w);
        QCOMPARE(Sk::getWorldDbConn(w).conn(), getSessionForWorld(w)->dbConn.conn());
        QCOMPARE(Sk::getWorldDbConn(w).mode(), Sk::DbMode::ReadOnly);
        const Sk::AuthInfo a = Sk::hack_getWorldAuthInfo(w);
        QCOMPARE(a.token, QStringLiteral("xoxs-world-token"));
        QCOMPARE(a.userId, id("U1"));
        for (const SkWorld none : {SkWorld(0), Sk::hashedWorld(id("U9"), id("T9"))}) {
            QVERIFY(Sk::getWorldDbConn(none).isNull());
            QVERIFY(Sk::hack_getWorldAuthInfo(none).token.isEmpty());
        }
        tw.stopManager();
        QVERIFY(Sk::getWorldDbConn(w).isNull());
        QVERIFY(Sk::hack_getWorldAuthInfo(w).token.isEmpty());
    }

    // Handles outliving the manager stop running and are destroyed cleanly.
    void handlesOutliveTheManager()
    {
        auto tw = std::make_unique<SkTestWorld>();
        const SkWorld w = stalledWorld(*tw);
        QVERIFY(w);
        Sk::FilesListQuery files;
        files.start(w, SkId());
        QVERIFY(files.isRunning());
        tw.reset();
        QVERIFY(!files.isRunning());
        files.cancel();
    }
};

MOX_TEST_GUILESS_MAIN(TestSkQuery)

} // namespace
} // namespace tst_sk_query

#include "tst_sk_query.moc"
