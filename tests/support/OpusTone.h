#pragma once

// 20 ms Opus packets of synthetic tones, made with libopus here, for feeding
// the voice decoder or a fake voice server.

#include "support/Tone.h"

#include <opus/opus.h>
#include <QtCore/QByteArray>

#include <vector>

namespace OpusTone {

// `count` packets of 960 stereo frames: `leftHz` on the left, `rightHz` on
// the right (0: the left tone on both), continuous across packets.
inline std::vector<QByteArray> packets(double leftHz, int count, double rightHz = 0, int bitrate = 96000)
{
    constexpr int Frames = 960;
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, nullptr);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
    std::vector<QByteArray> out;
    for (int i = 0; i < count; ++i) {
        std::vector<float> pcm = Tone::sine(leftHz, 48000, long(i) * Frames, Frames);
        if (rightHz > 0) {
            const std::vector<float> right = Tone::sine(rightHz, 48000, long(i) * Frames, Frames);
            for (int f = 0; f < Frames; ++f)
                pcm[size_t(f) * 2 + 1] = right[size_t(f) * 2];
        }
        unsigned char buf[4000];
        const int n = opus_encode_float(enc, pcm.data(), Frames, buf, sizeof buf);
        out.emplace_back(reinterpret_cast<const char*>(buf), n > 0 ? n : 0);
    }
    opus_encoder_destroy(enc);
    return out;
}

}
