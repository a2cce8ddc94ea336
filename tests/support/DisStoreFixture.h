#pragma once

#include "core/FlakeId.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisDb.h"
#include "discord/client/DisDbStretch.h"

#include <memory>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QVector>

class QTemporaryDir;
struct sqlite3;

// Writes rows into a Discord store through a connection of its own, the way a
// gateway worker writes underneath the code under test. Ids are plain
// numbers; a null id is stored as the client stores it. The messages it
// writes stand for their channel's whole history: one stretch from the
// oldest to the newest, unless the channel's stretches are kept as a
// worker keeps them (keepStretches).
class DisStoreFixture {
public:
    // The client's own store (the file at DisClient::dbPath(), or one made
    // with DisDb::createFreshStore).
    explicit DisStoreFixture(const QString& storePath);
    // A fresh store in a temporary directory of its own; clientDb() is the
    // connection for the code under test.
    DisStoreFixture();
    ~DisStoreFixture();
    DisStoreFixture(const DisStoreFixture&) = delete;
    DisStoreFixture& operator=(const DisStoreFixture&) = delete;

    // The writing connection.
    sqlite3* db() const { return m_db; }
    // The fresh store's connection for the code under test; null for a store
    // opened by path.
    sqlite3* clientDb() const { return m_client; }
    // Runs SQL on the writing connection; a failure is fatal.
    void exec(const char* sql);
    // Runs SQL on the writing connection; a failure warns and returns false,
    // for QVERIFY.
    bool tryExec(const QString& sql);

    // A message id made from a time (and a sequence number within that millisecond).
    static FlakeId idAt(const QDateTime& time, quint32 sequence = 0);

    void addUser(FlakeId id, const QString& name, const QString& discrim = QStringLiteral("0001"),
        const QString& avatar = QString(), DisUserStatusCode status = DisUserStatusCode::Offline, bool bot = false);
    void addGuild(FlakeId id, const QString& name, const QString& icon = QString(), FlakeId owner = FlakeId(1));
    void addRole(FlakeId guild, FlakeId role, const QString& name, quint32 rgb = 0, int position = 1,
        qint64 permissions = 0);
    void addMember(FlakeId guild, FlakeId user, const QString& nick = QString(), const QVector<FlakeId>& roles = {});
    void addGuildTextChannel(FlakeId guild, FlakeId channel, const QString& name, int position = 0,
        FlakeId parent = FlakeId(), FlakeId lastMessage = FlakeId());
    void addGuildVoiceChannel(FlakeId guild, FlakeId channel, const QString& name, int position = 0,
        FlakeId parent = FlakeId());
    void addGuildCategory(FlakeId guild, FlakeId channel, const QString& name, int position = 0);
    // A direct message (two participants) or a group (group = true).
    void addPrivateChannel(FlakeId channel, const QVector<FlakeId>& participants, bool group = false,
        const QString& name = QString(), FlakeId lastMessage = FlakeId());

    void addMessage(FlakeId id, FlakeId channel, FlakeId author, const QString& content, int type = 0,
        bool deleted = false, qint64 editedMs = 0);
    // Messages id0, id0+stepMs, ... authored in turn by `authors`, in one transaction.
    QVector<FlakeId> fillMessages(FlakeId channel, const QVector<FlakeId>& authors, int count, const QDateTime& first,
        qint64 stepMs = 60000);
    void addImageEmbed(FlakeId message, const QString& url, const QString& thumbnail, int width, int height);
    void addRichEmbed(FlakeId message, const QByteArray& json);
    void addImageAttachment(FlakeId message, const QString& url, const QString& thumbnail, int width, int height);
    void addFileAttachment(FlakeId message, const QString& filename, const QString& url, qint64 size);
    // A null emoji id is a Unicode emoji (stored as -1) whose name is the emoji text.
    void addReaction(FlakeId message, FlakeId user, FlakeId emojiId, const QString& emojiName);
    void setChannelMuted(FlakeId user, FlakeId guild, FlakeId channel, bool muted);
    void addRelationship(FlakeId ownUser, FlakeId otherUser, int type);
    // A custom emoji of the guild, or, with roles, of those roles only.
    void addEmoji(FlakeId guild, FlakeId emoji, const QString& name, bool managed = false, bool animated = false,
        const QVector<FlakeId>& roles = {});
    // A null reason is stored as none.
    void addBan(FlakeId guild, FlakeId user, const QString& reason = QString());
    // The user's voice state in a channel (session "s<user>"); a null guild
    // for a private call.
    void setVoiceState(FlakeId user, FlakeId channel, FlakeId guild, bool deaf = false, bool mute = false,
        bool selfDeaf = false, bool selfMute = false);
    void removeVoiceState(FlakeId user);

    // From now on the channel's stretches change only as a gateway worker
    // changes them, through the calls below: messages seeded there join no
    // stretch by themselves. What it holds already stays.
    void keepStretches(FlakeId channel);
    // A page's stretch: [lo, hi] held whole, joined with every stretch it
    // meets; `liveUser` joins its live set, `newestPage` marks it joined by
    // a newest page.
    void addStretch(FlakeId channel, qint64 lo, qint64 hi, FlakeId liveUser = FlakeId(), bool newestPage = false);
    // A message delivered live to `account`: stored, and the account's live
    // stretch extended to it, in one transaction.
    void arrive(FlakeId id, FlakeId channel, FlakeId author, const QString& content, FlakeId account);
    // The account's session broke: its stretches are live no longer.
    void dropAccount(FlakeId account);
    qint64 holeBelow(FlakeId channel, qint64 point);
    DisStretch::Stretch newest(FlakeId channel);
    // The channel's stretches, lowest first.
    QVector<DisStretch::Stretch> stretches(FlakeId channel);

private:
    void open(const QString& storePath);
    // Prepares sql, binds args to ?1, ?2, ... and steps it once.
    template <typename... Args>
    void run(const char* sql, const Args&... args);

    std::unique_ptr<QTemporaryDir> m_dir;
    sqlite3* m_client = nullptr;
    sqlite3* m_db = nullptr;
};

// Change sets for tests, emitted through DisClient::disChanges.
class DisChangeBuilder {
public:
    DisChangeBuilder& add(DisChange::ChangeType type, FlakeId id0, FlakeId id1 = FlakeId(), FlakeId id2 = FlakeId());
    DisChangeBuilder& mention(FlakeId message, FlakeId user, quint32 kind = 0);
    // Marks the set as overflowed: receivers treat everything as changed.
    DisChangeBuilder& overflow();
    DisChanges build() const { return m_changes; }
    operator DisChanges() const { return m_changes; }

private:
    DisChanges m_changes;
};
