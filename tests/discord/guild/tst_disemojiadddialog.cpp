// The "Add Emoji" dialog against the fakes: images from drops, pastes and
// URLs, the name it proposes, the upload it sends, and the outside images it
// refuses before decoding them.

#include "support/DisGuildFixture.h"
#include "support/WidgetLookup.h"

#include "discord/client/DisClient.h"
#include "discord/guild/DisEmojiAddDialog.h"

#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>
#include <QtGui/QClipboard>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "support/TestMain.h"
#include <memory>

namespace tst_disemojiadddialog {
namespace {

using F = DisGuildFixture;

namespace {

const QByteArray EmojisPath = "/api/v6/guilds/7000/emojis";

// The bitwise CRC-32 that PNG chunks carry: the register starts as all ones, takes the low bit
// first and is inverted at the end. Decoders check it, so a wrong value would get the image
// refused for the wrong reason.
quint32 crc32Of(const QByteArray& data)
{
    quint32 crc = 0xffffffffu;
    for (char c : data) {
        // The cast keeps a byte of 0x80 or more from being sign-extended into the upper 24 bits of
        // the register.
        crc ^= quint8(c);
        // The low bit is widened to a mask: 0 - 1 is all ones and applies the polynomial, 0 - 0
        // leaves only the shift.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Lays out one chunk as big-endian length, type, payload and CRC. The length counts the payload
// alone, while the CRC covers type and payload. The 13 byte IHDR thus takes 4 + 4 + 13 + 4 = 25
// bytes.
QByteArray pngChunk(const char* type, const QByteArray& payload)
{
    QByteArray out(4, '\0');
    qToBigEndian(quint32(payload.size()), out.data());
    const QByteArray body = QByteArray(type) + payload;
    QByteArray crc(4, '\0');
    qToBigEndian(crc32Of(body), crc.data());
    return out + body + crc;
}

// A real, decodable black-and-white PNG: all-zero rows compress to almost
// nothing, so a tiny file holds a huge image.
QByteArray monoPng(int width, int height)
{
    // Width and height fill the first eight bytes. The bytes left at zero select grey, the
    // standard compression and filter methods, and no interlacing.
    QByteArray ihdr(13, '\0');
    qToBigEndian(quint32(width), ihdr.data());
    qToBigEndian(quint32(height), ihdr.data() + 4);
    ihdr[8] = 1; // bit depth; colour type 0 (grey)
    // Each row is one filter byte plus its pixels packed eight to a byte, rounded up. At 16 by 16
    // that is 3 bytes a row and 48 in all; at 20000 by 20000 it is 2501 a row, about 50 MB before
    // compression.
    const QByteArray rows(qsizetype(height) * (1 + (width + 7) / 8), '\0');
    const QByteArray zlib = qCompress(rows, 1).mid(4); // without Qt's length prefix
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", zlib)
        + pngChunk("IEND", QByteArray());
}

QImage colourImage(int w, int h, const QColor& c)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(c);
    return image;
}

} // namespace

// A test starts with open(), feeds the dialog through drop(), dropFiles() or the clipboard, and
// then reads the result from its widgets with previewSize(), nameEdit() and addButton(). init()
// and cleanup() give every test its own fixture and directory.
class TestDisEmojiAddDialog : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DisGuildFixture> f;
    std::unique_ptr<QTemporaryDir> dir;
    // Turns null when the dialog is deleted. Since open() sets WA_DeleteOnClose, the tests wait
    // for !dialog to learn that it has closed.
    QPointer<DisEmojiAddDialog> dialog;

    QString writeImage(const QString& name, const QImage& image)
    {
        const QString path = dir->filePath(name);
        image.save(path, "PNG");
        return path;
    }
    QString writeBytes(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir->filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    void open()
    {
        dialog = new DisEmojiAddDialog(nullptr);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setParams(F::Mod, F::Guild);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // Widgets report focus only in the active window, and the tests check hasFocus() and send
        // key sequences that depend on it.
        QApplication::setActiveWindow(dialog);
    }

    QLineEdit* nameEdit() const { return dialog->findChild<QLineEdit*>(); }
    QPushButton* addButton() const { return childWithText<QPushButton>(dialog, QStringLiteral("Add")); }
    // With no image loaded the pixmap is null and the size empty, which acceptability() uses to
    // tell that nothing was taken.
    QSize previewSize() const
    {
        return dialog->findChild<QLabel*>(QStringLiteral("preview"))->pixmap(Qt::ReturnByValue).size();
    }

    // Drags the data over the dialog and drops it; whether the drag was accepted.
    bool drop(QMimeData* data)
    {
        // Both events go straight to the dialog and are handled before sendEvent() returns, so the
        // caller keeps ownership of the data and may hold it on the stack. The drop is sent even
        // if the drag was refused; only the answer to the drag is returned.
        const QPoint at = dialog->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog, &enter);
        QDropEvent dropped(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog, &dropped);
        return enter.isAccepted();
    }

    bool dropFiles(const QStringList& paths, const QImage& image = QImage())
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        // The image is added only on request, so that a plain file drop carries URLs and nothing
        // else to fall back on.
        if (!image.isNull())
            data.setImageData(image);
        return drop(&data);
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<DisGuildFixture>();
        QVERIFY(f->start());
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    void cleanup()
    {
        // A test may end with its dialog still open, so windows are deleted before the directory
        // and the fixture go away.
        deleteTopLevels();
        // The clipboard belongs to the whole application; an image left in it would still be there
        // for the next test.
        QGuiApplication::clipboard()->clear();
        dir.reset();
        f.reset();
    }

    void dropThenAddUploadsThePng_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("shown");
        // The preview fits into 128 by 128 with its proportions kept: 512 by 256 shrinks by 4 to
        // 128 by 64. The 100 by 100 image of the next row already fits and is not enlarged.
        QTest::newRow("scaled to fit") << "party_parrot.png" << QSize(512, 256) << QSize(128, 64);
        QTest::newRow("small, unchanged") << "party_parrot.small.png" << QSize(100, 100) << QSize(100, 100);
    }
    void dropThenAddUploadsThePng()
    {
        QFETCH(QString, file);
        QFETCH(QSize, size);
        QFETCH(QSize, shown);
        QVERIFY(f->signInAs(F::Mod));
        open();
        QVERIFY(!addButton()->isEnabled());
        const QString path = writeImage(file, colourImage(size.width(), size.height(), Qt::red));
        QVERIFY(dropFiles({path}));
        QCOMPARE(previewSize(), shown);
        // The base name is the name up to the first dot.
        QCOMPARE(nameEdit()->text(), QStringLiteral("party_parrot"));
        // Focus together with a full selection lets the user replace the proposed name just by
        // typing.
        QVERIFY(nameEdit()->hasFocus());
        QCOMPARE(nameEdit()->selectedText(), QStringLiteral("party_parrot"));
        QVERIFY(addButton()->isEnabled());

        addButton()->click();
        // The dialog goes away on the click, and only then is the request awaited, so the upload
        // must not depend on the dialog staying alive.
        QTRY_VERIFY(!dialog);
        QTRY_COMPARE(f->http().requestCount("POST", EmojisPath), 1);
        QVERIFY(f->syncRequests(F::Mod));
        // Counted again after syncRequests(): the one upload has to stay the only one.
        QCOMPARE(f->http().requestCount("POST", EmojisPath), 1);
        QByteArray body;
        for (const auto& r : f->http().requests()) {
            if (r.method == "POST")
                body = r.body;
        }
        const QJsonObject o = QJsonDocument::fromJson(body).object();
        QCOMPARE(o.value("name").toString(), QStringLiteral("party_parrot"));
        QVERIFY(!o.contains("roles"));
        const QString uri = o.value("image").toString();
        const QString prefix = QStringLiteral("data:image/png;base64,");
        QVERIFY(uri.startsWith(prefix));
        // The image travels as a data URI, so the fixed prefix is cut off before the Base64 text
        // is decoded.
        const QByteArray png = QByteArray::fromBase64(uri.mid(prefix.size()).toLatin1());
        QVERIFY(png.startsWith("\x89PNG"));
        const QImage sent = QImage::fromData(png, "PNG");
        // The scaled image is what gets uploaded: the 512 by 256 file arrives as 128 by 64.
        QCOMPARE(sent.size(), shown);
        // PNG is lossless and the source is one flat colour, so the centre pixel can be compared
        // exactly.
        QCOMPARE(sent.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::red));
    }

    void incompleteNamesKeepAddOff_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("typed");
        QTest::newRow("one character") << "picture.png"
                                       << "a";
        // An empty typed name leaves the field to the file. Its name is proposed as it stands,
        // hyphen included, and Add stays off although an image is loaded.
        QTest::newRow("hyphen in the file name") << "party-parrot.png" << QString();
    }
    void incompleteNamesKeepAddOff()
    {
        QFETCH(QString, file);
        QFETCH(QString, typed);
        open();
        // Typed before the drop, so this also shows that a name already in the field is not
        // replaced by "picture".
        if (!typed.isEmpty())
            QTest::keyClicks(nameEdit(), typed);
        QVERIFY(dropFiles({writeImage(file, colourImage(40, 40, Qt::blue))}));
        QCOMPARE(previewSize(), QSize(40, 40));
        QCOMPARE(nameEdit()->text(), typed.isEmpty() ? QFileInfo(file).baseName() : typed);
        QVERIFY(!addButton()->isEnabled());
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        QTRY_VERIFY(!dialog);
    }

    void pasteIntoTheNameEdit()
    {
        QVERIFY(f->signInAs(F::Mod));
        open();
        QTest::keyClicks(nameEdit(), "my emoji");
        // The space is turned into an underscore while typing. The name is then complete, and Add
        // is off only because there is no image yet.
        QCOMPARE(nameEdit()->text(), QStringLiteral("my_emoji"));
        QVERIFY(!addButton()->isEnabled());

        // An image: taken, the typed name stays.
        QGuiApplication::clipboard()->setImage(colourImage(64, 32, Qt::green));
        QTest::keySequence(nameEdit(), QKeySequence::Paste);
        QCOMPARE(previewSize(), QSize(64, 32));
        QCOMPARE(nameEdit()->text(), QStringLiteral("my_emoji"));
        QVERIFY(addButton()->isEnabled());

        // Only text: the edit pastes it.
        nameEdit()->clear();
        QGuiApplication::clipboard()->setText(QStringLiteral("from_clipboard"));
        QTest::keySequence(nameEdit(), QKeySequence::Paste);
        QCOMPARE(nameEdit()->text(), QStringLiteral("from_clipboard"));
        // The text paste reached the line edit alone; the image taken before is still the 64 by 32
        // one.
        QCOMPARE(previewSize(), QSize(64, 32));

        // With the focus elsewhere, the window's shortcut takes the image.
        QGuiApplication::clipboard()->setImage(colourImage(20, 30, Qt::green));
        auto* choose = childWithText<QPushButton>(dialog, QStringLiteral("Choose File…"));
        // The focus has to leave the name edit first, or the edit itself would receive the key
        // sequence as in the steps above.
        choose->setFocus();
        QTest::keySequence(choose, QKeySequence::Paste);
        QCOMPARE(previewSize(), QSize(20, 30));
        // Taking an image moves the focus to the name, but the name already there is kept.
        QVERIFY(nameEdit()->hasFocus());
        QCOMPARE(nameEdit()->text(), QStringLiteral("from_clipboard"));
    }

    void firstLoadableFileWins_data()
    {
        QTest::addColumn<bool>("withGoodFiles");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QString>("name");
        QTest::newRow("first loadable file") << true << QSize(30, 30) << "first_good";
        // Bare image data has no file name to propose, so the name stays empty.
        QTest::newRow("no file loads: the image") << false << QSize(12, 12) << QString();
    }
    void firstLoadableFileWins()
    {
        QFETCH(bool, withGoodFiles);
        QFETCH(QSize, shown);
        QFETCH(QString, name);
        open();
        // Three entries that fail in different ways: no such file, bytes that are no image despite
        // the suffix, and a directory. They come first in the list, so the dialog has to pass over
        // them to reach a good file.
        QStringList paths = {dir->filePath("missing.png"), writeBytes("notes.png", "not an image"), dir->path()};
        if (withGoodFiles) {
            paths << writeImage("first_good.png", colourImage(30, 30, Qt::red))
                  << writeImage("second_good.png", colourImage(40, 40, Qt::red));
        }
        // Each candidate has its own size, so the preview tells which was taken: 30 for the first
        // file, 40 for the second, 12 for the image data that must lose to a loadable file.
        QVERIFY(dropFiles(paths, colourImage(12, 12, Qt::yellow)));
        QCOMPARE(previewSize(), shown);
        QCOMPARE(nameEdit()->text(), name);
    }

    void acceptability()
    {
        QVERIFY(!DisEmojiAddDialog::isMimeDataAcceptable(nullptr));
        QMimeData text;
        text.setText(QStringLiteral("hello"));
        QVERIFY(!DisEmojiAddDialog::isMimeDataAcceptable(&text));
        QMimeData missing;
        // Neither a local file that does not exist nor a remote URL makes a drag acceptable.
        missing.setUrls({QUrl::fromLocalFile(dir->filePath("gone.png")), QUrl("https://example.com/a.png")});
        QVERIFY(!DisEmojiAddDialog::isMimeDataAcceptable(&missing));
        QMimeData present;
        // Acceptance asks only for an existing local file, not for its content, so a one-byte text
        // file passes here. Whether it can be read as an image is settled at loading.
        present.setUrls({QUrl::fromLocalFile(writeBytes("any.txt", "x"))});
        QVERIFY(DisEmojiAddDialog::isMimeDataAcceptable(&present));
        QMimeData image;
        image.setImageData(colourImage(2, 2, Qt::red));
        QVERIFY(DisEmojiAddDialog::isMimeDataAcceptable(&image));

        // A refused drag gets the default handling.
        open();
        QVERIFY(!drop(&text));
        QVERIFY(previewSize().isEmpty());
    }

    void outsideImagesAreBoundedBeforeDecoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("pasted");
        // One bit per pixel keeps the file small, yet at four bytes per pixel 20000 by 20000 would
        // decode to 1.6 GB.
        const QByteArray huge = monoPng(20000, 20000);
        QByteArray padded = monoPng(16, 16);
        // The zeros follow the end chunk of a valid 16 by 16 PNG, so the dimensions are harmless
        // and the byte count is the only ground for refusal.
        padded.append(QByteArray(10 * 1024 * 1024, '\0'));
        QTest::newRow("20000 by 20000 header, dropped") << huge << false;
        QTest::newRow("20000 by 20000 header, pasted") << huge << true;
        QTest::newRow("over 10 MiB, dropped") << padded << false;
    }
    void outsideImagesAreBoundedBeforeDecoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, pasted);
        open();
        QVERIFY(dropFiles({writeImage("kept.png", colourImage(50, 50, Qt::red))}));
        // The cache key changes with the image's contents, so an equal key later shows that the
        // earlier image was left in place rather than reloaded or replaced.
        const qint64 kept = dialog->proposedImage().cacheKey();
        if (pasted) {
            auto* data = new QMimeData;
            data->setData(QStringLiteral("image/png"), bytes);
            // The encoded bytes are handed over directly under their MIME type, leaving the
            // decoding to the dialog. The data remains the test's to delete.
            dialog->loadMimeData(data);
            delete data;
        } else {
            // The drag itself is accepted because the file exists; the refusal comes on loading
            // and leaves image and name as they were.
            QVERIFY(dropFiles({writeBytes("bomb.png", bytes)}));
        }
        QCOMPARE(dialog->proposedImage().cacheKey(), kept);
        QCOMPARE(nameEdit()->text(), QStringLiteral("kept"));

        // A small image of the same kind passes.
        QCOMPARE(DisEmojiAddDialogImpl::readBoundedImageFile(writeBytes("small.png", monoPng(16, 16))).size(),
            QSize(16, 16));
    }
};

MOX_TEST_MAIN(TestDisEmojiAddDialog)

} // namespace
} // namespace tst_disemojiadddialog

#include "tst_disemojiadddialog.moc"
