#include "discord/client/Dread.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace Dread {

const VString emptyString{"", 0};
const VList emptyList{0, 0};
const VMap emptyMap{0, 0};

namespace {

// A large frame's tree (a READY's: tens of MB) fills a fresh block page by
// page; on transparent huge pages that is a few dozen faults instead of
// thousands, which cost more than building the tree. Small blocks are left
// as malloc gives them.
constexpr size_t HugePageArenaBytes = size_t(4) << 20;

void adviseLargeBlock(char* buf, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    if (bytes < HugePageArenaBytes)
        return;
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(buf) + page - 1) & ~(page - 1);
    const uintptr_t stop = (reinterpret_cast<uintptr_t>(buf) + bytes) & ~(page - 1);
    if (stop > start)
        madvise(reinterpret_cast<void*>(start), stop - start, MADV_HUGEPAGE); // advice only: failure is harmless
#else
    (void)buf;
    (void)bytes;
#endif
}

// Makes room for `total` bytes in all; growth goes to the next power of two.
// Every size is computed in 64 bits so nothing can wrap.
bool growTo(Ctx* ctx, quint64 total)
{
    if (total <= ctx->capacity)
        return true;
    if (total > MaxCapacity)
        return false;
    quint64 cap = 1;
    while (cap < total)
        cap <<= 1;
    void* nb = std::realloc(ctx->buf, size_t(cap));
    if (!nb)
        return false;
    ctx->buf = static_cast<char*>(nb);
    ctx->capacity = quint32(cap);
    adviseLargeBlock(ctx->buf, size_t(cap));
    return true;
}

} // namespace

bool init(Ctx* ctx, unsigned int capacity)
{
    ctx->buf = nullptr;
    ctx->used = 0;
    ctx->capacity = 0;
    if (capacity == 0)
        return true;
    ctx->buf = static_cast<char*>(std::malloc(capacity));
    if (!ctx->buf)
        return false;
    ctx->capacity = capacity;
    adviseLargeBlock(ctx->buf, capacity);
    return true;
}

void clear(Ctx* ctx)
{
    ctx->used = 0;
}

void destroy(Ctx* ctx)
{
    std::free(ctx->buf);
    ctx->buf = nullptr;
    ctx->used = 0;
    ctx->capacity = 0;
}

bool setCapacity(Ctx* ctx, unsigned int capacity)
{
    if (capacity == 0) {
        destroy(ctx);
        return true;
    }
    void* nb = std::realloc(ctx->buf, capacity);
    if (!nb)
        return false;
    ctx->buf = static_cast<char*>(nb);
    ctx->capacity = capacity;
    if (ctx->used > capacity)
        ctx->used = capacity;
    return true;
}

bool reuse(Ctx* ctx, unsigned int capacity)
{
    ctx->used = 0;
    if (ctx->buf && ctx->capacity >= capacity)
        return true;
    // Nothing in the old block is kept, so nothing is copied.
    destroy(ctx);
    return init(ctx, capacity);
}

bool ensureMoreCapacity(Ctx* ctx, unsigned int n)
{
    const quint64 total = quint64(ctx->used) + n;
    if (total > 0xFFFFFFFFull)
        return false;
    return growTo(ctx, total);
}

namespace {

// Appends `count` slots of `slotBytes` each to the arena; `first` is the offset of the first.
bool reserveSlots(Ctx* ctx, quint32 count, quint32 maxCount, quint32 slotBytes, quint32* first)
{
    if (count > maxCount)
        return false;
    const quint64 total = quint64(ctx->used) + quint64(slotBytes) * count;
    if (total > 0xFFFFFFFFull || !growTo(ctx, total))
        return false;
    *first = ctx->used;
    ctx->used = quint32(total);
    return true;
}

} // namespace

int setList(Ctx* ctx, unsigned int at, unsigned int count, VList* out)
{
    VList l;
    l.count = count;
    if (!reserveSlots(ctx, count, MaxListCount, ValSize, &l.first))
        return 1;
    typedSlot(ctx, at, TList)->list = l;
    if (out)
        *out = l;
    return 0;
}

// The keys come first, the values right after them.
int setMap(Ctx* ctx, unsigned int at, unsigned int count, VMap* out)
{
    VMap m;
    m.count = count;
    if (!reserveSlots(ctx, count, MaxMapCount, KeySize + ValSize, &m.keys))
        return 1;
    typedSlot(ctx, at, TMap)->map = m;
    if (out)
        *out = m;
    return 0;
}

bool as(const Val* v, FlakeId* out)
{
    switch (v->type) {
    case TUint8:
        *out = FlakeId(v->u8);
        return true;
    case TInt32:
        *out = FlakeId(quint64(qint64(v->i32)));
        return true;
    case TInt64:
        *out = FlakeId(quint64(v->i64));
        return true;
    case TUint64:
        *out = FlakeId(v->u64);
        return true;
    case TString: {
        const qint32 n = v->str.length;
        if (n < 1 || n > 20)
            return false;
        quint64 r = 0;
        for (qint32 i = 0; i < n; ++i) {
            const unsigned c = static_cast<unsigned char>(v->str.data[i]) - unsigned('0');
            if (c > 9)
                return false;
            // An id that does not fit 64 bits is not an id; never wrap to another one.
            if (r > (~quint64(0) - c) / 10)
                return false;
            r = r * 10 + c;
        }
        *out = FlakeId(r);
        return true;
    }
    default:
        return false;
    }
}

bool as(const Val* v, int* out)
{
    switch (v->type) {
    case TUint8:
        *out = v->u8;
        return true;
    case TInt32:
        *out = v->i32;
        return true;
    case TInt64:
        if (v->i64 < -2147483648ll || v->i64 > 2147483647ll)
            return false;
        *out = int(v->i64);
        return true;
    case TUint64:
        if (v->u64 > 2147483647ull)
            return false;
        *out = int(v->u64);
        return true;
    default:
        return false;
    }
}

namespace {

// Slices are read as they are: only a slot of exactly that type converts.
template <typename T>
inline bool takeIf(const Val* v, Type type, const T& payload, T* out)
{
    if (v->type != type)
        return false;
    *out = payload;
    return true;
}

} // namespace

bool as(const Val* v, bool* out)
{
    if (v->type != TBool)
        return false;
    *out = v->b != 0;
    return true;
}

bool as(const Val* v, VString* out)
{
    return takeIf(v, TString, v->str, out);
}

bool as(const Val* v, VList* out)
{
    return takeIf(v, TList, v->list, out);
}

bool as(const Val* v, VMap* out)
{
    return takeIf(v, TMap, v->map, out);
}

const Val* findVal(const Ctx* ctx, VMap map, const char* key)
{
    if (map.count == 0)
        return nullptr;
    const size_t len = strnlen(key, 65536);
    if (len > 65535)
        return nullptr;
    const Key* keys = reinterpret_cast<const Key*>(ctx->buf + map.keys);
    for (quint32 i = 0; i < map.count; ++i) {
        if (keys[i].length == len && (len == 0 || std::memcmp(keys[i].data, key, len) == 0))
            return mapValue(ctx, map, i);
    }
    return nullptr;
}

} // namespace Dread
