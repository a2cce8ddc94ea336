// libFuzzer target: any bytes through both Discord markup grammars, read once
// as UTF-8 and once as raw UTF-16 (lone surrogates included). Every piece
// must point into the parsed text, and pieces must come in text order.
#include "discord/client/DisChatParse.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Walks the pieces' views in order: each lies inside [base, base + n) and
// starts no earlier than the previous one ended.
struct OrderCheck {
    const QChar* base;
    qsizetype n;
    qsizetype lastEnd = 0;

    void inside(QStringView v) const
    {
        if (v.isEmpty() && v.data() == nullptr)
            return;
        check(v.data() >= base && v.data() + v.size() <= base + n);
    }

    void next(QStringView v)
    {
        if (v.data() == nullptr)
            return;
        inside(v);
        const qsizetype start = v.data() - base;
        check(start >= lastEnd);
        lastEnd = start + v.size();
    }
};

void checkDisplay(const QString& text)
{
    const DisMessageParse::DisplayPieces pieces = DisMessageParse::parseDisplayMessage(&text);
    OrderCheck order{text.constData(), text.size()};
    for (const auto& p : pieces) {
        order.inside(p.text);
        order.inside(p.name);
        order.inside(p.whole);
        switch (p.type) {
        case DisMessageParse::DisplayCodeBlock:
            check(p.whole.size() >= 6);
            check(p.text.data() >= p.whole.data() && p.text.data() + p.text.size() <= p.whole.data() + p.whole.size());
            order.next(p.whole);
            break;
        case DisMessageParse::DisplayCustomEmoji:
            check(!p.id.isNull());
            order.next(p.name);
            break;
        case DisMessageParse::DisplayUserMention:
        case DisMessageParse::DisplayChannelMention:
        case DisMessageParse::DisplayRoleMention:
            check(!p.id.isNull());
            break;
        default:
            order.next(p.text);
            break;
        }
    }
    // A substring parses inside itself too.
    if (text.size() > 2) {
        const QStringRef mid = text.midRef(1, text.size() - 2);
        for (const auto& p : DisMessageParse::parseDisplayMessage(mid)) {
            for (QStringView v : {p.text, p.name, p.whole}) {
                if (v.data())
                    check(v.data() >= mid.unicode() && v.data() + v.size() <= mid.unicode() + mid.size());
            }
        }
    }
}

void checkInput(const QString& text)
{
    const DisMessageParse::InputPieces pieces = DisMessageParse::parseInputMessage(&text);
    OrderCheck order{text.constData(), text.size()};
    qsizetype covered = 0;
    for (const auto& p : pieces) {
        order.inside(p.discrim);
        switch (p.type) {
        case DisMessageParse::InputPlain:
            order.next(p.text);
            covered += p.text.size();
            break;
        default:
            order.next(p.name);
            break;
        }
    }
    check(covered <= text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const QString utf8 = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    checkDisplay(utf8);
    checkInput(utf8);

    QString utf16(int(size / 2), Qt::Uninitialized);
    if (!utf16.isEmpty())
        std::memcpy(utf16.data(), data, (size / 2) * 2);
    checkDisplay(utf16);
    checkInput(utf16);
    return 0;
}
