// Built against the Slack model layer and the layers under it alone, every
// object linked in, with QtTest and no QtGui or QtWidgets: the link itself is
// the check that the model (and so the fuzz target built on it) stays
// widget-free.
#include "slack/model/SkAccountsManager.h"
#include "slack/model/SkAuthAcquirer.h"
#include "slack/model/SkManager.h"
#include "slack/model/SkManualAuth.h"
#include "slack/model/SkObs.h"
#include "slack/model/SkQuery.h"
#include "slack/model/SkRelay.h"

#include "support/WidgetFreeCheck.h"

#include <QtTest/QtTest>

class TestModelWidgetFree : public QObject {
    Q_OBJECT
private slots:
    void noWidgetLibraryLoaded() { verifyNoWidgetLibraryLoaded(); }

    void readsCredentialsWithoutWidgets()
    {
        SkManualAuthImpl::ReadHarJsonOutput out;
        QCOMPARE(SkManualAuthImpl::tryReadHarString(QStringLiteral(R"({"log":{"entries":[]}})"), &out).code, 4);
        SkAuthAcquirer acquirer;
        QCOMPARE(acquirer.acqState(), 0);
    }

    // The manager, its relays, queries and the images they pass, on the least forms
    // of what lives above the model.
    void managesWithoutWidgets()
    {
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        {
            SkManager manager(nullptr);
            QCOMPARE(manager.sessCreate(Sk::AuthInfo()), Sk::MngSessId(0));
            Sk::Relay::TopLevelUnreads relay;
            relay.setParams(1, 1);
            QCOMPARE(relay.queryChan(SkId::literal("C1")), 0u);
            Sk::Obs::FatChan fat;
            fat.setParams(1, SkId::literal("D1"), 2, 24);
            QVERIFY(fat.image().isNull());
            Sk::Obs::UnreadCount count;
            count.setParams(1, SkId::literal("C1"), SkTs());
            QCOMPARE(count.unreadCount(), 0);
            Sk::OpenConvQuery open;
            open.startSingleUser(1, SkId::literal("U2"));
            QVERIFY(!open.isRunning());
            const SharedImage image(new SharedImageData(QSize(2, 2)));
            QCOMPARE(image.layoutSize(), QSize(2, 2));

            // Saved accounts: unsealed without the sealing hook; a pending
            // change is written when the accounts manager goes.
            SkAccountsManager accounts(&manager, nullptr);
            Sk::LocalAccount a;
            a.token = QStringLiteral("xoxc-free");
            a.domain = QStringLiteral("acme");
            QCOMPARE(accounts.acctAdd(a), 0);
        }
        QFile file(SkAccountsManagerImpl::accountsSaveFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(2), QByteArray::fromHex("0100"));
        qputenv("XDG_DATA_HOME", oldHome);
    }
};

QTEST_GUILESS_MAIN(TestModelWidgetFree)
#include "tst_model_widgetfree.moc"
