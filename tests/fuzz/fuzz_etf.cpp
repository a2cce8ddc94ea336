// libFuzzer target: any byte string through the ETF decoder, the tree
// builder (checked against the event reader's tree), the lookups and the JSON
// writer.
#include "../discord/client/DreadEventTree.h"
#include "discord/client/Dread.h"
#include "discord/client/DreadJson.h"
#include "discord/client/DreadUtils.h"
#include "discord/client/Erf.h"

#include <cstdint>
#include <cstdlib>
#include <QtCore/QJsonValue>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void walk(const Dread::Ctx* ctx, const Dread::Val& v, int depth)
{
    check(depth <= 257);
    FlakeId f;
    int i;
    bool b;
    Dread::VString s;
    Dread::as(&v, &f);
    Dread::as(&v, &i);
    Dread::as(&v, &b);
    if (Dread::as(&v, &s))
        check(s.length >= 0);
    if (v.type == Dread::TList) {
        check(quint64(v.list.first) + quint64(Dread::ValSize) * v.list.count <= ctx->used);
        for (quint32 n = 0; n < v.list.count; ++n)
            walk(ctx, *Dread::listItem(ctx, v.list, n), depth + 1);
    } else if (v.type == Dread::TMap) {
        check(quint64(v.map.keys) + quint64(Dread::KeySize + Dread::ValSize) * v.map.count <= ctx->used);
        for (quint32 n = 0; n < v.map.count; ++n) {
            const Dread::Key* k = Dread::mapKey(ctx, v.map, n);
            const Dread::Val* val = Dread::mapValue(ctx, v.map, n);
            // A key without NUL bytes must be found, at this index or an earlier duplicate.
            const QByteArray key(k->data, k->length);
            if (!key.contains('\0')) {
                const Dread::Val* found = Dread::findVal(ctx, v.map, key.constData());
                check(found != nullptr && found <= val);
            }
            walk(ctx, *val, depth + 1);
        }
    }
}

// The gateway worker's way: one arena for input after input. Its tree and its
// verdict must be the fresh arena's.
void checkKeptArena(const char* bytes, size_t size, const Dread::Ctx* fresh, const DreadUtils::EtfBuildResult& expected)
{
    static Dread::Ctx kept;
    const DreadUtils::EtfBuildResult r = DreadUtils::buildFromEtfReusing(&kept, bytes, size);
    check(r.failed == expected.failed);
    if (r.failed) {
        check(r.error.kind == expected.error.kind && r.error.code == expected.error.code && kept.used == 0);
        return;
    }
    check(kept.used == fresh->used);
    check(Dread::prettyPrint(&kept, r.root) == Dread::prettyPrint(fresh, expected.root));
    Erf::destroy(r.prep);
    DreadUtils::trimKeptArena(&kept, kept.used, 4096);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    Dread::Ctx ctx;
    const DreadUtils::EtfBuildResult r = DreadUtils::buildFromEtf(&ctx, bytes, size);
    check(matchesEventReader(bytes, size, &ctx, r));
    checkKeptArena(bytes, size, &ctx, r);
    if (!r.failed) {
        check(ctx.used <= ctx.capacity);
        walk(&ctx, r.root, 0);
        QByteArray json;
        if (!DreadJson::dreadToJsonString(&json, &ctx, r.root).failed) {
            // What we write must parse again; only the depth limit may differ.
            Dread::Ctx back;
            Dread::init(&back, 2048);
            const DreadJson::Result jr = DreadJson::jsonToDread(&back, &json);
            check(!jr.failed || (jr.error.kind == DreadJson::BuildFailed && jr.error.code == DreadJson::TooDeep));
            Dread::destroy(&back);
        }
        Dread::destroy(&ctx);
        Erf::destroy(r.prep);
    } else {
        check(ctx.buf == nullptr);
    }
    QString error;
    Erf::toJson(bytes, size, error);
    Erf::prettyPrintEtf(bytes, size);
    return 0;
}
