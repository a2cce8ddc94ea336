/*
 * Shows the enabled notifications as a scrolling column, each visual with a row of buttons below
 * it, and turns mouse and key input into dismissed and actionTriggered signals on the items. The
 * manager's signals add and remove entries in pairs, the full list, while visRects holds just the
 * entries in view. After a change updateScrollRange() must run before updateVisibleItems(), since
 * it refreshes the block heights the latter reads; the hover check comes last. Button rectangles
 * are worked out while painting and then used for hit tests. An entry leaves the list when the
 * manager reports it removed, not when its button is clicked.
 */
#include "shell/MoxNotifsView.h"

#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxToolButton.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QAction>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QShortcut>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <climits>

using namespace MoxNotifsViewImpl;

namespace {

QString trList(const char* text)
{
    return QCoreApplication::translate("Mox_Notifications_List", text);
}

constexpr Orvo::Type TabIconShape = 191;
constexpr Orvo::Type DismissAllShape = 7;
constexpr Orvo::Type DismissShape = 226;

// Button row geometry.
constexpr int RowPadTop = 2;
constexpr int RowPadBottom = 5;
constexpr int ButtonGap = 5;
constexpr int TextPad = 5;
constexpr qreal ButtonRadius = 2.0;
constexpr int CaretWidth = 2;
// "No button" in a row's numbering, where Dismiss is -1 and actions 0 and up.
constexpr int NoButton = INT_MIN;

bool hasRow(const MoxNotifItem* item)
{
    return item->isDismissable() || item->actionsCount() > 0;
}

// Dismiss, when offered, counts as one.
int buttonCount(const MoxNotifItem* item)
{
    return (item->isDismissable() ? 1 : 0) + item->actionsCount();
}

// Fits a wanted position to the buttons an item has: position 2 on an item with two buttons
// becomes 1. An item without buttons gives 0, so a result of 0 does not prove that a button
// exists.
int boundedCaretIndex(const MoxNotifItem* item, int preferred)
{
    const int buttons = buttonCount(item);
    return buttons == 0 ? 0 : std::min(preferred, buttons - 1);
}

// The row's number of the button a hit names (Dismiss -1), when it is one of item's.
int rowButtonOf(const HitResult& h, const MoxNotifItem* item)
{
    if (h.pair.item != item)
        return NoButton;
    if (h.kind == HitResult::Dismiss)
        return -1;
    if (h.kind == HitResult::Action)
        return h.actionIndex;
    return NoButton;
}

struct RowButton {
    QIcon icon;
    QString text;
    int b;
};

} // namespace

// Leaves out localPos, so moving about within one button or visual still counts as the same
// target.
bool HitResult::sameTarget(const HitResult& o) const
{
    if (kind != o.kind)
        return false;
    switch (kind) {
    case None:
        return true;
    case Visual:
    case Dismiss:
        return pair.item == o.pair.item;
    case Action:
        return pair.item == o.pair.item && actionIndex == o.actionIndex;
    default:
        return false;
    }
}

namespace MoxNotifsViewImpl {

// What the visuals of one tab see of it.
class ContainerIFace : public MoxNotifVisContainerInterface {
public:
    explicit ContainerIFace(MoxNotifsViewPriv* d) : d(d) {}
    void heightChanged(MoxNotifVis* vis) override;
    void rectDirtied(MoxNotifVis* vis, const QRect& rect) override;
    QWidget* containingWidget(const MoxNotifVis* vis) override;
    const MoxNotifVisStyle* style() const override { return &visStyle; }

    // Cleared by nobody: the private object that owns this container must outlive the visuals
    // using it.
    MoxNotifsViewPriv* d;
    MoxNotifVisStyle visStyle;
};

}

class MoxNotifsViewPriv {
public:
    // The container just stores the pointer here, so it does not matter that the other members are
    // not yet set up.
    explicit MoxNotifsViewPriv(MoxNotifsView* q) : q(q), container(this) {}

    MoxNotifsView* q;
    ContainerIFace container;
    // Full list in the order the items were enabled. The block stored with an entry is the height
    // of its visual plus button row, without the separator line below it.
    QVector<NotifVisPair> pairs;
    MoxNotifsScrollArea* scrollArea = nullptr;
    // Owns the visuals; Qt's widget passes over a widget's children would
    // otherwise walk every visual.
    QObject* visParent = nullptr;
    // Rebuilt on scrolling and relayout, in viewport coordinates. Pointers from tupleOf() and
    // tupleOfVis() go stale with the next rebuild.
    VisRects visRects;
    QTimer* relayoutTimer = nullptr;
    QAction* dismissAllAct = nullptr;
    QMenu* menu = nullptr;
    QVector<QAction*> menuBarActions;
    HitResult pressed;
    HitResult hover;
    QPoint lastMousePos;
    MoxNotifItem* caretItem = nullptr;
    // Position of caretItem in pairs; the two have to change together when entries are removed.
    int caretIndex = 0;
    // Counts the buttons from 0 with Dismiss included. When Dismiss is offered, 0 is Dismiss and 1
    // is action 0; otherwise 0 is action 0.
    int caretActionIndex = 0;
    // The position the user last chose. It survives a visit to an item with fewer buttons, where
    // the caret itself is limited.
    int preferredActionIndex = 0;
    int actionsHeight = 0;
    QIcon tabIcon;
    // Starts at -1 so that the first report signals even for an empty list.
    int badgeCount = -1;
    QSize lastViewportSize;
    bool mouseInside = false;
    // Set while new widths are handed out. Height changes in that time start no timer, since
    // viewportResized() finishes the layout itself.
    bool resizing = false;
    // A layout pass is owed. It is kept apart from the timer because a resize can settle the debt
    // before the timer fires.
    bool relayoutPending = false;
    // Button rectangles were dropped, so the hover has to be worked out again after the next paint
    // has set them.
    bool recheckHover = false;

    QWidget* viewport() const { return scrollArea->viewport(); }
    int rowHeight(const MoxNotifItem* item) const { return hasRow(item) ? actionsHeight : 0; }
    int blockHeight(const NotifVisPair& p) const { return std::max(0, p.vis->height()) + rowHeight(p.item); }

    int pairIndexOf(const MoxNotifItem* item) const
    {
        for (int i = 0; i < pairs.size(); ++i) {
            if (pairs[i].item == item)
                return i;
        }
        return -1;
    }

    VisRectTuple* tupleOf(const MoxNotifItem* item)
    {
        for (VisRectTuple& t : visRects) {
            if (t.pair.item == item)
                return &t;
        }
        return nullptr;
    }

    VisRectTuple* tupleOfVis(const MoxNotifVis* vis)
    {
        for (VisRectTuple& t : visRects) {
            if (t.pair.vis == vis)
                return &t;
        }
        return nullptr;
    }

    // The width makes the visual lay itself out and yield its first height while its height
    // reports are still held back. The block can be computed just after that, so the entry is
    // appended with 0 and filled in at the end.
    void addPair(MoxNotifItem* item)
    {
        MoxNotifVis* vis = item->createVis(MoxNotif::VisCtorParams(visParent, &container));
        pairs.append({item, vis, 0});
        vis->setWidthInContainer(viewport()->width());
        // From here on a visual whose height changes by itself is relaid out on the next turn.
        vis->setContainerReady(false);
        pairs.last().block = blockHeight(pairs.last());
    }

    void startRelayout()
    {
        if (!resizing && !relayoutTimer->isActive())
            relayoutTimer->start();
    }

    void updateScrollRange();
    void updateVisibleItems();
    void relayout();
    void reportBadge();
    void updateDismissAllEnabled();

    void paintViewport(QPaintEvent* event);
    void paintActions(QPainter* p, VisRectTuple& t, const QRegion& region, const QPalette& pal,
        Qt::LayoutDirection dir);

    HitResult hitTestAtPoint(const QPoint& pos);
    QRect buttonRect(const HitResult& h);
    void repaintButton(const HitResult& h);
    void mousePress(QMouseEvent* e);
    void mouseRelease(QMouseEvent* e);
    void mouseMove(QMouseEvent* e);
    void checkAndUpdateMouseOver();
    void viewportResized();

    QRect caretBarRect(const VisRectTuple& t) const;
    void repaintCaret();
    void repaintCaretButton();
    void setNewCaretItem(int index);
    void moveCaretVertically(int step);
    void moveCaretInRow(int step);
    void ensureItemVisible(MoxNotifItem* item);
    bool keyPress(QKeyEvent* e);

    void itemAdded(MoxNotifItem* item);
    void itemRemoved(MoxNotifItem* item);
    void itemActionsChanged(MoxNotifItem* item, bool wasDismissable, int previousCount);
};

// ---- Container

void ContainerIFace::heightChanged(MoxNotifVis*)
{
    // Several height changes in one turn share one relayout.
    if (d->relayoutPending)
        return;
    d->relayoutPending = true;
    d->startRelayout();
}

void ContainerIFace::rectDirtied(MoxNotifVis* vis, const QRect& rect)
{
    const VisRectTuple* t = d->tupleOfVis(vis);
    // Moves the rectangle from the visual's coordinates into the viewport's and clips it to the
    // visual's area. A visual out of view has no tuple, and its request is dropped.
    if (t)
        d->viewport()->update(rect.translated(t->visRect.topLeft()) & t->visRect);
}

QWidget* ContainerIFace::containingWidget(const MoxNotifVis*)
{
    return d->q;
}

// ---- Geometry

void MoxNotifsViewPriv::updateScrollRange()
{
    // Summed in 64 bits so that a very long list cannot overflow before the limit below. Blocks of
    // 40 and 60 make 102 with their separators; in a viewport 80 high the range is 0 to 22.
    qint64 content = 0;
    for (NotifVisPair& p : pairs) {
        p.block = blockHeight(p);
        content += p.block + 1;
    }
    const int h = viewport()->height();
    QScrollBar* bar = scrollArea->verticalScrollBar();
    bar->setPageStep(h);
    // A smaller range can pull the scroll value down, which calls scrollContentsBy() at once and
    // rebuilds the visible entries. The block heights must therefore be complete before this line.
    bar->setRange(0, int(std::min<qint64>(INT_MAX, std::max<qint64>(0, content - h))));
}

void MoxNotifsViewPriv::updateVisibleItems()
{
    const int s = scrollArea->verticalScrollBar()->value();
    const int w = viewport()->width();
    const int h = viewport()->height();
    VisRects fresh;
    int y = 0;
    int i = 0;
    const int n = pairs.size();
    const NotifVisPair* all = pairs.constData();
    for (; i < n; ++i) {
        const int block = all[i].block;
        // The separator sits at y + block and counts as part of the entry. With a first block of
        // 40, scroll value 40 still shows its separator and keeps it, while 41 starts with the
        // second entry.
        if (y + block >= s)
            break;
        y += block + 1;
    }
    for (; i < n; ++i) {
        const NotifVisPair& p = all[i];
        const int vh = std::max(0, p.vis->height());
        const int a = rowHeight(p.item);
        VisRectTuple t;
        t.pair = p;
        t.visRect = QRect(0, y - s, w, vh);
        if (a > 0)
            t.actionsRect = QRect(0, y - s + vh, w, a);
        fresh.append(t);
        y += vh + a + 1;
        // The next entry would begin at or below the lower edge.
        if (y >= s + h)
            break;
    }
    // Carry the painted button rectangles over by each visual's move, so
    // that buttons are hit before the next paint. Both arrays are in list order.
    int old = 0;
    for (VisRectTuple& t : fresh) {
        if (t.visRect.isEmpty())
            continue;
        int k = old;
        // The search goes on from the last match. An entry that has just scrolled in runs to the
        // end without moving old, so the entries after it can still be matched.
        while (k < visRects.size() && visRects[k].pair.item != t.pair.item)
            ++k;
        if (k == visRects.size())
            continue;
        old = k + 1;
        const VisRectTuple& o = visRects[k];
        if (o.pair.vis != t.pair.vis || o.visRect.isEmpty())
            continue;
        // Scrolling down by 30 gives a delta of -30 vertically, and the button rectangles move by
        // the same amount.
        const QPoint delta = t.visRect.topLeft() - o.visRect.topLeft();
        if (!o.dismissRect.isNull())
            t.dismissRect = o.dismissRect.translated(delta);
        for (const QRect& r : o.actionRects)
            t.actionRects.append(r.translated(delta));
    }
    visRects = fresh;
}

void MoxNotifsViewPriv::relayout()
{
    // A resize may have done the work already; it clears the flag but leaves the timer running.
    if (!relayoutPending)
        return;
    // Cleared before the work, so that a height change caused by it can ask for another pass.
    relayoutPending = false;
    updateScrollRange();
    updateVisibleItems();
    checkAndUpdateMouseOver();
    viewport()->update();
}

void MoxNotifsViewPriv::reportBadge()
{
    if (pairs.size() == badgeCount)
        return;
    badgeCount = pairs.size();
    emit q->tabDataChanged(MoxTabbedDataChangeFlag::Badge);
}

void MoxNotifsViewPriv::updateDismissAllEnabled()
{
    dismissAllAct->setEnabled(MoxNotif::g_moxNotifManager && MoxNotif::g_moxNotifManager->count() > 0);
}

// A new width lays out all visuals again; a new height alone, or a pass still owed, needs just the
// range and visible entries. When neither applies nothing is done.
void MoxNotifsViewPriv::viewportResized()
{
    const QSize size = viewport()->size();
    const bool widthChanged = size.width() != lastViewportSize.width();
    const bool heightChanged = size.height() != lastViewportSize.height();
    lastViewportSize = size;
    if (widthChanged) {
        viewport()->update();
        resizing = true;
        // Visuals may ask for repaints while they lay themselves out, and those are clipped to
        // visRect, so it gets the new width first. QRect's right edge is inclusive: left 0 and
        // width 300 give 299.
        for (VisRectTuple& t : visRects)
            t.visRect.setRight(t.visRect.left() + size.width() - 1);
        // Indexed: a visual's layout may unlist items.
        for (int i = 0; i < pairs.size(); ++i)
            pairs[i].vis->setWidthInContainer(size.width());
        resizing = false;
        // Height changes during the loop set this without starting the timer. Left set, it would
        // make heightChanged() return early from then on; the calls below cover what was owed.
        relayoutPending = false;
    } else if (heightChanged || relayoutPending) {
        relayoutPending = false;
    } else {
        return;
    }
    updateScrollRange();
    updateVisibleItems();
    checkAndUpdateMouseOver();
}

// ---- Painting

void MoxNotifsViewPriv::paintViewport(QPaintEvent* event)
{
    QPainter p(viewport());
    const QRegion& region = event->region();
    const QPalette pal = scrollArea->palette();
    const Qt::LayoutDirection dir = scrollArea->layoutDirection();
    for (VisRectTuple& t : visRects) {
        if (region.intersects(t.visRect)) {
            // Keeps pen, clip and transform changes made by one visual away from the drawing that
            // follows.
            p.save();
            t.pair.vis->paint(&p, t.visRect, region);
            p.restore();
        }
        if (!t.actionsRect.isEmpty() && region.intersects(t.actionsRect))
            paintActions(&p, t, region, pal, dir);
        // Drawn after the visual and the row, so that neither paints over the caret bar.
        if (t.pair.item == caretItem) {
            const QRect bar = caretBarRect(t);
            if (region.intersects(bar))
                p.fillRect(bar, pal.brush(QPalette::Highlight));
        }
        // QRect::bottom() is the last row inside the rectangle, so the separator goes one below
        // it, in the line the block sums add 1 for.
        const int bottom = t.actionsRect.isEmpty() ? t.visRect.bottom() : t.actionsRect.bottom();
        const QRect sep(0, bottom + 1, t.visRect.width(), 1);
        if (region.intersects(sep))
            p.fillRect(sep, pal.brush(QPalette::AlternateBase));
    }
    // Ended before the hover check, which may call into visuals. The check has to follow painting
    // because it needs the button rectangles just recorded.
    p.end();
    if (recheckHover)
        checkAndUpdateMouseOver();
}

// Lays out and draws in one pass. The rectangles are recorded even for buttons outside the region,
// because hit tests and later partial repaints rely on the full set.
void MoxNotifsViewPriv::paintActions(QPainter* p, VisRectTuple& t, const QRegion& region, const QPalette& pal,
    Qt::LayoutDirection dir)
{
    MoxNotifItem* item = t.pair.item;
    QVarLengthArray<RowButton, 4> buttons;
    if (item->isDismissable())
        buttons.append({MoxGuiIcons::qiconOfShape(DismissShape), trList("Dismiss"), -1});
    const QVector<MoxNotifAction> actions = item->actions();
    for (int i = 0; i < actions.size(); ++i)
        buttons.append({actions[i].icon(), actions[i].text(), i});

    int caretB = NoButton;
    if (item == caretItem)
        caretB = item->isDismissable() ? caretActionIndex - 1 : caretActionIndex;
    const int hoverB = rowButtonOf(hover, item);
    const int pressedB = rowButtonOf(pressed, item);

    const int top = t.actionsRect.top() + RowPadTop;
    // With a font height of 16 the row is 27 high, which leaves 20 for the buttons after 2 above
    // and 5 below.
    const int areaH = std::max(0, t.actionsRect.bottom() - RowPadBottom - top + 1);
    const bool rtl = dir == Qt::RightToLeft;
    // The next pixel to fill, 5 in from the leading edge; moves toward the trailing end.
    int cursor = rtl ? t.actionsRect.right() - ButtonGap : t.actionsRect.left() + ButtonGap;
    // Cuts a strip off at the cursor and moves on. Right to left, a cursor at 100 and a width of
    // 20 give pixels 81 to 100 and a new cursor of 80.
    auto take = [&](int width) {
        const QRect r = rtl ? QRect(cursor - width + 1, top, width, areaH) : QRect(cursor, top, width, areaH);
        cursor += rtl ? -width : width;
        return r;
    };
    const int textFlags = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter
        | Qt::TextSingleLine;
    // Far enough that any button text fits.
    constexpr int TextRoom = 1 << 20;

    t.dismissRect = QRect();
    t.actionRects.clear();
    p->setRenderHint(QPainter::Antialiasing, true);
    for (const RowButton& btn : buttons) {
        QColor bg = pal.color(QPalette::Button);
        QColor fg = pal.color(QPalette::Text);
        QIcon::Mode mode = QIcon::Normal;
        // The caret's button is highlighted, as is a pressed one while the pointer is over it. A
        // pressed button the pointer has left gets the darker base colour. Hover alone changes
        // nothing, which is why the hover code repaints pressed buttons only. NoButton equals no
        // button's number, so an unset state matches nothing.
        if (btn.b == caretB || (btn.b == hoverB && btn.b == pressedB)) {
            bg = pal.color(QPalette::Highlight);
            fg = pal.color(QPalette::HighlightedText);
            mode = QIcon::Selected;
        } else if (btn.b == pressedB) {
            bg = pal.color(QPalette::Base).darker(120);
        }

        // Left to right from 0, with a button height of 20 and a text 30 wide: the icon takes 5 to
        // 24, padding 25 to 29, the text 30 to 59 and padding 60 to 64. The next button starts at
        // 70 after the gap.
        QRect button;
        QRect iconBox;
        QRect textBox;
        if (!btn.icon.isNull()) {
            iconBox = take(areaH);
            button = iconBox;
        }
        if (!btn.text.isEmpty()) {
            button |= take(TextPad);
            const QRect room = rtl ? QRect(cursor - TextRoom + 1, top, TextRoom, areaH)
                                   : QRect(cursor, top, TextRoom, areaH);
            textBox = p->boundingRect(room, textFlags, btn.text);
            // The strip offered to the text is far wider than needed, so the cursor continues from
            // the measured text instead.
            cursor = rtl ? textBox.left() - 1 : textBox.right() + 1;
            button |= textBox;
            button |= take(TextPad);
        }
        if (region.intersects(button)) {
            p->setPen(Qt::NoPen);
            p->setBrush(bg);
            p->drawRoundedRect(button, ButtonRadius, ButtonRadius, Qt::AbsoluteSize);
        }
        if (!textBox.isEmpty() && region.intersects(textBox)) {
            p->setPen(fg);
            p->drawText(textBox.adjusted(0, 0, 0, -1), textFlags, btn.text);
        }
        if (!iconBox.isEmpty() && region.intersects(iconBox))
            btn.icon.paint(p, iconBox, Qt::AlignCenter, mode, QIcon::Off);
        // Actions are appended in order, so the index in actionRects is the action index that hit
        // tests return.
        if (btn.b == -1)
            t.dismissRect = button;
        else
            t.actionRects.append(button);
        cursor += rtl ? -ButtonGap : ButtonGap;
    }
    p->setRenderHint(QPainter::Antialiasing, false);
}

// ---- Pointer

HitResult MoxNotifsViewPriv::hitTestAtPoint(const QPoint& pos)
{
    HitResult h;
    for (const VisRectTuple& t : qAsConst(visRects)) {
        if (t.visRect.contains(pos)) {
            h.kind = HitResult::Visual;
            h.pair = t.pair;
            h.localPos = pos - t.visRect.topLeft();
            return h;
        }
        if (!t.actionsRect.contains(pos))
            continue;
        if (t.dismissRect.contains(pos)) {
            h.kind = HitResult::Dismiss;
            h.pair = t.pair;
            h.localPos = pos - t.dismissRect.topLeft();
            return h;
        }
        for (int i = 0; i < t.actionRects.size(); ++i) {
            if (t.actionRects[i].contains(pos)) {
                h.kind = HitResult::Action;
                h.pair = t.pair;
                h.localPos = pos - t.actionRects[i].topLeft();
                h.actionIndex = i;
                return h;
            }
        }
    }
    return h;
}

QRect MoxNotifsViewPriv::buttonRect(const HitResult& h)
{
    // Looks the item up again instead of keeping a rectangle in the hit, so a remembered button is
    // found where it is now. The result is empty when the item is out of view or the action is
    // gone.
    const VisRectTuple* t = h.isButton() ? tupleOf(h.pair.item) : nullptr;
    if (!t)
        return QRect();
    if (h.kind == HitResult::Dismiss)
        return t->dismissRect;
    return h.actionIndex >= 0 && h.actionIndex < t->actionRects.size() ? t->actionRects[h.actionIndex] : QRect();
}

void MoxNotifsViewPriv::repaintButton(const HitResult& h)
{
    const QRect r = buttonRect(h);
    if (!r.isEmpty())
        viewport()->update(r);
}

// A button reacts when released, so pressing just marks it. For a visual, pressed is set before
// the call, because the visual may cause its own removal and itemRemoved() must then be able to
// clear it.
void MoxNotifsViewPriv::mousePress(QMouseEvent* e)
{
    const HitResult h = hitTestAtPoint(e->pos());
    if (h.isButton()) {
        pressed = h;
        repaintButton(h);
    } else if (h.kind == HitResult::Visual) {
        pressed = h;
        h.pair.vis->mouseButtonPress(h.localPos, e);
    }
}

void MoxNotifsViewPriv::mouseRelease(QMouseEvent* e)
{
    // Handlers may list, unlist or delete items: nothing is used after they run.
    const HitResult was = pressed;
    switch (was.kind) {
    case HitResult::Action: {
        pressed = HitResult();
        repaintButton(was);
        MoxNotifItem* item = was.pair.item;
        // The button fires when the pointer is still over the one that was pressed. The count is
        // checked again because the item's actions may have become fewer since the press.
        if (hover.sameTarget(was) && was.actionIndex < item->actionsCount())
            emit item->actionTriggered(was.actionIndex, q);
        break;
    }
    case HitResult::Dismiss: {
        pressed = HitResult();
        repaintButton(was);
        MoxNotifItem* item = was.pair.item;
        if (hover.sameTarget(was) && item->isDismissable())
            emit item->dismissed();
        break;
    }
    case HitResult::Visual: {
        const HitResult h = hitTestAtPoint(e->pos());
        pressed = HitResult();
        if (h.kind == HitResult::Visual && h.pair.item == was.pair.item && h.pair.vis == was.pair.vis)
            was.pair.vis->mouseButtonRelease(h.localPos, e);
        else
            was.pair.vis->mouseButtonRelease(QPoint(-1, -1), e);
        break;
    }
    default:
        break;
    }
}

void MoxNotifsViewPriv::mouseMove(QMouseEvent* e)
{
    lastMousePos = e->pos();
    // While a button is held, moves arrive from outside the viewport too. Setting this first lets
    // such a move clear the hover; the last line then records where the pointer really is, so
    // later layout passes do not track one outside.
    mouseInside = true;
    checkAndUpdateMouseOver();
    mouseInside = viewport()->rect().contains(lastMousePos);
}

// Called after moves, scrolling and layout, since content can shift under a resting pointer. A
// visual that loses the pointer is told with (-1, -1), and one that keeps it hears just about
// changed positions.
void MoxNotifsViewPriv::checkAndUpdateMouseOver()
{
    recheckHover = false;
    if (!mouseInside)
        return;
    HitResult h = hitTestAtPoint(lastMousePos);
    const HitResult old = hover;
    if (old.kind == HitResult::Visual) {
        if (h.kind == HitResult::Visual && h.pair.item == old.pair.item) {
            hover = h;
            if (h.localPos != old.localPos)
                h.pair.vis->mouseMove(h.localPos);
            return;
        }
        // Cleared before the call, so that a nested check started by the visual does not report
        // the leave a second time.
        hover = HitResult();
        old.pair.vis->mouseMove(QPoint(-1, -1));
        // The visual may have changed the list meanwhile.
        h = hitTestAtPoint(lastMousePos);
    } else if (old.isButton()) {
        if (h.sameTarget(old)) {
            hover = h;
            return;
        }
        // Only a pressed button looks different with and without the pointer.
        if (pressed.sameTarget(old))
            repaintButton(old);
    }
    hover = h;
    if (h.isButton() && pressed.sameTarget(h))
        repaintButton(h);
    else if (h.kind == HitResult::Visual)
        h.pair.vis->mouseMove(h.localPos);
}

// ---- Caret and keys

QRect MoxNotifsViewPriv::caretBarRect(const VisRectTuple& t) const
{
    const int bottom = t.actionsRect.isEmpty() ? t.visRect.bottom() : t.actionsRect.bottom();
    return QRect(t.visRect.left(), t.visRect.top(), CaretWidth, bottom - t.visRect.top() + 1);
}

void MoxNotifsViewPriv::repaintCaret()
{
    if (!caretItem)
        return;
    if (const VisRectTuple* t = tupleOf(caretItem))
        viewport()->update(caretBarRect(*t));
}

void MoxNotifsViewPriv::repaintCaretButton()
{
    if (!caretItem)
        return;
    HitResult h;
    // Builds a hit for the button under the caret. For an item without buttons it names action 0,
    // which has no rectangle, so nothing is repainted.
    h.pair.item = caretItem;
    if (caretItem->isDismissable() && caretActionIndex == 0) {
        h.kind = HitResult::Dismiss;
    } else {
        h.kind = HitResult::Action;
        h.actionIndex = caretItem->isDismissable() ? caretActionIndex - 1 : caretActionIndex;
    }
    repaintButton(h);
}

// The index must be within pairs. This repaints the new place alone; a caller that moves the caret
// repaints the old one first, while caretItem still names it.
void MoxNotifsViewPriv::setNewCaretItem(int index)
{
    MoxNotifItem* item = pairs[index].item;
    caretIndex = index;
    if (item == caretItem)
        return;
    caretItem = item;
    caretActionIndex = boundedCaretIndex(item, preferredActionIndex);
    repaintCaret();
    repaintCaretButton();
}

void MoxNotifsViewPriv::moveCaretVertically(int step)
{
    if (pairs.isEmpty())
        return;
    // The first key press puts the caret on the top entry whatever the direction. At either end of
    // the list the caret stays but is still scrolled into view.
    if (!caretItem) {
        setNewCaretItem(0);
    } else {
        const int to = caretIndex + step;
        if (to >= 0 && to < pairs.size()) {
            repaintCaret();
            repaintCaretButton();
            setNewCaretItem(to);
        }
    }
    ensureItemVisible(caretItem);
}

// Left lowers and Right raises the position whatever the layout direction.
void MoxNotifsViewPriv::moveCaretInRow(int step)
{
    if (pairs.isEmpty())
        return;
    if (!caretItem) {
        setNewCaretItem(0);
        ensureItemVisible(caretItem);
        return;
    }
    const int buttons = buttonCount(caretItem);
    if (buttons == 0 || (step < 0 && caretActionIndex < 1))
        return;
    // Stops at the last button without wrapping round.
    const int pos = std::min(caretActionIndex + step, buttons - 1);
    // Remembered even when the position does not change, and used when the caret moves to another
    // item.
    preferredActionIndex = pos;
    if (pos != caretActionIndex) {
        repaintCaretButton();
        caretActionIndex = pos;
        repaintCaretButton();
    }
    ensureItemVisible(caretItem);
}

void MoxNotifsViewPriv::ensureItemVisible(MoxNotifItem* item)
{
    if (!item)
        return;
    QScrollBar* bar = scrollArea->verticalScrollBar();
    const int s = bar->value();
    const int h = viewport()->height();
    if (const VisRectTuple* t = tupleOf(item)) {
        // For an entry in view, positions are relative to the viewport. One that fills it is left
        // alone, as no scrolling would show more of it.
        const QRect r = t->visRect.united(t->actionsRect);
        if (r.top() <= 0 && r.bottom() >= h - 2)
            return;
        if (r.top() < 0)
            bar->setValue(s + r.top());
        else if (r.bottom() + 2 > h)
            bar->setValue(s + r.bottom() + 2 - h);
        return;
    }
    // An entry out of view has no rectangle, so its place comes from adding up the stored blocks.
    // One above is aligned at its top, one below at its end.
    int y0 = 0;
    for (const NotifVisPair& p : qAsConst(pairs)) {
        const int block = p.block;
        if (p.item == item) {
            const int e = y0 + block + 1;
            if (y0 <= s && e >= s + h)
                return;
            if (y0 >= s) {
                if (e > s + h)
                    bar->setValue(e - h);
            } else {
                bar->setValue(y0);
            }
            return;
        }
        y0 += block + 1;
    }
}

// Returns true when the key is used up, otherwise the event goes on to QWidget. Nothing is read
// from the item after a signal, because its handler may delete it.
bool MoxNotifsViewPriv::keyPress(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: {
        if (!caretItem || caretActionIndex < 0)
            return false;
        MoxNotifItem* item = caretItem;
        const int b = item->isDismissable() ? caretActionIndex - 1 : caretActionIndex;
        if (b == -1) {
            // Stored before the signal: if the handler removes the item, itemRemoved() uses it to
            // place the caret on the neighbour, so repeated presses keep to the same position.
            preferredActionIndex = caretActionIndex;
            emit item->dismissed();
        } else if (b < item->actionsCount()) {
            preferredActionIndex = caretActionIndex;
            emit item->actionTriggered(b, q);
        }
        return true;
    }
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (!caretItem || !caretItem->isDismissable())
            return false;
        emit caretItem->dismissed();
        return true;
    case Qt::Key_H:
    case Qt::Key_J:
    case Qt::Key_K:
    case Qt::Key_L:
        // With a modifier held the letter is left to others. H and L go left and right, J and K
        // down and up.
        if (e->modifiers() != Qt::NoModifier)
            return false;
        if (e->key() == Qt::Key_H || e->key() == Qt::Key_L)
            moveCaretInRow(e->key() == Qt::Key_H ? -1 : 1);
        else
            moveCaretVertically(e->key() == Qt::Key_K ? -1 : 1);
        return true;
    default:
        return false;
    }
}

// ---- Listing

void MoxNotifsViewPriv::itemAdded(MoxNotifItem* item)
{
    // The visual is created at once, but its place in the list waits for the relayout timer, so
    // items added in one turn are laid out together.
    addPair(item);
    relayoutPending = true;
    startRelayout();
    reportBadge();
    dismissAllAct->setEnabled(true);
}

// The item may be in the middle of its destructor, so its pointer is compared but nothing is
// called on it. The pressed, hover and visible records go first, because the calls at the end
// would otherwise reach the item or its visual through them.
void MoxNotifsViewPriv::itemRemoved(MoxNotifItem* item)
{
    if (pressed.pair.item == item)
        pressed = HitResult();
    if (hover.pair.item == item)
        hover = HitResult();
    for (int i = 0; i < visRects.size(); ++i) {
        if (visRects[i].pair.item == item) {
            visRects.remove(i);
            break;
        }
    }
    const int r = pairIndexOf(item);
    if (r >= 0) {
        // It may be painting or handling an event further up the stack.
        pairs[r].vis->deleteLater();
        pairs.remove(r);
        if (caretItem) {
            // Removing entry 1 with the caret at 3 makes the index 2, still on the same item.
            // Removing the caret's own entry moves the caret to the one that slides into its
            // place, or to the new last one.
            if (r < caretIndex) {
                --caretIndex;
            } else if (r == caretIndex) {
                if (pairs.isEmpty()) {
                    caretItem = nullptr;
                    caretIndex = 0;
                    caretActionIndex = 0;
                } else {
                    caretIndex = std::min(r, pairs.size() - 1);
                    caretItem = pairs[caretIndex].item;
                    caretActionIndex = boundedCaretIndex(caretItem, preferredActionIndex);
                }
            }
        }
    }
    updateScrollRange();
    updateVisibleItems();
    checkAndUpdateMouseOver();
    viewport()->update();
    reportBadge();
    updateDismissAllEnabled();
}

void MoxNotifsViewPriv::itemActionsChanged(MoxNotifItem* item, bool wasDismissable, int previousCount)
{
    const bool hadRow = previousCount > 0 || wasDismissable;
    const bool hasRowNow = hasRow(item);
    // A row that appears or vanishes changes the entry's height and needs a relayout. If the row
    // stays, a repaint is enough.
    if (hadRow != hasRowNow) {
        const int i = pairIndexOf(item);
        if (i >= 0)
            pairs[i].block = blockHeight(pairs[i]);
        relayoutPending = true;
        startRelayout();
    }
    if (hadRow) {
        if (VisRectTuple* t = tupleOf(item)) {
            // The old rectangles must not be hit any more: their indexes may now belong to other
            // actions. The next paint records new ones.
            t->dismissRect = QRect();
            t->actionRects.clear();
            if (hasRowNow)
                viewport()->update(t->actionsRect);
        }
    }
    // Forgetting a pressed button means that a release after the change triggers nothing, even if
    // another action now lies under the pointer.
    for (HitResult* h : {&pressed, &hover}) {
        if (h->isButton() && h->pair.item == item) {
            *h = HitResult();
            if (hasRowNow)
                recheckHover = true;
        }
    }
    if (item == caretItem)
        caretActionIndex = boundedCaretIndex(item, preferredActionIndex);
}

// ---- Scroll area

MoxNotifsScrollArea::MoxNotifsScrollArea(MoxNotifsView* view) : QAbstractScrollArea(view), m_view(view)
{
    setFrameShape(QFrame::NoFrame);
    // Without tracking, Qt sends moves just while a mouse button is held, and hovering would go
    // unnoticed.
    viewport()->setMouseTracking(true);
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setSingleStep(QFontMetrics(view->font()).height());
}

bool MoxNotifsScrollArea::viewportEvent(QEvent* event)
{
    MoxNotifsViewPriv* d = m_view->d;
    // Null while the view is being built and again while it is torn down; events in those phases
    // get the base handling alone.
    if (d) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        // Qt delivers the second press of a quick pair as a double click, so it has to count as a
        // press for fast repeated clicks to work.
        case QEvent::MouseButtonDblClick:
            d->mousePress(static_cast<QMouseEvent*>(event));
            break;
        case QEvent::MouseButtonRelease:
            d->mouseRelease(static_cast<QMouseEvent*>(event));
            break;
        case QEvent::MouseMove:
            d->mouseMove(static_cast<QMouseEvent*>(event));
            break;
        case QEvent::Paint:
            d->paintViewport(static_cast<QPaintEvent*>(event));
            break;
        case QEvent::Resize:
            d->viewportResized();
            break;
        default:
            break;
        }
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void MoxNotifsScrollArea::scrollContentsBy(int dx, int dy)
{
    // Moves the pixels already drawn, so that just the exposed strip needs painting. The paint
    // comes later, after the rectangles below match the new position.
    viewport()->scroll(dx, dy);
    MoxNotifsViewPriv* d = m_view->d;
    if (dy != 0 && d) {
        d->updateVisibleItems();
        d->checkAndUpdateMouseOver();
    }
}

// ---- View

MoxNotifsView::MoxNotifsView(QWidget* parent) : QWidget(parent), d(nullptr)
{
    auto* priv = new MoxNotifsViewPriv(this);
    // Needed before the first visual is created, since visuals read this style through the
    // container.
    MoxNotif::initStyleFromWidget(&priv->container.visStyle, this);
    // A font height of 15 is rounded up to 16, which makes the row 27 high.
    priv->actionsHeight = ((QFontMetrics(font()).height() + 1) / 2) * 2 + 11;
    priv->tabIcon = MoxGuiIcons::qiconOfShape(TabIconShape);
    priv->scrollArea = new MoxNotifsScrollArea(this);
    priv->visParent = new QObject(this);
    priv->visParent->setObjectName(QStringLiteral("notifVisuals"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(priv->scrollArea, 1);
    priv->relayoutTimer = new QTimer(this);
    priv->relayoutTimer->setObjectName(QStringLiteral("notifsRelayout"));
    priv->relayoutTimer->setSingleShot(true);
    // Fires on the next turn of the event loop, after the current handlers are done.
    priv->relayoutTimer->setInterval(0);
    priv->dismissAllAct = new QAction(MoxGuiIcons::qiconOfShape(DismissAllShape), trList("Dismiss All"), this);
    priv->dismissAllAct->setIconVisibleInMenu(false);
    priv->menu = new QMenu(trList("Notification"), this);
    priv->menu->addAction(priv->dismissAllAct);
    priv->menuBarActions.append(priv->menu->menuAction());
    priv->lastViewportSize = priv->viewport()->size();
    // Assigned when the members the event handlers use are in place.
    d = priv;

    // Shortcuts have window context by default, so these keys work while the focus is elsewhere in
    // the same window, unlike the keys in keyPress().
    auto shortcut = [this](Qt::Key key) { return new QShortcut(QKeySequence(key), this); };
    connect(shortcut(Qt::Key_Up), &QShortcut::activated, this, [this] { d->moveCaretVertically(-1); });
    connect(shortcut(Qt::Key_Down), &QShortcut::activated, this, [this] { d->moveCaretVertically(1); });
    connect(shortcut(Qt::Key_Left), &QShortcut::activated, this, [this] { d->moveCaretInRow(-1); });
    connect(shortcut(Qt::Key_Right), &QShortcut::activated, this, [this] { d->moveCaretInRow(1); });
    connect(shortcut(Qt::Key_Home), &QShortcut::activated, this,
        [this] { d->scrollArea->verticalScrollBar()->setValue(0); });
    connect(shortcut(Qt::Key_End), &QShortcut::activated, this, [this] {
        QScrollBar* bar = d->scrollArea->verticalScrollBar();
        bar->setValue(bar->maximum());
    });

    connect(d->relayoutTimer, &QTimer::timeout, this, [this] { d->relayout(); });
    if (MoxNotifManager* m = MoxNotif::g_moxNotifManager) {
        connect(m, &MoxNotifManager::itemAdded, this, [this](MoxNotifItem* item) { d->itemAdded(item); });
        connect(m, &MoxNotifManager::itemRemoved, this, [this](MoxNotifItem* item) { d->itemRemoved(item); });
        connect(m, &MoxNotifManager::itemActionsChanged, this,
            [this](MoxNotifItem* item, bool wasDismissable, int previousCount) {
                d->itemActionsChanged(item, wasDismissable, previousCount);
            });
        connect(d->dismissAllAct, &QAction::triggered, m, &MoxNotifManager::dismissAll);
        // The signals tell of later changes only, so items enabled before this tab opened are
        // taken from the manager's list. Without a manager the view stays empty.
        const QVector<MoxNotifItem*> items = m->items();
        for (MoxNotifItem* item : items)
            d->addPair(item);
    }
    // The first layout is done directly instead of through the timer, so the tab has its geometry
    // and badge when the constructor returns.
    d->updateScrollRange();
    d->updateVisibleItems();
    d->reportBadge();
    d->updateDismissAllEnabled();
}

// The order matters. The manager is cut off first, then the visuals are deleted while their
// container and scroll area still exist, and the private object that holds the container goes
// last.
MoxNotifsView::~MoxNotifsView()
{
    if (MoxNotif::g_moxNotifManager)
        disconnect(MoxNotif::g_moxNotifManager, nullptr, this, nullptr);
    MoxNotifsViewPriv* priv = d;
    // Events the deletions below cause find no record.
    d = nullptr;
    priv->pressed = HitResult();
    priv->hover = HitResult();
    priv->visRects.clear();
    for (const NotifVisPair& p : qAsConst(priv->pairs))
        delete p.vis;
    priv->pairs.clear();
    // Deleted here so that a timeout still due cannot run with d already null.
    delete priv->relayoutTimer;
    delete priv->scrollArea;
    delete priv;
}

QString MoxNotifsView::tabText()
{
    return trList("Notifications");
}

QIcon MoxNotifsView::tabIcon()
{
    return d->tabIcon;
}

int MoxNotifsView::tabBadge()
{
    return d->badgeCount < 0 ? 0 : d->badgeCount * 2;
}

QVector<QAction*> MoxNotifsView::tabMenuBarActions()
{
    return d->menuBarActions;
}

MoxNavLoc MoxNotifsView::tabNavLoc() const
{
    return MoxNavLoc::notifications();
}

void MoxNotifsView::tabAddToolBarItems(QToolBar* toolBar)
{
    auto* spacer = new QWidget(toolBar);
    // Takes up the free width and pushes the button to the far end of the tool bar.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar->addWidget(spacer);
    auto* item = new MoxToolBarWidgetAction(d->dismissAllAct, this);
    item->setShowText(true);
    toolBar->addAction(item);
}

MoxNotifsScrollArea* MoxNotifsView::scrollArea() const
{
    return d->scrollArea;
}

QAction* MoxNotifsView::dismissAllAction() const
{
    return d->dismissAllAct;
}

// A reference to the live array: its contents change with scrolling, layout and painting.
const VisRects& MoxNotifsView::visibleTuples() const
{
    return d->visRects;
}

MoxNotifVis* MoxNotifsView::visOf(MoxNotifItem* item) const
{
    const int i = d->pairIndexOf(item);
    // Null for an item that is not listed; a listed one is found whether or not it is in view.
    return i >= 0 ? d->pairs[i].vis : nullptr;
}

MoxNotifItem* MoxNotifsView::caretItem() const
{
    return d->caretItem;
}

int MoxNotifsView::caretActionIndex() const
{
    return d->caretActionIndex;
}

int MoxNotifsView::actionsHeight() const
{
    return d->actionsHeight;
}

bool MoxNotifsView::event(QEvent* e)
{
    // Runs before QWidget's own handling and checks d, which is null during destruction.
    if (e->type() == QEvent::KeyPress && d && d->keyPress(static_cast<QKeyEvent*>(e))) {
        e->accept();
        return true;
    }
    return QWidget::event(e);
}
