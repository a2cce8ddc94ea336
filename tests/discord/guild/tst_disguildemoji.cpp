// The Emoji page on the fixture server: the fetched and stored rows, the
// merge that follows the change sets, the counts and what they allow, the
// rename, add and delete paths, and the page of a user without the right.

#include "support/DisGuildFixture.h"
#include "support/DreadJsonTree.h"
#include "support/TimerFire.h"
#include "support/WidgetLookup.h"

#include "discord/client/DisClient.h"
#include "discord/client/DisClientGuildOps.h"
#include "discord/client/DisClientOps.h"
#include "discord/guild/DisEmojiAddDialog.h"
#include "discord/guild/DisGuildEmoji.h"
#include "discord/guild/DisGuildPermWarningBanner.h"
#include "discord/ui/DisEmojiImages.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>

#include "support/TestMain.h"
#include <memory>

namespace tst_disguildemoji {
namespace {

using F = DisGuildFixture;
using DisGuildEmojiImpl::Row;
using DisGuildEmojiImpl::TableModel;

namespace {

const QByteArray EmojisPath = "/api/v6/guilds/7000/emojis";

// PATCH and DELETE requests for one emoji are counted under this path, with the id appended to the
// list's path after a slash.
QByteArray emojiPath(FlakeId emoji)
{
    return EmojisPath + '/' + emoji.toString().toLatin1();
}

// As the service lists the fixture's emoji, plus one element it would never
// send: "managed" is no boolean.
const QByteArray FetchReply = R"([
  {"id": "790000000000007301", "name": "wave", "managed": false, "animated": false, "roles": [],
   "user": {"id": "4002", "username": "admin", "discriminator": "0002"}},
  {"id": "790000000000007302", "name": "support_only", "managed": false, "animated": false, "roles": ["7103"],
   "user": {"id": "4003", "username": "mod", "discriminator": "0003"}},
  {"id": "790000000000007303", "name": "party_blob", "managed": false, "animated": true, "roles": []},
  {"id": "790000000000007304", "name": "sub_hype", "managed": true, "animated": false, "roles": []},
  {"id": "790000000000007309", "name": "odd", "managed": "false", "animated": false}
])";

QImage redImage(int w, int h)
{
    // Sizes differ between callers on purpose: the dropped image is 40 by 20 and the clipboard's
    // is 8 by 8, so the size of a dialog's proposed image tells which source it came from.
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}

// Rows named by letters, for the merge table: "A" is id 65.
QVector<Row> lettered(const QString& letters)
{
    QVector<Row> rows;
    for (QChar c : letters) {
        Row r;
        r.id = FlakeId(c.unicode());
        // The name depends on the letter alone, so a letter present before and after a merge
        // yields two identical rows and gives the model no reason to report changed data.
        r.name = QString(c).toLower();
        rows.append(r);
    }
    return rows;
}

// Reverses lettered(): id 65 becomes "A" again, so the order of the rows can be compared as one
// string. The narrowing to 16 bits loses nothing because those ids were made from single QChars.
QString letters(const TableModel& m)
{
    QString out;
    for (const Row& r : m.rows())
        out += QChar(ushort(r.id.value()));
    return out;
}

} // namespace

// Each test runs on a fixture and page of its own. A test opens the page through openAs(), changes
// the store with SQL or helper calls, and announces the change with emitChanges(); until that
// announcement the page has no cause to reread the store. Requests are checked on the loopback
// server, results on the model, the actions and the labels.
class TestDisGuildEmoji : public QObject {
    Q_OBJECT
private:
    // Declared before the page so that the page is destroyed first, members being destroyed in
    // reverse order. cleanup() keeps the same order explicitly.
    std::unique_ptr<DisGuildFixture> f;
    std::unique_ptr<DisGuildEmoji> page;

    TableModel* model() const { return page->model(); }
    // The text goes through fromUtf8 because "Add Emoji…" contains a character outside ASCII. It
    // has to match the action's visible text.
    QAction* action(const char* text) const { return childWithText<QAction>(page.get(), QString::fromUtf8(text)); }
    // Dereferences the lookup's result unchecked, so it may be used only with the text of an
    // action the page really has.
    bool on(const char* text) const { return action(text)->isEnabled(); }
    // A fetch counts as running for as long as its operation object is a child of the page, so
    // waiting for this to turn false also waits for the object to be gone.
    bool fetchRunning() const { return !page->findChildren<DisDreadFetchOp*>().isEmpty(); }
    DisGuildPermWarningBanner* banner() const { return page->findChild<DisGuildPermWarningBanner*>(); }
    // Gives -1 for an emoji without a row, which the delete test uses to see that a row has left.
    int rowOf(FlakeId emoji) const { return model()->emojiIdToRow(emoji); }
    // Looks the row up anew on every call, so it stays right after a merge has moved rows. The
    // columns used below are 0 for the picture, 1 for the name, 2 for the author, 3 for the
    // timestamp and 4 for animated.
    QModelIndex cell(FlakeId emoji, int column) const { return model()->index(rowOf(emoji), column); }

    QStringList names() const
    {
        QStringList out;
        for (const Row& r : model()->rows())
            out << r.name;
        return out;
    }
    QStringList counts() const
    {
        QStringList out;
        // Collects the count labels by their ending. isHidden() asks whether the label itself was
        // hidden, so a count the page has switched off is left out. The order is that of the child
        // objects, and the tests rely on the regular count coming first.
        for (QLabel* label : page->findChildren<QLabel*>()) {
            if (label->text().endsWith(QLatin1String(" emoji")) && !label->isHidden())
                out << label->text();
        }
        return out;
    }

    void openAs(FlakeId user)
    {
        // The reply has to be in place before the page learns its guild, since a user with the
        // right causes a fetch without any further step.
        f->http().route("GET", EmojisPath, LoopbackHttpServer::json(FetchReply));
        QVERIFY(f->signInAs(user));
        page = std::make_unique<DisGuildEmoji>(nullptr);
        page->resize(640, 400);
        page->setOwnUserId(user);
        page->setGuildId(F::Guild);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        // For a user without the right no operation is created, so this holds at once and the page
        // is left with the store's rows.
        QTRY_VERIFY(!fetchRunning());
    }

    void select(const QVector<FlakeId>& emoji)
    {
        QItemSelectionModel* sel = page->tableView()->selectionModel();
        sel->clearSelection();
        // Each call adds to the selection, hence the clearing above. The Rows flag widens the
        // index in column 0 to the whole row.
        for (FlakeId e : emoji)
            sel->select(cell(e, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Stores `n` more regular emoji and announces them.
    void storeRegular(int n, quint64 firstId = 790000000000008000)
    {
        // One transaction and one change set cover all the new rows, so the page merges them in a
        // single pass.
        f->store->exec("begin");
        // Ids count up from firstId: with 47 emoji they run from 790000000000008000 to
        // 790000000000008046, clear of the fixture's own, which end in 7301 to 7304. A second call
        // in one test would need another firstId.
        for (int i = 0; i < n; ++i)
            f->store->addEmoji(F::Guild, FlakeId(firstId + quint64(i)), QStringLiteral("extra_%1").arg(i));
        f->store->exec("commit");
        f->emitChanges(DisChangeBuilder().add(DisChange::GuildEmojisChanged, F::Guild));
    }

private Q_SLOTS:
    void initTestCase() { MoxGuiIcons::initGlobalData(); }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void init()
    {
        // A new fixture per test starts the request counts at zero, which the exact counts in the
        // tests depend on.
        f = std::make_unique<DisGuildFixture>();
        QVERIFY(f->start());
    }

    void cleanup()
    {
        // The page goes first, while the store, the client and the server it was working with
        // still exist. The fixture is released last.
        page.reset();
        deleteTopLevels();
        // The clipboard outlives the fixture, so an image left by the paste test would otherwise
        // still be there for the next test.
        QGuiApplication::clipboard()->clear();
        f.reset();
    }

    void modSeesTheFetchedList()
    {
        openAs(F::Mod);
        QCOMPARE(f->http().requestCount("GET", EmojisPath), 1);
        QVERIFY(banner()->isHidden());
        // The element without a boolean "managed" is left out.
        QCOMPARE(names(), QStringList({"wave", "support_only", "party_blob", "sub_hype"}));
        // This holds although "party_blob" and "sub_hype" arrived without a user, so a missing
        // author in a row does not by itself deny full details.
        QVERIFY(model()->hasFullDetails());
        QCOMPARE(model()->data(cell(F::WaveEmoji, 2)).toString(), QStringLiteral("admin #0002"));
        // Besides the display text, the author cell hands out the author's id under UserRole + 1,
        // and the timestamp cell hands out the emoji's own id under UserRole.
        QCOMPARE(model()->data(cell(F::WaveEmoji, 2), Qt::UserRole + 1).value<FlakeId>(), F::Admin);
        QCOMPARE(model()->data(cell(F::WaveEmoji, 3), Qt::UserRole).value<FlakeId>(), F::WaveEmoji);
        QVERIFY(!model()->data(cell(F::ManagedEmoji, 2)).isValid());
        // The reply carries no creation time; the timestamp is worked out from the emoji's id.
        QCOMPARE(model()->data(cell(F::WaveEmoji, 3)).toDateTime(), F::WaveEmoji.toDateTime_Discord());
        QCOMPARE(model()->data(cell(F::AnimatedEmoji, 4)).toString(), QStringLiteral("Yes"));
        QCOMPARE(model()->data(cell(F::AnimatedEmoji, 4), Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(model()->data(cell(F::WaveEmoji, 4)).toString(), QStringLiteral("No"));
        QCOMPARE(model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Timestamp"));

        // Only the managed emoji carries the icon and refuses a new name; the
        // role-restricted one is the guild's own.
        QVERIFY(model()->data(cell(F::ManagedEmoji, 1), Qt::DecorationRole).isValid());
        QVERIFY(!model()->data(cell(F::SupportEmoji, 1), Qt::DecorationRole).isValid());
        for (FlakeId e : {F::WaveEmoji, F::SupportEmoji, F::AnimatedEmoji})
            QVERIFY(model()->flags(cell(e, 1)) & Qt::ItemIsEditable);
        QVERIFY(!(model()->flags(cell(F::ManagedEmoji, 1)) & Qt::ItemIsEditable));
        QVERIFY(!(model()->flags(cell(F::WaveEmoji, 2)) & Qt::ItemIsEditable));
        // Each emoji falls in one group: "wave" and "support_only" are regular, "party_blob" is
        // animated and "sub_hype" is managed. Being restricted to a role does not take
        // "support_only" out of the regular ones.
        QCOMPARE(counts(), QStringList({"2 regular emoji", "1 animated emoji", "1 managed emoji"}));

        QCOMPARE(page->tableView()->verticalHeader()->defaultSectionSize(), 36);
        QCOMPARE(page->tableView()->itemDelegate()->sizeHint(QStyleOptionViewItem(), cell(F::WaveEmoji, 0)),
            QSize(32, 32));
        // Delete needs a selection. Fetch stays off because the list has just been fetched and
        // nothing new has come from the store since.
        QVERIFY(on("Add Emoji…") && !on("Delete Emoji") && !on("Fetch New Data"));
        select({F::WaveEmoji, F::AnimatedEmoji});
        QVERIFY(on("Delete Emoji"));
        // A single managed emoji in the selection turns Delete off for the whole selection, even
        // though "wave" alone could be deleted.
        select({F::WaveEmoji, F::ManagedEmoji});
        QVERIFY(!on("Delete Emoji"));
    }

    void picturesArePaintedAndPruned()
    {
        openAs(F::Mod);
        QTableView* view = page->tableView();
        auto* delegate = qobject_cast<DisGuildEmojiImpl::ItemDelegate*>(view->itemDelegate());
        QVERIFY(delegate);
        // Painting is what makes the delegate take note of a row, so the repaint has to happen
        // before its count is read. At this page size all four rows are painted.
        view->viewport()->repaint();
        QCOMPARE(delegate->visCount(), 4);

        // Only a 32-pixel picture replaces the placeholder, centred in its cell.
        QPixmap red(32, 32);
        red.fill(Qt::red);
        const SharedImage picture = SharedImage::createPlain(red, red.size());
        const QPoint centre = view->visualRect(cell(F::WaveEmoji, 0)).center();
        // The same pixmap is presented twice and only the size argument differs, so it is the 16
        // that makes the delegate pass this one over.
        emit g_disEmojiImages->emojiPixmapPresented(F::WaveEmoji, 16, picture);
        QVERIFY(view->viewport()->grab().toImage().pixelColor(centre) != QColor(Qt::red));
        emit g_disEmojiImages->emojiPixmapPresented(F::WaveEmoji, 32, picture);
        QCOMPARE(view->viewport()->grab().toImage().pixelColor(centre), QColor(Qt::red));

        // Rows out of view lose their pictures when the prune runs.
        page->resize(640, 150);
        // Lets the resize reach the view's layout before the repaint; otherwise the rows would
        // still be painted for the old height.
        QCoreApplication::processEvents();
        view->viewport()->repaint();
        QTimer* prune = findTimer(delegate, "pruneTimer");
        QVERIFY(prune && prune->isActive());
        QCOMPARE(prune->interval(), 10);
        fire(prune);
        // Counts the rows whose top edge lies above the bottom of the viewport, so a row cut off
        // at the bottom counts too. With rows 36 pixels high, a viewport of 80 would hold the rows
        // starting at 0, 36 and 72, which makes 3. The view is not scrolled, so no row is lost
        // above the top.
        int inView = 0;
        for (int row = 0; row < model()->rowCount(); ++row)
            inView += view->rowViewportPosition(row) < view->viewport()->height() ? 1 : 0;
        // Guards the comparison below: were all four rows or none in view, the prune would prove
        // nothing.
        QVERIFY(inView > 0 && inView < 4);
        QCOMPARE(delegate->visCount(), inView);
    }

    void fiftyRegularEmojiTurnAddOff_data()
    {
        QTest::addColumn<int>("extra");
        QTest::addColumn<bool>("addOn");
        // The fixture already has two regular emoji, so 47 more make 49, the last count that
        // allows another, and 48 more make 50, where adding is turned off. The animated and the
        // managed emoji do not count towards this.
        QTest::newRow("49") << 47 << true;
        QTest::newRow("50") << 48 << false;
    }
    void fiftyRegularEmojiTurnAddOff()
    {
        QFETCH(int, extra);
        QFETCH(bool, addOn);
        openAs(F::Mod);
        storeRegular(extra);
        QCOMPARE(counts().first(), QStringLiteral("%1 regular emoji").arg(2 + extra));
        QCOMPARE(on("Add Emoji…"), addOn);
        // New rows have no author yet: a fetch completes them.
        QVERIFY(on("Fetch New Data"));
        action("Fetch New Data")->trigger();
        // The action goes off as soon as it is triggered, before the reply, so a second trigger
        // cannot start another fetch alongside.
        QVERIFY(!on("Fetch New Data"));
        // The first of the two requests is the one made when the page opened.
        QTRY_COMPARE(f->http().requestCount("GET", EmojisPath), 2);
    }

    void mergeFollowsTheNewOrder()
    {
        struct Case {
            const char* what;
            QString before;
            QString after;
            int inserts;
            int moves;
        };
        // The counts pin down how the merge works. For "ABC" to "AC" the one move fits C going up
        // over B, after which B is dropped from the end. "CAB" needs only C to move, since A and B
        // keep their order. Going from "AB" to nothing takes neither inserts nor moves.
        const Case cases[] = {
            {"added lands at its place", "ABC", "AXBC", 1, 0},
            {"removed loses its row", "ABC", "AC", 0, 1},
            {"found further down moves up", "ABC", "CAB", 0, 1},
            {"all new", "", "AB", 2, 0},
            {"all gone", "AB", "", 0, 0},
        };
        for (const Case& c : cases) {
            // The model is given an owner, declared first so that it outlives the model.
            DisGuildEmoji owner(nullptr);
            TableModel m(&owner);
            // Checks that the model's signals agree with its contents during every merge, and
            // reports a mismatch as a test failure.
            QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
            m.incrementalUpdateFromRows(lettered(c.before));
            // The spies are attached after the first load, so they count only what the second
            // merge does.
            QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
            QSignalSpy moved(&m, &QAbstractItemModel::rowsMoved);
            QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
            // The return value says whether rows were added, not whether anything changed: "ABC"
            // to "AC" and "ABC" to "CAB" both give false.
            QVERIFY2(m.incrementalUpdateFromRows(lettered(c.after)) == (c.inserts > 0), c.what);
            QVERIFY2(letters(m) == c.after, c.what);
            QVERIFY2(inserted.count() == c.inserts, c.what);
            QVERIFY2(moved.count() == c.moves, c.what);
            QVERIFY2(changed.isEmpty(), c.what);
        }
    }

    void mergeKeepsAuthorsAndFollowsFlags()
    {
        DisGuildEmoji owner(nullptr);
        TableModel m(&owner);
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVector<Row> rows = lettered("AB");
        rows[0].authorId = F::Admin;
        m.incrementalUpdateFromRows(rows);
        QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);

        // A store merge knows no author; another author never replaces one.
        rows[0].authorId = FlakeId();
        // Row 1 had no author so far, so this one is taken over. Only an author already known is
        // kept.
        rows[1].authorId = F::Mod;
        m.incrementalUpdateFromRows(rows);
        QCOMPARE(m.rows()[0].authorId, F::Admin);
        QCOMPARE(m.rows()[1].authorId, F::Mod);
        rows[0].authorId = F::Owner;
        rows[0].name = QStringLiteral("renamed");
        rows[1].managed = true;
        rows[1].animated = true;
        // Drops the signal that may have come from filling in the author of row 1, leaving only
        // the effects of the next merge.
        changed.clear();
        m.incrementalUpdateFromRows(rows);
        QCOMPARE(m.rows()[0].authorId, F::Admin);
        QCOMPARE(m.rows()[0].name, QStringLiteral("renamed"));
        QVERIFY(m.rows()[1].managed && m.rows()[1].animated);
        QStringList cells;
        // The first argument of dataChanged is the top left index of the changed range, so each
        // entry reads as "row,column".
        for (const auto& args : changed)
            cells << QStringLiteral("%1,%2").arg(args[0].toModelIndex().row()).arg(args[0].toModelIndex().column());
        // The new name shows in column 1 of row 0. In row 1 the managed flag also shows in column
        // 1, as the icon, and the animated flag in column 4. The author that was refused for row 0
        // causes no signal.
        QCOMPARE(cells, QStringList({"0,1", "1,1", "1,4"}));
        QVERIFY(m.data(m.index(1, 1), Qt::DecorationRole).isValid());
    }

    void fetchedFlagsReplaceStoredOnes()
    {
        openAs(F::Mod);
        // The service now reports "wave" as managed by an integration.
        QByteArray reply = FetchReply;
        // The pattern includes the name, so the flag is changed for "wave" alone; three other
        // elements also have "managed" set to false or "false".
        reply.replace(R"("name": "wave", "managed": false)", R"("name": "wave", "managed": true)");
        DreadJsonTree tree(reply);
        QVERIFY(!tree.res.failed);
        // Feeds the parsed list straight into the model, so the server's route and request counts
        // stay as they were.
        model()->updateRowsFromFetch(&tree.ctx, tree.res.root.list);
        QVERIFY(!(model()->flags(cell(F::WaveEmoji, 1)) & Qt::ItemIsEditable));
        QVERIFY(model()->data(cell(F::WaveEmoji, 1), Qt::DecorationRole).isValid());
        QVERIFY(model()->flags(cell(F::SupportEmoji, 1)) & Qt::ItemIsEditable);
        // A store merge keeps what the store says: the support emoji is its own.
        f->store->exec("update emoji set managed = 1 where id = 790000000000007301");
        f->emitChanges(DisChangeBuilder().add(DisChange::GuildEmojisChanged, F::Guild));
        // Now "wave" and "sub_hype" are managed, "support_only" is the one regular emoji left and
        // "party_blob" is still the animated one.
        QCOMPARE(counts(), QStringList({"1 regular emoji", "1 animated emoji", "2 managed emoji"}));
        QVERIFY(model()->flags(cell(F::SupportEmoji, 1)) & Qt::ItemIsEditable);
        QCOMPARE(model()->data(cell(F::SupportEmoji, 2)).toString(), QStringLiteral("mod #0003"));
    }

    void renameWaitsForTheChangeSet()
    {
        openAs(F::Mod);
        // True means that the rename was taken up, not that the row has changed; the old name is
        // still shown further down.
        QVERIFY(model()->setData(cell(F::WaveEmoji, 1), QStringLiteral("new_name")));
        // A managed emoji and a column other than the name are both turned down by setData itself,
        // whatever the flags told the view.
        QVERIFY(!model()->setData(cell(F::ManagedEmoji, 1), QStringLiteral("other_name")));
        QVERIFY(!model()->setData(cell(F::WaveEmoji, 2), QStringLiteral("other_name")));
        QTRY_COMPARE(f->http().requestCount("PATCH", emojiPath(F::WaveEmoji)), 1);
        // A count of zero says something only after earlier requests have had the chance to
        // arrive, so this comes before the checks for stray ones.
        QVERIFY(f->syncRequests(F::Mod));
        QCOMPARE(f->http().requestCount("PATCH", emojiPath(F::ManagedEmoji)), 0);
        for (const auto& r : f->http().requests()) {
            // The body holds the name and nothing else, so a rename does not touch the roles an
            // emoji is restricted to.
            if (r.method == "PATCH")
                QCOMPARE(r.body, QByteArray(R"({"name":"new_name"})"));
        }
        QCOMPARE(model()->data(cell(F::WaveEmoji, 1)).toString(), QStringLiteral("wave"));
        f->store->exec("update emoji set name = 'new_name' where id = 790000000000007301");
        f->emitChanges(DisChangeBuilder().add(DisChange::GuildEmojisChanged, F::Guild));
        QCOMPARE(model()->data(cell(F::WaveEmoji, 1)).toString(), QStringLiteral("new_name"));
        // The store's change keeps the fetched author.
        QCOMPARE(model()->data(cell(F::WaveEmoji, 2)).toString(), QStringLiteral("admin #0002"));
    }

    void deleteAfterConfirming_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("Confirm") << true;
        QTest::newRow("Cancel") << false;
    }
    void deleteAfterConfirming()
    {
        QFETCH(bool, confirm);
        // Holds the client's pacing timer by name, so that the loop below decides when each
        // further deletion goes out. It has to be set up before the first deletion.
        const NamedTimerHold paceHold(DisGuildOps::RemoveEmojiTimerName);
        openAs(F::Mod);
        select({F::WaveEmoji, F::SupportEmoji, F::AnimatedEmoji});
        action("Delete Emoji")->trigger();
        auto* box = page->findChild<QMessageBox*>();
        QVERIFY(box && box->isVisible() && box->isModal());
        QCOMPARE(box->text(), QStringLiteral("Delete 3 selected emoji?"));
        QCOMPARE(box->iconPixmap().size(), QSize(32, 32));
        // One confirmation at a time; the ids are those of when it opened.
        action("Delete Emoji")->trigger();
        QCOMPARE(page->findChildren<QMessageBox*>().size(), 1);
        // Shrinks the selection to one emoji while the box is open. Three deletions still have to
        // follow, which shows that the ids were taken when the box opened.
        select({F::WaveEmoji});
        QPushButton* confirmButton = childWithText<QPushButton>(box, QStringLiteral("Confirm"));
        QVERIFY(confirmButton);
        (confirm ? confirmButton : box->button(QMessageBox::Cancel))->click();
        if (!confirm) {
            QVERIFY(f->syncRequests(F::Mod));
            QCOMPARE(f->http().requestCount("DELETE", emojiPath(F::WaveEmoji)), 0);
            // Cancelling leaves no pacing timer behind, so nothing is queued for later either.
            QVERIFY(!findTimer(g_disClient, DisGuildOps::RemoveEmojiTimerName));
            return;
        }
        // Last to first, one per firing of the client's pacing timer.
        const QVector<FlakeId> order = {F::AnimatedEmoji, F::SupportEmoji, F::WaveEmoji};
        // The first deletion goes out without a firing, and each firing releases one more. Firing
        // after the first sends "support_only", firing after the second sends "wave". With the
        // third sent the queue is empty and the timer is gone, so the loop ends without a third
        // firing.
        for (int sent = 1; sent <= 3; ++sent) {
            QTRY_COMPARE(f->http().requestCount("DELETE", emojiPath(order[sent - 1])), 1);
            QTimer* pace = findTimer(g_disClient, DisGuildOps::RemoveEmojiTimerName);
            if (sent == 3) {
                QVERIFY(!pace);
                break;
            }
            QVERIFY(pace && pace->isActive());
            QCOMPARE(pace->interval(), 200);
            fire(pace);
        }
        QVERIFY(f->syncRequests(F::Mod));
        // Counts every DELETE below the list's path, so a repeated one or one for another emoji
        // would show up, which the single counts above could miss.
        int deletes = 0;
        for (const auto& r : f->http().requests())
            deletes += r.method == "DELETE" && r.path.startsWith(EmojisPath);
        QCOMPARE(deletes, 3);
        // The rows go with the change set.
        QCOMPARE(model()->rowCount(), 4);
        // Only one of the three is taken out of the store, so just its row goes and three of the
        // four remain, although deletions were sent for the other two as well.
        f->store->exec("delete from emoji_guild where emoji_id = 790000000000007303");
        f->emitChanges(DisChangeBuilder().add(DisChange::GuildEmojisChanged, F::Guild));
        QCOMPARE(rowOf(F::AnimatedEmoji), -1);
        QCOMPARE(model()->rowCount(), 3);
    }

    void addingByPasteAndDrop()
    {
        openAs(F::Mod);
        QVERIFY(!page->findChild<DisEmojiAddDialog*>());

        // A drop of data the dialog would refuse gets the default handling.
        QMimeData text;
        text.setText(QStringLiteral("hello"));
        QDropEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        // Cleared by hand, so that an accepted event afterwards could only be the page's doing.
        refused.setAccepted(false);
        QCoreApplication::sendEvent(page.get(), &refused);
        QVERIFY(!refused.isAccepted());
        QVERIFY(!page->findChild<DisEmojiAddDialog*>());

        QMimeData image;
        image.setImageData(redImage(40, 20));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &image, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent dropped(QPoint(10, 10), Qt::CopyAction, &image, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page.get(), &dropped);
        // The guarded pointer turns null when the dialog is destroyed, which the wait after
        // close() depends on.
        QPointer<DisEmojiAddDialog> dialog = page->findChild<DisEmojiAddDialog*>();
        QVERIFY(dialog && dialog->isVisible() && !dialog->isModal());
        QCOMPARE(dialog->proposedImage().size(), QSize(40, 20));

        // While it is open, a paste, a drag and the button open nothing more.
        QGuiApplication::clipboard()->setImage(redImage(8, 8));
        // Key sequences reach the page's shortcuts only while its window is the active one, and
        // the dialog may have taken that over.
        QApplication::setActiveWindow(page.get());
        QTest::keySequence(page->tableView(), QKeySequence::Paste);
        QDragEnterEvent again(QPoint(10, 10), Qt::CopyAction, &image, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page.get(), &again);
        // The same image was accepted a moment ago; the open dialog is what makes the page decline
        // it now.
        QVERIFY(!again.isAccepted());
        action("Add Emoji…")->trigger();
        QCOMPARE(page->findChildren<DisEmojiAddDialog*>().size(), 1);
        // The size is still that of the dropped image, so the paste did not replace the picture in
        // the open dialog either.
        QCOMPARE(dialog->proposedImage().size(), QSize(40, 20));

        // Closed, the Paste key opens one with the clipboard's image.
        dialog->close();
        // Waits for the dialog to be destroyed and not merely hidden, so that the lookup after the
        // next paste cannot return the old one.
        QTRY_VERIFY(!dialog);
        QApplication::setActiveWindow(page.get());
        QTest::keySequence(page->tableView(), QKeySequence::Paste);
        dialog = page->findChild<DisEmojiAddDialog*>();
        QVERIFY(dialog);
        QCOMPARE(dialog->proposedImage().size(), QSize(8, 8));
    }

    void contextMenuOffersTheEmojiEntries()
    {
        openAs(F::Mod);
        select({F::WaveEmoji});
        const QRect cellRect = page->tableView()->visualRect(cell(F::WaveEmoji, 1));
        // Emitted directly, in place of a right click. The selection decides which entries are
        // offered.
        emit page->tableView()->customContextMenuRequested(cellRect.center());
        auto* menu = page->findChild<QMenu*>();
        QVERIFY(menu);
        QVERIFY(findMenuEntry(menu, QStringLiteral("Add Emoji…")));
        QVERIFY(findMenuEntry(menu, QStringLiteral("Delete Emoji")));
        QVERIFY(findMenuEntry(menu, QStringLiteral("Copy Link to Emoji Image")));
        menu->close();
        select({F::WaveEmoji, F::SupportEmoji});
        emit page->tableView()->customContextMenuRequested(cellRect.center());
        QMenu* second = nullptr;
        for (QMenu* m : page->findChildren<QMenu*>()) {
            // The closed menu may still be a child of the page, so the second one is told apart by
            // its address and by being visible.
            if (m != menu && m->isVisible())
                second = m;
        }
        QVERIFY(second);
        // A link belongs to one image, so the entry is missing once two emoji are selected.
        QVERIFY(!findMenuEntry(second, QStringLiteral("Copy Link to Emoji Image")));
    }

    void withoutTheRight()
    {
        openAs(F::Member);
        QCOMPARE(f->http().requestCount("GET", EmojisPath), 0);
        QVERIFY(!banner()->isHidden());
        QCOMPARE(banner()->text(),
            QStringLiteral("member#0004 does not have permission to manage emojis on this "
                           "server. Full details are not available."));
        // All four rows are there without a request: they come from the store, which knows no
        // authors.
        QCOMPARE(model()->rowCount(), 4);
        QVERIFY(!model()->hasFullDetails());
        for (const Row& r : model()->rows()) {
            QVERIFY(r.authorId.isNull());
            QVERIFY(!(model()->flags(cell(r.id, 1)) & Qt::ItemIsEditable));
        }
        QCOMPARE(counts(), QStringList({"2 regular emoji", "1 animated emoji", "1 managed emoji"}));
        select({F::WaveEmoji});
        QVERIFY(!on("Add Emoji…") && !on("Delete Emoji") && !on("Fetch New Data"));
        // Even without the right setData returns true, so the return value does not show that
        // anything was sent. The count of PATCH requests further down does.
        QVERIFY(model()->setData(cell(F::WaveEmoji, 1), QStringLiteral("sneaky")));

        // Granted through a role: the banner goes and the full list comes.
        f->store->exec("insert into guild_member_role (user_id, role_id) values (4004, 7102)");
        // The store is changed first and announced second, because the page works out the right
        // from the store when the change set arrives.
        f->emitChanges(DisChangeBuilder().add(DisChange::GuildMemberUpdated, F::Guild, F::Member));
        QVERIFY(banner()->isHidden());
        QTRY_VERIFY(!fetchRunning());
        // The only fetch of this test, started by gaining the right and not by the page opening.
        QCOMPARE(f->http().requestCount("GET", EmojisPath), 1);
        QVERIFY(model()->hasFullDetails());
        QCOMPARE(model()->data(cell(F::WaveEmoji, 2)).toString(), QStringLiteral("admin #0002"));
        QVERIFY(on("Add Emoji…"));
        QCOMPARE(f->http().requestCount("PATCH", emojiPath(F::WaveEmoji)), 0);

        // Taken away again: the banner and the store's rows, without authors.
        f->store->exec("delete from guild_member_role where user_id = 4004");
        // Announced as a change of the role and not of the member this time: either kind makes the
        // page work out the right again.
        f->emitChanges(DisChangeBuilder().add(DisChange::RoleUpdated, F::Guild, F::ModRole));
        QVERIFY(!banner()->isHidden());
        QVERIFY(!model()->hasFullDetails());
        // The authors fetched before are given up together with the right, unlike in a plain store
        // merge, which keeps them.
        QVERIFY(model()->data(cell(F::WaveEmoji, 2)).toString().isEmpty());
        QVERIFY(!on("Add Emoji…") && !on("Fetch New Data"));

        // A change set about another guild is ignored.
        f->store->exec("insert into guild_member_role (user_id, role_id) values (4004, 7102)");
        // The role really is back in the store, so working out the right again would hide the
        // banner. Only the foreign guild id in the change set keeps it up.
        f->emitChanges(DisChangeBuilder().add(DisChange::GuildMemberUpdated, FlakeId(7999), F::Member));
        QVERIFY(!banner()->isHidden());
    }
};

MOX_TEST_MAIN(TestDisGuildEmoji)

} // namespace
} // namespace tst_disguildemoji

#include "tst_disguildemoji.moc"
