/*
 * Tests the fetching, decoding and display of web images against a loopback HTTP server. Helpers
 * build small PNG, JPEG, SVG and GIF bodies, some with headers that claim a false size, and these
 * go either straight to decodeImage or through the server to a listener. A listener asks for a URL
 * and a maximum size, the shared image store fetches and decodes, and imageUpdated reports the
 * result from the event loop. The globals are rebuilt around each test, so cached images, limits
 * and preferences do not carry over. Tests that expect no signal first wait until no key is in
 * flight, since an earlier check would prove nothing.
 */
#include "core/gui/MoxSettings.h"
#include "core/MoxEvLog.h"
#include "core/MoxRequestPool.h"
#include "support/EncodedImage.h"
#include "support/EvLogText.h"
#include "support/LoopbackHttpServer.h"
#include "toolkit/MoxWebImages.h"

#include "support/TestMain.h"
#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtGui/QPainter>
#include <QtTest/QtTest>

namespace tst_webimages {
namespace {

using namespace MoxWebImagesImpl;

namespace {

QByteArray pngBytes(int w, int h, QColor color = Qt::red)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(color);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xffffffffu;
    for (char ch : data) {
        // The cast keeps bytes above 0x7f from being sign-extended into the upper bits of the
        // checksum.
        crc ^= quint8(ch);
        // Bit by bit, lowest bit first. The mask is all ones when the low bit is set and zero
        // otherwise, so the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A valid PNG whose header claims another size.
QByteArray pngClaiming(quint32 w, quint32 h)
{
    QByteArray png = pngBytes(4, 4);
    for (int i = 0; i < 4; ++i) {
        // Width is at bytes 16 to 19 and height at 20 to 23, high byte first, after the 8-byte
        // signature and the chunk's length and type. A width of 100000 is written as 00 01 86 a0.
        png[16 + i] = char(w >> (24 - 8 * i));
        png[20 + i] = char(h >> (24 - 8 * i));
    }
    // The checksum covers the chunk type and its 13 data bytes, 17 in all from offset 12, and is
    // stored at 29. Left as it was, it would no longer match the header, and the image could be
    // refused for that instead of its size.
    const quint32 crc = crc32(png.mid(12, 17));
    for (int i = 0; i < 4; ++i)
        png[29 + i] = char(crc >> (24 - 8 * i));
    return png;
}

QByteArray jpegBytes(int w, int h)
{
    return encoded(QSize(w, h), "jpeg", Qt::darkGreen);
}

// A valid JPEG whose frame header claims another size.
QByteArray jpegClaiming(quint16 w, quint16 h)
{
    QByteArray jpeg = jpegBytes(16, 16);
    // Finds the baseline frame marker. The explicit length of 2 keeps the search to these two
    // bytes.
    const int frame = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    // An empty result tells the caller that no such marker was found; budgetFollowsTheReader
    // checks for it before decoding.
    if (frame < 0)
        return QByteArray();
    // Two length bytes and one precision byte follow the marker, so the height starts at offset 5
    // and the width at 7, each high byte first.
    jpeg[frame + 5] = char(h >> 8);
    jpeg[frame + 6] = char(h & 0xff);
    jpeg[frame + 7] = char(w >> 8);
    jpeg[frame + 8] = char(w & 0xff);
    return jpeg;
}

// A vector image that would also pull in a picture of its own.
QByteArray svgBytes()
{
    return QByteArray("<?xml version=\"1.0\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                      "width=\"40\" height=\"40\"><rect width=\"40\" height=\"40\" fill=\"red\"/>"
                      "<image xlink:href=\"elsewhere.png\" width=\"40\" height=\"40\"/></svg>\n");
}

// A black two-colour GIF; each pixel is one literal after a clear code, so
// the code width never grows.
QByteArray blackGif(int w, int h)
{
    QByteArray g("GIF89a");
    // GIF stores its 16-bit numbers low byte first.
    auto le16 = [&g](int v) {
        g.append(char(v & 0xff));
        g.append(char(v >> 8));
    };
    le16(w);
    le16(h);
    // 0x80 announces a global colour table of two entries. The two zeros are the background index
    // and the aspect ratio.
    g.append(char(0x80)).append(char(0)).append(char(0));
    // Black is entry 0 and white entry 1. The length is given because the data starts with zero
    // bytes, which would end a plain C string.
    g.append("\x00\x00\x00\xff\xff\xff", 6);
    g.append(',');
    le16(0);
    le16(0);
    le16(w);
    le16(h);
    // No local colour table, then a minimum code size of 2. That makes 4 the clear code, 5 the end
    // code, and the first codes 3 bits wide.
    g.append(char(0)).append(char(2));
    QByteArray data;
    quint32 acc = 0;
    int bits = 0;
    // Packs 3-bit codes from the low end of each byte. Codes 4, 0, 4 fill 9 bits with the value
    // 0x104: byte 0x04 goes out and one bit, set, stays in acc for the next code.
    auto put = [&](quint32 code) {
        acc |= code << bits;
        bits += 3;
        while (bits >= 8) {
            data.append(char(acc & 0xff));
            acc >>= 8;
            bits -= 8;
        }
    };
    // The clear code before each pixel empties the decoder's table, so it never reaches the size
    // at which codes become 4 bits wide. The price is 6 bits per pixel.
    for (int i = 0; i < w * h; ++i) {
        put(4);
        put(0);
    }
    put(5);
    // Writes the last, partly filled byte; without it the end code could be cut off.
    if (bits)
        data.append(char(acc & 0xff));
    // Image data travels in blocks of at most 255 bytes, each after its length. The 60 by 30
    // picture needs 10803 bits, or 1351 bytes: five full blocks and one of 76.
    for (int i = 0; i < data.size(); i += 255) {
        const int n = qMin(255, data.size() - i);
        g.append(char(n)).append(data.mid(i, n));
    }
    // A block of length zero ends the image data, and the semicolon ends the file.
    g.append(char(0)).append(';');
    return g;
}

}

class TestWebImages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { MoxEvLog::init(); }
    void cleanupTestCase() { MoxEvLog::deinit(); }
    void init()
    {
        // Preferences and the request pool exist before the image store, and cleanup deletes the
        // three in reverse, so the store never outlives the other two.
        g_preferences = new MoxPreferences;
        g_networkRequestPool = new MoxRequestPool;
        g_webImages = new MoxWebImages;
        QVERIFY(m_server.listen());
    }
    void cleanup()
    {
        delete g_webImages;
        g_webImages = nullptr;
        delete g_networkRequestPool;
        g_networkRequestPool = nullptr;
        delete g_preferences;
        g_preferences = nullptr;
        m_server.close();
        // The server object is shared by all tests. Old routes would answer requests meant to
        // fail, and old requests would spoil the counts.
        m_server.clearScript();
        m_server.clearRequests();
    }

    void decodeScalesForDevice_data()
    {
        QTest::addColumn<QSize>("natural");
        QTest::addColumn<QSize>("maxSize");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QSize>("pixels");
        QTest::newRow("fits at 1") << QSize(300, 200) << QSize(400, 400) << 1.0 << QSize(300, 200);
        // The maximum is in layout units. At ratio 2 a 300 by 200 image is read at 600 by 400
        // pixels and still takes up 300 by 200 on screen.
        QTest::newRow("fits at 2: read at twice") << QSize(300, 200) << QSize(400, 400) << 2.0 << QSize(600, 400);
        // The box of 200 is 400 device pixels wide. The width becomes 400 and the height 400 * 200
        // / 300 = 266.67, expected as 266.
        QTest::newRow("at 2, reduced to fit") << QSize(300, 200) << QSize(200, 200) << 2.0 << QSize(400, 266);
        QTest::newRow("larger at 1") << QSize(800, 400) << QSize(200, 200) << 1.0 << QSize(200, 100);
        // A maximum of zero sets no limit, so just the ratio applies: 300 * 1.5 = 450 and 200 *
        // 1.5 = 300.
        QTest::newRow("no maximum at 1.5") << QSize(300, 200) << QSize(0, 0) << 1.5 << QSize(450, 300);
        QTest::newRow("no maximum at 1") << QSize(30, 20) << QSize(0, 0) << 1.0 << QSize(30, 20);
    }
    void decodeScalesForDevice()
    {
        QFETCH(QSize, natural);
        QFETCH(QSize, maxSize);
        QFETCH(qreal, ratio);
        QFETCH(QSize, pixels);
        const Decoded d = decodeImage(pngBytes(natural.width(), natural.height()), maxSize, ratio, DefaultMaxPixels);
        QVERIFY2(!d.image.isNull(), qPrintable(d.error));
        QCOMPARE(d.image.size(), pixels);
        QCOMPARE(d.image.devicePixelRatio(), ratio);
    }

    void decodeRefusals()
    {
        // Refused from the header alone, without allocating the pixels.
        Decoded d = decodeImage(pngClaiming(100000, 100000), QSize(100, 100), 1.0, DefaultMaxPixels);
        QVERIFY(d.image.isNull());
        QVERIFY(d.error.contains("budget"));
        // 100 by 100 is 10000 pixels, one more than this budget allows.
        d = decodeImage(pngBytes(100, 100), QSize(0, 0), 1.0, 9999);
        QVERIFY(d.image.isNull());
        d = decodeImage(QByteArray("not an image at all"), QSize(10, 10), 1.0, DefaultMaxPixels);
        QVERIFY(d.image.isNull());
        QVERIFY(!d.error.isEmpty());
    }

    // The budget counts what the reader holds: a JPEG shrinks by up to 1/8
    // while it is decoded, every other format is decoded whole.
    void budgetFollowsTheReader_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QSize>("maxSize");
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<QSize>("pixels"); // invalid: refused
        const QByteArray photo = jpegBytes(800, 600);
        // An eighth of 800 by 600 is 100 by 75, or 7500 pixels, within the 10000 allowed, although
        // the full picture has 480000.
        QTest::newRow("jpeg, an eighth fits") << photo << QSize(100, 75) << qint64(10000) << QSize(100, 75);
        // 200 * 150 is exactly 30000. With the next row, which allows 29999, this pins the limit
        // as inclusive.
        QTest::newRow("jpeg, a quarter just fits") << photo << QSize(200, 150) << qint64(30000) << QSize(200, 150);
        QTest::newRow("jpeg, a quarter is one over") << photo << QSize(200, 150) << qint64(29999) << QSize();
        // Showing 400 by 300 means holding 120000 pixels, so the size asked for decides whether a
        // JPEG passes.
        QTest::newRow("jpeg, read at a half") << photo << QSize(400, 300) << qint64(10000) << QSize();
        // Even an eighth of each side leaves 8125 by 8125, about 66 million pixels, which must
        // still be refused.
        QTest::newRow("jpeg bomb") << jpegClaiming(65000, 65000) << QSize(100, 100) << DefaultMaxPixels << QSize();
        // Same picture size and target as the first row, but a PNG counts with all its 480000
        // pixels.
        QTest::newRow("png over the budget") << pngBytes(800, 600) << QSize(100, 75) << qint64(10000) << QSize();
        QTest::newRow("png claiming 100000 square")
            << pngClaiming(100000, 100000) << QSize(100, 100) << qint64(10000) << QSize();
    }
    void budgetFollowsTheReader()
    {
        QFETCH(QByteArray, body);
        QFETCH(QSize, maxSize);
        QFETCH(qint64, budget);
        QFETCH(QSize, pixels);
        // Catches a helper that failed to build its body, which would otherwise look like a
        // decoding result.
        QVERIFY(!body.isEmpty());
        const Decoded d = decodeImage(body, maxSize, 1.0, budget);
        if (!pixels.isValid()) {
            QVERIFY(d.image.isNull());
            // The reason is checked too, so a body refused as damaged does not pass for one
            // refused by the budget.
            QVERIFY2(d.error.contains("budget"), qPrintable(d.error));
            return;
        }
        QVERIFY2(!d.image.isNull(), qPrintable(d.error));
        QCOMPARE(d.image.size(), pixels);
    }

    // A large photo shows at the size it is asked for; the body is fetched
    // and decoded like any other.
    void largePhotoShowsScaled()
    {
        // With 10000 pixels allowed, the 800 by 600 photo can get through only by being reduced
        // while it is read.
        setFetchLimits(g_webImages, DefaultMaxBodyBytes, 10000);
        m_server.route("GET", "/photo.jpg", LoopbackHttpServer::bytes(jpegBytes(800, 600), "image/jpeg"));
        MoxWebImageListener listener;
        QSignalSpy spy(&listener, &MoxWebImageListener::imageUpdated);
        listener.setParams(m_server.url("/photo.jpg"), QSize(100, 75));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
        QCOMPARE(listener.image().layoutSize(), QSize(100, 75));
        QCOMPARE(listener.image().pixmap().size(), QSize(100, 75));
    }

    // Bodies are read as raster images only, whatever they are served as.
    void vectorBodiesAreNotRead()
    {
        const Decoded d = decodeImage(svgBytes(), QSize(40, 40), 1.0, DefaultMaxPixels);
        QVERIFY(d.image.isNull());
        QVERIFY2(d.error.contains("svg"), qPrintable(d.error));

        // The same SVG again, now labelled as PNG by the server: the declared type must not change
        // how the body is read.
        m_server.route("GET", "/v.png", LoopbackHttpServer::bytes(svgBytes(), "image/png"));
        m_server.route("GET", "/p.png", LoopbackHttpServer::bytes(pngBytes(40, 40), "image/png"));
        MoxWebImageListener vector, raster;
        QSignalSpy vectorSpy(&vector, &MoxWebImageListener::imageUpdated);
        QSignalSpy rasterSpy(&raster, &MoxWebImageListener::imageUpdated);
        vector.setParams(m_server.url("/v.png"), QSize(40, 40));
        raster.setParams(m_server.url("/p.png"), QSize(40, 40));
        // The raster image is the control. Its arrival shows that the server and the fetch path
        // work, so the silence of the other listener is due to its body.
        QTRY_COMPARE_WITH_TIMEOUT(rasterSpy.count(), 1, 10000);
        QCOMPARE(raster.image().layoutSize(), QSize(40, 40));
        const QString line = "Failed to decode image received from URL: " + m_server.url("/v.png").toString();
        // Waits for the failure to be logged and then for the fetches to end; after that, a signal
        // count of zero means something.
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(line), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(keysInFlight(g_webImages), 0, 10000);
        QCOMPARE(vectorSpy.count(), 0);
        QVERIFY(vector.image().isNull());
    }

    void gifGetsMarked()
    {
        // The GIF is all black, so a white pixel in the result can only come from the badge drawn
        // on it.
        const Decoded d = decodeImage(blackGif(60, 30), QSize(100, 100), 1.0, DefaultMaxPixels);
        QVERIFY2(!d.image.isNull(), qPrintable(d.error));
        QCOMPARE(d.image.size(), QSize(60, 30));
        QCOMPARE(d.image.pixelColor(45, 13), QColor(Qt::white)); // inside the badge, below the text
        QCOMPARE(d.image.pixelColor(5, 5), QColor(Qt::black));
        QCOMPARE(d.image.pixelColor(45, 20), QColor(Qt::black)); // below the badge
        // The same black picture as a PNG stays black at the point where the GIF shows its badge.
        const Decoded png = decodeImage(pngBytes(60, 30, Qt::black), QSize(100, 100), 1.0, DefaultMaxPixels);
        QCOMPARE(png.image.pixelColor(45, 13), QColor(Qt::black));
    }

    // Listeners of one key share one download; one that moved on is left alone,
    // and later listeners are served from the weak map.
    void listenersShareOneFetch()
    {
        m_server.route("GET", "/a.png", LoopbackHttpServer::bytes(pngBytes(30, 20), "image/png"));
        const QUrl url = m_server.url("/a.png");
        MoxWebImageListener first, second, movedOn;
        QSignalSpy firstSpy(&first, &MoxWebImageListener::imageUpdated);
        QSignalSpy secondSpy(&second, &MoxWebImageListener::imageUpdated);
        QSignalSpy movedSpy(&movedOn, &MoxWebImageListener::imageUpdated);
        first.setParams(url, QSize(100, 100));
        second.setParams(url, QSize(100, 100));
        movedOn.setParams(url, QSize(100, 100));
        // Changes the URL before the event loop has run, so the shared download finishes after
        // this listener has left it.
        movedOn.setParams(m_server.url("/elsewhere.png"), QSize(100, 100));
        // setParams returns before anything has arrived; the image and its signal come later from
        // the event loop.
        QVERIFY(first.image().isNull());
        QCOMPARE(firstSpy.count(), 0);

        QTRY_COMPARE_WITH_TIMEOUT(firstSpy.count(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(secondSpy.count(), 1, 10000);
        QCOMPARE(m_server.requestCount("/a.png"), 1);
        QCOMPARE(first.image(), second.image());
        QCOMPARE(first.image().layoutSize(), QSize(30, 20));
        QVERIFY(!first.image().pixmap().isNull());
        // Waits for the request to /elsewhere.png as well, which has no route, before checking
        // that this listener got nothing.
        QTRY_COMPARE_WITH_TIMEOUT(keysInFlight(g_webImages), 0, 10000);
        QCOMPARE(movedSpy.count(), 0);
        QVERIFY(movedOn.image().isNull());

        MoxWebImageListener late;
        // The first two listeners still hold the image, so this one has it as soon as setParams
        // returns, without a new fetch.
        late.setParams(url, QSize(100, 100));
        QCOMPARE(late.image(), first.image());
        QCOMPARE(keysInFlight(g_webImages), 0);
        // Another size is another image.
        late.setParams(url, QSize(10, 10));
        QVERIFY(late.image().isNull());
        QCOMPARE(keysInFlight(g_webImages), 1);
        // A negative dimension resets the listener: the URL becomes empty and both dimensions read
        // -1, not the -1 and 5 passed in.
        late.setParams(url, QSize(-1, 5));
        QCOMPARE(late.imageUrl(), QUrl());
        QCOMPARE(late.maximumSize(), QSize(-1, -1));
        // The 10 by 10 request was counted in flight above and has to be cleared away even though
        // its listener has gone.
        QTRY_COMPARE_WITH_TIMEOUT(keysInFlight(g_webImages), 0, 10000);
    }

    void failedFetchIsLoggedAndRetried()
    {
        const QUrl url = m_server.url("/missing.png");
        MoxWebImageListener listener;
        QSignalSpy spy(&listener, &MoxWebImageListener::imageUpdated);
        listener.setParams(url, QSize(50, 50));
        const QString line = "Image fetch error: ContentNotFoundError from URL " + url.toString();
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(line), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(keysInFlight(g_webImages), 0, 10000);
        QCOMPARE(logText().count(line), 1);
        QCOMPARE(spy.count(), 0);

        m_server.route("GET", "/missing.png", LoopbackHttpServer::bytes(pngBytes(8, 8), "image/png"));
        // After clear() the same URL and size lead to a second request, as the count of 2 below
        // confirms. A failure is therefore not remembered against the URL.
        listener.clear();
        listener.setParams(url, QSize(50, 50));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
        QCOMPARE(m_server.requestCount("/missing.png"), 2);
        QCOMPARE(listener.image().layoutSize(), QSize(8, 8));
    }

    void lowBandwidthFetchesNothing()
    {
        // Loaded before the mode is switched on, so that a held image exists to be served later.
        m_server.route("GET", "/held.png", LoopbackHttpServer::bytes(pngBytes(6, 6), "image/png"));
        MoxWebImageListener holder;
        QSignalSpy spy(&holder, &MoxWebImageListener::imageUpdated);
        holder.setParams(m_server.url("/held.png"), QSize(20, 20));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);

        // Set on the object that cleanup deletes, so the mode ends with this test.
        g_preferences->low_bandwidth_mode = true;
        MoxWebImageListener fresh, same;
        fresh.setParams(m_server.url("/new.png"), QSize(20, 20));
        QVERIFY(fresh.image().isNull());
        QCOMPARE(keysInFlight(g_webImages), 0);
        // Images someone still holds are served all the same.
        same.setParams(m_server.url("/held.png"), QSize(20, 20));
        QCOMPARE(same.image(), holder.image());
        // The one request is the first load; neither of the later listeners reached the server.
        QCOMPARE(m_server.requestCount(), 1);
    }

    void oversizedBodyIsRefused_data()
    {
        QTest::addColumn<int>("chunkSize");
        QTest::newRow("declared length") << 0;
        QTest::newRow("chunked") << 8192;
    }
    void oversizedBodyIsRefused()
    {
        QFETCH(int, chunkSize);
        setFetchLimits(g_webImages, 64 * 1024, DefaultMaxPixels);
        QByteArray body = pngBytes(10, 10);
        // The body starts with a complete small PNG followed by 300 KiB of zeros, so the refusal
        // has to come from its length and not from a broken image.
        body.append(QByteArray(300 * 1024, '\0'));
        LoopbackHttpServer::Response big = LoopbackHttpServer::bytes(body, "image/png");
        // Zero sends the length up front. With 8192 the body comes in chunks without a declared
        // total, so the excess shows only while it is being received.
        big.chunkSize = chunkSize;
        m_server.route("GET", "/huge.png", big);
        MoxWebImageListener listener;
        QSignalSpy spy(&listener, &MoxWebImageListener::imageUpdated);
        listener.setParams(m_server.url("/huge.png"), QSize(50, 50));
        const QString line = "Refused web image larger than 65536 bytes from URL "
            + m_server.url("/huge.png").toString();
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(line), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(keysInFlight(g_webImages), 0, 10000);
        QCOMPARE(spy.count(), 0);
        QVERIFY(listener.image().isNull());
    }

    void cookiesStayWithTheirHost_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("cookieDomain");
        QTest::addColumn<bool>("sent");
        QTest::newRow("https, same host") << "https://files.example.com/a.png"
                                          << "files.example.com" << true;
        // The leading dot lets the cookie match hosts below example.com.
        QTest::newRow("https, parent domain") << "https://files.example.com/a.png"
                                              << ".example.com" << true;
        QTest::newRow("https, other host") << "https://cdn.other.net/a.png"
                                           << ".example.com" << false;
        // The host ends in the same letters as the cookie's domain, but not at a dot, so a plain
        // suffix comparison would be wrong here.
        QTest::newRow("https, look-alike host") << "https://badexample.com/a.png"
                                                << "example.com" << false;
        // The domain matches; the missing encryption alone keeps the cookie back.
        QTest::newRow("plain http") << "http://files.example.com/a.png"
                                    << ".example.com" << false;
        QTest::newRow("no cookie domain") << "https://files.example.com/a.png"
                                          << "" << false;
    }
    void cookiesStayWithTheirHost()
    {
        QFETCH(QString, url);
        QFETCH(QString, cookieDomain);
        QFETCH(bool, sent);
        QNetworkCookie cookie("d", "secret");
        cookie.setDomain(cookieDomain);
        const QNetworkRequest r = makeRequest(QUrl(url), {cookie});
        QCOMPARE(r.header(QNetworkRequest::CookieHeader).isValid(), sent);
        // A request that carries the cookie may be redirected within its own origin only, because
        // the header would otherwise follow it to another host. Without a cookie other hosts are
        // allowed, but not a step from https down to http.
        QCOMPARE(r.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
            int(sent ? QNetworkRequest::SameOriginRedirectPolicy : QNetworkRequest::NoLessSafeRedirectPolicy));

        // The loopback part does not depend on the data row, so one row is enough to run it.
        if (QTest::currentDataTag() != QByteArray("plain http"))
            return;
        // End to end: a cookie for this very host is still not sent over http.
        m_server.route("GET", "/c.png", LoopbackHttpServer::bytes(pngBytes(4, 4), "image/png"));
        QNetworkCookie local("d", "secret");
        local.setDomain("127.0.0.1");
        MoxWebImageListener listener;
        QSignalSpy spy(&listener, &MoxWebImageListener::imageUpdated);
        listener.setParams(m_server.url("/c.png"), QSize(10, 10), {local});
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
        QVERIFY(m_server.requests().value(0).header("cookie").isNull());
    }

    void displayWidgetSizesAndPaints()
    {
        m_server.route("GET", "/w.png", LoopbackHttpServer::bytes(pngBytes(40, 20, Qt::blue), "image/png"));
        MoxWebImageDisplay display;
        // Fixed colours make the checkerboard comparison independent of the desktop's theme.
        QPalette pal = display.palette();
        pal.setColor(QPalette::AlternateBase, QColor(100, 100, 100));
        pal.setColor(QPalette::Window, QColor(0, 0, 0));
        display.setPalette(pal);
        display.setAutoFillBackground(true);
        display.setParams(m_server.url("/w.png"), QSize(400, 100), QSize(200, 200));
        // 400 by 100 is halved to fit the 200 by 200 maximum, so the widget has a size before any
        // data arrives.
        QCOMPARE(display.size(), QSize(200, 50));
        // Loading: a checkerboard of 8-pixel squares.
        const QImage loading = display.grab().toImage();
        // Squares whose column and row add up to an even number are light: (2, 2) is square 0,0
        // and (10, 10) is square 1,1, while (10, 2) is square 1,0 and shows the window colour.
        QCOMPARE(loading.pixelColor(2, 2), QColor(100, 100, 100).lighter(110));
        QCOMPARE(loading.pixelColor(10, 2), QColor(0, 0, 0));
        QCOMPARE(loading.pixelColor(10, 10), QColor(100, 100, 100).lighter(110));

        // Attached after setParams, yet in time: the result is delivered by the event loop, which
        // first runs in the wait below.
        QSignalSpy spy(display.listener(), &MoxWebImageListener::imageUpdated);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
        // The real image is smaller than the announced 400 by 100 and fits the maximum, so the
        // widget shrinks to the image's own size.
        QCOMPARE(display.size(), QSize(40, 20));
        QCOMPARE(display.grab().toImage().pixelColor(20, 10), QColor(Qt::blue));
    }

private:
    LoopbackHttpServer m_server;
};

MOX_TEST_MAIN(TestWebImages)

} // namespace
} // namespace tst_webimages

#include "tst_webimages.moc"
