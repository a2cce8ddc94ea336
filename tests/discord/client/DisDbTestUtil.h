/*
 * Gives store tests a database in a temporary directory and turns JSON literals into Dread trees
 * by two routes. Json parses the text directly, while Etf first has putEtf write it as external
 * term format and then decodes those bytes, so one literal can exercise either reader. The maps,
 * lists and strings handed out are views, so the fixture object or literal behind them has to
 * outlive their use. A broken fixture aborts the run through qFatal instead of failing a single
 * case.
 */
#pragma once

// Shared by the Discord store tests: a fresh store in a temporary directory,
// Dread trees from JSON text, and query results as compact text.

#include "core/MoxSql.h"
#include "discord/client/DisDb.h"
#include "discord/client/DisDbPrepared.h"
#include "discord/client/Dread.h"
#include "discord/client/DreadJson.h"
#include "discord/client/DreadUtils.h"
#include "support/SqlRows.h"

#include <memory>
#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <sqlite3.h>

namespace DisDbTest {

// Fixture SQL; a statement the store refuses ends the test run.
inline void exec(sqlite3* db, const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK)
        qFatal("fixture sql failed: %s: %s", sql, err);
}

// dir is declared first and so destroyed last: the database is closed in the destructor body
// before its directory is removed.
struct Store {
    QTemporaryDir dir;
    QString path;
    sqlite3* db = nullptr;
    std::unique_ptr<DisDbPrepared> prep;

    Store()
    {
        path = dir.filePath(QString::fromLatin1(DisDb::FileName));
        db = DisDb::createFreshStore(path);
        prep.reset(new DisDbPrepared);
        initializeDbPrepStmts(prep.get(), db);
    }
    ~Store()
    {
        // The statements were prepared on db, so they have to go before the connection is closed.
        prep.reset();
        MoxSql::closeDb(db);
    }

    // The qualified name is needed: a plain exec here would find this member, which takes no
    // connection.
    void exec(const char* sql) const { DisDbTest::exec(db, sql); }
};

// Rows joined by ";", columns by "|", NULL as "NULL".
inline QString rows(sqlite3* db, const char* sql)
{
    return sqlRows(db, sql);
}

// A Dread tree parsed from JSON; the text is kept alive with it.
struct Json {
    Dread::Ctx ctx;
    QByteArray text;
    DreadJson::Result res;

    explicit Json(const QByteArray& json) : text(json)
    {
        // QByteArray shares its buffer on copy; detaching gives the tree bytes of its own, apart
        // from the caller's.
        text.detach();
        Dread::init(&ctx, 256);
        res = DreadJson::jsonToDread(&ctx, &text);
        if (res.failed)
            qFatal("fixture json failed: %s", json.constData());
    }
    ~Json() { Dread::destroy(&ctx); }
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;

    Dread::VMap map() const
    {
        Dread::VMap m;
        // A root of another type yields an empty map, not an abort, so a wrong fixture shows up as
        // missing keys.
        return Dread::as(&res.root, &m) ? m : Dread::VMap();
    }
    Dread::VList list() const
    {
        Dread::VList l;
        return Dread::as(&res.root, &l) ? l : Dread::VList();
    }
};

// External term format as the gateway's encoder writes it: an empty list is
// NIL_EXT, null/true/false are small atoms, integers take the smallest encoding,
// strings and keys are binaries.
inline void putEtf(QByteArray& out, const QJsonValue& v)
{
    // Most significant byte first: 258 becomes 00 00 01 02.
    auto be32 = [&out](quint32 n) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((n >> shift) & 0xff));
    };
    auto atom = [&out](const char* name) {
        out.append(char(115));
        out.append(char(strlen(name)));
        out.append(name);
    };
    // The length counts UTF-8 bytes, not characters, so the conversion comes before the size is
    // taken.
    auto binary = [&](const QString& s) {
        const QByteArray u = s.toUtf8();
        out.append(char(109));
        be32(quint32(u.size()));
        out.append(u);
    };
    switch (v.type()) {
    case QJsonValue::Bool:
        atom(v.toBool() ? "true" : "false");
        return;
    case QJsonValue::Double: {
        // JSON numbers are doubles: a fraction is cut off, and integers are exact up to 2^53.
        const qint64 n = qint64(v.toDouble());
        if (n >= 0 && n <= 255) {
            out.append(char(97));
            out.append(char(n));
        } else if (n >= INT32_MIN && n <= INT32_MAX) {
            out.append(char(98));
            be32(quint32(qint32(n)));
        } else {
            // Sign and magnitude are written apart, the magnitude lowest byte first: 4294967296
            // gives length 5, sign 0, then 00 00 00 00 01. Zero took the one-byte branch above, so
            // digits is never empty.
            quint64 mag = n < 0 ? quint64(-n) : quint64(n);
            QByteArray digits;
            while (mag) {
                digits.append(char(mag & 0xff));
                mag >>= 8;
            }
            out.append(char(110));
            out.append(char(digits.size()));
            out.append(char(n < 0 ? 1 : 0));
            out.append(digits);
        }
        return;
    }
    case QJsonValue::String:
        binary(v.toString());
        return;
    case QJsonValue::Array: {
        const QJsonArray a = v.toArray();
        if (a.isEmpty()) {
            out.append(char(106));
            return;
        }
        out.append(char(108));
        be32(quint32(a.size()));
        for (const QJsonValue& e : a)
            putEtf(out, e);
        // A proper list ends in an empty-list tail, which the count before the elements leaves
        // out.
        out.append(char(106));
        return;
    }
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        // The count is of pairs. QJsonObject iterates in key order, so the order in the JSON text
        // is lost.
        out.append(char(116));
        be32(quint32(o.size()));
        for (auto it = o.begin(); it != o.end(); ++it) {
            binary(it.key());
            putEtf(out, it.value());
        }
        return;
    }
    default:
        atom("nil");
        return;
    }
}

// A Dread tree decoded from the ETF encoding of a JSON text.
struct Etf {
    Dread::Ctx ctx;
    QByteArray bytes;
    DreadUtils::EtfBuildResult res;

    explicit Etf(const QByteArray& json)
    {
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
        if (err.error != QJsonParseError::NoError)
            qFatal("fixture json failed: %s: %s", qPrintable(err.errorString()), json.constData());
        // The version byte stands once before the whole term, so it is added here and not in the
        // recursive putEtf.
        bytes.append(char(131));
        putEtf(bytes, doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
        res = DreadUtils::buildFromEtf(&ctx, bytes.constData(), bytes.size());
        if (res.failed)
            qFatal("fixture etf failed: kind %u code %u", res.error.kind, res.error.code);
    }
    ~Etf()
    {
        Dread::destroy(&ctx);
        Erf::destroy(res.prep);
    }
    Etf(const Etf&) = delete;
    Etf& operator=(const Etf&) = delete;

    Dread::VMap map() const
    {
        Dread::VMap m;
        return Dread::as(&res.root, &m) ? m : Dread::VMap();
    }
};

// Borrows text without copying; the length is in bytes and stops at the first NUL.
inline Dread::VString vs(const char* text)
{
    Dread::VString s;
    s.data = text;
    s.length = qint32(strlen(text));
    return s;
}

} // namespace DisDbTest
