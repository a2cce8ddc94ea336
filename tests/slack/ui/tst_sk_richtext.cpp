/*
 * Checks how Sk::RichText lays out, hit-tests and paints markup, mostly by reading its private
 * data: the text layouts, the graphics, the hit map and the shared resources. Tests go through
 * layOut, which applies g_style, the params and a width and then runs the layout, so the suite
 * setup that installs the font, builds a small emoji database and fills g_style has to come first.
 * The callbacks report into g_layoutCalls and g_paints, which start empty in each test. Two tests
 * also use markup put together at random from fixed seeds, so a failing text comes back on the
 * next run.
 */
#include "slack/model/SkRelay.h"
#include "slack/session/SkValues.h"
#include "slack/ui/SkText.h"
#include "slack/ui/SkTextImpl.h"
#include "support/MiniTwemojiDb.h"
#include "support/SkTestWorld.h"
#include "support/TestFont.h"
#include "support/WaitUntil.h"

#include <QtCore/QDir>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPalette>
#include <QtTest/QtTest>

#include "support/TestMain.h"
#include <time.h>

namespace tst_sk_richtext {
namespace {

using namespace SkTextImpl;

namespace {

// The two code points go into the test database under the names smile and skin-tone-3. Smile is
// also used as a raw character in emojiSize_data, where it has to give the same image size as the
// name.
const uint Smile = 0x1F604;
const uint Tone3 = 0x1F3FC;

// onLayout and onPaint are free functions with no object to keep what they saw, so the count and
// the rectangles live here. A test that wants to see one step alone has to call resetCalls just
// before it.
int g_layoutCalls = 0;
QVector<QRect> g_paints;

void onLayout(Sk::RichText*)
{
    ++g_layoutCalls;
}
void onPaint(Sk::RichText*, const QRect& r)
{
    g_paints.append(r);
}
// setCallbacks is given the address of this object, so it has static storage and stays valid for
// as long as a rich text in a test can call through it.
const Sk::RichText::Callbacks kCallbacks{onLayout, onPaint};

void resetCalls()
{
    g_layoutCalls = 0;
    g_paints.clear();
}

SkId id(const char* s)
{
    return SkId::pack(QLatin1String(s));
}

// One string for each text layout, in the order of the layouts. An emoji drawn as an image has no
// text here: "a :grin3: b" gives three strings while grin3 is unknown and only "a " and " b" once
// it has become an image.
QStringList layoutTexts(const Sk::RichText& rt)
{
    QStringList out;
    for (const LayoutBox& l : rt.impl()->layouts)
        out.append(l->text());
    return out;
}

// The pointers lead into the graphics list of rt itself, so they hold only until the next layout
// rebuilds that list. A test that lays out again has to fetch them again.
QVector<const GraphicRect*> graphicsOf(const Sk::RichText& rt, quint8 kind)
{
    QVector<const GraphicRect*> out;
    for (const GraphicRect& g : rt.impl()->graphics) {
        if (g.item.kind == kind)
            out.append(&g);
    }
    return out;
}

// Disabled text is pure red because paintEditedAndNullPalette finds the [edited] mark by counting
// red pixels. Normal text is black and must give none, so the two colours have to stay far apart.
QPalette testPalette()
{
    QPalette p;
    p.setColor(QPalette::Active, QPalette::Text, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(255, 0, 0));
    p.setColor(QPalette::Active, QPalette::Base, QColor(200, 220, 240));
    p.setColor(QPalette::Active, QPalette::HighlightedText, Qt::white);
    return p;
}

// A new QImage holds undefined pixels, so the fill is needed before two images can be compared.
// White is also what the tests expect wherever nothing was painted.
QImage whiteImage(const QSize& s)
{
    QImage img(s, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    return img;
}

// Draws the whole text at the origin of an image of its own size. The size is raised to at least 1
// by 1, since an empty text can report 0 by 0 and a painter cannot begin on a null image.
QImage paint(const Sk::RichText& rt, const Sk::RichTextPalette& pal)
{
    QImage img = whiteImage(rt.size().expandedTo(QSize(1, 1)));
    QPainter p(&img);
    rt.draw(&p, QPoint(0, 0), pal, img.rect());
    return img;
}

// Seeded fragments of markup, good and broken.
QString markupFragments(QRandomGenerator& rng)
{
    // Whole tokens stand beside cut-off ones, so joining them also makes and breaks tokens across
    // the seams. For example "<!", "word " and ">" in a row become "<!word >", which is not in the
    // list.
    static const char* const parts[] = {
        "<@U1>",
        "<#C1|gen>",
        "<#C9>",
        "<!here>",
        "<!channel>",
        "<!everyone>",
        "<!subteam^S1|@team>",
        "<!subteam^S1>",
        "<https://a.example/c|t>",
        "<https://a.example/long/path/without/spaces/at/all>",
        "<mailto:x@y.z|mail>",
        ":smile:",
        ":skin-tone-3:",
        ":smile::skin-tone-3:",
        ":x::skin-tone-9:",
        ":nosuch:",
        "`code`",
        "`a\nb`",
        "```\nblock\n```",
        "```x```",
        "```",
        "`",
        "&amp;",
        "&lt;",
        "&gt;",
        "\n",
        "\n\n",
        " ",
        "  ",
        "word ",
        "longerwordwithoutbreaks",
        "\xF0\x9F\x98\x84",
        "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8",
        "<!date^1392734382^{date}|x>",
        "*b*",
        "_i_",
        "<",
        ">",
        "|",
        ":",
        "\t",
        "<@",
        "<#",
        "<!",
        "<http",
        "\xE2\x80\xA7",
    };
    // The number of parts bounds the draw below, so adding or removing a part can change all the
    // texts that a given seed yields, not just those with the new part.
    const int n = int(sizeof(parts) / sizeof(parts[0]));
    QString s;
    // bounded(12) gives 0 to 11, so a text has 1 to 12 fragments. As no part is empty, the result
    // is not empty either.
    const int count = 1 + int(rng.bounded(12));
    for (int i = 0; i < count; ++i)
        s += QString::fromUtf8(parts[rng.bounded(n)]);
    return s;
}

// Empty until initTestCase fills it, since the test font has to be installed first. Expected sizes
// such as 15 for an emoji in text and 22 for a big one rest on its height.
Sk::RichTextStyle g_style; // text height 15

// One emoji with an image of its own and one alias of a built-in name. emojiForms waits until the
// cache holds exactly 2 entries, so a third one here would need that number changed.
const char kEmojiList[] = "\"emoji\":{\"party\":\"https://e.example/party.png\",\"grin2\":\"alias:smile\"}";

// Sets everything first and runs the layout last, since new params or a new width leave the layout
// dirty. The same rt can be passed again, and many tests do so to lay out over what the previous
// text left behind.
void layOut(Sk::RichText& rt, const QString& text, int width, quint8 flags = 0, SkWorld world = 0)
{
    Sk::RichTextParams params;
    params.world = world;
    params.text = text;
    params.flags = flags;
    rt.setStyle(g_style);
    rt.setParams(params);
    rt.setMaxWidth(width);
    rt.runLayout();
}

} // namespace

class TestSkRichText : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The row numbers given to the two emoji in the database. A graphic carries the row it was
    // resolved to, so comparing rowId with these shows which emoji a name, a tone or an alias led
    // to.
    int m_smileRow = 1;
    int m_toneRow = 2;

private Q_SLOTS:
    // The order matters: the font must be in place before heights are measured, and the database
    // before markup with emoji is laid out. The database file lies in m_dir, which goes away only
    // with the test object, after cleanupTestCase has deleted the images object that was opened on
    // it.
    void initTestCase()
    {
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        const QString path = m_dir.filePath(QStringLiteral("twemoji.moxdb"));
        // Each entry pairs a row with a character sequence and its names. The flag is a sequence
        // of two code points, which gives the data of emojiSize a lone emoji that is longer than a
        // single one.
        MiniTwemojiDb::makeDb(path,
            {{m_smileRow, MiniTwemojiDb::codepoints({Smile}), {"smile"}, 0},
                {m_toneRow, MiniTwemojiDb::codepoints({Tone3}), {"skin-tone-3"}, 0},
                {3, MiniTwemojiDb::codepoints({0x1F1FA, 0x1F1F8}), {"flag-us"}, 0}});
        g_twemojiImages = new MoxTwemojiImages(path);
        QVERIFY(g_twemojiImages->hasDb());
        const QFont font = TestFont::ofHeight(15);
        // Checked before the style is made, because a font of another height would make pixel
        // checks all over the suite fail with no hint of the cause.
        QCOMPARE(QFontMetrics(font).height(), 15);
        g_style = Sk::RichTextStyle::create(font, TestFont::ofHeight(15));
    }
    void cleanupTestCase()
    {
        // An empty style takes the place of the real one here, so its fonts are let go before
        // static objects are destroyed.
        g_style = Sk::RichTextStyle();
        delete g_twemojiImages;
        g_twemojiImages = nullptr;
    }
    void init() { resetCalls(); }

    // The big emoji size from the text height; setters that do and do not dirty.
    void styleAndSetters()
    {
        // One and a half times the height is 22.5 and 25.5, while the expected sizes are 22 and
        // 26. Rounding down throughout would fail the second pair and rounding up throughout the
        // first, so both are needed.
        for (auto [height, big] : {std::pair<int, int>{15, 22}, {17, 26}}) {
            const QFont f = TestFont::ofHeight(height);
            const Sk::RichTextStyle s = Sk::RichTextStyle::create(f, f);
            QCOMPARE(s.textHeight(), height);
            QCOMPARE(s.data()->bigEmojiSize, big);
            QCOMPARE(s.data()->boldFont.weight(), 75);
        }
        QCOMPARE(Sk::RichTextStyle().textHeight(), 0);

        Sk::RichText rt;
        QVERIFY(!rt.isLayoutDirty());
        QCOMPARE(rt.size(), QSize(0, 0));
        layOut(rt, QStringLiteral("hi"), 200);
        QVERIFY(!rt.isLayoutDirty());
        // Setting an equal style leaves the layout valid, but setMaxWidth makes it dirty even with
        // the same 200. The dirty flag therefore does not tell a caller that the width really
        // changed.
        rt.setStyle(g_style);
        QVERIFY(!rt.isLayoutDirty());
        rt.setMaxWidth(200);
        QVERIFY(rt.isLayoutDirty());
        rt.runLayout();
        rt.setParams(Sk::RichTextParams());
        QVERIFY(rt.isLayoutDirty());
        // Without a width nothing is laid out.
        rt.setMaxWidth(0);
        rt.runLayout();
        QCOMPARE(rt.size(), QSize(0, 0));
        QVERIFY(rt.impl()->layouts.isEmpty());
    }

    // A mention before and after the name is known; relayout reuses layouts
    // and observers.
    void names()
    {
        SkTestWorld tw;
        const SkWorld w = tw.startWithWorld(SkTestWorld::fixtureHello());
        QVERIFY(w);
        Sk::RichText rt;
        rt.setCallbacks(&kCallbacks);
        layOut(rt, QStringLiteral("hi <@U7> and <@U7>, <#C1>"), 400, 0, w);
        // Text and mentions alternate, and each mention has a layout of its own, which gives six.
        // U7 is still unknown, so both its mentions show the placeholder name, while C1 already
        // resolves to its channel name.
        QCOMPARE(layoutTexts(rt),
            (QStringList{QStringLiteral("hi "), QLatin1Char('@') + Sk::unknownUserName(), QStringLiteral(" and "),
                QLatin1Char('@') + Sk::unknownUserName(), QStringLiteral(", "), QStringLiteral("#general")}));
        QCOMPARE(rt.impl()->layouts[1]->font().weight(), 75);
        QCOMPARE(rt.impl()->layouts[0]->font().weight(), QFont::Normal);
        // The mention follows the space.
        QCOMPARE(qRound(rt.impl()->layouts[1]->lineAt(0).x()),
            QFontMetrics(g_style.data()->font).horizontalAdvance(QStringLiteral("hi ")));
        QCOMPARE(rt.impl()->resources.size(), 2); // the second mention shares the first one's observer
        // Taken before the name changes, so that the same number after the relayout shows that the
        // relay's user entries were neither added to nor lost.
        const size_t observers = SkRelayImpl::maps()->users.size();
        QVector<const QTextLayout*> before;
        for (const LayoutBox& l : rt.impl()->layouts)
            before.append(l.get());

        tw.feed(w, R"({"type":"user_change","user":{"id":"U7","team_id":"T1","name":"al","updated":1,
                       "profile":{"display_name":"alice","real_name":"Alice"}}})");
        // Two mentions of U7 still give one callback. The second announcement finds the layout
        // dirty already and adds none, so the count stays at 1. Only after runLayout has cleared
        // the flag does the next announcement count again, which makes 2.
        SkTestWorld::userRecordChanged(w, id("U7"));
        QCOMPARE(g_layoutCalls, 1);
        QVERIFY(rt.isLayoutDirty());
        SkTestWorld::userRecordChanged(w, id("U7"));
        QCOMPARE(g_layoutCalls, 1);

        rt.runLayout();
        QCOMPARE(rt.impl()->layouts[1]->text(), QStringLiteral("@alice"));
        QCOMPARE(rt.impl()->layouts[3]->text(), QStringLiteral("@alice"));
        QVector<const QTextLayout*> after;
        for (const LayoutBox& l : rt.impl()->layouts)
            after.append(l.get());
        // A relayout may hand the old objects out in another order, so the pointers are sorted and
        // compared as sets: the same six objects must come back, whichever text each of them holds
        // now.
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        QCOMPARE(after, before);
        QCOMPARE(SkRelayImpl::maps()->users.size(), observers);
        SkTestWorld::userRecordChanged(w, id("U7"));
        QCOMPARE(g_layoutCalls, 2);
    }

    // The spaces that still allow the big size are not limited by their sum: one before and two
    // after make three and give 22, while three after the emoji give 15. A lone flag stays at 15
    // even with the big flag set.
    void emojiSize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint8>("flags");
        QTest::addColumn<int>("size");
        const quint8 big = Sk::RichTextParams::BigEmoji;
        QTest::newRow("lone") << ":smile:" << big << 22;
        QTest::newRow("spaces around") << " :smile:  " << big << 22;
        QTest::newRow("unicode lone") << MiniTwemojiDb::codepoints({Smile}) << big << 22;
        QTest::newRow("with text") << "ok :smile:" << big << 15;
        QTest::newRow("three spaces") << ":smile:   " << big << 15;
        QTest::newRow("flag") << MiniTwemojiDb::codepoints({0x1F1FA, 0x1F1F8}) << big << 15;
        QTest::newRow("two emoji") << ":smile::smile:" << big << 15;
        QTest::newRow("lone without flag") << ":smile:" << quint8(0) << 15;
    }
    void emojiSize()
    {
        QFETCH(QString, text);
        QFETCH(quint8, flags);
        QFETCH(int, size);
        Sk::RichText rt;
        layOut(rt, text, 400, flags);
        const auto images = graphicsOf(rt, GraphicTwemoji);
        // Without this check a text that gave no image at all would pass, since the loop below
        // would have nothing to compare.
        QVERIFY(!images.isEmpty());
        for (const GraphicRect* g : images)
            QCOMPARE(g->rect.size(), QSize(size, size));
    }

    // Names found nowhere stay text; tones follow; custom emoji by image and alias.
    void emojiForms()
    {
        Sk::RichText rt;
        layOut(rt, QStringLiteral(":nosuch:"), 400);
        QCOMPARE(layoutTexts(rt), QStringList{QStringLiteral(":nosuch:")});
        QVERIFY(rt.impl()->graphics.isEmpty());
        // The unknown name stays text, but the tone after it is an emoji of its own in the
        // database. The result is one text layout and one graphic with the row of the tone.
        layOut(rt, QStringLiteral(":nosuch::skin-tone-3:"), 400);
        QCOMPARE(layoutTexts(rt), QStringList{QStringLiteral(":nosuch:")});
        auto images = graphicsOf(rt, GraphicTwemoji);
        QCOMPARE(images.size(), 1);
        QCOMPARE(static_cast<const TwemojiBox*>(images[0]->item.box.get())->rowId(), m_toneRow);

        SkTestWorld tw;
        QVERIFY(tw.start());
        // The answer is in place before the world is added, so a request for the list finds it
        // however early it comes.
        tw.rig.slack.web.route("POST", "/api/emoji.list", LoopbackSlack::ok(kEmojiList));
        const SkWorld w = tw.addWorld(SkTestWorld::fixtureHello());
        QVERIFY(w);
        // The cache is looked up again on each pass because it can still be null, and the wait
        // ends only when both custom emoji are known.
        QVERIFY(tw.rig.waitUntil([&] {
            const SkCacheRef c = Sk::getWorldCache(w);
            if (c)
                c->clearCustomEmojis(); // as the manager does once the list is fetched
            return c && c->customEmojis().size() == 2;
        }));

        rt.setCallbacks(&kCallbacks);
        // The alias leads to the built-in emoji, so the graphic is of the database kind and has
        // the row of smile. The texts are joined before the check, which lets an empty layout
        // beside the image pass.
        layOut(rt, QStringLiteral(":grin2:"), 400, 0, w);
        QVERIFY(layoutTexts(rt).join(QString()).isEmpty());
        images = graphicsOf(rt, GraphicTwemoji);
        QCOMPARE(images.size(), 1);
        QCOMPARE(static_cast<const TwemojiBox*>(images[0]->item.box.get())->rowId(), m_smileRow);

        layOut(rt, QStringLiteral(" :party: "), 400, Sk::RichTextParams::BigEmoji, w);
        QVERIFY(graphicsOf(rt, GraphicTwemoji).isEmpty());
        const auto custom = graphicsOf(rt, GraphicCustEmoji);
        QCOMPARE(custom.size(), 1);
        QCOMPARE(custom[0]->rect.size(), QSize(22, 22));
        QImage pixels(22, 22, QImage::Format_ARGB32);
        pixels.fill(QColor(0, 128, 0));
        // Drops the calls of the layouts above, so the checks see the delivery alone. The emoji
        // had its 22 by 22 place before the image came, so the delivery has to repaint just that
        // rectangle and must not ask for a new layout.
        resetCalls();
        tw.deliverEmojiImage("https://e.example/party.png", 22,
            SharedImage::createPlain(QPixmap::fromImage(pixels), {22, 22}));
        QCOMPARE(g_paints, QVector<QRect>{custom[0]->rect});
        QCOMPARE(g_layoutCalls, 0);
        const QImage img = paint(rt, Sk::RichTextPalette::createFromQPalette(testPalette()));
        QCOMPARE(img.pixelColor(custom[0]->rect.center()), QColor(0, 128, 0));

        // What an emoji resolved to outlives width changes, but not the
        // workspace's new custom emoji.
        layOut(rt, QStringLiteral("a :grin3: b"), 400, 0, w);
        rt.setMaxWidth(401);
        rt.runLayout();
        QCOMPARE(layoutTexts(rt), (QStringList{QStringLiteral("a "), QStringLiteral(":grin3:"), QStringLiteral(" b")}));
        // Replaced before the event is fed, so that a fetch set off by the event already gets the
        // list with grin3.
        tw.rig.slack.web.route("POST", "/api/emoji.list", LoopbackSlack::ok("\"emoji\":{\"grin3\":\"alias:smile\"}"));
        tw.feed(w, R"({"type":"emoji_changed","subtype":"add","name":"grin3","value":"alias:smile"})");
        QVERIFY(tw.rig.waitUntil([&] {
            rt.runLayout();
            return layoutTexts(rt) == QStringList{QStringLiteral("a "), QStringLiteral(" b")};
        }));
        images = graphicsOf(rt, GraphicTwemoji);
        QCOMPARE(images.size(), 1);
        QCOMPARE(static_cast<const TwemojiBox*>(images[0]->item.box.get())->rowId(), m_smileRow);
    }

    // Titled and wrapped links answer with their URL on every line; nothing else answers.
    void links()
    {
        Sk::RichText rt;
        layOut(rt, QStringLiteral("<https://example.com/a|x>"), 400);
        QCOMPARE(layoutTexts(rt), QStringList{QStringLiteral("x")});
        const QVector<QTextLayout::FormatRange> formats = rt.impl()->layouts[0]->formats();
        QCOMPARE(formats.size(), 1);
        QVERIFY(formats[0].format.fontUnderline());
        // The hit map pairs a rectangle with what lies there. The centre of its first rectangle
        // must lead to the URL, not to the title x that is shown.
        QCOMPARE(rt.hitTest(rt.impl()->hitMap[0].first.center()).url, QStringLiteral("https://example.com/a"));

        // 20 characters and 24 letters make 44 without a space, which a width of 120 has to break
        // over 3 rows. Each row is asked at the centre of its own text, so a hit map that knew
        // only the first row would fail.
        const QString url = QStringLiteral("https://example.com/") + QString(24, QLatin1Char('a'));
        layOut(rt, QLatin1Char('<') + url + QLatin1Char('>'), 120);
        const QTextLayout* l = rt.impl()->layouts[0].get();
        QCOMPARE(l->lineCount(), 3);
        for (int i = 0; i < l->lineCount(); ++i) {
            const QPoint p = l->lineAt(i).naturalTextRect().center().toPoint();
            const Sk::RichTextHit hit = rt.hitTest(p);
            QCOMPARE(hit.kind, 1);
            QCOMPARE(hit.url, url);
        }

        // A link with no room left in the row fills the rest of it after
        // the text before, and goes on below.
        const QString longUrl = QStringLiteral("https://example.com/a/very/long/path/that/cannot/fit/in/one/row");
        layOut(rt, QStringLiteral("see <") + longUrl + QLatin1Char('>'), 200);
        QCOMPARE(layoutTexts(rt), (QStringList{QStringLiteral("see "), longUrl}));
        const QTextLayout* link = rt.impl()->layouts[1].get();
        QVERIFY(link->lineCount() >= 2);
        QCOMPARE(link->lineAt(0).y(), 0.0);
        QCOMPARE(qRound(link->lineAt(0).x()), qRound(rt.impl()->layouts[0]->lineAt(0).horizontalAdvance()));
        // The two position checks above would also pass for an empty first row with the whole link
        // below it, so the row has to hold some text too.
        QVERIFY(link->lineAt(0).textLength() > 0);

        layOut(rt, QStringLiteral("hi <@U1> :smile: <!here>"), 400);
        // The emoji is a graphic and parts the spaces around it, so the layouts are "hi ", the
        // first mention, a space, a space and the last mention.
        QCOMPARE(layoutTexts(rt).size(), 5);
        for (const LayoutBox& box : rt.impl()->layouts)
            QCOMPARE(rt.hitTest(box->lineAt(0).naturalTextRect().center().toPoint()).kind, 0);
        QCOMPARE(rt.hitTest(graphicsOf(rt, GraphicTwemoji)[0]->rect.center()).kind, 0);
        QCOMPARE(rt.hitTest(QPoint(-5, -5)).kind, 0);
    }

    // A date shows its seconds as the local short date and time; seconds
    // whose local time the date type cannot hold show nothing, in every zone.
    void dateText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("zone"); // a POSIX TZ value; empty: the test's own
        QTest::addColumn<QStringList>("texts");
        // Uses the same system locale and short format as the text under test, so the rows do not
        // depend on the language of the machine.
        const auto shortDate = [](qint64 secs) {
            return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(secs), QLocale::ShortFormat);
        };
        // The rows are made before dateText switches the zone, so local time would be the wrong
        // one here. A fixed offset gives the text that the zone will give later.
        const auto shortDateAt = [](qint64 secs, int hoursEast) {
            return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(secs, Qt::OffsetFromUTC, hoursEast * 3600),
                QLocale::ShortFormat);
        };
        const QByteArray none;
        QTest::newRow("epoch") << "at <!date^0^{date}|x>" << none << QStringList{"at ", shortDate(0)};
        // The largest 64-bit count of milliseconds is 9223372036854775807, so 9223372036854775
        // whole seconds fit. Less one day of 86400 seconds this is 9223372036768375, the last
        // value that shows a date; one second more shows nothing.
        QTest::newRow("last in range") << "<!date^9223372036768375^{date}|x>" << none
                                       << QStringList{shortDate(9223372036768375)};
        // POSIX counts zones westwards, so -14 means 14 hours east. These are 50400 seconds, less
        // than the day kept free at the end of the range, and the local time still fits.
        QTest::newRow("last in range, 14 hours east") << "<!date^9223372036768375^{date}|x>" << QByteArray("XET-14")
                                                      << QStringList{shortDateAt(9223372036768375, 14)};
        QTest::newRow("first past the range") << "at <!date^9223372036768376^{date}|x>" << none << QStringList{"at "};
        // Its milliseconds fit, but the zone's offset added to them does not.
        QTest::newRow("last whole millisecond count, 14 hours east")
            << "at <!date^9223372036854775^{date}|x>" << QByteArray("XET-14") << QStringList{"at "};
        // As seconds this fits in 64 bits, but a thousand times as much, about 1.2e20
        // milliseconds, does not. The token also has neither a format nor a fallback text.
        QTest::newRow("eighteen digits") << "at <!date^123456789012345678>" << none << QStringList{"at "};
    }
    void dateText()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, zone);
        QFETCH(QStringList, texts);
        // Both the value and whether it was set are kept, because qgetenv returns an empty array
        // for an unset variable as well as for an empty one, and the two must be put back
        // differently.
        const QByteArray before = qgetenv("TZ");
        const bool had = qEnvironmentVariableIsSet("TZ");
        if (!zone.isEmpty()) {
            qputenv("TZ", zone);
            // Makes the C library take up the new value; changing the variable alone can leave the
            // old zone in use.
            tzset();
        }
        Sk::RichText rt;
        layOut(rt, text, 4000);
        const QStringList seen = layoutTexts(rt);
        // The zone is put back before the comparison, because a failing QCOMPARE returns from the
        // function at once and would leave the zone set for the tests that follow.
        if (!zone.isEmpty()) {
            if (had)
                qputenv("TZ", before);
            else
                qunsetenv("TZ");
            tzset();
        }
        QCOMPARE(seen, texts);
    }

    // A code block in a sentence takes rows of its own and one band; the
    // selected palette paints no band.
    void code()
    {
        Sk::RichText rt;
        layOut(rt, QStringLiteral("before the block ```\nx\n``` and after the block `y`"), 400);
        QCOMPARE(layoutTexts(rt),
            (QStringList{QStringLiteral("before the block "), QStringLiteral("x"),
                QStringLiteral(" and after the block "), QStringLiteral("y")}));
        // Reads rt at the time of the call, so the same lambda serves for the second text below.
        // It gives the top of the first line of layout i.
        const auto rowOf = [&](int i) { return rt.impl()->layouts[i]->lineAt(0).y(); };
        const qreal line = rt.impl()->layouts[0]->lineAt(0).height();
        QCOMPARE(rowOf(1), line);
        QCOMPARE(rowOf(2), 2 * line);
        QCOMPARE(rowOf(3), 2 * line);
        QCOMPARE(rt.size().height(), qRound(3 * line));
        const auto bands = graphicsOf(rt, GraphicCodeBand);
        QCOMPARE(bands.size(), 2);
        QVERIFY(bands[0]->item.fullWidth);
        QCOMPARE(bands[0]->rect.top(), qRound(line));
        QCOMPARE(bands[0]->rect.height(), qRound(line));
        QVERIFY(!bands[1]->item.fullWidth);

        const QPalette pal = testPalette();
        // Two pixels from the right edge, far beyond the short text of the block, so only a band
        // over the full width can colour this point.
        const QPoint inBand(rt.size().width() - 2, bands[0]->rect.center().y());
        const QColor band = Sk::RichTextPalette::createFromQPalette(pal).data()->codeBackground;
        QCOMPARE(paint(rt, Sk::RichTextPalette::createFromQPalette(pal)).pixelColor(inBand), band);
        QVERIFY(!Sk::RichTextPalette::createFromQPaletteAsSelected(pal).data()->codeBackground.isValid());
        QCOMPARE(paint(rt, Sk::RichTextPalette::createFromQPaletteAsSelected(pal)).pixelColor(inBand),
            QColor(Qt::white));

        // The line feeds around the fences add no rows either.
        layOut(rt, QStringLiteral("before:\n```x```\n```y```\nafter"), 400);
        QCOMPARE(layoutTexts(rt),
            (QStringList{QStringLiteral("before:"), QString(), QStringLiteral("x"), QStringLiteral("y"),
                QStringLiteral("after")}));
        // Five layouts share four rows. The empty layout 1 and the first block, layout 2, both lie
        // on row 1; layout 3 gives row 2 and layout 4 gives row 3, which is i - 1 from 2 onwards.
        for (int i = 1; i < 5; ++i)
            QCOMPARE(rowOf(i), (i == 1 ? 1 : i - 1) * line);
        QCOMPARE(rt.size().height(), qRound(4 * line));

        // A word with no room left in the row starts the next row whole
        // instead of being cut where the row ends.
        layOut(rt, QStringLiteral("abc `make ship`"), 400);
        // The wide layout above serves only to get at the two fonts. The narrow width is then "abc
        // " plus half of "make", so the word starts inside the row and would be cut if it were not
        // moved down.
        const QFontMetricsF normal(rt.impl()->layouts[0]->font());
        const QFontMetricsF codeFont(rt.impl()->layouts[1]->font());
        const int narrow = qCeil(
            normal.horizontalAdvance(QStringLiteral("abc ")) + codeFont.horizontalAdvance(QStringLiteral("make")) / 2);
        layOut(rt, QStringLiteral("abc `make ship`"), narrow);
        const QTextLine first = rt.impl()->layouts[1]->lineAt(0);
        QCOMPARE(first.y(), line);
        QVERIFY2(first.textLength() >= 4, qPrintable(QString::number(first.textLength())));
    }

    // Below one emoji's width each emoji takes a row, and the width reported is the width.
    void narrowWidth()
    {
        Sk::RichText rt;
        rt.setCallbacks(&kCallbacks);
        // Three emoji of 15 in a width of 10 stand at y 0, 15 and 30, which makes a height of 45.
        // The reported width stays 10, although each graphic sticks out by 5.
        layOut(rt, QStringLiteral(":smile::smile::smile:"), 10);
        const auto images = graphicsOf(rt, GraphicTwemoji);
        QCOMPARE(images.size(), 3);
        QVector<QRect> rects;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(images[i]->rect, QRect(0, 15 * i, 15, 15));
            rects.append(images[i]->rect);
        }
        QCOMPARE(rt.size(), QSize(10, 45));
        QCOMPARE(rt.impl()->resources.size(), 1);

        // The decoded image arrives once for the three graphics that share it.
        QVERIFY(moxWaitUntil([] { return !g_paints.isEmpty(); }));
        QCOMPARE(g_paints, rects);
        // The third emoji covers y 30 to 44, so this pixel is near its middle and shows that the
        // shared image was drawn at the last place too.
        QCOMPARE(paint(rt, Sk::RichTextPalette::createFromQPalette(testPalette())).pixel(7, 37),
            QColor::fromHsv(40, 200, 200).rgb());
    }

    void paintEditedAndNullPalette()
    {
        Sk::RichText rt;
        layOut(rt, QStringLiteral("ok"), 400, Sk::RichTextParams::ShowEdited);
        QCOMPARE(layoutTexts(rt), (QStringList{QStringLiteral("ok"), QStringLiteral(" [edited]")}));
        const QImage img = paint(rt, Sk::RichTextPalette::createFromQPalette(testPalette()));
        // Counts pixels with red above 200 and green below 120. White fails by its green and black
        // by its red, and a soft edge counts only where red covers more than about half of it. The
        // area is clipped to the image, since pixelColor needs valid coordinates.
        const auto countRed = [&](const QRectF& area) {
            int red = 0;
            const QRect r = area.toAlignedRect().intersected(img.rect());
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QColor c = img.pixelColor(x, y);
                    red += c.red() > 200 && c.green() < 120 ? 1 : 0;
                }
            return red;
        };
        QVERIFY(countRed(rt.impl()->layouts[1]->lineAt(0).naturalTextRect()) > 10);
        QCOMPARE(countRed(rt.impl()->layouts[0]->lineAt(0).naturalTextRect()), 0);

        // A palette made by default must draw nothing at all, neither text nor mark, so the image
        // stays equal to a blank one of its size.
        const QImage none = paint(rt, Sk::RichTextPalette());
        QCOMPARE(none, whiteImage(none.size()));
    }

    // A relayout at another width gives what a new rich text laid out at that
    // width gives, down to the pixels.
    void relayoutMatchesNewLayout()
    {
        QStringList texts{
            QStringLiteral("Thanks <@U2>, the build on <#C1> is green again :smile: and the fix is in "
                           "<https://ci.example.com/job/7|job 7>."),
            QStringLiteral(
                "Run `make check 12` before merging.\n```\nline one\nline two\n``` done :smile::skin-tone-3:"),
            QString::fromUtf8("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 mixed \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"),
        };
        QRandomGenerator rng(601);
        for (int i = 0; i < 150; ++i)
            texts.append(markupFragments(rng));
        const Sk::RichTextPalette pal = Sk::RichTextPalette::createFromQPalette(testPalette());
        // Goes from cheap to costly: sizes, hit map, graphics and texts, then the lines, and the
        // pixels last. Equal counts of graphics and equal lists of texts are settled first, so the
        // loops below can index the second object with the counts of the first.
        const auto same = [&](const Sk::RichText& a, const Sk::RichText& b) {
            const RichTextData* x = a.impl();
            const RichTextData* y = b.impl();
            if (a.size() != b.size() || x->hitMap != y->hitMap || x->graphics.size() != y->graphics.size()
                || layoutTexts(a) != layoutTexts(b))
                return false;
            for (int i = 0; i < x->graphics.size(); ++i) {
                const GraphicRect& g = x->graphics[i];
                const GraphicRect& h = y->graphics[i];
                if (g.rect != h.rect || g.item.kind != h.item.kind || g.item.fullWidth != h.item.fullWidth)
                    return false;
            }
            for (int i = 0; i < x->layouts.size(); ++i) {
                const QTextLayout* l = x->layouts[i].get();
                const QTextLayout* m = y->layouts[i].get();
                if (l->lineCount() != m->lineCount())
                    return false;
                for (int k = 0; k < l->lineCount(); ++k) {
                    const QTextLine p = l->lineAt(k);
                    const QTextLine q = m->lineAt(k);
                    if (p.position() != q.position() || p.width() != q.width() || p.textStart() != q.textStart()
                        || p.textLength() != q.textLength() || p.horizontalAdvance() != q.horizontalAdvance()
                        || p.naturalTextRect() != q.naturalTextRect())
                        return false;
                }
            }
            return paint(a, pal) == paint(b, pal);
        };
        for (const QString& text : texts) {
            Sk::RichText rt;
            layOut(rt, text, 600, Sk::RichTextParams::ShowEdited);
            // The same rt goes through all the widths in turn, so each layout starts from what the
            // last one left, while fresh has no past. The list goes down to 1 and back to the
            // first width of 600, with 601 and 599 just beside it.
            for (int width : {601, 250, 37, 1, 600, 120, 599}) {
                rt.setMaxWidth(width);
                rt.runLayout();
                Sk::RichText fresh;
                layOut(fresh, text, width, Sk::RichTextParams::ShowEdited);
                QVERIFY2(same(rt, fresh), qPrintable(QStringLiteral("%1 at %2").arg(text).arg(width)));
            }
        }
    }

    // Every seed of the markup fuzz corpus and generated fragments, at three
    // widths with both flags on and off, without a world.
    void robustness()
    {
        QStringList texts;
        const QDir seeds(qEnvironmentVariable("MOXTREL_SOURCE_DIR") + QStringLiteral("/tests/fuzz/seeds/skmarkup"));
        const QStringList files = seeds.entryList(QDir::Files);
        // Without this check a wrong or unset source directory would let the test pass with no
        // seeds at all.
        QVERIFY(!files.isEmpty());
        for (const QString& f : files) {
            QFile file(seeds.filePath(f));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray raw = file.readAll();
            // Takes the bytes of a seed as UTF-16 units in the byte order of the machine. Halving
            // the size drops an odd last byte: 5 bytes give 2 units.
            texts.append(QString(reinterpret_cast<const QChar*>(raw.constData()), raw.size() / 2));
        }
        QRandomGenerator rng(88);
        for (int i = 0; i < 2000; ++i)
            texts.append(markupFragments(rng));

        QImage img = whiteImage(QSize(48, 48));
        QPainter painter(&img);
        const Sk::RichTextPalette pal = Sk::RichTextPalette::createFromQPalette(testPalette());
        // One object takes all texts, widths and flags in turn, so each layout also has to cope
        // with the data of an unrelated text before it.
        Sk::RichText rt;
        for (const QString& text : texts) {
            for (int width : {1, 37, 600}) {
                for (quint8 flags : {quint8(0), quint8(3)}) {
                    layOut(rt, text, width, flags);
                    const QSize size = rt.size();
                    QVERIFY(size.width() <= width);
                    for (const auto& hit : rt.impl()->hitMap) {
                        const QRect& r = hit.first;
                        // A hit rectangle may not start left of or above the text, and may pass
                        // the reported size by one pixel at most on the right and at the bottom.
                        QVERIFY2(r.top() >= 0 && r.left() >= 0 && r.y() + r.height() <= size.height() + 1
                                && r.x() + r.width() <= size.width() + 1,
                            qPrintable(text));
                    }
                    // The grid starts at -2 and can run past the far edges, so points outside the
                    // text are asked as well. The answers are not compared; the calls only have to
                    // return.
                    for (int y = -2; y < size.height() + 4; y += 7)
                        for (int x = -2; x < std::min(size.width(), 600) + 4; x += 23)
                            rt.hitTest(QPoint(x, y));
                    rt.draw(&painter, QPoint(2, 2), pal, img.rect());
                }
            }
        }
    }
};

MOX_TEST_MAIN(TestSkRichText)

} // namespace
} // namespace tst_sk_richtext

#include "tst_sk_richtext.moc"
