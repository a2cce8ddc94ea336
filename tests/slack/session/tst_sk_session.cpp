// The session facade on a real worker thread: result events turned into
// delegate calls, every public operation reaching the worker as its command
// and answered exactly once, and a teardown that waits instead of killing.
#include "slack/session/SkSession.h"
#include "slack/session/SkSessionTestSeam.h"
#include "slack/session/SkWkEvents.h"

#include "support/EvLogText.h"
#include "support/SkRecordingDelegate.h"

#include "support/TestMain.h"
#include <functional>
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QMutex>
#include <QtCore/QSemaphore>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QtTest>

namespace tst_sk_session {
namespace {

using namespace SkImpl;
using Sk::Cue::RespError;

namespace {

// The fixed ids and times differ from one another, so a swapped pair of arguments shows up in the
// parameter checks. T2 is one second later than T1.
const SkId C1 = SkId::literal("C1");
const SkId U1 = SkId::literal("U1");
const SkTs T1 = SkTs::fromSecsSinceEpoch(1700000000, 1);
const SkTs T2 = SkTs::fromSecsSinceEpoch(1700000001, 2);

// What the worker received, written on its thread.
struct Received {
    // Guards the other members, because the observer writes them on the worker thread while the
    // tests read them on the main thread.
    QMutex lock;
    QStringList commands;
    // Set per table row by everyOperationIsAnsweredOnce and called on the worker thread. Empty in
    // the other tests, which look at the command texts only.
    std::function<bool(const QEvent*)> check;
    // Counts the operation commands that `check` accepted. A wrong parameter leaves it at 0, and a
    // command sent twice raises it to 2.
    int checked = 0;
};
Received g_received;

// Runs on the worker thread for each command and reduces it to a short text the main thread can
// compare later, since the event itself cannot be kept. A presence subscription with operation id
// 8 becomes "kind3 pend2 op8"; websocket calls and HTTP requests get their type number appended.
// The static casts rely on `kind` and `pendKind` naming the real event class.
void observeCommand(const QEvent* e)
{
    QMutexLocker l(&g_received.lock);
    const auto* cmd = static_cast<const ToWkEvent*>(e);
    QString text = QStringLiteral("kind%1").arg(int(cmd->kind));
    if (cmd->kind == ToWkKind::OpCmd) {
        const auto* op = static_cast<const OpCmdEvent*>(e);
        text += QStringLiteral(" pend%1 op%2").arg(int(op->pendKind)).arg(op->opId);
        // callType exists only on the websocket command class, so pendKind has to be tested before
        // the cast. The same holds for reqType below.
        if (op->pendKind == PendType::WsCall)
            text += QStringLiteral(" type%1").arg(int(static_cast<const OpCmdWsCall*>(e)->callType));
        if (op->pendKind == PendType::HttpReq)
            text += QStringLiteral(" type%1").arg(int(static_cast<const OpCmdHttpReq*>(e)->reqType));
        // The predicate runs with the lock held, and QMutex is not recursive, so a check that
        // called takeCommands would deadlock.
        if (g_received.check && g_received.check(e))
            ++g_received.checked;
    }
    g_received.commands << text;
}

// Copies and clears under a single lock, so a command recorded by the worker at that moment lands
// either in this result or in the next one and is never lost.
QStringList takeCommands()
{
    QMutexLocker l(&g_received.lock);
    const QStringList out = g_received.commands;
    g_received.commands.clear();
    return out;
}

// Puts an event through the session's own event handling, as if the worker had posted it, and
// returns once it has been handled. The event must come from the heap. Other events of this type
// already waiting for the session are delivered by the same call, ahead of this one.
template <class E>
void deliver(SkSession& s, E* e)
{
    // postEvent takes ownership and the event is deleted after delivery, so callers fill in its
    // fields first and must not touch it afterwards.
    QCoreApplication::postEvent(&s, e);
    // Restricting the flush to worker events leaves timers and other queued events alone, so a
    // test sees the effect of its own event without running the whole loop.
    QCoreApplication::sendPostedEvents(&s, FromWkEventType);
}

// Runs the event loop until `done`, for ten seconds at most.
template <class F>
bool pumpUntil(F done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) {
        // The session lives on the main thread, so answers from the worker reach it only while
        // this loop processes events. The short sleep keeps the wait from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    // The condition is evaluated once more, so one that came true just at the deadline still
    // counts. A predicate that consumes what it tests can therefore end the loop and yet give
    // false here.
    return done();
}

// One public operation: how to call it, the command the worker must then see, and the response the
// delegate must get. The enum values are plain numbers on purpose of comparison with the recorded
// text.
struct Row {
    const char* name;
    std::function<void(SkSession&, Sk::OpId)> call;
    PendType pend;
    // -1 marks a command that carries no type number, and the expected text then has no "type"
    // part.
    int type; // call or request type
    int resp; // response type of the answer
    // Called on the worker thread through Received::check, so it may touch only the event and its
    // own captured copies.
    std::function<bool(const QEvent*)> params;
};

// Gives the parameters if the event is the command class for exactly this request type, otherwise
// null. The dynamic cast makes a wrong class a failed check instead of a bad read. The pointer
// leads into the event, so it is valid only while the observer is running.
template <HttpReqType T>
const typename HttpParams<T>::type* http(const QEvent* e)
{
    const auto* c = dynamic_cast<const OpCmdHttpReqBySpec<T>*>(e);
    return c ? &c->params : nullptr;
}

// Does for websocket calls what http does for HTTP requests, with the same null result and the
// same lifetime.
template <WsCallType T>
const typename WsParams<T>::type* ws(const QEvent* e)
{
    const auto* c = dynamic_cast<const OpCmdWsCallBySpec<T>*>(e);
    return c ? &c->params : nullptr;
}

// Builds the table that everyOperationIsAnsweredOnce walks. Websocket calls come first with types
// 0 to 6, then the presence subscription, then HTTP requests with types 0 to 36. Response numbers
// follow their own order, but each from 0 to 44 occurs in one row, so a new operation needs a
// response number not yet used here.
QVector<Row> operationRows()
{
    using H = HttpReqType;
    using W = WsCallType;
    // The lambdas capture this list by value, because the rows are used after this function has
    // returned.
    const QVector<SkId> ids{U1, SkId::literal("U2")};
    // Makes a predicate for commands whose one parameter is the channel. `get` picks the command
    // class, and its null result for another class fails the check. It is a generic lambda because
    // each class has its own parameter type.
    auto chanOnly = [](auto get) {
        return [get](const QEvent* e) {
            const auto* p = get(e);
            return p && p->chan == C1;
        };
    };
    QVector<Row> rows;
    // The pattern for the rows below: the call fills the parameters with recognisable values, and
    // the predicate looks for the same values field by field in the command.
    rows.append({"sendMsg",
        [](SkSession& s, Sk::OpId op) {
            s.sendMsg(op, Sk::SendMsgParams{C1, T1, "hi", true});
        },
        PendType::WsCall, 0, 0,
        [](const QEvent* e) {
            const auto* p = ws<W::SendMsgLite>(e);
            return p && p->chan == C1 && p->threadTs == T1 && p->text == "hi" && p->broadcast;
        }});
    rows.append({"chanInfoQuery", [ids](SkSession& s, Sk::OpId op) { s.chanInfoQuery(op, ids); }, PendType::WsCall, 1,
        6, [ids](const QEvent* e) { return ws<W::ChanInfoQuery>(e) && ws<W::ChanInfoQuery>(e)->ids == ids; }});
    rows.append({"chanNameQuery",
        [](SkSession& s, Sk::OpId op) {
            // Count and options get different numbers, 5 and 2, so exchanging them on the way to
            // the worker would fail the check.
            s.chanNameQuery(op, Sk::ChanNameQueryParams{"gen", 5, 2});
        },
        PendType::WsCall, 2, 7,
        [](const QEvent* e) {
            const auto* p = ws<W::ChanNameQuery>(e);
            return p && p->query == "gen" && p->count == 5 && p->options == 2;
        }});
    rows.append({"userListQuery",
        [ids](SkSession& s, Sk::OpId op) {
            // The four trailing numbers are count 9, index 1, filter 2 and options 3. All differ,
            // so each is tied to its own field.
            s.userListQuery(op, Sk::UserListQueryParams{"al", ids, 9, 1, 2, 3});
        },
        PendType::WsCall, 3, 8,
        [ids](const QEvent* e) {
            const auto* p = ws<W::UserListQuery>(e);
            return p && p->query == "al" && p->chans == ids && p->count == 9 && p->index == 1 && p->filter == 2
                && p->options == 3;
        }});
    rows.append({"userInfoQuery", [ids](SkSession& s, Sk::OpId op) { s.userInfoQuery(op, ids); }, PendType::WsCall, 4,
        9, [ids](const QEvent* e) { return ws<W::UserInfoQuery>(e) && ws<W::UserInfoQuery>(e)->ids == ids; }});
    rows.append({"userNameQuery",
        [](SkSession& s, Sk::OpId op) {
            s.userNameQuery(op, Sk::UserNameQueryParams{"bo", 3, 1});
        },
        PendType::WsCall, 5, 11,
        [](const QEvent* e) {
            const auto* p = ws<W::UserNameQuery>(e);
            return p && p->query == "bo" && p->count == 3 && p->options == 1;
        }});
    rows.append({"chanUserCountQuery", [](SkSession& s, Sk::OpId op) { s.chanUserCountQuery(op, C1); },
        PendType::WsCall, 6, 12, chanOnly([](const QEvent* e) { return ws<W::ChanUserCountQuery>(e); })});
    // This has its own pending kind and its own command class, being neither a websocket call nor
    // an HTTP request here. Hence the type of -1 and the direct cast in place of ws or http.
    rows.append(
        {"userPresSub", [ids](SkSession& s, Sk::OpId op) { s.userPresSub(op, ids); }, PendType::UserPresSub, -1, 13,
            [ids](const QEvent* e) {
                const auto* c = dynamic_cast<const OpCmdUserPresSub*>(e);
                return c && c->users == ids;
            }});

    rows.append({"editMsg",
        [](SkSession& s, Sk::OpId op) {
            s.editMsg(op, Sk::EditMsgParams{C1, T1, "new"});
        },
        PendType::HttpReq, 0, 1,
        [](const QEvent* e) {
            const auto* p = http<H::EditMsg>(e);
            return p && p->chan == C1 && p->ts == T1 && p->text == "new";
        }});
    rows.append({"deleteMsg", [](SkSession& s, Sk::OpId op) { s.deleteMsg(op, C1, T1); }, PendType::HttpReq, 1, 3,
        [](const QEvent* e) {
            const auto* p = http<H::DelMsg>(e);
            return p && p->chan == C1 && p->ts == T1;
        }});
    rows.append({"shareMsg",
        [](SkSession& s, Sk::OpId op) {
            s.shareMsg(op, Sk::ShareMsgParams{C1, T1, U1, "see"});
        },
        PendType::HttpReq, 2, 2,
        [](const QEvent* e) {
            const auto* p = http<H::ShareMsg>(e);
            return p && p->chan == C1 && p->ts == T1 && p->shareTo == U1 && p->comment == "see";
        }});
    rows.append({"uploadFile",
        [](SkSession& s, Sk::OpId op) {
            Sk::UploadFileParams p;
            // The command carries the source as a number, and the predicate expects FromBytes to
            // arrive as 2.
            p.source = Sk::UploadFileParams::FromBytes;
            p.bytes = "data";
            p.chans = {C1};
            p.fileName = "a.txt";
            p.title = "A";
            p.initialComment = "c";
            p.threadTs = T1;
            p.broadcast = true;
            s.uploadFile(op, p);
        },
        PendType::HttpReq, 3, 4,
        [](const QEvent* e) {
            const auto* p = http<H::UploadFile>(e);
            return p && p->source == 2 && p->bytes == "data" && p->chans == QVector<SkId>{C1} && p->fileName == "a.txt"
                && p->title == "A" && p->initialComment == "c" && p->threadTs == T1 && p->broadcast;
        }});
    rows.append({"deleteFile", [](SkSession& s, Sk::OpId op) { s.deleteFile(op, SkId::literal("F1")); },
        PendType::HttpReq, 4, 5,
        [](const QEvent* e) { return http<H::DelFile>(e) && http<H::DelFile>(e)->file == SkId::literal("F1"); }});
    rows.append({"fetchChanHist",
        [](SkSession& s, Sk::OpId op) {
            // The newer bound precedes the older one: T2 is `latest` and T1 is `oldest`. Passing
            // them the other way round would fail the check.
            s.fetchChanHist(op, Sk::FetchChanHistParams{C1, T2, T1, 200, 3});
        },
        PendType::HttpReq, 5, 14,
        [](const QEvent* e) {
            const auto* p = http<H::ChanHist>(e);
            return p && p->chan == C1 && p->latest == T2 && p->oldest == T1 && p->limit == 200 && p->options == 3;
        }});
    rows.append({"fetchThreadHist",
        [](SkSession& s, Sk::OpId op) {
            s.fetchThreadHist(op, Sk::FetchThreadHistParams{C1, T1, T2, T1, 50, 1});
        },
        PendType::HttpReq, 6, 15,
        [](const QEvent* e) {
            const auto* p = http<H::ThreadHist>(e);
            return p && p->chan == C1 && p->threadTs == T1 && p->latest == T2 && p->limit == 50 && p->options == 1;
        }});
    rows.append({"fetchChanPins", [](SkSession& s, Sk::OpId op) { s.fetchChanPins(op, C1); }, PendType::HttpReq, 7, 16,
        chanOnly([](const QEvent* e) { return http<H::ChanPins>(e); })});
    rows.append({"fetchChansList",
        [](SkSession& s, Sk::OpId op) {
            s.fetchChansList(op, Sk::FetchChansListParams{1, 100});
        },
        PendType::HttpReq, 8, 17,
        [](const QEvent* e) {
            const auto* p = http<H::ChansList>(e);
            return p && p->kinds == 1 && p->limit == 100;
        }});
    // With no parameters to compare, a successful cast to the right command class is the whole
    // check. The other rows without arguments work the same way.
    rows.append({"fetchReadStates", [](SkSession& s, Sk::OpId op) { s.fetchReadStates(op); }, PendType::HttpReq, 9, 22,
        [](const QEvent* e) { return http<H::ReadStates>(e) != nullptr; }});
    rows.append({"fetchOwnThreads", [](SkSession& s, Sk::OpId op) { s.fetchOwnThreads(op); }, PendType::HttpReq, 10, 18,
        [](const QEvent* e) { return http<H::OwnThreads>(e) != nullptr; }});
    rows.append({"fetchMentions",
        [](SkSession& s, Sk::OpId op) {
            s.fetchMentions(op, Sk::FetchMentionsParams{1, 15});
        },
        PendType::HttpReq, 11, 19,
        [](const QEvent* e) {
            const auto* p = http<H::Mentions>(e);
            return p && p->mode == 1 && p->options == 15;
        }});
    rows.append({"fetchCustomEmoji", [](SkSession& s, Sk::OpId op) { s.fetchCustomEmoji(op); }, PendType::HttpReq, 12,
        20, [](const QEvent* e) { return http<H::CustomEmoji>(e) != nullptr; }});
    rows.append({"fetchAppsList", [](SkSession& s, Sk::OpId op) { s.fetchAppsList(op); }, PendType::HttpReq, 13, 21,
        [](const QEvent* e) { return http<H::AppsList>(e) != nullptr; }});
    rows.append({"fetchFilesList",
        [](SkSession& s, Sk::OpId op) {
            s.fetchFilesList(op, Sk::FetchFilesListParams{U1, C1, 20, 1});
        },
        PendType::HttpReq, 14, 23,
        [](const QEvent* e) {
            const auto* p = http<H::FilesList>(e);
            return p && p->user == U1 && p->chan == C1 && p->count == 20 && p->types == 1;
        }});
    // Takes the thread time before the read time, so T1 must arrive as threadTs and T2 as ts.
    rows.append({"markConversation", [](SkSession& s, Sk::OpId op) { s.markConversation(op, C1, T1, T2); },
        PendType::HttpReq, 15, 24,
        [](const QEvent* e) {
            const auto* p = http<H::MarkConv>(e);
            return p && p->chan == C1 && p->threadTs == T1 && p->ts == T2;
        }});
    rows.append({"markAllThreads", [](SkSession& s, Sk::OpId op) { s.markAllThreads(op, T2); }, PendType::HttpReq, 16,
        25, [](const QEvent* e) { return http<H::MarkAllThreads>(e) && http<H::MarkAllThreads>(e)->ts == T2; }});
    rows.append({"addRemEmojiRxn", [](SkSession& s, Sk::OpId op) { s.addRemEmojiRxn(op, C1, T1, "tada", true); },
        PendType::HttpReq, 17, 26,
        [](const QEvent* e) {
            const auto* p = http<H::AddRemEmojiRxn>(e);
            return p && p->chan == C1 && p->ts == T1 && p->name == "tada" && p->add;
        }});
    // Passes false for `add`, while the reaction row above passes true, so between them both
    // directions of an add-or-remove flag are covered.
    rows.append(
        {"addRemPin", [](SkSession& s, Sk::OpId op) { s.addRemPin(op, C1, T1, false); }, PendType::HttpReq, 18, 27,
            [](const QEvent* e) {
                const auto* p = http<H::AddRemPin>(e);
                return p && p->chan == C1 && p->ts == T1 && !p->add;
            }});
    rows.append({"joinChan", [](SkSession& s, Sk::OpId op) { s.joinChan(op, C1); }, PendType::HttpReq, 19, 28,
        chanOnly([](const QEvent* e) { return http<H::JoinChan>(e); })});
    rows.append({"leaveChan", [](SkSession& s, Sk::OpId op) { s.leaveChan(op, C1); }, PendType::HttpReq, 20, 29,
        chanOnly([](const QEvent* e) { return http<H::LeaveChan>(e); })});
    // Opening by users and opening by channel are separate requests, types 21 and 22, with
    // separate responses, 30 and 31.
    rows.append({"openConvByUsers", [ids](SkSession& s, Sk::OpId op) { s.openConvByUsers(op, ids); }, PendType::HttpReq,
        21, 30, [ids](const QEvent* e) { return http<H::OpenConvUsers>(e) && http<H::OpenConvUsers>(e)->ids == ids; }});
    rows.append({"openConvByChan", [](SkSession& s, Sk::OpId op) { s.openConvByChan(op, C1); }, PendType::HttpReq, 22,
        31, chanOnly([](const QEvent* e) { return http<H::OpenConvChan>(e); })});
    rows.append({"closeConv", [](SkSession& s, Sk::OpId op) { s.closeConv(op, C1); }, PendType::HttpReq, 23, 32,
        chanOnly([](const QEvent* e) { return http<H::CloseConv>(e); })});
    rows.append({"addRemThreadSubscr", [](SkSession& s, Sk::OpId op) { s.addRemThreadSubscr(op, C1, T1, T2, true); },
        PendType::HttpReq, 24, 33,
        [](const QEvent* e) {
            const auto* p = http<H::AddRemThreadSubscr>(e);
            return p && p->chan == C1 && p->threadTs == T1 && p->lastRead == T2 && p->add;
        }});
    rows.append({"setMutedChans", [ids](SkSession& s, Sk::OpId op) { s.setMutedChans(op, ids); }, PendType::HttpReq, 25,
        34, [ids](const QEvent* e) { return http<H::SetMutedChans>(e) && http<H::SetMutedChans>(e)->ids == ids; }});
    rows.append({"sendAttachAction", [](SkSession& s, Sk::OpId op) { s.sendAttachAction(op, U1, "{}"); },
        PendType::HttpReq, 26, 35,
        [](const QEvent* e) {
            const auto* p = http<H::AttachAction>(e);
            return p && p->serviceId == U1 && p->payload == "{}";
        }});
    rows.append({"fetchAttachOptions", [](SkSession& s, Sk::OpId op) { s.fetchAttachOptions(op, U1, "[]"); },
        PendType::HttpReq, 27, 36,
        [](const QEvent* e) {
            const auto* p = http<H::AttachSuggests>(e);
            return p && p->serviceId == U1 && p->payload == "[]";
        }});
    rows.append({"fetchDiaglop", [](SkSession& s, Sk::OpId op) { s.fetchDiaglop(op, "dlg"); }, PendType::HttpReq, 28,
        37, [](const QEvent* e) { return http<H::DiaglopDescr>(e) && http<H::DiaglopDescr>(e)->diaglopId == "dlg"; }});
    // The submission is JSON text and must reach the command unchanged, quotes included.
    rows.append({"submitDiaglop", [](SkSession& s, Sk::OpId op) { s.submitDiaglop(op, "dlg", "{\"a\":1}"); },
        PendType::HttpReq, 29, 38,
        [](const QEvent* e) {
            const auto* p = http<H::DiaglopSubmit>(e);
            return p && p->diaglopId == "dlg" && p->submission == "{\"a\":1}";
        }});
    rows.append({"diaglopSuggests", [](SkSession& s, Sk::OpId op) { s.diaglopSuggests(op, "dlg", "elem", "ty"); },
        PendType::HttpReq, 30, 39,
        [](const QEvent* e) {
            const auto* p = http<H::DiaglopSuggests>(e);
            return p && p->diaglopId == "dlg" && p->elementName == "elem" && p->value == "ty";
        }});
    rows.append({"fetchBupWagOptions",
        [](SkSession& s, Sk::OpId op) {
            s.fetchBupWagOptions(op, Sk::FetchBupWagOptionsParams{C1, U1, T1, "b", "a", "v", true});
        },
        PendType::HttpReq, 31, 40,
        [](const QEvent* e) {
            const auto* p = http<H::FetchBupWagOptions>(e);
            return p && p->chan == C1 && p->serviceId == U1 && p->ts == T1 && p->blockId == "b" && p->actionId == "a"
                && p->value == "v" && p->ephemeral;
        }});
    rows.append(
        {"sendBupWag", [](SkSession& s, Sk::OpId op) { s.sendBupWag(op, U1, "[1]", "{}"); }, PendType::HttpReq, 32, 41,
            [](const QEvent* e) {
                const auto* p = http<H::SendBupWag>(e);
                return p && p->serviceId == U1 && p->actions == "[1]" && p->container == "{}";
            }});
    rows.append(
        {"sendCram", [](SkSession& s, Sk::OpId op) { s.sendCram(op, C1, "/who", "me"); }, PendType::HttpReq, 33, 42,
            [](const QEvent* e) {
                const auto* p = http<H::SendCram>(e);
                return p && p->chan == C1 && p->command == "/who" && p->text == "me";
            }});
    rows.append(
        {"sendChatAction", [](SkSession& s, Sk::OpId op) { s.sendChatAction(op, U1, "go"); }, PendType::HttpReq, 34, 43,
            [](const QEvent* e) {
                const auto* p = http<H::SendChatAction>(e);
                return p && p->botId == U1 && p->payload == "go";
            }});
    rows.append({"searchMsgs",
        [](SkSession& s, Sk::OpId op) {
            s.searchMsgs(op, Sk::SearchMsgsParams{"q", 1});
        },
        PendType::HttpReq, 35, 44,
        [](const QEvent* e) {
            const auto* p = http<H::SearchMsgs>(e);
            return p && p->query == "q" && p->sort == 1;
        }});
    // Takes the same ids as userInfoQuery but travels as an HTTP request and is answered with
    // response 10, where the websocket query gets 9.
    rows.append({"userInfoQueryFallback", [ids](SkSession& s, Sk::OpId op) { s.userInfoQueryFallback(op, ids); },
        PendType::HttpReq, 36, 10,
        [ids](const QEvent* e) {
            return http<H::UserInfoQueryFallback>(e) && http<H::UserInfoQueryFallback>(e)->ids == ids;
        }});
    return rows;
}

QThread* g_mainThread = nullptr;
// Atomic because the destroying thread writes it and the main thread reads it. Null means no
// destruction was seen since the last reset.
QAtomicPointer<QThread> g_workerDestroyedOn;
QAtomicInt g_workerDestroyed;

// Called on whichever thread destroys the worker. The thread is stored before the count goes up,
// so a count of 1 implies that the pointer has been set.
void noteWorkerDestroyed()
{
    g_workerDestroyedOn.storeRelease(QThread::currentThread());
    g_workerDestroyed.ref();
}

} // namespace

// Each test builds its own session and thus its own worker thread, but the recorder, the log and
// the data directory are shared. init and cleanup therefore run around every test, even one that
// fails early.
class TestSkSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        g_mainThread = QThread::currentThread();
        QVERIFY(m_dataHome.isValid());
        qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8()); // each session makes its database here
        MoxEvLog::init();
    }
    void cleanupTestCase() { MoxEvLog::deinit(); }
    void init()
    {
        SkSessionTestSeam::setCommandObserver(observeCommand);
        // Drops whatever a worker from the previous test still recorded, as the tests compare
        // complete command lists.
        takeCommands();
    }
    void cleanup() { SkSessionTestSeam::reset(); }

    // Feeds raw worker states and compares the delegate calls. Seven states go in and five calls
    // come out, so two of them must not be reported. The numbers are not simply passed on, since 4
    // is reported although no worker state here has that value.
    void workerStatesMapToConnectionStates()
    {
        SkSession s;
        SkRecordingDelegate rec;
        s.setDelegate(&rec);
        for (int w : {1, 2, 3, 10, 8, 0, 11})
            deliver(s, new StateChangedEvent(WkState(w)));
        QCOMPARE(rec.calls,
            QStringList({"connStateChanged 1", "connStateChanged 2", "connStateChanged 4", "connStateChanged 3",
                "connStateChanged 0"}));
        QCOMPARE(s.connState(), Sk::ConnState::Disconnected);
    }

    // The session compares the ids in a hello with those from setAuthInfo. Equal ids give only the
    // completion call; different ones are adopted and announced first, so that a delegate already
    // sees the new user and team when the hello completes.
    void helloInformation()
    {
        SkSession s;
        SkRecordingDelegate rec;
        s.setDelegate(&rec);
        Sk::AuthInfo a;
        a.userId = U1;
        a.teamId = SkId::literal("T1");
        a.token = "xoxs-1";
        s.setAuthInfo(a);

        auto* same = new GotInfoFromHelloEvent;
        same->userId = U1;
        same->teamId = SkId::literal("T1");
        deliver(s, same);
        QCOMPARE(rec.calls, QStringList({"rtmHelloCompleted"}));

        rec.calls.clear();
        auto* moved = new GotInfoFromHelloEvent;
        moved->userId = SkId::literal("U9");
        moved->teamId = SkId::literal("T9");
        moved->domain = "acme";
        // One user and one team are attached, which appear as "t1 u1" in the recorded cue. That
        // cue must come after the hello calls.
        moved->upd.users.append({U1, 3});
        moved->upd.teams.append({SkId::literal("T9")});
        deliver(s, moved);
        QCOMPARE(rec.calls, QStringList({"userAndTeamChanged", "rtmHelloCompleted", "cue t1 u1 c0 e[] r[]"}));
        QCOMPARE(s.userId(), SkId::literal("U9"));
        QCOMPARE(s.authInfo().domain, QStringLiteral("acme"));
    }

    // State changes are remembered even with nobody listening, but results are discarded, not
    // saved up for a delegate set later.
    void withoutDelegateStateIsKeptAndResultsDropped()
    {
        SkSession s;
        deliver(s, new StateChangedEvent(WkState::Running));
        QCOMPARE(s.connState(), Sk::ConnState::Connected);
        Sk::WspaceInfo prefs;
        deliver(s, new TeamPrefsUpdatedEvent(prefs));
        deliver(s, createHttpReqRespError(1, HttpReqType::DelMsg, RespError::None));
        deliver(s, new ConnFailedEvent);
        deliver(s, new DataInterruptedEvent);
        SkRecordingDelegate rec;
        s.setDelegate(&rec);
        // Another flush after the delegate is set would bring out anything that had only been
        // postponed.
        QCoreApplication::sendPostedEvents(&s, FromWkEventType);
        QVERIFY(rec.calls.isEmpty());
    }

    void workerErrorsAndOtherResults()
    {
        SkSession s;
        // The worker reports its database in its own time; let that pass before recording.
        QVERIFY(pumpUntil([&] { return !s.dbFile().isNull(); }));
        SkRecordingDelegate rec;
        s.setDelegate(&rec);
        deliver(s, new WorkerErrorEvent(WkError::MissingData, "x"));
        deliver(s, new WorkerErrorEvent(WkError::UnrecognizedConnectError, "x"));
        deliver(s, new WorkerWarnEvent(WkWarn::MalformedMessage, "x"));
        // The two errors and the warning so far must not reach the delegate. The AuthInvalid error
        // that follows does, as webSocketAuthDidNotWork.
        QVERIFY(rec.calls.isEmpty());
        deliver(s, new WorkerErrorEvent(WkError::AuthInvalid, QString()));
        deliver(s, new GenericCueEvents); // empty: nothing
        deliver(s, new MiscUpdatesEvent); // empty: nothing
        auto* joined = new SingleCueEvent<Sk::Cue::ChanJoinedEvent>;
        joined->ev.chan = C1;
        deliver(s, joined);
        auto* pres = new PresUpdatedEvent;
        pres->entries.append({U1, 1});
        deliver(s, pres);
        deliver(s, new MsgReceivedEvent);
        deliver(s, new ConnFailedEvent);
        deliver(s, new DataInterruptedEvent);
        // Comparing the whole list also proves the order and shows that the two empty events added
        // no entry.
        QCOMPARE(rec.calls,
            QStringList({"webSocketAuthDidNotWork", "cue t0 u0 c0 e[Channel Joined] r[]",
                "cue t0 u0 c0 e[Presence Updated] r[]", "cue t0 u0 c0 e[Message] r[]", "connFailed",
                "dataInterrupted"}));
    }

    // No auth info is set, so openConnection must not send a command. Commands reach the worker in
    // the order posted, so an open command would have shown up between the initialize and close
    // entries.
    void openingNeedsAToken()
    {
        SkSession s;
        s.openConnection();
        s.closeConnection();
        QVERIFY(pumpUntil([] {
            // The list is only inspected here and not taken, so the predicate still holds when
            // pumpUntil evaluates it again.
            QMutexLocker l(&g_received.lock);
            return g_received.commands.size() >= 2;
        }));
        QCOMPARE(takeCommands(), QStringList({"kind0", "kind2"})); // initialize, close; no open
    }

    // No connection is opened, so the worker answers every operation with ConnectionOffline. That
    // lets one loop check the command, its parameters, the response type and the operation id
    // without a server.
    void everyOperationIsAnsweredOnce()
    {
        SkSession s;
        SkRecordingDelegate rec;
        s.setDelegate(&rec);
        // Without this wait the initialize command could be mixed into the first row's list. The
        // predicate empties the list it tests, so pumpUntil's result says nothing here and is not
        // used.
        pumpUntil([] { return !takeCommands().isEmpty(); }); // the initialize command
        Sk::OpId op = 100;
        for (const Row& row : operationRows()) {
            ++op;
            {
                // Predicate, counter and list change together under the lock, before the call that
                // makes the worker use them. The block ends before row.call so that the observer
                // can take the lock.
                QMutexLocker l(&g_received.lock);
                g_received.check = row.params;
                g_received.checked = 0;
                g_received.commands.clear();
            }
            rec.responses.clear();
            row.call(s, op);
            QVERIFY2(pumpUntil([&] { return !rec.responses.isEmpty(); }), row.name);
            // The ids start at 101, so the eighth row, userPresSub, expects "kind3 pend2 op108".
            // Rows with a type get it appended, as in "type0" for sendMsg.
            QString expected = QStringLiteral("kind3 pend%1 op%2").arg(int(row.pend)).arg(op);
            if (row.type >= 0)
                expected += QStringLiteral(" type%1").arg(row.type);
            // Comparing against a list of one entry also rules out a second command for the same
            // call.
            QCOMPARE(takeCommands(), QStringList(expected));
            QVERIFY2(g_received.checked == 1, row.name);
            QCOMPARE(rec.responses.size(), 1);
            QCOMPARE(int(rec.responses[0].type), row.resp);
            QCOMPARE(rec.responses[0].error, RespError::ConnectionOffline);
            QCOMPARE(rec.responses[0].opId, op);
        }
        g_received.check = nullptr;
        // Nothing further arrives for any of them.
        rec.responses.clear();
        QCoreApplication::processEvents();
        QVERIFY(rec.responses.isEmpty());
    }

    // At most 500 users fit in one subscription. With 501 the session itself answers with Unknown;
    // with exactly 500 the command goes to the worker, which answers ConnectionOffline.
    void presenceSubscriptionLimit()
    {
        SkSession s;
        SkRecordingDelegate rec;
        s.setDelegate(&rec);
        QVector<SkId> ids;
        // Gives 501 different ids, with the odd values 3 to 1003.
        for (int i = 0; i < 501; ++i)
            ids.append(SkId(quint64(2 * i + 3)));
        s.userPresSub(7, ids);
        // Flushing the session's queue is enough to bring the refusal, since it needs nothing from
        // the worker.
        QCoreApplication::sendPostedEvents(&s, FromWkEventType);
        QCOMPARE(rec.responses.size(), 1); // answered at once, before any worker round trip
        QCOMPARE(rec.responses[0].type, Sk::Cue::RespType::UserPresSub);
        QCOMPARE(rec.responses[0].error, RespError::Unknown);
        ids.removeLast();
        s.userPresSub(8, ids);
        QVERIFY(pumpUntil([&] { return rec.responses.size() == 2; }));
        QCOMPARE(rec.responses[1].error, RespError::ConnectionOffline);
        QCOMPARE(rec.responses[1].opId, Sk::OpId(8));
        // The filter removes the initialize command. Only operation 8 remains, which shows that
        // the refused operation 7 never reached the worker.
        QCOMPARE(takeCommands().filter(QStringLiteral("pend2")), QStringList("kind3 pend2 op8"));
    }

    // Keeps the worker thread busy while the session is deleted. The destructor must log one
    // warning, go on waiting, and let the worker be destroyed on its own thread before it returns.
    void teardownWaitsForABusyWorker()
    {
        // With a wait of 1 ms the warning comes almost at once, so the blocked task need not be
        // held for long.
        SkSessionTestSeam::setTeardownWaitMs(1);
        SkSessionTestSeam::setWorkerDestroyedObserver(noteWorkerDestroyed);
        g_workerDestroyed.storeRelease(0);
        g_workerDestroyedOn.storeRelease(nullptr);
        const QString warning = QStringLiteral("Slack session worker thread still running after");
        // The log may already contain this warning, so the test counts from here instead of
        // expecting a total of 1.
        const int before = logText().count(warning);

        auto* s = new SkSession;
        QThread* thread = s->findChild<QThread*>();
        QVERIFY(thread);
        bool finished = false;
        // A direct connection runs the lambda on the finishing thread. A queued one would need the
        // main event loop, which does not run while the destructor is waiting.
        connect(
            thread, &QThread::finished, thread, [&] { finished = true; }, Qt::DirectConnection);
        QSemaphore entered;
        QSemaphore release;
        QObject blocker;
        // Once the object belongs to the worker thread, invokeMethod queues the lambda there
        // instead of running it here, where acquire would block the test itself.
        blocker.moveToThread(thread);
        QMetaObject::invokeMethod(&blocker, [&] {
            entered.release();
            release.acquire();
        });
        // Deletion may start only when the task really occupies the worker. Otherwise the thread
        // could end before the wait was ever exceeded.
        entered.acquire();
        // Let the task go only once the warning is in the log.
        QThread* helper = QThread::create([&] {
            // Gives up after 4000 rounds of 5 ms, about 20 seconds, and releases the worker
            // anyway, so a missing warning ends in a failed comparison and not in a hang.
            for (int i = 0; i < 4000 && logText().count(warning) == before; ++i)
                QThread::msleep(5);
            release.release();
        });
        // The helper must be running before the delete, because that blocks the main thread until
        // the helper releases the worker.
        helper->start();
        delete s;
        // The helper uses local variables by reference, so it is joined before the checks below,
        // any of which may leave the function early.
        helper->wait();
        delete helper;
        QVERIFY(finished);
        QCOMPARE(int(g_workerDestroyed), 1);
        // Being off the main thread shows that the worker was not destroyed by the session's
        // destructor directly. The null check after it rules out that nothing was recorded at all.
        QVERIFY(g_workerDestroyedOn.loadAcquire() != g_mainThread);
        QVERIFY(g_workerDestroyedOn.loadAcquire() != nullptr);
        // Exactly one more warning, even though the wait went on past its limit until the task was
        // released.
        QCOMPARE(logText().count(warning), before + 1);
    }

private:
    // Belongs to the test object so that the directory lasts through all the tests; QTemporaryDir
    // removes it on destruction.
    QTemporaryDir m_dataHome;
};

MOX_TEST_GUILESS_MAIN(TestSkSession)

} // namespace
} // namespace tst_sk_session

#include "tst_sk_session.moc"
