/*
 * Checks the emoji reader on a small fixture database: splitting text into text and emoji runs,
 * looking up rows and shortcodes, and loading images in the background. One reader is opened
 * before the first test, shared by many of them and published through g_twemojiImages, which the
 * relays depend on. An image request answers at once with a placeholder or a held image, and a
 * loaded image arrives later through the event loop. Tests therefore wait for the signal or drain
 * the thread pool, so that no request is left over to upset the in-flight counts of the next test.
 */
#include "core/MoxSql.h"
#include "support/MiniTwemojiDb.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QtGui/QImage>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

#include "support/TestMain.h"
#include <array>
#include <atomic>
#include <sqlite3.h>
#include <thread>
#include <vector>

namespace tst_twemoji {
namespace {

using MiniTwemojiDb::Entry;
using MiniTwemojiDb::makeDb;

QString u(std::initializer_list<uint> cps)
{
    return MiniTwemojiDb::codepoints(cps);
}

// Several of these begin with another one: kThumbMedium with kThumb, kHeartFire with kHeart,
// kFamily with kMan. The splitter must take the longest entry, not the first that fits.
const QString kThumb = u({0x1F44D});
const QString kThumbMedium = u({0x1F44D, 0x1F3FD});
const QString kKeycap1 = u({'1', 0xFE0F, 0x20E3});
const QString kHeart = u({0x2764, 0xFE0F});
const QString kHeartFire = u({0x2764, 0xFE0F, 0x200D, 0x1F525});
const QString kMan = u({0x1F468});
const QString kFamily = u({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467});

// The fields used below are row id, text, shortcodes and Unicode version. The shortcodes add up to
// eight, two of them on row 1 and none on row 2, and the completion tests count on that.
const QVector<Entry> kFixture{
    {1, kThumb, {"+1", "thumbsup"}, 0}, {2, kThumbMedium, {}, 1}, {3, kKeycap1, {"one"}, 0}, {4, kHeart, {"heart"}, 1},
    {5, kHeartFire, {"heart_on_fire"}, 13}, {6, kMan, {"man"}, 0}, {7, kFamily, {"family_man_woman_girl"}, 2},
    {8, u({0x1F525}), {"fire"}, 0, true}, // its image bytes are not an image
};

// Runs as "t:<text>" and "e:<row id>".
QStringList runsOf(const MoxTwemojiImages& reader, const QString& text)
{
    QStringList out;
    TwemojiSub::Subber subber(&reader.lookupTable(), text.constData(), text.size());
    // The guard ends the loop if a step fails to advance, so such an error shows as a wrong list
    // instead of a hang.
    for (int guard = 0; !subber.finished() && guard < 1000; ++guard) {
        const TwemojiSub::Run r = subber.step();
        out << (r.isEmoji ? QStringLiteral("e:%1").arg(r.rowId) : QStringLiteral("t:") + QString(r.text, r.length));
    }
    return out;
}

// SharedImage is no meta-type, so record the signal by hand.
struct Presented {
    explicit Presented(MoxTwemojiImages* reader)
    {
        // The connection is bound to ctx, a member, so it ends with this object and the lambda
        // cannot run on a dead one. ctx also ties the call to the thread that created this object.
        QObject::connect(reader, &MoxTwemojiImages::imagePresented, &ctx, [this](int row, const SharedImage& img) {
            seen.append({row, img});
        });
    }
    int size() const { return seen.size(); }
    QObject ctx;
    QVector<QPair<int, SharedImage>> seen;
};

void drainPool()
{
    // The order matters: tasks post their results when they finish, so the pool has to be empty
    // before the posted events are sent. The other way round would leave late results undelivered.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
}

// Records which relay was called and in what order. The callback is a plain function, so the log
// itself travels as the owner pointer.
struct CallLog {
    QVector<TwemojiFnRelay*> calls;
    TwemojiFnRelay* retarget = nullptr; // re-aimed from the first call
    static void record(void* owner, TwemojiFnRelay* relay)
    {
        auto* self = static_cast<CallLog*>(owner);
        self->calls.append(relay);
        // Happens once: the pointer is cleared, so later calls are only recorded.
        if (self->retarget) {
            self->retarget->setParams(4, 20);
            self->retarget = nullptr;
        }
    }
};

class TestTwemoji : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_path;
    // Owned by this class from initTestCase to cleanupTestCase.
    MoxTwemojiImages* m_reader = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        // The scale factor set in main must have taken effect, or the checks on image pixel sizes
        // below would mean little.
        QCOMPARE(qApp->devicePixelRatio(), 2.0);
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("fixture.moxdb"));
        makeDb(m_path, kFixture);
        m_reader = new MoxTwemojiImages(m_path);
        QVERIFY(m_reader->hasDb());
        // The relays are given no reader of their own. Their requests go to this one, as the
        // in-flight counts in relaysShareOneTask show.
        g_twemojiImages = m_reader;
    }
    void cleanupTestCase()
    {
        // Finishes outstanding loads while the reader still exists. The global is then cleared
        // before the delete, so it never points to a freed reader.
        drainPool();
        g_twemojiImages = nullptr;
        delete m_reader;
    }

    void subberRuns_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("runs");
        // Empty text gives no run at all, not one empty run.
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("plain") << "hello there" << QStringList{"t:hello there"};
        QTest::newRow("emoji at the end") << "a" + kThumb << QStringList{"t:a", "e:1"};
        QTest::newRow("emoji between text") << "a" + kThumb + "b" << QStringList{"t:a", "e:1", "t:b"};
        QTest::newRow("emoji alone") << kThumb << QStringList{"e:1"};
        QTest::newRow("two adjacent") << kThumb + kHeart << QStringList{"e:1", "e:4"};
        QTest::newRow("skin tone wins") << kThumbMedium + "!" << QStringList{"e:2", "t:!"};
        QTest::newRow("keycap") << kKeycap1 + " go" << QStringList{"e:3", "t: go"};
        QTest::newRow("digit without keycap") << "1 go" << QStringList{"t:1 go"};
        // The text starts like a keycap but lacks the final 0x20E3, so the part already followed
        // goes back to text and joins the "x" in a single run.
        QTest::newRow("digit and selector only") << "1" + u({0xFE0F}) + "x" << QStringList{"t:1" + u({0xFE0F}) + "x"};
        // A failed keycap start must not swallow the emoji after it.
        QTest::newRow("digit then emoji") << "1" + kThumb << QStringList{"t:1", "e:1"};
        QTest::newRow("longest sequence") << kHeartFire << QStringList{"e:5"};
        // kMan alone is row 6, but the text goes on along the path to kFamily and breaks off
        // there. The splitter does not return to the shorter match: the whole stretch becomes text
        // and merges with the "x".
        QTest::newRow("no backtracking") << kMan + u({0x200D, 0x1F469}) + "x"
                                         << QStringList{"t:" + kMan + u({0x200D, 0x1F469}) + "x"};
        // The same rule when the text ends in mid-sequence: kHeart followed by a lone joiner is
        // text, not row 4.
        QTest::newRow("no backtracking at the end")
            << "a" + kHeart + u({0x200D}) << QStringList{"t:a" + kHeart + u({0x200D})};
        QTest::newRow("full family") << kFamily + kMan << QStringList{"e:7", "e:6"};
        // Broken UTF-16 passes through unchanged as text.
        QTest::newRow("lone high surrogate")
            << QString(QChar(0xD83D)) + "x" << QStringList{"t:" + QString(QChar(0xD83D)) + "x"};
    }
    void subberRuns()
    {
        QFETCH(QString, text);
        QTEST(runsOf(*m_reader, text), "runs");
    }

    void findFunctions()
    {
        QCOMPARE(m_reader->findRowIdForUnicodeEmojiString(QString()), -1);
        // Only an emoji at the very start counts. What follows it is ignored, as the next check
        // shows.
        QCOMPARE(m_reader->findRowIdForUnicodeEmojiString("x" + kThumb), -1);
        QCOMPARE(m_reader->findRowIdForUnicodeEmojiString(kThumbMedium + "x"), 2);
        QCOMPARE(m_reader->findUnicodeEmojiStringForCompletion(QStringLiteral("thumbsup")), kThumb);
        QCOMPARE(m_reader->findUnicodeEmojiStringForRowId(5), kHeartFire);
        QCOMPARE(m_reader->findShortcodeForRowId(3), QStringLiteral("one"));
        QCOMPARE(m_reader->findMainSlackTextForRowId(1), QStringLiteral("+1"));
        // Row 2 has no shortcode, so the answer is a null string.
        QVERIFY(m_reader->findMainSlackTextForRowId(2).isNull());
        QVERIFY(m_reader->findUnicodeEmojiStringForCompletion(QStringLiteral("nope")).isNull());
        // Bound, not spliced into the SQL.
        QVERIFY(m_reader->findUnicodeEmojiStringForCompletion(QStringLiteral("' or 1=1 --")).isNull());

        const auto& c = m_reader->completions();
        // One completion per shortcode, not per row: row 1 supplies the first two, which puts
        // "heart_on_fire" of row 5 at index 4.
        QCOMPARE(c.size(), 8);
        QCOMPARE(c.first().text, QStringLiteral("+1"));
        QCOMPARE(c.first().rowId, 1);
        QCOMPARE(c.at(4).text, QStringLiteral("heart_on_fire"));
        QCOMPARE(c.at(4).rowId, 5);
        QCOMPARE(c.at(4).unicodeVersion, 13);
    }

    void unusableFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("userVersion");
        // A version of 0 means that no file is written for this row.
        QTest::newRow("no path") << QString() << 0;
        QTest::newRow("missing file") << m_dir.filePath(QStringLiteral("absent.moxdb")) << 0;
        // A well-formed file with the same fixture, so the version alone makes it unusable.
        QTest::newRow("wrong version") << m_dir.filePath(QStringLiteral("v2.moxdb")) << 2;
    }
    void unusableFiles()
    {
        QFETCH(QString, path);
        QFETCH(int, userVersion);
        if (userVersion)
            makeDb(path, kFixture, userVersion);
        MoxTwemojiImages reader(path);
        QVERIFY(!reader.hasDb());
        QVERIFY(reader.completions().isEmpty());
        QVERIFY(reader.lookupTable().isEmpty());
        QVERIFY(reader.findUnicodeEmojiStringForCompletion(QStringLiteral("+1")).isNull());
        QVERIFY(reader.findUnicodeEmojiStringForRowId(1).isNull());
        QVERIFY(reader.findShortcodeForRowId(1).isNull());
        QVERIFY(reader.findMainSlackTextForRowId(1).isNull());
        QCOMPARE(reader.findRowIdForUnicodeEmojiString(kThumb), -1);
        // Even without a database the caller gets an image of the requested layout size, and no
        // task is started.
        const SharedImage img = reader.requestImage({1, 20});
        QCOMPARE(img.layoutSize(), QSize(20, 20));
        QCOMPARE(reader.imageRequestsInFlight(), 0);
    }

    // The Slack worker may be the first to ask, at the same time as the GUI
    // thread: every early caller waits for the whole file instead of finding
    // none or half a table.
    void firstUseFromManyThreads()
    {
        const int tableSize = m_reader->lookupTable().size();
        QVERIFY(tableSize > 0);
        // The defaults are all wrong answers, so a thread that stored nothing fails the checks.
        struct Seen {
            bool db = false;
            int table = -1;
            int completions = -1;
            int row = -1;
        };
        for (int round = 0; round < 10; ++round) {
            // A new reader for each round, because only the first use of a reader can race.
            MoxTwemojiImages reader(m_path);
            std::atomic<bool> go{false};
            std::array<Seen, 8> seen;
            std::vector<std::thread> threads;
            for (size_t i = 0; i < seen.size(); ++i) {
                threads.emplace_back([&reader, &go, &seen, i] {
                    // Holds the threads until all of them exist, so that their first calls overlap
                    // as much as possible.
                    while (!go.load())
                        std::this_thread::yield();
                    // Each thread writes to its own slot, and the slots are read only after the
                    // join, so they need no lock. The index is captured by value because the loop
                    // goes on changing it.
                    Seen& s = seen[i];
                    // Half come in through the table, half through the file.
                    if (i % 2)
                        s.row = reader.findRowIdForUnicodeEmojiString(kThumbMedium);
                    s.db = reader.hasDb();
                    s.table = reader.lookupTable().size();
                    s.completions = reader.completions().size();
                    if (!(i % 2))
                        s.row = reader.findRowIdForUnicodeEmojiString(kThumbMedium);
                });
            }
            go.store(true);
            for (std::thread& t : threads)
                t.join();
            // Checked here and not in the threads: a failing QCOMPARE returns from the enclosing
            // function, which inside the lambda would end only the lambda, and before the join
            // would destroy running threads.
            for (const Seen& s : seen) {
                QVERIFY(s.db);
                QCOMPARE(s.table, tableSize);
                QCOMPARE(s.completions, 8);
                QCOMPARE(s.row, 2);
            }
        }
    }

    void badEntriesAreSkipped()
    {
        // A repeated string, two different strings with one hash and an id in
        // the reserved range are dropped with a log entry instead of ending
        // the process.
        const QString collideA = u({0x2600, 0x41}), collideB = u({0x9627, 0xC037});
        // The test depends on these two strings sharing a hash. If the hash function changes, this
        // line fails first and a new pair is needed.
        QCOMPARE(TwemojiUtils::sequenceHash(collideA), TwemojiUtils::sequenceHash(collideB));
        const QString path = m_dir.filePath(QStringLiteral("broken.moxdb"));
        makeDb(path,
            {{1, kThumb, {}, 0}, {2, kThumb, {}, 0}, {65534, kHeart, {}, 0}, {3, kMan, {}, 0}, {4, collideA, {}, 0},
                {5, collideB, {}, 0}},
            3, false);
        sqlite3* db = MoxSql::tryOpenReadOnlyDbWithVersion(path, 3);
        QVERIFY(db);
        TwemojiUtils::LookupTable table;
        // Expected messages have to be announced before the call that logs them, and one that
        // never arrives fails the test.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Duplicate database entry found:")));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Collision \\(with final value\\) on")));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Collision \\(with final value\\) on")));
        // The result is the number of dropped entries: row ids 2, 65534 and 5. Rows 1, 3 and 4
        // stay, so the earlier entry wins in both conflicts.
        QCOMPARE(TwemojiUtils::makeLookupTable(&table, db), 3);
        MoxSql::closeDb(db);
        QCOMPARE(table.value(TwemojiUtils::sequenceHash(kThumb)).rowId, quint16(1));
        QCOMPARE(table.value(TwemojiUtils::sequenceHash(kMan)).rowId, quint16(3));
        QCOMPARE(table.value(TwemojiUtils::sequenceHash(collideA)).rowId, quint16(4));
        QVERIFY(!table.contains(TwemojiUtils::sequenceHash(kHeart)));
        // The skipped entry leaves no prefix behind: its text stays text
        // instead of turning into the entry it collided with.
        TwemojiSub::Subber subber(&table, collideB.constData(), collideB.size());
        // One step must take both characters as a single text run and reach the end.
        const TwemojiSub::Run run = subber.step();
        QVERIFY(!run.isEmoji);
        QCOMPARE(run.length, collideB.size());
        QVERIFY(subber.finished());
    }

    void generatedFile()
    {
        const QString path = MoxTwemojiImages::tryFindTwemojiDbFilePath();
        QVERIFY2(!path.isEmpty(), "twemoji.moxdb was not generated in this build (emoji packages missing)");
        sqlite3* db = MoxSql::tryOpenReadOnlyDbWithVersion(path, 3);
        QVERIFY(db);
        TwemojiUtils::LookupTable table;
        // No entry of the real file may be dropped.
        QCOMPARE(TwemojiUtils::makeLookupTable(&table, db), 0);
        MoxSql::closeDb(db);

        MoxTwemojiImages reader(path);
        // Only a lower bound, since the number of shortcodes depends on the emoji data used in the
        // build.
        QVERIFY(reader.completions().size() > 1000);
        QStringList runs = runsOf(reader, "ok " + kThumbMedium);
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs.first(), QStringLiteral("t:ok "));
        QVERIFY(runs.last().startsWith(QLatin1String("e:")));
        // Row ids in the generated file are not fixed, so the id is cut out of "e:<row id>" and
        // looked up in the other direction.
        QCOMPARE(reader.findUnicodeEmojiStringForRowId(runs.last().mid(2).toInt()), kThumbMedium);
        QCOMPARE(reader.findUnicodeEmojiStringForCompletion(QStringLiteral("+1")), kThumb);
        QCOMPARE(reader.findMainSlackTextForRowId(reader.findRowIdForUnicodeEmojiString(kThumb)), QStringLiteral("+1"));
        // Keycaps and text-style characters stay text unless fully qualified.
        QCOMPARE(runsOf(reader, QStringLiteral("1 (c) \u00a9 #")), QStringList{QStringLiteral("t:1 (c) \u00a9 #")});
        // The stored images decode.
        Presented presented(&reader);
        reader.requestImage({runs.last().mid(2).toInt(), 32});
        // The wait runs the event loop, without which the signal would not be delivered.
        QTRY_COMPARE(presented.size(), 1);
        // Size 32 at a pixel ratio of 2 gives 64 by 64 pixels.
        QCOMPARE(presented.seen.first().second.pixmap().size(), QSize(64, 64));
        drainPool();
    }

    void imageAtScreenDensity()
    {
        const qreal ratio = qApp->devicePixelRatio();
        Presented presented(m_reader);
        // Nobody holds this image yet, so the call returns a transparent placeholder and starts a
        // load. Placeholder and image have the same layout size, so swapping one for the other
        // moves nothing.
        const SharedImage placeholder = m_reader->requestImage({6, 20});
        QCOMPARE(placeholder.layoutSize(), QSize(20, 20));
        QCOMPARE(placeholder.pixmap().size(), QSize(20, 20));
        QCOMPARE(placeholder.pixmap().devicePixelRatio(), 1.0);
        QCOMPARE(placeholder.pixmap().toImage().pixelColor(5, 5).alpha(), 0);
        QTRY_COMPARE(presented.size(), 1);
        const SharedImage img = presented.seen.first().second;
        QCOMPARE(presented.seen.first().first, 6);
        QCOMPARE(img.layoutSize(), QSize(20, 20));
        // At a ratio of 2 this is 40 by 40 pixels for a layout size of 20 by 20. The placeholder
        // above has only 20 by 20 at ratio 1.
        QCOMPARE(img.pixmap().size(), QSize(qRound(20 * ratio), qRound(20 * ratio)));
        QCOMPARE(img.pixmap().devicePixelRatio(), ratio);
        QVERIFY(img.pixmap().toImage().pixelColor(5, 5).alpha() > 0);
        // Held by someone: answered at once from the weak map.
        QCOMPARE(m_reader->requestImage({6, 20}), img);
        // The repeated request started no new task.
        QCOMPARE(m_reader->imageRequestsInFlight(), 0);
    }

    void relaysShareOneTask()
    {
        Presented presented(m_reader);
        // Declared before the relays, so the owner their callbacks receive outlives them.
        CallLog log;
        TwemojiFnRelay a, b, other;
        for (TwemojiFnRelay* r : {&a, &b, &other})
            r->_setCallback(&log, &CallLog::record);
        a.setParams(1, 24);
        a.setParams(1, 24); // same parameters: nothing new
        b.setParams(1, 24);
        other.setParams(2, 24);
        // Three relays but two distinct keys, (1, 24) and (2, 24), so two tasks.
        QCOMPARE(m_reader->imageRequestsInFlight(), 2);
        QVERIFY(a.isRegistered() && b.isRegistered());
        QCOMPARE(a.image(), b.image()); // the shared placeholder
        // The callback comes once per relay, three in all, while the reader's signal comes once
        // per loaded image, two in all.
        QTRY_COMPARE(log.calls.size(), 3);
        QCOMPARE(presented.size(), 2);
        QCOMPARE(log.calls.count(&a), 1);
        QCOMPARE(log.calls.count(&b), 1);
        QCOMPARE(a.image(), b.image());
        QCOMPARE(a.image().layoutSize(), QSize(24, 24));
        QVERIFY(a.image() != other.image());

        // After a clear the last image stays; the relay is out of the store.
        a.clearParams();
        QCOMPARE(a.rowId(), -1);
        QCOMPARE(a.image(), b.image());
        QVERIFY(!a.isRegistered());
        // Unlike clearParams, a negative row id also drops the image.
        b.setParams(-1, 24);
        QVERIFY(b.image().isNull());
        QVERIFY(!b.isRegistered());
        // The same rule as in the reader's lookup: an emoji must stand at the start, and text
        // after it is ignored.
        b.setParamsUnicode("x" + kThumb, 24);
        QCOMPARE(b.rowId(), -1);
        b.setParamsUnicode(kHeartFire + "x", 24);
        QCOMPARE(b.rowId(), 5);
        QCOMPARE(b.length(), 24);
        // The last setParamsUnicode started a load that nothing above waited for. It has to finish
        // while the relays and the log still exist.
        drainPool();
    }

    void relayRetargetedInCallbackIsSkipped()
    {
        CallLog log;
        TwemojiFnRelay first, second;
        first._setCallback(&log, &CallLog::record);
        second._setCallback(&log, &CallLog::record);
        // The relays register for the same key in this order, and the test relies on `first` being
        // called first.
        first.setParams(7, 30);
        second.setParams(7, 30);
        log.retarget = &second; // the first call moves `second` to (4, 20)
        QTRY_COMPARE(log.calls.size(), 2);
        // Gives an unwanted third call the chance to arrive before the log is compared.
        drainPool();
        // `second` was called once, for its new key only.
        QCOMPARE(log.calls, (QVector<TwemojiFnRelay*>{&first, &second}));
        QCOMPARE(second.rowId(), 4);
        QCOMPARE(second.image().layoutSize(), QSize(20, 20));
        QCOMPARE(first.image().layoutSize(), QSize(30, 30));
    }

    void failedLoadsRetry()
    {
        Presented presented(m_reader);
        for (int row : {8, 999}) { // undecodable bytes; no such row
            m_reader->requestImage({row, 16});
            // The count stays at 1 until the pool is drained, even when the load is bound to fail.
            QCOMPARE(m_reader->imageRequestsInFlight(), 1);
            drainPool();
            QCOMPARE(m_reader->imageRequestsInFlight(), 0);
            m_reader->requestImage({row, 16});
            // A failure is not remembered: the same key starts a new task. If failed keys stayed
            // registered, the count would be wrong here.
            QCOMPARE(m_reader->imageRequestsInFlight(), 1);
            drainPool();
        }
        // Four failed loads, and none of them may send the signal.
        QCOMPARE(presented.size(), 0);
    }

    void readerDeletedWhileTaskRuns()
    {
        auto* reader = new MoxTwemojiImages(m_path);
        Presented presented(reader);
        for (int i = 1; i <= 7; ++i)
            reader->requestImage({i, 40});
        // The seven requests may be queued, running or finished by now, but no event has been
        // processed since they were made, so no result has been delivered.
        delete reader;
        // The remaining tasks and their posted results run after the reader is gone. They must
        // neither touch it nor present anything.
        drainPool();
        QCOMPARE(presented.size(), 0);
    }
};

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    // Images are decoded at the screen's density; test it at 2.
    qputenv("QT_SCALE_FACTOR", "2");
    // Qt reads the scale factor while the application object is set up, so the variable has to be
    // set before this line.
    QApplication app(argc, argv);
    TestTwemoji test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

} // namespace
} // namespace tst_twemoji

#include "tst_twemoji.moc"
