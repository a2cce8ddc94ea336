/*
 * Implements the value types that carry session data between threads, plus some text helpers.
 * Emoji, message and workspace values are handles to reference-counted records: a maker fills a
 * new record, computes its hash where it has one, and only then wraps it, after which copies share
 * it. Equality of custom emoji and workspace settings rests on that hash, so a field left out of
 * it is invisible to comparisons. Reactions are plain structs, classified once when made from a
 * name or from JSON.
 */
#include "slack/session/SkValues.h"
#include "slack/session/SkDbHash.h"
#include "slack/session/SkParse.h"
#include "slack/session/SkSessionHooks.h"

#include <QtCore/QDebug>

namespace Sk {

quint32 FreeRangeIds::create()
{
    uint32_t id = 0;
    return ids.CreateID(id) ? id : 0;
}

void FreeRangeIds::free(quint32 id)
{
    // Ignoring 0 lets a caller pass back the result of a failed create(). The upper bound matches
    // the range given to the allocator.
    if (id != 0 && id <= 0xFFFFFFFEu)
        ids.DestroyRangeID(id, 1);
}

QDebug operator<<(QDebug d, const TsRange& r)
{
    // Restores the caller's spacing and quoting settings when this function returns.
    QDebugStateSaver saver(d);
    d.nospace().noquote();
    if (r.isNull())
        return d << "Sk::TsRange(null)";
    char first[128], last[128];
    const int nf = r.first.snprintf(first, sizeof first);
    const int nl = r.last.snprintf(last, sizeof last);
    // A result of 128 or more means the text was cut off, so it is replaced as a failure is.
    d << "Sk::TsRange(" << (nf >= 0 && nf < 128 ? first : "<snprintf error>") << ", "
      << (nl >= 0 && nl < 128 ? last : "<snprintf error>") << ")";
    return d;
}

void TsRanges::add(TsRange r)
{
    // This is the only place that changes the list, so its sorted, disjoint order depends on
    // union_range alone.
    RangeUtil::union_range(ranges, r);
}

bool TsRanges::contains(TsRange r) const
{
    return RangeUtil::contains_range(ranges, r);
}

CustEmoji CustEmoji::makeWithParams(const QString& name, const QString& finalAlias, const QByteArray& imageUrl,
    const QString& unicodeText)
{
    auto* r = new CustEmojiData;
    r->name = name;
    r->finalAlias = finalAlias;
    r->unicodeText = unicodeText;
    r->imageUrl = imageUrl;
    // Seed 0 is passed explicitly so that the hash does not depend on Qt's per-process seed. The
    // mixing depends on order: the same text as alias or as unicodeText gives different hashes in
    // general.
    quint32 h = qHash(name, 0);
    for (const quint32 x : {quint32(qHash(finalAlias, 0)), quint32(qHash(unicodeText, 0)), quint32(qHash(imageUrl, 0))})
        h = (x + 0x9E3779B9u + (h << 6) + (h >> 2)) ^ h;
    r->hash = h;
    CustEmoji e;
    e.d = r;
    return e;
}

quint8 CustEmoji::type() const
{
    if (!d)
        return None;
    // An image takes precedence over alias text. An alias with neither reports None although the
    // handle itself is not null.
    if (!d->imageUrl.isEmpty())
        return Image;
    return d->unicodeText.isEmpty() ? None : UnicodeAlias;
}

QString CustEmoji::textForRxn() const
{
    if (!d)
        return QString();
    return d->finalAlias.isEmpty() ? d->name : d->finalAlias;
}

quint8 EmojiRxn::type() const
{
    if (name.isEmpty())
        return None;
    if (!unicodeText.isEmpty())
        return Standard;
    return custom ? Custom : Plain;
}

// Begins as a custom reaction and is reclassified only if the whole name parses as one emoji.
// Found text makes it Standard; no text and no skin tone makes it Plain; no text with a skin tone
// leaves it Custom.
EmojiRxn EmojiRxn::makePlain(const QString& name, const QVector<SkId>& users, int count)
{
    EmojiRxn r(name, QString(), users, count, true);
    if (name.size() >= 254)
        return r;
    // The span and the parsed name point into this string, so it must stay alive and unchanged
    // until the repair hook has run.
    const QString colons = QLatin1Char(':') + name + QLatin1Char(':');
    SkParse::StandaloneColonEmojiData e;
    const SkParse::StrSpan span{colons.constData(), colons.constData() + colons.size()};
    if (!SkParse::parseStandaloneColonEmoji(e, span))
        return r;
    // The parser ignores what follows the emoji; a name such as "wave:x" is
    // not the wave emoji.
    const int suffix = e.skinTone != 0 ? 13 : 0;
    // "wave" becomes ":wave:", where nameEnd + 1 is the end. "wave:x" becomes ":wave:x:", which
    // leaves two characters over, so it stays custom. With a skin tone, exactly 13 more characters
    // must follow.
    if (e.nameEnd + 1 + suffix != span.end)
        return r;
    const SkSessionHooks::RepairColonUnicodeEmojiFn repair = SkSessionHooks::repairColonUnicodeEmojiFn();
    // A hook that is not installed counts the same as one that finds no text.
    QString text = repair ? repair(e.nameBegin, int(e.nameEnd - e.nameBegin), 0, 0) : QString();
    if (!text.isEmpty()) {
        if (e.skinTone != 0) {
            const SkSessionHooks::UnicodeStringForSkinToneFn tone = SkSessionHooks::unicodeStringForSkinToneFn();
            if (tone)
                text += tone(int(e.skinTone));
        }
        r.unicodeText = text;
        r.custom = false;
    } else if (e.skinTone == 0) {
        r.custom = false;
    }
    return r;
}

EmojiRxn EmojiRxn::makeFromJs(const SkJs::Obj& o)
{
    SkJs::Str name;
    SkJs::Arr users;
    int count = 0;
    if (!o.getStr("name", &name) || !o.getArr("users", &users) || !o.getInt("count", &count))
        return EmojiRxn();
    QVector<SkId> ids;
    ids.reserve(int(users.length()));
    for (size_t i = 0; i < users.length(); ++i) {
        const SkJs::Str s = users.at(i).toStr();
        const SkId id = SkId::pack(s.data(), s.size());
        // Ids that pack to null are dropped while count stays as received, so the list can be
        // shorter than count.
        if (!id.isNull())
            ids.append(id);
    }
    return makePlain(name.toQString(), ids, count);
}

MsgPith MsgPith::make(SkId chan, SkTs ts, SkTs threadTs, SkId author, const QString& text,
    const QVector<AttachInfo>& attaches, const QVector<TopBup>& bups, const QVector<FileInfo>& files,
    const QVector<EmojiRxn>& rxns, const QVector<SkId>& chansPinnedTo, const QString& permalink, int replyCount,
    MsgFlags::Type flags)
{
    // The accessors of MsgPith only read, so the record is filled completely before it is wrapped.
    auto* r = new MsgPithData;
    r->chan = chan;
    r->ts = ts;
    r->threadTs = threadTs;
    r->author = author;
    r->text = text;
    r->attaches = attaches;
    r->bups = bups;
    r->files = files;
    r->rxns = rxns;
    r->chansPinnedTo = chansPinnedTo;
    r->permalink = permalink;
    r->replyCount = replyCount;
    r->flags = flags;
    return MsgPith(r);
}

// Must run after the last field change, since WspaceInfo compares different records by this hash
// alone.
void WspaceInfoData::updateHash()
{
    SkImpl::DbHash h;
    h.add(shoutEveryonePermLevel);
    h.add(shoutChanPermLevel);
    h.add(postInGeneralPermLevel);
    h.add(preferRealNames ? 1 : 0);
    hash = h.h;
}

namespace {
const WspaceInfoData* defaultWspaceInfo()
{
    // Built once, on first use, even if several threads arrive together. The extra reference keeps
    // the count above zero when the last default WspaceInfo goes away.
    static const WspaceInfoData* const record = [] {
        auto* r = new WspaceInfoData;
        r->updateHash();
        r->ref.ref(); // never freed
        return r;
    }();
    return record;
}
} // namespace

WspaceInfo::WspaceInfo() : d(defaultWspaceInfo())
{
}

WspaceInfo::operator bool() const
{
    // Compares addresses, not contents: a filled record holding just the default values still
    // converts to true, although it compares equal to the default.
    return d.data() != defaultWspaceInfo();
}

const QString& unknownUserName()
{
    static const QString name(5, QChar(0x2027));
    return name;
}

QString humanReadableDataSize(qint64 bytes)
{
    const char* suffix;
    int shift;
    if (bytes < 1024) {
        suffix = " bytes";
        shift = 0;
    } else if (bytes <= 1048575) {
        suffix = " kb";
        shift = 10;
    } else if (bytes < 1073741824) {
        suffix = " mb";
        shift = 20;
    } else {
        suffix = " gb";
        shift = 30;
    }
    // The shift rounds down: 1536 gives "1 kb" and 1048575 gives "1023 kb", while 1048576 gives "1
    // mb". Negative sizes take the bytes branch.
    return QString::number(double(bytes >> shift), 'f', 0) + QLatin1String(suffix);
}

void escapeAmpToDoubleAmp(QString& text)
{
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString escapedAmpToDoubleAmp(QString&& text)
{
    QString out = std::move(text);
    // A moved-from string has no specified value, so the caller's string is emptied explicitly.
    text = QString();
    escapeAmpToDoubleAmp(out);
    return out;
}

} // namespace Sk

bool kiv::unordered_remove_one_assign(QVector<SkId>& list, const SkId& id)
{
    // Only the first match goes; later duplicates stay. Removing b from [a, b, c, d] leaves [a, d,
    // c], so callers must not rely on order.
    const int i = list.indexOf(id);
    if (i < 0)
        return false;
    unordered_remove_at_assign(list, i);
    return true;
}
