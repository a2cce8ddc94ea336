// libFuzzer target: any byte string through the JSON bridge. Whatever parses
// must write back to text that parses to the same tree again.
#include "discord/client/Dread.h"
#include "discord/client/DreadJson.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Parsed {
    QByteArray text;
    Dread::Ctx ctx;
    DreadJson::Result res;

    explicit Parsed(QByteArray t) : text(std::move(t))
    {
        text.detach(); // parsed in place: never write into a buffer someone else shares
        Dread::init(&ctx, 512);
        res = DreadJson::jsonToDread(&ctx, &text);
        if (res.failed)
            check(ctx.used == 0);
        else
            check(ctx.used <= ctx.capacity);
    }
    ~Parsed() { Dread::destroy(&ctx); }
};

bool sameBytes(const char* a, qint64 na, const char* b, qint64 nb)
{
    return na == nb && (na == 0 || std::memcmp(a, b, size_t(na)) == 0);
}

// Doubles may come back a few units in the last place off: RapidJSON's
// default number parsing is not correctly rounded.
bool same(const Dread::Ctx* ca, const Dread::Val& a, const Dread::Ctx* cb, const Dread::Val& b)
{
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case Dread::TNil:
        return true;
    case Dread::TBool:
    case Dread::TUint8:
        return a.u8 == b.u8;
    case Dread::TInt32:
        return a.i32 == b.i32;
    case Dread::TInt64:
    case Dread::TUint64:
        return a.u64 == b.u64;
    case Dread::TFloat64:
        return a.f64 == b.f64 || std::fabs(a.f64 - b.f64) <= 1e-14 * std::fabs(a.f64);
    case Dread::TString:
        return sameBytes(a.str.data, a.str.length, b.str.data, b.str.length);
    case Dread::TList:
        if (a.list.count != b.list.count)
            return false;
        for (quint32 i = 0; i < a.list.count; ++i)
            if (!same(ca, *Dread::listItem(ca, a.list, i), cb, *Dread::listItem(cb, b.list, i)))
                return false;
        return true;
    case Dread::TMap:
        if (a.map.count != b.map.count)
            return false;
        for (quint32 i = 0; i < a.map.count; ++i) {
            const Dread::Key* ka = Dread::mapKey(ca, a.map, i);
            const Dread::Key* kb = Dread::mapKey(cb, b.map, i);
            if (!sameBytes(ka->data, ka->length, kb->data, kb->length))
                return false;
            if (!same(ca, *Dread::mapValue(ca, a.map, i), cb, *Dread::mapValue(cb, b.map, i)))
                return false;
        }
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    Parsed first(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    if (first.res.failed)
        return 0;
    QByteArray text;
    // Trees from JSON are never too deep to write and hold no NaN or infinity.
    check(!DreadJson::dreadToJsonString(&text, &first.ctx, first.res.root).failed);
    Parsed second(text);
    check(!second.res.failed);
    check(same(&first.ctx, first.res.root, &second.ctx, second.res.root));
    return 0;
}
