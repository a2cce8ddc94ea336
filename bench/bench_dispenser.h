#pragma once

// What the image dispensers' benchmarks share: one decode the way a
// dispenser decodes, and the goals that set a request's GUI-thread cost
// against a bare statement step (warm) and one decode (cold).

#include "bench_main.h"
#include "toolkit/ImageDispenser.h"

#include <cstdio>

// Decodes `bytes` on every iteration; an image that does not decode is an
// error of the run.
inline void benchDecodeLikeADispenser(benchmark::State& state, const QByteArray& bytes)
{
    struct NoDisp {};
    for (auto _ : state) {
        QImage image;
        if (!ImageDispenser<NoDisp, int, int>::decodeImage(bytes, &image)) {
            state.SkipWithError("the image did not decode");
            return;
        }
        benchmark::DoNotOptimize(image);
    }
}

// The benchmarks' names; the request and step benchmarks run `requests`
// times an iteration, the decode once.
struct DispenserGoals {
    const char* warm;
    const char* cold;
    const char* step;
    const char* decode;
    const char* decodeWhat; // "one WebP decode"
    int requests;
};

template <const DispenserGoals& Goals>
class DispenserGoalReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        const double warm = medianRealTime(Goals.warm);
        const double cold = medianRealTime(Goals.cold);
        const double step = medianRealTime(Goals.step);
        const double decode = medianRealTime(Goals.decode);
        if (warm <= 0 || cold <= 0 || step <= 0 || decode <= 0)
            return;
        std::printf("warm request costs %.3fx a bare statement step (goal: at most 0.25x)\n", warm / step);
        std::printf("cold request costs %.4fx %s (goal: at most 0.05x)\n", cold / Goals.requests / decode,
            Goals.decodeWhat);
    }
};
