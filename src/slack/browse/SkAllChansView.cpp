/*
 * Turns the filter text and the chosen mode into a list of conversation ids, and the list's
 * selection into a details pane and a set of enabled actions. Edits, mode switches, list changes
 * and a new database connection all end in startReload, whose short timer runs one query and hands
 * the ids to the list. Rows on screen get their own observers, which supply names and states and
 * repaint them. A single selected row feeds another observer, from which the actions are worked
 * out. Running an action starts a hold timer that keeps all of them disabled for a moment.
 */
#include "slack/browse/SkAllChansViewImpl.h"

#include "slack/browse/SkChanDetailWidget.h"
#include "slack/model/SkDo.h"
#include "slack/ui/SkPlainString.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxPaintUtils.h"
#include "toolkit/MoxSpinner.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAction>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QShortcut>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace SkAllChansListImpl;
using Chan = Sk::Obs::Chan;

namespace {

QString trList(const char* text)
{
    return QCoreApplication::translate("Slack_Workspace_Channels_List", text);
}

// The queries fetch ids only, as names and states come from the row observers. Just the filtered
// one has a limit, so a filter that matches more than 1000 channels shows the first 1000 by name.
const char* const AllChansSql = "select id from channel_normal"
                                " where is_archived = 0"
                                " and is_deleted = 0"
                                " order by name asc";
// The filter is bound, never spliced in: a case-sensitive substring test.
const char* const FilteredChansSql = "select id from channel_normal"
                                     " where is_archived = 0"
                                     " and is_deleted = 0"
                                     " and instr(name, ?)"
                                     " order by name asc"
                                     " limit 1000";
const char* const GroupDmsSql = "select id from channel_multi";

// Type 1 is checked when joined, types 2 and 3 when open. updateActions makes the same split, so a
// new type has to be added in both places.
bool isChecked(const Chan& c)
{
    switch (c.type()) {
    case 1:
        return c.isJoined();
    case 2:
    case 3:
        return c.isOpen();
    default:
        return false;
    }
}

// A null statement, as there is without a database, adds nothing. The reset at the end lets the
// next reload bind and step the same statement from its start.
void appendIds(Sk::Stmt& st, QVector<SkId>* out)
{
    if (st.isNull())
        return;
    while (st.step())
        out->append(st.colSkId(0));
    st.reset();
}

} // namespace

namespace SkAllChansListImpl {

// ---- The list --------------------------------------------------------------------------------

ListView::ListView(QWidget* parent) : UniListView(parent)
{
    setSelectionMode(SingleSelection);
    _currentPolicy = 1;
    _selectionPolicy = 1;
    const int line = fontMetrics().lineSpacing();
    // Rounds the height up to an even number: a line of 17 pixels gives rows of 18, and one of 18
    // stays at 18.
    setRowHeight(line + (line & 1));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

ListView::~ListView() = default;

QSize ListView::sizeHint() const
{
    return {40 * fontMetrics().averageCharWidth(), qMax(15 * _rowHeight, QAbstractScrollArea::sizeHint().height())};
}

// A square of the row's height, or narrower if the row is. For a row 200 wide and 18 high at x 0,
// it covers x 0 to 17 left to right, and 182 to 199 right to left.
QRect ListView::checkCell(const QRect& rowRect, Qt::LayoutDirection dir)
{
    const int edge = qMin(rowRect.height(), rowRect.width());
    QRect cell(rowRect.topLeft(), QSize(edge, edge));
    if (dir == Qt::RightToLeft)
        cell.moveRight(rowRect.right());
    return cell;
}

// Hands out a pointer into keys without a copy, so whoever changes keys must call listingChanged
// afterwards, as reload does.
void ListView::keysList(const SkId** out, int* count)
{
    *out = keys.constData();
    *count = keys.size();
}

void ListView::paintItem(QPainter* painter, const QRegion&, const QRect& rowRect, const SkId& key,
    const Util::RefCounted<Vis>& vis)
{
    const QPalette& pal = palette();
    const bool selected = _selection.contains(key);
    const QColor highlight = pal.color(pal.currentColorGroup(), QPalette::Highlight);
    // A selected row is filled, while a row that is merely current gets just a one-pixel border.
    if (selected)
        painter->fillRect(rowRect, highlight);
    else if (_hasCurrent && _currentKey == key)
        MoxPaintUtils::fillBorderRect(painter, rowRect, QMargins(1, 1, 1, 1), highlight);
    painter->setPen(pal.color(pal.currentColorGroup(), selected ? QPalette::HighlightedText : QPalette::Text));

    const Qt::LayoutDirection dir = layoutDirection();
    const QRect cell = checkCell(rowRect, dir);
    if (isChecked(*vis)) {
        QStyleOption opt;
        // initFrom copies the rectangle and state of the whole list widget, so both are replaced
        // for this one cell.
        opt.initFrom(this);
        opt.rect = cell.adjusted(1, 1, -1, -1);
        opt.state = QStyle::State_Enabled;
        if (selected)
            opt.state |= QStyle::State_On | QStyle::State_Selected;
        style()->drawPrimitive(QStyle::PE_IndicatorMenuCheckMark, &opt, painter, this);
    }

    QRect rest = rowRect;
    if (dir == Qt::RightToLeft)
        rest.setRight(cell.left() - 1);
    else
        rest.setLeft(cell.right() + 1);
    const QString name = vis->displayName().isEmpty() ? Sk::unknownUserName()
                                                      : Sk::chanDisplayText(vis->type(), vis->displayName());
    const int flags = int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    QRect drawn;
    // Passes back the rectangle the name took up, from which the first mark is placed.
    painter->drawText(rest, flags, name, &drawn);

    const QIcon::Mode mode = selected ? QIcon::Selected : QIcon::Normal;
    // Places a square icon after whatever was drawn last and stores its rectangle in drawn, so the
    // next mark follows it. Left to right, with the name ending at x 60 and a row height of 18,
    // the first icon covers 66 to 83 and the second starts at 89. An icon shrinks when less room
    // is left, and is skipped when there is none.
    const auto mark = [&](int shape) {
        if (dir == Qt::RightToLeft) {
            rest.setRight(drawn.left() - 1 - IconGap);
            const int edge = qMin(rest.width(), rest.height());
            if (edge <= 0)
                return;
            drawn = QRect(rest.right() - edge + 1, rest.top() + (rest.height() - edge) / 2, edge, edge);
        } else {
            rest.setLeft(drawn.right() + 1 + IconGap);
            const int edge = qMin(rest.width(), rest.height());
            if (edge <= 0)
                return;
            drawn = QRect(rest.left(), rest.top() + (rest.height() - edge) / 2, edge, edge);
        }
        MoxGuiIcons::qiconOfShape(shape).paint(painter, drawn, Qt::AlignCenter, mode);
    };
    if (vis->isPrivate())
        mark(LockShape);
    if (vis->isShared())
        mark(SharedShape);
}

// Owner and callback are set before setParams names the channel to observe, because the callback
// uses owner to mark the row dirty. The row is found by its id, so its position may change
// meanwhile.
Util::RefCounted<Vis> ListView::mapItem(const SkId& key)
{
    Util::RefCounted<Vis> v = Util::RefCounted<Vis>::make();
    v->owner = this;
    v->setCallback([](Chan* o, Chan::Props) {
        auto* vis = static_cast<Vis*>(o);
        vis->owner->markKeyDirty(o->chan());
    });
    v->setParams(world, key, RowProps);
    return v;
}

// ---- The browser -----------------------------------------------------------------------------

ChansListPriv::ChansListPriv(SkAllChansView* q)
    : QObject(q),
      q(q),
      filter(new QLineEdit(q)),
      modeBox(new QComboBox(q)),
      spinner(new MoxSpinner(q)),
      list(new ListView(q)),
      detail(new SkChanDetailWidget(q))
{
    filter->setPlaceholderText(trList("Filter"));
    filter->setClearButtonEnabled(true);
    // The order of the items must match the Mode enum, since modeChanged takes the combo box index
    // as the mode.
    modeBox->addItem(trList("Public & Private Channels"));
    modeBox->addItem(trList("Group DMs"));

    const auto makeAction = [q](const char* text, int shape) {
        auto* a = new QAction(MoxGuiIcons::qiconOfShape(shape), trList(text), q);
        // Each action serves both the list's context menu and a button; the icon is meant for the
        // button alone.
        a->setIconVisibleInMenu(false);
        return a;
    };
    joinAct = makeAction("Join Channel", 239);
    leaveAct = makeAction("Leave Channel", 186);
    openAct = makeAction("Open DM", 239);
    closeAct = makeAction("Close DM", 26);
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* buttons = new QHBoxLayout;
    for (QAction* a : {joinAct, leaveAct, openAct, closeAct}) {
        list->addAction(a);
        auto* b = new QToolButton(q);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // The button follows its action's enabled state, so updateActions needs to touch only the
        // actions.
        b->setDefaultAction(a);
        buttons->addWidget(b);
    }
    buttons->addStretch();

    // The arrows move the list's current row wherever the focus is in the window.
    for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Down}) {
        auto* s = new QShortcut(QKeySequence(key), q, nullptr, nullptr, Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, [this, key] { sendArrow(key); });
        arrows.append(s);
    }

    connect(filter, &QLineEdit::textChanged, this, [this] { startReload(); });
    connect(modeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ChansListPriv::modeChanged);
    connect(joinAct, &QAction::triggered, this,
        [this] { act([](SkWorld w, SkId c) { Sk::Do::joinLeaveChan(w, c, true); }); });
    connect(leaveAct, &QAction::triggered, this,
        [this] { act([](SkWorld w, SkId c) { Sk::Do::joinLeaveChan(w, c, false); }); });
    connect(openAct, &QAction::triggered, this, [this] { act(Sk::Do::openConvChan); });
    connect(closeAct, &QAction::triggered, this, [this] { act(Sk::Do::closeConv); });
    connect(list, &UniListViewBase::selectionChanged, this, &ChansListPriv::selectionChanged);
    // The callbacks receive the plain handle and cast it back to Owned to reach this object. That
    // holds only for handles declared as Owned, and owner must be set before a callback can run.
    fetch.owner = selected.owner = dbFeed.owner = listChg.owner = this;
    fetch.setCallback(
        [](Sk::BasicChansListQuery* f) { static_cast<Owned<Sk::BasicChansListQuery>*>(f)->owner->updateSpinner(); });
    // A change in the observed channel, such as joined turning true, only switches the actions;
    // the detail pane is told just which channel to show.
    selected.setCallback([](Chan* o, Chan::Props) { static_cast<Owned<Chan>*>(o)->owner->updateActions(); });

    auto* left = new QWidget(q);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(filter, 1);
    filterRow->addWidget(spinner);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addLayout(filterRow);
    leftLayout->addWidget(modeBox);
    leftLayout->addWidget(list, 1);
    detail->setContentsMargins(5, 0, 0, 0);
    auto* splitter = new QSplitter(q);
    splitter->addWidget(left);
    splitter->addWidget(detail);
    auto* layout = new QVBoxLayout(q);
    layout->addWidget(splitter);
    layout->addLayout(buttons);

    applyModeToFilter();
    startReload();
    q->setFocusProxy(filter);
}

ChansListPriv::~ChansListPriv() = default;

// Lets go of the old workspace's channel before switching, so the actions and details never pair
// it with the new one. The list gets the new world before the reload, because mapItem reads it for
// each row it maps.
void ChansListPriv::setWorld(SkWorld w)
{
    if (w == world)
        return;
    selected.setParams(0, SkId(), 0);
    updateActions();
    updateDetail();
    world = w;
    list->world = w;
    dbFeed.set(w, [](Sk::Relay::WorldDb* h, const Sk::DbConnRef& conn, const SkCacheRef&) {
        static_cast<Owned<Sk::Relay::WorldDb>*>(h)->owner->setDb(conn);
    });
    listChg.set(w,
        [](Sk::Relay::ChansListChg* h) { static_cast<Owned<Sk::Relay::ChansListChg>*>(h)->owner->startReload(); });
    // Takes the connection there is now, while the feed above passes others to the same setDb.
    setDb(Sk::getWorldDbConn(w));
    if (w != 0) {
        fetch.fetchIfNecessary(w);
        updateSpinner();
    }
    startReload();
    updateDetail();
}

// Statements belong to a connection, so all three are replaced together. A null connection leaves
// them empty, and the reload that follows then clears the list.
void ChansListPriv::setDb(const Sk::DbConnRef& conn)
{
    if (!conn.isNull()) {
        allStmt = Sk::Stmt(conn, AllChansSql);
        filteredStmt = Sk::Stmt(conn, FilteredChansSql);
        groupDmsStmt = Sk::Stmt(conn, GroupDmsSql);
    } else {
        allStmt = Sk::Stmt();
        filteredStmt = Sk::Stmt();
        groupDmsStmt = Sk::Stmt();
    }
    startReload();
}

// Requests made while the timer runs are merged, and they do not restart it, so steady typing
// cannot put the reload off. Calls at 0, 2 and 4 ms give one reload at about 5 ms.
void ChansListPriv::startReload()
{
    if (!reloadTimer.isActive())
        reloadTimer.start(ReloadMs, this);
}

void ChansListPriv::reload()
{
    // QBasicTimer repeats until stopped.
    reloadTimer.stop();
    list->keys.resize(0); // keeps the capacity
    if (mode == GroupDmsMode) {
        appendIds(groupDmsStmt, &list->keys);
    } else if (filter->text().isEmpty()) {
        // The null test sits here because bind comes before the check in appendIds. The test in
        // the query is the position instr returns: "era" in "general" gives 4 and the row is kept,
        // while no match gives 0 and drops it.
        appendIds(allStmt, &list->keys);
    } else if (!filteredStmt.isNull()) {
        filteredStmt.st.bind(1, filter->text());
        appendIds(filteredStmt, &list->keys);
    }
    list->listingChanged();
}

// Ignores an index outside the two modes, such as the -1 of an empty combo box, and the mode
// already shown.
void ChansListPriv::modeChanged(int index)
{
    if ((index != ChannelsMode && index != GroupDmsMode) || index == mode)
        return;
    mode = index;
    applyModeToFilter();
    if (world != 0) {
        fetch.fetchIfNecessary(world);
        updateSpinner();
    }
    startReload();
}

void ChansListPriv::applyModeToFilter()
{
    if (mode == GroupDmsMode) {
        filter->setEnabled(false);
        // Clearing emits textChanged, whose reload request merges with the one from modeChanged.
        // The text is not kept, so going back to channels starts unfiltered.
        filter->clear();
    } else {
        filter->setEnabled(true);
    }
}

void ChansListPriv::selectionChanged()
{
    const QSet<SkId>& sel = list->_selection;
    // Only a selection of exactly one row counts; none or several give a null id, which disables
    // the actions and empties the details.
    const SkId chan = sel.size() == 1 ? *sel.constBegin() : SkId();
    if (chan == selected.chan())
        return;
    selected.setParams(world, chan, SelectedProps);
    // The hold belonged to the previous channel, so the new one's actions are available at once.
    // It has to stop before the updates below, which read the timer.
    holdTimer.stop();
    updateActions();
    updateDetail();
    updateSpinner();
}

// Starts from all off, so a running hold, no workspace, no channel or another type leaves each
// action disabled. A joined channel of type 1 gets only Leave, and a closed one of type 2 gets
// only Open.
void ChansListPriv::updateActions()
{
    bool join = false, leave = false, open = false, close = false;
    if (!holdTimer.isActive() && world != 0 && !selected.chan().isNull()) {
        switch (selected.type()) {
        case 1:
            join = !selected.isJoined();
            leave = selected.isJoined();
            break;
        case 2:
        case 3:
            open = !selected.isOpen();
            close = selected.isOpen();
            break;
        default:
            break;
        }
    }
    joinAct->setEnabled(join);
    leaveAct->setEnabled(leave);
    openAct->setEnabled(open);
    closeAct->setEnabled(close);
}

void ChansListPriv::updateDetail()
{
    const SkId chan = selected.chan();
    if (world != 0 && !chan.isNull()) {
        detail->setWorldAndChan(world, chan);
        if (!detail->isEnabled())
            detail->setEnabled(true);
    } else {
        detail->setWorldAndChan(0, SkId());
        if (detail->isEnabled())
            detail->setEnabled(false);
    }
}

void ChansListPriv::updateSpinner()
{
    // Spins for either reason, so this must be called whenever the fetch or the hold timer starts
    // or stops.
    spinner->setActive(fetch.isRunning() || holdTimer.isActive());
}

void ChansListPriv::sendArrow(Qt::Key key)
{
    // A key press the program sends meets the shortcut map before the list:
    // with the arrows on it would come straight back here instead.
    for (QShortcut* s : qAsConst(arrows))
        s->setEnabled(false);
    // sendEvent delivers before it returns, so the event can live on the stack and the shortcuts
    // can be switched back on right after.
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(list, &e);
    for (QShortcut* s : qAsConst(arrows))
        s->setEnabled(true);
}

void ChansListPriv::act(void (*call)(SkWorld, SkId))
{
    if (world == 0 || selected.chan().isNull())
        return;
    call(world, selected.chan());
    // Holds the actions off for 750 ms, so a second click does not repeat the call before the
    // observed state has had time to change. The enabled set is then worked out afresh in
    // timerEvent.
    if (!holdTimer.isActive()) {
        holdTimer.start(HoldOffMs, this);
        updateActions();
    }
    updateSpinner();
}

void ChansListPriv::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == reloadTimer.timerId()) {
        reload();
    } else if (e->timerId() == holdTimer.timerId()) {
        // Stopped first because both updates below ask whether the timer is active; otherwise the
        // actions would stay disabled and the spinner would keep turning.
        holdTimer.stop();
        updateActions();
        updateSpinner();
    } else {
        QObject::timerEvent(e);
    }
}

} // namespace SkAllChansListImpl

SkAllChansView::SkAllChansView(QWidget* parent) : QWidget(parent), d(new ChansListPriv(this))
{
}

SkAllChansView::~SkAllChansView()
{
    // Deleted here although it is a child of the view, so its handles and timers go while the
    // widgets they update still exist. QWidget's own destructor would come too late for that
    // order.
    delete d;
}

SkWorld SkAllChansView::world() const
{
    return d->world;
}

void SkAllChansView::setWorld(SkWorld world)
{
    d->setWorld(world);
}
