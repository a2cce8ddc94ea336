/*
 * Shows the threads of one world in a tree view and offers actions to open them, mark them as read
 * and unsubscribe from them. Rows are turned into channel and thread keys by keyAt(), and both the
 * actions and the public methods work on those keys. Changes in the selection, the net state or
 * the unread counts all end in refreshActionsEnabled(), which also notes whether several rows are
 * selected for the Return key. A saved selection is applied at once if the model has data, and is
 * otherwise kept in `pending` until the model reports some. The list follows its bottom edge until
 * it is scrolled up.
 */
#include "slack/browse/SkThreadsListImpl.h"

#include "shell/MoxGo.h"
#include "slack/model/SkDo.h"
#include "toolkit/ModelViewUtil.h"

#include <algorithm>
#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAction>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <utility>

using namespace SkThreadsListImpl;

namespace {

constexpr qint32 StateVersion = 1;
// A saved state that names more keys than this is dropped whole when it is loaded, which also
// bounds the reading loop.
constexpr qint32 MaxStateKeys = 1000;

QString trThreads(const char* text)
{
    return QCoreApplication::translate("Slack_Threads_Overview", text);
}

QAction* makeAction(QObject* parent, const char* text)
{
    auto* a = new QAction(trThreads(text), parent);
    a->setIconVisibleInMenu(false);
    return a;
}

// Gives a null key for a row outside the model, such as the -1 of an invalid index, and for a row
// without a channel. Callers test `chan` to leave such rows out.
Sk::HistKey keyAt(const Model* m, int row)
{
    if (row < 0 || row >= m->rows().size())
        return {};
    const RowData& r = m->rows()[row];
    return r.chan.isNull() ? Sk::HistKey() : r.key();
}

} // namespace

namespace SkThreadsListImpl {

// Packs the unread state into one number: 0 when it is not valid or nothing is unread, 3 when only
// the plus flag is set, and otherwise twice the count. A count of 4 gives 8, so an odd value can
// only be the plus case.
quint32 badgeOfTopLevelThreads(quint32 packed)
{
    using R = Sk::Relay::TopLevelUnreads;
    if (!(packed & R::Valid))
        return 0;
    const quint32 count = packed & R::CountMask;
    if ((packed & R::HasPlus) && count == 0)
        return 3;
    return count * 2;
}

Priv::Priv(SkThreadsList* q) : QObject(q), q(q), model(new Model(this)), view(new QTreeView(q))
{
    // The observers are Held members, so the callbacks can cast back to Held and read `owner`,
    // which must be set before a callback can run.
    worldObs.owner = this;
    worldObs.setCallback([](Sk::Obs::World* o, Sk::Obs::World::Props) {
        static_cast<Held<Sk::Obs::World, Priv>*>(o)->owner->refreshActionsEnabled();
    });
    topUnreads.owner = this;
    topUnreads.setCallback([](Sk::Relay::TopLevelUnreads* r, Sk::Relay::TopLevelUnreads::Props) {
        Priv* d = static_cast<Held<Sk::Relay::TopLevelUnreads, Priv>*>(r)->owner;
        d->refreshBadge();
        d->refreshActionsEnabled();
    });
    model->cbOwner = this;
    model->dataBecameAvailableCb = [](Model* m) {
        Priv* d = static_cast<Priv*>(m->cbOwner);
        if (d->pending) {
            // Moved out first, so that the state is applied only once, and a state loaded while
            // this one is being applied is not lost.
            const Util::RefCounted<SelectionState> state = std::move(d->pending);
            d->applySelectionState(*state);
        }
        // Sent after the restore, so listeners already see the restored selection.
        emit d->q->dataBecameAvailable();
    };
    model->fetchingChangedCb = [](Model* m) { emit static_cast<Priv*>(m->cbOwner)->q->isFetchingChanged(); };

    view->setModel(model);
    del = new ItemDel(model, view, this);
    view->setItemDelegate(del);
    // Qt then measures one row and uses its height for all, so the delegate must not vary the row
    // height.
    view->setUniformRowHeights(true);
    view->setRootIsDecorated(false);
    view->setFrameShape(QFrame::NoFrame);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the bar always there, the columns keep their width when the rows begin to overflow.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);

    openAct = makeAction(this, "Open in This Tab");
    openNewTabAct = makeAction(this, "Open in New Tab");
    markReadAct = makeAction(this, "Mark Selection as Read");
    markAllReadAct = makeAction(this, "Mark All as Read");
    unsubAct = makeAction(this, "Unsubscribe");
    connect(openAct, &QAction::triggered, this, &Priv::openSelected);
    connect(openNewTabAct, &QAction::triggered, this, &Priv::openSelectedInNewTabs);
    connect(markReadAct, &QAction::triggered, this, &Priv::markSelectedAsRead);
    connect(markAllReadAct, &QAction::triggered, this, &Priv::markAllAsRead);
    connect(unsubAct, &QAction::triggered, this, &Priv::unsubscribeSelected);
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    const auto separator = [this] {
        auto* s = new QAction(this);
        s->setSeparator(true);
        return s;
    };
    // openAct is not in the menu; keyPressEvent() triggers it for Return.
    view->addActions({openNewTabAct, separator(), markReadAct, markAllReadAct, separator(), unsubAct});

    view->viewport()->installEventFilter(q);
    auto* cleaner = new MoxItemViewFocusRectCleaner(this);
    cleaner->setItemView(view);

    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    // The first column takes the space the two fixed ones leave: five digits' width for the
    // second, a sample time's width for the third.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    const QFontMetrics fm(view->font());
    header->resizeSection(1, 5 * fm.horizontalAdvance(QLatin1Char('0')));
    header->resizeSection(2, exampleTimestampWidth(fm));

    QItemSelectionModel* sel = view->selectionModel();
    connect(sel, &QItemSelectionModel::currentChanged, q, [this] { emit this->q->currentItemChanged(); });
    connect(sel, &QItemSelectionModel::selectionChanged, q, [this] {
        // Done before the signal, so a slot that looks at the actions finds them up to date.
        refreshActionsEnabled();
        emit this->q->selectionChanged();
    });
    connect(view, &QAbstractItemView::doubleClicked, q, [this](const QModelIndex& index) {
        const Sk::HistKey key = keyAt(model, index.row());
        if (!key.chan.isNull())
            emit this->q->doubleClicked(key);
    });
    QScrollBar* bar = view->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, &Priv::onScrollRangeChanged);
    connect(bar, &QScrollBar::valueChanged, this, &Priv::onScrollValueChanged);

    auto* layout = new QVBoxLayout(q);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
}

Priv::~Priv() = default;

// The observers and the model are switched before the two refreshes, which read from them. A state
// in `pending` is left alone, so it may be loaded before the world is set.
void Priv::setWorld(SkWorld w)
{
    if (w == world)
        return;
    world = w;
    worldObs.setParams(w, 4);
    topUnreads.setParams(w, 2);
    model->setWorld(w);
    refreshBadge();
    refreshActionsEnabled();
}

// Without a world the badge is 0, whatever the observer last held. The signal is sent only when
// the value differs.
void Priv::refreshBadge()
{
    const quint32 value = world ? badgeOfTopLevelThreads(topUnreads.topLevelThreads()) : 0;
    if (value == badge)
        return;
    badge = value;
    emit q->unreadThreadsCountChanged();
}

void Priv::refreshActionsEnabled()
{
    const bool online = isOnline();
    const QItemSelection selection = view->selectionModel()->selection();
    const bool hasSelection = !selection.isEmpty();
    // A selection is a list of ranges, so one range can still cover many rows. Rows 3 to 5 form
    // one range with top 3 and bottom 5, which is not a single row.
    const bool single = selection.size() == 1 && selection.first().top() == selection.first().bottom();
    multiRowSelection = hasSelection && !single;
    openAct->setEnabled(hasSelection);
    openNewTabAct->setEnabled(hasSelection);
    const quint32 top = world ? topUnreads.topLevelThreads() : 0;
    using R = Sk::Relay::TopLevelUnreads;
    // The count bits are used only with the Valid bit set; the plus flag alone is enough to mean
    // unread.
    const bool anyUnread = online && (top & R::Valid) && (top & (R::CountMask | R::HasPlus));
    // For several rows the unread state of the whole world decides. A single row is judged by its
    // own count below, as far as the delegate has a visual for it; without one the action stays
    // enabled.
    bool markRead = hasSelection && online && anyUnread;
    if (single && online) {
        markRead = true;
        const Sk::HistKey key = keyAt(model, selection.first().top());
        const auto it = del->visuals().find(key);
        if (!key.chan.isNull() && it != del->visuals().end())
            markRead = (*it)->unread.unreadCount() != 0;
    }
    markReadAct->setEnabled(markRead);
    markAllReadAct->setEnabled(anyUnread);
    unsubAct->setEnabled(hasSelection && online);
}

// The first thread replaces the current tab and the others open in the background, so the user
// ends up on the first. The keys are copied before anything opens, so a selection that changes
// meanwhile does not disturb the loop.
void Priv::openSelected()
{
    const QVector<Sk::HistKey> keys = q->selectedItems();
    if (!world || keys.isEmpty())
        return;
    QWidget* context = q->window() ? q->window() : q;
    for (int i = 0; i < keys.size(); ++i) {
        MoxGo::openNavLoc(MoxNavLoc::slackThread(world, keys[i].chan, keys[i].thread),
            i == 0 ? MoxGo::OpenMode::CurrentTab : MoxGo::OpenMode::ExistingOrNewBackgroundTab, context);
    }
}

void Priv::openSelectedInNewTabs()
{
    if (!world)
        return;
    for (const Sk::HistKey& k : q->selectedItems())
        MoxGo::openNavLoc(MoxNavLoc::slackThread(world, k.chan, k.thread), MoxGo::OpenMode::NewBackgroundTab, q);
}

void Priv::markSelectedAsRead()
{
    // Checked again here, so the request depends on the state at this moment and not on when the
    // action was last refreshed.
    if (!isOnline())
        return;
    for (const Sk::HistKey& k : q->selectedItems())
        Sk::Do::markThreadAsRead(world, k.chan, k.thread);
}

void Priv::markAllAsRead()
{
    if (isOnline())
        Sk::Do::markAllThreadsAsRead(world);
}

void Priv::unsubscribeSelected()
{
    if (!isOnline())
        return;
    for (const Sk::HistKey& k : q->selectedItems())
        Sk::Do::removeThreadSubscr(world, k.chan, k.thread);
}

// When nothing can be scrolled, the list counts as being at its bottom. An empty list therefore
// begins stuck, and rows that arrive later scroll the last one into view. With a range growing
// from 0..200 to 0..260, a stuck list goes to 260.
void Priv::onScrollRangeChanged(int min, int max)
{
    stickToBottom = stickToBottom || min == max;
    if (stickToBottom)
        view->verticalScrollBar()->setValue(max);
}

// Reaching the maximum makes the list stick again, and any value short of it in a scrollable range
// lets go.
void Priv::onScrollValueChanged(int value)
{
    QScrollBar* bar = view->verticalScrollBar();
    if (value == bar->maximum()) {
        stickToBottom = true;
        return;
    }
    stickToBottom = bar->minimum() == bar->maximum();
    if (stickToBottom)
        bar->setValue(bar->maximum());
}

void Priv::applySelectionState(const SelectionState& state)
{
    // The selection comes first, because making a row current can scroll the view. The saved
    // position is then set over that, bounded to the present range since there may be fewer rows
    // than when it was saved.
    setSelectionState(q, state.current, state.selected);
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(qBound(bar->minimum(), state.scroll, bar->maximum()));
}

// Keys that the model does not have are skipped. The current row is set first and selected on its
// own; the selected rows, if any were found, then replace that selection without moving the
// current row.
void setSelectionState(SkThreadsList* list, const Sk::HistKey& current, const QVector<Sk::HistKey>& selected)
{
    Priv* d = list->impl();
    QItemSelectionModel* sel = d->view->selectionModel();
    const int currentRow = keyToRow(d->model, current);
    if (currentRow >= 0)
        sel->setCurrentIndex(d->model->index(currentRow, 0), QItemSelectionModel::ClearAndSelect);
    QVector<int> rows;
    for (const Sk::HistKey& k : selected) {
        const int row = keyToRow(d->model, k);
        if (row >= 0)
            rows.append(row);
    }
    if (rows.isEmpty())
        return;
    std::sort(rows.begin(), rows.end());
    QItemSelection ranges;
    // Joins neighbouring rows into one range. The sorted rows 2, 3, 3, 7 give the ranges 2 to 3
    // and 7 to 7; a repeated row passes the test too and adds nothing. Each range spans columns 0
    // to 2, as a selection of whole rows does.
    for (int i = 0; i < rows.size();) {
        int j = i;
        while (j + 1 < rows.size() && rows[j + 1] <= rows[j] + 1)
            ++j;
        ranges.select(d->model->index(rows[i], 0), d->model->index(rows[j], 2));
        i = j + 1;
    }
    sel->select(ranges, QItemSelectionModel::ClearAndSelect);
}

} // namespace SkThreadsListImpl

// ---- The list ------------------------------------------------------------------------------

SkThreadsList::SkThreadsList(QWidget* parent) : QWidget(parent), d(new Priv(this))
{
    // A QAction starts out enabled, so this call gives the actions their right state while there
    // is neither a world nor a selection.
    d->refreshActionsEnabled();
}

SkThreadsList::~SkThreadsList()
{
    // The view's delegate and model go before the widgets that show them.
    delete std::exchange(d, nullptr);
}

SkWorld SkThreadsList::world() const
{
    return d->world;
}

void SkThreadsList::setWorld(SkWorld world)
{
    d->setWorld(world);
}

bool SkThreadsList::isFetching() const
{
    return d->model->isFetching();
}

Sk::HistKey SkThreadsList::currentItem() const
{
    return keyAt(d->model, d->view->currentIndex().row());
}

bool SkThreadsList::hasSelection() const
{
    return d->view->selectionModel()->hasSelection();
}

// A selected row lists an index for each of its columns, so only column 0 is taken to get one key
// per row. The keys come in the selection's order, which need not be the order of the rows.
QVector<Sk::HistKey> SkThreadsList::selectedItems() const
{
    QVector<Sk::HistKey> keys;
    for (const QModelIndex& i : d->view->selectionModel()->selectedIndexes()) {
        if (i.column() != 0)
            continue;
        const Sk::HistKey key = keyAt(d->model, i.row());
        if (!key.chan.isNull())
            keys.append(key);
    }
    return keys;
}

// Writes version, scroll position, current key and number of keys, then the keys, all
// little-endian. The fixed part takes 28 bytes and each key 16, so two selected threads give 60
// bytes. With neither a current nor a selected thread the result is empty. The order and widths
// must match the reading code below; a changed layout needs a new StateVersion.
QByteArray SkThreadsList::serializedSelectionState() const
{
    const Sk::HistKey current = currentItem();
    const QVector<Sk::HistKey> selected = selectedItems();
    if (current.chan.isNull() && selected.isEmpty())
        return QByteArray();
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    s << StateVersion << qint32(d->view->verticalScrollBar()->value()) << qint64(current.chan.value())
      << qint64(current.thread.value()) << qint32(selected.size());
    for (const Sk::HistKey& k : selected)
        s << qint64(k.chan.value()) << qint64(k.thread.value());
    return out;
}

// Any call drops the state still waiting, even when the new bytes turn out to be unreadable or
// empty. Nothing is applied until everything has been read, so a cut-off state leaves the present
// selection as it is.
void SkThreadsList::loadSerializedSelectionState(const QByteArray& bytes)
{
    d->pending.reset();
    QDataStream s(bytes);
    s.setByteOrder(QDataStream::LittleEndian);
    qint32 version = 0;
    s >> version;
    if (s.status() != QDataStream::Ok || version != StateVersion)
        return;
    auto state = Util::RefCounted<SelectionState>::make();
    qint32 scroll = 0;
    qint64 chan = 0;
    qint64 thread = 0;
    qint32 count = 0;
    s >> scroll >> chan >> thread;
    state->scroll = scroll;
    if (s.status() == QDataStream::Ok)
        state->current = {SkId(quint64(chan)), SkTs(quint64(thread))};
    s >> count;
    // Tested before the loop, because the count comes straight from the bytes. A failed read
    // leaves it 0 and is caught by the status test further down.
    if (count < 0 || count > MaxStateKeys)
        return;
    for (qint32 i = 0; i < count; ++i) {
        s >> chan >> thread;
        // A key without a channel names no thread and is left out, but its bytes are still read to
        // keep the stream in step.
        if (chan != 0 && s.status() == QDataStream::Ok)
            state->selected.append({SkId(quint64(chan)), SkTs(quint64(thread))});
    }
    if (s.status() != QDataStream::Ok || (state->current.chan.isNull() && state->selected.isEmpty()))
        return;
    if (d->model->dataAvailable())
        d->applySelectionState(*state);
    else
        d->pending = std::move(state);
}

quint32 SkThreadsList::unreadThreadsBadge() const
{
    return d->badge;
}

QWidget* SkThreadsList::viewport() const
{
    return d->view->viewport();
}

QAction* SkThreadsList::openInTabAction() const
{
    return d->openNewTabAct;
}

QAction* SkThreadsList::markAsReadAction() const
{
    return d->markReadAct;
}

QAction* SkThreadsList::markAllAsReadAction() const
{
    return d->markAllReadAct;
}

QAction* SkThreadsList::unsubAction() const
{
    return d->unsubAct;
}

// The destructor clears `d` before deleting what it pointed to, so events that arrive during that
// time must not use it.
bool SkThreadsList::eventFilter(QObject* watched, QEvent* event)
{
    if (d && watched == d->view->viewport()
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        const Qt::MouseButton b = static_cast<QMouseEvent*>(event)->button();
        if (b == Qt::BackButton || b == Qt::ForwardButton) {
            // Returning true keeps the press from the view, so the back and forward buttons do not
            // change the selection. Because the event is also ignored, Qt offers it to the parent
            // widgets, where it can serve for navigation.
            event->ignore();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Return opens the selection, and Control or several selected rows send it to new tabs, so the
// current tab is kept. Other keys, and Return with nothing selected, are ignored and go on to the
// parent.
void SkThreadsList::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if ((key != Qt::Key_Return && key != Qt::Key_Enter)
        || !(d->openAct->isEnabled() || d->openNewTabAct->isEnabled())) {
        event->ignore();
        return;
    }
    event->accept();
    if ((event->modifiers() & Qt::ControlModifier) || d->multiRowSelection)
        d->openNewTabAct->trigger();
    else
        d->openAct->trigger();
}
