// The members browser, the member detail pane, the avatar square and the
// pick-user field over a 30-user workspace served by the fake.
#include "shell/MoxChatWindow.h"
#include "shell/MoxMainTabs.h"
#include "slack/browse/SkMemberDetailImpl.h"
#include "slack/browse/SkMembersListImpl.h"
#include "slack/browse/SkPickUserLineEdit.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/model/SkObs.h"
#include "slack/session/SkValues.h"
#include "slack/ui/SkBanner.h"
#include "slack/ui/SkMenu.h"
#include "slack/ui/SkMultiCompl.h"
#include "slack/ui/SkSideView.h"
#include "support/ModalDriver.h"
#include "support/ShellTestGlobals.h"
#include "support/SkMembersFixture.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"
#include "support/WidgetLookup.h"

#include "support/TestMain.h"
#include <memory>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QToolButton>
#include <sqlite3.h>

namespace tst_sk_members {
namespace {

SkId id(const char* text)
{
    return SkId::literal(text);
}

// Keeps the order of the ids, so comparing the result checks the sort order of a list as well as
// its content, and a failed comparison prints readable ids.
QStringList idTexts(const QVector<SkId>& ids)
{
    QStringList out;
    for (const SkId u : ids)
        out << u.toString();
    return out;
}

// A marker color for delivered avatars. The painting tests look for exactly this value in grabbed
// images, so it must differ from the palette's highlight, which they look for too.
const QColor Magenta(255, 0, 255);

// Makes a square avatar of one flat color. Callers pass deliverAvatar the same size as they pass
// here, so the image fits the size it is delivered for.
SharedImage magenta(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Magenta);
    return SharedImage::createPlain(pixmap, QSize(size, size));
}

// Counts exact matches only. QColor::rgb() reports an opaque value, so alpha plays no part, and
// blended edge pixels are not counted. An empty image gives 0.
int countColor(const QImage& image, QColor c)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y).rgb() == c.rgb();
    }
    return n;
}

// Lives outside the class because the probe's callback in settle() captures nothing and so can
// reach neither the test object nor a local variable.
bool g_probed = false;

// All tests share one fake server and one session, opened once in initTestCase, and Qt Test runs
// the slots in the order they are declared. Changes to user data therefore last: detailFields
// expects U5 in team T9 and has to stay ahead of teamFollowsTheUser, which moves U5 to T1. Counts
// of requests also grow through the whole run, so tests compare against a count they took
// themselves.
class TestSkMembers : public QObject {
    Q_OBJECT

    std::unique_ptr<SkTestWorld> m_world;
    // Does not own: it points at the object held by m_world and is valid from initTestCase until
    // cleanupTestCase resets that pointer.
    SkTestWorld* m_tw = nullptr;
    // The one workspace that initTestCase opens. Every test works on it, and SkWorld(0xdead)
    // stands for a world without a session.
    SkWorld m_w = 0;

    LoopbackSlack& slack() { return m_tw->rig.slack; }
    // The user listings and searches the client sent, oldest first.
    QVector<QJsonObject> userQueries() const
    {
        QVector<QJsonObject> out;
        for (const QJsonObject& o : m_tw->rig.slack.clientTexts(QStringLiteral("flannel"))) {
            // A request that carries "ids" is not counted, because it names its users instead of
            // listing or searching. The probes sent by settle() do pass this filter, so tests that
            // count requests have to add them.
            if (o.value("subtype").toString() == QLatin1String("user_query_request") && !o.contains("ids"))
                out.append(o);
        }
        return out;
    }
    // The number is a total since the start of the run, not an increase. The wait ends at n or
    // more and the second check demands exactly n, so a surplus request fails; one sent after the
    // return goes unnoticed, which is why retargeting() settles before it counts.
    bool waitQueries(int n)
    {
        return m_tw->rig.waitUntil([&] { return userQueries().size() >= n; }) && userQueries().size() == n;
    }
    // A query of our own after everything sent so far: once it is answered,
    // every earlier answer has been applied.
    bool settle()
    {
        // Has to be cleared before the query starts, or the result of an earlier probe would end
        // the wait at once.
        g_probed = false;
        Sk::UserListQuery probe;
        probe.setCallback([](Sk::UserListQuery*, Sk::Slice<const SkId>) { g_probed = true; });
        // The empty text asks for the plain workspace listing, which adds one entry to
        // userQueries(). Holding must be switched off by now, since the probe's own answer would
        // be held as well and the wait would fail. The query object is local and stays alive
        // because the wait happens inside this function.
        probe.startAsWorkspace(m_w, QString());
        return m_tw->rig.waitUntil([] { return g_probed; });
    }
    // Looks at the number of rows alone. A list that already has n rows passes at once, so this
    // proves a new answer only when the count changes, as from 7 to 30.
    bool waitRows(SkUserListWidget* list, int n)
    {
        return m_tw->rig.waitUntil([&] { return list->users().size() == n; });
    }
    // A click on the list's row `row`.
    static void clickRow(SkUserListWidget* list, int row, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // The position is in viewport coordinates and ignores scrolling, so the list must be at
        // its top and the row in view. With a row height of 20, row 2 is clicked at y = 2 * 20 +
        // 10 = 50, its middle.
        QWidget* vp = list->listView()->viewport();
        const int h = list->listView()->_rowHeight;
        QTest::mouseClick(vp, Qt::LeftButton, mods, QPoint(20, row * h + h / 2));
    }

private slots:
    void initTestCase()
    {
        // The font is fixed before the app starts and before any widget exists, so row heights and
        // text widths are measured with the same font in all tests.
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        ShellTestGlobals::init();
        m_world = std::make_unique<SkTestWorld>();
        m_tw = m_world.get();
        QVERIFY(m_tw->startApp());
        const QVector<SkWorld> ws = m_tw->openWorlds(SkMembersFixture::world());
        QCOMPARE(ws.size(), 1);
        m_w = ws[0];
        // Sent ahead of the probe, so the presences are part of what settle() waits for. The
        // detailFields rows with presence -1 depend on them.
        SkMembersFixture::pushPresences(*m_tw, m_w);
        // Every user's record is in the session database.
        QVERIFY(settle());
    }
    void cleanupTestCase()
    {
        // Takes things down in the reverse order of initTestCase: the windows go first, then the
        // world they show, then the shell globals.
        for (MoxChatWindow* w : MoxChatWindow::chatWindows())
            delete w;
        m_world.reset();
        ShellTestGlobals::deinit();
    }
    void cleanup()
    {
        // Runs after each test, also after one that failed halfway with answers still held.
        // Holding is switched off first so that nothing new is added while the loop drains the
        // queue; releasing index 0 repeatedly works because the rest move up, and false means that
        // none is left.
        slack().holdFlannel("user_query_request", false);
        while (slack().releaseFlannel(0)) {}
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Chat windows are spared here because they belong to the test that made them; if such
            // a test stops early, cleanupTestCase deletes its window.
            if (!w->inherits("MoxChatWindow") && w->isVisible())
                w->close();
        }
        // Deferred deletes normally wait until control returns to an event loop. Sending them now
        // destroys widgets that were closed above and delete themselves later, so the next test
        // cannot find them by title.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Each edit restarts the listing; an answer to an earlier edit, even
    // one that comes last, never replaces the newest.
    void searchShowsOnlyTheNewestAnswer()
    {
        // Holding starts before the widget gets its workspace, because setAsWorkspace already
        // sends the first request, the one with empty text. With the three letters typed after it
        // that makes four held answers.
        slack().holdFlannel("user_query_request", true);
        const int before = userQueries().size();
        SkMembersListWidget members;
        members.setAsWorkspace(m_w);
        QTest::keyClicks(members.impl()->search, QStringLiteral("ali"));
        QVERIFY(m_tw->rig.waitUntil([&] { return slack().heldFlannelCount() == 4; }));
        const QVector<QJsonObject> sent = userQueries().mid(before);
        QCOMPARE(sent.size(), 4);
        const char* const texts[] = {"", "a", "al", "ali"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(sent[i].value("query").toString(), QString::fromLatin1(texts[i]));
            QCOMPARE(sent[i].value("count").toInt(), 100);
        }
        SkUserListWidget* list = members.impl()->list;
        // Index 3 is the answer to "ali", the newest request. It is let through first, so the
        // three older answers all come after it.
        QVERIFY(slack().releaseFlannel(3));
        const QStringList ali{"U5", "U2", "U4", "U6"}; // by name: ali, alice, alina, alistair
        QVERIFY(m_tw->rig.waitUntil([&] { return idTexts(list->users()) == ali; }));
        for (int i = 2; i >= 0; --i)
            QVERIFY(slack().releaseFlannel(i));
        // The three stale answers went out from the highest index down, so the lower indices
        // stayed valid. The list already shows the right rows here, hence a wait on its content
        // would prove nothing; only the probe shows that the stale answers were processed.
        slack().holdFlannel("user_query_request", false);
        QVERIFY(settle());
        QCOMPARE(idTexts(list->users()), ali);
    }

    // The workspace form lists everyone, the channel form its members, as
    // the listing's wire rules say.
    void workspaceAndChannelForms_data()
    {
        // An empty "chan" selects the workspace form. A non-empty text changes the index from
        // users_by_name to users_by_display_name in both forms, and the row counts come from the
        // fixture: 30 users in all, 7 of them in C1, 4 matching "ali".
        QTest::addColumn<QByteArray>("chan");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("index");
        QTest::addColumn<int>("rows");
        QTest::newRow("workspace") << QByteArray() << QString() << "users_by_name" << 30;
        QTest::newRow("workspace search") << QByteArray() << "ali"
                                          << "users_by_display_name" << 4;
        QTest::newRow("channel") << QByteArray("C1") << QString() << "users_by_name" << 7;
        QTest::newRow("channel search") << QByteArray("C1") << "bob"
                                        << "users_by_display_name" << 1;
    }
    void workspaceAndChannelForms()
    {
        QFETCH(QByteArray, chan);
        QFETCH(QString, text);
        QFETCH(QString, index);
        QFETCH(int, rows);
        SkMembersListWidget members;
        // The text is set while the widget has no target, and the count is taken after that. The
        // test then demands that giving the target sends exactly one request, which already
        // carries the text.
        members.impl()->search->setText(text);
        const int before = userQueries().size();
        if (chan.isEmpty())
            members.setAsWorkspace(m_w);
        else
            members.setAsChan(m_w, id(chan.constData()));
        QVERIFY(waitRows(members.impl()->list, rows));
        QVERIFY(waitQueries(before + 1));
        const QJsonObject o = userQueries().last();
        QCOMPARE(o.value("count").toInt(), 100);
        QCOMPARE(o.value("index").toString(), index);
        QCOMPARE(o.value("query").toString(), text);
        // A missing key also reads as an empty array, so this comparison alone cannot tell an
        // absent "channels" from an empty one. The next check does: the workspace form must leave
        // the key out.
        QCOMPARE(o.value("channels").toArray(), chan.isEmpty() ? QJsonArray() : QJsonArray{QString::fromLatin1(chan)});
        QCOMPARE(o.contains("channels"), !chan.isEmpty());
    }

    // Re-targeting to the same place asks nothing; a world without a
    // session leaves the rows, and the answer it superseded never shows.
    void retargeting()
    {
        SkMembersListWidget members;
        SkUserListWidget* list = members.impl()->list;
        int sent = userQueries().size();
        members.setAsChan(m_w, id("C1"));
        QVERIFY(waitQueries(++sent));
        QVERIFY(waitRows(list, 7));
        // Repeats the current target and must send nothing. If it did send a request, the total
        // below would be sent + 3 instead of sent + 2.
        members.setAsChan(m_w, id("C1"));
        members.setAsWorkspace(m_w);
        QCOMPARE(members.chan(), SkId());
        QVERIFY(waitRows(list, 30));
        QVERIFY(settle());
        QCOMPARE(userQueries().size(), sent + 2); // ours, then the probe
        sent += 2;

        slack().holdFlannel("user_query_request", true);
        // This request is held, so it is still unanswered when the world changes. Its answer would
        // bring 7 rows, which makes a wrong update visible against the 30 rows now shown.
        members.setAsChan(m_w, id("C1"));
        QVERIFY(m_tw->rig.waitUntil([&] { return slack().heldFlannelCount() == 1; }));
        members.setAsWorkspace(SkWorld(0xdead));
        QCOMPARE(members.world(), SkWorld(0xdead));
        slack().holdFlannel("user_query_request", false);
        QVERIFY(slack().releaseFlannel(0));
        QVERIFY(settle());
        // The two new requests are the held channel listing and the probe; the switch to the world
        // without a session added none.
        QCOMPARE(userQueries().size(), sent + 2);
        QCOMPARE(list->users().size(), 30);
    }

    // One selected member fills the pane and enables "Direct Message",
    // which opens the conversation in the chat window; two clear both.
    void selection()
    {
        // The direct message opens as a tab of a chat window, so one has to exist before the
        // button is clicked.
        auto* window = new MoxChatWindow();
        window->resize(400, 300);
        window->show();
        SkMembersListWidget members;
        auto* d = members.impl();
        QVERIFY(!d->detail->isEnabled() && !d->dmButton->isEnabled());
        QCOMPARE(d->dmButton->text(), QStringLiteral("Direct Message"));
        members.resize(700, 500);
        members.show();
        members.setAsWorkspace(m_w);
        QVERIFY(waitRows(d->list, 30));
        const int alice = d->list->users().indexOf(id("U2"));
        QVERIFY(alice >= 0);

        clickRow(d->list, alice);
        QCOMPARE(d->detail->user(), id("U2"));
        QVERIFY(d->detail->isEnabled() && d->dmButton->isEnabled());
        clickRow(d->list, alice + 1, Qt::ControlModifier);
        QCOMPARE(d->list->selection().size(), 2);
        QCOMPARE(d->detail->user(), SkId());
        QVERIFY(!d->detail->isEnabled() && !d->dmButton->isEnabled());
        // A second Ctrl-click takes the row out of the selection again, which leaves Alice alone
        // and must fill the pane and enable the button once more.
        clickRow(d->list, alice + 1, Qt::ControlModifier);
        QCOMPARE(d->detail->user(), id("U2"));

        d->dmButton->click();
        // The tab is waited for, as the conversation need not open within the click. D1 is the
        // conversation with U2.
        QVERIFY(m_tw->rig.waitUntil(
            [&] { return window->mainTabs()->hasAnyTabWithNavLoc(MoxNavLoc::slackChannel(m_w, id("D1"))); }));
        delete window;
    }

    // A right click offers the user menu; "Member Details" opens the
    // detail pane of that member through the side-view factory.
    void userMenu()
    {
        SkMembersListWidget members;
        members.resize(700, 500);
        members.show();
        members.setAsWorkspace(m_w);
        SkUserListWidget* list = members.impl()->list;
        QVERIFY(waitRows(list, 30));
        const int bob = list->users().indexOf(id("U7"));
        ModalDriver driver;
        // The action is named before the right click, so the driver is ready whenever the menu
        // appears.
        driver.triggerAction(QStringLiteral("Member Details"));
        QWidget* vp = list->listView()->viewport();
        const int h = list->listView()->_rowHeight;
        const QPoint at(20, bob * h + h / 2);
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, vp->mapToGlobal(at));
        QApplication::sendEvent(vp, &e);
        QTRY_VERIFY(driver.answered());
        QVERIFY(driver.seen.actions.contains(QStringLiteral("Direct Message")));
        QVERIFY(driver.seen.actions.contains(QStringLiteral("Member Details")));
        SkMemberDetailWidget* details = nullptr;
        // The assignment sits inside the retried condition, so the lookup runs again until the
        // window exists, and the pointer is then kept for the check below. The extra parentheses
        // mark the assignment as intended. The window is left open for cleanup() to close.
        QTRY_VERIFY((details = topLevelTitled<SkMemberDetailWidget>(QStringLiteral("Member - Bob"))));
        QCOMPARE(details->user(), id("U7"));
    }

    // The openers get the real widgets bound to what they asked for.
    void sideViewFactory()
    {
        // Created without a parent, so each unique_ptr is the sole owner of its view.
        std::unique_ptr<QWidget> ws(Sk::createSideView(Sk::SideView::WspaceMembers, m_w, SkId(), nullptr));
        std::unique_ptr<QWidget> ch(Sk::createSideView(Sk::SideView::ChanMembers, m_w, id("C1"), nullptr));
        std::unique_ptr<QWidget> md(Sk::createSideView(Sk::SideView::MemberDetails, m_w, id("U2"), nullptr));
        auto* wsm = qobject_cast<SkMembersListWidget*>(ws.get());
        auto* chm = qobject_cast<SkMembersListWidget*>(ch.get());
        auto* det = qobject_cast<SkMemberDetailWidget*>(md.get());
        QVERIFY(wsm && chm && det);
        QVERIFY(wsm->world() == m_w && wsm->chan().isNull());
        QVERIFY(chm->world() == m_w && chm->chan() == id("C1"));
        QVERIFY(det->world() == m_w && det->user() == id("U2"));
        QVERIFY(waitRows(chm->impl()->list, 7));

        // The workspace menu opens it as "Members - Acme".
        QWidget context;
        SkWspaceMenu menu(&context);
        menu.setWorld(m_w);
        QAction* entry = findMenuEntry(&menu, QStringLiteral("Workspace Members"));
        QVERIFY(entry && entry->isEnabled());
        entry->trigger();
        SkMembersListWidget* opened = nullptr;
        QTRY_VERIFY((opened = topLevelTitled<SkMembersListWidget>(QStringLiteral("Members - Acme"))));
        QVERIFY(waitRows(opened->impl()->list, 30));
    }

    // The form's texts by the user's data.
    void detailFields_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<int>("pres");           // -1: as the events left it
        // The nine texts must stay in the order in which detailFields() collects them; the two ids
        // at the end are the user's and then the team's.
        QTest::addColumn<QStringList>("fields"); // team, display, real, status, presence, bot, admin, ids
        const QString unknown = Sk::unknownUserName();
        QTest::newRow("admin") << QByteArray("U2") << -1
                               << QStringList{"Acme", "Alice", "Alice Arden", "", "Active", "No", "Yes", "U2", "T1"};
        QTest::newRow("bot") << QByteArray("U3") << -1
                             << QStringList{"Acme", "Helper", "", "", "Active", "Yes", "No", "U3", "T1"};
        QTest::newRow("away") << QByteArray(
            "U4") << -1 << QStringList{"Acme", "Alina", "Alina Moor", ":palm_tree:", "Away", "No", "No", "U4", "T1"};
        // No record of team T9 exists yet, so the pane falls back to the text for an unknown name
        // while still showing the id T9.
        QTest::newRow("other team") << QByteArray("U5") << -1
                                    << QStringList{unknown, "Ali", "Ali Partner", "", "Active", "No", "No", "U5", "T9"};
        // Presence values 0 and 3 leave the field blank and 2 reads "Away". These rows use U28 to
        // U30, whose changed presence no other test here looks at.
        QTest::newRow("presence 0") << QByteArray("U30") << 0
                                    << QStringList{"Acme", "Yusuf", "Yusuf Demir", "", "", "No", "No", "U30", "T1"};
        QTest::newRow("presence 3") << QByteArray("U29") << 3
                                    << QStringList{"Acme", "Xenia", "Xenia Popova", "", "", "No", "No", "U29", "T1"};
        QTest::newRow("presence 2") << QByteArray("U28") << 2
                                    << QStringList{"Acme", "Wes", "Wes Young", "", "Away", "No", "No", "U28", "T1"};
        // Without a user even the bot and admin fields are blank rather than "No".
        QTest::newRow("no user") << QByteArray() << -1 << QStringList{"", "", "", "", "", "", "", "", ""};
    }
    void detailFields()
    {
        QFETCH(QByteArray, user);
        QFETCH(int, pres);
        QFETCH(QStringList, fields);
        const SkId u = user.isEmpty() ? SkId() : id(user.constData());
        // Writes straight to the shared cache before the pane is made, so the pane reads the new
        // value when it is filled.
        if (pres >= 0)
            Sk::getWorldCache(m_w)->updateUserPres(u, Sk::MaybePresType(pres));
        SkMemberDetailWidget pane;
        // From another user, so that "no user" is a change too.
        pane.setWorldAndUser(m_w, id("U2"));
        pane.setWorldAndUser(m_w, u);
        auto* d = pane.impl();
        const QStringList got{d->team->text(), d->displayName->text(), d->realName->text(), d->statusEmoji->text(),
            d->presence->text(), d->bot->text(), d->admin->text(), d->userId->text(), d->teamId->text()};
        QCOMPARE(got, fields);
        QCOMPARE(d->banner->user(), u);
        QCOMPARE(d->avatar->user(), u);
        QVERIFY(d->displayName->isReadOnly() && d->userId->isReadOnly());
        // Plain text keeps a team name that contains markup from being rendered as rich text.
        QCOMPARE(d->team->textFormat(), Qt::PlainText);
        QVERIFY(pane.sizeHint().width() >= 50 * pane.fontMetrics().averageCharWidth());
    }

    // The team name arrives later; a move to another team re-targets the
    // team observer, and both team fields follow.
    void teamFollowsTheUser()
    {
        SkMemberDetailWidget pane;
        pane.setWorldAndUser(m_w, id("U5"));
        auto* d = pane.impl();
        QCOMPARE(d->team->text(), Sk::unknownUserName());
        // The observer watches T9 although the team has no record, which is what lets the later
        // update reach the pane.
        QCOMPARE(d->teamObs.team(), id("T9"));

        const Sk::DbConnRef write = SkTestWorld::writeConn(m_w);
        QVERIFY(write.conn());
        // The row goes into the session database directly. The id is stored as its number, cast to
        // a signed 64-bit integer because that is SQLite's integer type.
        const QByteArray sql = "insert or replace into team (id, name, icon_url, icon_is_default) values ("
            + QByteArray::number(qint64(id("T9").value())) + ", 'Partners', '', 0)";
        QCOMPARE(sqlite3_exec(write.conn(), sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        // Writing the row tells nobody, so the update has to be announced by hand. The slice only
        // points at this variable, which must therefore live until cue() returns. The name is
        // checked right after with no wait, so the pane has to update within that call.
        Sk::Cue::TeamUpdated t{id("T9")};
        Sk::Cue::Bundle b;
        b.teams = Sk::Slice<Sk::Cue::TeamUpdated>(&t, 1);
        SkMngImpl::getSessionForWorld(m_w)->cue(b);
        QCOMPARE(d->team->text(), QStringLiteral("Partners"));

        // The fake's user update moves U5 into the workspace's team.
        m_tw->pushEvent(m_w,
            R"({"type":"user_change","user":{"id":"U5","team_id":"T1","name":"ali","updated":5,)"
            R"("profile":{"display_name":"Ali","real_name":"Ali Partner"}}})");
        // Waits on the team id because the event passes through the client's connection. Once it
        // has changed, the observer and the name are expected to have followed without a further
        // wait.
        QVERIFY(m_tw->rig.waitUntil([&] { return d->teamId->text() == QLatin1String("T1"); }));
        QCOMPARE(d->teamObs.team(), id("T1"));
        QCOMPARE(d->team->text(), QStringLiteral("Acme"));
    }

    void avatarWidget()
    {
        SkUserAvatarWidget avatar;
        QCOMPARE(avatar.avatarSize(), 64);
        // The size is limited to the range 0 to 256: 300 becomes 256 and -5 becomes 0. The last
        // entry sets 64 again, and the size hint below counts on that.
        const struct {
            int asked, size;
        } sizes[] = {{300, 256}, {-5, 0}, {256, 256}, {0, 0}, {64, 64}};
        for (const auto& s : sizes) {
            avatar.setAvatarSize(s.asked);
            QCOMPARE(avatar.avatarSize(), s.size);
        }
        avatar.setContentsMargins(1, 2, 3, 4);
        // The margins are left 1, top 2, right 3 and bottom 4, so the hint is 64 + 1 + 3 = 68 wide
        // and 64 + 2 + 4 = 70 high.
        QCOMPARE(avatar.sizeHint(), QSize(68, 70));
        QCOMPARE(avatar.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);

        // A new avatar is painted.
        avatar.setWorldAndUser(m_w, id("U6"));
        avatar.resize(avatar.sizeHint());
        m_tw->deliverAvatar(id("U6"), 64, magenta(64));
        // The point (34, 34) is near the middle of the 68 by 70 widget, well inside the image
        // whatever the margins.
        QCOMPARE(avatar.grab().toImage().pixelColor(34, 34).rgb(), Magenta.rgb());
    }

    // The current row alone gets a 1-pixel border; a selected row is filled.
    void listPainting()
    {
        SkUserListWidget list;
        list.setWorld(m_w);
        list.resize(300, 200);
        list.show();
        QVector<SkId> users{id("U7"), id("U8"), id("U9")};
        list.setUsers(users);
        QSignalSpy selChanged(&list, &SkUserListWidget::selectionChanged);
        list.setUsers(list.users()); // the same shared data: nothing
        QCOMPARE(selChanged.count(), 0);
        // These clicks part the current row from the selection. After each in turn: U7 selected;
        // nothing selected, U7 current; U8 selected and current; both selected, U7 current; U8
        // alone selected, U7 current.
        clickRow(&list, 0);
        clickRow(&list, 0, Qt::ControlModifier);
        clickRow(&list, 1, Qt::ControlModifier);
        QCOMPARE(list.listView()->currentUser(), id("U8"));
        clickRow(&list, 0, Qt::ControlModifier);
        clickRow(&list, 0, Qt::ControlModifier); // U8 stays selected, U7 is current
        QCOMPARE(list.selection(), QSet<SkId>{id("U8")});
        QCOMPARE(list.listView()->currentUser(), id("U7"));

        const QColor hl = list.palette().color(QPalette::Highlight);
        const QImage image = list.listView()->viewport()->grab().toImage();
        const int h = list.listView()->_rowHeight;
        // Two pixels in from the last column, so inside a 1-pixel border, and far from the avatar
        // and name on the left. In an image 300 wide the last column is 299 and this is 297.
        const int right = image.width() - 3;
        // Row 0: the border on every side, not inside.
        for (const QPoint p :
            {QPoint(0, h / 2), QPoint(image.width() - 1, h / 2), QPoint(right, 0), QPoint(right, h - 1)})
            QCOMPARE(image.pixelColor(p).rgb(), hl.rgb());
        QVERIFY(image.pixelColor(right, h / 2).rgb() != hl.rgb());
        // Row 1: filled.
        QCOMPARE(image.pixelColor(right, h + h / 2).rgb(), hl.rgb());
        // Row 2: neither.
        QVERIFY(image.pixelColor(0, 2 * h + h / 2).rgb() != hl.rgb());
    }

    void pickUser()
    {
        QWidget top;
        // A second field that takes the focus away, since the picker paints differently with and
        // without it.
        auto* other = new QLineEdit(&top);
        auto* pick = new SkPickUserLineEdit(&top);
        pick->setGeometry(0, 40, 260, 30);
        pick->setPlaceholderText(QStringLiteral("Filter to user"));
        QCOMPARE(pick->lineEdit()->placeholderText(), QStringLiteral("Filter to user"));
        QVERIFY(pick->lineEdit()->isClearButtonEnabled());
        QCompleter* c = pick->completer();
        // The server does the searching, so the completer has to show each row it is given and not
        // filter again.
        QCOMPARE(c->completionMode(), QCompleter::UnfilteredPopupCompletion);
        QCOMPARE(c->filterMode(), Qt::MatchContains);
        QCOMPARE(c->caseSensitivity(), Qt::CaseInsensitive);
        QCOMPARE(c->maxVisibleItems(), 4);
        QVERIFY(qobject_cast<SkMultiComplItemDelegate*>(c->popup()->itemDelegate()));
        pick->setWorld(m_w);
        // The size of the avatar that the field's line asks for.
        const int lineHeight =
            Sk::UserLineStyle::create(pick->layoutDirection(), pick->font(), pick->palette()).textHeight();
        top.show();
        // Qt gives keyboard focus only within the active window, so this has to come before
        // setFocus().
        QApplication::setActiveWindow(&top);
        pick->setFocus();
        QSignalSpy edited(pick, &SkPickUserLineEdit::chosenUserEdited);

        // One search per edit; the answer opens the pop-up on its first row.
        const int before = userQueries().size();
        QTest::keyClicks(pick->lineEdit(), QStringLiteral("al"));
        QVERIFY(waitQueries(before + 2));
        for (int i = 0; i < 2; ++i) {
            // The picker asks for 25 users, where the members browser asks for 100. left(i + 1)
            // yields "a" for the first request and "al" for the second.
            QCOMPARE(userQueries()[before + i].value("count").toInt(), 25);
            QCOMPARE(userQueries()[before + i].value("query").toString(), QStringLiteral("al").left(i + 1));
        }
        QVERIFY(m_tw->rig.waitUntil([&] { return pick->complModel()->rowCount() > 0 && c->popup()->isVisible(); }));
        QCOMPARE(c->popup()->currentIndex().row(), 0);
        QVERIFY(c->popup()->selectionModel()->isSelected(c->popup()->currentIndex()));
        const SkId first = pick->complModel()->rowToId(0);
        const QString firstText = pick->complModel()->index(0).data().toString();

        // Return chooses it; the same user again says nothing.
        QTest::keyClick(c->popup(), Qt::Key_Return);
        QCOMPARE(pick->chosenUser(), first);
        QCOMPARE(pick->lineEdit()->text(), firstText);
        QCOMPARE(edited.count(), 1);
        QTest::keyClicks(pick->lineEdit(), QStringLiteral("x"));
        QCOMPARE(pick->chosenUser(), first); // typing alone keeps the choice
        pick->lineEdit()->selectAll();
        QTest::keyClicks(pick->lineEdit(), QStringLiteral("al"));
        // The rows may still belong to the previous text. Waiting until the first user is back on
        // row 0 ensures that Return picks the same user as before, so the signal count must stay
        // at 1.
        QVERIFY(
            m_tw->rig.waitUntil([&] { return c->popup()->isVisible() && pick->complModel()->rowToId(0) == first; }));
        QTest::keyClick(c->popup(), Qt::Key_Return);
        QCOMPARE(edited.count(), 1);

        // A row reached with the keys gives its user and its own text.
        pick->lineEdit()->selectAll();
        QTest::keyClicks(pick->lineEdit(), QStringLiteral("al"));
        QVERIFY(m_tw->rig.waitUntil([&] { return c->popup()->isVisible() && pick->complModel()->rowCount() > 1; }));
        QTest::keyClick(c->popup(), Qt::Key_Down);
        QTest::keyClick(c->popup(), Qt::Key_Return);
        QCOMPARE(pick->chosenUser(), pick->complModel()->rowToId(1));
        QCOMPARE(pick->lineEdit()->text(), pick->complModel()->index(1).data().toString());
        QCOMPARE(edited.count(), 2);

        // Not focused, the chosen user's line is painted; focused, everything
        // is selected on the next turn and the line sits in a highlighted box.
        choose(pick, id("U6"));
        QCOMPARE(edited.count(), 3);
        m_tw->deliverAvatar(id("U6"), lineHeight, magenta(lineHeight));
        QVERIFY(fire(pick->lineEdit(), pick->selectAllTimerId())); // the choice selects its text
        other->setFocus();
        const QColor hl = pick->lineEdit()->palette().color(QPalette::Highlight);
        QImage plain = pick->lineEdit()->grab().toImage();
        QVERIFY(countColor(plain, Magenta) > 0);
        // The box's edge: the pixel before the avatar, on its middle row.
        const int mid = plain.height() / 2;
        // Scans the middle row from the left for the first avatar pixel. Reaching the width means
        // no avatar was found, and 0 would leave no pixel before it, so both are refused before
        // stepping back by one.
        int edge = 0;
        while (edge < plain.width() && plain.pixelColor(edge, mid).rgb() != Magenta.rgb())
            ++edge;
        QVERIFY(edge > 0 && edge < plain.width());
        --edge;
        QVERIFY(plain.pixelColor(edge, mid).rgb() != hl.rgb());
        pick->setFocus();
        // A nonzero id means that the select-all is pending. The timer is then fired by hand, so
        // the test does not depend on the event loop's timing.
        QVERIFY(pick->selectAllTimerId() != 0);
        QVERIFY(fire(pick->lineEdit(), pick->selectAllTimerId()));
        QCOMPARE(pick->lineEdit()->selectedText(), pick->lineEdit()->text());
        const QImage boxed = pick->lineEdit()->grab().toImage();
        QVERIFY(countColor(boxed, Magenta) > 0);
        QCOMPARE(boxed.pixelColor(edge, mid).rgb(), hl.rgb());
        // The margin of 200 pixels asks for a filled area and not just a few highlighted ones.
        QVERIFY(countColor(boxed, hl) > countColor(plain, hl) + 200);

        // Another world keeps the choice; its line shows that world's user.
        other->setFocus();
        pick->setWorld(SkWorld(0xdead));
        QCOMPARE(pick->chosenUser(), id("U6"));
        QCOMPARE(pick->complModel()->world(), SkWorld(0xdead));
        QCOMPARE(countColor(pick->lineEdit()->grab().toImage(), Magenta), 0);
        pick->setWorld(m_w);
        // The avatar is delivered again after the return to the first world, and the picker must
        // paint it without the user being chosen anew.
        m_tw->deliverAvatar(id("U6"), lineHeight, magenta(lineHeight));
        QVERIFY(countColor(pick->lineEdit()->grab().toImage(), Magenta) > 0);

        // The clear button forgets the choice once and paints a plain field.
        auto* clear = pick->lineEdit()->findChild<QToolButton*>();
        // QLineEdit implements its clear button as a QToolButton child, which is how it is found
        // here.
        QVERIFY(clear);
        pick->setFocus();
        QTest::mouseClick(clear, Qt::LeftButton);
        QCOMPARE(pick->chosenUser(), SkId());
        // The fourth change in all: the first Return, the row reached with Down, the click on U6
        // and now the clearing each count once.
        QCOMPARE(edited.count(), 4);
        QVERIFY(pick->lineEdit()->text().isEmpty());
        other->setFocus();
        QCOMPARE(countColor(pick->lineEdit()->grab().toImage(), Magenta), 0);
    }

private:
    // Types "alis" and clicks that user's row of the pop-up.
    void choose(SkPickUserLineEdit* pick, SkId user)
    {
        // Selecting everything first makes the typed text replace the old one instead of adding to
        // it.
        pick->lineEdit()->selectAll();
        QTest::keyClicks(pick->lineEdit(), QStringLiteral("alis"));
        QAbstractItemView* popup = pick->completer()->popup();
        // Four letters start four searches, and the pop-up may open on an earlier answer. A
        // negative row means the user is not in the model yet, so the wait covers both.
        QVERIFY(m_tw->rig.waitUntil([&] { return popup->isVisible() && pick->complModel()->idToRow(user) >= 0; }));
        // An index belongs to one model, and the view shows the completer's model, so the index is
        // taken from there. The row number carries over because unfiltered completion keeps all
        // rows in order.
        const QModelIndex row = popup->model()->index(pick->complModel()->idToRow(user), 0);
        QTest::mouseClick(popup->viewport(), Qt::LeftButton, Qt::NoModifier, popup->visualRect(row).center());
        QCOMPARE(pick->chosenUser(), user);
    }
};

MOX_TEST_MAIN(TestSkMembers)

} // namespace
} // namespace tst_sk_members

#include "tst_sk_members.moc"
