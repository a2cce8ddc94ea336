/*
 * Tests the emoji completion list: which rows the model offers in which order, and how the
 * delegate paints them and asks for a repaint once pictures arrive. A small standard emoji
 * database is built once for the class, while each test gets its own environment and client store,
 * filled by init(). The two custom emoji in that store show up only after a session has identified
 * as a member of their guild. Picture arrivals are played by emitting the image sources' signals
 * by hand, and the result is read back as single pixels of an offscreen strip.
 */
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/MiniTwemojiDb.h"

#include "discord/client/DisClient.h"
#include "discord/ui/DisEmojiCompletion.h"
#include "discord/ui/DisEmojiImages.h"
#include "toolkit/MoxTwemojiImages.h"

#include "support/TestMain.h"
#include <QtGui/QPainter>
#include <QtTest/QtTest>

namespace tst_disemojicompletion {
namespace {

const FlakeId Me(4242);
// This id and the two emoji ids below are repeated as plain numbers in the SQL of init(), so both
// places must change together.
const FlakeId Guild(100);
const FlakeId General(10);
const FlakeId Pancake(5001);
const FlakeId Panda(5002);

// One flat colour, so a single pixel read after painting tells which picture was drawn. The layout
// size equals the pixel size.
SharedImage solid(QColor color, int side)
{
    QPixmap p(side, side);
    p.fill(color);
    return SharedImage::createPlain(p, QSize(side, side));
}

class TestDisEmojiCompletion : public QObject {
    Q_OBJECT
private:
    QTemporaryDir emojiDir;
    QScopedPointer<DisTestEnv> env;

    // Paints every row into one strip, as the pop-up does, and returns it.
    QImage paintRows(DisEmojiCompletionItemDelegate& delegate, QAbstractItemModel& model, int rows,
        int selectedRow = -1)
    {
        QImage out(200, 28 * rows, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels. The white ground is also what the checks on
        // unselected rows compare against.
        out.fill(Qt::white);
        QPainter painter(&out);
        for (int r = 0; r < rows; ++r) {
            QStyleOptionViewItem option;
            // Row r covers y from 28 * r to 28 * r + 27, the height sizeHint() reports. Row 1 thus
            // spans 28 to 55, with its middle near 28 + 14.
            option.rect = QRect(0, 28 * r, 200, 28);
            option.state = QStyle::State_Enabled | QStyle::State_Active;
            // The default of -1 matches no row, so nothing is selected.
            if (r == selectedRow)
                option.state |= QStyle::State_Selected;
            // A pure colour, so the border can be compared exactly, whatever the platform's
            // palette is.
            option.palette.setColor(QPalette::Highlight, Qt::blue);
            delegate.paint(&painter, option, model.index(r, 0));
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString path = emojiDir.filePath(QStringLiteral("twemoji.moxdb"));
        // None of these names equals a custom one from init() ("pancakes" against "pancake"), so
        // the text of a row tells the two kinds apart.
        MiniTwemojiDb::makeDb(path,
            {{1, MiniTwemojiDb::codepoints({0x1F600}), {"grinning"}, 6},
                {2, MiniTwemojiDb::codepoints({0x1F43C}), {"panda_face"}, 6},
                {3, MiniTwemojiDb::codepoints({0x1F95E}), {"pancakes"}, 9}});
        // The test class owns this global from here to cleanupTestCase(). It outlives the
        // environment of each test.
        g_twemojiImages = new MoxTwemojiImages(path);
        QVERIFY(g_twemojiImages->hasDb());
        QVERIFY(g_twemojiImages->completions().size() >= 3);
    }

    void cleanupTestCase()
    {
        delete g_twemojiImages;
        g_twemojiImages = nullptr;
    }

    void init()
    {
        env.reset(new DisTestEnv);
        QVERIFY(env->start());
        // The rows go straight into the client's own database, whose path is asked of g_disClient,
        // so this has to follow start().
        DisStoreFixture store(g_disClient->dbPath());
        store.addUser(Me, QStringLiteral("me"));
        store.addGuild(Guild, QStringLiteral("G"));
        // On Discord the @everyone role has the id of its guild, hence Guild twice.
        store.addRole(Guild, Guild, QStringLiteral("@everyone"));
        store.addMember(Guild, Me);
        store.addGuildTextChannel(Guild, General, QStringLiteral("general"));
        store.exec("insert into emoji (id, name, managed, require_colons, animated) values "
                   "(5001, 'pancake', 0, 1, 0), (5002, 'panda', 0, 1, 0)");
        store.exec("insert into emoji_guild values (5001, 100), (5002, 100)");
    }

    // Destroys the environment before the next init(): reset(new DisTestEnv) alone would construct
    // the new one while the old one still lived.
    void cleanup() { env.reset(); }

    void onlyStandardWithoutUserOrChannel()
    {
        const int standard = g_twemojiImages->completions().size();
        DisEmojiCompletionModel nullChannel(FlakeId(), nullptr);
        QCOMPARE(nullChannel.rowCount(), standard);
        // No session has a user yet.
        DisEmojiCompletionModel noUser(General, nullptr);
        QCOMPARE(noUser.rowCount(), standard);

        const QModelIndex first = noUser.index(0, 0);
        QCOMPARE(first.data(Qt::EditRole).toString(), g_twemojiImages->completions()[0].text);
        // UserRole tells the kind of row: 1 for a standard emoji, 0 for a custom one. The role
        // after it holds the id, an int row id here and a FlakeId for custom emoji.
        QCOMPARE(first.data(Qt::UserRole).toInt(), 1);
        QCOMPARE(first.data(Qt::UserRole + 1).toInt(), g_twemojiImages->completions()[0].rowId);
        QVERIFY(!first.data(Qt::DisplayRole).isValid());
        QCOMPARE(noUser.columnCount(QModelIndex()), 1);
    }

    void customEmojiComeFirst()
    {
        QVERIFY(env->rig.identifySession(Me));
        QCOMPARE(g_disClient->hack_getDefaultUserId(), Me);
        DisEmojiCompletionModel model(General, nullptr);
        const int standard = g_twemojiImages->completions().size();
        QCOMPARE(model.rowCount(), standard + 2);

        QVector<FlakeId> ids;
        // The order of the two custom rows is left open: each name is checked against its own id,
        // and the ids are sorted before they are compared.
        for (int r = 0; r < 2; ++r) {
            const QModelIndex i = model.index(r, 0);
            QCOMPARE(i.data(Qt::UserRole).toInt(), 0);
            QCOMPARE(i.data(Qt::UserRole + 1).userType(), qMetaTypeId<FlakeId>());
            ids.append(i.data(Qt::UserRole + 1).value<FlakeId>());
            QCOMPARE(i.data(Qt::EditRole).toString(),
                ids.last() == Pancake ? QStringLiteral("pancake") : QStringLiteral("panda"));
        }
        std::sort(ids.begin(), ids.end());
        QCOMPARE(ids, (QVector<FlakeId>{Pancake, Panda}));
        QCOMPARE(model.index(2, 0).data(Qt::UserRole).toInt(), 1);

        // Out of range answers nothing.
        QVERIFY(!model.data(model.index(standard + 2, 0), Qt::EditRole).isValid());
        // The index is valid here; it is the role that has no answer.
        QVERIFY(!model.data(model.index(0, 0), Qt::DecorationRole).isValid());
    }

    void picturesRefreshOncePerPass()
    {
        QVERIFY(env->rig.identifySession(Me));
        DisEmojiCompletionModel model(General, nullptr);
        QWidget popup;
        DisEmojiCompletionItemDelegate delegate(&popup);
        QCOMPARE(delegate.sizeHint(QStyleOptionViewItem(), model.index(0, 0)), QSize(90, 28));
        QSignalSpy refresh(&delegate, &DisEmojiCompletionItemDelegate::wantsRefresh);

        const int rows = model.rowCount();
        // This first pass matters: the delegate reacts only to pictures of emoji it has painted.
        paintRows(delegate, model, rows);
        const FlakeId first = model.index(0, 0).data(Qt::UserRole + 1).value<FlakeId>();
        const FlakeId second = model.index(1, 0).data(Qt::UserRole + 1).value<FlakeId>();
        // The standard pictures decode on the pool; let them land first.
        QTRY_COMPARE(g_twemojiImages->imageRequestsInFlight(), 0);
        // Lets a refresh already scheduled by those pictures fire before the spy is cleared, so
        // that the counts below start from zero.
        QTest::qWait(20);
        refresh.clear();

        // Another size (message text) and an emoji never painted change nothing.
        emit g_disEmojiImages->emojiPixmapPresented(first, 22, solid(Qt::red, 22));
        emit g_disEmojiImages->emojiPixmapPresented(FlakeId(999), 28, solid(Qt::red, 28));
        QTest::qWait(20);
        QCOMPARE(refresh.count(), 0);
        QImage painted = paintRows(delegate, model, 1);
        // x 10, y 14 lies inside the picture of row 0.
        QVERIFY(painted.pixelColor(10, 14) != QColor(Qt::red));

        // Two arrivals in one pass: one refresh, and the next paint shows them.
        emit g_disEmojiImages->emojiPixmapPresented(first, 28, solid(Qt::red, 28));
        emit g_disEmojiImages->emojiPixmapPresented(second, 28, solid(Qt::green, 28));
        QTRY_COMPARE(refresh.count(), 1);
        // A second refresh would come after the first was counted, so the count is read again
        // after a pause.
        QTest::qWait(20);
        QCOMPARE(refresh.count(), 1);
        painted = paintRows(delegate, model, 2, 1);
        QCOMPARE(painted.pixelColor(10, 14), QColor(Qt::red));
        QCOMPARE(painted.pixelColor(10, 28 + 14), QColor(Qt::green));
        // The selected row: a highlight border and a faint fill right of the text.
        QCOMPARE(painted.pixelColor(100, 28), QColor(Qt::blue));
        QCOMPARE(painted.pixelColor(199, 40), QColor(Qt::blue));
        // Inside row 1 (y 28 to 55), away from its border at y 28 and x 199. The same x in row 0
        // must stay white.
        const QColor faint = painted.pixelColor(190, 40);
        QVERIFY(faint != QColor(Qt::white) && faint != QColor(Qt::blue));
        QCOMPARE(painted.pixelColor(190, 12), QColor(Qt::white));

        // A standard picture arriving at 28 for a painted row also refreshes.
        const int rowId = model.index(2, 0).data(Qt::UserRole + 1).toInt();
        emit g_twemojiImages->imagePresented(rowId, solid(Qt::yellow, 16));
        QTest::qWait(20);
        QCOMPARE(refresh.count(), 1);
        emit g_twemojiImages->imagePresented(rowId, solid(Qt::yellow, 28));
        QTRY_COMPARE(refresh.count(), 2);
    }
};

MOX_TEST_MAIN(TestDisEmojiCompletion)

} // namespace
} // namespace tst_disemojicompletion

#include "tst_disemojicompletion.moc"
