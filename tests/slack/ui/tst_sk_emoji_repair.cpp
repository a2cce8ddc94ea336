#include "slack/ui/SkEmojiRepair.h"

#include "toolkit/MoxTwemojiImages.h"

#include "support/TestMain.h"
#include <QtCore/QProcess>
#include <QtGui/QGuiApplication>
#include <QtTest/QtTest>

namespace tst_sk_emoji_repair {
namespace {

// The table is read once per process, so the case without a data file runs
// in a child of this test, which prints what failed.
static const char kChildVar[] = "MOX_SK_REPAIR_WITHOUT_DATA";

namespace {

QString repair(const QString& name, int tone = 0)
{
    return Sk::repairColonUnicodeEmoji(name.constData(), name.size(), Sk::ColonHyphensAsGiven, tone);
}

// Every look-up is empty without the data file, and stays empty when the file
// turns up later. Prints what failed; 0 when all held.
int runWithoutData()
{
    int failures = 0;
    auto expectEmpty = [&](const char* what, const QString& got) {
        if (!got.isEmpty()) {
            ++failures;
            printf("%s gave %s\n", what, qPrintable(got));
        }
    };
    g_twemojiImages = nullptr;
    expectEmpty("wave", repair("wave"));
    expectEmpty("skin tone 2", Sk::getUnicodeStringForSkinTone(2));
    expectEmpty("thumbs up text", Sk::unicodeEmojiToSlackifiedText(QStringLiteral("\U0001F44D")));
    g_twemojiImages = new MoxTwemojiImages(MoxTwemojiImages::tryFindTwemojiDbFilePath());
    if (!g_twemojiImages->hasDb()) {
        ++failures;
        printf("no data file for the second half\n");
    }
    expectEmpty("wave after the file appeared", repair("wave"));
    expectEmpty("wave tone 3 after the file appeared", repair("wave", 3));
    delete g_twemojiImages;
    g_twemojiImages = nullptr;
    return failures == 0 ? 0 : 1;
}

} // namespace

class TestSkEmojiRepair : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        const QString path = MoxTwemojiImages::tryFindTwemojiDbFilePath();
        QVERIFY2(!path.isEmpty(), "twemoji.moxdb was not generated in this build (emoji packages missing)");
        g_twemojiImages = new MoxTwemojiImages(path);
        QVERIFY(g_twemojiImages->hasDb());
    }
    void cleanupTestCase()
    {
        delete g_twemojiImages;
        g_twemojiImages = nullptr;
    }

    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("tone");
        QTest::addColumn<QString>("emoji");
        QTest::newRow("underscore") << "smiley_cat" << 0 << QStringLiteral("\U0001F63A");
        QTest::newRow("hyphen") << "smiley-cat" << 0 << QStringLiteral("\U0001F63A");
        QTest::newRow("alias") << "thumbsup" << 0 << QStringLiteral("\U0001F44D");
        QTest::newRow("wave tone 3") << "wave" << 3 << QStringLiteral("\U0001F44B\U0001F3FC");
        QTest::newRow("alias tone 6") << "thumbsup" << 6 << QStringLiteral("\U0001F44D\U0001F3FF");
        // The base is written with U+FE0F, which the modifier takes the place of.
        QTest::newRow("presentation base") << "point_up" << 2 << QStringLiteral("\u261D\U0001F3FB");
        QTest::newRow("tone typed out") << "wave_tone3" << 0 << QStringLiteral("\U0001F44B\U0001F3FC");
        QTest::newRow("skin tone 2") << "skin-tone-2" << 0 << QStringLiteral("\U0001F3FB");
        QTest::newRow("unknown") << "nosuch" << 0 << QString();
        QTest::newRow("unknown toned") << "nosuch" << 3 << QString();
        QTest::newRow("untoned emoji with tone") << "smiley_cat" << 2 << QString();
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(int, tone);
        QFETCH(QString, emoji);
        QCOMPARE(repair(name, tone), emoji);
        QCOMPARE(Sk::repairColonUnicodeEmoji(name.constData(), name.size(), Sk::ColonHyphensAsUnderscores, tone),
            emoji);
    }

    void skinTones()
    {
        for (int tone = 2; tone <= 6; ++tone) {
            const uint modifier = 0x1F3FB + uint(tone - 2);
            QCOMPARE(Sk::getUnicodeStringForSkinTone(tone), QString::fromUcs4(&modifier, 1));
        }
        QVERIFY(Sk::getUnicodeStringForSkinTone(7).isEmpty());
    }

    void slackifiedText()
    {
        const int toned = g_twemojiImages->findRowIdForUnicodeEmojiString(QStringLiteral("\U0001F44D\U0001F3FB"));
        const int base = g_twemojiImages->findRowIdForUnicodeEmojiString(QStringLiteral("\U0001F44D"));
        QVERIFY(toned >= 0 && base >= 0 && toned != base);
        QCOMPARE(Sk::twemojiRowIdToSlackifiedText(toned), QStringLiteral("+1::skin-tone-2"));
        QCOMPARE(Sk::twemojiRowIdToSlackifiedText(base), QStringLiteral("+1"));
        QCOMPARE(Sk::unicodeEmojiToSlackifiedText(QStringLiteral("\U0001F44D\U0001F3FD ok")),
            QStringLiteral("+1::skin-tone-4"));
        QCOMPARE(Sk::unicodeEmojiToSlackifiedText(QStringLiteral("\u261D\U0001F3FF")),
            QStringLiteral("point_up::skin-tone-6"));
        QVERIFY(Sk::unicodeEmojiToSlackifiedText(QStringLiteral("ok")).isEmpty());
        QVERIFY(Sk::twemojiRowIdToSlackifiedText(-5).isEmpty());
    }

    void withoutDataFile()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildVar, "1");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), QString());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kChildVar))
        return runWithoutData();
    TestSkEmojiRepair test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace
} // namespace tst_sk_emoji_repair

#include "tst_sk_emoji_repair.moc"
