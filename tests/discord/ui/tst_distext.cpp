/*
 * Tests how message text becomes a rich-text document and how a view shows that document and
 * answers the mouse. The globals are built once in initTestCase over a small message store and a
 * database of two emoji, and the test functions share them, so a test that changes a preference
 * must not leave it changed. Documents come from a pool and count their references to emoji
 * pictures. The tests emit store changes, custom emoji arrivals and preference changes by hand,
 * then read the document, its signals or the view.
 */
#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisEmojiImages.h"
#include "discord/ui/DisInviteViews.h"
#include "discord/ui/DisTextDocument.h"
#include "discord/ui/DisTextView.h"
#include "support/DisStoreFixture.h"
#include "support/MiniTwemojiDb.h"
#include "support/TestFont.h"
#include "support/UrlCatcher.h"
#include "toolkit/MoxGlobalTooltipWindow.h"
#include "toolkit/MoxTwemojiImages.h"

#include "support/TestMain.h"
#include <QtCore/QTemporaryDir>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QDesktopServices>
#include <QtGui/QTextBlock>
#include <QtGui/QTextImageFormat>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>

namespace tst_distext {
namespace {

// Must differ from the 13 pixels of the message font, because role() recognises code by its pixel
// size.
constexpr int MonoPx = 11;
constexpr FlakeId Ann(10);
constexpr FlakeId Guild(100);
constexpr FlakeId RedRole(101);
constexpr FlakeId General(201);
constexpr FlakeId Blob(77);
const uint Grin = 0x1F600;
const uint Beam = 0x1F601;

// Names what a fragment's format is for, so a table row reads like the
// document: "bold,color #ff0000", "code,bg", "img disemoji://77".
QString role(const QTextCharFormat& f)
{
    // An image is described by its resource name alone; the text properties below are not looked
    // at.
    if (f.isImageFormat())
        return QStringLiteral("img ") + f.toImageFormat().name();
    QStringList r;
    if (f.isAnchor())
        r << QStringLiteral("link ") + f.anchorHref();
    if (f.fontWeight() == QFont::Bold)
        r << "bold";
    if (f.fontItalic())
        r << "italic";
    if (f.font().pixelSize() == MonoPx)
        r << "code";
    if (f.hasProperty(QTextFormat::BackgroundBrush))
        r << "bg";
    if (f.hasProperty(QTextFormat::ForegroundBrush)) {
        // The colour of dimmed text depends on the platform's palette, so it is compared with the
        // palette and reported as "dim". Other colours appear by value, such as "color #ff0000".
        const QColor dim = QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
        r << (f.foreground().color() == dim ? QStringLiteral("dim") : "color " + f.foreground().color().name());
    }
    return r.isEmpty() ? QStringLiteral("plain") : r.join(',');
}

// One line per paragraph: its kind, then each fragment as text:role.
QStringList dump(DisTextDocument* doc)
{
    const QTextBlockFormat code = g_disTextDocumentManager->codeBlockFormat();
    QStringList out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        // A paragraph counts as code when its whole block format equals the manager's, so a change
        // to a single property there turns the row into "para".
        QString line = b.blockFormat() == code ? QStringLiteral("code") : QStringLiteral("para");
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QString text = f.charFormat().isImageFormat() ? QString() : f.text();
            line += "|" + text + ":" + role(f.charFormat());
        }
        out << line;
    }
    return out;
}

// Counts the images shown under a resource name.
int imageCount(DisTextDocument* doc, const QString& name)
{
    int n = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            // Qt merges neighbouring characters of equal format into one fragment, so the same
            // emoji twice in a row is one fragment of length 2. Adding the length counts both.
            if (f.isImageFormat() && f.toImageFormat().name() == name)
                n += it.fragment().length();
        }
    }
    return n;
}

// Gives one height per image fragment, in document order. Equal images side by side would share a
// fragment and give one entry, so callers use different emoji or put text between them.
QVector<qreal> imageHeights(DisTextDocument* doc)
{
    QVector<qreal> out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.isImageFormat())
                out << f.toImageFormat().height();
        }
    }
    return out;
}

SharedImage squareImage(int side, QColor color)
{
    QPixmap p(side, side);
    p.fill(color);
    return SharedImage::createPlain(p, QSize(side, side));
}

// Takes a document from the manager's pool and gives it back on destruction. A test that releases
// the document itself must set doc to null, or it would be released twice.
struct Doc {
    DisTextDocument* doc;
    explicit Doc(QObject* parent = nullptr) : doc(g_disTextDocumentManager->takeTextDocument(parent)) {}
    ~Doc()
    {
        if (doc)
            doc->release();
    }
    void set(const QString& text, int mode = 0, FlakeId guild = FlakeId())
    {
        // The QStringRef points into text without copying it; text lives until this call returns,
        // even when the caller passed a temporary. The mode is an int so that it can come straight
        // from a test data column.
        doc->setFromParams({QStringRef(&text), guild, DisText::ContentMode::Type(mode)});
    }
    DisTextDocument* operator->() const { return doc; }
};

// Records the presses that reach it.
class PressCounter : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        ++presses;
        // Accepting the press keeps Qt from passing it on to a parent widget.
        e->accept();
    }
};

void sendMove(QWidget* w, QPoint pos)
{
    // A move has no button of its own, but the left button is reported as held, so the view sees a
    // drag. sendEvent delivers it before returning, so callers can check the result at once.
    QMouseEvent move(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

// The x of a document position in a single-line view.
int xOf(DisTextView& v, int pos)
{
    const QTextBlock b = v.document()->findBlock(pos);
    // The layout counts positions from the start of its block, so the block's own position is
    // subtracted first.
    return int(b.layout()->lineForTextPosition(pos - b.position()).cursorToX(pos - b.position()));
}

class TestDisText : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir;
    DisClient* client = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        TestFont::useAsApplicationFont(13);
        g_preferences = new MoxPreferences;
        g_preferences->message_buffer = TestFont::font(13);
        // Code gets 11 pixels against 13 for normal text, the difference that role() looks for.
        g_preferences->message_monospace = TestFont::font(MonoPx);
        g_preferences->chat_emoji_size = 28;
        g_globalEvents = new MoxGlobalEvents(nullptr);
        MoxGlobalTooltipWindow::initGlobalData();

        const QString emojiPath = dir.filePath("twemoji.moxdb");
        MiniTwemojiDb::makeDb(emojiPath,
            {{1, MiniTwemojiDb::codepoints({Grin}), {"grinning"}, 0},
                {2, MiniTwemojiDb::codepoints({Beam}), {"beaming"}, 0}});
        g_twemojiImages = new MoxTwemojiImages(emojiPath);
        QVERIFY(g_twemojiImages->hasDb());

        client = new DisClient(nullptr);
        g_disClient = client;
        {
            // The rows are written and the fixture is gone before the cache is created below.
            DisStoreFixture f(client->dbPath());
            f.addUser(Ann, "ann", "0042");
            f.addGuild(Guild, "Guild");
            f.addRole(Guild, RedRole, "red", 0xff0000, 2);
            f.addMember(Guild, Ann, QString(), {RedRole});
            f.addGuildTextChannel(Guild, General, "general");
        }
        DisCache::createGlobalData();
        g_disEmojiImages = new DisEmojiImages(nullptr);
        g_disTextDocumentManager = new DisTextDocumentManager(nullptr);
    }

    // Takes the globals down roughly in reverse order of creation, the document manager before the
    // emoji images. Global pointers are set to null so that nothing created later can pick up a
    // deleted object.
    void cleanupTestCase()
    {
        delete g_disTextDocumentManager;
        g_disTextDocumentManager = nullptr;
        delete g_disEmojiImages;
        g_disEmojiImages = nullptr;
        DisCache::destroyGlobalData();
        // Cleared before the delete, so that the global does not point to the client while it is
        // being destroyed.
        g_disClient = nullptr;
        delete client;
        delete g_twemojiImages;
        g_twemojiImages = nullptr;
        MoxGlobalTooltipWindow::deinitGlobalData();
        delete g_globalEvents;
        g_globalEvents = nullptr;
        delete g_preferences;
        g_preferences = nullptr;
    }

    // Qt Test runs this before each test function and each data row, which undoes what content()
    // and the emoji size test do to the preferences. It emits no preferencesChanged, so the
    // manager is not told of the change here.
    void init()
    {
        g_preferences->display_discriminator = false;
        g_preferences->chat_emoji_size = 28;
    }

    void content_data()
    {
        QTest::addColumn<QString>("text");
        // The numbers are ContentMode values. In the rows below 0 adds nothing, 1 appends
        // "[edited]", 2 shows just "[deleted]" and 3 puts "[action]" in front.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("discriminator");
        // The expected value is what dump() returns: one string per paragraph, with a "|text:role"
        // entry for each run of equal format.
        QTest::addColumn<QStringList>("paragraphs");
        const QString f = QStringLiteral("```");
        const QString grin = MiniTwemojiDb::codepoints({Grin});

        QTest::newRow("deleted shows only the notice")
            << "hi <@10> " + f + "x" + f << 2 << false << QStringList{"para|[deleted]:dim"};
        QTest::newRow("action: dim notice, italic text")
            << "waves" << 3 << false << QStringList{"para|[action] :dim|waves:italic"};
        // The notice gets a paragraph of its own after a code block; appended to the last
        // paragraph it would take on the code format.
        QTest::newRow("edited after a final code block")
            << "a" + f + "x" + f << 1 << false << QStringList{"para|a:plain", "code|x:code", "para| [edited]:dim"};
        QTest::newRow("final code block, no notice")
            << "a" + f + "x" + f << 0 << false << QStringList{"para|a:plain", "code|x:code"};
        // The language is followed by U+2028, a line break within a paragraph, so label and first
        // code line stay in one paragraph while the next line starts another. The line breaks next
        // to the closing fence leave no empty paragraph.
        QTest::newRow("code block with language")
            << f + "js\nlet a;\nb;\n" + f + "\nnext" << 0 << false
            << QStringList{"code|js\u2028:code,dim|let a;:code", "code|b;:code", "para|next:plain"};
        QTest::newRow("one-line code block with language is one paragraph")
            << f + "js\nlet a;" + f << 0 << false << QStringList{"code|js\u2028:code,dim|let a;:code"};
        QTest::newRow("mention in role colour, discriminator off")
            << "hi <@10>" << 0 << false << QStringList{"para|hi :plain|@ann:bold,color #ff0000"};
        // The discriminator is a separate dim fragment, so the role colour covers the name alone.
        QTest::newRow("discriminator on")
            << "<@10>" << 0 << true << QStringList{"para|@ann:bold,color #ff0000|#0042:dim"};
        QTest::newRow("unknown user shows the id") << "<@99>" << 0 << true << QStringList{"para|@99:bold"};
        // Channel 201 is in the store and 999 is not. An unknown channel still gets a bold
        // replacement text, so the reader sees that something was mentioned there.
        QTest::newRow("channels") << "<#201> <#999>" << 0 << false
                                  << QStringList{"para|#general:bold| :plain|[Unknown channel]:bold"};
        QTest::newRow("roles") << "<@&101><@&999>" << 0 << false
                               << QStringList{"para|@red:bold,color #ff0000|@[Unknown Role]:bold"};
        // Inline code has a background on the fragment itself ("code,bg"), while code blocks have
        // "code" without it and are marked by their block format.
        QTest::newRow("link and inline code")
            << "see https://a.example/x `c`" << 0 << false
            << QStringList{"para|see :plain|https://a.example/x:link https://a.example/x| :plain|c:code,bg"};
        // The resource name holds the id and not the emoji's name, so ":blob:" does not appear in
        // it.
        QTest::newRow("emoji inline") << "a" + grin + "<:blob:77>" << 0 << false
                                      << QStringList{"para|a:plain|:img twemoji://1|:img disemoji://77"};
        // The tags must come back as one plain fragment; if the text were read as HTML, the row
        // would show an image and bold text instead.
        QTest::newRow("markup of a web page stays text")
            << "<img src=\"file:///etc/hostname\"> <b>x</b>" << 0 << false
            << QStringList{"para|<img src=\"file:///etc/hostname\"> <b>x</b>:plain"};
    }

    void content()
    {
        QFETCH(QString, text);
        QFETCH(int, mode);
        QFETCH(bool, discriminator);
        QFETCH(QStringList, paragraphs);
        g_preferences->display_discriminator = discriminator;
        // A document that held other content before: nothing of it may stay.
        Doc doc;
        doc.set("old <:blob:1> " + QStringLiteral("```old```"), 1);
        // Guild is the one that holds Ann's red role, where the "#ff0000" of the mention rows
        // comes from.
        doc.set(text, mode, Guild);
        QCOMPARE(dump(doc.doc), paragraphs);
        // The first text held a reference to emoji 1 at size 28. A count other than 0 would mean
        // that the rebuild did not give it back.
        QCOMPARE(g_disTextDocumentManager->disEmojiRefCount(FlakeId(1), 28), 0);
        // Nothing is loaded for a name that no image was registered under.
        QVERIFY(!doc->resource(QTextDocument::ImageResource, QUrl("file:///etc/hostname")).isValid());
    }

    void liveList()
    {
        // Other documents may be live already, so the checks compare with this starting count.
        const int before = g_disTextDocumentManager->liveCount();
        Doc doc;
        doc.set(QString(), 0);
        QCOMPARE(doc->toPlainText(), QString());
        QCOMPARE(g_disTextDocumentManager->liveCount(), before);
        // Mode 2 shows a notice even for an empty text. The document therefore has content and
        // counts as live, unlike the empty one in mode 0.
        doc.set(QString(), 2);
        QCOMPARE(g_disTextDocumentManager->liveCount(), before + 1);
        doc->clear();
        QCOMPARE(g_disTextDocumentManager->liveCount(), before);
    }

    void poolRecyclesDocuments()
    {
        const int pooled = g_disTextDocumentManager->pooledCount();
        // With an empty pool the take below could not lower the count to pooled - 1.
        QVERIFY(pooled >= 1);
        DisTextDocument* taken = g_disTextDocumentManager->takeTextDocument(this);
        QCOMPARE(taken->parent(), this);
        QCOMPARE(g_disTextDocumentManager->pooledCount(), pooled - 1);
        taken->release();
        // Release must detach the document from its parent; otherwise the parent's destruction
        // would delete a document that the pool still hands out.
        QCOMPARE(taken->parent(), nullptr);
        QCOMPARE(g_disTextDocumentManager->pooledCount(), pooled);
        // The most recently released document is taken first.
        DisTextDocument* again = g_disTextDocumentManager->takeTextDocument(nullptr);
        QCOMPARE(again, taken);
        again->release();
    }

    void sharedEmojiResources()
    {
        const QString name = QStringLiteral("disemoji://77");
        Doc a, b;
        a.set("<:blob:77> and <a:blob:77>");
        QCOMPARE(imageCount(a.doc, name), 2);
        // References are counted per document and not per occurrence: two images in one document
        // make 1. The animated form "<a:" shares the same name and entry.
        QCOMPARE(g_disTextDocumentManager->disEmojiRefCount(Blob, 28), 1);
        b.set("<:blob:77>");
        QCOMPARE(g_disTextDocumentManager->disEmojiRefCount(Blob, 28), 2);
        a->release();
        // Already given back by the line above; null keeps the destructor of a from releasing it
        // again.
        a.doc = nullptr;
        QCOMPARE(g_disTextDocumentManager->disEmojiRefCount(Blob, 28), 1);

        // An arrival re-registers the picture under the name and repaints.
        QSignalSpy repaint(b.doc, &DisTextDocument::needsRepaintOnly);
        const SharedImage real = squareImage(28, Qt::red);
        emit g_disEmojiImages->emojiPixmapPresented(Blob, 28, real);
        QCOMPARE(repaint.count(), 1);
        // Equal cache keys mean that the document holds the very pixmap that was presented, not
        // the placeholder and not a scaled copy.
        QCOMPARE(b->resource(QTextDocument::ImageResource, QUrl(name)).value<QPixmap>().cacheKey(),
            real.pixmap().cacheKey());
        // The size asked for decides, not the layout height, which scaling at a
        // fractional device pixel ratio can leave a pixel off.
        QPixmap tall(28, 27);
        tall.fill(Qt::green);
        const SharedImage offByOne = SharedImage::createPlain(tall, QSize(28, 27));
        emit g_disEmojiImages->emojiPixmapPresented(Blob, 28, offByOne);
        QCOMPARE(repaint.count(), 2);
        QCOMPARE(b->resource(QTextDocument::ImageResource, QUrl(name)).value<QPixmap>().cacheKey(),
            offByOne.pixmap().cacheKey());
        // Another size, or a key nobody holds, is ignored.
        emit g_disEmojiImages->emojiPixmapPresented(Blob, 40, squareImage(40, Qt::blue));
        emit g_disEmojiImages->emojiPixmapPresented(FlakeId(5), 28, squareImage(28, Qt::blue));
        QCOMPARE(repaint.count(), 2);
    }

    void twemojiArrivalRepaints()
    {
        Doc doc;
        // The spy is connected before the text is set, so that no arrival can slip by uncounted.
        QSignalSpy repaint(doc.doc, &DisTextDocument::needsRepaintOnly);
        // Only this test shows this emoji, so its picture arrives after the placeholder.
        doc.set("x" + MiniTwemojiDb::codepoints({Beam}));
        QCOMPARE(g_disTextDocumentManager->twemojiRefCount(2, 28), 1);
        // Until the picture arrives the name must already give a pixmap that is not null.
        QVERIFY(!doc->resource(QTextDocument::ImageResource, QUrl("twemoji://2")).value<QPixmap>().isNull());
        QTRY_COMPARE(repaint.count(), 1);
        const QImage shown =
            doc->resource(QTextDocument::ImageResource, QUrl("twemoji://2")).value<QPixmap>().toImage();
        // A middle pixel that is not fully transparent shows that something has been drawn there.
        QVERIFY(qAlpha(shown.pixel(shown.width() / 2, shown.height() / 2)) > 0);
    }

    void emojiSizeChangeRebuildsLiveDocuments()
    {
        DisTextView view;
        view.setFromParams("<:blob:77> " + MiniTwemojiDb::codepoints({Grin}), FlakeId(), DisText::ContentMode::Normal);
        QCOMPARE(imageHeights(view.document()), (QVector<qreal>{28, 28}));

        g_preferences->chat_emoji_size = 40;
        emit g_globalEvents->preferencesChanged();
        // The rebuild has to happen within the emit, as no event loop runs between it and this
        // check.
        QCOMPARE(imageHeights(view.document()), (QVector<qreal>{40, 40}));
        // References are kept per id and size, so the rebuild moves the one for Blob from size 28
        // to size 40. A leftover at 28 would keep the old picture in use.
        QCOMPARE(g_disTextDocumentManager->disEmojiRefCount(Blob, 28), 0);
        QCOMPARE(g_disTextDocumentManager->disEmojiRefCount(Blob, 40), 1);

        // A late picture of the old size changes nothing.
        QSignalSpy repaint(view.document(), &DisTextDocument::needsRepaintOnly);
        const QPixmap before =
            view.document()->resource(QTextDocument::ImageResource, QUrl("disemoji://77")).value<QPixmap>();
        emit g_disEmojiImages->emojiPixmapPresented(Blob, 28, squareImage(28, Qt::green));
        QCOMPARE(repaint.count(), 0);
        QCOMPARE(
            view.document()->resource(QTextDocument::ImageResource, QUrl("disemoji://77")).value<QPixmap>().cacheKey(),
            before.cacheKey());

        // Out-of-range sizes are clamped.
        g_preferences->chat_emoji_size = 1000;
        emit g_globalEvents->preferencesChanged();
        // The preference stays at 1000 and the manager works with the limited value, 256.
        QCOMPARE(g_disTextDocumentManager->emojiSize(), 256);
        // Restored through the signal, because init() resets the preference without telling the
        // manager.
        g_preferences->chat_emoji_size = 28;
        emit g_globalEvents->preferencesChanged();
    }

    void userChangeAsksForOneReparse()
    {
        Doc twice, other;
        twice.set("<@10> and <@!10>");
        other.set("<@11>");
        QSignalSpy reparseTwice(twice.doc, &DisTextDocument::needsReparse);
        QSignalSpy reparseOther(other.doc, &DisTextDocument::needsReparse);
        emit g_disClient->disChanges(DisChangeBuilder()
                                         .add(DisChange::UserChanged, Ann)
                                         .add(DisChange::UserChanged, Ann)
                                         .add(DisChange::MessageCreated, FlakeId(5), General, Ann));
        // The text mentions Ann twice and the set names her twice, yet the document asks once.
        // Without this a busy change set would cause repeated rebuilds.
        QCOMPARE(reparseTwice.count(), 1);
        QCOMPARE(reparseOther.count(), 0);
        // An overflowed set may have changed anyone.
        emit g_disClient->disChanges(DisChangeBuilder().overflow());
        // Nobody answered the first request with a rebuild, and the document still hears of the
        // next change. Its interest in Ann ends when new text is set, not when the signal is sent.
        QCOMPARE(reparseTwice.count(), 2);
        QCOMPARE(reparseOther.count(), 1);
        // A document rebuilt without the mention no longer hears of the user.
        twice.set("nobody");
        emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::UserChanged, Ann));
        QCOMPARE(reparseTwice.count(), 2);
    }

    void viewHeightFollowsTheDocument()
    {
        DisTextView view;
        view.setFromParams("one line", FlakeId(), DisText::ContentMode::Normal);
        // Before the first resize nothing fixes the height.
        QCOMPARE(view.maximumHeight(), QWIDGETSIZE_MAX);
        // The height of 5 is wrong on purpose: the view has to replace it with the height of its
        // document.
        view.resize(300, 5);
        view.show();
        const int oneLine = view.height();
        QCOMPARE(oneLine, int(view.document()->size().height()));
        QVERIFY(oneLine > 5);
        view.setFromParams("one\ntwo\nthree", FlakeId(), DisText::ContentMode::Normal);
        QCOMPARE(view.height(), int(view.document()->size().height()));
        // Three lines should be about three times as high as one; the 1 leaves a pixel for
        // rounding.
        QVERIFY(view.height() >= 3 * oneLine - 1);
    }

    void codeBandAndPendingOpacity()
    {
        DisTextView view;
        view.setFromParams("```x```", FlakeId(), DisText::ContentMode::Normal);
        view.resize(200, 5);
        view.show();
        auto shade = [&] {
            QImage img(view.size(), QImage::Format_ARGB32);
            // On white an uncovered pixel reads 255, so the reading tells how dark the band is.
            // DrawChildren alone leaves out the window background, which would cover the white.
            img.fill(Qt::white);
            view.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
            // Right of the code, inside the band.
            return qRed(img.pixel(view.width() - 10, view.height() / 2));
        };
        const int band = shade();
        // The band must be visible but light, a reading from 216 to 234.
        QVERIFY2(band < 235 && band > 215, qPrintable(QString::number(band)));
        view.setDisplayAsPending(true);
        const int pending = shade();
        // Pending content is drawn fainter, so more white shows through and the reading rises, but
        // it must stay below 250 for the band to remain visible.
        QVERIFY2(pending > band && pending < 250, qPrintable(QString::number(pending)));
    }

    void linkClickOpensTheBrowserAndIsConsumed()
    {
        UrlCatcher catcher;
        // Sends https links to the catcher, so the test can see the address and no browser starts.
        QDesktopServices::setUrlHandler("https", &catcher, "openUrl");
        PressCounter parent;
        parent.resize(400, 100);
        auto* view = new DisTextView(&parent);
        view->setFromParams("https://a.example/x then text", FlakeId(), DisText::ContentMode::Normal);
        view->setGeometry(0, 0, 400, 10);
        parent.show();
        // The link begins at the left edge, so x = 5 falls on its first characters.
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(5, view->height() / 2));
        QCOMPARE(catcher.urls, (QList<QUrl>{QUrl("https://a.example/x")}));
        QCOMPARE(parent.presses, 0);
        // Plain text and other buttons go to the parent.
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(view->width() - 5, view->height() / 2));
        QTest::mouseClick(view, Qt::MiddleButton, Qt::NoModifier, QPoint(5, view->height() / 2));
        // One press from the click beside the text and one from the middle button on the link. The
        // link click before them left the count at 0.
        QCOMPARE(parent.presses, 2);
        QCOMPARE(catcher.urls.size(), 1);
        // The handler is registered for the whole application while catcher is a local, so it is
        // removed before catcher goes away.
        QDesktopServices::unsetUrlHandler("https");
    }

    void inviteLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("openable");
        QTest::addColumn<QString>("code");
        QTest::newRow("short host") << "https://discord.gg/abc123" << true << "abc123";
        QTest::newRow("web host") << "https://discord.com/invite/Xy9" << true << "Xy9";
        QTest::newRow("trailing blanks and line break") << "https://discord.gg/abc \n" << true << "abc";
        // Blanks at the end are ignored, but any further word means that the text is more than an
        // invite link.
        QTest::newRow("text after the code") << "https://discord.gg/abc def" << false << "";
        QTest::newRow("capital scheme") << "HTTPS://discord.gg/abc" << false << "abc";
        QTest::newRow("no scheme") << "discord.gg/abc" << false << "abc";
        QTest::newRow("code too short") << "https://discord.gg/ab" << true << "";
        QTest::newRow("other host") << "https://example.com/abc" << false << "";
    }

    void inviteLinks()
    {
        QFETCH(QString, text);
        QFETCH(bool, openable);
        QFETCH(QString, code);
        QCOMPARE(DisInviteLinkView::isPossiblyDiscordInviteUrl(text), openable);
        QCOMPARE(DisInviteLinkView::extractInviteCode(text), code);
    }

    void inviteLinkClickOpensThePopup()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("https", &catcher, "openUrl");
        QWidget top;
        top.resize(400, 100);
        auto* view = new DisTextView(&top);
        view->setFromParams("https://discord.gg/abc123", FlakeId(), DisText::ContentMode::Normal);
        view->setGeometry(0, 0, 400, 10);
        top.show();
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(5, view->height() / 2));
        // The invite link goes through the same click as other links, but it must not reach the
        // browser handler.
        QVERIFY(catcher.urls.isEmpty());
        // findChildren searches the whole tree under top, so the popup may belong to the view or
        // to top itself.
        const auto popups = top.findChildren<DisInviteAcceptPopWindow*>();
        QCOMPARE(popups.size(), 1);
        QCOMPARE(popups[0]->inviteLinkString(), QStringLiteral("https://discord.gg/abc123"));
        QCOMPARE(popups[0]->inviteViewWidget()->inviteCode(), QStringLiteral("abc123"));
        QDesktopServices::unsetUrlHandler("https");
    }

    void tripleClickSelectsEverything()
    {
        DisTextView view;
        view.setFromParams("one two three", FlakeId(), DisText::ContentMode::Normal);
        view.resize(400, 5);
        view.show();
        view.setTextSelectionEnabled(true);
        QSignalSpy modified(&view, &DisTextView::textSelectionModified);
        // In "one two three" the word "two" covers positions 4 to 6, so position 5 lies inside it.
        const QPoint inTwo(xOf(view, 5), view.height() / 2);
        // A double click arrives as a click and then the double-click event.
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, inTwo);
        QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, inTwo);
        QCOMPARE(view.selectedPlainText(), QStringLiteral("two"));
        // Coming right after the double click and at the same point, this press counts as the
        // third click. Selection happens on the press, without waiting for the release.
        QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, inTwo);
        QCOMPARE(view.selectedPlainText(), QStringLiteral("one two three"));
        // At least one change for the word and one for the whole text.
        QVERIFY(modified.count() >= 2);
        // Turning selection off drops it.
        view.setTextSelectionEnabled(false);
        QCOMPARE(view.selectedPlainText(), QString());
    }

    void wordDragBackwardsKeepsTheFirstWord()
    {
        DisTextView view;
        view.setFromParams("one two three four", FlakeId(), DisText::ContentMode::Normal);
        view.resize(400, 5);
        view.show();
        view.setTextSelectionEnabled(true);
        const int y = view.height() / 2;
        // In "one two three four" the word "three" starts at 8 and "four" at 14, so 10 lies in
        // "three" and 16, used further down, lies in "four".
        const QPoint inThree(xOf(view, 10), y);
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, inThree);
        QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, inThree);
        QCOMPARE(view.selectedPlainText(), QStringLiteral("three"));
        sendMove(&view, QPoint(xOf(view, 5), y)); // back into "two"
        // The selection grows by whole words and keeps the double-clicked word, even though the
        // pointer is now to the left of it.
        QCOMPARE(view.selectedPlainText(), QStringLiteral("two three"));
        sendMove(&view, QPoint(-50, y)); // clamped to the start
        QCOMPARE(view.selectedPlainText(), QStringLiteral("one two three"));
        // After the release a move selects nothing more.
        QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(0, y));
        // sendMove still reports the left button as held, so the view has to remember the release
        // itself and not go by the event's buttons.
        sendMove(&view, QPoint(xOf(view, 16), y));
        QCOMPARE(view.selectedPlainText(), QStringLiteral("one two three"));
    }

    void emojiTooltipFollowsThePointer()
    {
        PressCounter parent;
        parent.resize(300, 100);
        auto* view = new DisTextView(&parent);
        view->setFromParams("<:blob:77>", FlakeId(), DisText::ContentMode::Normal);
        view->setGeometry(0, 0, 300, 10);
        parent.show();
        // The picture is 28 pixels wide at the left edge, so x = 10 is on it and x = 250 below is
        // well past it. The tooltip has to appear and go within the move event, as no event loop
        // runs in between.
        sendMove(view, QPoint(10, view->height() / 2));
        QVERIFY(MoxGlobalTooltipWindow::current());
        QVERIFY(MoxGlobalTooltipWindow::current()->findChild<QLabel*>());
        QCOMPARE(MoxGlobalTooltipWindow::current()->findChild<QLabel*>()->text(), QStringLiteral("blob"));
        sendMove(view, QPoint(250, view->height() / 2));
        QVERIFY(!MoxGlobalTooltipWindow::current());
    }
};

MOX_TEST_MAIN(TestDisText)

} // namespace
} // namespace tst_distext

#include "tst_distext.moc"
