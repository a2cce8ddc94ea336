/*
 * Shows message summaries as rows of equal height, each painted from a Vis that mapItem builds for
 * its key. A Vis holds observers for the channel, the author line and the text; when one reports a
 * change, its callback leads back through the Vis to repaintVis, which repaints just the rows
 * showing it. Texts are laid out on unwrapped lines, so setTextFor hands over only a beginning,
 * cut where no markup is open, and paintText asks for more if that proves too short. setListData
 * replaces keys and summaries before the base view hears of it.
 */
#include "slack/browse/SkMsgPithWidgetsImpl.h"

#include "slack/session/SkValues.h"
#include "slack/ui/SkPlainString.h"
#include "toolkit/MoxPaintUtils.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedLayout>

namespace Sk {
namespace MsgPithsUniListImpl {

namespace {

constexpr int NoWrapWidth = 16777215;
// Characters of a row's text before the first cut is looked for, at least.
constexpr int MinCut = 32;

void repaintOf(Vis* vis)
{
    vis->owner->repaintVis(vis);
}

void onChan(Obs::Chan* c, Obs::Chan::Props)
{
    // The cast holds because this callback is set only on the VisChan member of a Vis.
    repaintOf(static_cast<VisChan*>(c)->vis);
}

// The changed rectangle is ignored: a change anywhere in the author line repaints the whole row.
const EasyUserLine::Callbacks userLineCbs{
    [](EasyUserLine* l) { repaintOf(static_cast<VisLine*>(l)->vis); },
    [](EasyUserLine* l, const QRect&) { repaintOf(static_cast<VisLine*>(l)->vis); },
};

const RichText::Callbacks richTextCbs{
    [](RichText* t) { repaintOf(static_cast<VisText*>(t)->vis); },
    [](RichText* t, const QRect&) { repaintOf(static_cast<VisText*>(t)->vis); },
};

bool opensToken(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || u == '@' || u == '#' || u == '!';
}

// The index after the token that starts at i, or i when none does. Wider
// than the parser's rules: a token taken too wide only moves the cut on.
int tokenEnd(const QString& text, int i)
{
    // A "<" without its ">" and code that is never closed count as plain text, so one stray sign
    // does not swallow the rest of the message.
    const int n = text.size();
    const QChar c = text[i];
    if (c == QLatin1Char('<') && i + 1 < n && opensToken(text[i + 1])) {
        const int close = text.indexOf(QLatin1Char('>'), i + 1);
        return close < 0 ? i : close + 1;
    }
    if (c != QLatin1Char('`'))
        return i;
    if (text.midRef(i, 3) == QLatin1String("```")) {
        const int close = text.indexOf(QLatin1String("```"), i + 3);
        if (close < 0)
            return i;
        // Backticks directly after the closing fence belong to it. In "```a````" the fence closes
        // at 4, end becomes 7 and then 8; the last backtick would otherwise be taken for the start
        // of inline code.
        int end = close + 3;
        while (end < n && text[end] == QLatin1Char('`'))
            ++end;
        return end;
    }
    // Inline code has to close on its own line, so a newline before the second backtick leaves the
    // first one as plain text.
    for (int j = i + 1; j < n; ++j) {
        if (text[j] == QLatin1Char('\n'))
            return i;
        if (text[j] == QLatin1Char('`'))
            return j + 1;
    }
    return i;
}

} // namespace

// Returns the first space or newline at or after minLength that lies outside a token, or the full
// length when there is none. For "go `a b` on" with minLength 4, the space at 2 comes too early,
// the code from 3 to 7 is skipped with its space, and the cut is 8.
int markupSafeCut(const QString& text, int minLength)
{
    const int n = text.size();
    int i = 0;
    while (i < n) {
        const int end = tokenEnd(text, i);
        if (end > i) {
            i = end;
            continue;
        }
        // Links, mentions and code are skipped whole; emoji and entities
        // hold no space, so a space outside them ends no markup.
        if (i >= minLength && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\n')))
            return i;
        ++i;
    }
    return n;
}

QString chanHeaderName(const Obs::Chan& chan)
{
    const QString& name = chan.displayName();
    return name.isEmpty() ? unknownUserName() : chanDisplayText(chan.type(), name);
}

// ---- Row visuals -----------------------------------------------------------------------

Vis::Vis(ListView* owner) : owner(owner)
{
    // The back pointers are set before the callbacks, which follow them to find the row.
    chan.vis = this;
    chan.setCallback(onChan);
    user.vis = this;
    user.setStyle(owner->userLineStyle);
    user.setCallbacks(&userLineCbs);
    text.vis = this;
    text.setStyle(owner->textStyle);
    text.setCallbacks(&richTextCbs);
    text.setMaxWidth(NoWrapWidth);
}

// Takes about twice the characters that fit the width, and at least twice the last cut, so
// repeated calls reach the full text in a few steps. With width 400 and 8 pixels per character the
// first call looks for a cut from 100 on; had it cut at 104, the next call would look from 208 on.
void Vis::setTextFor(int width)
{
    const int perChar = qMax(1, QFontMetrics(owner->font()).averageCharWidth());
    const int wanted = qMax(MinCut, qMax(2 * cutAt, 2 * width / perChar));
    cutAt = markupSafeCut(fullText, wanted);
    isCut = cutAt < fullText.size();
    text.setParams(RichTextParams{owner->world, isCut ? fullText.left(cutAt) : fullText, 0});
}

// ---- List view -------------------------------------------------------------------------

ListView::ListView(MsgPithsUniList* owner) : UniListView(owner), owner(owner)
{
    // An always visible bar keeps the viewport's width, which the text cuts depend on, from
    // changing as rows come and go.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const QFontMetrics fm(font());
    lineHeight = fm.height();
    hInset = lineHeight / 4;
    vInset = lineHeight / 4;
    gap = lineHeight / 5;
    boldFont = font();
    boldFont.setWeight(75);
    userLineStyle = UserLineStyle::create(layoutDirection(), font(), palette());
    textStyle = RichTextStyle::create(font(), font());
    textPalette = RichTextPalette::createFromQPalette(palette());
    textPaletteSel = RichTextPalette::createFromQPaletteAsSelected(palette());
    // Three lines, a gap after each and an inset above and below. With lineHeight and the author
    // line both 20, the insets are 5 and the gaps 4, which makes 20 + 40 + 12 + 10 = 82. textRect
    // counts on the same parts, so change both together.
    const int row = qMax(lineHeight, userLineStyle.textHeight()) + 2 * lineHeight + 3 * gap + 2 * vInset;
    setRowHeight(row);
    verticalScrollBar()->setSingleStep(row / 2);
    setSelectionMode(MultiSelection);
    _selectionPolicy = 1; // the current key stays
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ListView::onScrollValue);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &ListView::onScrollRange);
}

ListView::~ListView() = default;

QSize ListView::sizeHint() const
{
    return QSize(fontMetrics().averageCharWidth() * 70, _rowHeight * 9);
}

void ListView::setListData(SkWorld w, const QVector<MsgPith>& list)
{
    world = w;
    items = list;
    byKey.clear();
    keys.clear();
    keys.reserve(list.size());
    for (const MsgPith& m : list) {
        const Key key(m.chan(), m.ts());
        byKey.insert(key, m); // a later summary of the same key wins
        keys.append(key);
    }
    // Rows of kept keys show the new summaries too, and rows past the new
    // end are painted over.
    _visible.clear();
    _visibleIndex.clear();
    viewport()->update();
    // Comes last, because keys leaving the selection can cause selectionChanged, and its receivers
    // read world and byKey through singleSelection.
    listingChanged();
}

MsgPith ListView::singleSelection() const
{
    return _selection.size() == 1 ? byKey.value(*_selection.cbegin()) : MsgPith();
}

void ListView::setAnchored(bool anchor)
{
    if (anchor == anchored)
        return;
    anchored = anchor;
    const QScrollBar* bar = verticalScrollBar();
    // A list with nothing to scroll counts as being at the bottom, so it follows its end once rows
    // outgrow the view.
    atBottom = bar->value() == bar->maximum() || bar->minimum() == bar->maximum();
}

void ListView::onScrollValue(int value)
{
    if (!anchored)
        return;
    const QScrollBar* bar = verticalScrollBar();
    atBottom = value == bar->maximum() || bar->minimum() == bar->maximum();
}

void ListView::onScrollRange(int min, int max)
{
    // atBottom still tells where the list stood before the range changed. If value and maximum
    // were both 300 and the maximum is now 460, the value alone would look scrolled up; here it
    // moves on to 460.
    if (anchored && (atBottom || min == max))
        verticalScrollBar()->setValue(max);
}

// A callback that fires while mapItem is still filling its Vis finds it in no visible row and
// repaints nothing.
void ListView::repaintVis(const Vis* vis)
{
    for (int i = 0; i < _visible.size(); ++i) {
        if (_visible[i].second.get() == vis)
            viewport()->update(_rowRect(i));
    }
}

QRect ListView::textRect(const QRect& rowRect) const
{
    const int left = rowRect.left() + hInset;
    const int right = rowRect.right() - hInset;
    const int userTop = rowRect.top() + vInset + lineHeight + gap;
    // The bottom takes 1 off because QRect's corners are inclusive: the rectangle is exactly
    // lineHeight high.
    return QRect(QPoint(left, userTop + userLineStyle.textHeight() + gap),
        QPoint(right, userTop + userLineStyle.textHeight() + gap + lineHeight - 1));
}

// The pointer leads into keys itself, so it is good only until setListData next changes them.
void ListView::keysList(const Key** out, int* count)
{
    *out = keys.constData();
    *count = keys.size();
}

Util::RefCounted<Vis> ListView::mapItem(const Key& key)
{
    Util::RefCounted<Vis> vis(new Vis(this));
    vis->key = key;
    const auto it = byKey.constFind(key);
    // A key without a summary gets a Vis with no text, time or observed channel instead of a null
    // pointer, which paintItem would dereference.
    if (it == byKey.constEnd())
        return vis;
    const MsgPith& m = *it;
    // The type tells a channel, shown with "#", from a conversation.
    vis->chan.setParams(world, m.chan(), Obs::Chan::Type | Obs::Chan::Name);
    vis->user.setParams(world, m.author(), UserLineFeats::Flags(31));
    vis->user.runLayout();
    vis->fullText = m.text();
    // The viewport's width stands in for the row's, which is not passed here; paintText corrects a
    // cut that turns out too short.
    vis->setTextFor(textRect(viewport()->rect()).width());
    if (!m.ts().isNull()) {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(m.ts().secsSinceEpoch());
        const QLocale loc = QLocale::system();
        vis->timeText = loc.toString(at.time(), QLocale::ShortFormat) + QLatin1String("  ")
            + loc.toString(at.date(), QLocale::ShortFormat);
    }
    return vis;
}

void ListView::paintItem(QPainter* p, const QRegion&, const QRect& r, const Key& key,
    const Util::RefCounted<Vis>& visRef)
{
    Vis* vis = visRef.get();
    const QPalette& pal = palette();
    const bool selected = _selection.contains(key);
    if (selected) {
        p->fillRect(r, pal.brush(QPalette::Highlight));
    } else if (_hasCurrent && _currentKey == key && !_selection.isEmpty()) {
        // The current row gets an outline only when other rows are selected and it is not. The
        // outline stops one pixel short of the bottom, where the separator goes.
        MoxPaintUtils::fillBorderRect(p, r.adjusted(0, 0, 0, -1), QMargins(1, 1, 1, 1), pal.brush(QPalette::Highlight));
    }
    const int factor = pal.color(QPalette::Window).lightness() < 128 ? 114 : 107;
    p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), pal.color(QPalette::Base).darker(factor));

    const QRect box(QPoint(r.left() + hInset, r.top() + vInset), QPoint(r.right() - hInset, r.bottom()));
    paintHeader(p, box, vis, selected);

    const QPoint userAt(box.left(), box.top() + lineHeight + gap);
    // The list may have been resized since the last paint, so the width is compared here and the
    // layout is redone only when dirty.
    if (vis->user.maxWidth() != box.width())
        vis->user.setMaxWidth(box.width());
    if (vis->user.isLayoutDirty())
        vis->user.runLayout();
    vis->user.paint(p, selected ? UserLineState::Selected : UserLineState::Normal, userAt,
        QRect(userAt, QSize(box.width(), userLineStyle.textHeight())));

    paintText(p, textRect(r), vis, selected);
}

void ListView::paintHeader(QPainter* p, const QRect& box, Vis* vis, bool selected) const
{
    const QPalette& pal = palette();
    const QRect line(box.left(), box.top(), box.width(), lineHeight);
    const int flags = Qt::TextSingleLine | Qt::AlignTop | Qt::AlignLeft;
    p->setFont(boldFont);
    p->setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
    QRect drawn;
    p->drawText(line, flags, chanHeaderName(vis->chan), &drawn);
    if (vis->timeText.isEmpty())
        return;
    p->setFont(font());
    p->setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Disabled, QPalette::Text));
    // The time gets only what the channel name left of the line, so the two do not overlap.
    const QRect rest(QPoint(drawn.right() + 1, line.top()), line.bottomRight());
    p->drawText(rest, Qt::TextSingleLine | Qt::AlignTop | Qt::AlignRight, vis->timeText);
}

void ListView::paintText(QPainter* p, const QRect& rect, Vis* vis, bool selected) const
{
    if (vis->text.isLayoutDirty())
        vis->text.runLayout();
    // A cut that no longer overflows (the list grew wider) takes more text.
    while (vis->isCut && vis->text.size().width() <= rect.width()) {
        // Each round at least doubles the cut, so the loop ends either with a text that overflows
        // the row or with the whole text, where isCut is false.
        vis->setTextFor(rect.width());
        vis->text.runLayout();
    }
    const QSize size = vis->text.size();
    const bool wider = size.width() > rect.width();
    // Lines after the message's first one fall below the rectangle and are clipped away, as is an
    // overflow to the right.
    if (wider || size.height() > rect.height())
        p->setClipRect(rect, Qt::IntersectClip);
    vis->text.draw(p, rect.topLeft(), selected ? textPaletteSel : textPalette, rect);
    if (!wider)
        return;
    const QColor end = palette().color(selected ? QPalette::Highlight : QPalette::Base);
    QColor start = end;
    start.setAlpha(0);
    // Covers the last lineHeight pixels of the row's text: with right edge 399 and lineHeight 20,
    // columns 380 to 399. The colour runs from clear to the row's own background, so it has to
    // follow the selection.
    const QRect fade(rect.right() - lineHeight + 1, rect.top(), lineHeight, rect.height());
    QLinearGradient g(fade.topLeft(), fade.topRight());
    g.setColorAt(0, start);
    g.setColorAt(1, end);
    p->fillRect(fade, g);
}

} // namespace MsgPithsUniListImpl

// ---- The list widget -------------------------------------------------------------------

MsgPithsUniList::MsgPithsUniList(QWidget* parent) : QWidget(parent), m_view(new MsgPithsUniListImpl::ListView(this))
{
    auto* layout = new QStackedLayout(this);
    layout->addWidget(m_view);
    connect(m_view, &UniListViewBase::selectionChanged, this, &MsgPithsUniList::selectionChanged);
}

MsgPithsUniList::~MsgPithsUniList() = default;

SkWorld MsgPithsUniList::world() const
{
    return m_view->world;
}

QVector<MsgPith> MsgPithsUniList::items() const
{
    return m_view->items;
}

void MsgPithsUniList::setListData(SkWorld world, const QVector<MsgPith>& items)
{
    m_view->setListData(world, items);
}

MsgPith MsgPithsUniList::singleSelection() const
{
    return m_view->singleSelection();
}

bool MsgPithsUniList::anchorScrollToBottom() const
{
    return m_view->anchored;
}

void MsgPithsUniList::setAnchorScrollToBottom(bool anchor)
{
    m_view->setAnchored(anchor);
}

} // namespace Sk
