// A guild text channel filled through the fake gateway and shown by the
// channel message log: group headers, markup, an image, embeds, a file,
// reactions and own messages on their way, being checked and not sent; one
// message selected, another being edited.

#include "GalleryPages.h"
#include "GalleryServices.h"

#include "support/DisTestEnv.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxSql.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientMisc.h"
#include "discord/client/DisClientTest.h"
#include "discord/ui/DisChanBuff.h"

#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QJsonDocument>
#include <QtGui/QImageWriter>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

namespace page_channel {

// The JSON below writes 100 out in digits as owner, member and author, so this id cannot be
// changed here alone.
const FlakeId Own(100);
const FlakeId Guild(300);
const FlakeId Chan(301);

// Paints a gradient from the top left corner to the bottom right and returns it as PNG bytes, so
// that scaling or cropping in the log is easy to see.
QByteArray png(int w, int h, QColor a, QColor b)
{
    QImage img(w, h, QImage::Format_ARGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(img.rect(), g);
    // Painting must be finished before the writer reads the image.
    p.end();
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter(&buf, "png").write(img);
    return out;
}

// Makes a message id from a time: the milliseconds since the Discord epoch go above the low 22
// bits, which stay zero. One millisecond after the epoch gives 4194304. Later times give larger
// ids, so id order is time order. A time before the epoch would wrap round to a huge number.
QString idAt(qint64 ms)
{
    return QString::number(quint64(ms - qint64(FlakeId::DiscordEpochMs)) << 22);
}

// Text that does not parse yields an empty object and no error, so a typo in the JSON shows up as
// missing data on the page.
FakeEtf::Term json(const QString& text)
{
    return FakeEtf::Term::fromJson(QJsonDocument::fromJson(text.toUtf8()).object());
}

// Returns one member of a JSON object without outer braces, ready to be placed between others. The
// first arg() uses up %1, and the second fills %2 and %3 together.
QString author(int id, const char* name, const char* discrim)
{
    return QStringLiteral(R"("author":{"id":"%1","username":"%2","discriminator":"%3"})").arg(id).arg(name, discrim);
}

// The steps depend on each other: picture routes first, then the guild, then its messages, then a
// wait until they are stored. Only after that are the pending copies added and the two logs
// opened.
QWidget* channelPage(DisTestEnv* env)
{
    ensureGalleryImageServices();
    g_preferences->display_discriminator = true;
    g_preferences->display_user_status_in_chat = true;
    env->rig.identifySession(Own);
    // The routes stand before any message names these pictures, so a request finds them however
    // early it comes.
    env->rig.http.route("GET", "/media-proxy/photo.png",
        LoopbackHttpServer::bytes(png(480, 270, QColor(0x10, 0xb9, 0x81), QColor(0x3b, 0x82, 0xf6)), "image/png"));
    env->rig.http.route("GET", "/media-proxy/preview.png",
        LoopbackHttpServer::bytes(png(160, 90, QColor(0xf5, 0x9e, 0x0b), QColor(0xef, 0x44, 0x44)), "image/png"));

    // %1 fills both the guild id and the id of the @everyone role, which Discord defines as equal.
    // The members are the three authors used below, and alice alone has the Mods role.
    env->rig.gateway.sendDispatch("GUILD_CREATE",
        json(QStringLiteral(R"({"id":"%1","name":"Gallery Guild",
        "owner_id":"100","roles":[{"id":"%1","name":"@everyone","permissions":104324161,"position":0,"color":0},
        {"id":"302","name":"Mods","permissions":8,"position":1,"color":3066993,"hoist":true}],
        "channels":[{"id":"%2","type":0,"name":"general","position":0,"permission_overwrites":[]}],
        "members":[{"user":{"id":"100","username":"rig","discriminator":"0001"},"roles":[]},
                   {"user":{"id":"101","username":"alice","discriminator":"0420"},"nick":"Alice","roles":["302"]},
                   {"user":{"id":"102","username":"bob","discriminator":"1234"},"roles":[]}],
        "presences":[{"user":{"id":"101"},"status":"online"},{"user":{"id":"102"},"status":"idle"}]})")
                 .arg(Guild.toString(), Chan.toString())));

    const QString proxy = DisClientConstants::mediaProxyPrefix;
    // A fixed start time keeps the ids and their order the same on each run.
    const qint64 t0 = QDateTime(QDate(2026, 3, 1), QTime(9, 30)).toMSecsSinceEpoch();
    // One message in pieces: minutes after t0, then two fragments of JSON that the loop below
    // joins into an object.
    struct Msg {
        qint64 minute;
        QString who;
        QString body; // the rest of the message object
    };
    const QVector<Msg> msgs = {
        {0, author(101, "alice", "0420"),
            QStringLiteral(R"("content":"Morning <@102>! The notes are at https://example.org/notes")")},
        {1, author(101, "alice", "0420"), QStringLiteral(R"("content":"Run `make dist` before you tag")")},
        {9, author(102, "bob", "1234"), QStringLiteral(R"("content":"Done:\n```\n$ make dist\nok 42 files\n```")")},
        {10, author(102, "bob", "1234"),
            QStringLiteral(R"("content":"Screenshot \ud83c\udf89","attachments":[{"id":"1","filename":"photo.png",
            "size":52000,"url":"https://example.org/photo.png","proxy_url":"%1photo.png","width":480,"height":270}])")
                .arg(proxy)},
        {20, author(100, "rig", "0001"),
            QStringLiteral(R"("content":"Release post","embeds":[{"type":"rich","title":"Version 2.0",
            "author":{"name":"Release bot"},"description":"Faster start and a new theme.",
            "thumbnail":{"proxy_url":"%1preview.png","width":160,"height":90}}],
            "reactions":[{"emoji":{"name":"\ud83d\udc4d"},"count":2,"me":true},
                         {"emoji":{"name":"\ud83c\udf89"},"count":1,"me":false}])")
                .arg(proxy)},
        {21, author(100, "rig", "0001"),
            QStringLiteral(R"("content":"Notes attached","attachments":[{"id":"2","filename":"release-notes.pdf",
            "size":245760,"url":"https://example.org/notes.pdf","proxy_url":"https://example.org/notes.pdf"}])")},
    };
    for (const Msg& m : msgs) {
        // For example, minute 10 becomes t0 plus 600000 ms.
        const QString id = idAt(t0 + m.minute * 60000);
        // All four values go in with a single arg() call, so a percent sign in a message text is
        // not taken for another placeholder.
        env->rig.gateway.sendDispatch("MESSAGE_CREATE",
            json(QStringLiteral(R"({"id":"%1","channel_id":"%2","type":0,%3,%4})")
                     .arg(id, Chan.toString(), m.who, m.body)));
    }
    // Repeats the id of the last entry in msgs, at minute 21, and must change along with it: the
    // pending copies and the edited message both build on it.
    const QString lastId = idAt(t0 + 21 * 60000);
    // Dispatches arrive asynchronously, so the page waits until the database holds as many
    // messages for the channel as were sent, six here.
    DiscordRig::waitUntil([&] {
        sqlite3* db = g_disClient->db;
        MoxStmt st(db, "select count(*) from message where channel_id = ?");
        st.bind(1, Chan);
        return st.step() && st.colInt(0) == msgs.size();
    });
    // Own messages still on their way, being checked, and not sent.
    const struct {
        QString text;
        DisPendingMsg::State state;
    } copies[] = {
        {QStringLiteral("Sending the link to the list now"), DisPendingMsg::Sent},
        {QStringLiteral("And the minutes, once they are typed up"), DisPendingMsg::Checking},
        {QStringLiteral("Back on Monday"), DisPendingMsg::Failed},
    };
    // The copies get the last id plus 1, 2 and 3. These fit into its zero low bits, so they are
    // unique and sort after the last message.
    quint64 nonce = lastId.toULongLong();
    for (const auto& c : copies) {
        // Stamped at minute 22, one minute after the last delivered message.
        DisClientTest::putPendingCopy(g_disClient, FlakeId(++nonce),
            DisPendingMsg{Own, Chan, t0 + 22 * 60000, c.text, c.state});
    }

    // The same log twice: a message selected by the user on the left, the
    // own last message being edited from the chat input on the right.
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The first entry is alice's message at minute 1, the second the own message at minute 21.
    // Their ids are computed again from the times, so they must agree with msgs.
    const DisChanBuffHighlight highlights[] = {
        {Selected, FlakeId(quint64(idAt(t0 + 60000).toULongLong()))},
        {Editing, FlakeId(quint64(lastId.toULongLong()))},
    };
    for (const DisChanBuffHighlight& h : highlights) {
        auto* buff = new DisChanBuff(page);
        buff->setMinimumSize(600, 820);
        // The channel is set before the highlight, which names a message in it.
        buff->setChannelId(Chan);
        buff->setHighlightedMessage(h);
        row->addWidget(buff);
    }
    return page;
}

// Registers the page before main() runs, so that --page can find it.
const GalleryPage registered(QStringLiteral("channel"), channelPage);

} // namespace page_channel
