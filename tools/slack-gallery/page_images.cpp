// Workspace icons, avatars and custom emoji from the fake Slack through the
// image dispenser: each cell starts as its placeholder (an empty frame) and
// shows its picture once it has arrived.

#include "GalleryPages.h"

#include "support/EncodedImage.h"
#include "support/SkTestWorld.h"
#include "support/WaitUntil.h"

#include "core/MoxRequestPool.h"
#include "slack/ui/SkAvatarImages.h"

#include <algorithm>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

namespace page_images {

// Routes five PNGs on the fake's web server, fetches them and paints them in a column. imagesPage
// registers the routes first, because building the view already asks for the pictures, and then
// waits on allArrived(). The view's constructor connects the dispenser's finished signals before
// making its requests, and stores what each request returns as that cell's placeholder. Results
// come back through arrived(), which finds the cell by user and width, swaps the image in and
// schedules a repaint.
struct Cell {
    QString label;
    int size = 0;
    SkId user; // null for the icon and the emoji
    SharedImage image;
    bool arrived = false;
};

class ImagesView : public QWidget {
public:
    explicit ImagesView(const QString& origin) : m_images(this)
    {
        // The icon is reported under a null user, just as its cell was stored; its width of 44
        // then tells it from the emoji at 22.
        connect(&m_images, &SkImageDispenser::teamIconFetchFinished, this,
            [this](const Sk::TeamIconFetchResult& r) { arrived(SkId(), r.image); });
        connect(&m_images, &SkImageDispenser::userAvatarFetchFinished, this,
            [this](const Sk::UserAvatarFetchResult& r) { arrived(r.user, r.image); });
        connect(&m_images, &SkImageDispenser::emojiFetchFinished, this,
            [this](const Sk::CustEmojiImgFetchResult& r) { arrived(SkId(), r.image); });
        const SkId team = SkId::literal("T1");
        add(QStringLiteral("Workspace icon"), 44, SkId(),
            m_images.getTeamIcon({1, team, 44, origin + QStringLiteral("/icons/acme.png")}).image);
        // User and hash must agree with the routes set in imagesPage: for i = 2 they are U2 and
        // hU2, and the route is /avatars/T1-U2-hU2-128.
        for (int i = 1; i <= 3; ++i) {
            const SkId user = SkId::pack(QStringLiteral("U%1").arg(i));
            add(QStringLiteral("Avatar of U%1").arg(i), 32, user,
                m_images.getUserAvatar({team, user, 32, "hU" + QByteArray::number(i)}).image);
        }
        add(QStringLiteral("Custom emoji"), 22, SkId(),
            m_images.getCustomEmojiImage({origin.toUtf8() + "/emoji/party.png", 22}).image);
    }

    bool allArrived() const
    {
        return std::all_of(m_cells.begin(), m_cells.end(), [](const Cell& c) { return c.arrived; });
    }

    QSize sizeHint() const override { return QSize(360, 60 * m_cells.size() + 20); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        int y = 10;
        for (const Cell& c : qAsConst(m_cells)) {
            const QRect box(12, y, c.size, c.size);
            // An outline drawn with drawRect reaches one pixel past the rectangle on the right and
            // bottom, so the frame is shrunk by one to cover the same square as the picture.
            if (c.arrived)
                p.drawPixmap(box.topLeft(), c.image.pixmap());
            else
                p.drawRect(box.adjusted(0, 0, -1, -1));
            p.drawText(QRect(70, y, width() - 80, c.size), Qt::AlignVCenter, c.label);
            y += 60;
        }
    }

private:
    void add(const QString& label, int size, SkId user, const SharedImage& placeholder)
    {
        m_cells.append({label, size, user, placeholder, false});
    }
    // The icon and the emoji differ in size; avatars by user.
    void arrived(SkId user, const SharedImage& image)
    {
        // An image whose layout width differs from the size asked for matches no cell: the frame
        // stays and allArrived() remains false.
        for (Cell& c : m_cells) {
            if (c.user == user && c.size == image.layoutSize().width()) {
                c.image = image;
                c.arrived = true;
            }
        }
        update();
    }

    SkAvatarImages m_images;
    QVector<Cell> m_cells;
};

QWidget* imagesPage(SkTestWorld* world)
{
    if (!g_networkRequestPool)
        g_networkRequestPool = new MoxRequestPool(qApp);
    // Index 0 is the icon, 1 to 3 are the avatars by user number, and 4 is the emoji.
    const QColor colours[] = {QColor(0x4a, 0x15, 0x4b), QColor(0x36, 0xc5, 0xf0), QColor(0x2e, 0xb6, 0x7d),
        QColor(0xec, 0xb2, 0x2e), QColor(0xe0, 0x1e, 0x5a)};
    LoopbackHttpServer& web = world->rig.slack.web;
    const auto png = [](const QColor& c) {
        return LoopbackHttpServer::bytes(encoded(QSize(128, 128), "png", c), "image/png");
    };
    web.route("GET", "/icons/acme.png", png(colours[0]));
    web.route("GET", "/emoji/party.png", png(colours[4]));
    for (int i = 1; i <= 3; ++i)
        web.route("GET", "/avatars/T1-U" + QByteArray::number(i) + "-hU" + QByteArray::number(i) + "-128",
            png(colours[i]));
    auto* view = new ImagesView(world->rig.slack.origin());
    // A failed wait is not fatal: the view is still returned, with frames where pictures are
    // missing.
    if (!moxWaitUntil([view] { return view->allArrived(); }))
        qWarning("Not every picture arrived from the fake Slack");
    return view;
}

const GalleryPage images(QStringLiteral("images"), imagesPage);

} // namespace page_images
