/*
 * Collects PCM in one growing byte buffer and hands it out again as Opus packets of 960 frames.
 * addAudio appends, addEndingSilence rounds the buffer up to whole packets, and an encodedMessage
 * call removes one packet from the front or, when less than a packet is left, spends one of the
 * armed silence frames. The progress lives in the EncodingContext, so calls on one context must
 * not overlap.
 */
#include "DisVoiceEncode.h"

#include <QtCore/QDebug>

#include <opus/opus.h>

#include <cstdlib>
#include <cstring>

namespace DisVoiceEncode {

namespace {
constexpr unsigned long long kFrameBytes = 2 * sizeof(float);
constexpr unsigned long long kPacketFrames = 960;

void mustSucceed(int ret)
{
    if (ret != OPUS_OK)
        std::abort();
}
}

EncodingContext* createEncodingContext(bool music)
{
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    if (!enc || err != OPUS_OK) {
        qDebug() << "Opus encoding creation error:" << err;
        std::abort();
    }
    err = opus_encoder_ctl(enc, OPUS_SET_BITRATE(64000));
    if (err != OPUS_OK) {
        qDebug() << "Opus bitrate set error:" << err;
        std::abort();
    }
    mustSucceed(opus_encoder_ctl(enc, OPUS_SET_SIGNAL(music ? OPUS_SIGNAL_MUSIC : OPUS_AUTO)));
    mustSucceed(opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10)));
    mustSucceed(opus_encoder_ctl(enc, OPUS_SET_LSB_DEPTH(14)));
    mustSucceed(opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(5)));
    mustSucceed(opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1)));

    auto* ctx = new EncodingContext{};
    ctx->encoder = enc;
    return ctx;
}

void destroyEncodingContext(EncodingContext* ctx)
{
    if (!ctx)
        return;
    opus_encoder_destroy(ctx->encoder);
    std::free(ctx->buffer);
    delete ctx;
}

namespace {
// Makes room for `count` more frames (the buffer grows to four times what it
// needs) and returns where they go.
char* append(EncodingContext* ctx, unsigned long count)
{
    const unsigned long long needed = ctx->used + count * kFrameBytes;
    if (needed > ctx->capacity) {
        // An empty buffer given 960 frames needs 7680 bytes and gets 30720, so the next three
        // packets fit without another realloc.
        const unsigned long long cap = needed * 4;
        char* grown = static_cast<char*>(std::realloc(ctx->buffer, cap));
        if (!grown)
            std::abort();
        ctx->buffer = grown;
        ctx->capacity = cap;
    }
    char* at = ctx->buffer + ctx->used;
    ctx->used = needed;
    return at;
}
}

void addAudio(EncodingContext* ctx, const char* frames, unsigned long count)
{
    if (count)
        std::memcpy(append(ctx, count), frames, count * kFrameBytes);
}

void addEndingSilence(EncodingContext* ctx)
{
    // 1000 buffered frames leave a rest of 40, so 920 zero frames are added and two full packets
    // result; an empty buffer or an exact multiple gets no padding.
    const unsigned long long rest = (ctx->used / kFrameBytes) % kPacketFrames;
    if (rest != 0) {
        const unsigned long pad = (unsigned long)(kPacketFrames - rest);
        std::memset(append(ctx, pad), 0, pad * kFrameBytes);
    }
    ctx->silenceFramesRemaining = 5;
}

bool encodedMessage(EncodingContext* ctx, char* out, unsigned long outCapacity, unsigned long* outSize,
    unsigned int* timestamp)
{
    // opus_encode_float takes the capacity as a signed 32-bit value; a larger one is refused
    // before audio or silence is used up.
    if (outCapacity > 2147483647ul)
        return false;
    if (ctx->used / kFrameBytes >= kPacketFrames) {
        const int ret = opus_encode_float(ctx->encoder, reinterpret_cast<const float*>(ctx->buffer), int(kPacketFrames),
            reinterpret_cast<unsigned char*>(out), opus_int32(outCapacity));
        const unsigned long long taken = kPacketFrames * kFrameBytes;
        // The frame leaves the buffer before the result is checked, so one that Opus refuses is
        // dropped and not retried. memmove is needed because the two ranges can overlap.
        std::memmove(ctx->buffer, ctx->buffer + taken, ctx->used - taken);
        ctx->used -= taken;
        if (ret < 0) {
            qDebug() << "Encoding error:" << ret;
            return false;
        }
        *outSize = (unsigned long)ret;
    } else {
        if (outCapacity < 3 || ctx->silenceFramesRemaining == 0)
            return false;
        --ctx->silenceFramesRemaining;
        out[0] = char(0xF8);
        out[1] = char(0xFF);
        out[2] = char(0xFE);
        *outSize = 3;
    }
    *timestamp = ctx->timestamp;
    // Counts samples per channel, not bytes, and advances for silence packets too; it wraps at 32
    // bits.
    ctx->timestamp += 960;
    return true;
}

}
