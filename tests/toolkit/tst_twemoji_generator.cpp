// The data-file generator under tools/twemoji, run on small package fixtures.
#include "core/MoxSql.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <sqlite3.h>

namespace tst_twemoji_generator {
namespace {

// Builds one entry of the package's emoji.json. The first of names becomes the main short name.
// The image name is the lower-cased sequence, so 2764-FE0F refers to 2764-fe0f.png, which
// generate() then writes.
QJsonObject emoji(const QString& unified, const QStringList& names, const QString& addedIn, int sortOrder,
    const QJsonObject& skins = {})
{
    QJsonObject o{{"unified", unified}, {"image", unified.toLower() + ".png"}, {"short_name", names.value(0)},
        {"short_names", QJsonArray::fromStringList(names)}, {"added_in", addedIn}, {"sort_order", sortOrder},
        {"has_img_twitter", true}};
    if (!skins.isEmpty())
        o.insert("skin_variations", skins);
    return o;
}

QJsonObject skin(const QString& unified)
{
    return {{"unified", unified}, {"image", unified.toLower() + ".png"}, {"added_in", "1.0"},
        {"has_img_twitter", true}};
}

// Encodes a real PNG, because the schema test looks for the letters PNG in the stored image bytes.
QByteArray png()
{
    QImage img(8, 8, QImage::Format_ARGB32);
    img.fill(Qt::red);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

// Two different two-unit sequences with one chained hash.
const char* const kCollideA = "2600-0041";
// Each code point here takes one UTF-16 unit. The strings collide only as a pair, so a change to
// one needs a newly found partner.
const char* const kCollideB = "9627-C037";

// Flattens a result set to text, with commas between columns and semicolons between rows, so one
// QCOMPARE checks values and row order together. No rows gives an empty string.
QString query(sqlite3* db, const char* sql)
{
    MoxStmt st(db, sql);
    QStringList rows;
    while (st.step()) {
        QStringList cols;
        for (int i = 0; i < sqlite3_column_count(st.handle()); ++i)
            cols << st.colString(i);
        rows << cols.join(',');
    }
    return rows.join(';');
}

class TestTwemojiGenerator : public QObject {
    Q_OBJECT
    QString m_tool;

    // Writes the two package folders and runs the generator; returns its exit code.
    int generate(const QTemporaryDir& dir, const QJsonArray& entries, QString* out)
    {
        QDir root(dir.path());
        root.mkpath(QStringLiteral("data"));
        root.mkpath(QStringLiteral("twitter/img/twitter/64"));
        QFile json(root.filePath(QStringLiteral("data/emoji.json")));
        json.open(QIODevice::WriteOnly);
        json.write(QJsonDocument(entries).toJson());
        // Closed before the tool starts, so that the buffered text is on disk when the other
        // process reads it. Image files are closed by the QFile destructor at the end of each
        // lambda call.
        json.close();
        const QByteArray image = png();
        const auto writeImage = [&](const QJsonObject& o) {
            QFile f(root.filePath(QStringLiteral("twitter/img/twitter/64/") + o.value("image").toString()));
            f.open(QIODevice::WriteOnly);
            f.write(image);
        };
        for (const QJsonValue& v : entries) {
            writeImage(v.toObject());
            for (const QJsonValue& s : v.toObject().value("skin_variations").toObject())
                writeImage(s.toObject());
        }
        *out = root.filePath(QStringLiteral("twemoji.moxdb"));
        QProcess p;
        p.start(m_tool, {root.filePath("data"), root.filePath("twitter"), *out});
        // A tool that does not start, runs past 30 seconds or crashes gives -1, so it can't be
        // mistaken for the exit code 1 that refusesBadData() expects.
        if (!p.waitForFinished(30000))
            return -1;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_tool = qEnvironmentVariable("MOXTREL_BUILD_DIR") + QStringLiteral("/tools/twemoji/make_twemoji_db");
        QVERIFY2(QFileInfo(m_tool).isExecutable(), qPrintable(m_tool + QStringLiteral(" is not built")));
    }

    void buildsTheSchema()
    {
        QTemporaryDir dir;
        QString out;
        // The array order differs from the sort order (20, 10, 30), and the tones are given as
        // 1F3FD before 1F3FB. QJsonObject keeps its keys sorted, so the written file has 1F3FB
        // first, and that tone gets id 2.
        const QJsonArray entries{
            emoji("2764-FE0F", {"heart"}, "1.0", 20),
            emoji("1F44D", {"+1", "thumbsup"}, "0.6", 10,
                {{"1F3FD", skin("1F44D-1F3FD")}, {"1F3FB", skin("1F44D-1F3FB")}}),
            emoji("1F525", {"fire"}, "13.1", 30),
        };
        QCOMPARE(generate(dir, entries, &out), 0);

        sqlite3* db = MoxSql::tryOpenReadOnlyDbWithVersion(out, 3);
        QVERIFY(db);
        // Ids follow the sort order, each base emoji followed by its skin tones.
        QCOMPARE(query(db, "select id, hex(cast(unicode_string as blob)) from twemoji_image order by id"),
            QStringLiteral("1,F09F918D;2,F09F918DF09F8FBB;3,F09F918DF09F8FBD;4,E29DA4EFB88F;5,F09F94A5"));
        // Completion rows exist for base emoji only, so ids 2 and 3 are missing. The version is
        // stored as its major number: 0.6 gives 0 and 13.1 gives 13.
        QCOMPARE(query(db,
                     "select twemoji_id, completion_string, unicode_version from twemoji_completion order by rowid"),
            QStringLiteral("1,+1,0;1,thumbsup,0;4,heart,1;5,fire,13"));
        QCOMPARE(query(db, "select slack_string, twemoji_id, main from slack_alias order by rowid"),
            QStringLiteral("+1,1,1;thumbsup,1,0;heart,4,1;fire,5,1"));
        // substr counts from 1, so this skips the first byte of the PNG signature and compares the
        // letters PNG.
        QCOMPARE(query(db, "select count(*) from twemoji_image where hex(substr(image_data, 2, 3)) = '504E47'"),
            QStringLiteral("5"));
        MoxSql::closeDb(db);

        MoxTwemojiImages reader(out);
        QCOMPARE(reader.findRowIdForUnicodeEmojiString(QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD")), 3);
        QCOMPARE(reader.findMainSlackTextForRowId(1), QStringLiteral("+1"));
    }

    void refusesBadData_data()
    {
        QTest::addColumn<QJsonArray>("entries");
        // Each row breaks one rule in otherwise complete data. generate() writes an image for
        // 1F52X too, so a missing file can't be what makes the tool refuse.
        QTest::newRow("hash collision") << QJsonArray{emoji(kCollideA, {"a"}, "1.0", 1),
            emoji(kCollideB, {"b"}, "1.0", 2)};
        QTest::newRow("repeated sequence")
            << QJsonArray{emoji("1F525", {"fire"}, "1.0", 1), emoji("1F525", {"flame"}, "1.0", 2)};
        QTest::newRow("repeated short name")
            << QJsonArray{emoji("1F525", {"fire"}, "1.0", 1), emoji("1F44D", {"fire"}, "1.0", 2)};
        QTest::newRow("bad code point") << QJsonArray{emoji("1F52X", {"fire"}, "1.0", 1)};
    }
    void refusesBadData()
    {
        QFETCH(QJsonArray, entries);
        QTemporaryDir dir;
        QString out;
        QCOMPARE(generate(dir, entries, &out), 1);
        // generate() fills in out before it starts the tool, so this checks the real target path:
        // a refused package leaves no database behind.
        QVERIFY(!QFile::exists(out));
    }
};

MOX_TEST_MAIN(TestTwemojiGenerator)

} // namespace
} // namespace tst_twemoji_generator

#include "tst_twemoji_generator.moc"
