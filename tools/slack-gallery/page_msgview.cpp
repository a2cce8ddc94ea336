// One whole Slack message body: text, a thumbnail file, a section with an
// accessory button, actions with primary and danger buttons and a select, a
// context line with an image, a divider, an image block, a legacy
// attachment and reactions with a hovered chip.

#include "GalleryPages.h"

#include "support/EncodedImage.h"
#include "support/SkMsgParts.h"
#include "support/SkTestWorld.h"
#include "support/WaitUntil.h"

#include "core/MoxRequestPool.h"
#include "slack/ui/SkMsgView.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

namespace page_msgview {

// Shows one message view inside a plain widget, with its contents set from literal JSON and its
// pictures answered by the local fake server. The factory puts the global image and request
// objects and the server routes in place before it builds the widget, because the widget hands
// image addresses to the view at once. From then on the view reports changes through a static
// callback table, which leads back to the page and asks for a repaint. The factory returns after
// the thumbnail arrived or the wait for it gave up, plus a short fixed pause for the other
// pictures.
constexpr int Margin = 12;
constexpr int Width = 560;

class MsgViewPage : public QWidget {
public:
    // The callbacks are captureless functions that receive just the base pointer, so this subclass
    // carries the way back to the page. The cast in cbs is unchecked: a view given that table must
    // be a View with its page set.
    struct View : Sk::MsgView {
        MsgViewPage* page = nullptr;
    };
    static const Sk::MsgView::Callbacks cbs;

    MsgViewPage(SkWorld world, const QString& origin)
    {
        // Set before the callbacks are installed, since a report during the setters below would go
        // through this pointer.
        m_view.page = this;
        m_view.setCallbacks(&cbs);
        m_view.setStyle(Sk::MsgViewStyle::create(font(), font(), palette(), 0));
        m_view.setWorld(world);
        m_view.setMsgText(QStringLiteral("The *nightly* build finished, see the report below."));
        const QByteArray file = QStringLiteral(
            R"({"id":"F1","name":"chart.png","title":"Build times",)"
            R"("thumb_360":"%1/files/chart.png","thumb_360_w":360,"thumb_360_h":180})")
                                    .arg(origin)
                                    .toUtf8();
        const SkJs::Doc fileDoc = SkJs::parseCopy(file);
        m_view.setFiles({Sk::FileInfo::makeFromJs(fileDoc.rootObj())});
        // The single arg() call replaces both %1 marks, the bot icon's and the picture's, with the
        // same origin.
        m_view.setBups(skBupsOfJson(QStringLiteral(
            R"([{"type":"section","block_id":"s1","text":{"type":"mrkdwn","text":"*Deploy 42* is waiting for approval."},)"
            R"("accessory":{"type":"button","action_id":"open","text":{"type":"plain_text","text":"Open"}}},)"
            R"({"type":"actions","block_id":"a1","elements":[)"
            R"({"type":"button","action_id":"ok","style":"primary","text":{"type":"plain_text","text":"Approve"}},)"
            R"({"type":"button","action_id":"no","style":"danger","text":{"type":"plain_text","text":"Reject"}},)"
            R"({"type":"static_select","action_id":"env","placeholder":{"type":"plain_text","text":"Environment"},"options":[]}]},)"
            R"({"type":"context","block_id":"c1","elements":[{"type":"image","image_url":"%1/icons/bot.png","alt_text":"bot"},)"
            R"({"type":"mrkdwn","text":"Requested by the release bot"}]},)"
            R"({"type":"divider","block_id":"d1"},)"
            R"({"type":"image","block_id":"i1","image_url":"%1/pictures/graph.png","alt_text":"graph","image_width":480,"image_height":160}])")
                                        .arg(origin)
                                        .toUtf8()));
        const QByteArray attach = R"({"color":"2eb67d","title":"Release notes","text":"Three fixes and one feature.",)"
                                  R"("footer":"Build bot"})";
        const SkJs::Doc attachDoc = SkJs::parseCopy(attach);
        // The second argument is a hash of the JSON bytes, so the same text gives the same value.
        m_view.setAttaches({Sk::AttachInfo::makeFromJs(attachDoc.rootObj(), qHash(attach))});
        m_view.setEmojiRxns({Sk::EmojiRxn(QStringLiteral("tada"), QString::fromUtf8("\xF0\x9F\x8E\x89"), {}, 3, false),
            Sk::EmojiRxn(QStringLiteral("eyes"), QString::fromUtf8("\xF0\x9F\x91\x80"), {}, 1, false)});
        m_view.setMaxWidth(Width);
        // Needs the width set just above. The resulting height is what sizeHint() reports.
        m_view.runLayout();
        Sk::MsgViewHit::Highlight h;
        h.kind = Sk::MsgViewHit::Highlight::EmojiRxnKind;
        h.flags = Sk::MsgViewHit::Highlight::Hovered;
        // Picks the chip by reaction name, so it must match one of the names passed to
        // setEmojiRxns() above.
        h.rxnName = QStringLiteral("tada");
        m_view.setHighlight(h);
    }

    // The count is tested first, so the file at index 0 is not asked for when the list is empty.
    // The image stays null until the thumbnail has arrived.
    bool loaded() const { return m_view.fileCount() == 1 && !m_view.fileView(0).imageListener().image().isNull(); }
    // The width is fixed at 2 * 12 + 560 = 584, while the height follows the view's latest layout.
    QSize sizeHint() const override { return QSize(2 * Margin + Width, 2 * Margin + m_view.size().height()); }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().base());
        // A change since the last paint can leave the layout dirty, and painting relies on current
        // positions.
        if (m_view.isLayoutDirty())
            m_view.runLayout();
        // The painter is not translated: the view gets its offset separately, and the exposed
        // rectangle stays in page coordinates.
        m_view.paint(&p, QPoint(Margin, Margin), e->rect());
    }

private:
    View m_view;
};

// The first entry gets no rectangle and repaints the whole page. The second gets one in view
// coordinates and moves it by the paint offset, so a change at (0, 0) repaints from (12, 12).
const Sk::MsgView::Callbacks MsgViewPage::cbs = {
    [](Sk::MsgView* v) { static_cast<View*>(v)->page->update(); },
    [](Sk::MsgView* v, const QRect& r) { static_cast<View*>(v)->page->update(r.translated(Margin, Margin)); },
};

QWidget* msgViewPage(SkTestWorld* tw)
{
    // Each of these globals is created just when missing, so pages can be built in different
    // orders within one process. qApp is the parent and deletes them.
    if (!g_twemojiImages)
        g_twemojiImages = new MoxTwemojiImages(MoxTwemojiImages::tryFindTwemojiDbFilePath(), qApp);
    if (!g_networkRequestPool)
        g_networkRequestPool = new MoxRequestPool(qApp);
    if (!g_webImages)
        g_webImages = new MoxWebImages(qApp);
    LoopbackHttpServer& web = tw->rig.slack.web;
    const QString origin = tw->rig.slack.origin();
    // The picture has the 480 by 160 size that the image block states in its JSON.
    web.route("GET", "/image-proxy/",
        LoopbackHttpServer::bytes(encoded(QSize(480, 160), "png", QColor(0x36, 0xc5, 0xf0)), "image/png"));
    web.route("GET", "/files/chart.png",
        LoopbackHttpServer::bytes(encoded(QSize(360, 180), "png", QColor(0x2e, 0xb6, 0x7d)), "image/png"));
    const SkWorld world = tw->addFixtureWorld();
    auto* view = new MsgViewPage(world, origin);
    if (!moxWaitUntil([view] { return view->loaded(); }))
        qWarning("The file thumbnail did not arrive from the fake Slack");
    // The condition is never true, so this runs to its limit. It gives pictures that loaded() does
    // not look at, such as the context icon, time to come in.
    moxWaitUntil([] { return false; }, 300);
    return view;
}

const GalleryPage msgview(QStringLiteral("msgview"), msgViewPage);

} // namespace page_msgview
