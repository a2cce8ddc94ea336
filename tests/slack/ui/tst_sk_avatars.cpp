// The Slack image dispenser against the fake Slack (avatar host, icon and
// emoji URLs through the session seam), on a temporary data directory, at a
// device pixel ratio of 2 (QT_SCALE_FACTOR, set by main).
#include "slack/ui/SkAvatarImages.h"

#include "support/EncodedImage.h"
#include "support/SkTestWorld.h"
#include "support/SqlRows.h"
#include "support/TestCerts.h"

#include "core/MoxDataPaths.h"
#include "core/MoxRequestPool.h"
#include "slack/model/SkManagerPriv.h"

#include "support/TestMain.h"
#include <algorithm>
#include <memory>
#include <QtCore/QDir>
#include <QtCore/QRandomGenerator>
#include <QtCore/QThreadPool>
#include <QtGui/QGuiApplication>
#include <QtNetwork/QSslConfiguration>
#include <QtTest/QtTest>
#include <sqlite3.h>

namespace tst_sk_avatars {
namespace {

const SkId T1 = SkId::literal("T1");
const SkId U1 = SkId::literal("U1");
const SkId U2 = SkId::literal("U2");

// With hold set, the server keeps the answer back until releaseHeld, so a test can look at the
// dispenser between its request and the reply.
LoopbackHttpServer::Response image(const QByteArray& bytes, bool hold = false)
{
    LoopbackHttpServer::Response r = LoopbackHttpServer::bytes(bytes, "image/png");
    r.hold = hold;
    return r;
}

// The database file the dispenser works on. Tests also create it beforehand or check that it is
// absent, so the file name here has to match the dispenser's.
QString dbPath()
{
    return MoxDataPaths::appDataPathCreated() + QDir::separator() + QStringLiteral("slack_avatars.moxdb");
}

// Runs one query on a connection of its own and closes it again. Columns come back joined with |
// and rows with ;, as in 2|2. Without a database the text returned makes the caller's comparison
// fail with a readable message.
QString dbRows(const char* sql)
{
    sqlite3* db = MoxSql::tryOpenDbReadOnly(dbPath());
    if (!db)
        return QStringLiteral("no database");
    const QString rows = sqlRows(db, sql);
    MoxSql::closeDb(db);
    return rows;
}

// The test pictures are told apart by colour, so a pixel from the middle, away from edges that
// scaling may blend, says which picture arrived.
QColor centreColour(const SharedImage& image)
{
    const QImage img = image.pixmap().toImage();
    return img.pixelColor(img.width() / 2, img.height() / 2);
}

// Everything the dispenser announced, in order.
struct Seen {
    // The connections hang on ctx, so they end with this object and no lambda runs on a dead Seen.
    // Qt also drops them when the dispenser goes first, which lets a Seen outlive its dispenser
    // and still be read.
    explicit Seen(SkImageDispenser* d)
    {
        QObject::connect(d, &SkImageDispenser::teamIconFetchFinished, &ctx,
            [this](const Sk::TeamIconFetchResult& r) { teams.append(r); });
        QObject::connect(d, &SkImageDispenser::userAvatarFetchFinished, &ctx,
            [this](const Sk::UserAvatarFetchResult& r) { users.append(r); });
        QObject::connect(d, &SkImageDispenser::emojiFetchFinished, &ctx,
            [this](const Sk::CustEmojiImgFetchResult& r) { emoji.append(r); });
    }
    // Summed over the three signals, so an announcement of the wrong kind shows up in the total as
    // well.
    int count() const { return teams.size() + users.size() + emoji.size(); }

    QObject ctx;
    QVector<Sk::TeamIconFetchResult> teams;
    QVector<Sk::UserAvatarFetchResult> users;
    QVector<Sk::CustEmojiImgFetchResult> emoji;
};

// Each test works in a world of its own, built in init and dropped in cleanup.
// nullSourcesTouchNoFile relies on that: a database left by an earlier test would make it fail.
// The request pool and TLS settings are shared by the whole run.
class TestSkAvatars : public QObject {
    Q_OBJECT

    std::unique_ptr<SkTestWorld> tw;
    // The encoded bytes, kept because they serve both as the server's answer and as the value
    // expected in the database blob.
    QByteArray red;
    QByteArray blue;

    LoopbackHttpServer& web() { return tw->rig.slack.web; }
    QString origin() const { return tw->rig.slack.origin(); }

    // Pool tasks done and what they posted delivered, twice over (a decode
    // posts a scaling, which posts a result).
    static void settle()
    {
        // Waiting comes before delivering in each round because a pool task posts its follow-up to
        // this thread. The first round delivers a decode, whose scaling the second waits for and
        // delivers. A reply still on the network is not waited for, so tests first wait for a
        // signal or a held request.
        for (int i = 0; i < 3; ++i) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The pixel sizes expected below assume this ratio. Checking it first turns a scale factor
        // that did not take effect into one clear failure.
        QCOMPARE(qGuiApp->devicePixelRatio(), 2.0);
        red = encoded(QSize(64, 64), "png", Qt::red);
        blue = encoded(QSize(64, 64), "png", Qt::blue);
        g_networkRequestPool = new MoxRequestPool;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The loopback https server shows a certificate from the test authority. Adding that
        // authority to the default configuration, before a request is made, lets the TLS handshake
        // succeed without switching verification off.
        tls.setCaCertificates(tls.caCertificates() << TestCerts::authority());
        QSslConfiguration::setDefaultConfiguration(tls);
    }

    void cleanupTestCase()
    {
        delete g_networkRequestPool;
        g_networkRequestPool = nullptr;
    }

    void init()
    {
        tw.reset(new SkTestWorld);
        // A failure here makes QtTest skip the test function, so tests may use tw without checking
        // it.
        QVERIFY(tw->prepare());
    }

    void cleanup()
    {
        // Pool tasks and the results they post are finished while the world still exists; only
        // then is it torn down.
        settle();
        tw.reset();
        // The factory is a process-wide setting. Clearing it keeps the manager of a later test
        // from creating a real dispenser.
        SkManagerHooks::setImageDispenserFactory(nullptr);
    }

    // Three calls for one avatar, two of them at the same size, must lead to one download, one
    // stored row and one announcement per size.
    void oneSourceTwoSizes()
    {
        // A hash of 2^31 or more is stored negative.
        QByteArray hash;
        // About half of the candidates have the top bit set, so the search ends after a few steps.
        // Read as signed 32 bits, a hash of 0x80000000 becomes -2147483648, which is the form the
        // database check below expects.
        for (int i = 0; hash.isEmpty(); ++i) {
            const QByteArray candidate = "h" + QByteArray::number(i);
            if (qHash(candidate, 0) >= 0x80000000u)
                hash = candidate;
        }
        // The path ends in 128 whatever size is asked for; 16 and 32 are scaled from the same
        // download. That is why one request can serve both.
        const QByteArray path = "/avatars/T1-U1-" + hash + "-128";
        // Held, so that the three calls below are made while the picture is still missing.
        web().queue("GET", path, image(red, true));

        SkAvatarImages images(nullptr);
        Seen seen(&images);
        const Sk::UserAvatarFetchParams p16{T1, U1, 16, hash}, p32{T1, U1, 32, hash};
        const Sk::ImageGetResult a = images.getUserAvatar(p16);
        const Sk::ImageGetResult b = images.getUserAvatar(p16);
        const Sk::ImageGetResult c = images.getUserAvatar(p32);
        // For the get calls, 2 means a placeholder now and a possible signal later, 1 means the
        // finished picture, and 0 comes with a null image.
        QCOMPARE(a.status, 2);
        QCOMPARE(b.status, 2);
        QCOMPARE(c.status, 2);
        QCOMPARE(a.image, b.image); // one placeholder per size
        QVERIFY(a.image != c.image);
        QCOMPARE(a.image.layoutSize(), QSize(16, 16));
        QCOMPARE(c.image.layoutSize(), QSize(32, 32));

        // The request leaves once the event loop runs. Releasing before it has reached the server
        // would find nothing to release.
        QTRY_COMPARE(web().heldCount(), 1);
        web().releaseHeld();
        QTRY_COMPARE(seen.users.size(), 2);
        // Gives a surplus third announcement the chance to arrive before the count is checked
        // again.
        settle();
        QCOMPARE(seen.users.size(), 2); // once per start key
        QCOMPARE(web().requestCount("GET", path), 1);
        // The two scalings run on the pool and may finish in either order, so the results are
        // sorted by size before they are compared by index.
        std::sort(seen.users.begin(), seen.users.end(),
            [](const Sk::UserAvatarFetchResult& x, const Sk::UserAvatarFetchResult& y) { return x.size < y.size; });
        for (int i = 0; i < 2; ++i) {
            const Sk::UserAvatarFetchResult& r = seen.users[i];
            const int size = i == 0 ? 16 : 32;
            QCOMPARE(r.status, 2);
            QCOMPARE(r.team, T1);
            QCOMPARE(r.user, U1);
            QCOMPARE(r.size, size);
            QCOMPARE(r.image.layoutSize(), QSize(size, size));
            // Layout size is in logical units and the pixmap in device pixels: at ratio 2 an
            // avatar of 16 has 32 × 32 pixels.
            QCOMPARE(r.image.pixmap().size(), QSize(2 * size, 2 * size));
        }
        // The blob is compared inside SQL, so the last column is 1 when the stored bytes equal the
        // downloaded PNG, not a scaled copy. Ids and hash are cast to signed types because SQLite
        // integers are signed. A row per size would give a second line and fail.
        QCOMPARE(dbRows("select team_id, user_id, avatar_string_hash, image_data = x'" + red.toHex()
                     + "' from user_avatar_image"),
            QStringLiteral("%1|%2|%3|1").arg(qint64(T1.value())).arg(qint64(U1.value())).arg(qint32(qHash(hash, 0))));

        // Now answered from memory: the same image that was announced, with no request and no
        // further signal.
        const Sk::ImageGetResult again = images.getUserAvatar(p16);
        QCOMPARE(again.status, 1);
        QCOMPARE(again.image, seen.users[0].image);
        settle();
        QCOMPARE(web().requestCount(), 1);
        QCOMPARE(seen.count(), 2);
    }

    // The second dispenser starts with nothing in memory but finds the first one's database. The
    // request count staying at 1 shows that its picture came from there.
    void storedImageServedWithoutRequest()
    {
        web().route("GET", "/avatars/T1-U1-h1-128", image(red));
        const Sk::UserAvatarFetchParams p{T1, U1, 24, "h1"};
        {
            SkAvatarImages first(nullptr);
            Seen seen(&first);
            QCOMPARE(first.getUserAvatar(p).status, 2);
            QTRY_COMPARE(seen.users.size(), 1);
            // The first dispenser finishes its pool work before the scope destroys it.
            settle();
        }
        SkAvatarImages second(nullptr);
        Seen seen(&second);
        QCOMPARE(second.getUserAvatar(p).status, 2); // the disk is read on the pool
        QTRY_COMPARE(seen.users.size(), 1);
        QCOMPARE(centreColour(seen.users[0].image), QColor(Qt::red));
        QCOMPARE(web().requestCount(), 1);
    }

    // A database with another user_version is not migrated: its tables must be gone and the
    // current ones created.
    void otherUserVersionReplaced()
    {
        sqlite3* db = nullptr;
        QCOMPARE(MoxSql::openDb(dbPath().toUtf8().constData(), &db), 0);
        QCOMPARE(sqlite3_exec(db, "create table old_images (x); pragma user_version = 2;", nullptr, nullptr, nullptr),
            0);
        // Closed before the dispenser gets to the file, so this connection cannot stand in the way
        // of replacing it.
        MoxSql::closeDb(db);

        SkAvatarImages images(nullptr);
        // Asking for a picture is what opens the database. The checks follow without running the
        // event loop, so the replacement has to be done by the time this call returns. The
        // .invalid domain is reserved and does not resolve.
        QCOMPARE(images.getCustomEmojiImage({QByteArray("https://emoji.invalid/a.png"), 16}).status, 2);
        QCOMPARE(dbRows("pragma user_version"), QStringLiteral("3"));
        QCOMPARE(dbRows("select name from sqlite_master where type = 'table' order by name"),
            QStringLiteral("custom_emoji_image;team_icon_image;user_avatar_image"));
    }

    // A null avatar hash or emoji URL gives status 0 and a null image, and a purge with nothing
    // stored returns false. None of these may create the database file.
    void nullSourcesTouchNoFile()
    {
        SkAvatarImages images(nullptr);
        QVERIFY(!images.purgeNonMatchingTeamIconUrl(1, T1, QStringLiteral("https://a.invalid/i.png")));
        const Sk::ImageGetResult user = images.getUserAvatar({T1, U1, 16, QByteArray()});
        const Sk::ImageGetResult emoji = images.getCustomEmojiImage({QByteArray(), 16});
        QCOMPARE(user.status, 0);
        QVERIFY(user.image.isNull());
        QCOMPARE(emoji.status, 0);
        QVERIFY(emoji.image.isNull());
        QVERIFY(!QFile::exists(dbPath()));
    }

    // Source URLs: %ORIGIN% is the fake's http origin (the seam), %TLS% an
    // https server on loopback. The kind is t(eam), u(ser) or e(moji);
    // `expected` is "<server> <path>" of the one request, empty for none.
    void sourceUrls_data()
    {
        QTest::addColumn<char>("kind");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        // An avatar string that is an https URL is fetched as it stands, without the path built
        // from team, user and 128.
        QTest::newRow("https avatar unchanged") << 'u' << "%TLS%/a.png"
                                                << "tls /a.png";
        // Plain http does not count as a URL for avatars, even on the fake's own origin, so the
        // whole string lands in the hash position of the path.
        QTest::newRow("http avatar is a hash") << 'u' << "%ORIGIN%/a.png"
                                               << "web /avatars/T1-U1-%ORIGIN%/a.png-128";
        QTest::newRow("emoji on the seam") << 'e' << "%ORIGIN%/e/a.png"
                                           << "web /e/a.png";
        QTest::newRow("https icon") << 't' << "%TLS%/i.png"
                                    << "tls /i.png";
        // Local schemes are not fetched for icons. The caller still gets status 2 with its
        // placeholder, but no request and no signal follow.
        QTest::newRow("file icon") << 't' << "file:///etc/hostname"
                                   << "";
        QTest::newRow("qrc icon") << 't' << "qrc:/x"
                                  << "";
        // For emoji, http is accepted on the session's origin, as in the seam row above, and
        // refused for another host.
        QTest::newRow("http emoji elsewhere") << 'e' << "http://127.0.0.2:1/e.png"
                                              << "";
    }
    void sourceUrls()
    {
        QFETCH(char, kind);
        QFETCH(QString, source);
        QFETCH(QString, expected);
        LoopbackHttpServer tls;
        const TestCerts::Identity id = TestCerts::server();
        QVERIFY(!id.certificate.isNull() && !id.key.isNull());
        tls.useTls(id.certificate, id.key);
        QVERIFY(tls.listen());
        const QString tlsOrigin = tls.url().toString();
        // Only the source can name the TLS server. The expected text needs the origin replaced
        // because a string taken as a hash shows up inside the path.
        source.replace(QLatin1String("%TLS%"), tlsOrigin).replace(QLatin1String("%ORIGIN%"), origin());
        expected.replace(QLatin1String("%ORIGIN%"), origin());
        // Both servers answer any path, so a wrongly built URL fails on the path comparison below
        // instead of as a timeout.
        const auto answer = [this](const LoopbackHttpServer::Request&) { return image(red); };
        web().setFallback(answer);
        tls.setFallback(answer);

        SkAvatarImages images(nullptr);
        Seen seen(&images);
        Sk::ImageGetResult r;
        if (kind == 't')
            r = images.getTeamIcon({7, T1, 16, source});
        else if (kind == 'u')
            r = images.getUserAvatar({T1, U1, 16, source.toUtf8()});
        else
            r = images.getCustomEmojiImage({source.toUtf8(), 16});
        QCOMPARE(r.status, 2);
        if (expected.isEmpty()) {
            // No signal can be waited for here, so pending work is run out before the counts are
            // checked for zero.
            settle();
            QCOMPARE(web().requestCount() + tls.requestCount(), 0);
            QCOMPARE(seen.count(), 0);
            return;
        }
        QTRY_COMPARE(seen.count(), 1);
        LoopbackHttpServer& server = expected.startsWith(QLatin1String("tls ")) ? tls : web();
        QCOMPARE(web().requestCount() + tls.requestCount(), 1);
        // Both prefixes, tls and web with their space, are four characters long: "web /e/a.png"
        // becomes "/e/a.png".
        QCOMPARE(QString::fromUtf8(server.requests().value(0).path), expected.mid(4));
    }

    // Team icons are kept per world, avatars per team and user. Two worlds on T1 therefore
    // download the icon twice but share U2's avatar, which makes three announcements.
    void teamIconsPerWorld()
    {
        const QString icon = origin() + QStringLiteral("/icons/t1.png");
        web().route("GET", "/icons/t1.png", image(red));
        web().route("GET", "/avatars/T1-U2-h2-128", image(blue));
        const SkWorld w1 = Sk::hashedWorld(U1, T1), w2 = Sk::hashedWorld(U2, T1);
        SkAvatarImages images(nullptr);
        Seen seen(&images);
        for (SkWorld w : {w1, w2}) {
            QCOMPARE(images.getTeamIcon({w, T1, 16, icon}).status, 2);
            images.getUserAvatar({T1, U2, 16, "h2"}); // the same user, seen from each world
        }
        QTRY_COMPARE(seen.count(), 3);
        settle();
        QCOMPARE(web().requestCount("GET", "/icons/t1.png"), 2);
        QCOMPARE(web().requestCount("GET", "/avatars/T1-U2-h2-128"), 1);
        QCOMPARE(dbRows("select count(*), count(distinct world) from team_icon_image"), QStringLiteral("2|2"));
        QCOMPARE(dbRows("select count(*) from user_avatar_image"), QStringLiteral("1"));
        QCOMPARE(seen.teams.size(), 2);
        QVERIFY(seen.teams[0].key.world != seen.teams[1].key.world);
    }

    void teamIconUrlChange()
    {
        const SkWorld w = Sk::hashedWorld(U1, T1);
        const QString oldIcon = origin() + QStringLiteral("/icons/old.png");
        const QString newIcon = origin() + QStringLiteral("/icons/new.png");
        web().route("GET", "/icons/old.png", image(red));
        web().queue("GET", "/icons/new.png", image(blue, true));
        // The key holds no URL, so a peek cannot tell that a picture belongs to an old address.
        // The purge has to drop it when the URL changes.
        const Sk::TeamIconKey key{w, T1, 16};
        SkAvatarImages images(nullptr);
        Seen seen(&images);
        // Peek counts differently from the get calls: 0 comes with a picture and 1 means there is
        // none.
        QCOMPARE(images.peekTeamIcon(key).status, 1);
        QCOMPARE(images.getTeamIcon({w, T1, 16, oldIcon}).status, 2);
        QTRY_COMPARE(seen.teams.size(), 1);
        Sk::TeamIconPeekResult peek = images.peekTeamIcon(key);
        QCOMPARE(peek.status, 0);
        QCOMPARE(peek.image, seen.teams[0].image);

        // The stored URL matches, so nothing is dropped. The new URL then drops the old picture
        // and returns true once; repeating it finds nothing left to drop.
        QVERIFY(!images.purgeNonMatchingTeamIconUrl(w, T1, oldIcon));
        QVERIFY(images.purgeNonMatchingTeamIconUrl(w, T1, newIcon));
        QVERIFY(!images.purgeNonMatchingTeamIconUrl(w, T1, newIcon));
        QCOMPARE(images.peekTeamIcon(key).status, 1);
        QCOMPARE(images.getTeamIcon({w, T1, 16, newIcon}).status, 2);
        QCOMPARE(images.peekTeamIcon(key).status, 1);
        QTRY_COMPARE(web().heldCount(), 1);
        // A peek keeps reporting no picture while the download is under way, instead of handing
        // out the placeholder.
        QCOMPARE(images.peekTeamIcon(key).status, 1);
        web().releaseHeld();
        QTRY_COMPARE(seen.teams.size(), 2);
        peek = images.peekTeamIcon(key);
        QCOMPARE(peek.status, 0);
        QCOMPARE(peek.image, seen.teams[1].image);
        QCOMPARE(centreColour(peek.image), QColor(Qt::blue));
        // A single row with the new URL's hash; an old row left behind would add a second value to
        // the result.
        QCOMPARE(dbRows("select icon_url_hash from team_icon_image"), QString::number(qint32(qHash(newIcon, 0))));
    }

    // Two emoji URLs with the same 32-bit hash must not share a picture, neither among pending
    // downloads nor in memory.
    void collidingEmojiUrlsKeepTheirPictures()
    {
        // Names of 64 random bits: counting names differ in too few bytes for
        // the byte-array hash (a CRC where the CPU has one) to collide.
        const QByteArray base = origin().toUtf8() + "/e/";
        QRandomGenerator64 random(82);
        QHash<uint, QByteArray> byHash;
        QByteArray first, second;
        // With 32-bit hashes the first collision is expected after roughly 82,000 names, so two
        // million tries leave ample room. The fixed seed repeats the same sequence of names on
        // every run.
        for (int i = 0; i < 2000000 && second.isEmpty(); ++i) {
            const QByteArray name = QByteArray::number(random.generate(), 16);
            const uint h = qHash(base + name, 0);
            const auto it = byHash.constFind(h);
            // The second condition rules out the same name drawn twice, which would be no
            // collision.
            if (it != byHash.constEnd() && *it != name) {
                first = *it;
                second = name;
            }
            byHash.insert(h, name);
        }
        QVERIFY(!second.isEmpty());
        const QByteArray a = base + first, b = base + second;
        QCOMPARE(qHash(a, 0), qHash(b, 0));
        web().queue("GET", "/e/" + first, image(red, true));
        web().queue("GET", "/e/" + second, image(blue, true));

        SkAvatarImages images(nullptr);
        Seen seen(&images);
        QCOMPARE(images.getCustomEmojiImage({a, 16}).status, 2);
        QCOMPARE(images.getCustomEmojiImage({b, 16}).status, 2);
        QTRY_COMPARE(web().heldCount(), 2);
        web().releaseHeld();
        QTRY_COMPARE(seen.emoji.size(), 2);
        // Results may arrive in either order, so the expected colour is chosen by the URL in the
        // key.
        for (const Sk::CustEmojiImgFetchResult& r : qAsConst(seen.emoji))
            QCOMPARE(centreColour(r.image), QColor(r.key.url == a ? Qt::red : Qt::blue));
        const Sk::ImageGetResult ra = images.getCustomEmojiImage({a, 16});
        const Sk::ImageGetResult rb = images.getCustomEmojiImage({b, 16});
        QCOMPARE(ra.status, 1);
        QCOMPARE(rb.status, 1);
        QVERIFY(ra.image != rb.image);
    }

    void scaledForThePixelRatio_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<QSize>("layout");
        QTest::newRow("square") << QSize(64, 64) << QSize(40, 40) << QSize(20, 20);
        // The longer side is fitted: 20 at ratio 2 gives 40 pixels, so 64 × 32 shrinks by 0.625 to
        // 40 × 20 and is laid out as 20 × 10.
        QTest::newRow("wide") << QSize(64, 32) << QSize(40, 20) << QSize(20, 10);
    }
    void scaledForThePixelRatio()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, pixels);
        QFETCH(QSize, layout);
        web().route("GET", "/e/px.png", image(encoded(source, "png", Qt::green)));
        SkAvatarImages images(nullptr);
        Seen seen(&images);
        images.getCustomEmojiImage({origin().toUtf8() + "/e/px.png", 20});
        QTRY_COMPARE(seen.emoji.size(), 1);
        const SharedImage img = seen.emoji[0].image;
        QCOMPARE(img.pixmap().size(), pixels);
        QCOMPARE(img.pixmap().devicePixelRatio(), 2.0);
        QCOMPARE(img.layoutSize(), layout);
    }

    // The manager takes its dispenser down with it while a download is held
    // and stored avatars are being decoded.
    void destroyedWithTheManagerWhileWorkRuns()
    {
        constexpr int Stored = 20;
        web().setFallback([this](const LoopbackHttpServer::Request&) { return image(red); });
        {
            // Fills the database with twenty avatars, so the manager's dispenser later finds them
            // on disk without a download.
            SkAvatarImages warm(nullptr);
            Seen seen(&warm);
            for (int i = 0; i < Stored; ++i)
                warm.getUserAvatar({T1, U1, 16, "s" + QByteArray::number(i)});
            QTRY_COMPARE(seen.users.size(), Stored);
            settle();
        }
        web().queue("GET", "/avatars/T1-U1-held-128", image(red, true));

        // Set before the manager is created, because that is when the manager gets its dispenser.
        SkManagerHooks::setImageDispenserFactory(SkAvatarImages::create);
        tw->createManager();
        auto* images = qobject_cast<SkAvatarImages*>(SkMngImpl::g_managerPriv->images);
        QVERIFY(images);
        Seen seen(images);
        images->getUserAvatar({T1, U1, 16, "held"});
        QTRY_COMPARE(web().heldCount(), 1);
        // This dispenser has nothing in memory, so these calls start reading and decoding on the
        // pool. The event loop does not run again before stopManager, so the work is still
        // outstanding then.
        for (int i = 0; i < Stored; ++i)
            images->getUserAvatar({T1, U1, 32, "s" + QByteArray::number(i)});
        tw->stopManager();

        // The answer now arrives for a dispenser that no longer exists.
        web().releaseHeld();
        // A later download through the same pool completes after the held one.
        SkAvatarImages after(nullptr);
        Seen afterSeen(&after);
        after.getUserAvatar({T1, U1, 16, "later"});
        QTRY_COMPARE(afterSeen.users.size(), 1);
        settle();
        // Nothing may be announced after the manager has gone, neither the held download nor the
        // stored avatars.
        QCOMPARE(seen.count(), 0);
    }
};

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    // Qt reads the variable while the application object is constructed, so it has to be set
    // before that.
    qputenv("QT_SCALE_FACTOR", "2");
    QGuiApplication app(argc, argv);
    TestSkAvatars t;
    return QTest::qExec(&t, argc, argv);
}

} // namespace
} // namespace tst_sk_avatars

#include "tst_sk_avatars.moc"
