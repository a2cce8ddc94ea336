#pragma once

// A Discord store in a temporary directory with two connections: `gui` for
// the code under test and `writer` to change rows underneath it, the way a
// gateway worker does.

#include "core/MoxSql.h"
#include "discord/client/DisDb.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <sqlite3.h>

namespace DisStoreFixture {

class Store {
public:
    Store()
    {
        const QString path = m_dir.filePath(QString::fromLatin1(DisDb::FileName));
        gui = DisDb::createFreshStore(path);
        MoxSql::openDb(QFile::encodeName(path).constData(), &writer);
    }
    ~Store()
    {
        sqlite3_close_v2(writer);
        sqlite3_close_v2(gui);
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Runs SQL on the writer connection; a failure fails the test.
    bool exec(const QString& sql)
    {
        char* err = nullptr;
        const int rc = sqlite3_exec(writer, sql.toUtf8().constData(), nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            qWarning("%s: %s", qPrintable(sql), err);
            sqlite3_free(err);
            return false;
        }
        return true;
    }

    sqlite3* gui = nullptr;
    sqlite3* writer = nullptr;

private:
    QTemporaryDir m_dir;
};

} // namespace DisStoreFixture

#define STORE_EXEC(store, sql) QVERIFY((store).exec(sql))
