/*
 * Turns JSON text into a Dread value tree and writes such a tree back as compact JSON. On the way
 * in, RapidJSON parses the byte array in place, a root slot is reserved and a recursive walk fills
 * slots in the caller's arena; the RapidJSON document is then dropped, since the tree keeps only
 * copied numbers and pointers into the byte array. On the way out, one recursive template drives a
 * RapidJSON writer over either output type. Both walks stop at the first failure and pass it up as
 * a status and a code.
 */
#include "discord/client/DreadJson.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <QtCore/QDebug>

namespace DreadJson {

namespace {

inline BuildStatus buildFail(quint32 code)
{
    BuildStatus s;
    s.status = 1;
    s.code = code;
    return s;
}

inline DtJStr_Impl writeFail(quint32 code)
{
    DtJStr_Impl s;
    s.status = 1;
    s.code = code;
    return s;
}

} // namespace

// Fills the already reserved slot at `at`. A container reserves all its child slots in one run
// before any child is built, so grandchildren land behind that run. Slots are passed as offsets,
// not pointers, because any reservation may move the arena.
BuildStatus buildRecursive(Dread::Ctx* ctx, unsigned int at, const rapidjson::Value& v, unsigned long depth)
{
    if (depth >= MaxDepth)
        return buildFail(TooDeep);
    switch (v.GetType()) {
    case rapidjson::kNullType:
        Dread::setNil(ctx, at);
        break;
    case rapidjson::kFalseType:
        Dread::setBool(ctx, at, false);
        break;
    case rapidjson::kTrueType:
        Dread::setBool(ctx, at, true);
        break;
    case rapidjson::kObjectType: {
        const rapidjson::SizeType n = v.MemberCount();
        if (n == 0xFFFFFFFFu)
            return buildFail(ValueOutOfRange);
        Dread::VMap map;
        if (Dread::setMap(ctx, at, n, &map) != 0)
            return buildFail(OutOfMemory);
        // Values follow the keys: with 3 members and keys at 48, values start at 48 + 16 * 3 = 96
        // and the second one sits at 120.
        const quint32 values = map.keys + Dread::KeySize * map.count;
        quint32 i = 0;
        for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it, ++i) {
            if (i >= n)
                return buildFail(InternalError);
            const rapidjson::SizeType klen = it->name.GetStringLength();
            // Key lengths are stored in 16 bits; the cast below would cut a longer one short.
            if (klen > 65535)
                return buildFail(KeyTooLong);
            Dread::setMapKey(ctx, map, i, it->name.GetString(), quint16(klen));
            const BuildStatus s = buildRecursive(ctx, values + Dread::ValSize * i, it->value, depth + 1);
            if (s.status != 0)
                return s;
        }
        break;
    }
    case rapidjson::kArrayType: {
        const rapidjson::SizeType n = v.Size();
        Dread::VList list;
        if (Dread::setList(ctx, at, n, &list) != 0)
            return buildFail(OutOfMemory);
        for (rapidjson::SizeType i = 0; i < n; ++i) {
            const BuildStatus s = buildRecursive(ctx, list.first + Dread::ValSize * i, v[i], depth + 1);
            if (s.status != 0)
                return s;
        }
        break;
    }
    case rapidjson::kStringType:
        Dread::setString(ctx, at, v.GetString(), v.GetStringLength());
        break;
    case rapidjson::kNumberType:
        // The narrowest test comes first, because several of them hold for one number: 200 becomes
        // Uint8, 300 and -1 Int32, 3000000000 Int64, and integers reach Uint64 only from 2^63 up.
        // RapidJSON reads 1.0 as a double, so it becomes Float64.
        if (v.IsInt()) {
            const int i = v.GetInt();
            if (i >= 0 && i <= 255)
                Dread::setUint8(ctx, at, static_cast<unsigned char>(i));
            else
                Dread::setInt32(ctx, at, i);
        } else if (v.IsInt64()) {
            Dread::setInt64(ctx, at, v.GetInt64());
        } else if (v.IsUint64()) {
            Dread::setUint64(ctx, at, v.GetUint64());
        } else if (v.IsDouble() && std::isfinite(v.GetDouble())) {
            // RapidJSON lets some huge exponents through as infinity; JSON has none.
            Dread::setFloat64(ctx, at, v.GetDouble());
        } else {
            return buildFail(ValueOutOfRange);
        }
        break;
    default:
        return buildFail(InternalError);
    }
    return BuildStatus();
}

Result jsonToDread(Dread::Ctx* ctx, QByteArray* json)
{
    Result res;
    // The parse writes into the array, which QByteArray may share with other copies. data() would
    // detach as well; doing it here puts the cost in the log.
    if (!json->isDetached()) {
        qWarning("DreadJson::jsonToDread: Byte array of JSON string is not detached, causing a copy");
        json->detach();
    }
    const quint32 usedBefore = ctx->used;
    {
        rapidjson::Document doc;
        // Iterative: a deeply nested body must not exhaust the thread's stack
        // before the depth limit of the tree applies.
        doc.ParseInsitu<rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag>(json->data());
        if (doc.HasParseError()) {
            res.error.kind = ParseFailed;
            return res;
        }
        if (!Dread::ensureMoreCapacity(ctx, Dread::ValSize)) {
            res.error.kind = BuildFailed;
            res.error.code = OutOfMemory;
            return res;
        }
        // Kept as an offset, since building the children may move the block.
        const quint32 root = ctx->used;
        ctx->used += Dread::ValSize;
        const BuildStatus s = buildRecursive(ctx, root, doc, 0);
        if (s.status != 0) {
            // Gives up the slots this call added; a block that has grown keeps its size.
            ctx->used = usedBefore;
            res.error.kind = BuildFailed;
            res.error.code = s.code;
            return res;
        }
        res.root = *Dread::valAt(ctx, root);
    }
    res.failed = false;
    return res;
}

// Appends one byte, doubling a full array: 128, 256 and so on. Starting from empty, the last size
// is 2^30, as twice that does not fit an int. The array is usually longer than the text, so the
// caller must cut it to `pos` at the end.
void DtJStr_ByteArrayWriteStream::Put(char c)
{
    if (pos == std::numeric_limits<int>::max()) {
        overflowed = true;
        return;
    }
    if (pos >= target->size()) {
        if (target->size() > 1073741823) {
            overflowed = true;
            return;
        }
        target->resize(target->isEmpty() ? 128 : 2 * target->size());
    }
    target->data()[pos++] = c;
}

template <typename Stream>
DtJStr_Impl buildJsonStringRecursive(rapidjson::Writer<Stream>& writer, const Dread::Ctx* ctx, unsigned long depth,
    const Dread::Val& v)
{
    // Allows one level more than buildRecursive, so a tree made by jsonToDread never fails here
    // for its depth.
    if (depth > MaxDepth)
        return writeFail(TooDeep);
    switch (v.type) {
    case Dread::TNil:
        writer.Null();
        break;
    case Dread::TBool:
        writer.Bool(v.b != 0);
        break;
    case Dread::TUint8:
        writer.Uint(v.u8);
        break;
    case Dread::TUint64:
        writer.Uint64(v.u64);
        break;
    case Dread::TInt32:
        writer.Int(v.i32);
        break;
    case Dread::TInt64:
        writer.Int64(v.i64);
        break;
    case Dread::TFloat64:
        // JSON has no NaN or infinity; null keeps the text well-formed.
        if (std::isfinite(v.f64))
            writer.Double(v.f64);
        else
            writer.Null();
        break;
    case Dread::TString:
        if (v.str.length > 0)
            writer.String(v.str.data, rapidjson::SizeType(v.str.length));
        else
            writer.String("", 0);
        break;
    case Dread::TList:
        writer.StartArray();
        for (quint32 i = 0; i < v.list.count; ++i) {
            const DtJStr_Impl s = buildJsonStringRecursive(writer, ctx, depth + 1, *Dread::listItem(ctx, v.list, i));
            if (s.status != 0)
                return s;
        }
        writer.EndArray();
        break;
    case Dread::TMap:
        writer.StartObject();
        for (quint32 i = 0; i < v.map.count; ++i) {
            const Dread::Key* k = Dread::mapKey(ctx, v.map, i);
            writer.Key(k->data ? k->data : "", k->length);
            const DtJStr_Impl s = buildJsonStringRecursive(writer, ctx, depth + 1, *Dread::mapValue(ctx, v.map, i));
            if (s.status != 0)
                return s;
        }
        writer.EndObject();
        break;
    default:
        break;
    }
    return DtJStr_Impl();
}

// The template's body is in this source alone, so other sources can link only against the stream
// types instantiated here.
template DtJStr_Impl
buildJsonStringRecursive<DtJStr_ByteArrayWriteStream>(rapidjson::Writer<DtJStr_ByteArrayWriteStream>&,
    const Dread::Ctx*, unsigned long, const Dread::Val&);
template DtJStr_Impl buildJsonStringRecursive<rapidjson::StringBuffer>(rapidjson::Writer<rapidjson::StringBuffer>&,
    const Dread::Ctx*, unsigned long, const Dread::Val&);

WriteResult dreadToJsonString(QByteArray* out, const Dread::Ctx* ctx, Dread::Val v)
{
    DtJStr_ByteArrayWriteStream stream;
    stream.target = out;
    stream.pos = 0;
    rapidjson::Writer<DtJStr_ByteArrayWriteStream> writer(stream);
    const DtJStr_Impl s = buildJsonStringRecursive(writer, ctx, 0, v);
    if (s.status > 1)
        std::abort();
    // Cuts off the spare room from doubling, or the rest of longer old content. After a failure
    // the partial text stays in out.
    out->resize(stream.pos);
    WriteResult r;
    // The writer does not learn of dropped bytes, so the stream's flag is checked too; the code
    // then stays 0.
    r.failed = s.status != 0 || stream.overflowed;
    r.code = s.code;
    return r;
}

WriteResult dreadToJsonString(rapidjson::StringBuffer* out, const Dread::Ctx* ctx, Dread::Val v)
{
    out->Clear();
    rapidjson::Writer<rapidjson::StringBuffer> writer(*out);
    const DtJStr_Impl s = buildJsonStringRecursive(writer, ctx, 0, v);
    if (s.status > 1)
        std::abort();
    WriteResult r;
    r.failed = s.status != 0;
    r.code = s.code;
    return r;
}

} // namespace DreadJson
