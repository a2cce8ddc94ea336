/*
 * Shows a workspace's threads in one list and ties that list to its tab: text, badge, menus, tool
 * bar and navigation. The private object owns the wiring; a change of workspace goes through its
 * setWorld, which passes it on to the list, the menu, the observer and the tab text. On navigation
 * the list's selection state is written to the tab's store before the location changes and read
 * back after it. The busy panel is judged again when fetching, the connection or the view's
 * visibility changes.
 */
#include "slack/browse/SkAllThreadsView.h"

#include "shell/MoxGo.h"
#include "slack/browse/SkThreadsList.h"
#include "slack/model/SkObs.h"
#include "slack/ui/SkAlignedOverlay.h"
#include "slack/ui/SkMenu.h"
#include "slack/ui/SkStringSub.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxToolButton.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QAction>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

namespace {

constexpr Orvo::Type ThreadsIconShape = 47;
constexpr quint8 NetConnected = 2;
const QLatin1String StateKey("slack_selected_threads");

QString trT(const char* text)
{
    return QCoreApplication::translate("Slack_Threads_Overview", text);
}

bool isAllThreadsLoc(const MoxNavLoc& loc)
{
    return loc.type == MoxNav::Type::Slack && loc.skView == MoxNav::SlackView::AllThreads;
}

} // namespace

namespace SkAllThreadsViewImpl {

// A QObject child of the view, which therefore deletes it; the view's own destructor has just the
// overlay to remove.
class Priv : public QObject {
public:
    struct WorldObs : Sk::Obs::World {
        Priv* owner = nullptr;
    };

    explicit Priv(SkAllThreadsView* q);

    void setWorld(SkWorld w);
    void hideOrShowFetchingLabel();
    // The list's actions, in menu and tool-bar order; null for a separator.
    QVector<QAction*> threadActions() const;
    QByteArray listState() const { return list->serializedSelectionState(); }
    void loadListState(const QVariant& stored);
    void storeListState(MoxTabPlantStore& plant) const;

    SkAllThreadsView* q;
    SkWorld world = 0;
    SkThreadsList* list;
    SkWspaceMenu* wspaceMenu;
    QMenu* threadMenu;
    QVector<QAction*> menuBarActions;
    // Becomes null by itself when the panel is destroyed, so it can be tested and deleted at any
    // time.
    QPointer<SkAlignedOverlay> overlay;
    Sk::StringSub* tabText;
    WorldObs worldObs;
};

Priv::Priv(SkAllThreadsView* view)
    : QObject(view),
      q(view),
      list(new SkThreadsList(nullptr)),
      wspaceMenu(new SkWspaceMenu(view)),
      threadMenu(new QMenu(trT("Thread"), view)),
      tabText(new Sk::StringSub(this))
{
    wspaceMenu->setContextWidget(view);
    // The menu shares the list's own actions, so a change to one of them, such as disabling it,
    // shows in the menu and the tool bar alike.
    for (QAction* a : threadActions()) {
        if (a)
            threadMenu->addAction(a);
        else
            threadMenu->addSeparator();
    }
    menuBarActions = {wspaceMenu->menuAction(), threadMenu->menuAction()};
    tabText->setInput(trT("Threads - %1"));
    tabText->arg_workspaceName(0);
    worldObs.owner = this;
    worldObs.setCallback([](Sk::Obs::World* o, Sk::Obs::World::Props changed) {
        // Bit 4 is the one property setWorld asks for, the net state that the label rule reads.
        if (changed & 4)
            static_cast<WorldObs*>(o)->owner->hideOrShowFetchingLabel();
    });

    // Reads world when the click comes, so the location is built for the workspace shown at that
    // moment.
    connect(list, &SkThreadsList::doubleClicked, this, [this](const Sk::HistKey& key) {
        MoxGo::openNavLoc(MoxNavLoc::slackThread(world, key.chan, key.thread), MoxGo::OpenMode::CurrentTab, q);
    });
    connect(list, &SkThreadsList::isFetchingChanged, this, &Priv::hideOrShowFetchingLabel);
    connect(list, &SkThreadsList::unreadThreadsCountChanged, this,
        [this] { emit q->tabDataChanged(MoxTabbedDataChangeFlag::Badge); });
    connect(tabText, &Sk::StringSub::outputChanged, this,
        [this] { emit q->tabDataChanged(MoxTabbedDataChangeFlag::Text); });

    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The list was made without a parent; the view's layout makes it a child of the view, which
    // then owns it.
    layout->addWidget(list, 1);
    // Focus given to the view goes to the list, so keys work there at once.
    view->setFocusProxy(list);
}

QVector<QAction*> Priv::threadActions() const
{
    return {list->openInTabAction(), nullptr, list->markAsReadAction(), list->markAllAsReadAction(), nullptr,
        list->unsubAction()};
}

// The observer is aimed at the new workspace before the label rule runs at the end, since that
// rule reads its net state. The old tab text argument is cleared before the new workspace name is
// added.
void Priv::setWorld(SkWorld w)
{
    if (w == world)
        return;
    world = w;
    list->setWorld(w);
    wspaceMenu->setWorld(w);
    worldObs.setParams(w, 4);
    tabText->args_clear();
    tabText->arg_workspaceName(w);
    tabText->emitOutputChanged();
    hideOrShowFetchingLabel();
}

void Priv::hideOrShowFetchingLabel()
{
    // All three must hold: a fetch without a connection shows no panel, and neither does a view
    // that cannot carry an overlay at the moment.
    const bool show = list->isFetching() && SkAlignedOverlay::widgetHasViableStateForShowingOverlay(q)
        && worldObs.netState() == NetConnected;
    SkAlignedOverlay::showOrHideBusyPanel(overlay, show, q, list->viewport(), trT("Fetching…"));
}

// A step with nothing stored gives an invalid QVariant and so an empty array, which leaves the
// list's selection alone.
void Priv::loadListState(const QVariant& stored)
{
    const QByteArray state = stored.toByteArray();
    if (!state.isEmpty())
        list->loadSerializedSelectionState(state);
}

// An empty state is not written, so an entry already in the store under this key stays.
void Priv::storeListState(MoxTabPlantStore& plant) const
{
    const QByteArray state = listState();
    if (!state.isEmpty())
        plant.put(StateKey, state);
}

} // namespace SkAllThreadsViewImpl

using SkAllThreadsViewImpl::Priv;

SkAllThreadsView::SkAllThreadsView(QWidget* parent) : QWidget(parent), d(new Priv(this))
{
    d->hideOrShowFetchingLabel();
}

SkAllThreadsView::~SkAllThreadsView()
{
    // The overlay is a window of its own: it goes with the view.
    delete d->overlay.data();
}

SkWorld SkAllThreadsView::world() const
{
    return d->world;
}

void SkAllThreadsView::setWorld(SkWorld world)
{
    d->setWorld(world);
}

// Other locations are ignored and leave the workspace as it is.
void SkAllThreadsView::tabSetNavLoc(const MoxNavLoc& loc)
{
    if (isAllThreadsLoc(loc))
        d->setWorld(loc.skWorld);
}

QString SkAllThreadsView::tabText()
{
    return d->tabText->output();
}

QIcon SkAllThreadsView::tabIcon()
{
    return MoxGuiIcons::qiconOfShape(ThreadsIconShape);
}

int SkAllThreadsView::tabBadge()
{
    return int(d->list->unreadThreadsBadge());
}

QVector<QAction*> SkAllThreadsView::tabMenuBarActions()
{
    return d->menuBarActions;
}

MoxNavLoc SkAllThreadsView::tabNavLoc() const
{
    return MoxNavLoc::slackAllThreads(d->world);
}

bool SkAllThreadsView::tabAcceptsNavLoc(const MoxNavLoc& loc) const
{
    return isAllThreadsLoc(loc);
}

// The state is loaded after the location is set, because it describes the list of that workspace
// and setWorld switches the list.
void SkAllThreadsView::tabNavBegin(const MoxNavLoc& loc, MoxTabNavBeginOpts& opts)
{
    const QVariant stored = opts.plant.get(StateKey);
    tabSetNavLoc(loc);
    d->loadListState(stored);
}

// Leaving one step for another: the old step's state has to be stored while the list still shows
// it, then the workspace changes, then the new step's state is loaded.
void SkAllThreadsView::tabNavUpdate(const MoxNavLoc& loc, MoxTabNavUpdateOpts& opts)
{
    d->storeListState(opts.plantStore);
    tabSetNavLoc(loc);
    d->loadListState(opts.plantLoad.get(StateKey));
}

void SkAllThreadsView::tabNavEnd(MoxTabNavEndOpts& opts)
{
    d->storeListState(opts.plant);
}

void SkAllThreadsView::tabAddToolBarItems(QToolBar* toolBar)
{
    // The expanding empty widget takes the free width and pushes the actions to the far end of the
    // tool bar.
    auto* spacer = new QWidget(toolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar->addWidget(spacer);
    for (QAction* a : d->threadActions()) {
        if (!a) {
            toolBar->addSeparator();
            continue;
        }
        // Wrapped so that the text shows beside the icon; the wrapper belongs to the tool bar, the
        // action itself to the list.
        auto* item = new MoxToolBarWidgetAction(a, toolBar);
        item->setShowText(true);
        toolBar->addAction(item);
    }
}

SkThreadsList* SkAllThreadsView::threadsList() const
{
    return d->list;
}

SkWspaceMenu* SkAllThreadsView::wspaceMenu() const
{
    return d->wspaceMenu;
}

QMenu* SkAllThreadsView::threadMenu() const
{
    return d->threadMenu;
}

SkAlignedOverlay* SkAllThreadsView::fetchingOverlay() const
{
    return d->overlay.data();
}

bool SkAllThreadsView::event(QEvent* e)
{
    // The base class handles the event first, so the label rule sees the state the event leads to.
    const bool r = QWidget::event(e);
    if (SkAlignedOverlay::eventChangesViability(e))
        d->hideOrShowFetchingLabel();
    return r;
}
