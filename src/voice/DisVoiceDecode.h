#pragma once

#include "core/MakeID.h"
#include "voice/DisVoiceLine.h"

#include <QtCore/QHash>

#include <vector>

// Turns the voice datagrams of every speaker into audio (48000 Hz,
// interleaved stereo float): one track per SSRC with its packets in sequence
// order, a pre-roll matching the output device's buffer, FEC across gaps,
// concealment of losses and re-buffering after them. No locking: the owner
// serialises all use of a context.
struct OpusDecoder;

namespace DisVoiceDecode {

constexpr unsigned int kNoItem = 4294967295u;
constexpr unsigned long kPacketDataBytes = 65535;
constexpr unsigned long kDecodedFrames = 5760;
// More live speakers than this is no call the mixer can play; a new SSRC
// beyond it is dropped.
constexpr int kMaxTracks = 256;
// Packets a speaker keeps queued, three seconds of 20 ms ones: past it the
// oldest goes, so that audio nobody reads holds bounded memory.
constexpr unsigned long kMaxQueuedPackets = 150;
// Free buffers the pools keep; the rest are freed.
constexpr int kMaxPooledPacketData = 64;
constexpr int kMaxPooledDecoded = 256;

struct OpusPacketItem {
    char* payload;
    unsigned long long payloadSize;
    unsigned int next;
    unsigned int timestamp;
    unsigned short sequence;
};

struct OpusPacketItemPool {
    OpusPacketItemPool();
    MakeID ids;
    std::vector<OpusPacketItem> items;
};

// Free buffers, last released taken first.
struct OpusPacketDataPool {
    OpusPacketDataPool();
    std::vector<char*> free;
};

struct DecodedAudioBufferPool {
    DecodedAudioBufferPool();
    std::vector<float*> free;
};

struct DecodingTrack {
    OpusDecoder* decoder;
    double lateScore;
    float* decodedBuffer;
    unsigned long long decodedFrames;
    unsigned long long readPosition;
    unsigned long long preRoll;
    unsigned long long concealmentCount;
    long long lastArrivalMs;
    unsigned int expectedTimestamp;
    unsigned int firstItem;
    unsigned long queuedPackets;
    unsigned short lastSequence;
    bool hasLastSequence;
    bool timestampValid;
};

struct DecodingContext {
    OpusPacketItemPool itemPool;
    OpusPacketDataPool dataPool;
    DecodedAudioBufferPool audioPool;
    QHash<unsigned int, DecodingTrack*> tracks;
    unsigned long long targetBufferFrames = 0;
};

struct TrackWithAudio {
    DecodingTrack* track;
    unsigned int ssrc;
};

struct TrackExtraInfo {
    unsigned int targetBufferFrames;
    unsigned int queuedPackets;
};

DecodingContext* createDecodingContext();
void destroyDecodingContext(DecodingContext* ctx);
void setDeviceBufferSeconds(DecodingContext* ctx, double seconds);
void insertPacket(DecodingContext* ctx, const DisVoice::VoiceDatagram* datagram, long long nowMs);
// Writes exactly `frames` frames of the track's audio to `out`.
void decodeTrackAudio(DecodingContext* ctx, DecodingTrack* track, char* out, unsigned long frames);
void idleCleanup(DecodingContext* ctx, long long nowMs);
unsigned long getTracksWithAudio(const DecodingContext* ctx, TrackWithAudio* out, unsigned long max);
unsigned long getTrackCount(const DecodingContext* ctx);
unsigned long trackPacketBufferCount(const DecodingContext* ctx, const DecodingTrack* track);
TrackExtraInfo getTrackExtraInfo(const DecodingContext* ctx, const DecodingTrack* track);
bool trackHasAudio(const DecodingContext* ctx, const DecodingTrack* track);
// Created on first use; terminates the process when no decoder can be made.
DecodingTrack* trackForSsrc(DecodingContext* ctx, unsigned int ssrc);
// Sign of a - b, reversed when they lie 32767 or more apart (wrap-around).
int compareSequence(unsigned short a, unsigned short b);

char* takePacketDataBuffer(DecodingContext* ctx);
void releasePacketDataBuffer(DecodingContext* ctx, char* buffer);
float* takeAudioBuffer(DecodingContext* ctx);
void releaseAudioBuffer(DecodingContext* ctx, float* buffer);
unsigned int createPacketItem(DecodingContext* ctx);
void destroyPacketItem(DecodingContext* ctx, unsigned int id);
void initDecodingTrack(DecodingTrack* track);
// Returns the track's buffers to the pools and destroys its decoder.
void releaseDeocdingTrackResources(DecodingContext* ctx, DecodingTrack* track);
// Frees the track's buffers instead of pooling them and destroys its decoder.
void destroyDecodingTrackResources(DecodingContext* ctx, DecodingTrack* track);
void destroyDecodingTrackOpus(DecodingTrack* track);
void freePacketDataPoolBuffers(DecodingContext* ctx);
void freeDecodedAudioBuffers(DecodingContext* ctx);

}
