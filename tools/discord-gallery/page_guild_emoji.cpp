// The Emoji page with the fixture's four emoji as the service lists them
// (authors, the managed icon, the three counts), and the "Add Emoji" dialog
// with a preview. No session: the page is fed the reply the service gives.

#include "GalleryPages.h"

#include "support/DisGuildFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisClient.h"
#include "discord/client/DreadJson.h"
#include "discord/guild/DisEmojiAddDialog.h"
#include "discord/guild/DisGuildEmoji.h"

#include <QtCore/QBuffer>
#include <QtCore/QMimeData>
#include <QtGui/QPainter>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

namespace page_guild_emoji {

using F = DisGuildFixture;

// Feeds the Emoji page a canned reply in the service's form, parsed and handed to the model as a
// fetch would, and shows the add dialog with a picture already loaded. The reply's emoji match the
// fixture's rows and the picture routes by id. The ids are strings, as numbers this long exceed
// what a double holds exactly. The last emoji has no user, so it shows a row without an author.
const char* const EmojiReply = R"([
  {"id": "790000000000007301", "name": "wave", "managed": false, "animated": false,
   "user": {"id": "4002", "username": "admin", "discriminator": "0002"}},
  {"id": "790000000000007302", "name": "support_only", "managed": false, "animated": false, "roles": ["7103"],
   "user": {"id": "4003", "username": "mod", "discriminator": "0003"}},
  {"id": "790000000000007303", "name": "party_blob", "managed": false, "animated": true,
   "user": {"id": "4001", "username": "owner", "discriminator": "0001"}},
  {"id": "790000000000007304", "name": "sub_hype", "managed": true, "animated": false}
])";

// A rounded tile of one colour with a white diagonal, as a custom emoji.
QImage tile(const QColor& color, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // Everything scales with the size: at 64 the tile spans 2 to 62 with corners of 12.8, and the
    // line is 6.4 wide.
    p.drawRoundedRect(QRectF(2, 2, size - 4, size - 4), size / 5.0, size / 5.0);
    p.setPen(QPen(Qt::white, size / 10.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(size * 0.3, size * 0.7), QPointF(size * 0.7, size * 0.3));
    p.end();
    return image;
}

QByteArray pngOf(const QImage& image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

QWidget* emojiPage(DisTestEnv* env)
{
    {
        // The scope closes the fixture before the page is made.
        DisStoreFixture store(g_disClient->dbPath());
        F::writeServer(store);
    }
    const QColor colors[] = {QColor(0x3b, 0x82, 0xf6), QColor(0x22, 0xc5, 0x5e), QColor(0xf5, 0x9e, 0x0b),
        QColor(0xa8, 0x55, 0xf7)};
    // Runs parallel to the colours above: the same index gives an emoji its id and its tile, and
    // the loop's count has to match both.
    const FlakeId ids[] = {F::WaveEmoji, F::SupportEmoji, F::AnimatedEmoji, F::ManagedEmoji};
    for (int i = 0; i < 4; ++i) {
        env->rig.http.route("GET", "/emojis/" + ids[i].toString().toLatin1() + ".png",
            LoopbackHttpServer::bytes(pngOf(tile(colors[i], 64)), "image/png"));
    }
    auto* page = new DisGuildEmoji(nullptr);
    page->setOwnUserId(F::Admin);
    page->setGuildId(F::Guild);
    // The parser takes a pointer to a mutable array, so the literal is copied first.
    QByteArray json(EmojiReply);
    Dread::Ctx ctx;
    Dread::init(&ctx, 4096);
    const DreadJson::Result r = DreadJson::jsonToDread(&ctx, &json);
    // Only a list at the root is passed on; after a failed parse the model is left as it was.
    if (!r.failed && r.root.type == Dread::TList)
        page->model()->updateRowsFromFetch(&ctx, r.root.list);
    // The parsed list lives in the context, so this must come after the model has read it.
    Dread::destroy(&ctx);
    // As after the fetch: the counts follow the next change set.
    emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::GuildEmojisChanged, F::Guild));
    // Needs the rows from the reply, so it follows the update.
    page->tableView()->selectRow(0);
    page->setMinimumSize(640, 300);
    return page;
}

QWidget* addDialogPage(DisTestEnv*)
{
    auto* holder = new QWidget;
    auto* dialog = new DisEmojiAddDialog(holder);
    dialog->setWindowFlags(Qt::Widget);
    dialog->setParams(F::Admin, F::Guild);
    QMimeData data;
    // The picture goes in as MIME image data, so the preview is made without a file on disk.
    data.setImageData(tile(QColor(0xef, 0x44, 0x44), 200));
    dialog->loadMimeData(&data);
    dialog->findChild<QLineEdit*>()->setText(QStringLiteral("party_parrot"));
    auto* layout = new QVBoxLayout(holder);
    layout->addWidget(dialog);
    return holder;
}

const GalleryPage emojiRegistered(QStringLiteral("guild-emoji"), emojiPage);
const GalleryPage addRegistered(QStringLiteral("guild-emoji-add"), addDialogPage);

} // namespace page_guild_emoji
