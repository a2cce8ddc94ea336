// The sidebar's Slack section on worlds served by the fake Slack: the lists
// and their order, their changes, the groups' order and the section's
// presence, the shared unread numbers, the group title and icon, bookmark
// entries, the row menus, and a world going away under pending callbacks.

#include "support/BadgeStyleGlobals.h"
#include "support/BookmarkStore.h"
#include "support/PaintRecorder.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"
#include "support/TextRecorder.h"

#include "sidebar/MoxPlaylistsTreeItemDelegate.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarPaint.h"
#include "sidebar/MoxSbarView.h"
#include "slack/model/SkAccountsManager.h"
#include "slack/model/SkManagerPriv.h"
#include "slack/ui/SkMenu.h"
#include "toolkit/DuzDragDial.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/nimbralstyle.h"

#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

#include "support/TestMain.h"
#include <memory>

namespace tst_sbarslack {
namespace {

using namespace MoxSbar;

namespace {

SkId id(const char* text)
{
    return SkId::pack(text, qstrlen(text));
}

QByteArray chanJson(const char* cid, const char* name, bool member, bool archived = false)
{
    return QByteArray(R"({"id":")") + cid + R"(","name":")" + name
        + R"(","is_channel":true,"is_private":false,"is_shared":false,"is_archived":)" + (archived ? "true" : "false")
        + R"(,"is_member":)" + (member ? "true" : "false") + R"(,"topic":{"value":"","creator":"","last_set":0}})";
}

// Self `user` named `userName` in team `team` named `teamName`, with the
// given channels, direct and multi-person conversations and muted list.
QByteArray hello(const char* user, const char* team, const char* userName, const char* teamName,
    const QByteArray& channels = {}, const QByteArray& ims = {}, const QByteArray& mpims = {}, const char* muted = "")
{
    return QByteArray("{\"type\":\"hello\",\"host_id\":\"loopback\",\"region\":\"lo\",\"self\":{\"id\":\"") + user
        + "\",\"team_id\":\"" + team + "\",\"name\":\"" + userName + "\",\"updated\":1,\"profile\":{\"display_name\":\""
        + userName + "\",\"real_name\":\"\"}},\"start\":{\"rtm_start\":{\"team\":{\"domain\":\"acme\",\"name\":\""
        + teamName
        + "\",\"prefs\":{\"display_real_names\":false,\"who_can_at_everyone\":\"regular\",\"who_can_at_channel\":\"ra\","
          "\"who_can_post_general\":\"ra\"}},\"self\":{\"prefs\":{\"muted_channels\":\""
        + muted + "\"}},\"channels\":[" + channels + "],\"ims\":[" + ims + "],\"mpims\":[" + mpims + "]}}}";
}

// Joined beta, Alpha, gamma, Zulu and R&D, joined but archived old, not
// joined lurk; D2 and D1 open, D3 closed; G1 open and not joined, G2 closed.
QByteArray membershipHello()
{
    const QByteArray chans = chanJson("C1", "beta", true) + ',' + chanJson("C2", "Alpha", true) + ','
        + chanJson("C3", "gamma", true) + ',' + chanJson("C4", "Zulu", true) + ',' + chanJson("C5", "old", true, true)
        + ',' + chanJson("C6", "lurk", false) + ',' + chanJson("C7", "R&D", true);
    const QByteArray ims = R"({"id":"D2","user":"U2","is_im":true,"is_open":true},)"
                           R"({"id":"D1","user":"U3","is_im":true,"is_open":true},)"
                           R"({"id":"D3","user":"U4","is_im":true,"is_open":false})";
    const QByteArray mpims =
        R"({"id":"G1","name":"mpdm-alice--bob--cy-1","is_group":true,"is_mpim":true,"is_open":true,"is_member":false,"members":["U1","U2","U3"]},)"
        R"({"id":"G2","name":"mpdm-alice--bob--dee-1","is_group":true,"is_mpim":true,"is_open":false,"members":["U1","U2","U4"]})";
    return hello("U1", "T1", "alice", "Acme", chans, ims, mpims, "C4");
}

QVector<SkId> rowsOf(const MoxSbarView& view, uint32_t list)
{
    QVector<SkId> out;
    for (int c = view.firstChild(list); c >= 0; c = view.nextSibling(uint32_t(c)))
        out.append(SkId(view.priv()->info(uint32_t(c))->u64(2)));
    return out;
}

QVector<uint32_t> childrenOf(const MoxSbarView& view, uint32_t item)
{
    QVector<uint32_t> out;
    for (int c = view.firstChild(item); c >= 0; c = view.nextSibling(uint32_t(c)))
        out.append(uint32_t(c));
    return out;
}

QImage iconImage(const QIcon& icon)
{
    return icon.isNull() ? QImage() : icon.pixmap(16).toImage();
}

QMenu* openMenu(const MoxSbarView& view)
{
    const auto menus = view.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
    return menus.isEmpty() ? nullptr : menus.last();
}

// A menu's entries: texts, "-" for separators, "[user]" and "[chan]" for
// the two banners, "(off)" after disabled entries and "(on)" after ticked ones.
QStringList entriesOf(const QMenu& menu)
{
    QStringList out;
    for (QAction* a : menu.actions()) {
        QString t;
        if (a->isSeparator())
            t = QStringLiteral("-");
        else if (dynamic_cast<SkMenuImpl::UserBannerWidgetAction*>(a))
            t = QStringLiteral("[user]");
        else if (dynamic_cast<Util::LambdaWidgetAction*>(a))
            t = QStringLiteral("[chan]");
        else
            t = a->text();
        if (!a->isSeparator() && !a->isEnabled())
            t += QStringLiteral(" (off)");
        if (a->isCheckable() && a->isChecked())
            t += QStringLiteral(" (on)");
        out.append(t);
    }
    return out;
}

QAction* entryNamed(const QMenu& menu, const QString& text)
{
    for (QAction* a : menu.actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// The text a row paints, as the view paints it.
QString paintedText(MoxSbarView& view, uint32_t item)
{
    const ViewPriv* d = view.priv();
    const Info* info = d->info(item);
    const Vis_Base* vis = d->visData.value(item);
    if (!info || !vis)
        return QStringLiteral("(no row)");
    const QRect band = view.rectForVisibleItem(item);
    TextRecorder rec(view.viewport()->size());
    QPainter p(&rec);
    paintContentItem(&p, &view, item, band, band, QRegion(band), *info, vis, d->pickState, d->pressedItems, d->style);
    p.end();
    return rec.texts().join(QString());
}

void closeMenus(const MoxSbarView& view)
{
    for (QMenu* m : view.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
        delete m;
}

} // namespace

class TestSbarSlack : public QObject {
    Q_OBJECT

    std::unique_ptr<SkTestWorld> tw;

    std::unique_ptr<MoxSbarView> makeView()
    {
        auto view = std::make_unique<MoxSbarView>();
        view->resize(300, 900);
        view->show();
        return QTest::qWaitForWindowExposed(view.get()) ? std::move(view) : nullptr;
    }

    // The membership workspace and a view of it; null when either failed.
    std::unique_ptr<MoxSbarView> membershipView(SkWorld* w)
    {
        *w = tw->addWorld(membershipHello());
        return *w ? makeView() : nullptr;
    }

    static SkWorldData* record(const MoxSbarView& view, SkWorld w) { return view.priv()->skWorlds.value(w).data(); }

    // Expands the world's group so that its rows get visuals.
    static void expand(MoxSbarView& view, SkWorld w)
    {
        SkWorldData* r = record(view, w);
        setFatGroupCollapsed(&view, r->groupItem, r->contentsItem, false);
    }

    void feed(SkWorld w, const QByteArray& json) { tw->feed(w, json); }

private Q_SLOTS:
    void initTestCase()
    {
        QApplication::setStyle(new NimbralStyle);
        TestFont::useAsApplicationFont(13);
        BadgeStyleGlobals::init(QColor(200, 30, 30));
    }

    void cleanupTestCase() { BadgeStyleGlobals::deinit(); }

    void init()
    {
        tw = std::make_unique<SkTestWorld>();
        QVERIFY(tw->start());
    }

    void cleanup() { tw.reset(); }

    void membershipAndChanges()
    {
        SkWorld w = 0;
        auto view = membershipView(&w);
        QVERIFY(view);
        const SkWorldData* r = record(*view, w);
        QVERIFY(r);
        const QVector<SkId> names = {id("C2"), id("C7"), id("C4"), id("C1"), id("C3")};
        QCOMPARE(rowsOf(*view, r->chansListItem), names); // Alpha, R&D, Zulu, beta, gamma
        QCOMPARE(rowsOf(*view, r->directListItem), (QVector<SkId>{id("D1"), id("D2")}));
        QCOMPARE(rowsOf(*view, r->multiListItem), QVector<SkId>{id("G1")});
        // A collapsed group whose two lists start expanded.
        QVERIFY(view->parent(r->contentsItem) < 0);
        QCOMPARE(view->parent(r->chansSubItem), int(r->chansButtonItem));
        QCOMPARE(view->parent(r->dmsSubItem), int(r->dmsButtonItem));

        feed(w, R"({"type":"channel_rename","channel":{"id":"C4","name":"delta","created":1}})");
        QCOMPARE(rowsOf(*view, r->chansListItem), (QVector<SkId>{id("C2"), id("C7"), id("C1"), id("C4"), id("C3")}));
        feed(w, R"({"type":"channel_left","channel":"C1"})");
        feed(w, R"({"type":"channel_deleted","channel":"C3"})");
        QCOMPARE(rowsOf(*view, r->chansListItem), (QVector<SkId>{id("C2"), id("C7"), id("C4")}));
        feed(w, R"({"type":"im_open","user":"U5","channel":"D0"})");
        QCOMPARE(rowsOf(*view, r->directListItem), (QVector<SkId>{id("D1"), id("D2"), id("D0")}));
        QCOMPARE(r->chans.size(), 7);
        // Every row points back at its world and channel.
        for (auto it = r->chans.cbegin(); it != r->chans.cend(); ++it) {
            const Info* info = view->priv()->info(it->item);
            QCOMPARE(SkWorld(info->u64(0)), w);
            QCOMPARE(SkId(info->u64(2)), it.key());
        }
    }

    void groupsFollowAccountOrderAndSectionComesAndGoes()
    {
        SkAccountsManager am(tw->manager(), nullptr);
        Sk::g_accountsManager = &am;
        auto view = makeView();
        QVERIFY(view);
        ViewPriv* d = view->priv();
        QVERIFY(view->parent(d->slackSectionItem) < 0);

        QCOMPARE(am.acctAdd(SkTestWorld::account("U1", "T1", QStringLiteral("xoxs-a"))), 0);
        QCOMPARE(am.acctAdd(SkTestWorld::account("U2", "T2", QStringLiteral("xoxs-b"))), 0);
        const auto connect = [&](int i, const char* user, const char* team) {
            tw->rig.slack.setHello(hello(user, team, user, "Acme"));
            return am.acctOpenConn(i) == 3 && tw->rig.waitUntil([&] { return am.acctConnState(i) == 2; });
        };
        // The second account connects first.
        QVERIFY(connect(1, "U2", "T2"));
        QVERIFY(connect(0, "U1", "T1"));
        const SkWorld a = Sk::hashedWorld(id("U1"), id("T1"));
        const SkWorld b = Sk::hashedWorld(id("U2"), id("T2"));
        QVERIFY(record(*view, a) && record(*view, b));
        QCOMPARE(childrenOf(*view, d->slackContentItem),
            (QVector<uint32_t>{record(*view, a)->groupItem, record(*view, b)->groupItem}));
        QCOMPARE(view->lastChild(view->rootItem()), int(d->slackSectionItem));

        for (int i : {0, 1})
            am.acctCloseConn(i);
        QVERIFY(tw->rig.waitUntil([&] { return am.acctConnState(0) == 0 && am.acctConnState(1) == 0; }));
        QCOMPARE(am.acctRem(1), 0);
        QCOMPARE(am.acctRem(0), 0);
        QVERIFY(d->skWorlds.isEmpty());
        QVERIFY(view->parent(d->slackSectionItem) < 0);

        QCOMPARE(am.acctAdd(SkTestWorld::account("U1", "T1", QStringLiteral("xoxs-a"))), 0);
        QVERIFY(connect(0, "U1", "T1"));
        QCOMPARE(view->lastChild(view->rootItem()), int(d->slackSectionItem));
        QCOMPARE(childrenOf(*view, d->slackContentItem), QVector<uint32_t>{record(*view, a)->groupItem});
        Sk::g_accountsManager = nullptr;
    }

    void sharedCounters()
    {
        SkWorld w = 0;
        auto view = membershipView(&w);
        QVERIFY(view);
        expand(*view, w);
        QCoreApplication::processEvents();
        SkWorldData* r = record(*view, w);
        const QSharedPointer<SkSharedUnreads> c = r->sharedUnreads.toStrongRef();
        QVERIFY(c);

        SkMngImpl::FullSession* s = SkMngImpl::getSessionForWorld(w);
        QVERIFY(s);
        const auto setUnread = [s](const char* chan, quint32 count, bool mention) {
            SkMngImpl::ChanReadInfo info;
            info.unreadCount = count;
            info.mentions = mention ? SkMngImpl::ChanReadInfo::HasPlus : 0;
            s->readInfos[Sk::HistKey{id(chan), SkTs()}] = info;
        };
        // Channel rows: valid 3, valid 1, valid with a mention and no count,
        // and one the model knows nothing of (not valid).
        setUnread("C2", 3, false);
        setUnread("C7", 1, false);
        setUnread("C1", 0, true);
        setUnread("D1", 2, false);
        setUnread("G1", 1, false);
        s->subscrThreadsUnread = 0;
        s->setFlag(SkMngImpl::FullSession::SubscrThreadsHaveUnread, true);
        SkMngImpl::dispatchTopLevelUnreads(SkMngImpl::UsesGM(), s, 3);
        QCOMPARE(c->normalCount, 2u);
        QCOMPARE(c->dmCount, 2u);
        QCOMPARE(c->threadsCount, 1u);
        QVERIFY(c->threadsMention());
        auto* group = static_cast<Vis_Sk_WorldGroup*>(view->priv()->visData.value(r->groupItem));
        QVERIFY(group);
        QCOMPARE(group->unreads, c);

        // A change of one channel repaints the Channels button's and the
        // group's header bands only.
        QCoreApplication::processEvents();
        PaintRecorder rec;
        view->viewport()->installEventFilter(&rec);
        setUnread("C7", 0, false);
        SkMngImpl::dispatchTopLevelUnreads(SkMngImpl::UsesGM(), s, 1);
        QCOMPARE(c->normalCount, 1u);
        QCoreApplication::processEvents();
        const QRegion expected = QRegion(headerRectForVisibleItem(view.get(), r->chansButtonItem))
            + headerRectForVisibleItem(view.get(), r->groupItem);
        QCOMPARE(rec.region, expected);
        view->viewport()->removeEventFilter(&rec);

        // A channel pass that removes an unread channel updates the numbers.
        feed(w, R"({"type":"channel_left","channel":"C2"})");
        QCOMPARE(c->normalCount, 0u);
    }

    void title_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("team");
        QTest::addColumn<QString>("title");
        const QString unknown = Sk::unknownUserName();
        QTest::newRow("both") << QByteArray("alice") << QByteArray("Acme") << QStringLiteral("Acme - alice");
        QTest::newRow("no user") << QByteArray() << QByteArray("Acme") << QStringLiteral("Acme - ") + unknown;
        QTest::newRow("neither") << QByteArray() << QByteArray() << unknown;
    }

    void title()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, team);
        QFETCH(QString, title);
        const SkWorld w = tw->addWorld(hello("U1", "T1", user.constData(), team.constData()));
        QVERIFY(w);
        auto view = makeView();
        QVERIFY(view);
        SkWorldData* r = record(*view, w);
        auto* vis = static_cast<Vis_Sk_WorldGroup*>(view->priv()->visData.value(r->groupItem));
        QVERIFY(vis);
        QCOMPARE(vis->title, title);
        QVERIFY(vis->icon.isNull());
        if (!user.isEmpty())
            return;

        const Sk::MngSessId sess = tw->sessOf(w);
        tw->manager()->sessCloseConn(sess);
        QVERIFY(tw->rig.waitUntil([&] { return tw->manager()->sessConnState(sess) == Sk::ConnState::Disconnected; }));
        QCOMPARE(iconImage(vis->icon), iconImage(MoxGuiIcons::qiconOfShape(247)));
        tw->rig.slack.onConnect(LoopbackSlack::Connect::silence());
        tw->manager()->sessOpenConn(sess);
        QVERIFY(tw->rig.waitUntil([&] { return tw->manager()->sessConnState(sess) == Sk::ConnState::Connecting; }));
        QCOMPARE(iconImage(vis->icon), iconImage(MoxGuiIcons::qiconOfShape(204)));
        QCOMPARE(vis->title, title);
    }

    void bookmarkEntries()
    {
        SkWorld w = 0;
        auto view = membershipView(&w);
        QVERIFY(view);
        const auto entryOn = [&](const char* chan) {
            Info i;
            i.kind = PlaylistEntry;
            const uint32_t item = createItemWithInfo(view.get(), i);
            view->priv()->visData.set(item, createVisPlistSlackChannel(view.get(), item, w, id(chan), SkTs()));
            return skGetVisPlistChan(view.get(), item);
        };
        Vis_PL_SlackChannel* dm = entryOn("D2");
        QVERIFY(dm);
        QCOMPARE(dm->userObs.user(), id("U2"));
        QCOMPARE(dm->userObs.props(), Sk::Obs::User::Props(Sk::Obs::User::Presence));
        feed(w, R"({"type":"presence_change","users":["U2"],"presence":"active"})");
        QVERIFY(tw->rig.waitUntil([&] { return dm->userObs.pres() == 1; }));

        Vis_PL_SlackChannel* chan = entryOn("C2");
        QCOMPARE(chan->userObs.world(), SkWorld(0));
        QCOMPARE(chan->userObs.user(), SkId());
        QCOMPARE(chan->teamObs.team(), id("T1"));
        // The world's team moves, as the manager announces it.
        Sk::Obs::WorldAccess::team(&chan->worldObs) = id("T9");
        chan->worldObs.callback()(&chan->worldObs, 2);
        QCOMPARE(chan->teamObs.team(), id("T9"));
        QCOMPARE(chan->teamObs.world(), w);
    }

    void bookmarkRowsOfSlackLocations()
    {
        SkWorld w = 0;
        auto view = membershipView(&w);
        QVERIFY(view);
        BookmarkStore store;
        MoxSavedData& saved = store.saved;
        const int folder = saved.createPlaylist(QStringLiteral("Slack"));
        const SkTs thread = SkTs::fromSecsSinceEpoch(1700000000, 5);
        saved.setPlaylistEntries(folder,
            {MoxNavLoc::slackChannel(w, id("C2")), MoxNavLoc::slackThread(w, id("C2"), thread),
                MoxNavLoc::slackAllThreads(w)});
        store.deliver();

        ViewPriv* d = view->priv();
        const uint32_t content = d->infos[int(d->playlistItems.value(folder))].w[1];
        QVector<Vis_PL_Base*> vis;
        for (int c = view->firstChild(content); c >= 0; c = view->nextSibling(uint32_t(c)))
            vis << static_cast<Vis_PL_Base*>(d->visData.value(uint32_t(c)));
        QCOMPARE(vis.size(), 3);
        QVERIFY(vis[0] && vis[1] && vis[2]);
        QCOMPARE(vis[0]->sort, 2u);
        QCOMPARE(skPlistToNavLoc(static_cast<Vis_PL_SlackChannel*>(vis[0])), MoxNavLoc::slackChannel(w, id("C2")));
        QCOMPARE(skPlistToNavLoc(static_cast<Vis_PL_SlackChannel*>(vis[1])),
            MoxNavLoc::slackThread(w, id("C2"), thread));
        QCOMPARE(vis[2]->sort, 0u); // all threads cannot be shown

        // The channel's actions and banner, then the bookmark entries.
        QMenu menu;
        fillPlaylistEntryMenu(view.get(), &menu, folder, vis[0], 0);
        const QStringList seen = entriesOf(menu);
        QCOMPARE(seen.first(), QStringLiteral("Open #Alpha in New Tab"));
        QVERIFY(seen.contains(QStringLiteral("[chan]")));
        QCOMPARE(seen.mid(seen.size() - 6),
            QStringList({"-", "Move Up (off)", "Move Down", "-", "Remove from Slack", "Manage Bookmarks"}));
        // The thread entry moves as a thread location.
        QMenu threadMenu;
        fillPlaylistEntryMenu(view.get(), &threadMenu, folder, vis[1], 1);
        entryNamed(threadMenu, QStringLiteral("Move Up"))->trigger();
        QCOMPARE(saved.playlistEntries(folder).first(), MoxNavLoc::slackThread(w, id("C2"), thread));
    }

    // The model hands out a channel's bare name: channel rows, bookmark rows
    // and the bookmarks editor show its "#", conversations their names.
    void channelNamesShowTheirHash()
    {
        SkWorld w = 0;
        auto view = membershipView(&w);
        QVERIFY(view);
        expand(*view, w);
        QCoreApplication::processEvents();
        const SkWorldData* r = record(*view, w);
        QStringList chans;
        for (uint32_t c : childrenOf(*view, r->chansListItem))
            chans << paintedText(*view, c);
        QCOMPARE(chans, QStringList({"#Alpha", "#R&D", "#Zulu", "#beta", "#gamma"}));
        QStringList dms;
        for (uint32_t list : {r->directListItem, r->multiListItem}) {
            for (uint32_t c : childrenOf(*view, list))
                dms << paintedText(*view, c);
        }
        QCOMPARE(dms.size(), 3);
        for (const QString& t : dms)
            QVERIFY2(!t.isEmpty() && !t.startsWith(QLatin1Char('#')), qPrintable(t));

        BookmarkStore store;
        const int folder = store.saved.createPlaylist(QStringLiteral("Slack"));
        store.saved.setPlaylistEntries(folder,
            {MoxNavLoc::slackChannel(w, id("C7")), MoxNavLoc::slackChannel(w, id("D2"))});
        store.deliver();
        ViewPriv* d = view->priv();
        const uint32_t content = d->infos[int(d->playlistItems.value(folder))].w[1];
        const QVector<uint32_t> entries = childrenOf(*view, content);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(paintedText(*view, entries[0]), QStringLiteral("#R&D"));
        QCOMPARE(paintedText(*view, entries[1]), dms[1]);

        MoxPlaylistsTreeItemDelegate delegate(nullptr, nullptr);
        QCOMPARE(delegate.getVisPtr(MoxNavLoc::slackChannel(w, id("C7")), 16)->text(), QStringLiteral("#R&D"));
        QCOMPARE(delegate.getVisPtr(MoxNavLoc::slackChannel(w, id("D2")), 16)->text(), dms[1]);
    }

    void menus_data()
    {
        QTest::addColumn<QByteArray>("chan");
        QTest::addColumn<QStringList>("entries");
        const QStringList nav = {QStringLiteral("Open #Alpha in New Tab"), QStringLiteral("Channel Details"),
            QStringLiteral("Add Bookmark"), QStringLiteral("-")};
        const auto tail = [](const QStringList& head) { return head + QStringList{QStringLiteral("[chan]")}; };
        QTest::newRow("joined") << QByteArray("C2") << tail(nav + QStringList{"Leave Channel", "Mute Channel", "-"});
        QTest::newRow("muted") << QByteArray("C4")
                               << tail(QStringList{"Open #Zulu in New Tab"} + nav.mid(1)
                                      + QStringList{"Leave Channel", "Mute Channel (on)", "-"});
        QTest::newRow("not joined") << QByteArray("C6")
                                    << tail(QStringList{"Open #lurk in New Tab"} + nav.mid(1)
                                           + QStringList{"Leave Channel (off)", "Mute Channel", "-"});
        QTest::newRow("ampersand") << QByteArray("C7")
                                   << tail(QStringList{"Open #R&&D in New Tab"} + nav.mid(1)
                                          + QStringList{"Leave Channel", "Mute Channel", "-"});
        QTest::newRow("open dm") << QByteArray("D1")
                                 << tail(QStringList{"Open U3 in New Tab"} + nav.mid(1)
                                        + QStringList{"Close Channel", "Mute Channel", "-", "[user]", "-"});
        QTest::newRow("closed dm") << QByteArray("D3")
                                   << tail(QStringList{"Open U4 in New Tab"} + nav.mid(1)
                                          + QStringList{"Close Channel (off)", "Mute Channel", "-", "[user]", "-"});
        QTest::newRow("open multi") << QByteArray("G1")
                                    << tail(QStringList{"Open G1 in New Tab"} + nav.mid(1)
                                           + QStringList{"Close Channel", "Mute Channel", "-"});
    }

    void menus()
    {
        QFETCH(QByteArray, chan);
        QFETCH(QStringList, entries);
        SkWorld w = 0;
        auto view = membershipView(&w);
        QVERIFY(view);
        skChanContextMenu(view.get(), w, id(chan.constData()), QPoint(10, 10));
        QMenu* menu = openMenu(*view);
        QVERIFY(menu);
        QStringList seen = entriesOf(*menu);
        // A conversation's name comes from its members, which the fake never
        // describes: only the first entry's shape is checked for those.
        if (chan.startsWith('D') || chan.startsWith('G')) {
            QVERIFY(seen[0].startsWith(QLatin1String("Open ")) && seen[0].endsWith(QLatin1String(" in New Tab")));
            seen[0] = entries[0];
        }
        QCOMPARE(seen, entries);
        closeMenus(*view);
    }

    void menuActions()
    {
        SkWorld w = 0;
        auto view = membershipView(&w);
        QVERIFY(view);
        const auto menuFor = [&](SkWorld world, const char* chan) {
            closeMenus(*view);
            skChanContextMenu(view.get(), world, id(chan), QPoint(10, 10));
            return openMenu(*view);
        };
        QMenu* menu = menuFor(w, "C2");
        entryNamed(*menu, QStringLiteral("Leave Channel"))->trigger();
        QVERIFY(tw->rig.waitUntil([&] { return tw->rig.slack.calls("conversations.leave").size() == 1; }));
        QVERIFY(LoopbackSlack::formText(tw->rig.slack.calls("conversations.leave")[0]).contains("C2"));

        menu = menuFor(w, "C2");
        entryNamed(*menu, QStringLiteral("Mute Channel"))->trigger();
        QVERIFY(tw->rig.waitUntil([&] { return tw->rig.slack.calls("users.prefs.set").size() == 1; }));
        const QByteArray prefs = LoopbackSlack::formText(tw->rig.slack.calls("users.prefs.set")[0]);
        QVERIFY2(prefs.contains("muted_channels") && prefs.contains("C2") && prefs.contains("C4"), prefs.constData());

        menu = menuFor(w, "D1");
        entryNamed(*menu, QStringLiteral("Close Channel"))->trigger();
        QVERIFY(tw->rig.waitUntil([&] { return tw->rig.slack.calls("conversations.close").size() == 1; }));

        // A rename while the menu is open reaches its new-tab entry.
        menu = menuFor(w, "C4");
        QVERIFY(entryNamed(*menu, QStringLiteral("Open #Zulu in New Tab")));
        feed(w, R"({"type":"channel_rename","channel":{"id":"C4","name":"delta","created":1}})");
        QVERIFY(tw->rig.waitUntil([&] { return entryNamed(*menu, QStringLiteral("Open #delta in New Tab")); }));

        // Without a cache: membership and mute off, navigation still works.
        const SkWorld nowhere = Sk::hashedWorld(id("U9"), id("T9"));
        menu = menuFor(nowhere, "C2");
        const QStringList entries = entriesOf(*menu);
        QVERIFY(entries.contains(QStringLiteral("Leave Channel (off)")));
        QVERIFY(entries.contains(QStringLiteral("Mute Channel (off)")));
        QSignalSpy picked(view.get(), &MoxSbarView::pickedByMiddleClicking);
        menu->actions()[0]->trigger();
        QCOMPARE(picked.size(), 1);
        QCOMPARE(picked[0][0].value<MoxNavLoc>(), MoxNavLoc::slackChannel(nowhere, id("C2")));

        const auto detailWindows = [] {
            int n = 0;
            for (QWidget* t : QApplication::topLevelWidgets())
                n += t->isVisible() && t->windowTitle() == QLatin1String("Channel Details");
            return n;
        };
        entryNamed(*menu, QStringLiteral("Channel Details"))->trigger();
        QCOMPARE(detailWindows(), 1);
        for (QWidget* t : QApplication::topLevelWidgets()) {
            if (t->windowTitle() == QLatin1String("Channel Details")) {
                QCOMPARE(t->contentsMargins(), QMargins(10, 10, 10, 10));
                delete t;
            }
        }
        // A null world opens nothing.
        menu = menuFor(0, "C2");
        entryNamed(*menu, QStringLiteral("Channel Details"))->trigger();
        QCOMPARE(detailWindows(), 0);
        closeMenus(*view);
    }

    void workspaceMenu()
    {
        SkWorld w = 0;
        auto view = membershipView(&w);
        QVERIFY(view);
        skPopupWspaceContextMenu(view.get(), w, QPoint(5, 5));
        auto* menu = qobject_cast<SkWspaceMenu*>(openMenu(*view));
        QVERIFY(menu);
        QCOMPARE(menu->world(), w);
        closeMenus(*view);
    }

    void worldGoesUnderPendingCallbacks()
    {
        SkWorld w = 0;
        auto view = membershipView(&w);
        QVERIFY(view);
        expand(*view, w);
        QCoreApplication::processEvents();
        // Counters that outlive their world do nothing.
        QSharedPointer<SkSharedUnreads> kept = record(*view, w)->sharedUnreads.toStrongRef();
        QVERIFY(kept);

        // A relay of the same world, registered before the view's, that takes
        // the view away: the view's own handles leave with it and are skipped.
        struct Killer : Sk::Relay::WorldCue {
            std::unique_ptr<MoxSbarView>* view = nullptr;
            int calls = 0;
        } killer;
        killer.view = &view;
        view.reset();
        killer.set(w, [](Sk::Relay::WorldCue* r, const Sk::Cue::Bundle& bundle) {
            auto* k = static_cast<Killer*>(r);
            if (bundle.chans.count == 0)
                return;
            ++k->calls;
            k->view->reset();
        });
        view = makeView();
        QVERIFY(view);
        expand(*view, w);
        QCoreApplication::processEvents();
        feed(w, R"({"type":"channel_rename","channel":{"id":"C4","name":"delta","created":1}})");
        QCOMPARE(killer.calls, 1);
        QVERIFY(!view);

        QCOMPARE(skSharedUnreadsUpdateCountsFromProps(kept.data(), 3), quint8(0));
        skSharedUnreadsUpdateAndMarkRepaint(kept.data(), 3);

        // The world leaves while a view shows its rows.
        killer.clear();
        view = makeView();
        QVERIFY(view);
        expand(*view, w);
        QCoreApplication::processEvents();
        tw->manager()->sessDelete(tw->sessOf(w));
        QVERIFY(view->priv()->skWorlds.isEmpty());
        QVERIFY(view->parent(view->priv()->slackSectionItem) < 0);
        QCoreApplication::processEvents();
    }
};

MOX_TEST_MAIN(TestSbarSlack)

} // namespace
} // namespace tst_sbarslack

#include "tst_sbarslack.moc"
