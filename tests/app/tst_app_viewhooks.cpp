#include "core/FlakeId.h"
#include "app/MoxApplication.h"
#include "discord/social/DisMentions.h"
#include "discord/ui/DisManager.h"

#include <QtCore/QTemporaryDir>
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
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    QCoreApplication::setApplicationName(QStringLiteral("Moxtrel"));
    int rc = 0;
    {
        MoxApplication app(QString(), QLatin1String(), MoxAppTheme::namedThemeColors(MoxAppTheme::Carbon), argc, argv,
                           QT_VERSION);
        TestAppViewHooks t;
        rc = QTest::qExec(&t, argc, argv);
    }
    return rc;
}

#include "tst_app_viewhooks.moc"
