/*
 * Checks the look-ups between Slack emoji names, skin tones and Unicode strings, in both
 * directions. The ordinary cases share one global image table, which is opened before the first
 * case and freed after the last. The cases about first use cannot run there, as the look-up table
 * is already built by then, so they start this same executable again with an environment variable
 * set. Main sees the variable and runs a plain function instead of the Qt test object; that child
 * reports through its standard output and exit code, so it must print nothing when it succeeds.
 */
#include "slack/ui/SkEmojiRepair.h"

#include "toolkit/MoxTwemojiImages.h"

#include "support/TestMain.h"
#include <array>
#include <atomic>
#include <QtCore/QProcess>
#include <QtGui/QGuiApplication>
#include <QtTest/QtTest>
#include <thread>
#include <vector>

namespace tst_sk_emoji_repair {
namespace {

// The table is read once per process, so the cases of its first use run in a
// child of this test, named by this variable, which prints what failed.
static const char kChildVar[] = "MOX_SK_REPAIR_CHILD";

namespace {

// Hyphens in the name are passed on as given here; names() also tries the other hyphen mode. Tone
// 0 asks for no skin tone, while 2 to 6 ask for a toned form.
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
    // The first look-up has to happen while this pointer is null. Opening the file earlier would
    // fill the table and leave nothing to test.
    g_twemojiImages = nullptr;
    expectEmpty("wave", repair("wave"));
    expectEmpty("skin tone 2", Sk::getUnicodeStringForSkinTone(2));
    expectEmpty("thumbs up text", Sk::unicodeEmojiToSlackifiedText(QStringLiteral("\U0001F44D")));
    // From here on a working file is open, so an empty answer can only come from the table kept
    // from the first look-up. That is why hasDb() is checked: without a file the last two look-ups
    // would be empty anyway and prove nothing.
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

// The Slack worker reaches the table from its own thread while the GUI thread
// opens the data file: the table is built from the whole file, not from an
// early "no file" answer. Prints what failed; 0 when all held.
int runFromThreads()
{
    // Slack counts tones from 2, which is U+1F3FB. So tone 3 is U+1F3FC and tone 4 is U+1F3FD, one
    // and two code points further on.
    const QString wave3 = QStringLiteral("\U0001F44B\U0001F3FC");
    const QString thumb4 = QStringLiteral("\U0001F44D\U0001F3FD");
    g_twemojiImages = new MoxTwemojiImages(MoxTwemojiImages::tryFindTwemojiDbFilePath());
    // The threads spin on this flag until all eight have been created, so that their first
    // look-ups overlap instead of running one after another.
    std::atomic<bool> go{false};
    std::array<QString, 8> got;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. The references stay
        // valid as the threads are joined before this function returns, and each thread writes
        // just its own slot, so the array needs no lock.
        threads.emplace_back([&go, &got, &thumb4, i] {
            while (!go.load())
                std::this_thread::yield();
            // Half open the file through the emoji table, half through the
            // repair table.
            got[i] = i % 2 ? Sk::unicodeEmojiToSlackifiedText(thumb4) : repair(QStringLiteral("wave"), 3);
        });
    }
    go.store(true);
    for (std::thread& t : threads)
        t.join();
    int failures = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const QString want = i % 2 ? QStringLiteral("+1::skin-tone-4") : wave3;
        if (got[i] != want) {
            ++failures;
            printf("thread %d gave '%s'\n", int(i), qPrintable(got[i]));
        }
    }
    // Asks once more after the race, as the table that stays in the process must be right too, not
    // only the answers given while it was being built.
    if (repair(QStringLiteral("wave"), 3) != wave3) {
        ++failures;
        printf("wave tone 3 afterwards gave '%s'\n", qPrintable(repair(QStringLiteral("wave"), 3)));
    }
    delete g_twemojiImages;
    g_twemojiImages = nullptr;
    return failures == 0 ? 0 : 1;
}

} // namespace

// The slots rely on g_twemojiImages being open, and the table they use is built once and kept for
// the rest of the run.
class TestSkEmojiRepair : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // When a check fails here QtTest skips the data cases, so a build without the data file
        // gives one clear message instead of many wrong emoji.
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

    // An empty expected emoji means the name gives nothing; a null and an empty QString compare
    // equal. Rows must hold in both hyphen modes, since names() runs them twice.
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
        // A tone asked of an emoji that has no toned forms gives nothing; it does not fall back to
        // the plain emoji.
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
            // Tone 4, for example, gives 0x1F3FB + 2 = 0x1F3FD. The code point lies above U+FFFF,
            // so fromUcs4 makes a surrogate pair of it.
            const uint modifier = 0x1F3FB + uint(tone - 2);
            QCOMPARE(Sk::getUnicodeStringForSkinTone(tone), QString::fromUcs4(&modifier, 1));
        }
        QVERIFY(Sk::getUnicodeStringForSkinTone(7).isEmpty());
    }

    void slackifiedText()
    {
        // Row ids belong to the data file, so they are looked up instead of written down. They
        // must differ, or the two names expected below would contradict each other.
        const int toned = g_twemojiImages->findRowIdForUnicodeEmojiString(QStringLiteral("\U0001F44D\U0001F3FB"));
        const int base = g_twemojiImages->findRowIdForUnicodeEmojiString(QStringLiteral("\U0001F44D"));
        QVERIFY(toned >= 0 && base >= 0 && toned != base);
        QCOMPARE(Sk::twemojiRowIdToSlackifiedText(toned), QStringLiteral("+1::skin-tone-2"));
        QCOMPARE(Sk::twemojiRowIdToSlackifiedText(base), QStringLiteral("+1"));
        // Just the emoji at the start is turned into a name and the text after it is dropped. The
        // match includes the modifier: U+1F3FD gives tone 4, not a bare "+1".
        QCOMPARE(Sk::unicodeEmojiToSlackifiedText(QStringLiteral("\U0001F44D\U0001F3FD ok")),
            QStringLiteral("+1::skin-tone-4"));
        QCOMPARE(Sk::unicodeEmojiToSlackifiedText(QStringLiteral("\u261D\U0001F3FF")),
            QStringLiteral("point_up::skin-tone-6"));
        QVERIFY(Sk::unicodeEmojiToSlackifiedText(QStringLiteral("ok")).isEmpty());
        // A row id outside the table, here a negative one, gives an empty string.
        QVERIFY(Sk::twemojiRowIdToSlackifiedText(-5).isEmpty());
    }

    // These byte strings must stay equal to the ones main compares with, otherwise the child would
    // run the whole test again.
    void firstUse_data()
    {
        QTest::addColumn<QByteArray>("child");
        QTest::newRow("without a data file") << QByteArray("without-data");
        QTest::newRow("from many threads at once") << QByteArray("threads");
    }
    void firstUse()
    {
        QFETCH(QByteArray, child);
        QProcess proc;
        // The child gets a copy of the environment plus the one variable, so the parent process
        // itself is never switched into child mode.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildVar, QString::fromLatin1(child));
        proc.setProcessEnvironment(env);
        proc.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(proc.waitForFinished(30000));
        // The output is compared before the exit code, so that a failure shows the lines the child
        // printed and not merely a number.
        QCOMPARE(QString::fromUtf8(proc.readAllStandardOutput()), QString());
        QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(proc.exitCode(), 0);
    }
};

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    // Created before the branch, because the child functions run under it too and firstUse() needs
    // it for applicationFilePath().
    QGuiApplication app(argc, argv);
    const QByteArray child = qgetenv(kChildVar);
    if (child == "without-data")
        return runWithoutData();
    if (child == "threads")
        return runFromThreads();
    TestSkEmojiRepair test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace
} // namespace tst_sk_emoji_repair

#include "tst_sk_emoji_repair.moc"
