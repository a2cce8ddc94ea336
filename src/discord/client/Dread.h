#pragma once

// A read-only value tree in one growable arena per message. Values are 24-byte
// slots addressed by byte offset; strings and keys point into the message's own
// buffer, which must outlive the tree.

#include "core/FlakeId.h"
#include "discord/client/DreadVString.h"

#include <cstring>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace Dread {

enum Type : quint8 {
    TNil = 0,
    TBool = 1,
    TUint8 = 2,
    TInt32 = 3,
    TInt64 = 4,
    TUint64 = 5,
    TFloat64 = 6,
    TString = 7,
    TList = 8,
    TMap = 9,
};

struct VList {
    quint32 first = 0;
    quint32 count = 0;
};

struct VMap {
    quint32 keys = 0;
    quint32 count = 0;
};

struct Key {
    const char* data = nullptr;
    quint16 length = 0;
};

struct Val {
    union {
        quint8 b;
        quint8 u8;
        qint32 i32;
        qint64 i64;
        quint64 u64;
        double f64;
        VString str;
        VList list;
        VMap map;
        char raw[16];
    };
    quint8 type;

    Val() : raw{}, type(TNil) {}
};

static_assert(sizeof(Val) == 24, "value slots are 24 bytes");
static_assert(sizeof(Key) == 16, "key slots are 16 bytes");
constexpr quint32 ValSize = 24;
constexpr quint32 KeySize = 16;
constexpr quint32 MaxListCount = 178956970; // 24 * count fits 32 bits
constexpr quint32 MaxMapCount = 268435455;  // 16 * count fits 32 bits
// The arena never grows past this: the next power of two would not fit its
// 32-bit capacity.
constexpr quint32 MaxCapacity = 0x80000000u;

struct Ctx {
    char* buf = nullptr;
    quint32 used = 0;
    quint32 capacity = 0;
};

extern const VString emptyString;
extern const VList emptyList;
extern const VMap emptyMap;

// Arena. init and growth report allocation failure as false.
bool init(Ctx* ctx, unsigned int capacity);
void clear(Ctx* ctx);
void destroy(Ctx* ctx);
bool setCapacity(Ctx* ctx, unsigned int capacity);
// Empties the arena and makes it hold at least `capacity` bytes, keeping the
// block it has when that is large enough: an arena reused this way does not
// fault in fresh pages for every tree.
bool reuse(Ctx* ctx, unsigned int capacity);
bool ensureMoreCapacity(Ctx* ctx, unsigned int n);

inline Val* valAt(Ctx* ctx, quint32 at)
{
    return reinterpret_cast<Val*>(ctx->buf + at);
}
inline const Val* valAt(const Ctx* ctx, quint32 at)
{
    return reinterpret_cast<const Val*>(ctx->buf + at);
}

// Setters; the slot at `at` must already be reserved.
inline Val* typedSlot(Ctx* ctx, unsigned int at, Type type)
{
    Val* s = valAt(ctx, at);
    s->type = type;
    return s;
}
inline void setNil(Ctx* ctx, unsigned int at)
{
    typedSlot(ctx, at, TNil);
}
inline void setBool(Ctx* ctx, unsigned int at, bool v)
{
    typedSlot(ctx, at, TBool)->b = v ? 1 : 0;
}
inline void setUint8(Ctx* ctx, unsigned int at, unsigned char v)
{
    typedSlot(ctx, at, TUint8)->u8 = v;
}
inline void setInt32(Ctx* ctx, unsigned int at, int v)
{
    typedSlot(ctx, at, TInt32)->i32 = v;
}
inline void setInt64(Ctx* ctx, unsigned int at, qint64 v)
{
    typedSlot(ctx, at, TInt64)->i64 = v;
}
inline void setUint64(Ctx* ctx, unsigned int at, quint64 v)
{
    typedSlot(ctx, at, TUint64)->u64 = v;
}
inline void setFloat64(Ctx* ctx, unsigned int at, double v)
{
    typedSlot(ctx, at, TFloat64)->f64 = v;
}
inline void setString(Ctx* ctx, unsigned int at, const char* data, unsigned int length)
{
    Val* s = typedSlot(ctx, at, TString);
    s->str.data = data;
    s->str.length = qint32(length);
}
// 0 done, 1 failed (count too large or the arena could not grow).
int setList(Ctx* ctx, unsigned int at, unsigned int count, VList* out);
int setMap(Ctx* ctx, unsigned int at, unsigned int count, VMap* out);
inline void setMapKey(Ctx* ctx, VMap map, unsigned int index, const char* data, unsigned short length)
{
    Key* k = reinterpret_cast<Key*>(ctx->buf + map.keys + KeySize * index);
    k->data = data;
    k->length = length;
}

// Slot access for iterating lists and maps by index.
inline const Val* listItem(const Ctx* ctx, VList list, quint32 i)
{
    return valAt(ctx, list.first + ValSize * i);
}
inline const Key* mapKey(const Ctx* ctx, VMap map, quint32 i)
{
    return reinterpret_cast<const Key*>(ctx->buf + map.keys + KeySize * i);
}
inline const Val* mapValue(const Ctx* ctx, VMap map, quint32 i)
{
    return valAt(ctx, map.keys + KeySize * map.count + ValSize * i);
}

// Conversions of one value, as used by find.
bool as(const Val* v, FlakeId* out);
bool as(const Val* v, int* out);
bool as(const Val* v, bool* out);
bool as(const Val* v, VString* out);
bool as(const Val* v, VList* out);
bool as(const Val* v, VMap* out);

// The value of the first key equal to `key`, or null.
const Val* findVal(const Ctx* ctx, VMap map, const char* key);

template <typename T>
inline bool find(const Ctx* ctx, VMap map, const char* key, T* out)
{
    const Val* v = findVal(ctx, map, key);
    return v && as(v, out);
}

template <typename T>
inline T findOr(const Ctx* ctx, VMap map, const char* key, T def)
{
    T out;
    return find(ctx, map, key, &out) ? out : def;
}

inline bool hasValue(const Ctx* ctx, VMap map, const char* key)
{
    const Val* v = findVal(ctx, map, key);
    return v && v->type != TNil;
}

QString toQString(VString s);
QString toQString(Key k);

QString prettyPrint(const Ctx* ctx, Val v);
QString prettyPrint(const Ctx* ctx, VList list);
QString prettyPrint(const Ctx* ctx, VMap map);

} // namespace Dread
