#include "core/MoxSql.h"
#include "DisChanBuffTestEnv.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisBuffGroupWidget.h"
#include "discord/ui/DisChanBuff.h"
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "support/TestMain.h"
#include <QtCore/QRandomGenerator>
#include <QtTest/QtTest>

#include <map>

namespace tst_dischanbuff_random {
namespace {

constexpr FlakeId Own(10);
constexpr FlakeId Ann(11);
constexpr FlakeId Bob(12);
constexpr FlakeId Cat(13);
constexpr FlakeId Ign(14); // ignored throughout
constexpr FlakeId Guild(100);

const QDateTime T0(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);

bool ignoredInTest(FlakeId user)
{
    return user == Ign;
}

// One shown message of the log as a log opened afresh would group it.
struct Shown {
    FlakeId id;
    FlakeId author;
    qint64 timeMs;
    bool pending;
};

// Seeded sequences of store changes, each told to the log as the client
// tells it (or not at all, as a page of history is), against the grouping
// of the same store counted afresh: after every step, once the event loop
// is idle, every group on screen holds what a fresh log holds at that place.
class TestDisChanBuffRandom : public QObject {
    Q_OBJECT
private:
    QScopedPointer<DisTestEnv> env;
    QScopedPointer<DisStoreFixture> store;
    quint64 m_nextChannel = 400;

    // The run under way.
    QRandomGenerator rng;
    FlakeId chan;
    std::unique_ptr<DisChanBuff> buff;
    qint64 now = 0; // ms after T0 of the newest stored message
    quint32 seq = 0;
    std::map<FlakeId, FlakeId> authorOf;
    QVector<FlakeId> unannounced;
    QVector<FlakeId> pendingNonces;
    QString failure;
    QString step;
    qint64 mostInTurn = 0;

    FlakeId idAtMs(qint64 ms)
    {
        for (;;) {
            const FlakeId id = DisStoreFixture::idAt(T0.addMSecs(ms), ++seq);
            if (!authorOf.count(id))
                return id;
        }
    }

    FlakeId put(qint64 ms, FlakeId author)
    {
        const FlakeId id = idAtMs(ms);
        store->addMessage(id, chan, author, QStringLiteral("m"));
        authorOf[id] = author;
        return id;
    }

    FlakeId append(qint64 gapMs, FlakeId author) { return put(now += gapMs, author); }

    void announce(FlakeId id)
    {
        const FlakeId author = authorOf.at(id);
        emit g_disClient->messageCreated(id, chan, author, FlakeId());
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, id, chan, author));
    }

    FlakeId randomAuthor() { return QVector<FlakeId>{Ann, Bob, Cat}[rng.bounded(3)]; }

    FlakeId randomStored()
    {
        auto it = authorOf.begin();
        std::advance(it, rng.bounded(int(authorOf.size())));
        return it->first;
    }

    // The store's messages as a fresh log shows them, grouped.
    QVector<QVector<Shown>> freshGroups()
    {
        QVector<Shown> seqShown;
        MoxStmt st(store->db(), "select id, author_id from message where channel_id = ? order by id");
        st.bind(1, chan);
        while (st.step()) {
            const FlakeId id = st.colFlake(0);
            const FlakeId author = st.colFlake(1);
            if (!ignoredInTest(author))
                seqShown.append({id, author, qint64(id.toMSecsSinceEpoch_Discord()), false});
        }
        const auto& pending = g_disClient->pendingMessages_hack();
        for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
            if (it->channelId == chan)
                seqShown.append({it.key(), it->userId, it->created, true});
        }
        QVector<QVector<Shown>> groups;
        int place = 0;
        for (int i = 0; i < seqShown.size(); ++i) {
            const Shown& s = seqShown[i];
            const bool close = i > 0 && seqShown[i - 1].author == s.author
                && qAbs(seqShown[i - 1].timeMs - s.timeMs) <= DisChanBuff::GroupGapMs;
            place = close ? place + 1 : 0;
            if (place % DisChanBuff::MaxGroupMessages == 0)
                groups.append(QVector<Shown>());
            groups.last().append(s);
        }
        return groups;
    }

    bool check()
    {
        const QVector<QVector<Shown>> fresh = freshGroups();
        QHash<FlakeId, int> groupOf;
        for (int g = 0; g < fresh.size(); ++g) {
            for (const Shown& s : fresh[g])
                groupOf.insert(s.id, g);
        }
        const auto& pending = g_disClient->pendingMessages_hack();
        QSet<FlakeId> listed;
        int prevGroup = -1;
        DuzView* view = buff->view();
        for (int i = 0; i < view->count(); ++i) {
            const auto* w = static_cast<DisBuffGroupWidget*>(view->itemAt(i).widget);
            QVector<FlakeId> ids;
            for (const auto& entry : w->contents) {
                ids.append(entry.first.id);
                if (listed.contains(entry.first.id))
                    return fail(QStringLiteral("%1 listed twice").arg(entry.first.id.toString()));
                listed.insert(entry.first.id);
                if (entry.first.kind == DisBuffItem::Pending && !pending.contains(entry.first.id))
                    return fail(QStringLiteral("pending %1 listed beside its echo").arg(entry.first.id.toString()));
            }
            if (ids.isEmpty())
                return fail(QStringLiteral("an empty group"));
            const int g = groupOf.value(ids.first(), -1);
            if (g < 0)
                return fail(QStringLiteral("%1 listed, not in the store").arg(ids.first().toString()));
            QVector<FlakeId> want;
            for (const Shown& s : fresh[g])
                want.append(s.id);
            if (ids != want)
                return fail(QStringLiteral("group %1 of %2 lists %3 messages from %4, a fresh log %5 from %6")
                                .arg(i)
                                .arg(view->count())
                                .arg(ids.size())
                                .arg(ids.first().toString())
                                .arg(want.size())
                                .arg(want.first().toString()));
            if (prevGroup >= 0 && g != prevGroup + 1)
                return fail(QStringLiteral("group %1 follows group %2 of a fresh log").arg(g).arg(prevGroup));
            prevGroup = g;
        }
        if (buff->isStuckToEnd() && !fresh.isEmpty() && prevGroup != fresh.size() - 1)
            return fail(QStringLiteral("pinned to the end without the newest group"));
        return true;
    }

    bool fail(const QString& what)
    {
        failure = QStringLiteral("%1: %2").arg(step, what);
        return false;
    }

    // Store steps a turn may take: the per-turn allowance and the rows of
    // the groups it lays out.
    qint64 turnAllowance() const
    {
        return DisChanBuff::PlacesCountedPerTurn
            + qint64(DisChanBuff::MaxGroupMessages) * 3 * (buff->view()->count() + 2);
    }

    bool withinTurn(qint64 stepsBefore, const char* what)
    {
        const qint64 spent = buff->storeSteps() - stepsBefore;
        mostInTurn = qMax(mostInTurn, spent);
        if (spent > turnAllowance())
            return fail(QStringLiteral("%1 store steps in one turn (%2)").arg(spent).arg(QLatin1String(what)));
        return true;
    }

    // Runs `act` as one turn of the event loop, then every turn it queued
    // until the log is idle, each within the allowance.
    template <typename Act>
    bool turn(Act act)
    {
        qint64 before = buff->storeSteps();
        act();
        if (!withinTurn(before, "handling"))
            return false;
        int quiet = 0;
        for (int n = 0; n < 100 && quiet < 3; ++n) {
            before = buff->storeSteps();
            QCoreApplication::processEvents();
            if (!withinTurn(before, "queued"))
                return false;
            quiet = buff->storeSteps() == before ? quiet + 1 : 0;
        }
        if (quiet < 3)
            return fail(QStringLiteral("still reading the store after 100 turns"));
        // Messages stored but not yet told may or may not show.
        return !unannounced.isEmpty() || check();
    }

    void retire(FlakeId nonce)
    {
        g_disClient->pendingMessages_hack().remove(nonce);
        pendingNonces.removeAll(nonce);
    }

    // One random step; false on the first fault found.
    bool randomStep(bool* floodDone)
    {
        const int r = rng.bounded(100);
        if (r < 18) {
            step = QStringLiteral("append");
            const int n = rng.bounded(1, 5);
            FlakeId author = randomAuthor();
            QVector<FlakeId> ids;
            for (int i = 0; i < n; ++i) {
                if (rng.bounded(3) == 0)
                    author = randomAuthor();
                ids.append(append(rng.bounded(4) ? rng.bounded(1000, 60000) : rng.bounded(60000, 600000), author));
            }
            return turn([&] {
                for (FlakeId id : ids)
                    announce(id);
            });
        }
        if (r < 36) {
            // Stored before the first is told: the layouts that causes see
            // them all; the rest is told over the next turns.
            const bool longRun = rng.bounded(8) == 0;
            step = longRun ? QStringLiteral("a long run stored ahead") : QStringLiteral("stored ahead");
            const int n = longRun ? 6000 : rng.bounded(5, 150);
            const FlakeId author = randomAuthor();
            store->exec("begin");
            for (int i = 0; i < n; ++i)
                unannounced.append(
                    append(rng.bounded(500, 3000), longRun || rng.bounded(10) ? author : randomAuthor()));
            store->exec("commit");
            while (!unannounced.isEmpty()) {
                const QVector<FlakeId> ids = unannounced.mid(0, rng.bounded(1, unannounced.size() + 1));
                unannounced.remove(0, ids.size());
                if (!turn([&] {
                        for (FlakeId id : ids)
                            announce(id);
                    }))
                    return false;
            }
            return true;
        }
        if (r < 44) {
            // Late, or inside a group on screen: joining a run, or splitting it.
            const bool inListed = rng.bounded(2) && buff->view()->count() > 0;
            qint64 ms = rng.bounded(int(now) + 1);
            FlakeId author = randomAuthor();
            if (inListed) {
                const auto* w = static_cast<DisBuffGroupWidget*>(
                    buff->view()->itemAt(rng.bounded(buff->view()->count())).widget);
                const int k = rng.bounded(qMax(1, int(w->contents.size()) - 1));
                const DisBuffItem a = w->contents[size_t(k)].first;
                const DisBuffItem b = k + 1 < int(w->contents.size()) ? w->contents[size_t(k) + 1].first : a;
                if (a.kind != DisBuffItem::Stored || b.kind != DisBuffItem::Stored)
                    return true;
                ms = (a.timeMs + b.timeMs) / 2 - T0.toMSecsSinceEpoch();
                author = rng.bounded(2) ? a.authorId : (a.authorId == Ann ? Bob : Ann);
            }
            step = inListed ? QStringLiteral("inside a listed group") : QStringLiteral("late");
            const FlakeId id = put(ms, author);
            return turn([&] { announce(id); });
        }
        if (r < 49) {
            step = QStringLiteral("a history page filling gaps");
            const int n = rng.bounded(1, 30);
            const FlakeId author = randomAuthor();
            const qint64 at = rng.bounded(int(now) + 1);
            for (int i = 0; i < n; ++i)
                put(at + i * rng.bounded(1, 30000), rng.bounded(4) ? author : randomAuthor());
            return turn([&] { emit g_disClient->channelHistoryFetched(chan); });
        }
        if (r < 54) {
            step = QStringLiteral("edit");
            const FlakeId id = randomStored();
            store->addMessage(id, chan, authorOf.at(id), QStringLiteral("edited"), 0, false,
                T0.toMSecsSinceEpoch() + now);
            return turn([&] { emit g_disClient->messageCreated(id, chan, authorOf.at(id), FlakeId()); });
        }
        if (r < 58) {
            step = QStringLiteral("delete");
            DisChangeBuilder changes;
            for (int i = rng.bounded(1, 6); i > 0; --i) {
                const FlakeId id = randomStored();
                store->addMessage(id, chan, authorOf.at(id), QStringLiteral("m"), 0, true);
                changes.add(DisChange::MessageDeleted, id, chan);
            }
            return turn([&] { emit g_disClient->disChanges(changes); });
        }
        if (r < 65) {
            step = QStringLiteral("own send");
            const FlakeId nonce(DisStoreFixture::idAt(T0.addMSecs(now + 1)).value() + 7 + pendingNonces.size());
            g_disClient->pendingMessages_hack().insert(nonce,
                DisPendingMsg{Own, chan, T0.toMSecsSinceEpoch() + now + 1, QStringLiteral("sending"), false});
            pendingNonces.append(nonce);
            return turn([&] {
                emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, nonce, chan, Own));
            });
        }
        if (r < 73 && !pendingNonces.isEmpty()) {
            const FlakeId nonce = pendingNonces.first();
            const FlakeId echo = append(rng.bounded(100, 5000), Own);
            const bool storedAhead = rng.bounded(2);
            step = storedAhead ? QStringLiteral("echo laid out before it is told") : QStringLiteral("echo");
            if (storedAhead) {
                // Something else told meanwhile lays the echo out beside its copy.
                const FlakeId other = append(rng.bounded(100, 5000), randomAuthor());
                if (!turn([&] { announce(other); }))
                    return false;
            }
            return turn([&] {
                retire(nonce);
                emit g_disClient->messageCreated(echo, chan, Own, nonce);
                emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, echo, chan, Own));
            });
        }
        if (r < 77 && !pendingNonces.isEmpty()) {
            const FlakeId nonce = pendingNonces.last();
            auto& map = g_disClient->pendingMessages_hack();
            if (!map.value(nonce).failed) {
                step = QStringLiteral("send failed");
                map[nonce].failed = true;
                return true;
            }
            step = QStringLiteral("failed send cancelled");
            return turn([&] {
                retire(nonce);
                emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageDeleted, nonce, chan));
            });
        }
        if (r < 79 && !*floodDone) {
            step = QStringLiteral("2,500 ignored rows, then one shown");
            *floodDone = true;
            const FlakeId author = randomAuthor();
            const FlakeId before = append(1000, author);
            QVector<FlakeId> flood;
            store->exec("begin");
            for (int i = 0; i < 2500; ++i)
                flood.append(append(40, Ign));
            store->exec("commit");
            const FlakeId after = append(1000, author);
            if (!turn([&] { announce(before); }))
                return false;
            return turn([&] {
                for (FlakeId id : flood)
                    announce(id);
                announce(after);
            });
        }
        if (r < 93) {
            const int kind = rng.bounded(5);
            step = kind == 4 ? QStringLiteral("scroll to the end") : QStringLiteral("scroll");
            const int delta = kind == 4 ? 0 : (kind < 3 ? 1 : -1) * rng.bounded(40, 1500);
            return turn([&] {
                if (kind == 4)
                    buff->scrollEnd();
                else
                    buff->updateViewWithDelta(delta);
            });
        }
        step = QStringLiteral("history fetched again");
        return turn([&] { emit g_disClient->channelHistoryFetched(chan); });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(DisChanBuffTestEnv::start(env, store));
        store->addUser(Own, QStringLiteral("me"));
        store->addUser(Ann, QStringLiteral("ann"));
        store->addUser(Bob, QStringLiteral("bob"));
        store->addUser(Cat, QStringLiteral("cat"));
        store->addUser(Ign, QStringLiteral("spam"));
        store->addGuild(Guild, QStringLiteral("guild"));
        DisChanBuffHooks::isUserIgnored = ignoredInTest;
    }

    void cleanupTestCase() { DisChanBuffTestEnv::stop(env, store); }

    void randomChanges_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 8; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void randomChanges()
    {
        QFETCH(quint32, seed);
        rng.seed(seed);
        chan = FlakeId(m_nextChannel++);
        store->addGuildTextChannel(Guild, chan, QStringLiteral("c%1").arg(chan.value()));
        now = 0;
        authorOf.clear();
        unannounced.clear();
        pendingNonces.clear();
        g_disClient->pendingMessages_hack().clear();
        failure.clear();
        mostInTurn = 0;
        store->exec("begin");
        for (int i = 0; i < 200; ++i)
            append(rng.bounded(3) ? rng.bounded(1000, 90000) : rng.bounded(90000, 900000),
                i % 7 < 4 ? Ann : randomAuthor());
        store->exec("commit");

        buff.reset(new DisChanBuff);
        buff->resize(500, 600);
        buff->show();
        QVERIFY(QTest::qWaitForWindowExposed(buff.get()));
        // The first layout of a freshly opened channel may walk its newest run.
        buff->setChannelId(chan);
        step = QStringLiteral("open");
        QVERIFY2(turn([] {}), qPrintable(failure));

        bool floodDone = false;
        for (int n = 0; n < 60; ++n) {
            if (qEnvironmentVariableIsSet("MOX_TRACE_STEPS"))
                qDebug() << n << step << buff->isStuckToEnd() << unannounced.size();
            if (!randomStep(&floodDone))
                QFAIL(qPrintable(QStringLiteral("seed %1, step %2, %3").arg(seed).arg(n).arg(failure)));
        }
        // Told everything at last, pinned to the end.
        step = QStringLiteral("the rest told");
        const QVector<FlakeId> rest = unannounced;
        unannounced.clear();
        QVERIFY2(turn([&] {
            for (FlakeId id : rest)
                announce(id);
            buff->scrollEnd();
        }),
            qPrintable(failure));
        buff.reset();
        g_disClient->pendingMessages_hack().clear();
    }
};

MOX_TEST_MAIN(TestDisChanBuffRandom)

} // namespace
} // namespace tst_dischanbuff_random

#include "tst_dischanbuff_random.moc"
