#pragma once

// The small values the session and the model pass between threads: id
// allocators, fetched timestamp ranges, custom emoji, message summaries,
// reactions, workspace settings and a few text helpers.

#include "core/MakeID.h"
#include "core/RangeUtil.h"
#include "core/SkCore.h"
#include "slack/session/SkBup.h"
#include "slack/session/SkJson.h"
#include "slack/session/SkMisc.h"

#include <QtCore/QMetaType>
#include <QtCore/QSharedData>
#include <QtCore/QString>
#include <QtCore/QVarLengthArray>
#include <QtCore/QVector>

class QDebug;

namespace Sk {

using OpId = quint32;      // 0: no operation
using MngSessId = quint32; // 0: none

// Hands out the lowest free id of 1..0xFFFFFFFE; a freed id comes back before
// any higher one. One owner, one thread.
class FreeRangeIds {
public:
    FreeRangeIds() : ids(1, 0xFFFFFFFEu) {}
    // 0 when every id is taken.
    quint32 create();
    // Returns a handed-out id; 0, ids out of range and ids already free are
    // ignored.
    void free(quint32 id);
    // Whether the id is handed out.
    bool isValidId(quint32 id) const { return id != 0 && ids.IsID(id); }

private:
    MakeID ids;
};
using MakeOpId = FreeRangeIds;
using MakeMngSessId = FreeRangeIds;

struct TsRange {
    SkTs first;
    SkTs last;
    bool isNull() const { return first.isNull() || last.isNull(); }
    bool operator==(const TsRange& o) const { return first == o.first && last == o.last; }
};
QDebug operator<<(QDebug d, const TsRange& r);

// Sorted, disjoint ranges; two fit without allocating.
class TsRanges {
public:
    void add(TsRange r);
    bool contains(TsRange r) const;
    int size() const { return ranges.size(); }
    const TsRange& at(int i) const { return ranges.at(i); }

private:
    QVarLengthArray<TsRange, 2> ranges;
};

struct CustEmojiData : QSharedData {
    quint32 hash = 0;
    QString name;
    QString finalAlias;  // the end of the alias chain; empty when not an alias
    QString unicodeText; // when the alias ends at a standard emoji
    QByteArray imageUrl; // empty for an alias
    bool operator==(const CustEmojiData& o) const { return hash == o.hash; }
    bool operator!=(const CustEmojiData& o) const { return hash != o.hash; }
};

// A workspace's custom emoji; null by default.
class CustEmoji {
public:
    enum Type : quint8 { None = 0, UnicodeAlias = 1, Image = 2 };

    CustEmoji() = default;
    static CustEmoji makeWithParams(const QString& name, const QString& finalAlias, const QByteArray& imageUrl,
        const QString& unicodeText);

    explicit operator bool() const { return bool(d); }
    quint8 type() const;
    QString name() const { return d ? d->name : QString(); }
    QString finalAlias() const { return d ? d->finalAlias : QString(); }
    QByteArray imageUrl() const { return d ? d->imageUrl : QByteArray(); }
    QString unicodeText() const { return d ? d->unicodeText : QString(); }
    // The name to react with: the alias's target, else the name.
    QString textForRxn() const;
    quint32 hashCode() const { return d ? d->hash : 0; }

    // The same record, both null, or both set with equal content hashes.
    friend bool operator==(const CustEmoji& a, const CustEmoji& b)
    {
        return a.d == b.d || (a.d && b.d && a.d->hash == b.d->hash);
    }
    friend bool operator!=(const CustEmoji& a, const CustEmoji& b) { return !(a == b); }

private:
    QExplicitlySharedDataPointer<const CustEmojiData> d;
};

// A reaction: the emoji's name as the service gives it, its standard text
// (with any skin tone) when it is a standard emoji, and who reacted.
struct EmojiRxn {
    enum Type : quint8 { None = 0, Custom = 1, Standard = 2, Plain = 3 };

    QString name;
    QString unicodeText;
    QVector<SkId> users;
    int count = 0; // may exceed the listed users
    bool custom = false;

    EmojiRxn() = default;
    EmojiRxn(const QString& name, const QString& unicodeText, const QVector<SkId>& users, int count, bool custom)
        : name(name), unicodeText(unicodeText), users(users), count(count), custom(custom)
    {
    }

    quint8 type() const;
    static EmojiRxn makePlain(const QString& name, const QVector<SkId>& users, int count);
    // "name", "users" and an integer "count" are required; else the empty reaction.
    static EmojiRxn makeFromJs(const SkJs::Obj& o);
};

namespace MsgFlags {
using Type = quint8;
enum : Type { Ephemeral = 1, Pinned = 2 };
}

struct MsgPithData : QSharedData {
    SkId chan;
    SkTs ts;
    SkTs threadTs;
    SkId author;
    QString text;
    QVector<AttachInfo> attaches;
    QVector<TopBup> bups;
    QVector<FileInfo> files;
    QVector<EmojiRxn> rxns;
    QVector<SkId> chansPinnedTo;
    QString permalink;
    int replyCount = 0;
    MsgFlags::Type flags = 0;
};

// A self-contained message summary (pins, mentions, search results); never
// null, the default shares one empty record.
class MsgPith : public SharedRec<MsgPithData> {
public:
    MsgPith() = default;
    static MsgPith make(SkId chan, SkTs ts, SkTs threadTs, SkId author, const QString& text,
        const QVector<AttachInfo>& attaches, const QVector<TopBup>& bups, const QVector<FileInfo>& files,
        const QVector<EmojiRxn>& rxns, const QVector<SkId>& chansPinnedTo, const QString& permalink, int replyCount,
        MsgFlags::Type flags);

    explicit operator bool() const { return !isEmptyRecord(); }
    SkId chan() const { return d->chan; }
    SkTs ts() const { return d->ts; }
    SkTs threadTs() const { return d->threadTs; }
    SkId author() const { return d->author; }
    QString text() const { return d->text; }
    QVector<AttachInfo> attaches() const { return d->attaches; }
    QVector<TopBup> bups() const { return d->bups; }
    QVector<FileInfo> files() const { return d->files; }
    QVector<EmojiRxn> rxns() const { return d->rxns; }
    QVector<SkId> chansPinnedTo() const { return d->chansPinnedTo; }
    QString permalink() const { return d->permalink; }
    int replyCount() const { return d->replyCount; }
    MsgFlags::Type flags() const { return d->flags; }

private:
    using SharedRec::SharedRec;
};

// Permission levels: 1 "ra", 2 "regular", 3 "admin", 4 "owner".
struct WspaceInfoData : QSharedData {
    quint64 hash = 0; // 0 until updateHash()
    quint8 shoutEveryonePermLevel = 2;
    quint8 shoutChanPermLevel = 1;
    quint8 postInGeneralPermLevel = 1;
    bool preferRealNames = false;
    void updateHash();
};

// A workspace's settings; never null, the default shares one record.
class WspaceInfo {
public:
    WspaceInfo();
    // Shares a record filled (and hashed) by its maker.
    explicit WspaceInfo(const WspaceInfoData* filled) : d(filled) {}

    explicit operator bool() const;
    bool operator==(const WspaceInfo& o) const { return d == o.d || d->hash == o.d->hash; }
    bool operator!=(const WspaceInfo& o) const { return !(*this == o); }
    quint8 shoutEveryonePermLevel() const { return d->shoutEveryonePermLevel; }
    quint8 shoutChanPermLevel() const { return d->shoutChanPermLevel; }
    quint8 postInGeneralPermLevel() const { return d->postInGeneralPermLevel; }
    bool preferRealNames() const { return d->preferRealNames; }
    quint64 hash() const { return d->hash; }

private:
    QExplicitlySharedDataPointer<const WspaceInfoData> d;
};

// Shown for a user whose name is not known yet.
const QString& unknownUserName();
QString humanReadableDataSize(qint64 bytes);
// "&" becomes "&&", for labels that take "&" as a mnemonic marker.
void escapeAmpToDoubleAmp(QString& text);
QString escapedAmpToDoubleAmp(QString&& text);

} // namespace Sk

Q_DECLARE_METATYPE(Sk::CustEmoji)

namespace kiv {
// Removes the first `id` by moving the last element into its place; false,
// changing nothing, when it is absent.
bool unordered_remove_one_assign(QVector<SkId>& list, const SkId& id);

// Order-breaking removals in constant time: the last element takes the
// removed one's place, so a walk by index looks at the same index again.
// `element` points into `list`, which is detached first.
template <typename T>
void unordered_remove_iter_swap(QVector<T>& list, T* element)
{
    const int i = int(element - list.constData());
    using std::swap;
    swap(list[i], list.last());
    list.removeLast();
}

template <typename T>
void unordered_remove_at_assign(QVector<T>& list, int index)
{
    list[index] = list.last();
    list.removeLast();
}
} // namespace kiv
