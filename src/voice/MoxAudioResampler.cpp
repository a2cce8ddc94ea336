#include "MoxAudioResampler.h"

#include "voice/MoxAudio.h"
#include "voice/MoxAudioBackend.h"

#include <cstdlib>

namespace MoxResample {

namespace {
void growOutput(Resampler* r, unsigned long long frames)
{
    auto* grown = static_cast<float*>(std::realloc(r->output, frames * 2 * sizeof(float)));
    if (!grown)
        std::abort();
    r->output = grown;
    r->outputCapacity = frames;
}
}

Resampler* createResampler(int inputRate, int outputRate, unsigned long maxFrames)
{
    MoxAudioBackend* audio = MoxAudio::backend();
    MoxAudioConverter* converter = audio ? audio->createConverter(inputRate, outputRate) : nullptr;
    if (!converter)
        return nullptr;
    auto* r = new Resampler{converter, maxFrames, nullptr, 0, 0, inputRate, outputRate};
    // Room for a full block at the ratio and some of the filter's release, so
    // that a steady stream never grows the buffer.
    growOutput(r, (unsigned long long)maxFrames * unsigned(outputRate) / unsigned(inputRate) + 64);
    return r;
}

void destroyResampler(Resampler* r)
{
    if (!r)
        return;
    delete r->converter;
    std::free(r->output);
    delete r;
}

void resample(Resampler* r, const float* frames, unsigned long count)
{
    unsigned long long n = r->converter->convert(frames, count, r->output, (unsigned long)r->outputCapacity);
    // A full buffer may leave output inside the converter: grow and collect.
    while (n == r->outputCapacity) {
        growOutput(r, r->outputCapacity * 2);
        n += r->converter->convert(frames, 0, r->output + n * 2, (unsigned long)(r->outputCapacity - n));
    }
    r->resampledCount = n;
}

unsigned long resampledFrameCount(const Resampler* r)
{
    return (unsigned long)r->resampledCount;
}

const float* resampledFrames(const Resampler* r)
{
    return r->output;
}

int inputSampleRate(const Resampler* r)
{
    return r->inputRate;
}

int outputSampleRate(const Resampler* r)
{
    return r->outputRate;
}

}
