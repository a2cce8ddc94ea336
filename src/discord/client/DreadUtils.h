#pragma once

// Building a Dread tree from one ETF buffer.

#include "discord/client/Dread.h"
#include "discord/client/Erf.h"

#include <QtCore/QtGlobal>

namespace DreadUtils {

enum EtfBuildErrorKind : quint32 {
    EtfErrorKind_Erf = 0,   // code is an Erf::ErrorCode
    EtfErrorKind_Build = 1, // code is an EtfBuildCode
};

enum EtfBuildCode : quint32 {
    OutOfMemory = 0,
    ValueOutOfRange = 1,
    InitError = 2,
    InternalError = 3,
    InvalidMapKey = 4,
};

struct EtfBuildError {
    quint32 code = 0;
    quint32 kind = 0;
};

struct EtfBuildResult {
    Dread::Val root;
    Erf::PrepData prep;
    EtfBuildError error;
    bool failed = true;
};

struct EtfBuildStep {
    bool failed = false;
    EtfBuildError error;
};

// On success the caller owns both the arena and result.prep: Dread::destroy and
// Erf::destroy once the tree is no longer read. On failure both are freed.
EtfBuildResult buildFromEtf(Dread::Ctx* ctx, const char* data, unsigned long size);

// The same tree, built in an arena kept across frames: whatever it held is
// dropped, its block is reused when large enough, and on failure it is
// emptied rather than freed. result.prep is the caller's as above.
EtfBuildResult buildFromEtfReusing(Dread::Ctx* ctx, const char* data, unsigned long size);

// An arena kept across frames that grew past `keepBytes` for an unusually
// large frame goes back to that size once a frame that fits it has been read
// (`lastUsed`: the bytes that frame's tree took). A run of large frames keeps
// the large block.
void trimKeptArena(Dread::Ctx* ctx, quint32 lastUsed, quint32 keepBytes);

EtfBuildStep from_etf_v(Dread::Ctx* ctx, Erf::State* st, Erf::Event ev, unsigned int at);

// The arena size buildFromEtf starts with for a prepared term of `preparedSize` bytes.
quint32 initialArenaCapacity(quint64 preparedSize);

} // namespace DreadUtils
