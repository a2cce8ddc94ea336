/*
 * Turns user actions into requests on a world's session, mostly through withSession, which pairs
 * the session with a fresh operation id and runs the given lambda at once. Sending also keeps
 * state: sendMessageRaw appends a record to the session's pendMsgs, and resending or cancelling
 * takes that record out again, provided its operation id is zero. Muting and read markers first
 * consult the session's cache or database, so they may end without a request.
 */
#include "slack/model/SkDo.h"

#include "slack/model/SkManagerPriv.h"
#include "slack/session/SkSessionPend.h"

#include <QtCore/QDateTime>
#include <QtCore/QDebug>

using namespace SkMngImpl;

namespace {

// Only U+0020: a trailing tab or line break is part of the text.
QString trimTrailingSpaces(const QString& text)
{
    // Text made only of spaces counts down to 0 and gives an empty result, on which sendMessage
    // and editMessage send nothing.
    int n = text.size();
    while (n > 0 && text.at(n - 1) == QLatin1Char(' '))
        --n;
    return text.left(n);
}

FullSession* sessionOf(SkWorld world)
{
    // The manager is tested first, so a call made while there is none ends as if the world had no
    // session.
    return g_managerPriv ? getSessionForWorld(world) : nullptr;
}

Sk::OpId newId(FullSession* s)
{
    return newOpId(UsesGM(), s);
}

// Runs `send` with a new operation id when the world has a full session.
template <typename Send>
void withSession(SkWorld world, Send send)
{
    // `send` runs before this returns, which is what lets the callers' lambdas capture their
    // arguments by reference.
    if (FullSession* s = sessionOf(world))
        send(s->sess, newId(s));
}

// Same, only while connected.
template <typename Send>
void whileConnected(SkWorld world, Send send)
{
    FullSession* s = sessionOf(world);
    if (s && s->isConnected())
        send(s->sess, newId(s));
}

// The index of a failed pending message that may be resent or cancelled;
// -1 after logging why not.
int retirablePending(const FullSession* s, Sk::PendMsgId id, const char* missing, const char* inFlight)
{
    for (size_t i = 0; i < s->pendMsgs.size(); ++i) {
        const PendMsg& p = s->pendMsgs[i];
        if (p.id != id)
            continue;
        // A nonzero operation id means a request is still attached to this record, so it is
        // neither sent twice nor dropped.
        if (p.opId != 0) {
            qWarning() << inFlight << p.opId;
            return -1;
        }
        return int(i);
    }
    qWarning() << missing << id;
    return -1;
}

// The newest ts stored in the channel, threads included; null when none.
SkTs newestStoredTs(const FullSession* s, SkId chan)
{
    if (!s->dbConn.conn())
        return SkTs();
    // The aggregate yields one row even for a channel without messages, with NULL as its value.
    Sk::Stmt st(s->dbConn, "select max(ts) from message where channel_id = ?");
    st.bindAll(chan);
    const SkTs newest = st.step() ? st.colSkTs(0) : SkTs();
    st.reset();
    return newest;
}

Sk::UploadFileParams uploadParams(const QString& fileName, const QString& title, const QString& comment,
    const QVector<SkId>& chans, SkTs thread, bool broadcast)
{
    Sk::UploadFileParams p;
    p.fileName = fileName;
    p.title = title;
    p.initialComment = comment;
    p.chans = chans;
    p.threadTs = thread;
    p.broadcast = broadcast;
    return p;
}

} // namespace

namespace Sk {
namespace Do {

void sendMessage(SkWorld world, SkId chan, SkTs thread, const QString& text, bool broadcast)
{
    const QString t = trimTrailingSpaces(text);
    if (!t.isEmpty())
        sendMessageRaw(world, chan, thread, t, broadcast);
}

void sendMessageRaw(SkWorld world, SkId chan, SkTs thread, const QString& text, bool broadcast)
{
    FullSession* s = sessionOf(world);
    if (!s)
        return;
    // One id serves both the request and the record below, which ties the two together.
    const OpId op = newId(s);
    s->sess->sendMsg(op, SendMsgParams{chan, thread, text, broadcast});
    PendMsg p;
    p.opId = op;
    p.user = s->sess->userId();
    p.chan = chan;
    p.thread = thread;
    p.created = QDateTime::currentMSecsSinceEpoch();
    p.text = text;
    // The counter sits in the manager, not in the session, so pending ids do not repeat between
    // worlds.
    p.id = ++g_managerPriv->pendMsgIdCounter;
    p.flags = broadcast ? PendMsg::AlsoInChan : 0;
    p.newestStored = newestStoredTs(s, chan);
    const auto hist = s->histDatas.find(Sk::HistKey{chan, thread});
    if (hist == s->histDatas.end() || !(hist->second->flags & ChanHistData::Live)) {
        // The conversation's newest page has not landed: what is stored may
        // be old rows of some page. Its delivery is still newer than what was
        // heard live anywhere before, give or take the service's clocks; with
        // nothing heard live, no page row can be told from an older message.
        constexpr quint64 kSlack = quint64(2) << 32; // 2 s in a ts
        // With newestHeard at 100 s the bound becomes at least 98 s; if the database already holds
        // 99 s, 99 s stays. A value of 2 s or less gives 1, as the unsigned subtraction would
        // otherwise wrap or reach zero.
        if (s->newestHeard.isNull())
            p.flags |= PendMsg::NoBound;
        else
            p.newestStored = qMax(p.newestStored,
                SkTs(s->newestHeard.value() > kSlack ? s->newestHeard.value() - kSlack : 1));
    }
    // The record must be in the list before the dispatch, because observers read pendMsgs back
    // when told of the change.
    s->pendMsgs.push_back(p);
    dispatchPendingMsgsChanged(UsesGM(), world, chan, thread, broadcast);
}

void resendPendingMessage(SkWorld world, PendMsgId id)
{
    FullSession* s = sessionOf(world);
    if (!s)
        return;
    const int i = retirablePending(s, id, "Failed to find pending message when trying to resend, id:",
        "Not resending message send due to it having an op id:");
    if (i < 0)
        return;
    // Copied, because the erase below destroys the record while its fields are still needed.
    const PendMsg p = s->pendMsgs[size_t(i)];
    s->pendMsgs.erase(s->pendMsgs.begin() + i);
    // The retry is a new message: it gets a new pending id, operation id, creation time and bound,
    // and goes to the end of the list. AlsoInChan counts only for a thread reply.
    sendMessage(world, p.chan, p.thread, p.text, !p.thread.isNull() && (p.flags & PendMsg::AlsoInChan));
}

void cancelPendingMessage(SkWorld world, PendMsgId id)
{
    FullSession* s = sessionOf(world);
    if (!s)
        return;
    const int i = retirablePending(s, id, "Failed to find pending message when trying to cancel, id:",
        "Not canceling message send due to it having an op id:");
    if (i < 0)
        return;
    const PendMsg p = s->pendMsgs[size_t(i)];
    s->pendMsgs.erase(s->pendMsgs.begin() + i);
    // Removing the record is the whole cancellation; nothing goes to the service. A reply flagged
    // AlsoInChan was listed in the channel too, so the flag is passed on to reach those observers.
    dispatchPendingMsgsChanged(UsesGM(), world, p.chan, p.thread, p.flags & PendMsg::AlsoInChan);
}

void editMessage(SkWorld world, SkId chan, SkTs msg, const QString& text)
{
    const QString t = trimTrailingSpaces(text);
    // An edit down to nothing is ignored, not treated as a deletion.
    if (!t.isEmpty())
        editMessageRaw(world, chan, msg, t);
}

void editMessageRaw(SkWorld world, SkId chan, SkTs msg, const QString& text)
{
    withSession(world, [&](SkSession* ss, OpId op) { ss->editMsg(op, EditMsgParams{chan, msg, text}); });
}

void shareMsg(SkWorld world, SkId chan, SkTs msg, SkId target, const QString& comment)
{
    shareMsgRaw(world, chan, msg, target, trimTrailingSpaces(comment));
}

void shareMsgRaw(SkWorld world, SkId chan, SkTs msg, SkId target, const QString& comment)
{
    withSession(world, [&](SkSession* ss, OpId op) { ss->shareMsg(op, ShareMsgParams{chan, msg, target, comment}); });
}

void deleteMessage(SkWorld world, SkId chan, SkTs msg)
{
    withSession(world, [&](SkSession* ss, OpId op) { ss->deleteMsg(op, chan, msg); });
}

void deleteEphemMessage(SkWorld world, SkId chan, SkTs msg)
{
    // This request takes no operation id, so it does not go through withSession.
    if (FullSession* s = sessionOf(world))
        s->sess->deleteEphemMsg(chan, msg);
}

void addRemEmojiRxn(SkWorld world, SkId chan, SkTs msg, const QString& name, bool add)
{
    withSession(world, [&](SkSession* ss, OpId op) { ss->addRemEmojiRxn(op, chan, msg, name, add); });
}

void addRemPin(SkWorld world, SkId chan, SkTs msg, bool add)
{
    withSession(world, [&](SkSession* ss, OpId op) { ss->addRemPin(op, chan, msg, add); });
}

void uploadFileByPath(SkWorld world, const QString& path, const QString& fileName, const QString& title,
    const QString& comment, const QVector<SkId>& chans, SkTs thread, bool broadcast)
{
    withSession(world, [&](SkSession* ss, OpId op) {
        UploadFileParams p = uploadParams(fileName, title, comment, chans, thread, broadcast);
        p.source = UploadFileParams::FromPath;
        p.path = path;
        ss->uploadFile(op, p);
    });
}

void uploadFileByByteArray(SkWorld world, const QByteArray& bytes, const QString& fileName, const QString& title,
    const QString& comment, const QVector<SkId>& chans, SkTs thread, bool broadcast)
{
    withSession(world, [&](SkSession* ss, OpId op) {
        UploadFileParams p = uploadParams(fileName, title, comment, chans, thread, broadcast);
        p.source = UploadFileParams::FromBytes;
        p.bytes = bytes;
        ss->uploadFile(op, p);
    });
}

void joinLeaveChan(SkWorld world, SkId chan, bool join)
{
    withSession(world, [&](SkSession* ss, OpId op) {
        if (join)
            ss->joinChan(op, chan);
        else
            ss->leaveChan(op, chan);
    });
}

void openConvChan(SkWorld world, SkId chan)
{
    withSession(world, [&](SkSession* ss, OpId op) { ss->openConvByChan(op, chan); });
}

void closeConv(SkWorld world, SkId chan)
{
    withSession(world, [&](SkSession* ss, OpId op) { ss->closeConv(op, chan); });
}

void setChanMuted(SkWorld world, SkId chan, bool muted)
{
    FullSession* s = sessionOf(world);
    // Without a cache the current list is unknown, and a list built from nothing would leave out
    // the other muted channels. Returning on an equal state also keeps a channel from being
    // appended twice.
    if (!s || !s->cache || s->cache->chanIsMuted(chan) == muted)
        return;
    // With A and B muted, muting C sends A, B, C, and unmuting A sends B alone. The edits touch
    // this copy, not the cache.
    QVector<SkId> list = s->cache->hack_mutedChans();
    if (muted)
        list.append(chan);
    else
        list.removeOne(chan);
    s->sess->setMutedChans(newId(s), list);
}

void markThreadAsRead(SkWorld world, SkId chan, SkTs thread)
{
    FullSession* s = sessionOf(world);
    if (!s || !s->cache)
        return;
    // The marker goes to the latest reply the cache knows; a null one leaves nothing to mark.
    // Unlike markAllThreadsAsRead, this asks for no connection.
    const SkTs ts = s->cache->threadInfoLatestReply(chan, thread);
    if (!ts.isNull())
        addMarkConv(s, HistKey{chan, thread}, ts);
}

void markAllThreadsAsRead(SkWorld world)
{
    FullSession* s = sessionOf(world);
    if (!s || !s->isConnected())
        return;
    // One timestamp covers all threads: with latest replies at 40, 70 and 55 in the subscribed
    // ones, 70 is sent.
    const SkTs ts = hack_getMaxTsForMarkAllThreads(s);
    if (!ts.isNull())
        s->sess->markAllThreads(newId(s), ts);
}

// A null result stands for a missing database as well as for no subscribed thread with a reply;
// markAllThreadsAsRead then sends nothing.
SkTs hack_getMaxTsForMarkAllThreads(FullSession* s)
{
    if (!s->dbConn.conn())
        return SkTs();
    Stmt st(s->dbConn, "select max(latest_reply_ts) from thread_info where subscribed = 1");
    return st.step() ? st.colSkTs(0) : SkTs();
}

void addThreadSubscr(SkWorld world, SkId chan, SkTs thread)
{
    addRemThreadSubscr(world, chan, thread, true);
}

void removeThreadSubscr(SkWorld world, SkId chan, SkTs thread)
{
    addRemThreadSubscr(world, chan, thread, false);
}

void addRemThreadSubscr(SkWorld world, SkId chan, SkTs thread, bool add)
{
    // A last-read of 0 sends no "last_read".
    whileConnected(world, [&](SkSession* ss, OpId op) { ss->addRemThreadSubscr(op, chan, thread, SkTs(), add); });
}

void sendAttachAction(SkWorld world, SkId serviceId, const QByteArray& payload)
{
    // The payloads of the app interactions are handed on as given, so callers must supply them in
    // the form the session takes.
    withSession(world, [&](SkSession* ss, OpId op) { ss->sendAttachAction(op, serviceId, payload); });
}

void submitDiaglop(SkWorld world, const QByteArray& callbackId, const QByteArray& submission)
{
    withSession(world, [&](SkSession* ss, OpId op) { ss->submitDiaglop(op, callbackId, submission); });
}

void sendBupWag(SkWorld world, SkId serviceId, const QByteArray& actions, const QByteArray& container)
{
    withSession(world, [&](SkSession* ss, OpId op) { ss->sendBupWag(op, serviceId, actions, container); });
}

void hack_sendCram(SkWorld world, SkId chan, const QString& command, const QString& text)
{
    withSession(world, [&](SkSession* ss, OpId op) { ss->sendCram(op, chan, command, text); });
}

void sendChatAction(SkWorld world, SkId botId, const QString& payload)
{
    withSession(world, [&](SkSession* ss, OpId op) { ss->sendChatAction(op, botId, payload); });
}

} // namespace Do
} // namespace Sk
