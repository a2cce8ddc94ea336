// A voice line against the fake voice server on loopback, fed the gateway's
// three facts directly: the handshake and its states, encrypted silence the
// server opens, the server's packets reaching the sinks in each mode,
// datagrams and messages that must be ignored, and the end of a connection.
#include "support/EvLogText.h"
#include "support/LoopbackVoice.h"
#include "voice/VoiceLineRig.h"
#include "voice/VoiceTestSinks.h"

#include "core/MoxEvLog.h"
#include "core/MoxInvoke.h"
#include "voice/DisVoiceLine.h"
#include "voice/DisVoiceLineOps.h"
#include "voice/DisVoiceLinePriv.h"
#include "voice/DisVoiceTestSeam.h"

#include "support/TestMain.h"
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtNetwork/QUdpSocket>
#include <QtTest/QtTest>

namespace tst_voice_connection {
namespace {

using namespace DisClientImpl;
using Timer = DisVoiceTestSeam::Timer;

namespace {

// Guild and channel differ, so the identify check can tell which of them was sent as the server
// id.
const FlakeId Guild(900);
const FlakeId Channel(500);
const FlakeId Me(31);
const char* const Token = "voice-secret-token";
const QString Suffix = QStringLiteral("xsalsa20_poly1305_suffix");
const QString Legacy = QStringLiteral("xsalsa20_poly1305");
const QString Plain = QStringLiteral("plain");

// Runs the test thread's event loop while it polls, so events queued for that thread are delivered
// meanwhile. After 10 seconds it returns false rather than failing, so callers must check the
// result.
bool waitFor(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, 10000);
}

// Debug output of the network thread.
QMutex g_debugMutex;
// Written on the network thread and read on the test thread; hold g_debugMutex for both.
QStringList g_debug;
QtMessageHandler g_previousHandler = nullptr;

// Runs on whichever thread logged. Debug text of the network thread is diverted into g_debug, and
// the rest goes on to the earlier handler. The thread is recognised by its object name, so
// renaming it would leave g_debug empty and break messagesThatAreNotForUs.
void captureDebug(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (QThread::currentThread()->objectName() == QLatin1String("VoiceLineNetworkThread") && type == QtDebugMsg) {
        QMutexLocker lock(&g_debugMutex);
        g_debug.append(text);
        return;
    }
    g_previousHandler(type, context, text);
}

// A line fed its three facts, pointed at the fake, with one sink.
struct VoiceRig {
    // Declared so that the line goes before its sink and the fake.
    LoopbackVoice voice;
    RecordingSink sink;
    QScopedPointer<DisVoiceLine> line;
    QScopedPointer<QSignalSpy> states;
    // Raised with each syncMedia call, so that a marker left over from an earlier call cannot
    // satisfy a later one.
    quint16 nextMarker = 1;

    bool start(FlakeId guild = Guild)
    {
        if (!voice.listen()) {
            qWarning("the fake voice server could not listen");
            return false;
        }
        line.reset(VoiceLineRig::newLine(Me, guild, Channel));
        // The sink and the spy are attached before the facts are fed, because feeding them already
        // changes the state and stateList() would miss that first entry.
        line->addSink(&sink);
        states.reset(new QSignalSpy(line.data(), &DisVoiceLine::connectionStateChanged));
        VoiceLineRig::start(line.data(), voice, QString::fromLatin1(Token));
        // Read without waiting: the last fact moves the line to this state within the call itself.
        return line->connectionState() == DisVoiceLineState_OpeningWebSocket;
    }
    bool connectWith(const QStringList& modes)
    {
        voice.modes = modes;
        return start() && waitForState(DisVoiceLineState_Connected);
    }
    bool waitForState(int s)
    {
        return waitFor([&] { return int(line->connectionState()) == s; });
    }
    QVector<int> stateList() const
    {
        QVector<int> out;
        for (const QList<QVariant>& args : *states)
            out.append(int(args.first().value<DisVoiceLineStateType>()));
        return out;
    }
    // Runs `fn` on the network thread as the call view would post it, and waits.
    void onNetworkThread(const std::function<void(DisVoiceLine*)>& fn)
    {
        DisVoiceLine* l = line.data();
        DisVoiceTestSeam::runOnWorker(l, [l, fn](DisVLWorker*) { fn(l); });
    }
    // Every message the client sent before now has reached the fake.
    bool syncSocket()
    {
        // A websocket keeps its order, so once a further op 5 has arrived, so has what was sent
        // before it. Each use leaves one more op 5 in the fake's record.
        const int before = voice.messagesWithOp(5).size();
        onNetworkThread([](DisVoiceLine* l) { l->sendSpeakingState(false); });
        return waitFor([&] { return voice.messagesWithOp(5).size() > before; });
    }
    // Every message the fake sent before now has been handled.
    bool syncFromServer()
    {
        // The same fence in the other direction. It leaves a report for SSRC 99 in the sink, which
        // a test counting speaking reports has to allow for.
        const int before = sink.speaking().size();
        voice.sendSpeaking(99, 99, false);
        return waitFor([&] { return sink.speaking().size() > before; });
    }
    // Every datagram the fake sent before now has been handled: a marker
    // packet from SSRC 7777 reached the sink.
    bool syncMedia()
    {
        // Relies on datagrams of one loopback socket arriving in order. The marker stays in the
        // sink, so tests pick their own packets with packetsFrom().
        const quint16 seq = nextMarker++;
        voice.sendRtp(7777, seq, 0, QByteArray("marker"));
        return waitFor([&] {
            for (const ReceivedPacket& p : sink.packets()) {
                if (p.ssrc == 7777 && p.sequence == seq)
                    return true;
            }
            return false;
        });
    }
    // The 150 ms delay if it still runs, then silence ticks until they stop.
    int fireSilence()
    {
        DisVoiceTestSeam::fire(line.data(), Timer::SilenceDelay);
        // The loop ends when fire() finds the timer stopped; the bound of 100 keeps a timer that
        // fails to stop from hanging the test.
        int fired = 0;
        while (fired < 100 && DisVoiceTestSeam::fire(line.data(), Timer::Silence))
            ++fired;
        // The timer keeps running for real between the test's fires: count
        // the ticks the worker made, whoever ran them.
        int ticks = -1;
        // silenceTicks belongs to the worker, so it is read on the worker's thread. A result of -1
        // means the read did not run.
        DisVoiceTestSeam::runOnWorker(line.data(), [&](DisVLWorker* w) { ticks = w->silenceTicks; });
        return ticks;
    }
    QVector<ReceivedPacket> packetsFrom(quint32 ssrc) const
    {
        QVector<ReceivedPacket> out;
        for (const ReceivedPacket& p : sink.packets()) {
            if (p.ssrc == ssrc)
                out.append(p);
        }
        return out;
    }
};

// Byte k is i * 7 + k, cut to eight bits: packet 1 begins 7, 8, 9 and packet 2 begins 14, 15, 16.
// Swapped, shifted or shortened payloads therefore compare unequal.
QByteArray payloadFor(int i, int size)
{
    QByteArray p(size, '\0');
    for (int k = 0; k < size; ++k)
        p[k] = char(i * 7 + k);
    return p;
}

// Malformed text yields an empty object and no error, so a typo in a test message shows only in
// what the line does with it.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

}

// Each test drives a line with its own network thread from the test thread, so results arrive
// late. Before checking that something did not happen, put a fence on the same channel:
// syncSocket() for messages to the fake, syncFromServer() for messages from it, syncMedia() for
// its datagrams.
class TestVoiceConnection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // QSignalSpy can store only arguments of registered types; without this, stateList() would
        // have no states to read.
        qRegisterMetaType<DisVoiceLineStateType>();
        MoxEvLog::init();
        g_previousHandler = qInstallMessageHandler(captureDebug);
    }
    void cleanupTestCase()
    {
        qInstallMessageHandler(g_previousHandler);
        MoxEvLog::deinit();
    }

    void handshakeAndSilence_data()
    {
        QTest::addColumn<QStringList>("modes");
        QTest::addColumn<bool>("guildless");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<int>("fillerSize");
        // The size is 12 bytes of RTP header, 3 of Opus silence and 16 of Poly1305 tag, plus the
        // 24-byte nonce that the suffix mode appends: 55. Legacy mode sends no nonce, which leaves
        // 31, and plain has just header and payload, 15.
        QTest::newRow("suffix") << QStringList{Suffix, Legacy, Plain} << false << Suffix << 55;
        // Plain is listed first and legacy is still chosen, so the line goes by its own
        // preference, not by the server's order.
        QTest::newRow("legacy, channel without guild") << QStringList{Plain, Legacy} << true << Legacy << 31;
        QTest::newRow("plain") << QStringList{Plain} << false << Plain << 15;
        QTest::newRow("unknown modes fall back") << QStringList{QStringLiteral("aead_x")} << false << Legacy << 31;
    }
    void handshakeAndSilence()
    {
        QFETCH(QStringList, modes);
        QFETCH(bool, guildless);
        QFETCH(QString, chosen);
        QFETCH(int, fillerSize);
        VoiceRig rig;
        rig.voice.modes = modes;
        QVERIFY(rig.start(guildless ? FlakeId() : Guild));
        QVERIFY(rig.waitForState(DisVoiceLineState_Connected));
        QCOMPARE(rig.stateList(), (QVector<int>{1, 2, 3}));

        // identify is the client's first word; hello only answers it.
        const auto messages = rig.voice.messages();
        QCOMPARE(messages.first().op(), 0);
        QCOMPARE(messages.first().dObject(),
            (QJsonObject{{"server_id", (guildless ? Channel : Guild).toString()}, {"user_id", "31"},
                {"session_id", "vsess"}, {"token", Token}, {"video", true}}));
        const auto select = rig.voice.messagesWithOp(1);
        // The address and port are those of the line's own media socket as the fake sees it, not
        // the ones the server listens on.
        QCOMPARE(select.size(), 1);
        QCOMPARE(select.first().dObject(),
            (QJsonObject{{"protocol", "udp"},
                {"data",
                    QJsonObject{{"address", "127.0.0.1"}, {"port", int(rig.voice.clientMediaPort())},
                        {"mode", chosen}}}}));
        if (modes.first() == QLatin1String("aead_x"))
            QTRY_VERIFY(logText().contains(
                "Couldn't choose a usable voice encryption mode. Server listed aead_x as available, none of which "
                "were recognized. Defaulting to xsalsa20_poly1305."));

        // 150 ms after the session description, op 12 and six fillers 20 ms apart.
        QCOMPARE(DisVoiceTestSeam::interval(rig.line.data(), Timer::SilenceDelay), 150);
        QCOMPARE(DisVoiceTestSeam::interval(rig.line.data(), Timer::Silence), 20);
        rig.fireSilence();
        QVERIFY(waitFor([&] { return rig.voice.packets().size() == 6; }));
        // The datagrams arriving says nothing about the websocket, so op 12 needs its own fence
        // before it is counted.
        QVERIFY(rig.syncSocket());
        QCOMPARE(rig.voice.messagesWithOp(12).size(), 1);
        QCOMPARE(rig.voice.messagesWithOp(12).first().dObject(),
            (QJsonObject{{"audio_ssrc", 4242}, {"video_ssrc", 0}, {"rtx_ssrc", 0}}));
        // The argument is both the index of the round's first packet and its expected sequence
        // number. Numbering runs on between rounds, so the second round checks 6 to 11.
        const auto checkFillers = [&](int from) {
            const auto packets = rig.voice.packets();
            for (int i = from; i < from + 6; ++i) {
                const LoopbackVoice::Packet& p = packets[i];
                QVERIFY2(p.opened, qPrintable(QString::number(i)));
                QCOMPARE(p.payload, QByteArray("\xF8\xFF\xFE"));
                QCOMPARE(int(p.sequence), i);
                QCOMPARE(p.bytes.size(), fillerSize);
                QCOMPARE(p.ssrc, 4242u);
                // 0x80 is RTP version 2 without padding, extension or extra sources; the 0x78
                // below is payload type 120 with the marker bit clear.
                QCOMPARE(int(p.byte0), 0x80);
                QCOMPARE(int(p.byte1), 0x78);
            }
        };
        checkFillers(0);
        QVERIFY(!DisVoiceTestSeam::isActive(rig.line.data(), Timer::Silence));

        // Asked again: op 12 and six more.
        rig.onNetworkThread([](DisVoiceLine* l) { l->sendSilentVoicePackets(); });
        rig.fireSilence();
        QVERIFY(waitFor([&] { return rig.voice.packets().size() == 12; }));
        checkFillers(6);
        QVERIFY(rig.syncSocket());
        QCOMPARE(rig.voice.messagesWithOp(12).size(), 2);

        // The largest frame goes out, one byte more does not.
        const QByteArray largest = payloadFor(1, 4095);
        const QByteArray tooLarge = payloadFor(2, 4096);
        // Capturing the two arrays by reference works because onNetworkThread returns only after
        // the function has run.
        rig.onNetworkThread([&](DisVoiceLine* l) {
            l->sendVoiceDatagram(largest.constData(), 4095, 960);
            l->sendVoiceDatagram(tooLarge.constData(), 4096, 1920);
            // This frame doubles as a fence: when it arrives right behind the largest one, the
            // oversized frame was dropped and is not merely late.
            l->sendVoiceDatagram("end", 3, 2880);
        });
        QVERIFY(waitFor([&] { return rig.voice.packets().size() == 14; }));
        QCOMPARE(rig.voice.packets()[12].payload, largest);
        QCOMPARE(rig.voice.packets()[12].timestamp, 960u);
        QCOMPARE(rig.voice.packets()[13].payload, QByteArray("end"));
        // Twelve fillers took 0 to 11 and the largest frame 12. Finding 13 here shows that the
        // refused frame spent no sequence number, so a receiver sees no loss.
        QCOMPARE(int(rig.voice.packets()[13].sequence), 13);

        // Checked at the end, when the log has had the chance to record the whole handshake.
        QVERIFY(!logText().contains(Token));
    }

    void serverPacketsReachEverySink_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("suffix") << Suffix;
        QTest::newRow("legacy") << Legacy;
        QTest::newRow("plain") << Plain;
    }
    void serverPacketsReachEverySink()
    {
        QFETCH(QString, mode);
        // Declared before the rig so that it outlives the line, even when a failed check returns
        // before removeSink is reached.
        RecordingSink other;
        VoiceRig rig;
        QVERIFY(rig.connectWith({mode}));
        rig.line->addSink(&other);
        // Two speakers take turns: even numbers come from 2001, odd ones from 2002. Each payload
        // is one byte longer than the last, from 20 to 29 bytes.
        for (int i = 0; i < 10; ++i)
            rig.voice.sendRtp(i % 2 ? 2002 : 2001, quint16(100 + i), quint32(960 * i), payloadFor(i, 20 + i));
        // An extension header leads its payload; other first bytes are no RTP.
        rig.voice.sendRtp(2001, 500, 0,
            QByteArray("\xBE\xDE\x00\x01"
                       "abcd"
                       "opus",
                12),
            0x90);
        rig.voice.sendRtp(2001, 501, 0, QByteArray("padded"), 0xA0);
        QVERIFY(rig.syncMedia());

        const auto first = rig.packetsFrom(2001);
        const auto second = rig.packetsFrom(2002);
        // Ten plain packets and the extended one; the packet starting with 0xA0 must not be among
        // them.
        QCOMPARE(first.size() + second.size(), 11);
        for (int i = 0; i < 10; ++i) {
            // The halves are put together again by i / 2: i = 7 is the fourth packet of 2002, with
            // sequence 107.
            const ReceivedPacket p = i % 2 ? second[i / 2] : first[i / 2];
            QCOMPARE(int(p.sequence), 100 + i);
            QCOMPARE(p.timestamp, quint32(960 * i));
            QCOMPARE(p.payload, payloadFor(i, 20 + i));
            QCOMPARE(int(p.byte0), 0x80);
        }
        const ReceivedPacket extended = first.last();
        QCOMPARE(int(extended.byte0), 0x90);
        // The line hands the extension header on untouched. Skipping it is the job of insertPacket
        // in the jitter buffer, which needs byte0 to know that it is there.
        QCOMPARE(extended.payload,
            QByteArray("\xBE\xDE\x00\x01"
                       "abcd"
                       "opus",
                12));

        // Both sinks saw the same batches: one call per sink per wake-up. The
        // line calls them one after the other, so the marker may have reached
        // only the first yet.
        QVERIFY(waitFor([&] {
            const QVector<ReceivedPacket> got = other.packets();
            return !got.isEmpty() && got.last().ssrc == 7777;
        }));
        const auto a = rig.sink.batches();
        const auto b = other.batches();
        // The second sink joined later and may have missed early batches, so its list is compared
        // with the end of the first sink's list.
        QVERIFY(b.size() <= a.size());
        const auto tail = a.mid(a.size() - b.size());
        for (int i = 0; i < b.size(); ++i) {
            QCOMPARE(b[i].size(), tail[i].size());
            for (int k = 0; k < b[i].size(); ++k)
                QCOMPARE(b[i][k].payload, tail[i][k].payload);
        }
        QVERIFY(!b.isEmpty());

        // The announcement of the second speaker (it travels on the websocket).
        QVERIFY(waitFor([&] {
            const auto speaking = other.speaking();
            return std::any_of(speaking.begin(), speaking.end(),
                [](const SpeakingReport& r) { return r.ssrc == 2002 && r.user == 3002 && r.speaking; });
        }));
        rig.line->removeSink(&other);
    }

    void oneWakeUpIsOneBatch()
    {
        VoiceRig rig;
        QVERIFY(rig.connectWith({Suffix}));
        QVERIFY(DisVoiceTestSeam::runOnWorker(rig.line.data(), [](DisVLWorker* w) {
            // Enlarges the receive buffer so that the system can hold all 200 datagrams while
            // nobody reads them. A socket belongs to its thread, hence the detour through the
            // worker.
            w->udpSocket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
        }));
        // Flushes what is already under way, so that the batch at index before holds the 200
        // packets and nothing else.
        QVERIFY(rig.syncMedia());
        const int before = rig.sink.batches().size();
        // Hold the network thread while the packets queue up.
        QSemaphore held;
        QSemaphore release;
        // The posted function uses both semaphores by reference. Put no check that can return
        // between here and the release: the thread would be left waiting on destroyed objects.
        Utils::invokeOnThread(rig.line->networkThreadContextObject(), [&] {
            held.release();
            release.acquire();
        });
        // Waits until the network thread is really parked; otherwise it could read the first
        // packets early and split the batch.
        held.acquire();
        for (int i = 0; i < 200; ++i)
            rig.voice.sendRtp(3001, quint16(i), quint32(i), payloadFor(i, 1 + i % 50));
        release.release();
        QVERIFY(waitFor([&] { return rig.sink.batches().size() > before; }));
        const QVector<ReceivedPacket> batch = rig.sink.batches()[before];
        QCOMPARE(batch.size(), 200);
        for (int i = 0; i < 200; ++i) {
            QCOMPARE(int(batch[i].sequence), i);
            QCOMPARE(batch[i].payload, payloadFor(i, 1 + i % 50));
        }
    }

    void onlyTheServerIsHeard_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("plain") << Plain;
        QTest::newRow("legacy") << Legacy;
    }
    void onlyTheServerIsHeard()
    {
        QFETCH(QString, mode);
        VoiceRig rig;
        QVERIFY(rig.connectWith({mode}));
        const int m = LoopbackVoice::modeNumber(mode);
        // Another socket on the server's host: injected audio and a forged
        // discovery reply that would move our media elsewhere.
        rig.voice.sendDatagram(LoopbackVoice::sealRtp(m, LoopbackVoice::secretKey(), 0x80, 1, 1, 6666, "injected"),
            true);
        // Takes the shape of a discovery reply: 70 bytes, the address as text from offset 4 and
        // the port in the last two.
        QByteArray forged(70, '\0');
        forged.replace(4, 7, "6.6.6.6");
        forged[68] = char(0x39);
        forged[69] = char(0x05);
        rig.voice.sendDatagram(forged, true);
        // The server's own 70-byte voice packet, zero bytes and all, is voice.
        const int overhead = m == 1 ? 12 : 28;
        const QByteArray payload(70 - overhead, '\0');
        rig.voice.sendRtp(5005, 9, 0, payload);
        QVERIFY(rig.syncMedia());
        QVERIFY(rig.syncSocket());

        QVERIFY(rig.packetsFrom(6666).isEmpty());
        QCOMPARE(rig.packetsFrom(5005).size(), 1);
        QCOMPARE(rig.packetsFrom(5005).first().payload, payload);
        // Taking the forged reply would have made the line select its protocol a second time.
        QCOMPARE(rig.voice.messagesWithOp(1).size(), 1);
    }

    void readyOutOfRangeIsIgnored_data()
    {
        QTest::addColumn<QByteArray>("ready");
        // Cut to 16 bits, 70000 would become 4464, a usable port, so the range has to be checked
        // before the value is narrowed.
        QTest::newRow("port 70000") << QByteArray(R"({"ssrc":1,"port":70000,"ip":"127.0.0.1","modes":["plain"]})");
        QTest::newRow("port 0") << QByteArray(R"({"ssrc":1,"port":0,"ip":"127.0.0.1","modes":["plain"]})");
        QTest::newRow("port as text") << QByteArray(R"({"ssrc":1,"port":"4000","ip":"127.0.0.1","modes":[]})");
        QTest::newRow("ssrc -1") << QByteArray(R"({"ssrc":-1,"port":4000,"ip":"127.0.0.1","modes":["plain"]})");
        // Cut to 32 bits this would become 0, so it too must be refused before narrowing.
        QTest::newRow("ssrc 2^32") << QByteArray(
            R"({"ssrc":4294967296,"port":4000,"ip":"127.0.0.1","modes":["plain"]})");
        QTest::newRow("ssrc 1.5") << QByteArray(R"({"ssrc":1.5,"port":4000,"ip":"127.0.0.1","modes":["plain"]})");
        // The address must be a literal one; a host name is refused, not looked up.
        QTest::newRow("ip no address") << QByteArray(R"({"ssrc":1,"port":4000,"ip":"voice.example","modes":[]})");
        QTest::newRow("no modes") << QByteArray(R"({"ssrc":1,"port":4000,"ip":"127.0.0.1"})");
    }
    void readyOutOfRangeIsIgnored()
    {
        QFETCH(QByteArray, ready);
        VoiceRig rig;
        rig.voice.readyOverride = QJsonDocument::fromJson(ready).object();
        QVERIFY(rig.start());
        QVERIFY(waitFor([&] { return rig.voice.messagesWithOp(0).size() == 1; }));
        // The speaking message follows the ready message on the same websocket, so the ready
        // message has been dealt with once this returns.
        QVERIFY(rig.syncFromServer());
        QTRY_VERIFY(logText().count("Voice session received ready message") > 0);
        // Still in the first state, and no discovery request below: the bad message neither
        // advanced nor closed the connection.
        QCOMPARE(rig.stateList(), QVector<int>{1});
        QCOMPARE(rig.voice.discoveryRequests(), 0);
    }

    void unreadableKeyStillConnects_data()
    {
        QTest::addColumn<QByteArray>("key");
        QJsonArray good;
        for (int i = 0; i < 32; ++i)
            good.append(i);
        // Changes one element of a copy, so each row differs from the good key in a single place.
        const auto with = [&](int index, const QJsonValue& v) {
            QJsonArray a = good;
            a[index] = v;
            return QJsonDocument(a).toJson(QJsonDocument::Compact);
        };
        QJsonArray shorter = good;
        shorter.removeLast();
        QJsonArray longer = good;
        longer.append(1);
        QTest::newRow("31 elements") << QJsonDocument(shorter).toJson();
        QTest::newRow("33 elements") << QJsonDocument(longer).toJson();
        QTest::newRow("holds 256") << with(5, 256);
        QTest::newRow("holds -1") << with(31, -1);
        QTest::newRow("holds 1.5") << with(0, 1.5);
        QTest::newRow("holds text") << with(0, "1");
        QTest::newRow("not an array") << QByteArray("{}");
    }
    void unreadableKeyStillConnects()
    {
        QFETCH(QByteArray, key);
        VoiceRig rig;
        const QJsonDocument doc = QJsonDocument::fromJson(key);
        rig.voice.secretKeyOverride = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
        QVERIFY(rig.connectWith({Suffix}));
        QTRY_VERIFY(logText().contains("Unable to read voice data encryption key from session description JSON"));
        // Without a key nothing is sealed: six ticks spend no sequence number.
        QCOMPARE(rig.fireSilence(), 6);
        // Both start at the opposite of the expected value, so a read that never ran cannot pass.
        quint16 sequence = 1;
        bool hasKey = true;
        QVERIFY(DisVoiceTestSeam::runOnWorker(rig.line.data(), [&](DisVLWorker* w) {
            sequence = w->sequence;
            hasKey = w->key != nullptr;
        }));
        QCOMPARE(int(sequence), 0);
        QVERIFY(!hasKey);
    }

    void heartbeatInterval_data()
    {
        QTest::addColumn<QJsonValue>("given");
        QTest::addColumn<int>("interval");
        QTest::newRow("none") << QJsonValue(QJsonValue::Undefined) << 41250;
        // The timer runs at three quarters of the given value, rounded: 1333 gives 999.75 and so
        // 1000, the smallest accepted. 1332 gives 999, and the default of 41250 applies.
        QTest::newRow("1333") << QJsonValue(1333) << 1000;
        QTest::newRow("1332") << QJsonValue(1332) << 41250;
        QTest::newRow("not integral") << QJsonValue(13330.5) << 41250;
        QTest::newRow("text") << QJsonValue("5000") << 41250;
        // The upper limit is 1000000: three quarters of 1333334 is 1000000.5 and too much, while
        // 1333333 gives 999999.75, which rounds to the limit.
        QTest::newRow("1333334") << QJsonValue(1333334) << 41250;
        QTest::newRow("1333333") << QJsonValue(1333333) << 1000000;
    }
    void heartbeatInterval()
    {
        QFETCH(QJsonValue, given);
        QFETCH(int, interval);
        VoiceRig rig;
        rig.voice.helloInterval = given;
        QVERIFY(rig.connectWith({Suffix}));
        QVERIFY(DisVoiceTestSeam::isActive(rig.line.data(), Timer::Heartbeat));
        QCOMPARE(DisVoiceTestSeam::interval(rig.line.data(), Timer::Heartbeat), interval);
        // The heartbeat carries the wall-clock time in milliseconds at which it was sent, so it
        // cannot lie before this moment.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(DisVoiceTestSeam::fire(rig.line.data(), Timer::Heartbeat));
        QVERIFY(waitFor([&] { return rig.voice.messagesWithOp(3).size() == 1; }));
        const QJsonValue beat = rig.voice.messagesWithOp(3).first().d();
        QVERIFY(beat.isDouble());
        QVERIFY(beat.toDouble() >= double(before));
    }

    void messagesThatAreNotForUs()
    {
        VoiceRig rig;
        QVERIFY(rig.connectWith({Plain}));
        {
            // Drops the debug text of the handshake, so that the exact comparison at the end sees
            // only what the messages below cause.
            QMutexLocker lock(&g_debugMutex);
            g_debug.clear();
        }
        // Op 6, the array and the object without an op must leave no debug text; op 3 gives one
        // line, and the unknown op 7 gives two, the second being the raw message.
        rig.voice.sendOp(6, QJsonObject{{"t", 1}});
        rig.voice.sendOp(3, 5);
        rig.voice.sendText(QStringLiteral("[1,2]"));
        rig.voice.sendText(QStringLiteral("{\"d\":{}}"));
        rig.voice.sendText(QStringLiteral("{\"op\":7,\"d\":{\"x\":1}}"));
        // This report and the next two have one bad field each: a number for speaking, a negative
        // SSRC, a null user.
        rig.voice.sendOp(5, parse(R"({"user_id":"77","ssrc":9,"speaking":1})"));
        rig.voice.sendOp(5, parse(R"({"user_id":"77","ssrc":-1,"speaking":true})"));
        rig.voice.sendOp(5, parse(R"({"user_id":null,"ssrc":9,"speaking":true})"));
        rig.voice.sendOp(5, parse(R"({"user_id":"78","ssrc":10,"speaking":true})"));
        // The one good report was sent last, so its arrival shows that the earlier messages have
        // been handled.
        QVERIFY(waitFor([&] { return !rig.sink.speaking().isEmpty(); }));

        const auto speaking = rig.sink.speaking();
        QCOMPARE(speaking.size(), 1);
        QCOMPARE(speaking.first().user, quint64(78));
        QCOMPARE(speaking.first().ssrc, 10u);
        QVERIFY(speaking.first().speaking);
        // Declared after the rig and so released before it goes. Otherwise the network thread
        // could block in captureDebug while the line's destruction waits for that thread.
        QMutexLocker lock(&g_debugMutex);
        QCOMPARE(g_debug,
            (QStringList{QStringLiteral("Client-only voice opcode received: 3"),
                QStringLiteral("Unhandled voice  opcode received: 7"), QStringLiteral("{\"op\":7,\"d\":{\"x\":1}}")}));
    }

    void webSocketUrl_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("loopbackSeam");
        QTest::addColumn<QString>("url");
        QTest::newRow("host and port") << "host:443" << false << "wss://host/?v=3";
        QTest::newRow("host") << "host" << false << "wss://host/?v=3";
        QTest::newRow("loopback without seam") << "127.0.0.1:4000" << false << "wss://127.0.0.1/?v=3";
        QTest::newRow("loopback with seam") << "127.0.0.1:4000" << true << "ws://127.0.0.1:4000/?v=3";
        QTest::newRow("other host with seam") << "localhost:4000" << true << "wss://localhost/?v=3";
    }
    void webSocketUrl()
    {
        QFETCH(QString, endpoint);
        QFETCH(bool, loopbackSeam);
        QFETCH(QString, url);
        DisVoiceTestSeam::setLoopbackEndpointsAllowed(loopbackSeam);
        QCOMPARE(voiceWebSocketUrl(endpoint).toString(), url);
        // The switch is shared by the whole process. newLine turns it on as well, so a row that
        // fails before this line does not disturb later rigs.
        DisVoiceTestSeam::setLoopbackEndpointsAllowed(true);
    }

    void anEmptyHostNeverGetsThere()
    {
        QScopedPointer<DisVoiceLine> line(new DisVoiceLine(nullptr));
        line->d->guildId = Guild;
        // Removing the port from :80 leaves nothing, and the endpoint must then stay empty.
        updateVoiceLineWithEndpointAndToken(line.data(), Guild, QStringLiteral(":80"), QStringLiteral("t"));
        QVERIFY(line->d->endpoint.isEmpty());
    }

    void closingEndsTheLine_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QVector<int>>("states");
        QTest::newRow("connected") << true << QVector<int>{1, 2, 3, 4};
        // The fake keeps silent after identify, so the line never leaves its first state and goes
        // straight from 1 to 4.
        QTest::newRow("opening") << false << QVector<int>{1, 4};
    }
    void closingEndsTheLine()
    {
        QFETCH(bool, answer);
        QFETCH(QVector<int>, states);
        VoiceRig rig;
        rig.voice.answerIdentify = answer;
        QVERIFY(answer ? rig.connectWith({Suffix}) : rig.start());
        // Needed for the unanswered row, where start() returns before the websocket is open and
        // there may be no client to close yet.
        QVERIFY(waitFor([&] { return rig.voice.messagesWithOp(0).size() == 1; }));
        rig.voice.closeClient(4014, QStringLiteral("gone"));
        QVERIFY(rig.waitForState(DisVoiceLineState_Disconnected));
        QCOMPARE(rig.stateList(), states);
        // The worker's context goes with the connection, so nothing can be posted to the network
        // thread from here on.
        QVERIFY(!rig.line->networkThreadContextObject());
        QTRY_VERIFY(logText().contains("Voice WebSocket disconnected with code 4014 and reason gone"));
        // Final: nothing starts it again.
        checkAndStartVoiceConn(rig.line.data());
        QCOMPARE(rig.stateList(), states);
        QCOMPARE(rig.voice.messagesWithOp(0).size(), 1);
        QVERIFY(!rig.voice.clientConnected());
    }

    void deletingTheLineDuringABurst()
    {
        RecordingSink removed;
        VoiceRig rig;
        QVERIFY(rig.connectWith({Suffix}));
        rig.line->addSink(&removed);
        QAtomicInt threadFinished;
        // The direct connection runs the lambda on the ending thread itself. Queued to the test
        // thread, it would still be pending when the flag is read after reset().
        connect(
            rig.line->networkThread(), &QThread::finished, this, [&] { threadFinished.storeRelease(1); },
            Qt::DirectConnection);
        for (int i = 0; i < 500; ++i)
            rig.voice.sendRtp(4001, quint16(i), quint32(i * 960), payloadFor(i, 40));
        // Removes the sink while the burst is being delivered. No call to it may begin once
        // removeSink has returned, and the flag set next makes the sink count any that does.
        rig.line->removeSink(&removed);
        removed.removed.storeRelease(1);
        QCOMPARE(removed.callsAfterRemoval.loadAcquire(), 0);
        rig.line.reset();
        // Read without waiting, so destroying the line must itself wait for its network thread to
        // end.
        QCOMPARE(threadFinished.loadAcquire(), 1);
        // Asked again now that the thread has ended, when no late call can come any more; the
        // first check might have run too early to see one.
        QCOMPARE(removed.callsAfterRemoval.loadAcquire(), 0);
    }
};

MOX_TEST_GUILESS_MAIN(TestVoiceConnection)

} // namespace
} // namespace tst_voice_connection

#include "tst_voice_connection.moc"
