/*
 * Exercises the ways of sending something other than plain text from a channel view: files from a
 * chooser, a drop or the clipboard, emoji names put in by a picker, and embeds built in a compose
 * window. Each test acts on the real widgets, replaces the file chooser by a function where one
 * would open, and reads the multipart requests back from a loopback HTTP server. The helpers at
 * the top write the input files and take requests apart. Uploads may arrive out of order, so tests
 * that care about order sort the requests by nonce first. The chooser, the picker factory and the
 * Twemoji images are process-wide, and cleanup() resets them after each test.
 */
#include "DisChannelSendEnv.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "discord/ui/DisChannelViewImpl.h"
#include "discord/ui/DisEmbedCompose.h"
#include "discord/ui/DisFileChooser.h"
#include "discord/ui/DisFileUploadDialog.h"
#include "discord/ui/DisMessageComposeWindow.h"
#include "discord/ui/DisUploadCheck.h"
#include "support/MiniTwemojiDb.h"
#include "toolkit/MoxEmojiPicker.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"
#include "toolkit/MoxToolButton.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QJsonArray>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QImage>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QDateTimeEdit>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "support/TestMain.h"
#include <sys/stat.h>
#include <unistd.h>

namespace tst_dischannelview_send_upload {
namespace {

using namespace SendTest;

namespace {

using Request = LoopbackHttpServer::Request;

// The file parts of one upload post: (content, file name, file body).
struct Upload {
    QByteArray content;
    QByteArray fileName;
    QByteArray body;
};

// Collects the fields by walking over all parts, so a part that is absent leaves its field empty.
// With several file parts the last one wins.
Upload uploadOf(const Request& r)
{
    Upload u;
    for (const Request::Part& p : r.multipartParts()) {
        const QByteArray disposition = p.header("content-disposition");
        if (disposition == "form-data; name=\"content\"")
            u.content = p.body;
        const int at = disposition.indexOf("filename=\"");
        if (at >= 0) {
            // The name runs from behind filename=" (10 characters) to the closing quote, which
            // must be the last character of the header. For form-data; name="file";
            // filename="0pic.png" the match is at 24 of 43, so 43 - 24 - 11 = 8 characters are
            // taken: 0pic.png.
            u.fileName = disposition.mid(at + 10, disposition.size() - at - 11);
            u.body = p.body;
        }
    }
    return u;
}

// The nonce a send carries (in its JSON body, its "nonce" part or its
// payload); 0 for a request without one. Requests may reach the fake on
// parallel connections: the nonces give the order they were made in.
quint64 nonceOf(const Request& r)
{
    // A multipart body is not a JSON document, so this gives an empty string and the loop below
    // supplies the value. An empty string converts to 0 at the end.
    QString text = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("nonce")).toString();
    for (const Request::Part& p : r.multipartParts()) {
        const QByteArray disposition = p.header("content-disposition");
        if (disposition == "form-data; name=\"nonce\"")
            text = QString::fromUtf8(p.body);
        else if (disposition == "form-data; name=\"payload_json\"")
            text = QJsonDocument::fromJson(p.body).object().value(QStringLiteral("nonce")).toString();
    }
    return text.toULongLong();
}

QVector<Request> inMadeOrder(QVector<Request> requests)
{
    // Nonces are compared as numbers. Requests without one count as 0 and come first, and the
    // stable sort keeps equal ones in order of arrival.
    std::stable_sort(requests.begin(), requests.end(),
        [](const Request& a, const Request& b) { return nonceOf(a) < nonceOf(b); });
    return requests;
}

// Relies on the JSON payload being the first part, ahead of any file. A request without parts, or
// a payload without an embed, gives an empty object.
QJsonObject embedOf(const Request& r)
{
    const auto parts = r.multipartParts();
    if (parts.isEmpty())
        return QJsonObject();
    return QJsonDocument::fromJson(parts[0].body).object().value(QStringLiteral("embed")).toObject();
}

QByteArray compact(const QJsonObject& o)
{
    // QJsonObject keeps its keys sorted, so the text does not depend on the order in which the
    // sender added them and can be compared byte for byte.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    // The file is flushed and closed when f goes out of scope, so the caller gets the path of a
    // complete file. An existing file of that name is overwritten.
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return f.fileName();
}

QString writeImage(const QTemporaryDir& dir, const QString& name, QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    // A new QImage has undefined pixels until it is filled.
    img.fill(Qt::darkCyan);
    const QString path = dir.filePath(name);
    img.save(path, "PNG");
    return path;
}

QList<QUrl> urlsOf(const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    return urls;
}

// The labels that show a picture, in layout order.
QList<QLabel*> previews(QWidget* dialog)
{
    QList<QLabel*> out;
    for (QLabel* l : dialog->findChildren<QLabel*>()) {
        // A label without a picture returns a null pixmap, which keeps the text labels out of the
        // count.
        if (!l->pixmap(Qt::ReturnByValue).isNull())
            out << l;
    }
    return out;
}

QStringList texts(QWidget* dialog)
{
    QStringList out;
    for (QLabel* l : dialog->findChildren<QLabel*>()) {
        if (!l->text().isEmpty())
            out << l->text();
    }
    return out;
}

// A picker of our own, registered as the sidebar's would be.
class ProbePicker : public MoxEmojiPicker {
public:
    using MoxEmojiPicker::MoxEmojiPicker;
};

} // namespace

// Tests share one temporary directory but start the Env anew each time. Helpers that look up a
// dialog or window search the children of the current view, so they return null once it has been
// deleted.
class TestDisChannelViewSendUpload : public QObject {
    Q_OBJECT
private:
    Env f;
    // Lives for all tests, so files stay from one test to the next. Each mkfifo() therefore needs
    // a name of its own (pipe, chooser-pipe, drop-pipe), as it fails on an existing path, and the
    // names that stand for missing files must not be written by any test.
    QTemporaryDir dir;

    LoopbackHttpServer& http() { return f.http(); }
    DisChannelView* page() { return f.page.data(); }
    DisChannelViewPriv* d() { return f.d(); }
    QVector<Request> sent() { return f.sent(); }

    DisFileUploadDialog* dialog() { return page()->findChild<DisFileUploadDialog*>(); }

    void drop(const QList<QUrl>& urls)
    {
        // Both events hold just a pointer to this object, so it has to outlive them. sendEvent()
        // delivers at once, which makes a local variable enough.
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page(), &enter);
        // A failure here leaves drop() but not the calling test, which then goes on without the
        // drop having been delivered.
        QVERIFY(enter.isAccepted());
        QDropEvent ev(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page(), &ev);
    }

    DisMessageComposeWindow* openCompose()
    {
        // Triggering a disabled action does nothing, and the lookup then returns null unless an
        // earlier window is still there.
        d()->composeEmbedAction->trigger();
        return page()->findChild<DisMessageComposeWindow*>();
    }

private Q_SLOTS:
    void initTestCase()
    {
        MoxGuiIcons::initGlobalData();
        MoxBadgePaint::initGlobalData();
        // The tests write into the directory without checking each write, so a directory that
        // could not be created has to stop the run here.
        QVERIFY(dir.isValid());
    }

    void cleanupTestCase()
    {
        MoxBadgePaint::deinitGlobalData();
        MoxGuiIcons::deinitGlobalData();
    }

    void init() { QVERIFY(f.start()); }

    void cleanup()
    {
        // The functions installed by the tests capture local variables by reference, which are
        // gone by now. Resetting them here and not in the tests also covers a test that stopped at
        // a failed check.
        DisFileChooser::setChooserForTest(nullptr);
        MoxEmojiPicker::setFactory(nullptr);
        f.stop();
        // Comes after the stop, so the images outlive the running Env. Most tests leave the
        // pointer null, for which delete does nothing, and emojiPicker() expects to find it null.
        delete g_twemojiImages;
        g_twemojiImages = nullptr;
    }

    // What may be uploaded: regular readable files within the service's limit,
    // named by paths or by URLs that are really local.
    void fileChecks()
    {
        const QString plain = writeFile(dir, "plain.txt", "x");
        const QString fifo = dir.filePath("pipe");
        // Opening a pipe for reading waits until somebody writes to it, so a check that simply
        // opened the path would hang here.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString link = dir.filePath("link.txt");
        QVERIFY(QFile::link(plain, link));
        const QString dangling = dir.filePath("dangling");
        QVERIFY(QFile::link(dir.filePath("gone"), dangling));
        // Sparse: nothing is written.
        QFile big(dir.filePath("big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // One byte over the limit is refused, while limit.bin below, exactly at the limit, is
        // accepted.
        QVERIFY(big.resize(DisUploadCheck::MaxUploadBytes + 1));
        big.close();
        QFile atLimit(dir.filePath("limit.bin"));
        QVERIFY(atLimit.open(QIODevice::WriteOnly));
        QVERIFY(atLimit.resize(DisUploadCheck::MaxUploadBytes));
        atLimit.close();
        const QString unreadable = writeFile(dir, "secret.txt", "s");
        QVERIFY(QFile::setPermissions(unreadable, QFileDevice::WriteOwner));
        // Root can read a file whatever its permission bits say, so under root the table expects
        // secret.txt to be accepted.
        const bool root = ::geteuid() == 0;

        // An empty reason means the path may be uploaded. A link is judged by its target: link.txt
        // passes, and dangling counts as not found just like a path that does not exist.
        const struct {
            QString path;
            QString reason;
        } cases[] = {
            {plain, ""},
            {link, ""},
            {atLimit.fileName(), ""},
            {dir.path(), "a folder"},
            {fifo, "not a regular file"},
            {dangling, "not found"},
            {dir.filePath("missing"), "not found"},
            {big.fileName(), "larger than 500 MiB"},
            {unreadable, root ? "" : "not readable"},
        };
        for (const auto& c : cases)
            QVERIFY2(DisUploadCheck::refusalReason(c.path) == c.reason, qPrintable(c.path));
        // The line names the file without its folder.
        QCOMPARE(DisUploadCheck::refusalLine(fifo, "not a regular file"),
            QStringLiteral("Cannot upload: pipe (not a regular file)"));

        QCOMPARE(DisUploadCheck::localPathOfUrl(QUrl::fromLocalFile(plain)), plain);
        // The host localhost means this machine and is accepted like an empty host. Any other
        // host, or another scheme, gives an empty path even though the path part exists here.
        QCOMPARE(DisUploadCheck::localPathOfUrl(QUrl("file://localhost" + plain)), plain);
        QCOMPARE(DisUploadCheck::localPathOfUrl(QUrl("file://example.org" + plain)), QString());
        QCOMPARE(DisUploadCheck::localPathOfUrl(QUrl("https://example.org" + plain)), QString());

        QCOMPARE(DisUploadCheck::embedImageRefusalReason(writeImage(dir, "ok.png", QSize(2, 2))), QString());
        // A file of this name was just written to dir, but a bare name is refused before that
        // could matter.
        QCOMPARE(DisUploadCheck::embedImageRefusalReason(QStringLiteral("ok.png")),
            QStringLiteral("not an absolute path"));
        QCOMPARE(DisUploadCheck::embedImageRefusalReason(plain), QStringLiteral("not a PNG, JPEG, GIF or WebP image"));
    }

    // The chooser's files go one message each, in order; refused ones are
    // named in a message box and not sent.
    void chooserUploads()
    {
        const QStringList files{writeFile(dir, "one.txt", "1"), writeFile(dir, "two.png", "2"),
            writeFile(dir, "three.bin", "3")};
        const QString fifo = dir.filePath("chooser-pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        DisFileChooser::Request asked;
        // The pipe sits between the second and the third file, so the test also shows that a
        // refused file does not stop the ones after it.
        DisFileChooser::setChooserForTest([&](QWidget*, const DisFileChooser::Request& r) {
            asked = r;
            return QStringList{files[0], files[1], fifo, files[2]};
        });
        // The chooser function, the refusal box and the queuing of uploads all belong to this one
        // call, so the request and the box are checked without waiting.
        d()->uploadFileAction->trigger();
        QCOMPARE(asked.caption, QStringLiteral("Upload"));
        QVERIFY(asked.multiple);
        QVERIFY(asked.filter.isEmpty());
        auto* box = page()->findChild<QMessageBox*>();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Cannot upload: chooser-pipe (not a regular file)"));
        QTRY_COMPARE(sent().size(), 3);
        const QVector<Request> made = inMadeOrder(sent());
        const QByteArray names[] = {"one.txt", "two.png", "three.bin"};
        for (int i = 0; i < 3; ++i) {
            const Upload u = uploadOf(made[i]);
            // Without a nonce all requests would compare equal and the order checked below would
            // be that of arrival.
            QVERIFY(nonceOf(made[i]) != 0);
            QCOMPARE(made[i].path, messagesPath());
            QCOMPARE(u.content, QByteArray());
            QCOMPARE(u.fileName, names[i]);
            // The files hold the digits 1, 2 and 3 in the order chosen, which ties each body to
            // its name. The second is not a real PNG and is still sent as it is.
            QCOMPARE(u.body, QByteArray::number(i + 1));
        }
        Env::settle();
        QCOMPARE(sent().size(), 3);
    }

    // A drop lists the existing files and the refused ones; Upload sends the
    // listed ones in order; previews come only for images within the budgets.
    void droppedFiles()
    {
        const QStringList files{writeImage(dir, "a.png", QSize(40, 30)), writeFile(dir, "b.txt", "b"),
            writeImage(dir, "c.png", QSize(20, 20))};
        const QString fifo = dir.filePath("drop-pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Seven URLs are dropped. Three name usable files and are listed, the pipe gets a refusal
        // line, and the missing file and the two remote URLs are left out without a line.
        QList<QUrl> urls = urlsOf({files[0], dir.filePath("missing.txt"), files[1], fifo, files[2]});
        urls << QUrl("https://example.org/x.png") << QUrl("file://example.org" + files[1]);
        drop(urls);
        DisFileUploadDialog* dlg = dialog();
        QVERIFY(dlg);
        QVERIFY(dlg->isVisible());
        QVERIFY(!dlg->isModal());
        QCOMPARE(dlg->filePaths(), QVector<QString>(files.begin(), files.end()));
        QCOMPARE(dlg->refusedLines(), QStringList{"Cannot upload: drop-pipe (not a regular file)"});
        QVERIFY(texts(dlg).contains("Cannot upload: drop-pipe (not a regular file)"));
        // The two PNG files get a picture, b.txt does not.
        QCOMPARE(previews(dlg).size(), 2);
        QCOMPARE(dlg->ownUserId(), Own);
        QCOMPARE(dlg->channelId(), General);

        // The first button found is just a starting value; the loop replaces it by the one
        // labelled Upload.
        auto* upload = dlg->findChild<QPushButton*>();
        for (QPushButton* b : dlg->findChildren<QPushButton*>()) {
            if (b->text() == QLatin1String("Upload"))
                upload = b;
        }
        QVERIFY(upload->isEnabled());
        upload->click();
        QTRY_COMPARE(sent().size(), 3);
        // The dialog goes away through the event loop, so its absence has to be waited for.
        QTRY_VERIFY(!dialog());
        const QVector<Request> made = inMadeOrder(sent());
        QCOMPARE(uploadOf(made[0]).fileName, QByteArray("a.png"));
        QCOMPARE(uploadOf(made[1]).fileName, QByteArray("b.txt"));
        QCOMPARE(uploadOf(made[2]).fileName, QByteArray("c.png"));
        for (const Request& r : sent())
            QCOMPARE(uploadOf(r).content, QByteArray());

        // Nothing local: no dialog.
        drop({QUrl("https://example.org/x.png")});
        QVERIFY(!dialog());
    }

    // A pasted bitmap is previewed within 400×300 and sent as "image.png".
    void pastedImage()
    {
        // Width is the tighter bound: 400 / 800 = 0.5 against 300 / 300 = 1, so the preview is 400
        // by 150. The upload keeps the full 800 by 300.
        QImage img(800, 300, QImage::Format_RGB32);
        img.fill(Qt::red);
        QApplication::clipboard()->setImage(img);
        f.input()->setFocus();
        f.input()->paste();
        DisFileUploadDialog* dlg = dialog();
        QVERIFY(dlg);
        // The paste must go to the dialog alone and leave no text behind in the input.
        QVERIFY(f.input()->toPlainText().isEmpty());
        const QList<QLabel*> shown = previews(dlg);
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0]->hasScaledContents());
        QCOMPARE(shown[0]->maximumSize(), QSize(400, 150));
        dlg->accept();
        QTRY_COMPARE(sent().size(), 1);
        const Upload u = uploadOf(sent()[0]);
        QCOMPARE(u.fileName, QByteArray("image.png"));
        QCOMPARE(QImage::fromData(u.body, "PNG").size(), QSize(800, 300));
        QCOMPARE(u.content, QByteArray());
    }

    // The dialog on its own: the Upload rule, previews at size, Cancel.
    void dialogRules()
    {
        // Exactly the size of the preview bounds, so the picture is shown unscaled; this is the
        // edge of the case in pastedImage().
        const QString small = writeImage(dir, "small.png", QSize(400, 300));
        QMimeData mime;
        mime.setUrls(urlsOf({small}));
        mime.setImageData(QImage(10, 10, QImage::Format_RGB32));
        QVERIFY(DisFileUploadDialog::mimeDataIsAcceptableForUpload(&mime));
        QMimeData remote;
        // One URL is remote and the other names a file that does not exist, so nothing is left to
        // upload and the data is not acceptable.
        remote.setUrls({QUrl("https://example.org/a.png"), QUrl::fromLocalFile(dir.filePath("nope"))});
        QVERIFY(!DisFileUploadDialog::mimeDataIsAcceptableForUpload(&remote));
        QVERIFY(!DisFileUploadDialog::mimeDataIsAcceptableForUpload(nullptr));

        auto* dlg = new DisFileUploadDialog(page());
        // Tells the test when the dialog has deleted itself after reject(), which the raw pointer
        // could not.
        QPointer<DisFileUploadDialog> guard(dlg);
        QVERIFY(!(dlg->windowFlags() & Qt::WindowContextHelpButtonHint));
        dlg->setFilesFromMimeData(&mime);
        // Files win over the image.
        QCOMPARE(dlg->filePaths(), QVector<QString>{small});
        QVERIFY(dlg->image().isNull());
        const QList<QLabel*> shown = previews(dlg);
        QCOMPARE(shown.size(), 1);
        QVERIFY(!shown[0]->hasScaledContents());

        QPushButton* upload = nullptr;
        for (QPushButton* b : dlg->findChildren<QPushButton*>()) {
            if (b->text() == QLatin1String("Upload"))
                upload = b;
        }
        QVERIFY(upload);
        // Upload needs three things: something to send, a user and a channel. They are supplied
        // one at a time, and the button comes on with the last and goes off again when the files
        // are cleared.
        QVERIFY(!upload->isEnabled());
        dlg->setOwnUserId(Own);
        QVERIFY(!upload->isEnabled());
        dlg->setChannelId(General);
        QVERIFY(upload->isEnabled());
        dlg->clearFiles();
        QVERIFY(!upload->isEnabled());
        QVERIFY(previews(dlg).isEmpty());
        dlg->setFilesFromMimeData(&mime);
        dlg->reject();
        QTRY_VERIFY(!guard);
        Env::settle();
        QCOMPARE(sent().size(), 0);
    }

    // The hook gives a least picker until a real one registers; picks insert
    // names between colons.
    void emojiPicker()
    {
        d()->emojiAction->trigger();
        QVERIFY(d()->emojiPicker);
        QVERIFY(d()->emojiAction->isChecked());
        auto* least = qobject_cast<MoxEmojiPicker*>(d()->emojiPicker.data());
        QVERIFY(least);
        QCOMPARE(least->subsetFilter(), (MoxEmojiPickerSubset{1, 12, Own.value(), General.value()}));
        emit least->picked(MoxEmojiPickerKey::discordCustom(FlakeId(5)), false);
        // No name is inserted for emoji 6, so the text stays at one :party: after two picks.
        emit least->picked(MoxEmojiPickerKey::discordCustom(FlakeId(6)), false);
        QCOMPARE(f.input()->toPlainText(), QStringLiteral(":party:"));
        // The second argument true ends the picking: the name is still inserted, then the picker
        // closes and the action is unchecked.
        emit least->picked(MoxEmojiPickerKey::discordCustom(FlakeId(5)), true);
        QCOMPARE(f.input()->toPlainText(), QStringLiteral(":party::party:"));
        QTRY_VERIFY(!d()->emojiPicker);
        QVERIFY(!d()->emojiAction->isChecked());

        // A Twemoji pick inserts its shortcode; finishing gives the input the focus back.
        QVERIFY(!g_twemojiImages);
        // A database with a single entry, id 1 named grinning, is enough to tell a known key from
        // an unknown one such as 99 below.
        MiniTwemojiDb::makeDb(dir.filePath("twemoji.moxdb"),
            {{1, MiniTwemojiDb::codepoints({0x1F600}), {"grinning"}, 0}});
        g_twemojiImages = new MoxTwemojiImages(dir.filePath("twemoji.moxdb"));
        f.input()->clear();
        d()->emojiAction->trigger();
        auto* second = qobject_cast<MoxEmojiPicker*>(d()->emojiPicker.data());
        QVERIFY(second);
        // Takes the activation away from the main window, so that the focus check below has
        // something to prove.
        second->activateWindow();
        emit second->picked(MoxEmojiPickerKey::twemoji(1), true);
        // The picker has finished but is deleted later from the event loop, so it can still emit
        // here. Key 99 is not in the database and adds nothing.
        emit second->picked(MoxEmojiPickerKey::twemoji(99), false);
        QCOMPARE(f.input()->toPlainText(), QStringLiteral(":grinning:"));
        QVERIFY(f.input()->hasFocus());
        QTRY_VERIFY(!d()->emojiPicker);

        QPointer<ProbePicker> made;
        // The factory ignores the subset it is given and passes on just the parent. The filter
        // compared below must therefore have been set on the picker after it was made.
        MoxEmojiPicker::setFactory([&made](const MoxEmojiPickerSubset&, QWidget* parent) {
            made = new ProbePicker(parent);
            return made.data();
        });
        page()->showEmojiPickerPopup();
        QVERIFY(made);
        QCOMPARE(d()->emojiPicker.data(), static_cast<QWidget*>(made.data()));
        QCOMPARE(made->subsetFilter(), (MoxEmojiPickerSubset{1, 12, Own.value(), General.value()}));
        // Leaving the channel closes it.
        page()->setChannelId(FlakeId());
        QTRY_VERIFY(!made);
        QVERIFY(!d()->emojiAction->isChecked());
    }

    // The form's record and what Send does with it.
    void embedCompose()
    {
        QVERIFY(d()->composeEmbedAction->isEnabled());
        QVERIFY(d()->channelMenu->actions().contains(d()->composeEmbedAction));
        // A QPointer, because the window deletes itself once its message is sent; until then the
        // checks use it to see that the window stays.
        QPointer<DisMessageComposeWindow> window = openCompose();
        QVERIFY(window);
        QCOMPARE(window->channelId(), General);
        DisEmbedCompose* form = window->compose();

        // Nothing entered: nothing sent, the window stays.
        window->sendButton()->click();
        QVERIFY(window);

        // A field with both lines empty is left out; one with only a value stays.
        form->addFieldButton()->click();
        form->addFieldButton()->click();
        form->addFieldButton()->click();
        QCOMPARE(form->fieldEdits().size(), 3);
        form->fieldEdits()[1]->valueEdit()->setPlainText(QStringLiteral("v"));
        form->fieldEdits()[2]->nameEdit()->setText(QStringLiteral("gone"));
        // Of the three fields, the first is empty, the second has a value and the third is removed
        // despite its name. Two editors remain, and one field reaches the record.
        form->fieldEdits()[2]->removeButton()->click();
        QCOMPARE(form->fieldEdits().size(), 2);
        QCOMPARE(form->embedCreation().fields.size(), 1);
        QCOMPARE(form->embedCreation().fields[0].value, QStringLiteral("v"));

        // The timestamp counts only while included.
        QVERIFY(!form->timestampEdit()->isEnabled());
        form->timestampBox()->setChecked(true);
        QVERIFY(form->timestampEdit()->isEnabled());
        QVERIFY(!form->embedCreation().timestamp.isNull());
        form->timestampBox()->setChecked(false);
        QVERIFY(form->embedCreation().timestamp.isNull());

        // Pickers: http(s) in lower case is a URL, anything else a path.
        form->thumbnailPicker()->setText(QStringLiteral("https://example.org/t.png"));
        QCOMPARE(form->thumbnailPicker()->variant().userType(), int(QMetaType::QUrl));
        // The scheme is matched by case, so this is kept as a path string. Send then refuses it,
        // shows why in the picker and keeps the window open.
        form->thumbnailPicker()->setText(QStringLiteral("HTTPS://x"));
        QCOMPARE(form->thumbnailPicker()->variant(), QVariant(QStringLiteral("HTTPS://x")));
        window->sendButton()->click();
        QVERIFY(window);
        QVERIFY(!form->thumbnailPicker()->refusalText().isEmpty());
        Env::settle();
        QCOMPARE(sent().size(), 0);

        // Dropping a local file fills its path.
        const QString png = writeImage(dir, "pic.png", QSize(3, 3));
        QMimeData mime;
        mime.setUrls(urlsOf({png}));
        QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // The events go to the picker itself, not to the view, where a dropped file would open the
        // upload dialog.
        QCoreApplication::sendEvent(form->thumbnailPicker(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent ev(QPointF(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form->thumbnailPicker(), &ev);
        QCOMPARE(form->thumbnailPicker()->text(), png);
        // Setting a new path also clears the refusal left by the failed Send.
        QVERIFY(form->thumbnailPicker()->refusalText().isEmpty());

        // The picker's chooser: one image file.
        DisFileChooser::Request asked;
        DisFileChooser::setChooserForTest([&](QWidget*, const DisFileChooser::Request& r) {
            asked = r;
            return QStringList{png};
        });
        // The image picker gets the same file the thumbnail already has, which sets up the check
        // on shared attachments below.
        form->imagePicker()->fileButton()->click();
        QCOMPARE(asked.caption, QStringLiteral("Choose File"));
        QCOMPARE(asked.filter, QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp)"));
        QVERIFY(!asked.multiple);
        QCOMPARE(form->imagePicker()->text(), png);

        window->sendButton()->click();
        QTRY_COMPARE(sent().size(), 1);
        QTRY_VERIFY(!window);
        const Request r = sent()[0];
        const auto parts = r.multipartParts();
        QCOMPARE(parts.size(), 2);
        // The field has no name key because none was entered, and the empty first field and the
        // timestamp are absent altogether.
        QCOMPARE(compact(embedOf(r)),
            QByteArray("{\"fields\":[{\"inline\":false,\"value\":\"v\"}],"
                       "\"image\":{\"url\":\"attachment://0pic.png\"},"
                       "\"thumbnail\":{\"url\":\"attachment://0pic.png\"}}"));
        QCOMPARE(parts[1].header("content-disposition"), QByteArray("form-data; name=\"file\"; filename=\"0pic.png\""));
        QFile file(png);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(parts[1].body, file.readAll());
    }

    // A colour alone is an embed.
    void embedColourOnly()
    {
        QPointer<DisMessageComposeWindow> window = openCompose();
        DisEmbedCompose* form = window->compose();
        form->colorButton()->click();
        // The click has returned with the dialog still open, so the test can operate it from here.
        QColorDialog* colours = form->colorDialog();
        QVERIFY(colours);
        // A second click while it is open opens nothing more.
        form->colorButton()->click();
        QCOMPARE(form->findChildren<QColorDialog*>().size(), 1);
        colours->setCurrentColor(QColor(255, 0, 0));
        colours->accept();
        // The button shows the chosen colour as text, with black as the text colour for this red.
        QCOMPARE(form->colorButton()->text(), QStringLiteral("#ff0000"));
        QCOMPARE(form->colorButton()->palette().color(QPalette::ButtonText), QColor(Qt::black));
        window->sendButton()->click();
        QTRY_COMPARE(sent().size(), 1);
        // Red is 0xff0000, that is 255 * 65536 = 16711680, and it is sent as a string, not as a
        // number.
        QCOMPARE(compact(embedOf(sent()[0])), QByteArray("{\"color\":\"16711680\"}"));
        QTRY_VERIFY(!window);
        Env::settle();
        QCOMPARE(sent().size(), 1);
    }

    // A user's round: send, quick-edit, upload three files, send an embed;
    // the fake sees exactly these requests.
    void wholeRound()
    {
        // Typing notices are turned off so that the requests come from the steps below alone.
        g_preferences->send_typing_indicators = false;
        emit g_globalEvents->preferencesChanged();
        http().route("PATCH", messagesPath() + "/" + OwnNewest.toString().toUtf8(), LoopbackHttpServer::json("{}"));
        f.submit(QStringLiteral("hi there"));
        // The edit goes to OwnNewest, as the PATCH path below shows, and not to the text submitted
        // a moment ago.
        QTest::keyClick(f.input(), Qt::Key_Up);
        f.submit(QStringLiteral("edited"));
        const QStringList files{writeFile(dir, "r1.txt", "1"), writeFile(dir, "r2.txt", "2"),
            writeFile(dir, "r3.txt", "3")};
        DisFileChooser::setChooserForTest([&](QWidget*, const DisFileChooser::Request&) { return files; });
        // Nothing is awaited between the steps, so several requests can be under way at once; the
        // nonces restore the order afterwards.
        d()->uploadFileAction->trigger();
        QPointer<DisMessageComposeWindow> window = openCompose();
        window->compose()->titleEdit()->setText(QStringLiteral("T"));
        window->sendButton()->click();

        // One message, one edit, three uploads and one embed make six requests.
        QTRY_COMPARE(sent().size(), 6);
        Env::settle();
        // The edit carries no nonce and sorts first.
        const QVector<Request> all = inMadeOrder(sent());
        QCOMPARE(all.size(), 6);
        QStringList seen;
        for (const Request& r : all)
            seen << QString::fromUtf8(r.method + ' ' + r.path);
        const QString post = "POST " + messagesPath();
        // The PATCH has nonce 0 and moves ahead of the message that was submitted before it; the
        // five posts follow in the order they were made.
        QCOMPARE(seen,
            (QStringList{"PATCH " + messagesPath() + "/" + OwnNewest.toString(), post, post, post, post, post}));
        QCOMPARE(contentOf(all[0]), QStringLiteral("edited"));
        QCOMPARE(contentOf(all[1]), QStringLiteral("hi there"));
        QCOMPARE(uploadOf(all[2]).fileName, QByteArray("r1.txt"));
        QCOMPARE(uploadOf(all[3]).fileName, QByteArray("r2.txt"));
        QCOMPARE(uploadOf(all[4]).fileName, QByteArray("r3.txt"));
        QCOMPARE(compact(embedOf(all[5])), QByteArray("{\"title\":\"T\"}"));
    }
};

MOX_TEST_MAIN(TestDisChannelViewSendUpload)

} // namespace
} // namespace tst_dischannelview_send_upload

#include "tst_dischannelview_send_upload.moc"
