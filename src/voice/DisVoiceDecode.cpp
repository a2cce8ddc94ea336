/*
 * Keeps one Opus decoder and one sorted packet queue per SSRC and turns the queues into audio on
 * demand. insertPacket refuses late and duplicate datagrams and links a copy of the others into
 * the track's list; decodeTrackAudio drains that list through a decoded buffer, filling shortfalls
 * with silence or concealment. Queue entries of all tracks share one vector and are linked by
 * index, while payload and audio buffers are recycled through free lists in the context. The
 * target set by setDeviceBufferSeconds is copied into a track whenever its pre-roll starts, so it
 * should be set before decoding begins.
 */
#include "DisVoiceDecode.h"

#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace DisVoiceDecode {

namespace {
constexpr unsigned long kFrameBytes = 2 * sizeof(float);

// The reference points into a vector that createPacketItem may resize, so it must not be kept
// across a call to that function.
OpusPacketItem& item(DecodingContext* ctx, unsigned int id)
{
    return ctx->itemPool.items[id];
}

// The Opus data of a packet: the RTP header extension, when one leads the
// payload, is skipped by the length it declares.
void payloadRange(const DisVoice::VoiceDatagram* d, unsigned long long* offset, unsigned long long* size)
{
    *offset = 0;
    *size = 0;
    if (d->headerByte0 == 0x80) {
        *size = d->size;
    } else if (d->headerByte0 == 0x90) {
        if (d->size == 3) {
            *size = 3;
        } else if (d->size >= 4) {
            const auto* p = reinterpret_cast<const unsigned char*>(d->data);
            // Bytes 2 and 3 give the extension's length in 32-bit words, high byte first: 00 02
            // skips 4 + 8 = 12 bytes. A length beyond the datagram leaves the range empty, and
            // insertPacket then queues the packet without payload.
            const unsigned long long skip = 4 + 4ull * ((unsigned(p[2]) << 8) | p[3]);
            if (skip <= d->size) {
                *offset = skip;
                *size = d->size - skip;
            }
        }
    }
}

int lastPacketDuration(OpusDecoder* dec)
{
    opus_int32 n = 0;
    opus_decoder_ctl(dec, OPUS_GET_LAST_PACKET_DURATION(&n));
    return n;
}

// A decode's result: new frames replace the buffer's and move the expected
// timestamp on; an error leaves the timestamp unknown.
bool tookDecoded(DecodingTrack* track, int result)
{
    if (result <= 0) {
        track->timestampValid = false;
        return false;
    }
    track->decodedFrames = (unsigned long long)result;
    track->readPosition = 0;
    track->expectedTimestamp += unsigned(result);
    return true;
}

// Payloads are freed outright here, whereas dropFirstPacket returns them to the pool. The next
// index is read before the entry's id is given back for reuse.
void freeQueuedPackets(DecodingContext* ctx, DecodingTrack* track)
{
    unsigned int id = track->firstItem;
    while (id != kNoItem) {
        OpusPacketItem& it = item(ctx, id);
        const unsigned int next = it.next;
        std::free(it.payload);
        it.payload = nullptr;
        destroyPacketItem(ctx, id);
        id = next;
    }
    track->firstItem = kNoItem;
    track->queuedPackets = 0;
}

// Unlinks the track's first packet, its buffer going back to the pool.
void dropFirstPacket(DecodingContext* ctx, DecodingTrack* track)
{
    const unsigned int id = track->firstItem;
    OpusPacketItem& it = item(ctx, id);
    track->firstItem = it.next;
    --track->queuedPackets;
    releasePacketDataBuffer(ctx, it.payload);
    it.payload = nullptr;
    destroyPacketItem(ctx, id);
}
}

// The limit passed is one below kNoItem, the value that marks the end of a list.
OpusPacketItemPool::OpusPacketItemPool() : ids(4294967294u)
{
}

OpusPacketDataPool::OpusPacketDataPool()
{
    free.reserve(kMaxPooledPacketData);
}

DecodedAudioBufferPool::DecodedAudioBufferPool()
{
    free.reserve(kMaxPooledDecoded);
}

DecodingContext* createDecodingContext()
{
    return new DecodingContext;
}

void destroyDecodingContext(DecodingContext* ctx)
{
    if (!ctx)
        return;
    for (DecodingTrack* t : qAsConst(ctx->tracks)) {
        destroyDecodingTrackResources(ctx, t);
        delete t;
    }
    ctx->tracks.clear();
    freePacketDataPoolBuffers(ctx);
    freeDecodedAudioBuffers(ctx);
    delete ctx;
}

void setDeviceBufferSeconds(DecodingContext* ctx, double seconds)
{
    // Rounds to the nearest number of 20 ms blocks and adds one spare: 0.1 seconds gives floor(5 +
    // 1.5) = 6 blocks of 960, or 5760 frames. A pre-roll already counting down keeps its old
    // length.
    ctx->targetBufferFrames = (unsigned long long)std::floor(seconds / 0.02 + 1.5) * 960ull;
}

namespace {
// Last released first; a new buffer only when none is free.
template <typename T>
T* takeFrom(std::vector<T*>& pool, size_t bytes)
{
    if (pool.empty())
        return static_cast<T*>(std::malloc(bytes));
    T* b = pool.back();
    pool.pop_back();
    return b;
}

template <typename T>
void releaseTo(std::vector<T*>& pool, T* buffer, int keep)
{
    if (!buffer)
        return;
    if (pool.size() < size_t(keep))
        pool.push_back(buffer);
    else
        std::free(buffer);
}
}

char* takePacketDataBuffer(DecodingContext* ctx)
{
    return takeFrom(ctx->dataPool.free, kPacketDataBytes);
}

void releasePacketDataBuffer(DecodingContext* ctx, char* buffer)
{
    releaseTo(ctx->dataPool.free, buffer, kMaxPooledPacketData);
}

float* takeAudioBuffer(DecodingContext* ctx)
{
    return takeFrom(ctx->audioPool.free, kDecodedFrames * kFrameBytes);
}

void releaseAudioBuffer(DecodingContext* ctx, float* buffer)
{
    releaseTo(ctx->audioPool.free, buffer, kMaxPooledDecoded);
}

unsigned int createPacketItem(DecodingContext* ctx)
{
    unsigned int id = 0;
    if (!ctx->itemPool.ids.CreateID(id))
        std::abort();
    auto& items = ctx->itemPool.items;
    if (id >= items.size())
        items.resize(size_t(id) + 1);
    items[id] = OpusPacketItem{nullptr, 0, kNoItem, 0, 0};
    return id;
}

void destroyPacketItem(DecodingContext* ctx, unsigned int id)
{
    ctx->itemPool.ids.DestroyRangeID(id, 1);
}

void initDecodingTrack(DecodingTrack* track)
{
    *track = DecodingTrack{};
    // Zero is a valid item id, so the zeroed field would point at an entry.
    track->firstItem = kNoItem;
}

void destroyDecodingTrackOpus(DecodingTrack* track)
{
    if (track->decoder)
        opus_decoder_destroy(track->decoder);
    track->decoder = nullptr;
}

// Only the audio buffer goes back to its pool; queued payloads are freed. The track object itself
// remains for the caller to delete.
void releaseDeocdingTrackResources(DecodingContext* ctx, DecodingTrack* track)
{
    destroyDecodingTrackOpus(track);
    releaseAudioBuffer(ctx, track->decodedBuffer);
    track->decodedBuffer = nullptr;
    freeQueuedPackets(ctx, track);
}

void destroyDecodingTrackResources(DecodingContext* ctx, DecodingTrack* track)
{
    destroyDecodingTrackOpus(track);
    std::free(track->decodedBuffer);
    track->decodedBuffer = nullptr;
    freeQueuedPackets(ctx, track);
}

void freePacketDataPoolBuffers(DecodingContext* ctx)
{
    for (char* b : ctx->dataPool.free)
        std::free(b);
    ctx->dataPool.free.clear();
}

void freeDecodedAudioBuffers(DecodingContext* ctx)
{
    for (float* b : ctx->audioPool.free)
        std::free(b);
    ctx->audioPool.free.clear();
}

DecodingTrack* trackForSsrc(DecodingContext* ctx, unsigned int ssrc)
{
    auto it = ctx->tracks.constFind(ssrc);
    if (it != ctx->tracks.constEnd())
        return it.value();
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
    if (!dec || err != OPUS_OK)
        std::abort();
    auto* track = new DecodingTrack;
    initDecodingTrack(track);
    track->decoder = dec;
    ctx->tracks.insert(ssrc, track);
    return track;
}

int compareSequence(unsigned short a, unsigned short b)
{
    if (a == b)
        return 0;
    // Differences above 32766 are read as wrap-around: for a 2 and b 65535 the difference is
    // -65533, so the sign flips and 2 counts as the later one.
    const int diff = int(a) - int(b);
    const int sign = diff > 0 ? 1 : -1;
    return std::abs(diff) <= 32766 ? sign : -sign;
}

void insertPacket(DecodingContext* ctx, const DisVoice::VoiceDatagram* d, long long nowMs)
{
    if (!d->data || d->size == 0 || d->size > kPacketDataBytes)
        return;
    DecodingTrack* track;
    auto found = ctx->tracks.constFind(d->ssrc);
    if (found != ctx->tracks.constEnd()) {
        track = found.value();
    } else {
        if (ctx->tracks.size() >= kMaxTracks)
            return;
        track = trackForSsrc(ctx, d->ssrc);
    }

    // Anything not after the last decoded or concealed packet is late. Outside pre-roll each one
    // adds 0.25, and each accepted packet takes 0.02 off again. Five in a row from zero reach 1.25
    // and, if the track is concealing, start a new pre-roll to rebuild the reserve.
    if (track->hasLastSequence && compareSequence(d->sequence, track->lastSequence) != 1) {
        if (track->preRoll != 0)
            return;
        track->lateScore += 0.25;
        if (track->lateScore > 1.0 && track->concealmentCount != 0) {
            track->preRoll = ctx->targetBufferFrames;
            track->lateScore = 0;
        }
        return;
    }

    unsigned int prev = kNoItem;
    unsigned int cur = track->firstItem;
    while (cur != kNoItem) {
        const int c = compareSequence(item(ctx, cur).sequence, d->sequence);
        if (c == 0)
            return;
        if (c == 1)
            break;
        prev = cur;
        cur = item(ctx, cur).next;
    }

    // Reached only by accepted packets, so late or duplicate ones don't keep a track from
    // idleCleanup.
    track->lastArrivalMs = nowMs;
    const unsigned int id = createPacketItem(ctx);
    // Taken after createPacketItem, whose resize would have invalidated an earlier reference.
    OpusPacketItem& it = item(ctx, id);
    it.sequence = d->sequence;
    it.timestamp = d->timestamp;
    it.payload = takePacketDataBuffer(ctx);
    unsigned long long offset = 0;
    unsigned long long size = 0;
    payloadRange(d, &offset, &size);
    if (size)
        std::memcpy(it.payload, d->data + offset, size);
    it.payloadSize = size;
    it.next = cur;
    if (prev == kNoItem)
        track->firstItem = id;
    else
        item(ctx, prev).next = id;
    // The entry dropped is the lowest in sequence, which may be the one just inserted.
    if (++track->queuedPackets > kMaxQueuedPackets)
        dropFirstPacket(ctx, track);
    track->lateScore = std::max(0.0, track->lateScore - 0.02);
}

void decodeTrackAudio(DecodingContext* ctx, DecodingTrack* track, char* out, unsigned long frames)
{
    if (!track->decodedBuffer) {
        track->decodedBuffer = takeAudioBuffer(ctx);
        track->decodedFrames = 0;
        track->readPosition = 0;
        track->preRoll = ctx->targetBufferFrames;
    }
    float* buf = track->decodedBuffer;
    unsigned long written = 0;
    while (written < frames) {
        const unsigned long room = frames - written;
        char* dst = out + written * kFrameBytes;
        if (track->decodedFrames > track->readPosition) {
            const unsigned long n = (unsigned long)std::min<unsigned long long>(track->decodedFrames
                    - track->readPosition,
                room);
            std::memcpy(dst, buf + track->readPosition * 2, n * kFrameBytes);
            track->readPosition += n;
            written += n;
            continue;
        }
        // Pre-roll counts down only while a packet is queued; with an empty queue the loop goes on
        // to concealment instead.
        if (track->firstItem != kNoItem && track->preRoll != 0) {
            const unsigned long n = (unsigned long)std::min<unsigned long long>(track->preRoll, room);
            std::memset(dst, 0, n * kFrameBytes);
            track->preRoll -= n;
            written += n;
            continue;
        }
        if (track->firstItem != kNoItem) {
            const unsigned int id = track->firstItem;
            OpusPacketItem& it = item(ctx, id);
            track->concealmentCount = 0;
            track->hasLastSequence = true;
            track->lastSequence = it.sequence;
            const auto* payload = reinterpret_cast<const unsigned char*>(it.payload);
            if (track->timestampValid && it.timestamp != track->expectedTimestamp) {
                // Unsigned subtraction survives timestamp wrap-around. A gap of 120 to 2880 frames
                // in steps of 120 (2.5 to 60 ms) is filled from the redundancy in the waiting
                // packet, which stays queued. With 1000 expected and 1960 arriving, the 960
                // recovered frames move the expectation to 1960 and the next pass decodes the
                // packet normally. If recovery fails, timestampValid is cleared and this branch is
                // skipped next time.
                const unsigned int gap = it.timestamp - track->expectedTimestamp;
                const int lastDuration = lastPacketDuration(track->decoder);
                if (gap != unsigned(960 - lastDuration) && gap >= 120 && gap <= 2880 && gap % 120 == 0) {
                    const int r = opus_decode_float(track->decoder, payload, opus_int32(it.payloadSize), buf, int(gap),
                        1);
                    tookDecoded(track, r);
                    continue;
                }
            }
            const int r = opus_decode_float(track->decoder, payload, opus_int32(it.payloadSize), buf,
                int(kDecodedFrames), 0);
            // Set to the packet's own start, since tookDecoded then adds the decoded length. The
            // packet is dropped even when decoding failed, so a damaged one can't stall the loop.
            track->expectedTimestamp = it.timestamp;
            track->timestampValid = true;
            dropFirstPacket(ctx, track);
            tookDecoded(track, r);
            continue;
        }
        // After five concealment attempts in a row the track goes silent. Forgetting sequence and
        // timestamp lets the speaker resume at any number, and the pre-roll is rebuilt first. The
        // count stays at its limit until a packet is decoded.
        if (track->concealmentCount >= 5) {
            std::memset(dst, 0, room * kFrameBytes);
            track->hasLastSequence = false;
            track->timestampValid = false;
            track->preRoll = ctx->targetBufferFrames;
            return;
        }
        int length = lastPacketDuration(track->decoder);
        if (length <= 0)
            length = 960;
        if (length > int(kDecodedFrames))
            length = int(kDecodedFrames);
        // Counted before decoding, so failed attempts also lead to the limit and the loop ends.
        track->concealmentCount += 1;
        const int r = opus_decode_float(track->decoder, nullptr, 0, buf, length, 0);
        // The lost packet, should it still come, is then refused as late.
        if (tookDecoded(track, r) && track->concealmentCount == 1)
            track->lastSequence = (unsigned short)(track->lastSequence + 1);
    }
}

void idleCleanup(DecodingContext* ctx, long long nowMs)
{
    for (auto it = ctx->tracks.begin(); it != ctx->tracks.end();) {
        DecodingTrack* t = it.value();
        // Deleting a track here invalidates pointers obtained earlier from getTracksWithAudio or
        // trackForSsrc.
        if (nowMs - t->lastArrivalMs >= 15001) {
            releaseDeocdingTrackResources(ctx, t);
            delete t;
            it = ctx->tracks.erase(it);
        } else {
            ++it;
        }
    }
}

bool trackHasAudio(const DecodingContext*, const DecodingTrack* track)
{
    // The count below five keeps a track listed with nothing queued or decoded, so that its
    // concealment can still play out. A newly created track qualifies too.
    return track->decodedFrames > track->readPosition || track->concealmentCount < 5 || track->firstItem != kNoItem;
}

unsigned long getTracksWithAudio(const DecodingContext* ctx, TrackWithAudio* out, unsigned long max)
{
    unsigned long n = 0;
    if (max == 0)
        return 0;
    for (auto it = ctx->tracks.constBegin(); it != ctx->tracks.constEnd() && n < max; ++it) {
        if (trackHasAudio(ctx, it.value()))
            out[n++] = TrackWithAudio{it.value(), it.key()};
    }
    return n;
}

unsigned long getTrackCount(const DecodingContext* ctx)
{
    return (unsigned long)ctx->tracks.size();
}

unsigned long trackPacketBufferCount(const DecodingContext*, const DecodingTrack* track)
{
    return track->queuedPackets;
}

TrackExtraInfo getTrackExtraInfo(const DecodingContext* ctx, const DecodingTrack* track)
{
    return TrackExtraInfo{unsigned(ctx->targetBufferFrames & 0xFFFFFFFFu),
        unsigned(trackPacketBufferCount(ctx, track))};
}

}
