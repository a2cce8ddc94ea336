/*
 * Tests the widgets that show one message: text, images, file rows, embeds, reactions, highlight
 * frame, and the pool that hands the widgets out. Tests put rows into the client's store, call
 * fill() to take a widget from the pool and load a message id, and then inspect the widget's
 * children. One environment serves the whole run, so msgId() gives each test and data row ids of
 * its own. Preferences, pool and caught URLs are set afresh in init(). Links end in a UrlCatcher
 * instead of the desktop, and HTTP requests are counted on loopback servers.
 */
#include "core/gui/MoxSettings.h"
#include "core/MoxGlobalEvents.h"
#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisClientPriv.h"
#include "discord/ui/DisBuffMsgWidgets.h"
#include "discord/ui/DisEmojiImages.h"
#include "discord/ui/DisEmojiWidgets.h"
#include "discord/ui/DisManager.h"
#include "discord/ui/DisRichEmbed.h"
#include "discord/ui/DisTextView.h"
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/EvLogText.h"
#include "support/MiniTwemojiDb.h"
#include "support/TestFont.h"
#include "support/UrlCatcher.h"
#include "toolkit/MoxGlobalTooltipWindow.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxNoScrollTextEdit.h"
#include "toolkit/MoxTwemojiImages.h"
#include "toolkit/MoxWebImages.h"

#include "support/TestMain.h"
#include <array>
#include <QtCore/QJsonDocument>
#include <QtCore/QUrlQuery>
#include <QtGui/QDesktopServices>
#include <QtGui/QTextBlock>
#include <QtTest/qtest_gui.h>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

namespace tst_disbuffmsg {
namespace {

constexpr FlakeId Own(10);
constexpr FlakeId Bob(11);
constexpr FlakeId Carol(12);
constexpr FlakeId Guild(100);
constexpr FlakeId Chan(200);
const uint ThumbsUp = 0x1F44D;

// Finds the warning by its object name among the top-level windows. Hidden ones are passed over,
// so null means that the user sees no warning.
QMessageBox* unsafeNotice()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("unsafeUrlNotice") && w->isVisible())
            return qobject_cast<QMessageBox*>(w);
    }
    return nullptr;
}

// Deletes hidden notices too, so none is left for the next test. topLevelWidgets() returns a list
// of its own, which makes deleting inside the loop possible.
void closeNotices()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("unsafeUrlNotice"))
            delete w;
    }
}

// The point (2, 2) lies inside even the smallest target, an image of 20x10. The release follows so
// that no button stays held down for later events.
void leftPress(QWidget* w)
{
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
}

class TestDisBuffMsg : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir;
    QScopedPointer<DisTestEnv> env;
    QScopedPointer<DisStoreFixture> store;
    // Renewed for each test, so the number of free widgets does not depend on the tests before.
    QScopedPointer<DisBuffWidgetsManager> pool;
    UrlCatcher catcher;
    // Raised in init(), which Qt Test also runs before each data row.
    int m_test = 0;

    // A message id of the running test (and data row) only.
    FlakeId msgId(int n) const
    {
        // The test number becomes seconds after 12:00 and n tells messages of one test apart: the
        // third test gets ids at 12:00:03. Ids rise with n, which the range query over the huge
        // embeds depends on.
        return DisStoreFixture::idAt(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC).addSecs(m_test), quint32(n));
    }

    // Shows a stored or pending item in a widget from the pool. The caller hands the widget back
    // with releaseContentWidget().
    DisBuffMsgContentWidget* fill(FlakeId id, DisBuffItem::Kind kind = DisBuffItem::Stored)
    {
        auto* w = pool->takeContentWidget();
        w->resize(500, 300);
        DisBuffItem item;
        item.id = id;
        item.kind = kind;
        w->setContents(Chan, item);
        return w;
    }

    QString proxy(const QString& path) const { return DisClientConstants::mediaProxyPrefix + path; }

private Q_SLOTS:
    void initTestCase()
    {
        MoxEvLog::init();
        // A fixed font and size keep text and layout from depending on the machine's own settings.
        TestFont::useAsApplicationFont(13);
        MoxGuiIcons::initGlobalData();
        MoxGlobalTooltipWindow::initGlobalData();
        const QString emojiPath = dir.filePath("twemoji.moxdb");
        // The database knows a single emoji, the thumbs up. Other names therefore have no picture
        // here and show how unknown emoji are handled.
        MiniTwemojiDb::makeDb(emojiPath, {{1, MiniTwemojiDb::codepoints({ThumbsUp}), {"thumbsup"}, 0}});
        g_twemojiImages = new MoxTwemojiImages(emojiPath);
        QVERIFY(g_twemojiImages->hasDb());
        g_webImages = new MoxWebImages(nullptr);
        // Schemes that must not open are caught as well. If one slipped through, it would show up
        // in the catcher's list instead of reaching the desktop.
        for (const char* scheme : {"https", "http", "file", "javascript", "foo", "qrc"})
            QDesktopServices::setUrlHandler(scheme, &catcher, "openUrl");

        env.reset(new DisTestEnv);
        QVERIFY(env->start());
        g_preferences->message_buffer = TestFont::font(13);
        store.reset(new DisStoreFixture(g_disClient->dbPath()));
        store->addUser(Own, QStringLiteral("me"));
        store->addUser(Bob, QStringLiteral("bob"));
        store->addUser(Carol, QStringLiteral("carol"));
        store->addGuild(Guild, QStringLiteral("guild"));
        store->addGuildTextChannel(Guild, Chan, QStringLiteral("general"));
    }

    void cleanupTestCase()
    {
        store.reset();
        env.reset();
        // The handlers point at a member of this object, so they must be taken out before it is
        // destroyed.
        for (const char* scheme : {"https", "http", "file", "javascript", "foo", "qrc"})
            QDesktopServices::unsetUrlHandler(scheme);
        delete g_webImages;
        g_webImages = nullptr;
        delete g_twemojiImages;
        g_twemojiImages = nullptr;
        MoxGlobalTooltipWindow::deinitGlobalData();
        MoxGuiIcons::deinitGlobalData();
        MoxEvLog::deinit();
    }

    // One environment for the whole run; every test writes messages of its own.
    void init()
    {
        // Some tests switch these global preferences off and do not restore them, so both are
        // turned on again before each test.
        g_preferences->show_images_in_chat = true;
        g_preferences->show_link_previews_in_chat = true;
        pool.reset(new DisBuffWidgetsManager);
        catcher.urls.clear();
        ++m_test;
    }

    void cleanup()
    {
        closeNotices();
        pool.reset();
    }

    // Store rows in; the shown text (which carries the mode's marks) out.
    void contents_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<qint64>("edited");
        QTest::addColumn<QString>("shown");

        QTest::newRow("plain") << 0 << false << qint64(0) << "hello";
        QTest::newRow("edited") << 0 << false << qint64(5) << "hello [edited]";
        // Deletion wins: neither the content nor the edited mark is shown.
        QTest::newRow("deleted and edited") << 0 << true << qint64(5) << "[deleted]";
        QTest::newRow("system") << 7 << false << qint64(0) << "[action] Member joined";
        // Only one mark appears. An edited system message carries the edited mark and no action
        // mark.
        QTest::newRow("edited system") << 6 << false << qint64(5) << "Pinned message [edited]";
        QTest::newRow("channel name") << 4 << false << qint64(0) << "[action] Changed channel name to: x";
        QTest::newRow("type 9 as content") << 9 << false << qint64(0) << "x";
    }

    void contents()
    {
        QFETCH(int, type);
        QFETCH(bool, deleted);
        QFETCH(qint64, edited);
        QFETCH(QString, shown);
        // System rows store "x" as content. Types 6 and 7 must ignore it, type 4 builds it into
        // its sentence, and type 9 shows it as it is.
        const QString content = type == 0 ? QStringLiteral("hello") : QStringLiteral("x");
        store->addMessage(msgId(1), Chan, Bob, content, type, deleted, edited);
        auto* w = fill(msgId(1));
        QCOMPARE(w->textView()->document()->toPlainText(), shown);
        QVERIFY(!w->textView()->isHidden());
        QVERIFY(!w->textView()->displayAsPending());
        pool->releaseContentWidget(w);
    }

    void missingRowAndPending()
    {
        // Attachments stored under an id without a message row still show.
        store->addFileAttachment(msgId(2), QStringLiteral("a.zip"), QStringLiteral("https://x.test/a.zip"), 10);
        auto* w = fill(msgId(2));
        QVERIFY(w->textView()->isHidden());
        QCOMPARE(w->fileRows().size(), 1);
        pool->releaseContentWidget(w);

        const FlakeId nonce(777);
        // A pending message has no store row. It lives in the client's map under its nonce, and
        // the item's id is that nonce.
        g_disClient->d->pendingMessages.insert(nonce, DisPendingMsg{Own, Chan, 1000, QStringLiteral("on its way")});
        auto* p = fill(nonce, DisBuffItem::Pending);
        QVERIFY(!p->textView()->isHidden());
        QVERIFY(p->textView()->displayAsPending());
        QCOMPARE(p->textView()->document()->toPlainText(), QStringLiteral("on its way"));
        g_disClient->d->pendingMessages.remove(nonce);
        // With the entry gone, the same item finds nothing. The refill must hide the text and also
        // clear the pending look, or a reused widget would keep it.
        p->setContents(Chan, p->buffItem());
        QVERIFY(p->textView()->isHidden());
        QVERIFY(!p->textView()->displayAsPending());
        pool->releaseContentWidget(p);
    }

    void sizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("1023") << qint64(1023) << "1023 bytes";
        QTest::newRow("1024") << qint64(1024) << "1 kb";
        // Sizes are cut, not rounded: 1536 / 1024 is 1.5 and shows as 1 kb, and 1048575 bytes, one
        // short of a megabyte, show as 1023 kb.
        QTest::newRow("1536") << qint64(1536) << "1 kb";
        QTest::newRow("1048575") << qint64(1048575) << "1023 kb";
        QTest::newRow("3 mb") << qint64(3 * 1048576 + 5) << "3 mb";
        QTest::newRow("1073741824") << qint64(1073741824) << "1 gb";
        // The factor is made 64 bits wide before multiplying, because 5368709120 does not fit into
        // 32 bits.
        QTest::newRow("5 gb") << qint64(5) * 1073741824 << "5 gb";
    }

    void sizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(DisBuffFileAttchWidget::sizeString(bytes), text);
    }

    void fileRowsArePlainAndImagesOffGivesRows()
    {
        g_preferences->show_images_in_chat = false;
        store->addMessage(msgId(3), Chan, Bob, QStringLiteral("files"));
        store->addImageEmbed(msgId(3), proxy("e.png"), proxy("e.png"), 100, 100);
        store->addImageAttachment(msgId(3), QStringLiteral("https://cdn.test/a/my%20cat.png"), proxy("c.png"), 640,
            480);
        store->addFileAttachment(msgId(3), QStringLiteral("<b>x</b>.txt"), QStringLiteral("https://x.test/f"), 1536);
        auto* w = fill(msgId(3));
        QCOMPARE(w->imageDisplays().size(), 0); // embeds are not shown at all
        QCOMPARE(w->fileRows().size(), 2);
        // An image shown as a row is named after the last part of its URL, with %20 decoded, and
        // gives its dimensions in place of a byte size.
        QCOMPARE(w->fileRows()[0]->nameText(), QStringLiteral("my cat.png"));
        QCOMPARE(w->fileRows()[0]->sizeText(), QStringLiteral("640x480"));
        QCOMPARE(w->fileRows()[1]->nameText(), QStringLiteral("<b>x</b>.txt"));
        QCOMPARE(w->fileRows()[1]->sizeText(), QStringLiteral("1 kb"));
        // File names come from other users. With automatic text format a label could take the <b>
        // tags as markup and hide part of the name.
        for (QLabel* label : w->fileRows()[1]->findChildren<QLabel*>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(w->fileRows()[1]->box()->palette().color(QPalette::Disabled, QPalette::ButtonText),
            QColor(73, 73, 73));
        pool->releaseContentWidget(w);
    }

    void proxyUrls_data()
    {
        QTest::addColumn<QString>("thumbnail");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("query");

        // The proxies' addresses are known once the seam has run (in init).
        const QString media = QStringLiteral("MEDIA/");
        // Scaled down to a width of 400: 400 / 1600 is 0.25, and 900 * 0.25 gives 225.
        QTest::newRow("large on media proxy") << media + "a/b.png" << 1600 << 900 << "width=400&height=225";
        // A video address needs no scaling at this size, but a still picture is requested in its
        // place.
        QTest::newRow("small mp4") << media + "a/b.mp4" << 100 << 50 << "format=jpeg";
        // 301 * 400 / 1000 is 120.4, which is cut to 120.
        QTest::newRow("floored") << media + "a/b.png" << 1000 << 301 << "width=400&height=120";
        // 400x300 already fits, so the address gets no query at all.
        QTest::newRow("small png") << media + "a/b.png" << 400 << 300 << "";
        QTest::newRow("image proxy") << QStringLiteral("IMAGE/x.webm") << 10 << 10 << "format=jpeg";
        // The items already in the address stay in front and unchanged; the size is added after
        // them.
        QTest::newRow("signed keeps items")
            << media + "a/b.png?ex=12&is=34&hm=ab" << 800 << 600 << "ex=12&is=34&hm=ab&width=400&height=300";
        // Large and a video, yet left alone: only addresses on the two proxies are given extra
        // items.
        QTest::newRow("other host") << "https://elsewhere.test/b.mp4?q=1" << 1600 << 900 << "q=1";
    }

    void proxyUrls()
    {
        QFETCH(QString, thumbnail);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, query);
        // Puts the real prefixes in place of the short markers from the data rows.
        thumbnail.replace(QLatin1String("MEDIA/"), DisClientConstants::mediaProxyPrefix);
        thumbnail.replace(QLatin1String("IMAGE/"), DisClientConstants::imageProxyPrefix);
        const QUrl url = DisBuffMsgWidgetsImpl::sizedThumbnailUrl(thumbnail, width, height);
        QCOMPARE(url.query(), query);
        // Only the query may differ; the path of the thumbnail stays as it was.
        QCOMPARE(url.path(), QUrl(thumbnail).path());
    }

    void inlineImages()
    {
        store->addMessage(msgId(4), Chan, Bob, QStringLiteral("pics"));
        store->addImageEmbed(msgId(4), QStringLiteral("https://site.test/page"), proxy("big.png"), 1600, 900);
        store->addImageAttachment(msgId(4), QStringLiteral("https://cdn.test/att.png"), proxy("att.png"), 20, 10);
        auto* w = fill(msgId(4));
        QCOMPARE(w->imageDisplays().size(), 2);
        MoxWebImageDisplay* embed = w->imageDisplays()[0];
        // The 1600x900 embed is laid out at the reduced size, and the thumbnail is requested at
        // that same width, so no larger picture is loaded than is shown.
        QCOMPARE(embed->size(), QSize(400, 225));
        QCOMPARE(QUrlQuery(embed->listener()->imageUrl()).queryItemValue("width"), QStringLiteral("400"));
        QCOMPARE(embed->property("original_url").toString(), QStringLiteral("https://site.test/page"));
        QCOMPARE(w->imageDisplays()[1]->size(), QSize(20, 10));
        // Children in order: text, embed image, attachment image.
        auto* layout = qobject_cast<QVBoxLayout*>(w->layout());
        // Position 0 belongs to the text view.
        QCOMPARE(layout->itemAt(1)->widget(), static_cast<QWidget*>(embed));

        // A left press on an image opens its own URL, not the thumbnail.
        leftPress(embed);
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl("https://site.test/page")});
        pool->releaseContentWidget(w);
    }

    // Opening: web links open; other schemes open nothing and say why.
    void opening_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://x.test/f.zip" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("unknown") << "foo://bar" << false;
    }

    void opening()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        store->addMessage(msgId(5), Chan, Bob, QStringLiteral("f"));
        store->addFileAttachment(msgId(5), QStringLiteral("f"), url, 10);
        auto* w = fill(msgId(5));
        w->show();
        QCOMPARE(w->fileRows().size(), 1);
        leftPress(w->fileRows()[0]->box());
        if (opens) {
            QCOMPARE(catcher.urls, QList<QUrl>{QUrl(url)});
            QVERIFY(!unsafeNotice());
        } else {
            // The press must open nothing, and the visible notice must name the scheme, so that
            // the user learns why.
            QVERIFY(catcher.urls.isEmpty());
            QMessageBox* notice = unsafeNotice();
            QVERIFY(notice);
            QCOMPARE(notice->windowTitle(), QStringLiteral("Unsafe URL"));
            QVERIFY(notice->text().contains(QUrl(url).scheme()));
        }
        w->hide();
        pool->releaseContentWidget(w);
    }

    void foreignImageHostIsNotFetched()
    {
        // The foreign host really listens, so an unwanted request would be counted and not just
        // fail unseen.
        LoopbackHttpServer other;
        QVERIFY(other.listen());
        const QString foreign = other.url("/pic.png").toString();
        store->addMessage(msgId(6), Chan, Bob, QStringLiteral("look"));
        store->addImageEmbed(msgId(6), foreign, foreign, 64, 48);
        store->addImageAttachment(msgId(6), "file:///home/me/x.png", "file:///home/me/x.png", 64, 48);
        store->addImageAttachment(msgId(6), "qrc:/images/a.png", "qrc:/images/a.png", 64, 48);
        // The body is no valid image. That is enough here, because only the request matters.
        env->rig.http.route("GET", "/media-proxy/ok.png", LoopbackHttpServer::bytes(QByteArray("x"), "image/png"));
        store->addImageAttachment(msgId(6), proxy("ok.png"), proxy("ok.png"), 64, 48);
        auto* w = fill(msgId(6));
        QCOMPARE(w->imageDisplays().size(), 1);
        // The foreign embed and the attachments with file: and qrc: thumbnails turn into rows with
        // a name and dimensions, so the reader still learns of them without a fetch.
        QCOMPARE(w->fileRows().size(), 3);
        QCOMPARE(w->fileRows()[0]->nameText(), QStringLiteral("pic.png"));
        QCOMPARE(w->fileRows()[0]->sizeText(), QStringLiteral("64x48"));
        // The service's own proxy is asked; the other host never is.
        QTRY_COMPARE(env->rig.http.requestCount("/media-proxy/ok.png"), 1);
        // Leaves time for a stray request to the other host before its count is read.
        QTest::qWait(50);
        QCOMPARE(other.requestCount(), 0);
        pool->releaseContentWidget(w);
    }

    void embedRule_data()
    {
        QTest::addColumn<bool>("previews");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("shown");
        const QByteArray rich = "{\"type\":\"rich\",\"author\":{\"name\":\"a\",\"url\":\"https://blog.test/a\"}}";
        const QByteArray social = QByteArray("{\"type\":\"rich\",\"author\":{\"name\":\"a\",\"url\":\"")
            + DisClientConstants::socialNetworkPrefix.toUtf8() + "someone\"}}";
        const QByteArray link = "{\"type\":\"link\",\"title\":\"t\"}";
        const QByteArray untyped = "{\"title\":\"t\"}";
        QTest::newRow("on rich") << true << rich << true;
        QTest::newRow("on social") << true << social << true;
        QTest::newRow("on link") << true << link << true;
        QTest::newRow("on broken") << true << QByteArray("{nope") << true;
        // With previews off, only a rich embed whose author URL is not on the social network is
        // still shown.
        QTest::newRow("off rich") << false << rich << true;
        QTest::newRow("off social") << false << social << false;
        QTest::newRow("off link") << false << link << false;
        QTest::newRow("off untyped") << false << untyped << false;
        // Broken JSON parses to an empty object and so follows the same path as an embed without a
        // type.
        QTest::newRow("off broken") << false << QByteArray("{nope") << false;
    }

    void embedRule()
    {
        QFETCH(bool, previews);
        QFETCH(QByteArray, json);
        QFETCH(bool, shown);
        g_preferences->show_link_previews_in_chat = previews;
        // Checks the rule by itself first and then through a filled widget, so the two cannot
        // drift apart.
        QCOMPARE(DisRichEmbed::contentShouldBeDisplayedAccordingToPrefs(QJsonDocument::fromJson(json).object()), shown);
        store->addMessage(msgId(7), Chan, Bob, QStringLiteral("e"));
        store->addRichEmbed(msgId(7), json);
        auto* w = fill(msgId(7));
        QCOMPARE(w->richEmbed() != nullptr, shown);
        pool->releaseContentWidget(w);
    }

    void embedContent()
    {
        const QString cdn = DisClientConstants::cdnBaseUrl;
        DisRichEmbed embed;
        QJsonObject o = QJsonDocument::fromJson(
            QString(
                "{\"author\":{\"name\":\"Ann\"},\"title\":\"<img src=file:///x>\","
                "\"description\":\"body\",\"thumbnail\":{\"proxy_url\":\"%1/t.png\",\"width\":1000,\"height\":1000},"
                "\"image\":{\"proxy_url\":\"%1/i.png\",\"width\":10,\"height\":10}}")
                .arg(cdn)
                .toUtf8())
                            .object();
        embed.setContent(o);
        QTextDocument* doc = embed.textEdit()->document();
        // The title looks like an image tag with a file address. It must appear as plain
        // characters and not be read as HTML.
        QCOMPARE(doc->toPlainText(), QStringLiteral("Ann\n<img src=file:///x>\nbody"));
        QCOMPARE(doc->begin().begin().fragment().charFormat().fontWeight(), int(QFont::Bold));
        QCOMPARE(doc->lastBlock().begin().fragment().charFormat().fontWeight(), int(QFont::Normal));
        QCOMPARE(embed.imageUrl(), QUrl(cdn + "/t.png"));
        // The 1000x1000 thumbnail is reduced to 150x150. While a thumbnail is present, it is
        // chosen over the embed's image.
        QCOMPARE(embed.imageDisplay()->size(), QSize(150, 150));
        // The embed itself is never shown in this test, so isVisible() would be false either way.
        // isHidden() tells whether the display was hidden on purpose.
        QVERIFY(!embed.imageDisplay()->isHidden());

        o.remove("thumbnail");
        // Without a thumbnail the embed's image is used.
        embed.setContent(o);
        QCOMPARE(embed.imageUrl(), QUrl(cdn + "/i.png"));
        // A width of zero leaves nothing to lay out, so the display is hidden even though an
        // address is given.
        o.insert("image", QJsonObject{{"proxy_url", cdn + "/i.png"}, {"width", 0}, {"height", 10}});
        embed.setContent(o);
        QVERIFY(embed.imageDisplay()->isHidden());

        // Preferences rebuild the stored embed.
        o.insert("image", QJsonObject{{"proxy_url", cdn + "/i.png"}, {"width", 10}, {"height", 10}});
        embed.setContent(o);
        QVERIFY(!embed.imageDisplay()->isHidden());
        g_preferences->show_images_in_chat = false;
        // The changed preference takes effect through this signal. No new setContent() is needed,
        // because the embed keeps its content and rebuilds from it.
        emit g_globalEvents->preferencesChanged();
        QVERIFY(embed.imageDisplay()->isHidden());
        g_preferences->show_images_in_chat = true;
        emit g_globalEvents->preferencesChanged();
        QVERIFY(!embed.imageDisplay()->isHidden());
    }

    // A page of huge embeds, as a history page stores it: each message shows
    // at most the service's caps of its texts, and the store keeps them whole.
    void hugeEmbedsShowTheServiceCaps()
    {
        const QString longName(1000, QLatin1Char('n'));
        // This character lies outside the 16-bit range and takes two UTF-16 units, so a cut at a
        // fixed unit count could split it.
        const QString smile = QString::fromUcs4(std::array<char32_t, 1>{0x1F600}.data(), 1);
        QVector<FlakeId> ids;
        for (int m = 0; m < 100; ++m) {
            const FlakeId id = msgId(100 + m);
            ids << id;
            store->addMessage(id, Chan, Bob, QStringLiteral("embeds"));
            // Odd messages in characters of two UTF-16 units each.
            const QString description = m % 2 ? smile.repeated(10000) : QString(20000, QLatin1Char('d'));
            for (int e = 0; e < 10; ++e) {
                const QJsonObject embed{{"type", "rich"}, {"author", QJsonObject{{"name", longName}}},
                    {"title", longName}, {"description", description}};
                store->addRichEmbed(id, QJsonDocument(embed).toJson(QJsonDocument::Compact));
            }
        }
        for (const FlakeId id : qAsConst(ids)) {
            auto* w = fill(id);
            QVERIFY(w->richEmbed());
            QTextDocument* doc = w->richEmbed()->textEdit()->document();
            // Ten embeds are stored, but the widget shows one, with a block each for author, title
            // and description.
            QCOMPARE(doc->blockCount(), 3);
            const int limits[] = {256, 256, 4096};
            int total = 0;
            for (int b = 0; b < 3; ++b) {
                const QString text = doc->findBlockByNumber(b).text();
                QVERIFY2(text.size() <= limits[b],
                    qPrintable(QStringLiteral("block %1 holds %2").arg(b).arg(text.size())));
                // The text may fall slightly short of its limit, since a two-unit character that
                // does not fit is dropped whole. For a limit of 4096 the text must still have at
                // least 4094 units.
                QVERIFY(text.size() > limits[b] - 3);
                QVERIFY(text.endsWith(QChar(0x2026)));
                // The unit before the ellipsis must not be the first half of a pair, which would
                // mean the cut went through a character.
                QVERIFY(!text.at(text.size() - 2).isHighSurrogate());
                total += text.size();
            }
            // The three limits add up to 4608, so the bound of 6000 holds whenever the single ones
            // do.
            QVERIFY(total <= 6000);
            pool->releaseContentWidget(w);
        }
        MoxStmt stored(store->db(),
            "select count(*) from message_rich_embed where length(content) > 12000 and message_id between ? and ?");
        stored.bind(1, ids.first());
        stored.bind(2, ids.last());
        QVERIFY(stored.step());
        QCOMPARE(stored.colInt(0), 1000);
    }

    void wheelOverEmbedTextIsLeftToTheLog()
    {
        MoxNoScrollTextEdit edit;
        edit.setPlainText(QString("line\n").repeated(100));
        // 100 lines in a height of 60 pixels leave plenty to scroll, so an unmoved scroll bar
        // means that the wheel was really ignored.
        edit.resize(280, 60);
        edit.show();
        QWheelEvent wheel(QPointF(10, 10), edit.mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(edit.viewport(), &wheel);
        // An event left unaccepted goes on to the parent, which lets the surrounding log scroll
        // while the pointer is over an embed.
        QVERIFY(!wheel.isAccepted());
        QCOMPARE(edit.verticalScrollBar()->value(), 0);
    }

    void reactions()
    {
        DisSession* session = env->rig.identifySession(Own);
        QVERIFY(session);
        // The chips mark own reactions by the active user, so the session must have made Own
        // active before the widget is filled.
        QTRY_COMPARE(g_disManager->activeUserId(), Own);
        const QString thumbs = MiniTwemojiDb::codepoints({ThumbsUp});
        store->addMessage(msgId(8), Chan, Bob, QStringLiteral("react"));
        for (FlakeId u : {Own, Bob, Carol})
            store->addReaction(msgId(8), u, FlakeId(), thumbs);
        // This emoji has an id of its own besides the name, unlike the thumbs up, which is stored
        // with a null id.
        store->addReaction(msgId(8), Bob, FlakeId(42), QStringLiteral("blob"));

        auto* w = fill(msgId(8));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QVector<DisEmojiReaction*> chips = w->reactions();
        QCOMPARE(chips.size(), 2);
        QCOMPARE(chips[0]->count(), 3);
        QCOMPARE(chips[0]->users(), (QVector<FlakeId>{Own, Bob, Carol}));
        QVERIFY(chips[0]->hasOwnReaction());
        QCOMPARE(chips[0]->text(), QStringLiteral("thumbsup"));
        QCOMPARE(chips[1]->count(), 1);
        QVERIFY(!chips[1]->hasOwnReaction());
        QCOMPARE(chips[1]->property("used_name").toString(), QStringLiteral("blob"));

        // The ring: the chip's edge pixel is the Highlight colour only when own.
        const QColor highlight = chips[0]->palette().color(QPalette::Highlight);
        QCOMPARE(chips[0]->grab().toImage().pixelColor(22, 0), highlight);
        // Without this second check a style that paints all edges in the Highlight colour would
        // pass.
        QVERIFY(chips[1]->grab().toImage().pixelColor(22, 0) != highlight);

        // Hover lists the names.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(chips[0], &enter);
        QVERIFY(MoxGlobalTooltipWindow::current());
        const QString tip = MoxGlobalTooltipWindow::current()->findChild<QLabel*>()
            ? MoxGlobalTooltipWindow::current()->findChild<QLabel*>()->text()
            : QString();
        // The emoji's name comes first, then the users in the order of the chip. Own was stored as
        // "me" but appears as "rig" now that its session has been identified.
        QCOMPARE(tip, QStringLiteral("thumbsup\n\nrig\nbob\ncarol"));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(chips[0], &leave);

        // Clicks ask the service; nothing changes before the refill.
        env->rig.http.clearRequests();
        env->rig.http.setFallback(
            [](const LoopbackHttpServer::Request&) { return LoopbackHttpServer::Response::withStatus(204); });
        QTest::mouseClick(chips[0], Qt::LeftButton);
        QTest::mouseClick(chips[1], Qt::LeftButton);
        // Only the service's requests count: the custom emoji's picture may
        // still be on its way from the content host.
        const auto serviceRequests = [&] {
            QVector<LoopbackHttpServer::Request> out;
            for (const LoopbackHttpServer::Request& r : env->rig.http.requests()) {
                if (r.path.startsWith("/api/"))
                    out.append(r);
            }
            return out;
        };
        QTRY_COMPARE(serviceRequests().size(), 2);
        const auto requests = serviceRequests();
        const QByteArray base = "/api/v6/channels/" + Chan.toString().toUtf8() + "/messages/"
            + msgId(8).toString().toUtf8();
        // The first chip already has the user's reaction, so a click removes it; the second does
        // not, so a click adds it.
        QCOMPARE(requests[0].method, QByteArray("DELETE"));
        QCOMPARE(requests[0].path, base + "/reactions/" + QUrl::toPercentEncoding(thumbs) + "/@me");
        QCOMPARE(requests[1].method, QByteArray("PUT"));
        // An emoji with an id is addressed as name:id, and the colon is percent-encoded to %3A.
        QCOMPARE(requests[1].path, base + "/reactions/blob%3A42/@me");
        QCOMPARE(w->reactions(), chips);
        // The service has accepted the removal, yet the count stays at 3, because the chip follows
        // the store and not the click.
        QCOMPARE(chips[0]->count(), 3);
        QVERIFY(chips[0]->hasOwnReaction());
        w->hide();
        pool->releaseContentWidget(w);
    }

    void reactionChipBasics()
    {
        DisEmojiReaction chip;
        const QString thumbs = MiniTwemojiDb::codepoints({ThumbsUp});
        // Earlier tests may have left requests running. Waiting for zero makes the count taken
        // below belong to this chip alone.
        QTRY_COMPARE(g_twemojiImages->imageRequestsInFlight(), 0);
        chip.setEmojiText(thumbs);
        const int inFlight = g_twemojiImages->imageRequestsInFlight();
        const SharedImage first = chip.image();
        chip.setEmojiText(thumbs);
        QCOMPARE(chip.image(), first); // no second request
        QCOMPARE(g_twemojiImages->imageRequestsInFlight(), inFlight);
        QTRY_COMPARE(g_twemojiImages->imageRequestsInFlight(), 0);
        QVERIFY(!chip.image().isNull());

        chip.setUsers({Bob, Own});
        // The own id arrives after the users here and is then switched to someone who did not
        // react. The chip must work out its state anew each time.
        chip.setOwnUserId(Own);
        QVERIFY(chip.hasOwnReaction());
        chip.setOwnUserId(Carol);
        QVERIFY(!chip.hasOwnReaction());

        chip.setEmojiText(QStringLiteral("notanemoji"));
        QCOMPARE(chip.text(), QStringLiteral("notanemoji"));
        // An unknown emoji falls back to its text, and the picture of the previous emoji must go
        // with the change.
        QVERIFY(chip.image().isNull());

        QSignalSpy clicks(&chip, &DisEmojiReaction::leftClicked);
        QTest::mouseClick(&chip, Qt::RightButton);
        QTest::mouseClick(&chip, Qt::MiddleButton);
        QCOMPARE(clicks.count(), 0);
        QTest::mouseClick(&chip, Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);
    }

    // Tens of thousands of stored reactions, attachments and embeds on one
    // message: a bounded number of each is shown and the rest is logged.
    void crowdedMessageShowsABoundedPart()
    {
        const FlakeId id = msgId(11);
        store->addMessage(id, Chan, Bob, QStringLiteral("crowded"));
        // SQLite counts from 1 to 50000 by itself and feeds the inserts, which saves tens of
        // thousands of separate fixture calls per table.
        const QString rows = QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < "
                                            "50000) ");
        const QString m = QString::number(qint64(id.value()));
        const QString thumb = QStringLiteral("'%1'").arg(proxy("crowd.png"));
        // One transaction around all inserts avoids a commit for each statement.
        QVERIFY(store->tryExec(QStringLiteral("begin")));
        QVERIFY(store->tryExec(rows
            + "insert into message_emoji_reaction_count (message_id, count, emoji_id, emoji_name) select " + m
            + ", 1, -1, 'e' || i from n"));
        // Counts and reacting users are stored in separate tables. Both are filled, since the
        // chips are checked for their number and for their users.
        QVERIFY(store->tryExec(rows
            + "insert into message_emoji_reaction (message_id, user_id, emoji_id, emoji_name) select " + m + ", "
            + QString::number(qint64(Bob.value())) + ", -1, 'e' || i from n"));
        QVERIFY(
            store->tryExec(rows + "insert into message_file_attachment (message_id, filename, url, filesize) select "
                + m + ", 'f' || i || '.zip', 'https://x.test/f' || i, i from n"));
        QVERIFY(store->tryExec(rows
            + "insert into message_image_attachment (message_id, url, thumbnail, width, height) select " + m
            + ", 'https://cdn.test/a' || i || '.png', " + thumb + ", 20, 10 from n"));
        QVERIFY(
            store->tryExec(rows + "insert into message_image_embed (message_id, url, thumbnail, width, height) select "
                + m + ", 'https://site.test/' || i, " + thumb + ", 20, 10 from n"));
        QVERIFY(store->tryExec(QStringLiteral("commit")));

        auto* w = fill(id);
        QCOMPARE(w->reactions().size(), 100);
        QCOMPARE(w->fileRows().size(), 100);
        // The bound applies to each kind separately: 100 embeds and 100 attachments.
        QCOMPARE(w->imageDisplays().size(), 200);
        // The text, 200 images, 100 file rows and 100 reactions.
        QCOMPARE(w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 401);
        QCOMPARE(w->reactions().first()->property("used_name").toString(), QStringLiteral("e1"));
        // The reacting users are still read for the chips that are shown.
        QCOMPARE(w->reactions().first()->users(), QVector<FlakeId>{Bob});
        const QString said = QStringLiteral("Message %1 has 50000 %2; only the first 100 are shown");
        // Filled twice, each capped kind is logged once.
        w->setContents(Chan, w->buffItem());
        const QString logged = flushedLogText();
        for (const char* kind : {"image embeds", "image attachments", "file attachments", "reactions"})
            QCOMPARE(logged.count(said.arg(id.toString(), QLatin1String(kind))), 1);

        // Without inline images, image attachments are rows under the same bound.
        g_preferences->show_images_in_chat = false;
        w->setContents(Chan, w->buffItem());
        QCOMPARE(w->imageDisplays().size(), 0);
        // 100 image attachments and 100 files, each under its own bound. Image embeds get no rows
        // in this mode.
        QCOMPARE(w->fileRows().size(), 200);
        QCOMPARE(w->reactions().size(), 100);
        pool->releaseContentWidget(w);
    }

    void highlightFrame()
    {
        store->addMessage(msgId(9), Chan, Bob, QStringLiteral("hi"));
        auto* w = fill(msgId(9));
        w->show();
        // The frame exists only while a highlight is set.
        QVERIFY(!w->highlightFrame());
        w->setHighlight(Selected);
        DisMsgContentHighlightFrame* frame = w->highlightFrame();
        QVERIFY(frame);
        QCOMPARE(frame->color(), QColor(153, 153, 170));
        QCOMPARE(frame->geometry(), w->rect());
        w->setHighlight(Editing);
        // Changing from one highlight to another recolours the existing frame and does not make a
        // second one.
        QCOMPARE(w->highlightFrame(), frame);
        QCOMPARE(frame->color(), QColor(204, 85, 85));
        w->resize(300, 80);
        QCOMPARE(frame->geometry(), w->rect());
        // The frame stays on top of children added by a refill.
        store->addFileAttachment(msgId(9), QStringLiteral("f"), QStringLiteral("https://x.test/f"), 1);
        w->setContents(Chan, w->buffItem());
        // Qt paints later siblings over earlier ones, so the frame must be last in the list or the
        // new file row would cover it.
        QCOMPARE(w->children().last(), static_cast<QObject*>(frame));
        w->setHighlight(NoHighlight);
        QVERIFY(!w->highlightFrame());
        w->hide();
        pool->releaseContentWidget(w);
    }

    void actionsAndClear()
    {
        store->addMessage(msgId(10), Chan, Bob, QStringLiteral("hi"));
        store->addRichEmbed(msgId(10), "{\"type\":\"rich\",\"title\":\"t\"}");
        store->addReaction(msgId(10), Bob, FlakeId(), QStringLiteral("x"));
        auto* w = fill(msgId(10));
        QSignalSpy actions(pool.data(), &DisBuffWidgetsManager::messageAction);
        // The press goes to the content widget itself, near its lower right corner, so this checks
        // the widget's own handling and not that of a child.
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() - 2, w->height() - 2));
        QCOMPARE(actions.count(), 1);
        QCOMPARE(actions[0][0].value<DisBuffMsgContentWidget*>(), w);
        QCOMPARE(actions[0][1].value<DisBuffMsgAction>().type, int(DisBuffMsgAction::LeftPress));

        DisRichEmbed* embed = w->richEmbed();
        QVERIFY(embed);
        w->setContents(Chan, w->buffItem());
        QCOMPARE(w->richEmbed(), embed); // still wanted: kept

        // Empties the widget without new contents: the item becomes null, and the embed and the
        // reaction chips go away.
        w->clearResourcesOnly();
        QVERIFY(w->buffItem().isNull());
        QVERIFY(!w->richEmbed());
        QVERIFY(w->reactions().isEmpty());
        pool->releaseContentWidget(w);
    }

    void poolIsLastInFirstOut()
    {
        QCOMPARE(pool->freeContentWidgetCount(), 15);
        QVector<DisBuffMsgContentWidget*> taken;
        // Takes one more than the 15 in stock, so the last widget has to be made on demand while
        // the free count stays at 0.
        for (int i = 0; i < 16; ++i)
            taken.append(pool->takeContentWidget());
        QCOMPARE(pool->freeContentWidgetCount(), 0);
        pool->releaseContentWidget(taken[3]);
        pool->releaseContentWidget(taken[7]);
        // The widget given back last is handed out first, so 7 comes before 3.
        QCOMPARE(pool->takeContentWidget(), taken[7]);
        QCOMPARE(pool->takeContentWidget(), taken[3]);
        // All 16 are in the test's hands again at this point, so it must delete them; the pool no
        // longer lists any as free.
        qDeleteAll(taken);
    }
};

MOX_TEST_MAIN(TestDisBuffMsg)

} // namespace
} // namespace tst_disbuffmsg

#include "tst_disbuffmsg.moc"
