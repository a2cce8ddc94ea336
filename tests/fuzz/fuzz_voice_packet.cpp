// Voice datagrams as they come from the server's address: the first byte
// picks the mode (0-3, bit 2 a discovery reply being awaited); the rest goes
// through the handling after the read (discovery test, RTP test, the reader
// with a fixed key) into one batch that lives across inputs, as the worker's
// does. Every payload pointer must stay inside the batch's buffer. Each
// opened datagram then goes into one jitter buffer and its track plays 20 ms.
#include "voice/DisVoiceDecode.h"
#include "voice/DisVoiceTransport.h"

#include <cstdint>
#include <cstdlib>

using namespace DisClientImpl;

namespace {

// The key of tests/voice/make_voice_vectors.py, which the seeds are sealed with.
const unsigned char* fixedKey()
{
    static unsigned char key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>((7 * i + 3) % 256);
    return key;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static VoiceDatasAccum accum;
    static DisVoiceDecode::DecodingContext* decoding = DisVoiceDecode::createDecodingContext();
    static long long nowMs = 0;
    static float out[960 * 2];
    if (size < 1)
        return 0;
    const auto mode = VoiceEncMode(data[0] & 3);
    const bool awaiting = (data[0] & 4) != 0;
    QString address;
    unsigned short port = 0;
    const size_t before = accum.datagrams.size();
    handleServerDatagram(&accum, mode, fixedKey(), awaiting, reinterpret_cast<const char*>(data + 1),
        (unsigned long)(size - 1), &address, &port);
    quint64 total = 0;
    for (const DisVoice::VoiceDatagram& d : accum.datagrams) {
        if (d.data < accum.payload || d.data + d.size > accum.payload + accum.used)
            std::abort();
        total += d.size;
    }
    if (total != accum.used)
        std::abort();
    nowMs += 20;
    for (size_t i = before; i < accum.datagrams.size(); ++i) {
        const DisVoice::VoiceDatagram& d = accum.datagrams[i];
        DisVoiceDecode::insertPacket(decoding, &d, nowMs);
        if (DisVoiceDecode::DecodingTrack* t = decoding->tracks.value(d.ssrc))
            DisVoiceDecode::decodeTrackAudio(decoding, t, reinterpret_cast<char*>(out), 960);
    }
    if (accum.datagrams.size() > 512) {
        accum.clear();
        DisVoiceDecode::idleCleanup(decoding, nowMs + 15001);
    }
    return 0;
}
