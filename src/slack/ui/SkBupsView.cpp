/*
 * Lays out, paints and hit-tests a message's blocks as one column. The setters only store values
 * and mark the view dirty; runLayout() then rebuilds the block visuals if needed, lays out those
 * that changed and stacks them, and paint() and hitTest() rely on the positions it leaves.
 * Sub-item positions count from their block, block positions from the view. A sub-item reports a
 * change through its callback to the owning view, which marks the block dirty or passes on a
 * shifted repaint rectangle.
 */
#include "slack/ui/SkBupsView.h"

#include "slack/session/SkNet.h"

#include <QtCore/QVarLengthArray>
#include <QtGui/QPainter>
#include <QtWidgets/QStyle>

namespace Sk {

namespace SkBupsViewImpl {

namespace {

// The reuse pool of one rebuild; blocks of a message rarely number more.
constexpr int PoolInline = 32;
constexpr int MaxWidthInLines = 38;

// Puts a box of `size` in the top right corner: in bounds 300 wide, a 40 × 40 box starts at x 260.
// The direction is fixed, so a right-to-left layout does not mirror it. The rectangle gets a
// height of its own because the bounds of a section without text are still 0 high.
QRect topRightIn(const QRect& bounds, const QSize& size)
{
    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignRight | Qt::AlignTop, size,
        QRect(bounds.topLeft(), QPoint(bounds.right(), bounds.top() + 4999)));
}

// Draws an arrived image at its layout size, placed by `place` from that size.
template <typename Place>
void drawImage(QPainter* p, const MoxWebImageListener& l, const QRect& clip, Place place)
{
    const SharedImage img = l.image();
    // Nothing is drawn until the picture has arrived; its room is already reserved by the layout.
    if (!img)
        return;
    const QRect r(place(img.layoutSize()), img.layoutSize());
    if (r.intersects(clip))
        p->drawPixmap(r, img.pixmap());
}

// One changed item causes its whole block to be laid out again. These checks let the block's other
// texts keep the layout they have.
void layOut(RichText& t, int width)
{
    if (t.maxWidth() != width)
        t.setMaxWidth(width);
    if (t.isLayoutDirty())
        t.runLayout();
}

void layOut(AttachAxnView& b, int width)
{
    b.setMaxWidth(width);
    if (b.isLayoutDirty())
        b.runLayout();
}

void paintButton(QPainter* p, const AttachAxnView& b, const QPoint& at, const QRect& clip)
{
    b.paint(p, at, clip.isNull() ? QRect(at, b.size()) : clip);
}

} // namespace

SubItem::~SubItem() = default;

SubText::SubText(BupVis* parent) : SubItem(SubItem::Text, parent)
{
    // The callbacks are static and get a bare RichText, which they cast back to SubText::Text to
    // find this item, its block and the view.
    text.item = this;
    text.setCallbacks(&BupsView::subTextRichCbs);
}

SubImage::SubImage(BupVis* parent) : SubItem(Image, parent)
{
    QObject::connect(&image, &MoxWebImageListener::imageUpdated, &image, [this] {
        BupsView* v = this->parent->owner;
        // Repaints the whole box instead of the picture's own area, because the block decides at
        // paint time where in the box a smaller picture sits.
        v->subPaintChanged(this, QRect(QPoint(0, 0), image.maximumSize()));
    });
}

void SubImage::ask(const QSize& shown)
{
    // Recorded before the URL is tested, so an image without a URL still takes its room in the
    // layout.
    size = shown;
    if (url.isEmpty())
        return;
    image.setParams(QUrl(makeSlackImageProxyUrl(url, QSize(-1, -1))), shown);
}

SubWag::SubWag(BupVis* parent) : SubItem(Wag, parent)
{
    button.item = this;
    button.setCallbacks(&BupsView::subWagCbs);
}

BupVis::~BupVis()
{
    // `subs` owns the items. Pointers such as `text`, `wag` or `fields` in the derived blocks are
    // second references and must not be deleted.
    qDeleteAll(subs);
}

SubText* BupVis::makeSubText(const AttachViewStyleData* s, SkWorld world, const BupMdText& text)
{
    auto* t = new SubText(this);
    t->text.setStyle(s->richText);
    t->text.setParams({world, text.text, 0});
    // The order in `subs` is the order in which context and action rows are filled and in which
    // hitTest() tries the items.
    subs.append(t);
    return t;
}

SubImage* BupVis::makeSubImage(const QString& url)
{
    auto* i = new SubImage(this);
    i->url = url;
    subs.append(i);
    return i;
}

SubWag* BupVis::makeSubWag(const AttachViewStyle& s, SkWorld world, const BupWag& wag)
{
    auto* w = new SubWag(this);
    w->wag = wag;
    AttachAxnView& b = w->button;
    b.setStyle(s.buttonStyle());
    b.setWorld(world);
    QString label;
    AttachAxnView::IconType icon = AttachAxnView::NoIcon;
    AttachAxnView::BorderType border = AttachAxnView::DefaultBorder;
    // Turns the kind of control into label, icon and border. An overflow control has an icon and
    // no label; an unknown kind shows "[?]" and so stays visible.
    switch (wag.wagType()) {
    case 1: {
        const BupWagButton button(wag);
        label = button.text();
        border = button.style() == 2 ? AttachAxnView::DangerBorder
            : button.style() == 1    ? AttachAxnView::PrimaryBorder
                                     : AttachAxnView::DefaultBorder;
        break;
    }
    case 2:
        icon = AttachAxnView::Overflow;
        break;
    case 3:
        label = BupWagDatePicker(wag).placeholder();
        icon = AttachAxnView::DropDown;
        break;
    case 4: {
        const BupWagSelector sel(wag);
        icon = AttachAxnView::DropDown;
        // A selector is labelled with its initial choice. Types 2 and 3 write the id as Slack's
        // user or channel mention; a null id leaves the label empty, and the placeholder takes
        // over below.
        const SkId id = sel.initialId();
        switch (sel.selType()) {
        case 0:
        case 1:
            label = sel.initialOption().text;
            break;
        case 2:
            if (!id.isNull())
                label = QLatin1String("<@") + id.toString() + QLatin1Char('>');
            break;
        case 3:
            if (!id.isNull())
                label = QLatin1String("<#") + id.toString() + QLatin1Char('>');
            break;
        case 4:
            if (!id.isNull())
                label = QStringLiteral("[Private]");
            break;
        default:
            break;
        }
        if (label.isEmpty())
            label = sel.placeholder();
        break;
    }
    default:
        label = QStringLiteral("[?]");
        break;
    }
    b.setContentText(label);
    b.setIconType(icon);
    b.setBorderType(border);
    subs.append(w);
    return w;
}

namespace {

struct BupVisSection : BupVis {
    BupVisSection(BupsView* owner, const TopBup& block, const AttachViewStyle& style, SkWorld world)
        : BupVis(Section, owner, block)
    {
        const AttachViewStyleData* s = style.data();
        const TopBupSection sec = block.toSection();
        const BupMdText t = sec.text();
        if (!t.text.isEmpty())
            text = makeSubText(s, world, t);
        const SubBupSection acc = sec.accessory();
        // The accessory is a control or an image, so at most one of `wag` and `image` is set;
        // layout and painting count on that.
        if (acc.type() == SubBupSection::Wag) {
            wag = makeSubWag(style, world, acc.toWag());
        } else if (acc.type() == SubBupSection::Image) {
            const SubBupImage img = acc.toImage();
            image = makeSubImage(img.imageUrl);
            // Four line heights, within 4 and 176: a line height of 16 gives 64, one of 50 would
            // give 200 and is cut to 176.
            const int side = qBound(4, 4 * s->lineHeight, 176);
            QSize shown(side, side);
            // Without a known size the square stands. A larger picture is shrunk with its aspect
            // kept, 640 × 320 to 64 × 32 for a side of 64; a smaller one is not enlarged.
            if (img.size.width() > 0 && img.size.height() > 0) {
                shown = img.size;
                if (shown.width() > side || shown.height() > side)
                    shown = shown.scaled(side, side, Qt::KeepAspectRatio);
            }
            // Asked for once, at construction, as this size does not depend on the view's width.
            image->ask(shown);
        }
        for (const BupMdText& f : sec.fields())
            fields.append(makeSubText(s, world, f));
    }

    void runLayout(int W, const AttachViewStyleData* s) override
    {
        const int fh = s->lineHeight;
        int textW = W;
        // The accessory's width and one line height of space are taken from the text: 600 wide
        // with a 64 pixel image and a line height of 16 leaves 520. A button has to be laid out
        // first, since its width is not known before.
        if (image && image->size.width() > 0) {
            textW -= image->size.width() + fh;
        } else if (wag) {
            layOut(wag->button, W);
            if (wag->button.size().width() > 0)
                textW -= wag->button.size().width() + fh;
        }
        textW = qMax(textW, 0);
        // Starts at full width and no height, so the block stays W wide even when its text is
        // narrow.
        QRect bounds(0, 0, W, 0);
        if (text) {
            layOut(text->text, textW);
            text->pos = QPoint(0, 0);
            bounds |= QRect(text->pos, text->text.size());
        }
        if (SubItem* acc = image ? static_cast<SubItem*>(image) : wag) {
            const QSize sz = image ? image->size : wag->button.size();
            acc->pos = topRightIn(bounds, sz).topLeft();
            // An accessory taller than the text makes the block taller.
            bounds |= QRect(acc->pos, sz);
        }
        if (!fields.isEmpty()) {
            // Two columns with a line height between them: W 600 and line height 16 give columns
            // of 284 at x 0 and 300. The first row starts half a line under the text, or at the
            // top without one.
            const int colW = qMax(W / 2 - fh, 0);
            const int secondX = colW + fh;
            const int first = text ? text->pos.y() + text->text.size().height() + fh / 2 : 0;
            int top = first;
            for (int i = 0; i < fields.size(); i += 2) {
                int rowH = 0;
                // The inner loop takes one field when the count is odd and the last row is half
                // empty.
                for (int j = i; j < qMin(i + 2, fields.size()); ++j) {
                    SubText* f = fields[j];
                    layOut(f->text, colW);
                    f->pos = QPoint(j == i ? 0 : secondX, top);
                    // The taller field of a pair sets where the next row begins.
                    rowH = qMax(rowH, f->text.size().height());
                }
                top += rowH;
            }
            bounds |= QRect(QPoint(0, first), QPoint(W - 1, top - 1));
        }
        size = bounds.size();
    }

    void paint(QPainter* p, const AttachViewStyleData* s, const QPoint& at, const QRect& clip) const override
    {
        if (text)
            text->text.draw(p, at + text->pos, s->normalPalette, clip);
        if (image) {
            const QRect r(at + image->pos, image->size);
            drawImage(p, image->image, clip, [&](const QSize& sz) { return topRightIn(r, sz).topLeft(); });
        }
        if (wag)
            paintButton(p, wag->button, at + wag->pos, clip);
        for (const SubText* f : fields)
            f->text.draw(p, at + f->pos, s->normalPalette, clip);
    }

    SubText* text = nullptr;
    SubImage* image = nullptr;
    SubWag* wag = nullptr;
    QVector<SubText*> fields;
};

struct BupVisContext : BupVis {
    BupVisContext(BupsView* owner, const TopBup& block, const AttachViewStyle& style, SkWorld world)
        : BupVis(Context, owner, block)
    {
        const AttachViewStyleData* s = style.data();
        // A line height plus a quarter of it above and below, in whole pixels: 18 gives 18 + 2 × 4
        // = 26.
        side = s->lineHeight + 2 * (s->lineHeight / 4);
        for (const SubBupContext& c : block.toContext().subs()) {
            if (c.type() == SubBupContext::Text) {
                makeSubText(s, world, c.toText());
                hasText = true;
            } else if (c.type() == SubBupContext::Image) {
                makeSubImage(c.toImage().imageUrl)->ask(QSize(side, side));
                hasImages = true;
            }
        }
    }

    // Fills rows from left to right. With W 200, line height 18 and images of 26, an image takes x
    // 0 and moves x to 32; a text 100 wide fits there and moves x to 150; another one 80 wide
    // would reach 230 and opens a new row at y 26.
    void runLayout(int W, const AttachViewStyleData* s) override
    {
        const int fh = s->lineHeight;
        const int L = hasImages ? side : fh;
        const int T = s->richText.textHeight();
        // Lowers a single line to the middle of an image row, (26 − 18) / 2 = 4 in the example; 0
        // when the block has no images.
        const int centre = (L - fh) / 2;
        int x = 0;
        int y = 0;
        for (SubItem* item : subs) {
            if (item->kind == SubItem::Text) {
                RichText& t = static_cast<SubText*>(item)->text;
                layOut(t, W);
                const QSize sz = t.size();
                // Only a one-line text may join a row already begun; a wrapped one goes on to the
                // branches below.
                if (x + sz.width() < W && sz.height() <= T) {
                    item->pos = QPoint(x, y + centre);
                    x += sz.width() + fh;
                    continue;
                }
                // Closes the row in progress; at x 0 there is none, and adding L would leave an
                // empty row.
                if (x != 0)
                    y += L;
                // A wrapped text has rows to itself: y moves by its full height and x returns to
                // 0, so the next item starts under it.
                if (sz.height() > T) {
                    item->pos = QPoint(0, y);
                    y += sz.height();
                    x = 0;
                } else {
                    item->pos = QPoint(0, y + centre);
                    x = sz.width() + fh;
                }
            } else {
                // The test of x keeps an image wider than the view in the row it starts, instead
                // of pushing it down past an empty one.
                if (x != 0 && x + side >= W) {
                    y += L;
                    x = 0;
                }
                item->pos = QPoint(x, y);
                x += side + fh / 3;
            }
        }
        // An unfinished row still has to be counted. After a wrapped text x is 0 and y already
        // includes its height.
        size = QSize(W, x != 0 ? y + L : y);
    }

    void paint(QPainter* p, const AttachViewStyleData* s, const QPoint& at, const QRect& clip) const override
    {
        for (const SubItem* item : subs) {
            if (item->kind == SubItem::Text) {
                static_cast<const SubText*>(item)->text.draw(p, at + item->pos, s->dimPalette, clip);
            } else {
                const QRect square(at + item->pos, QSize(side, side));
                drawImage(p, static_cast<const SubImage*>(item)->image, clip, [&](const QSize& sz) {
                    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, sz, square).topLeft();
                });
            }
        }
    }

    int side = 0;
    bool hasText = false;
    bool hasImages = false;
};

struct BupVisImage : BupVis {
    BupVisImage(BupsView* owner, const TopBup& block) : BupVis(Image, owner, block)
    {
        const TopBupImage b = block.toImage();
        image = makeSubImage(b.imageUrl());
        imageSize = b.size();
        // A block that gives no usable size is treated as 300 × 300.
        if (imageSize.width() < 1 || imageSize.height() < 1)
            imageSize = QSize(300, 300);
    }

    void runLayout(int W, const AttachViewStyleData*) override
    {
        QSize shown = imageSize;
        // Fits the picture into a box twice as wide as high: with W 600, a picture of 1200 × 900
        // is shown at 400 × 300. Smaller pictures keep their size.
        if (shown.width() > W || shown.height() > W / 2)
            shown = shown.scaled(W, W / 2, Qt::KeepAspectRatio);
        // Asked for on each layout, because here the shown size follows the width.
        image->ask(shown);
        size = shown;
    }

    void paint(QPainter* p, const AttachViewStyleData*, const QPoint& at, const QRect& clip) const override
    {
        drawImage(p, image->image, clip, [&](const QSize&) { return at; });
    }

    SubImage* image;
    QSize imageSize;
};

struct BupVisWags : BupVis {
    BupVisWags(BupsView* owner, const TopBup& block, const AttachViewStyle& style, SkWorld world)
        : BupVis(Actions, owner, block)
    {
        style.buttonStyle(); // its row height sizes even an empty row
        for (const BupWag& w : block.toWags().wags())
            makeSubWag(style, world, w);
    }

    void runLayout(int W, const AttachViewStyleData* s) override
    {
        const int R = s->buttons.rowHeight();
        // A block without controls keeps the height of one button row.
        if (subs.isEmpty()) {
            size = QSize(W, R);
            return;
        }
        int x = 0;
        int top = 0;
        int rowH = R;
        for (SubItem* item : subs) {
            AttachAxnView& b = static_cast<SubWag*>(item)->button;
            layOut(b, W);
            const int bw = b.size().width();
            // A control that reaches the right edge moves to a new row, except the first in a row,
            // which stays even if it is too wide. With a row height of 30 the gaps are 6 between
            // rows and 10 between controls.
            if (x != 0 && x + bw >= W) {
                top += rowH + R / 5;
                rowH = R;
                x = 0;
            }
            item->pos = QPoint(x, top);
            rowH = qMax(rowH, b.size().height());
            x += bw + R / 3;
        }
        size = QSize(W, top + rowH);
    }

    void paint(QPainter* p, const AttachViewStyleData*, const QPoint& at, const QRect& clip) const override
    {
        for (const SubItem* item : subs)
            paintButton(p, static_cast<const SubWag*>(item)->button, at + item->pos, clip);
    }
};

struct BupVisDivider : BupVis {
    BupVisDivider(BupsView* owner, const TopBup& block) : BupVis(Divider, owner, block) {}

    void runLayout(int W, const AttachViewStyleData* s) override
    {
        const QPalette& pal = s->palette;
        // The line is the base colour made a little darker, more so under a dark window colour. It
        // is worked out at layout time, and a style change discards the visuals, so it follows the
        // palette.
        color = pal.color(QPalette::Base).darker(pal.color(QPalette::Window).lightness() < 128 ? 114 : 107);
        // An odd height puts the one-pixel line exactly in the middle: a line height of 18 gives
        // 19, with the line at 9.
        size = QSize(W, (s->lineHeight / 2) * 2 + 1);
    }

    void paint(QPainter* p, const AttachViewStyleData*, const QPoint& at, const QRect& clip) const override
    {
        const QRect line(at.x(), at.y() + size.height() / 2, size.width(), 1);
        if (line.intersects(clip))
            p->fillRect(line, color);
    }

    QColor color;
};

// Stands in for blocks that have no visual of their own, with one line of text, so they are not
// dropped silently.
struct BupVisTest : BupVis {
    BupVisTest(BupsView* owner, const TopBup& block) : BupVis(Fallback, owner, block)
    {
        shown = block.type() == TopBup::File ? QStringLiteral("[External file]") : QStringLiteral("[Unknown]");
    }

    void runLayout(int W, const AttachViewStyleData* s) override { size = QSize(W, s->lineHeight); }

    void paint(QPainter* p, const AttachViewStyleData* s, const QPoint& at, const QRect&) const override
    {
        p->setFont(s->font);
        p->setPen(s->palette.color(QPalette::Disabled, QPalette::Text));
        p->drawText(QRect(at, size), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

    QString shown;
};

// Sorts blocks for the spacing in runLayout(): 1 for a divider, 3 for a context row, 2 for the
// rest.
int stackClass(quint8 kind)
{
    return kind == BupVis::Divider ? 1 : kind == BupVis::Context ? 3 : 2;
}

// Sections and action rows are the two kinds that create controls, so findWag() can skip the
// others.
bool searched(const BupVis& v)
{
    return v.kind == BupVis::Section || v.kind == BupVis::Actions;
}

} // namespace

} // namespace SkBupsViewImpl

using namespace SkBupsViewImpl;

const RichText::Callbacks BupsView::subTextRichCbs = {
    [](RichText* t) {
        BupVis* vis = static_cast<SubText::Text*>(t)->item->parent;
        vis->owner->subLayoutChanged(vis);
    },
    [](RichText* t, const QRect& r) {
        SubText* item = static_cast<SubText::Text*>(t)->item;
        item->parent->owner->subPaintChanged(item, r);
    },
};

const AttachAxnView::Callbacks BupsView::subWagCbs = {
    [](AttachAxnView* b) {
        BupVis* vis = static_cast<SubWag::Button*>(b)->item->parent;
        vis->owner->subLayoutChanged(vis);
    },
    [](AttachAxnView* b, const QRect& r) {
        SubWag* item = static_cast<SubWag::Button*>(b)->item;
        item->parent->owner->subPaintChanged(item, r);
    },
};

BupsView::BupsView() = default;
BupsView::~BupsView() = default;

void BupsView::subLayoutChanged(BupVis* vis)
{
    // Marks this block alone for a new layout. The next runLayout() still moves the blocks under
    // it, as positions are set for the whole column.
    vis->dirty = true;
    m_marks.invalidateLayout(this);
}

void BupsView::subPaintChanged(SubItem* item, const QRect& r)
{
    // A dirty block may move or change size before it is painted, so a rectangle taken from its
    // old position would mean nothing. Otherwise the rectangle is shifted from item to block to
    // view.
    if (!item->parent->dirty)
        m_marks.invalidatePaint(this, r.translated(item->parent->pos + item->pos));
}

void BupsView::setStyle(const AttachViewStyle& style)
{
    m_style = style;
    // Visuals take style and world when they are built, so they cannot be carried over; clearing
    // them leaves nothing for rebuildVisuals() to reuse.
    m_visuals.clear();
    m_stale = true;
    m_marks.markDirty();
}

void BupsView::setWorld(SkWorld world)
{
    if (world == m_world)
        return;
    m_world = world;
    m_visuals.clear();
    m_stale = true;
    m_marks.markDirty();
}

void BupsView::setBups(const QVector<TopBup>& bups)
{
    // The old visuals stay until the next runLayout(), which picks from them those whose block is
    // unchanged.
    m_bups = bups;
    m_stale = true;
    m_marks.markDirty();
}

void BupsView::setMaxWidth(int width)
{
    if (width == m_maxWidth)
        return;
    m_maxWidth = width;
    // Makes runLayout() lay out every block again, also those not marked dirty.
    m_widthChanged = true;
    m_marks.markDirty();
}

// Going from blocks A, B to A, C, B keeps the visuals of A and B, with their layout and loaded
// pictures, and builds one for C. Blocks are matched by hash code.
void BupsView::rebuildVisuals()
{
    // Holds a reference to each old visual, so that clearing m_visuals does not destroy them.
    // Those not taken again are released when the pool goes out of scope.
    QVarLengthArray<Util::RefCounted<BupVis>, PoolInline> pool;
    for (const Util::RefCounted<BupVis>& v : qAsConst(m_visuals))
        pool.append(v);
    m_visuals.clear();
    m_visuals.reserve(m_bups.size());
    for (const TopBup& b : qAsConst(m_bups)) {
        Util::RefCounted<BupVis> vis;
        for (int i = 0; i < pool.size(); ++i) {
            if (pool[i] && pool[i]->block.hashCode() == b.hashCode()) {
                vis = pool[i];
                // A visual is taken out of the pool once used, so two identical blocks get one
                // each and not a shared one with a single position.
                pool[i].reset();
                break;
            }
        }
        if (!vis) {
            BupVis* made = nullptr;
            switch (b.type()) {
            case TopBup::Section:
                made = new BupVisSection(this, b, m_style, m_world);
                break;
            case TopBup::Divider:
                made = new BupVisDivider(this, b);
                break;
            case TopBup::Image:
                made = new BupVisImage(this, b);
                break;
            case TopBup::Actions:
                made = new BupVisWags(this, b, m_style, m_world);
                break;
            case TopBup::Context:
                made = new BupVisContext(this, b, m_style, m_world);
                break;
            default:
                made = new BupVisTest(this, b);
                break;
            }
            vis = Util::RefCounted<BupVis>(made);
        }
        m_visuals.append(vis);
    }
    m_stale = false;
}

void BupsView::runLayout()
{
    if (!m_marks.isDirty())
        return;
    // Without a style nothing can be measured, so the view is empty. Clearing the stale flag loses
    // nothing, because setStyle() sets it again.
    if (!m_style) {
        m_visuals.clear();
        m_size = QSize(0, 0);
        m_stale = false;
        m_widthChanged = false;
        m_marks.clean();
        return;
    }
    const AttachViewStyleData* s = m_style.data();
    if (m_stale)
        rebuildVisuals();
    const int fh = s->lineHeight;
    // The column is at most 38 line heights wide: at a line height of 16, a maximum of 800 becomes
    // 608 and one of 500 stays.
    const int W = qMin(m_maxWidth, MaxWidthInLines * fh);
    int y = 0;
    int prevClass = 0;
    for (const Util::RefCounted<BupVis>& v : qAsConst(m_visuals)) {
        if (m_widthChanged || v->dirty) {
            v->runLayout(W, s);
            v->dirty = false;
        }
        const int cls = stackClass(v->kind);
        // Half a line goes above an ordinary block that follows another one or a context row.
        // Dividers and context rows get no gap above, nor does the block after a divider.
        const int gap = cls == 2 && (prevClass == 2 || prevClass == 3) ? fh / 2 : 0;
        const int top = y + gap;
        v->pos = QPoint(0, top);
        // A block of negative height cannot pull the next one upwards.
        y = qMax(top, top + v->size.height());
        prevClass = cls;
    }
    m_size = QSize(W, y);
    m_widthChanged = false;
    m_marks.clean();
}

void BupsView::paint(QPainter* p, const QPoint& topLeft, const QRect& clip) const
{
    if (!m_style)
        return;
    const AttachViewStyleData* s = m_style.data();
    // Blocks may leave their own font and pen set; the caller gets its painter state back.
    p->save();
    for (const Util::RefCounted<BupVis>& v : m_visuals) {
        const QRect r(topLeft + v->pos, v->size);
        if (r.intersects(clip))
            v->paint(p, s, r.topLeft(), clip);
    }
    p->restore();
}

// The first block containing the point decides the result, and within it the first matching item
// in `subs`. A point between items gives the default result.
BupsViewHit::Result BupsView::hitTest(const QPoint& pt) const
{
    BupsViewHit::Result res;
    for (const Util::RefCounted<BupVis>& v : m_visuals) {
        if (!v->rect().contains(pt))
            continue;
        for (const SubItem* item : v->subs) {
            const QPoint at = v->pos + item->pos;
            if (item->kind == SubItem::Wag) {
                const auto* w = static_cast<const SubWag*>(item);
                if (QRect(at, w->button.size()).contains(pt)) {
                    res.kind = BupsViewHit::Result::Wag;
                    res.path = {v->block.bupId(), w->wag.wagId()};
                    return res;
                }
            } else if (item->kind == SubItem::Image) {
                const auto* img = static_cast<const SubImage*>(item);
                if (QRect(at, img->size).contains(pt) && !img->url.isEmpty()) {
                    // A picture that is a block of its own acts as a link; one inside a section or
                    // context row is reported as an image.
                    res.kind = v->kind == BupVis::Image ? BupsViewHit::Result::Link : BupsViewHit::Result::Image;
                    res.url = img->url;
                    return res;
                }
            } else {
                const RichText& t = static_cast<const SubText*>(item)->text;
                if (QRect(at, t.size()).contains(pt)) {
                    const RichTextHit h = t.hitTest(pt - at);
                    if (h.kind == 1) {
                        res.kind = BupsViewHit::Result::Link;
                        res.url = h.url;
                    }
                    // A text ends the search even where the point is on no link.
                    return res;
                }
            }
        }
        return res;
    }
    return res;
}

SubWag* BupsView::findWag(const BupWagPath& path) const
{
    // A path with an empty part finds nothing, so an empty path can stand for no control in the
    // highlight calls below.
    if (path.bupId.isEmpty() || path.wagId.isEmpty())
        return nullptr;
    for (const Util::RefCounted<BupVis>& v : m_visuals) {
        if (!searched(*v) || v->block.bupId() != path.bupId)
            continue;
        for (SubItem* item : v->subs) {
            if (item->kind == SubItem::Wag && static_cast<SubWag*>(item)->wag.wagId() == path.wagId)
                return static_cast<SubWag*>(item);
        }
    }
    return nullptr;
}

QRect BupsView::rectOfWag(const BupWagPath& path) const
{
    const SubWag* w = findWag(path);
    return w ? QRect(w->parent->pos + w->pos, w->button.size()) : QRect();
}

// Returns the control's rectangle in view coordinates for repainting, or an empty one if the
// control is not found or already looks as asked.
QRect BupsView::setBupWagHighlight(const BupWagPath& path, bool hovered, bool pressed)
{
    SubWag* w = findWag(path);
    if (!w || (w->button.isHighlighted() == hovered && w->button.isPressed() == pressed))
        return QRect();
    w->button.setHighlighted(hovered);
    w->button.setPressed(pressed);
    return QRect(w->parent->pos + w->pos, w->button.size());
}

// Keeps at most one control highlighted and returns what to repaint. Going from control A to B
// gives a rectangle around both; an empty path just clears A.
QRect BupsView::setHighlightedWag(const BupWagPath& path, bool pressed)
{
    // On the same control only the pressed state can differ, so there is no need to take the
    // highlight off and put it back.
    if (path.bupId == m_held.bupId && path.wagId == m_held.wagId) {
        if (m_pressed == pressed)
            return QRect();
        m_pressed = pressed;
        return setBupWagHighlight(m_held, true, pressed);
    }
    m_pressed = pressed;
    // The old control is reset before m_held changes, as afterwards its path would be lost.
    const QRect old = setBupWagHighlight(m_held, false, false);
    m_held = path;
    return old | setBupWagHighlight(m_held, true, pressed);
}

} // namespace Sk
