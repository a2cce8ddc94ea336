#include "slack/ui/SkEmojiRepair.h"

#include "core/MoxSql.h"
#include "slack/session/SkDbHash.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QDebug>
#include <QtCore/QHash>
#include <QtCore/QStringList>

#include <cstdlib>
#include <cstring>
#include <tsl/hopscotch_map.h>

namespace SkColonEmojiRepairImpl {

struct Entry {
    quint32 offset; // into the pool
};

// Keys are hashes already.
struct KeyHash {
    size_t operator()(quint32 k) const noexcept { return k; }
};

using Map =
    tsl::hopscotch_map<quint32, Entry, KeyHash, std::equal_to<quint32>, std::allocator<std::pair<quint32, Entry>>, 62>;

constexpr int kReservedEntries = 2858;
constexpr quint32 kFirstPoolUnits = 13182;
constexpr quint32 kTrimSlack = 64;

// A toned image the data file gives no name of its own: its base row and tone.
struct TonedRow {
    int baseRow;
    int tone;
};

struct GlobalData {
    Map map;
    char16_t* pool = nullptr;
    quint32 used = 0;
    quint32 capacity = 0;
    QHash<int, TonedRow> tonedRows;
};

// The read model's per-character step, with "-" read as "_" so that both
// spellings find one entry; the table keeps the low 32 bits.
struct Key {
    SkImpl::DbHash h;

    void add(QChar c) { h.add(c == QLatin1Char('-') ? quint64('_') : quint64(c.unicode())); }
    void add(const QChar* s, int n)
    {
        for (int i = 0; i < n; ++i)
            add(s[i]);
    }
    quint32 value() const { return quint32(h.h); }
};

quint32 keyOf(const QString& s)
{
    Key k;
    k.add(s.constData(), s.size());
    return k.value();
}

quint32 appendToPool(GlobalData* g, const QString& s)
{
    const quint64 need = quint64(g->used) + quint64(s.size()) + 1;
    if (need >= (quint64(1) << 31))
        std::abort();
    if (need > g->capacity) {
        quint64 cap = 1;
        while (cap <= need)
            cap <<= 1;
        void* p = std::realloc(g->pool, size_t(cap) * sizeof(char16_t));
        if (!p)
            std::abort();
        g->pool = static_cast<char16_t*>(p);
        g->capacity = quint32(cap);
    }
    const quint32 offset = g->used;
    std::memcpy(g->pool + offset, s.constData(), size_t(s.size()) * sizeof(char16_t));
    g->pool[offset + quint32(s.size())] = 0;
    g->used = quint32(need);
    return offset;
}

// Where the one skin-tone modifier (U+1F3FB to U+1F3FF) of `seq` starts, and
// its Slack tone; -1 when there is none or more than one.
int findOneModifier(const QString& seq, int* tone)
{
    int at = -1;
    for (int i = 0; i + 1 < seq.size(); ++i) {
        const char16_t lo = seq.at(i + 1).unicode();
        if (seq.at(i).unicode() == 0xD83C && lo >= 0xDFFB && lo <= 0xDFFF) {
            if (at != -1)
                return -1;
            at = i;
            *tone = 2 + (lo - 0xDFFB);
        }
    }
    return at;
}

void loadCompletions(GlobalData* g, sqlite3* db, QHash<int, QStringList>* namesByRow, QHash<QString, int>* rowBySeq)
{
    MoxStmt rows(db,
        "select twemoji_completion.completion_string, twemoji_image.unicode_string, twemoji_image.id\n"
        "    from twemoji_completion, twemoji_image\n"
        "    where twemoji_image.id = twemoji_completion.twemoji_id");
    MoxStmt aliases(db, "select slack_string from slack_alias where twemoji_id = ?");
    while (rows.step()) {
        const QString completion = rows.colString(0);
        const QString unicode = rows.colString(1);
        const int rowId = rows.colInt(2);
        const quint32 offset = appendToPool(g, unicode);
        const auto inserted = g->map.insert({keyOf(completion), Entry{offset}});
        if (!inserted.second) {
            // An earlier row's alias may be this very name; only another
            // emoji under the key is worth a line.
            const char16_t* old = g->pool + inserted.first->second.offset;
            if (QStringView(old) != unicode)
                qDebug() << "Hash collision for Unicode emoji shortcode repair table:" << completion;
            inserted.first.value() = Entry{offset};
        }
        QStringList& names = (*namesByRow)[rowId];
        names.append(completion);
        rowBySeq->insert(unicode, rowId);
        aliases.bind(1, rowId);
        while (aliases.step()) {
            const QString alias = aliases.colString(0);
            g->map.insert({keyOf(alias), Entry{offset}});
            if (!names.contains(alias))
                names.append(alias);
        }
        aliases.reset();
    }
}

// The data file names base emoji only. A toned image whose sequence without
// its modifier is a named emoji gets that emoji's names + "_tone" + N, never
// in place of an existing key. Where the modifier stands in for U+FE0F (the
// base is written with emoji presentation), that form is the base.
void loadTones(GlobalData* g, sqlite3* db, const QHash<int, QStringList>& namesByRow,
    const QHash<QString, int>& rowBySeq)
{
    MoxStmt images(db, "select id, unicode_string from twemoji_image");
    while (images.step()) {
        const int rowId = images.colInt(0);
        const QString seq = images.colString(1);
        int tone = 0;
        const int at = findOneModifier(seq, &tone);
        if (at < 0 || seq.size() == 2)
            continue;
        int base = rowBySeq.value(QString(seq).remove(at, 2), -1);
        if (base < 0)
            base = rowBySeq.value(QString(seq).replace(at, 2, QChar(0xFE0F)), -1);
        if (base < 0)
            continue;
        g->tonedRows.insert(rowId, TonedRow{base, tone});
        const QString suffix = QStringLiteral("_tone") + QChar(u'0' + tone);
        quint32 offset = 0;
        bool stored = false;
        for (const QString& name : namesByRow.value(base)) {
            const quint32 key = keyOf(name + suffix);
            if (g->map.count(key))
                continue;
            if (!stored) {
                offset = appendToPool(g, seq);
                stored = true;
            }
            g->map.insert({key, Entry{offset}});
        }
    }
}

// Without the data file the table stays empty for the life of the process.
GlobalData* initializeGlobalData()
{
    auto* g = new GlobalData;
    sqlite3* db = g_twemojiImages && g_twemojiImages->hasDb() ? g_twemojiImages->getDb() : nullptr;
    if (!db)
        return g;
    g->map.max_load_factor(0.9f);
    g->map.reserve(kReservedEntries);
    g->pool = static_cast<char16_t*>(std::malloc(kFirstPoolUnits * sizeof(char16_t)));
    if (!g->pool)
        std::abort();
    g->capacity = kFirstPoolUnits;
    QHash<int, QStringList> namesByRow;
    QHash<QString, int> rowBySeq;
    loadCompletions(g, db, &namesByRow, &rowBySeq);
    loadTones(g, db, namesByRow, rowBySeq);
    if (g->used > 0 && g->capacity - g->used > kTrimSlack) {
        if (void* p = std::realloc(g->pool, size_t(g->used) * sizeof(char16_t))) {
            g->pool = static_cast<char16_t*>(p);
            g->capacity = g->used;
        }
    }
    return g;
}

// Strings handed out point into the pool, so the table lives as long as the
// process does.
GlobalData* globalData()
{
    static GlobalData* const g = initializeGlobalData();
    return g;
}

QString lookup(const Key& key)
{
    const GlobalData* g = globalData();
    const auto it = g->map.find(key.value());
    if (it == g->map.end())
        return QString();
    const char16_t* s = g->pool + it->second.offset;
    return QString::fromRawData(reinterpret_cast<const QChar*>(s), int(std::char_traits<char16_t>::length(s)));
}

} // namespace SkColonEmojiRepairImpl

namespace Sk {

QString repairColonUnicodeEmoji(const QChar* name, int length, ColonHyphensMode, int tone)
{
    SkColonEmojiRepairImpl::Key key;
    key.add(name, length);
    if (tone != 0) {
        for (const char c : {'_', 't', 'o', 'n', 'e'})
            key.add(QLatin1Char(c));
        key.add(QChar(u'0' + tone));
    }
    return SkColonEmojiRepairImpl::lookup(key);
}

QString getUnicodeStringForSkinTone(int tone)
{
    const QString name = QStringLiteral("skin-tone-") + QChar(u'0' + tone);
    return repairColonUnicodeEmoji(name.constData(), name.size(), ColonHyphensAsGiven, 0);
}

QString twemojiRowIdToSlackifiedText(int rowId)
{
    if (!g_twemojiImages || !g_twemojiImages->hasDb())
        return QString();
    const SkColonEmojiRepairImpl::GlobalData* g = SkColonEmojiRepairImpl::globalData();
    int row = rowId;
    QString suffix;
    const QString shortcode = g_twemojiImages->findShortcodeForRowId(rowId);
    if (shortcode.isEmpty()) {
        const auto toned = g->tonedRows.constFind(rowId);
        if (toned == g->tonedRows.constEnd())
            return QString();
        row = toned->baseRow;
        suffix = QStringLiteral("::skin-tone-") + QChar(u'0' + toned->tone);
    } else {
        const QStringList parts = shortcode.split(QStringLiteral("_tone"));
        if (parts.size() == 2 && parts.at(1).size() == 1) {
            suffix = QStringLiteral("::skin-tone-") + parts.at(1);
            const QString base = g_twemojiImages->findUnicodeEmojiStringForCompletion(parts.at(0));
            const int baseRow = g_twemojiImages->findRowIdForUnicodeEmojiString(base);
            if (baseRow >= 0)
                row = baseRow;
        }
    }
    const QString name = g_twemojiImages->findMainSlackTextForRowId(row);
    return name.isEmpty() ? QString() : name + suffix;
}

QString unicodeEmojiToSlackifiedText(const QString& emoji)
{
    if (!g_twemojiImages)
        return QString();
    const int row = g_twemojiImages->findRowIdForUnicodeEmojiString(emoji);
    return row >= 0 ? twemojiRowIdToSlackifiedText(row) : QString();
}

} // namespace Sk
