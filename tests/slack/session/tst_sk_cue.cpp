// The bundle vocabulary and the pending-operation table: error answers for
// every call and request type, display names, bundles, the worker's table
// and the message text hash.
#include "slack/session/SkWkEvents.h"

#include "support/TestMain.h"
#include <QtCore/QDebug>
#include <QtCore/QTextStream>
#include <QtTest/QtTest>

namespace tst_sk_cue {
namespace {

using namespace SkImpl;
using Sk::Cue::RespError;
using Sk::Cue::RespType;

namespace {

// Puts the text-stream and debug output of a value side by side, split by '|'. QDebug appends a
// space after a value, so Deleted gives "Deleted|Deleted "; a number without a name writes nothing
// to either stream and gives a bare "|".
template <class T>
QString streamed(T v)
{
    QString s;
    {
        QTextStream ts(&s);
        ts << v;
    }
    QString d;
    QDebug(&d) << v;
    return s + QLatin1Char('|') + d;
}

} // namespace

class TestSkCue : public QObject {
    Q_OBJECT
private slots:
    void errorAnswersForEveryType()
    {
        // Indexed by HttpReqType, with the RespType number expected in the answer; type 9, for
        // example, must answer with 22. A new request type needs an entry at its own position,
        // otherwise httpResp[t] reads a wrong number or past the end.
        const int httpResp[] = {1, 3, 2, 4, 5, 14, 15, 16, 17, 22, 18, 19, 20, 21, 23, 24, 25, 26, 27, 28, 29, 30, 31,
            32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 10};
        // Runs one step past the last type: the count itself must give no event, and the table is
        // not read for it.
        for (quint32 t = 0; t <= HttpReqTypeCount; ++t) {
            // The op id changes with the type, 40 for type 0 and 41 for type 1, so an id that is
            // not passed through shows up.
            QScopedPointer<OpRespEvent> e(createHttpReqRespError(40 + t, HttpReqType(t), RespError::TimedOut));
            if (t == HttpReqTypeCount) {
                QVERIFY(!e);
                continue;
            }
            QVERIFY(e);
            QCOMPARE(e->type(), FromWkEventType);
            QCOMPARE(e->kind, FromWkKind::OpResp);
            QCOMPARE(e->pendKind, PendType::HttpReq);
            QCOMPARE(e->callType, t);
            QVERIFY(e->bundle.teams.isEmpty() && e->bundle.users.isEmpty() && e->bundle.chans.isEmpty());
            QVERIFY(e->bundle.events.isEmpty());
            QCOMPARE(e->bundle.resps.count, quint64(1));
            const Sk::Cue::Resp* r = e->bundle.resps[0];
            QCOMPARE(int(r->type), httpResp[t]);
            QCOMPARE(r->error, RespError::TimedOut);
            QCOMPARE(r->opId, Sk::OpId(40 + t));
            if (t == quint32(HttpReqType::DiaglopDescr))
                QVERIFY(!static_cast<const Sk::Cue::DiaglopFetch*>(r)->diaglop);
        }
        // The same mapping for websocket calls, indexed by WsCallType: type 1 answers with
        // response 6.
        const int wsResp[] = {0, 6, 7, 8, 9, 11, 12};
        for (quint32 t = 0; t <= WsCallTypeCount; ++t) {
            QScopedPointer<OpRespEvent> e(createWsCallRespError(9, WsCallType(t), RespError::ConnectionOffline));
            if (t == WsCallTypeCount) {
                QVERIFY(!e);
                continue;
            }
            QCOMPARE(e->pendKind, PendType::WsCall);
            QCOMPARE(int(e->bundle.resps[0]->type), wsResp[t]);
            QCOMPARE(e->bundle.resps[0]->error, RespError::ConnectionOffline);
        }
        // A failed send carries an empty message event of its own, unlisted.
        QScopedPointer<OpRespEvent> send(createWsCallRespError(3, WsCallType::SendMsgLite, RespError::Unknown));
        // The cast relies on the factory building the SendMsgLite specialization for this call
        // type; msgEvent is reached through that class and is not in the bundle's event list.
        const auto& m = static_cast<OpRespWsCallBySpec<WsCallType::SendMsgLite>*>(send.data())->msgEvent;
        QCOMPARE(m.type, Sk::Cue::EventType::Message);
        QCOMPARE(m.kind, Sk::Cue::MsgCudType::Created);
        QVERIFY(m.chan.isNull() && m.user.isNull() && m.ts.isNull() && m.threadTs.isNull() && !m.listedInChan);
        QVERIFY(send->bundle.events.isEmpty());
    }

    void namesAndBundles()
    {
        QCOMPARE(streamed(RespType::SearchMsgs), QStringLiteral("Search Messages|Search Messages "));
        // 45 is one above the highest response number in the tables of the previous test.
        QCOMPARE(streamed(RespType(45)), QStringLiteral("|"));
        QCOMPARE(streamed(Sk::Cue::EventType::MutedChansChanged),
            QStringLiteral("Muted Channels Changed|Muted Channels Changed "));
        QCOMPARE(streamed(Sk::Cue::EventType(17)), QStringLiteral("|"));
        QCOMPARE(streamed(RespError::TimedOut),
            QStringLiteral("Timed Out Waiting for Server Reply|Timed Out Waiting for Server Reply "));
        QCOMPARE(streamed(RespError(7)), QStringLiteral("|"));
        QCOMPARE(streamed(Sk::Cue::MsgCudType::Deleted), QStringLiteral("Deleted|Deleted "));
        QCOMPARE(streamed(Sk::Cue::EmojiRxnType(2)), QStringLiteral("|"));
        QCOMPARE(QString::fromLatin1(httpFetchTypeCstring(HttpReqType::UserInfoQueryFallback)),
            QStringLiteral("UserInfoQueryFallback"));
        QCOMPARE(QString::fromLatin1(httpFetchTypeCstring(HttpReqType(37))), QStringLiteral("<unknown>"));
        // Unlike the numbers above, this is a named enumerator, and its text is still <unknown>.
        QCOMPARE(QString::fromLatin1(pendTypeCstring(PendType::UserPresSub)), QStringLiteral("<unknown>"));

        Sk::Cue::Bundle b;
        QVERIFY(b.isEmpty());
        QScopedPointer<OpRespEvent> e(createHttpReqRespError(1, HttpReqType::DelMsg, RespError::None));
        b.resps = e->bundle.resps;
        QVERIFY(!b.isEmpty());
        b.clear();
        QVERIFY(b.isEmpty());

        // Miscellaneous updates keep the events already listed.
        Sk::Cue::ChanJoinedEvent joined;
        const Sk::Cue::Event* one = &joined;
        b.events = Sk::Slice<const Sk::Cue::Event*>(&one, 1);
        MiscUpdatesData upd;
        upd.users.append({SkId::literal("U1"), 5});
        upd.chans.append({SkId::literal("C1"), Sk::ChanType::Normal});
        upd.chans.append({SkId::literal("D1"), Sk::ChanType::Direct});
        setMiscUpdatesOnBundle(&b, &upd);
        QCOMPARE(b.events.count, quint64(1));
        QCOMPARE(b.users.count, quint64(1));
        QCOMPARE(b.chans.count, quint64(2));
        QCOMPARE(b.teams.count, quint64(0));
        QCOMPARE(b.chans[1].chan, SkId::literal("D1"));
    }

    void pendingTableFindsTheOldestMatch()
    {
        Pend::Container table;
        QObject owner;
        // The return type is spelled out because the two branches return pointers to different
        // classes. Records are handed over as bare pointers; the reference count checked further
        // down shows that the table holds its own reference.
        auto rec = [](WsCallType t) -> PendData* {
            if (t == WsCallType::ChanInfoQuery)
                return new PendWsCallBySpec<WsCallType::ChanInfoQuery>(IdsParams{});
            return new PendWsCallBySpec<WsCallType::ChanUserCountQuery>(ChanParams{});
        };
        auto* web = new PendHttpReqBySpec<HttpReqType::DelMsg>(MsgRefParams{});
        // Op 2 and op 4 share server id 16386, and ops 3 and 5 share 0, so a lookup has to choose:
        // it returns the lower index, 1 and 2. The op ids differ, which makes findByOpId
        // unambiguous.
        table.append(1, 16385, rec(WsCallType::ChanInfoQuery));
        table.append(2, 16386, rec(WsCallType::ChanInfoQuery));
        table.append(3, 0, web);
        table.append(4, 16386, rec(WsCallType::ChanUserCountQuery));
        table.append(5, 0, new PendHttpReqBySpec<HttpReqType::JoinChan>(ChanParams{}));
        table.at(3).rec->timer.start(100000, &owner);
        const int timerId = table.at(3).rec->timer.timerId();

        QCOMPARE(table.findBySrvId(16386).index, 1);
        QCOMPARE(table.findBySrvId(0).index, 2);
        QVERIFY(table.findBySrvId(0).table->at(table.findBySrvId(0)).rec.get() == web);
        QCOMPARE(table.findByOpId(4).index, 3);
        QVERIFY(!table.findByOpId(9).found());
        QCOMPARE(table.findByTimerId(timerId).index, 3);

        // Erasing the middle keeps the order: the next 16386 is the later one.
        PendRef held(table.at(1).rec);
        // The held reference keeps the record of op 2 alive past the erase, so its count can still
        // be read.
        table.erase(table.findByOpId(2));
        QCOMPARE(held->refCount, 1); // only ours is left
        QCOMPARE(table.size(), 4);
        // The table now holds ops 1, 3, 4 and 5. Op 4 moved from index 3 to 2, so an index
        // obtained before an erase must not be used after it.
        QCOMPARE(table.findBySrvId(16386).index, 2);
        QCOMPARE(table.at(table.findBySrvId(16386)).opId, Sk::OpId(4));
        QCOMPARE(table.findByTimerId(timerId).index, 2);
        table.erase(table.findByOpId(4)); // the record dies and its timer stops
        // Uses the id saved earlier, as the record can no longer be asked.
        QVERIFY(!table.findByTimerId(timerId).found());
    }

    void messageTextHash()
    {
        QCOMPARE(hashMsgText_QString(QString()), quint64(0));
        // Pins the hash to a fixed value, so a change to the algorithm fails here even if both
        // hash functions change together.
        QCOMPARE(hashMsgText_QString(QStringLiteral("abc")), quint64(0x591bb2c715e44a7bull));
        // U+1F600 takes two UTF-16 units. The length given to the hash counts units, not
        // characters: with 2 it equals the QString hash, with 1 it covers half of the pair and
        // differs.
        const QString outside = QString::fromUcs4(U"\U0001F600");
        QCOMPARE(outside.size(), 2);
        const char16_t units[] = {char16_t(outside.at(0).unicode()), char16_t(outside.at(1).unicode())};
        QCOMPARE(hashMsgText_QString(outside), hashMsgText_Utf16(units, 2));
        QVERIFY(hashMsgText_QString(outside) != hashMsgText_Utf16(units, 1));
    }
};

MOX_TEST_GUILESS_MAIN(TestSkCue)

} // namespace
} // namespace tst_sk_cue

#include "tst_sk_cue.moc"
