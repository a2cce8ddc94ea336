/*
 * Runs a strip of tabs in which a tab shows one location and keeps its own back and forward
 * history. MoxMainTabs is the public face and MoxTabWidgetPriv does the work. A tab is a Wrapper
 * with a tool bar and at most one page, built from a registry keyed by location type and view.
 * Navigation goes through pointAt, which ends the old page and begins the new one; its callers
 * then refresh the tab's data and history actions. Pages report changes by signals, and closed
 * tabs leave records from which they can be rebuilt.
 */
#include "shell/MoxMainTabs.h"

#include "core/EvLogCore.h"
#include "shell/MoxAcctsView.h"
#include "shell/MoxNotifsView.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxProxyStyles.h"
#include "toolkit/MoxToolButton.h"
#include "toolkit/nimbralstyle.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QTimerEvent>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAction>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace {

// The toolkit's proxy style paints the badges of the chat window tabs.
int tabBadgeOfBar(const QTabBar* bar, int index)
{
    // The bar's parent is the InnerTabWidget and the parent of that is the MoxMainTabs. A bar with
    // other ancestors fails the cast and gets badge 0.
    const auto* tabs = bar->parentWidget() ? qobject_cast<const MoxMainTabs*>(bar->parentWidget()->parentWidget())
                                           : nullptr;
    QWidget* page = tabs ? tabs->widget(index) : nullptr;
    IMoxTabbedWidget* tabbed = page ? MoxTabs::tabbedOf(page) : nullptr;
    return tabbed ? tabbed->tabBadge() : 0;
}

QString trMenus(const char* text)
{
    return QCoreApplication::translate("Mox_Common_Menus", text);
}

// Closed tabs kept for reopening; older records are dropped.
constexpr int kMaxClosedTabs = 100;

struct PageEntry {
    const QMetaObject* meta = nullptr;
    MoxTabs::PageCtor ctor = nullptr;
};

quint64 registryKey(MoxNav::Type type, quint32 view)
{
    // The type fills the upper 32 bits and the view the lower 32, so equal view numbers of two
    // types do not collide: type 2 with view 5 gives 0x0000000200000005.
    return (quint64(quint32(type)) << 32) | view;
}

QHash<quint64, PageEntry>& pageRegistry()
{
    // Filled on first use, so the shell's own pages are present before any caller can insert, look
    // up or remove an entry.
    static QHash<quint64, PageEntry> reg = [] {
        QHash<quint64, PageEntry> r;
        // The shell's own pages.
        r.insert(registryKey(MoxNav::Type::Builtin, MoxNav::BuiltinView::Accounts),
            PageEntry{&MoxAcctsView::staticMetaObject,
                [](QWidget* parent) -> QWidget* { return new MoxAcctsView(parent); }});
        r.insert(registryKey(MoxNav::Type::Builtin, MoxNav::BuiltinView::Notifications),
            PageEntry{&MoxNotifsView::staticMetaObject,
                [](QWidget* parent) -> QWidget* { return new MoxNotifsView(parent); }});
        return r;
    }();
    return reg;
}

void logTabs(EvLog::Severity severity, const QString& text)
{
    EvLogGlobal::addLogEvent(EvLog::Application, severity, text);
}

const char kDataChangedSig[] = "tabDataChanged(MoxTabbedDataChangeFlags)";
const char kStatusUpdatedSig[] = "tabStatusUpdated(QRect)";
}

// Gives the view half of the registry key. Which field of the location counts depends on its type;
// a type not listed here has view 0.
quint32 MoxTabs::viewOfNavLoc(const MoxNavLoc& loc)
{
    switch (loc.type) {
    case MoxNav::Type::Builtin:
        return loc.builtinView;
    case MoxNav::Type::Discord:
        return loc.disView;
    case MoxNav::Type::Slack:
        return loc.skView;
    default:
        return 0;
    }
}

// Refuses a missing type, meta object or constructor, and a class that lacks either signal.
// Registering a type and view a second time replaces the earlier entry; pages already open stay as
// they are.
bool MoxTabs::registerPageClass(MoxNav::Type type, quint32 view, const QMetaObject* meta, PageCtor ctor)
{
    if (type == MoxNav::Type::None || !meta || !ctor)
        return false;
    // A page connects by these exact normalised signatures; another spelling
    // of the flags type would leave the tab deaf to the page.
    for (const char* sig : {kDataChangedSig, kStatusUpdatedSig}) {
        if (meta->indexOfSignal(sig) < 0) {
            logTabs(EvLog::Critical,
                QStringLiteral("Page class %1 lacks the signal %2; not registered")
                    .arg(QLatin1String(meta->className()), QLatin1String(sig)));
            return false;
        }
    }
    pageRegistry().insert(registryKey(type, view), PageEntry{meta, ctor});
    return true;
}

// Affects only pages created later: createPage then falls back to a MoxPlaceholderPage for this
// type and view.
void MoxTabs::unregisterPage(MoxNav::Type type, quint32 view)
{
    pageRegistry().remove(registryKey(type, view));
}

bool MoxTabs::hasRegisteredPage(MoxNav::Type type, quint32 view)
{
    return pageRegistry().contains(registryKey(type, view));
}

MoxPlaceholderPage::MoxPlaceholderPage(QWidget* parent) : QWidget(parent)
{
}

MoxPlaceholderPage::~MoxPlaceholderPage() = default;

QString MoxPlaceholderPage::tabText()
{
    switch (loc.type) {
    case MoxNav::Type::Builtin:
        return loc.builtinView == MoxNav::BuiltinView::Accounts ? tr("Accounts") : tr("Notifications");
    case MoxNav::Type::Discord:
        return tr("Discord");
    case MoxNav::Type::Slack:
        return tr("Slack");
    default:
        return QString();
    }
}

QIcon MoxPlaceholderPage::tabIcon()
{
    return QIcon();
}

MoxNavLoc MoxPlaceholderPage::tabNavLoc() const
{
    return loc;
}

// Keeping the location is what lets a tab without a registered page still be recorded in history,
// duplicated and reopened at the right place.
void MoxPlaceholderPage::tabNavBegin(const MoxNavLoc& l, MoxTabNavBeginOpts&)
{
    loc = l;
}

namespace MoxTabWidgetImpl {

// One history entry: a location and the plant list the page filled when the tab moved away from
// it. The list is handed back when the tab returns there.
struct HistSlot {
    MoxNavLoc loc;
    MoxTabVarList plant;
};

struct NavHistory {
    QVector<HistSlot> back;
    QVector<HistSlot> forward;
};

// What is needed to rebuild a closed tab. The plant belongs to the page that was showing, the
// baton to the tab as a whole, and index is the position the tab had when it closed.
struct TabCoffin {
    MoxNavLoc loc;
    NavHistory history;
    MoxTabVarList plant;
    MoxTabVarList baton;
    int index = -1;
};

enum DupeTabHistStep { DupeSame = 0, DupeBack = 1, DupeForward = 2 };

// Declared ahead because the Wrapper code needs the private object, whose class is defined only
// after Wrapper.
MoxTabWidgetPriv* privOf(MoxMainTabs* tabs);

// The tab widget's own page for one tab: the tab's tool bar and its page.
class Wrapper : public QWidget {
public:
    explicit Wrapper(MoxMainTabs* owner);

    NavHistory history;
    // Outlives the pages of the tab: a page being replaced stores into it in tabNavEnd and its
    // successor loads from it in tabNavBegin.
    MoxTabVarList baton;
    MoxMainTabs* owner;
    QToolBar* toolBar = nullptr;
    QPointer<QWidget> page;
    // The bare address, used only for comparison in childEvent. When a page is being destroyed,
    // the guarded pointer is already null by the time the host hears of the removal, so it could
    // not identify the child.
    QWidget* pageRaw = nullptr;
    QAction* back = nullptr;
    QAction* forward = nullptr;
    QAction* dupBack = nullptr;
    QAction* dupForward = nullptr;
    QAction* backItem = nullptr;
    QAction* forwardItem = nullptr;
    // The badge last read from the page. The badge recount uses this copy and does not ask the
    // pages again.
    int badge = 0;

    void setPage(QWidget* p)
    {
        page = p;
        pageRaw = p;
    }

    void updateHistoryActions()
    {
        back->setEnabled(!history.back.isEmpty());
        forward->setEnabled(!history.forward.isEmpty());
    }

    void doLayout()
    {
        // There is no QLayout here, so the geometry is set by hand. At width 400 with a tool bar
        // 30 high, the bar gets x 1, width 398, and the page starts at y 32; with the bar hidden
        // the page starts at 0. The qMax calls keep sizes from going negative in a tiny host.
        const int w = width();
        int top = 0;
        if (toolBar && !toolBar->isHidden()) {
            const int h = toolBar->sizeHint().height();
            toolBar->setGeometry(1, 0, qMax(0, w - 2), h);
            top = h + 2;
        }
        if (page)
            page->setGeometry(0, top, w, qMax(0, height() - top));
    }

protected:
    bool event(QEvent* e) override
    {
        // The tool bar posts this to its parent when its size hint changes, for example after a
        // page adds items, and without a layout nothing else would move the page down.
        if (e->type() == QEvent::LayoutRequest)
            doLayout();
        return QWidget::event(e);
    }

    void resizeEvent(QResizeEvent* e) override
    {
        QWidget::resizeEvent(e);
        doLayout();
    }

    void childEvent(QChildEvent* e) override;
};

class InnerTabWidget : public QTabWidget {
public:
    InnerTabWidget(MoxMainTabs* owner, QWidget* parent);

    // The cast holds because the constructor installs a MoxTabBar before anything else uses the
    // bar.
    MoxTabBar* moxTabBar() const { return static_cast<MoxTabBar*>(tabBar()); }

protected:
    void paintEvent(QPaintEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    MoxMainTabs* owner;
};

// Sized like a tab's close button; the program's style draws its own glyph.
class NewTabButton : public QToolButton {
public:
    explicit NewTabButton(QWidget* parent) : QToolButton(parent)
    {
        setAutoRaise(true);
        setFocusPolicy(Qt::NoFocus);
        setToolTip(trMenus("New Tab"));
    }

    QSize sizeHint() const override
    {
        return QSize(style()->pixelMetric(QStyle::PM_TabCloseIndicatorWidth, nullptr, this),
            style()->pixelMetric(QStyle::PM_TabCloseIndicatorHeight, nullptr, this));
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (qobject_cast<NimbralStyle*>(style())) {
            QStyleOptionToolButton opt;
            initStyleOption(&opt);
            style()->drawPrimitive(NimbralStyle::PE_NimbralNewTabButton, &opt, &p, this);
            return;
        }
        // The icon gets the largest centred square inside a one-pixel margin: a button of 18 by 14
        // leaves 16 by 12, so the side is 12. A button of two pixels or less in either direction
        // draws nothing.
        const QRect r = rect().adjusted(1, 1, -1, -1);
        const int side = qMin(r.width(), r.height());
        if (side <= 0)
            return;
        QRect square(0, 0, side, side);
        square.moveCenter(r.center());
        const QIcon icon = MoxGuiIcons::qiconOfShape(170);
        icon.paint(&p, square, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    }
};

// The context menu of one tab. It holds only guarded pointers and the index,
// and every handler checks them again: the tab may be gone by then.
class TabCtxMenu : public QMenu {
public:
    TabCtxMenu(MoxMainTabs* tabs, QTabBar* bar, int index, QWidget* parent);

private:
    bool valid() const { return tabs && bar && index >= 0 && index < bar->count(); }

    QPointer<MoxMainTabs> tabs;
    QPointer<QTabBar> bar;
    int index;
};
}

using namespace MoxTabWidgetImpl;

// State and steps behind one MoxMainTabs. It is a QObject so that it can run the badge timer and
// act as the receiver of the tab widget's signal; it has no parent, and the MoxMainTabs destructor
// deletes it.
class MoxTabWidgetPriv : public QObject {
public:
    explicit MoxTabWidgetPriv(MoxMainTabs* q) : q(q) {}

    MoxMainTabs* q;
    InnerTabWidget* tabs = nullptr;
    // Created on demand by statusWidget() and then placed by the caller, whose widget may destroy
    // it first; hence the guarded pointer.
    QPointer<QWidget> statusArea;
    // The page last told that its status is visible. Comparing with it lets a change of tab tell
    // the old page to stop and the new one to start.
    QPointer<QWidget> statusPage;
    // Key of the icon last announced. After inserting a tab, onCurrentChanged announces the icon
    // and refreshAll then sets it on the tab; this key keeps the second step from announcing it
    // again.
    qint64 lastIconKey = QIcon().cacheKey();
    QAction* backAct = nullptr;
    QAction* forwardAct = nullptr;
    QAction* reopenAct = nullptr;
    // Oldest first; reopening takes from the end and trimming removes from the front.
    QVector<TabCoffin> closed;
    MoxNavLoc currentLoc;
    bool badgeFlag = false;
    QBasicTimer badgeTimer;

    // Returns null for an index out of range, and also during destruction, when tabs has been
    // cleared. The cast holds because only Wrapper hosts are ever added to the tab widget.
    Wrapper* hostAt(int index) const
    {
        if (!tabs || index < 0 || index >= tabs->count())
            return nullptr;
        return static_cast<Wrapper*>(tabs->widget(index));
    }

    Wrapper* currentHost() const { return hostAt(tabs->currentIndex()); }

    QWidget* createPage(const MoxNavLoc& loc, QWidget* parent)
    {
        // A location of no type means an empty tab, which has a host and a tool bar but no page.
        // Callers must therefore expect null here and in host->page.
        if (loc.isNone())
            return nullptr;
        const auto it = pageRegistry().constFind(registryKey(loc.type, MoxTabs::viewOfNavLoc(loc)));
        if (it != pageRegistry().constEnd())
            return it->ctor(parent);
        return new MoxPlaceholderPage(parent);
    }

    void connectPage(QWidget* page, MoxMainTabs* to)
    {
        // Connected by signature text, since the pages are known only as QWidget here. Registered
        // classes were checked for these signals, but the built-in and placeholder pages enter
        // without that check, so a failure is logged; the tab then still opens but misses the
        // page's updates.
        if (!QObject::connect(page, SIGNAL(tabDataChanged(MoxTabbedDataChangeFlags)), to,
                SLOT(tabDataChanged(MoxTabbedDataChangeFlags))))
            logTabs(EvLog::Error,
                QStringLiteral("Tab page %1 could not be connected for its tab data")
                    .arg(QLatin1String(page->metaObject()->className())));
        if (!QObject::connect(page, SIGNAL(tabStatusUpdated(QRect)), to, SLOT(tabStatusUpdated(QRect))))
            logTabs(EvLog::Error,
                QStringLiteral("Tab page %1 could not be connected for its status")
                    .arg(QLatin1String(page->metaObject()->className())));
    }

    // Points a tab at a location: in place when the page accepts it, else by a new page.
    void pointAt(Wrapper* host, const MoxNavLoc& loc, MoxTabVarList* storeList, MoxTabVarList* loadList)
    {
        // storeList receives the state of what is being left and loadList supplies the state for
        // the place being entered; either may be null. A tab already at the location is left
        // untouched.
        if (IMoxTabbedWidget* t = MoxTabs::tabbedOf(host->page)) {
            if (t->tabNavLoc() == loc)
                return;
            // The page stays and handles both lists itself. The baton is not involved, because no
            // page is being replaced.
            if (t->tabAcceptsNavLoc(loc)) {
                MoxTabNavUpdateOpts opts{MoxTabPlantStore({storeList}), MoxTabPlantLoad({loadList})};
                t->tabNavUpdate(loc, opts);
                return;
            }
        }
        // The order matters. tabNavEnd needs the page alive and in place; setParent(nullptr) then
        // runs Wrapper::childEvent at once, clearing host->page and the old tool-bar items before
        // the new page adds its own. Deletion is deferred because the navigation may have been
        // started from the old page's own code.
        if (QWidget* old = host->page) {
            if (IMoxTabbedWidget* t = MoxTabs::tabbedOf(old)) {
                MoxTabNavEndOpts opts{MoxTabPlantStore({storeList}), MoxTabBatonStore({&host->baton})};
                t->tabNavEnd(opts);
            }
            old->deleteLater();
            old->setParent(nullptr); // the host forgets it and drops its tool-bar items
            host->unsetCursor();
        }
        QWidget* page = createPage(loc, host);
        host->setPage(page);
        IMoxTabbedWidget* t = MoxTabs::tabbedOf(page);
        if (t) {
            // The page is connected only after tabNavBegin, so changes it signals while starting
            // up do not reach the tab. The callers make up for that with refreshAll once pointAt
            // returns.
            MoxTabNavBeginOpts opts{MoxTabPlantLoad({loadList}), MoxTabBatonLoad({&host->baton})};
            t->tabNavBegin(loc, opts);
            connectPage(page, q);
            t->tabAddToolBarItems(host->toolBar);
        }
        // A new child of a shown host starts hidden; it is shown unless it
        // hid itself.
        if (page && host->isVisible() && !page->testAttribute(Qt::WA_WState_ExplicitShowHide))
            page->show();
        // A host not yet inserted has index -1, and so does the current tab of an empty widget.
        // Without the first test the two would match and a page outside any tab would be treated
        // as the current one.
        if (tabs->currentIndex() >= 0 && tabs->indexOf(host) == tabs->currentIndex()) {
            emit q->menusChanged();
            // Swapping the page inside the current tab raises no currentChanged, so the status
            // page has to be moved on here.
            statusPage = page;
            if (t)
                t->tabSetStatusIsVisible(true);
        }
        if (host->isVisible()) {
            host->doLayout();
            repaintStatus(QRect());
        }
    }

    // Brings one tab in line with its page, limited to the flagged kinds of data. Each value is
    // compared with what is already shown, so repeated reports cost no repaint or signal. Text,
    // icon and location are announced only for the current tab; a tab without a page shows "New
    // Tab", no icon and badge 0.
    void updateTabData(int i, MoxTabbedDataChangeFlags flags)
    {
        Wrapper* host = hostAt(i);
        if (!host)
            return;
        IMoxTabbedWidget* t = MoxTabs::tabbedOf(host->page);
        const bool isCurrent = i == tabs->currentIndex();
        if (flags & MoxTabbedDataChangeFlag::Text) {
            const QString text = t ? t->tabText() : trMenus("New Tab");
            if (text != tabs->tabText(i)) {
                tabs->setTabText(i, text);
                if (isCurrent)
                    emit q->titleTextChanged(text);
            }
        }
        if (flags & MoxTabbedDataChangeFlag::Icon) {
            const QIcon icon = t ? t->tabIcon() : QIcon();
            // QIcon has no equality operator, so the cache keys are compared instead.
            if (icon.cacheKey() != tabs->tabIcon(i).cacheKey()) {
                tabs->setTabIcon(i, icon);
                if (isCurrent && icon.cacheKey() != lastIconKey) {
                    lastIconKey = icon.cacheKey();
                    emit q->iconChanged(icon);
                }
            }
        }
        if (flags & MoxTabbedDataChangeFlag::Badge) {
            const int badge = t ? t->tabBadge() : 0;
            if (badge != host->badge) {
                host->badge = badge;
                // The bar stores no badge itself; the style asks for it through tabBadgeOfBar
                // while painting, so repainting the tab is enough.
                tabs->tabBar()->update(tabs->tabBar()->tabRect(i));
                startBadgeTimer();
            }
        }
        if ((flags & MoxTabbedDataChangeFlag::NavLoc) && isCurrent)
            announceLoc(t ? t->tabNavLoc() : MoxNavLoc());
    }

    // Needed after each navigation, because pointAt leaves the tab's text, icon and badge alone.
    // An index of -1 does nothing, which lets stepHistory pass the result of indexOf unchecked.
    void refreshAll(int i) { updateTabData(i, MoxTabbedDataChangeFlags(0x0f)); }

    void announceLoc(const MoxNavLoc& loc)
    {
        if (loc == currentLoc)
            return;
        const MoxNavLoc old = currentLoc;
        // Stored before the signal goes out, so that a receiver calling currentNavLoc() already
        // gets the new location.
        currentLoc = loc;
        emit q->navLocChanged(old, loc);
    }

    // A zero timer fires once control is back in the event loop. Several badge changes before
    // that, such as closing many tabs in a row, lead to a single recount.
    void startBadgeTimer()
    {
        if (!badgeTimer.isActive())
            badgeTimer.start(0, this);
    }

    void timerEvent(QTimerEvent* e) override
    {
        if (e->timerId() != badgeTimer.timerId()) {
            QObject::timerEvent(e);
            return;
        }
        // QBasicTimer repeats until stopped, and one recount per request is enough.
        badgeTimer.stop();
        bool any = false;
        for (int i = 0; i < tabs->count(); ++i)
            any = any || hostAt(i)->badge != 0;
        // Only the change between no badge and some badge counts, not the sum. Badges 0, 3, 0
        // becoming 0, 5, 0 emit nothing; becoming 0, 0, 0 emits once.
        if (any != badgeFlag) {
            badgeFlag = any;
            emit q->badgeTotalChanged();
        }
    }

    void repaintStatus(const QRect& r)
    {
        if (!statusArea)
            return;
        // An invalid rectangle, such as a default QRect, asks for the whole area.
        if (r.isValid())
            statusArea->update(r);
        else
            statusArea->update();
    }

    void focusPage(Wrapper* host)
    {
        if (host && host->page)
            host->page->setFocus(Qt::OtherFocusReason);
    }

    // Copies the enabled state of the current tab's own actions to the window-wide pair.
    // Wrapper::updateHistoryActions must therefore have run first after a history change; with no
    // tab both are disabled.
    void refreshMainForwardBackActions()
    {
        Wrapper* host = currentHost();
        backAct->setEnabled(host && host->back->isEnabled());
        forwardAct->setEnabled(host && host->forward->isEnabled());
    }

    void updateReopenAction() { reopenAct->setEnabled(!closed.isEmpty()); }

    // Announces the new tab's title, icon, menus and location. Index -1, after the last tab has
    // gone, announces an empty title, a null icon and no location.
    void onCurrentChanged(int i)
    {
        emit q->titleTextChanged(i >= 0 ? tabs->tabText(i) : QString());
        Wrapper* host = hostAt(i);
        QWidget* page = host ? host->page.data() : nullptr;
        IMoxTabbedWidget* t = MoxTabs::tabbedOf(page);
        const QIcon icon = t ? t->tabIcon() : QIcon();
        lastIconKey = icon.cacheKey();
        emit q->iconChanged(icon);
        emit q->menusChanged();
        if (page != statusPage.data()) {
            if (IMoxTabbedWidget* old = MoxTabs::tabbedOf(statusPage))
                old->tabSetStatusIsVisible(false);
            statusPage = page;
            if (t)
                t->tabSetStatusIsVisible(true);
            repaintStatus(QRect());
            QWidget* fw = q->focusWidget();
            if (page && !(fw && (fw == page || fw->isAncestorOf(page))))
                page->setFocus(Qt::OtherFocusReason);
            refreshMainForwardBackActions();
        }
        // The location goes first, so that receivers of currentChanged find currentNavLoc() up to
        // date.
        announceLoc(t ? t->tabNavLoc() : MoxNavLoc());
        emit q->currentChanged(i);
    }

    Wrapper* newHost() { return new Wrapper(q); }

    // Steps tab host one step back (or forward) through its history.
    void stepHistory(Wrapper* host, bool backwards)
    {
        // With back [A, B] and the tab at C, a step back appends C to forward, takes B off back
        // and leaves [A]. A step forward is the same with the lists exchanged.
        QVector<HistSlot>& src = backwards ? host->history.back : host->history.forward;
        QVector<HistSlot>& dst = backwards ? host->history.forward : host->history.back;
        if (src.isEmpty())
            return;
        MoxTabVarList* store = nullptr;
        IMoxTabbedWidget* t = MoxTabs::tabbedOf(host->page);
        if (t) {
            const MoxNavLoc here = t->tabNavLoc();
            // An empty location is not recorded, so no step can lead back to a blank tab. The
            // store pointer leads into the last element of dst and holds only until something is
            // appended there again.
            if (!here.isNone()) {
                dst.append(HistSlot{here, {}});
                store = &dst.last().plant;
            }
        }
        // Taken out by value, so the plant list handed to pointAt is a local that stays put while
        // the page loads from it.
        HistSlot target = src.takeLast();
        pointAt(host, target.loc, store, &target.plant);
        host->updateHistoryActions();
        const int i = tabs->indexOf(host);
        refreshAll(i);
        if (i >= 0 && i == tabs->currentIndex()) {
            refreshMainForwardBackActions();
            focusPage(host);
        }
    }

    void insertHost(Wrapper* host, int index, MoxTabs::ChangeToHint changeTo)
    {
        // An index out of range, including the -1 that openNavLoc passes, appends the tab.
        if (index < 0 || index > tabs->count())
            index = tabs->count();
        // The tab goes in without a text and refreshAll supplies it. The first tab of an empty
        // widget becomes current by itself even when the caller asked for no change, which is why
        // the code below tests the actual current index and not changeTo.
        const int at = tabs->insertTab(index, host, QString());
        host->updateHistoryActions();
        refreshAll(at);
        if (changeTo == MoxTabs::ChangeToHint::ChangeTo && tabs->currentIndex() != at)
            tabs->setCurrentIndex(at);
        if (tabs->currentIndex() == at) {
            refreshMainForwardBackActions();
            focusPage(host);
        }
    }

    void duplicate(int from, int to, DupeTabHistStep step, MoxTabs::ChangeToHint changeTo)
    {
        Wrapper* src = hostAt(from);
        if (!src)
            return;
        // Copies, so the source tab keeps its own history and baton.
        MoxTabVarList baton = src->baton;
        NavHistory history = src->history;
        MoxTabVarList plant;
        MoxNavLoc loc;
        if (IMoxTabbedWidget* t = MoxTabs::tabbedOf(src->page)) {
            loc = t->tabNavLoc();
            // The source page stays open after this tabNavEnd; here the call only collects its
            // present state into the copies for the new tab.
            MoxTabNavEndOpts opts{MoxTabPlantStore({&plant}), MoxTabBatonStore({&baton})};
            t->tabNavEnd(opts);
        }
        Wrapper* host = newHost();
        host->baton = baton;
        host->history = history;
        if (step == DupeBack || step == DupeForward) {
            QVector<HistSlot>& chosen = step == DupeBack ? host->history.back : host->history.forward;
            QVector<HistSlot>& other = step == DupeBack ? host->history.forward : host->history.back;
            // With back [A, B] and the source at C, DupeBack opens the new tab at B with back [A]
            // and C appended to forward. If the chosen list is empty, the result is a plain
            // duplicate.
            if (!chosen.isEmpty()) {
                other.append(HistSlot{loc, plant});
                HistSlot s = chosen.takeLast();
                loc = s.loc;
                plant = s.plant;
            }
        }
        pointAt(host, loc, nullptr, &plant);
        insertHost(host, to, changeTo);
    }

    void duplicateFromHost(Wrapper* host, DupeTabHistStep step)
    {
        const int i = tabs->indexOf(host);
        if (i < 0)
            return;
        // The copy lands directly to the right of its source and the source stays current.
        duplicate(i, i + 1, step, MoxTabs::ChangeToHint::DontChangeTo);
    }
};

namespace MoxTabWidgetImpl {

MoxTabWidgetPriv* privOf(MoxMainTabs* tabs)
{
    return tabs->d;
}

Wrapper::Wrapper(MoxMainTabs* owner) : QWidget(nullptr), owner(owner)
{
    toolBar = new QToolBar(this);
    toolBar->layout()->setSpacing(0);
    toolBar->layout()->setContentsMargins(1, 1, 1, 1);
    back = new QAction(MoxGuiIcons::qiconOfShape(219), trMenus("Go Back"), this);
    forward = new QAction(MoxGuiIcons::qiconOfShape(220), trMenus("Go Forward"), this);
    dupBack = new QAction(this);
    dupForward = new QAction(this);
    // The plain action and its duplicating counterpart share one tool-bar item. Only the items are
    // on the tool bar, so childEvent recognises backItem and forwardItem there, not back and
    // forward.
    auto* backWa = new MoxToolBarWidgetAction(back, this);
    backWa->setAlternateAction(dupBack);
    auto* forwardWa = new MoxToolBarWidgetAction(forward, this);
    forwardWa->setAlternateAction(dupForward);
    backItem = backWa;
    forwardItem = forwardWa;
    toolBar->addAction(backWa);
    toolBar->addAction(forwardWa);
    // Qt's own overflow button, found by the object name Qt gives it; the test covers a tool bar
    // without one.
    if (auto* ext = toolBar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
        ext->setStyle(MoxMainToolBarProxyStyle::instance());
    back->setEnabled(false);
    forward->setEnabled(false);
    // The owner changes when the tab moves to another window; read it at trigger time.
    QObject::connect(back, &QAction::triggered, this, [this] { privOf(this->owner)->stepHistory(this, true); });
    QObject::connect(forward, &QAction::triggered, this, [this] { privOf(this->owner)->stepHistory(this, false); });
    QObject::connect(dupBack, &QAction::triggered, this,
        [this] { privOf(this->owner)->duplicateFromHost(this, DupeBack); });
    QObject::connect(dupForward, &QAction::triggered, this,
        [this] { privOf(this->owner)->duplicateFromHost(this, DupeForward); });
}

// Cleans up after a page leaves, whether pointAt unparented it or it was destroyed on its own.
// Removal of other children is ignored.
void Wrapper::childEvent(QChildEvent* e)
{
    QWidget::childEvent(e);
    if (e->type() != QEvent::ChildRemoved || !pageRaw || e->child() != pageRaw)
        return;
    // A page that is being destroyed has already nulled the guarded pointer and takes its
    // connections along. One merely unparented lives until its deferred deletion and must stop
    // reporting to the owner.
    if (page)
        QObject::disconnect(page, nullptr, owner, nullptr);
    page = nullptr;
    pageRaw = nullptr;
    // What the departing page put on the tool bar leaves with it.
    const QList<QAction*> items = toolBar->actions();
    for (QAction* a : items) {
        if (a == backItem || a == forwardItem)
            continue;
        // Items parented to the tool bar have no other owner and are deleted; those with another
        // parent are only taken off.
        toolBar->removeAction(a);
        if (a->parent() == toolBar)
            delete a;
    }
    if (badge != 0) {
        badge = 0;
        MoxTabWidgetPriv* d = privOf(owner);
        // The index is -1 while the owner is being destroyed or before the host is in a tab; then
        // there is nothing to repaint.
        const int i = d->tabs ? d->tabs->indexOf(this) : -1;
        if (i >= 0)
            d->tabs->tabBar()->update(d->tabs->tabBar()->tabRect(i));
        d->startBadgeTimer();
    }
}

InnerTabWidget::InnerTabWidget(MoxMainTabs* owner, QWidget* parent) : QTabWidget(parent), owner(owner)
{
    setTabBar(new MoxTabBar(this));
    // The proxy style paints the tab badges and sees every metric query.
    setStyle(MoxMainToolBarProxyStyle::instance());
    // A widget's style does not pass to its children, so the bar needs it set separately.
    tabBar()->setStyle(MoxMainToolBarProxyStyle::instance());
    setDocumentMode(true);
    setMovable(true);
    setElideMode(Qt::ElideRight);
    tabBar()->setDrawBase(false);
    tabBar()->setFocusPolicy(Qt::NoFocus);

    auto* corner = new QWidget(this);
    auto* cornerLayout = new QHBoxLayout(corner);
    cornerLayout->setContentsMargins(1, 0, 1, 0);
    cornerLayout->setSpacing(0);
    auto* newTab = new NewTabButton(corner);
    newTab->setObjectName(QStringLiteral("NewTabButton"));
    cornerLayout->addWidget(newTab);
    setCornerWidget(corner, Qt::TopRightCorner);
    QObject::connect(newTab, &QToolButton::clicked, this, [this] {
        this->owner->openNavLoc(MoxNavLoc(), MoxTabs::TargetHint::NewTab, MoxTabs::SubstitueHint::NoSubstitute,
            MoxTabs::ChangeToHint::ChangeTo);
    });
}

void InnerTabWidget::paintEvent(QPaintEvent* e)
{
    Wrapper* host = static_cast<Wrapper*>(currentWidget());
    if (count() == 0 || !host)
        return;
    QTabBar* bar = tabBar();
    // The frame is drawn only as a band from the bar's last pixel row to just below the tool bar.
    // With a bar 30 high at y 0 and a tool bar ending at y 60, top is 29 and the height 33; with
    // the tool bar hidden, bottom is 30 and the height 3.
    const int top = bar->geometry().bottom();
    int bottom = bar->geometry().bottom() + 1;
    if (host->toolBar && !host->toolBar->isHidden())
        bottom = host->toolBar->mapTo(this, QPoint(0, host->toolBar->height())).y();
    QRect band(0, top, width(), bottom + 2 - top);
    if (MoxMainToolBarProxyStyle::instance()->baseIsNimbral())
        band.adjust(-1, 0, 1, 0);
    if (!e->region().intersects(band))
        return;
    QPainter p(this);
    QStyleOptionTabWidgetFrame opt;
    opt.initFrom(this);
    opt.palette = bar->palette();
    opt.rect = band;
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &opt, &p, this);
}

void InnerTabWidget::contextMenuEvent(QContextMenuEvent* e)
{
    QTabBar* bar = tabBar();
    // Elsewhere the event is ignored so that it can travel on to the parent. On the bar but beside
    // the tabs it counts as handled, without a menu.
    if (!bar->geometry().contains(e->pos())) {
        e->ignore();
        return;
    }
    const int i = bar->tabAt(bar->mapFrom(this, e->pos()));
    if (i < 0)
        return;
    auto* menu = new TabCtxMenu(owner, bar, i, this);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

TabCtxMenu::TabCtxMenu(MoxMainTabs* t, QTabBar* b, int i, QWidget* parent) : QMenu(parent), tabs(t), bar(b), index(i)
{
    setObjectName(QStringLiteral("TabCtxMenu"));
    QAction* newTab = addAction(trMenus("New Tab"), this, [this] {
        if (valid())
            tabs->insertTab(MoxNavLoc(), index + 1, MoxTabs::ChangeToHint::ChangeTo);
    });
    newTab->setEnabled(valid());
    addAction(trMenus("Duplicate Tab"), this, [this] {
        if (valid())
            tabs->duplicateTab(index, index + 1, MoxTabs::ChangeToHint::ChangeTo);
    });
    addAction(trMenus("Move to New Window"), this, [this] {
        if (valid())
            emit tabs->moveToNewWindowRequested(index);
    });
    addSeparator();
    // Only a request, as with a move to a new window: the tab stays until a receiver calls
    // closeTab. Closing the other tabs, by contrast, is done directly.
    QAction* close = addAction(trMenus("Close Tab"), this, [this] {
        if (valid())
            emit tabs->tabCloseRequested(index);
    });
    close->setEnabled(valid());
    QAction* others = addAction(trMenus("Close Other Tabs"), this, [this] {
        if (valid())
            tabs->closeOtherTabs(index);
    });
    others->setEnabled(valid() && bar->count() > 1);
    QAction* reopen = addAction(trMenus("Reopen Tab"), this, [this] {
        if (valid())
            tabs->reopenClosedTab();
    });
    reopen->setEnabled(tabs && tabs->reopenAction()->isEnabled());
}
}

MoxTabBar::MoxTabBar(QWidget* parent) : QTabBar(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize MoxTabBar::sizeHint() const
{
    // One below the largest int: the bar asks for as much width as it can get. The minimum width
    // of 0 below keeps it from holding the window wide.
    return QSize(2147483646, fontMetrics().height() * 2);
}

QSize MoxTabBar::minimumSizeHint() const
{
    return QSize(0, fontMetrics().height() * 2);
}

QSize MoxTabBar::tabSizeHint(int index) const
{
    const int n = count();
    const int h = fontMetrics().height() * 2;
    if (n <= 0)
        return QSize(1, h);
    // The tabs share the width equally and the last takes the remainder, so they fill the bar
    // exactly: 500 pixels for three tabs give 166, 166 and 168.
    const int w = width() / n;
    if (index == n - 1)
        return QSize(width() - w * (n - 1), h);
    return QSize(w, h);
}

void MoxTabBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        const int i = tabAt(event->pos());
        if (i >= 0) {
            // Returns without calling the base class, since a receiver may already have removed
            // the tab.
            emit tabCloseReallyRequested(i);
            return;
        }
    }
    QTabBar::mouseReleaseEvent(event);
}

MoxMainTabs::MoxMainTabs(QWidget* parent) : QWidget(parent), d(new MoxTabWidgetPriv(this))
{
    qRegisterMetaType<MoxTabbedDataChangeFlags>("MoxTabbedDataChangeFlags");
    MoxNav::registerMetaType();
    MoxProxyStylesImpl::setTabBadgeLookup(&tabBadgeOfBar);
    // These actions serve whichever tab is current. Their shortcuts work only once the actions
    // have been added to a widget, which is left to the callers of backAction(), forwardAction()
    // and reopenAction().
    d->backAct = new QAction(trMenus("Go Back"), this);
    d->backAct->setShortcut(QKeySequence::Back);
    d->forwardAct = new QAction(trMenus("Go Forward"), this);
    d->forwardAct->setShortcut(QKeySequence::Forward);
    d->reopenAct = new QAction(trMenus("Reopen Tab"), this);
    d->reopenAct->setShortcut(QKeySequence(trMenus("Ctrl+Shift+T")));
    d->backAct->setEnabled(false);
    d->forwardAct->setEnabled(false);
    d->reopenAct->setEnabled(false);
    connect(d->backAct, &QAction::triggered, this, &MoxMainTabs::goBackInCurrentTabHistory);
    connect(d->forwardAct, &QAction::triggered, this, &MoxMainTabs::goForwardInCurrentTabHistory);
    connect(d->reopenAct, &QAction::triggered, this, &MoxMainTabs::reopenClosedTab);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    d->tabs = new InnerTabWidget(this, this);
    layout->addWidget(d->tabs);
    connect(d->tabs, &QTabWidget::currentChanged, d, [this](int i) { d->onCurrentChanged(i); });
    connect(d->tabs, &QTabWidget::tabCloseRequested, this, &MoxMainTabs::tabCloseRequested);
    // A middle click joins the same signal as the close button, so receivers need to handle only
    // one.
    connect(d->tabs->moxTabBar(), &MoxTabBar::tabCloseReallyRequested, this, &MoxMainTabs::tabCloseRequested);
}

MoxMainTabs::~MoxMainTabs()
{
    d->badgeTimer.stop();
    // The status area is created without a parent; if no other widget has destroyed it yet, it
    // goes here.
    delete d->statusArea.data();
    // Hosts and pages go first, while the private state they report to still exists.
    QObject::disconnect(d->tabs, nullptr, d, nullptr);
    // The member is cleared before the delete, so hostAt and childEvent find null and not a
    // half-destroyed tab widget.
    InnerTabWidget* tabs = d->tabs;
    d->tabs = nullptr;
    delete tabs;
    delete d;
}

void MoxMainTabs::openNavLoc(const MoxNavLoc& loc, MoxTabs::TargetHint target, MoxTabs::SubstitueHint substitute,
    MoxTabs::ChangeToHint changeTo)
{
    // An existing tab at the location replaces the opening altogether: it is brought to the front
    // if changeTo says so, and otherwise nothing happens.
    if (substitute == MoxTabs::SubstitueHint::Substitute) {
        for (int i = 0; i < count(); ++i) {
            IMoxTabbedWidget* t = MoxTabs::tabbedOf(d->hostAt(i)->page);
            if (!t || t->tabNavLoc() != loc)
                continue;
            if (changeTo == MoxTabs::ChangeToHint::ChangeTo)
                setCurrentIndex(i);
            return;
        }
    }
    const int cur = currentIndex();
    if (target == MoxTabs::TargetHint::NewTab || cur < 0) {
        insertTab(loc, -1, changeTo);
        return;
    }
    Wrapper* host = d->hostAt(cur);
    IMoxTabbedWidget* t = MoxTabs::tabbedOf(host->page);
    // Filling an empty tab leaves its history alone, as there is no location to go back to.
    if (!t) {
        d->pointAt(host, loc, nullptr, nullptr);
    } else {
        const MoxNavLoc was = t->tabNavLoc();
        if (was == loc)
            return;
        // A new destination ends the forward branch. With back [A], the tab at B and forward [C],
        // opening D gives back [A, B] and an empty forward list; B's page stores its plant
        // directly into its new slot.
        host->history.forward.clear();
        MoxTabVarList* store = nullptr;
        if (!was.isNone()) {
            host->history.back.append(HistSlot{was, {}});
            store = &host->history.back.last().plant;
        }
        d->pointAt(host, loc, store, nullptr);
    }
    d->refreshAll(cur);
    host->updateHistoryActions();
    d->refreshMainForwardBackActions();
    d->focusPage(host);
}

void MoxMainTabs::insertTab(const MoxNavLoc& loc, int index, MoxTabs::ChangeToHint changeTo)
{
    Wrapper* host = d->newHost();
    // The page is built before the host joins the strip, so pointAt treats the host as not current
    // and insertHost does the announcing.
    d->pointAt(host, loc, nullptr, nullptr);
    d->insertHost(host, index, changeTo);
}

int MoxMainTabs::count() const
{
    return d->tabs->count();
}

int MoxMainTabs::currentIndex() const
{
    return d->tabs->currentIndex();
}

void MoxMainTabs::setCurrentIndex(int index)
{
    if (index >= 0 && index < count())
        d->tabs->setCurrentIndex(index);
}

// Gives the page, not the Wrapper that the tab widget holds; null for an empty tab as well as for
// a bad index.
QWidget* MoxMainTabs::widget(int index) const
{
    Wrapper* host = d->hostAt(index);
    return host ? host->page.data() : nullptr;
}

int MoxMainTabs::indexOf(QWidget* page) const
{
    // Without this test a null argument would match the first empty tab, whose page pointer is
    // null too.
    if (!page)
        return -1;
    for (int i = 0; i < count(); ++i) {
        if (d->hostAt(i)->page == page)
            return i;
    }
    return -1;
}

void MoxMainTabs::setCurrentWidget(QWidget* page)
{
    // An unknown page gives -1, which setCurrentIndex ignores.
    setCurrentIndex(indexOf(page));
}

QWidget* MoxMainTabs::currentWidget() const
{
    return widget(currentIndex());
}

QString MoxMainTabs::currentTitleText() const
{
    IMoxTabbedWidget* t = MoxTabs::tabbedOf(currentWidget());
    return t ? t->tabText() : QString();
}

QIcon MoxMainTabs::currentIcon() const
{
    IMoxTabbedWidget* t = MoxTabs::tabbedOf(currentWidget());
    return t ? t->tabIcon() : QIcon();
}

QVector<QAction*> MoxMainTabs::currentMenuActions() const
{
    IMoxTabbedWidget* t = MoxTabs::tabbedOf(currentWidget());
    return t ? t->tabMenuBarActions() : QVector<QAction*>();
}

MoxNavLoc MoxMainTabs::navLocAtIndex(int index) const
{
    IMoxTabbedWidget* t = MoxTabs::tabbedOf(widget(index));
    return t ? t->tabNavLoc() : MoxNavLoc();
}

bool MoxMainTabs::hasAnyTabWithNavLoc(const MoxNavLoc& loc) const
{
    for (int i = 0; i < count(); ++i) {
        IMoxTabbedWidget* t = MoxTabs::tabbedOf(widget(i));
        if (t && t->tabNavLoc() == loc)
            return true;
    }
    return false;
}

MoxNavLoc MoxMainTabs::currentNavLoc() const
{
    return d->currentLoc;
}

bool MoxMainTabs::badgeTotal() const
{
    return d->badgeFlag;
}

// The area is made on the first call, and again if the earlier one has been destroyed. It is a
// plain widget whose painting is done by eventFilter.
QWidget* MoxMainTabs::statusWidget()
{
    if (!d->statusArea) {
        d->statusArea = new QWidget();
        d->statusArea->setObjectName(QStringLiteral("MoxMainTabsStatusArea"));
        d->statusArea->installEventFilter(this);
    }
    return d->statusArea;
}

bool MoxMainTabs::eventFilter(QObject* watched, QEvent* event)
{
    // The page draws on the area from within its paint event, where Qt allows a painter on a
    // widget. The event counts as handled even for an empty tab, which leaves the area blank.
    if (watched == d->statusArea.data() && event->type() == QEvent::Paint) {
        if (IMoxTabbedWidget* t = MoxTabs::tabbedOf(currentWidget()))
            t->tabPaintStatus(d->statusArea, static_cast<QPaintEvent*>(event));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MoxMainTabs::setTabsClosable(bool closable)
{
    d->tabs->setTabsClosable(closable);
}

QTabBar* MoxMainTabs::tabBar() const
{
    return d->tabs->tabBar();
}

QWidget* MoxMainTabs::toolBarAt(int index) const
{
    Wrapper* host = d->hostAt(index);
    return host ? host->toolBar : nullptr;
}

int MoxMainTabs::closedTabCount() const
{
    return d->closed.size();
}

QAction* MoxMainTabs::backAction() const
{
    return d->backAct;
}

QAction* MoxMainTabs::forwardAction() const
{
    return d->forwardAct;
}

QAction* MoxMainTabs::reopenAction() const
{
    return d->reopenAct;
}

void MoxMainTabs::goBackInCurrentTabHistory()
{
    if (Wrapper* host = d->currentHost())
        d->stepHistory(host, true);
}

void MoxMainTabs::goForwardInCurrentTabHistory()
{
    if (Wrapper* host = d->currentHost())
        d->stepHistory(host, false);
}

void MoxMainTabs::closeTab(int index)
{
    if (index < 0 || index >= count())
        return;
    Wrapper* host = d->hostAt(index);
    // An empty tab leaves no record, so it cannot be reopened.
    if (IMoxTabbedWidget* t = MoxTabs::tabbedOf(host->page)) {
        TabCoffin rec;
        rec.loc = t->tabNavLoc();
        rec.baton = std::move(host->baton);
        rec.history = std::move(host->history);
        host->baton.clear();
        host->history = NavHistory();
        rec.index = index;
        d->closed.append(std::move(rec));
        // The page stores straight into the record inside the list. Nothing may be appended to the
        // list before tabNavEnd returns, and the reference is not to be used after the trimming
        // below.
        TabCoffin& kept = d->closed.last();
        MoxTabNavEndOpts opts{MoxTabPlantStore({&kept.plant}), MoxTabBatonStore({&kept.baton})};
        t->tabNavEnd(opts);
        if (d->closed.size() > kMaxClosedTabs)
            d->closed.remove(0, d->closed.size() - kMaxClosedTabs);
    }
    // removeTab leaves the host alive, so it is deleted separately, and later, because the close
    // may have been triggered from within the tab.
    d->tabs->removeTab(index);
    host->deleteLater();
    d->updateReopenAction();
    d->startBadgeTimer();
}

void MoxMainTabs::closeOtherTabs(int index)
{
    if (index < 0 || index >= count())
        return;
    // Closing index 0 as many times as there are tabs on the left brings the kept tab to 0; then
    // index 1 is closed until it is alone. Of five tabs with index 2 kept, that is twice at 0 and
    // twice at 1.
    for (int i = 0; i < index; ++i)
        closeTab(0);
    while (count() > 1)
        closeTab(1);
}

void MoxMainTabs::reopenClosedTab()
{
    if (d->closed.isEmpty())
        return;
    TabCoffin rec = d->closed.takeLast();
    // The strip may have shrunk since the close; a position beyond its end becomes the end.
    const int at = rec.index >= 0 && rec.index <= count() ? rec.index : count();
    Wrapper* host = d->newHost();
    host->baton = std::move(rec.baton);
    host->history = std::move(rec.history);
    d->pointAt(host, rec.loc, nullptr, &rec.plant);
    const int i = d->tabs->insertTab(at, host, QString());
    host->updateHistoryActions();
    d->refreshAll(i);
    d->tabs->setCurrentIndex(i);
    d->refreshMainForwardBackActions();
    d->focusPage(host);
    d->updateReopenAction();
}

void MoxMainTabs::duplicateTab(int from, int to, MoxTabs::ChangeToHint changeTo)
{
    d->duplicate(from, to, DupeSame, changeTo);
}

void MoxMainTabs::transferTab(MoxMainTabs* from, int index, MoxMainTabs* to)
{
    if (!from || !to || from == to)
        return;
    Wrapper* host = from->d->hostAt(index);
    if (!host)
        return;
    // Set before the move, so that the tool-bar actions and childEvent already address the new
    // window's private object.
    host->owner = to;
    // Adding the host to the other tab widget takes it out of this one.
    const int i = to->d->tabs->addTab(host, QString());
    // The page survives the move, so its signals are taken off the old window and connected to the
    // new one. The host keeps its history and baton.
    if (host->page) {
        QObject::disconnect(host->page, nullptr, from, nullptr);
        if (MoxTabs::tabbedOf(host->page))
            to->d->connectPage(host->page, to);
    }
    to->d->refreshAll(i);
    if (to->d->tabs->currentIndex() == i)
        to->d->refreshMainForwardBackActions();
    from->d->refreshMainForwardBackActions();
    // Both totals are recounted explicitly: the host's stored badge already equals the page's, so
    // refreshAll sees no difference and would not start the timer.
    from->d->startBadgeTimer();
    to->d->startBadgeTimer();
}

QSize MoxMainTabs::minimumSizeHint() const
{
    return QSize(200, 200);
}

void MoxMainTabs::tabDataChanged(const MoxTabbedDataChangeFlags& flags)
{
    // The page is identified by sender(), so this works only as a slot. A sender that is not a
    // page of these tabs gives -1 and is ignored.
    const int i = indexOf(qobject_cast<QWidget*>(sender()));
    if (i >= 0)
        d->updateTabData(i, flags);
}

void MoxMainTabs::tabStatusUpdated(const QRect& rect)
{
    QWidget* page = qobject_cast<QWidget*>(sender());
    // The area shows only the current page's status, so updates from pages in other tabs need no
    // repaint.
    if (!page || page != currentWidget())
        return;
    d->repaintStatus(rect);
}
