#pragma once

// The tree that the event reader (Erf::step driving DreadUtils::from_etf_v)
// builds for an ETF buffer, and a slot-by-slot comparison of two trees, for
// checking the builder's direct path against it. Header-only: the fuzz
// target includes it too.

#include "discord/client/Dread.h"
#include "discord/client/DreadUtils.h"
#include "discord/client/Erf.h"

// What the event reader makes of `data`: the verdict, the error and, on
// success, the tree in `ctx` (the caller destroys ctx and result.prep).
inline DreadUtils::EtfBuildResult buildThroughEvents(Dread::Ctx* ctx, const char* data, unsigned long size)
{
    DreadUtils::EtfBuildResult res;
    const Erf::PrepResult p = Erf::prep(data, size);
    if (p.status != 0) {
        res.error.kind = DreadUtils::EtfErrorKind_Build;
        res.error.code = DreadUtils::InitError;
        return res;
    }
    Dread::init(ctx, DreadUtils::initialArenaCapacity(p.data.size));
    Erf::State st;
    Erf::init(&st, p.data);
    const Erf::Result first = Erf::step(&st);
    DreadUtils::EtfBuildStep s;
    if (first.isError()) {
        s.failed = true;
        s.error.kind = DreadUtils::EtfErrorKind_Erf;
        s.error.code = first.error.code;
    } else {
        ctx->used = Dread::ValSize;
        s = DreadUtils::from_etf_v(ctx, &st, first.event, 0);
    }
    if (s.failed) {
        Erf::destroy(p.data);
        Dread::destroy(ctx);
        res.error = s.error;
        return res;
    }
    res.root = *Dread::valAt(ctx, 0);
    res.prep = p.data;
    res.failed = false;
    return res;
}

// Both trees hold the same values in the same slots, their slices at the same
// places of their own prepared bytes.
inline bool sameTree(const Dread::Ctx* a, const char* aBase, const Dread::Val& va, const Dread::Ctx* b,
    const char* bBase, const Dread::Val& vb)
{
    using namespace Dread;
    if (va.type != vb.type)
        return false;
    switch (va.type) {
    case TNil:
        return true;
    case TBool:
    case TUint8:
        return va.u8 == vb.u8;
    case TInt32:
        return va.i32 == vb.i32;
    case TInt64:
    case TUint64:
    case TFloat64: // the bits, so NaNs compare too
        return va.u64 == vb.u64;
    case TString:
        return va.str.length == vb.str.length && va.str.data - aBase == vb.str.data - bBase;
    case TList:
        if (va.list.first != vb.list.first || va.list.count != vb.list.count)
            return false;
        for (quint32 i = 0; i < va.list.count; ++i) {
            if (!sameTree(a, aBase, *listItem(a, va.list, i), b, bBase, *listItem(b, vb.list, i)))
                return false;
        }
        return true;
    case TMap:
        if (va.map.keys != vb.map.keys || va.map.count != vb.map.count)
            return false;
        for (quint32 i = 0; i < va.map.count; ++i) {
            const Key* ka = mapKey(a, va.map, i);
            const Key* kb = mapKey(b, vb.map, i);
            if (ka->length != kb->length || ka->data - aBase != kb->data - bBase)
                return false;
            if (!sameTree(a, aBase, *mapValue(a, va.map, i), b, bBase, *mapValue(b, vb.map, i)))
                return false;
        }
        return true;
    default:
        return false;
    }
}

// The builder's result for `data` is the event reader's: the same verdict and
// error, or the same tree filling the same bytes of the arena.
inline bool matchesEventReader(const char* data, unsigned long size, const Dread::Ctx* built,
    const DreadUtils::EtfBuildResult& r)
{
    Dread::Ctx ref;
    const DreadUtils::EtfBuildResult e = buildThroughEvents(&ref, data, size);
    if (e.failed || r.failed)
        return e.failed == r.failed && e.error.kind == r.error.kind && e.error.code == r.error.code;
    const bool same = ref.used == built->used && sameTree(&ref, e.prep.data, e.root, built, r.prep.data, r.root);
    Erf::destroy(e.prep);
    Dread::destroy(&ref);
    return same;
}
