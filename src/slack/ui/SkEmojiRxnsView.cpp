/*
 * Lays out and paints a wrapping row of equally sized chips, one per reaction, and answers hit
 * tests from the same rectangles. The setters store their input and mark the layout dirty;
 * runLayout then turns the stored reactions into chips, and paint, hitTest and rectOfEmojiRxn read
 * the positions it left. Arriving images come back through static callbacks that find their chip
 * and ask for a repaint of its rectangle. A change in the world's custom emoji instead drops the
 * chips and asks for a new layout.
 */
#include "slack/ui/SkEmojiRxnsView.h"

#include "slack/model/SkCache.h"

#include <QtCore/QLocale>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>

namespace Sk {

using EmojiRxnsViewImpl::RxnView;

EmojiRxnsViewStyleData::EmojiRxnsViewStyleData(const QFont& f, const QPalette& pal, bool large) : font(f), palette(pal)
{
    const QFontMetrics fm(f);
    int h = fm.height();
    if (large)
        h += h / 2;
    // Both metrics are capped at 32767 before they are narrowed, so a huge font cannot wrap them
    // to negative sizes.
    chipHeight = qint16(qMin(h, 32767));
    digitWidth = qint16(qMin(fm.horizontalAdvance(QLatin1Char('1')), 32767));
}

EmojiRxnsViewStyle EmojiRxnsViewStyle::create(const QFont& font, const QPalette& palette, SizeMode mode)
{
    EmojiRxnsViewStyle s;
    s.d = Util::RefCounted<EmojiRxnsViewStyleData>::make(font, palette, mode == Large);
    return s;
}

namespace EmojiRxnsViewImpl {

// The width ignores the count, which is what makes the chips equal. With a height of 16 and digits
// 7 wide it is 16 + (49 + 1) / 2 = 41.
int rxnViewWidth(const EmojiRxnsViewStyleData& s)
{
    // Height plus three and a half digits, halves rounded up.
    return s.chipHeight + (7 * s.digitWidth + 1) / 2;
}

QSize rxnViewSize(const EmojiRxnsViewStyleData& s)
{
    return QSize(rxnViewWidth(s), s.chipHeight);
}

// The image holders are tied to their chip here, because the image callbacks are static and have
// only these pointers to find the chip and, through it, the view.
RxnView::RxnView(EmojiRxnsView* owner) : owner(owner)
{
    custImg.chip = this;
    twemoji._setCallback(this, &EmojiRxnsView::twemojiArrived);
}

} // namespace EmojiRxnsViewImpl

EmojiRxnsView::EmojiRxnsView()
{
    m_feed.owner = this;
}

EmojiRxnsView::~EmojiRxnsView() = default;

void EmojiRxnsView::setStyle(const EmojiRxnsViewStyle& style)
{
    if (style != m_style)
        m_style = style;
    // The chips go even when the style is equal. Their positions were computed for the old chip
    // size, while chipRect takes the size from the current style, so the two must not mix.
    m_chips.clear();
    m_marks.markDirty();
}

void EmojiRxnsView::setWorld(SkWorld world)
{
    m_feed.set(world, &EmojiRxnsView::custEmojisChgCb);
    m_marks.markDirty();
}

void EmojiRxnsView::setEmojiRxns(const QVector<EmojiRxn>& rxns)
{
    // The chips stay as they are until runLayout, so hit tests and painting still answer for the
    // previous reactions.
    m_rxns = rxns;
    m_marks.markDirty();
}

void EmojiRxnsView::setMaxWidth(int width)
{
    if (width == m_maxWidth)
        return;
    m_maxWidth = width;
    m_marks.markDirty();
}

// Gives the chip the image source its reaction needs, with `size` as the side of the image. A
// source is set again only when its row, address or size differs, so a reused chip keeps the image
// it has. Setting one kind of image clears the other.
void EmojiRxnsView::initChip(Chip& c, const SkCacheRef& cache, int size)
{
    switch (c.rxn.type()) {
    case EmojiRxn::Standard: {
        // Without the image table the row is -1, as for an unknown emoji, and no new image is
        // requested.
        const int row = g_twemojiImages ? g_twemojiImages->findRowIdForUnicodeEmojiString(c.rxn.unicodeText) : -1;
        if (row >= 0 && (c.twemoji.rowId() != row || c.twemoji.length() != size)) {
            c.custImg.clear();
            c.twemoji.setParams(row, size);
        }
        break;
    }
    case EmojiRxn::Plain: {
        const CustEmoji e = cache->customEmoji(c.rxn.name.constData(), c.rxn.name.size());
        if (e) {
            const QByteArray url = e.imageUrl();
            // The address is compared as well as the size, since the same name can come to stand
            // for another picture.
            if (c.custImg.url() != url || c.custImg.size() != size) {
                c.twemoji.clearParams();
                c.custImg.set(url, size, &EmojiRxnsView::custEmojiImgArrived);
            }
        } else if (!c.custImg.url().isEmpty()) {
            c.custImg.clear();
        }
        break;
    }
    default:
        break;
    }
}

void EmojiRxnsView::runLayout()
{
    if (!m_marks.isDirty())
        return;
    // Cleaned before the checks below, so a view without style, width or cache settles at an empty
    // size and is not laid out again until something marks it dirty.
    m_marks.clean();
    const SkWorld world = m_feed.world();
    const SkCacheRef cache = getWorldCache(world);
    const SkId own = getWorldUser(world);
    if (!m_style || m_maxWidth < 1 || !cache) {
        m_size = QSize(0, 0);
        m_chips.clear();
        return;
    }
    const EmojiRxnsViewStyleData& s = *m_style.data();
    const int w = EmojiRxnsViewImpl::rxnViewWidth(s);
    const int h = s.chipHeight;
    // The old chips wait here to be matched by name. Each can be taken once, so a repeated name
    // gets another chip, and those left over are released when the pool goes out of scope.
    QVector<Util::RefCounted<Chip>> pool;
    pool.swap(m_chips);
    m_chips.reserve(m_rxns.size());
    int x = 0, y = 0, width = 0;
    for (const EmojiRxn& r : m_rxns) {
        Util::RefCounted<Chip> c;
        const auto it = std::find_if(pool.begin(), pool.end(),
            [&r](const Util::RefCounted<Chip>& p) { return p->rxn.name == r.name; });
        if (it != pool.end()) {
            c = std::move(*it);
            pool.erase(it);
        } else {
            c = Util::RefCounted<Chip>::make(this);
        }
        c->rxn = r;
        initChip(*c, cache, h);
        // The first chip never wraps, however narrow the view, and a chip that would end exactly
        // at the maximum width does. With w 41, h 16 and a maximum of 100, chips start at x 0 and
        // 49; the third would end at 139, so it goes to x 0, y 21.
        if (!m_chips.isEmpty() && x + w >= m_maxWidth) {
            x = 0;
            y += h + h / 3;
        }
        c->pos = QPoint(x, y);
        width = qMax(width, x + w);
        x += w + h / 2;
        // Only the Own bit changes here, so a reused chip keeps its hover and press looks.
        if (!own.isNull() && r.users.contains(own))
            c->marks |= RxnView::Own;
        else
            c->marks &= quint8(~RxnView::Own);
        m_chips.append(std::move(c));
    }
    // `width` leaves out the gap after the last chip. The cap matters when a single chip is wider
    // than the view.
    m_size = QSize(qMin(width, m_maxWidth), y + h);
}

// Needs a style, so callers check m_style first.
QRect EmojiRxnsView::chipRect(const Chip& c) const
{
    return QRect(c.pos, EmojiRxnsViewImpl::rxnViewSize(*m_style.data()));
}

void EmojiRxnsView::paint(QPainter* p, const QPoint& topLeft, const QRect& clip)
{
    if (!m_style)
        return;
    const EmojiRxnsViewStyleData& s = *m_style.data();
    p->setFont(s.font);
    for (const Util::RefCounted<Chip>& cp : m_chips) {
        Chip& c = *cp;
        const QRect r = chipRect(c).translated(topLeft);
        if (!r.intersects(clip))
            continue;
        const bool hi = c.marks & RxnView::Highlighted;
        const bool pr = c.marks & RxnView::Pressed;
        QColor bg = s.palette.color(QPalette::Window);
        QColor fg = s.palette.color(QPalette::Text);
        // Hover and press together give the full highlight; one without the other, such as a press
        // dragged off the chip, only lightens the background.
        if (hi && pr) {
            bg = s.palette.color(QPalette::Highlight);
            fg = s.palette.color(QPalette::HighlightedText);
        } else if (hi || pr) {
            bg = bg.lighter(120);
        }
        p->save();
        p->setRenderHint(QPainter::Antialiasing, true);
        p->setBrush(bg);
        if (c.marks & RxnView::Own) {
            p->setPen(QPen(s.palette.color(QPalette::Highlight), 1));
            // The half-pixel inset keeps the one-pixel outline inside the chip's rectangle, the
            // area that repaints cover.
            p->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 2.0, 2.0);
        } else {
            p->setPen(Qt::NoPen);
            p->drawRoundedRect(QRectF(r), 2.0, 2.0);
        }
        p->restore();
        p->setPen(fg);
        const int side = qMin(r.width(), r.height());
        const QRect square(r.topLeft(), QSize(side, side));
        if (const SharedImage& img = c.twemoji.image()) {
            p->drawPixmap(QRect(square.topLeft(), img.layoutSize()), img.pixmap());
        } else if (const SharedImage& ci = c.custImg.image()) {
            p->drawPixmap(QRect(square.topLeft(), ci.layoutSize()), ci.pixmap());
        } else {
            p->save();
            p->setClipRect(square, Qt::IntersectClip);
            p->drawText(square, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, c.rxn.name);
            p->restore();
        }
        // The formatted count is kept until the number changes. countOfText starts at -1, so a new
        // chip formats its count at its first paint.
        if (c.rxn.count != c.countOfText) {
            c.countText = QLocale().toString(c.rxn.count);
            c.countOfText = c.rxn.count;
        }
        // The count gets what the square leaves: in a chip 41 by 16, the 25 pixels from x 16 on.
        const QRect rest(square.right() + 1, r.top(), r.width() - side, r.height());
        p->drawText(rest, Qt::AlignCenter | Qt::TextSingleLine, c.countText);
    }
}

EmojiRxn EmojiRxnsView::hitTest(const QPoint& pos) const
{
    if (m_style) {
        for (const Util::RefCounted<Chip>& c : m_chips) {
            if (chipRect(*c).contains(pos))
                return c->rxn;
        }
    }
    return EmojiRxn();
}

QRect EmojiRxnsView::rectOfEmojiRxn(const QString& name) const
{
    if (m_style) {
        for (const Util::RefCounted<Chip>& c : m_chips) {
            if (c->rxn.name == name)
                return chipRect(*c);
        }
    }
    return QRect();
}

// Sets the looks of the named chip and clears those of the others in one pass. Nothing is reported
// through the callbacks: the caller repaints the returned rectangle, which is null when no look
// changed.
QRect EmojiRxnsView::setHighlightedRxn(const QString& name, bool highlighted, bool pressed)
{
    if (!m_style)
        return QRect();
    const quint8 want = quint8((highlighted ? RxnView::Highlighted : 0) | (pressed ? RxnView::Pressed : 0));
    constexpr quint8 looks = RxnView::Highlighted | RxnView::Pressed;
    QRect changed;
    for (const Util::RefCounted<Chip>& c : m_chips) {
        const quint8 target = c->rxn.name == name && !name.isEmpty() ? want : 0;
        if ((c->marks & looks) == target)
            continue;
        c->marks = quint8((c->marks & ~looks) | target);
        changed |= chipRect(*c);
    }
    return changed;
}

void EmojiRxnsView::chipImageArrived(Chip* chip)
{
    // Compared by pointer only, so a chip that is not in the current row, for instance one
    // runLayout is still building, causes no repaint.
    if (!m_style || !std::any_of(m_chips.begin(), m_chips.end(), [chip](const Util::RefCounted<Chip>& c) {
            return c.get() == chip;
        }))
        return;
    m_marks.invalidatePaint(this, chipRect(*chip));
}

void EmojiRxnsView::twemojiArrived(void* owner, TwemojiFnRelay*)
{
    auto* chip = static_cast<Chip*>(owner);
    chip->owner->chipImageArrived(chip);
}

void EmojiRxnsView::custEmojiImgArrived(Obs::CustEmojiImg* o)
{
    // The downcast holds because this callback is only ever set on a chip's own custImg.
    Chip* chip = static_cast<Chip::CustImg*>(o)->chip;
    chip->owner->chipImageArrived(chip);
}

void EmojiRxnsView::custEmojisChgCb(Relay::CustEmojisChg* r)
{
    EmojiRxnsView* v = static_cast<Feed*>(r)->owner;
    // Dropping the chips makes the next layout look every emoji up afresh; their hover and press
    // looks go with them.
    v->m_chips.clear();
    v->m_marks.invalidateLayout(v);
}

} // namespace Sk
