/*
 * Checks how RandomSeeds::parse turns a text into a list of 32-bit seeds. Each row gives a text,
 * whether it is accepted and the seeds expected; the test compares the result, the list and the
 * error message with them. Accepted are a single number, a range and a comma-separated list.
 */
#include "support/RandomSeeds.h"

#include "support/TestMain.h"
#include <QtTest/QtTest>

namespace tst_randomseeds {
namespace {

class TestRandomSeeds : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QVector<quint32>>("seeds");
        QTest::newRow("one") << QByteArray("1032") << true << QVector<quint32>{1032};
        QTest::newRow("zero") << QByteArray("0") << true << QVector<quint32>{0};
        // Both ends belong to the range: 0-3 gives four seeds, and 7-7 below gives one.
        QTest::newRow("range") << QByteArray("0-3") << true << QVector<quint32>{0, 1, 2, 3};
        QTest::newRow("range of one") << QByteArray("7-7") << true << QVector<quint32>{7};
        QTest::newRow("list") << QByteArray("1,5,9") << true << QVector<quint32>{1, 5, 9};
        // The largest quint32, 2^32 - 1. The last row is one higher and has to be refused, not
        // wrapped round to 0.
        QTest::newRow("largest") << QByteArray("4294967295") << true << QVector<quint32>{4294967295u};
        QTest::newRow("empty") << QByteArray() << false << QVector<quint32>();
        QTest::newRow("word in a range") << QByteArray("x-2") << false << QVector<quint32>();
        QTest::newRow("backwards") << QByteArray("3-1") << false << QVector<quint32>();
        QTest::newRow("open range") << QByteArray("3-") << false << QVector<quint32>();
        QTest::newRow("three ends") << QByteArray("1-2-3") << false << QVector<quint32>();
        QTest::newRow("empty list item") << QByteArray("1,,2") << false << QVector<quint32>();
        // The forms don't mix: a list takes plain numbers only.
        QTest::newRow("range in a list") << QByteArray("1,3-4") << false << QVector<quint32>();
        QTest::newRow("space") << QByteArray(" 5") << false << QVector<quint32>();
        QTest::newRow("sign") << QByteArray("+5") << false << QVector<quint32>();
        QTest::newRow("too large") << QByteArray("4294967296") << false << QVector<quint32>();
    }

    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(QVector<quint32>, seeds);
        // Starts with a seed that no row expects, so the comparison below also shows that parse
        // replaces what the list held, and that a refusal leaves it empty instead of untouched.
        QVector<quint32> out{99};
        QString error;
        QCOMPARE(RandomSeeds::parse(text, &out, &error), ok);
        QCOMPARE(out, seeds);
        // A refusal says what was given and what is taken.
        QCOMPARE(error.isEmpty(), ok);
        if (!ok)
            QVERIFY2(error.contains(QString::fromLatin1(text)) && error.contains(QLatin1String("1,5,9")),
                qPrintable(error));
    }
};

MOX_TEST_MAIN(TestRandomSeeds)

} // namespace
} // namespace tst_randomseeds

#include "tst_randomseeds.moc"
