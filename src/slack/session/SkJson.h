#pragma once

// The Slack side's JSON layer: documents parsed in place on RapidJSON, thin
// views over their values, a compact writer, a UTF-8 to UTF-16 transcoder and
// a content hash. Objects keep their members sorted by key (shorter first,
// then bytewise), so a key lookup is a binary search and every walk over an
// object visits its members in that order.

#include "core/SkCore.h"

#include <cstddef>
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace SkJs {

using RjValue = rapidjson::Value;

// Nesting deeper than this is refused; the root counts as level 1.
constexpr unsigned MaxDepth = 512;

enum Tag : quint8 {
    TagInteger = 0, // fits a signed 32-bit integer, written without fraction or exponent
    TagDouble = 1,  // every other number
    TagNull = 2,
    TagFalse = 3,
    TagTrue = 4,
    TagString = 5,
    TagArray = 6,
    TagObject = 7,
};

// A key to look up: a literal, or bytes with a length.
struct Key {
    const char* data;
    size_t size;
    template <size_t N>
    constexpr Key(const char (&s)[N]) noexcept : data(s), size(N - 1)
    {
    }
    constexpr Key(const char* d, size_t n) noexcept : data(d), size(n) {}
};

// The unescaped UTF-8 bytes of a string inside a document.
class Str {
public:
    constexpr Str() noexcept = default;
    constexpr Str(const char* d, size_t n) noexcept : ptr(d), len(n) {}

    const char* data() const noexcept { return ptr; }
    size_t size() const noexcept { return len; }
    bool isEmpty() const noexcept { return len == 0; }
    bool equals(Key k) const noexcept;
    bool operator==(Key k) const noexcept { return equals(k); }
    bool operator!=(Key k) const noexcept { return !equals(k); }

    // Null when empty, or 2^31 bytes or longer.
    QString toQString() const;
    QByteArray toUtf8QByteArray() const;

private:
    const char* ptr = nullptr;
    size_t len = 0;
};

class Obj;
class Arr;

// One value of a document, or none (absent).
class Value {
public:
    constexpr Value() noexcept = default;
    constexpr explicit Value(const RjValue* v) noexcept : v(v) {}

    bool exists() const noexcept { return v != nullptr; }
    Tag tag() const noexcept; // of an existing value
    bool isInteger() const noexcept { return v && v->IsInt(); }
    bool isNumber() const noexcept { return v && v->IsNumber(); }
    bool isString() const noexcept { return v && v->IsString(); }
    bool isTrue() const noexcept { return v && v->IsTrue(); }
    bool isFalse() const noexcept { return v && v->IsFalse(); }
    bool isObject() const noexcept { return v && v->IsObject(); }
    bool isArray() const noexcept { return v && v->IsArray(); }

    int toInt() const noexcept { return isInteger() ? v->GetInt() : 0; }
    double toDouble() const noexcept { return isNumber() ? v->GetDouble() : 0; }
    Str toStr() const noexcept;
    Obj toObj() const noexcept;
    Arr toArr() const noexcept;
    // An integer, or a number within +-2^53 without a fraction.
    bool toWholeNumber(double* out) const noexcept;

    const RjValue* raw() const noexcept { return v; }

private:
    const RjValue* v = nullptr;
};

// A view of an object; an invalid one (made from anything else) is empty.
class Obj {
public:
    constexpr Obj() noexcept = default;
    explicit Obj(const Value& val) noexcept : v(val.isObject() ? val.raw() : nullptr) {}

    bool isValid() const noexcept { return v != nullptr; }
    size_t length() const noexcept { return v ? v->MemberCount() : 0; }
    // The index of the first member with this key, or length() when absent.
    size_t find(Key key) const noexcept;
    Str keyAt(size_t i) const noexcept;
    Value valueAt(size_t i) const noexcept;
    Value get(Key key) const noexcept;
    Value value() const noexcept { return Value(v); }

    // Each stores and returns true only when the key holds that type.
    bool getStr(Key key, Str* out) const noexcept;
    bool getObj(Key key, Obj* out) const noexcept;
    bool getArr(Key key, Arr* out) const noexcept;
    bool getInt(Key key, int* out) const noexcept;
    bool getBool(Key key, bool* out) const noexcept;
    // A string that packs or parses to a non-null id or timestamp.
    bool getSkId(Key key, SkId* out) const noexcept;
    bool getSkTs(Key key, SkTs* out) const noexcept;

    // The string of `key` as text; null when it is not a string.
    QString qstr(Key key) const;
    QByteArray bytes(Key key) const;
    bool isTrue(Key key) const noexcept { return get(key).isTrue(); }

private:
    const RjValue* v = nullptr;
};

// A view of an array; an invalid one (made from anything else) is empty.
class Arr {
public:
    constexpr Arr() noexcept = default;
    explicit Arr(const Value& val) noexcept : v(val.isArray() ? val.raw() : nullptr) {}

    bool isValid() const noexcept { return v != nullptr; }
    size_t length() const noexcept { return v ? v->Size() : 0; }
    Value at(size_t i) const noexcept { return i < length() ? Value(&(*v)[rapidjson::SizeType(i)]) : Value(); }
    Value value() const noexcept { return Value(v); }

private:
    const RjValue* v = nullptr;
};

inline Obj Value::toObj() const noexcept
{
    return Obj(*this);
}
inline Arr Value::toArr() const noexcept
{
    return Arr(*this);
}

// A parsed document. Valid only with an object or array root and nothing
// after it; otherwise errorText() says why.
class Doc {
public:
    Doc() = default;
    Doc(Doc&&) = default;
    Doc& operator=(Doc&&) = default;
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;

    bool isValid() const noexcept { return valid; }
    const char* errorText() const noexcept { return error.constData(); } // NUL-terminated
    Value root() const noexcept { return valid ? Value(&doc) : Value(); }
    Obj rootObj() const noexcept { return Obj(root()); }
    Arr rootArr() const noexcept { return Arr(root()); }

private:
    friend Doc parseCopy(const char* text, size_t length);
    friend Doc parseInPlace(char* text, size_t length);
    friend Doc parseInPlace(QByteArray& bytes);
    static Doc parseBytes(QByteArray& bytes);
    template <class Stream>
    void parse(Stream& in, size_t length);

    QByteArray copy;
    rapidjson::Document doc;
    QByteArray error;
    bool valid = false;
};

// Parses a private copy; the caller's bytes are untouched.
Doc parseCopy(const char* text, size_t length);
inline Doc parseCopy(const QByteArray& text)
{
    return parseCopy(text.constData(), size_t(text.size()));
}
// Parses inside the caller's buffer, which is overwritten and must outlive
// the document. Nothing past `length` is read.
Doc parseInPlace(char* text, size_t length);
// The same inside a byte array (detached first when shared); a little faster,
// since its bytes always end in a NUL.
Doc parseInPlace(QByteArray& bytes);

// The text as UTF-8: the bytes QString::toUtf8 gives (an unpaired surrogate
// becomes '?'), in an array of exactly their size. toUtf8 first reserves three
// bytes per character, which for a hello of tens of MB is a block too large
// for the heap: a fresh mapping, faulted in page by page, on every hello.
QByteArray utf8Of(const QString& text);

// The value of one hex digit, or -1.
int hexDigit(char c);

// The 32-bit content hash of a value; objects hash alike whatever their
// members' order in the text.
quint32 hashVal32(const Value& v);

// A compact JSON writer; one builder serves several documents through reset().
// Everything that touches RapidJSON's buffers stays out of line, in one file.
class Builder {
public:
    Builder();

    void reset();
    const char* data() const;
    size_t size() const;
    QByteArray toQByteArray() const;

    void startObj();
    void endObj();
    void startArr();
    void endArr();

    void writeKey_noCopy(const char* key, size_t length);
    template <size_t N>
    void key(const char (&k)[N])
    {
        writeKey_noCopy(k, N - 1);
    }
    void keyQByteArray(const QByteArray& key);

    void writeCStringVal_noCopy(const char* text, size_t length);
    void write_cstring(const char* text);
    void write_Str(Str s) { writeCStringVal_noCopy(s.data(), s.size()); }
    void write_sajson_string(const Value& v) { write_Str(v.toStr()); }
    void write_QByteArray(const QByteArray& bytes);
    void write_QString(const QString& text);
    void write_SkId(SkId id);
    void write_SkTs(SkTs ts);
    void write_int(int value);
    void write_uint(unsigned value);
    void write_bool(bool value);

    // Copies a parsed value, objects in their sorted member order; an absent
    // value writes null.
    void write_Obj(const Obj& o) { write_sajson_value(o.value()); }
    void write_Arr(const Arr& a) { write_sajson_value(a.value()); }
    void write_sajson_value(const Value& v);

private:
    void writeScalar(const RjValue& v);

    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w;
};

// The index of the first of `count` texts that equals `text`; -1 for none
// and for the empty text.
int indexOfText(Str text, const char* const* texts, int count);

// UTF-8 to UTF-16, for text frames.
class Utf16Trns {
public:
    Utf16Trns();
    // Appends the UTF-16 form of the bytes; false at the first malformed
    // sequence, keeping what came before it.
    bool readUtf8(const char* bytes, size_t length);
    const char16_t* data() const; // 0-terminated
    size_t count() const;

private:
    rapidjson::GenericStringBuffer<rapidjson::UTF16<char16_t>> buf;
};

} // namespace SkJs
