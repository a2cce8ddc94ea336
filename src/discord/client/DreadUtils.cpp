#include "discord/client/DreadUtils.h"

#include <cstdlib>
#include <cstring>

namespace Dread {

QString toQString(VString s)
{
    if (s.length < 0)
        return QString();
    return QString::fromUtf8(s.data, s.length);
}

QString toQString(Key k)
{
    return QString::fromUtf8(k.data, int(k.length));
}

namespace {

void indentTo(QString& out, unsigned int indent)
{
    out.append(QString(int(2 * indent), QLatin1Char(' ')));
}

void pretty_print_v(const Ctx* ctx, const Val& v, QString& out, unsigned int indent)
{
    switch (v.type) {
    case TNil:
        out += QLatin1String("Nil");
        break;
    case TBool:
        out += v.b ? QLatin1String("True") : QLatin1String("False");
        break;
    case TUint8:
        out += QLatin1String("(Uint8) ") + QString::number(uint(v.u8));
        break;
    case TInt32:
        out += QLatin1String("(Int32) ") + QString::number(v.i32);
        break;
    case TInt64:
        out += QLatin1String("(Int64) ") + QString::number(v.i64);
        break;
    case TUint64:
        out += QLatin1String("(Uint64) ") + QString::number(v.u64);
        break;
    case TFloat64:
        out += QLatin1String("(Float64) ") + QString::number(v.f64, 'g', 6);
        break;
    case TString:
        out += QLatin1Char('"');
        if (v.str.length >= 0)
            out += QString::fromUtf8(v.str.data, v.str.length);
        out += QLatin1Char('"');
        break;
    case TList:
        out += QLatin1String("[\n");
        for (quint32 i = 0; i < v.list.count; ++i) {
            indentTo(out, indent + 1);
            pretty_print_v(ctx, *listItem(ctx, v.list, i), out, indent + 1);
            out += QLatin1Char('\n');
        }
        indentTo(out, indent);
        out += QLatin1Char(']');
        break;
    case TMap:
        out += QLatin1String("{\n");
        for (quint32 i = 0; i < v.map.count; ++i) {
            indentTo(out, indent + 1);
            out += toQString(*mapKey(ctx, v.map, i));
            out += QLatin1String(": ");
            pretty_print_v(ctx, *mapValue(ctx, v.map, i), out, indent + 1);
            out += QLatin1Char('\n');
        }
        indentTo(out, indent);
        out += QLatin1Char('}');
        break;
    default:
        break;
    }
}

} // namespace

QString prettyPrint(const Ctx* ctx, Val v)
{
    QString out;
    pretty_print_v(ctx, v, out, 0);
    return out;
}

QString prettyPrint(const Ctx* ctx, VList list)
{
    Val v;
    v.list = list;
    v.type = TList;
    return prettyPrint(ctx, v);
}

QString prettyPrint(const Ctx* ctx, VMap map)
{
    Val v;
    v.map = map;
    v.type = TMap;
    return prettyPrint(ctx, v);
}

} // namespace Dread

namespace DreadUtils {

namespace {

inline EtfBuildStep fail(quint32 kind, quint32 code)
{
    EtfBuildStep s;
    s.failed = true;
    s.error.kind = kind;
    s.error.code = code;
    return s;
}

inline bool isAtom(const Erf::Event& ev, const char* text, quint32 len)
{
    return ev.length == len && std::memcmp(ev.v.ptr, text, len) == 0;
}

} // namespace

quint32 initialArenaCapacity(quint64 preparedSize)
{
    const quint64 want = 3 * preparedSize;
    quint64 cap = 1;
    while (cap < want)
        cap <<= 1;
    if (cap > 0xFFFFFFFFull)
        cap = 0xFFFFFFFFull;
    return quint32(cap < 2048 ? 2048 : cap);
}

namespace {

// Writes a scalar event into its slot; false for containers and ends.
inline bool putScalar(Dread::Ctx* ctx, const Erf::Event& ev, quint32 at)
{
    using namespace Dread;
    switch (ev.kind) {
    case Erf::Nil:
        setNil(ctx, at);
        return true;
    case Erf::Uint8:
        setUint8(ctx, at, ev.v.u8);
        return true;
    case Erf::Int32:
        setInt32(ctx, at, ev.v.i32);
        return true;
    case Erf::Int64:
        setInt64(ctx, at, ev.v.i64);
        return true;
    case Erf::Uint64:
        setUint64(ctx, at, ev.v.u64);
        return true;
    case Erf::Float64:
        setFloat64(ctx, at, ev.v.f64);
        return true;
    case Erf::Atom:
        if (ev.length == 3 && isAtom(ev, "nil", 3))
            setNil(ctx, at);
        else if (ev.length == 4 && isAtom(ev, "true", 4))
            setBool(ctx, at, true);
        else if (ev.length == 5 && isAtom(ev, "false", 5))
            setBool(ctx, at, false);
        else
            setString(ctx, at, ev.v.ptr, ev.length);
        return true;
    case Erf::Binary:
        setString(ctx, at, ev.v.ptr, ev.length);
        return true;
    default:
        return false;
    }
}

// Failures travel as one integer so the recursion's hot return path stays in
// registers: 0 for success, else Failed | kind << 8 | code.
constexpr quint32 Failed = 0x80000000u;

inline quint32 failCode(quint32 kind, quint32 code)
{
    return Failed | (kind << 8) | code;
}

quint32 buildContainer(Dread::Ctx* ctx, Erf::State* st, const Erf::Event& ev, quint32 at)
{
    using namespace Dread;
    if (ev.kind == Erf::ListBegin) {
        VList list;
        if (setList(ctx, at, ev.v.count, &list) != 0)
            return failCode(EtfErrorKind_Build, OutOfMemory);
        Erf::Event e;
        Erf::Error err;
        for (quint32 slot = list.first;; slot += ValSize) {
            if (!Erf::stepInto(st, &e, &err))
                return failCode(EtfErrorKind_Erf, err.code);
            if (putScalar(ctx, e, slot))
                continue;
            if (e.kind == Erf::ListEnd)
                break;
            if (const quint32 s = buildContainer(ctx, st, e, slot))
                return s;
        }
        return 0;
    }
    if (ev.kind == Erf::MapBegin) {
        VMap map;
        if (setMap(ctx, at, ev.v.count, &map) != 0)
            return failCode(EtfErrorKind_Build, OutOfMemory);
        quint32 keySlot = map.keys;
        quint32 valueSlot = map.keys + KeySize * map.count;
        Erf::Event e;
        Erf::Error err;
        for (;; keySlot += KeySize, valueSlot += ValSize) {
            if (!Erf::stepInto(st, &e, &err))
                return failCode(EtfErrorKind_Erf, err.code);
            if (e.kind == Erf::MapEnd)
                break;
            if (e.kind == Erf::Binary) {
                if (e.length > 65535)
                    return failCode(EtfErrorKind_Build, ValueOutOfRange);
            } else if (e.kind != Erf::Atom) {
                return failCode(EtfErrorKind_Build, InvalidMapKey);
            }
            Key* k = reinterpret_cast<Key*>(ctx->buf + keySlot);
            k->data = e.v.ptr;
            k->length = quint16(e.length);
            if (!Erf::stepInto(st, &e, &err))
                return failCode(EtfErrorKind_Erf, err.code);
            if (putScalar(ctx, e, valueSlot))
                continue;
            if (const quint32 s = buildContainer(ctx, st, e, valueSlot))
                return s;
        }
        return 0;
    }
    return failCode(EtfErrorKind_Build, InternalError);
}

} // namespace

EtfBuildStep from_etf_v(Dread::Ctx* ctx, Erf::State* st, Erf::Event ev, unsigned int at)
{
    if (putScalar(ctx, ev, at))
        return EtfBuildStep();
    const quint32 s = buildContainer(ctx, st, ev, at);
    return s ? fail((s >> 8) & 0xff, s & 0xff) : EtfBuildStep();
}

namespace {

EtfBuildResult build(Dread::Ctx* ctx, const char* data, unsigned long size, bool keepArena)
{
    EtfBuildResult res;
    const Erf::PrepResult p = Erf::prep(data, size);
    if (p.status != 0) {
        if (keepArena)
            Dread::clear(ctx);
        res.error.kind = EtfErrorKind_Build;
        res.error.code = InitError;
        return res;
    }
    const auto failWith = [&](quint32 kind, quint32 code) {
        Erf::destroy(p.data);
        if (keepArena)
            Dread::clear(ctx);
        else
            Dread::destroy(ctx);
        res.error.kind = kind;
        res.error.code = code;
        return res;
    };
    const quint32 capacity = initialArenaCapacity(p.data.size);
    if (!(keepArena ? Dread::reuse(ctx, capacity) : Dread::init(ctx, capacity)))
        return failWith(EtfErrorKind_Build, OutOfMemory);

    Erf::State st;
    Erf::init(&st, p.data);
    const Erf::Result first = Erf::step(&st);
    if (first.isError())
        return failWith(EtfErrorKind_Erf, first.error.code);
    if (first.type != Erf::ResultEvent)
        std::abort();

    if (!Dread::ensureMoreCapacity(ctx, Dread::ValSize))
        return failWith(EtfErrorKind_Build, OutOfMemory);
    const quint32 root = ctx->used;
    ctx->used += Dread::ValSize;

    const EtfBuildStep s = from_etf_v(ctx, &st, first.event, root);
    if (s.failed)
        return failWith(s.error.kind, s.error.code);
    res.root = *Dread::valAt(ctx, root);
    res.prep = p.data;
    res.failed = false;
    return res;
}

} // namespace

EtfBuildResult buildFromEtf(Dread::Ctx* ctx, const char* data, unsigned long size)
{
    return build(ctx, data, size, false);
}

EtfBuildResult buildFromEtfReusing(Dread::Ctx* ctx, const char* data, unsigned long size)
{
    return build(ctx, data, size, true);
}

void trimKeptArena(Dread::Ctx* ctx, quint32 lastUsed, quint32 keepBytes)
{
    if (ctx->capacity > keepBytes && lastUsed <= keepBytes)
        Dread::setCapacity(ctx, keepBytes);
    Dread::clear(ctx);
}

} // namespace DreadUtils
