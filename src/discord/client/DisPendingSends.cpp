#include "discord/client/DisPendingSends.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientHistory.h"
#include "discord/client/DisClientPriv.h"
#include "discord/client/DisClientTest.h"
#include "discord/client/DisDbEvents.h"
#include "discord/client/DisMessageSend.h"
#include "discord/client/DisPermissions.h"
#include "discord/client/DisRequest.h"
#include "discord/client/DisRestQueue.h"
#include "discord/client/DisSendLine.h"
#include "discord/client/DisSession.h"

#include "core/EvLogCore.h"
#include "core/MoxClock.h"
#include "core/MoxSql.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkReply>

#include <sqlite3.h>

namespace {

QString sessionTr(const char* text)
{
    return QCoreApplication::translate("DisSession", text);
}

using DisPendingSends::copyOf;

bool sessionLive(const DisSession* s)
{
    return s && s->stateType != DisSessionState_Disconnected && s->stateType != DisSessionState_Disconnecting;
}

// The copy fails for the client's own reason (`why` for the log).
void failFor(DisClient* c, FlakeId nonce, DisPendingMsg::FailKind kind, const char* why)
{
    DisPendingMsg* m = copyOf(c, nonce);
    if (!m)
        return;
    m->failKind = kind;
    m->failReason = sessionTr(why);
    DisPendingSends::move(c, nonce, DisPendingMsg::Failed);
}

const char* const kUnchecked = QT_TRANSLATE_NOOP("DisSession", "could not check whether it was sent");
const char* const kNoAnswer = QT_TRANSLATE_NOOP("DisSession", "no answer from the service");

// The newest message id the client has seen, in any channel, also before
// the store was last emptied.
FlakeId newestSeen(DisClient* c)
{
    quint64 newest = c->d->newestSeenBeforeReset;
    for (const char* sql : {"select max(id) from message", "select max(last_message_id) from guild_channel",
             "select max(last_message_id) from private_channel"}) {
        MoxStmt q(c->db, sql);
        if (q.step() && q.colIsNotNull(0) && !q.colFlake(0).isNull())
            newest = qMax(newest, q.colFlake(0).value());
    }
    return newest ? FlakeId(newest) : FlakeId();
}

// Who asks a copy's pages: the sending account while it is connected, else
// another that may read the channel's history; null until one
// is there. Another account's refusal says nothing of the message.
//
// A page the account may not read comes back empty and proves nothing: an
// account that may read the channel's history is asked first, the sending
// one before others. Where the store says the sending account may view the
// channel but not read its history and no other may, `noneMay` is set and
// nobody is asked; where it knows too little (a channel it does not hold, a
// guild away), the sending account is asked as its own pages decide.
DisSession* checkSession(DisClient* c, const DisPendingMsg& m, bool* noneMay = nullptr)
{
    DisSession* own = c->findSessionForOwnUserId(m.userId);
    if (sessionLive(own) && c->mayReadHistory(own, m.channelId))
        return own;
    for (DisSession* s : c->sessions()) {
        if (s != own && sessionLive(s) && c->mayReadHistory(s, m.channelId))
            return s;
    }
    if (!sessionLive(own))
        return nullptr;
    if (!own->refusedHistory.contains(m.channelId)) {
        DisCache::ChannelAccessQuery access(c->db);
        FlakeId guild;
        const quint32 caps = access.caps(own->userId, m.channelId, &guild);
        if (!guild.isNull() && !own->awayGuilds.contains(guild) && (caps & DisPerms::CapAccess)
            && !(caps & DisPerms::CapReadHistory)) {
            if (noneMay)
                *noneMay = true;
            return nullptr;
        }
    }
    return own;
}

// A copy that a stored row may still retire: its answer never came.
bool matchable(const DisPendingMsg& m)
{
    return m.answerLost && (m.state == DisPendingMsg::Checking || m.state == DisPendingMsg::Failed);
}

// Whether a row of `b` could be taken for `a`.
bool alike(const DisPendingMsg& a, const DisPendingMsg& b)
{
    if (a.channelId != b.channelId || a.userId != b.userId || a.content.trimmed() != b.content.trimmed()
        || a.isUpload() != b.isUpload() || a.embed != b.embed)
        return false;
    if (!a.isUpload())
        return true;
    return a.uploadSize == b.uploadSize
        || (a.imageWidth > 0 && a.imageWidth == b.imageWidth && a.imageHeight == b.imageHeight);
}

// A like copy's answer may still come: its row may be the one found, so the
// lost copy waits for it.
bool likeAwaited(DisClient* c, FlakeId nonce, const DisPendingMsg& m)
{
    for (auto it = c->d->pendingMessages.constBegin(); it != c->d->pendingMessages.constEnd(); ++it) {
        if (it.key() != nonce && it->answerAwaited() && alike(*it, m))
            return true;
    }
    return false;
}

// Whether the stored message carries the upload: a file of its byte size,
// or an image of its byte size (where the row keeps one) and its width and
// height; by the name only for an image the client could not measure and
// the row keeps no size of. The service may rename a file.
bool carriesUpload(sqlite3* db, FlakeId message, const DisPendingMsg& m)
{
    MoxStmt files(db, "select filesize from message_file_attachment where message_id = ?");
    files.bind(1, message);
    while (files.step()) {
        if (m.uploadSize >= 0 && files.colInt64(0) == m.uploadSize)
            return true;
    }
    MoxStmt images(db, "select url, width, height, filesize from message_image_attachment where message_id = ?");
    images.bind(1, message);
    const QString tail = QLatin1Char('/') + m.uploadName;
    while (images.step()) {
        const bool sized = images.colIsNotNull(3) && images.colInt64(3) > 0 && m.uploadSize >= 0;
        if (sized && images.colInt64(3) != m.uploadSize)
            continue;
        if (m.imageWidth > 0) {
            if (images.colInt(1) == m.imageWidth && images.colInt(2) == m.imageHeight)
                return true;
        } else if (sized || QUrl(images.colString(0)).path().endsWith(tail)) {
            return true;
        }
    }
    return false;
}

// Whether the stored row `row` (with `content`) may be the message of the
// lost copy `m`.
bool fits(DisClient* c, FlakeId row, const QString& content, const DisPendingMsg& m)
{
    if (!matchable(m) || content.trimmed() != m.content.trimmed() || m.rowsBefore.contains(row)
        || (!m.lowerBound.isNull() && row.value() <= m.lowerBound.value()))
        return false;
    return !m.isUpload() || carriesUpload(c->db, row, m);
}

// The copies whose answer never came, each with the stored row that is its
// message: by the sending account, in its channel, newer than its lower
// bound and not stored before it was made, with its text (and its upload).
// One row for one copy, oldest copy first; rows that retired a copy
// already, or that an answer named, belong to theirs. A copy waits while a
// like copy's answer may still come. An upload's row that fits another lost
// upload too is nobody's: which one was posted cannot be told. With
// `onlyRow`, that row alone is tried.
// One read of the store for a whole matching: the worker may commit a page
// between two reads, and like copies would then take rows by timing.
class ReadSnapshot {
public:
    explicit ReadSnapshot(sqlite3* db) : m_db(db), m_own(sqlite3_get_autocommit(db) != 0)
    {
        if (m_own)
            sqlite3_exec(m_db, "begin", nullptr, nullptr, nullptr);
    }
    ~ReadSnapshot()
    {
        if (m_own)
            sqlite3_exec(m_db, "commit", nullptr, nullptr, nullptr);
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    sqlite3* m_db;
    bool m_own;
};

QVector<std::pair<FlakeId, FlakeId>> matchLostCopies(DisClient* c, FlakeId onlyRow = FlakeId())
{
    QVector<std::pair<FlakeId, FlakeId>> out;
    const auto& pending = c->d->pendingMessages;
    QSet<FlakeId> taken = c->d->claimedRows;
    bool any = false;
    for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
        if (it->state == DisPendingMsg::Answered)
            taken.insert(it->messageId);
        any = any || matchable(*it);
    }
    if (!any)
        return out;
    const ReadSnapshot snapshot(c->db);
    MoxStmt rows(c->db,
        "select id, content from message where channel_id = ?1 and author_id = ?2 and id > ?3"
        " and (?4 = 0 or id = ?4) order by id");
    QSet<FlakeId> done;
    // Fewer rows fit than lost uploads the row fits: which were posted
    // cannot be told. Where each can have its own, they go one to one.
    const auto sharedUpload = [&](FlakeId nonce, const DisPendingMsg& m, FlakeId row, const QString& content) {
        if (!m.isUpload())
            return false;
        int copies = 1;
        for (auto other = pending.constBegin(); other != pending.constEnd(); ++other) {
            if (other.key() != nonce && !done.contains(other.key()) && other->isUpload()
                && other->channelId == m.channelId && other->userId == m.userId && fits(c, row, content, *other))
                ++copies;
        }
        if (copies == 1)
            return false;
        MoxStmt others(c->db,
            "select id, content from message where channel_id = ?1 and author_id = ?2 and id > ?3 order by id");
        others.bind(1, m.channelId);
        others.bind(2, m.userId);
        others.bind(3, qint64(m.lowerBound.isNull() ? 0 : m.lowerBound.value()));
        int rowsFit = 0;
        while (others.step()) {
            const FlakeId id = others.colFlake(0);
            if ((id == row || !taken.contains(id)) && fits(c, id, others.colString(1), m))
                ++rowsFit;
        }
        return rowsFit < copies;
    };
    for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
        if (!matchable(*it) || likeAwaited(c, it.key(), *it))
            continue;
        rows.bind(1, it->channelId);
        rows.bind(2, it->userId);
        rows.bind(3, qint64(it->lowerBound.isNull() ? 0 : it->lowerBound.value()));
        rows.bind(4, qint64(onlyRow.isNull() ? 0 : onlyRow.value()));
        while (rows.step()) {
            const FlakeId row = rows.colFlake(0);
            const QString content = rows.colString(1);
            if (taken.contains(row) || !fits(c, row, content, *it) || sharedUpload(it.key(), *it, row, content))
                continue;
            taken.insert(row);
            done.insert(it.key());
            out.append({it.key(), row});
            break;
        }
        rows.reset();
    }
    return out;
}

// Told as the gateway's echo is: the copy first goes, then the row comes.
void announceRetired(DisClient* c, FlakeId nonce, FlakeId row, FlakeId channel)
{
    MoxStmt author(c->db, "select author_id from message where id = ?");
    author.bind(1, row);
    const FlakeId authorId = author.step() ? author.colFlake(0) : FlakeId();
    Q_EMIT c->messageCreated(row, channel, authorId, nonce);
    DisChanges changes;
    disAddChange(&changes, DisChange::MessageCreated, row, channel, authorId);
    Q_EMIT c->disChanges(changes);
}

// The copy goes as its message's delete is told: its row never comes.
void retireAsDeleted(DisClient* c, FlakeId nonce)
{
    const DisPendingMsg* m = copyOf(c, nonce);
    if (!m)
        return;
    DisPendingSends::takeOut(c, nonce, m->messageId,
        [c, nonce](const DisPendingMsg& gone) { DisPendingSends::tellGoneAsDeleted(c, nonce, gone); });
}

// The copy goes as its row's echo would: the row `row` is its message.
void retireAsRow(DisClient* c, FlakeId nonce, FlakeId row)
{
    DisPendingSends::takeOut(c, nonce, row,
        [c, nonce, row](const DisPendingMsg& gone) { announceRetired(c, nonce, row, gone.channelId); });
}

// The named message was deleted before its row was stored: the row never
// comes, and the copy goes as the delete is told.
bool retireIfDeleted(DisClient* c, FlakeId nonce)
{
    const DisPendingMsg* m = copyOf(c, nonce);
    if (!m || m->state != DisPendingMsg::Answered)
        return false;
    MoxStmt deleted(c->db, "select 1 from deleted_message where id = ? and channel_id = ?");
    deleted.bind(1, m->messageId);
    deleted.bind(2, m->channelId);
    if (!deleted.step())
        return false;
    retireAsDeleted(c, nonce);
    return true;
}

// An answered copy whose channel's pages are refused to the sender: its row
// may never come, so the user may remove it.
void rowOutOfReach(DisClient* c, FlakeId nonce)
{
    DisPendingMsg* m = copyOf(c, nonce);
    if (!m || m->state != DisPendingMsg::Answered || m->rowOutOfReach)
        return;
    m->rowOutOfReach = true;
    DisChanges changes;
    disAddChange(&changes, DisChange::MessageChanged, nonce, m->channelId, m->userId);
    Q_EMIT c->disChanges(changes);
}

// The copy's next page, through the account that may ask it. A refusal of
// the sending account ends the check; nothing else does.
void askCheckPage(DisClient* c, FlakeId nonce)
{
    DisPendingMsg* m = copyOf(c, nonce);
    if (!m || (m->state != DisPendingMsg::Checking && m->state != DisPendingMsg::Answered))
        return;
    bool noneMay = false;
    DisSession* s = checkSession(c, *m, &noneMay);
    if (noneMay) {
        if (m->state == DisPendingMsg::Answered)
            rowOutOfReach(c, nonce);
        else
            failFor(c, nonce, DisPendingMsg::Unchecked, kUnchecked);
        return;
    }
    if (!s)
        return;
    const FlakeId channel = m->channelId;
    if (s->refusedHistory.contains(channel)) {
        if (s->userId != m->userId)
            return;
        if (m->state == DisPendingMsg::Answered)
            rowOutOfReach(c, nonce);
        else
            failFor(c, nonce, DisPendingMsg::Unchecked, kUnchecked);
        return;
    }
    c->askHistoryPage(DisHistoryAsk::Check,
        m->state == DisPendingMsg::Checking && m->checkFloor > 0
            ? DisQueuedChanFetch::MakeEarlierThan(channel, FlakeId(quint64(m->checkFloor)))
            : DisQueuedChanFetch::MakeMostRecent(channel),
        s);
}

// The answer never came: the message may have been posted.
void answerLost(DisClient* c, FlakeId nonce)
{
    DisPendingMsg* m = copyOf(c, nonce);
    if (!m)
        return;
    m->answerLost = true;
    m->checkAfterPage = c->d->newestPagesSent;
    m->checkFloor = -1;
    if (DisPendingSends::move(c, nonce, DisPendingMsg::Checking))
        askCheckPage(c, nonce);
}

// An error without an answer from the service: whether the request surely
// never reached it.
bool neverReachedTheService(QNetworkReply::NetworkError e)
{
    return e == QNetworkReply::ConnectionRefusedError || e == QNetworkReply::HostNotFoundError;
}

// Why the service refused the send: its status, its JSON error code and
// message (the body's start when it is no such object), a 429's wait.
void noteRefusal(DisPendingMsg* m, int status, const QByteArray& body, int retryAfterMs)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    const QJsonObject error = doc.object();
    m->refusedStatus = status;
    m->refusedCode = error.value(QStringLiteral("code")).toInt();
    m->refusedMessage = error.value(QStringLiteral("message")).toString();
    if (!doc.isObject())
        m->refusedMessage = QString::fromUtf8(body.left(RestHelpers::LogExcerptBytes)).trimmed();
    m->retryAfterS = retryAfterMs > 0 ? (retryAfterMs + 999) / 1000 : 0;
    m->refusedAtMs = MoxClock::monotonicMs();
    m->failKind = DisPendingMsg::Refused;
}

// The longest wait a 429 may name for its copy to wait at the head of its
// line; a longer one fails it.
constexpr int MaxNamedWaitMs = 60000;

// A successful answer names the message; a time-out, a connection lost on
// the way or any 5xx may come after the service stored it; any other
// answer is the service's refusal.
} // namespace

void DisPendingSends::replyEnded(DisClient* c, FlakeId nonce, int status, bool answered, const QByteArray& body,
    QNetworkReply::NetworkError error, int retryAfterMs, bool released)
{
    DisPendingMsg* m = copyOf(c, nonce);
    // Cancelled, or its row came first.
    if (!m)
        return;
    const bool neverLeft = m->state == DisPendingMsg::Waiting;
    if (answered) {
        const FlakeId id = disSentMessageId(body);
        // The service gives the message its nonce back. Without it, the new
        // message is newer than anything seen when it was sent, and none of
        // the sender's rows stored then: else it is some other message (a
        // cached answer).
        const bool own = !id.isNull()
            && (disSentMessageNonce(body) == nonce
                || ((m->lowerBound.isNull() || id.value() > m->lowerBound.value()) && !m->rowsBefore.contains(id)));
        if (own) {
            if (DisPendingSends::move(c, nonce, DisPendingMsg::Answered, id) && !retireIfDeleted(c, nonce))
                DisPendingSends::retireStored(c);
            return;
        }
        if (!id.isNull()) {
            EvLogGlobal::addLogEvent(EvLog::Networking, EvLog::Warn,
                sessionTr("Message send answered with an older message %1; waiting for the message itself")
                    .arg(id.toString()));
        }
        answerLost(c, nonce);
        return;
    }
    const bool lost = status >= 500 || (status == 0 && !neverLeft && !neverReachedTheService(error));
    if (lost) {
        answerLost(c, nonce);
        return;
    }
    if (status > 0)
        noteRefusal(m, status, body, retryAfterMs);
    // A 429 posted nothing: the copy waits at the head of its line as the
    // service asks, once, then goes again; those behind it keep waiting.
    // Not once the line went on without it: it would post out of order;
    // but at a quit it waits again among the sends still waiting, rather
    // than being lost.
    if (status == 429 && (!released || c->d->quitting) && !m->waitedOnce && retryAfterMs >= 0
        && retryAfterMs <= MaxNamedWaitMs) {
        m->namedWait = true;
        m->waitedOnce = true;
        m->retryAtMs = MoxClock::monotonicMs() + retryAfterMs;
        if (DisPendingSends::move(c, nonce, DisPendingMsg::Waiting))
            return;
        m->namedWait = false;
    }
    if (status == 0) {
        m->failKind = DisPendingMsg::Unreachable;
        m->failReason = sessionTr("the service could not be reached");
    }
    DisPendingSends::move(c, nonce, DisPendingMsg::Failed);
}

namespace {

// Another copy's answer is known now: lost copies like it that waited for
// it are checked afresh.
void likeAnswerKnown(DisClient* c, FlakeId nonce, const DisPendingMsg& known)
{
    // Those whose row is stored go at once.
    DisPendingSends::retireStored(c);
    QVector<FlakeId> waiting;
    for (auto it = c->d->pendingMessages.begin(); it != c->d->pendingMessages.end(); ++it) {
        if (it.key() != nonce && it->state == DisPendingMsg::Checking && alike(*it, known)) {
            it->checkAfterPage = c->d->newestPagesSent;
            it->checkFloor = -1;
            waiting.append(it.key());
        }
    }
    for (FlakeId w : qAsConst(waiting))
        askCheckPage(c, w);
}

qint64 coveredDownTo(qint64 oldest, int count)
{
    return count < DisClientImpl::HistoryPageSize || oldest <= 0 ? 0 : oldest;
}

} // namespace

// A waiting copy whose request could not be made.
void DisPendingSends::failUnlaunched(DisClient* c, FlakeId nonce, bool untold)
{
    DisPendingMsg* m = copyOf(c, nonce);
    if (!m || m->state != DisPendingMsg::Waiting)
        return;
    m->failKind = DisPendingMsg::Gone;
    m->failReason = sessionTr("the account or the file is gone");
    if (untold)
        m->state = DisPendingMsg::Failed;
    else
        DisPendingSends::move(c, nonce, DisPendingMsg::Failed);
}

bool DisPendingSends::move(DisClient* c, FlakeId nonce, DisPendingMsg::State to, FlakeId messageId)
{
    DisPendingMsg* m = copyOf(c, nonce);
    if (!m)
        return false;
    const bool wasAwaited = m->answerAwaited();
    if (!disPendingMove(m, to, messageId))
        return false;
    const bool answerKnown = wasAwaited && !m->answerAwaited();
    DisChanges changes;
    disAddChange(&changes, DisChange::MessageChanged, nonce, m->channelId, m->userId);
    Q_EMIT c->disChanges(changes);
    if (answerKnown) {
        const DisPendingMsg known = *m;
        likeAnswerKnown(c, nonce, known);
    }
    return true;
}

DisPendingMsg* DisPendingSends::copyOf(DisClient* c, FlakeId nonce)
{
    auto it = c->d->pendingMessages.find(nonce);
    return it == c->d->pendingMessages.end() ? nullptr : &*it;
}

DisChanges DisPendingSends::record(DisClient* c, FlakeId nonce, const DisPendingMsg& m)
{
    c->d->pendingMessages.insert(nonce, m);
    DisChanges changes;
    disAddChange(&changes, DisChange::MessageCreated, nonce, m.channelId, m.userId);
    return changes;
}

namespace {

// A send left as the stored row `row`: the copies typed before it that
// its line passed show just above the lowest such row.
void placePassedCopies(DisClient* c, FlakeId nonce, FlakeId channel, FlakeId row)
{
    bool stored = false, read = false;
    for (auto it = c->d->pendingMessages.begin(); it != c->d->pendingMessages.end() && it.key() < nonce; ++it) {
        if (it->channelId != channel || !it->linePassed || (!it->shownBefore.isNull() && it->shownBefore < row))
            continue;
        if (!read) {
            MoxStmt st(c->db, "select 1 from message where id = ? and channel_id = ?");
            st.bind(1, row);
            st.bind(2, channel);
            stored = st.step();
            read = true;
        }
        if (!stored)
            return;
        it->shownBefore = row;
    }
}

} // namespace

bool DisPendingSends::takeOut(DisClient* c, FlakeId nonce, FlakeId row,
    const std::function<void(const DisPendingMsg& gone)>& tell)
{
    const auto it = c->d->pendingMessages.find(nonce);
    if (it == c->d->pendingMessages.end())
        return false;
    const DisPendingMsg gone = *it;
    c->d->pendingMessages.erase(it);
    if (!row.isNull()) {
        c->d->claimedRows.insert(row);
        placePassedCopies(c, nonce, gone.channelId, row);
    }
    if (tell)
        tell(gone);
    DisSendLine::leave(c, gone.channelId, nonce);
    if (gone.answerAwaited())
        likeAnswerKnown(c, nonce, gone);
    return true;
}

void DisPendingSends::tellGoneAsDeleted(DisClient* c, FlakeId nonce, const DisPendingMsg& gone)
{
    DisChanges changes;
    disAddChange(&changes, DisChange::MessageDeleted, nonce, gone.channelId);
    Q_EMIT c->disChanges(changes);
}

void DisPendingSends::noteLowerBound(DisClient* c, DisPendingMsg* m)
{
    const FlakeId seen = newestSeen(c);
    // Ids keep their time above the low 22 bits.
    constexpr quint64 slack = quint64(2000) << 22;
    m->lowerBound = seen.value() > slack && !seen.isNull() ? FlakeId(seen.value() - slack) : FlakeId();
    m->rowsBefore.clear();
    MoxStmt rows(c->db, "select id from message where channel_id = ?1 and author_id = ?2 and id > ?3");
    rows.bind(1, m->channelId);
    rows.bind(2, m->userId);
    rows.bind(3, qint64(m->lowerBound.isNull() ? 0 : m->lowerBound.value()));
    while (rows.step())
        m->rowsBefore.append(rows.colFlake(0));
}

void DisPendingSends::noteSeenBeforeReset(DisClient* c)
{
    const FlakeId seen = newestSeen(c);
    if (!seen.isNull())
        c->d->newestSeenBeforeReset = seen.value();
}

void DisPendingSends::retireStored(DisClient* c)
{
    QVector<std::pair<FlakeId, DisPendingMsg>> named;
    for (auto it = c->d->pendingMessages.constBegin(); it != c->d->pendingMessages.constEnd(); ++it) {
        if (it->state == DisPendingMsg::Answered)
            named.append({it.key(), *it});
    }
    MoxStmt row(c->db, "select 1 from message where id = :id and channel_id = :channel_id");
    for (const auto& p : qAsConst(named)) {
        row.bind(1, p.second.messageId);
        row.bind(2, p.second.channelId);
        const bool stored = row.step();
        row.reset();
        const DisPendingMsg* m = copyOf(c, p.first);
        // Gone, or named again, while the ones before were told.
        if (!stored || !m || m->messageId != p.second.messageId)
            continue;
        retireAsRow(c, p.first, p.second.messageId);
    }
    for (const auto& m : matchLostCopies(c)) {
        // Gone, or its row taken, while the ones before were told.
        if (!c->d->pendingMessages.contains(m.first) || c->d->claimedRows.contains(m.second))
            continue;
        retireAsRow(c, m.first, m.second);
    }
}

FlakeId DisPendingSends::lostCopyOfRow(DisClient* c, FlakeId row)
{
    const auto matched = matchLostCopies(c, row);
    return matched.isEmpty() ? FlakeId() : matched.first().first;
}

QVector<FlakeId> DisPendingSends::retireOfDeletedRows(DisClient* c, const DisChanges& changes, DisChanges* gone)
{
    QVector<FlakeId> nonces;
    for (const DisChange::Item& item : changes.items) {
        if (item.type != DisChange::MessageDeleted)
            continue;
        const FlakeId nonce = disPendingNamed(c->d->pendingMessages, item.id0, item.id1);
        if (nonce.isNull())
            continue;
        // Told with the change set that deletes its message.
        takeOut(c, nonce, item.id0, [gone, nonce, channel = item.id1](const DisPendingMsg&) {
            disAddChange(gone, DisChange::MessageDeleted, nonce, channel);
        });
        nonces.append(nonce);
    }
    return nonces;
}

bool DisPendingSends::pageLanded(DisClient* c, const DisQueuedChanFetch& fetch, qint64 oldest, int count,
    qint64 provenLo, qint64 provenHi)
{
    QVector<FlakeId> ask;
    QVector<FlakeId> failed;
    QVector<std::pair<FlakeId, qint64>> named;
    QVector<FlakeId> deleted;
    for (auto it = c->d->pendingMessages.begin(); it != c->d->pendingMessages.end(); ++it) {
        if (it->channelId != fetch.channel)
            continue;
        if (it->state == DisPendingMsg::Answered) {
            const qint64 id = qint64(it->messageId.value());
            // Named by its answer, its row not stored though the page proves
            // the ids around it whole, a newer one listed: its message was
            // deleted, its delete unheard. Not by a page asked before the
            // answer came or soon after: its read may lag.
            if (provenLo >= 0 && provenLo <= id && id < provenHi
                && it->answeredMs < fetch.sentMs - DisClientImpl::PageLagMs) {
                deleted.append(it.key());
                continue;
            }
            // Older than the page reaches: the next page down from the
            // page's oldest row, which it lists again, spans it.
            const qint64 below = fetch.kind == DisQueuedChanFetch::MostRecent ? oldest : provenLo;
            if (below > 0 && id < below)
                named.append({it.key(), below + 1});
            // The channel's newest rows, asked long enough after the answer
            // through an account that reads the history, all older than it:
            // its message was deleted, also when it was the newest. An empty
            // page proves nothing.
            if (fetch.kind == DisQueuedChanFetch::MostRecent && provenHi >= 0 && provenHi < id
                && fetch.sentMs - it->answeredMs >= DisAnsweredRowWaitMs) {
                deleted.append(it.key());
                continue;
            }
        }
        if (it->state != DisPendingMsg::Checking)
            continue;
        if (fetch.kind == DisQueuedChanFetch::MostRecent) {
            // A page asked before the answer was given up says nothing of it.
            if (fetch.pageSerial <= it->checkAfterPage) {
                ask.append(it.key());
                continue;
            }
            it->checkFloor = coveredDownTo(oldest, count);
        } else if (it->checkFloor > 0 && fetch.message == FlakeId(quint64(it->checkFloor))) {
            it->checkFloor = coveredDownTo(oldest, count);
        } else {
            continue;
        }
        // Rows were matched as the page was stored. A like copy's row may
        // still be what was found: wait for its answer.
        if (likeAwaited(c, it.key(), *it))
            continue;
        const qint64 bound = it->lowerBound.isNull() ? 0 : qint64(it->lowerBound.value());
        if (it->checkFloor <= bound + 1)
            failed.append(it.key());
        else
            ask.append(it.key());
    }
    for (FlakeId n : qAsConst(deleted))
        retireAsDeleted(c, n);
    for (FlakeId n : qAsConst(failed))
        failFor(c, n, DisPendingMsg::NoAnswer, kNoAnswer);
    for (FlakeId n : qAsConst(ask))
        askCheckPage(c, n);
    for (const auto& n : qAsConst(named)) {
        const DisPendingMsg* m = copyOf(c, n.first);
        if (DisSession* s = m ? checkSession(c, *m) : nullptr)
            c->askHistoryPage(DisHistoryAsk::Check,
                DisQueuedChanFetch::MakeEarlierThan(fetch.channel, FlakeId(quint64(n.second))), s);
    }
    return !deleted.isEmpty();
}

void DisPendingSends::pageRefused(DisClient* c, DisSession* s, const DisQueuedChanFetch& fetch)
{
    // Only a refusal through the sending account ends a check; a copy the
    // service named may then never see its row.
    QVector<FlakeId> failed;
    QVector<FlakeId> named;
    for (auto it = c->d->pendingMessages.constBegin(); it != c->d->pendingMessages.constEnd(); ++it) {
        if (it->channelId != fetch.channel || it->userId != s->userId)
            continue;
        if (it->state == DisPendingMsg::Checking)
            failed.append(it.key());
        else if (it->state == DisPendingMsg::Answered)
            named.append(it.key());
    }
    for (FlakeId n : qAsConst(failed))
        failFor(c, n, DisPendingMsg::Unchecked, kUnchecked);
    for (FlakeId n : qAsConst(named))
        rowOutOfReach(c, n);
    // Another account was refused: the check goes on through one that may.
    askAgain(c);
}

bool DisPendingSends::checksChannel(const DisClient* c, FlakeId channel)
{
    for (const DisPendingMsg& m : qAsConst(c->d->pendingMessages)) {
        if (m.channelId == channel && (m.state == DisPendingMsg::Checking || m.state == DisPendingMsg::Answered))
            return true;
    }
    return false;
}

void DisPendingSends::afterStoreReset(DisClient* c)
{
    for (auto it = c->d->pendingMessages.begin(); it != c->d->pendingMessages.end(); ++it) {
        if (it->state == DisPendingMsg::Checking) {
            it->checkAfterPage = c->d->newestPagesSent;
            it->checkFloor = -1;
        }
    }
    askAgain(c);
}

void DisPendingSends::sessionEnded(DisClient* c, DisSession* s)
{
    QVector<FlakeId> channels;
    const QVector<FlakeId> mine = DisSendLine::dropSession(c, s, &channels);
    for (FlakeId nonce : mine) {
        DisPendingMsg* m = copyOf(c, nonce);
        if (!m)
            continue;
        if (m->state == DisPendingMsg::Waiting) {
            m->namedWait = false;
            failFor(c, nonce, DisPendingMsg::Offline,
                QT_TRANSLATE_NOOP("DisSession", "the account went offline before it was sent"));
        } else if (m->answerAwaited()) {
            answerLost(c, nonce);
        }
    }
    // Other accounts' sends in those channels go on.
    DisSendLine::pumpChannels(c, channels);
    askAgain(c);
}

void DisPendingSends::tellFailedOf(DisClient* c, FlakeId user)
{
    DisChanges changes;
    for (auto it = c->d->pendingMessages.constBegin(); it != c->d->pendingMessages.constEnd(); ++it) {
        if (it->state == DisPendingMsg::Failed && it->userId == user)
            disAddChange(&changes, DisChange::MessageChanged, it.key(), it->channelId, it->userId);
    }
    if (!changes.items.isEmpty())
        Q_EMIT c->disChanges(changes);
}

void DisPendingSends::askAgain(DisClient* c)
{
    // Copies named by an answer wait for their row: its echo may have come
    // while no session of the account was there, so the newest page asks.
    QVector<FlakeId> open;
    for (auto it = c->d->pendingMessages.constBegin(); it != c->d->pendingMessages.constEnd(); ++it) {
        if (it->state == DisPendingMsg::Checking || it->state == DisPendingMsg::Answered)
            open.append(it.key());
    }
    for (FlakeId n : qAsConst(open))
        askCheckPage(c, n);
}

void DisClient::retireStoredPendingMessages()
{
    DisPendingSends::retireStored(this);
}

bool DisClient::cancelPendingMessage(FlakeId nonce)
{
    const auto it = d->pendingMessages.find(nonce);
    if (it == d->pendingMessages.end() || !disPendingMayCancel(*it))
        return false;
    // Nothing reached the service whole: it creates nothing. A send still
    // in its channel's line has no request yet, and the one before it goes on.
    const QPointer<QNetworkReply> reply = DisSendLine::takeRun(this, nonce);
    // A message the service named keeps its id: its echo is no other copy's.
    const FlakeId named = it->state == DisPendingMsg::Answered ? it->messageId : FlakeId();
    DisPendingSends::takeOut(this, nonce, named,
        [this, nonce](const DisPendingMsg& gone) { DisPendingSends::tellGoneAsDeleted(this, nonce, gone); });
    if (reply)
        reply->abort();
    return true;
}

FlakeId DisClient::resendPendingMessage(FlakeId nonce, QString* problem)
{
    const auto it = d->pendingMessages.find(nonce);
    if (it == d->pendingMessages.end() || !disPendingMayResend(*it))
        return FlakeId();
    const DisPendingMsg gone = *it;
    if (!findSessionForOwnUserId(gone.userId)) {
        if (problem)
            *problem = tr("The account that sent it is not connected.");
        return FlakeId();
    }
    if (!gone.uploadPath.isEmpty()) {
        QFile file(gone.uploadPath);
        if (!file.open(QIODevice::ReadOnly)) {
            if (problem)
                *problem = tr("The file %1 can no longer be read.").arg(gone.uploadPath);
            return FlakeId();
        }
    }
    DisPendingSends::takeOut(this, nonce, FlakeId(),
        [this, nonce](const DisPendingMsg& gone) { DisPendingSends::tellGoneAsDeleted(this, nonce, gone); });
    // To the back of its channel's line.
    if (!gone.uploadPath.isEmpty())
        return sendMessageAndFileAsUser(gone.userId, gone.channelId, gone.content, gone.uploadPath);
    if (gone.isUpload()) {
        // The session added the suffix to the name it was given.
        QString name = gone.uploadName;
        name.chop(4);
        return sendMessageAndImageAsUser(gone.userId, gone.channelId, gone.content, name, gone.uploadBytes);
    }
    return sendMessageAsUser(gone.userId, gone.channelId, gone.content);
}

void DisClientTest::putPendingCopy(DisClient* c, FlakeId nonce, const DisPendingMsg& m)
{
    DisPendingSends::record(c, nonce, m);
}

bool DisClientTest::takePendingCopy(DisClient* c, FlakeId nonce, FlakeId row)
{
    return DisPendingSends::takeOut(c, nonce, row, nullptr);
}
