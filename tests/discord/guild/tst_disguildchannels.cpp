// The Channels page on the fixture server: what Apply sends and how long the
// buttons rest after it, selection and the rights behind each control,
// creating and deleting, and going to a channel of another server.

#include "support/DisGuildFixture.h"
#include "support/ModalDriver.h"
#include "support/TimerFire.h"
#include "support/WidgetLookup.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisPermissions.h"
#include "discord/guild/DisAllowDenyControl.h"
#include "discord/guild/DisChannelPermsList.h"
#include "discord/guild/DisGuildChannelActions.h"
#include "discord/guild/DisGuildChannelEditor.h"
#include "discord/guild/DisGuildChannelPerms.h"
#include "discord/guild/DisGuildChannels.h"
#include "discord/guild/DisGuildChannelsTreeModel.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QAction>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeView>

#include "support/TestMain.h"
#include <memory>

namespace tst_disguildchannels {
namespace {

using F = DisGuildFixture;
using State = DisAllowDenyControl::State;

namespace {

// The paths spell out fixture ids: 7221 is #general and 7102 is the moderator role. The SQL
// statements below name the same rows by these numbers, so an id that changes in the fixture must
// change in both places.
const QByteArray GeneralPath = "/api/v6/channels/7221";
// Overwrites have a path of their own, which lets a test count overwrite requests (PUT here) apart
// from channel requests (PATCH on GeneralPath).
const QByteArray ModOverwritePath = "/api/v6/channels/7221/permissions/7102";

} // namespace

// Each test runs on a fixture of its own, opens the page as a chosen user, drives the real
// widgets, and then reads back either the state of the page or the requests the fixture's HTTP
// side recorded. The server's answer to a request is played by hand: the test writes the store
// with SQL and then emits the matching change, in that order, because the page compares its edits
// with what the store holds.
class TestDisGuildChannels : public QObject {
    Q_OBJECT
private:
    // Declared before the page, so that the page would also be destroyed first if cleanup() did
    // not run.
    std::unique_ptr<DisGuildFixture> f;
    std::unique_ptr<DisGuildChannels> page;

    // Builds a new page and fills it in the order user, guild, channel. The page is shown before
    // it is filled because the tests send it real focus, key and mouse events. A null channel
    // leaves nothing selected, which one row of createProposesTheParent() relies on.
    void open(FlakeId own, FlakeId channel)
    {
        page = std::make_unique<DisGuildChannels>(nullptr);
        page->resize(900, 600);
        page->show();
        page->setOwnUserId(own);
        page->setGuildId(F::Guild);
        page->goToChannelId(channel);
    }

    // Takes the first line edit found below the editor, so the tests depend on that being the name
    // field.
    QLineEdit* nameEdit() const { return page->editor()->findChild<QLineEdit*>(); }

    // Goes through key events instead of setText(), so the text passes the field's validator and
    // raises the signals of a user's edit. The old name is selected and removed first; otherwise
    // the new text would be added to "general".
    void typeName(const QString& text)
    {
        nameEdit()->setFocus();
        nameEdit()->selectAll();
        QTest::keyClick(nameEdit(), Qt::Key_Backspace);
        QTest::keyClicks(nameEdit(), text);
    }

    // Sets Send Messages to deny on Moderator's overwrite, as the user does.
    void editOverwrite()
    {
        // The list has a row for this role because init() stored an empty overwrite for it. The
        // key needs the kind as well as the id.
        DisGuildChannelPerms* perms = page->permsEditor();
        perms->targetList()->listView()->setCurrentKey({F::ModRole, DisChannelPermsListImpl::RoleKind});
        DisAllowDenyControl* toggle = nullptr;
        // Looks the toggle up by its flag, so the order of the toggles on the page does not
        // matter.
        for (const auto& item : perms->toggles()) {
            if (item.flag == DisPerms::SendMessages)
                toggle = item.toggle;
        }
        // A failing QVERIFY returns from this helper only. The calling test is marked as failed
        // but runs on.
        QVERIFY(toggle);
        // The control is one widget with several clickable parts, so the click has to land inside
        // the deny part. The middle of its span is used: a part from x = 40 to x = 60 would be
        // clicked at 50.
        const QPair<int, int> span = DisAllowDenyControl::partSpan(State::Deny, toggle->width());
        QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint((span.first + span.second) / 2, toggle->height() / 2));
        QVERIFY(perms->canApply());
    }

    // Compares both buttons at once and logs their real state on a mismatch, since QVERIFY on the
    // result would print only the expression.
    bool buttons(bool revert, bool apply) const
    {
        const bool ok = page->revertButton()->isEnabled() == revert && page->applyButton()->isEnabled() == apply;
        if (!ok)
            qWarning("revert %d, apply %d", page->revertButton()->isEnabled(), page->applyButton()->isEnabled());
        return ok;
    }

    // Clears the selection and then adds the channels one by one, so the page passes through every
    // smaller selection on the way to the last. An empty list leaves nothing selected.
    void select(const QVector<FlakeId>& channels)
    {
        QItemSelectionModel* selection = page->treeView()->selectionModel();
        selection->clearSelection();
        for (FlakeId channel : channels)
            selection->select(page->model()->indexOfChannel(channel), QItemSelectionModel::Select);
    }

private Q_SLOTS:
    // The icon data is global, so it is set up once before the first test and released only after
    // the last page is gone.
    void initTestCase() { MoxGuiIcons::initGlobalData(); }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    // Stores an overwrite for the moderator role on #general that allows and denies nothing. It
    // changes no right, but it gives editOverwrite() a row to select.
    void init()
    {
        f = std::make_unique<DisGuildFixture>();
        QVERIFY(f->start());
        f->store->exec("insert into guild_channel_permission (channel_id, target_id, allow, deny, type) "
                       "values (7221, 7102, 0, 0, 0)");
    }

    void cleanup()
    {
        // The page goes first, while the fixture it was opened on is still there.
        page.reset();
        deleteTopLevels();
        f.reset();
    }

    // Opens the page for a user with the right to manage channels, then for one without it, and
    // compares which controls are on.
    void layout()
    {
        open(F::Mod, F::GeneralText);
        QCOMPARE(page->sideTabs()->tabText(0), QStringLiteral("Properties"));
        QCOMPARE(page->sideTabs()->tabText(1), QStringLiteral("Permissions"));
        QCOMPARE(page->createButton()->text(), QStringLiteral("Create Channel"));
        QCOMPARE(page->createButton()->popupMode(), QToolButton::InstantPopup);
        QCOMPARE(page->createAction(DisGuildChannelActions::VoiceChannel)->text(),
            QStringLiteral("Create Voice Channel…"));
        // Button and context menu share one action, so switching that action on or off covers
        // both.
        QCOMPARE(page->deleteButton()->defaultAction(), page->deleteAction());
        QCOMPARE(page->deleteAction()->text(), QStringLiteral("Delete Channels"));
        QCOMPARE(page->revertButton()->text(), QStringLiteral("Revert Changes"));
        QCOMPARE(page->applyButton()->text(), QStringLiteral("Apply"));
        // Three entries come before the separator at index 3, and the delete action closes the
        // menu at index 4.
        const QList<QAction*> menu = page->treeView()->actions();
        QCOMPARE(menu.size(), 5);
        QVERIFY(menu[3]->isSeparator());
        QCOMPARE(menu[4], page->deleteAction());
        QCOMPARE(page->treeView()->dragDropMode(), QAbstractItemView::InternalMove);
        QVERIFY(qobject_cast<DisGuildChannelsItemDelegate*>(page->treeView()->itemDelegate()));
        // The categories arrive expanded; the selected channel fills both pages.
        QVERIFY(page->treeView()->isExpanded(page->model()->indexOfChannel(F::ChatCategory)));
        QCOMPARE(page->editor()->channelId(), F::GeneralText);
        QCOMPARE(page->permsEditor()->channelId(), F::GeneralText);
        QVERIFY(page->editor()->isEnabled());
        QVERIFY(buttons(false, false));

        // Without the right everything that changes the server is off.
        page = std::make_unique<DisGuildChannels>(nullptr);
        // Before a user and a guild are set there is no right to go by, and the controls start
        // switched off.
        QVERIFY(!page->createButton()->isEnabled());
        QVERIFY(!page->deleteAction()->isEnabled());
        page->setOwnUserId(F::Member);
        page->setGuildId(F::Guild);
        page->goToChannelId(F::GeneralText);
        // A missing right does not hide the channel: it is still loaded into the editor, which is
        // merely disabled.
        QCOMPARE(page->editor()->channelId(), F::GeneralText);
        QVERIFY(!page->editor()->isEnabled());
        QVERIFY(!page->createButton()->isEnabled());
        QVERIFY(!page->createAction(DisGuildChannelActions::Category)->isEnabled());
        QVERIFY(!page->deleteAction()->isEnabled());
    }

    // The click sends the edits but does not drop them. They count as modifications until the
    // store holds the same values, so the buttons come back after the delay if no echo has
    // arrived.
    void applySendsThenRests()
    {
        QVERIFY(f->signInAs(F::Mod));
        open(F::Mod, F::GeneralText);
        typeName(QStringLiteral("new-name"));
        page->editor()->findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("Fresh topic"));
        QVERIFY(buttons(true, true));
        page->applyButton()->click();
        // The request travels through the event loop, so its arrival is waited for instead of
        // checked right after the click.
        QTRY_COMPARE(f->http().requests("PATCH", GeneralPath).size(), 1);
        // The body holds the two edited fields and nothing else.
        QCOMPARE(QJsonDocument::fromJson(f->http().requests("PATCH", GeneralPath)[0].body).object(),
            QJsonObject({{"name", "new-name"}, {"topic", "Fresh topic"}}));

        // Both rest until the delay ends...
        QTimer* delay = page->applyDelayTimer();
        QVERIFY(delay->isActive());
        QCOMPARE(delay->interval(), 1500);
        QVERIFY(delay->isSingleShot());
        QVERIFY(buttons(false, false));
        // Firing the timer by hand saves the wait of 1500 ms. The store still has the old name and
        // topic, so both buttons return.
        fire(delay);
        QVERIFY(buttons(true, true));

        // ...or until the echo leaves nothing to apply.
        page->applyButton()->click();
        QVERIFY(delay->isActive());
        // The echo: once the store equals the edits, the editor has no modifications left, and the
        // page stops the delay early.
        f->store->exec("update guild_channel set name = 'new-name', topic = 'Fresh topic' where id = 7221");
        f->emitChanges(DisChangeBuilder().add(DisChange::ChannelChanged, F::GeneralText));
        QVERIFY(!page->editor()->hasModifications());
        QVERIFY(!delay->isActive());
        QVERIFY(buttons(false, false));
        QCOMPARE(page->model()->indexOfChannel(F::GeneralText).data().toString(), QStringLiteral("#new-name"));
    }

    // Counterpart of applySendsThenRests(): here the edit is in the overwrite, and its echo does
    // not end the delay early.
    void permissionEditsRestTheFullDelay()
    {
        QVERIFY(f->signInAs(F::Mod));
        open(F::Mod, F::GeneralText);
        editOverwrite();
        QVERIFY(buttons(true, true));
        page->applyButton()->click();
        QTRY_COMPARE(f->http().requests("PUT", ModOverwritePath).size(), 1);
        QVERIFY(buttons(false, false));

        // The overwrite's echo reaches the buttons, not the delay.
        f->store->exec("update guild_channel_permission set deny = 2048 where channel_id = 7221 and target_id = 7102");
        // The stored deny mask of 2048 equals the pending edit, so the permissions editor finds no
        // difference any more.
        f->emitChanges(DisChangeBuilder().add(DisChange::ChannelChanged, F::GeneralText));
        QVERIFY(!page->permsEditor()->hasModifications());
        QVERIFY(page->applyDelayTimer()->isActive());
        QVERIFY(buttons(false, false));
        // The end of the delay alone does not switch the buttons on. With the echo already in,
        // there is nothing to revert or apply.
        fire(page->applyDelayTimer());
        QVERIFY(buttons(false, false));
        // A count of zero means something only once earlier requests have had time to arrive,
        // hence the sync before it.
        QVERIFY(f->syncRequests(F::Mod));
        QCOMPARE(f->http().requests("PATCH", GeneralPath).size(), 0);
    }

    // A name of one character is refused. Such an edit can be reverted but not sent, so Revert is
    // on while Apply is off.
    void refusedNameStaysUnsent()
    {
        QVERIFY(f->signInAs(F::Mod));
        open(F::Mod, F::GeneralText);
        typeName(QStringLiteral("a"));
        QVERIFY(!page->editor()->modificationsAreValid());
        QVERIFY(buttons(true, false));
        // QAbstractButton::click() does nothing on a disabled button, so the delay must not have
        // started.
        page->applyButton()->click();
        QVERIFY(!page->applyDelayTimer()->isActive());

        // With an overwrite edit, Apply sends the overwrite alone.
        editOverwrite();
        QVERIFY(buttons(true, true));
        page->applyButton()->click();
        QTRY_COMPARE(f->http().requests("PUT", ModOverwritePath).size(), 1);
        QVERIFY(f->syncRequests(F::Mod));
        QCOMPARE(f->http().requests("PATCH", GeneralPath).size(), 0);
        QVERIFY(buttons(false, false));
        // The refused name outlives the Apply that skipped it, so the user can still correct it or
        // revert it.
        fire(page->applyDelayTimer());
        QCOMPARE(nameEdit()->text(), QStringLiteral("a"));
        QVERIFY(page->revertButton()->isEnabled());
        // One Revert undoes both editors: the name returns to the stored "general" and the
        // overwrite edit, which no echo has confirmed, is dropped.
        page->revertButton()->click();
        QCOMPARE(nameEdit()->text(), QStringLiteral("general"));
        QVERIFY(!page->permsEditor()->hasModifications());
    }

    // Walks through selections of zero, one and two channels, then changes the rights underneath a
    // selection that stays as it is.
    void selectionAndRights()
    {
        // Moderator may not manage #rules.
        f->store->exec("insert into guild_channel_permission (channel_id, target_id, allow, deny, type) "
                       "values (7211, 7102, 0, 16, 0)");
        // Checks the premise first: denying bit 16 to the moderator role on #rules is enough to
        // take the channel away from this user.
        QVERIFY(!DisCache::userCanManageGuildChannel(F::Mod, F::RulesText));
        open(F::Mod, F::GeneralText);
        QVERIFY(page->deleteAction()->isEnabled());

        // With two channels selected neither editor has a channel to show, so both hold the null
        // id. Deleting works on the whole selection and stays possible.
        select({F::GeneralText, F::LoungeVoice});
        QCOMPARE(page->editor()->channelId(), FlakeId());
        QCOMPARE(page->permsEditor()->channelId(), FlakeId());
        QVERIFY(!page->editor()->isEnabled());
        QVERIFY(page->deleteAction()->isEnabled());
        // A single channel the user may not manage is enough to block deleting the whole
        // selection.
        select({F::GeneralText, F::RulesText});
        QVERIFY(!page->deleteAction()->isEnabled());
        select({F::RulesText});
        QCOMPARE(page->editor()->channelId(), F::RulesText);
        QVERIFY(!page->editor()->isEnabled());
        QVERIFY(!page->deleteAction()->isEnabled());

        // The right on #rules comes back with the channel's change.
        f->store->exec("delete from guild_channel_permission where channel_id = 7211");
        // The selection is untouched here. The change alone makes the page work out the rights on
        // #rules again.
        f->emitChanges(DisChangeBuilder().add(DisChange::ChannelChanged, F::RulesText));
        QVERIFY(page->editor()->isEnabled());
        QVERIFY(page->deleteAction()->isEnabled());

        // A role change takes the right away everywhere.
        QVERIFY(page->createButton()->isEnabled());
        // 6 is 4 + 2, so bit 16, the one denied on #rules above, is no longer granted by the role.
        f->store->exec("update role set permissions = 6 where id = 7102");
        f->emitChanges(DisChangeBuilder().add(DisChange::RoleUpdated, F::Guild, F::ModRole));
        QVERIFY(!page->editor()->isEnabled());
        QVERIFY(!page->deleteAction()->isEnabled());
        QVERIFY(!page->createButton()->isEnabled());
        QVERIFY(!page->createAction(DisGuildChannelActions::TextChannel)->isEnabled());
        select({});
        QVERIFY(!page->deleteAction()->isEnabled());
    }

    // The DELETE request follows the answer in the dialog. The driver is given its button before
    // the action is triggered, so it is ready when the question appears.
    void deleteAsks()
    {
        QVERIFY(f->signInAs(F::Mod));
        open(F::Mod, F::GeneralText);
        ModalDriver driver;
        driver.pressButton(QStringLiteral("Delete"));
        page->deleteAction()->trigger();
        QTRY_VERIFY(driver.answered());
        // The question belongs to the page and not to some other window.
        QCOMPARE(driver.seen.parent.data(), page.get());
        QTRY_COMPARE(f->http().requests("DELETE", GeneralPath).size(), 1);
    }

    // Each row gives the selected channel, the kind to create and the exact body expected. Only a
    // text channel created beside #general carries a parent, 7202, the id of Chat. With Chat
    // itself or nothing selected, "parent_id" is absent from the body instead of null, and a new
    // category has none even beside #general.
    void createProposesTheParent_data()
    {
        QTest::addColumn<FlakeId>("selected");
        QTest::addColumn<int>("type");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("text beside #general") << F::GeneralText << int(DisGuildChannelActions::TextChannel)
                                              << QJsonObject({{"name", "fresh"}, {"type", 0}, {"parent_id", "7202"}});
        QTest::newRow("text with Chat selected") << F::ChatCategory << int(DisGuildChannelActions::TextChannel)
                                                 << QJsonObject({{"name", "fresh"}, {"type", 0}});
        QTest::newRow("text with nothing selected")
            << FlakeId() << int(DisGuildChannelActions::TextChannel) << QJsonObject({{"name", "fresh"}, {"type", 0}});
        QTest::newRow("category beside #general")
            << F::GeneralText << int(DisGuildChannelActions::Category) << QJsonObject({{"name", "fresh"}, {"type", 4}});
    }
    void createProposesTheParent()
    {
        QFETCH(FlakeId, selected);
        QFETCH(int, type);
        QFETCH(QJsonObject, body);
        QVERIFY(f->signInAs(F::Mod));
        open(F::Mod, selected);
        // The dialog is window modal and trigger() returns while it is open, so the test can find
        // it as a child of the page and fill it in directly.
        page->createAction(type)->trigger();
        auto* dialog = page->findChild<DisGuildChannelCreateDialog*>();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QTest::keyClicks(dialog->findChild<QLineEdit*>(), QStringLiteral("fresh"));
        QDialogButtonBox* box = dialog->findChild<QDialogButtonBox*>();
        // The accepting button is found by its role, which keeps the test free of the button's
        // text.
        for (QAbstractButton* b : box->buttons()) {
            if (box->buttonRole(b) == QDialogButtonBox::AcceptRole)
                b->click();
        }
        QTRY_COMPARE(f->http().requests("POST", "/api/v6/guilds/7000/channels").size(), 1);
        QCOMPARE(QJsonDocument::fromJson(f->http().requests("POST", QByteArray())[0].body).object(), body);
    }

    // The flat guild is written before the page opens on the other one, so the jump has to find
    // the channel's guild and switch to it.
    void goesToChannelsOfAnyGuild()
    {
        F::writeFlatGuild(*f->store);
        open(F::Mod, F::GeneralText);
        page->goToChannelId(F::FlatText[2]);
        QCOMPARE(page->guildId(), F::FlatGuild);
        // Tree and editor are checked apart: the jump must set the current row as well as load the
        // channel.
        QCOMPARE(page->model()->channelOfIndex(page->treeView()->currentIndex()), F::FlatText[2]);
        QCOMPARE(page->editor()->channelId(), F::FlatText[2]);
        QVERIFY(page->deleteAction()->isEnabled());

        // An id that the store does not know changes nothing: guild and channel stay as the last
        // successful jump left them.
        page->goToChannelId(FlakeId(999));
        QCOMPARE(page->guildId(), F::FlatGuild);
        QCOMPARE(page->editor()->channelId(), F::FlatText[2]);
    }
};

MOX_TEST_MAIN(TestDisGuildChannels)

} // namespace
} // namespace tst_disguildchannels

#include "tst_disguildchannels.moc"
