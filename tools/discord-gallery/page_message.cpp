// One message as the channel log shows it: text, an inline image, a rich
// embed, a file row and two reactions, one of them the own user's.

#include "GalleryPages.h"
#include "GalleryServices.h"

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/MiniTwemojiDb.h"

#include "core/gui/MoxSettings.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "discord/ui/DisBuffMsgWidgets.h"

#include <QtCore/QBuffer>
#include <QtGui/QImageWriter>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QVBoxLayout>

namespace page_message {

// Builds a single log message without a running channel view. The page signs a session in, puts
// generated pictures on the loopback HTTP server and writes the message with its parts to the
// store. A pooled content widget then gets only the message's id, author and time, so the rest has
// to be in the store before that call. The static object at the end enters the factory in the page
// registry during start-up.
const FlakeId Own(100);
const FlakeId Bob(101);
const FlakeId Guild(200);
const FlakeId Chan(201);

// The gradient runs corner to corner and the circle scales with the height: 320 by 180 gives a
// centre of (160, 90) and a radius of 45.
QByteArray png(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(0x3b, 0x82, 0xf6));
    g.setColorAt(1, QColor(0xf5, 0x9e, 0x0b));
    p.fillRect(img.rect(), g);
    p.setPen(Qt::white);
    p.drawEllipse(QPoint(w / 2, h / 2), h / 4, h / 4);
    // Painting has to be finished before the writer reads the image.
    p.end();
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    // The format is named because a memory buffer has no file suffix to take it from.
    QImageWriter(&buf, "png").write(img);
    return out;
}

QWidget* messagePage(DisTestEnv* env)
{
    ensureGalleryImageServices();
    env->rig.identifySession(Own);
    // Both pictures have the same sizes as the store entries below, 320 by 180 and 160 by 90.
    env->rig.http.route("GET", "/media-proxy/cat.png", LoopbackHttpServer::bytes(png(320, 180), "image/png"));
    env->rig.http.route("GET", "/media-proxy/thumb.png", LoopbackHttpServer::bytes(png(160, 90), "image/png"));

    DisStoreFixture store(g_disClient->dbPath());
    store.addUser(Own, QStringLiteral("rig"));
    store.addUser(Bob, QStringLiteral("bob"));
    store.addGuild(Guild, QStringLiteral("Gallery Guild"));
    store.addGuildTextChannel(Guild, Chan, QStringLiteral("general"));
    // The id encodes this moment, and item.timeMs is later read back out of it. A fixed UTC time
    // keeps both the same on every run.
    const FlakeId msg = DisStoreFixture::idAt(QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC));
    store.addMessage(msg, Chan, Bob,
        QStringLiteral("Here is the **release** plan, see https://example.org/plan and `make dist`"));
    const QString proxy = DisClientConstants::mediaProxyPrefix;
    store.addImageAttachment(msg, QStringLiteral("https://example.org/cat.png"), proxy + QStringLiteral("cat.png"), 320,
        180);
    store.addRichEmbed(msg,
        QStringLiteral(R"({"type":"rich","author":{"name":"Release bot"},"title":"Version 2.0",
        "description":"Faster start, smaller memory, and a new theme.",
        "thumbnail":{"proxy_url":"%1thumb.png","width":160,"height":90}})")
            .arg(proxy)
            .toUtf8());
    store.addFileAttachment(msg, QStringLiteral("release-notes.pdf"), QStringLiteral("https://example.org/notes.pdf"),
        245760);
    // Three rows make two reactions: 1F44D comes from both users, 1F389 from Bob alone.
    for (FlakeId u : {Own, Bob})
        store.addReaction(msg, u, FlakeId(), MiniTwemojiDb::codepoints({0x1F44D}));
    store.addReaction(msg, Bob, FlakeId(), MiniTwemojiDb::codepoints({0x1F389}));

    // The log's own background, on which the embed box stands out.
    auto* page = new QWidget;
    page->setBackgroundRole(QPalette::Base);
    page->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(page);
    // The page owns the pool, which therefore lives as long as the content widget taken from it is
    // on show.
    auto* pool = new DisBuffWidgetsManager(page);
    DisBuffMsgContentWidget* content = pool->takeContentWidget();
    layout->addWidget(content);
    layout->addStretch();
    DisBuffItem item;
    item.id = msg;
    item.authorId = Bob;
    item.timeMs = qint64(msg.toMSecsSinceEpoch_Discord());
    content->setContents(Chan, item);
    return page;
}

const GalleryPage registered(QStringLiteral("message"), messagePage);

} // namespace page_message
