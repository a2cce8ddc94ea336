// The Opus framing of outgoing audio and the per-speaker jitter buffer, with
// packets made by libopus here from synthetic signals; no device.
#include "support/AllocCounter.h"
#include "support/Tone.h"

#include "voice/DisVoiceDecode.h"
#include "voice/DisVoiceEncode.h"

#include <opus/opus.h>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <memory>
#include <vector>

namespace tst_voice_codec {
namespace {

using namespace DisVoiceDecode;

namespace {

// Frames in 20 ms at 48 kHz. A frame is two interleaved floats, so one block is 1920 samples or
// 7680 bytes.
constexpr int Block = 960;

std::vector<float> sine(int start, int frames)
{
    return Tone::sine(1000, 48000, start, frames);
}

// 20 ms packets of the sine, with in-band FEC.
std::vector<QByteArray> sinePackets(int count)
{
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
    // libopus writes FEC data only when it also expects some loss; with the flag alone,
    // gapsFilledFromFecData would have nothing to recover from.
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(20));
    std::vector<QByteArray> out;
    for (int i = 0; i < count; ++i) {
        const std::vector<float> pcm = sine(i * Block, Block);
        unsigned char buf[4000];
        const int n = opus_encode_float(enc, pcm.data(), Block, buf, sizeof buf);
        out.emplace_back(reinterpret_cast<const char*>(buf), n);
    }
    opus_encoder_destroy(enc);
    return out;
}

DisVoice::VoiceDatagram datagram(const QByteArray& payload, quint16 seq, quint32 ts, quint32 ssrc = 7,
    quint8 byte0 = 0x80)
{
    // The datagram borrows the payload's bytes, so the QByteArray must outlive its use. Callers
    // therefore pass a named array or a vector element, not a temporary.
    return DisVoice::VoiceDatagram{payload.constData(), quint64(payload.size()), ts, ssrc, seq, byte0};
}

double toneShare(const float* frames, int n)
{
    return Tone::share(frames, n, 1000, 48000);
}

// Compares with exact zero, so even the faintest decoded or concealed sound counts as not silent.
bool silent(const std::vector<float>& b)
{
    for (float v : b)
        if (v != 0.0f)
            return false;
    return true;
}

// Owns one decoding context for the length of a test. It must not be copied, because both copies
// would destroy the same context.
struct Ctx {
    DecodingContext* ctx = createDecodingContext();
    ~Ctx() { destroyDecodingContext(ctx); }
    std::vector<float> decode(DecodingTrack* t, int frames = Block)
    {
        // Prefilled with 1.0, so frames that the decoder leaves unwritten fail silent() instead of
        // passing for silence.
        std::vector<float> b(size_t(frames) * 2, 1.0f);
        decodeTrackAudio(ctx, t, reinterpret_cast<char*>(b.data()), (unsigned long)frames);
        return b;
    }
};

}

// Each test builds its own context, so the tests do not depend on their order. Arrival times are
// plain millisecond arguments to insertPacket and idleCleanup, which lets a test cover 15 seconds
// of idling without waiting.
class TestVoiceCodec : public QObject {
    Q_OBJECT
private slots:
    // Feeds 959 frames, one short of a block, so no packet is due until the ending silence tops it
    // up to 960. That real frame is followed by five silence frames of three bytes, stamped 960,
    // 1920 and so on up to 4800.
    void encoderFramesAndEndsWithSilence()
    {
        auto* enc = DisVoiceEncode::createEncodingContext(false);
        const std::vector<float> pcm = sine(0, 959);
        DisVoiceEncode::addAudio(enc, reinterpret_cast<const char*>(pcm.data()), 959);
        // Four times the bytes added: 959 frames of 8 bytes are 7672, which makes 30688.
        QCOMPARE(enc->capacity, 959ull * 8 * 4);
        char out[4000];
        unsigned long size = 0;
        // Starts at 99 so that the 0 expected later proves the encoder wrote the timestamp.
        unsigned int ts = 99;
        QVERIFY(!DisVoiceEncode::encodedMessage(enc, out, sizeof out, &size, &ts));

        DisVoiceEncode::addEndingSilence(enc);
        QCOMPARE(enc->used, 960ull * 8);
        // One more than a signed 32-bit size can hold. The refusal must not use up the waiting
        // frame, which the next call still gets with timestamp 0.
        QVERIFY(!DisVoiceEncode::encodedMessage(enc, out, 2147483648ul, &size, &ts));
        QVERIFY(DisVoiceEncode::encodedMessage(enc, out, sizeof out, &size, &ts));
        // More than three bytes tells the real frame from a silence filler.
        QVERIFY(size > 3);
        QCOMPARE(ts, 0u);
        // A real Opus frame: it decodes to 960 frames.
        OpusDecoder* dec = opus_decoder_create(48000, 2, nullptr);
        float pcmOut[960 * 2];
        QCOMPARE(opus_decode_float(dec, reinterpret_cast<unsigned char*>(out), int(size), pcmOut, 960, 0), 960);
        opus_decoder_destroy(dec);
        // The refused call spends neither a filler nor a timestamp: the loop below still gets all
        // five, beginning at 960.
        QVERIFY(!DisVoiceEncode::encodedMessage(enc, out, 2, &size, &ts)); // too small for silence
        for (unsigned int i = 1; i <= 5; ++i) {
            QVERIFY(DisVoiceEncode::encodedMessage(enc, out, sizeof out, &size, &ts));
            QCOMPARE(QByteArray(out, int(size)), QByteArray("\xF8\xFF\xFE", 3));
            QCOMPARE(ts, 960u * i);
        }
        QVERIFY(!DisVoiceEncode::encodedMessage(enc, out, sizeof out, &size, &ts));
        DisVoiceEncode::destroyEncodingContext(enc);
    }

    void compareSequenceWraps_data()
    {
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::addColumn<int>("sign");
        // After 65535 the counter returns to 0, so 5 lies seven steps past 65534 and is the newer
        // one.
        QTest::newRow("newer after wrap") << 5 << 65534 << 1;
        // This row and the next pin the boundary: a difference of 32766 is taken at face value,
        // while 32767 is read as a wrap, which makes 0 newer than 32767.
        QTest::newRow("older by 32766") << 0 << 32766 << -1;
        QTest::newRow("32767 counts as wrapped") << 0 << 32767 << 1;
        QTest::newRow("newer plainly") << 10 << 9 << 1;
        QTest::newRow("equal") << 40000 << 40000 << 0;
    }
    void compareSequenceWraps()
    {
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(int, sign);
        QCOMPARE(compareSequence(quint16(a), quint16(b)), sign);
    }

    // A new speaker: the pre-roll in silence, then the sine without a gap;
    // duplicates and stale packets dropped; when packets stop, five
    // concealments, silence and the pre-roll armed again.
    void newSpeakerPlaysAfterPreRollThenConceals()
    {
        const std::vector<QByteArray> packets = sinePackets(30);
        Ctx c;
        // 0.1 s is 4800 frames; the target is one block more, 5760 frames, which is six blocks of
        // pre-roll.
        setDeviceBufferSeconds(c.ctx, 0.1);
        QCOMPARE(c.ctx->targetBufferFrames, 5760ull);
        DecodingTrack* t = nullptr;
        int silentBlocks = 0;
        for (int i = 0; i < 20; ++i) {
            // Starting at 65530 makes the sequence wrap to 0 at i = 6, the very block where
            // playback begins, so a wrong comparison would show as a gap.
            const auto d = datagram(packets[size_t(i)], quint16(65530 + i), quint32(i * Block));
            insertPacket(c.ctx, &d, 1000 + i * 20);
            // Looked up after the insert, because the first packet of an SSRC is what creates its
            // track.
            t = trackForSsrc(c.ctx, 7);
            const std::vector<float> b = c.decode(t);
            if (i < 6) {
                QVERIFY2(silent(b), qPrintable(QString::number(i)));
                ++silentBlocks;
            } else if (i > 6) {
                // Every block after the decoder's start-up holds the tone.
                QVERIFY2(toneShare(b.data(), Block) > 0.9, qPrintable(QString::number(i)));
            }
        }
        QCOMPARE(silentBlocks * Block, 5760);
        QCOMPARE(getTrackCount(c.ctx), 1ul);
        // 20 inserted, 14 decoded: 6 queued (the pre-roll's worth).
        QCOMPARE(trackPacketBufferCount(c.ctx, t), 6ul);
        QCOMPARE(getTrackExtraInfo(c.ctx, t).queuedPackets, 6u);
        QCOMPARE(getTrackExtraInfo(c.ctx, t).targetBufferFrames, 5760u);

        // Packets 14 to 19 are still queued, so 18 is a duplicate; packet 3 has already been
        // played and is stale.
        const auto dup = datagram(packets[18], quint16(65530 + 18), 18 * Block);
        insertPacket(c.ctx, &dup, 2000);
        const auto stale = datagram(packets[3], quint16(65530 + 3), 3 * Block);
        insertPacket(c.ctx, &stale, 2000);
        QCOMPARE(trackPacketBufferCount(c.ctx, t), 6ul);
        // Dropped packets do not count as a sign of life: the time stays at 1380 although both
        // came at 2000.
        QCOMPARE(t->lastArrivalMs, 1000 + 19 * 20ll);

        for (int i = 0; i < 6; ++i)
            QVERIFY(toneShare(c.decode(t).data(), Block) > 0.9);
        QCOMPARE(trackPacketBufferCount(c.ctx, t), 0ul);
        for (int i = 1; i <= 5; ++i) {
            QVERIFY(trackHasAudio(c.ctx, t));
            c.decode(t);
            QCOMPARE(t->concealmentCount, quint64(i));
        }
        // The sixth request without packets ends the concealment. 1500 frames is no multiple of a
        // block, so the silence has to cover a partial one too.
        const std::vector<float> after = c.decode(t, 1500);
        QVERIFY(silent(after));
        QVERIFY(!trackHasAudio(c.ctx, t));
        // The track is back in the state of a new speaker: no last sequence to compare with, and a
        // full pre-roll to wait out.
        QVERIFY(!t->hasLastSequence);
        QCOMPARE(t->preRoll, 5760ull);
        TrackWithAudio list[4];
        QCOMPARE(getTracksWithAudio(c.ctx, list, 4), 0ul);

        // The next packet waits out the pre-roll again.
        const auto next = datagram(packets[25], 100, 25 * Block);
        insertPacket(c.ctx, &next, 3000);
        // A track still in its pre-roll is listed as having audio. It has to be, since decoding is
        // what runs the pre-roll down.
        QCOMPARE(getTracksWithAudio(c.ctx, list, 4), 1ul);
        QCOMPARE(list[0].ssrc, 7u);
        // Pre-roll is counted in frames requested, not in calls, so a single request for 5760 uses
        // it up.
        QVERIFY(silent(c.decode(t, 5760)));
        QVERIFY(!silent(c.decode(t)));

        // The last accepted packet came at 3000. An age of exactly 15000 ms keeps the track and
        // one more removes it, after which t must not be used.
        idleCleanup(c.ctx, 3000 + 15000);
        QCOMPARE(getTrackCount(c.ctx), 1ul);
        idleCleanup(c.ctx, 3000 + 15001);
        QCOMPARE(getTrackCount(c.ctx), 0ul);
    }

    // A lost packet whose successor is queued is filled from the successor's
    // FEC data before the successor plays; other gaps get none.
    void gapsFilledFromFecData_data()
    {
        QTest::addColumn<int>("gap");
        QTest::addColumn<bool>("fec");
        QTest::newRow("one lost packet") << 960 << true;
        QTest::newRow("100 frames") << 100 << false;
        QTest::newRow("3000 frames") << 3000 << false;
    }
    void gapsFilledFromFecData()
    {
        QFETCH(int, gap);
        QFETCH(bool, fec);
        const std::vector<QByteArray> packets = sinePackets(4);
        Ctx c;
        const auto d0 = datagram(packets[0], 0, 0);
        insertPacket(c.ctx, &d0, 0);
        // Sequence 1 is missing in all three rows; the timestamp tells how much audio went with
        // it. Packet 0 ends at 960, so the successor starts at 1920, 1060 or 3960.
        const auto d2 = datagram(gap == 960 ? packets[2] : packets[1], 2, quint32(960 + gap));
        insertPacket(c.ctx, &d2, 0);
        DecodingTrack* t = trackForSsrc(c.ctx, 7);
        // No device buffer was set, so there is no pre-roll and the first call already plays.
        c.decode(t); // packet 0
        QCOMPARE(trackPacketBufferCount(c.ctx, t), 1ul);
        c.decode(t);
        QCOMPARE(t->concealmentCount, 0ull);
        // Recovery reads the successor but leaves it queued, since its own frame is still to come.
        // In the other rows this call plays the successor straight away.
        QCOMPARE(trackPacketBufferCount(c.ctx, t), fec ? 1ul : 0ul);
        if (fec) {
            QCOMPARE(t->decodedFrames, 960ull);
            QCOMPARE(t->expectedTimestamp, 1920u);
            c.decode(t);
            QCOMPARE(trackPacketBufferCount(c.ctx, t), 0ul);
        }
        // Playback continues from the successor's own timestamp whatever the gap was: 2880, 2020
        // or 4920.
        QCOMPARE(t->expectedTimestamp, quint32(960 + gap + 960));
    }

    // The header extension is skipped by its declared length.
    void extensionHeaderSkipped_data()
    {
        QTest::addColumn<int>("byte0");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("stored");
        const QByteArray opus("OPUSDATA");
        QTest::newRow("plain") << 0x80 << opus << opus;
        // The length counts 32-bit words after the four-byte extension header, so 1 skips 4 + 4 =
        // 8 bytes and 3 skips 4 + 12 = 16.
        QTest::newRow("length 1") << 0x90
                                  << (QByteArray("\xBE\xDE\x00\x01"
                                                 "abcd",
                                          8)
                                         + opus)
                                  << opus;
        QTest::newRow("length 3") << 0x90 << (QByteArray("\xBE\xDE\x00\x03", 4) + QByteArray(12, 'x') + opus) << opus;
        // Nine words claim 36 bytes where only 8 follow. The packet is still queued, but with an
        // empty payload.
        QTest::newRow("length beyond payload") << 0x90
                                               << QByteArray("\xBE\xDE\x00\x09"
                                                             "abcdOPUS",
                                                      12)
                                               << QByteArray();
        // Too short to hold an extension header, so the bytes are kept whole; they are the Opus
        // silence frame.
        QTest::newRow("three bytes") << 0x90 << QByteArray("\xF8\xFF\xFE", 3) << QByteArray("\xF8\xFF\xFE", 3);
        QTest::newRow("short") << 0x90
                               << QByteArray("\xBE\xDE\x00\x01"
                                             "ab",
                                      6)
                               << QByteArray();
        // 0xA0 sets the RTP padding bit, not the extension bit, and nothing of such a payload is
        // kept.
        QTest::newRow("other header") << 0xA0 << opus << QByteArray();
    }
    void extensionHeaderSkipped()
    {
        QFETCH(int, byte0);
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, stored);
        Ctx c;
        const auto d = datagram(payload, 1, 0, 7, quint8(byte0));
        insertPacket(c.ctx, &d, 0);
        DecodingTrack* t = trackForSsrc(c.ctx, 7);
        QCOMPARE(trackPacketBufferCount(c.ctx, t), 1ul);
        const OpusPacketItem& it = c.ctx->itemPool.items[t->firstItem];
        QCOMPARE(QByteArray(it.payload, int(it.payloadSize)), stored);
    }

    void emptyOversizedAndExtraSpeakersDropped()
    {
        Ctx c;
        const QByteArray p("x");
        auto d = datagram(p, 1, 0);
        // Only the size is changed and data still points at one byte, so a bad size has to be
        // refused before the payload is read or a track is made.
        d.size = 0;
        insertPacket(c.ctx, &d, 0);
        d.size = 65536;
        insertPacket(c.ctx, &d, 0);
        QCOMPARE(getTrackCount(c.ctx), 0ul);
        // One speaker more than the limit of 256. The last comer is turned away; no earlier track
        // is evicted for it.
        for (quint32 ssrc = 1; ssrc <= 257; ++ssrc) {
            const auto s = datagram(p, 1, 0, ssrc);
            insertPacket(c.ctx, &s, 0);
        }
        QCOMPARE(getTrackCount(c.ctx), 256ul);
        QVERIFY(!c.ctx->tracks.contains(257));
        // Known speakers still get their packets.
        const auto more = datagram(p, 2, 960, 256);
        insertPacket(c.ctx, &more, 0);
        QCOMPARE(trackPacketBufferCount(c.ctx, c.ctx->tracks.value(256)), 2ul);
    }

    // A speaker whose packets nobody decodes keeps only the newest, however
    // long they come; what is kept plays from its oldest on.
    void queueKeepsTheNewestPackets()
    {
        const std::vector<QByteArray> packets = sinePackets(10);
        Ctx c;
        const int total = int(kMaxQueuedPackets) + 3000;
        for (int i = 0; i < total; ++i) {
            const auto d = datagram(packets[size_t(i % 10)], quint16(i), quint32(i * Block));
            insertPacket(c.ctx, &d, i * 20);
        }
        DecodingTrack* t = trackForSsrc(c.ctx, 7);
        // This comes to 3000: the first 3000 packets were pushed out, and number 3000 heads the
        // queue.
        const quint16 oldest = quint16(total - int(kMaxQueuedPackets));
        QCOMPARE(trackPacketBufferCount(c.ctx, t), kMaxQueuedPackets);
        QCOMPARE(c.ctx->itemPool.items[t->firstItem].sequence, oldest);
        // Buffers and items are reused, not piled up.
        QVERIFY(c.ctx->dataPool.free.size() <= 1);
        QVERIFY(c.ctx->itemPool.items.size() <= kMaxQueuedPackets + 1);
        // One older than everything kept is itself the oldest.
        const auto late = datagram(packets[0], quint16(oldest - 1), quint32(oldest - 1) * Block);
        insertPacket(c.ctx, &late, total * 20);
        QCOMPARE(trackPacketBufferCount(c.ctx, t), kMaxQueuedPackets);
        QCOMPARE(c.ctx->itemPool.items[t->firstItem].sequence, oldest);
        c.decode(t);
        QCOMPARE(t->lastSequence, oldest);
        QCOMPARE(trackPacketBufferCount(c.ctx, t), kMaxQueuedPackets - 1);
    }

    // Steady playback reuses buffers, items and the decoder: no allocation.
    void steadyStateAllocatesNothing()
    {
        // Without a working counter, the zero expected at the end would prove nothing.
        QVERIFY(AllocCounter::available());
        const std::vector<QByteArray> packets = sinePackets(50);
        Ctx c;
        setDeviceBufferSeconds(c.ctx, 0.02);
        std::vector<float> out(Block * 2);
        // Decodes into one buffer made beforehand. Ctx::decode would allocate a vector on each
        // call and spoil the count.
        auto cycle = [&](int i) {
            const auto d = datagram(packets[size_t(i % 50)], quint16(i), quint32(i * Block));
            insertPacket(c.ctx, &d, i * 20);
            decodeTrackAudio(c.ctx, trackForSsrc(c.ctx, 7), reinterpret_cast<char*>(out.data()), Block);
        };
        int i = 0;
        // The first 100 cycles let the pools and the decoder reach their working size; the 1000
        // after them are counted.
        for (; i < 100; ++i)
            cycle(i);
        AllocCounter::start();
        for (; i < 1100; ++i)
            cycle(i);
        QCOMPARE(AllocCounter::stop(), int64_t(0));
        // No concealment means that the measured cycles all decoded real packets.
        QCOMPARE(trackForSsrc(c.ctx, 7)->concealmentCount, 0ull);
    }
};

MOX_TEST_GUILESS_MAIN(TestVoiceCodec)

} // namespace
} // namespace tst_voice_codec

#include "tst_voice_codec.moc"
