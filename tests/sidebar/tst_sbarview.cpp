// The sidebar view: heights, clicks, visuals for visible rows only, the
// active row, the Discord section's presence, preferences and painting.

#include "support/BadgeStyleGlobals.h"
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/InkBounds.h"
#include "support/TestFont.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisManager.h"
#include "shell/MoxChatWindowHooks.h"
#include "shell/MoxNotif.h"
#include "shell/MoxTextNotif.h"
#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarPaint.h"
#include "sidebar/MoxSbarView.h"
#include "sidebar/MoxSidebar.h"
#include "toolkit/nimbralstyle.h"

#include <QtGui/QPainter>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyleFactory>

#include "support/TestMain.h"
#include <memory>

namespace tst_sbarview {
namespace {

using namespace MoxSbar;

namespace {

// Guild, TextA, TextB and Voice get store records in initTestCase. Other ids used by the tests,
// such as 77, 999 and 10000 upwards, are not added there, so rows carrying them stand for channels
// without a record.
const FlakeId Guild(500);
const FlakeId TextA(501);
const FlakeId TextB(502);
const FlakeId Voice(503);
// An account id that only travels in the activeUserIdChanged signal; the tests never make it the
// manager's own active user.
const FlakeId Own(42);

// Makes rows of any kind with their records, as the sections do.
struct Rows {
    // Borrowed, so the view has to outlive this helper.
    MoxSbarView* view;

    ViewPriv* d() const { return view->priv(); }

    // The id goes into the record only when it is non-zero, at the word given by idWord: the tests
    // use word 0 for guild channels and word 2 for a private channel. Passing Lit::None as the
    // style means "use the normal row style", so an item without any style cannot be asked for
    // here. Record and style are set before the item is linked to its parent.
    uint32_t add(uint32_t parent, uint32_t kind, quint64 id = 0, int idWord = 0, uint32_t style = Lit::None)
    {
        Info i;
        i.kind = kind;
        if (id)
            i.setFlake(idWord, FlakeId(id));
        const uint32_t item = createItemWithInfo(view, i);
        view->setItemStyle(item, style == Lit::None ? d()->styleIds.rowStyle : style);
        view->appendChild(parent, item);
        return item;
    }

    // A container at the end of the root that holds test rows.
    uint32_t container()
    {
        // The default record gives the container no kind and no id, and no style is set, so it
        // serves purely as a parent for the test rows.
        Info i;
        const uint32_t item = createItemWithInfo(view, i);
        view->appendChild(view->rootItem(), item);
        return item;
    }

    // Builds the three folders under a root of their own and attaches that root to the parent
    // last, when the subtree is complete. Each folder's word 0 names the owning guild item, while
    // the directory root keeps a default record.
    GuildDirectory directory(uint32_t parent, uint32_t owner)
    {
        GuildDirectory dir;
        Info root;
        dir.dirRoot = createItemWithInfo(view, root);
        Info folder;
        folder.kind = DiscordGuildDirectory;
        folder.w[0] = owner;
        dir.textFolder = createItemWithInfo(view, folder);
        dir.voiceFolder = createItemWithInfo(view, folder);
        dir.categoryFolder = createItemWithInfo(view, folder);
        view->appendChild(dir.dirRoot, dir.textFolder);
        view->appendChild(dir.dirRoot, dir.voiceFolder);
        view->appendChild(dir.dirRoot, dir.categoryFolder);
        view->appendChild(parent, dir.dirRoot);
        return dir;
    }

    // A guild fat group with its directory; returns the guild item.
    uint32_t guild(uint32_t parent, FlakeId id, bool expanded, GuildDirectory* dirOut = nullptr)
    {
        const uint32_t g = view->createItem();
        Info i;
        i.kind = DiscordGuild;
        i.setFlake(0, id);
        // The record is set twice. The kind and id go in before the group is set up; the content
        // item and the directory exist only afterwards and are added by the second call.
        setItemInfo(view, g, i);
        const uint32_t content = setupAsFatGroup(view, g, expanded);
        const GuildDirectory dir = directory(content, g);
        // Word 2 is where the tests later read the content item back, to hand it to the fold
        // functions. The directory is stored from word 3 on, so the two must not overlap.
        i.w[2] = content;
        i.setDir(3, dir);
        setItemInfo(view, g, i);
        // The guild is entered in the view's own index by hand, because creating the item and its
        // record here does not go through a section.
        d()->guildItems.insert(id, g);
        view->appendChild(parent, g);
        if (dirOut)
            *dirOut = dir;
        return g;
    }
};

// Keeps a copy of the region of each paint event sent to the watched object. Returning false lets
// the event go on, so the widget still paints as usual.
class PaintRecorder : public QObject {
public:
    QVector<QRegion> regions;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            regions.append(static_cast<QPaintEvent*>(e)->region());
        return false;
    }
};

// The y offset is capped at 8 px below the top, so a press on an unfolded group still lands on its
// header. With a 14 px font, a group holding two rows is 75 px tall; its true middle, 37 px down,
// would miss the 27 px header.
QPoint centreOf(const QRect& r)
{
    return QPoint(r.left() + r.width() / 2, r.top() + qMin(r.height() / 2, 8));
}

// Menus popped up on the view; their submenus are their own children.
int menusOf(QWidget* w)
{
    return w->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).size();
}

// Deletes at once instead of through the event loop, so menusOf() is right immediately afterwards.
// Only direct children are listed: a submenu dies with its parent menu and would otherwise be
// deleted a second time. The list is a separate container, so removing children during the loop
// does not disturb it.
void closeMenus(QWidget* w)
{
    for (QMenu* m : w->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
        delete m;
}

QImage transparentImage(int w, int h)
{
    // A new QImage holds undefined pixels, and the tests read alpha back from it, so it has to be
    // cleared before painting.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

} // namespace

// Drives real views with synthetic mouse events and signals, and also calls the paint functions
// directly on images. The environment, store and global data live from initTestCase to
// cleanupTestCase, while each test makes its own view and rows. Tests reach into the view through
// priv() to compare its tables with what is on screen.
class TestSbarView : public QObject {
    Q_OBJECT

    std::unique_ptr<DisTestEnv> env;

    // Returns null when the window is never exposed, since QVERIFY can only be used in functions
    // returning void. Callers therefore check the result before touching the view.
    std::unique_ptr<MoxSbarView> makeView(int fontHeight = 14, QSize size = QSize(300, 600))
    {
        // Set before the view is constructed: no preferencesChanged signal follows, so the view
        // has to pick the font up while it is being built.
        g_preferences->source_list = TestFont::ofHeight(fontHeight);
        auto view = std::make_unique<MoxSbarView>();
        view->resize(size);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            return nullptr;
        return view;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The application takes ownership of the style object.
        QApplication::setStyle(new NimbralStyle);
        TestFont::useAsApplicationFont();
        BadgeStyleGlobals::init(QColor(200, 30, 30));
        env = std::make_unique<DisTestEnv>();
        // The environment has to be running before the fixture below asks the client for its
        // database path.
        QVERIFY(env->start());
        MoxNotif::createGlobalData();
        // Heights 14 and 16 are the two that heights_data() uses, so a missing test font fails
        // here and not as a puzzling size mismatch later.
        QVERIFY(!TestFont::ofHeight(14).family().isEmpty());
        QVERIFY(!TestFont::ofHeight(16).family().isEmpty());
        DisStoreFixture store(g_disClient->dbPath());
        store.addGuild(Guild, QStringLiteral("Alpha"));
        store.addGuildTextChannel(Guild, TextA, QStringLiteral("general"), 0);
        store.addGuildTextChannel(Guild, TextB, QStringLiteral("random"), 1);
        store.addGuildVoiceChannel(Guild, Voice, QStringLiteral("Lounge"), 0);
    }

    void cleanupTestCase()
    {
        // Teardown runs in the reverse order of initTestCase: notifications, then the environment,
        // then the badge globals.
        MoxNotif::destroyGlobalData();
        env.reset();
        BadgeStyleGlobals::deinit();
    }

    void heights_data()
    {
        QTest::addColumn<int>("fontHeight");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("section");
        QTest::addColumn<int>("notifications");
        // Each expected height is the font height plus a fixed amount: 6 for a row, 13 for a group
        // header, 12 for a section and 14 for notifications. For 14 that gives 20, 27, 26 and 28;
        // for 16 it gives 22, 29, 28 and 30.
        QTest::newRow("14") << 14 << 20 << 27 << 26 << 28;
        QTest::newRow("16") << 16 << 22 << 29 << 28 << 30;
    }

    void heights()
    {
        QFETCH(int, fontHeight);
        QFETCH(int, row);
        QFETCH(int, group);
        QFETCH(int, section);
        QFETCH(int, notifications);
        auto view = makeView(fontHeight);
        QVERIFY(view);
        ViewPriv* d = view->priv();
        Rows rows{view.get()};
        const uint32_t box = rows.container();
        GuildDirectory dir;
        const uint32_t g = rows.guild(box, Guild, false, &dir);
        // This row sits beside the guild, not inside it, so its height can be measured while the
        // group is folded.
        const uint32_t t = rows.add(box, DiscordGuildTextChannel, TextA.value());
        QCOMPARE(view->rectForVisibleItem(t).height(), row);
        QCOMPARE(view->rectForVisibleItem(d->notificationsItem).height(), notifications);
        QCOMPARE(view->rectForVisibleItem(d->bookmarksSectionItem).height(), section);
        // Collapsed, a fat group is exactly its header.
        QCOMPARE(view->rectForVisibleItem(g).height(), group);

        // Expanded: header + 3 + rows + 5.
        rows.add(dir.textFolder, DiscordGuildTextChannel, TextB.value());
        // Id 999 has no record in the store, yet the row must take its full height like the other
        // one.
        rows.add(dir.textFolder, DiscordGuildTextChannel, 999);
        setFatGroupCollapsed(view.get(), g, d->infos[int(g)].w[2], false);
        // For the 14 px font this is 27 + 3 + 40 + 5 = 75, and for 16 px 29 + 3 + 44 + 5 = 81.
        // Folding again must bring back the bare header height, with nothing left of the rows.
        QCOMPARE(view->rectForVisibleItem(g).height(), group + 3 + 2 * row + 5);
        setFatGroupCollapsed(view.get(), g, d->infos[int(g)].w[2], true);
        QCOMPARE(view->rectForVisibleItem(g).height(), group);
    }

    void clicks()
    {
        auto view = makeView();
        QVERIFY(view);
        ViewPriv* d = view->priv();
        Rows rows{view.get()};
        const uint32_t box = rows.container();
        const uint32_t g = rows.guild(box, Guild, false);
        const uint32_t text = rows.add(box, DiscordGuildTextChannel, TextA.value());
        const uint32_t voice = rows.add(box, DiscordGuildVoiceChannel, Voice.value());
        // A private channel keeps its channel id in word 2, not word 0. The middle click below
        // expects 77 back, which proves that the view reads the right word for this kind.
        const uint32_t priv = rows.add(box, DiscordPrivChannel, 77, 2);
        QSignalSpy clicked(view.get(), &MoxSbarView::pickedByClicking);
        QSignalSpy middle(view.get(), &MoxSbarView::pickedByMiddleClicking);
        QWidget* vp = view->viewport();
        // Looks the rectangle up at each use. The guild comes first in the container, so folding
        // it moves the text, voice and private rows, and a stored point would go stale.
        const auto at = [&](uint32_t item) { return centreOf(view->rectForVisibleItem(item)); };
        // A real double click: press, release, double-click press, release.
        const auto doubleClick = [&](const QPoint& pos) {
            QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, pos);
            QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, pos);
            QTest::mouseDClick(vp, Qt::LeftButton, Qt::NoModifier, pos);
            QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, pos);
        };
        // Also removes open menus, so one case cannot add to the next one's menu count.
        const auto reset = [&] {
            clicked.clear();
            middle.clear();
            closeMenus(view.get());
        };

        // Text channel: left, Ctrl+left, middle, double click.
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, at(text));
        // No release has been sent yet: the pick belongs to the press.
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked[0][0].value<MoxNavLoc>(), MoxNavLoc::discordChannel(TextA));
        QCOMPARE(middle.size(), 0);
        reset();
        QTest::mousePress(vp, Qt::LeftButton, Qt::ControlModifier, at(text));
        QCOMPARE(clicked.size(), 0);
        // Ctrl+left reports through the middle-click signal and must not raise the ordinary one as
        // well.
        QCOMPARE(middle.size(), 1);
        QCOMPARE(middle[0][0].value<MoxNavLoc>(), MoxNavLoc::discordChannel(TextA));
        reset();
        QTest::mousePress(vp, Qt::MiddleButton, Qt::NoModifier, at(priv));
        QCOMPARE(middle.size(), 1);
        QCOMPARE(middle[0][0].value<MoxNavLoc>(), MoxNavLoc::discordChannel(FlakeId(77)));
        reset();
        doubleClick(at(text));
        // The first press and the double-click press pick once each, making two; the releases add
        // nothing.
        QCOMPARE(clicked.size(), 2);
        QCOMPARE(middle.size(), 0);
        reset();

        // Guild header: folds and unfolds, pressed look played, no pick.
        const uint32_t content = d->infos[int(g)].w[2];
        QVERIFY(isFatGroupCollapsed(view.get(), g, content));
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, at(g));
        // The group started folded, so one press unfolds it. The pressed mark appears at once and
        // goes away later by itself, hence the polling check that runs the event loop.
        QVERIFY(!isFatGroupCollapsed(view.get(), g, content));
        QVERIFY(d->pressedItems.contains(g));
        QTRY_VERIFY(!d->pressedItems.contains(g));
        doubleClick(at(g));
        // Both presses of the double click toggle: unfolded to folded, then back to unfolded. A
        // view that ignored the second press would end up folded here.
        QVERIFY(!isFatGroupCollapsed(view.get(), g, content));
        QVERIFY(d->pressedItems.contains(g));
        QTest::mousePress(vp, Qt::LeftButton, Qt::ControlModifier, at(g));
        // With Ctrl held the header neither folds nor picks, so the group stays unfolded.
        QVERIFY(!isFatGroupCollapsed(view.get(), g, content));
        QCOMPARE(clicked.size() + middle.size(), 0);

        // Voice channel: any of the three buttons opens its menu.
        for (Qt::MouseButton b : {Qt::LeftButton, Qt::MiddleButton, Qt::RightButton}) {
            // Clearing at the start of each round means the count of 1 below is the menu of this
            // button alone.
            reset();
            QTest::mousePress(vp, b, Qt::NoModifier, at(voice));
            QCOMPARE(menusOf(view.get()), 1);
            QCOMPARE(clicked.size() + middle.size(), 0);
        }
        reset();

        // Below the last row and on the root's 1 px band: nothing.
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, QPoint(50, view->rootLength() + 20));
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, QPoint(50, 0));
        QTest::mousePress(vp, Qt::RightButton, Qt::NoModifier, QPoint(50, 0));
        // The counts were reset just before, so a pick or menu from any of these presses would
        // show.
        QCOMPARE(clicked.size() + middle.size(), 0);
        QCOMPARE(menusOf(view.get()), 0);

        // A row deleted just before the press, and a row of kind None (ids
        // are reused, so every created item is given its record).
        const QPoint where = at(text);
        // The point was taken while the row still had a rectangle. Rows after it can move up under
        // that point, and the voice row there opens a menu, so only picks are counted below and
        // the menus are closed at the end.
        deleteItemWithVis(view.get(), text);
        QVERIFY(!d->visData.contains(text));
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, where);
        QTest::mouseDClick(vp, Qt::RightButton, Qt::NoModifier, where);
        const uint32_t bare = createItemWithInfo(view.get(), Info());
        // The row style gives this item a height, so the presses really hit it and test the kind,
        // not an empty spot.
        view->setItemStyle(bare, d->styleIds.rowStyle);
        view->prependChild(box, bare);
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, at(bare));
        QTest::mousePress(vp, Qt::RightButton, Qt::NoModifier, at(bare));
        QCOMPARE(clicked.size() + middle.size(), 0);
        closeMenus(view.get());
    }

    void notificationsRowPicks()
    {
        auto view = makeView();
        QVERIFY(view);
        // The notifications row comes with the view, so no test rows are needed.
        QSignalSpy clicked(view.get(), &MoxSbarView::pickedByClicking);
        QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier,
            centreOf(view->rectForVisibleItem(view->priv()->notificationsItem)));
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked[0][0].value<MoxNavLoc>(), MoxNavLoc::notifications());
    }

    void visualsFollowScrolling()
    {
        auto view = makeView(14, QSize(300, 400));
        QVERIFY(view);
        ViewPriv* d = view->priv();
        Rows rows{view.get()};
        const uint32_t box = rows.container();
        view->beginEdit();
        QVector<uint32_t> made;
        for (int i = 0; i < 2000; ++i)
            made.append(rows.add(box, DiscordGuildTextChannel, 10000 + quint64(i)));
        view->endEdit();
        const uint32_t first = made.first();
        QScrollBar* sb = view->verticalScrollBar();
        // A step of 15 px is smaller than the 20 px row, so no row can be jumped over between two
        // checks.
        QCOMPARE(sb->singleStep(), 15);
        int steps = 0;
        while (sb->value() < sb->maximum()) {
            sb->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            ++steps;
            const QVector<LitVisibleItem> visible = view->visibleItems();
            // Visuals must be dropped as rows scroll away, not just created as they appear. The
            // bound is an inequality because some visible items, such as containers, may have no
            // visual; only channel rows are required to have one.
            QVERIFY(d->visData.size() <= visible.size());
            for (const LitVisibleItem& v : visible) {
                if (d->kindOf(v.item) == DiscordGuildTextChannel)
                    QVERIFY(d->visData.value(v.item));
            }
        }
        // 2000 rows of 20 px are 40000 px; less the 400 px view, at 15 px a step, that is about
        // 2640 steps. The check guards against a loop that ends early and proves nothing.
        QVERIFY(steps > 2000);
        // At the bottom the first row's visual must be gone and the last row's present.
        QVERIFY(!d->visData.contains(first));
        QVERIFY(d->visData.value(made.last()));
    }

    void activeRowRepaints()
    {
        auto view = makeView();
        QVERIFY(view);
        ViewPriv* d = view->priv();
        Rows rows{view.get()};
        const uint32_t box = rows.container();
        const uint32_t a = rows.add(box, DiscordGuildTextChannel, TextA.value());
        const uint32_t b = rows.add(box, DiscordGuildTextChannel, TextB.value());
        // A third row that is never active: if the view repainted more than the two rows
        // concerned, the region check at the end would fail.
        rows.add(box, DiscordGuildTextChannel, 999);
        // Rows::add() does not fill this index, so both rows are entered by hand to let the view
        // get from a channel to its row.
        d->guildChannelItems.insert(TextA, a);
        d->guildChannelItems.insert(TextB, b);
        PaintRecorder rec;
        view->viewport()->installEventFilter(&rec);
        // Updates are posted, not painted on the spot. Running the queue makes them arrive as
        // paint events before the recorder is read or cleared.
        const auto flush = [&] {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        };
        // Establishes a known active row; its own painting is flushed and thrown away so that only
        // later changes count.
        view->setActiveNavLoc(MoxNavLoc::discordChannel(TextA));
        flush();
        rec.regions.clear();

        view->setActiveNavLoc(MoxNavLoc::discordChannel(TextA));
        flush();
        QCOMPARE(rec.regions.size(), 0);

        // These two locations differ only in disChannel, which does not matter for the friends
        // row. The second call must be ignored as a whole: nothing is painted, and the stored
        // location still carries channel 1.
        MoxNavLoc friends1 = MoxNavLoc::discordFriends();
        friends1.disChannel = FlakeId(1);
        MoxNavLoc friends2 = friends1;
        friends2.disChannel = FlakeId(2);
        view->setActiveNavLoc(friends1);
        flush();
        rec.regions.clear();
        view->setActiveNavLoc(friends2);
        flush();
        QCOMPARE(rec.regions.size(), 0);
        QCOMPARE(view->activeNavLoc().disChannel, FlakeId(1));

        view->setActiveNavLoc(MoxNavLoc::discordChannel(TextA));
        flush();
        rec.regions.clear();
        view->setActiveNavLoc(MoxNavLoc::discordChannel(TextB));
        flush();
        // Moving from A to B must give a single paint event covering the old row and the new one
        // and nothing else. Two separate events, or a full repaint, would fail.
        QCOMPARE(rec.regions.size(), 1);
        QCOMPARE(rec.regions[0], QRegion(view->rectForVisibleItem(a)) + view->rectForVisibleItem(b));
        view->viewport()->removeEventFilter(&rec);
    }

    void discordSectionFollowsActiveAccount()
    {
        // Precondition: with no active account, the section starts outside the tree, shown by a
        // parent of -1.
        QVERIFY(g_disManager->activeUserId().isNull());
        auto view = makeView();
        QVERIFY(view);
        ViewPriv* d = view->priv();
        QCOMPARE(view->parent(d->discordSectionItem), -1);
        // The Slack section present at the end does not change where Discord goes.
        view->appendChild(view->rootItem(), d->slackSectionItem);
        // The signal is emitted directly while the manager itself still has no active user, so the
        // view has to go by the id in the signal. The expected order is bookmarks, Discord, Slack.
        emit g_disManager->activeUserIdChanged(Own);
        QCOMPARE(view->parent(d->discordSectionItem), int(view->rootItem()));
        QCOMPARE(view->prevSibling(d->discordSectionItem), int(d->bookmarksSectionItem));
        QCOMPARE(view->nextSibling(d->discordSectionItem), int(d->slackSectionItem));
        // Attaching must create the visual straight away, and detaching must drop it again,
        // without waiting for a scroll or a paint.
        QVERIFY(d->visData.value(d->discordSectionItem));
        emit g_disManager->activeUserIdChanged(FlakeId());
        QCOMPARE(view->parent(d->discordSectionItem), -1);
        QVERIFY(!d->visData.contains(d->discordSectionItem));
    }

    void preferencesKeepOrRebuildVisuals()
    {
        auto view = makeView();
        QVERIFY(view);
        ViewPriv* d = view->priv();
        Rows rows{view.get()};
        const uint32_t box = rows.container();
        rows.add(box, DiscordGuildTextChannel, TextA.value());
        rows.guild(box, Guild, false);
        // Keeps the old pointers by item, so that kept and rebuilt visuals can be told apart by
        // address.
        const QHash<uint32_t, Vis_Base*> before = d->visData.hash();
        QVERIFY(before.size() >= 4);

        // The status bar setting does not concern the sidebar, so the very same visuals must
        // survive the signal.
        g_preferences->show_status_bar = !g_preferences->show_status_bar;
        emit g_globalEvents->preferencesChanged();
        QCOMPARE(d->visData.hash(), before);

        QFont f = g_preferences->source_list;
        // Changes the font without changing the requested size, so the rebuild has to be triggered
        // by the font as a whole and not by its height.
        f.setStyleStrategy(QFont::NoAntialias);
        g_preferences->source_list = f;
        emit g_globalEvents->preferencesChanged();
        QCOMPARE(d->visData.size(), before.size());
        // The old visuals may already be destroyed, so their pointers are only compared, never
        // followed. Items that had no visual before are skipped, as there is nothing to replace.
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (it.value())
                QVERIFY(d->visData.value(it.key()) != it.value());
        }
        QCOMPARE(d->style.font.styleStrategy(), QFont::NoAntialias);
    }

    void notificationCount()
    {
        auto view = makeView();
        QVERIFY(view);
        ViewPriv* d = view->priv();
        // The cast relies on the notifications item having this visual type. The pointer is kept
        // across the change, so the count has to be updated in the same object, not in a rebuilt
        // one.
        auto* vis = static_cast<Vis_Notifications*>(d->visData.value(d->notificationsItem));
        QVERIFY(vis);
        QCOMPARE(vis->count, 0);
        MoxTextNotif notif;
        notif.setEnabled(true);
        // Polls, because the new count may arrive only after the event loop has run. The
        // notification is a local and goes away with the test.
        QTRY_COMPARE(vis->count, 1);
    }

    void activeRowPixels()
    {
        auto view = makeView();
        QVERIFY(view);
        Rows rows{view.get()};
        const uint32_t box = rows.container();
        const uint32_t a = rows.add(box, DiscordGuildTextChannel, TextA.value());
        view->priv()->guildChannelItems.insert(TextA, a);
        view->setActiveNavLoc(MoxNavLoc::discordChannel(TextA));
        const QRect r = view->rectForVisibleItem(a);
        // grab() renders the widget on request, so there is no need to wait for a paint event
        // after changing the active row.
        const QImage img = view->viewport()->grab().toImage();
        const QColor highlight = view->palette().color(QPalette::Highlight);
        // Right of the name, left of the access icon: only the row fill.
        QCOMPARE(img.pixelColor(r.right() - 60, r.center().y()), highlight);
        // The same pixel must lose the highlight once nothing is active; otherwise the first check
        // could pass on a background that merely has that colour.
        view->setActiveNavLoc(MoxNavLoc::none());
        const QImage off = view->viewport()->grab().toImage();
        QVERIFY(off.pixelColor(r.right() - 60, r.center().y()) != highlight);
    }

    void typeIconOpacity()
    {
        auto view = makeView();
        QVERIFY(view);
        const MoxStyle::SbarViewStyle& style = view->priv()->style;
        // A fully opaque icon painted on a transparent image leaves its drawing opacity as the
        // pixel's alpha, which can then be read directly.
        QPixmap solid(32, 32);
        solid.fill(QColor(0, 0, 255));
        const QIcon icon(solid);
        const QRect row(0, 0, 200, style.rowHeight);
        const auto maxAlpha = [&](bool active, int unread) {
            QImage img = transparentImage(200, style.rowHeight);
            QPainter p(&img);
            ChannelRowPaintParams params;
            params.typeIcon = &icon;
            params.active = active;
            params.unread = unread;
            paintChannelRow(&p, row, QRegion(row), params, style);
            p.end();
            // The icon sits right after the indent, before any text.
            const int x0 = 3 + 6 + 2;
            // Scans the whole column at x = 11, so the test does not depend on where the icon sits
            // vertically.
            int best = 0;
            for (int y = 0; y < img.height(); ++y)
                best = qMax(best, qAlpha(img.pixel(x0, y)));
            return best;
        };
        const int faint = maxAlpha(false, 0);
        // 101 to 139 out of 255 is roughly 40 to 55 percent, a range wide enough for rounding.
        // Being unread or being active is each enough by itself to bring the icon to full opacity.
        QVERIFY2(faint > 100 && faint < 140, qPrintable(QString::number(faint)));
        QCOMPARE(maxAlpha(false, 3), 255);
        QCOMPARE(maxAlpha(true, 0), 255);
    }

    void badges()
    {
        auto view = makeView();
        QVERIFY(view);
        const MoxStyle::SbarViewStyle& style = view->priv()->style;
        const auto draw = [&](int n) {
            QImage img = transparentImage(120, 40);
            QPainter p(&img);
            // The point gives the right edge at x = 110, and the badge grows leftwards from it;
            // this is why a longer number can be wider without passing that edge.
            drawNumberBadge(&p, QPoint(110, 5), 24, n, QRegion(img.rect()), style, false);
            p.end();
            return img;
        };
        // A count of zero leaves no ink at all, not an empty bubble.
        QVERIFY(inkBounds(draw(0)).isNull());
        const QRect one = inkBounds(draw(1));
        QVERIFY(!one.isNull());
        QVERIFY(one.width() >= one.height() - 2); // the bubble's shadow adds a little below
        QVERIFY(one.right() <= 110);
        const QRect big = inkBounds(draw(1234));
        QVERIFY(big.width() > one.width());

        // A member pill ends where the caller asked and reports its rectangle.
        QImage img = transparentImage(120, 40);
        QPainter p(&img);
        QRect pill;
        drawMembersBadge(&p, QPoint(110, 5), 24, 3, QRegion(img.rect()), style, &pill);
        p.end();
        // QRect::right() is left + width - 1, so a pill ending at the requested 110 reports 109.
        QCOMPARE(pill.right(), 109);
        QVERIFY(inkBounds(img).intersects(pill));
    }

    void opaqueServerIconShiftsHeader()
    {
        auto view = makeView();
        QVERIFY(view);
        const MoxStyle::SbarViewStyle& style = view->priv()->style;
        // The colours compared below belong to the header drawn under this style, so the test
        // means nothing without it.
        QVERIFY(style.usingNimbralStyle);
        const int g = style.groupIconSize;
        const QRect band(0, 0, 250, g + 1);
        // Everything but the pixmap is the same on each call, so a different colour at the sampled
        // point can only come from the icon.
        const auto headerAt = [&](const QPixmap& pm) {
            QImage img = transparentImage(250, g + 1);
            QPainter p(&img);
            const QString title;
            GroupPaintParams params;
            params.title = &title;
            params.pixmap = &pm;
            params.pixmapSize = QSize(4, 4);
            paintGroup(view.get(), &p, band, QRegion(band), params, style);
            p.end();
            return img.pixelColor(6, 5); // above the body card
        };
        // RGB32 has no alpha channel, so this pixmap counts as opaque, while the ARGB32 one is
        // fully transparent. Only the opaque icon may change the header colour.
        QImage opaque(4, 4, QImage::Format_RGB32);
        opaque.fill(Qt::red);
        QImage alpha(4, 4, QImage::Format_ARGB32);
        alpha.fill(Qt::transparent);
        const QColor header = style.headerBrush.color();
        QCOMPARE(headerAt(QPixmap::fromImage(alpha)), header);
        QVERIFY(headerAt(QPixmap::fromImage(opaque)) != header);
    }

    void underAnotherStyle()
    {
        g_preferences->source_list = TestFont::ofHeight(14);
        // Declared before the view so that it is destroyed after it: setting a style on a widget
        // does not pass ownership.
        std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        QVERIFY(fusion);
        MoxSbarView view;
        view.setStyle(fusion.get());
        // The stored style values are worked out again now that the widget has its new style,
        // before anything is shown. That is also why makeView(), which shows the view at once, is
        // not used.
        MoxSbar::updateStyleFromPrefs(&view);
        QVERIFY(!view.priv()->style.usingNimbralStyle);
        view.resize(300, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        Rows rows{&view};
        const uint32_t box = rows.container();
        // Created unfolded, so the body of the group is painted along with its header.
        const uint32_t g = rows.guild(box, Guild, true);
        rows.add(box, DiscordGuildTextChannel, TextA.value());
        // Painting with the push-button header and the styled frames.
        const QImage img = view.viewport()->grab().toImage();
        QVERIFY(!img.isNull());
        QVERIFY(view.rectForVisibleItem(g).isValid());
    }

    void chatWindowGetsTheSidebar()
    {
        MoxSidebar::registerChatWindowHooks();
        QWidget host;
        // The widget is a child of host and also held by this pointer. It is declared after host
        // and so destroyed first, at which point it leaves its parent and is not deleted twice.
        std::unique_ptr<QWidget> w(MoxChatWindowHooks::sidebarFactory()(&host));
        QVERIFY(qobject_cast<MoxSbarView*>(w.get()));
        QVERIFY(qobject_cast<IMoxChatSidebar*>(w.get()));
        // The sidebar is destroyed before the hooks that made it are taken away.
        w.reset();
        MoxSidebar::unregisterChatWindowHooks();
    }
};

MOX_TEST_MAIN(TestSbarView)

} // namespace
} // namespace tst_sbarview

#include "tst_sbarview.moc"
