/*
 * Drives the Slack menus and small windows as a user would: message actions, editing, sharing,
 * reactions, links, the workspace menu, app menus and banners. An action is triggered on a real
 * widget, and the test then waits for the request to arrive at a loopback server and looks into
 * its form text. The world, the server and its list of calls are shared by the cases, so an
 * expected call count covers the run so far and a method counted in one case should not be called
 * by another. Windows and factories that a case leaves behind are cleared after it, while names
 * and roles that are changed have to be put back by the case itself.
 */
#include "slack/model/SkCache.h"
#include "slack/model/SkObs.h"
#include "slack/session/SkJson.h"
#include "slack/ui/SkAppPopups.h"
#include "slack/ui/SkBanner.h"
#include "slack/ui/SkChatTextInput.h"
#include "slack/ui/SkEmojiRepair.h"
#include "slack/ui/SkMenu.h"
#include "slack/ui/SkMsgEdit.h"
#include "slack/ui/SkPickerKey.h"
#include "slack/ui/SkSideView.h"
#include "support/MiniTwemojiDb.h"
#include "support/ModalDriver.h"
#include "support/SkMsgDbFixture.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"
#include "support/UrlCatcher.h"
#include "support/WidgetLookup.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxTwemojiImages.h"

#include "support/SkSideViewMetaType.h"
#include "support/TestMain.h"
#include <QtGui/QDesktopServices>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

namespace tst_sk_menus {
namespace {

const SkId U1 = SkId::literal("U1");
const SkId U2 = SkId::literal("U2");
const SkId U6 = SkId::literal("U6");
const SkId C1 = SkId::literal("C1");
const SkId C2 = SkId::literal("C2");

// Offsets from one fixed second keep the message times distinct and readable: tsAt(10) is
// 1700000010.
SkTs tsAt(unsigned secs)
{
    return SkTs::fromSecsSinceEpoch(1700000000 + secs, 0);
}

// One menu line reduced to what the tables compare. A separator becomes a disabled "-", so its
// place in the order is checked as well.
struct Entry {
    QString text;
    bool enabled;
    bool operator==(const Entry& o) const { return text == o.text && enabled == o.enabled; }
};

QVector<Entry> entries(const QMenu& menu)
{
    QVector<Entry> out;
    for (QAction* a : menu.actions())
        out.append(a->isSeparator() ? Entry{QStringLiteral("-"), false} : Entry{a->text(), a->isEnabled()});
    return out;
}

// Compares the whole text exactly, including "&" marks and the one-character ellipsis, and returns
// null when nothing matches.
QAction* actionNamed(const QMenu& menu, const QString& text)
{
    for (QAction* a : menu.actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// Finds a visible top-level widget of the wanted type. A null title accepts any title, whereas an
// empty but non-null one would match only untitled windows. Hidden ones are passed over, as a
// closed window can still be in the list until it is deleted.
template <typename T>
T* topLevel(const QString& title = QString())
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* t = qobject_cast<T*>(w);
        if (t && w->isVisible() && (title.isNull() || w->windowTitle() == title))
            return t;
    }
    return nullptr;
}

// Delivers pending deleteLater() requests now. The cases call it before checking that a QPointer
// has become null, since such a deletion otherwise waits for an event loop.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class TestSkMenus : public QObject {
    Q_OBJECT

    SkTestWorld m_tw;
    SkWorld m_w = 0;
    // Writes rows straight into the world's message database, so a message can exist for a case
    // without passing through the server.
    Sk::DbConnRef m_write;
    // Receives the links that would otherwise open in the desktop's browser and keeps them in
    // order, newest last.
    UrlCatcher m_urls;
    QTemporaryDir m_dir;
    // Raised before each user_change, so no two events carry the same "updated" value; the first
    // one sends 11.
    int m_updated = 10;

    // The own user becomes an owner (4), an admin (3) or a member (2).
    void setOwnRole(int role)
    {
        // An owner carries both flags, an admin one and a member none. The fragments end in a
        // comma because they are spliced in right before "updated".
        const QByteArray flags = role == 4 ? R"("is_owner":true,"is_admin":true,)"
            : role == 3                    ? R"("is_admin":true,)"
                                           : "";
        m_tw.feed(m_w,
            R"({"type":"user_change","user":{"id":"U1","team_id":"T1","name":"ada",)" + flags + R"("updated":)"
                + QByteArray::number(++m_updated) + R"(,"profile":{"display_name":"Ada","real_name":""}}})");
        // Follows the feed so that the changed record is announced; the menu test then confirms
        // the role through ownUserRole() before it relies on it.
        SkTestWorld::userRecordChanged(m_w, U1);
    }

    void addMsg(SkId chan, SkTs ts, SkId user, const QString& text)
    {
        SkMsgDbFixture::Row r;
        r.chan = chan;
        r.ts = ts;
        r.user = user;
        r.text = text;
        SkMsgDbFixture::insertMsg(m_write, r);
    }

    int calls(const char* method) const { return m_tw.rig.slack.calls(method).size(); }

    // Waits until at least n calls have arrived and then insists on exactly n. With three calls
    // present and n = 2 the wait ends, but the comparison fails, so a surplus request seen by then
    // is not overlooked.
    bool waitCalls(const char* method, int n)
    {
        return m_tw.rig.waitUntil([&] { return calls(method) >= n; }) && calls(method) == n;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        MoxGuiIcons::initGlobalData();
        QVERIFY(m_tw.start());
        m_w = m_tw.addFixtureWorld();
        QVERIFY(m_w);
        m_write = SkTestWorld::writeConn(m_w);
        QVERIFY(m_write.conn());
        // The javascript scheme is caught as well, so that if such a link were opened the catcher
        // would record it and the URL count in links() would change.
        for (const char* scheme : {"https", "ftp", "javascript"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_urls, "openUrl");
        // Number formatting follows the default locale; banners() expects the comma in "1,234".
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void cleanupTestCase()
    {
        // The handlers point at a member of this object, so they are taken out before it goes
        // away.
        for (const char* scheme : {"https", "ftp", "javascript"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        MoxGuiIcons::deinitGlobalData();
    }

    // QtTest runs this after each case. The factories must be reset because the ones set here
    // capture local variables of their case by reference, which are gone by the time the next case
    // starts.
    void cleanup()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
        Sk::setSideViewFactory(nullptr);
        MoxEmojiPicker::setFactory(nullptr);
        flushDeletes();
    }

    // Builds the menu for 3 roles, 2 authors, 3 flag values and 3 thread states, 54 menus in all,
    // and compares each with a list worked out from the rules below.
    void messageMenuTable()
    {
        const SkTs known = tsAt(500), unknown = tsAt(501);
        // Gives one thread a stored row, with one reply and not subscribed. The other thread time
        // has no row, which is the difference that "Subscribe to Thread" depends on.
        Sk::Stmt st(m_write,
            "insert or replace into thread_info (channel_id, ts, user_id, reply_count,"
            " latest_reply_ts, subscribed, hash_sum) values (?, ?, 0, 1, ?, 0, 0)");
        st.bindAll(C1, known, known);
        st.step();
        QWidget context;
        const QString edit = QStringLiteral("Edit Message…"), react = QStringLiteral("Add Reaction…"),
                      share = QStringLiteral("Share…");
        for (const int role : {2, 3, 4}) {
            setOwnRole(role);
            QCOMPARE(Sk::ownUserRole(m_w), role);
            for (const SkId author : {U1, U2}) {
                for (const Sk::MsgFlags::Type flags : {Sk::MsgFlags::Type(0),
                         Sk::MsgFlags::Type(Sk::MsgFlags::Ephemeral), Sk::MsgFlags::Type(Sk::MsgFlags::Pinned)}) {
                    for (const SkTs thread : {SkTs(), known, unknown}) {
                        QMenu menu;
                        Sk::addNormalMsgQActions(&menu, &context, m_w, C1, author, tsAt(1), thread,
                            QStringLiteral("hi"), flags);
                        const bool eph = flags & Sk::MsgFlags::Ephemeral, own = author == U1;
                        // An ephemeral message can be copied but not edited, reacted to, shared or
                        // pinned. Editing also needs the message to be the user's own, whatever
                        // the role: an owner cannot edit what U2 wrote.
                        QVector<Entry> want{{QStringLiteral("Copy Message to Clipboard"), true}, {edit, !eph && own},
                            {react, !eph}, {share, !eph},
                            {flags & Sk::MsgFlags::Pinned ? QStringLiteral("Unpin Message")
                                                          : QStringLiteral("Pin Message"),
                                !eph}};
                        // A message outside a thread can start one, unless it is ephemeral, and
                        // has nothing to subscribe to. Within a thread, opening is always offered,
                        // even for the thread without a stored row.
                        if (thread.isNull())
                            want << Entry{QStringLiteral("Reply and Start Thread…"), !eph}
                                 << Entry{QStringLiteral("Subscribe to Thread"), false};
                        else
                            want << Entry{QStringLiteral("Open Thread"), true}
                                 << Entry{QStringLiteral("Subscribe to Thread"), thread == known};
                        // Another user's message can be deleted from role 3 upwards: for author
                        // U2, role 2 gives a disabled entry and role 3 an enabled one. Dismissing
                        // an ephemeral message is open to everybody.
                        want << Entry{QStringLiteral("-"), false}
                             << Entry{eph ? QStringLiteral("Dismiss Message") : QStringLiteral("Delete Message"),
                                    eph || own || role > 2};
                        // The failure text codes the thread as 0 for none, 1 for the stored one
                        // and 2 for the one without a row.
                        QVERIFY2(entries(menu) == want,
                            qPrintable(QStringLiteral("role %1 own %2 flags %3 thread %4")
                                           .arg(role)
                                           .arg(own)
                                           .arg(flags)
                                           .arg(thread.isNull()      ? 0
                                                   : thread == known ? 1
                                                                     : 2)));
                    }
                }
            }
        }
        // The deletion below is of a message by U2, so the own user needs a role above 2. Later
        // cases also start out with the owner role.
        setOwnRole(4);

        // Deleting asks nothing.
        QMenu menu;
        Sk::addNormalMsgQActions(&menu, &context, m_w, C1, U2, tsAt(1), SkTs(), QString(), 0);
        actionNamed(menu, QStringLiteral("Delete Message"))->trigger();
        QVERIFY(waitCalls("chat.delete", 1));
        QVERIFY(!QApplication::activeModalWidget());
    }

    void editWindow()
    {
        addMsg(C1, tsAt(10), U1, QStringLiteral("hello"));
        QWidget context;
        QMenu menu;
        Sk::addNormalMsgQActions(&menu, &context, m_w, C1, U1, tsAt(10), SkTs(), QStringLiteral("hello"), 0);
        actionNamed(menu, QStringLiteral("Edit Message…"))->trigger();
        // Held through a QPointer, because the window deletes itself after a submit and the test
        // checks for exactly that.
        QPointer<SkMsgEdit> edit = topLevel<SkMsgEdit>(QStringLiteral("Edit Message"));
        QVERIFY(edit);
        QCOMPARE(edit->parentWidget(), &context);
        QCOMPARE(edit->acceptButton()->text(), QStringLiteral("Apply"));
        QVERIFY(!edit->showBcastCheck());
        SkChatTextInput* input = edit->input();

        // Only a new, non-empty text can be applied; Return applies nothing.
        QVERIFY(!edit->acceptButton()->isEnabled());
        // The typed text lands after the "hello" already there, so the cursor starts at the end
        // and the input now reads "hello world".
        QTest::keyClicks(input, QStringLiteral(" world"));
        QVERIFY(edit->acceptButton()->isEnabled());
        QSignalSpy submitted(edit.data(), &SkMsgEdit::submitted);
        QTest::keyClick(input, Qt::Key_Return);
        QCOMPARE(submitted.count(), 0);
        QTest::keyClick(input, Qt::Key_Return, Qt::ShiftModifier);
        // One line break, not two: the plain Return before added nothing, and the one with Shift
        // added this.
        QCOMPARE(input->toPlainText(), QStringLiteral("hello world\n"));
        // The button compares with the original text and does not just remember that something was
        // typed, so going back to "hello" disables it again.
        input->setPlainText(QStringLiteral("hello"));
        QVERIFY(!edit->acceptButton()->isEnabled());
        input->clear();
        QVERIFY(!edit->acceptButton()->isEnabled());
        input->setPlainText(QStringLiteral("hello again"));
        edit->acceptButton()->click();
        QVERIFY(waitCalls("chat.update", 1));
        const QByteArray form = LoopbackSlack::formText(m_tw.rig.slack.calls("chat.update")[0]);
        QVERIFY2(form.contains("hello again"), form.constData());
        // The window has only asked to be deleted at this point; the flush carries that out before
        // the pointer is checked.
        flushDeletes();
        QVERIFY(!edit);

        // Escape cancels, and the reply window carries the broadcast check.
        SkMsgEdit box;
        QSignalSpy canceled(&box, &SkMsgEdit::canceled);
        QTest::keyClick(box.input(), Qt::Key_Escape);
        QCOMPARE(canceled.count(), 1);
        // The same menu object serves a second action. The reply window starts empty, unlike the
        // edit window, which is filled with the message's text.
        actionNamed(menu, QStringLiteral("Reply and Start Thread…"))->trigger();
        SkMsgEdit* reply = topLevel<SkMsgEdit>(QStringLiteral("Start Thread"));
        QVERIFY(reply);
        QCOMPARE(reply->acceptButton()->text(), QStringLiteral("Reply"));
        QVERIFY(reply->showBcastCheck());
        QVERIFY(reply->input()->toPlainText().isEmpty());
    }

    void sharePrompt()
    {
        addMsg(C1, tsAt(20), U2, QStringLiteral("worth sharing"));
        SkMsgSharePrompt prompt;
        prompt.setParams(m_w, C1, tsAt(20));
        // The preview shows the stored message as an attachment, with its text and author taken
        // from the row added above.
        const Sk::AttachInfo shown = prompt.preview()->view().attach();
        QCOMPARE(shown.text(), QStringLiteral("worth sharing"));
        QCOMPARE(shown.authorId(), U2);
        QVERIFY(prompt.shareButton()->isEnabled());
        QCOMPARE(prompt.preview()->sizeHint().width(), 320);
        QCOMPARE(prompt.preview()->minimumSizeHint().width(), 120);
        QVERIFY(!prompt.commentInput()->allowFilePasting());
        QVERIFY(prompt.findChild<QLabel*>()
            && prompt.findChild<QLabel*>()->text() == QStringLiteral("This feature is WIP. Can't yet choose channel."));
        QSignalSpy finished(&prompt, &SkMsgSharePrompt::finished);
        prompt.commentInput()->setPlainText(QStringLiteral("look"));
        prompt.shareButton()->click();
        // The prompt reports that it is finished on the click itself, before the server has seen
        // the request.
        QCOMPARE(finished.count(), 1);
        QVERIFY(waitCalls("chat.shareMessage", 1));
        const QByteArray form = LoopbackSlack::formText(m_tw.rig.slack.calls("chat.shareMessage")[0]);
        QVERIFY2(form.contains("C1") && form.contains("look"), form.constData());

        // A message the cache does not hold: an empty shared message.
        SkMsgSharePrompt uncached;
        uncached.setParams(m_w, C1, tsAt(999));
        // The attachment exists although its text is empty, so a message that is not stored
        // locally can still be shared.
        QVERIFY(uncached.preview()->view().attach());
        QVERIFY(uncached.preview()->view().attach().text().isEmpty());
        QVERIFY(uncached.shareButton()->isEnabled());

        // No world: nothing to show or share.
        SkMsgSharePrompt none;
        none.setParams(0, C1, tsAt(20));
        QVERIFY(!none.preview()->view().attach());
        QVERIFY(!none.shareButton()->isEnabled());
    }

    void addReactionPicker()
    {
        // A table with a single emoji, row 1, which is enough for one pick and for the name
        // expected in the request.
        MiniTwemojiDb::makeDb(m_dir.filePath("twemoji.moxdb"),
            {{1, MiniTwemojiDb::codepoints({0x1F600}), {"grinning"}, 0}});
        g_twemojiImages = new MoxTwemojiImages(m_dir.filePath("twemoji.moxdb"));
        // Has to come after the global table is set, because the name is looked up through it. The
        // first reaction request must contain this string.
        const QString grinning = Sk::twemojiRowIdToSlackifiedText(1);
        QVERIFY(!grinning.isEmpty());

        QVector<MoxEmojiPickerSubset> asked;
        QPointer<MoxEmojiPicker> made;
        // The factory keeps a guarded pointer to the picker it makes, so that the test can emit
        // picks on it and see afterwards whether it is gone.
        MoxEmojiPicker::setFactory([&](const MoxEmojiPickerSubset& subset, QWidget* parent) {
            asked.append(subset);
            made = new MoxEmojiPicker(parent);
            // Makes the picker a window of its own although it has a parent, so its title and
            // visibility can be checked.
            made->setWindowFlags(Qt::Tool);
            return made.data();
        });
        QWidget context;
        QMenu menu;
        Sk::addNormalMsgQActions(&menu, &context, m_w, C1, U2, tsAt(30), SkTs(), QString(), 0);
        actionNamed(menu, QStringLiteral("Add Reaction…"))->trigger();
        // Kind 2 for Slack, then the version and the world. The last number is 0 here and is not
        // compared for Slack, as the table in pickerEquality() shows.
        QCOMPARE(asked, (QVector<MoxEmojiPickerSubset>{{2, 10, m_w, 0}}));
        QVERIFY(made);
        QCOMPARE(made->windowTitle(), QStringLiteral("Add Emoji Reaction"));

        // Picks without the flag keep the picker; the flag closes it.
        emit made->picked(MoxEmojiPickerKey::twemoji(1), false);
        QVERIFY(waitCalls("reactions.add", 1));
        QVERIFY(made->isVisible());
        // Custom emoji "party" with "tada" as its second string. It is "tada" that has to turn up
        // in the request.
        const Sk::CustEmoji party = Sk::CustEmoji::makeWithParams(QStringLiteral("party"), QStringLiteral("tada"),
            QByteArray(), QString());
        emit made->picked(Sk::makeEmojiPickerKey(party), true);
        QVERIFY(waitCalls("reactions.add", 2));
        // Closing may hide the picker or delete it as well; both count as closed.
        QVERIFY(!made || !made->isVisible());
        const auto adds = m_tw.rig.slack.calls("reactions.add");
        QVERIFY(LoopbackSlack::formText(adds[0]).contains(grinning.toUtf8()));
        QVERIFY(LoopbackSlack::formText(adds[1]).contains("tada"));
        // The global is cleared again, so later cases do not run with this one-emoji table.
        delete g_twemojiImages;
        g_twemojiImages = nullptr;
    }

    void pickerEquality()
    {
        const auto emoji = [](const char* name) {
            return Sk::CustEmoji::makeWithParams(QString::fromLatin1(name), QString(), "https://e/x.png", QString());
        };
        const Sk::CustEmoji a = emoji("a");
        const Sk::CustEmoji aAgain = emoji("a"); // another record, equal content
        const Sk::CustEmoji b = emoji("b");
        struct KeyCase {
            MoxEmojiPickerKey x, y;
            bool equal;
        };
        // Custom emoji keys compare by content, not by record: two separately made "a" are equal.
        // Two keys of empty emoji are equal as well, while keys of different kinds differ.
        const KeyCase keys[] = {
            {Sk::makeEmojiPickerKey(a), Sk::makeEmojiPickerKey(a), true},
            {Sk::makeEmojiPickerKey(a), Sk::makeEmojiPickerKey(aAgain), true},
            {Sk::makeEmojiPickerKey(a), Sk::makeEmojiPickerKey(b), false},
            {Sk::makeEmojiPickerKey(Sk::CustEmoji()), Sk::makeEmojiPickerKey(Sk::CustEmoji()), true},
            {Sk::makeEmojiPickerKey(Sk::CustEmoji()), Sk::makeEmojiPickerKey(a), false},
            {Sk::makeEmojiPickerKey(a), MoxEmojiPickerKey::twemoji(1), false},
            {MoxEmojiPickerKey::twemoji(1), MoxEmojiPickerKey::twemoji(1), true},
            {MoxEmojiPickerKey(), MoxEmojiPickerKey(), true},
        };
        for (const KeyCase& c : keys)
            QCOMPARE(c.x == c.y, c.equal);
        QCOMPARE(Sk::custEmojiOfPickerKey(Sk::makeEmojiPickerKey(b)).name(), QStringLiteral("b"));

        // The first number, the kind, decides which of the others count. Kind 2 ignores the last
        // one, kind 1 compares it, and kind 0 ignores the last two. A kind the comparison does not
        // know, such as 7, is unequal even to an identical value.
        struct SubsetCase {
            MoxEmojiPickerSubset x, y;
            bool equal;
        };
        const SubsetCase subsets[] = {
            {{2, 10, 5, 1}, {2, 10, 5, 2}, true},  // Slack: second not compared
            {{2, 10, 5, 1}, {2, 10, 6, 1}, false}, // another world
            {{2, 10, 5, 0}, {2, 11, 5, 0}, false}, // another version
            {{1, 12, 5, 1}, {1, 12, 5, 2}, false}, // Discord: the channel counts
            {{0, 0, 1, 2}, {0, 0, 3, 4}, true},    // none
            {{7, 0, 1, 1}, {7, 0, 1, 1}, false},   // unknown kind
        };
        for (const SubsetCase& c : subsets)
            QCOMPARE(c.x == c.y, c.equal);
    }

    void links()
    {
        QWidget w;
        const QPoint at(10, 10);
        for (const char* url : {"https://x", "ftp://files.example/a"}) {
            // The result tells whether the press was acted on as a click. Left and middle presses
            // on a link return true; a missing widget, the back button and the right button, which
            // only opens a menu, return false.
            QVERIFY(Sk::mousePressInWidgetOnUrl(m_w, &w, QString::fromLatin1(url), at, Qt::LeftButton));
            QCOMPARE(m_urls.urls.last(), QUrl(QString::fromLatin1(url)));
        }
        QVERIFY(!Sk::mousePressInWidgetOnUrl(m_w, nullptr, QStringLiteral("https://x"), at, Qt::LeftButton));
        QVERIFY(!Sk::mousePressInWidgetOnUrl(m_w, &w, QStringLiteral("https://x"), at, Qt::BackButton));

        // Another scheme only explains itself, as plain text.
        const int opened = m_urls.urls.size();
        ModalDriver driver;
        driver.pressButton(QStringLiteral("OK"));
        QVERIFY(Sk::mousePressInWidgetOnUrl(m_w, &w, QStringLiteral("<b>js</b>:x"), at, Qt::LeftButton));
        // The call has already returned while nobody has answered the box, so the click does not
        // wait for it.
        QVERIFY(!driver.answered());
        // Starts with a value other than the expected one, so PlainText can only have been read
        // from the box. The timer reads it while the box is up, as it cannot be asked once OK has
        // been pressed.
        Qt::TextFormat format = Qt::AutoText;
        QTimer::singleShot(0, &w, [&format] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                format = box->textFormat();
        });
        QTRY_VERIFY(driver.answered());
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(driver.seen.title, QStringLiteral("Unsafe URL"));
        // The scheme holds markup on purpose. As plain text the tags stay visible; as rich text
        // they would turn into bold type.
        QVERIFY2(driver.seen.texts.value(0).startsWith(
                     QStringLiteral("The URL scheme\n<b>js</b>\nis not whitelisted.")),
            qPrintable(driver.seen.texts.value(0)));
        auto* box = driver.seen.parent.data();
        QCOMPARE(box, &w);
        QCOMPARE(m_urls.urls.size(), opened);

        // The widget may go while its box is open, and the box with it.
        auto* doomed = new QWidget;
        QPointer<QWidget> doomedBox;
        // Deletes the parent widget while the box is showing. The box is its child and must vanish
        // with it, and what runs afterwards must not touch either of them.
        driver.whileOpen([&](QWidget* w2) {
            doomedBox = w2;
            delete doomed;
        });
        QVERIFY(Sk::mousePressInWidgetOnUrl(m_w, doomed, QStringLiteral("js:y"), at, Qt::LeftButton));
        QTRY_VERIFY(driver.answered());
        QCOMPARE(driver.seen.title, QStringLiteral("Unsafe URL"));
        QTRY_VERIFY(!doomedBox);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // Its link menu offers copying, not opening.
        QVERIFY(!Sk::mousePressInWidgetOnUrl(m_w, &w, QStringLiteral("javascript:x"), at, Qt::RightButton));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QVERIFY(actionNamed(*menu, QStringLiteral("Copy Link to Clipboard")));
        const QAction* open = actionNamed(*menu, QStringLiteral("Open Link in Web Browser"));
        // The entry may be missing or disabled; the check accepts both.
        QVERIFY(!open || !open->isEnabled());
        // The menu is closed before the next right click, so that the active popup found there is
        // the new one.
        menu->close();
        QVERIFY(!Sk::mousePressInWidgetOnUrl(m_w, &w, QStringLiteral("https://x"), at, Qt::RightButton));
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu && actionNamed(*menu, QStringLiteral("Open Link in Web Browser"))->isEnabled());
        menu->close();

        // An app link sends its action at once.
        QVERIFY(Sk::mousePressInWidgetOnUrl(m_w, &w, QStringLiteral("slack-action://B1/go-now"), at, Qt::MiddleButton));
        QVERIFY(waitCalls("chat.action", 1));
        QVERIFY(LoopbackSlack::formText(m_tw.rig.slack.calls("chat.action")[0]).contains("go-now"));
        QCOMPARE(m_urls.urls.size(), opened);
    }

    void workspaceMenu()
    {
        QWidget context;
        SkWspaceMenu menu;
        menu.setContextWidget(&context);
        QCOMPARE(menu.title(), QStringLiteral("W&orkspace"));
        const QList<QAction*> acts = menu.actions();
        QCOMPARE(acts.size(), 9);
        // The first six entries need a world and are disabled until one is set. The last entry is
        // a caption with the team's name and stays disabled even then.
        for (int i = 0; i < 6; ++i)
            QVERIFY(!acts[i]->isEnabled());
        QVERIFY(!acts[8]->isEnabled());
        menu.setWorld(m_w);
        for (int i = 0; i < 6; ++i)
            QVERIFY(acts[i]->isEnabled());
        QCOMPARE(acts[7]->text(), QStringLiteral("User “Ada”"));
        QCOMPARE(acts[8]->text(), QStringLiteral("Team “Acme”"));
        QVERIFY(!acts[8]->isEnabled());
        QCOMPARE(menu.filesListAction(), acts[4]);

        // No panel registered: an empty widget under the live title.
        acts[0]->trigger();
        QWidget* channels = windowTitled(QStringLiteral("Channels - Acme"));
        QVERIFY(channels);
        QVERIFY(channels->findChildren<QWidget*>().isEmpty());
        // Closed before the same entry is triggered again, since the next window has the same
        // title and the look-up by title must find the new one.
        channels->close();

        // A registered factory is asked for the panel of the world.
        struct Asked {
            Sk::SideView kind;
            SkWorld world;
            SkId id;
        };
        QVector<Asked> asked;
        Sk::setSideViewFactory([&asked](Sk::SideView kind, SkWorld world, SkId id, QWidget* parent) -> QWidget* {
            asked.append({kind, world, id});
            return new QLabel(QStringLiteral("panel"), parent);
        });
        acts[0]->trigger();
        QCOMPARE(asked.size(), 1);
        // A panel about the whole workspace is asked for with a null id, while "Member Details"
        // below passes the user's id.
        QVERIFY(asked[0].kind == Sk::SideView::ChansBrowser && asked[0].world == m_w && asked[0].id.isNull());
        QVERIFY(qobject_cast<QLabel*>(windowTitled(QStringLiteral("Channels - Acme"))));

        // "Member Details" of a user, under the user's live name.
        Sk::UserCommonQActions user;
        user.setWorldAndUser(m_w, U2);
        user.setContextWidget(&context);
        user.memberDetailsAction()->trigger();
        QCOMPARE(asked.size(), 2);
        QVERIFY(asked[1].kind == Sk::SideView::MemberDetails && asked[1].world == m_w && asked[1].id == U2);
        QWidget* details = windowTitled(QStringLiteral("Member - Bob"));
        QVERIFY(details);
        QCOMPARE(details->contentsMargins(), QMargins(10, 10, 10, 10));
        // The window stays open during the rename, so its title has to follow the change;
        // QTRY_COMPARE leaves time for the update to get through.
        m_tw.renameFixtureUser(m_w, "U2", QStringLiteral("Robert"));
        QTRY_COMPARE(details->windowTitle(), QStringLiteral("Member - Robert"));
        // The name is put back because banners() expects "Bob" for the same user.
        m_tw.renameFixtureUser(m_w, "U2", QStringLiteral("Bob"));
    }

    void directMessageNeverResolves()
    {
        // The server accepts the request and never answers, so the lifetime timer is the one thing
        // left that can end the query.
        m_tw.rig.slack.web.route("POST", "/api/conversations.open", LoopbackSlack::stall());
        QWidget context;
        Sk::UserCommonQActions user;
        QVERIFY(!user.dmAction()->isEnabled());
        user.setWorldAndUser(m_w, U6);
        QVERIFY(user.dmAction()->isEnabled());
        user.setContextWidget(&context);
        user.dmAction()->trigger();
        // The pending query is a child of the context widget, so it would also go away together
        // with that widget.
        QPointer<SkMenuImpl::QueryObj> query = context.findChild<SkMenuImpl::QueryObj*>();
        QVERIFY(query);
        QTimer* lifetime = findTimer(query, "queryObjLifetime");
        QVERIFY(lifetime && lifetime->isActive());
        // The limit is 10000 ms, ten seconds. The timer is fired by hand instead of waiting that
        // long, and the query must then delete itself without opening a chat window.
        QCOMPARE(lifetime->interval(), 10000);
        fire(lifetime);
        flushDeletes();
        QVERIFY(!query);
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!w->inherits("MoxChatWindow"));
    }

    void overflowMenu()
    {
        // Two options in one overflow element: the first has both a value and a URL, the second
        // only a value.
        const SkJs::Doc doc = SkJs::parseCopy(QByteArray(
            R"({"type":"actions","block_id":"b1","elements":[{"type":"overflow","action_id":"o1","options":[)"
            R"({"text":{"type":"plain_text","text":"A & B"},"value":"v1","url":"https://x/after"},)"
            R"({"text":{"type":"plain_text","text":"C"},"value":"v2"}]}]})"));
        const Sk::TopBup block = Sk::TopBup::ofJs(doc.rootObj(), 1);
        Sk::BupWag element;
        // The element is found by the pair of block id and action id, here "b1" and "o1".
        QVERIFY(Sk::findBupWagPathInList({block}, Sk::BupWagPath{"b1", "o1"}, nullptr, &element));
        QWidget context;
        Sk::BupWagOverflowMenu menu(&context);
        QCOMPARE(menu.dialogContextWidget(), &context);
        menu.setParams(m_w, C1, SkId::literal("B1"), tsAt(40), false, block, element.toOverflow());
        QCOMPARE(menu.actions().size(), 2);
        // A single "&" in an action's text marks a shortcut key and would not be drawn, so it is
        // doubled to show up as one.
        QCOMPARE(menu.actions()[0]->text(), QStringLiteral("A && B"));
        menu.actions()[0]->trigger();
        // Choosing the option sends its value right away. The question about the URL comes in
        // addition and does not hold the request back.
        QVERIFY(waitCalls("blocks.actions", 1));
        QVERIFY(LoopbackSlack::formText(m_tw.rig.slack.calls("blocks.actions")[0]).contains("v1"));
        auto* confirm = context.findChild<Sk::OpenUrlConfirmDialog*>();
        QVERIFY(confirm && confirm->isVisible());
        QCOMPARE(confirm->url(), QStringLiteral("https://x/after"));
        // No URL, no question.
        menu.actions()[1]->trigger();
        QVERIFY(waitCalls("blocks.actions", 2));
        // Still the one dialog from the first option, so the second choice has added none.
        QCOMPARE(context.findChildren<Sk::OpenUrlConfirmDialog*>().size(), 1);
    }

    void banners()
    {
        SkCacheRef cache = Sk::getWorldCache(m_w);
        QVERIFY(cache);
        // Puts the member count straight into the cache. C2 gets no count here, which gives the
        // placeholder case further down.
        cache->setChanUserCount(C1, 1234);
        Sk::ChanBannerWidget banner;
        banner.setParams(m_w, SkId());
        // A null channel clears both labels instead of leaving old text in them.
        QVERIFY(banner.titleLabel()->text().isEmpty() && banner.membersLabel()->text().isEmpty());
        banner.setParams(m_w, C1);
        QCOMPARE(banner.titleLabel()->text(), QStringLiteral("Acme - #general"));
        QCOMPARE(banner.membersLabel()->text(), QStringLiteral("Members: 1,234"));
        QCOMPARE(banner.titleLabel()->textFormat(), Qt::PlainText);
        QVERIFY(!banner.membersLabel()->isEnabled());
        banner.setParams(m_w, C2);
        // Without a known count the banner shows five U+2027 dots in place of the number.
        QCOMPARE(banner.membersLabel()->text(), QStringLiteral("Members: ") + QString(5, QChar(0x2027)));

        // The user banner asks for its avatar at the text height, again after a font change.
        Sk::UserBannerWidget user;
        user.setParams(m_w, U2);
        // The size for the normal font is kept, so that the larger font set below can be shown to
        // ask for a larger avatar.
        const int before = user.avatarSize();
        QVERIFY(before > 0);
        QCOMPARE(user.userLine().name(), QStringLiteral("Bob"));
        user.setFont(TestFont::font(26));
        QVERIFY(user.avatarSize() > before);
        QCOMPARE(user.sizeHint().height(), user.userLine().size().height());

        // The banner entry of a user menu follows its action's parameters.
        QMenu menu;
        SkMenu::addUserMenuActions(&menu, m_w, U2, &user);
        // Compares just the first three lines; the banner entry comes last and is looked at
        // separately.
        QCOMPARE(entries(menu).mid(0, 3),
            (QVector<Entry>{{QStringLiteral("Direct Message"), true}, {QStringLiteral("Member Details"), true},
                {QStringLiteral("-"), false}}));
        auto* bannerAction = qobject_cast<SkMenuImpl::UserBannerWidgetAction*>(menu.actions().last());
        QVERIFY(bannerAction);
        menu.show();
        auto* shown = menu.findChild<Sk::UserBannerWidget*>();
        QVERIFY(shown);
        QVERIFY(menu.findChild<SkMenu::MenuLayoutPunk*>());
        QCOMPARE(shown->contentsMargins(), QMargins(4, 0, 4, 0));
        // The widget already exists when the action gets a new user, so the change has to reach
        // the shown widget and not only ones made later.
        bannerAction->setParams(m_w, U6);
        QCOMPARE(shown->user(), U6);
        menu.close();
    }
};

MOX_TEST_MAIN(TestSkMenus)

} // namespace
} // namespace tst_sk_menus

#include "tst_sk_menus.moc"
