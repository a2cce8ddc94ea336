// The voice transport's functions on their own: the RTP and discovery tests,
// the readers' size windows and log lines, the sender's layouts, buffer and
// sequence, and packets sealed by a second implementation.
#include "support/AllocCounter.h"
#include "support/EvLogText.h"
#include "support/LoopbackVoice.h"
#include "voice/voice_vectors.h"

#include "core/EvLogCore.h"
#include "core/MoxEvLog.h"
#include "voice/DisVoiceTransport.h"

#include "support/TestMain.h"
#include <QtNetwork/QUdpSocket>
#include <QtTest/QtTest>
#include <sodium.h>

namespace tst_voice_transport {
namespace {

using namespace DisClientImpl;

namespace {

// 32 bytes is the key size of libsodium's secretbox. packet() seals with this key and handle()
// opens with it by default, so a test has to pass another key or null to make the two disagree.
const QByteArray Key(32, '\x11');

// The defaults 1, 2 and 3 are the values packet() seals with. Being different from each other,
// they would expose a reader that mixed up sequence, timestamp and SSRC.
QByteArray header(quint8 byte0 = 0x80, quint16 sequence = 1, quint32 timestamp = 2, quint32 ssrc = 3)
{
    return LoopbackVoice::rtpHeader(byte0, sequence, timestamp, ssrc);
}

// Points into Key's own storage, which lives until the program ends, so callers may keep the
// pointer and must not free it.
const unsigned char* key()
{
    return reinterpret_cast<const unsigned char*>(Key.constData());
}

// A packet of `mode` with an n-byte payload, sealed under Key.
QByteArray packet(VoiceEncMode mode, int n)
{
    // The last argument is a 24-byte nonce, the size XSalsa20 takes. It is fixed, so the same mode
    // and length give the same packet each time.
    return LoopbackVoice::sealRtp(int(mode), Key, 0x80, 1, 2, 3, QByteArray(n, 'p'), QByteArray(24, '\x5A'));
}

// Feeds one datagram to the reader as if no discovery reply were awaited (the false argument) and
// drops the address and port outputs. The result only says what kind of datagram it was: a voice
// packet that gets rejected still returns Voice, so tests must look at accum->datagrams to learn
// whether a payload came through.
ServerDatagram handle(VoiceDatasAccum* accum, VoiceEncMode mode, const QByteArray& datagram,
    const unsigned char* withKey = key())
{
    QString address;
    unsigned short port = 0;
    return handleServerDatagram(accum, mode, withKey, false, datagram.constData(), (unsigned long)datagram.size(),
        &address, &port);
}

// Waits until every log line written before it from this thread is in the file.
void flushLog()
{
    // The rising number makes each marker new, so a marker left in the log by an earlier call
    // cannot end the wait too soon.
    static int n = 0;
    const QString marker = QStringLiteral("transport test marker %1").arg(++n);
    EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Debug, marker);
    QTRY_VERIFY(logText().contains(marker));
}

}

// Slots run in the order they are declared, and one with a matching _data table runs once per row.
// The log is opened once for the whole class, so lines written by one test are still there for the
// next.
class TestVoiceTransport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // sodium_init returns 0 the first time, 1 if the library was already set up and -1 on
        // failure, hence >= 0 rather than == 0.
        QVERIFY(sodium_init() >= 0);
        MoxEvLog::init();
    }
    void cleanupTestCase() { MoxEvLog::deinit(); }

    void rtpTest_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("rtp");
        // 0x80 is RTP version 2 in the top two bits with padding, extension and CSRC count all
        // zero. The next rows each change one part of that byte: 0x10 is the extension bit, 0x20
        // the padding bit, and the low four bits the CSRC count.
        QTest::newRow("0x80") << header(0x80) << true;
        QTest::newRow("0x90 extension") << header(0x90) << true;
        QTest::newRow("0xA0 padding") << header(0xA0) << false;
        QTest::newRow("0x81 one CSRC") << header(0x81) << false;
        QTest::newRow("0x00 version 0") << header(0x00) << false;
        // The header's second byte is normally 0x78; 0xF8 is the same payload type with the top
        // bit, the marker, set. The length stays at 12.
        QTest::newRow("marker set") << header().replace(1, 1, "\xF8") << false;
        // One byte short of the fixed 12-byte RTP header.
        QTest::newRow("11 bytes") << header().left(11) << false;
    }
    void rtpTest()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, rtp);
        QCOMPARE(isRtpPacket(datagram.constData(), (unsigned long)datagram.size()), rtp);
    }

    void discoveryReply_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("reply");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        // The layout is 70 bytes: the address text fills bytes 4 to 67 and the port the last two.
        // The zeros left after the 11 characters written next end the string.
        QByteArray reply(70, '\0');
        reply.replace(4, 11, "203.0.113.9");
        // The port is read low byte first: 0x39 then 0xC3 gives 0xC339, which is 49977.
        reply[68] = char(0x39);
        reply[69] = char(0xC3);
        QByteArray full = reply;
        // Fills the whole address field, leaving no terminator. lastNul then puts one in byte 67,
        // the field's last, so 63 letters remain as the longest address that is accepted.
        full.replace(4, 64, QByteArray(64, 'a'));
        QByteArray lastNul = full;
        lastNul[67] = '\0';
        QTest::newRow("reply") << reply << true << "203.0.113.9" << 0xC339;
        QTest::newRow("NUL in the last byte") << lastNul << true << QString(63, QLatin1Char('a')) << 0xC339;
        QTest::newRow("no NUL") << full << false << QString() << 0;
        QTest::newRow("69 bytes") << reply.left(69) << false << QString() << 0;
        QTest::newRow("71 bytes") << reply + '\0' << false << QString() << 0;
    }
    void discoveryReply()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, reply);
        QFETCH(QString, address);
        QFETCH(int, port);
        QString gotAddress;
        unsigned short gotPort = 0;
        QCOMPARE(tryReadAddressResponsePacket(datagram.constData(), (unsigned long)datagram.size(), &gotAddress,
                     &gotPort),
            reply);
        // For refused datagrams the address and port columns are only placeholders, so they are
        // not compared.
        if (reply) {
            QCOMPARE(gotAddress, address);
            QCOMPARE(int(gotPort), port);
        }
        // Not awaited, it is no reply at all.
        VoiceDatasAccum accum;
        QVERIFY(handle(&accum, VoiceEncMode_Plain, datagram) != ServerDatagram::DiscoveryReply);
    }

    void readerSizeWindows_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("payload");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain, empty") << 1 << 0 << true;
        QTest::newRow("plain, 5000") << 1 << 5000 << true;
        QTest::newRow("legacy, empty") << 2 << 0 << true;
        // Both sealed modes stop at 4080 payload bytes, although the packets differ in size:
        // legacy adds a 12-byte header and a 16-byte tag (4108 in all), suffix a further 24-byte
        // nonce (4132).
        QTest::newRow("legacy, 4080") << 2 << 4080 << true;
        QTest::newRow("legacy, 4081") << 2 << 4081 << false;
        QTest::newRow("suffix, empty (52 bytes)") << 3 << 0 << true;
        QTest::newRow("suffix, 4080") << 3 << 4080 << true;
        QTest::newRow("suffix, 4081") << 3 << 4081 << false;
    }
    void readerSizeWindows()
    {
        QFETCH(int, mode);
        QFETCH(int, payload);
        QFETCH(bool, accepted);
        VoiceDatasAccum accum;
        // Voice is expected even for the oversized rows; the refusal shows only in the empty batch
        // checked next.
        QCOMPARE(handle(&accum, VoiceEncMode(mode), packet(VoiceEncMode(mode), payload)), ServerDatagram::Voice);
        QCOMPARE(int(accum.datagrams.size()), accepted ? 1 : 0);
        if (accepted) {
            QCOMPARE(QByteArray(accum.datagrams[0].data, int(accum.datagrams[0].size)), QByteArray(payload, 'p'));
            QCOMPARE(accum.datagrams[0].sequence, quint16(1));
            QCOMPARE(accum.datagrams[0].timestamp, 2u);
            QCOMPARE(accum.datagrams[0].ssrc, 3u);
        }
    }

    // The order matters: the silent drops come first, because their check searches the log for any
    // decryption failure, and the tampered packets add such lines afterwards.
    void malformedPacketsAndTheirLogLines()
    {
        VoiceDatasAccum accum;
        const QString legacyError = QStringLiteral(
            "Libsodium failed to decrypt voice data (legacy mode). Return code: -1");
        const QString suffixError = QStringLiteral(
            "Libsodium failed to decrypt voice data (suffix mode). Return code: -1");
        const QString noMode = QStringLiteral("Discarding voice packet -- encryption mode not set");
        // Too short for their mode, or without key: dropped without a word.
        handle(&accum, VoiceEncMode_XSalsa20Poly1305Suffix, packet(VoiceEncMode_XSalsa20Poly1305Suffix, 0).left(51));
        // The smallest legacy packet is 12 + 16 = 28 bytes, so 27 is one too few, as 51 is for the
        // suffix mode's 52.
        handle(&accum, VoiceEncMode_XSalsa20Poly1305, packet(VoiceEncMode_XSalsa20Poly1305, 0).left(27));
        handle(&accum, VoiceEncMode_XSalsa20Poly1305, packet(VoiceEncMode_XSalsa20Poly1305, 10), nullptr);
        handle(&accum, VoiceEncMode_XSalsa20Poly1305Suffix, packet(VoiceEncMode_XSalsa20Poly1305Suffix, 10), nullptr);
        // Checking that a line is absent means nothing until pending lines have reached the file,
        // so the flush has to come first.
        flushLog();
        QVERIFY(!logText().contains(QStringLiteral("Libsodium failed")));
        QCOMPARE(int(accum.datagrams.size()), 0);

        // A tampered box is logged and dropped.
        QByteArray legacy = packet(VoiceEncMode_XSalsa20Poly1305, 10);
        // Byte 20 lies past the 12-byte header, inside the sealed box, so a single flipped bit
        // makes authentication fail.
        legacy[20] = char(legacy[20] ^ 1);
        QByteArray suffix = packet(VoiceEncMode_XSalsa20Poly1305Suffix, 10);
        // In suffix mode the packet ends with its nonce, so this alters the nonce and leaves the
        // box itself intact.
        suffix[suffix.size() - 1] = char(suffix[suffix.size() - 1] ^ 1);
        handle(&accum, VoiceEncMode_XSalsa20Poly1305, legacy);
        handle(&accum, VoiceEncMode_XSalsa20Poly1305Suffix, suffix);
        QCOMPARE(int(accum.datagrams.size()), 0);
        flushLog();
        QCOMPARE(logText().count(legacyError), 1);
        QCOMPARE(logText().count(suffixError), 1);

        // Before a mode is set every packet is one warning.
        const int before = logText().count(noMode);
        // Counted as a difference from before, so lines already in the log do not matter. Three
        // packets must give three lines: the warning is not held back after the first.
        for (int i = 0; i < 3; ++i)
            handle(&accum, VoiceEncMode_None, packet(VoiceEncMode_Plain, 4));
        flushLog();
        QCOMPARE(logText().count(noMode), before + 3);
        QCOMPARE(int(accum.datagrams.size()), 0);
    }

    void aGrowingBatchKeepsEveryPayload()
    {
        VoiceDatasAccum accum;
        // Sizes cycle through 0 to 36 and letters through 26, so neighbouring payloads differ and
        // empty ones are included. The 300 payloads add up to 5334 bytes.
        for (int i = 0; i < 300; ++i) {
            const QByteArray h = header(0x80, quint16(i));
            handle(&accum, VoiceEncMode_Plain, h + QByteArray(i % 37, char('a' + i % 26)));
        }
        QCOMPARE(int(accum.datagrams.size()), 300);
        for (int i = 0; i < 300; ++i) {
            // The payloads are read only after the last packet has been added, so a data pointer
            // left behind when the buffer grew would show up here.
            const DisVoice::VoiceDatagram& d = accum.datagrams[size_t(i)];
            QCOMPARE(int(d.sequence), i);
            QCOMPARE(QByteArray(d.data, int(d.size)), QByteArray(i % 37, char('a' + i % 26)));
        }
        // The next wake-up reuses the buffers: no allocation at all.
        const quint64 capacity = accum.capacity;
        QVector<QByteArray> again;
        // Sealed before counting starts, so that only the reader's own allocations are measured.
        // The payload sizes match the first batch and therefore fit the buffer it left.
        for (int i = 0; i < 300; ++i)
            again.append(packet(VoiceEncMode_XSalsa20Poly1305Suffix, i % 37));
        accum.clear();
        AllocCounter::start();
        for (const QByteArray& p : again)
            handle(&accum, VoiceEncMode_XSalsa20Poly1305Suffix, p);
        const int64_t allocations = AllocCounter::stop();
        // Without this count, a reader that dropped the packets would also pass the check for zero
        // allocations.
        QCOMPARE(int(accum.datagrams.size()), 300);
        QCOMPARE(accum.capacity, capacity);
        // After clear() the batch must start again at the front of the same buffer.
        QCOMPARE(accum.datagrams[0].data, accum.payload);
        if (AllocCounter::available()) {
            QCOMPARE(allocations, int64_t(0));
            // The counter does count.
            AllocCounter::start();
            QByteArray one(100, 'x');
            QVERIFY(AllocCounter::stop() >= 1);
        }
    }

    void vectorsOfASecondImplementation()
    {
        const auto* vkey = reinterpret_cast<const unsigned char*>(VoiceVectorKey);
        QUdpSocket receiver;
        // With no port given, the system picks a free one; localPort() below tells the sender
        // where to aim.
        QVERIFY(receiver.bind(QHostAddress(QHostAddress::LocalHost)));
        QUdpSocket sender;
        for (const VoiceVector& v : VoiceVectors) {
            const QByteArray payload(v.payload, v.payloadSize);
            const QByteArray sealed(v.packet, v.packetSize);
            VoiceDatasAccum accum;
            QCOMPARE(handle(&accum, VoiceEncMode(v.mode), sealed, vkey), ServerDatagram::Voice);
            QCOMPARE(int(accum.datagrams.size()), 1);
            QCOMPARE(QByteArray(accum.datagrams[0].data, int(accum.datagrams[0].size)), payload);
            QCOMPARE(accum.datagrams[0].sequence, v.sequence);
            QCOMPARE(accum.datagrams[0].timestamp, v.timestamp);
            QCOMPARE(accum.datagrams[0].ssrc, v.ssrc);
            // Only legacy packets go on to the sender check, where bytes are compared one for one.
            // A suffix packet also carries a nonce of its own.
            if (v.mode != VoiceEncMode_XSalsa20Poly1305)
                continue;
            // Our sender seals to the same bytes.
            char* buffer = nullptr;
            unsigned long capacity = 0;
            // A copy, because the sender advances the number through the pointer and the vector is
            // const.
            unsigned short sequence = v.sequence;
            sendVoiceData(&sender, &buffer, &capacity, VoiceEncMode_XSalsa20Poly1305, vkey, QHostAddress::LocalHost,
                receiver.localPort(), v.ssrc, &sequence, v.payload, (unsigned long)v.payloadSize, v.timestamp);
            // The sender allocates the buffer through the pointer it is given, but the caller owns
            // it and releases it with free.
            std::free(buffer);
            QTRY_VERIFY(receiver.hasPendingDatagrams());
            QByteArray got(int(receiver.pendingDatagramSize()), '\0');
            receiver.readDatagram(got.data(), got.size());
            QCOMPARE(got.toHex(), sealed.toHex());
            // The cast brings the sum back to 16 bits, so a vector with sequence 65535 would
            // expect 0.
            QCOMPARE(sequence, quint16(v.sequence + 1));
        }
    }

    void senderBufferAndSequence()
    {
        QUdpSocket receiver;
        QVERIFY(receiver.bind(QHostAddress(QHostAddress::LocalHost)));
        QUdpSocket sender;
        char* buffer = nullptr;
        unsigned long capacity = 0;
        // Starts at the highest value, so the first packet that really goes out makes the number
        // wrap.
        unsigned short sequence = 65535;
        // Each call shares the same buffer, capacity and sequence, so the checks below depend on
        // the order of the sends.
        const auto send = [&](VoiceEncMode mode, const unsigned char* k, const QHostAddress& to, int n) {
            const QByteArray payload(n, 'v');
            sendVoiceData(&sender, &buffer, &capacity, mode, k, to, receiver.localPort(), 9, &sequence,
                payload.constData(), (unsigned long)n, 0);
        };
        // Nothing goes out, and no sequence number is spent, without an
        // address, a known mode or a key.
        send(VoiceEncMode_Plain, nullptr, QHostAddress(), 4);
        send(VoiceEncMode_None, key(), QHostAddress::LocalHost, 4);
        send(VoiceEncMode_XSalsa20Poly1305, nullptr, QHostAddress::LocalHost, 4);
        send(VoiceEncMode_XSalsa20Poly1305Suffix, nullptr, QHostAddress::LocalHost, 4);
        QCOMPARE(int(sequence), 65535);
        // A refused send must not allocate the buffer either.
        QCOMPARE(capacity, 0ul);

        // 12 + 4 = 16 bytes: the buffer grows past it to 32; the sequence wraps.
        send(VoiceEncMode_Plain, nullptr, QHostAddress::LocalHost, 4);
        QCOMPARE(capacity, 32ul);
        QCOMPARE(int(sequence), 0);
        // 52 + 3 = 55 fits in 64.
        send(VoiceEncMode_XSalsa20Poly1305Suffix, key(), QHostAddress::LocalHost, 3);
        QCOMPARE(capacity, 64ul);
        // 12 + 1 = 13 bytes need far less than 64, and the capacity must not shrink.
        send(VoiceEncMode_Plain, nullptr, QHostAddress::LocalHost, 1);
        QCOMPARE(capacity, 64ul);

        QByteArray got[3];
        for (QByteArray& g : got) {
            QTRY_VERIFY(receiver.hasPendingDatagrams());
            g.resize(int(receiver.pendingDatagramSize()));
            receiver.readDatagram(g.data(), g.size());
        }
        // The first datagram to arrive carries 65535, which also shows that none of the four
        // refused sends reached the socket.
        QCOMPARE(got[0].toHex(), (header(0x80, 65535, 0, 9) + "vvvv").toHex());
        QCOMPARE(got[1].size(), 55);
        // 80 78 are the two fixed header bytes and 0000 is the sequence after the wrap.
        QCOMPARE(got[1].left(4).toHex(), QByteArray("80780000"));
        VoiceDatasAccum accum;
        handle(&accum, VoiceEncMode_XSalsa20Poly1305Suffix, got[1]);
        QCOMPARE(int(accum.datagrams.size()), 1);
        QCOMPARE(QByteArray(accum.datagrams[0].data, 3), QByteArray("vvv"));
        // Sequence 1 follows the suffix packet's 0: the count runs on across modes.
        QCOMPARE(got[2].toHex(), (header(0x80, 1, 0, 9) + "v").toHex());
        std::free(buffer);
    }
};

MOX_TEST_GUILESS_MAIN(TestVoiceTransport)

} // namespace
} // namespace tst_voice_transport

#include "tst_voice_transport.moc"
