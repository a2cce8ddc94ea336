#pragma once

// Stereo float sample-rate conversion for a device that does not run at
// 48000 Hz. The converter lives in the audio module, so the first resampler
// loads it.
class MoxAudioConverter;

namespace MoxResample {

struct Resampler {
    MoxAudioConverter* converter;
    unsigned long long maxFrames;
    float* output;                     // interleaved stereo
    unsigned long long outputCapacity; // frames
    unsigned long long resampledCount;
    int inputRate;
    int outputRate;
};

// Null when the audio module cannot be loaded or refuses the rates.
Resampler* createResampler(int inputRate, int outputRate, unsigned long maxFrames);
void destroyResampler(Resampler* r);
// Converts `count` interleaved stereo frames (at most the maximum given at
// creation); the result stays in the resampler until the next call. The
// first calls yield fewer frames than the ratio while the filter fills.
void resample(Resampler* r, const float* frames, unsigned long count);
unsigned long resampledFrameCount(const Resampler* r);
const float* resampledFrames(const Resampler* r);
int inputSampleRate(const Resampler* r);
int outputSampleRate(const Resampler* r);

}
