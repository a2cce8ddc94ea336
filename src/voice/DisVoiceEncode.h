#pragma once

// Cuts captured audio (48000 Hz, interleaved stereo float) into 20 ms Opus
// frames numbered with RTP timestamps, and ends a transmission with five
// Opus silence frames. One owner thread, no locking.
struct OpusEncoder;

namespace DisVoiceEncode {

struct EncodingContext {
    OpusEncoder* encoder;
    char* buffer;
    unsigned long long used;     // bytes
    unsigned long long capacity; // bytes
    unsigned int timestamp;
    unsigned int silenceFramesRemaining;
};

// Terminates the process when the encoder cannot be made or configured.
EncodingContext* createEncodingContext(bool music);
void destroyEncodingContext(EncodingContext* ctx);
void addAudio(EncodingContext* ctx, const char* frames, unsigned long count);
// Pads the last partial 20 ms frame with zeros and arms five silence frames.
void addEndingSilence(EncodingContext* ctx);
// One packet for the line, or false when there is nothing to send yet.
bool encodedMessage(EncodingContext* ctx, char* out, unsigned long outCapacity, unsigned long* outSize,
    unsigned int* timestamp);

}
