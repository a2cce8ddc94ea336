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
constexpr FlakeId Other(399); // a second channel to switch to

const QDateTime T0(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);

QSet<FlakeId> g_ignored;
bool ignoredInTest(FlakeId user)
{
    return user == Ign || g_ignored.contains(user);
}

// The seeds to run: MOX_CHANBUFF_SEEDS="first-last" runs that range instead
// of the few kept for every run.
QVector<quint32> seedsToRun()
{
    const QByteArray range = qgetenv("MOX_CHANBUFF_SEEDS");
    const QList<QByteArray> ends = range.split('-');
    if (ends.size() == 2 && ends[0].toUInt() > 0 && ends[0].toUInt() <= ends[1].toUInt()) {
        QVector<quint32> out;
        for (quint32 seed = ends[0].toUInt(); seed <= ends[1].toUInt(); ++seed)
            out << seed;
        return out;
    }
    // Among them, seeds that once lost the reading position (110, 136), read
    // a long run in one turn (134) or walked one hidden stretch per group
    // (14).
    return {2, 3, 4, 14, 110, 134, 136};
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
// is idle, every group on screen holds what the store grouped by the rules
// holds at that place, and what a second log opened afresh over the same
// store derives from the group's first message.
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
    bool userScroll = false;
    qint64 mostInTurn = 0;
    // Over every seed run: the most store steps in one turn by kind of step.
    std::map<QString, qint64> mostByKind;
    int checks = 0;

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

    // One whose messages show: the own user when everyone else is ignored.
    FlakeId shownAuthor()
    {
        const FlakeId a = randomAuthor();
        return ignoredInTest(a) ? Own : a;
    }

    FlakeId randomStored()
    {
        if (authorOf.empty())
            return FlakeId();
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
        ++checks;
        return checkAgainstSecondLog();
    }

    // Each listed group against what a log opened afresh over the same store
    // derives from the group's first message.
    bool checkAgainstSecondLog()
    {
        DisChanBuff second;
        second.setChannelId(chan);
        DuzView* view = buff->view();
        for (int i = 0; i < view->count(); ++i) {
            const auto* w = static_cast<DisBuffGroupWidget*>(view->itemAt(i).widget);
            QVector<FlakeId> ids;
            for (const auto& entry : w->contents)
                ids.append(entry.first.id);
            const DisBuffSpan span = second.findSpanContainingItem(w->contents.front().first);
            QVector<FlakeId> want;
            for (DisBuffItem item = span.first; !item.isNull() && want.size() <= DisChanBuff::MaxGroupMessages;
                 item = second.findAdjacentItems(item).after) {
                want.append(item.id);
                if (item.id == span.last.id && item.kind == span.last.kind)
                    break;
            }
            if (ids != want)
                return fail(QStringLiteral("group %1 lists %2 messages from %3, a second log %4 from %5")
                                .arg(i)
                                .arg(ids.size())
                                .arg(ids.first().toString())
                                .arg(want.size())
                                .arg(want.isEmpty() ? QStringLiteral("-") : want.first().toString()));
        }
        return true;
    }

    // The group holding `id`, or else the first shown message after it, is
    // listed: where the reader was reading.
    bool positionKept(FlakeId id)
    {
        const QVector<QVector<Shown>> fresh = freshGroups();
        FlakeId want;
        for (const QVector<Shown>& g : fresh) {
            for (const Shown& s : g) {
                if (!s.pending && !(s.id < id)) {
                    want = s.id;
                    break;
                }
            }
            if (!want.isNull())
                break;
        }
        if (want.isNull())
            return true;
        DuzView* view = buff->view();
        for (int i = 0; i < view->count(); ++i) {
            for (const auto& entry : static_cast<DisBuffGroupWidget*>(view->itemAt(i).widget)->contents) {
                if (entry.first.id == want)
                    return true;
            }
        }
        if (qEnvironmentVariableIsSet("MOX_TRACE_STEPS")) {
            for (int i = 0; i < view->count(); ++i) {
                const auto* w = static_cast<DisBuffGroupWidget*>(view->itemAt(i).widget);
                qDebug() << "listed" << i << view->itemAt(i).offset << w->contents.front().first.id.value()
                         << w->contents.back().first.id.value() << w->contents.size();
            }
            qDebug() << "wanted" << want.value() << "read" << id.value();
        }
        return fail(QStringLiteral("the reading position at %1 was lost (stuck to the end: %2)")
                        .arg(want.toString())
                        .arg(buff->isStuckToEnd()));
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
        qint64& most = mostByKind[step];
        most = qMax(most, spent);
        // The user's own scroll into a long run may read it in one go.
        if (spent > turnAllowance() && !userScroll)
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

    // Rows at random places, not told one by one.
    void storeQuietly(int n)
    {
        const FlakeId author = randomAuthor();
        const qint64 at = rng.bounded(int(now) + 1);
        for (int i = 0; i < n; ++i)
            put(qMin(now, at + i * rng.bounded(1, 30000)), rng.bounded(4) ? author : randomAuthor());
    }

    // The first stored message of the group the reader reads (the second
    // listed), or null while pinned to the end.
    FlakeId readingAt()
    {
        DuzView* view = buff->view();
        if (buff->isStuckToEnd() || view->count() < 2)
            return FlakeId();
        for (const auto& entry : static_cast<DisBuffGroupWidget*>(view->itemAt(1).widget)->contents) {
            if (entry.first.kind == DisBuffItem::Stored)
                return entry.first.id;
        }
        return FlakeId();
    }

    bool echoStep()
    {
        const FlakeId nonce = pendingNonces.first();
        const int kind = rng.bounded(5);
        if (kind == 4) {
            // Its gateway echo belonged to a session that ended: the row
            // comes with a page, before or after the send's answer named it.
            step = QStringLiteral("echo only through a page");
            const FlakeId echo = append(rng.bounded(100, 5000), Own);
            const bool answerFirst = rng.bounded(2);
            auto& map = g_disClient->pendingMessages_hack();
            if (answerFirst)
                map[nonce].messageId = echo;
            if (!turn([&] {
                    g_disClient->retireStoredPendingMessages();
                    emit g_disClient->channelHistoryFetched(chan);
                }))
                return false;
            if (!answerFirst) {
                map[nonce].messageId = echo;
                if (!turn([&] { g_disClient->retireStoredPendingMessages(); }))
                    return false;
            }
            if (map.contains(nonce))
                return fail(QStringLiteral("the pending copy stays beside its stored row"));
            pendingNonces.removeAll(nonce);
            return true;
        }
        const FlakeId echo = append(rng.bounded(100, 5000), Own);
        const bool storedAhead = kind >= 1;
        step = storedAhead ? QStringLiteral("echo laid out before it is told") : QStringLiteral("echo");
        if (storedAhead) {
            // Something else told meanwhile lays the echo out beside its copy.
            const FlakeId other = append(rng.bounded(100, 5000), shownAuthor());
            if (!turn([&] { announce(other); }))
                return false;
        }
        if (kind >= 3 && buff->view()->count() > 1) {
            // The copy scrolled off screen, the echo still listed.
            step = QStringLiteral("echo told while listed, its copy off screen");
            const DuzViewItem last = buff->view()->itemAt(buff->view()->count() - 1);
            userScroll = true;
            if (!turn([&] { buff->updateViewWithDelta(last.height + 10); }))
                return false;
            userScroll = false;
        }
        return turn([&] {
            retire(nonce);
            emit g_disClient->messageCreated(echo, chan, Own, nonce);
            emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, echo, chan, Own));
        });
    }

    // One random step; false on the first fault found.
    bool randomStep(bool* floodDone)
    {
        userScroll = false;
        const int r = rng.bounded(100);
        if (r < 14) {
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
        if (r < 27) {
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
        if (r < 33) {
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
        if (r < 37) {
            const int kind = rng.bounded(3);
            step = kind == 0 ? QStringLiteral("a history page filling gaps")
                : kind == 1  ? QStringLiteral("pinned messages stored")
                             : QStringLiteral("mentions stored");
            storeQuietly(rng.bounded(1, 30));
            return turn([&] {
                if (kind == 0)
                    emit g_disClient->channelHistoryFetched(chan);
                else if (kind == 1)
                    emit g_disClient->channelPinnedMessagesFetched(chan);
                else
                    emit g_disClient->channelMessagesStored(chan);
            });
        }
        if (r < 41 && !authorOf.empty()) {
            step = QStringLiteral("edit");
            const FlakeId id = randomStored();
            store->addMessage(id, chan, authorOf.at(id), QStringLiteral("edited"), 0, false,
                T0.toMSecsSinceEpoch() + now);
            return turn([&] { emit g_disClient->messageCreated(id, chan, authorOf.at(id), FlakeId()); });
        }
        if (r < 44 && !authorOf.empty()) {
            step = QStringLiteral("delete");
            DisChangeBuilder changes;
            for (int i = rng.bounded(1, 6); i > 0; --i) {
                const FlakeId id = randomStored();
                store->addMessage(id, chan, authorOf.at(id), QStringLiteral("m"), 0, true);
                changes.add(DisChange::MessageDeleted, id, chan);
            }
            return turn([&] { emit g_disClient->disChanges(changes); });
        }
        if (r < 50) {
            step = QStringLiteral("own send");
            const FlakeId nonce(DisStoreFixture::idAt(T0.addMSecs(now + 1)).value() + 7 + pendingNonces.size());
            g_disClient->pendingMessages_hack().insert(nonce,
                DisPendingMsg{Own, chan, T0.toMSecsSinceEpoch() + now + 1, QStringLiteral("sending"), false});
            pendingNonces.append(nonce);
            return turn([&] {
                emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::MessageCreated, nonce, chan, Own));
            });
        }
        if (r < 57 && !pendingNonces.isEmpty())
            return echoStep();
        if (r < 60 && !pendingNonces.isEmpty()) {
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
        if (r < 62 && !*floodDone) {
            // At the end of the shown channel, told 256 a turn as the
            // session's inbox hands them over.
            step = QStringLiteral("a trailing flood by an ignored user, told over turns");
            *floodDone = true;
            QVector<FlakeId> flood;
            store->exec("begin");
            for (int i = 0; i < 3000; ++i)
                flood.append(append(40, Ign));
            store->exec("commit");
            for (int i = 0; i < flood.size(); i += 256) {
                if (!turn([&] {
                        for (int k = i; k < qMin(flood.size(), i + 256); ++k)
                            announce(flood[k]);
                    }))
                    return false;
            }
            const FlakeId after = append(1000, randomAuthor());
            return turn([&] { announce(after); });
        }
        if (r < 68) {
            const FlakeId who = randomAuthor();
            const bool on = !g_ignored.contains(who);
            const bool withPreferences = rng.bounded(4) == 0;
            step = on ? QStringLiteral("an author ignored") : QStringLiteral("an author shown again");
            const FlakeId reading = readingAt();
            if (qEnvironmentVariableIsSet("MOX_TRACE_STEPS")) {
                qDebug() << "ignore" << who.value() << on;
                for (int i = 0; i < buff->view()->count(); ++i) {
                    const auto* w = static_cast<DisBuffGroupWidget*>(buff->view()->itemAt(i).widget);
                    qDebug() << "before" << i << buff->view()->itemAt(i).offset << w->contents.front().first.id.value()
                             << w->contents.front().first.authorId.value() << w->contents.size();
                }
            }
            if (!turn([&] {
                    if (on)
                        g_ignored.insert(who);
                    else
                        g_ignored.remove(who);
                    buff->receiveIgnoreListChanged();
                    if (withPreferences)
                        buff->receivePreferencesChanged();
                }))
                return false;
            return reading.isNull() || positionKept(reading);
        }
        if (r < 69) {
            step = QStringLiteral("store reset");
            store->exec(
                QStringLiteral("delete from message where channel_id = %1").arg(chan.value()).toUtf8().constData());
            authorOf.clear();
            return turn([&] {
                DisChanges all;
                all.typeMask = DisChange::AllChangedMask;
                emit g_disClient->disChanges(all);
            });
        }
        if (r < 71) {
            step = QStringLiteral("channel switched away and back");
            buff->setChannelId(Other);
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            buff->setChannelId(chan);
            // The first layout of a freshly opened channel may walk its newest run.
            userScroll = true;
            return turn([] {});
        }
        if (r < 73) {
            step = QStringLiteral("preferences changed");
            return turn([&] { buff->receivePreferencesChanged(); });
        }
        if (r < 93) {
            const int kind = rng.bounded(5);
            step = kind == 4 ? QStringLiteral("scroll to the end") : QStringLiteral("scroll");
            userScroll = true;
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
        store->addGuildTextChannel(Guild, Other, QStringLiteral("other"));
        store->fillMessages(Other, {Ann, Bob}, 30, T0, 60000);
        DisChanBuffHooks::isUserIgnored = ignoredInTest;
    }

    void cleanupTestCase()
    {
        // The figures a long run over many seeds reports.
        if (qEnvironmentVariableIsSet("MOX_CHANBUFF_SEEDS")) {
            qInfo("%d checks; most store steps in one turn by kind of step:", checks);
            for (const auto& k : mostByKind)
                qInfo("  %-55s %lld", qPrintable(k.first), static_cast<long long>(k.second));
        }
        DisChanBuffTestEnv::stop(env, store);
    }

    void randomChanges_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : seedsToRun())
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
        g_ignored.clear();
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
        for (int n = 0; n < 200; ++n) {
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
        g_ignored.clear();
    }
};

MOX_TEST_MAIN(TestDisChanBuffRandom)

} // namespace
} // namespace tst_dischanbuff_random

#include "tst_dischanbuff_random.moc"
