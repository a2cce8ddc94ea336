// The Slack channel tab against the fake Slack serving the fixture workspace:
// #general with 1,234 members, 3 pins and history, and a thread in it.

#include "shell/MoxChatWindow.h"
#include "shell/MoxGo.h"
#include "shell/MoxMainTabs.h"
#include "slack/model/SkHistObs.h"
#include "slack/model/SkObs.h"
#include "slack/ui/SkAlignedOverlay.h"
#include "slack/ui/SkChanWidget.h"
#include "slack/ui/SkChatTextInput.h"
#include "slack/ui/SkMsgLog.h"
#include "slack/ui/SkSideView.h"
#include "slack/ui/SkUploadFileDialog.h"
#include "support/FakeTabPage.h"
#include "support/MiniTwemojiDb.h"
#include "support/SkTestWorld.h"
#include "support/SqlRows.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"
#include "toolkit/MoxEmojiPicker.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"
#include "toolkit/MoxTwemojiImages.h"

#include "support/SkSideViewMetaType.h"
#include "support/TestMain.h"
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QDropEvent>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

namespace tst_sk_chanwidget {
namespace {

const SkId U1 = SkId::literal("U1");
const SkId U2 = SkId::literal("U2");
const SkId U6 = SkId::literal("U6");
const SkId T1 = SkId::literal("T1");
const SkId C1 = SkId::literal("C1");
const SkId C3 = SkId::literal("C3");
const SkId D1 = SkId::literal("D1");

// Filled at 32 × 32 with an equal layout size, matching the size 32 under which the tests deliver
// icons and avatars.
SharedImage solid(Qt::GlobalColor colour)
{
    QPixmap p(32, 32);
    p.fill(colour);
    return SharedImage::createPlain(p, {32, 32});
}

QColor iconColour(const QIcon& icon)
{
    return icon.pixmap(32, 32).toImage().pixelColor(16, 16);
}

// The request's form fields as one line, name=value joined with |, so a test can look for several
// neighbouring fields at once.
QString formOf(const LoopbackHttpServer::Request& call)
{
    return QString::fromUtf8(LoopbackSlack::formText(call));
}

// A picker whose creation the test sees.
class RecordingPicker : public MoxEmojiPicker {
public:
    // Static because the factory makes the pickers, not the test. It outlives them, so a test has
    // to clear it before counting.
    static QVector<MoxEmojiPickerSubset> made;
    using MoxEmojiPicker::MoxEmojiPicker;
};
QVector<MoxEmojiPickerSubset> RecordingPicker::made;

// The tests share one fake Slack and one signed-in world, so messages and calls pile up from test
// to test. Counts are therefore taken before an action and compared afterwards. Order matters:
// quickEdit uses the message left by typedMessageEchoesOnce, and the last test closes the
// connection.
class TestSkChanWidget : public QObject {
    Q_OBJECT

    SkTestWorld m_tw;
    // Stays 0 until initTestCase has added the fixture world.
    SkWorld m_w = 0;
    // Timestamp of the "Release thread" message, which identifies the thread opened by the tests.
    SkTs m_thread;
    // The own message that Up is expected to edit. A test that posts a newer own message to
    // #general has to update it, as typedMessageEchoesOnce does.
    SkTs m_ownNewest;
    QTemporaryDir m_dir;

    LoopbackSlack& slack() { return m_tw.rig.slack; }

    // Messages the client sent as such. Slash commands go out as chat.command calls and do not
    // appear here.
    QVector<QJsonObject> sentMessages() { return slack().clientTexts(QStringLiteral("message")); }

    // A tab on (world, chan, thread) that has shown its newest page.
    std::unique_ptr<SkChanWidget> tabOn(SkId chan, SkTs thread = SkTs())
    {
        // The tab is sized but not shown; tests that need the log's selection, painting or window
        // activation call show themselves.
        auto tab = std::make_unique<SkChanWidget>();
        tab->resize(600, 400);
        tab->setWorldAndChanAndThread(m_w, chan, thread);
        return tab;
    }

    // Polls the model until the channel's main history offers an own message for quick edit. It
    // therefore works as a sign of loading only in a channel where the signed-in user has posted,
    // and returns false otherwise.
    bool waitNewestLoaded(SkId chan)
    {
        return m_tw.rig.waitUntil([&] {
            SkTs ts;
            QString text;
            return Sk::hack_getQuickEditMessage(m_w, chan, SkTs(), &ts, &text);
        });
    }

private slots:
    void initTestCase()
    {
        // QSignalSpy stores signal arguments as QVariant and needs the flags type registered.
        qRegisterMetaType<MoxTabbedDataChangeFlags>();
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        MoxGuiIcons::initGlobalData();
        MoxBadgePaint::initGlobalData();
        // Fixes the thousands separator, so the member count reads 1,234 on any machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // One emoji with id 1 and two names. The picker test picks it by that id and expects the
        // first name, :wave:.
        MiniTwemojiDb::makeDb(m_dir.filePath("twemoji.moxdb"),
            {{1, MiniTwemojiDb::codepoints({0x1F44B}), {"wave", "hand"}, 0}});
        g_twemojiImages = new MoxTwemojiImages(m_dir.filePath("twemoji.moxdb"));

        QVERIFY(m_tw.start());
        // The workspace, messages and prepared answers are in place before the world is added
        // below, so its first load already finds them.
        slack().liveWorkspace();
        slack().post("C1", "U2", QStringLiteral("Morning"));
        // The one U1 message among the three posted, and so the first candidate for quick edit. It
        // is the second one stored, hence index 1 further down.
        slack().post("C1", "U1", QStringLiteral("Shipping *today*"));
        const QByteArray threadTs = slack().post("C1", "U2", QStringLiteral("Release thread"));
        slack().setPinCount("C1", 3);
        // Only C1 gets a member count; counts() depends on other channels staying unknown.
        slack().setFlannelAnswer("user_counts_request", R"("ok":true,"channel":"C1","counts":{"everyone":1234})");
        m_w = m_tw.addFixtureWorld();
        QVERIFY(m_w);
        const QVector<LoopbackSlack::StoredMsg> stored = slack().stored("C1");
        m_ownNewest = SkTs::parse(QString::fromLatin1(stored.at(1).ts));
        m_thread = SkTs::parse(QString::fromLatin1(threadTs));
        QVERIFY(!m_ownNewest.isNull() && !m_thread.isNull());
    }

    void cleanupTestCase()
    {
        // Windows go before the emoji images and icon data, which their widgets may still be
        // using.
        for (MoxChatWindow* w : MoxChatWindow::chatWindows())
            delete w;
        delete g_twemojiImages;
        g_twemojiImages = nullptr;
        MoxBadgePaint::deinitGlobalData();
        MoxGuiIcons::deinitGlobalData();
    }

    void cleanup()
    {
        // The factories installed by picker() and sideWindows() capture local variables by
        // reference, so they must not stay installed after the test.
        Sk::setSideViewFactory(nullptr);
        MoxEmojiPicker::setFactory(nullptr);
        // Closes dialogs, side windows and overlays a test left open, so that searches through the
        // top-level widgets in a later test do not find them. Chat windows are left to
        // cleanupTestCase.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!qobject_cast<MoxChatWindow*>(w))
                w->close();
        }
        // Objects given to deleteLater are deleted now, not in the middle of the next test's event
        // loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The page registry takes the class; a Slack location opens it with the
    // fake's history, and unsent text rides the baton to another page and back.
    void opensThroughTheRegistryAndKeepsUnsentText()
    {
        // Channel and thread are separate views of one page class, and each needs its own
        // registration.
        QVERIFY(MoxTabs::registerPage<SkChanWidget>(MoxNav::Type::Slack, MoxNav::SlackView::Channel));
        QVERIFY(MoxTabs::registerPage<SkChanWidget>(MoxNav::Type::Slack, MoxNav::SlackView::Thread));
        QVERIFY(MoxTabs::registerPage<FakeTabPage>(MoxNav::Type::Discord, MoxNav::DiscordView::Friends));
        auto* window = new MoxChatWindow();
        // The test deletes the window itself, so closing must not do it first.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        MoxGo::openNavLoc(MoxNavLoc::slackChannel(m_w, C1), MoxGo::OpenMode::CurrentTab, window);
        MoxMainTabs* tabs = window->mainTabs();
        // The page may not be current as soon as openNavLoc returns, so the event loop runs until
        // it is. The same goes for the later changes of page.
        QTRY_VERIFY(qobject_cast<SkChanWidget*>(tabs->currentWidget()));
        auto* tab = qobject_cast<SkChanWidget*>(tabs->currentWidget());
        QCOMPARE(tabs->currentTitleText(), QStringLiteral("#general"));
        QVERIFY(tab->tabNavLoc() == MoxNavLoc::slackChannel(m_w, C1));
        QVERIFY(waitNewestLoaded(C1));

        tab->chatInput()->setPlainText(QStringLiteral("hello"));
        QTextCursor c = tab->chatInput()->textCursor();
        // A position inside the word: neither the start nor the end, where a cursor that was lost
        // and reset would probably land.
        c.setPosition(2);
        tab->chatInput()->setTextCursor(c);
        // The accounts page lies between the two Slack pages, so the text has to be carried
        // through a page that has no chat input of this kind.
        tabs->openNavLoc(MoxNavLoc::accounts(), MoxTabs::TargetHint::CurrentTab, MoxTabs::SubstitueHint::NoSubstitute,
            MoxTabs::ChangeToHint::ChangeTo);
        QTRY_VERIFY(!qobject_cast<SkChanWidget*>(tabs->currentWidget()));
        tabs->openNavLoc(MoxNavLoc::slackThread(m_w, C1, m_thread), MoxTabs::TargetHint::CurrentTab,
            MoxTabs::SubstitueHint::NoSubstitute, MoxTabs::ChangeToHint::ChangeTo);
        QTRY_VERIFY(qobject_cast<SkChanWidget*>(tabs->currentWidget()));
        tab = qobject_cast<SkChanWidget*>(tabs->currentWidget());
        QCOMPARE(tabs->currentTitleText(), QStringLiteral("#general [thread]"));
        // The text follows the tab, not the conversation: typed in the channel, it reappears in
        // the thread together with its cursor position.
        QCOMPARE(tab->chatInput()->toPlainText(), QStringLiteral("hello"));
        QCOMPARE(tab->chatInput()->textCursor().position(), 2);

        // Another kind of page receives the text.
        c.setPosition(2);
        tabs->openNavLoc(MoxNavLoc::discordFriends(), MoxTabs::TargetHint::CurrentTab,
            MoxTabs::SubstitueHint::NoSubstitute, MoxTabs::ChangeToHint::ChangeTo);
        QTRY_VERIFY(qobject_cast<FakeTabPage*>(tabs->currentWidget()));
        // A page of another kind gets the unsent text as a plain string.
        QCOMPARE(qobject_cast<FakeTabPage*>(tabs->currentWidget())->batonSeen, QVariant(QStringLiteral("hello")));
        // The window and its pages go before the registrations are withdrawn.
        delete window;
        MoxTabs::unregisterPage(MoxNav::Type::Discord, MoxNav::DiscordView::Friends);
        MoxTabs::unregisterPage(MoxNav::Type::Slack, MoxNav::SlackView::Channel);
        MoxTabs::unregisterPage(MoxNav::Type::Slack, MoxNav::SlackView::Thread);
    }

    void submitTable_data()
    {
        QTest::addColumn<bool>("inThread");
        QTest::addColumn<bool>("broadcast");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("command"); // empty: sent as a message
        QTest::addColumn<QString>("argument");
        // The first space splits command from argument: "/remind me" gives /remind and me. Without
        // a space the argument is empty, as in the next row.
        QTest::newRow("command") << false << false << "/remind me"
                                 << "/remind"
                                 << "me";
        QTest::newRow("bare command") << false << false << "/x"
                                      << "/x"
                                      << "";
        // A slash without a name is no command and goes out as an ordinary message.
        QTest::newRow("lone slash") << false << false << "/"
                                    << ""
                                    << "";
        // In a thread, text that starts with a slash is sent as a message into the thread, not run
        // as a command.
        QTest::newRow("thread") << true << false << "/giphy cat"
                                << ""
                                << "";
        QTest::newRow("thread broadcast") << true << true << "/giphy cat"
                                          << ""
                                          << "";
    }

    void submitTable()
    {
        QFETCH(bool, inThread);
        QFETCH(bool, broadcast);
        QFETCH(QString, text);
        QFETCH(QString, command);
        QFETCH(QString, argument);
        auto tab = tabOn(C1, inThread ? m_thread : SkTs());
        tab->action(SkChanWidget::BroadcastAction)->setChecked(broadcast);
        // Both counts are noted, because a submission must raise one of them and leave the other
        // alone.
        const int commands = slack().calls("chat.command").size();
        const int messages = sentMessages().size();
        tab->chatInput()->setPlainText(text);
        QTest::keyClick(tab->chatInput(), Qt::Key_Return);
        // The input empties on submission, without waiting for the server's answer.
        QVERIFY(tab->chatInput()->toPlainText().isEmpty());
        if (!command.isEmpty()) {
            QVERIFY(m_tw.rig.waitUntil([&] { return slack().calls("chat.command").size() > commands; }));
            const QString form = formOf(slack().calls("chat.command").last());
            QVERIFY2(form.contains(QStringLiteral("command=%1|text=%2|channel=C1").arg(command, argument)),
                qPrintable(form));
            QCOMPARE(sentMessages().size(), messages);
            return;
        }
        QVERIFY(m_tw.rig.waitUntil([&] { return sentMessages().size() > messages; }));
        const QJsonObject sent = sentMessages().last();
        QCOMPARE(sent.value("text").toString(), text);
        QCOMPARE(sent.value("channel").toString(), QStringLiteral("C1"));
        // A channel message must not carry thread_ts at all; an empty value would fail here.
        QCOMPARE(sent.contains("thread_ts"), inThread);
        if (inThread)
            QCOMPARE(SkTs::parse(sent.value("thread_ts").toString()), m_thread);
        // A missing reply_broadcast reads as false, so the field may be left out when broadcast is
        // off.
        QCOMPARE(sent.value("reply_broadcast").toBool(), broadcast);
        QCOMPARE(slack().calls("chat.command").size(), commands);
    }

    // A typed message reaches the fake once, its echo shows once, and Up
    // then edits it: the newest own message.
    void typedMessageEchoesOnce()
    {
        auto tab = tabOn(C1);
        QVERIFY(waitNewestLoaded(C1));
        const int before = slack().stored("C1").size();
        QTest::keyClicks(tab->chatInput(), QStringLiteral("one echo"));
        QTest::keyClick(tab->chatInput(), Qt::Key_Return);
        // Waits on the local model, not on the server: the message has to be known as the newest
        // own one before Up can edit it.
        QVERIFY(m_tw.rig.waitUntil([&] {
            SkTs ts;
            QString text;
            return Sk::hack_getQuickEditMessage(m_w, C1, SkTs(), &ts, &text) && text == QLatin1String("one echo");
        }));
        QCOMPARE(slack().stored("C1").size(), before + 1);
        const SkTs echoed = SkTs::parse(QString::fromLatin1(slack().stored("C1").last().ts));
        const Sk::DbConnRef db = SkTestWorld::writeConn(m_w);
        // Counts rows in the model's own database. A local copy and its echo stored side by side
        // would give 2.
        QCOMPARE(sqlRows(db.conn(), "select count(*) from message where content like '%one echo%'"),
            QStringLiteral("1"));
        QTest::keyClick(tab->chatInput(), Qt::Key_Up);
        QCOMPARE(tab->quickEditTs(), echoed);
        QCOMPARE(tab->chatInput()->toPlainText(), QStringLiteral("one echo"));
        QTest::keyClick(tab->chatInput(), Qt::Key_Escape);
        QVERIFY(tab->quickEditTs().isNull());
        // This is now the newest own message, and quickEdit starts from it.
        m_ownNewest = echoed;
    }

    // Enters quick edit with Up and leaves it in four ways: submitting text, submitting nothing,
    // Escape, and selecting another message. Tab, input and log have to agree each time, since the
    // state shows in the timestamp, the indicator, the frame and the log's selection.
    void quickEdit()
    {
        auto tab = tabOn(C1);
        tab->show();
        QVERIFY(waitNewestLoaded(C1));
        SkChatTextInput* input = tab->chatInput();
        SkMsgLog* log = tab->messageLog();
        const Sk::MsgLogKey key{1, m_ownNewest.value()};

        QTest::keyClick(input, Qt::Key_Up);
        QCOMPARE(tab->quickEditTs(), m_ownNewest);
        QCOMPARE(input->modeIndicator(), SkChatTextInput::EditingIndicator);
        QVERIFY(log->selection() == key);
        QCOMPARE(log->selectionBorderMode(), SkMsgLog::SelBorderQuickEdit);
        // Quick edit draws a coloured frame, sampled at the left edge halfway down, clear of the
        // corners.
        const QImage framed = input->viewport()->grab().toImage();
        QCOMPARE(framed.pixelColor(0, framed.height() / 2), QColor(0xcc, 0x55, 0x55));

        // The same location keeps quick edit and the text.
        tab->setWorldAndChanAndThread(m_w, C1, SkTs());
        // Setting the location the tab already has must not reset it, or a repeated navigation
        // would throw away the edit in progress.
        QCOMPARE(tab->quickEditTs(), m_ownNewest);
        QVERIFY(!input->toPlainText().isEmpty());

        // Submitting sends one edit and leaves.
        const int updates = slack().calls("chat.update").size();
        // The input holds the old message text; selecting it lets the typed word replace it
        // instead of being added to it.
        input->selectAll();
        QTest::keyClicks(input, QStringLiteral("edited"));
        QTest::keyClick(input, Qt::Key_Return);
        // Compared for equality, so a second update sent for the same submission would not pass
        // unnoticed.
        QVERIFY(m_tw.rig.waitUntil([&] { return slack().calls("chat.update").size() == updates + 1; }));
        QVERIFY(formOf(slack().calls("chat.update").last()).contains(QStringLiteral("text=edited")));
        QVERIFY(tab->quickEditTs().isNull());
        QCOMPARE(input->modeIndicator(), SkChatTextInput::NoIndicator);
        QCOMPARE(log->selectionBorderMode(), SkMsgLog::SelBorderNormal);
        // The selection was made by quick edit, so it goes when quick edit ends.
        QVERIFY(!log->hasSelection());

        // An empty submit leaves quick edit too, and sends nothing.
        QTest::keyClick(input, Qt::Key_Up);
        QVERIFY(!tab->quickEditTs().isNull());
        input->clear();
        QTest::keyClick(input, Qt::Key_Return);
        QVERIFY(tab->quickEditTs().isNull());

        // Escape leaves it; outside quick edit it clears the selection.
        QTest::keyClick(input, Qt::Key_Up);
        QTest::keyClick(input, Qt::Key_Escape);
        QVERIFY(tab->quickEditTs().isNull());
        QVERIFY(input->toPlainText().isEmpty());
        // Set by hand, so that the next Escape meets a selection without quick edit.
        log->setSelection(key);
        QTest::keyClick(input, Qt::Key_Escape);
        QVERIFY(!log->hasSelection());

        // Selecting another message leaves it.
        QTest::keyClick(input, Qt::Key_Up);
        QVERIFY(!tab->quickEditTs().isNull());
        log->setSelection(Sk::MsgLogKey{1, m_thread.value()});
        // Leaving may take a pass through the event loop after the selection changes, so this
        // check retries.
        QTRY_VERIFY(tab->quickEditTs().isNull());
        QCOMPARE(log->selectionBorderMode(), SkMsgLog::SelBorderNormal);
        // Only the one real submission sent an update; the empty submit, Escape and the change of
        // selection sent none.
        QCOMPARE(slack().calls("chat.update").size(), updates + 1);
    }

    // Copy without a text selection in the input copies the log's selection.
    void copyReachesTheLog()
    {
        auto tab = tabOn(C1);
        tab->show();
        QVERIFY(waitNewestLoaded(C1));
        SkTs ts;
        QString text;
        // Supplies both the message to select and the text expected on the clipboard.
        QVERIFY(Sk::hack_getQuickEditMessage(m_w, C1, SkTs(), &ts, &text));
        QApplication::clipboard()->clear();
        tab->messageLog()->setSelection(Sk::MsgLogKey{1, ts.value()});
        // The key goes to the input, which keeps the focus while the user reads. With no text
        // selected there, the copy has to be passed on to the log.
        QTest::keyClick(tab->chatInput(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), text);
        // A text selection in the input is the input's to copy.
        tab->chatInput()->setPlainText(QStringLiteral("mine"));
        tab->chatInput()->selectAll();
        QTest::keyClick(tab->chatInput(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("mine"));
    }

    // Takes one tab from a thread to another thread, the channel, a direct conversation and back,
    // checking title, icon and enabled actions at each stop.
    void tabData()
    {
        auto tab = tabOn(C1, m_thread);
        // Hands the image to the model as if it had been fetched, so the icon can be checked
        // without a download.
        m_tw.deliverTeamIcon(m_w, T1, 32, solid(Qt::red));
        QCOMPARE(tab->tabText(), QStringLiteral("#general [thread]"));
        // Broadcast and return make sense only inside a thread; mute and pins belong to the
        // channel and are off here.
        QVERIFY(tab->action(SkChanWidget::BroadcastAction)->isEnabled());
        QVERIFY(tab->action(SkChanWidget::ReturnAction)->isEnabled());
        QVERIFY(!tab->action(SkChanWidget::MuteAction)->isEnabled());
        QVERIFY(!tab->action(SkChanWidget::PinsMenuAction)->isEnabled());
        QVERIFY(!tab->action(SkChanWidget::PinsToolAction)->isEnabled());
        QCOMPARE(iconColour(tab->tabIcon()), QColor(Qt::red));
        QVERIFY(tab->tabNavLoc() == MoxNavLoc::slackThread(m_w, C1, m_thread));

        // A checked broadcast stays checked from thread to thread, not in a channel.
        tab->action(SkChanWidget::BroadcastAction)->setChecked(true);
        // Any message can be taken as the root of a thread, so the own message serves as a second
        // one.
        tab->setWorldAndChanAndThread(m_w, C1, m_ownNewest);
        QVERIFY(tab->action(SkChanWidget::BroadcastAction)->isChecked());
        tab->setWorldAndChannel(m_w, C1);
        QVERIFY(!tab->action(SkChanWidget::BroadcastAction)->isChecked());
        QVERIFY(!tab->action(SkChanWidget::BroadcastAction)->isEnabled());
        QVERIFY(tab->action(SkChanWidget::MuteAction)->isEnabled());
        QVERIFY(tab->action(SkChanWidget::PinsMenuAction)->isEnabled());
        QCOMPARE(tab->tabText(), QStringLiteral("#general"));

        // A direct conversation shows the partner's avatar.
        QSignalSpy data(tab.get(), &SkChanWidget::tabDataChanged);
        // Title and icon both change with the conversation, yet listeners get a single signal
        // carrying both flags.
        tab->setWorldAndChannel(m_w, D1);
        QCOMPARE(data.size(), 1);
        QCOMPARE(data.first().first().value<MoxTabbedDataChangeFlags>(),
            MoxTabbedDataChangeFlag::Text | MoxTabbedDataChangeFlag::Icon);
        m_tw.deliverAvatar(U2, 32, solid(Qt::blue));
        QCOMPARE(iconColour(tab->tabIcon()), QColor(Qt::blue));
        // A direct conversation has no member list to open, but it can have pins.
        QVERIFY(!tab->action(SkChanWidget::MembersMenuAction)->isEnabled());
        QVERIFY(tab->action(SkChanWidget::PinsMenuAction)->isEnabled());
        tab->setWorldAndChannel(m_w, C1);
        // The team icon delivered earlier is shown again without a new delivery.
        QCOMPARE(iconColour(tab->tabIcon()), QColor(Qt::red));
    }

    // One channel callback with a new name and a new partner gives one change.
    void channelCallbackGivesOneChange()
    {
        // The fixture has not announced this conversation yet, so the tab starts without a partner
        // and falls back to the team icon.
        const SkId d9 = SkId::literal("D9");
        auto tab = tabOn(d9);
        m_tw.deliverTeamIcon(m_w, T1, 32, solid(Qt::red));
        QCOMPARE(iconColour(tab->tabIcon()), QColor(Qt::red));
        const QString before = tab->tabText();
        QSignalSpy data(tab.get(), &SkChanWidget::tabDataChanged);
        // The event brings the conversation and its partner U6 together, so title and icon change
        // in one callback.
        m_tw.feed(m_w,
            R"({"type":"im_created","user":"U6","channel":{"id":"D9","user":"U6","is_im":true,"is_open":true}})");
        QTRY_COMPARE(data.size(), 1);
        QCOMPARE(data.first().first().value<MoxTabbedDataChangeFlags>(),
            MoxTabbedDataChangeFlag::Text | MoxTabbedDataChangeFlag::Icon);
        QVERIFY(tab->tabText() != before);
        // The partner is now known but no avatar was delivered for U6. The icon is therefore null,
        // not the team icon left over from before.
        QVERIFY(tab->tabIcon().isNull());
    }

    // The model's unread count: 2 × the count, plus 1 with a mention.
    void badge()
    {
        auto tab = tabOn(C1);
        QSignalSpy data(tab.get(), &SkChanWidget::tabDataChanged);
        SkTestWorld::setUnread(m_w, Sk::HistKey{C1, SkTs()}, 3, true);
        // Three unread with a mention: 2 × 3 + 1 = 7. The lowest bit thus carries the mention and
        // the rest the count.
        QCOMPARE(tab->tabBadge(), 7);
        QVERIFY(!data.isEmpty());
        // The last signal is checked because setting the unread state may announce more than once.
        QCOMPARE(data.last().first().value<MoxTabbedDataChangeFlags>(), MoxTabbedDataChangeFlag::Badge);
        SkTestWorld::setUnread(m_w, Sk::HistKey{C1, SkTs()}, 0, false);
        QCOMPARE(tab->tabBadge(), 0);
    }

    void badgeOf_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("plus");
        QTest::addColumn<int>("badge");
        QTest::newRow("3 with a mention") << 3 << true << 7;
        // An unknown count of -1 must give no badge, where plain doubling would give -2.
        QTest::newRow("unknown") << -1 << false << 0;
        // 2 × count + 1 stays inside int.
        QTest::newRow("clamped") << std::numeric_limits<int>::max() << true << std::numeric_limits<int>::max();
    }

    void badgeOf()
    {
        QFETCH(int, count);
        QFETCH(bool, plus);
        QFETCH(int, badge);
        QCOMPARE(SkChanWidget::badgeOf(count, plus), badge);
    }

    void counts()
    {
        // The fake counts #general only: #ops's count stays unknown, and the
        // one retry finds it so.
        const SkId c2 = SkId::literal("C2");
        // The tab asks for the count when it opens. As no number comes for this channel, the
        // action's text stays empty.
        auto tab = tabOn(c2);
        QAction* members = tab->action(SkChanWidget::MembersToolAction);
        QCOMPARE(members->text(), QString());
        QTimer* retry = findTimer(tab.get(), "memberCountTimer");
        // The timer runs because the count is unknown; further down it must be stopped wherever a
        // count is shown.
        QVERIFY(retry && retry->isActive());
        QCOMPARE(retry->interval(), 1000);
        // Triggers the timeout directly, which saves the test the second of waiting.
        fire(retry);
        // One retry and no more, so a channel whose count stays unknown does not keep asking.
        QVERIFY(!retry->isActive());
        QCOMPARE(members->text(), QString());
        // The fake's answer then shows through the channel's change.

        // #general's count arrives from the fake; the pins come with its history.
        auto general = tabOn(C1);
        QVERIFY(waitNewestLoaded(C1));
        QVERIFY(m_tw.rig.waitUntil([&] { return general->action(SkChanWidget::PinsToolAction)->text() == "3"; }));
        QVERIFY(m_tw.rig.waitUntil(
            [&] { return general->action(SkChanWidget::MembersToolAction)->text() == QLatin1String("1,234"); }));
        QVERIFY(!findTimer(general.get(), "memberCountTimer")->isActive());
        general->setWorldAndChanAndThread(m_w, C1, m_thread);
        // Pins belong to the channel, so the number disappears in a thread.
        QCOMPARE(general->action(SkChanWidget::PinsToolAction)->text(), QString());
        // A known count shows at once.
        general->setWorldAndChannel(m_w, C1);
        QCOMPARE(general->action(SkChanWidget::MembersToolAction)->text(), QStringLiteral("1,234"));
        QVERIFY(!findTimer(general.get(), "memberCountTimer")->isActive());
    }

    void picker()
    {
        // The list is static and may hold entries from an earlier run of this test.
        RecordingPicker::made.clear();
        // Becomes null when the picker is deleted, which is how the test sees it close.
        QPointer<RecordingPicker> made;
        // Stands in for the toolkit's own picker and notes the subset requested. It also passes
        // the subset on to the picker, so later changes of the filter can be read from there.
        MoxEmojiPicker::setFactory([&made](const MoxEmojiPickerSubset& subset, QWidget* parent) -> MoxEmojiPicker* {
            RecordingPicker::made.append(subset);
            made = new RecordingPicker(parent);
            made->setSubsetFilter(subset);
            return made;
        });
        auto tab = tabOn(C1);
        QAction* a = tab->action(SkChanWidget::EmojiPickerAction);
        a->trigger();
        QVERIFY(a->isChecked());
        QCOMPARE(RecordingPicker::made.size(), 1);
        const MoxEmojiPickerSubset subset = RecordingPicker::made.first();
        QCOMPARE(subset.kind, quint32(2));
        QCOMPARE(subset.maxUnicodeVersion, 0x7FFFFFFF);
        // The world is part of the subset, so the picker can offer that workspace's own emoji.
        QCOMPARE(subset.first, quint64(m_w));
        QCOMPARE(made->windowTitle(), QStringLiteral("Emoji"));
        // A second trigger while open makes no second picker.
        a->setChecked(false);
        // The trigger sets the cleared check mark again and asks for a picker as a click would;
        // the open one has to be reused.
        a->trigger();
        QCOMPARE(RecordingPicker::made.size(), 1);

        // With false the picker stays open after the pick, and with true, as further down, it
        // closes and is deleted.
        emit made->picked(MoxEmojiPickerKey::twemoji(1), false);
        QCOMPARE(tab->chatInput()->toPlainText(), QStringLiteral(":wave:"));
        // An open picker has to follow the tab to another world. No world with this number needs
        // to exist, since only the filter is looked at.
        tab->setWorldAndChannel(m_w + 1, C1);
        QCOMPARE(made->subsetFilter().first, quint64(m_w + 1));
        emit made->picked(MoxEmojiPickerKey::twemoji(1), true);
        QTRY_VERIFY(!made);
        // Closing the picker from its own side has to clear the action's check mark too.
        QVERIFY(!a->isChecked());
    }

    void sideWindows()
    {
        QVector<std::tuple<Sk::SideView, SkWorld, SkId>> asked;
        // Records what was asked for and returns a label, so the widget the factory made can be
        // recognised in the window below.
        Sk::setSideViewFactory([&asked](Sk::SideView kind, SkWorld world, SkId id, QWidget* parent) -> QWidget* {
            asked.append({kind, world, id});
            auto* w = new QLabel(QStringLiteral("pins"), parent);
            return w;
        });
        auto tab = tabOn(C1);
        tab->action(SkChanWidget::PinsToolAction)->trigger();
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked.first() == std::make_tuple(Sk::SideView::Pins, m_w, C1));
        QWidget* window = nullptr;
        // The side window is found by its title among the visible top-level widgets, since the tab
        // hands out no pointer to it.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowTitle() == QStringLiteral("Pinned Messages - #general"))
                window = w;
        }
        QVERIFY(window);
        // The factory's widget is itself the window, not a child placed in one.
        QVERIFY(qobject_cast<QLabel*>(window));
        window->close();

        // Without a factory the window holds an empty widget.
        Sk::setSideViewFactory(nullptr);
        tab->action(SkChanWidget::ChanPropsAction)->trigger();
        QWidget* props = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowTitle() == QStringLiteral("Channel Properties - #general"))
                props = w;
        }
        QVERIFY(props);
        // Comparing meta objects demands a plain QWidget; a cast would accept a subclass as well.
        QCOMPARE(props->metaObject(), &QWidget::staticMetaObject);
        QCOMPARE(props->contentsMargins(), QMargins(10, 10, 10, 10));
    }

    void drops()
    {
        auto tab = tabOn(C1, m_thread);
        // The dialog should take the broadcast setting over as its choice to share to the channel,
        // checked below.
        tab->action(SkChanWidget::BroadcastAction)->setChecked(true);
        // Sends enter and drop straight to the tab and returns whether the enter was accepted. The
        // drop follows even after a refusal, so the drop handler has to turn unsuitable data away
        // by itself.
        const auto dropOf = [&tab](const QList<QUrl>& urls) {
            QMimeData mime;
            mime.setUrls(urls);
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(tab.get(), &enter);
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(tab.get(), &drop);
            return enter.isAccepted();
        };
        // A web address alone offers no local file to upload, so the drag is refused and no dialog
        // appears.
        QVERIFY(!dropOf({QUrl(QStringLiteral("https://example.com/a.png"))}));
        QVERIFY(!tab->window()->findChild<SkUploadFileDialog*>());
        const QString path = m_dir.filePath("notes.txt");
        // In a mixed drop the web address is passed over and the local file used, although it
        // comes second.
        QVERIFY(dropOf({QUrl(QStringLiteral("https://example.com/a.png")), QUrl::fromLocalFile(path)}));
        auto* dlg = tab->window()->findChild<SkUploadFileDialog*>();
        QVERIFY(dlg);
        QCOMPARE(dlg->filePath(), path);
        QCOMPARE(dlg->world(), m_w);
        QCOMPARE(dlg->channel(), C1);
        QCOMPARE(dlg->thread(), m_thread);
        QVERIFY(dlg->shareToChannel());
        QVERIFY(dlg->isVisible());
        // Dropping a file opens the dialog and nothing more; no upload has started at this point.
        QVERIFY(slack().uploads().isEmpty());
    }

    // The stalled history route set here is not taken away again, so tests that wait for a
    // channel's history have to run before this one.
    void fetchingOverlay()
    {
        const SkId c3 = C3;
        slack().post("C3", "U2", QStringLiteral("Quiet"));
        // History of #random stalls: the log keeps fetching.
        slack().web.route("POST", "/api/conversations.history", LoopbackSlack::stall());
        auto tab = tabOn(c3);
        QVERIFY(!tab->fetchingOverlay());
        tab->show();
        // The overlay is tied to the active window, so showing the tab is not enough.
        QApplication::setActiveWindow(tab.get());
        QTRY_VERIFY(tab->messageLog()->isFetching());
        QTRY_VERIFY(tab->fetchingOverlay());
        QVERIFY(tab->fetchingOverlay()->isVisible());
        // It lies over the viewport, the part of the log that shows messages, and not over its
        // scroll bar.
        QCOMPARE(tab->fetchingOverlay()->target(), tab->messageLog()->viewport());
        // An inactive window gives none.
        auto* other = new QWidget;
        other->show();
        QApplication::setActiveWindow(other);
        // The fetch is still stalled here, so it is the change of active window that removes the
        // overlay.
        QTRY_VERIFY(!tab->fetchingOverlay());
        delete other;
    }

    // Last: the connection goes.
    void nothingSentWithoutRights()
    {
        auto tab = tabOn(C1);
        const int messages = sentMessages().size();
        // Leaving the channel takes away the right to post there, while the connection stays up.
        m_tw.feed(m_w, R"({"type":"channel_left","channel":"C3"})");
        auto readOnly = tabOn(C3);
        QVERIFY(!readOnly->chatInput()->hasSendPerms());
        readOnly->chatInput()->setPlainText(QStringLiteral("read only"));
        // Emits the signal directly, past the input's own key handling, so the tab's check is what
        // has to stop the message.
        emit readOnly->chatInput()->submitted();
        // The text stays in the input, so the user does not lose what could not be sent.
        QCOMPARE(readOnly->chatInput()->toPlainText(), QStringLiteral("read only"));

        m_tw.manager()->sessCloseConn(m_tw.sessOf(m_w));
        Sk::Obs::World world;
        // Clearing the observer's parameters and setting them again makes each poll read the state
        // afresh. The loop ends once the state has left 2, the value for a live connection.
        QVERIFY(m_tw.rig.waitUntil([&] {
            world.setParams(0, 0);
            world.setParams(m_w, 4);
            return world.netState() != 2;
        }));
        tab->chatInput()->setPlainText(QStringLiteral("offline"));
        emit tab->chatInput()->submitted();
        QCOMPARE(tab->chatInput()->toPlainText(), QStringLiteral("offline"));
        // Neither attempt may have sent anything, the one without rights or the one without a
        // connection.
        QCOMPARE(sentMessages().size(), messages);
    }
};

MOX_TEST_MAIN(TestSkChanWidget)

} // namespace
} // namespace tst_sk_chanwidget

#include "tst_sk_chanwidget.moc"
