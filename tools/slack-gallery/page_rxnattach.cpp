// Reactions and legacy attachments. Two rows of reaction chips, small and
// large: an own reaction (Highlight border), Twemoji ones, "1,234", a name
// without image, a hovered and a pressed chip. Then two attachments: one
// with colour bar, author with icon, title, body, fields, picture, footer
// with icon, a primary and a danger button and a menu with its drop-down
// mark; one by a workspace user with a shared-message look.

#include "GalleryPages.h"

#include "support/EncodedImage.h"
#include "support/SkTestWorld.h"
#include "support/WaitUntil.h"

#include "core/MoxRequestPool.h"
#include "slack/model/SkObs.h"
#include "slack/ui/SkAttachView.h"
#include "slack/ui/SkEmojiRxnsView.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QLocale>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

#include <memory>
#include <vector>

namespace page_rxnattach {

// Stacks two reaction rows and two attachments on one widget, each laid out in the constructor and
// given a fixed place there. A small template adds the page and the place to either kind of
// renderer, so one callback definition serves both. The factory sets the locale, the global image
// objects and the picture route before it builds the widget, then waits for the first attachment's
// picture and a little longer for the icons. Painting runs a layout again where one is dirty, but
// does not move the renderers.
constexpr int Margin = 12;
constexpr int AttachWidth = 420;

// A renderer drawn on the page at `pos`, repainting it as it reports.
template <typename R>
struct Placed : R {
    // Must be set before the callbacks are installed, since they use it without a null test.
    QWidget* page = nullptr;
    // In page coordinates. It is assigned after the first layout, because it depends on the
    // heights of the renderers above.
    QPoint pos;
    // One table per renderer type, so each matches the callback signatures of its own R.
    static const typename R::Callbacks cbs;
};
// The casts hold just for objects created as Placed, so this table must not be given to a bare R.
// A change at (5, 5) in a renderer placed at (12, 80) repaints the page at (17, 85).
template <typename R>
const typename R::Callbacks Placed<R>::cbs = {
    [](R* v) { static_cast<Placed*>(v)->page->update(); },
    [](R* v, const QRect& r) {
        const Placed* p = static_cast<Placed*>(v);
        p->page->update(r.translated(p->pos));
    },
};

class RxnAttachView : public QWidget {
public:
    using Rxns = Placed<Sk::EmojiRxnsView>;
    using Attach = Placed<Sk::AttachView>;

    RxnAttachView(SkWorld world, const QString& origin)
    {
        const SkId own = Sk::getWorldUser(world);
        // The count is given apart from the user list: the first reaction names one user, this
        // workspace's own, but shows 3. The 1234 is there to show digit grouping.
        const QVector<Sk::EmojiRxn> rxns = {
            Sk::EmojiRxn(QStringLiteral("+1"), QString::fromUtf8("\xF0\x9F\x91\x8D"), {own}, 3, false),
            Sk::EmojiRxn(QStringLiteral("tada"), QString::fromUtf8("\xF0\x9F\x8E\x89"), {}, 1234, false),
            Sk::EmojiRxn(QStringLiteral("rocket"), QString::fromUtf8("\xF0\x9F\x9A\x80"), {}, 2, false),
            Sk::EmojiRxn(QStringLiteral("not-an-emoji"), QString(), {}, 1, true),
            Sk::EmojiRxn(QStringLiteral("eyes"), QString::fromUtf8("\xF0\x9F\x91\x80"), {}, 7, false),
        };
        int y = Margin;
        for (const auto mode : {Sk::EmojiRxnsViewStyle::Small, Sk::EmojiRxnsViewStyle::Large}) {
            auto r = std::make_unique<Rxns>();
            r->page = this;
            r->setCallbacks(&Rxns::cbs);
            r->setStyle(Sk::EmojiRxnsViewStyle::create(font(), palette(), mode));
            r->setWorld(world);
            r->setEmojiRxns(rxns);
            r->setMaxWidth(AttachWidth);
            r->runLayout();
            // Works on names from the list above, after the layout. The small row marks tada as
            // hovered, and the large row marks eyes as pressed too, through the last argument.
            r->setHighlightedRxn(mode == Sk::EmojiRxnsViewStyle::Small ? QStringLiteral("tada")
                                                                       : QStringLiteral("eyes"),
                true, mode == Sk::EmojiRxnsViewStyle::Large);
            r->pos = QPoint(Margin, y);
            // Each renderer is followed by one Margin, so the first attachment starts 12 below the
            // large row.
            y += r->size().height() + Margin;
            m_rxns.push_back(std::move(r));
        }

        const Sk::AttachViewStyle style = Sk::AttachViewStyle::create(font(), font(), palette());
        const QString attaches[] = {
            QStringLiteral(
                R"({"color":"2eb67d","author_name":"Build Server","author_subname":"ci.example",)"
                R"("author_icon":"%1/icons/author.png","title":"Release 4.2 is out","pretext":"Nightly report",)"
                R"("text":"All *312* tests passed on <https://ci.example/run/42|run 42>.",)"
                R"("fields":[{"title":"Branch","value":"main","short":true},{"title":"Duration","value":"12 min","short":true}],)"
                R"("image_url":"%1/pictures/chart.png","image_width":640,"image_height":320,)"
                R"("footer":"Build bot","footer_icon":"%1/icons/footer.png",)"
                R"("actions":[{"type":"button","name":"ship","text":"Ship it","style":"primary"},)"
                R"({"type":"button","name":"revert","text":"Revert","style":"danger"},)"
                R"({"type":"select","name":"env","text":"Environment","selected_options":[{"text":"Staging","value":"s"}]}]})"),
            QStringLiteral(
                R"({"is_share":true,"author_id":"U2","text":"Shared from a thread: can we move the demo to Friday?",)"
                R"("footer":"Posted in #general","service_name":"Slack"})"),
        };
        for (const QString& json : attaches) {
            auto a = std::make_unique<Attach>();
            a->page = this;
            a->setCallbacks(&Attach::cbs);
            a->setStyle(style);
            a->setWorld(world);
            // Kept in a variable because it is used twice, for parsing and for the hash. The hash
            // is taken after the origin is filled in, so it depends on the origin as well.
            const QByteArray bytes = QString(json).replace(QLatin1String("%1"), origin).toUtf8();
            const SkJs::Doc doc = SkJs::parseCopy(bytes);
            a->setAttach(Sk::AttachInfo::makeFromJs(doc.rootObj(), qHash(bytes)));
            a->setMaxWidth(AttachWidth);
            a->runLayout();
            // The height is known after runLayout(), so this renderer's place and the next y are
            // settled here.
            a->pos = QPoint(Margin, y);
            y += a->size().height() + Margin;
            m_attaches.push_back(std::move(a));
        }
        // The first button hovered, the second pressed under the mouse.
        Attach& first = *m_attaches.front();
        // Read back from the view, so the state set below refers to an action as it was parsed.
        // value() returns a default action instead of asserting when the list is too short.
        const QVector<Sk::AttachAxn> axns = first.attach().actions();
        first.setHighlightedAxn(axns.value(1));
        first.setPressedAxn(axns.value(1));
        // y already ends one Margin below the last attachment, which leaves 24 pixels free at the
        // bottom.
        m_height = y + Margin;
    }

    // Looks at the first attachment alone, as it is the one with image_url. The constructor
    // creates both attachments, so front() has an element to return.
    bool loaded() const
    {
        const MoxWebImageListener* pic = m_attaches.front()->partImage(Sk::AttachView::ThumbPart);
        // The listener itself can be missing, and one that exists has a null image until the
        // picture has arrived.
        return pic && !pic->image().isNull();
    }
    // 2 * 12 + 420 = 444 wide. The height is the one computed in the constructor and does not
    // follow later layouts.
    QSize sizeHint() const override { return QSize(2 * Margin + AttachWidth, m_height); }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().base());
        for (const std::unique_ptr<Rxns>& r : m_rxns) {
            // Brings the renderer up to date before it is drawn. Its place stays as the
            // constructor set it, so a changed height would not shift the ones below.
            if (r->isLayoutDirty())
                r->runLayout();
            r->paint(&p, r->pos, e->rect());
        }
        // Drawn in the same page coordinates as the rows above, with the exposed rectangle passed
        // on so that a renderer can skip what lies outside it.
        for (const std::unique_ptr<Attach>& a : m_attaches) {
            if (a->isLayoutDirty())
                a->runLayout();
            a->paint(&p, a->pos, e->rect());
        }
    }

private:
    std::vector<std::unique_ptr<Rxns>> m_rxns;
    std::vector<std::unique_ptr<Attach>> m_attaches;
    int m_height = 0;
};

QWidget* rxnAttachPage(SkTestWorld* tw)
{
    if (!g_twemojiImages)
        g_twemojiImages = new MoxTwemojiImages(MoxTwemojiImages::tryFindTwemojiDbFilePath(), qApp);
    if (!g_networkRequestPool)
        g_networkRequestPool = new MoxRequestPool(qApp);
    if (!g_webImages)
        g_webImages = new MoxWebImages(qApp);
    // Makes 1234 appear as "1,234" whatever the system's locale. The default counts for the whole
    // process and stays set after this page is built.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    LoopbackHttpServer& web = tw->rig.slack.web;
    const QString origin = tw->rig.slack.origin();
    // Every proxied picture: the chart, author and footer icons.
    web.route("GET", "/image-proxy/",
        LoopbackHttpServer::bytes(encoded(QSize(640, 320), "png", QColor(0x36, 0xc5, 0xf0)), "image/png"));
    // The workspace is needed before the view, whose constructor asks for its own user to mark a
    // reaction.
    const SkWorld world = tw->addFixtureWorld();
    auto* view = new RxnAttachView(world, origin);
    // A failed wait is logged and the page is returned without the picture.
    if (!moxWaitUntil([view] { return view->loaded(); }))
        qWarning("The attachment picture did not arrive from the fake Slack");
    // Runs to its limit because the condition stays false. The author and footer icons are not
    // covered by loaded() and get their time here.
    moxWaitUntil([] { return false; }, 300);
    return view;
}

const GalleryPage rxnattach(QStringLiteral("rxnattach"), rxnAttachPage);

} // namespace page_rxnattach
