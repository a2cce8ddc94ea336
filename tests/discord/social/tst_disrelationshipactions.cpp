// Relationship actions: each confirmed dialog sends exactly its request to
// the REST fake, and nothing is sent without complete parameters.

#include "DisSocialTestEnv.h"

#include "discord/social/DisRelationshipActionDialog.h"
#include "discord/ui/DisRelationship.h"

#include "support/TestMain.h"
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

namespace tst_disrelationshipactions {
namespace {

const FlakeId Ann(101);
// Ends in Ann's id, 101, and must change together with it.
const QString Path = QStringLiteral("/api/v6/users/@me/relationships/101");

// Returns the dialog only when exactly one exists. One left over from an earlier step gives null,
// so a test has to finish each dialog before it opens the next.
DisRelationshipActionDialog* openDialog(FlakeId own, FlakeId other, int action)
{
    DisRelationship::startAction(own, other, DisRelationship::ActionType(action), nullptr);
    const QVector<DisRelationshipActionDialog*> dialogs = topLevels<DisRelationshipActionDialog>();
    return dialogs.size() == 1 ? dialogs.first() : nullptr;
}

// Searches the whole widget tree below w, so labels inside the user banners are included.
QStringList labelTexts(const QWidget* w)
{
    QStringList out;
    for (const QLabel* l : w->findChildren<QLabel*>())
        out << l->text();
    return out;
}

// The user banners: the dialog's own frames that are not labels.
QList<QPointer<QFrame>> banners(const QWidget* dialog)
{
    // QPointer turns null when its frame is deleted, which lets a test tell rebuilt banners from
    // kept ones.
    QList<QPointer<QFrame>> out;
    for (QFrame* f : dialog->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly)) {
        // QLabel derives from QFrame, so the search above also finds the dialog's own labels.
        if (!qobject_cast<QLabel*>(f))
            out << f;
    }
    return out;
}

class TestDisRelationshipActions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void confirmedActionsSendTheirRequest()
    {
        SocialEnv e;
        QVERIFY(e.signIn());
        e.store->addUser(Ann, QStringLiteral("ann"), QStringLiteral("0101"));
        const QString put = QStringLiteral("PUT ") + Path + QStringLiteral(" {}");
        const QString block = QStringLiteral("PUT ") + Path + QStringLiteral(" {\"type\":2}");
        const QString del = QStringLiteral("DELETE ") + Path;
        // Indexed by the action's number, as is titles, so both must follow the order of the enum.
        // Action 5, for example, is "Confirm Block" and sends the PUT with type 2, while action 6
        // is "Confirm Unblock" and sends a DELETE.
        const QString expected[] = {put, del, put, del, del, block, del};
        const char* titles[] = {"Confirm Add Friend", "Confirm Remove Friend", "Confirm Accept Friend Request",
            "Confirm Revoke Friend Request", "Confirm Decline Friend Request", "Confirm Block", "Confirm Unblock"};

        // Grows with each action, and each wait compares the full list so far. At action 2 it is
        // PUT, DELETE, PUT, so a request sent twice or out of order shifts the list and fails.
        QStringList sent;
        for (int action = 0; action < 7; ++action) {
            DisRelationshipActionDialog* dialog = openDialog(Own, Ann, action);
            QVERIFY(dialog);
            QVERIFY(dialog->isVisible());
            QVERIFY(!dialog->isModal());
            QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
            QCOMPARE(dialog->windowTitle(), QString::fromLatin1(titles[action]));
            QVERIFY(dialog->confirmButton()->isEnabled());
            QCOMPARE(dialog->confirmButton()->text(),
                DisRelationship::textForAction(DisRelationship::ActionType(action)));
            dialog->confirmButton()->click();
            sent << expected[action];
            QCOMPARE(e.waitForSocialRequests(sent.size()), sent);
            QVERIFY(topLevels<DisRelationshipActionDialog>().isEmpty());
        }

        // An unknown action opens a dialog that sends nothing: the next
        // request to arrive is the one confirmed after it.
        DisRelationshipActionDialog* unknown = openDialog(Own, Ann, 9);
        QVERIFY(unknown);
        // Seven requests have arrived by now. Had this dialog sent one, it would take the eighth
        // place, where the DELETE of the next dialog is expected.
        unknown->accept();
        openDialog(Own, Ann, DisRelationship::Unblock)->accept();
        sent << del;
        QCOMPARE(e.waitForSocialRequests(sent.size()), sent);
    }

    void incompleteParametersSendNothing()
    {
        SocialEnv e;
        QVERIFY(e.signIn());
        // Each round leaves out one of the two users, first the own account and then the other
        // one.
        for (const auto& ids : {qMakePair(FlakeId(), Ann), qMakePair(Own, FlakeId())}) {
            DisRelationshipActionDialog* dialog = openDialog(ids.first, ids.second, DisRelationship::Block);
            QVERIFY(dialog);
            QVERIFY(!dialog->confirmButton()->isEnabled());
            QVERIFY(banners(dialog).isEmpty());
            QVERIFY(labelTexts(dialog).isEmpty());
            // A disabled button ignores clicks, so accept() is called directly to show that the
            // dialog itself also refuses to send.
            dialog->accept();
        }
        openDialog(Own, Ann, DisRelationship::RemoveFriend)->accept();
        // A request from either incomplete dialog would have come first, as a PUT instead of this
        // DELETE.
        QCOMPARE(e.waitForSocialRequests(1), QStringList{QStringLiteral("DELETE ") + Path});
    }

    void contentsShowBothPartiesAsPlainText()
    {
        SocialEnv e;
        e.store->addUser(Own, QStringLiteral("me"), QStringLiteral("0042"));
        // The name contains markup on purpose: it has to appear letter for letter, not as bold
        // text.
        e.store->addUser(Ann, QStringLiteral("<b>ann</b>"), QStringLiteral("0101"));
        DisRelationshipActionDialog dialog;
        QVERIFY(labelTexts(&dialog).isEmpty());
        dialog.setParameters(Own, Ann, DisRelationship::AddFriend);
        const QStringList texts = labelTexts(&dialog);
        for (const char* t : {"Your User", " will add friend: ", "Other User", "me", "<b>ann</b>", "#0101"})
            QVERIFY2(texts.contains(QString::fromLatin1(t)), t);
        for (const QLabel* l : dialog.findChildren<QLabel*>()) {
            if (!l->text().isEmpty())
                QCOMPARE(l->textFormat(), Qt::PlainText);
        }

        // The same parameters keep the contents; others rebuild them.
        const QList<QPointer<QFrame>> built = banners(&dialog);
        QCOMPARE(built.size(), 2);
        QCOMPARE(built.at(0)->frameShape(), QFrame::StyledPanel);
        // Passes the other user as a list with one entry, which must count as the same parameters
        // as the single id above.
        dialog.setParameters(Own, QVector<FlakeId>{Ann}, DisRelationship::AddFriend);
        QCOMPARE(banners(&dialog), built);
        dialog.setParameters(Own, Ann, DisRelationship::Block);
        // Both pointers are null right after the call, with no event loop in between, so the old
        // frames are deleted at once and not later.
        QVERIFY(!built.at(0) && !built.at(1));
        QCOMPARE(banners(&dialog).size(), 2);
        QVERIFY(labelTexts(&dialog).contains(QStringLiteral(" will block: ")));
        QVERIFY(!labelTexts(&dialog).contains(QStringLiteral(" will add friend: ")));
    }
};

MOX_TEST_MAIN(TestDisRelationshipActions)

} // namespace
} // namespace tst_disrelationshipactions

#include "tst_disrelationshipactions.moc"
