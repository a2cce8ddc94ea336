// Creating and deleting channels and permission overwrites on the fixture
// server: each sends exactly its requests, and only after confirmation.

#include "support/DisGuildFixture.h"
#include "support/ModalDriver.h"
#include "support/TimerFire.h"
#include "support/WidgetLookup.h"

#include "discord/client/DisClient.h"
#include "discord/client/DisClientGuildOps.h"
#include "discord/guild/DisGuildChannelActions.h"
#include "discord/guild/DisGuildMembersList.h"
#include "discord/guild/DisGuildRolesList.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QTranslator>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "support/TestMain.h"
#include <memory>

namespace tst_disguildchannelactions {
namespace {

using F = DisGuildFixture;
using namespace DisGuildChannelActions;

namespace {

// Works the dialogs that create and delete channels and permission overwrites, then compares what
// reached the fixture server by method, path and body. The requests are kept in order of arrival,
// so tests pick them by index or count them. Deletions go through a confirmation box and are
// spaced by a named timer, which the tests fire themselves. Before a check that nothing was sent,
// the fixture's sync request is made; it is a DELETE of its own and so shows up in the counts for
// that method.
QVector<LoopbackHttpServer::Request> sent(const LoopbackHttpServer& http, const QByteArray& method)
{
    QVector<LoopbackHttpServer::Request> out;
    for (const auto& r : http.requests()) {
        if (r.method == method)
            out.append(r);
    }
    return out;
}

// Keeps the order of the requests, so comparing the result also checks the order of sending.
QStringList pathsOf(const QVector<LoopbackHttpServer::Request>& requests)
{
    QStringList out;
    for (const auto& r : requests)
        out << QString::fromLatin1(r.path);
    return out;
}

// Looks for the button by role because its caption varies, from "Confirm" to "Create Role
// Permission". Returns null if the box has no accept button.
QPushButton* acceptButton(QDialog* dialog)
{
    QDialogButtonBox* box = dialog->findChild<QDialogButtonBox*>();
    for (QAbstractButton* b : box->buttons()) {
        if (box->buttonRole(b) == QDialogButtonBox::AcceptRole)
            return qobject_cast<QPushButton*>(b);
    }
    return nullptr;
}

} // namespace

class TestDisGuildChannelActions : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DisGuildFixture> f;
    // A member because installTranslator() does not take ownership; the object has to last as long
    // as the tests run.
    QTranslator translator;

    // Null when no modal window is open or when it is not a message box, which also serves to wait
    // for a box to close.
    static QMessageBox* openBox() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

private Q_SLOTS:
    void initTestCase()
    {
        MoxGuiIcons::initGlobalData();
        // The translations come from the build directory named in the environment. If loading
        // fails, the directory is printed. Qt takes singular and plural forms from such a file
        // even for English, and the texts compared below use both "1 selected channel permission"
        // and "2 selected channel permissions".
        const QString dir = qEnvironmentVariable("MOXTREL_BUILD_DIR") + QStringLiteral("/translations");
        QVERIFY2(translator.load(QStringLiteral("moxtrel_en.qm"), dir), qPrintable(dir));
        QCoreApplication::installTranslator(&translator);
    }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void init()
    {
        f = std::make_unique<DisGuildFixture>();
        QVERIFY(f->start());
        // Gives #general three overwrites: the moderator role 7102, the muted role 7105 and the
        // admin user 4002. deleteOverwrites() removes them, and createOverwrite() relies on 7102
        // and 4002 being taken already. They are stored before the sign-in.
        f->store->exec("insert into guild_channel_permission (channel_id, target_id, allow, deny, type) values "
                       "(7221, 7102, 0, 0, 0), (7221, 7105, 0, 2048, 0), (7221, 4002, 1024, 0, 1)");
        QVERIFY(f->signInAs(F::Mod));
    }

    void cleanup()
    {
        // Some tests leave dialogs open on purpose; they go before the fixture they were opened
        // on.
        deleteTopLevels();
        f.reset();
    }

    void namesAndIcons()
    {
        QCOMPARE(creationTypeName(TextChannel), QStringLiteral("Text Channel"));
        QCOMPARE(creationTypeName(Category), QStringLiteral("Category"));
        QCOMPARE(permCreationTypeName(UserPermission), QStringLiteral("User"));
        // A number outside the known kinds yields an empty name and a null icon.
        QVERIFY(creationTypeName(ChanCreationType(3)).isEmpty());
        QVERIFY(creationTypeIcon(ChanCreationType(3)).isNull());
        QVERIFY(!creationTypeIcon(VoiceChannel).isNull());
        QVERIFY(!permCreationTypeIcon(RolePermission).isNull());
        QVERIFY(userCanDeleteChannels(F::Mod, {F::GeneralText, F::LoungeVoice}));
        QVERIFY(!userCanDeleteChannels(F::Member, {F::GeneralText}));
        // An empty list gives false, so that there is no delete command with nothing to delete.
        QVERIFY(!userCanDeleteChannels(F::Mod, {}));
        // A null user has no rights.
        QVERIFY(!userCanDeleteChannels(FlakeId(), {F::GeneralText}));
    }

    void createChannel()
    {
        const QByteArray path = "/api/v6/guilds/7000/channels";
        auto* dialog = new DisGuildChannelCreateDialog(nullptr);
        dialog->setParameters(F::Mod, F::Guild, F::ChatCategory, TextChannel);
        // The dialog does not block, so its fields can be typed into from here.
        dialog->show();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Create Channel"));
        QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
        QLineEdit* name = dialog->findChild<QLineEdit*>();
        QPushButton* confirm = acceptButton(dialog);
        QCOMPARE(confirm->text(), QStringLiteral("Confirm"));
        // Two characters are below the minimum of three for a channel name.
        QTest::keyClicks(name, QStringLiteral("My"));
        QVERIFY(!confirm->isEnabled());
        QTest::keyClicks(name, QStringLiteral(" Chan"));
        // The field's validator rewrites while typing: the capitals and the space of "My Chan"
        // never stay in the text.
        QCOMPARE(name->text(), QStringLiteral("my-chan"));
        QVERIFY(confirm->isEnabled());

        // A voice channel keeps what is typed; in "Chat" it names the parent.
        dialog->findChild<QComboBox*>()->setCurrentIndex(VoiceChannel);
        // Typed afresh under the voice rule, so the outcome does not hang on what the text rule
        // made of the first name.
        name->clear();
        QTest::keyClicks(name, QStringLiteral("Lounge 2"));
        QCOMPARE(name->text(), QStringLiteral("Lounge 2"));
        confirm->click();
        QTRY_COMPARE(sent(f->http(), "POST").size(), 1);
        QCOMPARE(sent(f->http(), "POST")[0].path, path);
        // Comparing the whole object also catches fields that should not be there. 7202 is the
        // parent category given above.
        QCOMPARE(QJsonDocument::fromJson(sent(f->http(), "POST")[0].body).object(),
            QJsonObject({{"name", "Lounge 2"}, {"type", 2}, {"parent_id", "7202"}}));

        // A category at the top sends no parent.
        dialog = new DisGuildChannelCreateDialog(nullptr);
        // A null parent must leave "parent_id" out of the body altogether, not send it empty.
        dialog->setParameters(F::Mod, F::Guild, FlakeId(), Category);
        dialog->show();
        QTest::keyClicks(dialog->findChild<QLineEdit*>(), QStringLiteral("Games Area"));
        acceptButton(dialog)->click();
        QTRY_COMPARE(sent(f->http(), "POST").size(), 2);
        QCOMPARE(QJsonDocument::fromJson(sent(f->http(), "POST")[1].body).object(),
            QJsonObject({{"name", "Games Area"}, {"type", 4}}));

        // Cancel and incomplete parameters send nothing.
        dialog = new DisGuildChannelCreateDialog(nullptr);
        dialog->setParameters(F::Mod, F::Guild, FlakeId(), TextChannel);
        // A valid name, so cancelling is the reason nothing is sent.
        QTest::keyClicks(dialog->findChild<QLineEdit*>(), QStringLiteral("nope"));
        dialog->reject();
        dialog = new DisGuildChannelCreateDialog(nullptr);
        dialog->setParameters(FlakeId(), F::Guild, FlakeId(), TextChannel);
        QTest::keyClicks(dialog->findChild<QLineEdit*>(), QStringLiteral("nope"));
        // "nope" would pass as a name; the missing user keeps the button off.
        QVERIFY(!acceptButton(dialog)->isEnabled());
        QVERIFY(f->syncRequests(F::Mod));
        // Still the two from above; the sync is no POST and does not count here.
        QCOMPARE(sent(f->http(), "POST").size(), 2);
    }

    void deleteChannels()
    {
        // One channel is named; Cancel sends nothing.
        ModalDriver driver;
        // The driver is told its answer before the box opens, then presses the button once it
        // appears.
        driver.pressButton(QStringLiteral("Cancel"));
        deleteChannelsWithConfirmation(F::Mod, {F::GeneralText}, nullptr);
        // The answer is given from the event loop, after the call above has returned.
        QTRY_VERIFY(driver.answered());
        QCOMPARE(driver.seen.title, QStringLiteral("Confirm Channel Deletion"));
        QCOMPARE(driver.seen.texts.value(0), QStringLiteral("Delete #general?"));

        // Three are counted; Escape and closing send nothing.
        const QVector<FlakeId> three{F::RulesText, F::GeneralText, F::LooseText};
        deleteChannelsWithConfirmation(F::Mod, three, nullptr);
        // Read straight after the call, so the box must open without blocking its caller.
        QMessageBox* box = openBox();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Delete 3 selected channels?"));
        // Channel names come from other people.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QTest::keyClick(box, Qt::Key_Escape);
        QTRY_VERIFY(!openBox());
        deleteChannelsWithConfirmation(F::Mod, three, nullptr);
        QVERIFY(openBox());
        openBox()->close();
        QTRY_VERIFY(!openBox());
        // One sync covers Escape and closing as well as the earlier Cancel.
        QVERIFY(f->syncRequests(F::Mod));
        QVERIFY(sent(f->http(), "DELETE").size() == 1); // the sync

        // "Delete" sends one DELETE per channel, in list order, paced.
        const NamedTimerHold paceHold(DisGuildOps::DeleteChannelsTimerName);
        driver.pressButton(QStringLiteral("Delete"));
        deleteChannelsWithConfirmation(F::Mod, three, nullptr);
        QTRY_VERIFY(driver.answered());
        // The sync and the first channel make 2: the first request goes out without waiting for
        // the timer.
        QTRY_COMPARE(sent(f->http(), "DELETE").size(), 2);
        for (int n = 3; n <= 4; ++n) {
            // Looked up afresh on each turn, so the test does not need it to be the same object
            // throughout. Each firing releases one more request, taking the count to 3 and then 4.
            QTimer* pace = findTimer(g_disClient, DisGuildOps::DeleteChannelsTimerName);
            QVERIFY(pace);
            fire(pace);
            QTRY_COMPARE(sent(f->http(), "DELETE").size(), n);
        }
        // mid(1) skips the sync. The rest follows the order of the list passed in.
        QCOMPARE(pathsOf(sent(f->http(), "DELETE")).mid(1),
            QStringList({"/api/v6/channels/7211", "/api/v6/channels/7221", "/api/v6/channels/7231"}));
        // With the list used up, the timer must be gone and not keep running idle.
        QVERIFY(!findTimer(g_disClient, DisGuildOps::DeleteChannelsTimerName));
    }

    void deleteOverwrites()
    {
        // Lets the test decide when the second request of a pair goes out, through fire() below.
        const NamedTimerHold paceHold(DisGuildOps::DeleteOverwritesTimerName);
        ModalDriver driver;
        // An answer is set anew before each box in this test.
        driver.pressButton(QStringLiteral("Delete"));
        deleteChannelPermissionsWithConfirmation(F::Mod, F::GeneralText, {F::ModRole}, nullptr);
        QTRY_VERIFY(driver.answered());
        QCOMPARE(driver.seen.title, QStringLiteral("Confirm Permission Deletion"));
        QCOMPARE(driver.seen.texts.value(0), QStringLiteral("Delete 1 selected channel permission?"));
        // A single overwrite needs no firing of the timer.
        QTRY_COMPARE(sent(f->http(), "DELETE").size(), 1);
        QCOMPARE(sent(f->http(), "DELETE")[0].path, QByteArray("/api/v6/channels/7221/permissions/7102"));

        // Two of three: one DELETE each, the second when the pacing timer runs out.
        driver.pressButton(QStringLiteral("Delete"));
        // One role and one user in the same call: both use the same form of path, with the
        // target's id at the end.
        deleteChannelPermissionsWithConfirmation(F::Mod, F::GeneralText, {F::MutedRole, F::Admin}, nullptr);
        QTRY_VERIFY(driver.answered());
        QCOMPARE(driver.seen.texts.value(0), QStringLiteral("Delete 2 selected channel permissions?"));
        QTRY_COMPARE(sent(f->http(), "DELETE").size(), 2);
        QTimer* pace = findTimer(g_disClient, DisGuildOps::DeleteOverwritesTimerName);
        QVERIFY(pace);
        // 250 ms between two requests.
        QCOMPARE(pace->interval(), 250);
        fire(pace);
        QTRY_COMPARE(sent(f->http(), "DELETE").size(), 3);
        QCOMPARE(pathsOf(sent(f->http(), "DELETE")).mid(1),
            QStringList({"/api/v6/channels/7221/permissions/7105", "/api/v6/channels/7221/permissions/4002"}));
        QVERIFY(f->syncRequests(F::Mod));
        // Removing an overwrite must not edit the channel or write an overwrite with nothing in
        // it.
        QVERIFY(sent(f->http(), "PATCH").isEmpty());
        QVERIFY(sent(f->http(), "PUT").isEmpty());

        // Cancel sends nothing.
        driver.pressButton(QStringLiteral("Cancel"));
        deleteChannelPermissionsWithConfirmation(F::Mod, F::GeneralText, {F::ModRole}, nullptr);
        QTRY_VERIFY(driver.answered());
        QVERIFY(f->syncRequests(F::Mod));
        // The count covers the whole test, so the Cancel above may add no more than its sync.
        QCOMPARE(sent(f->http(), "DELETE").size(), 5); // two syncs besides the three
    }

    void createOverwrite()
    {
        auto* dialog = new DisGuildChannelPermCreateDialog(nullptr);
        dialog->setParameters(F::Mod, F::GeneralText, RolePermission);
        dialog->show();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Create Channel Permission"));
        QPushButton* confirm = acceptButton(dialog);
        QCOMPARE(confirm->text(), QStringLiteral("Create Role Permission"));
        // Takes the channel's label to be the first one in the dialog; a label created ahead of it
        // would break this.
        QLabel* channel = dialog->findChildren<QLabel*>().first();
        QCOMPARE(channel->text(), QStringLiteral("#general"));
        QCOMPARE(channel->textFormat(), Qt::PlainText);
        DisGuildRolesList* roles = dialog->findChild<DisGuildRolesList*>();
        QVERIFY(roles);
        // Nothing is selected yet, so there is no target to create an overwrite for.
        QVERIFY(!confirm->isEnabled());
        // A role that already has an overwrite cannot get another.
        roles->listView()->setCurrentKey(F::ModRole);
        QVERIFY(!confirm->isEnabled());
        // This role has no overwrite among the three stored in init().
        roles->listView()->setCurrentKey(F::SupportRole);
        QVERIFY(confirm->isEnabled());

        // "User" replaces the list and checks again.
        dialog->findChild<QComboBox*>()->setCurrentIndex(UserPermission);
        // Waits until the old list is really gone. The switch exchanges the widget, so pointers
        // into the roles list must not be used from here on.
        QTRY_VERIFY(!dialog->findChild<DisGuildRolesList*>());
        DisGuildMembersList* members = dialog->findChild<DisGuildMembersList*>();
        QVERIFY(members);
        QCOMPARE(confirm->text(), QStringLiteral("Create User Permission"));
        // The role chosen before does not count as a user, so the button is off again until a
        // member is picked.
        QVERIFY(!confirm->isEnabled());
        // The admin has one of the stored overwrites, so the check for an existing one covers
        // users too.
        members->listView()->setCurrentKey(F::Admin);
        QVERIFY(!confirm->isEnabled());
        members->listView()->setCurrentKey(F::Member);
        QVERIFY(confirm->isEnabled());
        confirm->click();
        QTRY_COMPARE(sent(f->http(), "PUT").size(), 1);
        const auto put = sent(f->http(), "PUT")[0];
        QCOMPARE(put.path, QByteArray("/api/v6/channels/7221/permissions/4004"));
        // A new overwrite starts out neutral, with nothing allowed or denied. The id is repeated
        // in the body as a string, and the type is "member" where the dialog says "User".
        QCOMPARE(QJsonDocument::fromJson(put.body).object(),
            QJsonObject({{"allow", 0}, {"deny", 0}, {"id", "4004"}, {"type", "member"}}));
    }
};

MOX_TEST_MAIN(TestDisGuildChannelActions)

} // namespace
} // namespace tst_disguildchannelactions

#include "tst_disguildchannelactions.moc"
