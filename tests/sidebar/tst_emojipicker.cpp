// The emoji picker over a small emoji file and a fixture Discord store:
// layout, Discord groups, clicks, sizes and the registered factory.

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/MiniTwemojiDb.h"
#include "support/TestFont.h"

#include "core/gui/MoxSettings.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisUtilsChat.h"
#include "sidebar/MoxEmojiGrid.h"
#include "sidebar/MoxSidebar.h"
#include "toolkit/MoxGlobalTooltipWindow.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QAction>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "support/TestMain.h"
#include <memory>

namespace tst_emojipicker {
namespace {

using namespace MoxEmojiPickerImpl;

namespace {

const FlakeId Own(42);
const FlakeId G1(1001), G2(1002), Ghost(1009);
const FlakeId R2(2002), RGhost(2009);
const FlakeId Dm(3001);
const FlakeId E1(601), E2(602), E2Role(603), EGhost(604), ELate(605);
constexpr int UnicodeCount = 66;

MoxEmojiPickerSubset discordSubset()
{
    return MoxEmojiPickerSubset{MoxEmojiPickerSubset::Discord, 12, Own.value(), Dm.value()};
}

// Server ids of the groups with the number of cells under each.
QVector<QPair<quint64, int>> groupShape(const MoxEmojiGridList& grid)
{
    QVector<QPair<quint64, int>> out;
    for (const MoxEmojiGridGroup& g : grid.priv()->groups)
        out.append({g.id, g.items.size()});
    return out;
}

// The centre of the n-th cell in layout order.
QPoint cellCentre(const MoxEmojiGridList* grid, int n)
{
    MoxEmojiGridIter it = gridIter(grid, grid->width());
    MoxEmojiGridCalc c;
    while (it.advance(&c))
        if (c.kind == MoxEmojiGridCalc::Cell && n-- == 0)
            return c.rect.center();
    return QPoint(-1, -1);
}

QPoint cellOf(const MoxEmojiGridList* grid, const MoxEmojiPickerKey& key)
{
    MoxEmojiGridIter it = gridIter(grid, grid->width());
    MoxEmojiGridCalc c;
    while (it.advance(&c))
        if (c.kind == MoxEmojiGridCalc::Cell && keysEqual(*c.key(), key))
            return c.rect.center();
    return QPoint(-1, -1);
}

} // namespace

class TestEmojiPicker : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DisTestEnv> env;
    std::unique_ptr<DisStoreFixture> store;
    QTemporaryDir dir;

private Q_SLOTS:
    void initTestCase()
    {
        TestFont::useAsApplicationFont();
        MoxGuiIcons::initGlobalData();
        MoxGlobalTooltipWindow::initGlobalData();
        QVector<MiniTwemojiDb::Entry> entries;
        for (int i = 0; i < UnicodeCount; ++i)
            entries.append({i + 1, MiniTwemojiDb::codepoints({0x1F600u + uint(i)}), {QStringLiteral("face%1").arg(i)},
                i < UnicodeCount - 6 ? 6 : 13});
        MiniTwemojiDb::makeDb(dir.filePath("twemoji.moxdb"), entries);
        g_twemojiImages = new MoxTwemojiImages(dir.filePath("twemoji.moxdb"));
        g_preferences = new MoxPreferences;
        g_preferences->low_bandwidth_mode = true;
        env = std::make_unique<DisTestEnv>();
        QVERIFY(env->start());
        store = std::make_unique<DisStoreFixture>(g_disClient->dbPath());
        // A premium user: role emoji of G2 and of a server the store does
        // not know, then the emoji of both servers the user is in.
        store->addUser(Own, QStringLiteral("me"));
        store->exec("update user set premium = 1 where id = 42");
        store->addGuild(G1, QStringLiteral("First"));
        store->addGuild(G2, QStringLiteral("Second"));
        store->addRole(G2, R2, QStringLiteral("fans"));
        store->addRole(Ghost, RGhost, QStringLiteral("ghosts"));
        store->addMember(G1, Own);
        store->addMember(G2, Own, QString(), {R2});
        store->addMember(Ghost, Own, QString(), {RGhost});
        store->addEmoji(G1, E1, QStringLiteral("one"));
        store->addEmoji(G2, E2, QStringLiteral("two"));
        store->addEmoji(G2, E2Role, QStringLiteral("fan"), false, false, {R2});
        store->exec("insert into emoji_guild (emoji_id, guild_id) values (603, 1002)");
        store->addEmoji(Ghost, EGhost, QStringLiteral("boo"), false, false, {RGhost});
        store->addPrivateChannel(Dm, {Own, FlakeId(43)});
    }
    void cleanupTestCase()
    {
        store.reset();
        env.reset();
        delete g_preferences;
        g_preferences = nullptr;
        delete g_twemojiImages;
        g_twemojiImages = nullptr;
        MoxGlobalTooltipWindow::deinitGlobalData();
        MoxGuiIcons::deinitGlobalData();
    }

    // No subset: no groups, and the height is the bottom margin less one.
    // A group that fills its last row exactly goes on without an empty row.
    void layoutHeights_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("rows");                  // rows of the first group's 66 cells
        QTest::newRow("333 small") << 333 << 28 << 6;   // 11 a row, exact
        QTest::newRow("333 medium") << 333 << 56 << 14; // 5 a row
        QTest::newRow("333 large") << 333 << 112 << 33; // 2 a row, exact
        QTest::newRow("332 small") << 332 << 28 << 6;
        QTest::newRow("332 medium") << 332 << 56 << 14;
        QTest::newRow("200 small") << 200 << 28 << 11;  // 6 a row, exact
        QTest::newRow("200 medium") << 200 << 56 << 22; // 3 a row, exact
        QTest::newRow("200 large") << 200 << 112 << 66; // 1 a row
    }
    void layoutHeights()
    {
        QFETCH(int, width);
        QFETCH(int, side);
        QFETCH(int, rows);
        MoxEmojiGridList grid;
        grid.setHeaderMargins(QMargins(0, 0, 0, 4));
        QCOMPARE(grid.priv()->groups.size(), 0);
        QCOMPARE(grid.heightForWidth(width), 3);

        grid.setEmojiSize(QSize(side, side));
        MoxEmojiGridGroup full, next;
        for (int i = 0; i < UnicodeCount; ++i)
            full.items.append(MoxEmojiPickerKey::twemoji(i + 1));
        next.items.append(MoxEmojiPickerKey::twemoji(1));
        grid.priv()->groups = {full, next};
        const int hh = QFontMetrics(grid.headerFont()).height() + 4;
        // top margin, header, rows, group spacing, header, one row, bottom margin
        QCOMPARE(grid.heightForWidth(width), 4 + hh + rows * side + 8 + hh + side - 1 + 4);

        // A walk started at any height meets the element the full walk
        // meets first there, also with an empty group and gaps between rows.
        grid.setEmojiSpacing(3, 2);
        grid.priv()->groups = {full, MoxEmojiGridGroup(), next};
        const int height = grid.heightForWidth(width);
        for (int y = 0; y <= height + 2; ++y) {
            MoxEmojiGridIter walk = gridIter(&grid, width);
            MoxEmojiGridCalc expected, got;
            bool found = false;
            while ((found = walk.advance(&expected)) && expected.rect.bottom() < y) {}
            MoxEmojiGridIter seek = gridIterFrom(&grid, width, y);
            QCOMPARE(seek.advance(&got), found);
            if (found) {
                QCOMPARE(got.rect, expected.rect);
                QCOMPARE(got.target, expected.target);
            }
        }
    }

    // Unicode entries above the version limit or not matching the filter
    // are left out; a group left empty is removed.
    void unicodeFilter()
    {
        MoxEmojiGridList grid;
        grid.setSubsetFilter(MoxEmojiPickerSubset{3, 12, 0, 0});
        QCOMPARE(groupShape(grid), (QVector<QPair<quint64, int>>{{~quint64(0), UnicodeCount - 6}}));
        QCOMPARE(headerText(&grid, grid.priv()->groups[0]), QStringLiteral("Unicode"));
        grid.setTextFilter(QStringLiteral("FACE5"));
        QCOMPARE(groupShape(grid), (QVector<QPair<quint64, int>>{{~quint64(0), 1 + 10}}));
        grid.setTextFilter(QStringLiteral("face6"));
        QCOMPARE(groupShape(grid), (QVector<QPair<quint64, int>>{{~quint64(0), 1}}));
        grid.setTextFilter(QStringLiteral("nothing"));
        QCOMPARE(grid.priv()->groups.size(), 0);
    }

    // Groups follow the order in which their servers first occur; an emoji
    // offered twice has two cells; an unknown server is headed "?"; a
    // server change repopulates, an emoji change alone does not.
    void discordGroups()
    {
        MoxEmojiGridList grid;
        grid.setSubsetFilter(discordSubset());
        const auto pairs = DisUtils::getUsableEmojiWithGuildsForUserInChannel(Own, Dm, QString());
        QVector<QPair<quint64, int>> expected;
        for (const auto& p : pairs) {
            auto it = std::find_if(expected.begin(), expected.end(), [&](auto& e) { return e.first == p.second.id; });
            if (it == expected.end())
                expected.append({p.second.id, 1});
            else
                ++it->second;
        }
        QCOMPARE(expected.size(), 3);
        expected.append({~quint64(0), UnicodeCount - 6});
        QCOMPARE(groupShape(grid), expected);
        // G2's role emoji is also one of its server's: three cells.
        QVERIFY(expected.contains({G2.id, 3}));

        QHash<quint64, QString> headers;
        for (const MoxEmojiGridGroup& g : grid.priv()->groups)
            headers.insert(g.id, headerText(&grid, g));
        QCOMPARE(headers.value(G1.id), QStringLiteral("First"));
        QCOMPARE(headers.value(Ghost.id), QStringLiteral("?"));

        grid.setTextFilter(QStringLiteral("ON"));
        QCOMPARE(groupShape(grid), (QVector<QPair<quint64, int>>{{G1.id, 1}}));
        grid.setTextFilter(QString());

        store->addEmoji(G1, ELate, QStringLiteral("late"));
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::GuildEmojisChanged, G1));
        QCOMPARE(groupShape(grid), expected);
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::GuildChanged, G1));
        QCOMPARE(groupShape(grid).at(expected.indexOf({G1.id, 1})).second, 2);
        store->exec("delete from emoji_guild where emoji_id = 605");
        emit g_disClient->disChanges(DisChangeBuilder().overflow());
        QCOMPARE(groupShape(grid), expected);
    }

    // Left gives (key, true), Shift+left (key, false); a right press or a
    // press outside every cell gives nothing.
    void clicks()
    {
        std::unique_ptr<MoxEmojiPicker> picker(MoxEmojiPickerWindow::createWindow(discordSubset(), nullptr));
        auto* w = static_cast<MoxEmojiPickerWindow*>(picker.get());
        w->show();
        MoxEmojiGridList* grid = w->priv()->grid;
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QSignalSpy spy(w, &MoxEmojiPicker::picked);
        const QPoint first = cellCentre(grid, 0);
        const QPoint unicode = cellCentre(grid, 5);
        QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, first);
        QTest::mouseClick(grid, Qt::LeftButton, Qt::ShiftModifier, unicode);
        QTest::mouseClick(grid, Qt::RightButton, Qt::NoModifier, first);
        QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
        QCOMPARE(spy.count(), 2);
        const auto a = spy.at(0).at(0).value<MoxEmojiPickerKey>();
        QCOMPARE(keyKind(a), 2);
        QCOMPARE(spy.at(0).at(1).toBool(), true);
        const auto b = spy.at(1).at(0).value<MoxEmojiPickerKey>();
        QCOMPARE(keyKind(b), 1);
        QCOMPARE(spy.at(1).at(1).toBool(), false);
    }

    // The window: title, size and the size menu; Large drops the images and
    // asks for them again at 112.
    void windowAndSizes()
    {
        std::unique_ptr<MoxEmojiPicker> picker(MoxEmojiPickerWindow::createWindow(discordSubset(), nullptr));
        auto* w = static_cast<MoxEmojiPickerWindow*>(picker.get());
        QCOMPARE(w->windowTitle(), QStringLiteral("Emoji"));
        QCOMPARE(w->size(), QSize(333, 300));
        QVERIFY(w->testAttribute(Qt::WA_DeleteOnClose));
        MoxEmojiPickerWindowPriv* d = w->priv();
        QVERIFY(d->small->isChecked());
        QCOMPARE(d->grid->emojiSize(), QSize(28, 28));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        d->grid->grab();
        MoxEmojiGridListPriv* g = d->grid->priv();
        QVERIFY(!g->twemojiImages.isEmpty());
        QVERIFY(!g->disImages.isEmpty());
        QCOMPARE(g->twemojiImages.begin()->layoutSize(), QSize(28, 28));
        d->large->trigger();
        QCOMPARE(d->grid->emojiSize(), QSize(112, 112));
        QVERIFY(g->twemojiImages.isEmpty());
        QVERIFY(g->disImages.isEmpty());
        d->grid->grab();
        QVERIFY(!g->twemojiImages.isEmpty());
        QCOMPARE(g->twemojiImages.begin()->layoutSize(), QSize(112, 112));
        // The scroll area scrolls the whole grid.
        QCOMPARE(d->grid->minimumHeight(), d->grid->heightForWidth(d->grid->width()));
        QVERIFY(d->scroll->verticalScrollBar()->maximum() > 0);
    }

    // Hovering a cell names it in the tooltip; the registered factory is
    // what the toolkit's hook hands out, and unregistering brings back the
    // least picker.
    void hoverNameAndFactory()
    {
        MoxSidebar::registerChatWindowHooks();
        QWidget parent;
        QPointer<MoxEmojiPicker> made = MoxEmojiPicker::create(discordSubset(), &parent);
        auto* w = qobject_cast<MoxEmojiPickerWindow*>(made.data());
        QVERIFY(w);
        QCOMPARE(w->subsetFilter(), discordSubset());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        MoxEmojiGridList* grid = w->priv()->grid;
        QTest::mouseMove(grid, cellOf(grid, MoxEmojiPickerKey::discordCustom(E1)));
        QCOMPARE(w->priv()->hoveredName, QStringLiteral("one"));
        QVERIFY(w->priv()->tooltip);
        QTest::mouseMove(grid, QPoint(1, 1));
        QVERIFY(!w->priv()->tooltip);
        delete made.data();

        MoxSidebar::unregisterChatWindowHooks();
        std::unique_ptr<MoxEmojiPicker> least(MoxEmojiPicker::create(discordSubset(), nullptr));
        QVERIFY(!qobject_cast<MoxEmojiPickerWindow*>(least.get()));
    }
};

MOX_TEST_MAIN(TestEmojiPicker)

} // namespace
} // namespace tst_emojipicker

#include "tst_emojipicker.moc"
