// The server list editor: its order comes from the store, a drop sends the new
// order, synchronisation shows per row, and the drag payload is not trusted.

#include "DisSocialTestEnv.h"

#include "discord/social/DisUserGuildList.h"
#include "discord/ui/DisListen.h"

#include "support/TestMain.h"
#include <QtCore/QMimeData>
#include <QtTest/QAbstractItemModelTester>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTableView>

namespace tst_disuserguildlist {
namespace {

FlakeId g(int i)
{
    return FlakeId(quint64(700 + i));
}

struct GuildEnv : SocialEnv {
    // Own is a member of g0..g4, positioned in that order.
    bool setUp()
    {
        if (!signIn())
            return false;
        for (int i = 0; i < 5; ++i) {
            store->addGuild(g(i), QStringLiteral("g%1").arg(i));
            store->addMember(g(i), Own);
            position(g(i), i);
        }
        return true;
    }
    void position(FlakeId guild, int pos, FlakeId user = Own)
    {
        store->exec(qPrintable(QStringLiteral("insert or replace into user_guild_position(user_id, guild_id, position) "
                                              "values (%1, %2, %3)")
                                   .arg(user.toString(), guild.toString())
                                   .arg(pos)));
    }
    QStringList settingsRequests() const
    {
        QStringList out;
        for (const auto& r : env.rig.http.requests()) {
            if (r.path.endsWith("/users/@me/settings"))
                out << describe(r);
        }
        return out;
    }
};

QVector<FlakeId> order(const DisUserGuildsTableModel& m)
{
    QVector<FlakeId> out;
    for (int i = 0; i < m.rowCount(); ++i)
        out << m.guildIdForRow(i);
    return out;
}

std::unique_ptr<QMimeData> drag(const DisUserGuildsTableModel& m, std::initializer_list<int> rows)
{
    QModelIndexList indexes;
    for (int r : rows) {
        indexes << m.index(r, 0) << m.index(r, 1);
    }
    return std::unique_ptr<QMimeData>(m.mimeData(indexes));
}

QString positions(std::initializer_list<int> guilds)
{
    QStringList ids;
    for (int i : guilds)
        ids << QStringLiteral("\"%1\"").arg(g(i).toString());
    return QStringLiteral("PATCH /api/v6/users/@me/settings {\"guild_positions\":[%1]}").arg(ids.join(','));
}

class TestDisUserGuildList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dropSendsTheNewOrder()
    {
        GuildEnv e;
        QVERIFY(e.setUp());
        DisUserGuildsTableModel m;
        QAbstractItemModelTester tester(&m);
        m.setUserId(Own);
        QCOMPARE(order(m), (QVector<FlakeId>{g(0), g(1), g(2), g(3), g(4)}));
        QCOMPARE(m.data(m.index(2, 0), Qt::DisplayRole).toString(), QStringLiteral("g2"));
        QCOMPARE(m.data(m.index(2, 1), Qt::UserRole).value<FlakeId>(), g(2));

        // Rows 1 and 3, picked in either order, before row 0.
        for (auto rows : {std::initializer_list<int>{3, 1}, std::initializer_list<int>{1, 3}}) {
            e.env.rig.http.clearRequests();
            auto data = drag(m, rows);
            QVERIFY(m.canDropMimeData(data.get(), Qt::MoveAction, 0, 0, QModelIndex()));
            QVERIFY(m.dropMimeData(data.get(), Qt::MoveAction, 0, 0, QModelIndex()));
            DiscordRig::waitUntil([&] { return !e.settingsRequests().isEmpty(); });
            QCOMPARE(e.settingsRequests(), QStringList{positions({1, 3, 0, 2, 4})});
        }
        // The rows wait for the store.
        QCOMPARE(order(m), (QVector<FlakeId>{g(0), g(1), g(2), g(3), g(4)}));

        // Where they already are, onto a row, or a copy: nothing.
        e.env.rig.http.clearRequests();
        auto data = drag(m, {1, 2});
        QVERIFY(!m.dropMimeData(data.get(), Qt::MoveAction, 1, 0, QModelIndex()));
        QVERIFY(!m.dropMimeData(data.get(), Qt::MoveAction, 3, 0, QModelIndex()));
        QVERIFY(!m.canDropMimeData(data.get(), Qt::MoveAction, -1, -1, m.index(0, 0)));
        QVERIFY(!m.dropMimeData(data.get(), Qt::MoveAction, -1, -1, m.index(0, 0)));
        QVERIFY(!m.dropMimeData(data.get(), Qt::CopyAction, 0, 0, QModelIndex()));
        // A sentinel drop shows that nothing went out before it.
        QVERIFY(m.dropMimeData(drag(m, {4}).get(), Qt::MoveAction, 0, 0, QModelIndex()));
        DiscordRig::waitUntil([&] { return !e.settingsRequests().isEmpty(); });
        QCOMPARE(e.settingsRequests(), QStringList{positions({4, 0, 1, 2, 3})});
    }

    void orderFollowsTheStore()
    {
        GuildEnv e;
        QVERIFY(e.setUp());
        e.store->addGuild(g(9), QStringLiteral("new"));
        e.store->addMember(g(9), Own);
        DisUserGuildsTableModel m;
        QAbstractItemModelTester tester(&m);
        m.setUserId(Own);
        QCOMPARE(order(m), (QVector<FlakeId>{g(9), g(0), g(1), g(2), g(3), g(4)}));

        // Another user's order changes nothing; the own one reloads.
        e.position(g(4), -1);
        e.announce(DisChangeBuilder().add(DisChange::GuildPositionsChanged, FlakeId(43)));
        QCOMPARE(order(m).value(1), g(0));
        e.announce(DisChangeBuilder().add(DisChange::GuildPositionsChanged, Own));
        QCOMPARE(order(m), (QVector<FlakeId>{g(9), g(4), g(0), g(1), g(2), g(3)}));

        // Leaving a guild.
        e.store->exec(qPrintable(QStringLiteral("delete from guild_member where guild_id = %1").arg(g(1).toString())));
        e.announce(DisChangeBuilder().add(DisChange::GuildMemberRemoved, g(1), FlakeId(43)));
        QCOMPARE(m.rowCount(), 6);
        e.announce(DisChangeBuilder().add(DisChange::GuildMemberRemoved, g(1), Own));
        QCOMPARE(order(m), (QVector<FlakeId>{g(9), g(4), g(0), g(2), g(3)}));
    }

    void synchronisationShowsPerRow()
    {
        GuildEnv e;
        QVERIFY(e.setUp());
        DisUserGuildsTableModel m;
        QAbstractItemModelTester tester(&m);
        m.setUserId(Own);
        const auto on = [&] {
            QVector<FlakeId> out;
            for (int i = 0; i < m.rowCount(); ++i) {
                const bool checked = m.data(m.index(i, 1), Qt::CheckStateRole).toInt() == Qt::Checked;
                const bool text = m.data(m.index(i, 1), Qt::DisplayRole).toString() == QStringLiteral("On");
                if (checked != text)
                    return QVector<FlakeId>{FlakeId()};
                if (checked)
                    out << m.guildIdForRow(i);
            }
            return out;
        };
        const QSet<FlakeId> before = g_disClient->synchronizedGuildsForUser(Own);
        g_disClient->includeGuildsForSynchronization(Own, {g(1), g(3)});
        QTRY_VERIFY(on().contains(g(1)) && on().contains(g(3)));
        QVector<FlakeId> expected;
        for (int i = 0; i < 5; ++i) {
            if (i == 1 || i == 3 || before.contains(g(i)))
                expected << g(i);
        }
        QCOMPARE(on(), expected);
    }

    void payloadCountIsNotTrusted_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("ok");
        QTest::newRow("2^31 rows in 12 bytes") << QByteArray::fromHex("80000000"
                                                                      "00000001"
                                                                      "00000002")
                                               << false;
        QTest::newRow("most rows") << QByteArray::fromHex("ffffffff"
                                                          "00000001"
                                                          "00000002")
                                   << false;
        QTest::newRow("one short") << QByteArray::fromHex("00000003"
                                                          "00000001"
                                                          "00000002")
                                   << false;
        QTest::newRow("exact") << QByteArray::fromHex("00000002"
                                                      "00000001"
                                                      "00000002")
                               << true;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void payloadCountIsNotTrusted()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, ok);
        QVector<int> rows;
        QCOMPARE(DisUserGuildsTableModelImpl::readRowList(payload, &rows), ok);
        if (ok)
            QCOMPARE(rows, (QVector<int>{1, 2}));
        QVERIFY(rows.capacity() <= 2);
    }

    void iconsOnlyForPaintedRows()
    {
        GuildEnv e;
        QVERIFY(e.setUp());
        QWidget context;
        DisUserGuildList* list = DisUserGuildList::openUserGuildListEditorWindow(&context);
        QCOMPARE(list->windowTitle(), QStringLiteral("Discord Servers"));
        QCOMPARE(list->ownUserId(), Own);
        QTableView* view = list->view();
        auto* delegate = qobject_cast<DisUserGuildsTableItemDelegate*>(view->itemDelegate());
        QVERIFY(delegate);
        // Room for two rows.
        view->setFixedHeight(view->horizontalHeader()->height() + 2 * view->rowHeight(0) + 2 * view->frameWidth());
        view->grab();
        QCOMPARE(delegate->iconGuilds().size(), 2);
        QCOMPARE(m_icon(list, 0), view->rowHeight(0));
        view->scrollToBottom();
        view->grab();
        QTimer* prune = findTimer(delegate, "pruneTimer");
        QCOMPARE(prune->interval(), 10);
        fire(prune);
        QCOMPARE(delegate->iconGuilds(), (QSet<FlakeId>{g(3), g(4)}));
        QVERIFY(!(list->model()->listenerForRow(0)->params().props & DisListen::GuildProps::Icon));
        QVERIFY(list->model()->listenerForRow(4)->params().props & DisListen::GuildProps::Icon);
        list->close();
    }

private:
    static int m_icon(DisUserGuildList* list, int row) { return list->model()->listenerForRow(row)->params().iconSize; }
};

MOX_TEST_MAIN(TestDisUserGuildList)

} // namespace
} // namespace tst_disuserguildlist

#include "tst_disuserguildlist.moc"
