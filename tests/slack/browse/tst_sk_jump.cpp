// The Slack rows of the quick switcher: the workspace's database and the
// server's name searches, ranking, stable item ids, painting a row, opening
// the chosen conversation, and one provider per workspace.
#include "slack/browse/SkJumpProvidersManager.h"
#include "slack/browse/SkWorldJumpMatcher.h"

#include "support/ShellTestGlobals.h"
#include "support/SkJumpFixture.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"

#include "core/gui/MoxAppTheme.h"
#include "core/gui/SharedImage.h"
#include "shell/MoxChatWindow.h"
#include "shell/MoxMainTabs.h"
#include "slack/model/SkImageDispenser.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/session/SkValues.h"

#include "support/TestMain.h"
#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtTest/QtTest>

namespace tst_sk_jump {
namespace {

using SkWorldJumpMatcherImpl::Access;

namespace {

SkId id(const char* text)
{
    return SkId::literal(text);
}

// The matcher's reported rows, kept as the popup keeps them.
struct Rows {
    QMap<MoxJump::ItemId, MoxJump::Score> byId;
    MoxJump::ItemList lastRemoved;
    MoxJump::MatchList lastMatches;
    int updates = 0;

    // Returns `m`.
    SkWorldJumpMatcher* watch(SkWorldJumpMatcher* m)
    {
        QObject::connect(m, &MoxJumpMatcher::matchesUpdated, m,
            [this](const MoxJump::ItemList& removed, const MoxJump::MatchList& matches) {
                ++updates;
                lastRemoved = removed;
                lastMatches = matches;
                for (MoxJump::ItemId i : removed)
                    byId.remove(i);
                for (const auto& p : matches)
                    byId.insert(p.first, p.second);
            });
        return m;
    }
};

// An item's key as text: a conversation by its channel, a person as "@" and
// the user.
QString keyText(const SkWorldJumpMatcher* m, MoxJump::ItemId item)
{
    const SkWorldJumpMatcherImpl::Entry* e = Access::entries(m).live(item);
    if (!e)
        return QStringLiteral("free");
    return (e->kind == SkWorldJumpMatcherImpl::UserKind ? QStringLiteral("@") : QString()) + e->id.toString();
}

// "key=votes" of every reported row, sorted.
QString rowsText(const SkWorldJumpMatcher* m, const Rows& rows)
{
    QStringList out;
    for (auto it = rows.byId.cbegin(); it != rows.byId.cend(); ++it)
        out << QStringLiteral("%1=%2").arg(keyText(m, it.key())).arg(it.value().votes);
    out.sort();
    return out.join(QLatin1Char(' '));
}

MoxJump::ItemId itemOf(const SkWorldJumpMatcher* m, const Rows& rows, const QString& key)
{
    for (auto it = rows.byId.cbegin(); it != rows.byId.cend(); ++it) {
        if (keyText(m, it.key()) == key)
            return it.key();
    }
    return MoxJump::ItemId(-1);
}

// The queries of every name search of `subtype` sent so far.
QStringList searchesSent(SkTestWorld& tw, const char* subtype)
{
    QStringList out;
    for (const QJsonObject& o : tw.rig.slack.clientTexts(QStringLiteral("flannel"))) {
        if (o.value(QStringLiteral("subtype")).toString() == QLatin1String(subtype)
            && o.contains(QStringLiteral("query")))
            out << o.value(QStringLiteral("query")).toString();
    }
    return out;
}

QJsonObject lastSearch(SkTestWorld& tw, const char* subtype)
{
    QJsonObject last;
    for (const QJsonObject& o : tw.rig.slack.clientTexts(QStringLiteral("flannel"))) {
        if (o.value(QStringLiteral("subtype")).toString() == QLatin1String(subtype)
            && o.contains(QStringLiteral("query")))
            last = o;
    }
    return last;
}

SharedImage solid(QColor c, int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(c);
    return SharedImage(new SharedPixmapData(pixmap, QSize(side, side)));
}

// The darkest pixel of a part of an image: where text is, its pen.
QColor darkest(const QImage& img, int x0, int x1)
{
    QColor out = Qt::white;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = qMax(0, x0); x < qMin(img.width(), x1); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.lightness() < out.lightness())
                out = c;
        }
    }
    return out;
}

// The first and last columns that differ between two images; (-1, -1) for none.
QPair<int, int> diffColumns(const QImage& a, const QImage& b)
{
    int first = -1;
    int last = -1;
    for (int x = 0; x < a.width(); ++x) {
        for (int y = 0; y < a.height(); ++y) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

// The columns that hold ink (anything but white) in [x0, x1).
QPair<int, int> inkColumns(const QImage& img, int x0, int x1)
{
    int first = -1;
    int last = -1;
    for (int x = x0; x < x1; ++x) {
        for (int y = 0; y < img.height(); ++y) {
            if (img.pixelColor(x, y) != QColor(Qt::white)) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

} // namespace

class TestSkJump : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<SkTestWorld> tw;
    SkWorld w = 0;
    MoxJump::Style style;

    SkWorldJumpMatcher* newMatcher(QObject* parent, QWidget* context = nullptr)
    {
        MoxJump::MatcherCtorParams p;
        p.parent = parent;
        p.context = context;
        p.style = &style;
        return new SkWorldJumpMatcher(w, p);
    }

    // A chat window whose current tab shows `loc`.
    MoxChatWindow* windowAt(const MoxNavLoc& loc)
    {
        auto* win = new MoxChatWindow(nullptr);
        win->mainTabs()->openNavLoc(loc, MoxTabs::TargetHint::CurrentTab, MoxTabs::SubstitueHint::NoSubstitute,
            MoxTabs::ChangeToHint::ChangeTo);
        return win;
    }

    // Types "Gen" and waits for both server answers (channels first).
    bool typeGenWithAnswers(SkWorldJumpMatcher* m, Rows& rows, int expectedRows)
    {
        m->setQueryString(QStringLiteral("Gen"));
        return QTest::qWaitFor([&] { return rows.byId.size() >= expectedRows; }, 10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestFont::useAsApplicationFont();
        ShellTestGlobals::init();
        MoxAppTheme::setGlobalThemeColors(MoxAppTheme::namedThemeColors(MoxAppTheme::Carbon));
        MoxJump::g_moxJumpManager = new MoxJumpManager(nullptr);
    }

    void cleanupTestCase()
    {
        delete MoxJump::g_moxJumpManager;
        MoxJump::g_moxJumpManager = nullptr;
        ShellTestGlobals::deinit();
    }

    void init()
    {
        tw.reset(new SkTestWorld);
        QVERIFY(tw->start());
        w = SkJumpFixture::addWorld(*tw);
        QVERIFY(w);
        style = MoxJump::Style::forWidget(nullptr);
        style.font = TestFont::font(13);
        style.fontMetrics = QFontMetrics(style.font);
        style.itemHeight = style.fontMetrics.lineSpacing() + 2;
    }

    void cleanup()
    {
        for (MoxChatWindow* win : MoxChatWindow::chatWindows())
            delete win;
        tw.reset();
    }

    // The database part of "Gen", searched lower-cased; the server is asked
    // with the text as typed.
    void genFromTheDatabase()
    {
        QObject owner;
        Rows rows;
        SkWorldJumpMatcher* m = rows.watch(newMatcher(&owner));
        m->setQueryString(QStringLiteral("Gen"));
        QCOMPARE(rows.updates, 1);
        // Not found: gen-old (archived), gen-x (deleted), genetics (not
        // joined), Gene's closed conversation and D4 (no user record).
        QCOMPARE(rowsText(m, rows), QStringLiteral("C1=106 C2=106 C3=105 D1=106 G1=104"));

        QTRY_VERIFY(!lastSearch(*tw, "user_query_request").isEmpty());
        QTRY_VERIFY(!lastSearch(*tw, "channel_query_request").isEmpty());
        const QJsonObject chans = lastSearch(*tw, "channel_query_request");
        QCOMPARE(chans.value("query").toString(), QStringLiteral("Gen"));
        QCOMPARE(chans.value("count").toInt(), 5);
        QCOMPARE(chans.value("check_membership").toBool(), true);
        const QJsonObject users = lastSearch(*tw, "user_query_request");
        QCOMPARE(users.value("query").toString(), QStringLiteral("Gen"));
        QCOMPARE(users.value("count").toInt(), 5);
    }

    // Packed grades (grade 1 in the low bits) by source and context.
    void scores_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("here"); // opened from a tab of this workspace
        QTest::addColumn<quint32>("votes");
        // name strong 2, local 2 << 2, member 2 << 4, context (2 or 1) << 6
        QTest::newRow("joined, here") << "C1" << true << 0xAAu;
        QTest::newRow("joined, elsewhere") << "C1" << false << 0x6Au;
        QTest::newRow("joined, inside the name") << "C3" << true << 0xA9u;
        QTest::newRow("direct") << "D1" << true << 0xAAu;
        QTest::newRow("group, no name grade") << "G1" << false << 0x68u;
        // Server rows: local 1 << 2.
        QTest::newRow("server channel, member") << "member" << true << 0xA6u;
        QTest::newRow("server channel, shared") << "shared" << false << 0x66u;
        QTest::newRow("server channel, neither") << "neither" << false << 0x56u;
        QTest::newRow("server channel, weak name") << "weak" << false << 0x55u;
        QTest::newRow("server channel, type 0") << "type0" << true << 0x96u;
        QTest::newRow("server user, here") << "user" << true << 0x96u;
        QTest::newRow("server user, elsewhere") << "user" << false << 0x56u;
    }
    void scores()
    {
        QFETCH(QString, source);
        QFETCH(bool, here);
        QFETCH(quint32, votes);
        MoxChatWindow* win = windowAt(MoxNavLoc::slackChannel(here ? w : w + 1, id("C1")));
        Rows rows;
        SkWorldJumpMatcher* m = rows.watch(newMatcher(win, win));
        m->setQueryString(QStringLiteral("Gen"));
        QCOMPARE(Access::contextFlag(m), here);
        using Sk::Cue::ChanNameResult;
        const QHash<QString, ChanNameResult> server{
            {"member", {id("C10"), Sk::ChanType::Normal, QStringLiteral("gen-team"), true}},
            {"shared", {id("C9"), Sk::ChanType::Normal, QStringLiteral("gen-shared"), false}},
            {"neither", {id("C7"), Sk::ChanType::Normal, QStringLiteral("genomics"), false}},
            {"weak", {id("C11"), Sk::ChanType::Normal, QStringLiteral("the-gen"), false}},
            {"type0", {id("C9"), Sk::ChanType(0), QStringLiteral("Gen-shared"), false}},
        };
        QString key = source;
        if (server.contains(source)) {
            const ChanNameResult r = server.value(source);
            Access::chanResults(m, Sk::Slice<const ChanNameResult>(&r, 1));
            key = r.chan.toString();
        } else if (source == QLatin1String("user")) {
            const Sk::Cue::UserNameResult u{id("U8"), QStringLiteral("gena")};
            Access::userResults(m, Sk::Slice<const Sk::Cue::UserNameResult>(&u, 1));
            key = QStringLiteral("@U8");
        }
        const MoxJump::ItemId item = itemOf(m, rows, key);
        QVERIFY2(item != MoxJump::ItemId(-1), qPrintable(rowsText(m, rows)));
        QCOMPARE(rows.byId.value(item).votes, votes);
        QCOMPARE(rows.byId.value(item).penalty, 0u);
    }

    // A row that keeps matching keeps its id and is reported again with its
    // score; freed ids are handed out again, lowest first; an empty query
    // removes everything and asks the server nothing.
    void itemIds()
    {
        QObject owner;
        Rows rows;
        SkWorldJumpMatcher* m = rows.watch(newMatcher(&owner));
        m->setQueryString(QStringLiteral("gen"));
        QCOMPARE(rows.byId.keys(), (QList<MoxJump::ItemId>{0, 1, 2, 3, 4}));
        const MoxJump::ItemId general = itemOf(m, rows, "C1");
        const MoxJump::ItemId ops = itemOf(m, rows, "C2");
        const MoxJump::ItemId group = itemOf(m, rows, "G1");

        m->setQueryString(QStringLiteral("gene"));
        QCOMPARE(rowsText(m, rows), QStringLiteral("C1=106 C3=105 D1=106"));
        QCOMPARE(itemOf(m, rows, "C1"), general);
        const auto again = std::find_if(rows.lastMatches.cbegin(), rows.lastMatches.cend(),
            [&](const QPair<MoxJump::ItemId, MoxJump::Score>& p) { return p.first == general; });
        QVERIFY(again != rows.lastMatches.cend());
        QCOMPARE(again->second.votes, 106u);
        QList<MoxJump::ItemId> freed = rows.lastRemoved.toList();
        std::sort(freed.begin(), freed.end());
        QCOMPARE(freed, (QList<MoxJump::ItemId>{qMin(ops, group), qMax(ops, group)}));

        m->setQueryString(QStringLiteral("ge"));
        QCOMPARE(rows.lastRemoved, MoxJump::ItemList());
        QCOMPARE(rows.byId.keys(), (QList<MoxJump::ItemId>{0, 1, 2, 3, 4}));
        QCOMPARE(itemOf(m, rows, "C1"), general);
        // The lower freed id went to the lower key.
        const bool opsFirst = SkWorldJumpMatcherImpl::Key::conv(id("C2")) < SkWorldJumpMatcherImpl::Key::conv(id("G1"));
        QCOMPARE(itemOf(m, rows, "C2"), opsFirst ? freed[0] : freed[1]);

        QTRY_COMPARE(searchesSent(*tw, "channel_query_request").size(), 3);
        m->setQueryString(QString());
        QVERIFY(rows.byId.isEmpty());
        QCOMPARE(rows.lastRemoved.size(), 5);
        QCOMPARE(rows.updates, 4);
        m->setQueryString(QStringLiteral("x"));
        QTRY_COMPARE(searchesSent(*tw, "user_query_request").last(), QStringLiteral("x"));
        QCOMPARE(searchesSent(*tw, "channel_query_request"), (QStringList{"gen", "gene", "ge", "x"}));
        QCOMPARE(searchesSent(*tw, "user_query_request"), (QStringList{"gen", "gene", "ge", "x"}));
    }

    // The server's matches join the database rows, each conversation once.
    void serverAnswers()
    {
        tw->rig.slack.setFlannelSearchAnswer("channel_query_request", SkJumpFixture::chanAnswer());
        tw->rig.slack.setFlannelSearchAnswer("user_query_request", SkJumpFixture::userAnswer());
        QObject owner;
        Rows rows;
        SkWorldJumpMatcher* m = rows.watch(newMatcher(&owner));
        QVERIFY(typeGenWithAnswers(m, rows, 9));
        // general keeps its database score; genomics and D3 (nameless, so
        // weak) from the channel search; Genevieve is not listed again, U6 only through D3, U7
        // through D4, U8 as a person; U9 (deleted) not at all.
        QCOMPARE(rowsText(m, rows), QStringLiteral("@U8=86 C1=106 C2=106 C3=105 C7=86 D1=106 D3=85 D4=86 G1=104"));
        QCOMPARE(rows.updates, 3);

        // Eleven new people: ten rows.
        QByteArray eleven = R"("ok":true,"results":[)";
        for (int i = 20; i <= 30; ++i)
            eleven += (i > 20 ? "," : "") + QByteArray("{\"id\":\"U") + QByteArray::number(i)
                + "\",\"profile\":{\"display_name\":\"Gen " + QByteArray::number(i) + "\"}}";
        tw->rig.slack.setFlannelSearchAnswer("user_query_request", eleven + ']');
        tw->rig.slack.setFlannelSearchAnswer("channel_query_request", R"("ok":true,"results":[])");
        const int before = rows.updates;
        m->setQueryString(QStringLiteral("Gen"));
        QTRY_COMPARE(rows.updates, before + 2);
        int people = 0;
        for (MoxJump::ItemId i : rows.byId.keys())
            people += keyText(m, i).startsWith('@') ? 1 : 0;
        QCOMPARE(people, 10);
        QCOMPARE(itemOf(m, rows, "@U30"), MoxJump::ItemId(-1));
    }

    // Return opens in the current tab, Alt+Return in a new background tab; a
    // person is opened once the service has opened the conversation.
    void activation()
    {
        tw->rig.slack.web.route("POST", "/api/conversations.open",
            LoopbackHttpServer::json(R"({"ok":true,"channel":{"id":"D8","user":"U8","is_im":true,"is_open":true}})"));
        tw->rig.slack.setFlannelSearchAnswer("user_query_request",
            R"("ok":true,"results":[{"id":"U8","profile":{"display_name":"Gena"}}])");
        MoxChatWindow* win = windowAt(MoxNavLoc::notifications());
        MoxMainTabs* tabs = win->mainTabs();
        Rows rows;
        SkWorldJumpMatcher* m = rows.watch(newMatcher(win, win));
        QVERIFY(typeGenWithAnswers(m, rows, 6));

        m->activated(itemOf(m, rows, "C1"), MoxJump::ActivationOpts{false});
        QTRY_VERIFY(tabs->navLocAtIndex(0) == MoxNavLoc::slackChannel(w, id("C1")));
        QCOMPARE(tabs->count(), 1);

        m->activated(itemOf(m, rows, "D1"), MoxJump::ActivationOpts{true});
        QTRY_COMPARE(tabs->count(), 2);
        QCOMPARE(tabs->currentIndex(), 0);
        QVERIFY(tabs->navLocAtIndex(1) == MoxNavLoc::slackChannel(w, id("D1")));

        m->activated(itemOf(m, rows, "@U8"), MoxJump::ActivationOpts{true});
        QVERIFY(win->findChild<QObject*>("SkJumpOpenConv"));
        QTRY_COMPARE(tabs->count(), 3);
        QCOMPARE(tabs->currentIndex(), 0);
        QVERIFY(tabs->navLocAtIndex(2) == MoxNavLoc::slackChannel(w, id("D8")));
        QCOMPARE(tw->rig.slack.calls("conversations.open").size(), 1);
        QVERIFY(
            LoopbackSlack::formText(tw->rig.slack.calls("conversations.open").first()).split('|').contains("users=U8"));
        QTRY_VERIFY(!win->findChild<QObject*>("SkJumpOpenConv"));

        // Unknown ids do nothing.
        m->activated(77, MoxJump::ActivationOpts{false});
        QVERIFY(!win->findChild<QObject*>("SkJumpOpenConv"));
    }

    // A conversation that never opens: the wait ends with its timer; a
    // window closed first takes the wait with it.
    void unresolvedPerson()
    {
        tw->rig.slack.web.route("POST", "/api/conversations.open", LoopbackSlack::stall());
        tw->rig.slack.setFlannelSearchAnswer("user_query_request",
            R"("ok":true,"results":[{"id":"U8","profile":{"display_name":"Gena"}}])");
        QPointer<MoxChatWindow> win = windowAt(MoxNavLoc::notifications());
        Rows rows;
        SkWorldJumpMatcher* m = rows.watch(newMatcher(nullptr, win));
        QVERIFY(typeGenWithAnswers(m, rows, 6));
        const MoxJump::ItemId person = itemOf(m, rows, "@U8");

        m->activated(person, MoxJump::ActivationOpts{false});
        QTRY_COMPARE(tw->rig.slack.calls("conversations.open").size(), 1);
        QTimer* timer = win->findChild<QTimer*>("SkJumpOpenConvTimer");
        QVERIFY(timer && timer->isActive());
        QCOMPARE(timer->interval(), 10000);
        QVERIFY(timer->isSingleShot());
        fire(timer);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!win->findChild<QObject*>("SkJumpOpenConv"));
        QCOMPARE(win->mainTabs()->count(), 1);
        QVERIFY(win->mainTabs()->navLocAtIndex(0) == MoxNavLoc::notifications());

        // Now the service answers, but only after the window has gone.
        tw->rig.slack.web.route("POST", "/api/conversations.open",
            LoopbackHttpServer::json(R"({"ok":true,"channel":{"id":"D8","user":"U8","is_im":true,"is_open":true}})"));
        m->activated(person, MoxJump::ActivationOpts{true});
        QVERIFY(win->findChild<QObject*>("SkJumpOpenConv"));
        delete win;
        QTRY_COMPARE(tw->rig.slack.calls("conversations.open").size(), 2);
        // A later answer on the same session: the earlier one has been handled.
        const int updates = rows.updates;
        m->setQueryString(QStringLiteral("Gen"));
        QTRY_COMPARE(rows.updates, updates + 2);
        QCoreApplication::processEvents();
        QVERIFY(MoxChatWindow::chatWindows().isEmpty());
        delete m;
    }

    // A row: icon, name, the workspace's name in the disabled colour at the
    // far end, and the unread badge next to the name; mirrored right to left.
    void paintedRows_data()
    {
        QTest::addColumn<bool>("rtl");
        QTest::newRow("left to right") << false;
        QTest::newRow("right to left") << true;
    }
    void paintedRows()
    {
        QFETCH(bool, rtl);
        style.layoutDirection = rtl ? Qt::RightToLeft : Qt::LeftToRight;
        style.palette.setColor(QPalette::Active, QPalette::Text, Qt::black);
        style.palette.setColor(QPalette::Inactive, QPalette::Text, Qt::black);
        style.palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
        QObject owner;
        Rows rows;
        SkWorldJumpMatcher* m = rows.watch(newMatcher(&owner));
        m->setQueryString(QStringLiteral("gen"));
        const MoxJump::ItemId general = itemOf(m, rows, "C1");
        const MoxJump::ItemId direct = itemOf(m, rows, "D1");
        const MoxJump::ItemId ops = itemOf(m, rows, "C2");

        // Observers only for visible rows.
        m->visibleItemsChanged({general, direct});
        QVERIFY(Access::entries(m).live(general)->vis);
        QVERIFY(!Access::entries(m).live(ops)->vis);
        const int side = style.itemHeight - 2;
        SkImageDispenser* images = SkMngImpl::g_managerPriv->images;
        emit images->teamIconFetchFinished(
            Sk::TeamIconFetchResult{2, Sk::TeamIconKey{w, id("T1"), side}, solid(Qt::red, side)});
        emit images->userAvatarFetchFinished(
            Sk::UserAvatarFetchResult{2, id("T1"), id("U2"), side, solid(Qt::blue, side)});
        SkMngImpl::FullSession* s = SkMngImpl::getSessionForWorld(w);
        QVERIFY(s);
        SkMngImpl::ChanReadInfo& read = s->readInfos[Sk::HistKey{id("C1"), SkTs()}];

        const int width = 400;
        auto paint = [&](MoxJump::ItemId item, quint32 count, bool plus) {
            read.unreadCount = count;
            read.mentions = plus ? SkMngImpl::ChanReadInfo::HasPlus : 0;
            QImage img(width, style.itemHeight, QImage::Format_ARGB32);
            img.fill(Qt::white);
            QPainter p(&img);
            MoxJump::PaintOptions o;
            o.rect = img.rect();
            m->paintItem(&p, QRegion(img.rect()), item, o);
            return img;
        };
        const QImage marked = paint(general, 0, true);
        const QImage plain = paint(general, 0, false);
        // The icon: the workspace's for a channel, the partner's for a direct message.
        const int iconX = rtl ? width - 1 - side / 2 : 1 + side / 2;
        QCOMPARE(marked.pixelColor(iconX, style.itemHeight / 2), QColor(Qt::red));
        QCOMPARE(paint(direct, 0, false).pixelColor(iconX, style.itemHeight / 2), QColor(Qt::blue));

        // "#general" next to the icon, "Acme" in grey at the far end.
        const int nameWidth = QFontMetrics(style.font).horizontalAdvance(QStringLiteral("#general"));
        const int teamWidth = QFontMetrics(style.font).horizontalAdvance(QStringLiteral("Acme"));
        const int nameStart = rtl ? width - 1 - side - 2 - 1 - nameWidth : 1 + side + 5;
        const QPair<int, int> name = inkColumns(plain, nameStart - 2, nameStart + nameWidth + 2);
        QVERIFY(name.first >= 0);
        QCOMPARE(darkest(plain, name.first, name.second + 1), QColor(Qt::black));
        const int teamStart = rtl ? 1 + 5 : width - 1 - 2 - teamWidth;
        const QPair<int, int> team = inkColumns(plain, teamStart - 2, teamStart + teamWidth + 2);
        QVERIFY(team.first >= 0);
        QCOMPARE(darkest(plain, team.first, team.second + 1), QColor(0x80, 0x80, 0x80));
        // Nothing between them without a badge.
        const QPair<int, int> gap = rtl ? inkColumns(plain, team.second + 1, name.first)
                                        : inkColumns(plain, name.second + 1, team.first);
        QCOMPARE(gap, qMakePair(-1, -1));

        // Count 0 with the mark shows "1+", as count 1 with it does; the
        // badge sits between the name and the workspace, half a row off the name.
        QCOMPARE(marked, paint(general, 1, true));
        QVERIFY(marked != paint(general, 2, true));
        const QPair<int, int> badge = diffColumns(marked, plain);
        QVERIFY(badge.first >= 0);
        if (rtl) {
            QVERIFY(badge.first > team.second);
            QVERIFY(badge.second < name.first);
            QVERIFY(name.first - badge.second >= (style.itemHeight - 2) / 2);
        } else {
            QVERIFY(badge.first > name.second);
            QVERIFY(badge.second < team.first);
            QVERIFY(badge.first - name.second >= (style.itemHeight - 2) / 2);
        }

        // Rows off screen lose their observers and paint nothing.
        m->visibleItemsChanged({});
        QVERIFY(!Access::entries(m).live(general)->vis);
        QCOMPARE(paint(general, 0, true), QImage(paint(ops, 0, false)));
        QCOMPARE(inkColumns(paint(general, 0, true), 0, width), qMakePair(-1, -1));
    }

    // One provider per world, registered while its world lasts.
    void providers()
    {
        const QVector<IMoxJumpProvider*> before = MoxJump::g_moxJumpManager->jumpProviders();
        auto* mgr = new SkJumpProvidersManager(nullptr);
        QCOMPARE(mgr->worlds(), QVector<SkWorld>{w});
        QPointer<SkWorldJumpProvider> first = mgr->providers().first().second;
        QCOMPARE(first->parent(), static_cast<QObject*>(mgr));
        QCOMPARE(MoxJump::g_moxJumpManager->jumpProviders(), before + QVector<IMoxJumpProvider*>{first.data()});

        const SkWorld other = tw->addWorld(LoopbackSlack::helloFor("U2", "T2"), QStringLiteral("xoxs-other"));
        QVERIFY(other);
        QCOMPARE(mgr->worlds(), (QVector<SkWorld>{w, other}));
        QPointer<SkWorldJumpProvider> second = mgr->providers().last().second;
        QCOMPARE(second->world(), other);
        QCOMPARE(MoxJump::g_moxJumpManager->jumpProviders().size(), before.size() + 2);

        // Matchers for a world, none without one.
        MoxJump::MatcherCtorParams p;
        p.style = &style;
        std::unique_ptr<MoxJumpMatcher> matcher(first->createJumpMatcher(p));
        QCOMPARE(qobject_cast<SkWorldJumpMatcher*>(matcher.get())->world(), w);
        SkWorldJumpProvider bare(nullptr);
        QVERIFY(!bare.createJumpMatcher(p));

        mgr->worldsAddedRemoved({}, {w});
        QVERIFY(!first);
        QCOMPARE(mgr->worlds(), QVector<SkWorld>{other});
        QCOMPARE(MoxJump::g_moxJumpManager->jumpProviders(), before + QVector<IMoxJumpProvider*>{second.data()});

        delete mgr;
        QVERIFY(!second);
        QCOMPARE(MoxJump::g_moxJumpManager->jumpProviders(), before);
    }
};

MOX_TEST_MAIN(TestSkJump)

} // namespace
} // namespace tst_sk_jump

#include "tst_sk_jump.moc"
