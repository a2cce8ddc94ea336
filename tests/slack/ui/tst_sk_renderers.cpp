// The Slack renderers: the contract every one of them keeps (run over each
// through its traits), the user line's geometry, the file views, reaction
// chips and legacy attachments, with images from a loopback server and users
// from the test world.
#include "slack/model/SkCache.h"
#include "slack/model/SkQuery.h"
#include "slack/ui/SkAttachView.h"
#include "slack/ui/SkBupsView.h"
#include "slack/ui/SkEmojiRxnsView.h"
#include "slack/ui/SkFileViews.h"
#include "slack/ui/SkMsgLog.h"
#include "slack/ui/SkMsgView.h"
#include "slack/ui/SkTextImpl.h"
#include "slack/ui/SkUserLine.h"
#include "support/EncodedImage.h"
#include "support/LoopbackHttpServer.h"
#include "support/MiniTwemojiDb.h"
#include "support/PaintRecorder.h"
#include "support/SkMsgDbFixture.h"
#include "support/SkMsgParts.h"
#include "support/SkTestWorld.h"
#include "support/TestAppGlobals.h"
#include "support/TestFont.h"
#include "support/TimerFire.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxTwemojiImages.h"
#include "toolkit/MoxWebImages.h"

#include "support/TestMain.h"
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QtTest>

namespace tst_sk_renderers {
namespace {

namespace SkBupsViewImpl = Sk::SkBupsViewImpl;

namespace {

// These colours differ clearly from one another, so a single pixel tells what was drawn: the two
// base colours form the checkerboard of a loading thumbnail, and ThumbColor fills the pictures
// that the tests serve or deliver.
const QColor BaseColor(250, 250, 250);
const QColor AltBaseColor(200, 200, 230);
const QColor ThumbColor(0, 140, 0);
// Members of a JSON object without its braces, as LoopbackSlack::ok() is given them. `party` is
// the one custom emoji of the fixture world; initTestCase() waits until the list has exactly this
// one entry.
const char kEmojiList[] = "\"emoji\":{\"party\":\"https://e.example/party.png\"}";

// What the owner heard, per renderer type.
struct Calls {
    // Reports that a layout is needed, not layouts run.
    int lay = 0;
    // Repaint rectangles in the order reported, in the renderer's own coordinates.
    QVector<QRect> paints;
};

// The lambdas in the table capture nothing and ignore which renderer called, so what they record
// sits in statics, one set per renderer type. Instances of one type share that record, which is
// why tests zero `calls` after set-up: reports from earlier tests or from their own preparation
// would be counted otherwise.
template <typename R>
struct Spy {
    static Calls calls;
    static const Sk::RendererCallbacks<R> table;
};
template <typename R>
Calls Spy<R>::calls;
template <typename R>
const Sk::RendererCallbacks<R> Spy<R>::table = {
    [](R*) { ++calls.lay; },
    [](R*, const QRect& r) { calls.paints.append(r); },
};

QPalette testPalette()
{
    QPalette pal;
    pal.setColor(QPalette::Base, BaseColor);
    pal.setColor(QPalette::AlternateBase, AltBaseColor);
    pal.setColor(QPalette::Text, Qt::black);
    return pal;
}

Sk::FileInfo fileOf(const QByteArray& json)
{
    const SkJs::Doc doc = SkJs::parseCopy(json);
    return Sk::FileInfo::makeFromJs(doc.rootObj());
}

// A file whose 360 thumbnail is `url` at w × h.
Sk::FileInfo thumbFile(const QString& url, int w, int h, const QByteArray& name = "a.png")
{
    // Name and URL go in with the two-argument arg(), in one pass, so a "%3" inside the name is
    // not filled with the URL. The calls for `w` and `h` still scan the inserted text, so neither
    // string may contain a percent sign followed by a digit. The id comes from the URL's hash:
    // equal URLs give equal file ids.
    return fileOf(QStringLiteral(R"({"id":"F%1","name":"%2","thumb_360":"%3","thumb_360_w":%4,"thumb_360_h":%5})")
                      .arg(qHash(url))
                      .arg(QString::fromUtf8(name), url)
                      .arg(w)
                      .arg(h)
                      .toUtf8());
}

// The form in which SkTestWorld::feed() is given a presence event for one user. easyUserLine()
// shows the values read back: "active" becomes 1 and "away" 2.
QByteArray presenceJson(const char* user, const char* presence)
{
    return QByteArray("{\"type\":\"presence_change\",\"users\":[\"") + user + "\"],\"presence\":\"" + presence + "\"}";
}

QImage paintInto(const QSize& size, const std::function<void(QPainter*)>& fn)
{
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    // Starts fully transparent, so an alpha of 0 in a test means that nothing was painted at that
    // pixel.
    img.fill(Qt::transparent);
    QPainter p(&img);
    fn(&p);
    return img;
}

const QColor WindowColor(240, 240, 240);
const QColor HighlightColor(0, 90, 200);

// Distinct chip, button and frame colours.
QPalette chipPalette()
{
    // Button and Window have the same colour: tests compare against WindowColor to tell the ground
    // of a chip or button from the ink on it.
    QPalette pal = testPalette();
    pal.setColor(QPalette::Window, WindowColor);
    pal.setColor(QPalette::Highlight, HighlightColor);
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::Button, WindowColor);
    return pal;
}

// JSON written with single quotes, which the moc's raw-string reading copes with.
Sk::AttachInfo attachOf(QByteArray json)
{
    // Every apostrophe becomes a quote, so no value in these strings may contain one. The hash is
    // taken after the replacement, from the text that is parsed, and equal JSON gives equal
    // hashes.
    json.replace('\'', '"');
    const SkJs::Doc doc = SkJs::parseCopy(json);
    return Sk::AttachInfo::makeFromJs(doc.rootObj(), qHash(json));
}

// A list of blocks from a JSON array written with single quotes; each block
// hashed by its own text, as the session does.
QVector<Sk::TopBup> bupsOf(QByteArray json)
{
    // The same restriction on apostrophes as in attachOf(). bupsHitsAndHighlight() sets blocks
    // made twice from one string and expects the view to keep its parts, so equal JSON has to give
    // equal blocks.
    return skBupsOfJson(json.replace('\'', '"'));
}

QByteArray sectionJson(const char* id, const char* text, const char* accessory = nullptr)
{
    // Still single-quoted, so the result has to go through bupsOf(). In the view the text becomes
    // sub-item 0 of the block and the accessory, if given, sub-item 1.
    QByteArray j = QByteArray("{'type':'section','block_id':'") + id + "','text':{'type':'mrkdwn','text':'" + text
        + "'}";
    if (accessory)
        j += QByteArray(",'accessory':") + accessory;
    return j + "}";
}

const SkBupsViewImpl::SubItem* bupSub(const Sk::BupsView& v, int vis, int sub)
{
    // A `sub` past the end gives null, but `vis` has to be a valid index. Callers cast the result
    // to SubImage, SubText or SubWag by the kind of block they built, without a check, so the
    // indexes must fit the JSON.
    return v.vis(vis).subs.value(sub);
}

// Every "blocks" and "attachments" array inside `v`, found at any depth.
void collectParts(const QJsonValue& v, QVector<QByteArray>* blocks, QVector<QByteArray>* attaches)
{
    if (v.isArray()) {
        for (const QJsonValue& e : v.toArray())
            collectParts(e, blocks, attaches);
        return;
    }
    if (!v.isObject())
        return;
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.value().isArray() && it.key() == QLatin1String("blocks"))
            blocks->append(QJsonDocument(it.value().toArray()).toJson(QJsonDocument::Compact));
        if (it.value().isArray() && it.key() == QLatin1String("attachments"))
            attaches->append(QJsonDocument(it.value().toArray()).toJson(QJsonDocument::Compact));
        // An array just taken is searched as well, so blocks inside an attachment are collected
        // twice: within the attachment's JSON and once more on their own.
        collectParts(it.value(), blocks, attaches);
    }
    // A lone attachment, as the decoders' seeds hold one.
    if (o.contains(QLatin1String("fallback")) || o.contains(QLatin1String("callback_id")))
        attaches->append("[" + QJsonDocument(o).toJson(QJsonDocument::Compact) + "]");
}

Sk::EmojiRxn rxn(const QString& name, const QString& unicode, int count, bool custom = false,
    const QVector<SkId>& users = {})
{
    // The constructor takes the users before the count and `custom` last, unlike this helper,
    // which ends with the two optional arguments.
    return Sk::EmojiRxn(name, unicode, users, count, custom);
}

} // namespace

// One running test world, image server and set of styles serve all tests here, so a test meets the
// renames left by earlier ones and should not count on a user's original name. The contract tests
// put each renderer through the same checks by way of its traits; the others look at the geometry,
// painting and hits of single renderers.
class TestSkRenderers : public QObject {
    Q_OBJECT

public:
    TestAppGlobals m_globals;
    SkTestWorld m_tw;
    SkWorld m_w = 0;
    LoopbackHttpServer m_images;
    // Counted up for each generated URL, path or name. A fresh URL cannot be answered from a
    // picture already loaded, and a fresh name makes a rename a real change.
    int m_serial = 0;
    // The path from the latest heldThumb() only. releaseThumb() waits for a request to this one,
    // so a test takes one held thumbnail at a time.
    QByteArray m_heldPath;
    Sk::UserLineStyle m_lineStyle; // text height 17
    Sk::FileThumbViewStyle m_fileStyle;
    Sk::MsgViewStyle m_msgStyle;
    Sk::EmojiRxnsViewStyle m_rxnStyle;
    Sk::AttachViewStyle m_attachStyle;
    Sk::AttachViewStyle m_bupStyle; // line height m_fh
    // Line height of m_bupStyle, the unit in which the Block Kit tests state their sizes.
    int m_fh = 0;
    // Holds the emoji database file. As a member it goes away with the test object, after
    // cleanupTestCase() has deleted the MoxTwemojiImages reading it.
    QTemporaryDir m_dir;
    // The only emoji in the small Twemoji database; any other emoji finds no image there.
    static constexpr uint Smile = 0x1F604;

    // A thumbnail URL of its own, answered only at releaseHeld().
    QString heldThumb()
    {
        m_heldPath = "/held" + QByteArray::number(++m_serial) + ".png";
        // The picture served is 720 × 360 whatever size the file's JSON states. With `hold` set
        // the server keeps back its answer until releaseHeld(), so a test can look at the view
        // before the image is in.
        LoopbackHttpServer::Response r = LoopbackHttpServer::bytes(encoded(QSize(720, 360), "png", ThumbColor),
            "image/png");
        r.hold = true;
        m_images.route("GET", m_heldPath, r);
        return m_images.url(QString::fromLatin1(m_heldPath)).toString();
    }
    // Answers the held thumbnail once its request is there; whether the
    // listener then has the image.
    bool releaseThumb(const MoxWebImageListener& l)
    {
        // Waits for the request first, for up to 5 seconds, since there has to be one to answer.
        // The count must be exactly 1: a view that had already asked twice for its thumbnail would
        // let the wait run out.
        if (!QTest::qWaitFor([this] { return m_images.requestCount(m_heldPath) == 1; }, 5000))
            return false;
        m_images.releaseHeld();
        return arrived(l);
    }
    static bool arrived(const MoxWebImageListener& l)
    {
        // qWaitFor() runs the event loop, so the view's callbacks fire inside this wait.
        return QTest::qWaitFor([&l] { return !l.image().isNull(); }, 5000);
    }
    void deliverParty(const Sk::RichText* text)
    {
        // The size comes from the first graphic of the laid-out text, so the text needs a layout
        // and a custom emoji before this call. The image is delivered for that same height, which
        // has to match the one the text asked for.
        const QSize s = text->impl()->graphics.value(0).rect.size();
        QImage pixels(s, QImage::Format_ARGB32);
        pixels.fill(ThumbColor);
        m_tw.deliverEmojiImage("https://e.example/party.png", s.height(),
            SharedImage::createPlain(QPixmap::fromImage(pixels), s));
    }

    // Each renderer's traits: setUp brings it to a clean layout; markDirty
    // calls a setter; changeLayout makes an inner change that needs a new
    // layout (hasLayoutChange false: it has none); changePaint makes one
    // that needs a repaint only and returns the rectangle it must report.
    struct UserLineTraits {
        using R = Sk::UserLine;
        static constexpr bool hasLayoutChange = true;
        static void setUp(TestSkRenderers* t, R& r)
        {
            r.setStyle(t->m_lineStyle);
            r.setWorld(t->m_w);
            r.setFeats(Sk::UserLineFeats::Name | Sk::UserLineFeats::StatusEmoji);
            r.setName(QStringLiteral("ada"));
            r.setStatusEmoji(QStringLiteral(":party:"));
            r.runLayout();
        }
        static void markDirty(R& r) { r.setName(QStringLiteral("ada b")); }
        // The status is a custom emoji, so a new emoji list makes the line lay out again.
        static void changeLayout(TestSkRenderers* t, R&) { SkTestWorld::custEmojisChanged(t->m_w); }
        static QRect changePaint(TestSkRenderers* t, R& r)
        {
            // Read before the delivery, in the coordinates of the emoji text; the line must report
            // it shifted to where that text stands.
            const QRect g = r.statusEmojiText()->impl()->graphics.value(0).rect;
            t->deliverParty(r.statusEmojiText());
            return g.translated(r.statusEmojiRect().topLeft());
        }
    };
    struct EasyUserLineTraits {
        using R = Sk::EasyUserLine;
        static constexpr bool hasLayoutChange = true;
        static void setUp(TestSkRenderers* t, R& r)
        {
            r.setStyle(t->m_lineStyle);
            r.setParams(t->m_w, SkId::literal("U2"), Sk::UserLineFeats::Name | Sk::UserLineFeats::Pres);
            r.runLayout();
        }
        // One more than the present width, so the setter sees a change.
        static void markDirty(R& r) { r.setMaxWidth(r.maxWidth() + 1); }
        static void changeLayout(TestSkRenderers* t, R&)
        {
            // The serial number makes each name new; renaming to the name the user already has
            // would change nothing. U2 keeps the last name given, so later tests cannot count on
            // the fixture's one.
            t->m_tw.renameFixtureUser(t->m_w, "U2", QStringLiteral("bob%1").arg(++t->m_serial));
        }
        static QRect changePaint(TestSkRenderers* t, R& r)
        {
            // Feeds the opposite of what the line shows now, since the presence it already has
            // would be no change.
            t->m_tw.feed(t->m_w, presenceJson("U2", r.line().pres() == 1 ? "away" : "active"));
            return QRect(QPoint(0, 0), r.size());
        }
    };
    struct FileThumbViewTraits {
        using R = Sk::FileThumbView;
        // Turns off the first half of contract(). changeLayout() is still needed: contract() tests
        // this flag with a plain `if`, so both branches are compiled for this renderer as well.
        static constexpr bool hasLayoutChange = false;
        static void setUp(TestSkRenderers* t, R& r)
        {
            r.setStyle(t->m_fileStyle);
            r.setWorld(t->m_w);
            // A new held URL for each view, so the image cannot be there before changePaint()
            // releases it.
            r.setFile(thumbFile(t->heldThumb(), 720, 360));
            r.setMaxWidth(500);
            r.runLayout();
        }
        // The width the view already has; contract() expects even this to mark it dirty.
        static void markDirty(R& r) { r.setMaxWidth(500); }
        static void changeLayout(TestSkRenderers*, R&) {}
        static QRect changePaint(TestSkRenderers* t, R& r)
        {
            // QVERIFY returns without a value on failure, which a function returning QRect does
            // not allow, so it stands in a void lambda. A failure is recorded, and changePaint()
            // goes on to return its rectangle.
            [&] { QVERIFY(t->releaseThumb(r.imageListener())); }();
            // 720 × 360 is scaled down to a box 360 wide, so the picture takes 360 × 180 at the
            // top of the view.
            return QRect(0, 0, 360, 180);
        }
    };
    // Embeds a file view below its text.
    struct MsgViewTraits {
        using R = Sk::MsgView;
        static constexpr bool hasLayoutChange = true;
        static void setUp(TestSkRenderers* t, R& r)
        {
            r.setStyle(t->m_msgStyle);
            r.setWorld(t->m_w);
            // The text brings the layout change, through its custom emoji, and the file below
            // brings the repaint, through its thumbnail.
            r.setMsgText(QStringLiteral("look :party:"));
            r.setFiles({thumbFile(t->heldThumb(), 720, 360)});
            r.setMaxWidth(500);
            r.runLayout();
        }
        static void markDirty(R& r) { r.setMsgText(QStringLiteral("look again")); }
        static void changeLayout(TestSkRenderers* t, R&) { SkTestWorld::custEmojisChanged(t->m_w); }
        static QRect changePaint(TestSkRenderers* t, R& r)
        {
            [&] { QVERIFY(t->releaseThumb(r.fileView(0).imageListener())); }();
            // The embedded view reports from its own origin; the message has to shift that to
            // where the file stands.
            return QRect(r.filePos(0), QSize(360, 180));
        }
    };

    // A custom emoji chip: the list changing lays it out again, its image repaints it.
    struct EmojiRxnsViewTraits {
        using R = Sk::EmojiRxnsView;
        static constexpr bool hasLayoutChange = true;
        static void setUp(TestSkRenderers* t, R& r)
        {
            r.setStyle(t->m_rxnStyle);
            r.setWorld(t->m_w);
            // The first chip has no image and pushes "party" away from the left edge, so a
            // rectangle reported without the chip's offset would not match.
            r.setEmojiRxns(
                {rxn(QStringLiteral("zzz"), QString(), 1, true), rxn(QStringLiteral("party"), QString(), 2)});
            r.setMaxWidth(500);
            r.runLayout();
        }
        static void markDirty(R& r) { r.setMaxWidth(r.maxWidth() + 1); }
        static void changeLayout(TestSkRenderers* t, R&) { SkTestWorld::custEmojisChanged(t->m_w); }
        static QRect changePaint(TestSkRenderers* t, R& r)
        {
            // Chip images are asked for at the chip's height, so the delivery has to name that
            // same height to reach this chip.
            const int h = t->m_rxnStyle.data()->chipHeight;
            QImage pixels(h, h, QImage::Format_ARGB32);
            pixels.fill(ThumbColor);
            t->m_tw.deliverEmojiImage("https://e.example/party.png", h,
                SharedImage::createPlain(QPixmap::fromImage(pixels), QSize(h, h)));
            // The repaint covers the whole chip, though the image fills only its square.
            return r.rectOfEmojiRxn(QStringLiteral("party"));
        }
    };
    // A label with a custom emoji, drawn inside the insets.
    struct AttachAxnViewTraits {
        using R = Sk::AttachAxnView;
        static constexpr bool hasLayoutChange = true;
        static void setUp(TestSkRenderers* t, R& r)
        {
            r.setStyle(t->m_attachStyle.buttonStyle());
            r.setWorld(t->m_w);
            r.setContentText(QStringLiteral("go :party:"));
            r.setMaxWidth(300);
            r.runLayout();
        }
        static void markDirty(R& r) { r.setMaxWidth(r.maxWidth() + 1); }
        static void changeLayout(TestSkRenderers* t, R&) { SkTestWorld::custEmojisChanged(t->m_w); }
        static QRect changePaint(TestSkRenderers* t, R& r)
        {
            // The graphic's rectangle is relative to the label, which stands hInset, vInset inside
            // the button.
            const QRect g = r.labelText().impl()->graphics.value(0).rect;
            t->deliverParty(&r.labelText());
            const Sk::AttachAxnViewStyleData& s = *t->m_attachStyle.buttonStyle().data();
            return g.translated(s.hInset, s.vInset);
        }
    };
    // An author of the workspace: a rename lays it out again, the avatar repaints the line.
    struct AttachViewTraits {
        using R = Sk::AttachView;
        static constexpr bool hasLayoutChange = true;
        static void setUp(TestSkRenderers* t, R& r)
        {
            r.setStyle(t->m_attachStyle);
            r.setWorld(t->m_w);
            // author_id ties the author line to a user of the world, so both a rename and a
            // delivered avatar reach this view.
            r.setAttach(attachOf("{'author_id':'U2','text':'hello','color':'36a64f'}"));
            r.setMaxWidth(400);
            r.runLayout();
        }
        static void markDirty(R& r) { r.setMaxWidth(r.maxWidth() + 1); }
        static void changeLayout(TestSkRenderers* t, R&)
        {
            t->m_tw.renameFixtureUser(t->m_w, "U2", QStringLiteral("bob%1").arg(++t->m_serial));
        }
        static QRect changePaint(TestSkRenderers* t, R& r)
        {
            // The avatar is delivered at the side the line uses, its text height, and the whole
            // author line is repainted for it.
            const int side = t->m_attachStyle.userLineStyle().textHeight();
            QImage pixels(side, side, QImage::Format_ARGB32);
            pixels.fill(ThumbColor);
            t->m_tw.deliverAvatar(SkId::literal("U2"), side,
                SharedImage::createPlain(QPixmap::fromImage(pixels), QSize(side, side)));
            return r.partRect(Sk::AttachView::UserLinePart);
        }
    };

    // A section with a custom emoji and a context image: the emoji list
    // changing lays it out again, the image repaints its square.
    struct BupsViewTraits {
        using R = Sk::BupsView;
        static constexpr bool hasLayoutChange = true;
        static void setUp(TestSkRenderers* t, R& r)
        {
            r.setStyle(t->m_bupStyle);
            r.setWorld(t->m_w);
            // A URL of its own, so the picture has to be fetched anew for each view. Nothing holds
            // it back, but the answer can only come in while the event loop runs, which here is
            // inside arrived().
            const QByteArray url = "https://x.example/ctx" + QByteArray::number(++t->m_serial) + ".png";
            r.setBups(bupsOf("[" + sectionJson("s1", "go :party:")
                + ",{'type':'context','block_id':'c1','elements':[{'type':'image','image_url':'" + url
                + "','alt_text':'a'}]}]"));
            r.setMaxWidth(500);
            r.runLayout();
        }
        static void markDirty(R& r) { r.setMaxWidth(r.maxWidth() + 1); }
        static void changeLayout(TestSkRenderers* t, R&) { SkTestWorld::custEmojisChanged(t->m_w); }
        static QRect changePaint(TestSkRenderers*, R& r)
        {
            // Block 1 is the context block and its sub-item 0 the image; the cast relies on the
            // JSON of setUp().
            const auto* img = static_cast<const SkBupsViewImpl::SubImage*>(bupSub(r, 1, 0));
            [&] { QVERIFY(arrived(img->image)); }();
            // The image's place counts from its block, and the block's from the view.
            return QRect(r.vis(1).pos + img->pos, img->image.maximumSize());
        }
    };

    static Sk::AttachViewStyle bupStyle(const QFont& f) { return Sk::AttachViewStyle::create(f, f, chipPalette()); }
    // A laid-out Block Kit view of `json` (an array).
    void layBups(Sk::BupsView& v, const QByteArray& json, int width, const Sk::AttachViewStyle& style = {})
    {
        // A default-constructed style tests false and stands for m_bupStyle.
        v.setStyle(style ? style : m_bupStyle);
        v.setWorld(m_w);
        v.setBups(bupsOf(json));
        v.setMaxWidth(width);
        v.runLayout();
    }

    // Runs the same checks on a renderer through its traits: a change from inside that needs a
    // layout is reported once, a setter marks without reporting, and a change that only repaints
    // reports its rectangle if the layout is current. Each part uses a fresh renderer, because the
    // dirty mark left by one would silence the next.
    template <typename Tr>
    void contract()
    {
        using R = typename Tr::R;
        Calls& calls = Spy<R>::calls;
        if (Tr::hasLayoutChange) {
            // Without a table the owner still sees the mark.
            R quiet;
            Tr::setUp(this, quiet);
            QVERIFY(!quiet.isLayoutDirty());
            Tr::changeLayout(this, quiet);
            QVERIFY(quiet.isLayoutDirty());

            // Reported once from clean to dirty, then silent until laid out.
            R r;
            r.setCallbacks(&Spy<R>::table);
            Tr::setUp(this, r);
            // setUp() calls setters and lays out; zeroed here so that only the changes below
            // count.
            calls = Calls();
            Tr::changeLayout(this, r);
            QCOMPARE(calls.lay, 1);
            Tr::changeLayout(this, r);
            QCOMPARE(calls.lay, 1);
            QVERIFY(calls.paints.isEmpty());
            // Laying out arms the report again, so the next change brings the count to 2.
            r.runLayout();
            QVERIFY(!r.isLayoutDirty());
            Tr::changeLayout(this, r);
            QCOMPARE(calls.lay, 2);
        }
        {
            // Setters never call back, and a dirty renderer reports no repaint.
            R r;
            r.setCallbacks(&Spy<R>::table);
            Tr::setUp(this, r);
            calls = Calls();
            // The setter marks the view before the repaint change comes. A dirty view is laid out
            // before it is painted again, so a rectangle from the old layout would be of no use,
            // and the result of changePaint() is left aside.
            Tr::markDirty(r);
            QVERIFY(r.isLayoutDirty());
            Tr::changePaint(this, r);
            QCOMPARE(calls.lay, 0);
            QVERIFY(calls.paints.isEmpty());
        }
        {
            // A clean renderer reports the one rectangle, and no layout.
            R r;
            r.setCallbacks(&Spy<R>::table);
            Tr::setUp(this, r);
            calls = Calls();
            // changePaint() works the rectangle out from the current layout, and the renderer has
            // reported by the time it returns. Comparing the whole vector also catches a second
            // report.
            const QRect expected = Tr::changePaint(this, r);
            QCOMPARE(calls.paints, QVector<QRect>{expected});
            QCOMPARE(calls.lay, 0);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The font comes first, as the styles made below measure it.
        QVERIFY(!TestFont::install().isEmpty());
        TestFont::useAsApplicationFont(13);
        MoxGuiIcons::initGlobalData();
        m_globals.ensure();
        // The image cache is reached through this global, so it exists before the first view is
        // made; cleanupTestCase() deletes it after the manager has stopped.
        g_webImages = new MoxWebImages;
        QVERIFY(m_images.listen());
        QVERIFY(m_tw.start());
        // Set before the world is added, so that a request the new world makes for the list
        // already finds `party`.
        m_tw.rig.slack.web.route("POST", "/api/emoji.list", LoopbackSlack::ok(kEmojiList));
        m_w = m_tw.addFixtureWorld();
        QVERIFY(m_w);
        // Each poll clears the cached list before reading it, so an empty list read before the
        // server's answer came does not stick.
        QVERIFY(m_tw.rig.waitUntil([this] {
            const SkCacheRef c = Sk::getWorldCache(m_w);
            if (c)
                c->clearCustomEmojis();
            return c && c->customEmojis().size() == 1;
        }));
        const QFont f17 = TestFont::ofHeight(17);
        // Expected numbers such as the avatar height of 18 are worked out for a text height of
        // exactly 17, so a font that misses it is caught here.
        QCOMPARE(QFontMetrics(f17).height(), 17);
        m_lineStyle = Sk::UserLineStyle::create(Qt::LeftToRight, f17, testPalette());
        m_fileStyle = Sk::FileThumbViewStyle::create(TestFont::font(13), testPalette());
        m_msgStyle = Sk::MsgViewStyle::create(TestFont::font(13), TestFont::font(13), testPalette(), 0);
        m_rxnStyle = Sk::EmojiRxnsViewStyle::create(TestFont::ofHeight(17), chipPalette(),
            Sk::EmojiRxnsViewStyle::Small);
        m_attachStyle = Sk::AttachViewStyle::create(TestFont::ofHeight(17), TestFont::ofHeight(17), chipPalette());
        m_bupStyle = bupStyle(TestFont::font(15));
        m_fh = m_bupStyle.data()->lineHeight;
        const QString twemoji = m_dir.filePath(QStringLiteral("twemoji.moxdb"));
        // One emoji is all the database holds; rxnPaint() uses this to have a chip with a Twemoji
        // image beside one without.
        MiniTwemojiDb::makeDb(twemoji, {{1, MiniTwemojiDb::codepoints({Smile}), {"smile"}, 0}});
        g_twemojiImages = new MoxTwemojiImages(twemoji);
        QVERIFY(g_twemojiImages->hasDb());
        // Answers for proxied pictures: 800 × 600 in one colour, whatever size an attachment or
        // block states for its image.
        m_tw.rig.slack.web.route("GET", "/image-proxy/",
            LoopbackHttpServer::bytes(encoded(QSize(800, 600), "png", ThumbColor), "image/png"));
    }
    void cleanupTestCase()
    {
        // The manager stops first, while the image globals still exist; the rest goes in the
        // reverse order of initTestCase().
        m_tw.stopManager();
        delete g_twemojiImages;
        g_twemojiImages = nullptr;
        delete g_webImages;
        g_webImages = nullptr;
        m_globals.release();
        MoxGuiIcons::deinitGlobalData();
    }

    void contractUserLine() { contract<UserLineTraits>(); }
    void contractEasyUserLine() { contract<EasyUserLineTraits>(); }
    void contractFileThumbView() { contract<FileThumbViewTraits>(); }
    void contractMsgView() { contract<MsgViewTraits>(); }
    void contractEmojiRxnsView() { contract<EmojiRxnsViewTraits>(); }
    void contractAttachAxnView() { contract<AttachAxnViewTraits>(); }
    void contractAttachView() { contract<AttachViewTraits>(); }
    void contractBupsView() { contract<BupsViewTraits>(); }

    void styleHandles()
    {
        // Odd text heights are raised to the next even number for the avatar: 15 gives 16 and 17
        // gives 18.
        const Sk::UserLineStyle a = Sk::UserLineStyle::create(Qt::LeftToRight, TestFont::ofHeight(15), testPalette());
        QCOMPARE(a.textHeight(), 15);
        QCOMPARE(a.heightWithAvatar(), 16);
        QCOMPARE(m_lineStyle.heightWithAvatar(), 18);
        // The style data is shared and counted: a copy adds one, and the count falls back when the
        // copy goes out of scope.
        QCOMPARE(a.data()->refCount, 1);
        {
            const Sk::UserLineStyle copy = a;
            QCOMPARE(a.data()->refCount, 2);
            QVERIFY(copy == a);
        }
        QCOMPARE(a.data()->refCount, 1);
        // A default-made handle is null, and asking it for a height gives 0.
        QVERIFY(!Sk::UserLineStyle());
        QCOMPARE(Sk::UserLineStyle().heightWithAvatar(), 0);
        // The tag is laid out once and kept with the style.
        const QSize tag = a.botTagSize();
        QCOMPARE(tag.height(), 15);
        QVERIFY(a.data()->botTagReady);
        QCOMPARE(a.data()->botTagLayout.font().weight(), 75);
        QCOMPARE(a.botTagSize(), tag);
    }

    void userLineGeometry()
    {
        using namespace Sk::UserLineFeats;
        // One set-up of the line and what to check on it. A maxWidth of -1 means no limit, and
        // `check` gets the text height, not the line's height, which differs when avatarHeight is
        // set.
        struct Case {
            const char* name;
            int textHeight;
            Flags feats;
            bool avatarHeight;
            int maxWidth;
            QString status;
            bool bot;
            std::function<void(const Sk::UserLine&, int h)> check;
        };
        // QRect::right() is the last pixel inside, so one more is where the gap to the next part
        // begins.
        const auto nameEnd = [](const Sk::UserLine& l) { return l.nameRect().right() + 1; };
        const Case cases[] = {
            {"presence only", 17, Pres | Name, false, -1, {}, false,
                [](const Sk::UserLine& l, int) {
                    QCOMPARE(l.presRect(), QRect(QPoint(0, 4), QPoint(7, 12)));
                    QCOMPARE(l.nameRect().left(), 13);
                }},
            {"avatar height, odd text", 15, Name, true, -1, {}, false,
                [](const Sk::UserLine& l, int) {
                    QCOMPARE(l.size().height(), 16);
                    QCOMPARE(l.nameRect().top(), 0);
                }},
            {"avatar then name", 17, Avatar | Name, false, -1, {}, false,
                [](const Sk::UserLine& l, int h) {
                    QCOMPARE(l.avatarRect(), QRect(0, 0, h, h));
                    // The gap is a quarter of the height: 17 / 4 is 4, so the name starts at 21.
                    // Presence keeps the same gap in the next case.
                    QCOMPARE(l.nameRect().left(), h + 4);
                }},
            {"avatar then presence", 17, Avatar | Pres | Name, false, -1, {}, false,
                [](const Sk::UserLine& l, int h) { QCOMPARE(l.presRect().left(), h + h / 4); }},
            {"limit below the height", 17, Avatar, false, 10, {}, false,
                [](const Sk::UserLine& l, int h) {
                    // The avatar is cut in width only; its height stays that of the line.
                    QCOMPARE(l.avatarRect(), QRect(0, 0, 10, h));
                    QCOMPARE(l.size(), QSize(10, h));
                }},
            {"status emoji gap", 18, Name | StatusEmoji, false, -1, QStringLiteral(":party:"), false,
                [nameEnd](const Sk::UserLine& l, int h) {
                    // The gap before the emoji is half the line height, 9 here, and the line ends
                    // with the emoji.
                    QCOMPARE(l.statusEmojiRect().left(), nameEnd(l) + h / 2);
                    QCOMPARE(l.size().width(), l.statusEmojiRect().right() + 1);
                }},
            {"empty status", 14, Name | StatusEmoji, false, -1, QString(), false,
                [nameEnd](const Sk::UserLine& l, int) {
                    // An empty status makes no text object and takes no gap, so the line ends with
                    // the name.
                    QVERIFY(!l.statusEmojiText());
                    QVERIFY(l.statusEmojiRect().isNull());
                    QCOMPARE(l.size().width(), nameEnd(l));
                }},
            {"bot tag", 17, Name | BotTag, false, -1, {}, true,
                [nameEnd](const Sk::UserLine& l, int h) {
                    QCOMPARE(l.botTagRect().left(), nameEnd(l) + h / 2);
                    QCOMPARE(l.size().width(), l.botTagRect().right() + 1);
                }},
            {"bot tag on avatar height", 15, Name | BotTag, true, -1, {}, true,
                [nameEnd](const Sk::UserLine& l, int) { QCOMPARE(l.botTagRect().left(), nameEnd(l) + 16 / 2); }},
            {"bot feature, no bot", 17, Name | BotTag, false, -1, {}, false,
                [nameEnd](const Sk::UserLine& l, int) {
                    // The tag needs both the feature and a bot; this case and the next each lack
                    // one of them.
                    QVERIFY(l.botTagRect().isNull());
                    QCOMPARE(l.size().width(), nameEnd(l));
                }},
            {"bot, no feature", 17, Name, false, -1, {}, true,
                [](const Sk::UserLine& l, int) { QVERIFY(l.botTagRect().isNull()); }},
        };
        for (const Case& c : cases) {
            const Sk::UserLineStyle style = Sk::UserLineStyle::create(Qt::LeftToRight, TestFont::ofHeight(c.textHeight),
                testPalette());
            QCOMPARE(style.textHeight(), c.textHeight);
            Sk::UserLine line;
            line.setStyle(style);
            line.setWorld(m_w);
            line.setFeats(c.feats);
            line.setUseAvatarHeight(c.avatarHeight);
            line.setMaxWidth(c.maxWidth);
            line.setName(QStringLiteral("Ada Lovelace"));
            line.setStatusEmoji(c.status);
            line.setIsBot(c.bot);
            line.runLayout();
            const int h = c.avatarHeight ? style.heightWithAvatar() : c.textHeight;
            QCOMPARE(line.size().height(), h);
            // The gaps follow the line's height all the same: with a text height of 15 and the
            // avatar height on, the bot tag stands 16 / 2 = 8 after the name, not 15 / 2 = 7.
            c.check(line, c.textHeight);
            // A failed QCOMPARE inside `check` returns from the lambda only, so the failure is
            // looked up here and given the case's name.
            if (QTest::currentTestFailed())
                QFAIL(c.name);

            // Avatar, presence and features alone never need a layout.
            line.setFeats(c.feats | Pres);
            line.setAvatar(SharedImage::createPlain(QPixmap(4, 4), QSize(4, 4)));
            line.setPres(2);
            QVERIFY2(!line.isLayoutDirty(), c.name);
        }
    }

    // Right to left mirrors each part inside the same width.
    void userLineRightToLeft()
    {
        using namespace Sk::UserLineFeats;
        const QFont f = TestFont::ofHeight(17);
        Sk::UserLine ltr, rtl;
        for (Sk::UserLine* l : {&ltr, &rtl}) {
            l->setStyle(Sk::UserLineStyle::create(l == &ltr ? Qt::LeftToRight : Qt::RightToLeft, f, testPalette()));
            l->setFeats(Avatar | Pres | Name | BotTag);
            l->setName(QStringLiteral("Ada"));
            l->setIsBot(true);
            l->runLayout();
        }
        // The parts can only be compared as mirror images inside one width, so the sizes have to
        // agree first.
        QCOMPARE(rtl.size(), ltr.size());
        const int w = ltr.size().width();
        // The free space right of a part becomes the space left of it: in a width of 100, a part
        // over 0 to 16 goes to 100 - 1 - 16 = 83 and ends at 99.
        const auto mirrored = [w](const QRect& r) { return QRect(w - 1 - r.right(), r.top(), r.width(), r.height()); };
        QCOMPARE(rtl.avatarRect(), mirrored(ltr.avatarRect()));
        QCOMPARE(rtl.presRect(), mirrored(ltr.presRect()));
        QCOMPARE(rtl.nameRect(), mirrored(ltr.nameRect()));
        QCOMPARE(rtl.botTagRect(), mirrored(ltr.botTagRect()));
        QCOMPARE(rtl.avatarRect().right(), w - 1);
    }

    // Normal and selected rows: the name's pen and the tag's fill change.
    void userLinePaint()
    {
        using namespace Sk::UserLineFeats;
        QPalette pal = testPalette();
        pal.setColor(QPalette::Text, QColor(255, 0, 0));
        pal.setColor(QPalette::HighlightedText, QColor(0, 0, 255));
        pal.setColor(QPalette::Button, QColor(0, 255, 0));
        // Only the disabled group gets this highlight; the tag of a selected row is expected in
        // it, which sets the tag apart from the row's own highlight colour.
        pal.setColor(QPalette::Disabled, QPalette::Highlight, QColor(255, 255, 0));
        Sk::UserLine line;
        line.setStyle(Sk::UserLineStyle::create(Qt::LeftToRight, TestFont::ofHeight(17), pal));
        line.setFeats(Avatar | Name | BotTag);
        // Full block characters fill their cells, so the centre of the name shows the pen's colour
        // itself.
        line.setName(QString(3, QChar(0x2588)));
        line.setIsBot(true);
        QPixmap avatar(17, 17);
        avatar.fill(QColor(10, 20, 30));
        line.setAvatar(SharedImage::createPlain(avatar, QSize(17, 17)));
        line.runLayout();
        // An origin other than zero, so parts painted without the offset would miss the sampled
        // pixels.
        const QPoint at(5, 3);
        for (const Sk::UserLineState state : {Sk::UserLineState::Normal, Sk::UserLineState::Selected}) {
            const QImage img = paintInto(QSize(300, 30), [&](QPainter* p) { line.paint(p, state, at); });
            const bool normal = state == Sk::UserLineState::Normal;
            QCOMPARE(img.pixelColor(at + QPoint(8, 8)), QColor(10, 20, 30));
            QCOMPARE(img.pixelColor(at + line.nameRect().center()), normal ? QColor(255, 0, 0) : QColor(0, 0, 255));
            // Near the tag's left edge, where its fill shows beside the letters.
            QCOMPARE(img.pixelColor(at + line.botTagRect().topLeft() + QPoint(2, 8)),
                normal ? QColor(0, 255, 0) : QColor(255, 255, 0));
        }
        // Parts outside the clip are skipped.
        const QImage clipped = paintInto(QSize(300, 30),
            [&](QPainter* p) { line.paint(p, Sk::UserLineState::Normal, at, QRect(at, QSize(17, 17))); });
        // The clip covers the avatar's square alone, so the name's centre stays transparent.
        QCOMPARE(clipped.pixelColor(at + line.nameRect().center()).alpha(), 0);
        // No style: nothing, and the painter is left as it was.
        Sk::UserLine bare;
        bare.runLayout();
        // Without a style the size stays invalid, even after runLayout().
        QCOMPARE(bare.size(), QSize(-1, -1));
        const QImage none = paintInto(QSize(20, 20), [&](QPainter* p) {
            p->setPen(Qt::green);
            bare.paint(p, Sk::UserLineState::Normal, QPoint());
            QCOMPARE(p->pen().color(), QColor(Qt::green));
        });
        QCOMPARE(none, paintInto(QSize(20, 20), [](QPainter*) {}));
    }

    // The bound line follows the model: presence repaints the whole line,
    // a new name lays it out, changes while dirty stay silent.
    void easyUserLine()
    {
        using namespace Sk::UserLineFeats;
        Calls& calls = Spy<Sk::EasyUserLine>::calls;
        Sk::EasyUserLine line;
        line.setCallbacks(&Spy<Sk::EasyUserLine>::table);
        line.setStyle(m_lineStyle);
        line.setParams(m_w, SkId::literal("U3"), Name | Pres | BotTag);
        QVERIFY(line.isLayoutDirty());
        line.runLayout();
        QCOMPARE(line.line().name(), QStringLiteral("Cy Guest"));
        // The BotTag feature alone does not make a bot: this user is none.
        QVERIFY(!line.line().isBot());
        calls = Calls();
        m_tw.feed(m_w, presenceJson("U3", "active"));
        QCOMPARE(calls.paints, QVector<QRect>{QRect(QPoint(0, 0), line.size())});
        QCOMPARE(line.line().pres(), Sk::MaybePresType(1));
        m_tw.renameFixtureUser(m_w, "U3", QStringLiteral("cyrus"));
        QCOMPARE(calls.lay, 1);
        // Both events arrive while the line is dirty from the rename above. Nothing is reported,
        // but they are not lost: after runLayout() the line has the later name and presence.
        m_tw.feed(m_w, presenceJson("U3", "away"));
        m_tw.renameFixtureUser(m_w, "U3", QStringLiteral("cy"));
        QCOMPARE(calls.lay, 1);
        QCOMPARE(calls.paints.size(), 1);
        line.runLayout();
        QCOMPARE(line.line().name(), QStringLiteral("cy"));
        QCOMPARE(line.line().pres(), Sk::MaybePresType(2));
        // The same parameters again change nothing; without the feature the
        // property reads empty.
        line.setParams(m_w, SkId::literal("U3"), Name | Pres | BotTag);
        QVERIFY(!line.isLayoutDirty());
        line.setParams(m_w, SkId::literal("U3"), Name);
        // 0 stands for no value, as opposed to 1 and 2 for the two states fed above.
        QCOMPARE(line.line().pres(), Sk::MaybePresType(0));

        // The avatar is asked for at the line height, again only when a
        // style changes that height.
        QCOMPARE(line.avatarSize(), 0);
        const Sk::UserLineStyle s15 = Sk::UserLineStyle::create(Qt::LeftToRight, TestFont::ofHeight(15), testPalette());
        line.setStyle(s15);
        line.setParams(m_w, SkId::literal("U3"), Name | Avatar);
        QCOMPARE(line.avatarSize(), 15);
        // Switching to the avatar height does not ask for the avatar again, so 15 stays until the
        // next style is set: then a text height of 17 gives 18.
        line.setUseAvatarHeight(true);
        QCOMPARE(line.avatarSize(), 15);
        line.setStyle(m_lineStyle);
        QCOMPARE(line.avatarSize(), 18);
        line.runLayout();
        QCOMPARE(line.size().height(), 18);
    }

    // A message in the log shows its author and its file; the arriving
    // thumbnail repaints only its own rectangle of the viewport.
    void logShowsFiles()
    {
        // A channel of its own, so the row inserted below is the only message the log finds.
        const SkId chan = SkId::literal("CFILES");
        const QString url = heldThumb();
        SkMsgDbFixture::Row row;
        row.chan = chan;
        row.ts = SkTs::fromSecsSinceEpoch(1700000000, 0);
        row.user = SkId::literal("U2");
        row.text = QStringLiteral("the plan");
        row.listedInChan = true;
        // The JSON states 200 × 100 while the server sends 720 × 360: the box and the repaint
        // follow the stated size.
        row.files = "[{\"id\":\"F1\",\"name\":\"plan.png\",\"thumb_360\":\"" + url.toUtf8()
            + "\",\"thumb_360_w\":200,\"thumb_360_h\":100}]";
        // Written straight into the world's store before the log is opened, so the message does
        // not depend on the server, whose one page below is empty.
        SkMsgDbFixture::insertMsg(SkTestWorld::writeConn(m_w), row);
        // The log asks for the newest page; one that adds nothing ends the
        // asking, and its answer is in before the layout is checked.
        const auto pages = [this] { return m_tw.rig.slack.calls("conversations.history").size(); };
        // Taken before the log exists, so that the request it makes can be told from those of
        // earlier tests.
        const int pagesBefore = pages();
        // The next history request gets an empty page that says there is no more, so the log has
        // no reason to go on asking.
        m_tw.rig.slack.web.queue("POST", "/api/conversations.history",
            LoopbackSlack::ok(R"("messages":[],"pin_count":0,"has_more":false)"));

        SkMsgLog log;
        log.resize(600, 400);
        log.setStyleInputs(SkMsgLog::InlineAvatars, 0, TestFont::font(13));
        log.setParams(m_w, chan, SkTs());
        log.show();
        QVERIFY(QTest::qWaitForWindowExposed(&log));
        // Both conditions are needed: `!isFetching()` alone could already hold before the log has
        // asked for anything.
        QTRY_VERIFY(pages() > pagesBefore && !log.isFetching());
        // A layout still waiting on its timer is run by hand, so the entries below are laid out
        // without a wait.
        if (log.layoutTimerId())
            QVERIFY(fire(&log, log.layoutTimerId()));
        const SkMsgLogImpl::Msg* msg = nullptr;
        const SkMsgLogImpl::GroupLine* group = nullptr;
        // The pointers lead into the log's entries and hold only as long as those are not rebuilt.
        // The single message yields one KindMsg entry, and its author stands in the KindGroupLine
        // one.
        for (const QSharedPointer<SkMsgLogImpl::Jig>& j : log.priv()->entries) {
            if (j->kind == SkMsgLogImpl::Jig::KindMsg)
                msg = static_cast<const SkMsgLogImpl::Msg*>(j.data());
            else if (j->kind == SkMsgLogImpl::Jig::KindGroupLine)
                group = static_cast<const SkMsgLogImpl::GroupLine*>(j.data());
        }
        QVERIFY(msg && group);
        QVERIFY(!group->authorData->line.name().isEmpty());
        QVERIFY(!group->authorData->line.avatarRect().isNull());
        QCOMPARE(msg->view.fileCount(), 1);
        QCOMPARE(msg->view.fileView(0).thumbnailBox(), QSize(200, 100));
        // Lets paints already asked for go through before the recorder is installed, so that it
        // sees the thumbnail's repaint alone.
        QCoreApplication::processEvents();

        PaintRecorder rec;
        log.viewport()->installEventFilter(&rec);
        QVERIFY(releaseThumb(msg->view.fileView(0).imageListener()));
        // No layout timer: the box had its size from the JSON, so the picture's arrival moves
        // nothing.
        QVERIFY(!log.layoutTimerId());
        QTRY_VERIFY(!rec.region.isEmpty());
        // From outside in: the message in the viewport, its view within the message (sub-rectangle
        // 1), and the file within that view.
        const QPoint at = msg->rect.topLeft() + SkMsgLogImpl::makeMsgSubRects(msg)[1].topLeft() + msg->view.filePos(0);
        // The region reaches one pixel further left and right than the box, but not above or below
        // it.
        QCOMPARE(rec.region.boundingRect(), QRect(at, QSize(200, 100)).adjusted(-1, 0, 1, 0));
        QCOMPARE(pages(), pagesBefore + 1);
    }

    void fileViewLayout_data()
    {
        QTest::addColumn<QByteArray>("thumb");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<bool>("fetches");
        QTest::newRow("no thumbnail") << QByteArray() << 500 << QSize(0, 0) << false;
        // The box is at most 360 wide and no wider than the limit, with the sides kept in
        // proportion: 360 × 180 here and 300 × 150 in the next row. Smaller thumbnails are not
        // enlarged.
        QTest::newRow("720x360 at 500") << QByteArray(R"("thumb_360_w":720,"thumb_360_h":360)") << 500
                                        << QSize(360, 180) << true;
        QTest::newRow("720x360 at 300") << QByteArray(R"("thumb_360_w":720,"thumb_360_h":360)") << 300
                                        << QSize(300, 150) << true;
        QTest::newRow("200x100 stays") << QByteArray(R"("thumb_360_w":200,"thumb_360_h":100)") << 500 << QSize(200, 100)
                                       << true;
        // A thumbnail without a size, or one that scales to nothing, is one line.
        QTest::newRow("no size") << QByteArray(R"("x":0)") << 500 << QSize(0, 0) << false;
        // Scaled to 360 wide, a height of 1 becomes 0.09 and rounds away, so no picture is asked
        // for.
        QTest::newRow("scales below 1") << QByteArray(R"("thumb_360_w":4000,"thumb_360_h":1)") << 500 << QSize(0, 0)
                                        << false;
        QTest::newRow("negative limit") << QByteArray(R"("thumb_360_w":720,"thumb_360_h":360)") << -1 << QSize(0, 0)
                                        << false;
    }
    void fileViewLayout()
    {
        QFETCH(QByteArray, thumb);
        QFETCH(int, limit);
        QFETCH(QSize, box);
        QFETCH(bool, fetches);
        // No route answers this path: the test looks only at whether the view asks for a picture,
        // not at the picture.
        const QString url = m_images.url(QStringLiteral("/layout%1.png").arg(++m_serial)).toString();
        const QByteArray json = "{\"id\":\"F1\",\"name\":\"a.png\""
            + (thumb.isEmpty() ? QByteArray() : ",\"thumb_360\":\"" + url.toUtf8() + "\"," + thumb) + "}";
        Sk::FileThumbView v;
        v.setStyle(m_fileStyle);
        v.setWorld(m_w);
        v.setFile(fileOf(json));
        v.setMaxWidth(limit);
        v.runLayout();
        const int h = m_fileStyle.lineHeight();
        QCOMPARE(v.thumbnailBox(), box);
        // An empty box means a single line with icon and label.
        QCOMPARE(v.isOneLineOnly(), box.isEmpty());
        QCOMPARE(v.imageListener().imageUrl().isEmpty(), !fetches);
        QCOMPARE(v.size().height(), h + box.height());
        // The icon is a square of one line height, followed by a gap of a third of it and the
        // label. The wider of this row and the picture sets the width; a negative limit leaves 0.
        const int width = limit < 0 ? 0 : qMax(h + h / 3 + v.labelWidth(), box.width());
        QCOMPARE(v.size().width(), width < 0 ? 38 * m_fh : width);
        if (limit > 0)
            QVERIFY(v.labelWidth() > 0);
    }

    void fileViewLabels()
    {
        const struct {
            // Name and title are joined by a dash, a missing name is replaced by a fixed text, and
            // a deleted file is known by its mode.
            QByteArray json;
            QString label;
        } cases[] = {
            {R"({"id":"F1","name":"a.png","title":"Plan"})", QStringLiteral("a.png - Plan")},
            {R"({"id":"F2","mode":"tombstone"})", QStringLiteral("[Deleted file]")},
            {R"({"id":"F3","mode":"hosted"})", QStringLiteral("Unnamed file")},
            {R"({"id":"F4","title":"Plan"})", QStringLiteral("Unnamed file - Plan")},
        };
        for (const auto& c : cases) {
            Sk::FileThumbView v;
            // The label's text needs neither style nor layout.
            v.setFile(fileOf(c.json));
            QCOMPARE(v.label(), c.label);
        }
        // A limit not above the icon and its gap leaves no room for the label.
        const int h = m_fileStyle.lineHeight();
        // h + h / 3 is exactly the icon and its gap, so the label gets 0 pixels; at h there is no
        // room for the gap either. The icon is painted in both cases.
        for (const int limit : {h + h / 3, h}) {
            Sk::FileThumbView v;
            v.setStyle(m_fileStyle);
            v.setFile(fileOf(R"({"id":"F1","name":"a.png"})"));
            v.setMaxWidth(limit);
            v.runLayout();
            QCOMPARE(v.labelWidth(), 0);
            QCOMPARE(v.size(), QSize(limit, h));
            const QImage img = paintInto(QSize(50, 50),
                [&](QPainter* p) { v.paint(p, QPoint(), QRect(0, 0, 50, 50)); });
            // Either of two pixels at the icon's middle will do, as its shape need not cover the
            // very centre.
            QVERIFY(img.pixelColor(h / 2, h / 2).alpha() > 0 || img.pixelColor(h / 2, h / 2 + 1).alpha() > 0);
        }
        // A long label is elided to the limit.
        Sk::FileThumbView v;
        v.setStyle(m_fileStyle);
        v.setFile(fileOf("{\"id\":\"F1\",\"name\":\"" + QByteArray(300, 'x') + "\"}"));
        v.setMaxWidth(120);
        v.runLayout();
        // The limit less icon and gap is all that the label may take.
        QVERIFY(v.labelWidth() <= 120 - h - h / 3);
        QCOMPARE(v.size().width(), 120);
    }

    void fileViewHits()
    {
        Sk::FileThumbView v;
        // A view with nothing set has no area to hit.
        QVERIFY(!v.hitTest(QPoint(0, 0)));
        v.setStyle(m_fileStyle);
        v.setFile(thumbFile(m_images.url(QStringLiteral("/hits.png")).toString(), 200, 100));
        v.setMaxWidth(500);
        v.runLayout();
        const int h = m_fileStyle.lineHeight();
        // The label's row starts below the picture, which is 100 high.
        const QRect label = v.subRects()[Sk::FileThumbView::LabelRect];
        QCOMPARE(label.left(), h + h / 3);
        QCOMPARE(label.top(), 100);
        QVERIFY(v.hitTest(QPoint(150, 50)));            // the thumbnail
        QVERIFY(v.hitTest(QPoint(h + 1, 100 + h / 2))); // between icon and label
        QVERIFY(v.hitTest(QPoint(label.right(), 100 + h / 2)));
        // right() is still inside the label, so 2 more is past it, and the rest of that row counts
        // as empty.
        QVERIFY(!v.hitTest(QPoint(label.right() + 2, 100 + h / 2)));
        QVERIFY(!v.hitTest(QPoint(150, 100 + h + 1)));
    }

    // The box shows the checkerboard until the image arrives, which repaints
    // only the image; the world's cookies never go to a plain-http host.
    void fileViewLoading()
    {
        // Works on a copy of the session's auth data and hands it back whole, so the other fields
        // stay as they were.
        const Sk::MngSessId sess = m_tw.sessOf(m_w);
        Sk::AuthInfo auth = m_tw.manager()->sessAuthInfo(sess);
        QNetworkCookie d("d", "xoxd-secret");
        // The cookie's domain is the loopback server itself, so it would fit the thumbnail's
        // request by host and path; the plain-http scheme is what keeps it out.
        d.setDomain(QStringLiteral("127.0.0.1"));
        d.setPath(QStringLiteral("/"));
        auth.cookies = {d};
        m_tw.manager()->sessSetAuthInfo(sess, auth);
        // Makes sure the world has the cookie, or its absence from the request would prove
        // nothing.
        QCOMPARE(Sk::hack_getWorldAuthInfo(m_w).cookies.size(), 1);

        Calls& calls = Spy<Sk::FileThumbView>::calls;
        calls = Calls();
        Sk::FileThumbView v;
        v.setCallbacks(&Spy<Sk::FileThumbView>::table);
        v.setStyle(m_fileStyle);
        v.setWorld(m_w);
        const QString url = heldThumb();
        v.setFile(thumbFile(url, 720, 360));
        v.setMaxWidth(500);
        v.runLayout();
        const QSize canvas(400, 220);
        const QImage before = paintInto(canvas, [&](QPainter* p) { v.paint(p, QPoint(), QRect(QPoint(), canvas)); });
        // Squares of 12 pixels: the alternate colour where column plus row is even, the base
        // colour where it is odd. Pixel (359, 179) is in column 29 and row 14; their sum 43 is
        // odd, so it has the base colour.
        QCOMPARE(before.pixelColor(0, 0), AltBaseColor);
        QCOMPARE(before.pixelColor(12, 0), BaseColor);
        QCOMPARE(before.pixelColor(12, 12), AltBaseColor);
        QCOMPARE(before.pixelColor(359, 179), BaseColor); // square (29, 14)
        // Column 360 is the first one outside the box.
        QCOMPARE(before.pixelColor(360, 10).alpha(), 0);

        QVERIFY(releaseThumb(v.imageListener()));
        QCOMPARE(calls.paints, QVector<QRect>{QRect(0, 0, 360, 180)});
        QCOMPARE(calls.lay, 0);
        QVERIFY(!v.isLayoutDirty());
        const QImage after = paintInto(canvas, [&](QPainter* p) { v.paint(p, QPoint(), QRect(QPoint(), canvas)); });
        QCOMPARE(after.pixelColor(0, 0), ThumbColor);
        QCOMPARE(after.pixelColor(359, 179), ThumbColor);

        const QVector<LoopbackHttpServer::Request> got = m_images.requests("GET", QUrl(url).path().toUtf8());
        // One request in all, so neither painting nor the arrival made the view ask again.
        QCOMPARE(got.size(), 1);
        QVERIFY(got[0].header("cookie").isNull());
        // Put back, as the session is shared with the tests that follow.
        auth.cookies.clear();
        m_tw.manager()->sessSetAuthInfo(sess, auth);
    }

    void fileTinyView()
    {
        m_images.route("GET", "/tiny.png",
            LoopbackHttpServer::bytes(encoded(QSize(64, 64), "png", ThumbColor), "image/png"));
        const Sk::FileInfo f = fileOf("{\"id\":\"F9\",\"name\":\"t.png\",\"thumb_64\":\""
            + m_images.url(QStringLiteral("/tiny.png")).toString().toUtf8() + "\"}");
        // Static, because the callback is a lambda without captures and so has no other place to
        // count.
        static int changes = 0;
        Sk::FileTinyView v;
        v.setCallback([](Sk::FileTinyView*) { ++changes; });
        // The size asked for is the smaller of the side and the thumbnail's 64: 40 stays 40, and
        // 80 becomes 64. Neither setParams() calls back; the one change counted below is the
        // picture's arrival.
        v.setParams(m_w, f, 40);
        QCOMPARE(v.imageListener().maximumSize(), QSize(40, 40));
        v.setParams(m_w, f, 80);
        QCOMPARE(v.imageListener().maximumSize(), QSize(64, 64));
        QVERIFY(arrived(v.imageListener()));
        QCOMPARE(changes, 1);
        const QImage img = paintInto(QSize(90, 90),
            [&](QPainter* p) { v.paint(p, QPoint(), QRect(0, 0, 90, 90), testPalette()); });
        QCOMPARE(img.pixelColor(63, 63), ThumbColor);
        // Past the 64 pixel picture the larger square stays empty.
        QCOMPARE(img.pixelColor(70, 70).alpha(), 0);

        // Without a thumbnail: the file icon, centred.
        Sk::FileTinyView plain;
        plain.setParams(m_w, fileOf(R"({"id":"F8","name":"t.txt"})"), 40);
        QVERIFY(plain.imageListener().imageUrl().isEmpty());
        const QImage icon = paintInto(QSize(40, 40),
            [&](QPainter* p) { plain.paint(p, QPoint(), QRect(0, 0, 40, 40), testPalette()); });
        // Any of three pixels around the middle may carry ink, as the icon's shape can leave the
        // very centre open.
        QVERIFY(icon.pixelColor(20, 20).alpha() > 0 || icon.pixelColor(19, 19).alpha() > 0
            || icon.pixelColor(20, 10).alpha() > 0);
        QCOMPARE(icon.pixelColor(0, 0).alpha(), 0);
    }

    // ---- Reaction chips ----------------------------------------------------------------

    void rxnChipSize_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("digit");
        QTest::addColumn<int>("width");
        // The widths fit the chip height, for the image square, plus three and a half digits: 16 +
        // 28 = 44 and 24 + 28 = 52. With digits 7 wide, 15 + 24.5 = 39.5 becomes 40.
        QTest::newRow("small 16/8") << 16 << 8 << 44;
        QTest::newRow("large 24/8") << 24 << 8 << 52;
        QTest::newRow("half rounds up") << 15 << 7 << 40;
    }
    void rxnChipSize()
    {
        QFETCH(int, height);
        QFETCH(int, digit);
        Sk::EmojiRxnsViewStyleData d(TestFont::ofHeight(17), chipPalette(), false);
        // Overwrites what the constructor measured from the font, so the width depends on the
        // row's numbers only.
        d.chipHeight = qint16(height);
        d.digitWidth = qint16(digit);
        QTEST(Sk::EmojiRxnsViewImpl::rxnViewWidth(d), "width");
        QCOMPARE(Sk::EmojiRxnsViewImpl::rxnViewSize(d).height(), height);
    }

    void rxnStyles()
    {
        const QFont f = TestFont::ofHeight(17);
        const int digit = QFontMetrics(f).horizontalAdvance(QLatin1Char('1'));
        const auto small = Sk::EmojiRxnsViewStyle::create(f, chipPalette(), Sk::EmojiRxnsViewStyle::Small);
        const auto large = Sk::EmojiRxnsViewStyle::create(f, chipPalette(), Sk::EmojiRxnsViewStyle::Large);
        QCOMPARE(int(small.data()->chipHeight), 17);
        // Large adds 8 pixels of height and leaves the digits alone.
        QCOMPARE(int(large.data()->chipHeight), 17 + 8);
        QCOMPARE(int(small.data()->digitWidth), digit);
        QCOMPARE(int(large.data()->digitWidth), digit);
    }

    // Limits in chip widths and horizontal gaps plus pixels; places as (column, row).
    void rxnLayout_data()
    {
        QTest::addColumn<bool>("large");
        QTest::addColumn<int>("chips");
        QTest::addColumn<QVector<int>>("limit"); // widths, gaps, pixels
        QTest::addColumn<QVector<QPoint>>("places");
        // Two chips, one gap and 4 pixels do not hold a third chip, which therefore starts a new
        // row.
        QTest::newRow("third wraps") << false << 3 << QVector<int>{2, 1, 4} << QVector<QPoint>{{0, 0}, {1, 0}, {0, 1}};
        QTest::newRow("large, third wraps")
            << true << 3 << QVector<int>{2, 1, 4} << QVector<QPoint>{{0, 0}, {1, 0}, {0, 1}};
        // A chip has to end before the limit: ending exactly on it moves the chip to the next row,
        // and one pixel more keeps it.
        QTest::newRow("ending at the limit wraps")
            << false << 2 << QVector<int>{2, 1, 0} << QVector<QPoint>{{0, 0}, {0, 1}};
        QTest::newRow("one pixel more fits") << false << 2 << QVector<int>{2, 1, 1} << QVector<QPoint>{{0, 0}, {1, 0}};
        // The first chip is placed even if it is too wide, since a new row would give it no more
        // room.
        QTest::newRow("lone chip wider than the limit")
            << false << 1 << QVector<int>{1, 0, -3} << QVector<QPoint>{{0, 0}};
        QTest::newRow("none") << false << 0 << QVector<int>{2, 0, 0} << QVector<QPoint>{};
    }
    void rxnLayout()
    {
        QFETCH(bool, large);
        QFETCH(int, chips);
        QFETCH(QVector<int>, limit);
        QFETCH(QVector<QPoint>, places);
        const auto style = Sk::EmojiRxnsViewStyle::create(TestFont::ofHeight(17), chipPalette(),
            large ? Sk::EmojiRxnsViewStyle::Large : Sk::EmojiRxnsViewStyle::Small);
        const int h = style.data()->chipHeight, w = Sk::EmojiRxnsViewImpl::rxnViewWidth(*style.data());
        // Gaps are half a chip height across and a third down: 8 and 5 at height 17, 12 and 8 at
        // 25.
        const int gx = h / 2, gy = h / 3;
        // The limit is built from the style's own measures, so a row keeps its meaning at either
        // chip size.
        const int max = limit[0] * w + limit[1] * gx + limit[2];
        QVector<Sk::EmojiRxn> rxns;
        // Custom names that the world's emoji list does not have, so no chip here has an image to
        // wait for.
        for (int i = 0; i < chips; ++i)
            rxns.append(rxn(QStringLiteral("r%1").arg(i), QString(), i + 1, true));
        Sk::EmojiRxnsView v;
        v.setStyle(style);
        v.setWorld(m_w);
        v.setEmojiRxns(rxns);
        v.setMaxWidth(max);
        v.runLayout();
        QCOMPARE(v.chipCount(), chips);
        // `bottom` starts at one chip height, so without chips the expected size is 0 wide and one
        // row high.
        int right = 0, bottom = h;
        for (int i = 0; i < chips; ++i) {
            const QPoint at(places[i].x() * (w + gx), places[i].y() * (h + gy));
            QCOMPARE(v.rectOfEmojiRxn(rxns[i].name), QRect(at, QSize(w, h)));
            right = qMax(right, at.x() + w);
            bottom = at.y() + h;
        }
        // A chip wider than the limit overhangs: the view reports the limit as its width, not the
        // chip's.
        QCOMPARE(v.size(), QSize(qMin(right, max), bottom));

        // No session for the world: nothing at all.
        v.setWorld(SkWorld(999));
        v.runLayout();
        // Unlike an empty list in a known world, this leaves no row height either.
        QCOMPARE(v.size(), QSize(0, 0));
        QCOMPARE(v.chipCount(), 0);
    }

    // Own border, grouped count, names without image, and a Twemoji image
    // repainting just its chip.
    void rxnPaint()
    {
        // The count's thousands separator depends on the default locale, so the test sets one and
        // returns to C at its end.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const SkId own = Sk::getWorldUser(m_w);
        QVERIFY(!own.isNull());
        // Too long for a chip's square, so that the cut at its edge can be seen below.
        const QString longName = QStringLiteral("not-an-emoji-code-at-all");
        Sk::EmojiRxnsView v;
        v.setCallbacks(&Spy<Sk::EmojiRxnsView>::table);
        v.setStyle(m_rxnStyle);
        v.setWorld(m_w);
        // Four kinds of chip: a custom name with a reaction of one's own, an emoji missing from
        // the small database, one that is in it, and a count of four digits.
        v.setEmojiRxns(
            {rxn(longName, QString(), 1, true, {own}), rxn(QStringLiteral("grinning"), QStringLiteral("\U0001F600"), 1),
                rxn(QStringLiteral("smile"), QString::fromUcs4(&Smile, 1), 2),
                rxn(QStringLiteral("many"), QString(), 1234, true)});
        v.setMaxWidth(500);
        v.runLayout();
        Calls& calls = Spy<Sk::EmojiRxnsView>::calls;
        calls = Calls();
        const int h = m_rxnStyle.data()->chipHeight;
        const QRect first = v.rectOfEmojiRxn(longName);
        const QRect second = v.rectOfEmojiRxn(QStringLiteral("grinning"));
        const QRect smile = v.rectOfEmojiRxn(QStringLiteral("smile"));
        // Neither has an image to wait for: the first is marked custom, and the second is not in
        // the small database.
        QVERIFY(!v.chip(0).twemoji.isRegistered() && !v.chip(1).twemoji.isRegistered());
        // The image comes in on its own, and its arrival is reported for this one chip.
        QTRY_COMPARE(calls.paints, QVector<QRect>{smile});
        QCOMPARE(calls.lay, 0);

        const auto shot = [&] {
            return paintInto(v.size(), [&](QPainter* p) { v.paint(p, QPoint(), QRect(QPoint(), v.size())); });
        };
        // The coloured border marks the chip with one's own reaction, and highlighting must not
        // change that, neither for this chip nor for its neighbour.
        for (const bool looks : {false, true}) {
            v.setHighlightedRxn(looks ? longName : QString(), looks, looks);
            const QImage img = shot();
            // Pixel row 0 is the top border of the first row of chips.
            QCOMPARE(img.pixelColor(first.center().x(), 0), HighlightColor);
            QCOMPARE(img.pixelColor(second.center().x(), 0), WindowColor);
        }
        v.setHighlightedRxn(QString(), false, false);
        const QImage img = shot();
        QCOMPARE(v.chip(3).countText, QStringLiteral("1,234"));
        // The names are drawn in their squares and cut at the edge: the
        // columns after each square stay empty up to the count.
        for (const QRect& r : {first, second}) {
            bool inked = false;
            // A value below 128 is dark ink against the light ground. The chip's own border is
            // left out on the sides scanned.
            for (int x = r.left() + 1; x < r.left() + h; ++x)
                for (int y = r.top() + 1; y < r.bottom(); ++y)
                    inked = inked || img.pixelColor(x, y).value() < 128;
            QVERIFY(inked);
            for (int y = r.top() + 1; y < r.bottom(); ++y)
                QCOMPARE(img.pixelColor(r.left() + h + 1, y), WindowColor);
        }
        QLocale::setDefault(QLocale::c());
    }

    void rxnLooksAndReuse()
    {
        Sk::EmojiRxnsView v;
        v.setCallbacks(&Spy<Sk::EmojiRxnsView>::table);
        v.setStyle(m_rxnStyle);
        v.setWorld(m_w);
        v.setEmojiRxns({rxn(QStringLiteral("party"), QString(), 1), rxn(QStringLiteral("zzz"), QString(), 1, true)});
        v.setMaxWidth(500);
        v.runLayout();
        const QRect a = v.rectOfEmojiRxn(QStringLiteral("party")), b = v.rectOfEmojiRxn(QStringLiteral("zzz"));
        QCOMPARE(v.chip(0).custImg.url(), QByteArray("https://e.example/party.png"));
        QCOMPARE(v.chip(0).custImg.size(), m_rxnStyle.data()->chipHeight);

        // The result is what has to be repainted: the chip at first, nothing when the look stays
        // the same, and old and new chip together when it moves.
        QCOMPARE(v.setHighlightedRxn(QStringLiteral("party"), true, false), a);
        QCOMPARE(v.setHighlightedRxn(QStringLiteral("party"), true, false), QRect());
        QCOMPARE(v.setHighlightedRxn(QStringLiteral("zzz"), true, true), a | b);
        QCOMPARE(v.hitTest(b.center()).name, QStringLiteral("zzz"));
        // Two pixels past the chip is in the gap, which belongs to no reaction.
        QVERIFY(v.hitTest(QPoint(a.right() + 2, a.center().y())).name.isEmpty());

        // Same names: the chips, their looks and image subscriptions stay.
        const Sk::EmojiRxnsView::Chip* kept = &v.chip(0);
        v.setEmojiRxns({rxn(QStringLiteral("party"), QString(), 5), rxn(QStringLiteral("zzz"), QString(), 2, true)});
        v.runLayout();
        // The same address: the chip was updated in place, not made again, and took over the new
        // count.
        QCOMPARE(&v.chip(0), kept);
        QCOMPARE(v.chip(0).rxn.count, 5);
        // The last highlight call passed true twice for this chip, and both marks are still set
        // after the new counts.
        QCOMPARE(v.chip(1).marks & 3, 3);

        // A new custom emoji list: one report, every chip dropped, the image asked for again.
        Calls& calls = Spy<Sk::EmojiRxnsView>::calls;
        calls = Calls();
        // Twice in a row with one report: after the first change the view is dirty and stays
        // silent.
        SkTestWorld::custEmojisChanged(m_w);
        SkTestWorld::custEmojisChanged(m_w);
        QCOMPARE(calls.lay, 1);
        // The chips go at once, before the next layout makes them again.
        QCOMPARE(v.chipCount(), 0);
        v.runLayout();
        QCOMPARE(v.chip(0).custImg.url(), QByteArray("https://e.example/party.png"));
    }

    // ---- Legacy attachments ------------------------------------------------------------

    void attachGeometry_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("wrap");
        QTest::addColumn<bool>("frame");
        QTest::addColumn<QSize>("size"); // invalid: not checked
        QTest::addColumn<QSize>("picture");
        // The part of the picture's URL that states the size asked for; empty: not checked.
        QTest::addColumn<QString>("asked");
        QTest::newRow("title and image, no frame")
            << QByteArray("{'title':'T','image_url':'http://i.example/a.png','image_width':400,'image_height':400}")
            << 300 << false << QSize() << QSize(140, 140) << QStringLiteral("o1=wi140.he140.si");
        // Without content a frame keeps its own size, 8 + 5 across and 5 + 5 down, at either
        // limit.
        QTest::newRow("colour only") << QByteArray("{'color':'ff0000'}") << 13 << true << QSize(13, 10) << QSize()
                                     << QString();
        QTest::newRow("colour only, wide")
            << QByteArray("{'color':'ff0000'}") << 200 << true << QSize(13, 10) << QSize() << QString();
        // 110 high keeps the proportions of 800 × 600: 146.67 wide, cut to 146. The frame adds 8
        // on the left and 5 on the right, 13 in all, and 5 above and below.
        QTest::newRow("framed thumbnail at 400")
            << QByteArray(
                   "{'color':'36a64f','thumb_url':'http://i.example/b.png','thumb_width':800,'thumb_height':600}")
            << 400 << true << QSize(146 + 13, 5 + 110 + 5) << QSize(146, 110) << QStringLiteral("o1=wi146.he110.si");
        // Shown as 900 × 90, the full limit, but fetched at most 400 wide, so the proxy is asked
        // for 400 × 40. Without a frame there are 5 pixels above and none below.
        QTest::newRow("wide image asked at most 400 wide")
            << QByteArray("{'image_url':'http://i.example/c.png','image_width':1000,'image_height':100}") << 900
            << false << QSize(900, 5 + 90) << QSize(900, 90) << QStringLiteral("o1=wi400.he40.si");
    }
    void attachGeometry()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, wrap);
        QFETCH(bool, frame);
        QFETCH(QSize, size);
        QFETCH(QSize, picture);
        QFETCH(QString, asked);
        Sk::AttachView v;
        v.setStyle(m_attachStyle);
        v.setWorld(m_w);
        v.setAttach(attachOf(json));
        v.setMaxWidth(wrap);
        v.runLayout();
        QCOMPARE(v.willDrawFrame(), frame);
        if (size.isValid())
            QCOMPARE(v.size(), size);
        // With a frame the content starts 8 pixels in from the left; without one it starts at 0.
        const int left = frame ? 8 : 0;
        const QRect title = v.partRect(Sk::AttachView::TitlePart);
        if (!title.isNull())
            QCOMPARE(title.topLeft(), QPoint(left, 5));
        const QRect pic = v.partRect(Sk::AttachView::ThumbPart);
        QCOMPARE(pic.size(), picture.isValid() ? picture : QSize(0, 0));
        if (!asked.isEmpty()) {
            QCOMPARE(pic.left(), left);
            const MoxWebImageListener* l = v.partImage(Sk::AttachView::ThumbPart);
            QVERIFY(l->imageUrl().toString().contains(asked));
            // The listener keeps the size of the place on screen, even where the URL asks for a
            // smaller picture.
            QCOMPARE(l->maximumSize(), picture);
            // Compares only up to the first "&", the start that proxy URLs have in common, so the
            // picture's own address does not matter.
            QVERIFY(
                l->imageUrl().toString().startsWith(Sk::makeSlackImageProxyUrl(QString(), QSize()).section('&', 0, 0)));
        }
    }

    void attachContents_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("fields");
        // Null and empty differ here: null means the part is missing, empty that it is there
        // without a text.
        QTest::addColumn<QString>("service"); // null: no service line
        QTest::addColumn<QString>("authorIcon");
        QTest::newRow("pretext and text")
            << QByteArray("{'pretext':'P','text':'T'}") << "P\n\nT" << QString() << QString() << QString();
        QTest::newRow("text only") << QByteArray("{'text':'T'}") << "T" << QString() << QString() << QString();
        // Fields follow one another with title before value, each on its own line; `short` makes
        // no difference to the text.
        QTest::newRow("two fields, short or not")
            << QByteArray("{'fields':[{'title':'A','value':'a','short':true},{'title':'B','value':'b'}]}") << QString()
            << "A\na\nB\nb" << QString() << QString();
        // Under a footer this service name is left out, while attachFooterFollows() has another
        // one shown together with its footer.
        QTest::newRow("twitter under a footer") << QByteArray("{'footer':'F','service_name':'twitter'}") << QString()
                                                << QString() << QString() << QString();
        QTest::newRow("service without footer")
            << QByteArray("{'service_name':'twitter'}") << QString() << QString() << "twitter" << QString();
        // The author line takes the service icon when it has none of its own, and then nothing is
        // left for a service line.
        QTest::newRow("service icon serves the author")
            << QByteArray("{'author_name':'Ann','service_icon':'http://i.example/s.png'}") << QString() << QString()
            << QString() << "s.png";
        // As the author has an icon of its own, the service icon keeps a service line, one without
        // a text.
        QTest::newRow("author icon wins") << QByteArray(
            "{'author_name':'Ann','author_icon':'http://i.example/a.png','service_icon':'http://i.example/s.png'}")
                                          << QString() << QString() << ""
                                          << "a.png";
    }
    void attachContents()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, service);
        QFETCH(QString, authorIcon);
        Sk::AttachView v;
        v.setStyle(m_attachStyle);
        v.setWorld(m_w);
        v.setAttach(attachOf(json));
        v.setMaxWidth(400);
        v.runLayout();
        QTEST(v.partText(Sk::AttachView::BodyPart), "body");
        QTEST(v.partText(Sk::AttachView::FieldsPart), "fields");
        QCOMPARE(v.partRect(Sk::AttachView::ServicePart).isNull(), service.isNull());
        QCOMPARE(v.partText(Sk::AttachView::ServicePart), service.isNull() ? QString() : service);
        if (!authorIcon.isEmpty()) {
            QVERIFY(v.partImage(Sk::AttachView::WebAuthorPart)->imageUrl().toString().contains(authorIcon));
            QVERIFY(v.size().width() >= 120);
        }
    }

    // A name from the web takes 120 pixels before the wrap limit cuts it.
    void attachWebAuthorWidth()
    {
        Sk::AttachView v;
        v.setStyle(m_attachStyle);
        v.setAttach(attachOf("{'author_name':'A'}"));
        v.setWorld(m_w);
        v.setMaxWidth(400);
        v.runLayout();
        // The name is a single letter, yet the part takes its 120 pixels; a limit below that, such
        // as 90, makes it narrower.
        QCOMPARE(v.size(), QSize(120, 5 + m_attachStyle.data()->lineHeight));
        v.setMaxWidth(90);
        v.runLayout();
        QCOMPARE(v.size().width(), 90);
    }

    void attachButtons()
    {
        const QByteArray json =
            "{'text':'t','actions':[{'type':'button','name':'go','text':'Go','style':'primary'},"
            "{'type':'button','name':'stop','text':'Stop','style':'danger'},"
            "{'type':'select','name':'pick','text':'Pick','selected_options':[{'text':'Two','value':'2'}]},"
            "{'type':'select','name':'none','text':'Choose'}]}";
        Sk::AttachView v;
        v.setCallbacks(&Spy<Sk::AttachView>::table);
        v.setStyle(m_attachStyle);
        v.setWorld(m_w);
        v.setAttach(attachOf(json));
        v.setMaxWidth(400);
        v.runLayout();
        QCOMPARE(v.axnCount(), 4);
        QCOMPARE(v.axnView(0).borderType(), Sk::AttachAxnView::PrimaryBorder);
        QCOMPARE(v.axnView(1).borderType(), Sk::AttachAxnView::DangerBorder);
        // A select shows its chosen option; without one it falls back to its own text, as the last
        // of the four does.
        QCOMPARE(v.axnView(2).contentText(), QStringLiteral("Two"));
        QCOMPARE(v.axnView(2).iconType(), Sk::AttachAxnView::DropDown);
        QCOMPARE(v.axnView(3).contentText(), QStringLiteral("Choose"));
        QCOMPARE(v.axnView(0).iconType(), Sk::AttachAxnView::NoIcon);
        const int R = m_attachStyle.buttonStyle().rowHeight();
        // Buttons stand a third of the row height apart; right() + 1 is the first pixel after a
        // button.
        QCOMPARE(v.axnRect(1).left(), v.axnRect(0).right() + 1 + R / 3);
        QCOMPARE(v.axnRect(1).top(), v.axnRect(0).top());

        // The drop-down mark is drawn where the icon goes.
        const QRect icon = v.axnView(2).iconRect().translated(v.axnRect(2).topLeft());
        // The clip has a negative size and so is no valid rectangle; the mark is still expected to
        // be painted.
        const QImage img = paintInto(v.size(), [&](QPainter* p) { v.paint(p, QPoint(), QRect(1, 1, -1, -1)); });
        bool marked = false;
        for (int x = icon.left(); x <= icon.right(); ++x)
            for (int y = icon.top(); y <= icon.bottom(); ++y)
                marked = marked || img.pixelColor(x, y) != WindowColor;
        QVERIFY(marked);

        // Hits: buttons before everything else; looks report both buttons.
        const Sk::AttachViewHit::Result hit = v.hitTest(v.axnRect(1).center());
        // The hit carries the action itself, which the setters for the looks take to find its
        // button.
        QCOMPARE(int(hit.kind), int(Sk::AttachViewHit::Result::Axn));
        QCOMPARE(hit.axn.name(), QStringLiteral("stop"));
        const Sk::AttachAxn go = v.hitTest(v.axnRect(0).center()).axn;
        QCOMPARE(v.setHighlightedAxn(go), v.axnRect(0));
        QVERIFY(v.axnView(0).isHighlighted());
        QCOMPARE(v.setHighlightedAxn(go), QRect());
        // Moving the look returns the united area of both buttons, while the repeated call before
        // it returned an empty rectangle.
        QCOMPARE(v.setHighlightedAxn(hit.axn), v.axnRect(0) | v.axnRect(1));
        QVERIFY(!v.axnView(0).isHighlighted() && v.axnView(1).isHighlighted());
        // Pressed and highlighted are kept apart: `go` is pressed while `stop` stays highlighted,
        // so only the pressed button needs a repaint.
        QCOMPARE(v.setPressedAxn(go), v.axnRect(0));
        QVERIFY(v.axnView(0).isPressed());
        QCOMPARE(Spy<Sk::AttachView>::calls.lay, 0);

        // Rows wrap at the inner width.
        v.setMaxWidth(v.axnRect(1).right() + 1 + 8 + 5);
        v.runLayout();
        QCOMPARE(v.axnRect(1).top(), v.axnRect(0).top());
        // The next row stands at least a fifth of the row height below the first.
        QVERIFY(v.axnRect(2).top() >= v.axnRect(0).top() + R + R / 5);
        QCOMPARE(v.axnRect(2).left(), 8);
    }

    void attachAxnNarrow()
    {
        Sk::AttachAxnView b;
        b.setStyle(m_attachStyle.buttonStyle());
        b.setContentText(QStringLiteral("Go"));
        b.setIconType(Sk::AttachAxnView::DropDown);
        b.setMaxWidth(5);
        b.runLayout();
        // The label keeps at least 10 pixels to lay out in, though the button itself is cut to its
        // limit of 5.
        QCOMPARE(b.labelText().maxWidth(), 10);
        QCOMPARE(b.size().width(), 5);
        b.setMaxWidth(300);
        b.runLayout();
        const int h = m_attachStyle.buttonStyle().data()->lineHeight;
        // Insets of h / 2 on either side, an icon h wide and a gap of h / 3: at h = 17 that is 300
        // - 16 - 22 = 262.
        QCOMPARE(b.labelText().maxWidth(), 300 - 2 * (h / 2) - (h + h / 3));
        // A third of h stands above and below the taller of line and label: 17 + 2 · 5 = 27 when
        // the label is one such line.
        QCOMPARE(b.size().height(), qMax(h, b.labelText().size().height()) + 2 * (h / 3));
    }

    void attachHits_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("part");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("url");
        // The picture opens the large image if the attachment has one, else the page it came from;
        // the two JSON texts differ in just that.
        const QByteArray both =
            "{'title':'Title','from_url':'https://src.example/p','image_url':'https://i.example/big.png','image_width':100,'image_height':50}";
        const QByteArray thumb =
            "{'title':'Title','from_url':'https://src.example/p','thumb_url':'https://i.example/t.png','thumb_width':100,'thumb_height':50}";
        QTest::newRow("picture with an image URL")
            << both << int(Sk::AttachView::ThumbPart) << 1 << "https://i.example/big.png";
        QTest::newRow("thumbnail only: the source")
            << thumb << int(Sk::AttachView::ThumbPart) << 1 << "https://src.example/p";
        // A title without a link of its own gives no link, even though the attachment has a source
        // URL.
        QTest::newRow("title off any link") << thumb << int(Sk::AttachView::TitlePart) << 0 << QString();
        QTest::newRow("body link") << QByteArray("{'text':'<https://l.example|x>'}") << int(Sk::AttachView::BodyPart)
                                   << 1 << "https://l.example";
    }
    void attachHits()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, part);
        Sk::AttachView v;
        v.setStyle(m_attachStyle);
        v.setWorld(m_w);
        v.setAttach(attachOf(json));
        v.setMaxWidth(400);
        v.runLayout();
        const QRect r = v.partRect(Sk::AttachView::Part(part));
        QVERIFY(!r.isNull());
        // Two pixels in from the left at half height, where even a short text has something to
        // hit.
        const Sk::AttachViewHit::Result hit = v.hitTest(r.topLeft() + QPoint(2, r.height() / 2));
        QTEST(int(hit.kind), "kind");
        QTEST(hit.url, "url");
    }

    // A footer made earlier shows the current text after the next layout.
    void attachFooterFollows()
    {
        Sk::AttachView v;
        v.setStyle(m_attachStyle);
        v.setWorld(m_w);
        v.setAttach(attachOf("{'footer':'old','service_name':'svc'}"));
        v.setMaxWidth(400);
        v.runLayout();
        QCOMPARE(v.partText(Sk::AttachView::FooterPart), QStringLiteral("old"));
        // The same parts with other texts: the footer and service line made by the first layout
        // have to take these over.
        v.setAttach(attachOf("{'footer':'new one','service_name':'other'}"));
        QVERIFY(v.isLayoutDirty());
        v.runLayout();
        QCOMPARE(v.partText(Sk::AttachView::FooterPart), QStringLiteral("new one"));
        QCOMPARE(v.partText(Sk::AttachView::ServicePart), QStringLiteral("other"));
    }

    // The picture arrives from the proxy: one repaint of its rectangle, no layout.
    void attachPictureArrives()
    {
        Sk::AttachView v;
        v.setCallbacks(&Spy<Sk::AttachView>::table);
        v.setStyle(m_attachStyle);
        v.setWorld(m_w);
        v.setAttach(attachOf(
            "{'color':'00ff00','image_url':'http://i.example/arrives.png','image_width':800,'image_height':600}"));
        v.setMaxWidth(400);
        v.runLayout();
        Calls& calls = Spy<Sk::AttachView>::calls;
        calls = Calls();
        const QRect pic = v.partRect(Sk::AttachView::ThumbPart);
        // Right of the frame's 8 pixels and 5 down; 800 × 600 gives 146 × 110 as in
        // attachGeometry().
        QCOMPARE(pic, QRect(8, 5, 146, 110));
        QVERIFY(arrived(*v.partImage(Sk::AttachView::ThumbPart)));
        QCOMPARE(calls.paints, QVector<QRect>{pic});
        QCOMPARE(calls.lay, 0);
        QVERIFY(!v.isLayoutDirty());
        const QImage img = paintInto(v.size(), [&](QPainter* p) { v.paint(p, QPoint(), QRect(QPoint(), v.size())); });
        QCOMPARE(img.pixelColor(pic.center()), ThumbColor);
        // x = 1 lies in the coloured bar at the frame's left edge.
        QCOMPARE(img.pixelColor(1, v.size().height() / 2), QColor(0, 255, 0));
    }

    // Width and stacking gaps by block class; gaps in half line heights.
    void bupsGeometry_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("wrap");
        QTest::addColumn<int>("width");         // -1: 38 line heights
        QTest::addColumn<QVector<int>>("gaps"); // top of each block less the bottom of the one before, in fh / 2
        const QByteArray sec = sectionJson("s1", "one");
        const QByteArray sec2 = sectionJson("s2", "two");
        const QByteArray ctx = "{'type':'context','block_id':'c1','elements':[{'type':'plain_text','text':'note'}]}";
        const QByteArray div = "{'type':'divider','block_id':'d1'}";
        const QByteArray acts = "{'type':'actions','block_id':'a1','elements':[]}";
        // The view stops growing at 38 line heights; 500 is below that and is used in full by the
        // next row.
        QTest::newRow("wide") << "[" + sec + "]" << 1000 << -1 << QVector<int>{0};
        QTest::newRow("narrow") << "[" + sec + "]" << 500 << 500 << QVector<int>{0};
        QTest::newRow("two sections") << "[" + sec + "," + sec2 + "]" << 500 << 500 << QVector<int>{0, 1};
        // The gap depends on the order: a section keeps half a line from a context block above it,
        // but a context block joins the section above without one.
        QTest::newRow("section after context") << "[" + ctx + "," + sec + "]" << 500 << 500 << QVector<int>{0, 1};
        QTest::newRow("context after section") << "[" + sec + "," + ctx + "]" << 500 << 500 << QVector<int>{0, 0};
        // No gap is added on either side of a divider; its own height, a full line, keeps the
        // sections apart.
        QTest::newRow("around a divider")
            << "[" + sec + "," + div + "," + sec2 + "]" << 500 << 500 << QVector<int>{0, 0, 0};
        QTest::newRow("actions after section") << "[" + sec + "," + acts + "]" << 500 << 500 << QVector<int>{0, 1};
    }
    void bupsGeometry()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, wrap);
        QFETCH(int, width);
        QFETCH(QVector<int>, gaps);
        Sk::BupsView v;
        layBups(v, json, wrap);
        QCOMPARE(v.size().width(), width < 0 ? 38 * m_fh : width);
        QCOMPARE(v.visCount(), gaps.size());
        int bottom = 0;
        for (int i = 0; i < v.visCount(); ++i) {
            // The first block is measured from the view's top, and after the loop the last one's
            // bottom is the view's height: no margin at either end.
            QCOMPARE(v.vis(i).pos.y() - bottom, gaps[i] * (m_fh / 2));
            bottom = v.vis(i).pos.y() + v.vis(i).size.height();
        }
        QCOMPARE(v.size().height(), bottom);
    }

    void bupsSizes()
    {
        const QByteArray div = "[{'type':'divider','block_id':'d1'}]";
        // The divider's height is the line height made odd.
        for (int px : {13, 14, 15, 16}) {
            const Sk::AttachViewStyle style = bupStyle(TestFont::font(px));
            const int fh = style.data()->lineHeight;
            Sk::BupsView v;
            layBups(v, div, 300, style);
            // An odd height has a middle row for the one pixel line: 16 becomes 17, with 8 rows on
            // either side of row 8.
            QCOMPARE(v.size().height(), fh % 2 ? fh : fh + 1);
            const QImage img = paintInto(v.size(),
                [&](QPainter* p) { v.paint(p, QPoint(), QRect(QPoint(), v.size())); });
            const int mid = v.size().height() / 2;
            // The middle row alone is painted, so the rows next to it must be transparent.
            QVERIFY(img.pixelColor(10, mid).alpha() == 255);
            QCOMPARE(img.pixelColor(10, mid - 1).alpha(), 0);
            QCOMPARE(img.pixelColor(10, mid + 1).alpha(), 0);
        }
        struct Case {
            const char* json;
            int wrap;
            QSize shown;
        };
        // An image without a stated size gets a square: 300 when there is room, 200 at a limit of
        // 400. A stated 1200 × 300 is fitted to the width, giving 600 × 150.
        const Case images[] = {
            {"{'type':'image','block_id':'i1','image_url':'https://x.example/n.png','alt_text':'a'}", 1000,
                QSize(300, 300)},
            {"{'type':'image','block_id':'i1','image_url':'https://x.example/n.png','alt_text':'a'}", 400,
                QSize(200, 200)},
            {"{'type':'image','block_id':'i1','image_url':'https://x.example/w.png','alt_text':'a','image_width':1200,'image_height':300}",
                600, QSize(600, 150)},
        };
        for (const Case& c : images) {
            Sk::BupsView v;
            layBups(v, QByteArray("[") + c.json + "]", c.wrap);
            QCOMPARE(v.vis(0).size, c.shown);
            const auto* img = static_cast<const SkBupsViewImpl::SubImage*>(bupSub(v, 0, 0));
            // The picture is asked for at the size shown.
            QCOMPARE(img->image.maximumSize(), c.shown);
        }
        // The accessory box is 4 line heights, at most 176.
        const Sk::AttachViewStyle big = bupStyle(TestFont::font(60));
        // Checks that the font is large enough for the limit of 176 to apply; otherwise the sizes
        // below would come from the line height.
        QVERIFY(big.data()->lineHeight * 4 > 176);
        const QByteArray acc = "{'type':'image','image_url':'https://x.example/acc.png','alt_text':'a'}";
        const QByteArray accSized =
            "{'type':'image','image_url':'https://x.example/acc2.png','alt_text':'a','image_width':1000,'image_height':500}";
        // Without a stated size the accessory fills the 176 square; 1000 × 500 is fitted into it
        // as 176 × 88.
        for (const auto& c : {qMakePair(acc, QSize(176, 176)), qMakePair(accSized, QSize(176, 88))}) {
            Sk::BupsView v;
            layBups(v, "[" + sectionJson("s1", "text", c.first.constData()) + "]", 1000, big);
            const auto* img = static_cast<const SkBupsViewImpl::SubImage*>(bupSub(v, 0, 1));
            QCOMPARE(img->size, c.second);
            // The accessory ends at the view's right edge.
            QCOMPARE(img->pos.x() + img->size.width(), v.size().width());
        }
        // Actions without elements: one row.
        Sk::BupsView acts;
        layBups(acts, "[{'type':'actions','block_id':'a1','elements':[]}]", 500);
        QCOMPARE(acts.size().height(), m_bupStyle.buttonStyle().rowHeight());
        // Unsupported blocks.
        Sk::BupsView file;
        layBups(file, "[{'type':'file','block_id':'f1','external_id':'x','source':'remote'}]", 500);
        // An unsupported block is not dropped: it takes one line of its own.
        QCOMPARE(file.visCount(), 1);
        QCOMPARE(file.size().height(), m_fh);
    }

    // Context texts flow while they fit strictly inside the width.
    void bupsContextFlow()
    {
        const QByteArray json =
            "[{'type':'context','block_id':'c1','elements':[{'type':'plain_text','text':'alpha'},{'type':'plain_text','text':'beta'}]}]";
        Sk::BupsView v;
        layBups(v, json, 500);
        // Both pointers are used across the layouts below, which move the texts but have to keep
        // the objects.
        const auto* a = static_cast<const SkBupsViewImpl::SubText*>(bupSub(v, 0, 0));
        const auto* b = static_cast<const SkBupsViewImpl::SubText*>(bupSub(v, 0, 1));
        // Texts on one row stand a line height apart.
        QCOMPARE(b->pos, QPoint(a->text.size().width() + m_fh, 0));
        // At this width the second text would end exactly on the limit, which is not enough, so it
        // goes to the next row. One more pixel brings it back.
        const int exact = a->text.size().width() + m_fh + b->text.size().width();
        v.setMaxWidth(exact);
        v.runLayout();
        QCOMPARE(b->pos, QPoint(0, m_fh));
        QCOMPARE(v.size().height(), 2 * m_fh);
        v.setMaxWidth(exact + 1);
        v.runLayout();
        QCOMPARE(b->pos.y(), 0);
    }

    // Element labels and borders by kind.
    void bupsElements()
    {
        const QByteArray json =
            "[{'type':'actions','block_id':'a1','elements':["
            "{'type':'button','action_id':'ok','text':{'type':'plain_text','text':'OK'},'style':'primary'},"
            "{'type':'button','action_id':'no','text':{'type':'plain_text','text':'No'},'style':'danger'},"
            "{'type':'overflow','action_id':'more','options':[{'text':{'type':'plain_text','text':'x'},'value':'x'}]},"
            "{'type':'datepicker','action_id':'day','initial_date':'2024-02-29','placeholder':{'type':'plain_text','text':'Pick'}},"
            "{'type':'users_select','action_id':'who','initial_user':'U2','placeholder':{'type':'plain_text','text':'Anyone'}},"
            "{'type':'users_select','action_id':'none','placeholder':{'type':'plain_text','text':'Anyone'}},"
            "{'type':'conversations_select','action_id':'where','initial_conversation':'C1'}]}]";
        Sk::BupsView v;
        layBups(v, json, 2000);
        struct Want {
            const char* label;
            Sk::AttachAxnView::IconType icon;
            Sk::AttachAxnView::BorderType border;
        };
        // These are the buttons' contents, not the text as drawn. The date picker has its
        // placeholder in spite of the initial date, a chosen user is given as a mention for the
        // label to resolve, and the conversation select reads "[Private]".
        const Want want[] = {
            {"OK", Sk::AttachAxnView::NoIcon, Sk::AttachAxnView::PrimaryBorder},
            {"No", Sk::AttachAxnView::NoIcon, Sk::AttachAxnView::DangerBorder},
            {"", Sk::AttachAxnView::Overflow, Sk::AttachAxnView::DefaultBorder},
            {"Pick", Sk::AttachAxnView::DropDown, Sk::AttachAxnView::DefaultBorder},
            {"<@U2>", Sk::AttachAxnView::DropDown, Sk::AttachAxnView::DefaultBorder},
            {"Anyone", Sk::AttachAxnView::DropDown, Sk::AttachAxnView::DefaultBorder},
            {"[Private]", Sk::AttachAxnView::DropDown, Sk::AttachAxnView::DefaultBorder},
        };
        // The two sizes have to agree before the loop casts and reads one entry per element.
        QCOMPARE(v.vis(0).subs.size(), int(std::size(want)));
        for (int i = 0; i < int(std::size(want)); ++i) {
            const auto& b = static_cast<const SkBupsViewImpl::SubWag*>(bupSub(v, 0, i))->button;
            QCOMPARE(b.contentText(), QString::fromUtf8(want[i].label));
            QCOMPARE(b.iconType(), want[i].icon);
            QCOMPARE(b.borderType(), want[i].border);
        }
        // The users select shows the live name of U2, as a mention.
        const auto& who = static_cast<const SkBupsViewImpl::SubWag*>(bupSub(v, 0, 4))->button;
        // Index 4 is the select with an initial user. The reference stays in use over runLayout(),
        // so the button has to survive a new layout.
        const int before = who.size().width();
        m_tw.renameFixtureUser(m_w, "U2", QStringLiteral("a much longer display name"));
        // The dirty mark is waited for, not checked at once, so the rename may take a turn of the
        // event loop to reach the view.
        QVERIFY(m_tw.rig.waitUntil([&] { return v.isLayoutDirty(); }));
        v.runLayout();
        QVERIFY(who.size().width() > before);
    }

    void bupsHitsAndHighlight()
    {
        // One block of each kind that can be hit, in the order of the `vis` indexes below: image,
        // section with accessory, context, actions.
        const QByteArray json =
            "[{'type':'image','block_id':'i1','image_url':'https://x.example/big.png','alt_text':'a','image_width':200,'image_height':100},"
            + sectionJson("s1", "see <https://link.example|here>",
                "{'type':'image','image_url':'https://x.example/acc.png','alt_text':'a'}")
            + ",{'type':'context','block_id':'c1','elements':[{'type':'image','image_url':'https://x.example/c.png','alt_text':'c'}]},"
              "{'type':'actions','block_id':'a1','elements':[{'type':'button','action_id':'go','text':{'type':'plain_text','text':'Go'}}]}]";
        Sk::BupsView v;
        layBups(v, json, 600);
        QCOMPARE(v.visCount(), 4);
        // A sub-item knows its place in the block but not its size, which is found by its kind;
        // what is neither image nor element is taken for text.
        auto subRect = [&](int vis, int sub) {
            const SkBupsViewImpl::SubItem* it = bupSub(v, vis, sub);
            QSize sz;
            if (it->kind == SkBupsViewImpl::SubItem::Image)
                sz = static_cast<const SkBupsViewImpl::SubImage*>(it)->size;
            else if (it->kind == SkBupsViewImpl::SubItem::Wag)
                sz = static_cast<const SkBupsViewImpl::SubWag*>(it)->button.size();
            else
                sz = static_cast<const SkBupsViewImpl::SubText*>(it)->text.size();
            return QRect(v.vis(vis).pos + it->pos, sz);
        };
        using K = Sk::BupsViewHit::Result;
        // An image block counts as a link to its picture, while accessory and context images give
        // the kind Image.
        Sk::BupsViewHit::Result hit = v.hitTest(subRect(0, 0).center());
        QCOMPARE(int(hit.kind), int(K::Link));
        QCOMPARE(hit.url, QStringLiteral("https://x.example/big.png"));
        hit = v.hitTest(subRect(1, 1).center());
        QCOMPARE(int(hit.kind), int(K::Image));
        QCOMPARE(hit.url, QStringLiteral("https://x.example/acc.png"));
        hit = v.hitTest(subRect(2, 0).center());
        QCOMPARE(int(hit.kind), int(K::Image));
        QCOMPARE(hit.url, QStringLiteral("https://x.example/c.png"));
        const QRect go = subRect(3, 0);
        hit = v.hitTest(go.center());
        QCOMPARE(int(hit.kind), int(K::Wag));
        // Block id and action id together name the element; rectOfWag() below finds nothing if
        // either does not match.
        QCOMPARE(hit.path.bupId, QByteArray("a1"));
        QCOMPARE(hit.path.wagId, QByteArray("go"));
        // Beside the button the row of actions is empty.
        QCOMPARE(int(v.hitTest(QPoint(go.right() + 5, go.center().y())).kind), int(K::None));
        QCOMPARE(int(v.hitTest(QPoint(-1, -1)).kind), int(K::None));

        const Sk::BupWagPath path{"a1", "go"};
        QCOMPARE(v.rectOfWag(path), go);
        QVERIFY(v.rectOfWag({"a1", ""}).isNull());
        QVERIFY(v.rectOfWag({"s1", "go"}).isNull());
        const auto& button = static_cast<const SkBupsViewImpl::SubWag*>(bupSub(v, 3, 0))->button;
        // With `false` the element is highlighted, with `true` also pressed. Each call returns the
        // area to repaint, empty if nothing changed, and an empty path takes both looks away.
        QCOMPARE(v.setHighlightedWag(path, false), go);
        QVERIFY(button.isHighlighted() && !button.isPressed());
        QVERIFY(v.setHighlightedWag(path, false).isNull());
        QCOMPARE(v.setHighlightedWag(path, true), go);
        QVERIFY(button.isPressed());
        QCOMPARE(v.setHighlightedWag({}, false), go);
        QVERIFY(!button.isHighlighted() && !button.isPressed());

        // The same blocks again keep every visual, and so their images.
        QVector<const SkBupsViewImpl::BupVis*> before;
        for (int i = 0; i < v.visCount(); ++i)
            before.append(&v.vis(i));
        // Parsed anew, so the parts can only be matched by what the blocks contain, not by the
        // objects passed in.
        v.setBups(bupsOf(json));
        v.runLayout();
        for (int i = 0; i < v.visCount(); ++i)
            QCOMPARE(&v.vis(i), before[i]);
        // A world change rebuilds them.
        v.setWorld(0);
        v.runLayout();
        // The old address is only compared, not followed, as the part it named may be gone.
        QVERIFY(&v.vis(0) != before[0]);
    }

    // A laid-out message view at `width`.
    void layMsg(Sk::MsgView& v, int width)
    {
        // The content is set by the caller beforehand, so the view has to accept style, world and
        // width after it.
        v.setStyle(m_msgStyle);
        v.setWorld(m_w);
        v.setMaxWidth(width);
        v.runLayout();
    }

    // Where the parts stack, by what the message has.
    void msgViewStacking()
    {
        const int th = m_msgStyle.data()->text.textHeight();
        // Only the first file has a URL, so that the two hits below differ.
        const Sk::FileInfo txt1 = fileOf("{\"id\":\"F1\",\"name\":\"a.txt\",\"url_private\":\"https://f.example/a\"}");
        const Sk::FileInfo txt2 = fileOf("{\"id\":\"F2\",\"name\":\"b.txt\"}");
        {
            // One-line files at the top, with no gap between them.
            Sk::MsgView v;
            v.setFiles({txt1, txt2});
            layMsg(v, 500);
            QVERIFY(v.textRect().isNull());
            QCOMPARE(v.filePos(0), QPoint(0, 0));
            QCOMPARE(v.filePos(1), QPoint(0, v.fileView(0).size().height()));
            // A file with a browser URL is a link; one without is nothing.
            QCOMPARE(int(v.hitTest(QPoint(2, 2)).kind), int(Sk::MsgViewHit::Result::LinkUrl));
            QCOMPARE(v.hitTest(QPoint(2, 2)).url, QStringLiteral("https://f.example/a"));
            QCOMPARE(int(v.hitTest(v.filePos(1) + QPoint(2, 2)).kind), int(Sk::MsgViewHit::Result::None));
        }
        {
            // A thumbnail below the text, a third of a text height apart.
            Sk::MsgView v;
            v.setMsgText(QStringLiteral("hello"));
            v.setFiles({thumbFile(QStringLiteral("https://x.example/t.png"), 720, 360)});
            layMsg(v, 500);
            QCOMPARE(v.textRect().height(), th);
            // At a text height of 17 the file would start at 17 + 5 = 22.
            QCOMPARE(v.filePos(0), QPoint(0, th + th / 3));
            QVERIFY(v.size().width() <= 500);
            // In the text, off any link: nothing.
            QCOMPARE(int(v.hitTest(v.textRect().center()).kind), int(Sk::MsgViewHit::Result::None));
        }
        {
            // Attachments are at most 400 wide.
            for (int wrap : {600, 300}) {
                Sk::MsgView v;
                v.setAttaches({attachOf("{'text':'hi','color':'36a64f'}")});
                layMsg(v, wrap);
                // The cap applies to the attachment, not to the message; at 300 the message's own
                // limit is the smaller one.
                QCOMPARE(v.attachView(0).maxWidth(), qMin(wrap, 400));
                QVERIFY(v.size().width() <= wrap);
            }
        }
    }

    // Blocks replace the text; the same data keeps every part.
    void msgViewBlocksAndReuse()
    {
        const QVector<Sk::TopBup> bups = bupsOf("[" + sectionJson("s1", "from blocks")
            + ",{'type':'actions','block_id':'a1','elements':[{'type':'button','action_id':'go','text':{'type':'plain_text','text':'Go'}}]}]");
        Sk::MsgView v;
        v.setMsgText(QStringLiteral("fallback text"));
        v.setBups(bups);
        v.setEmojiRxns({rxn(QStringLiteral("party"), QString(), 2)});
        layMsg(v, 500);
        // The message has a text too, but with blocks present it gets no place, and the blocks
        // start at the top.
        QVERIFY(v.textRect().isNull());
        QVERIFY(v.bupsView());
        QCOMPARE(v.bupsPos(), QPoint(0, 0));
        const Sk::BupsView* bv = v.bupsView();
        const Sk::EmojiRxnsView* rv = v.rxnsView();
        QVERIFY(rv);

        // The log sets the same data again on every pass.
        v.setBups(bupsOf("[" + sectionJson("s1", "from blocks")
            + ",{'type':'actions','block_id':'a1','elements':[{'type':'button','action_id':'go','text':{'type':'plain_text','text':'Go'}}]}]"));
        // The blocks are equal in content and the reactions differ only in a count, so neither
        // view may be replaced; new ones would have to ask for their images again.
        v.setEmojiRxns({rxn(QStringLiteral("party"), QString(), 3)});
        v.setWorld(m_w);
        v.runLayout();
        QCOMPARE(v.bupsView(), bv);
        QCOMPARE(&v.bupsView()->vis(0), &bv->vis(0));
        QCOMPARE(v.rxnsView(), rv);

        // An element: hit, rectangle, and the pressed-only look shows hovered.
        const Sk::BupWagPath path{"a1", "go"};
        const QRect go = v.rectOfBupWag(path);
        QVERIFY(!go.isNull());
        const Sk::MsgViewHit::Result hit = v.hitTest(go.center());
        QCOMPARE(int(hit.kind), int(Sk::MsgViewHit::Result::BupWagKind));
        QCOMPARE(hit.path.wagId, QByteArray("go"));
        const auto& button = static_cast<const SkBupsViewImpl::SubWag*>(bupSub(*v.bupsView(), 1, 0))->button;
        using H = Sk::MsgViewHit::Highlight;
        // Pressed without hovered highlights the element but does not show it pressed; that takes
        // both flags.
        QCOMPARE(v.setHighlight(H::ofHit(hit, H::Pressed)), go);
        QVERIFY(button.isHighlighted() && !button.isPressed());
        QCOMPARE(v.setHighlight(H::ofHit(hit, 0)), go);
        QVERIFY(!button.isHighlighted() && !button.isPressed());
        QCOMPARE(v.setHighlight(H::ofHit(hit, H::Hovered | H::Pressed)), go);
        QVERIFY(button.isPressed());
        QCOMPARE(v.setHighlight(H()), go);

        // Another world rebuilds the parts.
        v.setWorld(0);
        // There and back before a layout: the parts are still rebuilt, although the world ends up
        // the same.
        v.setWorld(m_w);
        v.runLayout();
        QVERIFY(v.rxnsView() && v.rxnsView() != rv);

        // No blocks any more: the text is back.
        v.setBups({});
        v.runLayout();
        QVERIFY(!v.bupsView());
        // The text set at the start was kept while the blocks took its place.
        QVERIFY(!v.textRect().isNull());

        // No blocks given to a view without any: nothing to lay out.
        QVERIFY(!v.isLayoutDirty());
        v.setBups({});
        QVERIFY(!v.isLayoutDirty());
    }

    // A layout without a width empties the text; one with a width gives it back.
    void msgViewTextAfterNoWidth()
    {
        Sk::MsgView v;
        v.setMsgText(QStringLiteral("hello"));
        // A width of 0 gives a size of 0 × 0. The view has to hold on to the message's text
        // itself, or there would be nothing to bring back at 500.
        layMsg(v, 0);
        QCOMPARE(v.size(), QSize(0, 0));
        v.setMaxWidth(500);
        v.runLayout();
        QCOMPARE(v.textRect().height(), m_msgStyle.data()->text.textHeight());
    }

    // A chip's arriving image repaints that chip only, at its place in the message.
    void msgViewChipImage()
    {
        Sk::MsgView v;
        v.setCallbacks(&Spy<Sk::MsgView>::table);
        v.setMsgText(QStringLiteral("hello"));
        v.setEmojiRxns({rxn(QStringLiteral("zzz"), QString(), 1, true), rxn(QStringLiteral("party"), QString(), 2)});
        layMsg(v, 500);
        // The chips survive new counts, and so do their image requests.
        const Sk::EmojiRxnsView* chips = v.rxnsView();
        v.setEmojiRxns({rxn(QStringLiteral("zzz"), QString(), 1, true), rxn(QStringLiteral("party"), QString(), 3)});
        v.runLayout();
        QCOMPARE(v.rxnsView(), chips);
        // In message coordinates: the chip's place within the reactions plus that of the reactions
        // below the text.
        const QRect chip = v.rectOfEmojiRxn(QStringLiteral("party"));
        QVERIFY(chip.top() > v.textRect().bottom());
        Calls& calls = Spy<Sk::MsgView>::calls;
        calls = Calls();
        const int h = m_msgStyle.rxnsStyle().data()->chipHeight;
        QImage pixels(h, h, QImage::Format_ARGB32);
        pixels.fill(ThumbColor);
        // Delivered for the chip height of the message's own reaction style, the height at which
        // its chips asked.
        m_tw.deliverEmojiImage("https://e.example/party.png", h,
            SharedImage::createPlain(QPixmap::fromImage(pixels), QSize(h, h)));
        QCOMPARE(calls.paints, QVector<QRect>{chip});
        QCOMPARE(calls.lay, 0);
        const Sk::MsgViewHit::Result hit = v.hitTest(chip.center());
        QCOMPARE(int(hit.kind), int(Sk::MsgViewHit::Result::EmojiRxnKind));
        // The hit carries the reaction with its new count, not the one first set.
        QCOMPARE(hit.rxn.count, 3);
    }

    // Every committed Block Kit and attachment fixture, laid out at extreme
    // widths, painted and hit-tested over a grid: hits stay inside the view.
    void msgViewRobustness()
    {
        QVector<QByteArray> blocks;
        QVector<QByteArray> attaches;
        // Without this variable the directories are not found, and the count of paths below fails
        // the test.
        const QString src = qEnvironmentVariable("MOXTREL_SOURCE_DIR");
        QStringList paths;
        for (const char* dir : {"/tests/fuzz/seeds/sk_parts", "/tests/fuzz/seeds/sk_worker", "/tests/slack/session"}) {
            const QDir d(src + QLatin1String(dir));
            for (const QString& f : d.entryList({QStringLiteral("*.json")}, QDir::Files))
                paths.append(d.filePath(f));
        }
        QVERIFY(paths.size() > 3);
        for (const QString& path : paths) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QByteArray raw = file.readAll();
            // Files may have other bytes before their JSON, so reading starts at the first brace,
            // and files without one are passed over. Text that does not parse gives an empty
            // object and adds nothing.
            const int start = raw.indexOf('{');
            if (start < 0)
                continue;
            collectParts(QJsonDocument::fromJson(raw.mid(start)).object(), &blocks, &attaches);
        }
        // Guards against loops over nothing, which would pass without testing.
        QVERIFY(!blocks.isEmpty());
        QVERIFY(!attaches.isEmpty());
        QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&img);
        // On failure QVERIFY leaves only this lambda, so the remaining fixtures are still run.
        auto exercise = [&](Sk::MsgView& v) {
            // From a single pixel to far beyond the widths that blocks and attachments grow to.
            // The same view takes all three, so a layout squeezed to 1 has to recover at 300.
            for (int width : {1, 300, 10000}) {
                v.setMaxWidth(width);
                v.runLayout();
                QVERIFY(v.size().width() <= width);
                // Starts a little outside a small image, so that parts are cut off at its edges;
                // one painter serves all views.
                v.paint(&painter, QPoint(-5, -5), img.rect());
                const QSize sz = v.size();
                // About 24 by 30 points whatever the size. In views narrower than 23 pixels the
                // division gives 0, and without qMax() the loop would not advance.
                for (int x = 0; x < sz.width(); x += qMax(1, sz.width() / 23)) {
                    for (int y = 0; y < sz.height(); y += qMax(1, sz.height() / 29)) {
                        const Sk::MsgViewHit::Result hit = v.hitTest(QPoint(x, y));
                        // An element that was hit must also be found again by its path, inside the
                        // view.
                        if (hit.kind == Sk::MsgViewHit::Result::BupWagKind)
                            QVERIFY(QRect(QPoint(), sz).contains(v.rectOfBupWag(hit.path)));
                        if (hit.kind == Sk::MsgViewHit::Result::EmojiRxnKind)
                            QVERIFY(QRect(QPoint(), sz).contains(v.rectOfEmojiRxn(hit.rxn.name)));
                    }
                }
            }
        };
        for (const QByteArray& json : qAsConst(blocks)) {
            Sk::MsgView v;
            v.setStyle(m_msgStyle);
            v.setWorld(m_w);
            v.setBups(skBupsOfJson(json));
            // Chips below each set of blocks, so their hits are tested at the extreme widths too.
            v.setEmojiRxns({rxn(QStringLiteral("party"), QString(), 2)});
            exercise(v);
        }
        for (const QByteArray& json : qAsConst(attaches)) {
            Sk::MsgView v;
            v.setStyle(m_msgStyle);
            v.setWorld(m_w);
            v.setMsgText(QStringLiteral("text"));
            // Each string holds an array, as collectParts() puts brackets around a lone
            // attachment.
            v.setAttaches(skAttachesOfJson(json));
            exercise(v);
        }
    }
};

MOX_TEST_MAIN(TestSkRenderers)

} // namespace
} // namespace tst_sk_renderers

#include "tst_sk_renderers.moc"
