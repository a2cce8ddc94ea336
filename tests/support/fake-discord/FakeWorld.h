#pragma once

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVector>

// The scripted Discord world of the stand-alone fake: what READY says and the
// history the REST fake pages through. Loaded from a small JSON file whose
// repetitive parts (members, history) are rules that are expanded here.
//
// A file may name a "base" file (relative to itself); its top-level keys then
// replace the base's, and "history" is merged key by key.
class FakeWorld {
public:
    bool load(const QString& path, QString* error);
    // Before load(): the history channel gets `n` messages whatever the file says.
    void setHistoryCount(int n) { m_historyCountOverride = n; }

    // `base` is the fake's origin ("http://127.0.0.1:<port>"); attachment URLs
    // point there.
    void setOrigin(const QString& origin) { m_origin = origin; }

    QJsonObject ready(const QString& sessionId) const;
    // One guild as GUILD_CREATE brings it; empty when unknown.
    QJsonObject guild(const QString& guildId) const;
    QJsonObject me() const { return m_me; }
    QString meId() const { return m_me.value(QStringLiteral("id")).toString(); }
    int heartbeatMs() const { return m_heartbeatMs; }
    QJsonObject user(int index) const; // -1: the own user
    QJsonArray members() const { return m_users; }

    // Guild members as member-list items ("SYNC" of the range 0..99).
    QJsonObject memberListUpdate(const QString& guildId) const;
    bool hasGuild(const QString& guildId) const;
    // Later READYs leave the guild out.
    bool forgetGuild(const QString& guildId);
    bool hasChannel(const QString& channelId) const;
    // Sets the guild channel's permission overwrite for one member; the
    // channel as a CHANNEL_UPDATE carries it, or empty when there is none.
    QJsonObject setMemberOverwrite(const QString& channelId, const QString& userId, qint64 allow, qint64 deny);
    QString guildOfChannel(const QString& channelId) const;

    // Newest first, at most `limit`, older than `before` when set.
    QJsonArray history(const QString& channelId, int limit, const QString& before) const;
    QJsonArray pins(const QString& channelId) const;
    // Messages of every channel that mention the own user, newest first.
    QJsonArray mentionsOfMe(int limit) const;
    // Appends a new message to a channel and returns it (id from the clock of
    // the world: later than every stored one).
    QJsonObject post(const QString& channelId, const QJsonObject& author, const QString& content, const QString& nonce);
    QJsonObject* findMessage(const QString& channelId, const QString& messageId);
    bool removeMessage(const QString& channelId, const QString& messageId);
    int messageCount(const QString& channelId) const { return m_messages.value(channelId).size(); }
    // The id of the channel's `index`-th message, counted from its oldest; empty when none.
    QString messageIdAt(const QString& channelId, int index) const
    {
        return m_messages.value(channelId).value(index).value(QStringLiteral("id")).toString();
    }

    static QString snowflakeAt(qint64 msSinceEpoch, int increment);

private:
    QJsonObject expandMessage(int index, const QJsonObject& rules) const;
    QJsonObject guildJson(const QJsonObject& g) const;

    QJsonObject m_me;
    QJsonArray m_users;  // the generated members' user objects
    QJsonArray m_guilds; // as in the file
    QJsonArray m_guildPositions;
    QJsonArray m_privateChannels;
    QJsonArray m_readStates;
    // {"user": index, "type": relationship type}
    QJsonArray m_relationships;
    QStringList m_forgottenGuilds;
    QHash<QString, QVector<QJsonObject>> m_messages; // oldest first
    QHash<QString, QString> m_channelGuild;          // channel -> guild ("" for private)
    QString m_origin;
    qint64 m_lastIdMs = 0;
    int m_idIncrement = 0;
    int m_heartbeatMs = 41250;
    int m_historyCountOverride = -1;
};
