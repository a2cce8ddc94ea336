// libFuzzer target: any bytes through the Slack JSON layer. Whatever parses
// must copy to text that parses again, copies to the same text and hashes
// alike; every string transcodes to UTF-16 without running past its end.
#include "slack/session/SkJson.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

QByteArray copyOf(const SkJs::Value& v)
{
    SkJs::Builder b;
    b.write_sajson_value(v);
    return QByteArray(b.data(), int(b.size()));
}

// Walks the tree with an explicit stack: the documents may be 512 deep.
void transcodeStrings(const SkJs::Value& root)
{
    std::vector<SkJs::Value> stack{root};
    while (!stack.empty()) {
        const SkJs::Value v = stack.back();
        stack.pop_back();
        if (v.isString()) {
            const SkJs::Str s = v.toStr();
            SkJs::Utf16Trns t;
            const bool ok = t.readUtf8(s.data(), s.size());
            check(t.count() <= 2 * s.size() && t.data()[t.count()] == 0);
            check(!ok || t.count() >= s.size() / 4);
        } else if (v.isArray()) {
            const SkJs::Arr a = v.toArr();
            for (size_t i = 0; i < a.length(); ++i)
                stack.push_back(a.at(i));
        } else if (v.isObject()) {
            const SkJs::Obj o = v.toObj();
            for (size_t i = 0; i < o.length(); ++i) {
                check(o.find(SkJs::Key(o.keyAt(i).data(), o.keyAt(i).size())) <= i);
                stack.push_back(o.valueAt(i));
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    SkJs::Utf16Trns whole;
    whole.readUtf8(text, size);

    const SkJs::Doc first = SkJs::parseCopy(text, size);
    if (!first.isValid()) {
        check(first.errorText()[0] != 0);
        return 0;
    }
    transcodeStrings(first.root());
    const QByteArray copy = copyOf(first.root());
    QByteArray buffer = copy;
    buffer.detach();
    const SkJs::Doc second = SkJs::parseInPlace(buffer.data(), size_t(buffer.size()));
    check(second.isValid());
    check(copyOf(second.root()) == copy);
    check(SkJs::hashVal32(first.root()) == SkJs::hashVal32(second.root()));
    return 0;
}
