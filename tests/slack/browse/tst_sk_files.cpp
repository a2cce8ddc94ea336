/*
 * Drives the browser of a workspace's files against a loopback server, and checks the details pane
 * and the user line as widgets of their own. A test that needs a workspace builds its own Env,
 * whose start() opens the two workspaces of kWorlds before it creates the browser; the test then
 * acts through the pointer `d` and compares the ids shown. What was sent is read back from the
 * server's record of calls, and held answers let a test look at the browser while a request is
 * under way. A deletion ends in two steps that must keep their order: waitAnswered() sees the
 * answers in, then firePrune() lets through the timer event that PruneHold swallows. Links that
 * are opened land in m_urls, which is emptied before each test.
 */
#include "slack/browse/SkAllFilesListImpl.h"
#include "slack/browse/SkFileDetails.h"
#include "slack/browse/SkFilesList.h"
#include "slack/browse/SkPickUserLineEdit.h"
#include "slack/browse/SkSideViews.h"
#include "slack/session/SkJson.h"
#include "slack/ui/SkMenu.h"
#include "slack/ui/SkMultiCompl.h"
#include "support/ModalDriver.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"
#include "support/UrlCatcher.h"
#include "support/WidgetLookup.h"
#include "toolkit/MoxSpinner.h"

#include <QtGui/QDesktopServices>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedLayout>

#include "support/TestMain.h"
#include <memory>

namespace tst_sk_files {
namespace {

using namespace SkAllFilesListWidgetImpl;

namespace {

SkId id(const char* text)
{
    return SkId::literal(text);
}

// Acme: alice (U1, no admin) and bob (U2); six files, three of alice's, in
// the modes hosted, snippet, post and deleted; F2 of size 0, F4 without a
// time and without any URL, F3 a post whose page is an https permalink.
// Bolt: one file of its own. ("\/" keeps moc from reading "//" as a comment.)
const QByteArray kWorlds = R"({"workspaces":[
{"token":"xoxc-acme","domain":"acme","team":{"id":"T1","name":"Acme"},"self":"U1",
 "users":[{"id":"U1","name":"alice","display_name":"Alice","real_name":"Alice Arden"},
          {"id":"U2","name":"bob","display_name":"Bob","real_name":"Bob Babbage"}],
 "channels":[{"id":"C1","type":"channel","name":"general","general":true}],
 "files":[
  {"id":"F1","user":"U1","name":"engine.png","title":"Engine","mode":"hosted","timestamp":1700000000,
   "size":2048,"pretty_type":"PNG","thumb_64":"%ORIGIN%/images/f1.png","url_private":"%ORIGIN%/files/engine.png"},
  {"id":"F2","user":"U2","name":"notes.txt","title":"Notes","mode":"snippet","timestamp":1700000100,"size":0,
   "pretty_type":"Plain Text","url_private":"%ORIGIN%/files/notes.txt"},
  {"id":"F3","user":"U1","name":"plan","title":"Plan","mode":"space","timestamp":1700000200,"size":512,
   "pretty_type":"Post","permalink":"https:\/\/acme.example/files/U1/F3/plan","url_private":"%ORIGIN%/files/plan"},
  {"id":"F4","user":"U2","name":"old.pdf","title":"Old","mode":"tombstone","timestamp":0,"size":1048576,
   "pretty_type":"PDF"},
  {"id":"F5","user":"U1","name":"chart.png","title":"Chart","mode":"hosted","timestamp":1700000300,"size":4096,
   "pretty_type":"PNG","thumb_64":"%ORIGIN%/images/f5.png","url_private":"%ORIGIN%/files/chart.png"},
  {"id":"F6","user":"U2","name":"log.txt","title":"Log","mode":"hosted","timestamp":1700000400,"size":1023,
   "pretty_type":"Plain Text","url_private":"%ORIGIN%/files/log.txt"}]},
{"token":"xoxc-bolt","domain":"bolt","team":{"id":"T2","name":"Bolt"},"self":"U1",
 "users":[{"id":"U1","name":"alice","display_name":"Alice B","real_name":"Alice Arden"}],
 "channels":[{"id":"C9","type":"channel","name":"bolts","general":true}],
 "files":[{"id":"F9","user":"U1","name":"bolt.txt","title":"Bolt","mode":"hosted","timestamp":1700000500,
           "size":10,"url_private":"%ORIGIN%/files/bolt.txt"}]}
]})";

// Makes a record from JSON text without the server, for files that kWorlds doesn't list, such as
// the odd addresses and the equal records in detailsPane.
Sk::FileInfo fileOf(const QByteArray& json)
{
    const SkJs::Doc doc = SkJs::parseCopy(json.constData(), size_t(json.size()));
    return Sk::FileInfo::makeFromJs(doc.rootObj());
}

// Keeps the order of the files, so a listing can be compared as it stands; ids taken from a
// selection are sorted by the tests first where there is more than one.
QStringList idsOf(const QVector<Sk::FileInfo>& files)
{
    QStringList out;
    for (const Sk::FileInfo& f : files)
        out << f.id().toString();
    return out;
}

// Holds back the browser's prune timer when it times out, so that only the
// test prunes: answers that reach the browser apart under load are still
// all waiting when the test looks at them.
struct PruneHold : QObject {
    // Must be set before the filter is installed, because eventFilter reads it at the browser's
    // first timer event.
    Priv* d = nullptr;
    bool pass = false;
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Returning true keeps the event from the browser but doesn't stop the timer, so
        // pruneTimer stays active and the tests can still check that it is. The id is compared
        // because the browser may receive other timer events, which must pass.
        return e->type() == QEvent::Timer && !pass && d->pruneTimer.isActive()
            && static_cast<QTimerEvent*>(e)->timerId() == d->pruneTimer.timerId();
    }
};

// The two workspaces and a browser on Acme with its first listing shown.
struct Env {
    // Members are destroyed in reverse order: the browser goes first, then its filter, and the
    // application world last, so the browser still has its sessions while it is torn down.
    SkTestWorld tw;
    QVector<SkWorld> worlds;
    SkWorld acme = 0;
    PruneHold hold; // outlives the browser it filters
    std::unique_ptr<SkAllFilesListWidget> browser;
    Priv* d = nullptr;

    // Returns false at the first step that fails, for the caller's QVERIFY. With `listed` false
    // the browser is shown without a workspace and has asked for nothing, so a test can queue an
    // answer or resize the window before its own setWorld().
    bool start(bool listed = true)
    {
        if (!tw.startApp())
            return false;
        worlds = tw.openWorlds(kWorlds);
        // Both must have opened: worlds[0] is used here, and anotherWorld() takes worlds[1]
        // without checking again.
        if (worlds.size() != 2)
            return false;
        acme = worlds[0];
        browser = std::make_unique<SkAllFilesListWidget>();
        d = browser->impl();
        hold.d = d;
        browser->installEventFilter(&hold);
        browser->resize(700, 420);
        browser->show();
        if (!listed)
            return true;
        browser->setWorld(acme);
        // Acme has six files in kWorlds, F1 to F6.
        return waitListed(6);
    }
    // Waits for both conditions: the count alone could still be that of the previous listing while
    // a new one runs, and a stopped listing alone could have failed. A wrong count runs into the
    // time limit and gives false.
    bool waitListed(int count)
    {
        return tw.rig.waitUntil([&] { return !d->listing.isRunning() && shown().size() == count; });
    }
    QStringList shown() const { return idsOf(d->list->fileInfos()); }
    int calls(const char* method) const { return tw.rig.slack.calls(method).size(); }
    // `i` counts the calls of this method in the order the server recorded them. The i-th call
    // must have arrived already, as the index isn't checked. The fields come joined with "|",
    // which is why callers split the text before they look for an exact field such as "user=U2".
    QByteArray form(const char* method, int i) const { return LoopbackSlack::formText(tw.rig.slack.calls(method)[i]); }
    Sk::FilesListWidgetImpl::ListView* view() const { return d->list->listView(); }
    // Selects the rows of these ids as Ctrl-clicks on them do.
    void select(const QStringList& ids)
    {
        // Starts from nothing selected, since a Ctrl-click switches a row over: a row left
        // selected from before would be turned off. For the same reason `ids` must hold no id
        // twice, and the rows must be in view for the clicks to land.
        view()->clearCurrentAndSelection();
        for (const QString& f : ids) {
            const QRect r = view()->visibleItemRect(SkId::pack(f));
            QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::ControlModifier, r.center());
        }
    }
    // Counts the deletions whose query has stopped, refused ones as well as successful ones. This
    // works only while they are still in waitingDels, which the held prune timer ensures; after a
    // prune the count would fall back.
    bool waitAnswered(int n)
    {
        return tw.rig.waitUntil([&] {
            int stopped = 0;
            for (const auto& del : d->waitingDels)
                stopped += del->query.isRunning() ? 0 : 1;
            return stopped == n;
        });
    }
    // Delivers the prune that PruneHold keeps back, opening the filter for this one event only. If
    // the browser has set another delay than PruneMs, nothing is fired and the result is false, so
    // a test that passes has also checked the delay.
    bool firePrune()
    {
        hold.pass = true;
        const bool fired = d->pruneMs == PruneMs && fire(browser.get(), d->pruneTimer.timerId());
        hold.pass = false;
        return fired;
    }
};

} // namespace

class TestSkFiles : public QObject {
    Q_OBJECT

    UrlCatcher m_urls;

private slots:
    void initTestCase()
    {
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        // Both schemes go to the same catcher, so opening a link in a test records its address and
        // starts no web browser.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_urls, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_urls, "openUrl");
    }
    void cleanupTestCase()
    {
        // The handler is a member of this object, so it must be taken out before the object is
        // destroyed, or QDesktopServices would keep a dangling pointer.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
    // Runs before each test, so the counts of opened links start from zero.
    void init() { m_urls.urls.clear(); }

    void filesListRowsAndSelection()
    {
        Env e;
        QVERIFY(e.start());
        QCOMPARE(e.shown(), QStringList({"F1", "F2", "F3", "F4", "F5", "F6"}));
        Sk::FilesListWidgetImpl::ListView* view = e.view();
        const QFontMetrics fm(view->font());
        // A row is as high as the user line's text plus one line of the view's font plus 6 pixels.
        // The thumbnail's length, checked below, is the row height less those 6.
        QCOMPARE(view->rowHeight(), view->userLineStyle().textHeight() + fm.lineSpacing() + 6);
        QCOMPARE(view->verticalScrollBar()->singleStep(), fm.lineSpacing());

        // A zero timestamp has no time to show.
        Util::RefCounted<Sk::FilesListWidgetImpl::Vis> vis;
        QVERIFY(view->itemVis(id("F4"), &vis));
        QVERIFY(vis->time.isNull());
        QCOMPARE(vis->line.user(), id("U2"));
        QVERIFY(view->itemVis(id("F1"), &vis));
        QCOMPARE(vis->time, QDateTime::fromSecsSinceEpoch(1700000000, Qt::LocalTime));
        QCOMPARE(vis->thumb.length(), view->rowHeight() - 6);

        // Third row, then the first with Ctrl: both, in no particular order.
        QSignalSpy changed(e.d->list, &Sk::FilesListWidget::selectionChanged);
        e.select({"F3", "F1"});
        // A lower bound only: each of the two clicks reports a change, and clearing the old
        // selection first may report one more.
        QVERIFY(changed.count() >= 2);
        QStringList ids = idsOf(e.d->list->selectedFiles());
        ids.sort();
        QCOMPARE(ids, QStringList({"F1", "F3"}));

        // A listing without F3 drops it from the selection and says so.
        changed.clear();
        QVector<Sk::FileInfo> files = e.d->list->fileInfos();
        // Index 2 is F3, as the listing was checked above to run from F1 to F6 in order.
        files.removeAt(2);
        e.d->list->setListData(e.acme, files);
        QCOMPARE(e.d->list->selectionCount(), 1);
        // Exactly one signal: replacing the data must report the lost row once, not once per file
        // or per step of the reset.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(idsOf(e.d->list->selectedFiles()), QStringList({"F1"}));
    }

    void detailsTexts_data()
    {
        QTest::addColumn<quint32>("size");
        QTest::addColumn<QString>("text");
        // A size of 0 gives an empty text. From 1024 on the unit changes at each power of 1024 and
        // the value is cut, not rounded: 4294967295 bytes are just short of 4 gb and read "3 gb".
        QTest::newRow("0") << 0u << "";
        QTest::newRow("1023") << 1023u << "1023 bytes";
        QTest::newRow("1024") << 1024u << "1 kb";
        QTest::newRow("1048576") << 1048576u << "1 mb";
        QTest::newRow("4294967295") << 4294967295u << "3 gb";
    }
    void detailsTexts()
    {
        QFETCH(quint32, size);
        QFETCH(QString, text);
        QCOMPARE(SkFileDetailsImpl::dataSizeText(size), text);
    }

    void detailsModes()
    {
        const QStringList names{"Unknown", "Hosted", "Snippet", "Post", "Deleted"};
        // Modes 0 to 4 have names in this order; a number past them, such as 7 below, must give an
        // empty text instead of reading beyond the names.
        for (int mode = 0; mode < 5; ++mode)
            QCOMPARE(SkFileDetailsImpl::modeText(mode), names[mode]);
        QCOMPARE(SkFileDetailsImpl::modeText(7), QString());
    }

    void detailsPane()
    {
        Env e;
        QVERIFY(e.start());
        SkFileDetailsWidget pane;
        // Before any setParams() the pane is in its empty state: the label page is on top, and it
        // is disabled.
        QCOMPARE(pane.previewStack()->currentWidget(), pane.noPreviewLabel());
        QVERIFY(!pane.noPreviewLabel()->isEnabled());
        QVERIFY(pane.sizeHint().width() >= 50 * pane.fontMetrics().averageCharWidth());
        // Reads the fields in the pane's own order: name, title, date, size, type, mode. Indexes 1
        // and 2, used below, are therefore the title and the date.
        const auto fieldTexts = [&pane] {
            QStringList out;
            for (QLineEdit* f : pane.fields())
                out << f->text();
            return out;
        };
        QHash<QString, Sk::FileInfo> byId;
        for (const Sk::FileInfo& f : e.d->list->fileInfos())
            byId.insert(f.id().toString(), f);

        // The file's own texts, from what the service said.
        struct Case {
            const char* id;
            QStringList fields; // name, title, size, type, mode (the date apart)
            bool open, copy;
        };
        // The expected texts follow from kWorlds: 2048 bytes read "2 kb", size 0 is blank, mode
        // "space" reads "Post" and "tombstone" reads "Deleted". F4 has no address at all, so it
        // can be neither opened nor copied.
        const Case cases[] = {
            {"F1", {"engine.png", "Engine", "2 kb", "PNG", "Hosted"}, true, true},
            {"F2", {"notes.txt", "Notes", "", "Plain Text", "Snippet"}, true, true},
            {"F3", {"plan", "Plan", "512 bytes", "Post", "Post"}, true, true},
            {"F4", {"old.pdf", "Old", "1 mb", "PDF", "Deleted"}, false, false},
        };
        for (const Case& c : cases) {
            // One pane takes all the cases in turn, so each call must also replace what the last
            // file left behind; F4 has to switch off the two actions that F3 had on.
            pane.setParams(e.acme, byId.value(QString::fromLatin1(c.id)));
            QStringList texts = fieldTexts();
            // Taking the date out leaves five texts that line up with `fields`. Its wording isn't
            // compared, only that there is some, even for F4 with its timestamp of 0.
            const QString date = texts.takeAt(2);
            QCOMPARE(texts, c.fields);
            QVERIFY(!date.isEmpty());
            QCOMPARE(pane.userLine()->user(), byId.value(QString::fromLatin1(c.id)).user());
            QCOMPARE(pane.previewStack()->currentWidget(), pane.preview());
            QCOMPARE(pane.openAction()->isEnabled(), c.open);
            QCOMPARE(pane.copyLinkAction()->isEnabled(), c.copy);
        }

        // The post opens its https page, once.
        pane.setParams(e.acme, byId.value("F3"));
        pane.openAction()->trigger();
        // F3 also has a private address on the loopback server, so this shows that the permalink
        // is the one opened for a post.
        QCOMPARE(m_urls.urls, QList<QUrl>({QUrl("https://acme.example/files/U1/F3/plan")}));

        // Addresses the program never opens as links: Open off, Copy Link on.
        for (const char* url : {"javascript:x", "file:///etc/passwd", "http://exa mple.com/a b"}) {
            // The record has no permalink, so url_private is the only address the pane can judge.
            const Sk::FileInfo f = fileOf(
                "{\"id\":\"F7\",\"user\":\"U1\",\"mode\":\"hosted\",\"url_private\":\"" + QByteArray(url) + "\"}");
            pane.setParams(e.acme, f);
            QVERIFY2(!pane.openAction()->isEnabled(), url);
            QVERIFY2(pane.copyLinkAction()->isEnabled(), url);
            pane.openAction()->trigger();
        }
        // Still only the post's page from above.
        QCOMPARE(m_urls.urls.size(), 1);

        // An equal record again changes nothing.
        const QByteArray json = R"({"id":"F8","user":"U2","title":"Same","mode":"hosted"})";
        pane.setParams(e.acme, fileOf(json));
        // A marker: if the second setParams() filled the fields again, the title would go back to
        // "Same". The two records are parsed separately, so they are equal by value and not the
        // same object.
        pane.fields()[1]->setText(QStringLiteral("edited"));
        pane.setParams(e.acme, fileOf(json));
        QCOMPARE(pane.fields()[1]->text(), QStringLiteral("edited"));

        // Nothing to show.
        pane.setParams(0, Sk::FileInfo());
        QCOMPARE(fieldTexts(), QStringList({"", "", "", "", "", ""}));
        QVERIFY(!pane.openAction()->isEnabled() && !pane.copyLinkAction()->isEnabled());
        QCOMPARE(pane.previewStack()->currentWidget(), pane.noPreviewLabel());
        QCOMPARE(pane.userLine()->user(), SkId());
    }

    // Right to left, the default alignment puts the line at the right end.
    void userLineFollowsDirection()
    {
        Env e;
        // Only the workspace's users are needed here, so the files aren't listed.
        QVERIFY(e.start(false));
        for (const Qt::LayoutDirection dir : {Qt::LeftToRight, Qt::RightToLeft}) {
            Sk::UserLineWidget w;
            w.setLayoutDirection(dir);
            w.setWorldAndUser(e.acme, id("U1"));
            // The line may shrink to almost nothing, so a long name doesn't force its window to
            // stay wide.
            QCOMPARE(w.minimumSizeHint().width(), 1);
            // The 200 spare pixels show which end the line keeps to. With a hint of 80 the widget
            // is 280 wide: left to right the ink must end before column 80, right to left it must
            // start at column 200 or later.
            w.resize(w.sizeHint().width() + 200, w.sizeHint().height());
            QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            // Without DrawWindowBackground the image stays transparent where nothing is drawn, so
            // any pixel with some alpha belongs to the line.
            w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
            // Start values that any inked pixel narrows; `right` still at -1 afterwards means that
            // nothing was painted.
            int left = img.width(), right = -1;
            for (int y = 0; y < img.height(); ++y) {
                for (int x = 0; x < img.width(); ++x) {
                    if (qAlpha(img.pixel(x, y)) > 0) {
                        left = qMin(left, x);
                        right = qMax(right, x);
                    }
                }
            }
            QVERIFY(right >= 0);
            if (dir == Qt::LeftToRight)
                QVERIFY2(right < img.width() - 200, qPrintable(QString::number(right)));
            else
                QVERIFY2(left >= 200, qPrintable(QString::number(left)));
        }
    }

    void deleteRights()
    {
        Env e;
        QVERIFY(e.start());
        // With nothing selected the list can be refreshed, but there is nothing to delete and no
        // file to detail.
        QVERIFY(e.d->refreshAct->isEnabled());
        QVERIFY(!e.d->deleteAct->isEnabled());
        QVERIFY(!e.d->details->isEnabled());
        e.select({"F1"});
        QVERIFY(e.d->details->isEnabled());
        QCOMPARE(e.d->details->fileInfo().id(), id("F1"));

        struct Case {
            QStringList ids;
            bool asMember, asAdmin;
        };
        // The browser's own user is alice (U1). A single file of bob's in the selection is enough
        // to deny a member the deletion, as with F1 and F2; an admin may delete in each of the
        // cases.
        const Case cases[] = {
            {{"F1", "F2"}, false, true},
            {{"F1", "F3", "F5"}, true, true},
            {{"F4"}, false, true},
        };
        for (const Case& c : cases) {
            e.select(c.ids);
            QVERIFY2(e.d->deleteAct->isEnabled() == c.asMember, qPrintable(c.ids.join(' ')));
            // The details follow a selection of exactly one file; with two or three there is no
            // single file to show.
            QCOMPARE(e.d->details->isEnabled(), c.ids.size() == 1);
        }

        // Made an admin by the service.
        e.tw.pushEvent(e.acme,
            R"({"type":"user_change","user":{"id":"U1","team_id":"T1","name":"alice",)"
            R"("is_admin":true,"updated":5,"profile":{"display_name":"Alice","real_name":""}}})");
        // The event reaches the browser through its own observer, so the cases are tried again
        // only once that reports the new right.
        QVERIFY(e.tw.rig.waitUntil([&] { return e.d->ownUserObs.isAdmin(); }));
        for (const Case& c : cases) {
            e.select(c.ids);
            QVERIFY2(e.d->deleteAct->isEnabled() == c.asAdmin, qPrintable(c.ids.join(' ')));
        }

        // Offline: neither.
        e.tw.manager()->sessCloseConn(e.tw.sessOf(e.acme));
        QVERIFY(e.tw.rig.waitUntil([&] { return e.d->worldObs.netState() != 2; }));
        // F4 is still selected and the user is an admin, so the lost connection is what turns
        // Delete off.
        QVERIFY(!e.d->deleteAct->isEnabled());
        QVERIFY(!e.d->refreshAct->isEnabled());
    }

    void deletingAsks()
    {
        Env e;
        QVERIFY(e.start());
        e.select({"F1", "F3", "F5"});
        QVERIFY(e.d->deleteAct->isEnabled());
        ModalDriver modal;
        // The answer must be set up before the trigger: the action runs the box's own event loop
        // and comes back only when the box is closed.
        modal.pressButton(QStringLiteral("Cancel"));
        e.d->deleteAct->trigger();
        QVERIFY(modal.answered());
        QCOMPARE(modal.seen.title, QStringLiteral("Confirm File Deletion"));
        QCOMPARE(modal.seen.texts.value(0), QStringLiteral("Are you sure you want to delete the 3 selected file(s)?"));
        QVERIFY(modal.seen.buttons.contains(QStringLiteral("Delete")));
        QCOMPARE(modal.seen.parent.data(), e.browser.get());
        QVERIFY(e.d->waitingDels.isEmpty());
        // Gives a request sent by mistake the time to reach the server before the calls are
        // counted.
        QVERIFY(SkTestWorld::waitIdle());
        QCOMPARE(e.calls("files.delete"), 0);

        // Confirmed: three calls; the files stay until the answers and leave together.
        LoopbackHttpServer::Response held = LoopbackSlack::ok();
        held.hold = true;
        // One held answer for each of the three requests, since a queued answer serves one call.
        for (int i = 0; i < 3; ++i)
            e.tw.rig.slack.web.queue("POST", "/api/files.delete", held);
        modal.pressButton(QStringLiteral("Delete"));
        e.d->deleteAct->trigger();
        QVERIFY(modal.answered());
        QCOMPARE(e.d->waitingDels.size(), 3);
        QVERIFY(e.d->spinner->isActive());
        QVERIFY(!e.d->deleteAct->isEnabled());
        // The requests are looked at only when all three have arrived; a held count of 3 proves
        // that.
        QVERIFY(e.tw.rig.waitUntil([&] { return e.tw.rig.slack.web.heldCount() == 3; }));
        QStringList sent;
        for (int i = 0; i < 3; ++i)
            sent << QString::fromUtf8(e.form("files.delete", i));
        sent.sort();
        // The order in which the requests arrive isn't relied on: each id must be in exactly one
        // of them.
        for (const char* f : {"F1", "F3", "F5"})
            QVERIFY2(sent.filter(QStringLiteral("file=%1").arg(QLatin1String(f))).size() == 1, f);
        QCOMPARE(e.shown().size(), 6);
        e.tw.rig.slack.web.releaseHeld();
        QVERIFY(e.waitAnswered(3));
        // All three answers are in, yet the list is unchanged, because only the prune takes the
        // files out.
        QCOMPARE(e.shown().size(), 6);
        QVERIFY(e.firePrune());
        QCOMPARE(e.shown(), QStringList({"F2", "F4", "F6"}));
        QVERIFY(e.d->waitingDels.isEmpty());
        QVERIFY(!e.d->spinner->isActive());
        QVERIFY(!e.d->pruneTimer.isActive());
    }

    // A refused deletion keeps its file and gives the browser back.
    void refusedDeletion()
    {
        Env e;
        QVERIFY(e.start());
        // F3 goes behind the browser's back, so the service refuses it next.
        Sk::FileDeleteQuery gone;
        // This query doesn't belong to the browser, which goes on listing F3 although the server
        // has already deleted it. The wait makes sure the server has done so before the browser
        // asks for the same.
        gone.start(e.acme, id("F3"));
        QVERIFY(e.tw.rig.waitUntil([&] { return !gone.isRunning(); }));
        e.select({"F1", "F3"});
        ModalDriver modal;
        modal.pressButton(QStringLiteral("Delete"));
        e.d->deleteAct->trigger();
        QVERIFY(modal.answered());
        // Two answers, one accepted (F1) and one refused (F3), are both waiting before the prune.
        QVERIFY(e.waitAnswered(2));
        QVERIFY(e.firePrune());
        QCOMPARE(e.shown(), QStringList({"F2", "F3", "F4", "F5", "F6"}));
        QVERIFY(e.d->waitingDels.isEmpty());
        QVERIFY(!e.d->spinner->isActive());
        // F1 left the selection with its row and F3 kept both, so Delete has something to work on
        // again.
        QCOMPARE(idsOf(e.d->list->selectedFiles()), QStringList({"F3"}));
        QVERIFY(e.d->deleteAct->isEnabled());

        // Refused alone: the refusal itself brings the prune.
        modal.pressButton(QStringLiteral("Delete"));
        e.d->deleteAct->trigger();
        QVERIFY(e.waitAnswered(1));
        // The answer alone doesn't end the busy state; the spinner stops with the prune.
        QVERIFY(e.d->spinner->isActive());
        QVERIFY(e.firePrune());
        QCOMPARE(e.shown(), QStringList({"F2", "F3", "F4", "F5", "F6"}));
        QVERIFY(e.d->waitingDels.isEmpty());
        QVERIFY(!e.d->spinner->isActive());
        QVERIFY(e.d->deleteAct->isEnabled());
    }

    // Quitting deletes the windows inside the box's loop: the browser goes,
    // and its box with it, before the question is answered.
    void browserGoesWhileAsking()
    {
        Env e;
        QVERIFY(e.start());
        e.select({"F1"});
        QPointer<QWidget> box;
        ModalDriver modal;
        // The callback runs inside the box's loop, so the browser is destroyed while its own
        // delete action is still on the call stack. Afterwards `e.d` points to a dead object, so
        // the checks below use only the driver, the guarded pointers and the server.
        modal.whileOpen([&](QWidget* w) {
            box = w;
            e.browser.reset();
        });
        e.d->deleteAct->trigger();
        QVERIFY2(modal.answered(), qPrintable(modal.error()));
        QCOMPARE(modal.seen.title, QStringLiteral("Confirm File Deletion"));
        QVERIFY(!e.browser && !box);
        // Carries out deletions put off with deleteLater() now, so that trouble in them shows in
        // this test and not in a later one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(SkTestWorld::waitIdle());
        QCOMPARE(e.calls("files.delete"), 0);
    }

    void listing()
    {
        Env e;
        QVERIFY(e.start(false));
        // The first listing is held; another user's listing overtakes it.
        LoopbackHttpServer::Response held = LoopbackSlack::ok(R"("files":[])");
        held.hold = true;
        e.tw.rig.slack.web.queue("POST", "/api/files.list", held);
        e.browser->setWorld(e.acme);
        QVERIFY(e.d->spinner->isActive());
        QVERIFY(!e.d->refreshAct->isEnabled());
        // The first request must have taken the held answer before the second is sent; otherwise
        // the second could take it, and the calls would be numbered the other way round.
        QVERIFY(e.tw.rig.waitUntil([&] { return e.tw.rig.slack.web.heldCount() == 1; }));
        e.d->applyFilterUser(id("U2"));
        QVERIFY(e.d->listing.isRunning());
        QVERIFY(e.waitListed(3));
        QCOMPARE(e.shown(), QStringList({"F2", "F4", "F6"}));
        QCOMPARE(e.calls("files.list"), 2);
        QVERIFY(!e.form("files.list", 0).contains("user="));
        QVERIFY(e.form("files.list", 1).split('|').contains("user=U2"));
        // Choosing the same user again must not ask the server, which is why the count below is
        // still 2.
        e.d->applyFilterUser(id("U2"));
        e.tw.rig.slack.web.releaseHeld();
        QVERIFY(SkTestWorld::waitIdle());
        QCOMPARE(e.calls("files.list"), 2);
        QCOMPARE(e.shown(), QStringList({"F2", "F4", "F6"}));
        QVERIFY(!e.d->spinner->isActive());
        QVERIFY(e.d->refreshAct->isEnabled());

        // A failed listing ends the wait and keeps the files.
        e.tw.rig.slack.web.queue("POST", "/api/files.list", LoopbackHttpServer::Response::withStatus(500));
        e.d->refreshAct->trigger();
        QVERIFY(e.d->spinner->isActive());
        QVERIFY(e.tw.rig.waitUntil([&] { return !e.d->listing.isRunning(); }));
        QVERIFY(!e.d->spinner->isActive());
        QVERIFY(e.d->refreshAct->isEnabled());
        QCOMPARE(e.shown(), QStringList({"F2", "F4", "F6"}));
    }

    // The filter field picks a user; emptying it lists everyone's again.
    void filterField()
    {
        Env e;
        QVERIFY(e.start());
        QCOMPARE(e.d->filter->placeholderText(), QStringLiteral("Filter to user"));
        e.tw.rig.slack.setFlannelAnswer("user_query_request",
            R"("ok":true,"results":[{"id":"U2","name":"bob","profile":{"display_name":"Bob"}}])");
        QTest::keyClicks(e.d->filter->lineEdit(), QStringLiteral("bob"));
        SkMultiComplModel* model = e.d->filter->complModel();
        QVERIFY(e.tw.rig.waitUntil([&] { return model->rowCount() > 0; }));
        int row = 0;
        // The row is searched for by id, as the model may offer other matches in front of bob.
        while (row < model->rowCount() && model->rowToId(row) != id("U2"))
            ++row;
        QVERIFY(row < model->rowCount());
        // Stands for a click in the completer's popup, which needn't be open for this.
        emit e.d->filter->completer()->activated(model->index(row, 0));
        QCOMPARE(e.d->filter->chosenUser(), id("U2"));
        QVERIFY(e.waitListed(3));
        QCOMPARE(e.shown(), QStringList({"F2", "F4", "F6"}));
        QVERIFY(e.form("files.list", 1).split('|').contains("user=U2"));

        e.d->filter->lineEdit()->selectAll();
        // With all the text selected, one Backspace empties the field in a single edit, so just
        // one more listing follows: everyone's, bob's and everyone's again make the three calls.
        QTest::keyClick(e.d->filter->lineEdit(), Qt::Key_Backspace);
        QCOMPARE(e.d->filter->chosenUser(), SkId());
        QVERIFY(e.waitListed(6));
        QCOMPARE(e.calls("files.list"), 3);
        QVERIFY(!e.form("files.list", 2).contains("user="));
    }

    void scrolling()
    {
        Env e;
        QVERIFY(e.start(false));
        // Low enough that six rows don't fit, which the scroll bar's maximum confirms. It is set
        // before the listing so that the first rows arrive in a view that has to scroll.
        e.browser->resize(700, 260);
        e.browser->setWorld(e.acme);
        QVERIFY(e.waitListed(6));
        QScrollBar* bar = e.view()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        // The first listing leaves the view at its end; a refresh, as below, must leave it where
        // the user has scrolled to.
        QCOMPARE(bar->value(), bar->maximum());
        bar->setValue(0);
        e.d->refreshAct->trigger();
        QVERIFY(e.tw.rig.waitUntil([&] { return !e.d->listing.isRunning(); }));
        QCOMPARE(bar->value(), 0);
        QVERIFY(e.browser->sizeHint().height() >= 15 * e.view()->rowHeight());
    }

    void anotherWorld()
    {
        Env e;
        QVERIFY(e.start());
        LoopbackHttpServer::Response held = LoopbackSlack::ok();
        held.hold = true;
        e.tw.rig.slack.web.queue("POST", "/api/files.delete", held);
        e.select({"F1"});
        ModalDriver modal;
        modal.pressButton(QStringLiteral("Delete"));
        e.d->deleteAct->trigger();
        QCOMPARE(e.d->waitingDels.size(), 1);
        e.browser->setWorld(e.worlds[1]);
        // The switch empties the list and forgets the pending deletion at once, before the new
        // workspace has answered.
        QVERIFY(e.shown().isEmpty());
        QVERIFY(e.d->waitingDels.isEmpty());
        QVERIFY(!e.d->pruneTimer.isActive());
        QVERIFY(e.waitListed(1));
        QCOMPARE(e.shown(), QStringList({"F9"}));
        // The first workspace's request may still be on its way: its answer
        // is held only once it is there.
        QVERIFY(e.tw.rig.waitUntil([&] { return e.tw.rig.slack.web.heldCount() == 1; }));
        e.tw.rig.slack.web.releaseHeld();
        QVERIFY(SkTestWorld::waitIdle());
        // The late answer to F1's deletion belongs to the workspace left behind and must change
        // nothing here.
        QCOMPARE(e.shown(), QStringList({"F9"}));

        // Without a session nothing starts, and nothing waits.
        e.browser->setWorld(SkWorld(0x7777));
        e.d->startDeletions({id("F9")});
        QVERIFY(e.d->waitingDels.isEmpty());
        QVERIFY(!e.d->spinner->isActive());
    }

    void workspaceMenuOpensIt()
    {
        Env e;
        QVERIFY(e.start(false));
        // The factory is global state that the menu uses to make the window, so it is installed
        // only around the trigger.
        Sk::setSideViewFactory(SkBrowse::createSideView);
        QWidget context;
        SkWspaceMenu menu;
        menu.setContextWidget(&context);
        menu.setWorld(e.acme);
        menu.filesListAction()->trigger();
        auto* files = dynamic_cast<SkAllFilesListWidget*>(windowTitled(QStringLiteral("Files - Acme")));
        // Reset before the first check, because a failing QVERIFY returns from the function and
        // would leave the factory in place for later tests.
        Sk::setSideViewFactory(nullptr);
        QVERIFY(files);
        QCOMPARE(files->world(), e.acme);
        // This browser was made by the menu and has no PruneHold or Env helpers around it, so the
        // wait reads its own list.
        QVERIFY(e.tw.rig.waitUntil([&] { return files->impl()->list->fileInfos().size() == 6; }));
        // The Env doesn't own this window; it has to go before the Env takes down the session it
        // shows.
        delete files;
    }
};

MOX_TEST_MAIN(TestSkFiles)

} // namespace
} // namespace tst_sk_files

#include "tst_sk_files.moc"
