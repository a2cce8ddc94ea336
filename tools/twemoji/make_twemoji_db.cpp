// Builds the emoji data file "twemoji.moxdb" from the npm packages
// emoji-datasource (sequences, short names, versions, sort order) and
// emoji-datasource-twitter (the 64 px Twemoji PNGs).
//
//   make_twemoji_db <emoji-datasource dir> <emoji-datasource-twitter dir> <output file>
//
// The program refuses to write a file in which two different code-unit
// sequences (whole or prefix) share one chained hash, a string repeats, or a
// row id would not fit the reader's 16-bit ids.

#include "core/TwemojiUtils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>
#include <QtCore/QVector>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

namespace {

// One row of twemoji_image to be. Skin variations have an empty shortNames and so get no
// completion or alias rows.
struct Emoji {
    QString unicode;
    QString imageFile;
    QStringList shortNames; // the first is the main one
    int unicodeVersion = 0;
};

// Ends the process with status 1 without unwinding main(), so a half-made ".part" file can stay
// behind; the next run removes it.
[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "make_twemoji_db: %s\n", qPrintable(message));
    std::exit(1);
}

// Turns hex code points joined by "-" into UTF-16. "1F1E9-1F1EA" becomes the four units D83C DDE9
// D83C DDEA. An empty text gives one empty part, which is not a number, so a missing field stops
// the program as well.
QString sequenceOfUnified(const QString& unified)
{
    QString out;
    for (const QString& part : unified.split(QLatin1Char('-'))) {
        bool ok = false;
        const uint cp = part.toUInt(&ok, 16);
        if (!ok || cp > 0x10FFFF)
            fail(QStringLiteral("bad code point %1 in %2").arg(part, unified));
        out.append(QString::fromUcs4(&cp, 1));
    }
    return out;
}

// Keeps what stands before the first dot: "13.1" gives 13 and "0.6" gives 0. A missing value, or a
// JSON number instead of a string, reads as empty text and stops the program.
int majorVersion(const QJsonValue& v)
{
    const QString text = v.toString();
    bool ok = false;
    const int major = text.section(QLatin1Char('.'), 0, 0).toInt(&ok);
    if (!ok)
        fail(QStringLiteral("bad added_in value \"%1\"").arg(text));
    return major;
}

// An empty file is not an error here; the callers reject it, as bad JSON or as something that is
// not a PNG.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
    return f.readAll();
}

// Flattens the list: each entry is followed by its skin variations in key order. main() numbers
// the rows by position in this result, so the order decides the ids. The skipped count covers
// entries and variations alike.
QVector<Emoji> loadEmoji(const QString& dataDir, int* withoutImage)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(readFile(QDir(dataDir).filePath(QStringLiteral("emoji.json"))),
        &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        fail(QStringLiteral("emoji.json is not a JSON array: %1").arg(err.errorString()));

    QVector<QJsonObject> entries;
    for (const QJsonValue& v : doc.array())
        entries.append(v.toObject());
    // Stable, so entries with equal or missing sort orders keep their order in the file and the
    // ids come out the same on each run with the same input.
    std::stable_sort(entries.begin(), entries.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return a.value(QStringLiteral("sort_order")).toInt() < b.value(QStringLiteral("sort_order")).toInt();
    });

    QVector<Emoji> out;
    *withoutImage = 0;
    for (const QJsonObject& e : qAsConst(entries)) {
        // The return for a missing image leaves only this lambda, so the variations of an entry
        // without an image are still considered.
        const auto add = [&](const QJsonObject& o, const QStringList& names) {
            if (!o.value(QStringLiteral("has_img_twitter")).toBool()) {
                ++*withoutImage;
                return;
            }
            Emoji em;
            em.unicode = sequenceOfUnified(o.value(QStringLiteral("unified")).toString());
            em.imageFile = o.value(QStringLiteral("image")).toString();
            em.shortNames = names;
            em.unicodeVersion = majorVersion(o.value(QStringLiteral("added_in")));
            // The name is later joined to the image directory, so it has to be a plain file name.
            if (em.imageFile.isEmpty() || em.imageFile.contains(QLatin1Char('/')))
                fail(QStringLiteral("bad image name for %1").arg(o.value(QStringLiteral("unified")).toString()));
            out.append(em);
        };
        // The main name goes first, because position 0 is what marks an alias as main. The list
        // usually repeats it, hence the check for duplicates. Without a main name, the first of
        // the list takes its place.
        QStringList names;
        const QString main = e.value(QStringLiteral("short_name")).toString();
        if (!main.isEmpty())
            names.append(main);
        for (const QJsonValue& n : e.value(QStringLiteral("short_names")).toArray()) {
            if (!names.contains(n.toString()) && !n.toString().isEmpty())
                names.append(n.toString());
        }
        add(e, names);
        const QJsonObject skins = e.value(QStringLiteral("skin_variations")).toObject();
        QStringList keys = skins.keys();
        std::sort(keys.begin(), keys.end());
        for (const QString& k : qAsConst(keys))
            add(skins.value(k).toObject(), QStringList());
    }
    return out;
}

// Every whole sequence and every prefix must own its hash alone, or the
// reader would match the wrong emoji (or refuse one).
void checkHashes(const QVector<Emoji>& all)
{
    QHash<quint32, QString> owner;
    QSet<QString> seen;
    for (const Emoji& e : all) {
        if (seen.contains(e.unicode))
            fail(QStringLiteral("sequence %1 appears twice").arg(e.unicode));
        seen.insert(e.unicode);
        // Counts UTF-16 units, so a prefix may end inside a surrogate pair. 1F1E9-1F1EA and
        // 1F1E9-1F1F0 share their first three units; the second one finds the same text under
        // those hashes and passes, and only its fourth prefix is new.
        for (int k = 1; k <= e.unicode.size(); ++k) {
            const QString part = e.unicode.left(k);
            const quint32 h = TwemojiUtils::sequenceHash(part);
            const auto it = owner.constFind(h);
            if (it == owner.constEnd())
                owner.insert(h, part);
            else if (*it != part)
                fail(QStringLiteral("hash collision between two sequences (hash %1)").arg(h));
        }
    }
}

void exec(sqlite3* db, const char* sql)
{
    // SQLite allocates the message and may leave it null. It is copied before it is freed, since
    // fail() does not return.
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        const QString text = QString::fromUtf8(msg ? msg : "?");
        sqlite3_free(msg);
        fail(QStringLiteral("SQL error: %1").arg(text));
    }
}

// A prepared statement that is run once per row. Callers bind integers and blobs directly on s,
// with parameters counted from 1, then call run().
struct Stmt {
    Stmt(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            fail(QStringLiteral("prepare failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
    }
    ~Stmt() { sqlite3_finalize(s); }
    void text(int i, const QString& v)
    {
        const QByteArray u = v.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes; u is gone before the statement runs.
        sqlite3_bind_text(s, i, u.constData(), u.size(), SQLITE_TRANSIENT);
    }
    void run(sqlite3* db)
    {
        if (sqlite3_step(s) != SQLITE_DONE)
            fail(QStringLiteral("insert failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
        // A statement must be reset before it can be bound again, and a reset keeps the old
        // values, so they are cleared separately.
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
    sqlite3_stmt* s = nullptr;
};

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name plus three arguments.
    if (args.size() != 4) {
        std::fprintf(stderr,
            "usage: make_twemoji_db <emoji-datasource dir> <emoji-datasource-twitter dir> <output file>\n");
        return 2;
    }
    const QString dataDir = args.at(1);
    const QDir imageDir(QDir(args.at(2)).filePath(QStringLiteral("img/twitter/64")));
    const QString outPath = args.at(3);

    int withoutImage = 0;
    const QVector<Emoji> all = loadEmoji(dataDir, &withoutImage);
    if (all.isEmpty())
        fail(QStringLiteral("no emoji found"));
    // Ids start at 1 and must stay below the reader's two reserved values.
    if (all.size() >= int(TwemojiUtils::PrefixOnly) - 1)
        fail(QStringLiteral("too many emoji (%1) for 16-bit ids").arg(all.size()));
    checkHashes(all);

    // Both tables that store short names declare them unique. Checking first names the culprit
    // before any file is created.
    QSet<QString> names;
    for (const Emoji& e : all) {
        for (const QString& n : e.shortNames) {
            if (names.contains(n))
                fail(QStringLiteral("short name %1 is used twice").arg(n));
            names.insert(n);
        }
    }

    // Everything is built beside the target, so a failure up to the final move leaves an existing
    // output file as it was. A leftover must go first: opening it would succeed and "create table"
    // would then fail.
    const QString tmpPath = outPath + QStringLiteral(".part");
    QFile::remove(tmpPath);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(tmpPath).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
            nullptr)
        != SQLITE_OK)
        fail(QStringLiteral("cannot create %1").arg(tmpPath));
    // Without a journal nothing can be rolled back, which only matters for the temporary file.
    exec(db, "pragma journal_mode = off;");
    // One transaction spans all the inserts, so SQLite does not commit after each row.
    exec(db, "begin;");
    exec(db,
        "create table twemoji_image (id integer primary key, unicode_string text not null unique, image_data blob not null);"
        "create table twemoji_completion (twemoji_id integer not null references twemoji_image(id),"
        " completion_string text not null unique, unicode_version integer not null);"
        "create index twemoji_completion_by_id on twemoji_completion(twemoji_id);"
        "create table slack_alias (slack_string text not null unique,"
        " twemoji_id integer not null references twemoji_image(id), main integer not null);"
        "create index slack_alias_by_id on slack_alias(twemoji_id);");
    {
        // The block finalizes the three statements before sqlite3_close(), which refuses to close
        // a connection that still has any.
        Stmt image(db, "insert into twemoji_image (id, unicode_string, image_data) values (?, ?, ?)");
        Stmt completion(db,
            "insert into twemoji_completion (twemoji_id, completion_string, unicode_version) values (?, ?, ?)");
        Stmt alias(db, "insert into slack_alias (slack_string, twemoji_id, main) values (?, ?, ?)");
        int id = 1;
        for (const Emoji& e : all) {
            const QByteArray png = readFile(imageDir.filePath(e.imageFile));
            if (!png.startsWith("\x89PNG"))
                fail(QStringLiteral("%1 is not a PNG file").arg(e.imageFile));
            // The image row goes in before the completion and alias rows that refer to its id.
            sqlite3_bind_int(image.s, 1, id);
            image.text(2, e.unicode);
            sqlite3_bind_blob(image.s, 3, png.constData(), png.size(), SQLITE_TRANSIENT);
            image.run(db);
            for (int i = 0; i < e.shortNames.size(); ++i) {
                sqlite3_bind_int(completion.s, 1, id);
                completion.text(2, e.shortNames.at(i));
                sqlite3_bind_int(completion.s, 3, e.unicodeVersion);
                completion.run(db);
                alias.text(1, e.shortNames.at(i));
                sqlite3_bind_int(alias.s, 2, id);
                sqlite3_bind_int(alias.s, 3, i == 0 ? 1 : 0);
                alias.run(db);
            }
            ++id;
        }
    }
    // Must come before the vacuum, which SQLite does not allow inside a transaction.
    exec(db, "commit;");
    exec(db, "pragma user_version = 3;");
    exec(db, "vacuum;");
    sqlite3_close(db);

    // QFile::rename() does not overwrite, so the old file has to be removed first.
    QFile::remove(outPath);
    if (!QFile::rename(tmpPath, outPath))
        fail(QStringLiteral("cannot move %1 to %2").arg(tmpPath, outPath));
    std::printf("make_twemoji_db: %d emoji written to %s (%d without a Twitter image skipped)\n", int(all.size()),
        qPrintable(outPath), withoutImage);
    return 0;
}
