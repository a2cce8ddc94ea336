// The accounts tab with a Discord account, against the loopback gateway,
// REST and CDN: add a token, connect, see the account's name and avatar,
// disconnect, and have the token refused.

#include "support/DisTestEnv.h"
#include "support/TimerFire.h"

#include "discord/client/DisClient.h"
#include "discord/ui/DisAcctsComponent.h"
#include "discord/ui/DisManager.h"
#include "shell/MoxAcctsModel.h"
#include "shell/MoxAcctsView.h"
#include "toolkit/MoxGuiIcons.h"

#include "support/TestMain.h"
#include <QtCore/QBuffer>
#include <QtGui/QImageWriter>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

namespace tst_disaccounts_e2e {
namespace {

using namespace DisAcctsComponentImpl;

namespace {

// The READY user map and the avatar path routed on the loopback CDN are both built from this id
// and hash. If the two drifted apart, the client would ask for a path that has no route and the
// row would never show the avatar.
const FlakeId Alice(175928847299117063);
const QString AvatarHash = QStringLiteral("0123456789abcdef0123456789abcdef");
const QColor AvatarColor(0x3b, 0x82, 0xf6);

// Encodes a plain 256 by 256 square in memory. This needs Qt's WebP image plugin. Without it the
// array stays empty, and the failure shows up later, at the wait for avatar pixels in the row.
QByteArray webp(const QColor& color)
{
    QImage img(256, 256, QImage::Format_ARGB32);
    img.fill(color);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter(&buf, "webp").write(img);
    return out;
}

// Builds the READY payload the gateway answers with. The user id travels as a decimal string, not
// as a number, and the guild list is empty, so the test concerns the account alone.
FakeEtf::Term readyForAlice()
{
    using FakeEtf::Term;
    return Term::map({
        {Term::bin("session_id"), Term::bin("e2e-session")},
        {Term::bin("user"),
            Term::map({{Term::bin("id"), Term::bin(Alice.toString().toUtf8())},
                {Term::bin("username"), Term::bin("alice")}, {Term::bin("discriminator"), Term::bin("0420")},
                {Term::bin("avatar"), Term::bin(AvatarHash.toUtf8())}})},
        {Term::bin("guilds"), Term::emptyList()},
    });
}

// Compares the whole text, including the single ellipsis character in "Add Discord Account…". The
// search goes through all descendants and gives null when nothing matches.
QAction* findAction(QWidget* w, const QString& text)
{
    for (QAction* a : w->findChildren<QAction*>()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// Only a visible dialog counts, because a closed one can stay among the top-level widgets until it
// is deleted. The test uses this both to wait for the dialog to open and to wait for it to close.
DisAccountChangeTokenDialog* openTokenDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<DisAccountChangeTokenDialog*>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}

// Pixels of `color` (within a small tolerance, for the lossy image format).
int pixelsNear(const QImage& img, const QColor& color)
{
    // Each channel may be off by at most 7. For the red value 0x3b, which is 59, anything from 52
    // to 66 counts.
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (qAbs(c.red() - color.red()) < 8 && qAbs(c.green() - color.green()) < 8
                && qAbs(c.blue() - color.blue()) < 8)
                ++n;
        }
    }
    return n;
}

} // namespace

// A single test walks through the whole life of one account. Each stage starts from the state the
// stage before left behind, so the stages cannot be reordered or run alone.
class TestDisAccountsEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { MoxGuiIcons::initGlobalData(); }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void addConnectDisconnectReject()
    {
        DisTestEnv env;
        QVERIFY(env.start());
        // Both gateway fields and the avatar route are set before anything connects, because the
        // client may ask for them as soon as it has identified.
        env.rig.gateway.readyOnIdentify = true;
        env.rig.gateway.readyData = readyForAlice();
        const QByteArray avatarPath = QStringLiteral("/avatars/%1/%2.webp").arg(Alice.toString(), AvatarHash).toUtf8();
        env.rig.http.route("GET", avatarPath, LoopbackHttpServer::bytes(webp(AvatarColor), "image/webp"));

        MoxAcctsView view;
        view.resize(900, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        // Add Discord Account… asks for the token.
        QAction* add = findAction(&view, QStringLiteral("Add Discord Account…"));
        QVERIFY(add);
        add->trigger();
        // The trigger has to return while the dialog is still open, otherwise the test could not
        // type into it. That is why the dialog is looked up by polling.
        QTRY_VERIFY(openTokenDialog());
        DisAccountChangeTokenDialog* dialog = openTokenDialog();
        // The blanks around the token are deliberate: the stored token is compared below without
        // them.
        dialog->tokenEdit->setText(QStringLiteral("  e2e-token "));
        dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
        QTRY_VERIFY(!openTokenDialog());
        QCOMPARE(g_disManager->accounts().size(), 1);
        DisStoredAccount* account = g_disManager->accounts().first();
        QCOMPARE(account->authToken, QStringLiteral("e2e-token"));

        // The new row, selected, fills the detail pane.
        QTreeView* tree = view.treeView();
        const QModelIndex group = tree->model()->index(0, 0);
        QCOMPARE(group.data().toString(), QStringLiteral("Discord"));
        QCOMPARE(tree->model()->rowCount(group), 1);
        const QModelIndex row = tree->model()->index(0, 0, group);
        // The pane follows the selection, so the row is selected through the selection model
        // before the detail page is asked for.
        tree->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect);
        auto* pane = qobject_cast<DisAcctsDetailWidget*>(view.currentDetailPage());
        QVERIFY(pane);
        QCOMPARE(pane->userNameItem->text(), QStringLiteral("Unidentified Account"));
        QCOMPARE(pane->connectionItem->text(), QStringLiteral("Offline"));
        QCOMPARE(pane->tokenStateItem->text(), QStringLiteral("Token not yet tested"));
        // This is the baseline for the avatar check further down. With no pixel of this colour in
        // the row now, pixels found after connecting must come from the downloaded image.
        QCOMPARE(pixelsNear(tree->viewport()->grab(tree->visualRect(row)).toImage(), AvatarColor), 0);

        // Connect: through Connecting to Online, with the name and avatar READY gives.
        QStringList states;
        // Records what the pane shows, not the account's own state. Qt runs slots in the order
        // they were connected, so connecting here, after the pane was filled, lets the pane update
        // its label first.
        connect(account, &DisStoredAccount::connectionStateChanged, this,
            [&] { states << pane->connectionItem->text(); });
        QAction* connectAct = view.findChild<QAction*>(QStringLiteral("acctConnect"));
        QVERIFY(connectAct && connectAct->isEnabled());
        connectAct->trigger();
        QTRY_COMPARE(pane->connectionItem->text(), QStringLiteral("Online"));
        QCOMPARE(states.first(), QStringLiteral("Connecting"));
        // Opcode 2 is Identify in Discord's gateway protocol, so exactly one login was sent for
        // one click.
        QTRY_COMPARE(env.rig.gateway.framesWithOp(2).size(), 1);
        QTRY_COMPARE(pane->userNameItem->text(), QStringLiteral("alice"));
        // Only the name is waited for. The discriminator and the token state are compared at once,
        // so they must be in place by the time the name appears.
        QCOMPARE(pane->discriminatorItem->text(), QStringLiteral("0420"));
        QCOMPARE(pane->tokenStateItem->text(), QStringLiteral("Token accepted"));
        QVERIFY(!pane->changeTokenButton->isEnabled());
        // The row paints the avatar the CDN served.
        QTRY_VERIFY(pixelsNear(tree->viewport()->grab(tree->visualRect(row)).toImage(), AvatarColor) > 20);
        // The wait above may paint the row many times, yet the image is fetched just once.
        QCOMPARE(env.rig.http.requestCount(avatarPath), 1);

        // Disconnect from the tab.
        QAction* disconnectAct = view.findChild<QAction*>(QStringLiteral("acctDisconnect"));
        QVERIFY(disconnectAct && disconnectAct->isEnabled());
        disconnectAct->trigger();
        QTRY_COMPARE(pane->connectionItem->text(), QStringLiteral("Offline"));
        QTRY_VERIFY(g_disClient->sessions().isEmpty());
        QVERIFY(pane->changeTokenButton->isEnabled());

        // Connected again once the connect guard is over (fired by hand), the
        // gateway refuses the token.
        DisAcctsModelComponent* component = nullptr;
        // The list mixes the components of all services, so the service type has to be checked
        // before the static cast is valid.
        for (MoxAcct::AcctsModelComponent* c : view.findChild<MoxAcctsAggModel*>()->components()) {
            if (c->serviceType == MoxAcct::ServiceType::Discord)
                component = static_cast<DisAcctsModelComponent*>(c);
        }
        // The guard started by the first connect is still running, and it keeps Connect disabled
        // although the account is offline again.
        QVERIFY(component && component->connectGuardRunning());
        QVERIFY(!connectAct->isEnabled());
        QVERIFY(fire(component, component->connectGuardTimerId()));
        QTRY_VERIFY(connectAct->isEnabled());
        // With READY switched off, the second login stays unanswered and the test can close the
        // connection itself.
        env.rig.gateway.readyOnIdentify = false;
        connectAct->trigger();
        // The count of 2 is the first login plus this one. Waiting for it makes sure the token was
        // sent before the gateway closes with 4004, Discord's code for failed authentication.
        QTRY_COMPARE(env.rig.gateway.framesWithOp(2).size(), 2);
        env.rig.gateway.closeClient(4004, QStringLiteral("Authentication failed"));
        QTRY_COMPARE(pane->tokenStateItem->text(), QStringLiteral("Token was rejected"));
        QTRY_COMPARE(pane->connectionItem->text(), QStringLiteral("Offline"));
    }
};

MOX_TEST_MAIN(TestDisAccountsEndToEnd)

} // namespace
} // namespace tst_disaccounts_e2e

#include "tst_disaccounts_e2e.moc"
