/*
 * Runs the jump popup: typed text goes to one matcher per provider, and the matchers answer
 * through signals whenever they have results. The answers are merged into a single list sorted by
 * score, whose first MaxRows entries own a row in the list view. Painting, mouse, keyboard and
 * activation start from a row number and look up its entry, then call that entry's matcher. The
 * view also tells matchers which of their items are on screen, and providers may come and go
 * through the manager while a popup exists.
 */
#include "shell/MoxJumpView.h"

#include "shell/MoxGo.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QShortcut>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <functional>

MoxJumpManager* MoxJump::g_moxJumpManager = nullptr;

namespace {
// Asking qt_metacast for the interface id gives a pointer already adjusted to the interface part
// of the object, which is why a static_cast from void* is enough. A null object, or one without
// the interface, gives null.
IMoxJumpProvider* providerOf(QObject* o)
{
    return o ? static_cast<IMoxJumpProvider*>(o->qt_metacast(IMoxJumpProvider_iid)) : nullptr;
}
}

IMoxJumpProvider::~IMoxJumpProvider() = default;

// Each vote adds its weight if For, its negative weight if Against, and nothing otherwise. The sum
// is scaled by ten so that small penalties order items with equal votes. For on votes 0 and 3 with
// a penalty of 7 gives 10 * 13 - 7 = 123; a single Against on vote 0 with a penalty of 3 gives
// -53. The subtraction is done unsigned, so it wraps instead of overflowing.
qint32 MoxJump::Score::sortKey() const
{
    static const qint32 forWeight[5] = {10, 5, 5, 3, 5};
    static const qint32 againstWeight[5] = {-5, -5, -5, -1, -5};
    qint32 sum = 0;
    for (int i = 0; i < 5; ++i) {
        const Vote v = vote(i);
        if (v == Vote::For)
            sum += forWeight[i];
        else if (v == Vote::Against)
            sum += againstWeight[i];
    }
    return qint32(quint32(10 * sum) - penalty);
}

MoxJump::Style MoxJump::Style::forWidget(QWidget* widget)
{
    Style s;
    s.widget = widget;
    if (widget) {
        s.palette = widget->palette();
        s.font = widget->font();
        s.layoutDirection = widget->layoutDirection();
    }
    // Must follow the font assignment, since the row height below is derived from these metrics: a
    // line spacing of 16 gives 16 + 1 + 1 = 18.
    s.fontMetrics = QFontMetrics(s.font);
    s.outerMargins = QMargins(1, 1, 1, 1);
    s.contentMargins = QMargins(5, 0, 2, 0);
    s.itemHeight = s.fontMetrics.lineSpacing() + s.outerMargins.top() + s.outerMargins.bottom();
    return s;
}

namespace {
const MoxJump::Style& defaultStyle()
{
    // Built on first use and not at load time, because fonts need the application object to exist.
    static const MoxJump::Style style;
    return style;
}
}

MoxJumpMatcher::MoxJumpMatcher(const MoxJump::MatcherCtorParams& params)
    : QObject(params.parent), m_context(params.context), m_style(params.style)
{
    qRegisterMetaType<MoxJump::Score>();
}

MoxJumpMatcher::~MoxJumpMatcher() = default;

// Does nothing by default; a matcher that follows live data overrides it to learn which of its
// items are on screen. An empty list means none are.
void MoxJumpMatcher::visibleItemsChanged(const QVarLengthArray<unsigned int, 32>&)
{
}

// The signal is private to this class, so subclasses report through here. The view applies the
// removals before the matches, so an item named in both lists ends up present.
void MoxJumpMatcher::updateMatches(const MoxJump::ItemList& itemsRemoved, const MoxJump::MatchList& matches)
{
    emit matchesUpdated(itemsRemoved, matches, QPrivateSignal());
}

// The subrect is relative to the row's top left corner, and a null one means the whole row.
void MoxJumpMatcher::invalidateItem(MoxJump::ItemId item, const QRect& subrect)
{
    emit itemDirtied(item, subrect, QPrivateSignal());
}

const MoxJump::Style& MoxJumpMatcher::jumpStyle() const
{
    return m_style ? *m_style : defaultStyle();
}

QWidget* MoxJumpMatcher::contextWidget() const
{
    return m_context.data();
}

// The context is tracked weakly, so once that widget is destroyed the location is empty.
MoxNavLoc MoxJumpMatcher::contextNavLoc() const
{
    return m_context ? MoxGo::navLocOf(m_context.data()) : MoxNavLoc();
}

QSize MoxJumpMatcher::defaultDecorationSize() const
{
    const MoxJump::Style& s = jumpStyle();
    // Undoes the margins that Style::forWidget added, so the icon is as tall as a line of text: 18
    // - 1 - 1 = 16.
    const int side = s.itemHeight - s.outerMargins.top() - s.outerMargins.bottom();
    return QSize(side, side);
}

QRect MoxJumpMatcher::decorationRect(const MoxJump::PaintOptions& options) const
{
    const MoxJump::Style& s = jumpStyle();
    // alignedRect mirrors AlignLeft, so in a right-to-left layout the icon sits at the right edge.
    return QStyle::alignedRect(s.layoutDirection, Qt::AlignLeft | Qt::AlignVCenter, defaultDecorationSize(),
        options.rect.marginsRemoved(s.outerMargins));
}

// What is left for text after both margins and the icon's square. In a left-to-right row 200 wide
// and 18 high at the origin, the outer margins leave x 1 to 198, the content margins 6 to 196, and
// a 16-pixel icon moves the left edge to 22.
QRect MoxJumpMatcher::contentsRect(const MoxJump::PaintOptions& options) const
{
    const MoxJump::Style& s = jumpStyle();
    QRect r = options.rect.marginsRemoved(s.outerMargins).marginsRemoved(s.contentMargins);
    const int side = defaultDecorationSize().width();
    if (s.layoutDirection == Qt::RightToLeft)
        r.setRight(r.right() - side);
    else
        r.setLeft(r.left() + side);
    return r;
}

void MoxJumpMatcher::drawBackground(QPainter* painter, const MoxJump::PaintOptions& options) const
{
    if (!options.selected)
        return;
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(jumpStyle().palette.brush(QPalette::Current, QPalette::Highlight));
    painter->drawRoundedRect(options.rect, 3, 3);
    painter->restore();
}

void MoxJumpMatcher::drawDecoration(QPainter* painter, const QPixmap& pixmap,
    const MoxJump::PaintOptions& options) const
{
    const QRect target = decorationRect(options);
    if (!options.selected) {
        painter->drawPixmap(target, pixmap);
        return;
    }
    // Round only the icon's outer corners, as the highlight is rounded.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QRect clip = target;
    // The clip reaches 3 pixels, the corner radius, past the icon's inner side. The rounding there
    // falls outside the pixmap, and the inner corners stay square.
    if (jumpStyle().layoutDirection == Qt::RightToLeft)
        clip.setLeft(clip.left() - 3);
    else
        clip.setRight(clip.right() + 3);
    QPainterPath path;
    path.addRoundedRect(clip, 3, 3);
    // ReplaceClip discards the painter's current clip, which the restore below brings back.
    painter->setClipPath(path, Qt::ReplaceClip);
    painter->drawPixmap(target, pixmap);
    painter->restore();
}

MoxJumpManager::MoxJumpManager(QObject* parent) : QObject(parent)
{
}

MoxJumpManager::~MoxJumpManager() = default;

void MoxJumpManager::addJumpProvider(QObject* provider)
{
    IMoxJumpProvider* p = providerOf(provider);
    if (!p)
        return;
    // Listed before the signal goes out, so a view built later finds the provider in the list
    // while live views hear of it by signal.
    providers.append(p);
    emit providerAdded(p);
}

// Call this while the provider is still whole. The interface is found through a virtual call,
// which no longer finds it once destruction has reached QObject, as in a destroyed() handler.
void MoxJumpManager::removeJumpProvider(QObject* provider)
{
    IMoxJumpProvider* p = providerOf(provider);
    if (!p)
        return;
    providers.removeOne(p);
    emit providerRemoved(p);
}

// ---------------------------------------------------------------------------

namespace MoxJumpViewImpl {
// One provider's matcher in one view. The connections are kept so that they can be cut before the
// matcher is deleted.
struct BoundMatcher {
    IMoxJumpProvider* provider = nullptr;
    MoxJumpMatcher* matcher = nullptr;
    QMetaObject::Connection matchesUpdated;
    QMetaObject::Connection itemDirtied;
};
}
Q_DECLARE_TYPEINFO(MoxJumpViewImpl::BoundMatcher, Q_MOVABLE_TYPE);

using MoxJumpViewImpl::MatchItem;
using MoxJumpViewImpl::MaxRows;

// A QObject so that it can be the receiver of connections, which end when it is deleted. It has no
// parent; the view's destructor deletes it.
class MoxJumpViewPriv : public QObject {
public:
    explicit MoxJumpViewPriv(MoxJumpView* q) : q(q) {}

    void addProvider(IMoxJumpProvider* provider);
    void removeProvider(IMoxJumpProvider* provider);
    void queryAll(const QString& text);
    void mergeMatches(MoxJumpMatcher* matcher, const MoxJump::ItemList& itemsRemoved, const MoxJump::MatchList& found);
    void deleteRow(int row);
    void repaintRow(int row);
    void select(int row);
    void clearSelection();
    void offsetSelection(int delta);
    void tryActivateSelection(bool newTab);
    void activateAndClose(bool newTab);
    bool trySetSelectionToEventPos(const QPointF& pos);
    void itemDirtied(MoxJumpMatcher* matcher, MoxJump::ItemId item, const QRect& subrect);
    void reportVisibleItems();
    void reportNoVisibleItems();
    void addKeys(const QList<QKeySequence>& keys, const std::function<void()>& action);

    MoxJumpView* q;
    QPointer<QWidget> context;
    QVector<MoxJumpViewImpl::BoundMatcher> bound;
    QLineEdit* input = nullptr;
    MoxJumpLitView* list = nullptr;
    // Matchers keep a pointer to this, so it must outlive them.
    MoxJump::Style style;
    // Keys given a shortcut so far.
    QVector<QKeySequence> ownKeys;
};

// Binds a new matcher to this view. It gets no query here: its first text comes with the next
// queryAll.
void MoxJumpViewPriv::addProvider(IMoxJumpProvider* provider)
{
    MoxJump::MatcherCtorParams params;
    params.parent = q;
    params.context = context.data();
    params.style = &style;
    MoxJumpMatcher* matcher = provider->createJumpMatcher(params);
    // A provider may decline by returning null, and is then not bound at all.
    if (!matcher)
        return;
    MoxJumpViewImpl::BoundMatcher b;
    b.provider = provider;
    b.matcher = matcher;
    b.matchesUpdated = QObject::connect(matcher, &MoxJumpMatcher::matchesUpdated, this,
        [this, matcher](const MoxJump::ItemList& removed, const MoxJump::MatchList& found) {
            mergeMatches(matcher, removed, found);
        });
    b.itemDirtied = QObject::connect(matcher, &MoxJumpMatcher::itemDirtied, this,
        [this, matcher](MoxJump::ItemId item, const QRect& subrect) { itemDirtied(matcher, item, subrect); });
    bound.append(b);
}

// Takes the matcher's entries out of the list while it is still alive, because rows call into it
// for painting. Only then is it unbound and deleted. A provider that was never bound is ignored.
void MoxJumpViewPriv::removeProvider(IMoxJumpProvider* provider)
{
    int i = 0;
    while (i < bound.size() && bound[i].provider != provider)
        ++i;
    if (i == bound.size())
        return;
    // A copy, since the entry in bound is removed before the matcher is deleted.
    const MoxJumpViewImpl::BoundMatcher b = bound[i];
    MoxJump::ItemList items;
    for (const MatchItem& e : qAsConst(list->matches)) {
        if (e.matcher == b.matcher)
            items.append(e.item);
    }
    mergeMatches(b.matcher, items, {});
    QObject::disconnect(b.matchesUpdated);
    QObject::disconnect(b.itemDirtied);
    bound.remove(i);
    delete b.matcher;
}

void MoxJumpViewPriv::queryAll(const QString& text)
{
    // By index: a matcher's answer may arrive while this loop runs.
    for (int i = 0; i < bound.size(); ++i)
        bound[i].matcher->setQueryString(text);
}

// Drops a row and the style made for it alone. Callers run it between beginEdit and endEdit, and
// reset or erase the entry that named the row.
void MoxJumpViewPriv::deleteRow(int row)
{
    if (list->selected == row)
        list->selected = -1;
    // Read before the row goes, as the row is what leads to its style.
    const int rowStyle = list->itemStyle(uint32_t(row));
    list->deleteItem(uint32_t(row));
    if (rowStyle >= 0)
        list->deleteStyle(uint32_t(rowStyle));
}

// Applies one matcher's changes to the shared list: removes entries, adds or rescores others,
// sorts everything, then brings the rows into line with the first MaxRows entries. All row changes
// sit in one beginEdit/endEdit pair, and repainting and scrolling wait until after it. Entries
// past the limit stay in the list without a row, so they can move up when better ones disappear.
void MoxJumpViewPriv::mergeMatches(MoxJumpMatcher* matcher, const MoxJump::ItemList& itemsRemoved,
    const MoxJump::MatchList& found)
{
    if (itemsRemoved.isEmpty() && found.isEmpty())
        return;
    QVector<MatchItem>& m = list->matches;
    const uint32_t root = list->rootItem();
    const int firstBefore = list->firstChild(root);
    // Noted before the edit, because deleting and reordering rows changes both the selection and
    // the first child.
    const bool wasOnFirst = firstBefore != -1 && list->selected == firstBefore;
    const int selectedBefore = list->selected;
    list->beginEdit();

    if (!itemsRemoved.isEmpty()) {
        const QSet<MoxJump::ItemId> gone(itemsRemoved.cbegin(), itemsRemoved.cend());
        // Gathers the doomed entries at the tail, so their rows can be deleted and the tail erased
        // in one go. Item ids are compared only within this matcher, as another may use the same
        // number.
        const auto cut = std::stable_partition(m.begin(), m.end(),
            [&](const MatchItem& e) { return e.matcher != matcher || !gone.contains(e.item); });
        for (auto it = cut; it != m.end(); ++it) {
            if (it->row != -1)
                deleteRow(it->row);
        }
        m.erase(cut, m.end());
    }

    if (!found.isEmpty()) {
        // Where this matcher's entries stand, so a re-reported item (even
        // twice in one list) updates its one entry.
        QHash<MoxJump::ItemId, int> at;
        for (int i = 0; i < m.size(); ++i) {
            if (m[i].matcher == matcher)
                at.insert(m[i].item, i);
        }
        for (const auto& f : found) {
            const qint32 key = f.second.sortKey();
            const auto it = at.constFind(f.first);
            if (it != at.cend()) {
                m[it.value()].sortKey = key;
            } else {
                // Must come before the append, while size() is still the index the new entry will
                // get.
                at.insert(f.first, m.size());
                m.append(MatchItem{matcher, f.first, key, -1});
            }
        }
    }
    // A stable sort keeps entries with equal keys in their previous order, so they don't swap
    // places on every update.
    std::stable_sort(m.begin(), m.end(), [](const MatchItem& a, const MatchItem& b) { return a.sortKey > b.sortKey; });

    // Rows for the first 50, moved in place; new rows only where none exists.
    const int shown = qMin(m.size(), MaxRows);
    // The cursor marks the next existing row not yet placed. With rows A B C and the wanted order
    // C A B, C is moved before A, then A and B each match the cursor and only advance it: one move
    // instead of three.
    int cursor = list->firstChild(root);
    for (int i = 0; i < shown; ++i) {
        MatchItem& e = m[i];
        if (e.row == -1) {
            e.row = int(list->createItem());
            list->setItemStyle(uint32_t(e.row), list->createStyle(e.matcher->itemHeight(e.item)));
        }
        if (cursor == e.row)
            cursor = list->nextSibling(uint32_t(cursor));
        else if (cursor == -1)
            list->appendChild(root, uint32_t(e.row));
        else
            list->insertBefore(uint32_t(cursor), uint32_t(e.row));
    }
    // An entry pushed past the limit gives up its row but keeps its place in the sorted list; -1
    // makes a later merge create a new row for it.
    for (int i = shown; i < m.size(); ++i) {
        if (m[i].row != -1) {
            deleteRow(m[i].row);
            m[i].row = -1;
        }
    }

    // A selection on the first row follows whatever comes first; a lower one
    // stays put. With none, the first row takes it.
    const int first = list->firstChild(root);
    // deleteRow sets the selection to -1 when it removes the selected row, so that case also ends
    // on the first row.
    if (first != -1 && (list->selected == -1 || wasOnFirst))
        list->selected = first;
    list->endEdit();
    if (list->selected != selectedBefore) {
        repaintRow(selectedBefore);
        repaintRow(list->selected);
    }
    if (list->selected != -1)
        list->ensureItemVisibleWithMinimumScrolling(uint32_t(list->selected));
}

void MoxJumpViewPriv::repaintRow(int row)
{
    if (row < 0)
        return;
    // A null rectangle means the row is not on screen, so there is nothing to repaint.
    const QRect r = list->rectForVisibleItem(uint32_t(row));
    if (!r.isNull())
        list->invalidate(r);
}

// Needs a real row: a negative number would turn into a huge item id in the scroll call. Use
// clearSelection to select nothing.
void MoxJumpViewPriv::select(int row)
{
    repaintRow(list->selected);
    list->selected = row;
    repaintRow(row);
    list->ensureItemVisibleWithMinimumScrolling(uint32_t(row));
}

void MoxJumpViewPriv::clearSelection()
{
    repaintRow(list->selected);
    list->selected = -1;
}

// Moves the selection by delta rows and stops at either end without wrapping. With three rows and
// the last selected, a delta of 1 asks for index 3, is held to 2 and changes nothing. With no
// selection, either direction picks the first row.
void MoxJumpViewPriv::offsetSelection(int delta)
{
    const QVector<MatchItem>& m = list->matches;
    if (m.size() < 2)
        return;
    const int rows = qMin(m.size(), MaxRows);
    const int pos = list->entryOfRow(list->selected);
    const int target = pos < 0 ? 0 : qBound(0, pos + delta, rows - 1);
    if (m[target].row == list->selected)
        return;
    select(m[target].row);
}

void MoxJumpViewPriv::tryActivateSelection(bool newTab)
{
    const int e = list->entryOfRow(list->selected);
    if (e < 0)
        return;
    // Copied, because activating an item may make a matcher report changes that reorder or shrink
    // the list.
    const MatchItem entry = list->matches[e];
    MoxJump::ActivationOpts options;
    options.newTab = newTab;
    entry.matcher->activated(entry.item, options);
}

// Activation comes first, since clearing the selection would lose the entry. With nothing selected
// the popup is still dismissed. Clearing the input from code doesn't emit textEdited, so no query
// is sent and the old matches stay.
void MoxJumpViewPriv::activateAndClose(bool newTab)
{
    tryActivateSelection(newTab);
    input->clear();
    clearSelection();
    emit q->dismissed();
}

// Returns false and leaves the selection alone when the point hits no row with an entry, which
// lets a release on blank space activate nothing.
bool MoxJumpViewPriv::trySetSelectionToEventPos(const QPointF& pos)
{
    const LitPath path = list->pathAtPoint(pos.toPoint());
    if (path.isEmpty())
        return false;
    const int row = int(path.last().item);
    if (list->entryOfRow(row) < 0)
        return false;
    select(row);
    return true;
}

void MoxJumpViewPriv::itemDirtied(MoxJumpMatcher* matcher, MoxJump::ItemId item, const QRect& subrect)
{
    const QVector<MatchItem>& m = list->matches;
    const int rows = qMin(m.size(), MaxRows);
    for (int i = 0; i < rows; ++i) {
        if (m[i].matcher != matcher || m[i].item != item)
            continue;
        const QRect r = list->rectForVisibleItem(uint32_t(m[i].row));
        if (r.isNull())
            return;
        // The clip to the row applies only to the subrect. For a row at (0, 36), a subrect at (1,
        // 1) is repainted at (1, 37).
        list->invalidate(subrect.isNull() ? r : subrect.translated(r.topLeft()) & r);
        return;
    }
}

void MoxJumpViewPriv::reportVisibleItems()
{
    // Matchers follow live data only while the popup is on screen.
    if (!list->isVisible())
        return;
    const QVector<LitVisibleItem> visible = list->visibleItems();
    QVarLengthArray<int, 64> entries;
    for (const LitVisibleItem& v : visible) {
        const int e = list->entryOfRow(int(v.item));
        if (e >= 0)
            entries.append(e);
    }
    for (int i = 0; i < bound.size(); ++i) {
        MoxJumpMatcher* matcher = bound[i].matcher;
        QVarLengthArray<unsigned int, 32> items;
        for (int e : entries) {
            // Each bound matcher gets a report with only its own items, possibly an empty one,
            // which tells it that its rows have scrolled away.
            if (list->matches[e].matcher == matcher)
                items.append(list->matches[e].item);
        }
        matcher->visibleItemsChanged(items);
    }
}

void MoxJumpViewPriv::reportNoVisibleItems()
{
    for (int i = 0; i < bound.size(); ++i)
        bound[i].matcher->visibleItemsChanged({});
}

void MoxJumpViewPriv::addKeys(const QList<QKeySequence>& keys, const std::function<void()>& action)
{
    for (const QKeySequence& key : keys) {
        // One shortcut per key: two on the same key would both go ambiguous.
        if (key.isEmpty() || ownKeys.contains(key))
            continue;
        // The first caller to claim a key keeps it; later calls with the same key are skipped.
        ownKeys.append(key);
        auto* shortcut = new QShortcut(key, q);
        // Window-wide, so the keys work while the focus is in the input field.
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, this, action);
    }
}

// ---------------------------------------------------------------------------

MoxJumpLitView::MoxJumpLitView(MoxJumpView* owner) : LitItemView(owner), owner(owner)
{
}

MoxJumpLitView::~MoxJumpLitView() = default;

// Maps a row number back to its place in the sorted list, or -1. The search covers only the first
// MaxRows entries, because no others own a row between merges.
int MoxJumpLitView::entryOfRow(int row) const
{
    if (row < 0)
        return -1;
    const int rows = qMin(matches.size(), MaxRows);
    for (int i = 0; i < rows; ++i) {
        if (matches[i].row == row)
            return i;
    }
    return -1;
}

void MoxJumpLitView::paintItem(QPainter* painter, uint32_t item, const QRect& band, const QRect&, const QRegion& region)
{
    const int e = entryOfRow(int(item));
    if (e < 0)
        return;
    const MatchItem& entry = matches[e];
    MoxJump::PaintOptions options;
    options.rect = band;
    options.selected = int(item) == selected;
    // Saved around the call so that a matcher's pen, font or clip doesn't carry over to the next
    // row.
    painter->save();
    entry.matcher->paintItem(painter, region, entry.item, options);
    painter->restore();
}

void MoxJumpLitView::visibleItemsChanged()
{
    owner->d->reportVisibleItems();
}

void MoxJumpLitView::showEvent(QShowEvent* event)
{
    LitItemView::showEvent(event);
    // Reports are dropped while the list is hidden, so the current rows are sent now.
    owner->d->reportVisibleItems();
}

void MoxJumpLitView::hideEvent(QHideEvent* event)
{
    LitItemView::hideEvent(event);
    owner->d->reportNoVisibleItems();
}

// A press only selects; activation waits for the release, so the user can still drag to another
// row.
void MoxJumpLitView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton)
        owner->d->trySetSelectionToEventPos(event->localPos());
}

void MoxJumpLitView::mouseMoveEvent(QMouseEvent* event)
{
    const Qt::MouseButtons held = event->buttons();
    // Dragging moves the selection only while no button other than left or middle is held; left
    // and right together do nothing.
    if (held && !(held & ~(Qt::LeftButton | Qt::MiddleButton)) && viewport()->rect().contains(event->pos()))
        owner->d->trySetSelectionToEventPos(event->localPos());
}

void MoxJumpLitView::mouseReleaseEvent(QMouseEvent* event)
{
    const bool left = event->button() == Qt::LeftButton;
    if (!left && event->button() != Qt::MiddleButton)
        return;
    // Releasing outside the viewport or on blank space activates nothing.
    if (!viewport()->rect().contains(event->pos()) || !owner->d->trySetSelectionToEventPos(event->localPos()))
        return;
    // A left click activates and dismisses the popup. A middle click opens in a new tab and leaves
    // the popup and its selection as they are, so several items can be opened in turn.
    if (left) {
        owner->d->activateAndClose(false);
    } else {
        owner->d->tryActivateSelection(true);
    }
}

// ---------------------------------------------------------------------------

MoxJumpView::MoxJumpView(QWidget* context, QWidget* parent) : QWidget(parent), d(new MoxJumpViewPriv(this))
{
    // The context and the style must be set before the providers are added below, as addProvider
    // hands both to each new matcher.
    d->context = context;
    d->input = new QLineEdit(this);
    d->list = new MoxJumpLitView(this);

    d->style = MoxJump::Style::forWidget(this);
    // Font and palette come from this widget, but rows are painted on the list's viewport, so the
    // style names that one.
    d->style.widget = d->list->viewport();

    d->list->verticalScrollBar()->setSingleStep(d->style.itemHeight);
    d->list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    // textEdited fires for the user's typing only, so text set from code sends no query.
    connect(d->input, &QLineEdit::textEdited, d, &MoxJumpViewPriv::queryAll);
    connect(d->input, &QLineEdit::returnPressed, d, [this] { d->activateAndClose(false); });
    d->addKeys({QKeySequence(Qt::Key_Up), QKeySequence(tr("Shift+Tab")), QKeySequence(tr("Ctrl+P")),
                   QKeySequence(tr("Ctrl+K"))},
        [this] { d->offsetSelection(-1); });
    d->addKeys({QKeySequence(Qt::Key_Down), QKeySequence(tr("Tab")), QKeySequence(tr("Ctrl+N")),
                   QKeySequence(tr("Ctrl+J"))},
        [this] { d->offsetSelection(1); });
    QList<QKeySequence> close{QKeySequence(Qt::Key_Escape)};
    // The platform's own Close keys may already include Ctrl+W; addKeys skips the repeat.
    close += QKeySequence::keyBindings(QKeySequence::Close);
    close += QKeySequence(tr("Ctrl+W"));
    // Dismissing by key activates nothing and leaves the typed text in place.
    d->addKeys(close, [this] { emit dismissed(); });
    d->addKeys({QKeySequence(tr("Alt+Return"))}, [this] { d->activateAndClose(true); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(d->input);
    layout->addWidget(d->list, 1);
    // Both this widget and the list pass focus on to the input, so typing still works after a
    // click on a row.
    setFocusProxy(d->input);
    d->list->setFocusProxy(d->input);

    // Providers already registered are added first and the signals connected afterwards, so none
    // is bound twice. Without a manager the popup has no matchers and stays empty.
    if (MoxJump::g_moxJumpManager) {
        for (IMoxJumpProvider* p : MoxJump::g_moxJumpManager->jumpProviders())
            d->addProvider(p);
        connect(MoxJump::g_moxJumpManager, &MoxJumpManager::providerAdded, d, &MoxJumpViewPriv::addProvider);
        connect(MoxJump::g_moxJumpManager, &MoxJumpManager::providerRemoved, d, &MoxJumpViewPriv::removeProvider);
    }
}

// Matchers are cut off and deleted first, since they point at the style that dies with the private
// object. Emptying bound then keeps any late visibility report from reaching them.
MoxJumpView::~MoxJumpView()
{
    for (const MoxJumpViewImpl::BoundMatcher& b : qAsConst(d->bound)) {
        QObject::disconnect(b.matchesUpdated);
        QObject::disconnect(b.itemDirtied);
        delete b.matcher;
    }
    d->bound.clear();
    // The list goes now: hiding this window later would report to it.
    delete d->list;
    d->list = nullptr;
    delete d;
}

void MoxJumpView::setFocusAndSelectAllInputText()
{
    d->input->setFocus(Qt::OtherFocusReason);
    d->input->selectAll();
}

// Asks again without an edit, for instance when the popup is reused and its data may have changed.
void MoxJumpView::getNewResultsWithCurrentInput()
{
    d->queryAll(d->input->text());
}

QLineEdit* MoxJumpView::input() const
{
    return d->input;
}

MoxJumpLitView* MoxJumpView::list() const
{
    return d->list;
}

const MoxJump::Style& MoxJumpView::jumpStyle() const
{
    return d->style;
}

// The matchers in the order they were bound. The view still owns them, and a pointer is good only
// until its provider is removed or the view is destroyed.
QVector<MoxJumpMatcher*> MoxJumpView::matchers() const
{
    QVector<MoxJumpMatcher*> out;
    for (const MoxJumpViewImpl::BoundMatcher& b : qAsConst(d->bound))
        out.append(b.matcher);
    return out;
}
