// The relay registry: registration rules of every relay kind, dispatch that
// survives callbacks destroying or re-aiming handles, the packed unread
// queries, image arrivals, and handles that outlive the manager.
#include "support/SkTestWorld.h"

#include "slack/model/SkManagerPriv.h"

#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <algorithm>
#include <memory>
#include <vector>

namespace tst_sk_relay {
namespace {

using namespace SkMngImpl;
using SkRelayImpl::maps;

namespace {

const SkWorld kLoneWorld = 0x5151;

// What the callbacks of one test saw and do.
struct Log {
    std::vector<std::unique_ptr<Sk::Relay::OwnThreads>> own;
    std::vector<std::unique_ptr<Sk::Relay::WorldCue>> cues;
    QVector<int> calls; // index of each handle called, in order
    QVector<int> props;
    enum Action { Nothing, DestroyNext, ReRegisterSelf } action = Nothing;
    const void* lastDb = nullptr;
};
Log* g_log = nullptr;

template <typename Handles, typename H>
int indexOf(const Handles& hs, const H* h)
{
    for (size_t i = 0; i < hs.size(); ++i) {
        if (hs[i].get() == h)
            return int(i);
    }
    return -1;
}

void onOwn(Sk::Relay::OwnThreads* r, Sk::Relay::OwnThreads::Props props)
{
    const int i = indexOf(g_log->own, r);
    g_log->calls << i;
    g_log->props << props;
    if (g_log->action == Log::DestroyNext && i + 1 < int(g_log->own.size()))
        g_log->own[size_t(i) + 1].reset();
    if (g_log->action == Log::ReRegisterSelf) {
        const SkWorld w = r->world();
        r->setWorld(0);
        r->setWorld(w);
    }
}

void onCue(Sk::Relay::WorldCue* r, const Sk::Cue::Bundle&)
{
    const int i = indexOf(g_log->cues, r);
    g_log->calls << i;
    if (g_log->action == Log::DestroyNext && i + 1 < int(g_log->cues.size()))
        g_log->cues[size_t(i) + 1].reset();
    if (g_log->action == Log::ReRegisterSelf)
        r->set(r->world(), onCue);
}

void onDb(Sk::Relay::WorldDb* r, const Sk::DbConnRef&, const SkCacheRef&)
{
    g_log->lastDb = r;
    g_log->calls << 0;
}

void onChansList(Sk::Relay::ChansListChg*)
{
}
void onEmojis(Sk::Relay::CustEmojisChg*)
{
}
void onTopLevel(Sk::Relay::TopLevelUnreads*, Sk::Relay::TopLevelUnreads::Props props)
{
    g_log->props << props;
}

struct Arrival {
    int calls = 0;
    SharedImage image;
};
void onArrival(void* context, const SharedImage& image)
{
    auto* a = static_cast<Arrival*>(context);
    ++a->calls;
    a->image = image;
}

void dispatchKind(int kind, SkWorld w)
{
    if (kind == 0) {
        dispatchOwnThreadsObsCallbacks(UsesGM(), w, 2);
    } else {
        dispatchWorldCue(UsesGM(), w, Sk::Cue::Bundle());
    }
}

void addHandles(Log& log, int kind, SkWorld w, int n)
{
    for (int i = 0; i < n; ++i) {
        if (kind == 0) {
            log.own.emplace_back(new Sk::Relay::OwnThreads);
            log.own.back()->setCallback(onOwn);
            log.own.back()->setWorld(w);
        } else {
            log.cues.emplace_back(new Sk::Relay::WorldCue);
            log.cues.back()->set(w, onCue);
        }
    }
}

// Keys given in ascending order compare so, pairwise, and a store's index
// walks them in that order whatever the order of insertion.
template <typename K>
bool ascending(const std::vector<K>& keys)
{
    for (size_t i = 0; i < keys.size(); ++i) {
        for (size_t j = 0; j < keys.size(); ++j) {
            if ((keys[i] < keys[j]) != (i < j))
                return false;
        }
    }
    RelayUtil::MapGenStore<K, void*> store;
    for (size_t i = keys.size(); i-- > 0;)
        store.insert(keys[i], nullptr);
    size_t i = 0;
    for (const auto& entry : store.index()) {
        if (!(entry.first == keys[i++]))
            return false;
    }
    return i == keys.size();
}

// An avatar arrival's receivers: its context is the index of the
// registration; one of them removes the registration after it.
struct AvatarRegs {
    SkRelayImpl::RelayMaps* maps = nullptr;
    std::vector<SkRelayImpl::WorldUserAvKey> keys;
    std::vector<quint32> regSlots;
    QVector<int> calls;
    int removesNext = -1;
};
AvatarRegs* g_avatars = nullptr;
void onAvatarReg(void* context, const SharedImage&)
{
    const int i = int(reinterpret_cast<quintptr>(context));
    g_avatars->calls << i;
    if (i == g_avatars->removesNext) {
        g_avatars->maps->userAvatars.remove(g_avatars->keys[size_t(i) + 1], g_avatars->regSlots[size_t(i) + 1]);
        g_avatars->regSlots[size_t(i) + 1] = SkRelayImpl::NoSlot;
    }
}

template <typename K, typename V>
int registered(const RelayUtil::MapGenStore<K, V>& store, const K& key)
{
    return int(std::distance(store.lower_bound(key), store.upper_bound(key)));
}

} // namespace

class TestSkRelay : public QObject {
    Q_OBJECT
private slots:
    void dispatchSkipsHandlesChangedByCallbacks_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("action");
        QTest::addColumn<QVector<int>>("calls");
        QTest::newRow("own threads, destroy next") << 0 << int(Log::DestroyNext) << QVector<int>{0, 2};
        QTest::newRow("cue, destroy next") << 1 << int(Log::DestroyNext) << QVector<int>{0, 2};
        QTest::newRow("own threads, re-register self") << 0 << int(Log::ReRegisterSelf) << QVector<int>{0, 1, 2};
        QTest::newRow("cue, re-register self") << 1 << int(Log::ReRegisterSelf) << QVector<int>{0, 1, 2};
    }
    void dispatchSkipsHandlesChangedByCallbacks()
    {
        QFETCH(int, kind);
        QFETCH(int, action);
        QFETCH(QVector<int>, calls);
        SkTestWorld tw;
        QVERIFY(tw.start());
        Log log;
        g_log = &log;
        addHandles(log, kind, kLoneWorld, 3);
        addHandles(log, kind, kLoneWorld + 1, 1); // another key: never called
        log.action = Log::Action(action);
        dispatchKind(kind, kLoneWorld);
        QCOMPARE(log.calls, calls);
        // Re-registered handles are called once per dispatch, and again in the next.
        log.calls.clear();
        log.action = Log::Nothing;
        dispatchKind(kind, kLoneWorld);
        QCOMPARE(log.calls.size(), action == Log::DestroyNext ? 2 : 3);
        g_log = nullptr;
    }

    // A handle that re-registers under its own key gets its old slot back
    // with a new generation, so the running dispatch does not reach it again.
    void reRegisteredSlotIsReusedWithNewGeneration()
    {
        SkTestWorld tw;
        QVERIFY(tw.start());
        Log log;
        g_log = &log;
        addHandles(log, 0, kLoneWorld, 1);
        const auto before = maps()->ownThreads.snapshot(kLoneWorld);
        log.action = Log::ReRegisterSelf;
        dispatchKind(0, kLoneWorld);
        const auto after = maps()->ownThreads.snapshot(kLoneWorld);
        QCOMPARE(log.calls, QVector<int>{0});
        QCOMPARE(after.size(), 1);
        QCOMPARE(after[0].slot, before[0].slot);
        QCOMPARE(after[0].generation, quint16(before[0].generation + 1));
        g_log = nullptr;
    }

    // The quick "nothing under this key" answer of the observer stores stays
    // exact through growth and removals in any order, duplicates included.
    void keyPresenceFollowsRegistrations()
    {
        using Key = SkRelayImpl::InWorld<SkId>;
        RelayUtil::MapGenStore<Key, int> store;
        const auto keyOf = [](int i) { return Key{SkWorld(1 + i % 3), SkId(0x7100000000ull + quint64(i / 3))}; };
        constexpr int n = 300;
        std::vector<std::pair<Key, quint32>> regs;
        for (int i = 0; i < n; ++i) {
            regs.push_back({keyOf(i), store.insert(keyOf(i), i)});
            if (i % 7 == 0)
                regs.push_back({keyOf(i), store.insert(keyOf(i), i)});
        }
        const auto check = [&] {
            for (int i = 0; i < n + 20; ++i) {
                const Key k = keyOf(i);
                const bool held = std::any_of(regs.begin(), regs.end(), [&](const auto& r) { return r.first == k; });
                if (store.mayContain(k) != held)
                    return false;
            }
            return true;
        };
        QVERIFY(check());
        // Every third registration, then the rest from the back.
        for (size_t i = 0; i < regs.size();) {
            store.remove(regs[i].first, regs[i].second);
            regs.erase(regs.begin() + long(i));
            i += 2;
        }
        QVERIFY(check());
        while (!regs.empty()) {
            store.remove(regs.back().first, regs.back().second);
            regs.pop_back();
            if (regs.size() % 50 == 0)
                QVERIFY(check());
        }
        QVERIFY(!store.mayContain(keyOf(0)));
    }

    void unchangedArgumentsKeepOrRenewRegistration_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("kept");
        QTest::newRow("custom emojis") << QStringLiteral("emojis") << true;
        QTest::newRow("top-level unreads") << QStringLiteral("unreads") << true;
        QTest::newRow("own threads") << QStringLiteral("own") << true;
        QTest::newRow("channel list") << QStringLiteral("chans") << false;
        QTest::newRow("database") << QStringLiteral("db") << false;
        QTest::newRow("cue") << QStringLiteral("cue") << false;
    }
    void unchangedArgumentsKeepOrRenewRegistration()
    {
        QFETCH(QString, kind);
        QFETCH(bool, kept);
        SkTestWorld tw;
        QVERIFY(tw.start());
        const SkWorld w = kLoneWorld;
        SkRelayImpl::RelayMaps* m = maps();
        bool current = false;
        const auto check = [&](auto& store, auto&& setAgain) {
            const auto snap = store.snapshot(w);
            QCOMPARE(snap.size(), 1);
            setAgain();
            current = store.stillCurrent(snap[0]);
            QCOMPARE(registered(store, w), 1);
        };
        Sk::Relay::CustEmojisChg emojis;
        Sk::Relay::TopLevelUnreads unreads;
        Sk::Relay::OwnThreads own;
        Sk::Relay::ChansListChg chans;
        Sk::Relay::WorldDb db;
        Sk::Relay::WorldCue cue;
        if (kind == QLatin1String("emojis")) {
            emojis.set(w, onEmojis);
            check(m->custEmojisChgs, [&] { emojis.set(w, onEmojis); });
        } else if (kind == QLatin1String("unreads")) {
            unreads.setParams(w, 3);
            check(m->topLevelUnreads, [&] { unreads.setParams(w, 3); });
        } else if (kind == QLatin1String("own")) {
            own.setWorld(w);
            check(m->ownThreads, [&] { own.setWorld(w); });
        } else if (kind == QLatin1String("chans")) {
            chans.set(w, onChansList);
            check(m->chansListChgs, [&] { chans.set(w, onChansList); });
        } else if (kind == QLatin1String("db")) {
            db.set(w, onDb);
            check(m->worldDbs, [&] { db.set(w, onDb); });
        } else {
            cue.set(w, onCue);
            check(m->worldCues, [&] { cue.set(w, onCue); });
        }
        QCOMPARE(current, kept);
    }

    // Incomplete keys and null callbacks leave a relay unregistered.
    void incompleteParamsStayUnregistered()
    {
        SkTestWorld tw;
        QVERIFY(tw.start());
        const SkWorld w = kLoneWorld;
        SkRelayImpl::RelayMaps* m = maps();
        Sk::Relay::TopLevelUnreads unreads;
        unreads.setParams(w, 0);
        Sk::Relay::WorldCue cue;
        cue.set(w, nullptr);
        Sk::Relay::WorldDb db;
        db.set(w, nullptr);
        Sk::Relay::OwnThreads own;
        own.setWorld(0);
        Sk::Obs::World obs;
        obs.setParams(w, 0);
        QCOMPARE(registered(m->topLevelUnreads, w), 0);
        QCOMPARE(registered(m->worldCues, w), 0);
        QCOMPARE(registered(m->worldDbs, w), 0);
        QCOMPARE(registered(m->worlds, w), 0);
        QCOMPARE(m->ownThreads.size(), size_t(0));
        QCOMPARE(db.world(), w);
        // Dispatch finds nothing to call.
        dispatchWorldDb(UsesGM(), w, Sk::DbConnRef(), SkCacheRef());
        dispatchWorldCue(UsesGM(), w, Sk::Cue::Bundle());
    }

    void topLevelUnreadsByProps()
    {
        SkTestWorld tw;
        const SkWorld w = tw.startWithWorld();
        QVERIFY(w);
        FullSession* s = getSessionForWorld(w);
        Log log;
        g_log = &log;
        Sk::Relay::TopLevelUnreads threadsOnly;
        threadsOnly.setCallback(onTopLevel);
        threadsOnly.setParams(w, 2);
        dispatchTopLevelUnreads(UsesGM(), s, 1);
        QVERIFY(log.props.isEmpty());
        dispatchTopLevelUnreads(UsesGM(), s, 3);
        QCOMPARE(log.props, QVector<int>{2});
        Sk::Relay::TopLevelUnreads both;
        both.setCallback(onTopLevel);
        both.setParams(w, 3);
        log.props.clear();
        dispatchTopLevelUnreads(UsesGM(), s, 1);
        QCOMPARE(log.props, QVector<int>{1});
        g_log = nullptr;
    }

    void packedUnreads_data()
    {
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("asThread");
        QTest::addColumn<quint32>("unread");
        QTest::addColumn<bool>("plus");
        QTest::addColumn<quint32>("packed");
        QTest::newRow("muted channel with unreads") << true << false << 5u << false << 0x80000000u;
        QTest::newRow("same entry as a thread") << true << true << 5u << false << 0x80000005u;
        QTest::newRow("channel with plus") << false << false << 5u << true << 0xC0000005u;
        QTest::newRow("muted, no unreads, plus") << true << false << 0u << true << 0xC0000000u;
        QTest::newRow("count above 30 bits") << false << false << 0x40000001u << false << 0x80000001u;
    }
    void packedUnreads()
    {
        QFETCH(bool, muted);
        QFETCH(bool, asThread);
        QFETCH(quint32, unread);
        QFETCH(bool, plus);
        QFETCH(quint32, packed);
        SkTestWorld tw;
        const SkWorld w = tw.startWithWorld();
        QVERIFY(w);
        FullSession* s = getSessionForWorld(w);
        const SkId c1 = SkId::literal("C1");
        const SkTs thread = asThread ? SkTs::fromSecsSinceEpoch(1700000000, 5) : SkTs();
        ChanReadInfo& info = s->readInfos[Sk::HistKey{c1, thread}];
        info.unreadCount = unread;
        info.mentions = plus ? ChanReadInfo::HasPlus : 0;
        if (muted)
            s->cache->setMutedChans({c1});
        Sk::Relay::TopLevelUnreads relay;
        relay.setParams(w, 1);
        QCOMPARE(relay.queryChanThread(c1, thread), packed);
        if (!asThread)
            QCOMPARE(relay.queryChan(c1), packed);
        QCOMPARE(relay.queryChan(SkId::literal("C2")), 0u); // no entry
    }

    void subscribedThreadSummary()
    {
        SkTestWorld tw;
        const SkWorld w = tw.startWithWorld();
        QVERIFY(w);
        FullSession* s = getSessionForWorld(w);
        Sk::Relay::TopLevelUnreads relay;
        relay.setParams(w, 2);
        QCOMPARE(relay.topLevelThreads(), 0x80000000u);
        s->subscrThreadsUnread = 3;
        s->setFlag(FullSession::SubscrThreadsHaveUnread, true);
        QCOMPARE(relay.topLevelThreads(), 0xC0000003u);

        Sk::Relay::OwnThreads own;
        own.setWorld(w);
        QVERIFY(!own.isFetching());
        s->setFlag(FullSession::OwnThreadsFetching, true);
        QVERIFY(own.isFetching());
    }

    void queriesWithoutSession()
    {
        SkTestWorld tw;
        QVERIFY(tw.start());
        for (const SkWorld w : {SkWorld(0), kLoneWorld}) {
            Sk::Relay::TopLevelUnreads relay;
            relay.setParams(w, 3);
            QCOMPARE(relay.queryChan(SkId::literal("C1")), 0u);
            QCOMPARE(relay.queryChanThread(SkId::literal("C1"), SkTs::fromSecsSinceEpoch(1, 0)), 0u);
            QCOMPARE(relay.topLevelThreads(), 0u);
            Sk::Relay::OwnThreads own;
            own.setWorld(w);
            QVERIFY(!own.isFetching());
        }
    }

    // A moved database relay is called with the address of its new owner.
    void movedWorldDbKeepsRegistration()
    {
        SkTestWorld tw;
        QVERIFY(tw.start());
        Log log;
        g_log = &log;
        Sk::Relay::WorldDb a;
        a.set(kLoneWorld, onDb);
        Sk::Relay::WorldDb b(std::move(a));
        QCOMPARE(a.world(), SkWorld(0));
        dispatchWorldDb(UsesGM(), kLoneWorld, Sk::DbConnRef(), SkCacheRef());
        QCOMPARE(log.lastDb, static_cast<const void*>(&b));

        Sk::Relay::WorldDb c;
        c.set(kLoneWorld + 1, onDb);
        c = std::move(b);
        QCOMPARE(c.world(), kLoneWorld);
        QCOMPARE(registered(maps()->worldDbs, kLoneWorld + 1), 0);
        QCOMPARE(registered(maps()->worldDbs, kLoneWorld), 1);
        dispatchWorldDb(UsesGM(), kLoneWorld, Sk::DbConnRef(), SkCacheRef());
        QCOMPARE(log.lastDb, static_cast<const void*>(&c));
        g_log = nullptr;
    }

    // Finished images reach the arrival callbacks of their key only, and
    // only with status 2; avatars go to every world of their team.
    void imageArrivals()
    {
        SkTestWorld tw;
        const SkWorld w = tw.startWithWorld();
        QVERIFY(w);
        SkRelayImpl::RelayMaps* m = maps();
        Arrival icon32, icon32b, icon64, avatar;
        const Sk::TeamIconKey key{w, SkId::literal("T1"), 32};
        quint32 regs[4];
        regs[0] = m->teamIcons.insert(key, onArrival, &icon32);
        regs[1] = m->teamIcons.insert(key, onArrival, &icon32b);
        regs[2] = m->teamIcons.insert(Sk::TeamIconKey{w, SkId::literal("T1"), 64}, onArrival, &icon64);
        const SkRelayImpl::WorldUserAvKey avKey{w, SkId::literal("U2"), 24};
        regs[3] = m->userAvatars.insert(avKey, onArrival, &avatar);

        const SharedImage image(new SharedImageData(QSize(32, 32)));
        SkImageDispenser* disp = g_managerPriv->images;
        emit disp->teamIconFetchFinished(Sk::TeamIconFetchResult{1, key, image});
        QCOMPARE(icon32.calls, 0);
        emit disp->teamIconFetchFinished(Sk::TeamIconFetchResult{2, key, image});
        QCOMPARE(icon32.calls, 1);
        QCOMPARE(icon32b.calls, 1);
        QCOMPARE(icon64.calls, 0);
        QCOMPARE(icon32.image, image);

        // Every world that registered the user at that size, whatever the team.
        Arrival elsewhere, otherSize;
        const SkRelayImpl::WorldUserAvKey elsewhereKey{kLoneWorld, SkId::literal("U2"), 24};
        const SkRelayImpl::WorldUserAvKey otherSizeKey{w, SkId::literal("U2"), 48};
        const quint32 elsewhereSlot = m->userAvatars.insert(elsewhereKey, onArrival, &elsewhere);
        const quint32 otherSizeSlot = m->userAvatars.insert(otherSizeKey, onArrival, &otherSize);
        emit disp->userAvatarFetchFinished(
            Sk::UserAvatarFetchResult{2, SkId::literal("T9"), SkId::literal("U2"), 24, image});
        QCOMPARE(avatar.calls, 1);
        QCOMPARE(elsewhere.calls, 1);
        QCOMPARE(otherSize.calls, 0);
        m->userAvatars.remove(elsewhereKey, elsewhereSlot);
        m->userAvatars.remove(otherSizeKey, otherSizeSlot);

        m->teamIcons.remove(key, regs[0]);
        m->teamIcons.remove(key, regs[1]);
        m->teamIcons.remove(Sk::TeamIconKey{w, SkId::literal("T1"), 64}, regs[2]);
        m->userAvatars.remove(avKey, regs[3]);
    }

    // The stores' keys order field by field: worlds, ids and timestamps as
    // unsigned values, sizes signed, emoji URLs bytewise.
    void keyOrder()
    {
        using SkRelayImpl::InWorld;
        using SkRelayImpl::WorldUserAvKey;
        const SkId lo = SkId::literal("C1");
        const SkId hi{~quint64(0)};
        const SkTs t1 = SkTs::fromSecsSinceEpoch(1700000000, 1);
        QVERIFY(ascending<InWorld<SkId>>({{1, lo}, {1, hi}, {2, SkId()}, {~quint64(0), lo}}));
        QVERIFY(ascending<InWorld<Sk::HistKey>>(
            {{1, {lo, SkTs()}}, {1, {lo, t1}}, {1, {hi, SkTs()}}, {2, {SkId(), SkTs()}}}));
        QVERIFY(ascending<Sk::TeamIconKey>({{1, lo, -1}, {1, lo, 0}, {1, lo, 32}, {1, hi, -5}, {2, SkId(), 0}}));
        QVERIFY(ascending<WorldUserAvKey>({{1, lo, 32}, {1, lo, 48}, {1, hi, 16}, {2, lo, 16}, {~quint64(0), lo, -1}}));
        QVERIFY(ascending<Sk::CustEmojiImgKey>(
            {{QByteArray(), 16}, {"a", 16}, {"a", 32}, {"ab", -1}, {"b", 0}, {"\x80", 0}, {"\xff", 16}}));
    }

    // An avatar reaches every world that registered its user at its size,
    // whatever the team; the walk jumps from world to world; a receiver
    // removed by an earlier one's callback is skipped; a status other than
    // 2 reaches nobody.
    void avatarsAcrossWorlds()
    {
        SkTestWorld tw;
        QVERIFY(tw.start());
        AvatarRegs regs;
        g_avatars = &regs;
        regs.maps = maps();
        const SkId u = SkId::literal("U2"), v = SkId::literal("U3");
        regs.keys = {{1, u, 32}, {1, u, 48}, {1, v, 32}, {2, v, 32}, {2, u, 32}, {3, u, 32}, {3, u, 32}, {3, u, 16}};
        for (size_t i = 0; i < regs.keys.size(); ++i)
            regs.regSlots.push_back(maps()->userAvatars.insert(regs.keys[i], onAvatarReg, reinterpret_cast<void*>(i)));
        SkImageDispenser* disp = g_managerPriv->images;
        const SharedImage image(new SharedImageData(QSize(32, 32)));
        for (const int status : {0, 1, 3})
            emit disp->userAvatarFetchFinished(Sk::UserAvatarFetchResult{status, SkId::literal("T1"), u, 32, image});
        QVERIFY(regs.calls.isEmpty());
        emit disp->userAvatarFetchFinished(Sk::UserAvatarFetchResult{2, SkId::literal("T9"), u, 32, image});
        QCOMPARE(regs.calls, (QVector<int>{0, 4, 5, 6}));
        regs.calls.clear();
        regs.removesNext = 5;
        emit disp->userAvatarFetchFinished(Sk::UserAvatarFetchResult{2, SkId::literal("T1"), u, 32, image});
        QCOMPARE(regs.calls, (QVector<int>{0, 4, 5}));
        for (size_t i = 0; i < regs.keys.size(); ++i) {
            if (regs.regSlots[i] != SkRelayImpl::NoSlot)
                maps()->userAvatars.remove(regs.keys[i], regs.regSlots[i]);
        }
        g_avatars = nullptr;
    }

    // Removal finds the entry by id alone; an absent id changes nothing.
    void waitingQueryRemoval()
    {
        absl::btree_map<Sk::OpId, SkQueryImpl::WaitingQuery> table;
        table[5] = SkQueryImpl::WaitingQuery{SkQueryImpl::ChanNameType, nullptr, 1};
        table[9] = SkQueryImpl::WaitingQuery{SkQueryImpl::OpenConvType, nullptr, 2};
        SkQueryImpl::removeWaitingQuery<SkQueryImpl::UserListType>(table, 7);
        QCOMPARE(table.size(), size_t(2));
        // The type is not compared: callers pass their own ids only.
        SkQueryImpl::removeWaitingQuery<SkQueryImpl::UserListType>(table, 5);
        QCOMPARE(table.size(), size_t(1));
        QCOMPARE(table.begin()->first, Sk::OpId(9));
    }

    // Every handle may outlive the manager.
    void handlesOutliveManager()
    {
        SkTestWorld tw;
        QVERIFY(tw.start());
        const SkWorld w = kLoneWorld;
        auto db = std::make_unique<Sk::Relay::WorldDb>();
        auto cue = std::make_unique<Sk::Relay::WorldCue>();
        auto chans = std::make_unique<Sk::Relay::ChansListChg>();
        auto emojis = std::make_unique<Sk::Relay::CustEmojisChg>();
        auto unreads = std::make_unique<Sk::Relay::TopLevelUnreads>();
        auto own = std::make_unique<Sk::Relay::OwnThreads>();
        auto obs = std::make_unique<Sk::Obs::World>();
        db->set(w, onDb);
        cue->set(w, onCue);
        chans->set(w, onChansList);
        emojis->set(w, onEmojis);
        unreads->setParams(w, 3);
        own->setWorld(w);
        obs->setParams(w, 7);
        tw.stopManager();
        QVERIFY(!maps());
        // Re-aiming without a manager registers nothing and touches no store.
        chans->set(w + 1, onChansList);
        unreads->setParams(w + 1, 1);
        own->setWorld(w + 1);
        QCOMPARE(unreads->queryChan(SkId::literal("C1")), 0u);
        db.reset();
        cue.reset();
        chans.reset();
        emojis.reset();
        unreads.reset();
        own.reset();
        obs.reset();
    }
};

MOX_TEST_GUILESS_MAIN(TestSkRelay)

} // namespace
} // namespace tst_sk_relay

#include "tst_sk_relay.moc"
