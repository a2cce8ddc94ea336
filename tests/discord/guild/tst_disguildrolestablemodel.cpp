// The roles table model on the fixture server: who may manage which rows,
// editing cells, merging the store under local edits, and drops.

#include "support/DisGuildFixture.h"

#include "discord/guild/DisGuildRolesTableModel.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QMimeData>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <memory>

namespace tst_disguildrolestablemodel {
namespace {

using F = DisGuildFixture;
using Model = DisGuildRolesTableModel;
using Pairs = QVector<QPair<FlakeId, int>>;

namespace {

// Rows from the top: Admin, Moderator, Support, Colour, Muted, @everyone.
enum Row { AdminRow, ModRow, SupportRow, ColourRow, MutedRow, EveryoneRow };
// The offset is the flag's place among the columns, not its bit: Send Messages is 0x800, bit 11,
// but comes tenth.
constexpr int SendMessagesColumn = Model::FirstFlagColumn + 9;

} // namespace

// These tests drive the model without a page or a view. The rights are handed to it directly, and
// a change on the server is played by writing to the store and calling readFromDatabase(). Edits
// stay in the model on top of the stored roles, and a drop is reported by a signal without moving
// a row.
class TestDisGuildRolesTableModel : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DisGuildFixture> f;
    std::unique_ptr<Model> model;
    // Watches the model's signals and fails the test when they break the rules of Qt item models.
    // Declared after `model` so that it is destroyed first.
    std::unique_ptr<QAbstractItemModelTester> tester;

    void openAs(FlakeId user)
    {
        model = std::make_unique<Model>(nullptr);
        // Attached before the guild is set, so that loading the rows is checked as well.
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
            QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->setGuildId(F::Guild);
        const DisRoles::OwnRights r = DisRoles::readOwnRights(user, F::Guild);
        // The highest role is given as an index counted from the bottom, where @everyone is 0,
        // unlike the Row values, which count from the top.
        model->setUserPermissionsAndHighestRolePos(r.permissions, r.highestRoleFlatIndex, r.owner);
    }

    bool locked(int row) const
    {
        const bool icon = !model->headerData(row, Qt::Vertical, Qt::DecorationRole).isNull();
        // A lock shows in three places that have to agree: the icon in the row header, a grey
        // background in every column, and no cell that can be edited or ticked. An open row needs
        // just one cell that can be changed, since single flags may still be closed to the user.
        bool anyOpen = false;
        bool allGrey = true;
        for (int c = 0; c < Model::MatrixColumns; ++c) {
            const QModelIndex i = model->index(row, c);
            anyOpen = anyOpen || (model->flags(i) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable));
            allGrey = allGrey && model->data(i, Qt::BackgroundRole) == QVariant(QColor(80, 80, 80));
        }
        if (icon != allGrey || icon == anyOpen)
            return false; // inconsistent: fails every expectation below
        return icon;
    }

    // Reads what the name column displays, so local renames are included.
    QStringList names() const
    {
        QStringList out;
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->data(model->index(r, 0)).toString();
        return out;
    }

    void updateStore(const char* sql)
    {
        f->store->exec(sql);
        // The SQL alone does not reach the model; this call merges the new rows under the local
        // edits.
        model->readFromDatabase();
    }

private Q_SLOTS:
    void initTestCase() { MoxGuiIcons::initGlobalData(); }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void init()
    {
        f = std::make_unique<DisGuildFixture>();
        QVERIFY(f->start());
    }

    void cleanup()
    {
        // The tester refers to the model and the model reads the fixture's store, so they go in
        // this order.
        tester.reset();
        model.reset();
        f.reset();
    }

    void lockFollowsTheOwnUsersRights_data()
    {
        QTest::addColumn<quint64>("user");
        QTest::addColumn<bool>("everyoneManagesRoles");
        QTest::addColumn<QString>("lockedRows"); // one character per row, top down
        // Ownership lifts the limit of the top role, so even Admin is open.
        QTest::newRow("owner") << F::Owner.value() << false << "......";
        // A user's own top role is locked, even with Administrator; what lies below it is open.
        QTest::newRow("admin") << F::Admin.value() << false << "X.....";
        QTest::newRow("mod") << F::Mod.value() << false << "XX....";
        // Without Manage Roles, rank does not matter and every row is locked.
        QTest::newRow("member") << F::Member.value() << false << "XXXXXX";
        // A stranger must not pick up @everyone's Manage Roles.
        QTest::newRow("stranger") << F::Stranger.value() << true << "XXXXXX";
    }

    void lockFollowsTheOwnUsersRights()
    {
        QFETCH(quint64, user);
        QFETCH(bool, everyoneManagesRoles);
        QFETCH(QString, lockedRows);
        // This has to be written before openAs(), which reads the rights from the store once. Id
        // 7000 is both the guild and its @everyone role, and the bitwise OR leaves the role's
        // other flags alone.
        if (everyoneManagesRoles)
            f->store->exec("update role set permissions = permissions | 268435456 where id = 7000");
        openAs(FlakeId(user));
        QString seen;
        for (int r = 0; r < model->rowCount(); ++r)
            seen += locked(r) ? QLatin1Char('X') : QLatin1Char('.');
        QCOMPARE(seen, lockedRows);
        // The mod's boxes: only flags it holds (or Administrator's) are open.
        if (FlakeId(user) == F::Mod) {
            QVERIFY(model->flags(model->index(SupportRow, Model::FirstFlagColumn + 1)) & Qt::ItemIsUserCheckable);
            QVERIFY(!(model->flags(model->index(SupportRow, Model::FirstFlagColumn + 5)) & Qt::ItemIsUserCheckable));
            QVERIFY(!model->roleIsManageable(F::ModRole));
            // @everyone can be edited although it can be neither dragged nor deleted.
            QVERIFY(model->roleIsManageable(F::Everyone));
        }
    }

    void editsCells()
    {
        // Built by hand rather than through openAs(), to look at the model before it has a guild.
        // No rights are set either, and a model in that state leaves its rows open.
        model = std::make_unique<Model>(nullptr);
        // A local tester, which is gone at the end of this function, before cleanup() destroys the
        // model.
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model->columnCount(), 33);
        // The columns are fixed, while rows come with a guild.
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(model->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Create Instant Invite"));
        QCOMPARE(model->headerData(32, Qt::Horizontal).toString(), QStringLiteral("Manage Emojis"));
        model->setGuildId(F::Guild);
        QCOMPARE(names(), QStringList({"Admin", "Moderator", "Support", "Colour", "Muted", "@everyone"}));
        // Created after the guild is set, so that loading is not counted.
        QSignalSpy modified(model.get(), &Model::modifiedRolesChanged);

        const QModelIndex name = model->index(SupportRow, 0);
        // A name of nothing but blanks is refused. The count of 1 further down shows that the
        // refusal emitted nothing.
        QVERIFY(!model->setData(name, QStringLiteral("   ")));
        // Blanks around a name are cut off before it is stored.
        QVERIFY(model->setData(name, QStringLiteral("  x ")));
        QCOMPARE(model->data(name).toString(), QStringLiteral("x"));
        // Italics mark a name that differs from the stored one.
        QCOMPARE(model->data(name, Qt::FontRole).value<QFont>().italic(), true);
        QCOMPARE(model->headerData(SupportRow, Qt::Vertical).toString(), QStringLiteral("x"));
        QCOMPARE(modified.count(), 1);

        const QModelIndex colour = model->index(ColourRow, 1);
        QVERIFY(model->setData(colour, QColor(0, 0, 0)));
        QCOMPARE(model->data(colour, Qt::EditRole).value<QColor>(), QColor(1, 1, 1));
        // Text is accepted too, when it can be read as a colour.
        QVERIFY(model->setData(colour, QStringLiteral("#00ff00")));
        QCOMPARE(model->data(colour, Qt::EditRole).value<QColor>(), QColor(0, 255, 0));
        // Text that is not a colour is not refused but clears the colour: the cell then displays
        // "None" and its edit value is null.
        QVERIFY(model->setData(colour, QStringLiteral("no colour at all")));
        QCOMPARE(model->data(colour).toString(), QStringLiteral("None"));
        QVERIFY(model->data(colour, Qt::EditRole).isNull());

        const QModelIndex send = model->index(MutedRow, SendMessagesColumn);
        QVERIFY(model->setData(send, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(model->data(send, Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(model->data(send).toString(), QStringLiteral("Yes"));
        // Bold marks a changed flag. The neighbour in the same row stays plain, so the mark
        // belongs to the cell and not to the role.
        QVERIFY(model->data(send, Qt::FontRole).value<QFont>().bold());
        QVERIFY(!model->data(model->index(MutedRow, SendMessagesColumn + 1), Qt::FontRole).value<QFont>().bold());
        // Support has a new name, Colour has lost its colour and Muted has gained a flag. Several
        // edits to one role count once.
        QCOMPARE(model->modifiedRoles().size(), 3);

        model->clearModifications();
        QVERIFY(model->modifiedRoles().isEmpty());
        QCOMPARE(model->data(name).toString(), QStringLiteral("Support"));

        // The single column is for display: names and colours cannot be edited there, and the
        // role's colour moves into the decoration of the name cell.
        model->setColumnMode(Model::Single);
        QCOMPARE(model->columnCount(), 1);
        QVERIFY(!model->setData(name, QStringLiteral("y")));
        QVERIFY(!model->setData(model->index(ColourRow, 0), QColor(Qt::red)));
        QCOMPARE(model->data(model->index(ColourRow, 0), Qt::DecorationRole).value<QColor>(), QColor(0x9b, 0x59, 0xb6));
        QVERIFY(model->modifiedRoles().isEmpty());
    }

    void mergesTheStoreUnderLocalEdits()
    {
        openAs(F::Owner);
        QSignalSpy modified(model.get(), &Model::modifiedRolesChanged);
        QVERIFY(model->setData(model->index(SupportRow, SendMessagesColumn), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(model->setData(model->index(MutedRow, 0), QStringLiteral("Quiet")));
        // One signal for each successful edit.
        QCOMPARE(modified.count(), 2);

        // Another moderator renames Support and gives it Kick Members: the
        // local flag stays, everything else follows the server.
        updateStore("update role set name = 'Helpers', permissions = 2 where id = 7103");
        DisRoles::Role stored, edited;
        QVERIFY(model->getModelRoleData(F::SupportRole, &stored, &edited));
        QCOMPARE(edited.name, QStringLiteral("Helpers"));
        // Edits to permissions are merged flag by flag: the server's new 0x2 is taken over and the
        // local 0x800 is put on top, which gives 2050.
        QCOMPARE(quint32(edited.permissions), quint32(0x2 | 0x800));
        // The name is no longer a difference, because the edited copy took over the server's. The
        // plain font checked below follows from that.
        QCOMPARE(DisRoles::makeRoleDiff(stored, edited), DisRoles::RoleDiff(DisRoles::DiffPermissions));
        QVERIFY(model->data(model->index(SupportRow, 0), Qt::FontRole).value<QFont>() == QFont());

        // A server rename of a locally renamed role keeps the local name.
        updateStore("update role set name = 'Silenced' where id = 7105");
        QCOMPARE(model->data(model->index(MutedRow, 0)).toString(), QStringLiteral("Quiet"));

        // The server catching up with the edit empties the diff.
        modified.clear();
        // 2050 is 2 + 2048, exactly the merged value, so nothing is left to send for Support and
        // its modification is dropped with one signal.
        updateStore("update role set permissions = 2050 where id = 7103");
        QCOMPARE(modified.count(), 1);
        // Muted, still renamed to "Quiet", is the one that remains.
        QCOMPARE(model->modifiedRoles().size(), 1);

        // Deleted while edited: the row goes, and so does the modification.
        modified.clear();
        updateStore("delete from role where id = 7105");
        QCOMPARE(names(), QStringList({"Admin", "Moderator", "Helpers", "Colour", "@everyone"}));
        // Losing a modification along with its role is announced like any other change to the set.
        QCOMPARE(modified.count(), 1);
        QVERIFY(model->modifiedRoles().isEmpty());

        // New roles land in their place; moved ones move.
        f->store->addRole(F::Guild, FlakeId(7106), QStringLiteral("New"), 0, 3);
        // Position 6 puts Colour above Admin. The single read below has to handle this move and
        // the insertion of New together.
        f->store->exec("update role set position = 6 where id = 7104");
        model->readFromDatabase();
        QCOMPARE(names(), QStringList({"Colour", "Admin", "Moderator", "Helpers", "New", "@everyone"}));
    }

    void dropsTurnIntoPositions_data()
    {
        QTest::addColumn<QVector<int>>("positions"); // stored, top down; @everyone's id is the guild's
        QTest::addColumn<int>("from");
        // The row in front of which the role is dropped, counted while the dragged role is still
        // in its old place.
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("topRow");    // the mover's top role, from the top; -1 for the owner
        QTest::addColumn<QString>("pairs"); // "row:number" by old row, bottom-up
        // All stored at 1: numbered against the stored positions, A and B
        // move too, else D would end above them.
        QTest::newRow("equal positions") << QVector<int>{1, 1, 1, 1, 0} << 3 << 2 << -1 << "3:2 1:3 0:4";
        // The new order is 2, 0, 1, 3. From the bottom, row 3 keeps 1 and is left out, row 1 gets
        // 2, row 0 gets 3 and row 2 gets 4.
        QTest::newRow("third to the top") << QVector<int>{4, 3, 2, 1, 0} << 2 << 0 << -1 << "1:2 0:3 2:4";
        // The order stays as it is, so no pairs are expected and no signal either.
        QTest::newRow("to its own place") << QVector<int>{4, 3, 2, 1, 0} << 2 << 2 << -1 << "";
        // A mover below the owner names none of the roles at or above their
        // own top role, which the service would refuse the whole list for.
        QTest::newRow("below the mover's top role") << QVector<int>{5, 4, 1, 1, 0} << 3 << 2 << 1 << "3:2";
    }

    void dropsTurnIntoPositions()
    {
        QFETCH(QVector<int>, positions);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, topRow);
        QFETCH(QString, pairs);
        const FlakeId guild(7600);
        f->store->addGuild(guild, QStringLiteral("Drops"), QString(), F::Owner);
        f->store->addMember(guild, F::Owner);
        QVector<FlakeId> ids;
        for (int i = 0; i < positions.size(); ++i) {
            // The last role is @everyone and takes the id of the guild; the others count up from
            // 7601.
            const bool last = i == positions.size() - 1;
            ids.append(last ? guild : FlakeId(7601 + quint64(i)));
            f->store->addRole(guild, ids.last(), QStringLiteral("R%1").arg(i), 0, positions[i]);
        }
        model = std::make_unique<Model>(nullptr);
        model->setGuildId(guild);
        // The owner needs neither flags nor a top role. For the others the row is turned into an
        // index from the bottom: with 5 roles and topRow 1 that is 5 - 1 - 1 = 3.
        if (topRow < 0)
            model->setUserPermissionsAndHighestRolePos(DisPerms::Flag(0), -1, true);
        else
            model->setUserPermissionsAndHighestRolePos(DisPerms::ManageRoles, positions.size() - 1 - topRow, false);
        QVector<Pairs> dragged;
        connect(model.get(), &Model::rolesDraggedToNewPositions, this, [&](const Pairs& p) { dragged.append(p); });
        std::unique_ptr<QMimeData> mime(model->mimeData({model->index(from, 0)}));
        QVERIFY(model->canDropMimeData(mime.get(), Qt::MoveAction, to, -1, QModelIndex()));
        // A drop that changes nothing is still accepted; it just emits no signal.
        QVERIFY(model->dropMimeData(mime.get(), Qt::MoveAction, to, -1, QModelIndex()));
        QStringList seen;
        // Ids are turned back into old row numbers to compare with the table. No signal leaves the
        // list empty, which joins to the empty string.
        if (!dragged.isEmpty()) {
            for (const auto& p : dragged.first())
                seen << QStringLiteral("%1:%2").arg(ids.indexOf(p.first)).arg(p.second);
        }
        QCOMPARE(seen.join(QLatin1Char(' ')), pairs);
        QCOMPARE(dragged.size(), pairs.isEmpty() ? 0 : 1);
        // Rows wait for the server.
        QCOMPARE(model->roleIdAtIndex(model->index(from, 0)), ids[from]);
    }

    void refusesDropsOutsideTheUsersReach()
    {
        openAs(F::Mod);
        QSignalSpy dragged(model.get(), &Model::rolesDraggedToNewPositions);
        // Muted lies below the mod's top role and may be dragged, so the refusals below are due to
        // the target alone.
        std::unique_ptr<QMimeData> mime(model->mimeData({model->index(MutedRow, 0)}));
        struct Case {
            int row;
            QModelIndex parent;
        } refused[] = {
            {EveryoneRow + 1, QModelIndex()},  // after @everyone
            {-1, model->index(SupportRow, 0)}, // onto a role
            {ModRow, QModelIndex()},           // at the mover's top role
            {AdminRow, QModelIndex()},         // above it
        };
        for (const Case& c : refused) {
            // Both functions are asked, because dropMimeData() has to refuse by itself and not
            // rely on an earlier canDropMimeData().
            QVERIFY(!model->canDropMimeData(mime.get(), Qt::MoveAction, c.row, -1, c.parent));
            QVERIFY(!model->dropMimeData(mime.get(), Qt::MoveAction, c.row, -1, c.parent));
        }
        // The target is a good one; it is the copy action that is refused.
        QVERIFY(!model->canDropMimeData(mime.get(), Qt::CopyAction, SupportRow, -1, QModelIndex()));
        QCOMPARE(dragged.size(), 0);
        // The gap directly below the mod's own role is the highest place the mod can drop to. The
        // same data that was refused above now goes through.
        QVERIFY(model->dropMimeData(mime.get(), Qt::MoveAction, SupportRow, -1, QModelIndex()));
        QCOMPARE(dragged.size(), 1);
        // Locked rows and @everyone cannot be picked up.
        QVERIFY(!(model->flags(model->index(ModRow, 0)) & Qt::ItemIsDragEnabled));
        QVERIFY(!(model->flags(model->index(EveryoneRow, 0)) & Qt::ItemIsDragEnabled));
        // The counterpart to the two checks above: an open row other than @everyone can be
        // dragged.
        QVERIFY(model->flags(model->index(MutedRow, 0)) & Qt::ItemIsDragEnabled);
    }
};

MOX_TEST_MAIN(TestDisGuildRolesTableModel)

} // namespace
} // namespace tst_disguildrolestablemodel

#include "tst_disguildrolestablemodel.moc"
