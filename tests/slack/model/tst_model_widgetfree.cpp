// Built against the Slack model layer and the layers under it alone, every
// object linked in, with QtTest and no QtGui or QtWidgets: the link itself is
// the check that the model (and so the fuzz target built on it) stays
// widget-free.
#include "slack/model/SkAuthAcquirer.h"
#include "slack/model/SkManualAuth.h"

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
};

QTEST_GUILESS_MAIN(TestModelWidgetFree)
#include "tst_model_widgetfree.moc"
