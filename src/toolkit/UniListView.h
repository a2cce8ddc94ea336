/*
 * Lays out, paints and selects rows of equal height over a key array that a subclass supplies. The
 * base holds the state that needs no key type and declares hooks for its event dispatch, which the
 * template implements for K and V. A listing change flows through the scroll bar fit, the pruning
 * of selected and current keys, and the rebuild of visible rows, with signals last. Clicks, drags
 * and arrow keys meet in _changeCurrentRow, while the space key goes to _modifySelection. Repaints
 * come from comparing old and new state, so _visible, _visibleIndex and _firstRowY must change
 * together.
 */
#pragma once

#include <QtCore/QHash>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QVarLengthArray>
#include <QtCore/QVector>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtGui/QRegion>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <cstdint>
#include <limits>

// The part of the list that does not depend on the key type: selection mode,
// row geometry, scrolling to rows, the scroll bar and the viewport's event
// dispatch. Owners can connect to any list through it without knowing K, V.
class UniListViewBase : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum SelectionMode : int32_t {
        NoSelection = 0,
        SingleSelection = 1,
        MultiSelection = 2,
    };
    Q_ENUM(SelectionMode)
    enum _RowSelOpType : int32_t {
        // With RowSelNone a step moves the current row without adding rows to the selection or
        // taking rows out of it.
        RowSelNone = 0,
        RowSelSelect = 1,
        RowSelDeselect = 2,
    };
    enum _ModSelectionOp : int32_t {
        ModSelSelect = 0,
        ModSelDeselect = 1,
        ModSelToggle = 2,
    };

    explicit UniListViewBase(QWidget* parent = nullptr);
    ~UniListViewBase() override;

    void setRowHeight(int h);

    // fraction 0 puts the row at the top edge, 1 at the bottom, 0.5 centres it.
    void ensureRowVisible(int row, double fraction);
    // Called after each arrow-key step with a row of the key list, not a position among the
    // visible rows.
    void ensureRowVisibleWithMinimumScrolling(int row);

    void updateScrollBar(int count);

    // Row index at viewport y; may exceed the key count; negative: no row.
    int rowAt(int y) const;

    // State, read by subclasses (paintItem draws selected and current rows
    // from it) and by owners acting on the chosen rows.
    SelectionMode _selectionMode = NoSelection;
    // With 1, listingChanged drops the current row once its key has left the list; with other
    // values the key stays current.
    int32_t _currentPolicy = 0;
    // With 1, listingChanged removes selected keys that have left the list; with other values they
    // stay selected although no row shows them.
    int32_t _selectionPolicy = 0;
    bool _hasCurrent = false;
    bool _hasAnchor = false;
    // Below 1 no rows are laid out, so the list stays empty until a height is set.
    int32_t _rowHeight = -1;
    // Row height used by the last rebuild. If it differs from _rowHeight, old row positions can't
    // be compared with new ones and remakeVisible repaints all rows.
    int32_t _laidRowHeight = -1;
    // Viewport y of the first visible row's top edge. A rebuild sets it to zero or less: at scroll
    // value 50 and row height 20 it is -10, as row 2 is half hidden.
    int32_t _firstRowY = 0;
    // Until listingChanged sets this, keyboard steps, setCurrentKey and clearCurrentAndSelection
    // do nothing.
    bool _listingKnown = false;
    // remakeVisible returns at once unless this is set, so whatever changes the layout has to set
    // it first.
    bool _visibleDirty = true;
    // Set by a press under the last row and used up by the next left or right release, so that
    // emptying the selection takes both halves of the click.
    bool _pressedBelowRows = false;
    // The op of the latest step. A drag repeats it, so a drag that began by deselecting a row goes
    // on deselecting.
    _RowSelOpType _lastRowOp = RowSelSelect;

Q_SIGNALS:
    // The signals live in this class because moc does not support Q_OBJECT in class templates;
    // UniListView emits them as inherited members.
    void currentChanged();
    void selectionChanged();

protected:
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

    // The index counts from the first visible row: callers pass positions in _visible, not rows of
    // the key list.
    QRect _rowRect(int index) const;

    // The key-typed side, called by the dispatch above.
    // Asks for the key list and rebuilds the visible rows (when marked dirty).
    virtual void _remakeVisibleRows() = 0;
    // As above, after fitting the scroll bar to the key count.
    virtual void _relayoutRows() = 0;
    virtual void _paintRows(const QRegion& region) = 0;
    virtual void _mousePress(QMouseEvent* event) = 0;
    virtual void _mouseRelease(QMouseEvent* event) = 0;
    virtual void _mouseMove(QMouseEvent* event) = 0;
    // Returns whether the menu event was handled; false also stands for a position without a row.
    virtual bool _contextMenu(QContextMenuEvent* event) = 0;
};

// Custom-painted list of fixed-height rows over keys the subclass owns and
// orders. Only rows that meet the viewport hold a visual V (a cheap shared
// handle), made by mapItem when the row comes into view and handed back to
// unmapItem when it leaves. Vertical scrolling blits the viewport.
template <typename K, typename V>
class UniListView : public UniListViewBase {
public:
    explicit UniListView(QWidget* parent = nullptr) : UniListViewBase(parent) {}
    // Rows still visible are not passed to unmapItem here, since the subclass part is already
    // destroyed by now. Their handles are released by V's own destructor.
    ~UniListView() override = default;

    // ---- configuration ----

    void setSelectionMode(SelectionMode mode)
    {
        if (mode == _selectionMode)
            return;
        _selectionMode = mode;
        // Before the first listing just the mode is stored, as there are no keys to look up.
        if (!_listingKnown)
            return;
        const K* keys;
        int count;
        _keys(&keys, &count);
        const int cur = _currentIndex(keys, count);
        // When the current key is missing from the list, cur is -1 and both cases below take the
        // clearing branch of _changeCurrentRow, which empties the selection and drops the current
        // row. Switching to MultiSelection leaves the state as it is.
        switch (mode) {
        case SingleSelection:
            _changeCurrentRow(cur, keys, count, true, false,
                _hasCurrent && _selection.contains(_currentKey) ? RowSelSelect : RowSelNone);
            break;
        case NoSelection:
            _changeCurrentRow(cur, keys, count, true, false, RowSelNone);
            break;
        default:
            break;
        }
    }

    // ---- key list and visuals ----

    // Must follow every change to the key list; the first call enables the view.
    void listingChanged()
    {
        _listingKnown = true;
        _visibleDirty = true;
        const K* keys;
        int count;
        _keys(&keys, &count);
        // Must come before remakeVisible, which reads the scroll bar's value: a shorter list can
        // lower that value and with it the first visible row.
        updateScrollBar(count);
        bool selChanged = false;
        bool curChanged = false;
        if (_selectionPolicy == 1 && !_selection.isEmpty()) {
            QRegion dirty;
            if (count > 0) {
                QVarLengthArray<K, 32> kept;
                for (int i = 0; i < count; ++i) {
                    if (_selection.contains(keys[i]))
                        kept.append(keys[i]);
                }
                // kept is a subset of the selection, so equal sizes mean that nothing was lost.
                // This counts on each key appearing once in the list.
                if (kept.size() != _selection.size()) {
                    QSet<K> next;
                    next.reserve(kept.size());
                    for (const K& k : kept)
                        next.insert(k);
                    // These rectangles use the old layout, because _visible is rebuilt further
                    // down. Rows that were not selected are included too, which costs some
                    // repainting but misses no row.
                    for (int i = 0; i < _visible.size(); ++i) {
                        if (!next.contains(_visible[i].first))
                            dirty += _rowRect(i);
                    }
                    _selection.swap(next);
                    selChanged = true;
                }
            } else {
                for (int i = 0; i < _visible.size(); ++i) {
                    if (_selection.contains(_visible[i].first))
                        dirty += _rowRect(i);
                }
                _selection.clear();
                selChanged = true;
            }
            if (!dirty.isEmpty())
                viewport()->update(dirty);
        }
        if (_currentPolicy == 1 && _hasCurrent && _indexOf(keys, count, _currentKey) < 0) {
            _hasCurrent = false;
            curChanged = true;
        }
        remakeVisible(keys, count);
        // Signals go out after the rebuild, so a slot that reads the selection, the current key or
        // the visible rows finds them all updated.
        if (selChanged)
            emit selectionChanged();
        if (curChanged)
            emit currentChanged();
    }

    // Repaints the visible rows of these keys without remapping them.
    void markKeysDirty(const K* keys, int n)
    {
        if (n <= 0)
            return;
        // Rectangles are gathered into one region for a single update; keys without a visible row
        // are skipped.
        QRegion dirty;
        for (int i = 0; i < n; ++i) {
            const int idx = _visibleIndex.value(keys[i], -1);
            if (idx >= 0)
                dirty += _rowRect(idx);
        }
        if (!dirty.isEmpty())
            viewport()->update(dirty);
    }
    void markKeyDirty(const K& key) { markKeysDirty(&key, 1); }

    // Const, so that a range-for over it does not detach into a deep copy.
    const QVector<QPair<K, V>> visibleItems() const { return _visible; }

    bool isKeyVisible(const K& key) const { return _visibleIndex.contains(key); }

    // Returns false for a key outside the viewport and then leaves *out untouched.
    bool itemVis(const K& key, V* out) const
    {
        const int idx = _visibleIndex.value(key, -1);
        if (idx < 0)
            return false;
        *out = _visible[idx].second;
        return true;
    }

    QRect visibleItemRect(const K& key) const
    {
        const int idx = _visibleIndex.value(key, -1);
        return idx < 0 ? QRect() : _rowRect(idx);
    }

    // ---- building blocks ----

    void remakeVisible(const K* keys, int count)
    {
        if (!_visibleDirty)
            return;
        // Cleared before mapItem and unmapItem run, so that if one of them marks the layout dirty
        // again, the request survives this rebuild.
        _visibleDirty = false;
        const int h = _rowHeight;
        const int W = viewport()->width();
        const int H = viewport()->height();
        const int v = verticalScrollBar()->value();
        const bool sameHeight = _laidRowHeight == h;
        QVector<QPair<K, V>> nextVisible;
        QHash<K, int> nextIndex;
        QRegion dirty;
        int y = 0;
        int firstY = 0;
        if (keys && count >= 1 && h >= 1) {
            int row = v / h;
            firstY = -(v % h);
            y = firstY;
            while (row < count && y < H) {
                const K& key = keys[row];
                const int old = _visibleIndex.value(key, -1);
                // _firstRowY still holds the old layout here, so a reused row is repainted just
                // when its place changed. With height 20 and _firstRowY -10, old position 3 stood
                // at y 50 and needs no paint if y is 50 again.
                if (old >= 0) {
                    nextVisible.append(qMakePair(key, _visible[old].second));
                    if (sameHeight && old * h + _firstRowY != y)
                        dirty += QRect(0, y, W, h);
                } else {
                    nextVisible.append(qMakePair(key, mapItem(key)));
                    if (sameHeight)
                        dirty += QRect(0, y, W, h);
                }
                // The hash holds one position per key, so a key listed twice would be found at its
                // later row. Keys are expected to be unique.
                nextIndex.insert(key, nextVisible.size() - 1);
                ++row;
                y += h;
            }
        }
        // Every map of a rebuild comes before its unmaps.
        for (const QPair<K, V>& e : qAsConst(_visible)) {
            if (!nextIndex.contains(e.first))
                unmapItem(e.first, e.second);
        }
        // Clears what old rows leave below the new end. If six rows of 20 from -10 ended at 110
        // and the new ones end at 50, the strip from 50 to 110 is repainted.
        if (sameHeight) {
            const int oldEnd = _laidRowHeight * _visible.size() + _firstRowY;
            if (y < oldEnd)
                dirty += QRect(0, y, W, oldEnd - y);
        } else {
            dirty += QRect(0, 0, W, y);
        }
        // The old geometry and index were needed up to here; now the four members are replaced
        // together so that _rowRect and the lookups agree again.
        _firstRowY = firstY;
        _laidRowHeight = h;
        _visible.swap(nextVisible);
        _visibleIndex.swap(nextIndex);
        if (!dirty.isEmpty())
            viewport()->update(dirty);
    }

    void paintItemsInRegion(const QRegion& region)
    {
        // Painting on a widget is allowed only during its paint event, so this must be reached
        // from the viewport's paint handling.
        QPainter painter(viewport());
        const int W = viewport()->width();
        int y = _firstRowY;
        for (const QPair<K, V>& e : qAsConst(_visible)) {
            const QRect rowRect(0, y, W, _rowHeight);
            if (region.intersects(rowRect)) {
                // Save and restore keep a pen, font or clip set by one paintItem from leaking into
                // the next row.
                painter.save();
                paintItem(&painter, region, rowRect, e.first, e.second);
                painter.restore();
            }
            // Advanced for skipped rows as well, since the position follows from the row's place
            // in _visible.
            y += _rowHeight;
        }
    }

    // ---- current row and selection ----

    void setCurrentKey(const K& key)
    {
        if (!_listingKnown)
            return;
        const K* keys;
        int count;
        _keys(&keys, &count);
        const int idx = _indexOf(keys, count, key);
        if (idx < 0)
            return;
        _changeCurrentRow(idx, keys, count, true, false, _selectionMode == NoSelection ? RowSelNone : RowSelSelect);
    }

    void clearCurrentAndSelection()
    {
        if (!_listingKnown)
            return;
        const K* keys;
        int count;
        _keys(&keys, &count);
        // Row -1 means no row: that branch drops the current key and, because clear is true, the
        // selection. The op is not applied there.
        _changeCurrentRow(-1, keys, count, true, false, RowSelDeselect);
    }

    QSet<K> selectedKeys() const { return _selection; }

protected:
    // Both outputs arrive preset to null and 0, so an override may leave them alone for an empty
    // list. The array must stay valid while the caller works through it: remakeVisible goes on
    // reading it after calls to mapItem.
    virtual void keysList(const K** keys, int* count) = 0;
    virtual void paintItem(QPainter* painter, const QRegion& exposed, const QRect& rowRect, const K& key,
        const V& vis) = 0;
    // Called for a key that comes into view without a visual from the previous layout, never for
    // one that merely moved.
    virtual V mapItem(const K& key) = 0;
    virtual void unmapItem(const K& key, const V& vis) = 0;
    // Gets the key press before the list does; returning true stops the list's own handling of
    // space and arrows.
    virtual bool itemKeyPressEvent(const K&, QKeyEvent*) { return false; }
    virtual bool itemContextMenuEvent(const K&, QContextMenuEvent*) { return false; }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (!_listingKnown) {
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
        if (_hasCurrent) {
            // Copied because the override may change the current key while it still holds the
            // reference.
            const K cur = _currentKey;
            if (itemKeyPressEvent(cur, event))
                return;
        }
        const bool ctrl = event->modifiers() & Qt::ControlModifier;
        const bool shift = event->modifiers() & Qt::ShiftModifier;
        switch (event->key()) {
        case Qt::Key_Space:
            if (_selectionMode == NoSelection || !_hasCurrent) {
                QAbstractScrollArea::keyPressEvent(event);
                return;
            }
            {
                const K cur = _currentKey;
                // Plain space selects the current row and ctrl+space toggles it. In
                // SingleSelection the other keys are dropped as well.
                _modifySelection(cur, _selectionMode == SingleSelection, ctrl ? ModSelToggle : ModSelSelect);
            }
            return;
        case Qt::Key_Down:
        case Qt::Key_Up:
            _tryMoveCurrent(ctrl, shift, event->key() == Qt::Key_Down);
            return;
        default:
            QAbstractScrollArea::keyPressEvent(event);
        }
    }

    // One row change: moves the current row and applies op to the range from
    // the anchor (when extending) to the row.
    void _changeCurrentRow(int row, const K* keys, int count, bool clear, bool extend, _RowSelOpType op)
    {
        // A step that does not extend, or that uses another op, ends the running extension: the
        // next extending step takes its anchor from the row current at that time.
        const _RowSelOpType oldOp = _lastRowOp;
        if (oldOp != op || !extend) {
            _hasAnchor = false;
            _lastRowOp = op;
        }
        QRegion dirty;
        bool flag = false;
        bool moving = false;
        if (row >= 0) {
            const K target = keys[row];
            // Repeating the same step on the same row changes nothing, which spares work while a
            // drag stays inside one row. A plain click with extension keys left over must go on,
            // so that it can reduce a range to the clicked row.
            if (_hasCurrent && oldOp == op && _currentKey == target && (extend || _extensionKeys.isEmpty()))
                return;
            // Records which visible rows are selected before the step. Entries have the same order
            // as _visible, so the index i below serves for _rowRect too.
            for (const QPair<K, V>& e : qAsConst(_visible))
                _selSnapshot.append(qMakePair(e.first, _selection.contains(e.first)));
            const bool hadCurrent = _hasCurrent;
            const K oldCurrent = _hasCurrent ? _currentKey : target;
            moving = !_hasCurrent || !(_currentKey == target);
            // The first moving step of an extension fixes the anchor at the row being left. With
            // row 3 current, a shift-click on row 6 covers 3 to 6, and a further one on row 1
            // covers 1 to 3.
            if (moving && extend && _hasCurrent && !_hasAnchor) {
                _anchorKey = _currentKey;
                _hasAnchor = true;
            }
            int anchorRow = row;
            if (_hasAnchor && count > 0) {
                // The anchor is kept as a key, so it is found again after the list is reordered.
                // If it has left the list, the range is just the target row.
                const int a = _indexOf(keys, count, _anchorKey);
                if (a >= 0)
                    anchorRow = a;
            }
            const int lo = std::min(anchorRow, row);
            const int hi = std::max(anchorRow, row);
            flag = _applyRange(keys, lo, hi, clear, extend, op);
            for (int i = 0; i < _selSnapshot.size(); ++i) {
                const K& k = _selSnapshot[i].first;
                // Repaints rows whose selected state flipped and, on a move, the rows that lose
                // and gain the current mark.
                if (_selection.contains(k) != _selSnapshot[i].second
                    || (moving && ((hadCurrent && k == oldCurrent) || k == target)))
                    dirty += _rowRect(i);
            }
            if (moving) {
                _currentKey = target;
                _hasCurrent = true;
            }
        } else {
            if (clear) {
                _extensionKeys.clear();
                _hasAnchor = false;
                if (!_selection.isEmpty()) {
                    // Collected before the clear below, which would leave nothing to tell selected
                    // rows by.
                    for (int i = 0; i < _visible.size(); ++i) {
                        if (_selection.contains(_visible[i].first))
                            dirty += _rowRect(i);
                    }
                    _selection.clear();
                    flag = true;
                }
            }
            if (_hasCurrent) {
                const int idx = _visibleIndex.value(_currentKey, -1);
                if (idx >= 0)
                    dirty += _rowRect(idx);
                _hasCurrent = false;
                moving = true;
            }
        }
        _selSnapshot.clear(); // keeps its capacity
        if (!dirty.isEmpty())
            viewport()->update(dirty);
        // Emitted last, when selection and current key are final, so slots may read both or start
        // another change.
        if (flag)
            emit selectionChanged();
        if (moving)
            emit currentChanged();
    }

    // One keyboard step up or down.
    void _tryMoveCurrent(bool ctrl, bool shift, bool down)
    {
        if (!_listingKnown)
            return;
        const K* keys;
        int count;
        _keys(&keys, &count);
        if (count <= 0)
            return;
        // Without a current row the first step goes to row 0, whichever arrow was pressed.
        int target = 0;
        if (_hasCurrent) {
            const int cur = _indexOf(keys, count, _currentKey);
            // If the current key is not in the list there is no neighbour to step to, and at
            // either end of the list the step is dropped rather than wrapped.
            if (cur < 0)
                return;
            target = cur + (down ? 1 : -1);
            if (target < 0 || target >= count)
                return;
        }
        bool clear = false;
        bool extend = false;
        _RowSelOpType op = RowSelNone;
        // Ctrl moves the current row alone, so that ctrl+space can then pick separate rows. Shift
        // stretches the selection from the anchor, and a plain arrow selects just the new row.
        if (_selectionMode == MultiSelection) {
            clear = !ctrl;
            extend = shift && !ctrl;
            op = ctrl ? RowSelNone : RowSelSelect;
        } else if (_selectionMode == SingleSelection) {
            clear = true;
            op = RowSelSelect;
        }
        _changeCurrentRow(target, keys, count, clear, extend, op);
        ensureRowVisibleWithMinimumScrolling(target);
        emit selectionChanged();
    }

    // Changes the selected state of one key; the current row stays.
    void _modifySelection(const K& key, bool single, _ModSelectionOp op)
    {
        const bool found = _selection.contains(key);
        const bool wanted = op == ModSelSelect ? true : op == ModSelDeselect ? false : !found;
        // In single mode an already selected key still goes on, because other keys may have to be
        // dropped.
        if (found == wanted && (!single || _selection.isEmpty()))
            return;
        for (const QPair<K, V>& e : qAsConst(_visible))
            _selSnapshot.append(qMakePair(e.first, _selection.contains(e.first)));
        _hasAnchor = false;
        _extensionKeys.clear();
        bool flag = found != wanted;
        // The key is taken out first so that the test below sees just the others. Selecting k in
        // single mode with {k} raises no flag, while with {k, m} the leftover m is cleared and the
        // change is reported.
        if (found)
            _selection.remove(key);
        if (single && !_selection.isEmpty()) {
            _selection.clear();
            flag = true;
        }
        if (wanted)
            _selection.insert(key);
        QRegion dirty;
        for (int i = 0; i < _selSnapshot.size(); ++i) {
            if (_selection.contains(_selSnapshot[i].first) != _selSnapshot[i].second)
                dirty += _rowRect(i);
        }
        _selSnapshot.clear();
        if (!dirty.isEmpty())
            viewport()->update(dirty);
        if (flag)
            emit selectionChanged();
    }

public:
    // State, read by subclasses (paintItem draws selected and current rows
    // from it) and by owners acting on the chosen rows.
    QVector<QPair<K, V>> _visible;
    // Maps a key to its position in _visible, not to its row in the key list.
    QHash<K, int> _visibleIndex;
    // May hold keys that are scrolled out of view.
    QSet<K> _selection;
    // Keys changed by the last extending step, kept so that the next one can undo it before
    // applying its own range.
    QSet<K> _extensionKeys;
    // Scratch space of a single selection change, empty between changes.
    QVector<QPair<K, bool>> _selSnapshot;
    // Meaningful only while _hasCurrent is true.
    K _currentKey{};
    // Meaningful only while _hasAnchor is true.
    K _anchorKey{};

protected:
    void _remakeVisibleRows() override
    {
        const K* keys;
        int count;
        _keys(&keys, &count);
        remakeVisible(keys, count);
    }

    void _relayoutRows() override
    {
        const K* keys;
        int count;
        _keys(&keys, &count);
        updateScrollBar(count);
        remakeVisible(keys, count);
    }

    void _paintRows(const QRegion& region) override { paintItemsInRegion(region); }

private:
    void _keys(const K** keys, int* count)
    {
        *keys = nullptr;
        *count = 0;
        keysList(keys, count);
        // Turns a null array or a count of zero or less into one form, null with 0, so callers
        // need to test just the count.
        if (!*keys || *count <= 0) {
            *keys = nullptr;
            *count = 0;
        }
    }

    // Scans the whole list, since _visibleIndex knows only rows in view.
    static int _indexOf(const K* keys, int count, const K& key)
    {
        for (int i = 0; i < count; ++i) {
            if (keys[i] == key)
                return i;
        }
        return -1;
    }

    // The row at viewport y, with the key list asked only when there is one;
    // negative: no row (the outputs are then an empty list).
    int _rowWithKeys(int y, const K** keys, int* count)
    {
        *keys = nullptr;
        *count = 0;
        const int row = rowAt(y);
        if (row >= 0)
            _keys(keys, count);
        return row;
    }

    int _currentIndex(const K* keys, int count) const { return _hasCurrent ? _indexOf(keys, count, _currentKey) : -1; }

    // Applies op over keys[lo..hi]; returns whether the selection-changed
    // flag is raised. Flags are computed on the state before the step.
    bool _applyRange(const K* keys, int lo, int hi, bool clear, bool extend, _RowSelOpType op)
    {
        if (!clear && op == RowSelNone)
            return false;
        QSet<K> range;
        range.reserve(hi - lo + 1);
        for (int i = lo; i <= hi; ++i)
            range.insert(keys[i]);
        auto extOutsideRange = [&] {
            for (const K& k : qAsConst(_extensionKeys)) {
                if (!range.contains(k))
                    return true;
            }
            return false;
        };
        auto someNotIn = [&](const QSet<K>& set) {
            for (const K& k : qAsConst(range)) {
                if (!set.contains(k))
                    return true;
            }
            return false;
        };
        bool flag = false;
        if (!clear && op == RowSelSelect) {
            // With extend, the keys added by the previous step are taken back before the new range
            // goes in. With row 3 selected, a range of 3 to 6 adds 4, 5 and 6; changing it to 1 to
            // 3 removes those and adds 1 and 2. Row 3 was selected beforehand, so it is never
            // recorded as added.
            flag = someNotIn(_selection) || (extend && (someNotIn(_extensionKeys) || extOutsideRange()));
            QSet<K> added;
            if (extend) {
                for (const K& k : qAsConst(_extensionKeys))
                    _selection.remove(k);
            }
            for (const K& k : qAsConst(range)) {
                if (!_selection.contains(k)) {
                    _selection.insert(k);
                    if (extend)
                        added.insert(k);
                }
            }
            _extensionKeys.swap(added);
        } else if (!clear && op == RowSelDeselect) {
            bool someSelected = false;
            for (const K& k : qAsConst(range))
                someSelected = someSelected || _selection.contains(k);
            // Mirror image of selecting: keys removed by the last extension return first. With
            // rows 2 to 5 selected, a ctrl-drag from 2 to 4 removes 2, 3 and 4; going back to row
            // 3 selects 4 again.
            flag = someSelected || (extend && extOutsideRange());
            QSet<K> removed;
            if (extend) {
                for (const K& k : qAsConst(_extensionKeys))
                    _selection.insert(k);
            }
            for (const K& k : qAsConst(range)) {
                if (_selection.remove(k) && extend)
                    removed.insert(k);
            }
            _extensionKeys.swap(removed);
        } else if (clear && op == RowSelNone) {
            flag = someNotIn(_extensionKeys);
            for (const K& k : qAsConst(range))
                _extensionKeys.remove(k);
        } else if (clear && op == RowSelSelect) {
            // Also when the selection's content changes: the extension-set
            // test alone misses keys selected outside the last extension.
            flag = someNotIn(_extensionKeys) || extOutsideRange() || _selection != range;
            _selection = range;
            if (extend)
                _extensionKeys.swap(range);
            else
                _extensionKeys.clear();
        } else if (clear && op == RowSelDeselect) {
            // Emptying a non-empty selection always counts as a change.
            flag = someNotIn(_extensionKeys) || !_selection.isEmpty();
            _selection.clear();
            _extensionKeys.clear();
        }
        return flag;
    }

    void _mousePress(QMouseEvent* event) override
    {
        const Qt::MouseButton button = event->button();
        if (button != Qt::LeftButton && button != Qt::RightButton)
            return;
        const K* keys;
        int count;
        const int row = _rowWithKeys(qRound(event->localPos().y()), &keys, &count);
        if (row < 0)
            return;
        // rowAt does not know the key count, so a row at or past it means the empty space under
        // the list.
        if (row >= count) {
            _pressedBelowRows = true;
            return;
        }
        const bool ctrl = event->modifiers() & Qt::ControlModifier;
        const bool shift = event->modifiers() & Qt::ShiftModifier;
        _RowSelOpType op = RowSelSelect;
        // Ctrl toggles through the choice of op, judged by the pressed row; a following drag
        // applies that choice to all rows it covers rather than toggling each.
        if (ctrl)
            op = _selection.contains(keys[row]) ? RowSelDeselect : RowSelSelect;
        bool clear = false;
        bool extend = false;
        switch (_selectionMode) {
        case MultiSelection:
            // A plain press replaces the selection, ctrl changes the pressed row alone, and shift
            // extends from the anchor while keeping other selected keys.
            clear = !shift && !ctrl;
            extend = shift;
            break;
        case SingleSelection:
            clear = true;
            break;
        case NoSelection:
            clear = true;
            op = RowSelNone;
            break;
        default:
            break;
        }
        _changeCurrentRow(row, keys, count, clear, extend, op);
        if (button == Qt::LeftButton)
            setAttribute(Qt::WA_MouseTracking, true); // marks a drag in progress
    }

    void _mouseRelease(QMouseEvent* event) override
    {
        const Qt::MouseButton button = event->button();
        if (button == Qt::LeftButton)
            setAttribute(Qt::WA_MouseTracking, false);
        // Other buttons must not use up a pending press below the rows.
        if (!_pressedBelowRows || (button != Qt::LeftButton && button != Qt::RightButton))
            return;
        const K* keys;
        int count;
        const int row = _rowWithKeys(qRound(event->localPos().y()), &keys, &count);
        // A release below the rows after a press below them empties the
        // selection and keeps the current row.
        if (row >= 0 && count > 0 && row >= count && (_listingKnown || _hasCurrent))
            _changeCurrentRow(_currentIndex(keys, count), keys, count, true, false, RowSelDeselect);
        _pressedBelowRows = false;
    }

    void _mouseMove(QMouseEvent* event) override
    {
        if (!testAttribute(Qt::WA_MouseTracking))
            return;
        const K* keys;
        int count;
        const int row = _rowWithKeys(qRound(event->localPos().y()), &keys, &count);
        if (row < 0 || row >= count)
            return;
        const bool multi = _selectionMode == MultiSelection;
        // In MultiSelection the drag extends from the pressed row; in the other modes each step
        // replaces the one before.
        _changeCurrentRow(row, keys, count, !multi, multi, _lastRowOp);
    }

    bool _contextMenu(QContextMenuEvent* event) override
    {
        if (_rowHeight < 1)
            return false;
        const K* keys;
        int count;
        const int row = _rowWithKeys(event->pos().y(), &keys, &count);
        if (row < 0 || row >= count)
            return false;
        // Copied because an override may open a menu, during which the key list can change and the
        // array go away.
        const K key = keys[row];
        return itemContextMenuEvent(key, event);
    }
};
