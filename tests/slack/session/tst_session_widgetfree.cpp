// Built against the Slack session layer and the core base alone, every
// object of both linked in, with QtTest and no QtGui or QtWidgets: the link
// itself is the check that the session layer stays widget-free.
#include "slack/session/SkEndpoints.h"
#include "slack/session/SkJson.h"

#include "support/WidgetFreeCheck.h"

#include <QtTest/QtTest>

class TestSessionWidgetFree : public QObject {
    Q_OBJECT
private slots:
    void noWidgetLibraryLoaded() { verifyNoWidgetLibraryLoaded(); }

    void parsesAndBuildsUrlsWithoutWidgets()
    {
        const SkJs::Doc d = SkJs::parseCopy(QByteArray(R"({"ok":true})"));
        QVERIFY(d.rootObj().isTrue("ok"));
        QVERIFY(SkEndpoints::webApiUrl(QStringLiteral("acme"), QStringLiteral("auth.test")).isValid());
    }
};

QTEST_GUILESS_MAIN(TestSessionWidgetFree)
#include "tst_session_widgetfree.moc"
