/*
 * Lays out, paints and hit-tests one message as a vertical stack of parts. The setters only store
 * data, raise a stale flag where one is needed and mark the view dirty; runLayout then hands the
 * data to the text and the sub-views, reuses views whose data is unchanged and gives each part its
 * position. Painting, hit tests and rectangle lookups rely on those positions, so they need a
 * finished layout. The parts report back through static callback tables that find the view by an
 * owner pointer. The current highlight is held by the view, not just by the part showing it, so it
 * outlives a rebuilt part.
 */
#include "slack/ui/SkMsgView.h"

#include <QtGui/QPainter>

#include <algorithm>

using namespace Sk;

namespace {

// Legacy attachments are never laid out wider.
constexpr int AttachMaxWidth = 400;

template <typename V>
void layOutSub(V& v, int width)
{
    if (v.maxWidth() != width)
        v.setMaxWidth(width);
    if (v.isLayoutDirty())
        v.runLayout();
}

// The four-iterator std::equal also compares the lengths, so a list that merely starts like the
// other is different. Order counts too: the same reactions in another order are a change.
bool sameRxns(const QVector<EmojiRxn>& a, const QVector<EmojiRxn>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const EmojiRxn& x, const EmojiRxn& y) {
        return x.count == y.count && x.custom == y.custom && x.name == y.name && x.unicodeText == y.unicodeText
            && x.users == y.users;
    });
}

// Blocks are compared pairwise by hash code and not field by field, so this costs one hash per
// block on each side.
bool sameBups(const QVector<TopBup>& a, const QVector<TopBup>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](const TopBup& x, const TopBup& y) { return x.hashCode() == y.hashCode(); });
}

// A null rectangle gives way to the other one, and two null ones give null, which callers read as
// nothing to repaint.
QRect united(const QRect& a, const QRect& b)
{
    return a.isNull() ? b : b.isNull() ? a : a.united(b);
}

} // namespace

// Each step mixes the running seed back in, so the order of the blocks matters; unsigned overflow
// simply wraps. An empty list gives 0, and a single block with hash 0 gives 0x9E3779B9.
quint32 MsgViewImpl::bupsHash(const QVector<TopBup>& bups)
{
    quint32 seed = 0;
    for (const TopBup& b : bups)
        seed ^= b.hashCode() + 0x9E3779B9u + (seed << 6) + (seed >> 2);
    return seed;
}

// The downcast holds because this table is given only to m_text, which is a Text. Paint requests
// carry the text's position along with the rectangle, which the text reports in its own
// coordinates.
const RichText::Callbacks MsgView::textCbs = {
    [](RichText* t) {
        MsgView* v = static_cast<Text*>(t)->owner;
        v->m_marks.invalidateLayout(v);
    },
    [](RichText* t, const QRect& r) {
        MsgView* v = static_cast<Text*>(t)->owner;
        v->m_marks.forwardChildPaint(v, r, v->m_textRect.topLeft());
    },
};

// One table per part type, for views built by makeSub, so the downcast to Sub is valid. The
// position sent along is the one the last layout stored.
template <typename V>
const RendererCallbacks<V> MsgView::subCbs = {
    [](V* sub) {
        MsgView* v = static_cast<Sub<V>*>(sub)->owner;
        v->m_marks.invalidateLayout(v);
    },
    [](V* sub, const QRect& r) {
        auto* rec = static_cast<Sub<V>*>(sub);
        rec->owner->m_marks.forwardChildPaint(rec->owner, r, rec->pos);
    },
};

MsgViewStyle MsgViewStyle::create(const QFont& normal, const QFont& code, const QPalette& palette, EmojiRxnSize size)
{
    MsgViewStyle s;
    s.d = Util::RefCounted<MsgViewStyleData>::make();
    s.d->text = RichTextStyle::create(normal, code);
    s.d->textPalette = RichTextPalette::createFromQPalette(palette);
    s.d->files = FileThumbViewStyle::create(normal, palette);
    s.d->font = normal;
    s.d->codeFont = code;
    s.d->palette = palette;
    s.d->emojiRxnSize = size;
    return s;
}

// Can be const because the cached style is a mutable field of the shared data. The handle must
// hold data: runLayout tests m_style before it comes here.
const AttachViewStyle& MsgViewStyle::attachStyle() const
{
    if (!d->attaches)
        d->attaches = AttachViewStyle::create(d->font, d->codeFont, d->palette);
    return d->attaches;
}

// Any size other than 0 chooses the large look.
const EmojiRxnsViewStyle& MsgViewStyle::rxnsStyle() const
{
    if (!d->rxns)
        d->rxns = EmojiRxnsViewStyle::create(d->font, d->palette,
            d->emojiRxnSize ? EmojiRxnsViewStyle::Large : EmojiRxnsViewStyle::Small);
    return d->rxns;
}

// The owner is set before the callbacks, which read it. It stays right for the view's whole life,
// since a MsgView can't be copied.
MsgView::MsgView()
{
    m_text.owner = this;
    m_text.setCallbacks(&textCbs);
}

MsgView::~MsgView() = default;

// Gives a new part its owner, callbacks and world, in that order because the callbacks read the
// owner. Style and data are left to runLayout. The world of files, blocks and attachments is set
// nowhere else, which is why setWorld drops the parts.
template <typename V>
std::unique_ptr<MsgView::Sub<V>> MsgView::makeSub()
{
    auto rec = std::make_unique<Sub<V>>();
    rec->owner = this;
    rec->setCallbacks(&subCbs<V>);
    rec->setWorld(m_world);
    return rec;
}

// Only the views go; the stored lists stay, so the next full layout can build the parts again.
void MsgView::dropSubViews()
{
    m_fileViews.clear();
    m_bupsView.reset();
    m_attachViews.clear();
    m_rxnsView.reset();
}

void MsgView::setStyle(const MsgViewStyle& style)
{
    if (style == m_style)
        return;
    m_style = style;
    // The parts are kept: the flag makes the next layout restyle those it reuses.
    m_styleStale = true;
    m_marks.markDirty();
}

void MsgView::setWorld(SkWorld world)
{
    if (world == m_world)
        return;
    m_world = world;
    dropSubViews();
    // The text is not a dropped part, but its parameters include the world, so they must be given
    // again.
    m_paramsStale = true;
    m_marks.markDirty();
}

void MsgView::setMsgText(const QString& text)
{
    if (text == m_markup)
        return;
    m_markup = text;
    m_paramsStale = true;
    m_marks.markDirty();
}

void MsgView::setIsMsgEdited(bool edited)
{
    if (edited == m_edited)
        return;
    m_edited = edited;
    m_paramsStale = true;
    m_marks.markDirty();
}

void MsgView::setEmojiRxns(const QVector<EmojiRxn>& rxns)
{
    if (sameRxns(rxns, m_rxns))
        return;
    m_rxns = rxns;
    m_rxnsStale = true;
    m_marks.markDirty();
}

void MsgView::setFiles(const QVector<FileInfo>& files)
{
    if (files == m_files)
        return;
    // No stale flag is needed here, as the layout matches each file against the existing views
    // anyway.
    m_files = files;
    m_marks.markDirty();
}

void MsgView::setAttaches(const QVector<AttachInfo>& attaches)
{
    if (attaches == m_attaches)
        return;
    m_attaches = attaches;
    m_marks.markDirty();
}

void MsgView::setBups(const QVector<TopBup>& bups)
{
    if (sameBups(bups, m_bups))
        return;
    // The text depends only on whether there are blocks at all. Going from 2 blocks to 3 leaves it
    // alone; going from 0 to 1 empties it, and back to 0 restores the markup.
    if (bups.isEmpty() != m_bups.isEmpty())
        m_paramsStale = true;
    m_bups = bups;
    m_marks.markDirty();
}

void MsgView::setMaxWidth(int width)
{
    if (width == m_maxWidth)
        return;
    m_maxWidth = width;
    m_marks.markDirty();
}

void MsgView::runLayout()
{
    if (!m_marks.isDirty())
        return;
    // Nothing can be laid out without a style or a width, so the view becomes empty: size 0 by 0,
    // no text and no parts.
    if (!m_style || m_maxWidth < 1) {
        m_size = QSize(0, 0);
        // With a width but no style, there is no style to hand on, and setting one later raises
        // the flag again. With a style but no width, the flag must survive, or the text would
        // never receive that style.
        if (m_maxWidth > 0)
            m_styleStale = false;
        m_marks.clean();
        m_text.setParams(RichTextParams());
        if (m_text.isLayoutDirty())
            m_text.runLayout();
        // The text holds none of the message now; a later layout gives it back.
        m_paramsStale = true;
        m_textRect = QRect();
        dropSubViews();
        return;
    }
    const MsgViewStyleData& s = *m_style.data();
    const int W = m_maxWidth;
    const int gap = s.text.textHeight() / 3;
    if (m_styleStale)
        m_text.setStyle(s.text);
    if (m_paramsStale) {
        // With blocks, the text gets an empty string but keeps its flags; its laid-out height then
        // decides whether it takes any room.
        m_text.setParams({m_world, m_bups.isEmpty() ? m_markup : QString(),
            quint8(RichTextParams::BigEmoji | (m_edited ? RichTextParams::ShowEdited : 0))});
        m_paramsStale = false;
    }
    if (m_text.maxWidth() != W)
        m_text.setMaxWidth(W);
    if (m_text.isLayoutDirty())
        m_text.runLayout();
    int width = 0;
    int y = 0;
    bool above = false;
    // A text without height gets a null rectangle, which intersects and contains nothing, so paint
    // and hitTest pass over it without a special case.
    if (m_text.size().height() < 1) {
        m_textRect = QRect();
    } else {
        m_textRect = QRect(QPoint(0, 0), m_text.size());
        width = qMax(0, m_text.size().width());
        y = m_text.size().height();
        above = true;
    }
    // Puts a part at the bottom of the stack. The gap goes between parts only, never above the
    // first. With a text height of 17 the gap is 5, so a part under a 40 pixel text lands at y 45,
    // and if it is 60 high the next one starts from 105.
    auto place = [&](auto& rec, bool withGap) {
        if (above && withGap)
            y += gap;
        rec.pos = QPoint(0, y);
        width = qMax(width, rec.size().width());
        y += rec.size().height();
        above = true;
    };

    // Files, matched by equality.
    std::vector<std::unique_ptr<File>> filePool = std::move(m_fileViews);
    // A moved-from vector has no promised content, so it is cleared before use.
    m_fileViews.clear();
    m_fileViews.reserve(size_t(m_files.size()));
    for (const FileInfo& f : qAsConst(m_files)) {
        // A view already taken leaves a null slot, which the test skips. For two equal files, the
        // first takes one view and the second goes on to the next equal one or gets a new view.
        // Views nobody takes are destroyed with the pool when the layout ends.
        auto it = std::find_if(filePool.begin(), filePool.end(), [&](const auto& r) { return r && r->file() == f; });
        std::unique_ptr<File> rec;
        if (it != filePool.end()) {
            rec = std::move(*it);
            if (m_styleStale)
                rec->setStyle(s.files);
        } else {
            rec = makeSub<FileThumbView>();
            rec->setStyle(s.files);
            rec->setFile(f);
        }
        layOutSub(*rec, W);
        // A file shown as a single line sits directly under the part above, without the gap.
        place(*rec, !rec->isOneLineOnly());
        m_fileViews.push_back(std::move(rec));
    }

    // Blocks, given again only when their combined hash changed.
    if (m_bups.isEmpty()) {
        m_bupsView.reset();
    } else {
        if (!m_bupsView) {
            m_bupsView = makeSub<BupsView>();
            m_bupsView->setStyle(m_style.attachStyle());
        } else if (m_styleStale) {
            m_bupsView->setStyle(m_style.attachStyle());
        }
        // A list with blocks can also hash to 0, the value of an empty list: one block with hash
        // 0x61C88647 does. So a view that holds no blocks is given them whatever the hashes say.
        if (MsgViewImpl::bupsHash(m_bupsView->bups()) != MsgViewImpl::bupsHash(m_bups) || m_bupsView->bups().isEmpty())
            m_bupsView->setBups(m_bups);
        layOutSub(*m_bupsView, W);
        place(*m_bupsView, true);
    }

    // Attachments, matched by equality, never wider than 400.
    std::vector<std::unique_ptr<Attach>> attachPool = std::move(m_attachViews);
    m_attachViews.clear();
    m_attachViews.reserve(size_t(m_attaches.size()));
    for (const AttachInfo& a : qAsConst(m_attaches)) {
        // Works like the file pool: a used slot is null, so equal attachments each get a view of
        // their own.
        auto it = std::find_if(attachPool.begin(), attachPool.end(),
            [&](const auto& r) { return r && r->attach() == a; });
        std::unique_ptr<Attach> rec;
        if (it != attachPool.end()) {
            rec = std::move(*it);
            if (m_styleStale)
                rec->setStyle(m_style.attachStyle());
        } else {
            rec = makeSub<AttachView>();
            rec->setStyle(m_style.attachStyle());
            rec->setAttach(a);
        }
        layOutSub(*rec, qMin(W, AttachMaxWidth));
        place(*rec, true);
        m_attachViews.push_back(std::move(rec));
    }

    // Reactions.
    if (m_rxns.isEmpty()) {
        m_rxnsView.reset();
    } else {
        if (!m_rxnsView) {
            m_rxnsView = makeSub<EmojiRxnsView>();
            m_rxnsView->setEmojiRxns(m_rxns);
            m_rxnsView->setStyle(m_style.rxnsStyle());
        } else {
            if (m_styleStale)
                m_rxnsView->setStyle(m_style.rxnsStyle());
            if (m_rxnsStale) {
                m_rxnsView->setWorld(m_world);
                m_rxnsView->setEmojiRxns(m_rxns);
            }
        }
        layOutSub(*m_rxnsView, W);
        place(*m_rxnsView, true);
    }

    // A part may come out wider than the wrap width, but the view never claims more than W.
    m_size = QSize(qMin(width, W), y);
    // Cleared only here, because every part above still had to read the flags.
    m_styleStale = false;
    m_rxnsStale = false;
    m_marks.clean();
    // A rebuilt part starts without looks: give the held one back.
    if (m_highlight.kind != MsgViewHit::Highlight::None)
        applyHighlight(m_highlight, true);
}

// Draws the parts at the positions of the last layout and skips those outside the clip, so
// repainting one part's rectangle does not draw the others.
void MsgView::paint(QPainter* p, const QPoint& origin, const QRect& clip)
{
    if (!m_style)
        return;
    if (m_textRect.translated(origin).intersects(clip))
        m_text.draw(p, origin + m_textRect.topLeft(), m_style.data()->textPalette, clip);
    auto paintSub = [&](auto& rec) {
        const QRect r = rec.rect().translated(origin);
        if (r.intersects(clip))
            rec.paint(p, r.topLeft(), clip);
    };
    for (const std::unique_ptr<File>& f : m_fileViews)
        paintSub(*f);
    if (m_bupsView)
        paintSub(*m_bupsView);
    for (const std::unique_ptr<Attach>& a : m_attachViews)
        paintSub(*a);
    if (m_rxnsView)
        paintSub(*m_rxnsView);
}

// The first part that contains the point decides the result, even when it has nothing to click
// there. A point in a gap between parts gives kind None.
MsgViewHit::Result MsgView::hitTest(const QPoint& p) const
{
    using R = MsgViewHit::Result;
    R r;
    if (m_textRect.contains(p)) {
        const RichTextHit t = m_text.hitTest(p - m_textRect.topLeft());
        if (t.kind == 1) {
            r.kind = R::LinkUrl;
            r.url = t.url;
        }
        return r;
    }
    for (const std::unique_ptr<File>& f : m_fileViews) {
        if (!f->rect().contains(p))
            continue;
        if (f->hitTest(p - f->pos)) {
            // A file without a browser address stays kind None, though the point is on it.
            r.url = f->file().preferredBrowserUrl();
            if (!r.url.isEmpty())
                r.kind = R::LinkUrl;
        }
        return r;
    }
    if (m_bupsView && m_bupsView->rect().contains(p)) {
        const BupsViewHit::Result b = m_bupsView->hitTest(p - m_bupsView->pos);
        switch (b.kind) {
        case BupsViewHit::Result::Link:
            r.kind = R::LinkUrl;
            r.url = b.url;
            break;
        case BupsViewHit::Result::Image:
            r.kind = R::ImageUrl;
            r.url = b.url;
            break;
        case BupsViewHit::Result::Wag:
            r.kind = R::BupWagKind;
            r.path = b.path;
            break;
        default:
            break;
        }
        return r;
    }
    for (const std::unique_ptr<Attach>& a : m_attachViews) {
        if (!a->rect().contains(p))
            continue;
        const AttachViewHit::Result h = a->hitTest(p - a->pos);
        if (h.kind == AttachViewHit::Result::Link) {
            r.kind = R::LinkUrl;
            r.url = h.url;
        } else if (h.kind == AttachViewHit::Result::Axn) {
            r.kind = R::AttachAxnKind;
            r.attach = a->attach();
            r.axn = h.axn;
        }
        return r;
    }
    if (m_rxnsView && m_rxnsView->rect().contains(p)) {
        // An empty name means the point is between the reactions.
        const EmojiRxn e = m_rxnsView->hitTest(p - m_rxnsView->pos);
        if (!e.name.isEmpty()) {
            r.kind = R::EmojiRxnKind;
            r.rxn = e;
        }
    }
    return r;
}

// Parts wider than a very narrow wrap width are cut at the view's edge, so
// an owner never repaints or places a tooltip outside the view.
QRect MsgView::rectOfEmojiRxn(const QString& name) const
{
    if (!m_rxnsView)
        return QRect();
    const QRect r = m_rxnsView->rectOfEmojiRxn(name);
    // Moves the rectangle from the part's coordinates to the view's, then cuts it. With the part
    // at (0, 100), a reaction at x 40 that is 30 wide and a view 50 wide, the result starts at
    // (40, 100) and is 10 wide.
    return r.isNull() ? r : r.translated(m_rxnsView->pos) & QRect(QPoint(), m_size);
}

QRect MsgView::rectOfBupWag(const BupWagPath& path) const
{
    if (!m_bupsView)
        return QRect();
    const QRect r = m_bupsView->rectOfWag(path);
    return r.isNull() ? r : r.translated(m_bupsView->pos) & QRect(QPoint(), m_size);
}

// Sets (on) or clears the look of `h` on its part; the rectangle that changed.
QRect MsgView::applyHighlight(const MsgViewHit::Highlight& h, bool on)
{
    using H = MsgViewHit::Highlight;
    // When clearing, both are false whatever the flags of `h` say.
    const bool hovered = on && (h.flags & H::Hovered);
    const bool pressed = on && (h.flags & H::Pressed);
    auto moved = [](const QRect& r, const QPoint& by) { return r.isNull() ? r : r.translated(by); };
    switch (h.kind) {
    case H::EmojiRxnKind:
        if (m_rxnsView)
            return moved(m_rxnsView->setHighlightedRxn(on ? h.rxnName : QString(), hovered, pressed), m_rxnsView->pos);
        break;
    case H::BupWagKind:
        // Setting a look needs at least one flag, while clearing always goes through. The wag is
        // shown pressed only while it is hovered as well.
        if (m_bupsView && (!on || hovered || pressed))
            return moved(m_bupsView->setHighlightedWag(on ? h.path : BupWagPath(), hovered && pressed),
                m_bupsView->pos);
        break;
    case H::AttachAxnKind:
        for (const std::unique_ptr<Attach>& a : m_attachViews) {
            if (a->attach() != h.attach)
                continue;
            QRect r;
            // Hover and press are set separately on an attachment, so clearing resets both and
            // joins the two changed rectangles. Only the first attachment equal to the highlighted
            // one is touched.
            if (!on || hovered)
                r = united(r, a->setHighlightedAxn(on ? h.axn : AttachAxn()));
            if (!on || pressed)
                r = united(r, a->setPressedAxn(on ? h.axn : AttachAxn()));
            return moved(r, a->pos);
        }
        break;
    default:
        break;
    }
    return QRect();
}

QRect MsgView::setHighlight(const MsgViewHit::Highlight& h)
{
    using H = MsgViewHit::Highlight;
    // Two highlights of kind None may still differ in their flags, so that case is tested apart
    // from equality.
    if ((h.kind == H::None && m_highlight.kind == H::None) || h == m_highlight)
        return QRect();
    // The old look is cleared before the new one is set, and the result covers both places. A
    // highlight whose part does not exist yet is still stored, and runLayout applies it once the
    // part is there.
    QRect r = applyHighlight(m_highlight, false);
    m_highlight = h.kind == H::None ? H() : h;
    return united(r, applyHighlight(m_highlight, true));
}

namespace Sk::MsgViewHit {

Highlight Highlight::ofHit(const Result& hit, quint8 flags)
{
    Highlight h;
    switch (hit.kind) {
    case Result::AttachAxnKind:
        h.kind = AttachAxnKind;
        h.attach = hit.attach;
        h.axn = hit.axn;
        break;
    case Result::BupWagKind:
        h.kind = BupWagKind;
        h.path = hit.path;
        break;
    case Result::EmojiRxnKind:
        h.kind = EmojiRxnKind;
        h.rxnName = hit.rxn.name;
        break;
    default:
        // Links and images return before the flags are set, so they give the same value as a
        // default highlight.
        return h;
    }
    h.flags = flags;
    return h;
}

// Compares only the fields that belong to the kind; the others may hold anything. Two highlights
// of kind None are the same target.
bool Highlight::sameTarget(const Highlight& o) const
{
    if (kind != o.kind)
        return false;
    switch (kind) {
    case AttachAxnKind:
        return attach == o.attach && axn == o.axn;
    case BupWagKind:
        return path.bupId == o.path.bupId && path.wagId == o.path.wagId;
    case EmojiRxnKind:
        return rxnName == o.rxnName;
    default:
        return true;
    }
}

} // namespace Sk::MsgViewHit
