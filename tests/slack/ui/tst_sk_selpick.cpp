/*
 * Drives a Sk::SelPickerWidget against a loopback Slack and checks what it lists, what it asks the
 * server and what a choice sends. Small helpers turn JSON into attachments, blocks and dialog
 * elements, which go to one of the three setSource calls; the tests then reach through priv() to
 * the filter, the tree, its proxy and the source behind it. External options and submitted choices
 * travel over HTTP, user and channel searches as flannel messages, and each way has its own
 * counting helpers. One world serves the whole suite, so the tests compare with a count taken
 * beforehand instead of with a fixed number.
 */
#include "slack/model/SkCache.h"
#include "slack/session/SkJson.h"
#include "slack/session/SkSessionTestSeam.h"
#include "slack/ui/SkSelPick.h"
#include "slack/ui/SkSelPick_p.h"
#include "support/PaintRecorder.h"
#include "support/SkJsonFixtures.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"
#include "toolkit/ModelViewUtil.h"

#include "support/TestMain.h"
#include <QtCore/QJsonDocument>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTreeView>

namespace tst_sk_selpick {
namespace {

using Sk::PickerWidgetImpl::Priv;

namespace {

const SkId C1 = SkId::literal("C1");
const SkId B1 = SkId::literal("B1");
const SkTs Ts = SkTs::fromSecsSinceEpoch(1700000000, 100);

// Puts the action into the actions array of a small attachment, so attach.actions().first() is the
// action that was passed in. The argument has to be a complete JSON object, braces included.
Sk::AttachInfo attachOf(const QByteArray& actionJson, unsigned hash)
{
    const SkJs::Doc doc = SkJs::parseCopy(R"({"id":1,"callback_id":"cb","actions":[)" + actionJson + "]}");
    return Sk::AttachInfo::makeFromJs(doc.rootObj(), hash);
}

// The element becomes the only one of an actions block, so the first of the block's wags is the
// element that was passed in.
Sk::TopBup blockOf(const QByteArray& elementJson, unsigned hash)
{
    const SkJs::Doc doc = SkJs::parseCopy(R"({"type":"actions","block_id":"b1","elements":[)" + elementJson + "]}");
    return Sk::TopBup::ofJs(doc.rootObj(), hash);
}

Sk::DiaglopElm elmOf(const QByteArray& json)
{
    const SkJs::Doc doc = SkJs::parseCopy(json);
    return Sk::DiaglopElm::makeFromJs(doc.rootObj());
}

// Members without the outer braces, to be set after a comma in a larger object. The texts suit the
// filter AB: "xaby" holds it in another case, "a b" has a space in between and must not match, and
// nothing under Digits matches.
const QByteArray Groups =
    R"("option_groups":[{"text":"Letters","options":[{"text":"xaby","value":"v1"},{"text":"a b","value":"v2"}]},)"
    R"({"text":"Digits","options":[{"text":"one","value":"v3"}]}])";

// The rows the tree shows, children indented, with their expansion.
QStringList rows(const QTreeView* tree, const QModelIndex& parent = QModelIndex(), const QString& indent = QString())
{
    QStringList out;
    const QAbstractItemModel* m = tree->model();
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex i = m->index(r, 0, parent);
        QString line = indent + i.data().toString();
        // A row without children gets no mark, so a group whose options were all filtered away
        // shows as plain "Digits", while one that still has some shows "[+]" or "[-]".
        if (m->rowCount(i) > 0)
            line += tree->isExpanded(i) ? QStringLiteral(" [+]") : QStringLiteral(" [-]");
        out << line;
        // Children are read from the model, so they are listed even under a collapsed group. Only
        // the mark on the parent tells whether the tree has it open.
        out << rows(tree, i, indent + QStringLiteral("  "));
    }
    return out;
}

// The quotes are part of the search, so asking for "value" does not find "values". A missing field
// and an empty one both give an empty array.
QByteArray formField(const LoopbackHttpServer::Request& r, const QByteArray& name)
{
    for (const LoopbackHttpServer::Request::Part& p : r.multipartParts()) {
        if (p.header("content-disposition").contains("name=\"" + name + "\""))
            return p.body;
    }
    return QByteArray();
}

// A field that is missing or holds no JSON object gives an empty object, so a check on one of its
// members fails in the comparison and needs no test beforehand.
QJsonObject jsonField(const LoopbackHttpServer::Request& r, const QByteArray& name)
{
    return QJsonDocument::fromJson(formField(r, name)).object();
}

// Searches all levels, so an option inside a group is found as well as its header. The text has to
// match as a whole, and of several equal ones the first is returned.
QModelIndex rowWithText(const QAbstractItemModel* m, const QString& text)
{
    const QModelIndexList found = m->match(m->index(0, 0), Qt::DisplayRole, text, 1,
        Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? QModelIndex() : found.first();
}

// Looks at top-level rows only, which fits the flat lists of users and channels but would miss
// rows under a group. Gives an invalid index when the id is not there.
QModelIndex rowWithId(const QAbstractItemModel* m, int role, SkId id)
{
    for (int r = 0; r < m->rowCount(); ++r) {
        const QModelIndex i = m->index(r, 0);
        if (i.data(role).value<SkId>() == id)
            return i;
    }
    return QModelIndex();
}

QVector<SkId> ids(const QAbstractItemModel* m, int role)
{
    QVector<SkId> out;
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, 0).data(role).value<SkId>();
    return out;
}

// Ampersands are taken out because a button's text can carry a mnemonic mark, so both "Submit" and
// "&Submit" are found. Returns null when there is no such button, and the cast relies on the box
// holding push buttons.
QPushButton* buttonNamed(const Priv* d, const QString& text)
{
    for (QAbstractButton* b : d->buttons->buttons()) {
        if (b->text().remove(QLatin1Char('&')) == text)
            return static_cast<QPushButton*>(b);
    }
    return nullptr;
}

// Sorted, so that the comparison does not depend on the order in which the button box returns its
// buttons.
QStringList buttonTexts(const Priv* d)
{
    QStringList out;
    for (QAbstractButton* b : d->buttons->buttons())
        out << b->text().remove(QLatin1Char('&'));
    out.sort();
    return out;
}

// One entry of a search answer. The real name is left empty, and the arguments go in unescaped, so
// they must not hold quotes or backslashes.
QByteArray userResult(const char* id, const char* name)
{
    return QByteArray(R"({"id":")") + id + R"(","profile":{"display_name":")" + name + R"(","real_name":""}})";
}

// A picker whose source lists users or channels, filled directly.
template <class Src>
auto& namesModel(Sk::SelPickerWidget& p)
{
    // The cast is unchecked, so Src has to be the very source that the setSource call made:
    // AxnChansSrc for an attachment, BupWagUsersSrc or BupWagChansSrc for a block, DglUsersSrc for
    // a dialog. Another type would be undefined behaviour.
    return static_cast<Src*>(p.priv()->source.data())->names;
}

// Expects an index of the source model, not of the proxy, and maps it first. The row is scrolled
// into view before the click, since the rectangle of a row out of view lies outside the viewport
// and the click would miss it.
void select(Sk::SelPickerWidget& p, const QModelIndex& sourceIndex)
{
    Priv* d = p.priv();
    const QModelIndex i = d->proxy->mapFromSource(sourceIndex);
    d->tree->scrollTo(i);
    QTest::mouseClick(d->tree->viewport(), Qt::LeftButton, Qt::NoModifier, d->tree->visualRect(i).center());
}

} // namespace

class TestSkSelPick : public QObject {
    Q_OBJECT

    SkTestWorld m_tw;
    SkWorld m_w = 0;

    LoopbackSlack& slack() { return m_tw.rig.slack; }
    int calls(const char* method) { return slack().calls(method).size(); }
    // Waits for at least n requests and then demands exactly n, so a request sent twice fails if
    // both have arrived. As n counts from the start of the server, callers add to a number taken
    // earlier.
    bool waitCalls(const char* method, int n)
    {
        return m_tw.rig.waitUntil([&] { return calls(method) >= n; }) && calls(method) == n;
    }
    // Goes through all the messages seen so far, so it only makes sense against an earlier count,
    // as in before + 1.
    int flannels(const char* subtype)
    {
        int n = 0;
        for (const QJsonObject& o : slack().clientTexts(QStringLiteral("flannel")))
            n += o.value(QStringLiteral("subtype")).toString() == QLatin1String(subtype);
        return n;
    }
    // The last match wins, which is the newest message of that subtype. Without a match the object
    // is empty, and its members read as an empty text or 0.
    QJsonObject lastFlannel(const char* subtype)
    {
        QJsonObject last;
        for (const QJsonObject& o : slack().clientTexts(QStringLiteral("flannel"))) {
            if (o.value(QStringLiteral("subtype")).toString() == QLatin1String(subtype))
                last = o;
        }
        return last;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        QVERIFY(m_tw.start());
        m_w = m_tw.addFixtureWorld();
        QVERIFY(m_w);
    }

    // Runs after each test, failed ones included. externalAttachSelect cuts the timeout to 1 ms,
    // and requests of later tests would run out of time if it stayed. The last call carries out
    // pending deleteLater requests here rather than in the middle of the next test.
    void cleanup()
    {
        SkSessionTestSeam::setHttpTimeoutMs(10000);
        slack().web.clearScript();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // One fetch at a time: typing while it runs asks once more, with the
    // final text, after the answer; the fetching note shows only at first.
    void externalAttachSelect()
    {
        const QByteArray method = "/api/chat.attachmentSuggestion";
        LoopbackHttpServer::Response held = LoopbackHttpServer::json(
            R"({"ok":true,"option_groups":[{"text":"Team","options":[{"text":"Ada","value":"a"}]}]})");
        // The held answer stays back until releaseHeld, which gives the test time to type while
        // the first fetch is still running. It is queued before the source is set, because setting
        // the source is enough to start the fetch.
        held.hold = true;
        slack().web.queue("POST", method, held);
        const int before = calls("chat.attachmentSuggestion");
        Sk::SelPickerWidget p(nullptr);
        Priv* d = p.priv();
        // Watches the proxy through the whole test and reports a failure if its signals and its
        // rows disagree while notes, options and errors replace each other.
        QAbstractItemModelTester tester(d->proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const Sk::AttachInfo attach =
            attachOf(R"({"id":"1","name":"who","text":"Pick someone","type":"select","data_source":"external"})", 11);
        p.setSourceAsAttachAxn(m_w, C1, B1, Ts, false, attach, attach.actions().first());
        QVERIFY(d->notice->isVisibleTo(&p));
        QCOMPARE(d->notice->text(), QStringLiteral("Input may be sent to external server"));
        QCOMPARE(d->filter->placeholderText(), QStringLiteral("Pick someone"));
        QVERIFY(waitCalls("chat.attachmentSuggestion", before + 1));
        QCOMPARE(rows(d->tree), QStringList{QStringLiteral("Fetching from server…")});
        QVERIFY(m_tw.rig.waitUntil([&] { return slack().web.heldCount() == 1; }));

        // Five keys, with events handled after each, would make five requests if typing asked at
        // once. The count must not move, since the first fetch has not been answered yet.
        for (const QChar c : QStringLiteral("ghost")) {
            QTest::keyClick(d->filter, c.toLatin1());
            QCoreApplication::processEvents();
        }
        QCOMPARE(calls("chat.attachmentSuggestion"), before + 1);
        // Queued before the first answer is released, because that release sets off the second
        // request. It is held as well, so the rows can be checked while that request is still
        // open.
        LoopbackHttpServer::Response failing = LoopbackHttpServer::json(R"({"ok":false,"error":"app_error"})");
        failing.hold = true;
        slack().web.queue("POST", method, failing);
        slack().web.releaseHeld();
        QVERIFY(waitCalls("chat.attachmentSuggestion", before + 2));
        const QJsonObject payload = jsonField(slack().calls("chat.attachmentSuggestion").last(), "payload");
        QCOMPARE(payload.value(QStringLiteral("value")).toString(), QStringLiteral("ghost"));
        // The first answer stays, expanded, while the second fetch runs.
        QCOMPARE(rows(d->tree), (QStringList{QStringLiteral("Team [+]"), QStringLiteral("  Ada")}));
        // Makes Ada the current row, which enables Submit. When the error later takes the place of
        // the options, the choice is gone with them, and the button has to be disabled again.
        d->tree->setCurrentIndex(rowWithText(d->tree->model(), QStringLiteral("Ada")));
        QPushButton* submit = buttonNamed(d, QStringLiteral("Submit"));
        QVERIFY(submit->isEnabled());
        QVERIFY(m_tw.rig.waitUntil([&] { return slack().web.heldCount() == 1; }));
        slack().web.releaseHeld();
        QVERIFY(m_tw.rig.waitUntil(
            [&] { return rows(d->tree) == QStringList{QStringLiteral("Error: The Slack server reported an error")}; }));
        QVERIFY(!submit->isEnabled());

        // A stalled answer times out.
        slack().web.queue("POST", method, LoopbackSlack::stall());
        // Both the stalled answer and the short timeout are set before the key is pressed, so the
        // request that this key starts falls under both.
        SkSessionTestSeam::setHttpTimeoutMs(1);
        QTest::keyClick(d->filter, 'x');
        QVERIFY(m_tw.rig.waitUntil([&] {
            return rows(d->tree) == QStringList{QStringLiteral("Error: The Slack server, bot or app took too long")};
        }));
    }

    // Each select family asks its own method with the typed text.
    void externalRequests_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("block") << "block" << QByteArray("blocks.suggestions");
        QTest::newRow("dialog") << "dialog" << QByteArray("dialog.selectSuggestion");
    }
    void externalRequests()
    {
        QFETCH(QString, family);
        QFETCH(QByteArray, method);
        slack().web.route("POST", "/api/" + method, LoopbackHttpServer::json(R"({"ok":true,"options":[]})"));
        const int before = calls(method);
        Sk::SelPickerWidget p(nullptr);
        // Typed before the source is set, so the very first request already has to carry the text
        // and no second one is needed.
        p.priv()->filter->setText(QStringLiteral("ty"));
        if (family == QLatin1String("block")) {
            const Sk::TopBup block = blockOf(R"({"type":"external_select","action_id":"ext"})", 21);
            p.setSourceAsBupWag(m_w, C1, B1, Ts, false, block, Sk::TopBupWags(block).wags().first().toSelector());
        } else {
            p.setSourceAsDiaglopElm(m_w, "D1",
                elmOf(R"({"type":"select","name":"el","label":"L","data_source":"external"})"));
        }
        QVERIFY(p.priv()->notice->isVisibleTo(&p));
        // Neither JSON names a placeholder, so the general text appears. The label of the dialog
        // element does not take its place either.
        QCOMPARE(p.priv()->filter->placeholderText(), QStringLiteral("Query"));
        QVERIFY(waitCalls(method, before + 1));
        QCOMPARE(formField(slack().calls(method).last(), "value"), QByteArray("ty"));
    }

    // Static options: shapes of the groups, and the filter that keeps headers.
    void staticOptions_data()
    {
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one unnamed group is flat")
            << QByteArray(R"("options":[{"text":"xaby","value":"1"},{"text":"a b","value":"2"}])") << QString()
            << QStringList{"xaby", "a b"};
        QTest::newRow("one named group") << QByteArray(
            R"("option_groups":[{"text":"G","options":[{"text":"xaby","value":"1"}]}])")
                                         << QString() << QStringList{"G [+]", "  xaby"};
        // Digits has no match but stays as a header without children, and so without a mark. "a b"
        // goes, which shows that the filter takes "AB" as a run of characters regardless of case.
        QTest::newRow("several groups, filtered")
            << Groups << QStringLiteral("AB") << QStringList{"Letters [+]", "  xaby", "Digits"};
    }
    void staticOptions()
    {
        QFETCH(QByteArray, options);
        QFETCH(QString, filter);
        QFETCH(QStringList, expected);
        Sk::SelPickerWidget p(nullptr);
        Priv* d = p.priv();
        p.priv()->filter->setText(filter);
        p.setSourceAsDiaglopElm(m_w, "D1", elmOf(R"({"type":"select","name":"el","label":"L",)" + options + "}"));
        // The notice warns that typed text may leave the program. These options came with the
        // element and are filtered on the spot, so it has to stay hidden.
        QVERIFY(!d->notice->isVisibleTo(&p));
        QCOMPARE(rows(d->tree), expected);
    }

    // Users and channels: recent ids at once, one search per pass, rows
    // reconciled by id.
    void userSearches()
    {
        Sk::SelPickerWidget p(nullptr);
        Priv* d = p.priv();
        QAbstractItemModelTester tester(d->proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const Sk::TopBup block = blockOf(R"({"type":"users_select","action_id":"who"})", 31);
        const int before = flannels("user_query_request");
        p.setSourceAsBupWag(m_w, C1, B1, Ts, false, block, Sk::TopBupWags(block).wags().first().toSelector());
        QCoreApplication::processEvents();
        QVERIFY(!Sk::getWorldCache(m_w)->recentUsers().isEmpty());
        QCOMPARE(ids(d->proxy, SkSel::UserIdRole), Sk::getWorldCache(m_w)->recentUsers());
        // With an empty filter the recent users are enough, so no search may have been sent up to
        // here.
        QCOMPARE(flannels("user_query_request"), before);

        // No events are handled between the two changes, so they make one search, and it has to
        // carry the later text "bo".
        d->filter->setText(QStringLiteral("b"));
        d->filter->setText(QStringLiteral("bo"));
        QVERIFY(m_tw.rig.waitUntil([&] { return flannels("user_query_request") == before + 1; }));
        QCOMPARE(lastFlannel("user_query_request").value(QStringLiteral("query")).toString(), QStringLiteral("bo"));
        QCOMPARE(lastFlannel("user_query_request").value(QStringLiteral("count")).toInt(), 25);

        // Set before the text changes, so the next search gets these three users. None of the
        // names but "bob" contains the text, yet all three rows have to show, as the server's
        // answer is not filtered again.
        slack().setFlannelAnswer("user_query_request",
            R"("ok":true,"results":[)" + userResult("U2", "bob") + "," + userResult("U3", "cy") + ","
                + userResult("U6", "dee") + "]");
        d->filter->setText(QStringLiteral("bob"));
        QVERIFY(m_tw.rig.waitUntil([&] { return d->proxy->rowCount() == 3; }));
        QCOMPARE(flannels("user_query_request"), before + 2);
        select(p, d->source->model()->index(1, 0));
        QCOMPARE(p.selUser(), SkId::literal("U3"));
        // Keeps the address of U3's item. The same address after the next answer shows that the
        // row was kept, not removed and made anew, and that is also how the selection can outlive
        // a new search.
        const auto* kept = namesModel<SkSel::BupWagUsersSrc>(p).items().at(SkId::literal("U3"));

        slack().setFlannelAnswer("user_query_request",
            R"("ok":true,"results":[)" + userResult("U6", "dee") + "," + userResult("U3", "cy") + ","
                + userResult("U9", "eve") + "]");
        d->filter->setText(QStringLiteral("bobb"));
        QVERIFY(
            m_tw.rig.waitUntil([&] { return rowWithId(d->proxy, SkSel::UserIdRole, SkId::literal("U9")).isValid(); }));
        // The answer came as U6, U3, U9. U2 is gone, U3 and U6 keep the order they had in the
        // list, and the new U9 follows them.
        QCOMPARE(ids(d->proxy, SkSel::UserIdRole),
            (QVector<SkId>{SkId::literal("U3"), SkId::literal("U6"), SkId::literal("U9")}));
        QCOMPARE(namesModel<SkSel::BupWagUsersSrc>(p).items().at(SkId::literal("U3")), kept);
        QCOMPARE(p.selUser(), SkId::literal("U3"));
        QCOMPARE(p.selAsString(), QStringLiteral("U3"));
    }

    // First checks the recent channels and the search, then puts in a channel that has no name yet
    // and follows its row from the placeholder to the real name and the repaint this calls for.
    void channelSearchAndPlaceholder()
    {
        // Channels the workspace showed lately.
        Sk::Obs::Chan shown[2];
        shown[0].setParams(m_w, C1, Sk::Obs::Chan::Name);
        shown[1].setParams(m_w, SkId::literal("C2"), Sk::Obs::Chan::Name);
        Sk::SelPickerWidget p(nullptr);
        Priv* d = p.priv();
        p.resize(400, 300);
        const Sk::AttachInfo attach =
            attachOf(R"({"id":"1","name":"where","text":"Where","type":"select","data_source":"channels"})", 41);
        p.setSourceAsAttachAxn(m_w, C1, B1, Ts, false, attach, attach.actions().first());
        QCoreApplication::processEvents();
        QVERIFY(!Sk::getWorldCache(m_w)->recentChans().isEmpty());
        QCOMPARE(ids(d->proxy, SkSel::ChanIdRole), Sk::getWorldCache(m_w)->recentChans());

        const int before = flannels("channel_query_request");
        d->filter->setText(QStringLiteral("ge"));
        QVERIFY(m_tw.rig.waitUntil([&] { return flannels("channel_query_request") == before + 1; }));
        QCOMPARE(lastFlannel("channel_query_request").value(QStringLiteral("count")).toInt(), 20);

        // A channel the workspace has not described yet.
        const SkId c9 = SkId::literal("C9");
        // Goes past the search and sets the list directly, so the row for C9 exists although the
        // workspace cannot name it.
        namesModel<SkSel::AxnChansSrc>(p).setChans(Sk::Slice<SkId>(&c9, 1));
        p.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p));
        d->tree->viewport()->repaint();
        // The unknown name shows as five equal characters and has no "#" in front, unlike the name
        // that follows.
        QCOMPARE(d->delegate->chanText(c9), QString(5, QChar(0x2027)));
        PaintRecorder rec;
        // Installed only after the row has been painted with its placeholder, so what it records
        // comes from after that point and not from the first painting.
        d->tree->viewport()->installEventFilter(&rec);
        m_tw.feed(m_w, R"({"type":"channel_joined","channel":)" + skChanJson("C9", "deploys") + "}");
        QVERIFY(m_tw.rig.waitUntil([&] { return d->delegate->chanText(c9) == QLatin1String("#deploys"); }));
        QVERIFY(m_tw.rig.waitUntil([&] { return !rec.region.isEmpty(); }));
    }

    // Visuals exist only for the rows in view once the prune timer fired.
    void visualsPruned()
    {
        Sk::SelPickerWidget p(nullptr);
        Priv* d = p.priv();
        p.resize(400, 300);
        p.setSourceAsDiaglopElm(m_w, "D1", elmOf(R"({"type":"select","name":"u","label":"U","data_source":"users"})"));
        QCoreApplication::processEvents(); // the recent users, replaced below
        QVector<SkId> many;
        for (int i = 0; i < 500; ++i)
            many << SkId::pack(QStringLiteral("U%1").arg(1000 + i));
        // Ids U1000 to U1499 make a list many pages long. The scroll range is checked below, since
        // with only a few pages the test could not tell kept visuals from pruned ones.
        namesModel<SkSel::DglUsersSrc>(p).setUsers(Sk::Slice<SkId>::of(many));
        p.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p));
        QScrollBar* bar = d->tree->verticalScrollBar();
        QVERIFY(bar->maximum() > 10 * bar->pageStep());
        // repaint paints each page at once. With update the requests would be merged into one
        // later paint, and rows of the pages in between would get no visuals.
        for (int v = 0; v <= bar->maximum(); v += bar->pageStep()) {
            bar->setValue(v);
            d->tree->viewport()->repaint();
        }
        QVERIFY(d->delegate->userVis().size() > 20);
        // Fires the timer by hand, so the test does not wait for its interval. Before it, visuals
        // of pages scrolled past are still there, as the size check shows.
        QVERIFY(fire(d->delegate, d->delegate->pruneTimerId()));
        QSet<SkId> visible;
        ModelViewUtil::TreeViewItemIter it(d->tree);
        QRect r;
        QModelIndex i;
        while (it.step(&r, &i))
            visible.insert(i.data(SkSel::UserIdRole).value<SkId>());
        QSet<SkId> have;
        for (const auto& v : d->delegate->userVis())
            have.insert(v.first);
        QVERIFY(!visible.isEmpty());
        // Comparing the sets covers both directions: nothing is kept for rows out of view, and
        // nothing in view was thrown away. The check above rules out that both are empty.
        QCOMPARE(have, visible);
        QCOMPARE(d->delegate->userVis().at(*visible.begin())->feats(), Sk::UserLineFeats::Flags(31));
    }

    // Submit waits for a row that can be chosen; each family sends its choice.
    void choices_data()
    {
        // The last column is the piece of JSON the request must contain. For the options it is v1,
        // the value behind "xaby", and not the text that the tree shows.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("sent"); // the JSON member of the choice
        QTest::newRow("attachment option")
            << "attach" << QByteArray("chat.attachmentAction") << R"("selected_options":[{"value":"v1"}])";
        QTest::newRow("block option") << "static_select" << QByteArray("blocks.actions") << R"("value":"v1")";
        QTest::newRow("block user") << "users_select" << QByteArray("blocks.actions") << R"("selected_user":"U2")";
        QTest::newRow("block conversation")
            << "conversations_select" << QByteArray("blocks.actions") << R"("selected_conversation":"C2")";
        QTest::newRow("block channel") << "channels_select" << QByteArray("blocks.actions")
                                       << R"("selected_channel":"C2")";
    }
    void choices()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, method);
        QFETCH(QString, sent);
        slack().web.route("POST", "/api/" + method, LoopbackSlack::ok());
        Sk::SelPickerWidget p(nullptr);
        Priv* d = p.priv();
        p.resize(400, 300);
        // The attachment and the block are both built in each row, though only one is used. Groups
        // goes into every kind; the pickers for users and channels get their rows from their
        // source instead.
        const Sk::AttachInfo attach = attachOf(R"({"id":"1","name":"pick","text":"Pick","type":"select",)" + Groups
                + "}",
            51);
        const Sk::TopBup block = blockOf(R"({"type":")" + kind.toUtf8() + R"(","action_id":"act",)" + Groups + "}", 52);
        if (kind == QLatin1String("attach"))
            p.setSourceAsAttachAxn(m_w, C1, B1, Ts, false, attach, attach.actions().first());
        else
            p.setSourceAsBupWag(m_w, C1, B1, Ts, false, block, Sk::TopBupWags(block).wags().first().toSelector());
        // Lets the picker fill in its recent ids first. Done later, this could replace the single
        // row that the user and channel branches set below.
        QCoreApplication::processEvents();
        QCOMPARE(buttonTexts(d), (QStringList{"Cancel", "Submit"}));
        QPushButton* submit = buttonNamed(d, QStringLiteral("Submit"));
        QVERIFY(submit && !submit->isEnabled());
        p.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p));

        QModelIndex row;
        if (kind == QLatin1String("attach") || kind == QLatin1String("static_select")) {
            // A group header cannot be chosen.
            select(p, rowWithText(d->source->model(), QStringLiteral("Letters")));
            QCOMPARE(p.selType(), 0);
            QVERIFY(!submit->isEnabled());
            row = rowWithText(d->source->model(), QStringLiteral("xaby"));
        } else if (kind == QLatin1String("users_select")) {
            // A list with just this id makes row 0 the one to choose, whatever the workspace has
            // among its recent users.
            const SkId u2 = SkId::literal("U2");
            namesModel<SkSel::BupWagUsersSrc>(p).setUsers(Sk::Slice<SkId>(&u2, 1));
            row = d->source->model()->index(0, 0);
        } else {
            const SkId c2 = SkId::literal("C2");
            namesModel<SkSel::BupWagChansSrc>(p).setChans(Sk::Slice<SkId>(&c2, 1));
            row = d->source->model()->index(0, 0);
        }
        select(p, row);
        QVERIFY(submit->isEnabled());
        QSignalSpy accepted(&p, &Sk::SelPickerWidget::accepted);
        const int before = calls(method);
        submit->click();
        // The signal comes within the click itself, exactly once, and does not wait for the
        // server: the request is only awaited afterwards.
        QCOMPARE(accepted.size(), 1);
        QVERIFY(waitCalls(method, before + 1));
        // The two methods carry the choice under different form fields, so the field depends on
        // the method and not on the kind of select.
        const QByteArray field = method == "chat.attachmentAction" ? "payload" : "actions";
        QVERIFY2(formField(slack().calls(method).last(), field).contains(sent.toUtf8()),
            formField(slack().calls(method).last(), field).constData());
    }

    // A dialog's picker only confirms; the opener reads the selection.
    void dialogPickerConfirms()
    {
        // Taken before the picker exists, so the comparison at the end covers its whole life:
        // setting the source, choosing, clearing, confirming and cancelling must not send one HTTP
        // request.
        const int before = slack().web.requestCount();
        Sk::SelPickerWidget p(nullptr);
        Priv* d = p.priv();
        p.resize(400, 300);
        p.setSourceAsDiaglopElm(m_w, "D1", elmOf(R"({"type":"select","name":"el","label":"L",)" + Groups + "}"));
        QCOMPARE(buttonTexts(d), (QStringList{"Cancel", "Clear", "Confirm"}));
        QPushButton* clear = buttonNamed(d, QStringLiteral("Clear"));
        QVERIFY(!clear->isEnabled());
        p.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p));
        // "one" lies under the second group, so the lookup has to go below the top level. Its
        // value v3 is what selAsString gives, while selOptText gives the text.
        select(p, rowWithText(d->source->model(), QStringLiteral("one")));
        QCOMPARE(p.selType(), 1);
        QCOMPARE(p.selOptText(), QStringLiteral("one"));
        QCOMPARE(p.selAsString(), QStringLiteral("v3"));
        QVERIFY(clear->isEnabled());
        clear->click();
        QCOMPARE(p.selType(), 0);
        QVERIFY(!clear->isEnabled());
        QSignalSpy accepted(&p, &Sk::SelPickerWidget::accepted);
        // Nothing is chosen at this point, yet Confirm still accepts. The opener then reads an
        // empty string, which is how a cleared choice reaches it.
        buttonNamed(d, QStringLiteral("Confirm"))->click();
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(p.selAsString(), QString());
        QSignalSpy rejected(&p, &Sk::SelPickerWidget::rejected);
        buttonNamed(d, QStringLiteral("Cancel"))->click();
        QCOMPARE(rejected.size(), 1);
        // Gives work that was only posted a chance to run, so that a late request would still be
        // counted below.
        QCoreApplication::processEvents();
        QCOMPARE(slack().web.requestCount(), before);
    }

    // The hint is worked out from the widget's own font and needs no source. With an average
    // character width of 7 and a line height of 15 it would be 350 by 375.
    void sizeHintFollowsFont()
    {
        Sk::SelPickerWidget p(nullptr);
        const QFontMetrics fm = p.fontMetrics();
        QCOMPARE(p.sizeHint(), QSize(50 * fm.averageCharWidth(), 25 * fm.height()));
    }
};

MOX_TEST_MAIN(TestSkSelPick)

} // namespace
} // namespace tst_sk_selpick

#include "tst_sk_selpick.moc"
