// The games window (listing, garbage filter, players of a game) and the game
// status dialog, whose game reaches the gateway of the account it was opened for.

#include "DisSocialTestEnv.h"

#include "discord/social/DisGameActivity.h"
#include "discord/ui/DisMembersListView.h"

#include "support/TestMain.h"
#include <QtCore/QSortFilterProxyModel>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/qtest_gui.h>
#include <QtWidgets/QAction>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>

namespace tst_disgameactivity {
namespace {

// Id of a second own account, used beside Own. The status dialog test gives it a session, so two
// gateway connections are open at once.
const FlakeId Second(43);

// Writes the user's game_name column with a plain UPDATE, which changes nothing for an id without
// a row, so the user has to be added first. A failed QVERIFY here leaves this helper and not the
// calling test, which runs on with the failure recorded.
void setGame(DisStoreFixture* store, FlakeId user, const QString& game)
{
    QString value = game;
    // Inside an SQL literal a quote is written twice: It's goes in as 'It''s'. A null QString is
    // formatted as '', so it stores an empty text and not an SQL NULL.
    value.replace(QLatin1Char('\''), QStringLiteral("''"));
    QVERIFY(
        store->tryExec(QStringLiteral("update user set game_name = '%1' where id = %2").arg(value, user.toString())));
}

// Reads column 0 through the model it is given, so with the view's proxy the garbage filter
// counts. The result is sorted here to make comparisons independent of the view's own order.
QStringList shownGames(QAbstractItemModel* m)
{
    QStringList out;
    for (int i = 0; i < m->rowCount(); ++i)
        out << m->index(i, 0).data().toString();
    // QStringList sorts case-sensitively by default, with capitals ahead of small letters. That is
    // why the expected list below reads Chess, Dota 2, a, the game.
    out.sort();
    return out;
}

// The game presences (op 3) sent on the connection of `token`.
QVector<QJsonObject> presencesOn(const LoopbackGateway& gw, const QString& token)
{
    QVector<QJsonObject> out;
    const auto connections = gw.connections();
    // A frame names its connection but not its account, so the token is looked up in the
    // connection list. The frames accumulate until clearFrames, and a caller that wants to count
    // new ones clears them first.
    for (const auto& f : gw.framesWithOp(3)) {
        if (connections.value(f.connection).token == token)
            out.append(f.d());
    }
    return out;
}

class TestDisGameActivity : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row pairs a name with the answer expected from looksLikeGame. Several rows come in near
    // pairs that differ in one property, so that a failing row points at one rule of the filter.
    void garbageFilter_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("shown");
        QTest::newRow("one character") << "a" << false;
        // This and the next row are the two sides of the upper limit: 40 characters pass and 41 do
        // not.
        QTest::newRow("41 characters") << QString(41, QLatin1Char('x')) << false;
        QTest::newRow("40 characters") << QString(40, QLatin1Char('x')) << true;
        QTest::newRow("leading space") << " Minecraft" << false;
        QTest::newRow("hash") << "#tag" << false;
        QTest::newRow("bang") << "!x" << false;
        QTest::newRow("Watching") << "Watching TV" << false;
        // This and the next row differ only in case and get opposite answers, so the filter must
        // not fold case for this word.
        QTest::newRow("the") << "the game" << false;
        QTest::newRow("The") << "The Game" << true;
        QTest::newRow("WITH") << "WITH friends" << false;
        // Two emoji take four UTF-16 units, the same as the four Cyrillic letters accepted below.
        // The QString length is therefore not what rejects them.
        QTest::newRow("emoji") << QString::fromUtf8("🎮🎮") << false;
        // Letters and spaces alone do not make a name: here no letter stands next to another. The
        // space itself is no ground for refusal, as Dota 2 shows.
        QTest::newRow("spaced letters") << "a b c" << false;
        QTest::newRow("digits") << "Dota 2" << true;
        QTest::newRow("cyrillic") << QString::fromUtf8("Дота") << true;
        QTest::newRow("katakana") << QString::fromUtf8("ゲーム") << true;
        // An ordinary word of eight letters is still refused, while Cyrillic and katakana pass.
        // The filter therefore does not accept just any Unicode letter.
        QTest::newRow("greek script") << QString::fromUtf8("Παιχνίδι") << false;
    }

    void garbageFilter()
    {
        QFETCH(QString, name);
        QFETCH(bool, shown);
        QCOMPARE(DisGameActivityImpl::looksLikeGame(name), shown);
    }

    // Fills the store before the window is built, then follows the list through the garbage
    // switch, a refresh and a selection. The steps build on each other: the late player added for
    // the refresh is expected again in the detail pane.
    void windowListsGamesAndPlayers()
    {
        SocialEnv e;
        QVERIFY(e.signIn());
        const QStringList games{"Dota 2", "a", "the game", "Chess"};
        // Six users share four games by i % 4. Users 200 and 204 get Dota 2, 201 and 205 get a,
        // 202 gets the game and 203 gets Chess, so Dota 2 starts with two players.
        for (int i = 0; i < 6; ++i) {
            const FlakeId user(quint64(200 + i));
            e.store->addUser(user, QStringLiteral("p%1").arg(i));
            setGame(e.store.get(), user, games.at(i % games.size()));
        }
        e.store->addUser(FlakeId(300), QStringLiteral("idle")); // no game
        setGame(e.store.get(), FlakeId(301), QString());

        DisGameActivityView view(nullptr);
        view.resize(500, 300);
        view.show();
        QAbstractItemModel* shownModel = view.table()->model();
        auto* proxy = qobject_cast<QSortFilterProxyModel*>(shownModel);
        // The tester watches the source model for the rest of the test, which covers the changes
        // made by the refresh. It is declared after the view and so is destroyed before it.
        QAbstractItemModelTester tester(proxy->sourceModel());
        QCOMPARE(shownGames(shownModel), (QStringList{"Chess", "Dota 2"}));
        QCOMPARE(view.table()->horizontalHeader()->sectionSize(1), 70);
        // Until a header is clicked: by name, descending.
        QCOMPARE(shownModel->index(0, 0).data().toString(), QStringLiteral("Dota 2"));
        QCOMPARE(shownModel->index(1, 0).data().toString(), QStringLiteral("Chess"));
        QCOMPARE(proxy->sourceModel()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Players"));

        // setChecked emits toggled but not triggered, so the window has to react to the changed
        // state and not to a click.
        view.showGarbageAction()->setChecked(true);
        QCOMPARE(shownGames(shownModel), (QStringList{"Chess", "Dota 2", "a", "the game"}));
        view.showGarbageAction()->setChecked(false);

        // Counts; new players appear on Refresh only.
        const auto countOf = [&](const QString& game) {
            for (int i = 0; i < shownModel->rowCount(); ++i) {
                if (shownModel->index(i, 0).data().toString() == game)
                    return shownModel->index(i, 1).data().toInt();
            }
            // Minus one means that the game has no row, which keeps a missing game apart from a
            // row with a zero count.
            return -1;
        };
        QCOMPARE(countOf(QStringLiteral("Dota 2")), 2);
        e.store->addUser(FlakeId(310), QStringLiteral("late"));
        setGame(e.store.get(), FlakeId(310), QStringLiteral("Dota 2"));
        // The store already holds the third player, yet the shown count must still be two. Without
        // this check the later three could not be credited to the refresh.
        QCOMPARE(countOf(QStringLiteral("Dota 2")), 2);
        view.refreshAction()->trigger();
        QCOMPARE(countOf(QStringLiteral("Dota 2")), 3);

        // The selected game's players, exactly; no selection empties the pane.
        int dota = -1;
        // The row is looked up by name after the refresh, since sorting and filtering decide where
        // it stands.
        for (int i = 0; i < shownModel->rowCount(); ++i) {
            if (shownModel->index(i, 0).data().toString() == QStringLiteral("Dota 2"))
                dota = i;
        }
        view.table()->selectRow(dota);
        QVector<FlakeId> players = view.detail()->list()->userIds();
        // The order of the players is not part of this test. Users 200 and 204 come from the loop
        // and 310 from the refresh.
        std::sort(players.begin(), players.end());
        QCOMPARE(players, (QVector<FlakeId>{FlakeId(200), FlakeId(204), FlakeId(310)}));
        QCOMPARE(view.detail()->gameName(), QStringLiteral("Dota 2"));
        view.table()->clearSelection();
        QVERIFY(view.detail()->list()->userIds().isEmpty());
    }

    void dialogEnablesOkOnlyForAChange()
    {
        SocialEnv e;
        QVERIFY(e.signIn());
        e.store->addUser(FlakeId(200), QStringLiteral("p"));
        DisGameStatusEditDialog dialog(nullptr);
        QCOMPARE(dialog.lineEdit()->placeholderText(), QStringLiteral("Game Name"));
        dialog.setUserId(FlakeId(200));
        QVERIFY(dialog.lineEdit()->text().isEmpty());
        QVERIFY(!dialog.okButton()->isEnabled());
        // Typing two characters and deleting both returns the field to its starting text. OK must
        // go off again, so it depends on comparing the text with the start and not on whether a
        // key was pressed.
        QTest::keyClicks(dialog.lineEdit(), QStringLiteral("Go"));
        QVERIFY(dialog.okButton()->isEnabled());
        QTest::keyClick(dialog.lineEdit(), Qt::Key_Backspace);
        QTest::keyClick(dialog.lineEdit(), Qt::Key_Backspace);
        QVERIFY(!dialog.okButton()->isEnabled());
    }

    void dialogSendsTheGameOnItsAccount()
    {
        SocialEnv e;
        QVERIFY(e.signIn());
        // A second own account (the manager connects only one; the client takes more).
        QVERIFY(e.env.rig.identifySession(Second, QStringLiteral("second-token")));
        // The session opens its connection asynchronously. Both must be up before the test goes
        // on, as presences are told apart by the connection they arrive on.
        QTRY_COMPARE(e.env.rig.gateway.openConnectionCount(), 2);
        const QString ownToken = QStringLiteral("test-account-token");
        // The timer is fetched so that the test can fire it by hand instead of waiting for its
        // interval.
        QTimer* timer = findTimer(g_disManager, "presenceTimer");
        QVERIFY(timer);

        // A set game, cleared and accepted: one presence without a game, on
        // the default account.
        g_disManager->setPlayingGameName(Own, QStringLiteral("Chess"));
        fire(timer);
        QTRY_COMPARE(presencesOn(e.env.rig.gateway, ownToken).size(), 1);
        // Gives the stored user row the same game as the manager, so the dialog opens with Chess
        // in its field.
        setGame(e.store.get(), Own, QStringLiteral("Chess"));
        // Drops the presence that carried Chess. The next count of one then stands for the
        // clearing alone.
        e.env.rig.gateway.clearFrames();
        {
            // The block destroys the dialog before the timer is fired, so the pending change must
            // live on without it.
            DisGameStatusEditDialog dialog(nullptr);
            dialog.setUserId(Own);
            QCOMPARE(dialog.lineEdit()->text(), QStringLiteral("Chess"));
            QTest::keyClick(dialog.lineEdit(), Qt::Key_Delete); // all text is selected
            QVERIFY(dialog.okButton()->isEnabled());
            dialog.okButton()->click();
        }
        // Accepting the dialog does not itself complete the send: the timer must be running, and
        // the presence is expected after it fires.
        QVERIFY(timer->isActive());
        fire(timer);
        QTRY_COMPARE(presencesOn(e.env.rig.gateway, ownToken).size(), 1);
        const QJsonObject cleared = presencesOn(e.env.rig.gateway, ownToken).first();
        QVERIFY(cleared.contains(QStringLiteral("game")));
        // For a missing key QJsonObject gives Undefined, for which isNull is false. The presence
        // therefore has to carry an explicit JSON null.
        QVERIFY(cleared.value(QStringLiteral("game")).isNull());

        // From the second account's menu: its own connection, typed as is.
        e.env.rig.gateway.clearFrames();
        {
            DisGameStatusEditDialog dialog(nullptr);
            dialog.setUserId(Second);
            // The spaces on both sides must survive up to the gateway. The filter of the games
            // window refuses a leading space, but that rule does not apply to what an account
            // sends.
            QTest::keyClicks(dialog.lineEdit(), QStringLiteral(" Go "));
            dialog.okButton()->click();
        }
        fire(timer);
        QTRY_COMPARE(presencesOn(e.env.rig.gateway, QStringLiteral("second-token")).size(), 1);
        const QJsonObject d = presencesOn(e.env.rig.gateway, QStringLiteral("second-token")).first();
        QCOMPARE(d.value(QStringLiteral("game")).toObject().value(QStringLiteral("name")).toString(),
            QStringLiteral(" Go "));
        // A sentinel presence on the default account proves nothing else went there.
        g_disManager->setPreferredUserStatus(Own, DisUserStatusCode::Idle);
        fire(timer);
        // Had the second account's game also gone out here, two presences would be counted. The
        // one that arrives belongs to the status change and still has a null game.
        QTRY_COMPARE(presencesOn(e.env.rig.gateway, ownToken).size(), 1);
        QVERIFY(presencesOn(e.env.rig.gateway, ownToken).first().value(QStringLiteral("game")).isNull());
        QCOMPARE(presencesOn(e.env.rig.gateway, QStringLiteral("second-token")).size(), 1);
        QCOMPARE(g_disManager->playingGameName(Second), QStringLiteral(" Go "));
        // A null id belongs to no account and gives an empty name.
        QCOMPARE(g_disManager->playingGameName(FlakeId()), QString());
    }
};

MOX_TEST_MAIN(TestDisGameActivity)

} // namespace
} // namespace tst_disgameactivity

#include "tst_disgameactivity.moc"
