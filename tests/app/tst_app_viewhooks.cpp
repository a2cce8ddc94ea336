#include "support/AppTestMain.h"

#include "app/MoxApplication.h"
#include "app/MoxSavedData.h"
#include "core/FlakeId.h"
#include "discord/call/DisCallViewPriv.h"
#include "discord/guild/DisGuildAdmin.h"
#include "discord/guild/DisGuildSettings.h"
#include "discord/social/DisMentions.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisWindowHooks.h"
#include "slack/session/SkValues.h"

#include "support/TestMain.h"
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>

namespace tst_app_viewhooks {
namespace {

// The top-level windows opened since `before` was taken.
QWidgetList newWindows(const QWidgetList& before)
{
    QWidgetList out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!before.contains(w) && w->isWindow() && !w->parentWidget())
            out.append(w);
    }
    return out;
}

// The application object fills the view hooks before its plug-ins start, so
// the Discord manager it creates can make the models of the views above it.
class TestAppViewHooks : public QObject {
    Q_OBJECT
private slots:
    void managerMakesMentionsModels()
    {
        QVERIFY(g_disManager);
        DisMentionsListModel* model = g_disManager->mentionsListModelForUser(FlakeId(5));
        QVERIFY(model);
        QCOMPARE(model->ownUserId(), FlakeId(5));
        QCOMPARE(model->parent(), g_disManager);
        QCOMPARE(g_disManager->mentionsListModelForUser(FlakeId(5)), model);
        DisMentionsListModel* other = g_disManager->mentionsListModelForUser(FlakeId(6));
        QVERIFY(other && other != model);
    }

    // Call windows store participants' gains in the application's user data.
    void callWindowsFindTheUserData()
    {
        QVERIFY(g_savedData);
        QVERIFY(!g_savedData->dbFilePath().isEmpty());
        QCOMPARE(DisCallViewImpl::mixSettingsDbPath(), g_savedData->dbFilePath());
    }

    void serverSettingsOpenTheRealWindow()
    {
        QWidgetList before = QApplication::topLevelWidgets();
        DisGuildAdminWindows::openGuildSettingsWindow(FlakeId(7), DisGuildSettingsTarget());
        QWidgetList opened = newWindows(before);
        QCOMPARE(opened.size(), 1);
        auto* main = qobject_cast<QMainWindow*>(opened.first());
        QVERIFY(main && qobject_cast<DisGuildSettings*>(main->centralWidget()));
        QCOMPARE(qobject_cast<DisGuildSettings*>(main->centralWidget())->guildId(), FlakeId(7));
        QPointer<QWidget> window = main;

        // Unregistering closes it and puts the placeholder back.
        DisGuildAdmin::unregisterViews();
        QVERIFY(!window);
        before = QApplication::topLevelWidgets();
        DisGuildAdminWindows::openGuildSettingsWindow(FlakeId(7), DisGuildSettingsTarget());
        opened = newWindows(before);
        QCOMPARE(opened.size(), 1);
        QVERIFY(!qobject_cast<QMainWindow*>(opened.first()));
        QCOMPARE(opened.first()->windowTitle(), QStringLiteral("Server Settings"));
        delete opened.first();
        DisGuildAdmin::registerViews();
    }

    // The Slack session reads standard emoji names through the table of the
    // views, toned ones included.
    void slackReactionsKnowStandardEmoji()
    {
        const Sk::EmojiRxn wave = Sk::EmojiRxn::makePlain("wave::skin-tone-3", {}, 1);
        QCOMPARE(int(wave.type()), int(Sk::EmojiRxn::Standard));
        QCOMPARE(wave.unicodeText, QStringLiteral("\U0001F44B\U0001F3FC"));
        QCOMPARE(int(Sk::EmojiRxn::makePlain("nosuch", {}, 1).type()), int(Sk::EmojiRxn::Plain));
    }
};

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    return runTestInApplication<TestAppViewHooks>(argc, argv);
}

} // namespace
} // namespace tst_app_viewhooks

#include "tst_app_viewhooks.moc"
