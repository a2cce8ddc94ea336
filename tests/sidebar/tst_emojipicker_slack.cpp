// The emoji picker over a Slack world of the fake Slack: the "Custom" group,
// alias and image cells, repaint regions, and "Add Reaction…" reacting on
// the fake peer through the registered picker.

#include "support/MiniTwemojiDb.h"
#include "support/PaintRecorder.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"
#include "support/WaitUntil.h"

#include "sidebar/MoxEmojiGrid.h"
#include "sidebar/MoxSidebar.h"
#include "slack/model/SkCache.h"
#include "slack/session/SkSessionHooks.h"
#include "slack/ui/SkEmojiRepair.h"
#include "slack/ui/SkMenu.h"
#include "slack/ui/SkPickerKey.h"
#include "toolkit/MoxGlobalTooltipWindow.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QMenu>

#include "support/TestMain.h"
#include <memory>

namespace tst_emojipicker_slack {
namespace {

using namespace MoxEmojiPickerImpl;

namespace {

const char PartyUrl[] = "https://e.example/party.png";
// Row 1 "smile", row 2 under two names, row 3 "+1"; row 4 is too new for
// the message menu's limit.
const QColor SmileColour = QColor::fromHsv(40, 200, 200);

QVector<QRect> cellsOf(const MoxEmojiGridList* grid, const MoxEmojiPickerKey& key)
{
    QVector<QRect> out;
    MoxEmojiGridIter it = gridIter(grid, grid->width());
    MoxEmojiGridCalc c;
    while (it.advance(&c))
        if (c.kind == MoxEmojiGridCalc::Cell && *c.key() == key)
            out.append(c.rect);
    return out;
}

MoxEmojiPickerKey customKey(const MoxEmojiGridList* grid, const QString& name)
{
    for (const MoxEmojiPickerKey& k : grid->priv()->groups.value(0).items)
        if (keySkEmoji(k).name() == name)
            return k;
    return MoxEmojiPickerKey();
}

// A checkerboard of one-pixel squares.
QImage checkers(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, (x + y) % 2 ? Qt::white : Qt::black);
    return img;
}

bool isPure(const QColor& c)
{
    return c == QColor(Qt::black) || c == QColor(Qt::white);
}

} // namespace

class TestEmojiPickerSlack : public QObject {
    Q_OBJECT
private:
    SkTestWorld tw;
    SkWorld w = 0;
    QTemporaryDir dir;

    std::unique_ptr<MoxEmojiGridList> shownGrid()
    {
        auto grid = std::make_unique<MoxEmojiGridList>();
        grid->resize(333, 200);
        grid->setSubsetFilter(Sk::emojiPickerSubset(w, 2147483647));
        grid->show();
        return grid;
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestFont::useAsApplicationFont();
        MoxGuiIcons::initGlobalData();
        MoxGlobalTooltipWindow::initGlobalData();
        MiniTwemojiDb::makeDb(dir.filePath("twemoji.moxdb"),
            {{1, MiniTwemojiDb::codepoints({0x1F604}), {"smile"}, 6},
                {2, MiniTwemojiDb::codepoints({0x1F600}), {"grinning", "grinning_face"}, 6},
                {3, MiniTwemojiDb::codepoints({0x1F44D}), {"+1", "thumbsup"}, 6},
                {4, MiniTwemojiDb::codepoints({0x1FAE0}), {"melting_face"}, 14}});
        g_twemojiImages = new MoxTwemojiImages(dir.filePath("twemoji.moxdb"));
        SkSessionHooks::setColonEmojiFns(
            [](const QChar* name, int length, int mode, int tone) {
                return Sk::repairColonUnicodeEmoji(name, length, Sk::ColonHyphensMode(mode), tone);
            },
            Sk::getUnicodeStringForSkinTone);
        QVERIFY(tw.start());
        tw.rig.slack.web.route("POST", "/api/emoji.list",
            LoopbackSlack::ok(R"("emoji":{"party":")" + QByteArray(PartyUrl) + R"(","smile2":"alias:smile"})"));
        tw.rig.slack.web.route("POST", "/api/reactions.add", LoopbackSlack::ok());
        w = tw.addFixtureWorld();
        QVERIFY(w);
        QVERIFY(tw.rig.waitUntil([&] {
            const SkCacheRef c = Sk::getWorldCache(w);
            return c && c->customEmojis().size() == 2;
        }));
    }
    void cleanupTestCase()
    {
        tw.stopManager();
        SkSessionHooks::setColonEmojiFns(nullptr, nullptr);
        delete g_twemojiImages;
        g_twemojiImages = nullptr;
        MoxGlobalTooltipWindow::deinitGlobalData();
        MoxGuiIcons::deinitGlobalData();
    }

    // "Custom" first, then the standard emoji one cell per name; a filter
    // matching nothing leaves only the "Custom" header.
    void groups()
    {
        auto grid = shownGrid();
        const auto& groups = grid->priv()->groups;
        QCOMPARE(groups.size(), 2);
        QCOMPARE(headerText(grid.get(), groups[0]), QStringLiteral("Custom"));
        QCOMPARE(groups[0].items.size(), 2);
        QCOMPARE(headerText(grid.get(), groups[1]), QStringLiteral("Unicode"));
        QCOMPARE(groups[1].items.size(), 6);
        grid->setTextFilter(QStringLiteral("PAR"));
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups[0].items.size(), 1);
        QCOMPARE(keySkEmoji(groups[0].items[0]).name(), QStringLiteral("party"));
        grid->setTextFilter(QStringLiteral("nothing"));
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups[0].header, QStringLiteral("Custom"));
        QCOMPARE(groups[0].items.size(), 0);
        // A world without a cache still gets its (empty) "Custom" group.
        grid->setSubsetFilter(Sk::emojiPickerSubset(w + 100, 10));
        QCOMPARE(groups.size(), 1);
        grid->setTextFilter(QString());
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[1].items.size(), 5);
    }

    // The alias shows its target's standard image.
    void aliasCell()
    {
        auto grid = shownGrid();
        const QRect cell = cellsOf(grid.get(), customKey(grid.get(), QStringLiteral("smile2"))).value(0);
        QVERIFY(cell.isValid());
        const QRect smile = cellsOf(grid.get(), MoxEmojiPickerKey::twemoji(1)).value(0);
        QVERIFY(moxWaitUntil([&] { return grid->grab().toImage().pixel(cell.center()) == SmileColour.rgb(); }));
        QCOMPARE(grid->grab().toImage().pixel(smile.center()), SmileColour.rgb());
    }

    // An emoji under two names has two cells: hovering one repaints both,
    // and its arriving image repaints both.
    void twoCellsRepaintTogether()
    {
        auto grid = shownGrid();
        QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
        const QVector<QRect> cells = cellsOf(grid.get(), MoxEmojiPickerKey::twemoji(2));
        QCOMPARE(cells.size(), 2);
        // The first paint's images arrive first, with their own repaints.
        QVERIFY(moxWaitUntil([] { return g_twemojiImages->imageRequestsInFlight() == 0; }));
        QCoreApplication::processEvents();
        PaintRecorder rec;
        grid->installEventFilter(&rec);
        QTest::mouseMove(grid.get(), QPoint(1, 1)); // the margin: no cell
        QCoreApplication::processEvents();
        rec.region = QRegion();
        QTest::mouseMove(grid.get(), cells[1].center());
        QCOMPARE(grid->currentlyHovered(), MoxEmojiPickerKey::twemoji(2));
        QVERIFY(moxWaitUntil([&] { return rec.region.contains(cells[0]) && rec.region.contains(cells[1]); }));
        QCOMPARE(rec.region.boundingRect(), cells[0].united(cells[1]));

        setHoveredItem(grid.get(), MoxEmojiPickerKey());
        QCoreApplication::processEvents();
        rec.region = QRegion();
        QPixmap pm(28, 28);
        pm.fill(Qt::red);
        twemojiImagePresented(grid.get(), 2, SharedImage::createPlain(pm, QSize(28, 28)));
        QVERIFY(moxWaitUntil([&] { return !rec.region.isEmpty(); }));
        QCOMPARE(rec.region, QRegion(cells[0]) + cells[1]);
        const QImage shot = grid->grab().toImage();
        QCOMPARE(shot.pixelColor(cells[0].center()), QColor(Qt::red));
        QCOMPARE(shot.pixelColor(cells[1].center()), QColor(Qt::red));
        // An image at another size is not for this grid.
        rec.region = QRegion();
        twemojiImagePresented(grid.get(), 2, SharedImage::createPlain(QPixmap(56, 56), QSize(56, 56)));
        QCoreApplication::processEvents();
        QVERIFY(rec.region.isEmpty());
    }

    // An image the size of the cell is drawn as it is at the corner; a
    // larger one is scaled with smoothing and centred.
    void imageFitting()
    {
        auto grid = shownGrid();
        const QRect cell = cellsOf(grid.get(), customKey(grid.get(), QStringLiteral("party"))).value(0);
        QVERIFY(cell.isValid());
        grid->grab(); // asks for the image
        tw.deliverEmojiImage(PartyUrl, 28, SharedImage::createPlain(QPixmap::fromImage(checkers(28, 28)), {28, 28}));
        QImage shot = grid->grab().toImage();
        QCOMPARE(shot.pixelColor(cell.topLeft()), QColor(Qt::black));
        QCOMPARE(shot.pixelColor(cell.topLeft() + QPoint(1, 0)), QColor(Qt::white));
        QCOMPARE(shot.pixelColor(cell.bottomRight()), QColor(Qt::black));

        // Twice as wide: 28 x 14, centred vertically, smoothed to grey.
        tw.deliverEmojiImage(PartyUrl, 28, SharedImage::createPlain(QPixmap::fromImage(checkers(56, 28)), {28, 28}));
        shot = grid->grab().toImage();
        const QColor bg = shot.pixelColor(cell.topLeft());
        QVERIFY(!isPure(shot.pixelColor(cell.center())));
        const int top = cell.center().y() - 6;
        QVERIFY(shot.pixelColor(cell.left() + 3, top - 2) == bg);
        QVERIFY(shot.pixelColor(cell.left() + 3, top + 1) != bg);
        QVERIFY(shot.pixelColor(cell.left() + 3, cell.bottom() - 1) == bg);
    }

    // "Add Reaction…" with the registered picker: the workspace's emoji up to
    // the menu's version; a standard pick reacts with its Slack name, an
    // alias with its target's; Shift keeps the picker for another pick.
    void addReaction()
    {
        MoxSidebar::registerChatWindowHooks();
        auto unregister = qScopeGuard([] { MoxSidebar::unregisterChatWindowHooks(); });
        QWidget log;
        log.show();
        QMenu menu(&log);
        const SkTs ts = SkTs::fromSecsSinceEpoch(1700000000, 100);
        Sk::addNormalMsgQActions(&menu, &log, w, SkId::literal("C1"), SkId::literal("U2"), ts, SkTs(),
            QStringLiteral("hi"), 0);
        QAction* react = nullptr;
        for (QAction* a : menu.actions())
            if (a->text() == QString::fromUtf8("Add Reaction…"))
                react = a;
        QVERIFY(react);
        react->trigger();
        QPointer<MoxEmojiPickerWindow> picker = log.findChild<MoxEmojiPickerWindow*>();
        QVERIFY(picker);
        QCOMPARE(picker->windowTitle(), QStringLiteral("Add Emoji Reaction"));
        QVERIFY(picker->isVisible());
        MoxEmojiGridList* grid = picker->priv()->grid;
        QCOMPARE(grid->priv()->groups.size(), 2);
        QCOMPARE(grid->priv()->groups[0].items.size(), 2);
        QCOMPARE(grid->priv()->groups[1].items.size(), 5); // not the version 14 one

        const auto reacted = [&] {
            QStringList out;
            for (const auto& call : tw.rig.slack.calls("reactions.add"))
                out << QString::fromUtf8(LoopbackSlack::formText(call));
            return out;
        };
        const QRect thumbs = cellsOf(grid, MoxEmojiPickerKey::twemoji(3)).value(0);
        QTest::mouseClick(grid, Qt::LeftButton, Qt::ShiftModifier, thumbs.center());
        QTRY_COMPARE(reacted().size(), 1);
        QVERIFY(reacted()[0].contains(QStringLiteral("name=+1")));
        QVERIFY(reacted()[0].contains(QStringLiteral("channel=C1")));
        QVERIFY(picker);
        const QRect alias = cellsOf(grid, customKey(grid, QStringLiteral("smile2"))).value(0);
        QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, alias.center());
        QTRY_COMPARE(reacted().size(), 2);
        QVERIFY(reacted()[1].contains(QStringLiteral("name=smile")));
        QTRY_VERIFY(!picker);
    }
};

MOX_TEST_MAIN(TestEmojiPickerSlack)

} // namespace
} // namespace tst_emojipicker_slack

#include "tst_emojipicker_slack.moc"
