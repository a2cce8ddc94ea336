/*
 * Checks the log line format in both directions, then a running logger from start to stop. A line
 * is time, TAB, severity, TAB, category names, colon, TAB, message, LF; the writer is compared
 * byte for byte, while the parser reports offsets that parse() turns into copies. The last test
 * feeds the logger from two threads and polls the file, as entries reach it later than the calls
 * that post them. It opens its own handle while the file exists, because deinit removes the file
 * and the final lines can then be read only through that handle.
 */
#include "support/WakeProbe.h"

#include "core/EvLogData.h"
#include "core/EvLogUtils.h"
#include "core/MoxEvLog.h"

#include "support/TestMain.h"
#include <QtCore/QBuffer>
#include <QtCore/QThread>
#include <QtTest/QtTest>

namespace tst_evlog {
namespace {

// Holds copies of the pieces, so it stays valid after the line is gone. The field types equal
// those of the data columns, since QTEST compares like with like.
struct Parsed {
    QByteArray time;
    int severity;
    quint32 categories;
    QByteArray message;
};

Parsed parse(const QByteArray& line)
{
    EvLogData::EntryReadData d;
    EvLogData::parseLine(&d, line.constData(), size_t(line.size()));
    // Start and length count from the first byte of the line. A length of 0 gives an empty array,
    // which equals the QByteArray() in the rows for lines without a time.
    return {line.mid(int(d.timeStart), int(d.timeLength)), int(d.severity), quint32(d.categories),
        line.mid(int(d.messageStart), int(d.messageLength))};
}

QByteArray written(quint32 category, int severity, const QByteArray& message, qint64 msecs = 1700000000123)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    // A failed write comes back as text that matches no expected line, so the caller's comparison
    // fails and shows the reason.
    if (!EvLogData::writeEvent(&buf, msecs, EvLog::Category(category), EvLog::Severity(severity), message.constData(),
            size_t(message.size())))
        return "write failed";
    return buf.data();
}

// Lines of the running log, read through a separate handle.
QList<QByteArray> logLines(QFile& f)
{
    // Rewinding makes each call read the whole file again, so a polling caller sees lines added
    // since the last call.
    f.seek(0);
    QList<QByteArray> lines = f.readAll().split('\n');
    // The LF that ends the last line makes split() return one empty element more: "a\nb\n" gives
    // "a", "b" and "", which must count as 2 lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

class TestEvLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writeLine_data()
    {
        QTest::addColumn<quint32>("category");
        QTest::addColumn<int>("severity");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("tail"); // everything after the time
        QTest::newRow("no category") << 0u << 1 << QByteArray("hello") << QByteArray("\tInfo\t:\thello\n");
        // 3 is 1 | 2, so two names appear, lowest bit first, joined by a comma and closed by a
        // colon.
        QTest::newRow("two categories") << 3u << 2 << QByteArray("x")
                                        << QByteArray("\tWarn\tApplication,Networking:\tx\n");
        QTest::newRow("all four") << 15u << 4 << QByteArray("y")
                                  << QByteArray("\tCritical\tApplication,Networking,Images,Audio:\ty\n");
        // Bit 16 has no name, so the list is as empty as for 0 and the bit is lost: such a line
        // reads back as category 0.
        QTest::newRow("high bit only") << 16u << 0 << QByteArray("z") << QByteArray("\tDebug\t:\tz\n");
        QTest::newRow("unknown severity") << 8u << 7 << QByteArray("a") << QByteArray("\tUnknown\tAudio:\ta\n");
        // TAB, CR and UTF-8 bytes pass unescaped. That works because the message is the last field
        // and runs to the end of the line.
        QTest::newRow("tabs and utf8 kept")
            << 4u << 3 << QByteArray("a\tb\r\xc3\xa9") << QByteArray("\tError\tImages:\ta\tb\r\xc3\xa9\n");
        QTest::newRow("empty message") << 1u << 1 << QByteArray() << QByteArray("\tInfo\tApplication:\t\n");
    }
    void writeLine()
    {
        QFETCH(quint32, category);
        QFETCH(int, severity);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, tail);
        const qint64 msecs = 1700000000123;
        const QByteArray line = written(category, severity, message, msecs);
        // The time is written in local time, so the expected text is computed here; a fixed string
        // would hold in one time zone only.
        const QByteArray time = QDateTime::fromMSecsSinceEpoch(msecs).toString("yyyy-MM-dd HH:mm:ss.zzz").toLatin1();
        QCOMPARE(line, time + tail);
    }

    void parseLine_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("time");
        QTest::addColumn<int>("severity");
        QTest::addColumn<quint32>("categories");
        QTest::addColumn<QByteArray>("message");
        const QByteArray t = "2024-01-02 03:04:05.006";
        QTest::newRow("full") << t + "\tWarn\tApplication,Audio:\thi there\n" << t << 2 << 9u << QByteArray("hi there");
        QTest::newRow("no categories") << t + "\tInfo\t:\tmsg\n" << t << 1 << 0u << QByteArray("msg");
        QTest::newRow("no final LF") << t + "\tDebug\tImages:\tend" << t << 0 << 4u << QByteArray("end");
        // Only the LF is cut off; a CR before it belongs to the message.
        QTest::newRow("CRLF keeps CR") << t + "\tError\t:\tm\r\n" << t << 3 << 0u << QByteArray("m\r");
        QTest::newRow("empty") << QByteArray() << QByteArray() << 5 << 0u << QByteArray();
        // Without a TAB there is no time: the whole text becomes the message, with severity 5 and
        // no categories.
        QTest::newRow("no TAB") << QByteArray("continued text\n") << QByteArray() << 5 << 0u
                                << QByteArray("continued text");
        QTest::newRow("TAB last") << t + "\t" << t << 5 << 0u << QByteArray();
        QTest::newRow("one TAB") << t + "\trest\n" << t << 5 << 0u << QByteArray("rest");
        // A field that can't be read ends the parse: what came before it is kept and the message
        // starts at that field. So the time survives here and the message begins with the severity
        // word, although the writer itself produces "Unknown".
        QTest::newRow("unknown severity") << t + "\tUnknown\t:\tm\n" << t << 5 << 0u << QByteArray("Unknown\t:\tm");
        QTest::newRow("severity case") << t + "\tinfo\t:\tm\n" << t << 5 << 0u << QByteArray("info\t:\tm");
        QTest::newRow("empty severity") << t + "\t\t:\tm\n" << t << 5 << 0u << QByteArray("\t:\tm");
        QTest::newRow("second TAB last") << t + "\tInfo\t" << t << 1 << 0u << QByteArray();
        QTest::newRow("no colon") << t + "\tInfo\tApplication m\n" << t << 1 << 0u << QByteArray("Application m");
        // Names are taken from left to right. Networking sets 2, Video stops the parse, so Audio's
        // 8 is not added, and the message starts at the beginning of the category list.
        QTest::newRow("unknown category") << t + "\tInfo\tNetworking,Video,Audio:\tm\n"
                                          << t << 1 << 2u << QByteArray("Networking,Video,Audio:\tm");
        QTest::newRow("empty category word") << t + "\tInfo\tAudio,,Images:\tm\n"
                                             << t << 1 << 8u << QByteArray("Audio,,Images:\tm");
        // An empty first name is passed over, unlike the empty one in the middle above, so Images
        // still gives 4 and the message is found.
        QTest::newRow("leading comma") << t + "\tInfo\t,Images:\tm\n" << t << 1 << 4u << QByteArray("m");
        // The colon completes the list, so 4 is kept, but without a TAB after it the message falls
        // back to the start of the list.
        QTest::newRow("no TAB after colon") << t + "\tInfo\tImages:m\n" << t << 1 << 4u << QByteArray("Images:m");
        QTest::newRow("colon last") << t + "\tInfo\tImages:" << t << 1 << 4u << QByteArray("Images:");
        QTest::newRow("colon in message") << t + "\tInfo\t:\ta: b\n" << t << 1 << 0u << QByteArray("a: b");
    }
    void parseLine()
    {
        QFETCH(QByteArray, line);
        const Parsed p = parse(line);
        QTEST(p.time, "time");
        QTEST(p.severity, "severity");
        QTEST(p.categories, "categories");
        QTEST(p.message, "message");
    }

    void messageWithLineFeedBecomesTwoLines()
    {
        QBuffer buf;
        // The data must be set before open(), as QBuffer ignores setData() while it is open.
        buf.setData(written(2, 1, "first\nsecond"));
        buf.open(QIODevice::ReadOnly);
        char line[64];
        EvLogData::EntryReadData d;
        // The first line takes 23 + 1 + 4 + 1 + 11 + 1 + 5 = 46 bytes plus the LF and fits in the
        // array. The offsets in d refer to that array, so they must be used before the next read
        // overwrites it.
        QVERIFY(EvLogData::readEvent(&buf, line, sizeof line, &d));
        QCOMPARE(QByteArray(line + d.messageStart, int(d.messageLength)), QByteArray("first"));
        QCOMPARE(quint32(d.categories), 2u);
        // The same d is passed again without a reset; time length 0 and severity 5 below show that
        // nothing of the first line lingers in it.
        QVERIFY(EvLogData::readEvent(&buf, line, sizeof line, &d));
        QCOMPARE(QByteArray(line + d.messageStart, int(d.messageLength)), QByteArray("second"));
        QCOMPARE(d.timeLength, quint64(0));
        QCOMPARE(int(d.severity), 5);
        QVERIFY(!EvLogData::readEvent(&buf, line, sizeof line, &d));
    }

    void words()
    {
        // One known bit has its own word and several give "Multiple", but an unknown bit outweighs
        // known ones: 17 is 16 | 1 and yields "Unknown".
        const QList<QPair<quint32, QString>> cats = {{0, "None"}, {1, "Application"}, {2, "Networking"}, {4, "Images"},
            {8, "Audio"}, {3, "Multiple"}, {15, "Multiple"}, {16, "Unknown"}, {17, "Unknown"}};
        for (const auto& c : cats)
            QCOMPARE(EvLog::toString(EvLog::Category(c.first)), c.second);
        const QStringList sev = {"Debug", "Info", "Warn", "Error", "Critical", "Unknown", "Unknown"};
        for (int i = 0; i < sev.size(); ++i)
            QCOMPARE(EvLog::toString(EvLog::Severity(i)), sev[i]);
        QCOMPARE(EvLog::toString(EvLog::Severity(255)), QString("Unknown"));
    }

    void loggerWritesEveryThreadsLinesAndStops()
    {
        QCOMPARE(MoxEvLog::logFileName(), QString());
        // This entry must vanish; were it kept for later, the line count checked below would be
        // one too high.
        EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Info, "dropped before start");
        MoxEvLog::init();
        const QString path = MoxEvLog::logFileName();
        QVERIFY(!path.isEmpty());
        QVERIFY(path.startsWith(QDir::tempPath()));
        QFile reader(path);
        QVERIFY(reader.open(QIODevice::ReadOnly));

        constexpr int perThread = 400;
        auto logMany = [](const QString& tag, EvLog::Category cat) {
            // The tag is captured by value because the parameter refers to a temporary QString
            // that is gone before the thread starts.
            return QThread::create([tag, cat] {
                for (int i = 0; i < perThread; ++i)
                    EvLogGlobal::addLogEvent(cat, EvLog::Warn, QStringLiteral("%1 %2 \u00e9").arg(tag).arg(i));
            });
        };
        QThread* a = logMany("alpha", EvLog::Networking);
        QThread* b = logMany("beta", EvLog::Category(EvLog::Images | EvLog::Audio));
        a->start();
        b->start();
        // Deleting a QThread that still runs is fatal, so both must have ended before the deletes
        // below.
        QVERIFY(a->wait(10000));
        QVERIFY(b->wait(10000));
        delete a;
        delete b;
        // The ended threads have only posted their entries. The file is complete at 2 opening
        // lines + 2 * 400 = 802.
        QTRY_COMPARE_WITH_TIMEOUT(logLines(reader).size(), 2 + 2 * perThread, 10000);

        const QList<QByteArray> lines = logLines(reader);
        QCOMPARE(parse(lines[0]).message, QByteArray("Logger started"));
        QCOMPARE(parse(lines[1]).message, QByteArray("Started new log file"));
        QCOMPARE(parse(lines[1]).severity, int(EvLog::Info));
        // The two threads may interleave in any way, but each one's own lines must keep their
        // order, hence a counter for each.
        int nextAlpha = 0, nextBeta = 0;
        for (int i = 2; i < lines.size(); ++i) {
            const Parsed p = parse(lines[i]);
            QCOMPARE(p.severity, int(EvLog::Warn));
            QCOMPARE(p.time.size(), 23);
            const QString msg = QString::fromUtf8(p.message);
            if (msg.startsWith("alpha")) {
                QCOMPARE(msg, QStringLiteral("alpha %1 \u00e9").arg(nextAlpha++));
                QCOMPARE(p.categories, 2u);
            } else {
                QCOMPARE(msg, QStringLiteral("beta %1 \u00e9").arg(nextBeta++));
                QCOMPARE(p.categories, 12u);
            }
        }
        QCOMPARE(nextAlpha, perThread);
        QCOMPARE(nextBeta, perThread);

        // Entries posted right before the stop are still written.
        for (int i = 0; i < 50; ++i)
            EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Info, QStringLiteral("last words %1").arg(i));
        // Its thread ends only after the logger's last wake-up of it has been sent.
        QThread* thread = MoxEvLogImpl::g_EvLogger->findChild<QThread*>(QStringLiteral("LoggingThread"));
        QVERIFY(thread);
        // Must be armed before deinit(), whose wake-up of the thread it is to catch; the outcome
        // is read once deinit() has returned.
        QVERIFY(WakeProbe::holdNextWake(thread, 500));
        MoxEvLog::deinit();
        QVERIFY(WakeProbe::outcome() == WakeProbe::Outcome::ThreadKept);
        QCOMPARE(MoxEvLog::logFileName(), QString());
        QVERIFY(!QFile::exists(path));
        EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Info, "dropped after stop");
        // The open handle still sees the removed file's last line.
        const QList<QByteArray> after = logLines(reader);
        // 50 last words and the closing line make 51, so the file ends at 853 lines. The entry
        // posted after the stop would make it 854.
        QCOMPARE(after.size(), lines.size() + 51);
        QCOMPARE(parse(after[after.size() - 2]).message, QByteArray("last words 49"));
        QCOMPARE(parse(after.last()).message, QByteArray("Logger shutting down"));
    }
};

MOX_TEST_MAIN(TestEvLog)

} // namespace
} // namespace tst_evlog

#include "tst_evlog.moc"
