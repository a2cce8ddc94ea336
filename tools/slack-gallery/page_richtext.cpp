// Slack message texts as the views paint them: a mention, a titled link,
// inline code and a code block, a big lone emoji, a custom emoji and an
// edited message, in the fixture workspace.

#include "GalleryPages.h"

#include "support/SkTestWorld.h"
#include "support/WaitUntil.h"

#include "slack/model/SkObs.h"
#include "slack/ui/SkText.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtCore/QHash>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPaintEvent>

#include <memory>
#include <vector>

namespace page_richtext {

// Paints a column of message texts, where each text is a separate layout object and the widget
// stacks them with a fixed gap. Layout and repaint reports carry just the text's pointer, so a
// shared map leads from a text to the widget that shows it. The factory first makes the fake
// server list one custom emoji, waits until the workspace's cache knows it, builds the widget and
// forces a layout, and then delivers the emoji's picture by hand. This address ties the steps
// together: the emoji list and the delivery must use the same one.
const char kPartyUrl[] = "https://emoji.example/party.png";

class RichTextView : public QWidget {
public:
    RichTextView(SkWorld world, const QVector<QPair<QString, quint8>>& texts)
    {
        setBackgroundRole(QPalette::Base);
        setAutoFillBackground(true);
        // QFont::pixelSize() is -1 for a font set in points, so the second font relies on the
        // widget's font having a pixel size.
        const Sk::RichTextStyle style = Sk::RichTextStyle::create(font(), TestFont::font(font().pixelSize()));
        for (const auto& t : texts) {
            auto rt = std::make_unique<Sk::RichText>();
            rt->setCallbacks(&kCallbacks);
            rt->setStyle(style);
            rt->setParams(Sk::RichTextParams{world, t.first, t.second});
            rt->setMaxWidth(kWidth);
            // Entered after the setters, so a report they cause finds no widget and is dropped.
            views().insert(rt.get(), this);
            m_texts.push_back(std::move(rt));
        }
    }
    // Removes the map entries while the texts still exist. An entry left behind would lead to a
    // destroyed widget, and a later text allocated at the same address would find it.
    ~RichTextView() override
    {
        for (const auto& rt : m_texts)
            views().remove(rt.get());
    }

    // Runs the layouts itself, so it also serves to start them before the widget is shown. Two
    // texts 20 and 60 high give 12 + 34 + 74 + 12 = 132, with the gap after the last one included.
    QSize sizeHint() const override
    {
        int h = kMargin;
        for (const auto& rt : m_texts) {
            rt->runLayout();
            h += rt->size().height() + kGap;
        }
        return QSize(kWidth + 2 * kMargin, h + kMargin);
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QPainter p(this);
        const Sk::RichTextPalette palette = Sk::RichTextPalette::createFromQPalette(this->palette());
        int y = kMargin;
        for (const auto& rt : m_texts) {
            // Heights are taken fresh on each paint, so a text that grew pushes the following ones
            // down.
            rt->runLayout();
            rt->draw(&p, QPoint(kMargin, y), palette, e->rect());
            y += rt->size().height() + kGap;
        }
    }

private:
    static constexpr int kWidth = 440;
    static constexpr int kMargin = 12;
    static constexpr int kGap = 14;

    // The map is created on first use and shared by all widgets of this class. Its keys are bare
    // addresses and own nothing.
    static QHash<const Sk::RichText*, QWidget*>& views()
    {
        static QHash<const Sk::RichText*, QWidget*> map;
        return map;
    }
    static void onLayout(Sk::RichText* rt)
    {
        // value() gives null for a text that is not registered, which makes the report a no-op.
        if (QWidget* w = views().value(rt))
            w->update();
    }
    // Ignores the rectangle and repaints the whole widget, since the y of a text is known just
    // while paintEvent() walks the list.
    static void onPaint(Sk::RichText* rt, const QRect&)
    {
        if (QWidget* w = views().value(rt))
            w->update();
    }
    static constexpr Sk::RichText::Callbacks kCallbacks{onLayout, onPaint};

    // Held by pointer so that the addresses used as map keys stay the same when the vector grows.
    std::vector<std::unique_ptr<Sk::RichText>> m_texts;
};

// Draws with fractions of the side, so the shape scales. For a side of 20 the cone runs from (3,
// 18) over (10, 1.6) to (17, 18).
QImage partyImage(int side)
{
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE0, 0x45, 0x8B));
    QPainterPath cone;
    cone.moveTo(side * 0.15, side * 0.9);
    cone.lineTo(side * 0.5, side * 0.08);
    cone.lineTo(side * 0.85, side * 0.9);
    cone.closeSubpath();
    p.drawPath(cone);
    p.setBrush(QColor(0xF5, 0xC5, 0x18));
    p.drawEllipse(QRectF(side * 0.38, side * 0.4, side * 0.24, side * 0.24));
    return img;
}

QWidget* textPage(SkTestWorld* tw)
{
    if (!g_twemojiImages)
        g_twemojiImages = new MoxTwemojiImages(MoxTwemojiImages::tryFindTwemojiDbFilePath(), qApp);
    // Registered before the workspace is added, so the emoji list is ready when it is asked for.
    tw->rig.slack.web.route("POST", "/api/emoji.list",
        LoopbackSlack::ok("\"emoji\":{\"party\":\"" + QByteArray(kPartyUrl) + "\"}"));
    const SkWorld world = tw->addFixtureWorld();
    // The null test comes first, so without a workspace there is no wait. The cache is looked up
    // again on each poll because it may not exist yet at the first one.
    if (!world || !moxWaitUntil([&] {
            const SkCacheRef c = Sk::getWorldCache(world);
            return c && !c->customEmojis().isEmpty();
        }))
        qWarning("The fake workspace did not answer");
    const quint8 big = Sk::RichTextParams::BigEmoji;
    auto* view = new RichTextView(world,
        {{QStringLiteral("<@U2> pushed the fix to <#C1>, see <https://ci.example.com/job/42|the build log> "
                         "or the raw output at <https://ci.example.com/job/42/console>."),
             big},
            {QStringLiteral("Run `make check` before merging, then:\n```\nint main() {\n    return 0;\n}\n```\n"
                            "and tell <!here> how it went."),
                big},
            {QStringLiteral(":tada:"), big},
            {QStringLiteral("Release party today :party: :thumbsup::skin-tone-3: at 4"), big},
            {QStringLiteral("Fixed the typo in the changelog"), quint8(big | Sk::RichTextParams::ShowEdited)}});
    view->sizeHint(); // lays out, so the custom emoji's image is asked for
    const int side = view->fontMetrics().height();
    tw->deliverEmojiImage(kPartyUrl, side,
        SharedImage::createPlain(QPixmap::fromImage(partyImage(side)), {side, side}));
    return view;
}

const GalleryPage text(QStringLiteral("text"), textPage);

} // namespace page_richtext
