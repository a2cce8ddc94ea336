#pragma once

// Who sits in which voice channel, with the server's and the user's own mute
// and deafen flags.

#include "core/FlakeId.h"

#include <QtCore/QMap>
#include <QtCore/QPair>

namespace DisVoiceStates {

struct Data {
    bool deaf : 1;
    bool mute : 1;
    bool selfDeaf : 1;
    bool selfMute : 1;

    Data() : deaf(false), mute(false), selfDeaf(false), selfMute(false) {}
    Data(bool d, bool m, bool sd, bool sm) : deaf(d), mute(m), selfDeaf(sd), selfMute(sm) {}

    // deaf 1, mute 2, self deaf 4, self mute 8
    unsigned bits() const
    {
        return unsigned(deaf) | unsigned(mute) << 1 | unsigned(selfDeaf) << 2 | unsigned(selfMute) << 3;
    }
    bool operator==(const Data& o) const { return bits() == o.bits(); }
    bool operator!=(const Data& o) const { return bits() != o.bits(); }
};

// Keyed by (user, channel); one user's entries are adjacent.
using Key = QPair<FlakeId, FlakeId>;
using Map = QMap<Key, Data>;

} // namespace DisVoiceStates
