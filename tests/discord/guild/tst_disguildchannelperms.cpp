// A channel's permission overwrites on the fixture server: the target list,
// the masks the editor keeps and sends, and how the server's changes merge
// into pending edits.

#include "support/DisGuildFixture.h"
#include "support/ModalDriver.h"
#include "support/WidgetLookup.h"

#include "discord/client/DisClient.h"
#include "discord/client/DisPermissions.h"
#include "discord/guild/DisAllowDenyControl.h"
#include "discord/guild/DisChannelPermsList.h"
#include "discord/guild/DisGuildChannelActions.h"
#include "discord/guild/DisGuildChannelPerms.h"
#include "discord/ui/DisAvatarImages.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QAction>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "support/TestMain.h"
#include <memory>

namespace tst_disguildchannelperms {
namespace {

using F = DisGuildFixture;
using namespace DisChannelPermsListImpl;
using State = DisAllowDenyControl::State;

namespace {

// A role id with an overwrite in targetList() but no name to show, so its row gets the placeholder
// text.
constexpr FlakeId GoneRole{7199};
// Turns row numbers into viewport positions: the middle of row r is at r * RowH + RowH / 2, which
// holds while the list is not scrolled.
constexpr int RowH = DisChanPermsUniList::RowHeight;

// Keys in the order the list shows them, so an index here is also a row number on screen.
QVector<Key> rows(DisChannelPermsList* list)
{
    QVector<Key> out;
    for (const auto& row : list->listView()->visibleItems())
        out.append(row.first);
    return out;
}

// Compares ids only and ignores the kind. Returns -1 when the target has no row.
int rowOf(DisChannelPermsList* list, FlakeId target)
{
    const QVector<Key> keys = rows(list);
    for (int i = 0; i < keys.size(); ++i) {
        if (keys[i].target == target)
            return i;
    }
    return -1;
}

// Toggles one row in the selection and leaves the others as they are, like a user holding Ctrl.
void ctrlClick(DisChannelPermsList* list, FlakeId target)
{
    const int row = rowOf(list, target);
    // A failure here leaves only this helper; the calling test is marked as failed but runs on.
    QVERIFY(row >= 0);
    QTest::mouseClick(list->listView()->viewport(), Qt::LeftButton, Qt::ControlModifier,
        QPoint(60, row * RowH + RowH / 2));
}

// The fallback text tells a row the list does not have from one that merely shows "..." for want
// of a name.
QString textOf(DisChannelPermsList* list, FlakeId target, int kind)
{
    QSharedPointer<Vis> vis;
    return list->listView()->itemVis(Key{target, kind}, &vis) ? vis->text : QStringLiteral("(not mapped)");
}

QColor swatchPixel(DisChannelPermsList* list, FlakeId target)
{
    const QImage img = list->listView()->viewport()->grab().toImage();
    // Samples the centre of a square RowH wide that starts 2 pixels from the left edge. A target
    // without a row gives a negative y, and so an invalid colour that matches no expected one.
    return img.pixelColor(2 + RowH / 2, rowOf(list, target) * RowH + RowH / 2);
}

// One flat colour, so a single sampled pixel is enough to recognise the image.
SharedImage plainImage(int size, const QColor& color)
{
    QPixmap pm(size, size);
    pm.fill(color);
    return SharedImage::createPlain(pm, pm.size());
}

// Paths of the logged requests with this method, in the order of the log.
QStringList sentOf(const LoopbackHttpServer& http, const QByteArray& method)
{
    QStringList out;
    for (const auto& r : http.requests()) {
        if (r.method == method)
            out << QString::fromLatin1(r.path);
    }
    return out;
}

} // namespace

// Covers the target list alone and the whole page around it. Server-side changes go through
// storeOverwrite(), which writes the row and then emits the channel's change; user edits go
// through press(), which clicks a toggle. What the page sends is read back from the fixture's HTTP
// server, and its pending state from editedAllow(), editedDeny() and the hasModificationsChanged
// signal.
class TestDisGuildChannelPerms : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DisGuildFixture> f;

    // The toggle of a flag on the page.
    static DisAllowDenyControl* toggleOf(DisGuildChannelPerms* page, quint32 flag)
    {
        for (const auto& item : page->toggles()) {
            if (item.flag == flag)
                return item.toggle;
        }
        // press() uses the result unchecked, so it must be given a flag that has a toggle on the
        // page.
        return nullptr;
    }

    // Presses a part of a flag's toggle as the user does.
    static void press(DisGuildChannelPerms* page, quint32 flag, State part)
    {
        DisAllowDenyControl* toggle = toggleOf(page, flag);
        // The clickable range depends on the toggle's current width, which is why openPage() sizes
        // and shows the page first.
        const QPair<int, int> span = DisAllowDenyControl::partSpan(part, toggle->width());
        QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint((span.first + span.second) / 2, toggle->height() / 2));
    }

    // A null select leaves the page with no target chosen. The user and channel are set before
    // selecting, since the list has no rows until it has a channel.
    std::unique_ptr<DisGuildChannelPerms> openPage(FlakeId own, FlakeId select)
    {
        auto page = std::make_unique<DisGuildChannelPerms>(nullptr);
        page->resize(400, 600);
        page->show();
        page->setOwnUserId(own);
        page->setChannelId(F::GeneralText);
        // Of the ids passed in, only F::Member is a user; anything else is looked up as a role. A
        // wrong kind would make a key that matches no row.
        if (!select.isNull())
            page->targetList()->listView()->setCurrentKey(Key{select, select == F::Member ? MemberKind : RoleKind});
        return page;
    }

    // Writes to channel 7221 only. Type 0 is a role and 1 a member, so the default suits the roles
    // the tests pass.
    void storeOverwrite(FlakeId target, quint32 allow, quint32 deny, int type = 0)
    {
        // Replaces the target's existing row, so both masks are set outright and not combined with
        // the old ones.
        f->store->exec(QStringLiteral("insert or replace into guild_channel_permission "
                                      "(channel_id, target_id, allow, deny, type) values (7221, %1, %2, %3, %4)")
                           .arg(target.value())
                           .arg(allow)
                           .arg(deny)
                           .arg(type)
                           .toUtf8()
                           .constData());
        f->emitChanges(DisChangeBuilder().add(DisChange::ChannelChanged, F::GeneralText));
    }

private Q_SLOTS:
    // Runs once before the first test, unlike init(), and is undone after the last one.
    void initTestCase() { MoxGuiIcons::initGlobalData(); }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void init()
    {
        f = std::make_unique<DisGuildFixture>();
        QVERIFY(f->start());
        // General text starts with Moderator (7102) with empty masks, Muted (7105) denying Send
        // Messages (2048), and the member (4004) allowed Read Messages (1024). Channel 7231 has
        // Moderator only. The tests count on these rows.
        f->store->exec("insert into guild_channel_permission (channel_id, target_id, allow, deny, type) values "
                       "(7221, 7102, 0, 0, 0), (7221, 7105, 0, 2048, 0), (7221, 4004, 1024, 0, 1), "
                       "(7231, 7102, 0, 0, 0)");
    }

    void cleanup()
    {
        // Leftover windows go before the fixture, so they do not outlive the data they show.
        deleteTopLevels();
        f.reset();
    }

    void targetList()
    {
        // No change is emitted, as the list is created afterwards and reads the row when it gets
        // its channel.
        f->store->exec("insert into guild_channel_permission (channel_id, target_id, allow, deny, type) "
                       "values (7221, 7199, 0, 0, 0)");
        DisChannelPermsList list(nullptr);
        list.resize(300, 200);
        list.show();
        QVERIFY(rows(&list).isEmpty());
        list.setChannelId(F::GeneralText);

        // Roles first (store order within), then the member.
        const QVector<Key> keys = rows(&list);
        // Three roles and one member. The roles are compared as a set because their order among
        // themselves is not fixed here, while the member must come last.
        QCOMPARE(keys.size(), 4);
        QSet<FlakeId> roles;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(keys[i].kind, int(RoleKind));
            roles.insert(keys[i].target);
        }
        QCOMPARE(roles, QSet<FlakeId>({F::ModRole, F::MutedRole, GoneRole}));
        QCOMPARE(keys[3], (Key{F::Member, MemberKind}));

        QCOMPARE(textOf(&list, F::ModRole, RoleKind), QStringLiteral("Moderator"));
        QCOMPARE(textOf(&list, GoneRole, RoleKind), QStringLiteral("..."));
        QCOMPARE(textOf(&list, F::Member, MemberKind), QStringLiteral("member"));
        const QColor base = list.listView()->viewport()->palette().color(QPalette::Base);
        QCOMPARE(swatchPixel(&list, F::ModRole), QColor(0x3498db));
        // A role with no colour to show leaves the plain background, and so does the unknown role.
        QCOMPARE(swatchPixel(&list, F::MutedRole), base);
        QCOMPARE(swatchPixel(&list, GoneRole), base);

        // Avatars: only the 16-pixel size counts.
        QSharedPointer<Vis> vis;
        QVERIFY(list.listView()->itemVis(Key{F::Member, MemberKind}, &vis));
        const SharedImage before = vis->avatar;
        // Same user but the wrong size, so the avatar must stay as it was.
        emit g_disAvatarImages->avatarPresented(F::Member, 32, plainImage(32, Qt::red));
        QVERIFY(vis->avatar == before);
        const SharedImage small = plainImage(16, Qt::green);
        emit g_disAvatarImages->avatarPresented(F::Member, 16, small);
        // The pointer fetched earlier sees the new image without another lookup, so the list
        // updates its existing entry in place.
        QVERIFY(vis->avatar == small);
        // Polled, because what is painted may lag behind the entry.
        QTRY_COMPARE(swatchPixel(&list, F::Member), QColor(Qt::green));

        // Several rows selected: all their ids, kinds not told apart.
        QSignalSpy selection(&list, &DisChannelPermsList::selectionChanged);
        ctrlClick(&list, F::ModRole);
        ctrlClick(&list, F::MutedRole);
        ctrlClick(&list, F::Member);
        // One signal for each click that changes the selection.
        QCOMPARE(selection.count(), 3);
        const QVector<FlakeId> selected = list.selectedTargets();
        // Compared as sets, so the order of the returned ids does not matter.
        QCOMPARE(QSet<FlakeId>(selected.begin(), selected.end()), QSet<FlakeId>({F::ModRole, F::MutedRole, F::Member}));
        QVERIFY(list.listView()->_hasCurrent);

        // #off-topic has Moderator only: no current row, the rest deselected.
        list.setChannelId(F::LooseText);
        QVERIFY(!list.listView()->_hasCurrent);
        // Moderator has a row in both channels, so its selection survives the switch; Muted and
        // the member have none here.
        QCOMPARE(list.selectedTargets(), QVector<FlakeId>{F::ModRole});
        QCOMPARE(rows(&list), (QVector<Key>{{F::ModRole, RoleKind}}));

        // A new overwrite arrives with the channel's change; others' changes
        // and other guilds' roles do not reload.
        f->store->exec("insert into guild_channel_permission (channel_id, target_id, allow, deny, type) "
                       "values (7231, 4002, 0, 0, 1)");
        f->emitChanges(DisChangeBuilder().add(DisChange::ChannelChanged, F::GeneralText));
        f->emitChanges(DisChangeBuilder().add(DisChange::RoleUpdated, FlakeId(7999), FlakeId(1)));
        // The new row is already in the store, yet the list still shows one: neither a change to
        // general text nor one to a role of guild 1 makes it read again.
        QCOMPARE(rows(&list).size(), 1);
        f->emitChanges(DisChangeBuilder().add(DisChange::ChannelChanged, F::LooseText));
        QCOMPARE(rows(&list).size(), 2);
        list.setChannelId(FlakeId());
        QVERIFY(rows(&list).isEmpty());
    }

    void pageLayout()
    {
        auto page = openPage(F::Mod, FlakeId());
        QCOMPARE(page->sizeHint().height(), 470);
        QCOMPARE(page->toggles().size(), 20);
        QStringList labels;
        for (QLabel* label : page->togglesPanel()->findChildren<QLabel*>())
            labels << label->text();
        // Relies on the labels being created in display order. The first three have wording of
        // their own for channels; the fourth uses the general name of its flag.
        QCOMPARE(labels.mid(0, 4),
            (QStringList{QStringLiteral("Access Channel"), QStringLiteral("Edit Channel Properties"),
                QStringLiteral("Edit Channel Permissions"), DisPerms::flagDisplayName(DisPerms::CreateInstantInvite)}));
        QCOMPARE(labels.value(6), DisPerms::flagDisplayName(DisPerms::SendMessages));
        // Index 19 is the last of the 20 toggles.
        QCOMPARE(page->toggles().value(19).flag, quint32(DisPerms::UseVad));
        QCOMPARE(page->addButton()->text(), QStringLiteral("Add Permission"));
        QCOMPARE(page->createUserAction()->text(), QStringLiteral("Create User Permission…"));
        QCOMPARE(page->deleteButton()->defaultAction(), page->deleteAction());
        // The count includes the separator at index 2, so three entries can be chosen.
        QCOMPARE(page->targetList()->contextMenuActions().size(), 4);
        QVERIFY(page->targetList()->contextMenuActions()[2]->isSeparator());
        // Nothing selected: the mod may add but not delete or edit.
        QVERIFY(page->addButton()->isEnabled());
        QVERIFY(!page->deleteAction()->isEnabled());
        QVERIFY(!page->togglesPanel()->isEnabled());
    }

    void masks()
    {
        QVERIFY(f->signInAs(F::Mod));
        // Written before the page opens, so the page loads a flag that is both allowed and denied.
        storeOverwrite(F::ModRole, DisPerms::EmbedLinks, DisPerms::EmbedLinks);
        auto page = openPage(F::Mod, F::ModRole);
        // The signal marks a switch between pending and settled, not each edit. From here on the
        // count is odd while edits are pending and even once they are gone.
        QSignalSpy pending(page.get(), &DisGuildChannelPerms::hasModificationsChanged);
        QVERIFY(page->togglesPanel()->isEnabled());
        QVERIFY(page->deleteAction()->isEnabled());

        // Set in both stored masks: shows allow; neutral clears both.
        QCOMPARE(toggleOf(page.get(), DisPerms::EmbedLinks)->state(), State::Allow);
        press(page.get(), DisPerms::EmbedLinks, State::Neutral);
        QCOMPARE(page->editedAllow(), 0u);
        QCOMPARE(page->editedDeny(), 0u);
        QVERIFY(page->hasModifications());
        QCOMPARE(pending.count(), 1);
        page->revert();
        QCOMPARE(pending.count(), 2);
        QVERIFY(!page->hasModifications());
        QCOMPARE(page->editedAllow(), quint32(DisPerms::EmbedLinks));
        QCOMPARE(toggleOf(page.get(), DisPerms::EmbedLinks)->state(), State::Allow);
        // Nothing is pending now, so a second revert must not signal.
        page->revert();
        QCOMPARE(pending.count(), 2);

        // Back to (0, 0); Send Messages to deny.
        storeOverwrite(F::ModRole, 0, 0);
        // With no edit pending the page simply takes over the new masks, and its pending state
        // does not change.
        QCOMPARE(toggleOf(page.get(), DisPerms::EmbedLinks)->state(), State::Neutral);
        QCOMPARE(pending.count(), 2);
        press(page.get(), DisPerms::SendMessages, State::Deny);
        QCOMPARE(page->editedDeny(), 0x800u);
        QCOMPARE(page->editedAllow(), 0u);
        QVERIFY(page->canApply());
        QCOMPARE(pending.count(), 3);

        // The server allows Read Messages meanwhile: shown, the edit stays.
        storeOverwrite(F::ModRole, DisPerms::ReadMessages, 0);
        // The two sources are merged per flag: allow becomes 0x400 from the server while the
        // user's deny of 0x800 stays on top.
        QCOMPARE(toggleOf(page.get(), DisPerms::ReadMessages)->state(), State::Allow);
        QCOMPARE(toggleOf(page.get(), DisPerms::SendMessages)->state(), State::Deny);
        QVERIFY(page->hasModifications());
        QCOMPARE(pending.count(), 3);

        // Apply sends exactly the masks with the stored type; the echo settles.
        page->apply();
        // The request goes out asynchronously, so the log is polled.
        QTRY_COMPARE(sentOf(f->http(), "PUT").size(), 1);
        const auto put = f->http().requests().last();
        QCOMPARE(put.path, QByteArray("/api/v6/channels/7221/permissions/7102"));
        // The allow mask is the server's later 0x400 and the deny mask the user's 2048, which
        // shows that the merged state is sent. The stored type 0 becomes "role".
        QCOMPARE(QJsonDocument::fromJson(put.body).object(),
            QJsonObject({{"allow", 0x400}, {"deny", 2048}, {"id", "7102"}, {"type", "role"}}));
        // Sending is not enough to settle. The edit stays pending until the store reports the same
        // masks, which the next line brings about with 0x400 and 0x800.
        QVERIFY(page->hasModifications());
        storeOverwrite(F::ModRole, DisPerms::ReadMessages, DisPerms::SendMessages);
        QVERIFY(!page->hasModifications());
        QCOMPARE(pending.count(), 4);

        // Editing back to the stored state ends pending.
        press(page.get(), DisPerms::Speak, State::Allow);
        QCOMPARE(pending.count(), 5);
        press(page.get(), DisPerms::Speak, State::Neutral);
        // Pending is judged by comparing with the stored masks, not by whether something was
        // clicked, so undoing the edit by hand settles it too.
        QVERIFY(!page->hasModifications());
        QCOMPARE(pending.count(), 6);

        // The overwrite vanishes with an edit pending: apply sends nothing.
        press(page.get(), DisPerms::Speak, State::Deny);
        // Deleted without emitting a change, so the page still shows the target and its edit when
        // apply() runs.
        f->store->exec("delete from guild_channel_permission where channel_id = 7221 and target_id = 7102");
        page->apply();
        // Without this wait the count below could pass while an unwanted PUT was still on its way.
        QVERIFY(f->syncRequests(F::Mod));
        QCOMPARE(sentOf(f->http(), "PUT").size(), 1);
        // Nothing was sent, so the user's edit is kept.
        QVERIFY(page->hasModifications());
    }

    void secondTargetAndEcho()
    {
        QVERIFY(f->signInAs(F::Mod));
        auto page = openPage(F::Mod, F::MutedRole);
        QCOMPARE(toggleOf(page.get(), DisPerms::SendMessages)->state(), State::Deny);
        QSignalSpy pending(page.get(), &DisGuildChannelPerms::hasModificationsChanged);
        // Makes an edit that the change of selection below has to discard.
        press(page.get(), DisPerms::Connect, State::Deny);
        QCOMPARE(pending.count(), 1);

        // A second target: pending dropped, all neutral, panel off.
        ctrlClick(page->targetList(), F::Member);
        QCOMPARE(pending.count(), 2);
        QVERIFY(!page->hasModifications());
        // The toggles edit a single target, so two selected rows switch the panel off, while
        // deleting still works for several.
        QVERIFY(!page->togglesPanel()->isEnabled());
        for (const auto& item : page->toggles())
            QCOMPARE(item.toggle->state(), State::Neutral);
        QVERIFY(page->deleteAction()->isEnabled());

        // Deleting both asks first, then one DELETE per target.
        ModalDriver driver;
        // The answer is prepared before the trigger, since a modal dialog can hold up the call
        // that opens it.
        driver.pressButton(QStringLiteral("Delete"));
        page->deleteAction()->trigger();
        QTRY_VERIFY(driver.answered());
        QCOMPARE(driver.seen.title, QStringLiteral("Confirm Permission Deletion"));
        QTRY_COMPARE(sentOf(f->http(), "DELETE").size(), 1);
        // Checks only the part of the path that both targets share, so either may come first.
        QVERIFY(sentOf(f->http(), "DELETE")[0].startsWith(QStringLiteral("/api/v6/channels/7221/permissions/")));

        // Creating opens the dialog parented to the page.
        page->createUserAction()->trigger();
        // Found as a child of the page, so the page owns the dialog and destroys it at the end of
        // the test.
        QCOMPARE(page->findChildren<DisGuildChannelPermCreateDialog*>().size(), 1);
    }

    void rights()
    {
        QVERIFY(f->signInAs(F::Member));
        auto page = openPage(F::Member, F::ModRole);
        // Without the right to edit, the member can still select a target; only the controls that
        // change something are off.
        QCOMPARE(page->targetList()->selectedTargets(), QVector<FlakeId>{F::ModRole});
        QVERIFY(!page->addButton()->isEnabled());
        QVERIFY(!page->createRoleAction()->isEnabled());
        QVERIFY(!page->createUserAction()->isEnabled());
        QVERIFY(!page->deleteAction()->isEnabled());
        QVERIFY(!page->togglesPanel()->isEnabled());
        // Granted Manage Roles on the channel through @everyone: the next
        // change lets the member edit.
        f->store->exec("update role set permissions = permissions | 268435456 where id = 7000");
        // The page works out the user's rights again on this change. Moderator is still selected,
        // so the panel turns on without another click.
        f->emitChanges(DisChangeBuilder().add(DisChange::RoleUpdated, F::Guild, F::Everyone));
        QVERIFY(page->addButton()->isEnabled());
        QVERIFY(page->togglesPanel()->isEnabled());
    }
};

MOX_TEST_MAIN(TestDisGuildChannelPerms)

} // namespace
} // namespace tst_disguildchannelperms

#include "tst_disguildchannelperms.moc"
