// The upload window on a live workspace of the fake Slack: what it shows for
// files and pasted images, when Upload is allowed, and what reaches the
// upload host.
#include "support/SkTestWorld.h"
#include "support/TestFont.h"

#include "slack/model/SkManager.h"
#include "slack/session/SkValues.h"
#include "slack/ui/SkChatTextInput.h"
#include "slack/ui/SkUploadFileDialog.h"
#include "toolkit/MoxGuiIcons.h"

#include "support/TestMain.h"
#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace tst_sk_uploaddialog {
namespace {

const SkId C1 = SkId::literal("C1");

QImage picture(int w, int h)
{
    // A new QImage has undefined pixels, so it is filled to give the same picture, and the same
    // PNG bytes, on each encoding.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

class TestSkUploadDialog : public QObject {
    Q_OBJECT
private:
    SkTestWorld m_tw;
    SkWorld m_w = 0;
    SkTs m_thread;
    QTemporaryDir m_dir;

    LoopbackSlack& slack() { return m_tw.rig.slack; }

    // The dialog has no parent, so a test deletes it unless an upload closes it. The QPointer
    // turns null when the dialog deletes itself, which lets tests ask whether it is still open.
    QPointer<SkUploadFileDialog> dialogOn(SkId chan, SkTs thread = SkTs())
    {
        QPointer<SkUploadFileDialog> d = new SkUploadFileDialog;
        d->setWorld(m_w);
        d->setChannel(chan);
        d->setThread(thread);
        return d;
    }
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        // An empty path means the file couldn't be opened or was written short. The QFile closes
        // on return, so the caller gets a path to complete contents.
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() ? path : QString();
    }
    QString writeImage(const QString& name, const QImage& image)
    {
        const QString path = m_dir.filePath(name);
        return image.save(path, "PNG") ? path : QString();
    }
    // The one upload the dialog sent, as "name=body" lines.
    QByteArray uploadedForm(int before)
    {
        // The caller takes the count before it clicks Upload, otherwise a quick upload could be
        // missed. On a timeout the empty result makes the caller's first check on the form fail.
        if (!m_tw.rig.waitUntil([&] { return slack().uploads().size() > before; }))
            return QByteArray();
        return LoopbackSlack::formText(slack().uploads().last());
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestFont::useAsApplicationFont(13);
        MoxGuiIcons::initGlobalData();
        // The data functions write their files here while they build their rows, so a missing
        // directory has to stop the run first.
        QVERIFY(m_dir.isValid());
        QVERIFY(m_tw.start());
        slack().liveWorkspace();
        slack().web.route("POST", "/upload/api/files.uploadAsync", LoopbackSlack::ok());
        // The thread's first message is posted before the workspace is added, and its timestamp
        // later serves as the thread that dialogs are opened on.
        const QByteArray threadTs = slack().post("C1", "U2", QStringLiteral("Release thread"));
        m_w = m_tw.addFixtureWorld();
        QVERIFY(m_w);
        m_thread = SkTs::parse(QString::fromLatin1(threadTs));
    }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    void newThenPasted()
    {
        auto d = dialogOn(C1);
        QCOMPARE(d->sourceField()->text(), QStringLiteral("None"));
        QVERIFY(!d->uploadButton()->isEnabled());
        // isHidden() is used because the dialog is never shown: isVisible() would be false for its
        // children whatever their own state.
        QVERIFY(d->previewGroup()->isHidden());

        const QImage image = picture(1000, 1000);
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "png"));
        d->setDataByteArrayFromPastedImage(image);
        QCOMPARE(d->sourceField()->text(), QStringLiteral("Clipboard"));
        // The dialog must hold exactly the bytes that Qt's PNG writer gives for this image, and
        // the size label is derived from those bytes.
        QCOMPARE(d->dataByteArray(), png);
        QCOMPARE(d->sizeLabel()->text(), Sk::humanReadableDataSize(png.size()));
        QVERIFY(d->nameField()->text().startsWith(QLatin1String("Pasted image at ")));
        QCOMPARE(d->previewLabel()->pixmap(Qt::ReturnByValue).size(), QSize(200, 200));
        QVERIFY(d->uploadButton()->isEnabled());

        // A path set afterwards replaces the data.
        const QString path = writeFile(QStringLiteral("notes.txt"), "plain words");
        d->setFilePath(path);
        QVERIFY(d->dataByteArray().isEmpty());
        QCOMPARE(d->sourceField()->text(), QDir::toNativeSeparators(path));
        // The new file name also replaces the name made up for the pasted image.
        QCOMPARE(d->nameField()->text(), QStringLiteral("notes.txt"));

        // The declared name gates Upload.
        d->nameField()->clear();
        QVERIFY(!d->uploadButton()->isEnabled());
        // Typed as key presses, so the field reports the edit as it would for a user.
        QTest::keyClicks(d->nameField(), QStringLiteral("n.txt"));
        QVERIFY(d->uploadButton()->isEnabled());
        delete d;
    }

    void previews_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("shown"); // invalid: no preview
        // The expected sizes keep the proportions and fit 300 by 200: here the height decides,
        // 1000 to 200. In the next row the width decides, 400 to 300, which takes 100 down to 75.
        // The third already fits and isn't enlarged.
        QTest::newRow("1000x1000") << writeImage("a.png", picture(1000, 1000)) << QSize(200, 200);
        QTest::newRow("400x100") << writeImage("b.png", picture(400, 100)) << QSize(300, 75);
        QTest::newRow("200x150") << writeImage("c.png", picture(200, 150)) << QSize(200, 150);
        QTest::newRow("text") << writeFile("t.txt", "not a picture") << QSize();
        // A whole, readable 48-million-pixel bitmap is refused before decoding.
        QTest::newRow("beyond the pixel budget")
            << writeFile("huge.pbm", QByteArray("P4\n8000 6000\n") + QByteArray(1000 * 6000, '\0')) << QSize();
        // The same family of formats at a tiny size does preview, so the row above is refused for
        // its size alone. Its data is complete: 8000 one-bit pixels take 1000 bytes a row, times
        // 6000 rows.
        QTest::newRow("small bitmap") << writeFile("small.pbm", "P1\n2 2\n0 1\n1 0\n") << QSize(2, 2);
    }
    void previews()
    {
        QFETCH(QString, file);
        QFETCH(QSize, shown);
        QVERIFY(!file.isEmpty());
        auto d = dialogOn(C1);
        d->setFilePath(file);
        QCOMPARE(!d->previewGroup()->isHidden(), shown.isValid());
        if (shown.isValid())
            QCOMPARE(d->previewLabel()->pixmap(Qt::ReturnByValue).size(), shown);
        delete d;
    }

    void unreadableFile()
    {
        auto d = dialogOn(C1);
        d->setFilePath(m_dir.filePath(QStringLiteral("missing.png")));
        QCOMPARE(d->sizeLabel()->text(), QStringLiteral("Unable to read file size"));
        QCOMPARE(d->previewLabel()->text(), QStringLiteral("Error loading preview"));
        // A file that can't be read keeps the preview group open to show the error, unlike a
        // readable file that is no picture, which hides it.
        QVERIFY(!d->previewGroup()->isHidden());
        delete d;
    }

    void uploadsWhereTheBoxSays_data()
    {
        QTest::addColumn<bool>("inThread");
        QTest::addColumn<bool>("share");
        QTest::addColumn<QString>("boxText");
        QTest::addColumn<bool>("messageEnabled");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        // Without sharing, the file goes to no channel, so there is nowhere for a message to
        // appear and the message box is disabled.
        QTest::newRow("channel, not shared") << false << false << "Share in #general" << false << QStringList{}
                                             << QStringList{"channels=", "initial_comment=", "thread_ts="};
        QTest::newRow("channel, shared") << false << true << "Share in #general" << true
                                         << QStringList{"channels=C1", "initial_comment=hello"}
                                         << QStringList{"thread_ts=", "broadcast="};
        // In a thread the channel and message are sent even with the box unticked. Ticking it only
        // adds the broadcast field.
        QTest::newRow("thread") << true << false << "Also send to #general" << true
                                << QStringList{"channels=C1", "thread_ts=", "initial_comment=hello"}
                                << QStringList{"broadcast="};
        QTest::newRow("thread, broadcast")
            << true << true << "Also send to #general" << true
            << QStringList{"channels=C1", "thread_ts=", "broadcast=true"} << QStringList{};
    }
    void uploadsWhereTheBoxSays()
    {
        QFETCH(bool, inThread);
        QFETCH(bool, share);
        QFETCH(QString, boxText);
        QFETCH(bool, messageEnabled);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        auto d = dialogOn(C1, inThread ? m_thread : SkTs());
        d->setShareToChannel(share);
        d->setFilePath(writeFile(QStringLiteral("up.txt"), "payload"));
        // The box text carries the channel's name and may not be final at once, so wait for it
        // before reading the state that goes with it.
        QVERIFY(m_tw.rig.waitUntil([&] { return d->shareBox()->text() == boxText; }));
        QCOMPARE(d->messageInput()->isEnabled(), messageEnabled);
        if (messageEnabled)
            d->messageInput()->setPlainText(QStringLiteral("hello"));
        const int before = slack().uploads().size();
        d->uploadButton()->click();
        const QByteArray form = uploadedForm(before);
        QVERIFY(form.contains("filename=up.txt"));
        for (const QString& s : present)
            QVERIFY2(form.contains(s.toUtf8()), form.constData());
        // Matching on the name with its equals sign means a field sent with an empty value fails
        // too.
        for (const QString& s : absent)
            QVERIFY2(!form.contains(s.toUtf8()), form.constData());
        // The rows could only ask for the field's presence, since the timestamp is made at run
        // time. Here its value is compared.
        if (inThread)
            QVERIFY(form.contains("thread_ts=" + m_thread.toUtf8()));
        QTRY_VERIFY(d.isNull()); // closed and deleted
    }

    void firstFocus()
    {
        for (bool share : {false, true}) {
            auto d = dialogOn(C1);
            d->setShareToChannel(share);
            // The two fields have different classes, so one is cast to give the conditional a
            // common pointer type.
            QWidget* expected = share ? static_cast<QWidget*>(d->messageInput()) : d->titleField();
            d->show();
            QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
            QCoreApplication::sendEvent(d, &in);
            // Either answer will do, because the window may not become active on the test
            // platform. The dialog's own focus widget is set even then.
            QCOMPARE(QApplication::focusWidget() == expected || d->focusWidget() == expected, true);
            d->nameField()->setFocus();
            // The same event again must not move the focus: the first-field choice applies once,
            // and afterwards the field picked by the user stays.
            QCoreApplication::sendEvent(d, &in);
            QCOMPARE(d->focusWidget(), static_cast<QWidget*>(d->nameField()));
            delete d;
        }
    }

    // Last: the connection goes.
    void enterWhileDisabledSendsNothing()
    {
        auto d = dialogOn(C1);
        d->setShareToChannel(true);
        d->setFilePath(writeFile(QStringLiteral("late.txt"), "late"));
        QVERIFY(d->uploadButton()->isEnabled());
        d->nameField()->clear();
        d->show();
        // Taken once for both attempts below, Return with no name and accept() with no connection,
        // as neither may add an upload.
        const int before = slack().uploads().size();
        QTest::keyClick(d->messageInput(), Qt::Key_Return);
        // Still set, so Return didn't close the dialog.
        QVERIFY(d);
        // The name is put back so that the lost connection is the only thing that can disable
        // Upload next.
        QTest::keyClicks(d->nameField(), QStringLiteral("late.txt"));
        QVERIFY(d->uploadButton()->isEnabled());

        m_tw.manager()->sessCloseConn(m_tw.sessOf(m_w));
        QVERIFY(m_tw.rig.waitUntil([&] { return !d->uploadButton()->isEnabled(); }));
        // Called directly, past the disabled button, to show that accept() makes the check itself.
        d->accept();
        QVERIFY(d);
        // Gives anything accept() might have queued a turn to run before the uploads are counted.
        QCoreApplication::processEvents();
        QCOMPARE(slack().uploads().size(), before);
        delete d;
    }
};

MOX_TEST_MAIN(TestSkUploadDialog)

} // namespace
} // namespace tst_sk_uploaddialog

#include "tst_sk_uploaddialog.moc"
