/*
 * Checks how an outgoing message is put together and recognised again when it comes back. Nonces,
 * the JSON body, upload content types and the matching of store announcements to pending messages
 * are tested by direct calls. The multipart body is posted through a real QNetworkAccessManager to
 * a loopback server, and the two helpers at the top take the captured bytes apart, so the test
 * sees what Qt put on the wire.
 */
#include "discord/client/DisDbEvents.h"
#include "discord/client/DisMessageSend.h"
#include "support/LoopbackHttpServer.h"

#include "support/TestMain.h"
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtNetwork/QHttpMultiPart>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QtTest>

namespace tst_dis_message_send {
namespace {

// Headers stay in a list, not a map, so that a surplus or repeated header still shows in the count
// that multipartParts() compares.
struct Part {
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

// Splits a multipart/form-data body at the boundary of its content type.
QList<Part> splitMultipart(const QByteArray& contentType, const QByteArray& body)
{
    // The content type must carry a boundary, as the last parameter: everything after the 9 bytes
    // of "boundary=" is taken.
    const int at = contentType.indexOf("boundary=");
    QByteArray boundary = contentType.mid(at + 9);
    // Quotes around the boundary belong to the header syntax and do not appear in the body's
    // delimiters.
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delim = "--" + boundary;
    QList<Part> parts;
    int pos = body.indexOf(delim);
    while (pos >= 0) {
        pos += delim.size();
        // Two dashes right after a delimiter mark the end of the whole body.
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF after the delimiter
        // The CRLF before a delimiter belongs to the delimiter, so it is searched for together
        // with it and stays out of the part's body.
        const int next = body.indexOf("\r\n" + delim, pos);
        if (next < 0)
            break;
        const QByteArray chunk = body.mid(pos, next - pos);
        const int headEnd = chunk.indexOf("\r\n\r\n");
        Part p;
        // Splitting at LF leaves a CR on the line, which trimmed() removes.
        for (const QByteArray& line : chunk.left(headEnd).split('\n')) {
            const QByteArray l = line.trimmed();
            const int colon = l.indexOf(':');
            p.headers.append({l.left(colon).toLower(), l.mid(colon + 1).trimmed()});
        }
        // Skips the 4 bytes of the blank line. The body is not trimmed, as its bytes are compared
        // exactly.
        p.body = chunk.mid(headEnd + 4);
        parts.append(p);
        // Steps over the CRLF only, so that pos is at the delimiter again, where the loop expects
        // it.
        pos = next + 2;
    }
    return parts;
}

// The name must be given in lower case, as splitMultipart() stores it. A missing header gives a
// null array, which compares equal to the empty type in the rows without one.
QByteArray headerOf(const Part& p, const QByteArray& name)
{
    for (const auto& h : p.headers) {
        if (h.first == name)
            return h.second;
    }
    return QByteArray();
}

class TestDisMessageSend : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void noncesStrictlyIncrease()
    {
        const qint64 now = 1700000000000;
        // Holds the last time used between calls; this is what keeps nonces apart within one
        // millisecond.
        qint64 last = 0;
        const FlakeId a = disMakeNonce(now, &last);
        const FlakeId b = disMakeNonce(now, &last);
        const FlakeId c = disMakeNonce(now, &last);
        // The milliseconds since 1420070400000 sit above 22 low bits, here 279929600000 << 22.
        QCOMPARE(a.value(), quint64(now - 1420070400000) << 22);
        // 4194304 is 1 << 22, one millisecond. With the clock standing still the three nonces
        // stand for now, now + 1 and now + 2.
        QCOMPARE(b.value() - a.value(), quint64(4194304));
        QCOMPARE(c.value() - b.value(), quint64(4194304));
        QCOMPARE(a.toMSecsSinceEpoch_Discord(), quint64(now));
        // A clock that steps back still gives a later nonce.
        const FlakeId d = disMakeNonce(now - 5000, &last);
        QCOMPARE(d.value() - c.value(), quint64(4194304));
        // The nonces have reached now + 3, so a clock at now + 10 is ahead again and is used as it
        // is.
        QCOMPARE(disMakeNonce(now + 10, &last).value(), quint64(now + 10 - 1420070400000) << 22);
    }

    void jsonBody()
    {
        const QByteArray body = disMessageJsonBody(QStringLiteral("h\u00e9 \"x\""), FlakeId(123));
        const QJsonObject o = QJsonDocument::fromJson(body).object();
        QCOMPARE(o.size(), 2);
        QCOMPARE(o.value("content").toString(), QStringLiteral("h\u00e9 \"x\""));
        // The nonce travels as a string, since a JSON number read as a double loses digits above
        // 2^53.
        QCOMPARE(o.value("nonce").toString(), QStringLiteral("123"));
        // Pins the exact bytes: no spaces, the accented letter as plain UTF-8 and the quotes
        // escaped.
        QCOMPARE(body, QByteArray("{\"content\":\"h\xc3\xa9 \\\"x\\\"\",\"nonce\":\"123\"}"));
    }

    // Only the echo of the session's own message, as a create, names the
    // copy under its nonce.
    void echoNamesTheOwnCopy()
    {
        DisPendingMessages pending;
        const FlakeId own(7);
        // The map is keyed by nonce, and the value repeats author and channel 10, the same channel
        // as in the echo below.
        const FlakeId nonce(quint64(1000) << 22);
        pending.insert(nonce, DisPendingMsg{own, FlakeId(10), 1234, QStringLiteral("hi")});

        DisStoreAnnouncement echo;
        echo.messageCreated = true;
        echo.retirePending = true;
        echo.messageId = FlakeId(5000);
        echo.channelId = FlakeId(10);
        echo.nonce = nonce;
        echo.authorId = FlakeId(8); // another user with the same nonce
        QVERIFY(disPendingOfEcho(pending, own, echo).isNull());
        echo.authorId = own;
        echo.retirePending = false; // an update carries a nonce too
        QVERIFY(disPendingOfEcho(pending, own, echo).isNull());
        echo.retirePending = true;
        QCOMPARE(disPendingOfEcho(pending, own, echo), nonce);
        // One millisecond step further, 1001 << 22, is not a key in the map, so a fully valid echo
        // still finds nothing.
        echo.nonce = FlakeId(nonce.value() + (1 << 22));
        QVERIFY(disPendingOfEcho(pending, own, echo).isNull());
    }

    void contentTypes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("png") << "a.png" << QByteArray("image/png");
        // The extension is compared without regard to case.
        QTest::newRow("JPG") << "photo.JPG" << QByteArray("image/jpeg");
        QTest::newRow("jpeg") << "/tmp/x.jpeg" << QByteArray("image/jpeg");
        QTest::newRow("gif") << "a.Gif" << QByteArray("image/gif");
        QTest::newRow("webp") << "a.webp" << QByteArray("image/webp");
        // An unknown extension gives an empty type, just like a name without one.
        QTest::newRow("txt") << "notes.txt" << QByteArray();
        QTest::newRow("none") << "README" << QByteArray();
    }

    void contentTypes()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, type);
        QCOMPARE(disUploadContentType(name), type);
    }

    void multipartParts_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("disposition");
        QTest::newRow("plain") << "photo.JPG" << QByteArray("image/jpeg")
                               << QByteArray("form-data; name=\"file\"; filename=\"photo.JPG\"");
        QTest::newRow("no type") << "notes.txt" << QByteArray()
                                 << QByteArray("form-data; name=\"file\"; filename=\"notes.txt\"");
        // The quote and the backslash are escaped and CR and LF dropped. A line break left in
        // would end the header and turn the rest of the name into a header of its own.
        QTest::newRow("quote and line break")
            << "a\"b\r\nContent-Type: evil\\.txt" << QByteArray()
            << QByteArray("form-data; name=\"file\"; filename=\"a\\\"bContent-Type: evil\\\\.txt\"");
        QTest::newRow("image") << "clip.png" << QByteArray("image/png")
                               << QByteArray("form-data; name=\"file\"; filename=\"clip.png\"");
    }

    void multipartParts()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, disposition);

        LoopbackHttpServer server;
        QVERIFY(server.listen());
        QNetworkAccessManager nam;
        // The length is explicit because the data starts with a zero byte. The CRLF and two dashes
        // inside resemble a delimiter and must come through unchanged.
        QHttpMultiPart* multi = disMessageMultipart(QStringLiteral("h\u00e9llo"), FlakeId(42), fileName, contentType,
            QByteArray("\x00\x01file\r\n--bytes", 15));
        QNetworkReply* reply = nam.post(QNetworkRequest(server.url("/channels/5/messages")), multi);
        // The multipart object must live as long as the upload reads from it, so the reply takes
        // ownership and deletes it along with itself.
        multi->setParent(reply);
        QTRY_COMPARE(server.requestCount("/channels/5/messages"), 1);
        QTRY_VERIFY(reply->isFinished());
        reply->deleteLater();

        const LoopbackHttpServer::Request req = server.requests().last();
        QVERIFY(req.header("content-type").startsWith("multipart/form-data"));
        const QList<Part> parts = splitMultipart(req.header("content-type"), req.body);
        QCOMPARE(parts.size(), 3);
        QCOMPARE(headerOf(parts[0], "content-disposition"), QByteArray("form-data; name=\"content\""));
        QCOMPARE(parts[0].body, QByteArray("h\xc3\xa9llo"));
        QCOMPARE(headerOf(parts[1], "content-disposition"), QByteArray("form-data; name=\"nonce\""));
        QCOMPARE(parts[1].body, QByteArray("42"));
        QCOMPARE(headerOf(parts[2], "content-disposition"), disposition);
        // An empty content type must leave the header out altogether. The count also shows that
        // the file name added no header.
        QCOMPARE(parts[2].headers.size(), contentType.isEmpty() ? 1 : 2);
        QCOMPARE(headerOf(parts[2], "content-type"), contentType);
        QCOMPARE(parts[2].body, QByteArray("\x00\x01file\r\n--bytes", 15));
    }
};

MOX_TEST_GUILESS_MAIN(TestDisMessageSend)

} // namespace
} // namespace tst_dis_message_send

#include "tst_dis_message_send.moc"
