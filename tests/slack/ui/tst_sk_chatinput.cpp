// The Slack chat input on the fixture workspace of SkTestWorld: the markup
// writer, the mention and emoji pop-ups and their models, permissions, keys,
// tokens, loading markup and pasting.
#include "slack/ui/SkChatTextInput.h"
#include "slack/ui/SkEmojiCompl.h"
#include "slack/ui/SkMultiCompl.h"
#include "support/SkJsonFixtures.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"
#include "support/WaitUntil.h"

#include "core/gui/MoxSettings.h"
#include "core/SharedImage.h"
#include "slack/model/SkCache.h"
#include "slack/model/SkObs.h"
#include "slack/session/SkSessionHooks.h"
#include "slack/ui/SkEmojiRepair.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtGui/QPainter>
#include <QtTest/QSignalSpy>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include "support/TestMain.h"
#include <functional>
#include <memory>

namespace tst_sk_chatinput {
namespace {

using SkChatTextInputImpl::TotemRange;

namespace {

// Shorthand for the fixture's ids, so that the data rows can say id("U1") where an SkId is needed.
SkId id(const char* text)
{
    return SkId::literal(text);
}

// Used as the thread place in permissions(): with channel C1 it makes a box bound to a thread
// instead of to the channel itself.
const SkTs Thread = SkTs::fromSecsSinceEpoch(1700000000, 1);
// Used twice: the emoji.list answer names it for "party", and customEmojiRows() delivers an image
// under it. Both must be the same text, or the delivered image belongs to no row.
const char PartyUrl[] = "https://e.example/party.png";

// Some pixel of the square at the row's start matches.
bool squareHas(const QImage& img, int side, const std::function<bool(const QColor&)>& match)
{
    // The scan assumes an image at least side pixels wide and high. Callers pass the icon size,
    // which has to stay within the 200 pixels that paintRow() makes.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            if (match(img.pixelColor(x, y)))
                return true;
    return false;
}

// The white that paintRow() fills in has blue 255 and fails the last test, so a row whose icon is
// not drawn yet cannot pass for a yellow emoji.
bool yellowish(const QColor& c)
{
    return c.red() > 200 && c.green() > 150 && c.blue() < 120;
}

// Draws one row through the delegate alone, without showing the view. The view only lends its font
// and palette through initFrom(), and the row fills the whole image, so its icon square starts at
// 0,0.
QImage paintRow(QStyledItemDelegate* delegate, QWidget* view, const QModelIndex& index, int height)
{
    QImage img(200, height, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QStyleOptionViewItem opt;
    opt.initFrom(view);
    opt.rect = img.rect();
    QPainter p(&img);
    delegate->paint(&p, opt, index);
    return img;
}

// The box under test, with the paste hooks made callable and its pop-up parts reachable. The parts
// are looked up among the box's children at each call, so nothing here has to be kept up to date.
class Input : public SkChatTextInput {
public:
    using SkChatTextInput::canInsertFromMimeData;
    using SkChatTextInput::insertFromMimeData;

    // The two completers have the same type and are told apart by object name only. Renaming one
    // in the widget makes the lookup return null, and the pop-up checks below would then
    // dereference it.
    QCompleter* mentions() const { return findChild<QCompleter*>(QStringLiteral("mentionCompleter")); }
    QCompleter* emoji() const { return findChild<QCompleter*>(QStringLiteral("emojiCompleter")); }
    SkMultiComplModel* mentionModel() const { return findChild<SkMultiComplModel*>(); }
    bool mentionPopup() const { return mentions()->popup()->isVisible(); }
    bool emojiPopup() const { return emoji()->popup()->isVisible(); }
};

// Keys the box leaves to its owner end up here.
class Parent : public QWidget {
public:
    // Keys in the order they arrived. Tests compare the whole list, so a key that the box should
    // have kept shows up as an extra entry.
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        // keyClick() with a modifier also sends a press of the modifier key itself. Without this
        // filter Ctrl+C would be recorded as Control and then C.
        if (e->key() != Qt::Key_Control && e->key() != Qt::Key_Shift)
            keys << e->key();
    }
};

// The fixture's general channel and another, as a search answers them.
const QByteArray General = skChanJson("C1", "general", false, R"(,"is_member":true,"is_general":true)");
// Sent after General in the answer, so the "channels by prefix" row can tell sorting from plain
// answer order.
const QByteArray DevHelp = skChanJson("C9", "dev-help", false, R"(,"is_member":true)");

// Flattens a model into one string, such as "dev-help general", so that the content and order of
// the rows are checked by a single comparison. An empty model gives an empty string.
QString rowsOf(const QAbstractItemModel* m)
{
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, 0).data().toString();
    return out.join(' ');
}

// Builds the body of a user search answer, without the enclosing braces. {{"U2", "Bob"}} gives
// "ok":true,"results":[{"id":"U2","profile":{"display_name":"Bob"}}]. Names go in unescaped, so
// they must not hold quotes or backslashes.
QByteArray usersAnswer(const QList<std::pair<const char*, const char*>>& users)
{
    QByteArray out = R"("ok":true,"results":[)";
    for (int i = 0; i < users.size(); ++i) {
        // The comma goes before each entry but the first, so an empty list still gives a valid
        // "results":[].
        out += QByteArray(i ? "," : "") + R"({"id":")" + users[i].first + R"(","profile":{"display_name":")"
            + users[i].second + R"("}})";
    }
    return out + "]";
}

} // namespace

} // namespace
} // namespace tst_sk_chatinput

// Lets the token list travel through a QVariant, as QTest data columns do. The macro has to stand
// at global scope and before the first use of the type as a column, which is why the namespaces
// are closed above and opened again below.
Q_DECLARE_METATYPE(QVector<SkChatTextInputImpl::TotemRange>)

namespace tst_sk_chatinput {
namespace {

// QtTest runs the slots in the order they are declared: initTestCase() once, then each test with
// its data rows, with cleanup() after each row, and cleanupTestCase() last. The test world and the
// fixture workspace are set up once and shared, so an answer set on the fake by one test stays
// until another replaces it. Boxes are made anew by makeBox().
class TestSkChatInput : public QObject {
    Q_OBJECT
    SkTestWorld tw;
    // The fixture workspace, filled in by initTestCase(). Tests that want a box without a
    // workspace pass 0 instead.
    SkWorld w = 0;
    // g_preferences points at this member for the whole run, so a test changes a setting here and
    // cleanup() has to put it back.
    MoxPreferences prefs;
    // Owns the box through Qt's parent and child relation. Resetting it deletes both.
    std::unique_ptr<Parent> parent;
    // Not owning; valid from makeBox() until cleanup().
    Input* box = nullptr;

    // A shown, focused box bound to (w, chan, thread) in a parent that
    // records the keys passed on.
    void makeBox(SkWorld world, SkId chan = id("C1"), SkTs thread = SkTs())
    {
        // A second call within one test also deletes the earlier box, so pointers and spies on it
        // must not be used afterwards.
        parent.reset(new Parent);
        auto* layout = new QVBoxLayout(parent.get());
        box = new Input;
        layout->addWidget(box);
        // Bound before it is shown, so the first key already meets the right world, channel and
        // permissions.
        box->setParams(world, chan, thread, SkChatTextInput::AllOptions);
        // Room above the box for a pop-up.
        parent->setGeometry(40, 300, 500, 200);
        parent->show();
        parent->activateWindow();
        box->setFocus();
        // Keyboard focus takes effect only in the active window, so typing must not begin before
        // this.
        QVERIFY(QTest::qWaitForWindowActive(parent.get()));
    }
    // Types "@query" and waits for the pop-up to show the answer.
    void typeAndWaitForMentions(const QString& text)
    {
        // The rows come from the fake server through the event loop, so the pop-up is not open yet
        // when keyClicks() returns. The answer has to be set before this call. A "#query" works in
        // the same way.
        QTest::keyClicks(box, text);
        QVERIFY(moxWaitUntil([&] { return box->mentionPopup(); }));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before any widget exists, so that the checks on widths and row heights measure with
        // one known font.
        TestFont::useAsApplicationFont();
        const QString path = MoxTwemojiImages::tryFindTwemojiDbFilePath();
        QVERIFY2(!path.isEmpty(), "twemoji.moxdb was not generated in this build (emoji packages missing)");
        // A plain global pointer that this class owns; cleanupTestCase() deletes it.
        g_twemojiImages = new MoxTwemojiImages(path);
        g_preferences = &prefs;
        // As the plug-in does: the read model names an alias's standard emoji.
        SkSessionHooks::setColonEmojiFns(
            [](const QChar* name, int length, int mode, int tone) {
                // The hook hands the mode over as a plain int, so it is cast back to the enum
                // here.
                return Sk::repairColonUnicodeEmoji(name, length, Sk::ColonHyphensMode(mode), tone);
            },
            Sk::getUnicodeStringForSkinTone);
        QVERIFY(tw.start());
        // Two custom emoji: "party" has an image of its own and "grin2" stands for the standard
        // "smile". The route is registered before the world is added, so that it is there when the
        // workspace asks for its emoji.
        tw.rig.slack.web.route("POST", "/api/emoji.list",
            LoopbackSlack::ok(R"("emoji":{"party":")" + QByteArray(PartyUrl) + R"(","grin2":"alias:smile"})"));
        w = tw.addFixtureWorld();
        QVERIFY(w);
        // The list arrives after addFixtureWorld() has returned, and the cache may still be null
        // at first. customEmojiRows() counts on exactly these two entries.
        QVERIFY(tw.rig.waitUntil([&] {
            const SkCacheRef c = Sk::getWorldCache(w);
            return c && c->customEmojis().size() == 2;
        }));
    }
    // Runs after each test and each data row, failed ones too, so a box never outlives its test
    // and the code block setting does not leak into the next one.
    void cleanup()
    {
        parent.reset();
        box = nullptr;
        prefs.return_creates_new_line_in_code_blocks = false;
    }
    // The hooks and the images are taken away only after the manager has stopped, so that no
    // running session finds them gone. The globals are set back to null because what they pointed
    // to goes away with this object.
    void cleanupTestCase()
    {
        g_preferences = nullptr;
        tw.stopManager();
        SkSessionHooks::setColonEmojiFns(nullptr, nullptr);
        delete g_twemojiImages;
        g_twemojiImages = nullptr;
    }

    // The writer turns plain text and token ranges into Slack markup. Token kinds in these rows
    // are 0 for a user, 1 for a channel and 2 for a broadcast, whose last number is 1 for here, 2
    // for channel and 3 for everyone.
    void writer_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QVector<TotemRange>>("tokens");
        QTest::addColumn<QString>("expected");
        // The end is exclusive: in "hi @Ada " the "@" stands at 3 and the last "a" at 6, which
        // gives 3 to 7.
        const TotemRange ada{3, 7, 0, id("U1"), 0};
        QTest::newRow("escapes") << "a&b <c>" << QVector<TotemRange>{} << "a&amp;b &lt;c&gt;";
        QTest::newRow("user") << "hi @Ada " << QVector<TotemRange>{ada} << "hi <@U1> ";
        // The tokens are passed last one first, yet the output follows the text. The caller need
        // not sort them. The "&" between two tokens is still escaped.
        QTest::newRow("text order") << "hi @Ada in #general & @here"
                                    << QVector<TotemRange>{{22, 27, 2, SkId(), 1}, {11, 19, 1, id("C1"), 0}, ada}
                                    << "hi <@U1> in <#C1> &amp; <!here>";
        QTest::newRow("specials") << "@channel @everyone"
                                  << QVector<TotemRange>{{0, 8, 2, SkId(), 2}, {9, 18, 2, SkId(), 3}}
                                  << "<!channel> <!everyone>";
        // A user token without an id gives neither "<@>" nor the typed "@x".
        QTest::newRow("null id writes nothing") << "@x" << QVector<TotemRange>{{0, 2, 0, SkId(), 0}} << "";
        // A known name becomes its character, while an unknown one stays as typed, colons
        // included.
        QTest::newRow("emoji") << ":thumbsup: :nosuch:" << QVector<TotemRange>{} << QStringLiteral("👍 :nosuch:");
        // The same name twice: literal between backticks, converted right after them.
        QTest::newRow("code span") << "`:smile:` :smile:" << QVector<TotemRange>{} << QStringLiteral("`:smile:` 😄");
        QTest::newRow("code block") << "```\n:smile:\n```" << QVector<TotemRange>{} << "```\n:smile:\n```";
        // A backtick directly after a letter does not open a code span, so the name is converted
        // and both backticks stay.
        QTest::newRow("backtick in a word is no code")
            << "a`:smile:`" << QVector<TotemRange>{} << QStringLiteral("a`😄`");
        // One bad range empties the whole result. The token runs to 5 in a text of length 2, and
        // even the "h" before it is not written.
        QTest::newRow("outside the text") << "hi" << QVector<TotemRange>{{1, 5, 0, id("U1"), 0}} << "";
        // Ranges 3 to 7 and 5 to 7 share two characters. The "hi " in front is dropped too, as the
        // writer refuses the text as a whole.
        QTest::newRow("overlapping") << "hi @Ada" << QVector<TotemRange>{ada, {5, 7, 0, id("U2"), 0}} << "";
    }
    void writer()
    {
        QFETCH(QString, plain);
        QFETCH(QVector<TotemRange>, tokens);
        QFETCH(QString, expected);
        QCOMPARE(SkChatTextInputImpl::writeMarkup(plain, tokens), expected);
    }

    // Each text is searched backwards from its end, where the caret would be. A kind of 0 means no
    // mention, 1 a user after "@" and 2 a channel after "#". The last two columns hold the query
    // without its sign.
    void triggers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("mentionKind");
        QTest::addColumn<QString>("mention");
        QTest::addColumn<QString>("emoji");
        // The longest mention query that is still found; the row after it adds one letter and
        // finds nothing.
        const QString a29(29, QLatin1Char('a'));
        // The same kind of limit for emoji names: 19 characters are found and 20 are not.
        const QString e19(19, QLatin1Char('e'));
        QTest::newRow("@ + 29") << "@" + a29 << 1 << a29 << "";
        QTest::newRow("@ + 30") << "@" + a29 + "a" << 0 << ""
                                << "";
        // A user query may hold a blank, so that a full name can be typed. The next row shows that
        // a channel query may not.
        QTest::newRow("first and last name") << "hi @anna sm" << 1 << "anna sm"
                                             << "";
        QTest::newRow("# stops at a blank") << "#dev x" << 0 << ""
                                            << "";
        QTest::newRow("#") << "see #dev" << 2 << "dev"
                           << "";
        // The colon ends the search for "@" but starts an emoji name of its own, so one text can
        // fail as a mention and still give the query "b".
        QTest::newRow("colon stops a mention") << "@a:b" << 0 << ""
                                               << "b";
        QTest::newRow(": + 19") << ":" + e19 << 0 << "" << e19;
        QTest::newRow(": + 20") << ":" + e19 + "e" << 0 << ""
                                << "";
        QTest::newRow("name characters") << "x :+1_a-b" << 0 << ""
                                         << "+1_a-b";
        QTest::newRow("no colon") << "smile" << 0 << ""
                                  << "";
    }
    void triggers()
    {
        QFETCH(QString, text);
        QFETCH(int, mentionKind);
        QFETCH(QString, mention);
        QFETCH(QString, emoji);
        // The start is the index just after the sign: in "see #dev" the "#" is at 4 and the start
        // is 5, so mid(5) gives "dev". It is only looked at when a kind was found.
        const auto m = SkChatTextInputImpl::tryFindMentionBackwards(text, text.size());
        QCOMPARE(m.kind, mentionKind);
        if (m.kind)
            QCOMPARE(text.mid(m.start), mention);
        // Negative when there is no name to complete. Otherwise it is the index after the colon,
        // as in "x :+1_a-b", where it is 3.
        const int e = SkChatTextInputImpl::tryFindEmojiNameBackwards(text, text.size());
        QCOMPARE(e < 0 ? QString() : text.mid(e), emoji);
    }

    // Rows answered through the world's name searches.
    void mentionModel_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("options");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("rows");
        // Everyone is placed after Bob, Eve and Cy, with ezra behind it. Names starting with "e"
        // then move up without changing their order among themselves, whatever their case, which
        // gives Eve, everyone, ezra and then Bob, Cy. Here and channel do not match "e" and are
        // left out.
        QTest::newRow("specials after three users, then by prefix")
            << "e" << 7 << usersAnswer({{"U2", "Bob"}, {"U3", "Eve"}, {"U4", "Cy"}, {"U6", "ezra"}})
            << "Eve everyone ezra Bob Cy";
        // The number is a set of flags for the broadcasts offered. 1 allows here, 0 in the next
        // row allows none, and 7 above includes everyone.
        QTest::newRow("here alone") << "h" << 1 << usersAnswer({}) << "here";
        QTest::newRow("nothing") << "h" << 0 << usersAnswer({}) << "";
        // The leading "#" only tells the test to search channels and is cut off before the query.
        // General does not match "dev" but stays in the list, after the one that does.
        QTest::newRow("channels by prefix")
            << "#dev" << 0 << R"("ok":true,"results":[)" + General + ',' + DevHelp + ']' << "dev-help general";
    }
    void mentionModel()
    {
        QFETCH(QString, query);
        QFETCH(int, options);
        QFETCH(QByteArray, answer);
        QFETCH(QString, rows);
        const bool chans = query.startsWith('#');
        // User and channel searches are separate requests on the fake, and the answer has to be in
        // place before the query is sent.
        tw.rig.slack.setFlannelAnswer(chans ? "channel_query_request" : "user_query_request", answer);
        SkMultiComplModel model;
        model.setWorld(w);
        QSignalSpy ready(&model, &SkMultiComplModel::resultsReady);
        if (chans)
            model.queryChanName(query.mid(1));
        else
            model.queryUserName(query, SkMultiComplModel::UserNameOptions(options));
        // wait() only counts a signal that comes after it is called, so the results must arrive
        // through the event loop and not within the query call. It is also emitted when the answer
        // leaves no rows.
        QVERIFY(ready.wait());
        QCOMPARE(rowsOf(&model), rows);
        // Rows just outside either end give a null id instead of reading past the list, and an
        // unknown id gives -1.
        QCOMPARE(model.rowToId(-1), SkId());
        QCOMPARE(model.rowToId(model.rowCount()), SkId());
        QCOMPARE(model.idToRow(id("U99")), -1);
        // Row 1 is "everyone" in "Eve everyone ezra Bob Cy". Row types are numbered differently
        // from token kinds: a broadcast is 3 here but 2 in a token, and a user is 1 here but 0
        // there.
        if (!chans && options == 7) {
            QCOMPARE(model.rowType(1), 3);
            QCOMPARE(model.rowToShoutType(1), 3);
            QCOMPARE(model.idToRow(id("U6")), 2);
        }
        model.clearCurrentResults();
        QCOMPARE(model.rowCount(), 0);
    }

    // The done-when: a completed mention, a channel, an emoji and code.
    void typedTextBecomesMarkup()
    {
        makeBox(w);
        tw.rig.slack.setFlannelAnswer("user_query_request", usersAnswer({{"U1", "Ada"}, {"U2", "Bob"}}));
        typeAndWaitForMentions(QStringLiteral("hi @ad"));
        // Above the line, 30 average characters wide.
        QWidget* popup = box->mentions()->popup();
        // cursorRect() is in viewport coordinates while the pop-up's geometry is in screen
        // coordinates, so the corner is mapped before the two are compared.
        const QRect caret(box->viewport()->mapToGlobal(box->cursorRect().topLeft()), box->cursorRect().size());
        QVERIFY(popup->geometry().bottom() <= caret.top());
        QCOMPARE(popup->width(), 30 * box->fontMetrics().averageCharWidth());
        QCOMPARE(box->mentionModel()->rowType(0), 1);
        // Sent to the pop-up and not to the box, since the completer listens there. Choosing a row
        // replaces the typed "@ad" with the full name and adds a blank.
        QTest::keyClick(popup, Qt::Key_Return);
        QCOMPARE(box->toPlainText(), QStringLiteral("hi @Ada "));
        QVERIFY(!box->mentionPopup());

        tw.rig.slack.setFlannelAnswer("channel_query_request", R"("ok":true,"results":[)" + General + ']');
        typeAndWaitForMentions(QStringLiteral("#gen"));
        QTest::keyClick(box->mentions()->popup(), Qt::Key_Tab);
        QCOMPARE(box->toPlainText(), QStringLiteral("hi @Ada #general "));

        // No waiting here, unlike for mentions: the standard emoji names are held locally, so the
        // pop-up opens while the keys are typed.
        QTest::keyClicks(box, QStringLiteral(":thumbsu"));
        QVERIFY(box->emojiPopup());
        QCOMPARE(box->emoji()->popup()->currentIndex().data(Qt::EditRole).toString(), QStringLiteral("thumbsup"));
        QTest::keyClick(box->emoji()->popup(), Qt::Key_Return);
        QTest::keyClicks(box, QStringLiteral("& `:smile:`"));
        QCOMPARE(box->toPlainText(), QStringLiteral("hi @Ada #general :thumbsup: & `:smile:`"));
        // Only the user and the channel are tokens. The emoji stays plain text in the box and is
        // converted when the markup is written.
        QCOMPARE(box->tokens().size(), 2);
        QCOMPARE(box->dehumanizedPlainText(), QStringLiteral("hi <@U1> <#C1> 👍 &amp; `:smile:`"));

        // Typing inside a token drops it; the text is written as typed.
        QTextCursor c = box->textCursor();
        // Between "A" and "d" of "@Ada", which covers 3 to 7. The typed letter makes it "@Axda".
        c.setPosition(5);
        box->setTextCursor(c);
        QTest::keyClick(box, Qt::Key_X);
        // The edit does not check the tokens at once but starts a timer. Firing it by its id
        // avoids waiting for it.
        QVERIFY(box->tokenTimerId() != 0);
        QVERIFY(fire(box, box->tokenTimerId()));
        // The channel token is kept although the inserted letter moved it by one place, and the
        // markup below still turns exactly "#general" into "<#C1>". Each token has one underline,
        // so one selection is left.
        QCOMPARE(box->tokens().size(), 1);
        QCOMPARE(box->extraSelections().size(), 1);
        QCOMPARE(box->dehumanizedPlainText(), QStringLiteral("hi @Axda <#C1> 👍 &amp; `:smile:`"));
    }

    // Choosing a mention again over the same place replaces its token, and a
    // special row writes its broadcast.
    void specialRowsAndRechoosing()
    {
        makeBox(w);
        QVERIFY(box->everyoneAllowed());
        // With no users in the answer the rows can only be broadcasts, and "he" leaves "here"
        // alone.
        tw.rig.slack.setFlannelAnswer("user_query_request", usersAnswer({}));
        typeAndWaitForMentions(QStringLiteral("@he"));
        QCOMPARE(rowsOf(box->mentionModel()), QStringLiteral("here"));
        QTest::keyClick(box->mentions()->popup(), Qt::Key_Return);
        QCOMPARE(box->toPlainText(), QStringLiteral("@here "));
        QCOMPARE(box->dehumanizedPlainText(), QStringLiteral("<!here> "));
    }

    void keysWithPopupOpen()
    {
        // No world is needed, as the standard emoji names are enough to open a pop-up.
        makeBox(0);
        QSignalSpy submitted(box, &SkChatTextInput::submitted);
        QSignalSpy escaped(box, &SkChatTextInput::pressedEscape);
        QTest::keyClicks(box, QStringLiteral(":thu"));
        QVERIFY(box->emojiPopup());
        // Left to the completer, which watches the pop-up's keys.
        for (const int key : {Qt::Key_Tab, Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(box, Qt::Key(key));
        // Sent to the box itself, these keys pass through to the parent. The box neither submits,
        // nor completes, nor changes its text.
        QCOMPARE(parent->keys, (QList<int>{Qt::Key_Tab, Qt::Key_Return, Qt::Key_Enter}));
        QCOMPARE(box->toPlainText(), QStringLiteral(":thu"));
        QCOMPARE(submitted.count(), 0);

        QAbstractItemView* popup = box->emoji()->popup();
        QCOMPARE(popup->currentIndex().row(), 0);
        // Ctrl+N and Ctrl+J go down, Ctrl+K and Ctrl+P go up. The moves reach the pop-up as posted
        // events, so these are delivered before the row is read: 0 to 2, then 1, then 0.
        QTest::keyClick(box, Qt::Key_N, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_J, Qt::ControlModifier);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(popup->currentIndex().row(), 2);
        QTest::keyClick(box, Qt::Key_K, Qt::ControlModifier);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(popup->currentIndex().row(), 1);
        QTest::keyClick(box, Qt::Key_P, Qt::ControlModifier);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(popup->currentIndex().row(), 0);
        QCOMPARE(box->toPlainText(), QStringLiteral(":thu"));

        // Escape only closes the pop-up here. The box's own escape signal is for an Escape without
        // one.
        QTest::keyClick(popup, Qt::Key_Escape);
        QVERIFY(!box->emojiPopup());
        QCOMPARE(escaped.count(), 0);
        // Closed by Escape, the next letter does not reopen it.
        QTest::keyClick(box, Qt::Key_M);
        QVERIFY(!box->emojiPopup());
        // A typed colon closes an open one.
        QTest::keyClicks(box, QStringLiteral(" :smi"));
        QVERIFY(box->emojiPopup());
        QTest::keyClick(box, Qt::Key_Colon, Qt::NoModifier);
        QVERIFY(!box->emojiPopup());
        QCOMPARE(box->toPlainText(), QStringLiteral(":thum :smi:"));
    }

    void keysWithoutPopup()
    {
        makeBox(w);
        QSignalSpy submitted(box, &SkChatTextInput::submitted);
        QSignalSpy escaped(box, &SkChatTextInput::pressedEscape);
        QSignalSpy up(box, &SkChatTextInput::pressedUpWithNoContent);
        QTest::keyClick(box, Qt::Key_Escape);
        QCOMPARE(escaped.count(), 1);
        QTest::keyClick(box, Qt::Key_Up);
        QCOMPARE(up.count(), 1);
        // Left to the tab: it scrolls and copies its log.
        QTest::keyClick(box, Qt::Key_End);
        QTest::keyClick(box, Qt::Key_PageUp);
        QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        // Tab is eaten, unless told otherwise in an empty box.
        QTest::keyClick(box, Qt::Key_Tab);
        // Escape, Up and the first Tab are missing from the list, which shows that the box
        // consumed them.
        QCOMPARE(parent->keys, (QList<int>{Qt::Key_End, Qt::Key_PageUp, Qt::Key_C}));
        QVERIFY(box->toPlainText().isEmpty());
        // Even with this off, Tab is passed on only while the box is empty. After the "x" below it
        // is swallowed again and not typed.
        box->setEatAllTabInputs(false);
        QTest::keyClick(box, Qt::Key_Tab);
        QCOMPARE(parent->keys.size(), 4);
        QTest::keyClicks(box, QStringLiteral("x"));
        QTest::keyClick(box, Qt::Key_Tab);
        QTest::keyClick(box, Qt::Key_PageDown);
        QTest::keyClick(box, Qt::Key_Up);
        QCOMPARE(parent->keys, (QList<int>{Qt::Key_End, Qt::Key_PageUp, Qt::Key_C, Qt::Key_Tab, Qt::Key_PageDown}));
        QCOMPARE(box->toPlainText(), QStringLiteral("x"));
        // Up signals only from an empty box. With text in it the key is neither signalled nor
        // passed on.
        QCOMPARE(up.count(), 1);
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(submitted.count(), 1);
        QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(submitted.count(), 1);
        // The "x" is still there after the submit: the box only signals, and clearing it is left
        // to whoever handles the signal.
        QCOMPARE(box->toPlainText(), QStringLiteral("x\n"));
    }

    void returnInCodeBlocks()
    {
        // Off by default in these tests; cleanup() switches it back off.
        prefs.return_creates_new_line_in_code_blocks = true;
        makeBox(w);
        QSignalSpy submitted(box, &SkChatTextInput::submitted);
        // An open fence makes Return add a line. Once the second fence closes the block, Return
        // submits again.
        QTest::keyClicks(box, QStringLiteral("```int a;"));
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(submitted.count(), 0);
        QCOMPARE(box->toPlainText(), QStringLiteral("```int a;\n"));
        QTest::keyClicks(box, QStringLiteral("```"));
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(submitted.count(), 1);
    }

    void loadsMarkupWithUserTokens()
    {
        makeBox(w);
        // Only the user mention becomes a token. The channel is loaded as the plain text
        // "#general", so writing the text back below gives "#general" and not "<#C1>".
        box->setUnparsedText(QStringLiteral("hi <@U1> <#C1> :smile: &lt;3"));
        QCOMPARE(box->toPlainText(), QStringLiteral("hi @Ada #general :smile: <3"));
        const QVector<TotemRange> t = box->tokens();
        QCOMPARE(t.size(), 1);
        QCOMPARE(t[0].start, 3);
        QCOMPARE(t[0].end, 7);
        QCOMPARE(t[0].id, id("U1"));
        QCOMPARE(box->extraSelections().size(), 1);
        QCOMPARE(box->extraSelections().first().format.underlineStyle(), QTextCharFormat::SingleUnderline);
        QCOMPARE(box->dehumanizedPlainText(), QStringLiteral("hi <@U1> #general 😄 &lt;3"));
        // Cleared and pasted over, the old token writes nothing.
        box->clear();
        // A range of 3 to 7 kept from the old text would lie outside the five letters of "hello",
        // and the writer gives nothing for such a range. The token must be gone without the token
        // timer being fired.
        box->insertFromMimeData([] {
            auto* m = new QMimeData;
            m->setText(QStringLiteral("hello"));
            return m;
        }());
        QCOMPARE(box->dehumanizedPlainText(), QStringLiteral("hello"));
        QVERIFY(box->tokens().isEmpty());
    }

    // Moving to another world drops the tokens; another channel keeps them.
    void worldChangeResets()
    {
        makeBox(w);
        box->setUnparsedText(QStringLiteral("<@U1>"));
        // Same world, so the id in the token still names the same user.
        box->setParams(w, id("C3"), SkTs(), SkChatTextInput::AllOptions);
        QCOMPARE(box->tokens().size(), 1);
        // An id means nothing in another world. The tokens and their underlines go, but the typed
        // text stays as plain text.
        box->setParams(0, SkId(), SkTs(), SkChatTextInput::AllOptions);
        QVERIFY(box->tokens().isEmpty());
        QVERIFY(box->extraSelections().isEmpty());
        QCOMPARE(box->toPlainText(), QStringLiteral("@Ada"));
        QCOMPARE(box->world(), SkWorld(0));
    }

    void pasting()
    {
        makeBox(w);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("notes.txt"));
        QFile f(path);
        // Creates the file, empty. It has to exist, since a path to a missing file is pasted as
        // text further down.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QSignalSpy files(box, &SkChatTextInput::filePathPasted);
        QSignalSpy images(box, &SkChatTextInput::imagePasted);

        QMimeData file;
        file.setUrls({QUrl::fromLocalFile(path)});
        QVERIFY(box->canInsertFromMimeData(&file));
        box->insertFromMimeData(&file);
        QCOMPARE(files.count(), 1);
        QCOMPARE(files.at(0).at(0).toString(), path);

        QMimeData image;
        QImage red(4, 4, QImage::Format_ARGB32);
        red.fill(Qt::red);
        image.setImageData(red);
        QVERIFY(box->canInsertFromMimeData(&image));
        box->insertFromMimeData(&image);
        QCOMPARE(images.count(), 1);

        // More than one URL is not taken as a file paste, so the text is inserted and no signal
        // follows.
        QMimeData two;
        two.setUrls({QUrl::fromLocalFile(path), QUrl::fromLocalFile(dir.filePath(QStringLiteral("b")))});
        two.setText(QStringLiteral("two"));
        box->insertFromMimeData(&two);
        QCOMPARE(box->toPlainText(), QStringLiteral("two"));
        QMimeData missing;
        missing.setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone")))});
        missing.setText(QStringLiteral(" gone"));
        box->insertFromMimeData(&missing);
        QCOMPARE(files.count(), 1);
        QCOMPARE(box->toPlainText(), QStringLiteral("two gone"));

        // With file pasting off the same data falls back to text: the file comes in as its URL,
        // and the image, which has no text, adds nothing.
        box->setAllowFilePasting(false);
        box->insertFromMimeData(&file);
        box->insertFromMimeData(&image);
        QCOMPARE(files.count(), 1);
        QCOMPARE(images.count(), 1);
        QCOMPARE(box->toPlainText(), "two gone" + QUrl::fromLocalFile(path).toString());
    }

    void editingFrame()
    {
        makeBox(w);
        box->setModeIndicator(SkChatTextInput::EditingIndicator);
        const QImage framed = box->viewport()->grab().toImage();
        // The middle of the left edge and the middle of the top edge, both away from the corners,
        // must have the frame's colour.
        QCOMPARE(framed.pixelColor(0, framed.height() / 2), QColor(0xcc, 0x55, 0x55));
        QCOMPARE(framed.pixelColor(framed.width() / 2, 0), QColor(0xcc, 0x55, 0x55));
        // A scroll repaints part of the viewport: the whole frame follows.
        for (int i = 0; i < 40; ++i)
            QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
        QCoreApplication::processEvents();
        QCOMPARE(box->frameTimerId(), 0);
        // A partial paint after the scroll value moved (the box's own scroll
        // held back, so that no full repaint comes between).
        box->verticalScrollBar()->blockSignals(true);
        box->verticalScrollBar()->setValue(0);
        box->verticalScrollBar()->blockSignals(false);
        box->viewport()->repaint(QRect(0, 0, 10, 10));
        QVERIFY(box->frameTimerId() != 0);
        QVERIFY(fire(box, box->frameTimerId()));
        // The timer runs once and clears its id, so a finished repaint does not lead to another.
        QCOMPARE(box->frameTimerId(), 0);
        box->setModeIndicator(SkChatTextInput::NoIndicator);
        const QImage plain = box->viewport()->grab().toImage();
        QVERIFY(plain.pixelColor(0, plain.height() / 2) != QColor(0xcc, 0x55, 0x55));
    }

    // Without a world the emoji rows still show their standard images; the
    // visuals live only while shown.
    void emojiRowsWithoutWorld()
    {
        makeBox(0);
        QTest::keyClicks(box, QStringLiteral(":thumbsu"));
        QVERIFY(box->emojiPopup());
        auto* view = qobject_cast<QListView*>(box->emoji()->popup());
        auto* delegate = qobject_cast<SkEmojiComplItemDelegate*>(view->itemDelegate());
        QVERIFY(delegate);
        const int icon = delegate->iconSize();
        QCOMPARE(icon % 2, 0);
        // One and a half line heights, rounded and then brought up to an even number. A height of
        // 15 gives 22.5, then 23, then 24; a height of 14 gives 21, then 22.
        QCOMPARE(icon, (int(std::lround(view->fontMetrics().height() * 1.5)) + 1) / 2 * 2);
        const QModelIndex first = view->model()->index(0, 0);
        QCOMPARE(first.data(Qt::EditRole).toString(), QStringLiteral("thumbsup"));
        // The thumb's yellow in the icon square, once decoded.
        QVERIFY(moxWaitUntil([&] { return squareHas(paintRow(delegate, view, first, icon), icon, yellowish); }));
        QVERIFY(delegate->visualCount() >= 1);

        // Painting has started the prune timer. Pruning while the pop-up is open keeps some
        // visuals and leaves the hide timer running.
        QVERIFY(fire(delegate, delegate->pruneTimerId()));
        QVERIFY(delegate->hideTimerId() != 0);
        QVERIFY(delegate->visualCount() <= 4);
        view->hide();
        // With the pop-up hidden, this timer drops what is left, so a closed pop-up holds no
        // visuals.
        QVERIFY(fire(delegate, delegate->hideTimerId()));
        QCOMPARE(delegate->visualCount(), 0);
    }

    // The workspace's custom emoji follow the standard names; a custom image
    // is drawn from its URL, an alias with the standard image.
    void customEmojiRows()
    {
        SkEmojiComplModel model;
        // Without a world the model has the standard names only. This count is also the index of
        // the first custom row later on.
        const int standard = model.rowCount();
        QCOMPARE(standard, model.standardCount());
        QVERIFY(standard > 1000);
        model.setWorld(w);
        QCOMPARE(model.rowCount(), standard + 2);
        QStringList custom{model.index(standard, 0).data(Qt::EditRole).toString(),
            model.index(standard + 1, 0).data(Qt::EditRole).toString()};
        // The order of the two custom names is not promised, so they are sorted here and looked up
        // by name below.
        custom.sort();
        QCOMPARE(custom, (QStringList{"grin2", "party"}));
        QVERIFY(!model.index(standard + 2, 0).data().isValid());

        QListView view;
        SkEmojiComplItemDelegate delegate;
        // No box is involved, so the delegate is given by hand its view, its model and the world
        // whose custom emoji it draws.
        delegate.setView(&view);
        delegate.setModel(&model);
        delegate.setWorld(w);
        const int icon = delegate.iconSize();
        const int party = model.index(standard, 0).data().toString() == "party" ? standard : standard + 1;
        const int grin = party == standard ? standard + 1 : standard;
        QImage red(icon, icon, QImage::Format_ARGB32_Premultiplied);
        red.fill(Qt::red);
        // The first paint makes the delegate ask for the image. The delivery then has to match it
        // in both URL and size.
        paintRow(&delegate, &view, model.index(party, 0), icon);
        tw.deliverEmojiImage(PartyUrl, icon, SharedImage::createPlain(QPixmap::fromImage(red), {icon, icon}));
        QCOMPARE(paintRow(&delegate, &view, model.index(party, 0), icon).pixelColor(icon / 2, icon / 2),
            QColor(Qt::red));
        // The alias has no image of its own and shows the yellow face of "smile", again only once
        // it is decoded.
        QVERIFY(moxWaitUntil(
            [&] { return squareHas(paintRow(&delegate, &view, model.index(grin, 0), icon), icon, yellowish); }));

        model.setWorld(0);
        QCOMPARE(model.rowCount(), standard);
    }

    void mentionRowsPaintAndPrune()
    {
        makeBox(w);
        tw.rig.slack.setFlannelAnswer("user_query_request", usersAnswer({{"U2", "Bob"}}));
        typeAndWaitForMentions(QStringLiteral("@b"));
        auto* view = qobject_cast<QListView*>(box->mentions()->popup());
        auto* delegate = qobject_cast<SkMultiComplItemDelegate*>(view->itemDelegate());
        QVERIFY(delegate);
        const int h = view->fontMetrics().height();
        // Text height plus a fifth of it above and below, plus 2. The division drops the
        // remainder: a height of 16 gives 16 + 2 * 3 + 2 = 24.
        QCOMPARE(delegate->rowHeight(), h + 2 * (h / 5) + 2);
        QCOMPARE(view->sizeHintForRow(0), delegate->rowHeight());
        // The name is drawn right of the avatar square.
        const QImage shot = view->viewport()->grab().toImage();
        const QRect row = view->visualRect(view->model()->index(0, 0));
        // The background is read from the same row, near its right end where the short name does
        // not reach, so a highlighted row is compared with its own colour.
        const QColor base = shot.pixelColor(row.right() - 2, row.center().y());
        int ink = 0;
        // The avatar square is as wide as the row is high, so the name is looked for in the 60
        // pixels after it.
        for (int x = row.left() + row.height(); x < row.left() + row.height() + 60; ++x)
            for (int y = row.top(); y <= row.bottom(); ++y)
                ink += shot.pixelColor(x, y) != base;
        QVERIFY(ink > 20);
        QCOMPARE(delegate->visualCount(), 1);
        // The row is still on screen, so pruning keeps its visual. Only the drop timer, fired
        // after hiding, removes it.
        QVERIFY(fire(delegate, delegate->pruneTimerId()));
        QCOMPARE(delegate->visualCount(), 1);
        QVERIFY(delegate->dropTimerId() != 0);
        view->hide();
        QVERIFY(fire(delegate, delegate->dropTimerId()));
        QCOMPARE(delegate->visualCount(), 0);
    }

    // Last: its worlds take the fake's current connection, which answers
    // the searches of the tests above.
    void permissions_data()
    {
        // JSON text that takes the place of the fixture's two broadcast settings. The roles column
        // takes the place of its owner flag.
        QTest::addColumn<QByteArray>("prefs");
        QTest::addColumn<QString>("roles");
        QTest::addColumn<QString>("expected");
        // Per place: E everyone, C here and channel, R read-only.
        const QByteArray fixture = R"("who_can_at_everyone":"regular","who_can_at_channel":"ra")";
        const QByteArray strict = R"("who_can_at_everyone":"owner","who_can_at_channel":"admin")";
        // A guest loses both broadcasts in general but keeps C elsewhere. In these tables C
        // appears in general only together with E, and direct messages and threads have neither.
        const char* lenient1 = "general:- random:C lobby:CR multi:C direct:- thread:-";
        const char* lenient2 = "general:EC random:C lobby:CR multi:C direct:- thread:-";
        QTest::newRow("guest") << fixture << R"("is_ultra_restricted":true)" << lenient1;
        QTest::newRow("member") << fixture << "" << lenient2;
        QTest::newRow("admin") << fixture << R"("is_admin":true)" << lenient2;
        QTest::newRow("owner") << fixture << R"("is_owner":true)" << lenient2;
        // The lobby stays read-only for all rows, since that comes from not being a member there
        // and not from the two settings.
        const char* none = "general:- random:- lobby:R multi:- direct:- thread:-";
        QTest::newRow("strict guest") << strict << R"("is_ultra_restricted":true)" << none;
        QTest::newRow("strict member") << strict << "" << none;
        // The admin meets the channel setting but not the owner-only one for everyone, so only
        // general differs from the strict owner's row.
        QTest::newRow("strict admin") << strict << R"("is_admin":true)"
                                      << "general:- random:C lobby:CR multi:C direct:- thread:-";
        QTest::newRow("strict owner") << strict << R"("is_owner":true)"
                                      << "general:EC random:C lobby:CR multi:C direct:- thread:-";
    }
    void permissions()
    {
        QFETCH(QByteArray, prefs);
        QFETCH(QString, roles);
        QFETCH(QString, expected);
        // A team of its own per row: a world of its own beside the fixture's.
        static int team = 1;
        QByteArray hello = SkTestWorld::fixtureHello();
        // These replacements look for the fixture's exact text, and replace() silently does
        // nothing when it is not found. A change to the fixture's spelling or spacing has to be
        // made here too.
        hello.replace(R"("who_can_at_everyone":"regular","who_can_at_channel":"ra")", prefs);
        // An empty role removes the owner flag together with its comma, which leaves a plain
        // member.
        hello.replace(R"("is_owner":true,)", roles.isEmpty() ? QByteArray() : roles.toUtf8() + ',');
        // Adds a public channel that the user has not joined, as the first of the list. It is the
        // only place expected to be read-only.
        hello.replace(R"("channels":[)", R"("channels":[
  {"id":"C4","name":"lobby","is_channel":true,"is_private":false,"is_archived":false,"is_shared":false,
   "is_member":false,"topic":{"value":"","creator":"","last_set":0}},)");
        hello.replace("\"team_id\":\"T1\"", "\"team_id\":\"T" + QByteArray::number(++team) + '"');
        const SkWorld world = tw.addWorld(hello);
        QVERIFY(world);
        const std::pair<const char*, std::pair<SkId, SkTs>> places[] = {{"general", {id("C1"), SkTs()}},
            {"random", {id("C3"), SkTs()}}, {"lobby", {id("C4"), SkTs()}}, {"multi", {id("G1"), SkTs()}},
            {"direct", {id("D1"), SkTs()}}, {"thread", {id("C1"), Thread}}};
        QStringList got;
        for (const auto& place : places) {
            // A new input for each place, never shown, so nothing computed for one place can carry
            // over to the next.
            SkChatTextInput input;
            input.setParams(world, place.second.first, place.second.second, SkChatTextInput::AllOptions);
            QString s;
            s += input.everyoneAllowed() ? "E" : "";
            s += input.channelMentionsAllowed() ? "C" : "";
            // Read-only, the placeholder and the send permission must agree: all three change
            // together.
            if (input.isReadOnly()) {
                s += "R";
                QCOMPARE(input.placeholderText(), QStringLiteral("This account cannot post in this channel."));
                QVERIFY(!input.hasSendPerms());
            } else {
                QVERIFY(input.placeholderText().isEmpty());
                QVERIFY(input.hasSendPerms());
            }
            got << QString::fromLatin1(place.first) + ':' + (s.isEmpty() ? QStringLiteral("-") : s);
        }
        QCOMPARE(got.join(' '), expected);
        // Without the permission option nothing is computed: may post, no specials.
        SkChatTextInput input;
        input.setParams(world, id("C4"), SkTs(), SkChatTextInput::RequireJoinToPost);
        QVERIFY(!input.isReadOnly());
        QVERIFY(!input.everyoneAllowed() && !input.channelMentionsAllowed());
    }
};

MOX_TEST_CUSTOM_MAIN(int argc, char** argv)
{
    // Widgets need the application object, and it is declared before the test so that it is
    // destroyed after it.
    QApplication app(argc, argv);
    TestSkChatInput test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace
} // namespace tst_sk_chatinput

#include "tst_sk_chatinput.moc"
