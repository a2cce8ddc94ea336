#pragma once

// The only writer of a session database. Every statement is prepared once
// when the connection arrives; "try" operations look at what is stored first
// and say whether they changed anything, so unchanged objects are never
// announced. Operations nest in transactions. Worker thread only.

#include "slack/session/SkDb.h"
#include "slack/session/SkDbHash.h"
#include "slack/session/SkKinds.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QPair>
#include <QtCore/QVector>

#include <optional>

namespace SkImpl {

namespace Db {

struct NormalChan {
    SkJs::Str name;
    SkJs::Str topic_text;
    SkId topic_user_id;
    qint64 topic_timestamp = 0;
    bool is_private = false;
    bool is_archived = false;
    bool is_deleted = false;
    bool is_shared = false;
    bool is_general = false;
};

// A null view of a JSON column stores NULL.
struct WriteChanMsg {
    SkId channel_id;
    SkTs ts;
    SkTs thread_ts;
    SkId user_id;
    SkId edited_user_id;
    SkTs edited_ts;
    SkJs::Str content;
    SkJs::Str files;
    SkJs::Str attachments;
    SkJs::Str reactions;
    SkJs::Str extra;
    Sk::MsgSubtypeTag subtype_tag = 0;
    bool listed_in_channel = false;
    quint8 flags = 0;    // bit 1: ephemeral
    bool pinned = false; // stored as bit 2 of flags
};

} // namespace Db

class WkDb {
public:
    static constexpr int StmtCount = 45;

    WkDb() = default;
    ~WkDb();
    WkDb(const WkDb&) = delete;
    WkDb& operator=(const WkDb&) = delete;

    void setDbConn(const Sk::DbConnRef& conn);
    bool isValid() const noexcept { return !m_conn.isNull(); }
    const Sk::DbConnRef& connRef() const noexcept { return m_conn; }
    quint32 txDepth() const noexcept { return m_depth; }

    void beginTx();
    // An end without a begin ends the process.
    void endTx();

    bool tryWriteTeam(SkId id, const SkJs::Str& name, const SkJs::Str& iconUrl, bool iconIsDefault);
    void writeUser(SkId id, int updated, SkId teamId, const SkJs::Str& name, const SkJs::Str& displayName,
        const SkJs::Str& realName, const SkJs::Str& avatarHash, const SkJs::Str& statusText,
        const SkJs::Str& statusEmoji, Sk::UserFlags::Type flags);
    // Written only over a smaller stored "updated", or no row.
    bool tryWriteUser(SkId id, int updated, SkId teamId, const SkJs::Str& name, const SkJs::Str& displayName,
        const SkJs::Str& realName, const SkJs::Str& avatarHash, const SkJs::Str& statusText,
        const SkJs::Str& statusEmoji, Sk::UserFlags::Type flags);
    bool tryWriteWeirdBotUser(SkId userId, int updated, SkId teamId, SkId appId, SkJs::Str avatarHash,
        const SkJs::Str& name, Sk::UserFlags::Type flags = Sk::UserFlags::Bot);
    void writeBot(SkId botId, SkId appId);
    void writeProxyBotUser(SkId userId, SkId botId);
    SkId tryGetBotIdOfProxyBotUserId(SkId userId);

    Sk::MaybeChanType getChanType(SkId id);
    bool writeNormalChannel(SkId id, const Db::NormalChan& c);
    bool loadNormalChannel(SkId id, Db::NormalChan& out, quint64& hashOut, QVector<QByteArray>& buffers);
    bool updateNormalChannelTopic(SkId id, const SkJs::Str& topicText, Sk::MaybeChanType& changedType);
    // Loads, renames, rehashes and writes, so a later object equal to the
    // state before the rename is still seen as a change. True when written.
    bool renameNormalChannel(SkId id, const SkJs::Str& name);
    bool tryUpdateNormalChannelIsPrivate(SkId id, bool isPrivate);
    bool tryDeleteNormChannel(SkId id);
    bool writeDirectChannel(SkId id, SkId userId, bool isOpen);
    bool writeMultiChannel(SkId id, bool isOpen);
    bool trySetChanOpen(SkId id, bool isOpen);
    bool tryAddJoinedChannel(SkId id);
    bool tryRemoveJoinedChannel(SkId id);
    // Each membership written, changed or not, takes the next number, so a
    // reply can tell that the session learned of a channel's membership
    // after the reply's request went out.
    quint64 membershipCount() const noexcept { return m_membershipCount; }
    bool membershipWrittenSince(SkId id, quint64 count) const;
    // A group conversation's member list, numbered like memberships: a
    // reply's older list does not replace one written after its request.
    void writeChannelMembers(SkId channelId, const QVector<SkId>& userIds);
    bool membersWrittenSince(SkId channelId, quint64 count) const;

    // While live is on (a real-time event or reply being applied), every
    // write to a message row or thread root takes the next number, so a page
    // asked before it neither replaces nor judges that row or root. Every
    // page asked takes the next number too (`askNumber`), so of two pages
    // the later asked has the greater.
    void setLiveWrites(bool on) noexcept { m_live = on; }
    quint64 msgWriteCount() const noexcept { return m_msgWriteCount; }
    quint64 askNumber() noexcept { return ++m_msgWriteCount; }
    bool msgWrittenSince(SkId channelId, SkTs ts, quint64 count) const;
    // When the row was last written (MoxClock::monotonicMs()): a page's rows
    // are as old as its ask, anything else's as the write; the later stamp
    // stays. The lowest value for a row this run never wrote, or whose
    // stamp was forgotten.
    qint64 msgWrittenAtMs(SkId channelId, SkTs ts) const;
    bool threadRootWrittenSince(SkId channelId, SkTs ts, quint64 count) const;
    // While one lives, the rows written are a page's, asked at `askedMs`.
    class PageWrites {
    public:
        PageWrites(WkDb& db, qint64 askedMs) : m_db(db), m_was(db.m_pageAskedMs) { db.m_pageAskedMs = askedMs; }
        ~PageWrites() { m_db.m_pageAskedMs = m_was; }
        PageWrites(const PageWrites&) = delete;
        PageWrites& operator=(const PageWrites&) = delete;

    private:
        WkDb& m_db;
        std::optional<qint64> m_was;
    };
    // Notes that a page of the conversation asked as `ask` landed; true when
    // one of it asked later had landed before.
    bool pageLandedLate(SkId channelId, SkTs thread, quint64 ask);
    // Forgets what no page still out or asked later can read: stamps before
    // `stampsBeforeMs`, and live-write numbers up to `writesUpTo` (the oldest
    // ask number still out). Inferred deletes stay: healing reads them.
    void forgetWritesBefore(qint64 stampsBeforeMs, quint64 writesUpTo);
    // Whether the write records grew enough since last forgotten to be worth a pass.
    bool writeRecordsGrown() const noexcept { return writeRecordCount() > 2 * m_writeRecordsKept + 256; }
    int writeRecordCount() const noexcept
    {
        return m_msgWrittenMs.size() + m_msgWrittenAt.size() + m_rootWrittenAt.size();
    }

    void writeChanMsg(const Db::WriteChanMsg& m);
    void addThreadReplyUser(SkId channelId, SkTs threadTs, SkId userId);
    void markMsgDeleted(SkId channelId, SkTs ts);
    // A message the service told deleted: the row goes, and no history
    // page ever stores it again.
    void markMsgDeletedForGood(SkId channelId, SkTs ts);
    // A message a page asked as number `ask` left out where it would have
    // listed it: the row goes, and only a page asked after that one, which
    // lists it, stores it again.
    void markMsgDeletedByPage(SkId channelId, SkTs ts, quint64 ask);
    // What a history page asked as number `ask` may do with its row of
    // (channel, ts) edited at `editedTs` (null when unedited): write it,
    // keep a stored row whose edit is newer, or store nothing of a deleted
    // message.
    enum class PageRow { Write, KeepStored, Deleted };
    PageRow pageRowFate(SkId channelId, SkTs ts, SkTs editedTs, quint64 ask);
    // The stored rows in [from, to] that a page of the channel (thread null)
    // or of one thread lists while the service holds them: never ephemeral
    // ones, and for the channel only those listed in it.
    struct ListableRow {
        SkTs ts;
        SkId user;
        SkTs thread;
    };
    QVector<ListableRow> pageListableRows(SkId channelId, SkTs thread, SkTs from, SkTs to);
    // Whether the service deleted (channel, ts) during this run, as told
    // or as a page showed it; a live change never brings either back.
    bool isMsgDeleted(SkId channelId, SkTs ts);
    bool chanMsgExists(SkId channelId, SkTs ts);
    // The author, thread and text of a stored message; false when none is.
    bool readStoredMsg(SkId channelId, SkTs ts, SkId* user, SkTs* threadTs, QByteArray* content);
    void updateMessageThreadTs(SkId channelId, SkTs ts, SkTs threadTs);
    QByteArray getExistingEmojiRxns(SkId channelId, SkTs ts);
    void modifyMsgEmojiRxns(SkId channelId, SkTs ts, SkId userId, const SkJs::Str& emojiName, bool add);
    bool tryDeleteEphemMsg(SkId channelId, SkTs ts, SkId* authorOut, SkTs* threadTsOut);

    bool writeThreadInfo(SkId channelId, SkTs ts, SkId userId, int replyCount, SkTs latestReplyTs, bool subscribed);
    bool tryGetThreadIsSubscribed(SkId channelId, SkTs ts, bool* subscribedOut);
    // 0 unknown thread, 1 unchanged, 2 changed.
    int updateThreadSubscribed(SkId channelId, SkTs ts, bool subscribed);
    // (channel, root ts) of every followed thread.
    QVector<QPair<SkId, SkTs>> subscribedThreads();

    void deleteAllCustomEmoji();
    void writeCustomEmoji(const SkJs::Str& name, const SkJs::Str& aliasFirst, const SkJs::Str& aliasEnd,
        const SkJs::Str& url);
    void deleteAllApps();
    void writeApp(SkId id, const SkJs::Str& name);

    // Statement `n`, counted from 1 as they are prepared.
    Sk::Stmt& stmt(int n) { return m_stmts[n - 1]; }

private:
    bool loadModifyWrite(SkId id, bool (*change)(Db::NormalChan&, const void*), const void* arg);

    void noteMembership(SkId id) { m_membershipAt.insert(id, ++m_membershipCount); }
    void noteMsgWrite(SkId channelId, SkTs ts)
    {
        if (m_live)
            m_msgWrittenAt.insert(qMakePair(channelId, ts), ++m_msgWriteCount);
    }
    void noteRootWrite(SkId channelId, SkTs ts)
    {
        if (m_live)
            m_rootWrittenAt.insert(qMakePair(channelId, ts), ++m_msgWriteCount);
    }

    quint32 m_depth = 0;
    quint64 m_membershipCount = 0;
    QHash<SkId, quint64> m_membershipAt; // the number of each channel's newest membership
    QHash<SkId, quint64> m_membersAt;    // and of its newest member list
    bool m_live = false;
    quint64 m_msgWriteCount = 0;
    QHash<QPair<SkId, SkTs>, quint64> m_msgWrittenAt;  // the number of each row's newest live write
    QHash<QPair<SkId, SkTs>, quint64> m_rootWrittenAt; // and of each thread root's
    QHash<QPair<SkId, SkTs>, quint64> m_deletedByPage; // the ask number of the page that left each row out
    QHash<QPair<SkId, SkTs>, quint64> m_pageLandedAsk; // per conversation, the newest ask of a page that landed
    QHash<QPair<SkId, SkTs>, qint64> m_msgWrittenMs;   // when each row was last written
    std::optional<qint64> m_pageAskedMs;               // set while a page's rows are written
    int m_writeRecordsKept = 0;                        // after the last pass that forgot
    Sk::DbConnRef m_conn;
    Sk::Stmt m_stmts[StmtCount];
};

// The reaction merge on a stored reactions text (null: the column is NULL).
// `write` says whether the column changes; a null `text` then stores NULL.
// Text in the form the merge writes is spliced in place; `allowSplice`
// false always parses and rewrites (the two give the same bytes).
struct RxnMergeResult {
    bool write = false;
    QByteArray text;
};
RxnMergeResult mergeEmojiRxns(const QByteArray& stored, SkId userId, const SkJs::Str& emojiName, bool add,
    bool allowSplice = true);

quint64 hashNormalChannelData(SkId id, const Db::NormalChan& c);
quint64 hashThreadInfo(SkId channelId, SkTs ts, SkId userId, int replyCount, SkTs latestReplyTs, bool subscribed);
void writeNormalChannelWithHash(WkDb* db, SkId id, const Db::NormalChan& c, quint64 hash);
// A copy of the column's text kept in `buffers`; the view lives as long as they do.
SkJs::Str colLoadJsStrWithBuffers(Sk::Stmt& stmt, int column, QVector<QByteArray>& buffers);

} // namespace SkImpl
