#pragma once

#include "core/SkCore.h"
#include "slack/session/SkDb.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

// A session database with the Slack schema in a temporary directory: a
// writing connection with row inserters, and the read-only connection the
// code under test reads through, whose statement runs are counted.
class SkDbFixture {
public:
    SkDbFixture();
    ~SkDbFixture();
    SkDbFixture(const SkDbFixture&) = delete;
    SkDbFixture& operator=(const SkDbFixture&) = delete;

    const Sk::DbConnRef& readConn() const { return m_read; }
    const Sk::DbConnRef& writeConn() const { return m_write; }
    void exec(const char* sql);

    // Statement runs on the read connection since the last resetRuns().
    int runs() const { return m_runs.size(); }
    // Runs whose SQL contains `sqlPart`.
    int runsOf(const char* sqlPart) const;
    void resetRuns() { m_runs.clear(); }

    void addTeam(SkId id, const QString& name, const QString& iconUrl = QString());
    void addChan(SkId id, int type);
    void addNormalChan(SkId id, const QByteArray& nameUtf8, bool isPrivate = false, bool isShared = false,
        bool isGeneral = false, const QString& topic = QString(), SkId topicUser = SkId(), SkTs topicTs = SkTs());
    void addDirectChan(SkId id, SkId user, bool open);
    void addMultiChan(SkId id, bool open);
    void addJoined(SkId id);
    void addMember(SkId chan, SkId user);
    void addUser(SkId id, const QString& name, const QString& displayName = QString(),
        const QString& realName = QString(), SkId team = SkId(), qint64 flags = 0);
    // Null JSON columns stay NULL.
    void addMsg(SkId chan, SkTs ts, SkId user, const QString& text, const QByteArray& files = QByteArray(),
        const QByteArray& attachments = QByteArray(), const QByteArray& reactions = QByteArray(),
        SkTs threadTs = SkTs(), SkTs editedTs = SkTs(), int flags = 0);
    void setMsgAttachments(SkId chan, SkTs ts, const QByteArray& attachments);
    void addThread(SkId chan, SkTs ts, SkTs latestReply, bool subscribed);
    void addCustomEmoji(const QString& name, const QString& aliasEnd, const QByteArray& url);

private:
    static int onTrace(unsigned kind, void* ctx, void* stmt, void* sql);

    QTemporaryDir m_dir;
    Sk::DbFileRef m_file;
    Sk::DbConnRef m_write;
    Sk::DbConnRef m_read;
    QStringList m_runs;
};
