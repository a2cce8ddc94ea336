#pragma once

// The session's 64-bit content hash: a row whose hash is unchanged is not
// written again, and settings compare by it.

#include <cstddef>
#include <QtCore/QtGlobal>

namespace SkImpl {

struct DbHash {
    quint64 h = 0;

    void add(quint64 x)
    {
        constexpr quint64 M = 0xc6a4a7935bd1e995ull;
        quint64 k = x * M;
        k ^= k >> 47;
        k *= M;
        h ^= k;
        h *= M;
        h += 0xe6546b64ull;
    }
    // One value per byte, each taken unsigned; the length is not added.
    void add_string(const char* bytes, size_t length)
    {
        for (size_t i = 0; i < length; ++i)
            add(static_cast<unsigned char>(bytes[i]));
    }
};

} // namespace SkImpl
