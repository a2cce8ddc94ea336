/*
 * Shows the accounts of the model's components as one tree beside a detail area, and turns the
 * user's commands into calls on the component that owns each account. A change of selection or of
 * a component's capabilities leads to updateFromSelection, which picks the detail page and sets
 * the state of the shared actions. A triggered action gathers the selected rows, groups them by
 * service type and hands each group to its component. Widgets and actions are reached through a
 * private object, which the destructor deletes after cutting the signals of the tree and the
 * panes. A short timer clears a connection problem once the view is seen.
 */
#include "shell/MoxAcctsView.h"

#include "core/MoxGlobalEvents.h"
#include "shell/MoxAcctsModel.h"
#include "toolkit/ModelViewUtil.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxToolButton.h"
#include "toolkit/nimbralstyle.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QCoreApplication>
#include <QtCore/QPersistentModelIndex>
#include <QtCore/QPointer>
#include <QtCore/QTimerEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

#include <functional>

namespace {

// The translation context is a fixed string rather than the class name, so these texts do not go
// through tr(). The default n of -1 leaves a %n in the text alone; zero or more replaces it and
// picks the plural form.
QString trAccts(const char* text, int n = -1)
{
    return QCoreApplication::translate("Mox_Accounts_View", text, nullptr, n);
}

// Delay between an event that may bring a connection problem into view and the check that clears
// it.
constexpr int kProblemCheckMs = 10;

using AcctOp = std::function<void(MoxAcct::AcctsModelComponent*, const QVector<MoxAcct::AcctItem*>&)>;
}

MoxAcctsViewImpl::TreeView::TreeView(QWidget* parent) : QTreeView(parent)
{
}

void MoxAcctsViewImpl::TreeView::mousePressEvent(QMouseEvent* event)
{
    // Ignored before the base class sees it: the base would emit pressed for the row under the
    // mouse, and that signal toggles a group. An ignored mouse event is offered to the parent
    // widget.
    if (event->button() == Qt::BackButton || event->button() == Qt::ForwardButton) {
        event->ignore();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void MoxAcctsViewImpl::TreeView::keyPressEvent(QKeyEvent* event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the numeric keypad carries KeypadModifier, which must not count as a held modifier
    // here. Ctrl+Enter and the like still fail the test below and go to the base class.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (isReturn && mods == Qt::NoModifier && currentIndex().isValid()) {
        // Accepting the event and returning early keeps both the parent and the base class from
        // acting on the same key, which could activate the row twice.
        event->accept();
        emit activated(currentIndex());
        return;
    }
    QTreeView::keyPressEvent(event);
}

// State and logic behind the view. It is not a QObject, so the view receives its timer events and
// serves as the context of its connections. The raw pointers do not own anything: deleting this
// object leaves the widgets and actions to their Qt parents.
class MoxAcctsViewPriv {
public:
    explicit MoxAcctsViewPriv(MoxAcctsView* q) : q(q) {}

    MoxAcctsView* q;
    QAction* connectAct = nullptr;
    QAction* disconnectAct = nullptr;
    QAction* deleteAct = nullptr;
    QAction* enableAutoAct = nullptr;
    QAction* disableAutoAct = nullptr;
    QAction* autoAct = nullptr;
    QMenu* addMenu = nullptr;
    QMenu* acctsMenu = nullptr;
    MoxAcctsAggModel* model = nullptr;
    MoxAcctsViewImpl::TreeView* tree = nullptr;
    MoxAcctsAggItemDelegate* delegate = nullptr;
    QStackedLayout* stack = nullptr;
    QWidget* emptyPage = nullptr;
    QLabel* label = nullptr;
    QVector<QAction*> menuBarActions;
    // Holds an entry for each component that supplied a detail widget. Entries leave through
    // detailWidgetDestroyed, so a lookup does not meet a dead widget.
    QVector<QPair<MoxAcct::ServiceType, MoxAcct::AcctsDetailWidget*>> panes;
    QBasicTimer problemTimer;

    QStandardItem* itemOf(const QModelIndex& index) const { return model->itemFromIndex(index); }

    QVector<MoxAcct::AcctItem*> gatherSelectedAcctItems() const
    {
        QVector<MoxAcct::AcctItem*> out;
        if (!tree->selectionModel())
            return out;
        for (const QModelIndex& index : tree->selectionModel()->selectedIndexes()) {
            QStandardItem* item = itemOf(index);
            // This test is what makes the cast valid. Account rows have type UserType + 1, while
            // expandable group rows have UserType and are skipped, so selecting just a group gives
            // an empty list.
            if (item && item->type() == QStandardItem::UserType + 1)
                out.append(static_cast<MoxAcct::AcctItem*>(item));
        }
        return out;
    }

    // Returns the first component with this service type, or null when there is none; callers have
    // to test the result.
    MoxAcct::AcctsModelComponent* componentOf(MoxAcct::ServiceType type) const
    {
        for (MoxAcct::AcctsModelComponent* c : model->components()) {
            if (c->serviceType == type)
                return c;
        }
        return nullptr;
    }

    // Works everything out again from the current selection and keeps nothing from the previous
    // run, so it can be called as often as needed. The actions, the stack pages and the model must
    // exist before the first call.
    void updateFromSelection()
    {
        const QVector<MoxAcct::AcctItem*> sel = gatherSelectedAcctItems();
        // Remembered so that the code after the switch can tell whether a detail pane was left.
        QWidget* before = stack->currentWidget();
        if (sel.isEmpty()) {
            stack->setCurrentWidget(emptyPage);
        } else if (sel.size() == 1) {
            MoxAcct::AcctsDetailWidget* pane = nullptr;
            for (const auto& pair : qAsConst(panes)) {
                if (pair.first == sel[0]->serviceType) {
                    pane = pair.second;
                    break;
                }
            }
            if (pane) {
                // The pane gets its account before it is raised, so it does not appear with the
                // previous one.
                pane->setAcctItem(sel[0]);
                stack->setCurrentWidget(pane);
            } else {
                label->setText(trAccts("Internal error: unable to find appropriate details widget"));
                stack->setCurrentWidget(label);
            }
        } else {
            label->setText(trAccts("%n account(s) selected", sel.size()));
            stack->setCurrentWidget(label);
        }
        // A pane that is no longer shown lets go of its account. Moving between two accounts of
        // one service keeps the same page, and there setAcctItem has already replaced the item, so
        // clearing it would blank the visible pane.
        if (before != stack->currentWidget()) {
            if (auto* old = qobject_cast<MoxAcct::AcctsDetailWidget*>(before))
                old->setAcctItem(nullptr);
        }

        // Each capability is merged over the components by taking the highest value. With connect
        // 1 from one component and 0 from another the result is 1 and the action is enabled; with
        // 2 from either, the result is 2 and it is disabled for the whole selection.
        MoxAcct::SelectionCapabilities caps;
        for (MoxAcct::AcctsModelComponent* c : model->components()) {
            QVector<MoxAcct::AcctItem*> mine;
            for (MoxAcct::AcctItem* item : sel) {
                if (item->serviceType == c->serviceType)
                    mine.append(item);
            }
            // A component without a selected account is not asked, so it has no influence on the
            // result.
            if (mine.isEmpty())
                continue;
            const MoxAcct::SelectionCapabilities got = c->selectionCapabilities(mine);
            caps.connect = qMax(caps.connect, got.connect);
            caps.disconnect = qMax(caps.disconnect, got.disconnect);
            caps.remove = qMax(caps.remove, got.remove);
            caps.enableAutoConnect = qMax(caps.enableAutoConnect, got.enableAutoConnect);
            caps.disableAutoConnect = qMax(caps.disableAutoConnect, got.disableAutoConnect);
        }
        const int e = caps.enableAutoConnect;
        const int dis = caps.disableAutoConnect;
        connectAct->setEnabled(caps.connect == 1);
        disconnectAct->setEnabled(caps.disconnect == 1);
        deleteAct->setEnabled(caps.remove == 1);
        enableAutoAct->setEnabled(e == 1);
        disableAutoAct->setEnabled(dis == 1);
        // The single toggle needs one direction to be possible and neither to be 2.
        autoAct->setEnabled((e == 1 || dis == 1) && e != 2 && dis != 2);
        // setChecked does not emit triggered, the signal the command is connected to, so bringing
        // the check mark up to date does not send an auto-connect request.
        autoAct->setChecked(e != 1 && dis == 1);
        // One checkable entry is enough while at most one direction is possible: e 1 and dis 0
        // shows it unchecked, e 0 and dis 1 shows it checked. With both at 1, as in a mixed
        // selection, or with a 2 in either, the separate enable and disable entries are shown
        // instead.
        const bool single = (e == 1 && dis == 0) || (e == 0 && dis == 1) || (e == 0 && dis == 0);
        autoAct->setVisible(single);
        enableAutoAct->setVisible(!single);
        disableAutoAct->setVisible(!single);
    }

    // Calls op once for each service type in the selection, in the order the types first appear,
    // with all of that type's accounts together. Selected accounts of types X, Y, X give two
    // calls: the first and third account for X, then the second for Y.
    void callWithSelectedAccountsOnComponents(const AcctOp& op)
    {
        const QVector<MoxAcct::AcctItem*> sel = gatherSelectedAcctItems();
        QVector<QPair<MoxAcct::ServiceType, QPersistentModelIndex>> recorded;
        QVector<MoxAcct::ServiceType> types;
        for (MoxAcct::AcctItem* item : sel) {
            // Only the type and the persistent index are kept. The item pointers in sel must not
            // be used once the first op has run.
            recorded.append({item->serviceType, QPersistentModelIndex(item->index())});
            if (!types.contains(item->serviceType))
                types.append(item->serviceType);
        }
        // Persistent indexes: an earlier component may remove rows in its call.
        for (MoxAcct::ServiceType type : qAsConst(types)) {
            MoxAcct::AcctsModelComponent* c = componentOf(type);
            if (!c)
                continue;
            QVector<MoxAcct::AcctItem*> items;
            for (const auto& rec : qAsConst(recorded)) {
                // An index whose row has been removed in the meantime is invalid, and that account
                // is left out.
                if (rec.first != type || !rec.second.isValid())
                    continue;
                QStandardItem* item = model->itemFromIndex(rec.second);
                if (item && item->type() == QStandardItem::UserType + 1)
                    items.append(static_cast<MoxAcct::AcctItem*>(item));
            }
            // op can rely on a list with at least one account.
            if (!items.isEmpty())
                op(c, items);
        }
    }

    void removeButtonClicked()
    {
        const int n = tree->selectionModel() ? tree->selectionModel()->selectedRows().size() : 0;
        // The view may go while the box is open (quit deletes the windows in
        // the box's loop), and the box with it, as its child.
        const QPointer<QMessageBox> box = new QMessageBox(q);
        box->setWindowTitle(trAccts("Confirm Account Deletion"));
        box->setText(trAccts("Are you sure you want to delete these %n account(s)?", n));
        QPushButton* accept = box->addButton(trAccts("Delete %n Account(s)", n), QMessageBox::AcceptRole);
        box->addButton(QMessageBox::Cancel);
        box->exec();
        // When the box is gone, the view and this object may be gone as well, so no member may be
        // touched before this test has passed.
        if (!box)
            return;
        const bool confirmed = box->clickedButton() == accept;
        // The box is a child of the view and would otherwise stay until the view is destroyed. The
        // clicked button is read first, while the box certainly exists.
        box->deleteLater();
        if (!confirmed)
            return;
        // The selection is gathered afresh here, after the box has closed, so no item pointer is
        // carried across its event loop.
        callWithSelectedAccountsOnComponents(
            [](MoxAcct::AcctsModelComponent* c, const QVector<MoxAcct::AcctItem*>& items) { c->removeAccts(items); });
    }

    void setSelectedAcctsAutoConEnabled(bool enabled)
    {
        callWithSelectedAccountsOnComponents(
            [enabled](MoxAcct::AcctsModelComponent* c, const QVector<MoxAcct::AcctItem*>& items) {
                c->setAcctsAutoConnect(items, enabled);
            });
    }

    // Toggles a group row and ignores every other type, so it can be called for any index. It
    // serves the pressed signal directly and activation through indexActivated.
    void tryExpandIndex(const QModelIndex& index)
    {
        if (!index.isValid())
            return;
        QStandardItem* item = itemOf(index);
        if (!item || item->type() != QStandardItem::UserType)
            return;
        tree->setExpanded(index, !tree->isExpanded(index));
    }

    // An account goes to its component's itemActivated. Any other row is passed to tryExpandIndex,
    // so Enter on a group opens or closes it.
    void indexActivated(const QModelIndex& index)
    {
        if (!index.isValid())
            return;
        QStandardItem* item = itemOf(index);
        if (!item)
            return;
        if (item->type() != QStandardItem::UserType + 1) {
            tryExpandIndex(index);
            return;
        }
        auto* acct = static_cast<MoxAcct::AcctItem*>(item);
        if (MoxAcct::AcctsModelComponent* c = componentOf(acct->serviceType))
            c->itemActivated(acct);
    }

    // QObject emits destroyed from its own destructor, when the derived parts of the pane no
    // longer exist. The pointer is therefore only compared, never cast down or called.
    void detailWidgetDestroyed(QObject* pane)
    {
        // Going backwards means a removal shifts only entries that have already been looked at.
        for (int i = panes.size() - 1; i >= 0; --i) {
            if (static_cast<QObject*>(panes[i].second) == pane)
                panes.remove(i);
        }
    }

    // The conditions are tested when the timer fires, not when it was started. If the view is
    // hidden or its window inactive by then, the problem stays set, and a later show, focus or
    // activation event starts the timer again.
    void checkTryClearConnectionProblem()
    {
        if (g_globalEvents && g_globalEvents->anyAccountConnectionProblem() && q->isVisible() && q->isActiveWindow())
            g_globalEvents->clearAccountConnectionProblems();
    }

    // A running timer is not restarted, so a burst such as show, activation and focus leads to one
    // check, counted from the first event.
    void startProblemTimer()
    {
        if (!problemTimer.isActive())
            problemTimer.start(kProblemCheckMs, q);
    }
};

// The order of the steps matters: the private object comes first, the model is set before the
// selection model is connected, the stack joins the layout before the panes are added, and
// updateFromSelection runs last because it uses all of them.
MoxAcctsView::MoxAcctsView(QWidget* parent) : QWidget(parent), d(new MoxAcctsViewPriv(this))
{
    d->connectAct = new QAction(trAccts("Connect"), this);
    d->disconnectAct = new QAction(trAccts("Disconnect"), this);
    d->deleteAct = new QAction(trAccts("Delete"), this);
    d->enableAutoAct = new QAction(trAccts("Enable Auto-connect"), this);
    d->disableAutoAct = new QAction(trAccts("Disable Auto-connect"), this);
    d->autoAct = new QAction(trAccts("Auto-connect"), this);
    d->autoAct->setCheckable(true);
    d->connectAct->setObjectName(QStringLiteral("acctConnect"));
    d->disconnectAct->setObjectName(QStringLiteral("acctDisconnect"));
    d->deleteAct->setObjectName(QStringLiteral("acctDelete"));
    d->enableAutoAct->setObjectName(QStringLiteral("acctEnableAuto"));
    d->disableAutoAct->setObjectName(QStringLiteral("acctDisableAuto"));
    d->autoAct->setObjectName(QStringLiteral("acctAuto"));
    d->addMenu = new QMenu(trAccts("Add Account"), this);
    d->addMenu->setIcon(MoxGuiIcons::qiconOfShape(170));
    d->acctsMenu = new QMenu(trAccts("Accounts"), this);

    d->model = new MoxAcctsAggModel(this);
    d->tree = new MoxAcctsViewImpl::TreeView(this);
    d->delegate = new MoxAcctsAggItemDelegate(d->tree);
    d->stack = new QStackedLayout();
    d->emptyPage = new QWidget(this);
    d->label = new QLabel(this);
    d->delegate->setModel(d->model);

    QTreeView* tree = d->tree;
    // Groups already toggle on a press; the tree's own double-click handling would flip them once
    // more.
    tree->setExpandsOnDoubleClick(false);
    if (qobject_cast<NimbralStyle*>(tree->style()))
        tree->setFrameShape(QFrame::NoFrame);
    tree->setHeaderHidden(true);
    tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Indentation follows the font: a height of 16 gives 16 + 16 / 5 = 19 pixels, the division
    // dropping the fraction.
    const int fh = QFontMetrics(tree->font()).height();
    tree->setIndentation(fh + fh / 5);
    tree->setRootIsDecorated(false);
    tree->setItemDelegate(d->delegate);
    tree->setModel(d->model);
    // Acts on the rows the model holds at this point, so it has to follow setModel.
    tree->expandAll();
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* cleaner = new MoxItemViewFocusRectCleaner(tree);
    cleaner->setItemView(tree);

    // These widgets do not fill their background by default. Base is the palette role item views
    // use, so the area matches the tree.
    for (QWidget* w : {d->emptyPage, static_cast<QWidget*>(d->label)}) {
        w->setBackgroundRole(QPalette::Base);
        w->setAutoFillBackground(true);
    }
    d->label->setAlignment(Qt::AlignCenter);
    // Disabled only to have the text drawn in the palette's disabled colours.
    d->label->setEnabled(false);

    QMenu* m = d->acctsMenu;
    m->addAction(d->connectAct);
    m->addAction(d->disconnectAct);
    m->addSeparator();
    // All three auto-connect entries are in the menu; updateFromSelection shows either the pair or
    // the single toggle.
    m->addAction(d->enableAutoAct);
    m->addAction(d->disableAutoAct);
    m->addAction(d->autoAct);
    m->addSeparator();
    m->addMenu(d->addMenu);
    m->addAction(d->deleteAct);
    d->menuBarActions = {d->acctsMenu->menuAction()};

    connect(tree, &QAbstractItemView::pressed, this, [this](const QModelIndex& i) { d->tryExpandIndex(i); });
    connect(tree, &QAbstractItemView::activated, this, [this](const QModelIndex& i) { d->indexActivated(i); });
    // For a scroll area such as the tree this position is relative to the viewport, so it is the
    // viewport that maps it to the screen.
    connect(tree, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& p) { d->acctsMenu->popup(d->tree->viewport()->mapToGlobal(p)); });
    // setModel gives the view a new selection model, so a connection made before it would listen
    // to the wrong object.
    connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { d->updateFromSelection(); });
    connect(d->connectAct, &QAction::triggered, this, [this] {
        d->callWithSelectedAccountsOnComponents(
            [](MoxAcct::AcctsModelComponent* c, const QVector<MoxAcct::AcctItem*>& items) { c->connectAccts(items); });
    });
    connect(d->disconnectAct, &QAction::triggered, this, [this] {
        d->callWithSelectedAccountsOnComponents(
            [](MoxAcct::AcctsModelComponent* c, const QVector<MoxAcct::AcctItem*>& items) {
                c->disconnectAccts(items);
            });
    });
    connect(d->enableAutoAct, &QAction::triggered, this, [this] { d->setSelectedAcctsAutoConEnabled(true); });
    connect(d->disableAutoAct, &QAction::triggered, this, [this] { d->setSelectedAcctsAutoConEnabled(false); });
    // A checkable action flips before it emits triggered, so the argument is already the state the
    // user wants.
    connect(d->autoAct, &QAction::triggered, this, [this](bool on) { d->setSelectedAcctsAutoConEnabled(on); });
    connect(d->deleteAct, &QAction::triggered, this, [this] { d->removeButtonClicked(); });
    if (g_globalEvents)
        connect(g_globalEvents, &MoxGlobalEvents::anyAccountConnectionProblemChanged, this,
            &MoxAcctsView::anyAccountConnectionProblemChanged);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    outer->addLayout(row);
    // The tree has the only stretch factor in the row and takes the spare width.
    row->addWidget(tree, 1);
    // Under this style the tree was given no frame, so a thin line separates it from the detail
    // area.
    if (qobject_cast<NimbralStyle*>(style())) {
        auto* line = new QFrame(this);
        line->setFrameStyle(5);
        line->setFixedWidth(1);
        row->addWidget(line);
    }
    // The stack must be in the view's layout before widgets are added: the panes are created
    // without a parent, and addWidget then makes them children of the view. The first page added,
    // the empty one, becomes current.
    row->addLayout(d->stack, 0);
    d->stack->addWidget(d->emptyPage);
    d->stack->addWidget(d->label);

    for (MoxAcct::AcctsModelComponent* c : d->model->components()) {
        // A component may return no widget. Selecting one of its accounts then shows the error
        // text in the label.
        MoxAcct::AcctsDetailWidget* pane = c->createDetailWidget(nullptr);
        if (pane) {
            connect(pane, &QObject::destroyed, this, [this](QObject* o) { d->detailWidgetDestroyed(o); });
            d->panes.append({c->serviceType, pane});
            d->stack->addWidget(pane);
        }
        // What can be done with an account may change while the selection stays the same, so this
        // signal also needs a full update.
        connect(c, &MoxAcct::AcctsModelComponent::selectionCapabilitiesChanged, this,
            [this] { d->updateFromSelection(); });
        for (QAction* a : c->createAddAccountActions(this))
            d->addMenu->addAction(a);
    }

    setFocusProxy(tree);
    // No selection signal has arrived yet; this call sets the first page and the first action
    // states.
    d->updateFromSelection();
}

// The child widgets outlive this body, since the base class destructor deletes them. Signals they
// send while going down would run lambdas that use d, so they are disconnected before d is
// deleted.
MoxAcctsView::~MoxAcctsView()
{
    if (d->tree->selectionModel())
        QObject::disconnect(d->tree->selectionModel(), nullptr, this, nullptr);
    QObject::disconnect(d->tree, nullptr, this, nullptr);
    // Without this, each pane's destroyed signal would reach detailWidgetDestroyed through a
    // deleted d.
    for (const auto& pair : qAsConst(d->panes))
        QObject::disconnect(pair.second, nullptr, this, nullptr);
    d->problemTimer.stop();
    delete d;
    d = nullptr;
}

QString MoxAcctsView::tabText()
{
    return trAccts("Accounts");
}

QIcon MoxAcctsView::tabIcon()
{
    return MoxGuiIcons::qiconOfShape(1);
}

int MoxAcctsView::tabBadge()
{
    return 0;
}

QVector<QAction*> MoxAcctsView::tabMenuBarActions()
{
    return d->menuBarActions;
}

MoxNavLoc MoxAcctsView::tabNavLoc() const
{
    return MoxNavLoc::accounts();
}

void MoxAcctsView::tabAddToolBarItems(QToolBar* toolBar)
{
    // The expanding spacer takes up the free width and pushes the items after it to the far end of
    // the toolbar.
    auto* spacer = new QWidget(toolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar->addWidget(spacer);
    auto addItem = [this, toolBar](QAction* a) {
        auto* item = new MoxToolBarWidgetAction(a, this);
        item->setShowText(true);
        toolBar->addAction(item);
    };
    addItem(d->connectAct);
    addItem(d->disconnectAct);
    toolBar->addSeparator();
    addItem(d->addMenu->menuAction());
    addItem(d->deleteAct);
}

MoxAcctsViewImpl::TreeView* MoxAcctsView::treeView() const
{
    return d->tree;
}

QWidget* MoxAcctsView::currentDetailPage() const
{
    return d->stack->currentWidget();
}

// Runs for a change in either direction; only a problem that is now present starts the timer.
void MoxAcctsView::anyAccountConnectionProblemChanged()
{
    if (g_globalEvents && g_globalEvents->anyAccountConnectionProblem())
        d->startProblemTimer();
}

bool MoxAcctsView::event(QEvent* event)
{
    const QEvent::Type t = event->type();
    // The base class deletes this object while handling the event, so nothing here, not even d,
    // may be read afterwards.
    if (t == QEvent::DeferredDelete)
        return QWidget::event(event);
    // The base class handles the event first; the code below only adds the problem check and does
    // not alter the result.
    const bool result = QWidget::event(event);
    if (d) {
        if ((t == QEvent::FocusIn || t == QEvent::Show || t == QEvent::WindowActivate) && g_globalEvents
            && g_globalEvents->anyAccountConnectionProblem())
            d->startProblemTimer();
    }
    return result;
}

void MoxAcctsView::timerEvent(QTimerEvent* event)
{
    if (d && event->timerId() == d->problemTimer.timerId()) {
        // A QBasicTimer repeats until it is stopped, so stopping it here makes each start lead to
        // a single check.
        d->problemTimer.stop();
        d->checkTryClearConnectionProblem();
        return;
    }
    QWidget::timerEvent(event);
}
