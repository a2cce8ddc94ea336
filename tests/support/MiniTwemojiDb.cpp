/*
 * Writes a small SQLite emoji database from a list of entries. Each entry becomes one image row,
 * plus a completion row and an alias row for each of its names. makeDb replaces the file, creates
 * the tables, runs three prepared statements over the entries and sets the schema version at the
 * end. Errors go through QCOMPARE, so it must be called inside a running test.
 */
#include "support/MiniTwemojiDb.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtTest/QtTest>
#include <sqlite3.h>

namespace {
QByteArray pngOf(int side, QColor colour)
{
    QImage img(side, side, QImage::Format_ARGB32);
    img.fill(colour);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

void exec(sqlite3* db, const char* sql)
{
    QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
}
}

// A code point above 0xFFFF takes two QChars: 0x1F600 alone gives a string of size 2.
QString MiniTwemojiDb::codepoints(std::initializer_list<uint> cps)
{
    QString s;
    for (uint cp : cps)
        s += QString::fromUcs4(&cp, 1);
    return s;
}

void MiniTwemojiDb::makeDb(const QString& path, const QVector<Entry>& entries, int userVersion, bool unique)
{
    // A leftover file would already hold the tables, and creating them again would fail.
    QFile::remove(path);
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    exec(db,
        unique
            ? "create table twemoji_image (id integer primary key, unicode_string text not null unique, image_data blob)"
            : "create table twemoji_image (id integer, unicode_string text, image_data blob)");
    exec(db, "create table twemoji_completion (twemoji_id integer, completion_string text, unicode_version integer)");
    exec(db, "create table slack_alias (slack_string text, twemoji_id integer, main integer)");
    sqlite3_stmt* img = nullptr;
    sqlite3_stmt* compl_ = nullptr;
    sqlite3_stmt* alias = nullptr;
    sqlite3_prepare_v2(db, "insert into twemoji_image values (?, ?, ?)", -1, &img, nullptr);
    sqlite3_prepare_v2(db, "insert into twemoji_completion values (?, ?, ?)", -1, &compl_, nullptr);
    sqlite3_prepare_v2(db, "insert into slack_alias values (?, ?, ?)", -1, &alias, nullptr);
    for (const Entry& e : entries) {
        const QByteArray seq = e.seq.toUtf8();
        // The hue comes from the id: 1 gives 40 and 2 gives 80, and it repeats every nine ids, as
        // 10 gives 400 % 360 = 40.
        const QByteArray png = e.brokenImage ? QByteArray("not an image")
                                             : pngOf(64, QColor::fromHsv(e.id * 40 % 360, 200, 200));
        sqlite3_bind_int(img, 1, e.id);
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not depend on the
        // lifetime of these local arrays.
        sqlite3_bind_text(img, 2, seq.constData(), seq.size(), SQLITE_TRANSIENT);
        sqlite3_bind_blob(img, 3, png.constData(), png.size(), SQLITE_TRANSIENT);
        QCOMPARE(sqlite3_step(img), SQLITE_DONE);
        // A statement must be reset before it can be bound again for the next entry.
        sqlite3_reset(img);
        for (int i = 0; i < e.names.size(); ++i) {
            const QByteArray n = e.names[i].toUtf8();
            sqlite3_bind_int(compl_, 1, e.id);
            sqlite3_bind_text(compl_, 2, n.constData(), n.size(), SQLITE_TRANSIENT);
            sqlite3_bind_int(compl_, 3, e.version);
            QCOMPARE(sqlite3_step(compl_), SQLITE_DONE);
            sqlite3_reset(compl_);
            sqlite3_bind_text(alias, 1, n.constData(), n.size(), SQLITE_TRANSIENT);
            sqlite3_bind_int(alias, 2, e.id);
            // Only the first name is marked main. An entry without names gets just its image row.
            sqlite3_bind_int(alias, 3, i == 0 ? 1 : 0);
            QCOMPARE(sqlite3_step(alias), SQLITE_DONE);
            sqlite3_reset(alias);
        }
    }
    // sqlite3_close refuses to close a connection that still has unfinalized statements.
    sqlite3_finalize(img);
    sqlite3_finalize(compl_);
    sqlite3_finalize(alias);
    exec(db, QByteArray("pragma user_version = " + QByteArray::number(userVersion)).constData());
    sqlite3_close(db);
}
