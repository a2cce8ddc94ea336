/*
 * Builds styles and palettes from fonts and a QPalette, and lets an owner set up, lay out, draw
 * and hit-test one markup text. Style, parameter and width setters store their value and raise
 * LayoutDirty without calling back. draw and hitTest read the lines, graphics and rectangles of
 * the last runLayout and do not look at the dirty flag, so the owner must lay out first.
 */
#include "slack/ui/SkText.h"

#include "core/gui/nimbralcolor.h"
#include "slack/ui/SkTextImpl.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QPalette>

namespace Sk {

RichTextStyle RichTextStyle::create(const QFont& font, const QFont& codeFont)
{
    RichTextStyle s;
    s.d = Util::RefCounted<RichTextStyleData>::make();
    RichTextStyleData* d = s.d.get();
    d->font = font;
    d->boldFont = font;
    d->boldFont.setWeight(75);
    d->codeFont = codeFont;
    d->textHeight = QFontMetrics(font).height();
    // 1.5 x the height, halves up, then down to even.
    const int big = (3 * d->textHeight + 1) / 2;
    // A text height of 15 gives 46 / 2 = 23, then 22; a height of 16 gives 49 / 2 = 24, which
    // stays.
    d->bigEmojiSize = big & ~1;
    return s;
}

RichTextPalette RichTextPalette::createFromQPalette(const QPalette& p)
{
    RichTextPalette r;
    r.d = Util::RefCounted<RichTextPaletteData>::make();
    r.d->textPen = QPen(p.color(QPalette::Active, QPalette::Text));
    r.d->dimPen = QPen(p.color(QPalette::Disabled, QPalette::Text));
    r.d->codeBackground = Nimbral::lerpQColor(p.color(QPalette::Active, QPalette::Base), QColor(0, 0, 0, 255), 0.25);
    return r;
}

RichTextPalette RichTextPalette::createFromQPaletteAsSelected(const QPalette& p)
{
    RichTextPalette r;
    r.d = Util::RefCounted<RichTextPaletteData>::make();
    r.d->textPen = QPen(p.color(QPalette::Active, QPalette::HighlightedText));
    r.d->dimPen = QPen(p.color(QPalette::Disabled, QPalette::HighlightedText));
    // codeBackground is left as the invalid default QColor, which draw tests before it paints
    // bands.
    return r;
}

RichText::RichText() : d(new SkTextImpl::RichTextData)
{
    d->owner = this;
    // The relay callbacks get only the relay, and find the layout data through this pointer.
    d->worldDbRelay.owner = d;
    d->custEmojisRelay.owner = d;
}

RichText::~RichText()
{
    delete d;
}

const RichTextStyle& RichText::style() const
{
    return d->style;
}

void RichText::setStyle(const RichTextStyle& style)
{
    if (style == d->style)
        return;
    d->style = style;
    d->flags |= SkTextImpl::LayoutDirty;
}

void RichText::setParams(const RichTextParams& params)
{
    using namespace SkTextImpl;
    d->world = params.world;
    d->text = params.text;
    // The emoji choices belong to the old text and the cache to the old world, so both are
    // forgotten; chooseEmoji fetches the cache again when the new text has an emoji.
    d->flags &= quint8(~(BigEmoji | ShowEdited | CacheFetched | EmojiChosen));
    // The two enums number their flags differently (BigEmoji is 2 in the parameters and 1 here),
    // so the bits are translated one by one.
    if (params.flags & RichTextParams::BigEmoji)
        d->flags |= BigEmoji;
    if (params.flags & RichTextParams::ShowEdited)
        d->flags |= ShowEdited;
    d->flags |= LayoutDirty | ReparseNeeded;
    d->cache = SkCacheRef();
    d->worldDbRelay.clear();
    d->custEmojisRelay.clear();
}

// Dirties the layout even when the width is the one it already has; setStyle is the setter that
// compares first.
void RichText::setMaxWidth(int width)
{
    d->maxWidth = width;
    d->flags |= SkTextImpl::LayoutDirty;
}

int RichText::maxWidth() const
{
    return d->maxWidth;
}

void RichText::runLayout()
{
    SkTextImpl::runLayout(d);
}

bool RichText::isLayoutDirty() const
{
    return d->flags & SkTextImpl::LayoutDirty;
}

// Zero in both directions before the first layout, and after one with a null style or a width
// below 1.
QSize RichText::size() const
{
    return QSize(d->width, d->height);
}

void RichText::setCallbacks(const Callbacks* callbacks)
{
    d->callbacks = callbacks;
}

void RichText::draw(QPainter* painter, const QPoint& origin, const RichTextPalette& palette, const QRect& clip) const
{
    using namespace SkTextImpl;
    const RichTextPaletteData* pal = palette.data();
    if (!pal)
        return;
    painter->setBrush(Qt::NoBrush);
    painter->setPen(pal->textPen);
    // Bands are filled before the text, which would otherwise be covered by them.
    if ((d->flags & HasCodeBands) && pal->codeBackground.isValid()) {
        for (const GraphicRect& g : d->graphics) {
            if (g.item.kind != GraphicCodeBand)
                continue;
            QRect r = g.rect.translated(origin);
            // A code block's band was recorded at the maximum width and is cut here to the
            // laid-out one. QRect's right edge is inclusive: left 10 and width 200 give right 209.
            if (g.item.fullWidth)
                r.setRight(r.left() + d->width - 1);
            if (r.intersects(clip))
                painter->fillRect(r, pal->codeBackground);
        }
    }
    const QPointF at(origin);
    const QRectF clipF(clip);
    const int n = d->layouts.size();
    for (int i = 0; i < n; ++i) {
        // Nothing marks the suffix but its place as the last layout, so the dim pen depends on
        // that order.
        const bool suffix = (d->flags & ShowEdited) && i == n - 1;
        if (suffix)
            painter->setPen(pal->dimPen);
        d->layouts[i]->draw(painter, at, QVector<QTextLayout::FormatRange>(), clipF);
        if (suffix)
            painter->setPen(pal->textPen);
    }
    for (const GraphicRect& g : d->graphics) {
        if (g.item.kind != GraphicTwemoji && g.item.kind != GraphicCustEmoji)
            continue;
        const QRect r = g.rect.translated(origin);
        if (!r.intersects(clip))
            continue;
        // The kind and the box were stored together, and the kind alone tells which type the box
        // may be cast to.
        const SharedImage& image = g.item.kind == GraphicTwemoji
            ? static_cast<const TwemojiBox*>(g.item.box.get())->image()
            : static_cast<const CustEmojiBox*>(g.item.box.get())->image();
        // The square stays blank until the image arrives and repaintBox asks for another paint.
        if (image.isNull())
            continue;
        painter->drawPixmap(r, image.pixmap());
    }
}

RichTextHit RichText::hitTest(const QPoint& p) const
{
    RichTextHit hit;
    // The first rectangle that contains the point decides, so plain text there ends the search
    // without a hit.
    for (const auto& entry : d->hitMap) {
        // Edges included: QRect::contains already counts the right and bottom.
        if (!entry.first.contains(p))
            continue;
        const int index = entry.second;
        if (index < 0 || quint32(index) >= d->parse.items.count)
            return hit;
        const SkParse::Item& item = d->parse.items.data[index];
        if (item.kind != SkParse::ItemKind::UrlTitle)
            return hit;
        // A link whose address lies outside the text buffer still reports kind 1, with an empty
        // url.
        hit.kind = 1;
        const SkParse::BufRef ref = SkParse::BufRef::fromPayload(item.a);
        if (ref.offset >= 0 && ref.length >= 0 && quint64(ref.offset) + quint64(ref.length) <= d->parse.text.count)
            hit.url = d->parse.view(ref).toString();
        return hit;
    }
    return hit;
}

} // namespace Sk

namespace SkTextImpl {

void RichTextData::invalidateLayout()
{
    // A dirty layout means that the owner already has a layout to run, so further changes stay
    // silent.
    if (flags & LayoutDirty)
        return;
    flags |= LayoutDirty;
    if (callbacks && callbacks->layoutInvalidated)
        callbacks->layoutInvalidated(owner);
}

} // namespace SkTextImpl
