// The role picker on the fixture server: its rows, what it paints, and how
// it follows role changes.

#include "support/DisGuildFixture.h"

#include "discord/guild/DisGuildRolesList.h"

#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <memory>

namespace tst_disguildroleslist {
namespace {

using F = DisGuildFixture;
using DisGuildRolesListImpl::Vis;

namespace {

QVector<FlakeId> keys(DisGuildRolesList* list)
{
    QVector<FlakeId> out;
    for (const auto& row : list->listView()->visibleItems())
        out.append(row.first);
    return out;
}

QString nameOf(DisGuildRolesList* list, FlakeId role)
{
    QSharedPointer<Vis> vis;
    return list->listView()->itemVis(role, &vis) ? vis->name : QStringLiteral("(not mapped)");
}

// The middle of the swatch of the row at `index`.
QColor swatchPixel(DisGuildRolesList* list, int index)
{
    const QImage img = list->listView()->viewport()->grab().toImage();
    const int h = list->listView()->_rowHeight;
    return img.pixelColor(2 + h / 2, index * h + h / 2);
}

} // namespace

class TestDisGuildRolesList : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DisGuildFixture> f;
    std::unique_ptr<DisGuildRolesList> list;

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<DisGuildFixture>();
        QVERIFY(f->start());
        list = std::make_unique<DisGuildRolesList>(nullptr);
        list->resize(240, 300);
        list->show();
        QVERIFY(QTest::qWaitForWindowExposed(list.get()));
    }
    void cleanup()
    {
        list.reset();
        f.reset();
    }

    void nullGuildIsEmpty()
    {
        QVERIFY(keys(list.get()).isEmpty());
        QCOMPARE(list->selectedRole(), FlakeId());
        f->emitChanges(DisChangeBuilder().add(DisChange::RoleCreated, F::Guild, F::AdminRole).overflow());
        QVERIFY(keys(list.get()).isEmpty());
    }

    void rowsAndSelection()
    {
        list->setGuildId(F::Guild);
        QCOMPARE(keys(list.get()),
            QVector<FlakeId>({F::AdminRole, F::ModRole, F::SupportRole, F::ColourRole, F::MutedRole, F::Everyone}));
        QCOMPARE(nameOf(list.get(), F::ModRole), QStringLiteral("Moderator"));
        QCOMPARE(list->listView()->_rowHeight, list->listView()->fontMetrics().height() + 4);
        QCOMPARE(swatchPixel(list.get(), 1), QColor(0x34, 0x98, 0xdb));
        // No colour leaves the swatch's place empty.
        QCOMPARE(swatchPixel(list.get(), 2), list->listView()->viewport()->palette().color(QPalette::Base));

        QSignalSpy changed(list.get(), &DisGuildRolesList::selectionChanged);
        const int h = list->listView()->_rowHeight;
        QTest::mouseClick(list->listView()->viewport(), Qt::LeftButton, {}, QPoint(40, 3 * h + h / 2));
        QCOMPARE(list->selectedRole(), F::ColourRole);
        QVERIFY(changed.count() >= 1);

        // The selected role goes away with its row.
        f->store->exec("delete from role where id = 7104");
        f->emitChanges(DisChangeBuilder().add(DisChange::RoleDeleted, F::Guild, F::ColourRole));
        QCOMPARE(keys(list.get()).size(), 5);
        QCOMPARE(list->selectedRole(), FlakeId());
    }

    void followsRoleChanges()
    {
        list->setGuildId(F::Guild);
        // A role the store gains without telling: shows only after a reload.
        f->store->addRole(F::Guild, FlakeId(7106), QStringLiteral("Quiet"), 0x00ff00, 6);

        // A recolour repaints its row and reloads nothing.
        f->store->exec("update role set color = 16711680 where id = 7102");
        f->emitChanges(DisChangeBuilder().add(DisChange::RoleUpdated, F::Guild, F::ModRole));
        QCOMPARE(swatchPixel(list.get(), 1), QColor(255, 0, 0));
        QCOMPARE(keys(list.get()).size(), 6);
        // Another guild's role changes nothing.
        f->emitChanges(DisChangeBuilder().add(DisChange::RoleCreated, FlakeId(7999), FlakeId(7106)));
        QCOMPARE(keys(list.get()).size(), 6);

        // Created or deleted roles reload the list.
        f->emitChanges(DisChangeBuilder().add(DisChange::RoleCreated, F::Guild, FlakeId(7106)));
        QCOMPARE(keys(list.get()).first(), FlakeId(7106));
        f->store->exec("delete from role where id = 7106");
        f->emitChanges(DisChangeBuilder().add(DisChange::RoleDeleted, F::Guild, FlakeId(7106)));
        QCOMPARE(keys(list.get()).first(), F::AdminRole);

        // An overflowing set re-reads the visible rows.
        f->store->exec("update role set name = 'Helpers' where id = 7103");
        f->emitChanges(DisChangeBuilder().overflow());
        QCOMPARE(nameOf(list.get(), F::SupportRole), QStringLiteral("Helpers"));
    }

    void missingRoleRowShowsDots()
    {
        // A member's role list can name a role whose row is gone.
        list->setGuildId(F::Guild);
        f->store->exec("delete from role where id = 7101");
        f->store->exec("update role set name = 'Boss' where id = 7102");
        f->emitChanges(DisChangeBuilder().add(DisChange::RoleUpdated, F::Guild, F::AdminRole));
        QCOMPARE(nameOf(list.get(), F::AdminRole), QStringLiteral("..."));
        QCOMPARE(swatchPixel(list.get(), 0), list->listView()->viewport()->palette().color(QPalette::Base));
        // Only the updated row was read again.
        QCOMPARE(nameOf(list.get(), F::ModRole), QStringLiteral("Moderator"));
    }
};

MOX_TEST_MAIN(TestDisGuildRolesList)

} // namespace
} // namespace tst_disguildroleslist

#include "tst_disguildroleslist.moc"
