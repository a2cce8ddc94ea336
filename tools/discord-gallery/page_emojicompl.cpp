// The chat input's emoji completion after typing ":pa": two custom emoji of
// the channel's guild, then the standard matches, drawn by the completion
// delegate. The list is the completer's own filtered model, shown in place
// so that a grab of the window holds it.

#include "GalleryPages.h"

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/MiniTwemojiDb.h"

#include "discord/client/DisClient.h"
#include "discord/ui/DisEmojiCompletion.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QVBoxLayout>

namespace page_emojicompl {

// Fills the store with one guild, its channel and three custom emoji, and shows what the
// completion offers for "pa". The standard emoji must be in place before the completion model is
// made, and the rows and picture routes are set up before the session starts. A QCompleter filters
// the model, and a plain list view draws the filtered result through the completion delegate.
const FlakeId Own(100);
const FlakeId Guild(200);
const FlakeId General(201);

// A round face of one colour, as a custom emoji file.
QByteArray emojiPng(QColor color)
{
    QImage img(64, 64, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    p.drawEllipse(4, 4, 56, 56);
    p.setBrush(Qt::black);
    p.drawEllipse(20, 22, 8, 10);
    p.drawEllipse(36, 22, 8, 10);
    // Painting has to end before the writer below reads the image.
    p.end();
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter(&buf, "png").write(img);
    return out;
}

// The standard emoji data, made once for the page's run.
void ensureTwemoji()
{
    // An instance that already exists is kept, so calling this again costs nothing.
    if (g_twemojiImages)
        return;
    // Static, so that the directory and the database in it last until the program exits; a local
    // one would delete the file on return.
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("twemoji.moxdb"));
    using MiniTwemojiDb::codepoints;
    // Four of the names contain "pa"; "grinning" and "tada" do not, so the filter has something to
    // leave out.
    MiniTwemojiDb::makeDb(path,
        {{1, codepoints({0x1F43C}), {"panda_face"}, 6}, {2, codepoints({0x1F95E}), {"pancakes"}, 9},
            {3, codepoints({0x1F334}), {"palm_tree"}, 6}, {4, codepoints({0x1F17F}), {"parking"}, 5},
            {5, codepoints({0x1F600}), {"grinning"}, 6}, {6, codepoints({0x1F389}), {"tada"}, 6}});
    g_twemojiImages = new MoxTwemojiImages(path, qApp);
}

QWidget* emojiComplPage(DisTestEnv* env)
{
    ensureTwemoji();
    {
        DisStoreFixture store(g_disClient->dbPath());
        store.addUser(Own, QStringLiteral("me"));
        store.addGuild(Guild, QStringLiteral("Gallery Guild"));
        store.addRole(Guild, Guild, QStringLiteral("@everyone"));
        store.addMember(Guild, Own);
        store.addGuildTextChannel(Guild, General, QStringLiteral("general"));
        // "wave" does not match "pa" and stays out of the list, which is why only 9001 and 9002
        // get a picture route below.
        store.exec("insert into emoji (id, name, managed, require_colons, animated) values "
                   "(9001, 'party_parrot', 0, 1, 0), (9002, 'pat_pat', 0, 1, 0), (9003, 'wave', 0, 1, 0)");
        store.exec("insert into emoji_guild values (9001, 200), (9002, 200), (9003, 200)");
    }
    env->rig.http.route("GET", "/emojis/9001.png",
        LoopbackHttpServer::bytes(emojiPng(QColor(0x22, 0xc5, 0x5e)), "image/png"));
    env->rig.http.route("GET", "/emojis/9002.png",
        LoopbackHttpServer::bytes(emojiPng(QColor(0xf5, 0x9e, 0x0b)), "image/png"));
    env->rig.identifySession(Own);

    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("Emoji completion in #general")));
    auto* input = new QLineEdit(page);
    input->setText(QStringLiteral(":pa"));
    layout->addWidget(input);

    // The completer is never attached to the line edit: the prefix is set by hand, without the
    // colon, and typing in the input does not change the list.
    auto* completer = new QCompleter(page);
    completer->setModel(new DisEmojiCompletionModel(General, completer));
    completer->setCompletionRole(Qt::EditRole);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCompletionPrefix(QStringLiteral("pa"));

    auto* list = new QListView(page);
    list->setModel(completer->completionModel());
    auto* delegate = new DisEmojiCompletionItemDelegate(list);
    list->setItemDelegateForColumn(0, delegate);
    list->setUniformItemSizes(true);
    list->setCurrentIndex(completer->completionModel()->index(0, 0));
    // The delegate asks for a repaint through this signal; without it a row would keep its old
    // drawing until something else repainted the viewport. The viewport is the context object, so
    // the connection ends with it.
    QObject::connect(delegate, &DisEmojiCompletionItemDelegate::wantsRefresh, list->viewport(),
        [list] { list->viewport()->update(); });
    layout->addWidget(list, 1);
    return page;
}

const GalleryPage registered(QStringLiteral("emojicompl"), emojiComplPage);

} // namespace page_emojicompl
