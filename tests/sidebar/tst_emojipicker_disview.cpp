// The Discord channel tab's emoji button opens the registered picker, which
// offers the server's emoji; a click inserts it.

#include "discord/ui/DisChannelSendEnv.h"

#include "sidebar/MoxEmojiGrid.h"
#include "sidebar/MoxSidebar.h"
#include "toolkit/MoxGuiIcons.h"

#include "support/TestMain.h"
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>

namespace tst_emojipicker_disview {
namespace {

using namespace SendTest;

// Drives one click from end to end: the channel tab's emoji action opens the picker, the fixture
// server's single emoji is clicked, and its colon name lands in the message input. The icon data
// is set up before the slot runs and released after it.
class TestEmojiPickerDisView : public QObject {
    Q_OBJECT
private:
    Env f;

private Q_SLOTS:
    void initTestCase() { MoxGuiIcons::initGlobalData(); }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void channelViewPickerOffersEmoji()
    {
        QVERIFY(f.start());
        MoxSidebar::registerChatWindowHooks();
        // A failing QVERIFY or QCOMPARE returns from the slot at once, so the hooks are
        // unregistered by a scope guard rather than by a last statement.
        auto unregister = qScopeGuard([] { MoxSidebar::unregisterChatWindowHooks(); });
        f.d()->emojiAction->trigger();
        auto* picker = qobject_cast<MoxEmojiPickerWindow*>(f.d()->emojiPicker.data());
        QVERIFY(picker);
        MoxEmojiGridList* grid = picker->priv()->grid;
        const auto& groups = grid->priv()->groups;
        QCOMPARE(groups.size(), 1); // no emoji file here: no "Unicode" group
        QCOMPARE(groups[0].id, quint64(100));
        QCOMPARE(MoxEmojiPickerImpl::headerText(grid, groups[0]), QStringLiteral("Fixture"));
        QCOMPARE(groups[0].items, (QVector<MoxEmojiPickerKey>{MoxEmojiPickerKey::discordCustom(FlakeId(5))}));
        MoxEmojiGridIter it = MoxEmojiPickerImpl::gridIter(grid, grid->width());
        MoxEmojiGridCalc header, cell;
        // The iterator yields a group's header before its cells, so the second advance gives the
        // first cell, whose rectangle is clicked.
        QVERIFY(it.advance(&header) && it.advance(&cell));
        QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, cell.rect.center());
        QCOMPARE(f.input()->toPlainText(), QStringLiteral(":party:"));
        QTRY_VERIFY(!f.d()->emojiPicker);
        f.stop();
    }
};

MOX_TEST_MAIN(TestEmojiPickerDisView)

} // namespace
} // namespace tst_emojipicker_disview

#include "tst_emojipicker_disview.moc"
