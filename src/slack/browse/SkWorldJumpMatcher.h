#pragma once

#include "core/MakeID.h"
#include "core/RefCounted.h"
#include "core/SkCore.h"
#include "shell/MoxJumpView.h"
#include "slack/session/SkCue.h"

#include <QtCore/QVector>

class SkWorldJumpMatcher;
class SkCacheRef;

namespace Sk {
class DbConnRef;
}

namespace SkWorldJumpMatcherImpl {

class Priv;
struct Vis;

// 0 a free id, 1 a conversation (channel, direct or group message), 2 a
// person without an open direct conversation.
using Kind = quint8;
enum : Kind { FreeKind = 0, ConvKind = 1, UserKind = 2 };

// What an item is: conversations by channel and thread, people by user id.
struct Key {
    Kind kind = FreeKind;
    SkId id;
    SkTs thread; // conversations only

    static Key conv(SkId chan, SkTs thread = SkTs()) { return {ConvKind, chan, thread}; }
    static Key user(SkId user) { return {UserKind, user, SkTs()}; }
};
bool operator==(const Key& a, const Key& b);
inline bool operator!=(const Key& a, const Key& b)
{
    return !(a == b);
}
bool operator<(const Key& a, const Key& b);

struct Entry {
    Kind kind = FreeKind;
    SkId id;
    SkTs thread;
    // The observers behind the row; only while it is on screen.
    Util::RefCounted<Vis> vis;

    Key key() const { return {kind, id, thread}; }
};

// Entries indexed by item id; ids are handed out lowest free first, so the
// vector stays as short as the most items listed at once.
class EntryStore {
public:
    EntryStore();
    ~EntryStore();
    EntryStore(const EntryStore&) = delete;
    EntryStore& operator=(const EntryStore&) = delete;

    // A new entry under the lowest free id.
    MoxJump::ItemId add(const Key& key);
    // Releases the visual, frees the entry and returns its id.
    void destroy(MoxJump::ItemId id);
    // Null for a free or unknown id.
    Entry* live(MoxJump::ItemId id);
    const Entry* live(MoxJump::ItemId id) const;
    // The live entry with that key, or null.
    const Entry* find(const Key& key) const;
    // Vector size: live ids are below it.
    int span() const { return m_entries.size(); }
    MoxJump::ItemId idOf(const Entry* e) const { return MoxJump::ItemId(e - m_entries.constData()); }

private:
    QVector<Entry> m_entries;
    MakeID m_ids;
};

// Reaches into a matcher: tests and the benchmark.
struct Access {
    // As the workspace's database relay does when the connection is (re)made.
    static void setDb(SkWorldJumpMatcher* m, const Sk::DbConnRef& conn, const SkCacheRef& cache);
    static const EntryStore& entries(const SkWorldJumpMatcher* m);
    static bool contextFlag(const SkWorldJumpMatcher* m);
    // As the server searches answer.
    static void chanResults(SkWorldJumpMatcher* m, Sk::Slice<const Sk::Cue::ChanNameResult> results);
    static void userResults(SkWorldJumpMatcher* m, Sk::Slice<const Sk::Cue::UserNameResult> results);
};

} // namespace SkWorldJumpMatcherImpl

// One workspace's rows in one opening of the quick switcher: joined
// channels, open direct and group conversations found by name in the
// session database, then the server's channel and people matches.
class SkWorldJumpMatcher : public MoxJumpMatcher {
    Q_OBJECT
public:
    SkWorldJumpMatcher(SkWorld world, const MoxJump::MatcherCtorParams& params);
    ~SkWorldJumpMatcher() override;

    void setQueryString(const QString& query) override;
    void paintItem(QPainter* painter, const QRegion& region, MoxJump::ItemId item,
        const MoxJump::PaintOptions& options) override;
    int itemHeight(MoxJump::ItemId item) override;
    void activated(MoxJump::ItemId item, const MoxJump::ActivationOpts& options) override;
    void visibleItemsChanged(const QVarLengthArray<unsigned int, 32>& items) override;

    SkWorld world() const;

private:
    friend class SkWorldJumpMatcherImpl::Priv;
    friend struct SkWorldJumpMatcherImpl::Access;
    friend struct SkWorldJumpMatcherImpl::Vis;
    SkWorldJumpMatcherImpl::Priv* d;
};
