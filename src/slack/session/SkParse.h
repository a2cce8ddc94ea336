#pragma once

// Slack markup, read in one pass into a flat list of items over one buffer of
// entity-decoded text. Every Slack message, topic and name is someone else's
// text, so nothing here fails: what does not match exactly stays plain text.
// Widget-free, so the session can read reaction names with it too.

#include <QtCore/QChar>
#include <QtCore/QString>
#include <QtCore/QStringView>
#include <QtCore/QVector>

namespace SkParse {

// UTF-16 text [begin, end).
struct StrSpan {
    const QChar* begin = nullptr;
    const QChar* end = nullptr;

    int size() const { return int(end - begin); }
};

enum class ItemKind : quint32 {
    Text = 0,        // A: BufRef
    UserMention = 1, // A: SkId
    ChanMention = 2, // A: SkId
    Subteam = 3,     // A: SkId, B: BufRef of the label
    Shout = 4,       // A: ShoutKind
    UrlTitle = 5,    // A: BufRef of the URL, B: BufRef of the title (empty when none)
    ColonEmoji = 6,  // A: BufRef of the name, B: skin tone (0, or 2 to 6)
    Date = 7,        // A: seconds since the epoch (signed)
    CodeSpan = 8,    // A: BufRef of the code
    CodeBlock = 9,   // A: 0, B: BufRef of the code
};

enum class ShoutKind : quint32 { Channel = 0, Here = 1, Everyone = 2 };

// A run of the decoded text, packed in one payload: offset low, length high.
struct BufRef {
    qint32 offset = 0;
    qint32 length = 0;

    static BufRef fromPayload(quint64 v) { return BufRef{qint32(quint32(v)), qint32(quint32(v >> 32))}; }
    quint64 payload() const { return quint64(quint32(offset)) | (quint64(quint32(length)) << 32); }
};

struct Item {
    ItemKind kind = ItemKind::Text;
    quint64 a = 0;
    quint64 b = 0;
};
static_assert(sizeof(Item) == 24, "items stay small");

struct ItemBuffer {
    Item* data = nullptr;
    quint32 count = 0;
    quint32 capacity = 0;
};

struct Char16Buffer {
    char16_t* data = nullptr;
    quint32 count = 0;
    quint32 capacity = 0;
};

// Reused between parses: clear() keeps the memory, so text of a size seen
// before parses without allocating. Not implicitly shared.
class ParsingStorage {
public:
    ParsingStorage() = default;
    ~ParsingStorage();
    ParsingStorage(const ParsingStorage&) = delete;
    ParsingStorage& operator=(const ParsingStorage&) = delete;

    void clear()
    {
        items.count = 0;
        text.count = 0;
    }

    // Both abort the process when the need is out of range.
    void reserveItems(qint64 need);
    void reserveText(qint64 need);

    QStringView view(BufRef r) const { return QStringView(text.data + r.offset, qsizetype(r.length)); }
    QStringView view(quint64 payload) const { return view(BufRef::fromPayload(payload)); }

    ItemBuffer items;
    Char16Buffer text;
};

struct StandaloneColonEmojiData {
    const QChar* nameBegin = nullptr;
    const QChar* nameEnd = nullptr;
    quint32 skinTone = 0;
};

extern const QChar qchar_amp;
extern const QChar qchar_lt;
extern const QChar qchar_gt;

// Appends the items and decoded text of `text` (callers clear() first).
void parse(ParsingStorage* storage, const QChar* text, int length);

// True when `span` begins with ":name:" (an optional ":skin-tone-N:" right
// after it sets the tone); what follows is ignored. `out` is untouched on false.
bool parseStandaloneColonEmoji(StandaloneColonEmojiData& out, const StrSpan& span);

// True when a fence of three backticks before `cursor` has no closing fence
// before it.
bool isCursorPositionInsideCodeBlock(const QChar* text, int length, int cursor);

} // namespace SkParse

namespace SkDehuman {

struct Item {
    quint32 kind = 0; // 0 plain run, 1 ":name:" candidate
    SkParse::StrSpan run;
    SkParse::StrSpan name; // kind 1 only: between the colons
};

// Splits typed text into plain runs and ":name:" candidates.
void dehumanizeText(QVector<Item>& out, const SkParse::StrSpan& span);
// The same, but code spans and blocks, as parse() finds them, stay in plain
// runs: a name typed as code is sent as typed.
void dehumanizeTextOutsideCode(QVector<Item>& out, const SkParse::StrSpan& span);

} // namespace SkDehuman
