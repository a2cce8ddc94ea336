#pragma once

#include "core/SkCore.h"
#include "slack/session/SkDb.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

// A session database with the Slack schema in a temporary directory, with
// message rows put in through a writing connection, and the read-only
// connection the code under test reads through, whose statement runs are
// counted.
class SkMsgDbFixture {
public:
    SkMsgDbFixture();
    ~SkMsgDbFixture();
    SkMsgDbFixture(const SkMsgDbFixture&) = delete;
    SkMsgDbFixture& operator=(const SkMsgDbFixture&) = delete;

    const Sk::DbConnRef& readConn() const { return m_read; }
    const Sk::DbConnRef& writeConn() const { return m_write; }
    void exec(const char* sql);

    // Statement runs on the read connection since the last resetRuns().
    int runs() const { return m_runs; }
    void resetRuns() { m_runs = 0; }

    struct Row {
        SkId chan;
        SkTs ts;
        SkId user;
        int subtypeTag = 0;
        SkTs threadTs;
        bool listedInChan = true;
        QString text;
        int flags = 0;        // 1 ephemeral, 2 pinned
        QByteArray reactions; // JSON arrays; null stays NULL
        QByteArray files;
        QByteArray attachments; // [attachments, blocks]; null stays NULL
    };
    // Into any session database, e.g. a test world's.
    static void insertMsg(const Sk::DbConnRef& write, const Row& row);
    void addMsg(SkId chan, SkTs ts, SkId user, int subtypeTag = 0, SkTs threadTs = SkTs(), bool listedInChan = true);
    void deleteMsg(SkId chan, SkTs ts);

private:
    static int onTrace(unsigned kind, void* ctx, void* stmt, void* sql);

    QTemporaryDir m_dir;
    Sk::DbFileRef m_file;
    Sk::DbConnRef m_write;
    Sk::DbConnRef m_read;
    int m_runs = 0;
};
