#include "support/AppTestMain.h"

#include "core/FlakeId.h"
#include "discord/social/DisMentions.h"
#include "discord/ui/DisManager.h"

#include <QtTest/QtTest>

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
};

int main(int argc, char** argv)
{
    return runTestInApplication<TestAppViewHooks>(argc, argv);
}

#include "tst_app_viewhooks.moc"
