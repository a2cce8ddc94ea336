/*
 * Drives the chat input box with key events, clipboard data and store changes, then checks its
 * text, signals, pop-ups and enabled state. One environment, emoji database and store serve the
 * whole run, while each test gets a fresh widget that is destroyed before the next one starts.
 * Tests that need completion first call bind, which shows the box, attaches it to a channel and
 * waits for the user list; the key and paste tables work on an unbound box. Channel state changes
 * by writing to the store and then emitting the client's change signal, so a test that alters a
 * shared channel must put it back.
 */
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/MiniTwemojiDb.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisChatInputTextEdit.h"
#include "discord/ui/DisUserCompletionModel.h"
#include "toolkit/MoxTwemojiImages.h"

#include "support/TestMain.h"
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryFile>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QScrollBar>

namespace tst_dischatinput {
namespace {

// Own is the acting user passed to setParams. It also owns OwnedGuild, which is what sets
// OwnedSlow apart from Slow: both get the same rate limit, but only Slow should lock the box.
const FlakeId Own(10);
const FlakeId Ann(11);
const FlakeId Bob(12);
const FlakeId Longname(13);
const FlakeId Guild(20);
const FlakeId OwnedGuild(21);
const FlakeId Text(40);
const FlakeId Slow(41);
const FlakeId OwnedSlow(42);
const FlakeId Dm(43);

const QString LongName = QStringLiteral("abcdefghijklmnopqrstuvwxy"); // with "#1234", 30 characters

// Makes the two mime hooks public so that paste can call them without a clipboard. The completers
// are found by object name, so those names must match the ones the widget gives them.
class Input : public DisChatInputTextEdit {
public:
    using DisChatInputTextEdit::canInsertFromMimeData;
    using DisChatInputTextEdit::insertFromMimeData;

    QCompleter* users() const { return findChild<QCompleter*>(QStringLiteral("userCompleter")); }
    QCompleter* emoji() const { return findChild<QCompleter*>(QStringLiteral("emojiCompleter")); }
    DisUserCompletionModel* userModel() const { return findChild<DisUserCompletionModel*>(); }
    bool userPopup() const { return users()->popup()->isVisible(); }
    bool emojiPopup() const { return emoji()->popup()->isVisible(); }
};

// Writes the row first and emits the change second, so that a box reading the store in response
// sees the new limit. Callers check the box as soon as this returns, so they rely on the signal
// being handled synchronously. Zero seconds turns slow mode off.
void setRateLimit(DisStoreFixture& store, FlakeId channel, int seconds)
{
    // The byte array behind constData lives only until the end of this statement, so exec must be
    // done with the pointer when it returns.
    store.exec(QStringLiteral("update guild_channel set rate_limit_per_user = %1 where id = %2")
                   .arg(seconds)
                   .arg(channel.value())
                   .toUtf8()
                   .constData());
    emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::ChannelChanged, channel));
}

// Pixels other than the background (taken at the bottom centre).
int inkedPixels(QWidget* w)
{
    const QImage img = w->grab().toImage();
    // Sampling one row above the last keeps a one-pixel bottom edge from being taken for the
    // background. In a 300 by 80 image this is pixel (150, 78).
    const QRgb bg = img.pixel(img.width() / 2, img.height() - 2);
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += img.pixel(x, y) != bg ? 1 : 0;
    return n;
}

// Sets the shared preference before announcing it, so listeners read the new value. The setting
// outlives a test, which is why init switches it off each time.
void setCodeBlockRule(bool on)
{
    g_preferences->return_creates_new_line_in_code_blocks = on;
    emit g_globalEvents->preferencesChanged();
}

// Qt Test runs the private slots, feeding keys and paste from the _data slot of the same name. As
// Q_OBJECT stands in a source file, the generated .moc has to be included at the end.
class TestDisChatInput : public QObject {
    Q_OBJECT
private:
    // Holds the emoji database. Members are destroyed in reverse order, so this directory outlives
    // the others declared after it.
    QTemporaryDir dir;
    QScopedPointer<DisTestEnv> env;
    QScopedPointer<DisStoreFixture> store;
    QScopedPointer<Input> input;

    // A shown, focused input bound to the guild channel, with its first user
    // list fetched.
    void bind(FlakeId channel = Text)
    {
        input->show();
        input->activateWindow();
        input->setFocus();
        QVERIFY(QTest::qWaitForWindowActive(input.data()));
        // The spy's wait succeeds only for a signal that arrives while it is waiting, so the first
        // user list must come asynchronously after setParams. A private channel lists no users,
        // hence no wait for Dm.
        QSignalSpy rows(input->userModel(), &DisUserCompletionModel::dataModified);
        input->setParams(Own, channel);
        if (channel != Dm)
            QVERIFY(rows.wait(5000));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The environment is started before anything else because the store below opens the
        // database path reported by g_disClient.
        env.reset(new DisTestEnv);
        QVERIFY(env->start());
        const QString emojiPath = dir.filePath("twemoji.moxdb");
        // The names are picked for the counts in emojiPopup: "smi" matches smile and smirk, while
        // "su" matches only sunglasses.
        MiniTwemojiDb::makeDb(emojiPath,
            {{1, MiniTwemojiDb::codepoints({0x1F604}), {"smile"}, 0},
                {2, MiniTwemojiDb::codepoints({0x1F60F}), {"smirk"}, 0},
                {3, MiniTwemojiDb::codepoints({0x1F60E}), {"sunglasses"}, 0}});
        // This class owns the global and deletes it in cleanupTestCase.
        g_twemojiImages = new MoxTwemojiImages(emojiPath);
        QVERIFY(g_twemojiImages->hasDb());

        store.reset(new DisStoreFixture(g_disClient->dbPath()));
        store->addUser(Own, QStringLiteral("me"), QStringLiteral("0001"));
        store->addUser(Ann, QStringLiteral("ann"), QStringLiteral("0042"));
        store->addUser(Bob, QStringLiteral("bob"), QStringLiteral("1234"));
        store->addUser(Longname, LongName, QStringLiteral("1234"));
        store->addGuild(Guild, QStringLiteral("guild"));
        store->addGuild(OwnedGuild, QStringLiteral("mine"), QString(), Own);
        // Four members in Guild give popupTakesKeys enough rows to move down to row 2.
        for (FlakeId u : {Own, Ann, Bob, Longname})
            store->addMember(Guild, u);
        store->addMember(OwnedGuild, Own);
        store->addGuildTextChannel(Guild, Text, QStringLiteral("general"));
        store->addGuildTextChannel(Guild, Slow, QStringLiteral("slow"));
        store->addGuildTextChannel(OwnedGuild, OwnedSlow, QStringLiteral("owned"));
        store->addPrivateChannel(Dm, {Own, Bob});
        // The limit is set by an update on the channel id, so the channels must have been added
        // already; otherwise no row would match.
        setRateLimit(*store, Slow, 10);
        setRateLimit(*store, OwnedSlow, 10);
    }

    void init()
    {
        setCodeBlockRule(false);
        input.reset(new Input);
        input->resize(300, 80);
    }

    // The box goes first so that it can start no more work, then the global thread pool is drained
    // so that queued tasks do not run on into the next test.
    void cleanup()
    {
        input.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    void cleanupTestCase()
    {
        store.reset();
        delete g_twemojiImages;
        g_twemojiImages = nullptr;
        env.reset();
    }

    // Each row gives a starting text, one key press and the expected outcome. Where a message is
    // submitted, "after" equals the starting text: the box does not clear itself on submission. An
    // empty "signal" means that neither the up nor the escape signal may fire.
    void keys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("fenceRule");
        QTest::addColumn<QStringList>("submitted");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("signal");
        // Row values must match the column type exactly, so keys and modifiers are stored as int
        // here and cast back in keys.
        const int none = Qt::NoModifier;
        const int shift = Qt::ShiftModifier;
        QTest::newRow("return on empty") << "" << int(Qt::Key_Return) << none << false << QStringList() << ""
                                         << "";
        QTest::newRow("return submits") << "hi" << int(Qt::Key_Return) << none << false << QStringList{"hi"} << "hi"
                                        << "";
        QTest::newRow("enter submits") << "hi" << int(Qt::Key_Enter) << none << false << QStringList{"hi"} << "hi"
                                       << "";
        QTest::newRow("shift return") << "hi" << int(Qt::Key_Return) << shift << false << QStringList() << "hi\n"
                                      << "";
        // One fence is open at the cursor, so with the rule on, Return adds a line break instead
        // of submitting.
        QTest::newRow("open fence: new line")
            << "```js\nlet a" << int(Qt::Key_Return) << none << true << QStringList() << "```js\nlet a\n"
            << "";
        QTest::newRow("closed fences submit")
            << "```js\na\n```" << int(Qt::Key_Return) << none << true << QStringList{"```js\na\n```"} << "```js\na\n```"
            << "";
        // The C++ literal holds a single backslash before the backticks. The escaped fence opens
        // no block, so Return submits even with the rule on.
        QTest::newRow("escaped fence") << "\\```js\na" << int(Qt::Key_Return) << none << true
                                       << QStringList{"\\```js\na"} << "\\```js\na"
                                       << "";
        QTest::newRow("fence rule off") << "```js\na" << int(Qt::Key_Return) << none << false << QStringList{"```js\na"}
                                        << "```js\na"
                                        << "";
        QTest::newRow("up on empty") << "" << int(Qt::Key_Up) << none << false << QStringList() << ""
                                     << "up";
        QTest::newRow("up with text") << "hi" << int(Qt::Key_Up) << none << false << QStringList() << "hi"
                                      << "";
        QTest::newRow("escape") << "hi" << int(Qt::Key_Escape) << none << false << QStringList() << "hi"
                                << "escape";
        QTest::newRow("tab inserts nothing") << "hi" << int(Qt::Key_Tab) << none << false << QStringList() << "hi"
                                             << "";
    }

    void keys()
    {
        QFETCH(QString, text);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, fenceRule);
        QFETCH(QStringList, submitted);
        QFETCH(QString, after);
        QFETCH(QString, signal);
        setCodeBlockRule(fenceRule);
        input->setPlainText(text);
        // setPlainText leaves the cursor at the start. Without this move, Shift+Return on "hi"
        // would give "\nhi" instead of "hi\n".
        input->moveCursor(QTextCursor::End);
        QSignalSpy sub(input.data(), &DisChatInputTextEdit::messageSubmitted);
        QSignalSpy up(input.data(), &DisChatInputTextEdit::pressedUpWithNoContent);
        QSignalSpy esc(input.data(), &DisChatInputTextEdit::pressedEscape);
        QTest::keyClick(input.data(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Comparing the whole list also catches a message submitted twice.
        QStringList got;
        for (const auto& args : sub)
            got << args.at(0).toString();
        QCOMPARE(got, submitted);
        QCOMPARE(input->toPlainText(), after);
        QCOMPARE(up.count(), signal == "up" ? 1 : 0);
        QCOMPARE(esc.count(), signal == "escape" ? 1 : 0);
    }

    // While a pop-up shows, Escape, Up and Return belong to it, and the list
    // chords move its current row.
    void popupTakesKeys()
    {
        bind();
        QSignalSpy up(input.data(), &DisChatInputTextEdit::pressedUpWithNoContent);
        QSignalSpy esc(input.data(), &DisChatInputTextEdit::pressedEscape);
        QSignalSpy sub(input.data(), &DisChatInputTextEdit::messageSubmitted);
        // bind has already fetched the unfiltered list, so the pop-up is expected at once, with
        // its first row current.
        QTest::keyClick(input.data(), '@');
        QVERIFY(input->userPopup());
        QCOMPARE(input->users()->popup()->currentIndex().row(), 0);
        // These keys are sent to the box itself, which must not emit its own signals for them. As
        // the keys table shows, Return with text would otherwise submit, and Up on an empty box
        // would report pressedUpWithNoContent.
        QTest::keyClick(input.data(), Qt::Key_Escape);
        QTest::keyClick(input.data(), Qt::Key_Return);
        input->clear();
        QTest::keyClick(input.data(), Qt::Key_Up);
        QCOMPARE(esc.count(), 0);
        QCOMPARE(up.count(), 0);
        QCOMPARE(sub.count(), 0);

        input->setPlainText("@");
        input->moveCursor(QTextCursor::End);
        // Removes the '@' set by code so that the next one is typed and opens the list, leaving
        // exactly one '@' for the final text check.
        QTest::keyClick(input.data(), Qt::Key_Backspace);
        QTest::keyClick(input.data(), '@');
        QVERIFY(input->userPopup());
        QAbstractItemView* popup = input->users()->popup();
        const auto chord = [&](char key, Qt::KeyboardModifiers mods) {
            QTest::keyClick(input.data(), key, mods);
            QCoreApplication::processEvents();
            return popup->currentIndex().row();
        };
        // The current row goes 0, 1, 2, 1, stays at 1 for Ctrl+Shift+N, which is not a list chord,
        // and returns to 0.
        QCOMPARE(chord('n', Qt::ControlModifier), 1);
        QCOMPARE(chord('j', Qt::ControlModifier), 2);
        QCOMPARE(chord('p', Qt::ControlModifier), 1);
        QCOMPARE(chord('n', Qt::ControlModifier | Qt::ShiftModifier), 1);
        QCOMPARE(chord('k', Qt::ControlModifier), 0);
        QCOMPARE(input->toPlainText(), QStringLiteral("@"));
    }

    void emojiPopup()
    {
        bind();
        // The space matters: a colon at the start of a word opens the list, while the one in "hi:"
        // below does not.
        QTest::keyClicks(input.data(), "hi :");
        QVERIFY(input->emojiPopup());
        QTest::keyClicks(input.data(), "smi");
        QVERIFY(input->emojiPopup());
        QCOMPARE(input->emoji()->completionCount(), 2);
        QTest::keyClick(input.data(), ':');
        QVERIFY(!input->emojiPopup());

        input->clear();
        QTest::keyClicks(input.data(), "hi:");
        QVERIFY(!input->emojiPopup());

        // Tab inside a ":name" token opens the list again, inserting nothing.
        input->clear();
        QTest::keyClicks(input.data(), "x :su");
        // Hidden by hand so that only the Tab press can account for the list showing again.
        input->emoji()->popup()->hide();
        QTest::keyClick(input.data(), Qt::Key_Tab);
        QVERIFY(input->emojiPopup());
        QCOMPARE(input->emoji()->completionCount(), 1);
        QCOMPARE(input->toPlainText(), QStringLiteral("x :su"));

        // Choosing a row replaces the word and closes the name, in one undo step.
        input->clear();
        QTest::keyClicks(input.data(), "a :smir");
        QVERIFY(input->emojiPopup());
        // Sent to the pop-up, since that is where the completer takes a choice. The typed ":smir"
        // becomes ":smirk:".
        QTest::keyClick(input->emoji()->popup(), Qt::Key_Return);
        QCOMPARE(input->toPlainText(), QStringLiteral("a :smirk:"));
        input->undo();
        QCOMPARE(input->toPlainText(), QStringLiteral("a :smir"));
    }

    // Up to 29 characters after '@' keep the list; the 30th hides it.
    void mentionLength()
    {
        bind();
        QTest::keyClick(input.data(), '@');
        QVERIFY(input->userPopup());
        // 25 letters plus "#1234" make 30 characters, so left(29) ends in "#123" and at(29) is the
        // last '4'. The '@' is not counted.
        const QString name = LongName + "#1234";
        QTest::keyClicks(input.data(), name.left(29));
        QTRY_COMPARE(input->userModel()->filterString(), name.left(29));
        QTRY_COMPARE(input->userModel()->rowCount(), 1);
        // Leaves time for a late update to hide the list before checking that it is still there.
        QTest::qWait(50);
        QVERIFY(input->userPopup());
        QTest::keyClick(input.data(), name.at(29).toLatin1());
        QVERIFY(!input->userPopup());
    }

    void chooseUser()
    {
        bind();
        QTest::keyClicks(input.data(), "hey @an");
        // Filtering finishes asynchronously, so wait until "an" has narrowed the list to ann
        // before choosing.
        QTRY_COMPARE(input->userModel()->rowCount(), 1);
        QTRY_VERIFY(input->userPopup());
        QCOMPARE(input->users()->popup()->width(),
            260 + input->users()->popup()->verticalScrollBar()->sizeHint().width());
        QTest::keyClick(input->users()->popup(), Qt::Key_Return);
        // The whole "@an" is replaced by the full tag and a trailing space, and a single undo
        // brings back what was typed.
        QCOMPARE(input->toPlainText(), QStringLiteral("hey @ann#0042 "));
        QVERIFY(!input->userPopup());
        input->undo();
        QCOMPARE(input->toPlainText(), QStringLiteral("hey @an"));
    }

    // Data arriving for a typed filter shows the list.
    void listShowsWhenRowsArrive()
    {
        bind();
        QTest::keyClicks(input.data(), "@bo");
        QTRY_VERIFY(input->userPopup());
        QCOMPARE(input->users()->popup()->currentIndex().data(Qt::EditRole).toString(), QStringLiteral("bob#1234"));
    }

    void privateChannelNeverLists()
    {
        bind(Dm);
        QTest::keyClicks(input.data(), "@b");
        // No signal tells that nothing will happen, so a short fixed wait gives unwanted rows a
        // chance to appear. Bob belongs to this channel and matches "b", so the empty list is not
        // for want of a match.
        QTest::qWait(50);
        QVERIFY(!input->userPopup());
        QCOMPARE(input->userModel()->rowCount(), 0);
    }

    // "emitted" is 1 even with two files, as the signal is sent once per paste. A file URL whose
    // path does not exist does not count as uploadable, so that row falls back to inserting the
    // text.
    void paste_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<bool>("image");
        QTest::addColumn<int>("emitted");
        QTest::addColumn<QString>("after");
        QTest::newRow("second url is a file")
            << QStringList{"https://example.com/a", "FILE", "FILE"} << false << 1 << "";
        QTest::newRow("no file") << QStringList{"https://example.com/a", "file:///nonexistent/x"} << false << 0
                                 << "text";
        QTest::newRow("image") << QStringList() << true << 1 << "";
        QTest::newRow("text only") << QStringList() << false << 0 << "text";
    }

    void paste()
    {
        QFETCH(QStringList, urls);
        QFETCH(bool, image);
        QFETCH(int, emitted);
        QFETCH(QString, after);
        QTemporaryFile file;
        // The file must be open before fileName gives a path, and the object must outlive the
        // insertion because its destructor removes the file.
        QVERIFY(file.open());
        QMimeData mime;
        QList<QUrl> list;
        for (const QString& u : urls)
            list << (u == "FILE" ? QUrl::fromLocalFile(file.fileName()) : QUrl(u));
        if (!list.isEmpty())
            mime.setUrls(list);
        if (image)
            mime.setImageData(QImage(4, 4, QImage::Format_RGB32));
        // Every payload carries text as well, so the final content shows which way the paste went:
        // "text" if inserted, empty if handed over as an upload.
        mime.setText("text");
        QCOMPARE(input->canInsertFromMimeData(&mime), true);
        QSignalSpy spy(input.data(), &DisChatInputTextEdit::pastingWithUploadableMimeData);
        input->insertFromMimeData(&mime);
        QCOMPARE(spy.count(), emitted);
        QCOMPARE(input->toPlainText(), after);
    }

    void slowMode()
    {
        bind(Slow);
        QVERIFY(!input->isEnabled());
        QVERIFY(input->toPlainText().isEmpty());
        QCOMPARE(input->placeholderText(),
            QStringLiteral("This channel is rate limited. Moxtrel does not yet support rate limiting."));
        // The document is empty, so these pixels show that the placeholder is painted although the
        // box is disabled.
        QVERIFY(inkedPixels(input->viewport()) > 100);

        // The same params again evaluate nothing.
        input->setEnabled(true);
        // The box was just enabled by hand; had this call checked the channel again, it would be
        // disabled once more.
        input->setParams(Own, Slow);
        QVERIFY(input->isEnabled());

        // The owner is exempt; so is a box editing an existing message.
        input->setParams(Own, OwnedSlow);
        QVERIFY(input->isEnabled());
        QVERIFY(input->placeholderText().isEmpty());
        // Locks the box again first, so that the edit flag alone accounts for it being enabled
        // afterwards.
        input->setParams(Own, Slow);
        QVERIFY(!input->isEnabled());
        input->setEditsExistingMessage(true);
        QVERIFY(input->isEnabled());
    }

    // Slow mode starting while a draft is typed keeps the draft for later.
    void slowModeKeepsDraft()
    {
        bind(Text);
        QTest::keyClicks(input.data(), "draft");
        // Moves from position 5 to 4, so the later check proves that the cursor is restored along
        // with the text, not merely put at the end.
        input->moveCursor(QTextCursor::Left);
        setRateLimit(*store, Text, 5);
        QVERIFY(!input->isEnabled());
        QVERIFY(input->toPlainText().isEmpty());
        setRateLimit(*store, Text, 0);
        QVERIFY(input->isEnabled());
        QCOMPARE(input->toPlainText(), QStringLiteral("draft"));
        QCOMPARE(input->textCursor().position(), 4);

        // Not carried into another channel.
        setRateLimit(*store, Text, 5);
        input->setParams(Own, Dm);
        QVERIFY(input->toPlainText().isEmpty());
        // The store is shared, so the limit is lifted again for later tests that bind Text.
        setRateLimit(*store, Text, 0);
    }

    void guildEmojiChangeRenewsModel()
    {
        bind();
        // Kept only to compare addresses, since the model may be gone after the change. The box is
        // bound to Guild, so news about OwnedGuild must leave the model in place.
        QAbstractItemModel* before = input->emoji()->model();
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::GuildEmojisChanged, OwnedGuild));
        QCOMPARE(input->emoji()->model(), before);
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::GuildEmojisChanged, Guild));
        QVERIFY(input->emoji()->model() != before);
    }

    void quickEditFrame()
    {
        bind();
        const QColor frame(0xcc, 0x55, 0x55);
        input->setHintMode(DisChatInputTextEdit::QuickEditHint);
        QCOMPARE(input->hintMode(), DisChatInputTextEdit::QuickEditHint);
        // The viewport is grabbed rather than the whole widget, so the corner and the middle of
        // the right edge are where the frame itself is drawn.
        QImage img = input->viewport()->grab().toImage();
        QCOMPARE(img.pixelColor(0, 0), frame);
        QCOMPARE(img.pixelColor(img.width() - 1, img.height() / 2), frame);
        input->setHintMode(DisChatInputTextEdit::NoHint);
        img = input->viewport()->grab().toImage();
        QVERIFY(img.pixelColor(0, 0) != frame);
    }
};

MOX_TEST_MAIN(TestDisChatInput)

} // namespace
} // namespace tst_dischatinput

#include "tst_dischatinput.moc"
