// The pieces Slack messages are drawn from. User lines with avatar, presence
// (active, away, none), status emoji and the bot tag, each on a normal and on
// a selected row. File views: a thumbnail that cannot load (checkerboard), one
// loaded from the fake, and one-line files whose long labels are elided.

#include "GalleryPages.h"

#include "support/EncodedImage.h"
#include "support/SkTestWorld.h"
#include "support/WaitUntil.h"

#include "core/gui/SharedImage.h"
#include "core/MoxRequestPool.h"
#include "slack/ui/SkFileViews.h"
#include "slack/ui/SkUserLine.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

#include <memory>
#include <vector>

namespace page_renderers {

using namespace Sk::UserLineFeats;

// Lays out user lines and file views once in the constructor, stacks them down the page and paints
// them at the stored places. The user lines come first, painted twice from the same objects, once
// per row state, so the constructor reserves two rows for each line before it places the first
// file. File views fetch their thumbnails from the fake server and ask for repaints through a
// static callback table. The factory therefore registers the routes before it builds the widget,
// then waits for the one thumbnail that can arrive.
constexpr int Margin = 12;
constexpr int FileWidth = 300;

// One row of the table in the constructor. The presence values there are 1 for active, 2 for away
// and 0 for none, and the strings are read as UTF-8.
struct UserSpec {
    const char* name;
    QColor avatar;
    Sk::MaybePresType pres;
    const char* status;
    bool bot;
};

class RenderersView : public QWidget {
public:
    // Adds what the static callbacks and the painting need: the page to repaint and the view's top
    // left corner on it. Both uses of pos must agree, or repaints would miss the drawn place.
    struct File : Sk::FileThumbView {
        RenderersView* page = nullptr;
        QPoint pos;
    };

    RenderersView(SkWorld world, const QString& origin)
    {
        const QFont bold = [this] {
            QFont f = font();
            // 75 is QFont::Bold on the weight scale of Qt 5.
            f.setWeight(75);
            return f;
        }();
        const Sk::UserLineStyle style = Sk::UserLineStyle::create(layoutDirection(), bold, palette());
        // The style decides the line height, and the avatars below are made as squares of that
        // size so that they fit without scaling.
        const int h = style.heightWithAvatar();
        const UserSpec users[] = {
            {"Ada Lovelace", QColor(0x36, 0xc5, 0xf0), 1, ":palm_tree:", false},
            {"Bob", QColor(0x2e, 0xb6, 0x7d), 2, ":coffee:", false},
            {"Deploy Bot", QColor(0xe0, 0x1e, 0x5a), 0, "", true},
        };
        for (const UserSpec& u : users) {
            auto line = std::make_unique<Sk::UserLine>();
            line->setStyle(style);
            line->setWorld(world);
            line->setFeats(Avatar | Pres | Name | StatusEmoji | BotTag);
            line->setUseAvatarHeight(true);
            line->setName(QString::fromUtf8(u.name));
            line->setStatusEmoji(QString::fromUtf8(u.status));
            line->setIsBot(u.bot);
            line->setPres(u.pres);
            QPixmap avatar(h, h);
            avatar.fill(u.avatar);
            // The avatar is handed over as a finished image, so these lines need no avatar from
            // the server.
            line->setAvatar(SharedImage::createPlain(avatar, QSize(h, h)));
            line->runLayout();
            m_lines.push_back(std::move(line));
        }
        m_rowHeight = h + 6;

        const Sk::FileThumbViewStyle fileStyle = Sk::FileThumbViewStyle::create(font(), palette());
        const QString files[] = {
            QStringLiteral(
                R"({"id":"F1","name":"whiteboard.png","title":"Still loading","thumb_360":"%1/thumbs/held.png","thumb_360_w":240,"thumb_360_h":120})"),
            QStringLiteral(
                R"({"id":"F2","name":"release-plan.png","title":"Plan","thumb_360":"%1/thumbs/plan.png","thumb_360_w":720,"thumb_360_h":360})"),
            QStringLiteral(
                R"({"id":"F3","name":"quarterly-report-final-final-v3-with-appendix.pdf","title":"Quarterly report for the board"})"),
            QStringLiteral(R"({"id":"F4","mode":"tombstone"})"),
        };
        // Skips the rows of both states. With three users and a row height of 30 the files start
        // at 12 + 2 * 3 * 30 + 12 = 204.
        int y = Margin + 2 * int(m_lines.size()) * m_rowHeight + Margin;
        for (const QString& json : files) {
            auto f = std::make_unique<File>();
            f->page = this;
            f->setCallbacks(&fileCbs);
            f->setStyle(fileStyle);
            f->setWorld(world);
            // replace() suits all four strings, including the two without a %1 mark, where arg()
            // would print a warning.
            const SkJs::Doc doc = SkJs::parseCopy(QString(json).replace(QLatin1String("%1"), origin).toUtf8());
            f->setFile(Sk::FileInfo::makeFromJs(doc.rootObj()));
            f->setMaxWidth(FileWidth);
            f->runLayout();
            // The place is fixed after runLayout(), because the next file's y depends on this
            // one's height.
            f->pos = QPoint(Margin, y);
            y += f->size().height() + 8;
            m_files.push_back(std::move(f));
        }
        // y already includes the gap of 8 after the last file, so 20 pixels stay free at the
        // bottom.
        m_height = y + Margin;
    }

    // Index 1 is release-plan.png, the file whose thumbnail the server delivers. Reordering the
    // list in the constructor must change this index too.
    const Sk::FileThumbView& loaded() const { return *m_files[1]; }
    QSize sizeHint() const override { return QSize(2 * Margin + 520, m_height); }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().base());
        int y = Margin;
        // Both passes together must advance y by the same amount that the constructor reserved, or
        // the rows would run into the files.
        for (const auto state : {Sk::UserLineState::Normal, Sk::UserLineState::Selected}) {
            for (const std::unique_ptr<Sk::UserLine>& line : m_lines) {
                const QRect row(Margin, y, width() - 2 * Margin, m_rowHeight);
                if (state == Sk::UserLineState::Selected)
                    p.fillRect(row, palette().highlight());
                // The line is inset by 4 from the left edge of the row, so the highlight shows
                // around it.
                line->paint(&p, state, QPoint(Margin + 4, y + 3), e->rect());
                y += m_rowHeight;
            }
        }
        // Files are painted at their stored places with no new layout here.
        for (const std::unique_ptr<File>& f : m_files)
            f->paint(&p, f->pos, e->rect());
    }

private:
    static const Sk::FileThumbView::Callbacks fileCbs;

    std::vector<std::unique_ptr<Sk::UserLine>> m_lines;
    std::vector<std::unique_ptr<File>> m_files;
    int m_rowHeight = 0;
    int m_height = 0;
};

// The rectangle arrives in the file view's own coordinates. For a view at (12, 204), a change at
// (10, 5) repaints the page at (22, 209).
const Sk::FileThumbView::Callbacks RenderersView::fileCbs = {
    [](Sk::FileThumbView* v) { static_cast<File*>(v)->page->update(); },
    [](Sk::FileThumbView* v, const QRect& r) {
        const File* f = static_cast<File*>(v);
        f->page->update(r.translated(f->pos));
    },
};

QWidget* renderersPage(SkTestWorld* tw)
{
    if (!g_twemojiImages)
        g_twemojiImages = new MoxTwemojiImages(MoxTwemojiImages::tryFindTwemojiDbFilePath(), qApp);
    if (!g_networkRequestPool)
        g_networkRequestPool = new MoxRequestPool(qApp);
    if (!g_webImages)
        g_webImages = new MoxWebImages(qApp);
    const SkWorld world = tw->addFixtureWorld();
    LoopbackHttpServer& web = tw->rig.slack.web;
    // A thumbnail that cannot load keeps its loading pattern.
    web.route("GET", "/thumbs/held.png", LoopbackHttpServer::Response::withStatus(404));
    // Same size as the thumb_360 width and height in the JSON of F2.
    web.route("GET", "/thumbs/plan.png",
        LoopbackHttpServer::bytes(encoded(QSize(720, 360), "png", QColor(0x4a, 0x15, 0x4b)), "image/png"));
    auto* view = new RenderersView(world, tw->rig.slack.origin());
    // Waits for this thumbnail alone: the one answered with 404 yields no image, so including it
    // would use up the whole wait. A failed wait is logged and the page is still returned.
    if (!moxWaitUntil([view] { return !view->loaded().imageListener().image().isNull(); }))
        qWarning("The thumbnail did not arrive from the fake Slack");
    return view;
}

const GalleryPage renderers(QStringLiteral("renderers"), renderersPage);

} // namespace page_renderers
