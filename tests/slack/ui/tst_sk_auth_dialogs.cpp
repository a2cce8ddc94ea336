/*
 * Drives four dialogs of the Slack sign-in path as a user would: the method chooser, the HAR
 * import, the offer to delete an imported file, and the account debug view. Before each test, a
 * new temporary directory and a visible import dialog are made. Import tests put a capture in that
 * directory, send the drag and drop events, and run the load timer by hand; then they check either
 * the success signal and the parsed account, or the error boxes. Modal boxes block the call that
 * opens them, so their answers are queued on a ModalDriver beforehand.
 */
#include "slack/ui/SkAuthDebugDialog.h"
#include "slack/ui/SkChooseAuthMethodDialog.h"
#include "slack/ui/SkCleanUpHarFileDialog.h"
#include "slack/ui/SkManualAuthDialog.h"
#include "support/ModalDriver.h"
#include "support/TimerFire.h"
#include "support/UrlCatcher.h"
#include "support/WidgetLookup.h"
#include "toolkit/MoxDropZone.h"
#include "toolkit/MoxGuiIcons.h"

#include "support/TestMain.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QDesktopServices>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

namespace tst_sk_auth_dialogs {
namespace {

// The box text for a capture that can be read as HAR but lacks some of the account data. The list
// of what was found goes in the box's detailed text, not here.
const QString kNoCredentials = QStringLiteral(
    "Couldn't find Slack account credentials data in this HAR file.\n\nDouble-check to see if a mistake was made "
    "during exporting.\nYou can try again by exporting a new file.");

// The fixed domain and path appear in the cookie's raw form, which debugView compares with the
// text on show.
QNetworkCookie cookie(const char* name, const char* value)
{
    QNetworkCookie c(name, value);
    c.setDomain(QStringLiteral(".slack.com"));
    c.setPath(QStringLiteral("/"));
    return c;
}

class TestSkAuthDialogs : public QObject {
    Q_OBJECT
    QTemporaryDir* tmp = nullptr;
    // A guarded pointer, because the dialog may delete itself once it is closed, as in
    // howToButtonsAndCancel. The pointer then turns null, and the delete in cleanup does nothing.
    QPointer<SkManualAuthDialog> import;

    // A copy of a committed capture (or `bytes`) in the test's directory:
    // the clean-up dialog deletes what it is offered.
    QString place(const QString& name, const QString& fixture, const QByteArray& bytes = QByteArray())
    {
        // An empty fixture name selects `bytes`. QFile::copy does not overwrite, so a name can be
        // placed once per test; the new directory made by init lets the next row use it again.
        const QString path = tmp->filePath(name);
        if (!fixture.isEmpty())
            QFile::copy(QStringLiteral(MOX_HAR_FIXTURES "/") + fixture, path);
        else {
            // The file is closed when f goes out of scope, so the bytes are on disk before the
            // path is returned.
            QFile f(path);
            if (f.open(QIODevice::WriteOnly))
                f.write(bytes);
        }
        return path;
    }

    MoxDropZone* zone() const { return import->findChild<MoxDropZone*>(); }

    // A drag of `urls` entering the dialog: whether it was accepted.
    bool dragEnter(const QList<QUrl>& urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent e(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // The event starts out refused, so a true result can come only from the dialog accepting
        // it. sendEvent delivers at once and takes no ownership, which is why the event and its
        // data can live on the stack.
        e.setAccepted(false);
        QCoreApplication::sendEvent(import, &e);
        return e.isAccepted();
    }

    // Drops `paths` and runs the load the drop scheduled.
    void drop(const QStringList& paths)
    {
        // The load runs inside this call, along with any modal box it opens, so a test must queue
        // its answers before calling drop. A failed check in here returns from drop only, and the
        // calling test goes on.
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        QMimeData mime;
        mime.setUrls(urls);
        // A real drop follows an accepted drag enter. The enter also lights up the drop zone,
        // which gives the later check that the drop turns it off something to test.
        QVERIFY(dragEnter(urls));
        QDropEvent e(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(import, &e);
        QVERIFY(e.isAccepted());
        QVERIFY(!zone()->isShiny());
        QTimer* load = findTimer(import, "harDropLoadTimer");
        QVERIFY(load && load->isActive());
        // An interval of 0 puts the load off until the drop handler has returned. Firing the timer
        // here saves waiting for the event loop.
        QCOMPARE(load->interval(), 0);
        fire(load);
    }

private slots:
    void initTestCase()
    {
        // The file dialog keeps its state in the user's configuration.
        QStandardPaths::setTestModeEnabled(true);
        // This runs before the first init, which already builds a dialog. The icons must be loaded
        // by then, and they are released only after the last test.
        MoxGuiIcons::initGlobalData();
    }
    void cleanupTestCase() { MoxGuiIcons::deinitGlobalData(); }

    // Runs before every test function and every data row, so rows share neither files nor an
    // earlier import result.
    void init()
    {
        tmp = new QTemporaryDir;
        QVERIFY(tmp->isValid());
        import = new SkManualAuthDialog(nullptr);
        import->show();
    }

    void cleanup()
    {
        // The dialog goes first, while the directory holding its files still exists.
        delete import.data();
        delete tmp;
    }

    // ---- Method chooser ----

    void chooserButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("choice");
        // A doubled ampersand is how Qt writes a literal one in a button's text. The user sees a
        // single one, but text() returns both, so the lookup needs both.
        QTest::newRow("sign in") << "Email && Password" << int(SkChooseAuthMethodDialog::EmailAndPassword);
        QTest::newRow("import") << "Import from Browser" << int(SkChooseAuthMethodDialog::ImportFromBrowser);
    }

    void chooserButtons()
    {
        QFETCH(QString, button);
        QFETCH(int, choice);
        QPointer<SkChooseAuthMethodDialog> d = new SkChooseAuthMethodDialog(nullptr);
        d->show();
        QVERIFY(childWithText<QLabel>(d, "There are two different ways to add a Slack account."));
        // Changing the intent replaces the label's wording and must not count as a choice.
        d->setDisplayedIntent(SkChooseAuthMethodDialog::ReauthenticateAccount);
        QVERIFY(childWithText<QLabel>(d, "There are two different ways to re-authenticate a Slack account."));
        QCOMPARE(d->choice(), SkChooseAuthMethodDialog::NoChoice);

        // Two framed boxes sharing the width, "or" between them.
        const QList<SkChooseAuthMethodDialogImpl::ChoiceBox*> boxes =
            d->findChildren<SkChooseAuthMethodDialogImpl::ChoiceBox*>();
        auto* sep = d->findChild<SkChooseAuthMethodDialogImpl::SepText*>();
        QCOMPARE(boxes.size(), 2);
        QVERIFY(sep && childWithText<QLabel>(sep, "or"));
        QVERIFY(boxes[0]->geometry().right() < sep->x() && sep->geometry().right() < boxes[1]->x());
        // One pixel of difference is allowed, since an odd width cannot be split evenly between
        // two boxes.
        QVERIFY(qAbs(boxes[0]->width() - boxes[1]->width()) <= 1);

        QSignalSpy chosen(d.data(), &SkChooseAuthMethodDialog::chosen);
        int seen = -1;
        // The choice is read inside the slot, which proves that it is already set when the signal
        // goes out. Reading it after the click would not show that order.
        connect(d.data(), &SkChooseAuthMethodDialog::chosen, this, [&] { seen = d->choice(); });
        QPushButton* b = childWithText<QPushButton>(d, button);
        QVERIFY(b && !b->icon().isNull() && !b->autoDefault());
        b->click();
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(seen, choice);
        // Choosing a method leaves the dialog open, and closing it is up to whoever receives the
        // signal. Here Cancel closes it.
        QVERIFY(d->isVisible());
        childWithText<QPushButton>(d, "Cancel")->click();
        QVERIFY(d->isHidden());
        // Deferred deletes normally wait for the event loop, which does not run here, so they are
        // delivered by hand before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(d.isNull());
    }

    // ---- Import ----

    void dragAcceptance_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("accepted");
        // The suffix is matched without regard to case.
        QTest::newRow("upper-case suffix") << "CAPTURE.HAR" << QString() << true;
        QTest::newRow("json") << "capture.json" << QString() << false;
        // This file is never created, so the suffix alone is not enough: the file must exist.
        QTest::newRow("missing file") << "gone.har" << QString() << false;
        // The second file would be accepted on its own, yet the drag is refused because of the
        // first.
        QTest::newRow("only the first counts") << "capture.json"
                                               << "CAPTURE.HAR" << false;
    }

    void dragAcceptance()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, accepted);
        // Both files are made for every row from the same good capture. The json row is thus
        // refused for its name, not for its content or for being absent.
        place(QStringLiteral("CAPTURE.HAR"), QStringLiteral("chrome.har"));
        place(QStringLiteral("capture.json"), QStringLiteral("chrome.har"));
        QList<QUrl> urls = {QUrl::fromLocalFile(tmp->filePath(first))};
        if (!second.isEmpty())
            urls << QUrl::fromLocalFile(tmp->filePath(second));
        QCOMPARE(dragEnter(urls), accepted);
        QCOMPARE(zone()->isShiny(), accepted);
        // Leaving must clear the highlight whether or not the drag was accepted, so this runs for
        // every row.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(import, &leave);
        QVERIFY(!zone()->isShiny());
        // A web address is no local file.
        QVERIFY(!dragEnter({QUrl(QStringLiteral("https://example.com/capture.har"))}));
    }

    void droppedCaptureSucceeds()
    {
        const QString first = place(QStringLiteral("a.har"), QStringLiteral("chrome.har"));
        // This fixture is one the import rejects, as rejectedCaptures shows. Had the second file
        // been loaded as well, an error box would have opened.
        const QString second = place(QStringLiteral("b.har"), QStringLiteral("array.har"));
        QSignalSpy success(import.data(), &SkManualAuthDialog::success);
        // Armed only to catch a box that should not appear. The check after the drop fails if the
        // driver had anything to answer, and prints the title of the box.
        ModalDriver none;
        none.pressButton(QStringLiteral("OK"), 0);
        drop({first, second});
        QVERIFY2(!none.answered(), qPrintable(none.seen.title));
        QCOMPARE(success.count(), 1);
        QCOMPARE(import->importedFilePath(), first);
        QCOMPARE(import->token(), QStringLiteral("xoxc-1111-2222-FAKE-not-a-secret"));
        QCOMPARE(import->userId(), SkId::pack(QStringLiteral("U012AB3CD")));
        QCOMPARE(import->teamId(), SkId::pack(QStringLiteral("T012AB3CD")));
        QCOMPARE(import->workspaceDomain(), QStringLiteral("acme"));
        QCOMPARE(import->prelimUserName(), QStringLiteral("alice"));
        QCOMPARE(import->prelimTeamName(), QStringLiteral("Acme Café"));
        QCOMPARE(import->cookies().size(), 3);
        // A successful import neither closes the dialog nor touches the file.
        QVERIFY(import->isVisible());
        QVERIFY(QFile::exists(first));

        // A rejected file afterwards empties the record, not the path.
        ModalDriver driver;
        // A rejected capture opens two modal windows in turn, the error box and then the clean-up
        // offer, so two answers are queued in that order.
        driver.pressButton(QStringLiteral("OK"));
        driver.thenPressButton(QStringLiteral("Leave File"));
        drop({second});
        QVERIFY(driver.answered());
        QVERIFY(import->token().isEmpty());
        QVERIFY(import->cookies().isEmpty());
        QCOMPARE(import->importedFilePath(), first);
        QCOMPARE(success.count(), 1);
    }

    void browsedCaptureSucceeds()
    {
        const QString path = place(QStringLiteral("browsed.har"), QStringLiteral("firefox.har"));
        QSignalSpy success(import.data(), &SkManualAuthDialog::success);
        ModalDriver driver;
        // Queued before the click, because click() does not return until the file dialog is
        // closed.
        driver.typeAndPress(path, QStringLiteral("Open"));
        childWithText<QPushButton>(import, QStringLiteral("Browse for HAR File…"))->click();
        QVERIFY2(driver.answered() && driver.error().isEmpty(), qPrintable(driver.error()));
        QCOMPARE(driver.seen.className, QStringLiteral("QFileDialog"));
        QCOMPARE(driver.seen.title, QStringLiteral("Open HAR File"));
        QCOMPARE(driver.seen.parent.data(), import.data());
        QCOMPARE(success.count(), 1);
        QCOMPARE(import->importedFilePath(), path);
    }

    void rejectedCaptures_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // The number of lines expected in the box's detailed text, with 0 for a box that has none.
        QTest::addColumn<int>("detailLines");
        QTest::newRow("empty") << "empty.har" << QByteArray()
                               << "This file appears to be empty. Was it exported correctly?" << 0;
        QTest::newRow("array") << "array.har" << QByteArray()
                               << "Failed to parse JSON data. Is this actually a HAR file?" << 0;
        // Valid JSON with an object at the top, so parsing succeeds; what is missing is the "log"
        // member. The empty fixture name makes place() write these bytes instead of copying a
        // file.
        QTest::newRow("no log") << QString() << QByteArray(R"({"version":"1.2"})")
                                << "Unexpected JSON structure in HAR data.\n\nThe web browser that exported this HAR "
                                   "data might be using a newer or incompatible standard."
                                << 0;
        QTest::newRow("pieces missing") << "no-https.har" << QByteArray() << kNoCredentials << 7;
    }

    void rejectedCaptures()
    {
        QFETCH(QString, fixture);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QFETCH(int, detailLines);
        const QString path = place(QStringLiteral("capture.har"), fixture, bytes);
        QSignalSpy success(import.data(), &SkManualAuthDialog::success);
        ModalDriver driver;
        driver.pressButton(QStringLiteral("OK"));
        driver.thenPressButton(QStringLiteral("Leave File"));
        drop({path});
        QVERIFY2(driver.answered(), qPrintable(driver.error()));
        QVERIFY2(driver.error().isEmpty(), qPrintable(driver.error()));
        QCOMPARE(driver.seenAll.size(), 2);
        const ModalDriver::Seen box = driver.seenAll[0];
        QCOMPARE(box.title, QStringLiteral("HAR Import Error"));
        QCOMPARE(box.texts.value(0), message);
        QCOMPARE(box.parent.data(), import.data());
        // Splitting an empty string gives a list with one empty entry, so without the test for
        // emptiness a box with no details would count as 1 line, not 0.
        QCOMPARE(box.detailedText.isEmpty() ? 0 : box.detailedText.split('\n').size(), detailLines);
        if (detailLines)
            QVERIFY(box.detailedText.startsWith(QLatin1String("Authorization token: not found\n")));
        const ModalDriver::Seen offer = driver.seenAll[1];
        QCOMPARE(offer.className, QStringLiteral("SkCleanUpHarFileDialog"));
        QCOMPARE(offer.parent.data(), import.data());
        QVERIFY(offer.texts.contains(path));
        // Declined: the file and the import dialog stay.
        QVERIFY(QFile::exists(path));
        QVERIFY(import->isVisible());
        QCOMPARE(success.count(), 0);
        QVERIFY(import->importedFilePath().isEmpty());
    }

    void unreadableFiles_data()
    {
        QTest::addColumn<bool>("huge");
        QTest::addColumn<QString>("message");
        // A directory with a .har name passes the drag check, which looks at the suffix and at
        // existence, and fails only when it is opened.
        QTest::newRow("directory") << false << "Failed to open file for reading";
        QTest::newRow("over 1 GiB") << true << "This file is too large to be a browser capture.";
    }

    void unreadableFiles()
    {
        QFETCH(bool, huge);
        QFETCH(QString, message);
        QString path = tmp->filePath(QStringLiteral("capture.har"));
        if (huge) {
            // Sparse: nothing is written, and nothing must be read.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // One byte over the limit, the smallest size that must be refused.
            QVERIFY(f.resize(SkManualAuthImpl::kMaxHarFileBytes + 1));
        } else {
            QVERIFY(QDir(tmp->path()).mkdir(QStringLiteral("capture.har")));
        }
        ModalDriver driver;
        driver.pressButton(QStringLiteral("OK"));
        // Answers a clean-up offer, should one wrongly open.
        driver.thenPressButton(QStringLiteral("Leave File"));
        drop({path});
        // A single window: unlike a capture with bad content, a file that could not be read brings
        // no offer to delete it.
        QCOMPARE(driver.seenAll.size(), 1);
        QCOMPARE(driver.seenAll[0].title, QStringLiteral("File Error"));
        QCOMPARE(driver.seenAll[0].texts.value(0), message);
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(import->importedFilePath().isEmpty());
    }

    void howToButtonsAndCancel()
    {
        UrlCatcher catcher;
        // Sends https addresses to the catcher instead of the system browser. The handler is
        // removed before the catcher goes out of scope, as QDesktopServices would otherwise keep
        // pointing at it.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "openUrl");
        for (const char* browser : {"Chrome", "Firefox", "Safari"}) {
            QPushButton* b = childWithText<QPushButton>(import, QString::fromLatin1(browser));
            QVERIFY(b && !b->icon().isNull());
            b->click();
        }
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QStringList urls;
        for (const QUrl& u : catcher.urls)
            urls << u.toString();
        // The catcher keeps the addresses in the order of the clicks, so the list also proves that
        // each button opens its own browser's picture.
        QCOMPARE(urls,
            QStringList({"https://moxtrel.app/moxtrel/static/app_misc/slack_har_howto_chrome_en-US.png",
                "https://moxtrel.app/moxtrel/static/app_misc/slack_har_howto_firefox_en-US.png",
                "https://moxtrel.app/moxtrel/static/app_misc/slack_har_howto_safari_en-US.png"}));

        QPushButton* cancel = childWithText<QPushButton>(import, "Cancel");
        QVERIFY(cancel->isDefault());
        cancel->click();
        // Closed from the event loop, not inside the click.
        QVERIFY(import->isVisible());
        // Waiting runs the event loop, in which the dialog may be hidden or already deleted, so
        // the pointer is tested before it is used.
        QVERIFY(QTest::qWaitFor([this] { return import.isNull() || import->isHidden(); }, 5000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(import.isNull());
    }

    // ---- Clean-up ----

    void cleanUpOffer()
    {
        // The name holds a tag and an entity. Shown as rich text it would lose both and read as a
        // different file, so the label must use the plain text format.
        const QString path = place(QStringLiteral("<b>x&amp;.har"), QStringLiteral("chrome.har"));
        QVERIFY(QFile::exists(path));
        QPointer<SkCleanUpHarFileDialog> d = new SkCleanUpHarFileDialog(path, import);
        QVERIFY(!(d->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint)));
        QLabel* shown = childWithText<QLabel>(d, path);
        QVERIFY(shown && shown->font().bold() && shown->textFormat() == Qt::PlainText);
        QVERIFY(childWithText<QPushButton>(d, "Delete File (recommended)")->isDefault());
        d->show();
        // Neither Escape nor close() may dismiss the offer, so the user has to press one of its
        // two buttons.
        QTest::keyClick(d, Qt::Key_Escape);
        d->close();
        QVERIFY(d->isVisible());
        // Hidden so that exec() below can show the same dialog again, this time as a modal one.
        d->hide();

        // Leave keeps the file.
        ModalDriver driver;
        driver.pressButton(QStringLiteral("Leave File"));
        QCOMPARE(d->exec(), int(QDialog::Rejected));
        QVERIFY(QFile::exists(path));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(d.isNull());

        // Delete removes it.
        d = new SkCleanUpHarFileDialog(path, import);
        driver.pressButton(QStringLiteral("Delete File (recommended)"));
        // The result tells the caller which way it went: Accepted once the file is deleted,
        // Rejected when it is left.
        QCOMPARE(d->exec(), int(QDialog::Accepted));
        QVERIFY(!QFile::exists(path));

        // A file already gone: a box, and the offer stays until left.
        d = new SkCleanUpHarFileDialog(path, import);
        // The step before deleted this file, so pressing Delete now fails. The answers follow the
        // order of the windows: Delete on the offer, OK on the error box, Leave on the offer that
        // is still open.
        driver.pressButton(QStringLiteral("Delete File (recommended)"));
        driver.thenPressButton(QStringLiteral("OK"));
        driver.thenPressButton(QStringLiteral("Leave File"));
        QCOMPARE(d->exec(), int(QDialog::Rejected));
        QVERIFY2(driver.answered(), qPrintable(driver.error()));
        // pressButton starts a new sequence and thenPressButton adds to it, so the count covers
        // this exec() alone: the offer, the box, and the offer again.
        QCOMPARE(driver.seenAll.size(), 3);
        QCOMPARE(driver.seenAll[1].title, QStringLiteral("Unable to delete file"));
        QCOMPARE(driver.seenAll[1].texts.value(0), QStringLiteral("Unable to delete file: File not found"));
        QCOMPARE(driver.seenAll[2].className, QStringLiteral("SkCleanUpHarFileDialog"));

        // A path that exists but cannot be removed as a file (a directory
        // with something in it, which no permissions change for root).
        const QString dirPath = tmp->filePath(QStringLiteral("folder.har"));
        QVERIFY(QDir(tmp->path()).mkpath(QStringLiteral("folder.har/inside")));
        d = new SkCleanUpHarFileDialog(dirPath, import);
        driver.pressButton(QStringLiteral("Delete File (recommended)"));
        driver.thenPressButton(QStringLiteral("OK"));
        driver.thenPressButton(QStringLiteral("Leave File"));
        QCOMPARE(d->exec(), int(QDialog::Rejected));
        QCOMPARE(driver.seenAll.size(), 3);
        QCOMPARE(driver.seenAll[1].title, QStringLiteral("Unable to delete file"));
        // The path does exist, so the text is the general one and not "File not found" as in the
        // case above.
        QCOMPARE(driver.seenAll[1].texts.value(0), QStringLiteral("The file deletion operation failed."));
        QVERIFY(QFileInfo::exists(dirPath));
    }

    // ---- Debug view ----

    void debugView()
    {
        Sk::LocalAccount a;
        a.teamId = SkId::pack(QStringLiteral("T012AB3CD"));
        a.userName = QStringLiteral("alice");
        a.teamName = QStringLiteral("Acme");
        a.domain = QStringLiteral("acme");
        // The first cookie and the token set later both contain the word SECRET, so one search for
        // it covers both kinds of hidden value.
        a.cookies = {cookie("d", "xoxd-SECRET"), cookie("d-s", "1700")};
        QPointer<SkAuthDebugDialog> d = new SkAuthDebugDialog(nullptr);
        d->setAcct(a);
        QCOMPARE(d->acct(), a);
        QCOMPARE(d->windowTitle(), QStringLiteral("Account Debug Information"));
        auto* view = d->findChild<QPlainTextEdit*>();
        QVERIFY(view->isReadOnly() && !view->isUndoRedoEnabled());
        // The unset user id is shown as 0 and the empty token as 0 characters. An empty email has
        // no line at all, and cookies appear only as a count.
        QCOMPARE(view->toPlainText(),
            QStringLiteral("User ID: 0\nTeam ID: T012AB3CD\nUser name: alice\n"
                           "Team name: Acme\nWorkspace subdomain: acme\n"
                           "Auth token: (0 characters)\nCookies: 2\n"));

        a.token = QStringLiteral("xoxc-SECRET");
        a.email = QStringLiteral("alice@example.com");
        d->setAcct(a);
        QVERIFY(!view->toPlainText().contains(QLatin1String("SECRET")));
        // The length is shown in place of the value: "xoxc-SECRET" is 4 + 1 + 6 = 11 characters.
        QVERIFY(view->toPlainText().contains(QLatin1String("Auth token: (11 characters)\n")));
        QVERIFY(view->toPlainText().contains(QLatin1String("Email: alice@example.com\n")));

        QPushButton* show = childWithText<QPushButton>(d, "Show Sensitive Data");
        // Being neither default nor auto-default, the button is not pressed by Enter, so sensitive
        // data appears only on a deliberate click.
        QVERIFY(show->isCheckable() && !show->isChecked() && !show->isDefault() && !show->autoDefault());
        show->click();
        const QString shown = view->toPlainText();
        // Once revealed, the token stands on a line of its own with a blank line after it, and the
        // cookies follow, numbered from 1.
        QVERIFY(shown.contains(QLatin1String("Auth token: \nxoxc-SECRET\n\nCookies: 2\n\n---- Cookie 1 ----\n")));
        QVERIFY(shown.endsWith(QStringLiteral("---- Cookie 2 ----\n") + QString::fromUtf8(a.cookies[1].toRawForm())
            + QStringLiteral("\n\n")));
        QVERIFY(shown.contains(QLatin1String("d=xoxd-SECRET; domain=.slack.com; path=/")));
        // The button is a toggle, so a second click must take the secrets out of the text again.
        show->click();
        QVERIFY(!view->toPlainText().contains(QLatin1String("SECRET")));
        // The dialog has no parent and was never shown or closed, so nothing else would delete it.
        delete d.data();
    }
};

MOX_TEST_MAIN(TestSkAuthDialogs)

} // namespace
} // namespace tst_sk_auth_dialogs

#include "tst_sk_auth_dialogs.moc"
