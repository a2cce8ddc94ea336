#pragma once

#include <cmath>
#include <vector>

// Synthetic stereo tones and how much of a block's energy lies at one
// frequency, for checking audio paths without a device.
namespace Tone {

// Interleaved stereo sine, both channels equal, from frame `start` on.
inline std::vector<float> sine(double hz, int rate, long start, int frames, double amplitude = 0.5)
{
    std::vector<float> s(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const float v = float(amplitude * std::sin(2 * M_PI * hz * double(start + i) / rate));
        s[size_t(i) * 2] = v;
        s[size_t(i) * 2 + 1] = v;
    }
    return s;
}

// Share of the left channel's energy in the Goertzel bin at `hz` over `n`
// frames; close to 1 for a pure tone of a whole number of cycles.
inline double share(const float* frames, int n, double hz, int rate)
{
    const double k = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0, energy = 0;
    for (int i = 0; i < n; ++i) {
        const double x = frames[size_t(i) * 2];
        energy += x * x;
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return energy > 0 ? 2 * power / (n * energy) : 0;
}

}
