#pragma once

// JSON text to and from Dread trees, on RapidJSON. Parsing is in situ: the
// tree's strings and keys point into the caller's byte array.

#include "discord/client/Dread.h"

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace DreadJson {

enum ErrorKind : quint32 {
    ParseFailed = 0,
    BuildFailed = 1,
};

enum BuildCode : quint32 {
    OutOfMemory = 0,
    ValueOutOfRange = 1,
    KeyTooLong = 2,
    InternalError = 3,
    TooDeep = 4,
};

// Nesting this deep is refused: the root and 254 levels below it are accepted.
constexpr unsigned long MaxDepth = 255;

struct Error {
    quint32 kind = 0;
    quint32 code = 0;
};

struct Result {
    Dread::Val root;
    Error error;
    bool failed = true;
};

struct BuildStatus {
    quint32 status = 0; // 0 done, 1 failed
    quint32 code = 0;
};

// The Ctx must be initialised; the root slot is appended to it. `json` is
// rewritten by the parse and must stay alive and unchanged while the tree is read.
Result jsonToDread(Dread::Ctx* ctx, QByteArray* json);

BuildStatus buildRecursive(Dread::Ctx* ctx, unsigned int at, const rapidjson::Value& v, unsigned long depth);

struct DtJStr_ByteArrayWriteStream {
    typedef char Ch;
    QByteArray* target = nullptr;
    int pos = 0;
    bool overflowed = false; // a byte had to be dropped: the text is incomplete

    void Put(char c);
    void Flush() {}
};

struct DtJStr_Impl {
    quint32 status = 0; // 0 done, 1 failed
    quint32 code = 0;
};

struct WriteResult {
    bool failed = false;
    quint32 code = 0;
};

template <typename Stream>
DtJStr_Impl buildJsonStringRecursive(rapidjson::Writer<Stream>& writer, const Dread::Ctx* ctx, unsigned long depth,
    const Dread::Val& v);

// Replaces out's content with the compact JSON text of v.
WriteResult dreadToJsonString(QByteArray* out, const Dread::Ctx* ctx, Dread::Val v);
WriteResult dreadToJsonString(rapidjson::StringBuffer* out, const Dread::Ctx* ctx, Dread::Val v);

} // namespace DreadJson
