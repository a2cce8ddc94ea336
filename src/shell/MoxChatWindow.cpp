/*
 * Builds the main chat window: a sidebar and a tab area in a splitter, a bottom bar below, and the
 * menus that drive them. The constructor runs its steps in a fixed order, since later ones use
 * widgets and actions made by earlier ones, and connects the signals before saved tabs are
 * restored. Requests to open a place mostly go through a zero-delay timer to the tab widget, whose
 * signals then update title, icon, menus and sidebar. All windows share one saved tab list, so
 * file-level state tracks which window may write it, both while running and during the quit.
 */
#include "shell/MoxChatWindow.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxAppLifecycle.h"
#include "core/MoxGlobalEvents.h"
#include "evlogview/MoxEvLogWindow.h"
#include "shell/MoxChatWindowHooks.h"
#include "shell/MoxJumpView.h"
#include "shell/MoxMainTabs.h"
#include "shell/MoxSettingsDialog.h"
#include "toolkit/MoxConnStatusLabel.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/MoxMiscMenus.h"
#include "toolkit/nimbralstyle.h"
#include "toolkit/WindowUtils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QShortcut>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QVBoxLayout>

namespace {

// Texts are looked up in one of two translation contexts, this one for strings of the window
// itself and trMenus for those of the common menus. A string passed to the wrong one stays
// untranslated.
QString trWin(const char* text)
{
    return QCoreApplication::translate("Mox_Chat_Window", text);
}

QString trMenus(const char* text)
{
    return QCoreApplication::translate("Mox_Common_Menus", text);
}

constexpr int kDefaultSidebarWidth = 180;
const char kTabsKey[] = "layout/tabs";

// Read-only access that falls back to default values while g_preferences is null. Changes have to
// go through g_preferences itself, as setStatusBarShown does.
const MoxPreferences& prefs()
{
    static const MoxPreferences defaults;
    return g_preferences ? *g_preferences : defaults;
}

bool isNimbral(const QWidget* w)
{
    return qobject_cast<NimbralStyle*>(w->style()) != nullptr;
}

bool quitting()
{
    return MoxAppLifecycle::didBeginQuit();
}

// The tab list is restored once per process, into the first window built.
bool g_tabsRestored = false;
// The window whose tab list "layout/tabs" keeps: the last one activated.
QPointer<MoxChatWindow> g_lastActive;
// During the quit only one window writes the list.
bool g_quitWriteDone = false;

// Paints its separator only under NimbralStyle; layOutBottomBar then keeps the top pixel row free
// of child widgets.
class BottomBar : public QWidget {
public:
    explicit BottomBar(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("BottomBar")); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!isNimbral(this))
            return;
        QPainter p(this);
        QStyleOption opt;
        opt.initFrom(this);
        style()->drawPrimitive(NimbralStyle::PE_NimbralSeparatorLine, &opt, &p, this);
    }
};

// Hosts the sidebar and leaves its top pixel row as a line under the program's style.
class TrickyFrame : public QFrame {
public:
    explicit TrickyFrame(QWidget* parent) : QFrame(parent)
    {
        setObjectName(QStringLiteral("TrickyFrame"));
        nimbral = isNimbral(this);
    }

    void setSidebar(QWidget* w)
    {
        sidebar = w;
        w->setParent(this);
        placeSidebar();
    }

    QSize sizeHint() const override { return sidebar ? sidebar->sizeHint() : QFrame::sizeHint(); }
    QSize minimumSizeHint() const override { return sidebar ? sidebar->minimumSizeHint() : QFrame::minimumSizeHint(); }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QFrame::resizeEvent(e);
        placeSidebar();
    }

    void changeEvent(QEvent* e) override
    {
        QFrame::changeEvent(e);
        if (e->type() == QEvent::StyleChange) {
            nimbral = isNimbral(this);
            placeSidebar();
        }
    }

    // Reparenting the sidebar elsewhere leaves the QPointer set, so it is cleared here; otherwise
    // placeSidebar would go on moving a widget that this frame no longer holds.
    void childEvent(QChildEvent* e) override
    {
        QFrame::childEvent(e);
        if (e->type() == QEvent::ChildRemoved && e->child() == sidebar.data())
            sidebar = nullptr;
    }

    void paintEvent(QPaintEvent* e) override
    {
        if (!nimbral) {
            QFrame::paintEvent(e);
            return;
        }
        QPainter p(this);
        QStyleOption opt;
        opt.initFrom(this);
        style()->drawPrimitive(NimbralStyle::PE_NimbralSeparatorLine, &opt, &p, this);
    }

private:
    // Runs again whenever the size, the style or the sidebar changes, as no layout manages the
    // child. Under NimbralStyle only the top edge moves: a 180x300 contents area gives the sidebar
    // y 1 and height 299.
    void placeSidebar()
    {
        if (!sidebar)
            return;
        QRect r = contentsRect();
        if (nimbral && height() > 0)
            r.setTop(r.top() + 1);
        sidebar->setGeometry(r);
    }

    QPointer<QWidget> sidebar;
    bool nimbral = false;
};
}

MoxChatSplitter::MoxChatSplitter(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent)
{
    setObjectName(QStringLiteral("MoxChatSplitter"));
}

QSplitterHandle* MoxChatSplitter::createHandle()
{
    return new MoxChatSplitterHandle(orientation(), this);
}

// Draws the separators on the splitter itself, since the handles paint nothing. The loop starts at
// 1 because QSplitter keeps the handle at index 0 hidden. A handle at x 0 means that the sidebar
// is collapsed, and then no line is drawn.
void MoxChatSplitter::paintEvent(QPaintEvent* e)
{
    if (orientation() != Qt::Horizontal || !isNimbral(this))
        return;
    QPainter p(this);
    for (int i = 1; i < count(); ++i) {
        QSplitterHandle* h = handle(i);
        if (!h || h->isHidden())
            continue;
        const QRect hr = h->geometry();
        if (hr.left() <= 0 || hr.width() <= 0)
            continue;
        const QRect line(hr.left(), 0, 1, height());
        if (!e->region().intersects(line))
            continue;
        QStyleOption opt;
        opt.initFrom(this);
        opt.rect = line;
        style()->drawPrimitive(NimbralStyle::PE_NimbralSeparatorLine, &opt, &p, this);
    }
}

MoxChatSplitterHandle::MoxChatSplitterHandle(Qt::Orientation orientation, QSplitter* parent)
    : QSplitterHandle(orientation, parent)
{
}

void MoxChatSplitterHandle::resizeEvent(QResizeEvent* e)
{
    // Not the base's: it sets contents margins of its own, which would fight ours.
    QWidget::resizeEvent(e);
    // Only a one-pixel line shows; the rest of the handle still takes the mouse.
    const QRect area = orientation() == Qt::Horizontal ? QRect(0, 0, 1, height()) : QRect(0, height() - 1, width(), 1);
    // Turns the one-pixel area into margins. A horizontal splitter's handle of 5x300 has the area
    // (0, 0, 1, 300), so right() is 0 and bottom() 299, which gives margins of 0, 0, 4 and 0.
    const QMargins margins(area.left(), area.top(), width() - area.right() - 1, height() - area.bottom() - 1);
    if (contentsMargins() != margins)
        setContentsMargins(margins);
    if (mask() != QRegion(area))
        setMask(QRegion(area));
}

void MoxChatSplitterHandle::paintEvent(QPaintEvent*)
{
    // The splitter draws the line.
}

// State and helpers of one window. It is a QObject so that connections can use it as their context
// and end with it. It has no parent, so the window's destructor deletes it, while the widgets it
// points to belong to the window's widget tree and outlive it.
class MoxChatWindowPriv : public QObject {
public:
    explicit MoxChatWindowPriv(MoxChatWindow* q) : q(q) {}

    MoxChatWindow* q;
    // Keyed by the untranslated text given to makeAction, which is what windowAction looks up;
    // changing such a text changes the key too.
    QHash<QByteArray, QAction*> actions;
    QAction* closeAct = nullptr;
    QAction* showSidebar = nullptr;
    QAction* showStatusBar = nullptr;
    QMenu* viewMenu = nullptr;
    QMenu* toolsMenu = nullptr;
    // The menu bar entries that rebuildPageMenus must never remove.
    QVector<QAction*> fixedMenuActions;
    QWidget* bottomBar = nullptr;
    QWidget* ownButton = nullptr;
    MoxChatSplitter* splitter = nullptr;
    MoxMainTabs* tabs = nullptr;
    MoxConnStatusLabel* connLabel = nullptr;
    QWidget* sidebar = nullptr;
    TrickyFrame* sidebarFrame = nullptr;
    // The popup has no parent, so nothing in the widget tree frees it. The pointer clears itself
    // if the popup is deleted elsewhere, and showJump then builds a new one.
    QPointer<MoxJumpView> jump;
    QTimer titleTimer;
    // The last width above 0. It survives collapsing, so showing the sidebar again brings back the
    // old width.
    int sidebarWidth = kDefaultSidebarWidth;
    // True while keyPressEvent is passing a key to the page; it stops a key that the page leaves
    // unhandled from being forwarded again.
    bool forwardingKey = false;

    QAction* makeAction(const char* text, bool commonMenus)
    {
        auto* a = new QAction(commonMenus ? trMenus(text) : trWin(text), q);
        actions.insert(QByteArray(text), a);
        return a;
    }

    // Opens the place only when control is back in the event loop, so a caller returns before the
    // tab exists. The timer is dropped if the window dies first, and the guard covers a tab widget
    // that has gone earlier.
    void queueOpen(const MoxNavLoc& loc, MoxTabs::TargetHint t, MoxTabs::SubstitueHint s, MoxTabs::ChangeToHint c)
    {
        QPointer<MoxMainTabs> guard(tabs);
        QTimer::singleShot(0, q, [guard, loc, t, s, c] {
            if (guard)
                guard->openNavLoc(loc, t, s, c);
        });
    }

    void updateTitle()
    {
        QString title = tabs->currentTitleText();
        if (title.isEmpty())
            title = trWin("Moxtrel");
        // The star marks that the tabs' badge total is not 0, as in "* Moxtrel" when the current
        // tab has no title.
        if (tabs->badgeTotal())
            title.prepend(QStringLiteral("* "));
        q->setWindowTitle(title);
    }

    // Does not restart a running timer: a burst of title and badge changes leads to one update,
    // and a steady stream of them cannot put it off.
    void startTitleTimer()
    {
        if (!titleTimer.isActive())
            titleTimer.start();
    }

    // Brings the menu bar in line with the current page while leaving the entries that stay in
    // place untouched. Entries that are neither fixed nor wanted by the page go first, then the
    // missing ones are inserted.
    void rebuildPageMenus()
    {
        const QVector<QAction*> pageActions = tabs->currentMenuActions();
        QMenuBar* bar = q->menuBar();
        for (QAction* a : bar->actions()) {
            if (!fixedMenuActions.contains(a) && !pageActions.contains(a))
                bar->removeAction(a);
        }
        for (int i = 0; i < pageActions.size(); ++i) {
            QAction* a = pageActions[i];
            if (bar->actions().contains(a))
                continue;
            // The default place is just before Tools. For page menus A and B with neither present,
            // A and then B go before Tools, giving View, A, B, Tools. If only B is there already,
            // A has to go before B to keep the page's order.
            QAction* before = toolsMenu->menuAction();
            if (i + 1 < pageActions.size() && bar->actions().contains(pageActions[i + 1]))
                before = pageActions[i + 1];
            bar->insertAction(before, a);
        }
    }

    // Pushes the preferences into widgets that already exist. It runs on preferencesChanged, or
    // directly from setStatusBarShown when there is no global events object.
    void applyPreferences()
    {
        const MoxPreferences& p = prefs();
        tabs->setTabsClosable(p.close_button_on_channel_tabs);
        bottomBar->setVisible(p.show_status_bar);
        if (showStatusBar->isChecked() != p.show_status_bar)
            showStatusBar->setChecked(p.show_status_bar);
        q->setCustomWindowIcon(p.use_chat_icons_as_window_icons ? tabs->currentIcon() : QIcon());
    }

    // Tells the sidebar and the account button which place is current. Either can be a plain
    // placeholder widget; the cast then gives null and the step is skipped. Equal values are not
    // set again.
    void syncNavLocWatchers()
    {
        const MoxNavLoc cur = tabs->currentNavLoc();
        if (auto* sb = qobject_cast<IMoxChatSidebar*>(sidebar)) {
            if (sb->activeNavLoc() != cur)
                sb->setActiveNavLoc(cur);
        }
        if (auto* own = qobject_cast<IMoxOwnAccountButton*>(ownButton)) {
            if (own->navLoc() != cur)
                own->setNavLoc(cur);
        }
    }

    // Derives everything that depends on the sidebar's width from the splitter's real sizes.
    // QSplitter emits splitterMoved for handle moves but not for setSizes, so code that sets sizes
    // has to call this afterwards.
    void splitterUpdate()
    {
        const QList<int> s = splitter->sizes();
        if (s.isEmpty())
            return;
        if (s[0] > 0)
            sidebarWidth = s[0];
        const bool collapsed = s[0] < 1;
        // Changing the check mark from code does not emit triggered, the signal setSidebarShown is
        // connected to, so this cannot loop back.
        if (showSidebar->isChecked() == collapsed)
            showSidebar->setChecked(!collapsed);
        // Keeps the button in line with the sidebar but never narrower than 141 pixels: a sidebar
        // of 180 gives 181, a collapsed one 141.
        ownButton->setFixedWidth(qMax(s[0], 140) + 1);
        splitter->setHandleWidth(collapsed ? 0 : 1);
        // The layout gets a handle width of 1, while the handle widget itself is 5 wide. There is
        // no handle 1 until the splitter has two widgets.
        if (QSplitterHandle* h = splitter->handle(1))
            h->setFixedWidth(collapsed ? 0 : 5);
    }

    // Moves width between the two panes and keeps their total. With 640 in all and 180 remembered,
    // showing gives 180 and 460, hiding 0 and 640. Nothing happens when the state is already right
    // or the second pane is not in yet.
    void setSidebarShown(bool v)
    {
        QList<int> s = splitter->sizes();
        if (s.size() < 2)
            return;
        const bool visible = s[0] >= 1;
        if (visible == v)
            return;
        const int total = s[0] + s[1];
        s[0] = v ? sidebarWidth : 0;
        s[1] = qMax(0, total - s[0]);
        splitter->setSizes(s);
        splitterUpdate();
    }

    // The preference is the source of truth: it is changed and saved first, and the signal then
    // makes each open window apply it. Without a global events object only this window follows. An
    // unchanged value returns early and avoids a needless save.
    void setStatusBarShown(bool v)
    {
        if (!g_preferences || g_preferences->show_status_bar == v)
            return;
        g_preferences->show_status_bar = v;
        g_preferences->saveToSettingsFile();
        if (g_globalEvents)
            emit g_globalEvents->preferencesChanged();
        else
            applyPreferences();
    }

    void cycleTab(int delta)
    {
        const int n = tabs->count();
        if (n < 2)
            return;
        // Adding n keeps the left side from going negative: with 4 tabs, going back from index 0
        // gives (4 + 0 - 1) % 4 = 3, and going on from 3 gives 0.
        tabs->setCurrentIndex((n + tabs->currentIndex() + delta) % n);
    }

    // An index below 0 means that there is no current tab, so the same action closes the window
    // instead. connectSignals changes the action's text to match.
    void closeCurrentTabOrWindow()
    {
        const int i = tabs->currentIndex();
        if (i < 0)
            q->close();
        else
            tabs->closeTab(i);
    }

    void showJump()
    {
        if (!jump) {
            // No parent: the popup is a window of its own; the chat window deletes it.
            jump = new MoxJumpView(q, nullptr);
            jump->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
            jump->setWindowModality(Qt::WindowModal);
            QObject::connect(jump.data(), &MoxJumpView::dismissed, jump.data(), &QWidget::close);
        }
        // Lines the popup up with the lower left corner of the tab area. If that area's last row
        // is at global y 479 and the popup is 250 high, its top is 479 - 250 + 1 = 230, so it ends
        // exactly on row 479.
        const QPoint bottomLeft = tabs->mapToGlobal(QPoint(0, tabs->height() - 1));
        const int w = qMin(tabs->width(), 300);
        const int h = qMin(tabs->height(), 250);
        jump->setGeometry(bottomLeft.x(), bottomLeft.y() - h + 1, w, h);
        jump->show();
        jump->raise();
        jump->setFocusAndSelectAllInputText();
        jump->getNewResultsWithCurrentInput();
    }

    // Makes a window that looks like this one, shifted by 15 pixels, and shows it. Passing false
    // keeps the saved tab list from being loaded into it.
    MoxChatWindow* newWindowFromThis()
    {
        auto* w = new MoxChatWindow(false, nullptr);
        w->restoreGeometry(q->saveGeometry());
        w->move(w->pos() + QPoint(15, 15));
        const QList<int> sizes = splitter->sizes();
        if (!sizes.isEmpty())
            w->d->splitter->setSizes(sizes);
        // Copied separately because the sizes say nothing about it while the sidebar is collapsed;
        // splitterUpdate replaces it only with a width above 0.
        w->d->sidebarWidth = sidebarWidth;
        w->d->splitterUpdate();
        w->show();
        return w;
    }

    // An index out of range returns before a window is made, so no empty window is left behind.
    void moveTabToNewWindow(int index)
    {
        if (index < 0 || index >= tabs->count())
            return;
        MoxChatWindow* w = newWindowFromThis();
        MoxMainTabs::transferTab(tabs, index, w->d->tabs);
    }

    // Reads the list that writeTabs stored. A missing key, text that is not a JSON object, or a
    // version other than 1 or 2 restores nothing and leaves the stored value alone.
    void restoreTabs()
    {
        MoxSettingsFile settings;
        if (!settings.contains(QLatin1String(kTabsKey)))
            return;
        const QJsonDocument doc = QJsonDocument::fromJson(settings.value(QLatin1String(kTabsKey)).toString().toUtf8());
        const QJsonObject obj = doc.object();
        if (!doc.isObject() || obj.isEmpty() || !obj.contains(QStringLiteral("version")))
            return;
        const int version = obj.value(QStringLiteral("version")).toInt(0);
        const QJsonArray list = obj.value(QStringLiteral("tabs")).toArray();
        if (version != 1 && version != 2)
            return;
        // Version 1 entries have their own loader; writeTabs stores version 2, so an old list is
        // converted at the next save. Each entry asks for a new background tab without
        // substitution, so that an entry equal to an earlier one still asks for its own tab.
        for (const QJsonValue& v : list) {
            const MoxNavLoc loc = version == 2 ? MoxNav::loadFromJson(v) : MoxNav::loadFromJson_tabs_legacy_v1(v);
            tabs->openNavLoc(loc, MoxTabs::TargetHint::NewTab, MoxTabs::SubstitueHint::NoSubstitute,
                MoxTabs::ChangeToHint::DontChangeTo);
        }
        if (obj.contains(QStringLiteral("foreground_index"))) {
            const int fg = obj.value(QStringLiteral("foreground_index")).toInt(-1);
            if (fg >= 0) {
                QPointer<MoxMainTabs> guard(tabs);
                // Runs after the constructor has returned, so the index is checked against the
                // number of tabs at that moment. An index that is too high is ignored.
                QTimer::singleShot(0, q, [guard, fg] {
                    if (guard && fg < guard->count())
                        guard->setCurrentIndex(fg);
                });
            }
        }
    }

    // Writes nothing when there are no tabs, which keeps the list saved earlier. The foreground
    // index is left out when no tab is current, and restoreTabs then selects none.
    void writeTabs()
    {
        if (!tabs || tabs->count() < 1)
            return;
        QJsonArray list;
        for (int i = 0; i < tabs->count(); ++i)
            list.append(MoxNav::saveToJson(tabs->navLocAtIndex(i)));
        QJsonObject obj;
        obj.insert(QStringLiteral("version"), 2);
        obj.insert(QStringLiteral("tabs"), list);
        if (tabs->currentIndex() != -1)
            obj.insert(QStringLiteral("foreground_index"), tabs->currentIndex());
        MoxSettingsFile settings;
        settings.setValue(QLatin1String(kTabsKey),
            QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact)));
    }

    QVector<MoxChatWindow*> otherWindows() const
    {
        QVector<MoxChatWindow*> all = MoxChatWindow::chatWindows();
        all.removeAll(q);
        return all;
    }

    // The window whose list counts: the last activated, else the first one open.
    MoxChatWindow* tabListOwner() const
    {
        // The pointer turns null by itself once that window is destroyed.
        if (g_lastActive)
            return g_lastActive;
        const QVector<MoxChatWindow*> all = MoxChatWindow::chatWindows();
        return all.isEmpty() ? q : all.first();
    }

    // Saves the list when the connection is lost, without waiting for the window to close.
    void onConnStatusChanged(const MoxGenericConnStatus& status)
    {
        if (status == MoxGenericConnStatus::Disconnected)
            q->trySaveTabsToPrefsFile();
    }

    void onDestroying()
    {
        // All windows share the key: a window the user closes while others
        // stay open leaves the list alone; at the quit only the last active
        // window writes.
        bool write;
        // Say A, B and C are open and A was active last. If B goes first, it is not the owner and
        // writes nothing. A then writes and sets the flag. When C goes, the owner pointer is null
        // and C may count as the owner, but the flag keeps it from replacing A's list.
        if (quitting()) {
            write = !g_quitWriteDone && tabListOwner() == q;
            if (write)
                g_quitWriteDone = true;
        } else {
            write = otherWindows().isEmpty();
        }
        if (write)
            writeTabs();
    }
};

namespace MoxChatWindowImpl {
// Lets one process go through restoring and the quit write more than once; g_lastActive is left as
// it is.
void allowTabRestoreAgainForTesting()
{
    g_tabsRestored = false;
    g_quitWriteDone = false;
}
}

MoxChatWindow::MoxChatWindow(QWidget* parent) : MoxChatWindow(true, parent)
{
}

// The actions the constructor's steps share; the priv keeps only those used later.
struct MoxChatWindow::MenuActions {
    QAction* newTab = nullptr;
    QAction* newWindow = nullptr;
    QAction* prevTab = nullptr;
    QAction* nextTab = nullptr;
    QAction* goTo = nullptr;
    QAction* accounts = nullptr;
    QAction* notifications = nullptr;
    QAction* bookmarks = nullptr;
    QAction* evLog = nullptr;
    QAction* preferences = nullptr;
    QAction* markRead = nullptr;
};

// The order of the steps matters: the widgets need the sidebar action, the shortcuts step touches
// the bottom bar, the bottom bar's layout takes the tabs' status widget, and the menus take
// actions owned by the tabs.
MoxChatWindow::MoxChatWindow(bool mayRestoreTabs, QWidget* parent)
    : MoxStyledWindow(parent), d(new MoxChatWindowPriv(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    // Gives the list an owner before any window has been activated; a later window takes over only
    // when it becomes active.
    if (!g_lastActive)
        g_lastActive = this;

    const MenuActions a = createActions();
    createMenuBarAndWidgets();
    setUpShortcutsAndIcons(a);
    layOutBottomBar();

    setWindowTitle(trWin("Moxtrel"));
    resize(640, 420);

    // After the resize: the splitter's first sizes come from the width.
    layOutSplitterAndCentralWidget();
    fillMenus(a);
    connectSignals(a);

    // The saved tab list, once per process.
    if (mayRestoreTabs && !g_tabsRestored) {
        // Set before the preference is read, so with restore_tabs off the list is not loaded into
        // a later window either, even if the preference is switched on in between.
        g_tabsRestored = true;
        if (prefs().restore_tabs)
            d->restoreTabs();
    }

    for (int n = 1; n <= 9; ++n) {
        auto* sc = new QShortcut(QKeySequence(QStringLiteral("Ctrl+%1").arg(n)), this);
        // The keys count from 1 and tabs from 0: Ctrl+1 selects index 0, Ctrl+9 index 8.
        connect(sc, &QShortcut::activated, d, [this, n] { d->tabs->setCurrentIndex(n - 1); });
    }
    auto* jumpShortcut = new QShortcut(QKeySequence(trWin("Ctrl+P")), this);
    connect(jumpShortcut, &QShortcut::activated, d, [this] { d->showJump(); });
    auto* closeWindow = new QShortcut(QKeySequence(trWin("Ctrl+Shift+W")), this);
    connect(closeWindow, &QShortcut::activated, this, &QWidget::close);

    // A window built while offline has missed the signal that triggers the save, so the last known
    // status is checked once here.
    if (g_globalEvents && g_globalEvents->lastConnStatus() == MoxGenericConnStatus::Disconnected
        && d->tabs->count() > 0)
        trySaveTabsToPrefsFile();

    d->syncNavLocWatchers();
    // Deferred so that it sees the splitter's sizes after construction. With d as context, the
    // call is dropped if the window is destroyed first.
    QTimer::singleShot(0, d, [this] { d->splitterUpdate(); });
}

// Only creates and registers the actions. They do nothing until connectSignals, and their
// shortcuts and check marks follow in setUpShortcutsAndIcons.
MoxChatWindow::MenuActions MoxChatWindow::createActions()
{
    MenuActions a;
    a.newTab = d->makeAction("New Tab", true);
    d->closeAct = d->makeAction("Close", true);
    a.newWindow = d->makeAction("New Window", true);
    a.prevTab = d->makeAction("Previous Tab", true);
    a.nextTab = d->makeAction("Next Tab", true);
    a.goTo = d->makeAction("Go to…", false);
    a.goTo->setText(trWin("Go to…"));
    a.accounts = d->makeAction("Accounts", false);
    a.notifications = d->makeAction("Notifications", false);
    a.bookmarks = d->makeAction("Bookmarks", false);
    a.evLog = d->makeAction("Event &Log", false);
    a.preferences = d->makeAction("Preferences…", true);
    d->showSidebar = d->makeAction("Show Sidebar", false);
    d->showStatusBar = d->makeAction("Show &Status Bar", false);
    a.markRead = d->makeAction("Mark All As &Read", false);
    return a;
}

void MoxChatWindow::createMenuBarAndWidgets()
{
    d->viewMenu = new QMenu(trWin("&View"), this);
    d->toolsMenu = new QMenu(trWin("&Tools"), this);
    QMenuBar* bar = menuBar();
    bar->setProperty("_nimbral_menubar_no_ruler", true);
    bar->addMenu(d->viewMenu);
    bar->addMenu(d->toolsMenu);
    QMenu* help = MoxMiscMenus::addHelpMenu(bar);
    // Page menus are not in this list, which is how rebuildPageMenus tells them apart. The help
    // menu is added only if there is one.
    d->fixedMenuActions = {d->viewMenu->menuAction(), d->toolsMenu->menuAction()};
    if (help)
        d->fixedMenuActions.append(help->menuAction());

    d->tabs = new MoxMainTabs(this);
    d->bottomBar = new BottomBar(this);
    // The hooks supply the real account button and sidebar. A missing factory, or one that returns
    // null, leads to an empty widget, so the rest of the class can use both pointers without null
    // checks.
    if (MoxChatWindowHooks::WidgetFactory f = MoxChatWindowHooks::ownAccountButtonFactory())
        d->ownButton = f(d->bottomBar);
    if (!d->ownButton)
        d->ownButton = new QWidget(d->bottomBar);
    d->connLabel = new MoxConnStatusLabel(d->bottomBar);
    // Made after ownButton and the sidebar action, because resizeEvent takes a non-null splitter
    // as the sign that splitterUpdate can run.
    d->splitter = new MoxChatSplitter(Qt::Horizontal, this);
    d->sidebarFrame = new TrickyFrame(d->splitter);
    if (MoxChatWindowHooks::WidgetFactory f = MoxChatWindowHooks::sidebarFactory())
        d->sidebar = f(d->sidebarFrame);
    if (!d->sidebar)
        d->sidebar = new QWidget(d->sidebarFrame);
    d->sidebarFrame->setSidebar(d->sidebar);
}

// The key names go through translation too, so a catalogue can assign other keys.
void MoxChatWindow::setUpShortcutsAndIcons(const MenuActions& a)
{
    a.newTab->setShortcut(QKeySequence(trMenus("Ctrl+T")));
    d->closeAct->setShortcut(QKeySequence(trWin("Ctrl+W")));
    a.newWindow->setShortcut(QKeySequence(trMenus("Ctrl+N")));
    a.prevTab->setShortcut(QKeySequence(trMenus("Ctrl+Shift+Tab")));
    a.nextTab->setShortcut(QKeySequence(trMenus("Ctrl+Tab")));
    a.goTo->setShortcut(QKeySequence(trWin("Ctrl+K")));
    a.accounts->setShortcut(QKeySequence(trWin("Ctrl+Shift+Y")));
    a.accounts->setIcon(MoxGuiIcons::qiconOfShape(1));
    a.notifications->setShortcut(QKeySequence(trWin("Ctrl+D")));
    a.notifications->setIcon(MoxGuiIcons::qiconOfShape(191));
    a.bookmarks->setIcon(MoxGuiIcons::qiconOfShape(39));
    a.evLog->setShortcut(QKeySequence(trWin("Ctrl+L")));
    a.evLog->setIcon(MoxGuiIcons::qiconOfShape(240));
    a.preferences->setShortcut(QKeySequence::Preferences);
    // On macOS this role moves the entry to the application menu.
    a.preferences->setMenuRole(QAction::PreferencesRole);
    a.preferences->setIcon(MoxGuiIcons::qiconOfShape(2));
    d->showSidebar->setShortcut(QKeySequence(trWin("Alt+0")));
    d->showSidebar->setCheckable(true);
    d->showSidebar->setChecked(true);
    d->showStatusBar->setCheckable(true);
    d->showStatusBar->setChecked(prefs().show_status_bar);
    d->bottomBar->setVisible(prefs().show_status_bar);
}

void MoxChatWindow::layOutBottomBar()
{
    auto* bottomLayout = new QHBoxLayout(d->bottomBar);
    // The top margin of 1 under NimbralStyle keeps the child widgets off the row at the upper
    // edge.
    bottomLayout->setContentsMargins(0, isNimbral(this) ? 1 : 0, 3, 0);
    bottomLayout->setSpacing(0);
    bottomLayout->addWidget(d->ownButton);
    // Adding the status widget makes it a child of the bottom bar, although the tabs supplied it.
    // The stretch of 1 gives it all the spare width.
    bottomLayout->addWidget(d->tabs->statusWidget(), 1);
    bottomLayout->addWidget(d->connLabel);
}

void MoxChatWindow::layOutSplitterAndCentralWidget()
{
    if (isNimbral(this))
        d->sidebarFrame->setFrameStyle(QFrame::NoFrame);
    else
        d->sidebarFrame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    d->sidebar->setFocusPolicy(Qt::NoFocus);
    // The frame has been a child of the splitter since its creation; inserting it explicitly fixes
    // it at index 0. splitterUpdate and setSidebarShown rely on the sidebar being first and the
    // tabs second.
    d->splitter->insertWidget(0, d->sidebarFrame);
    d->splitter->insertWidget(1, d->tabs);
    d->splitter->setStretchFactor(0, 0);
    // Extra width goes to the tabs when the window grows, and only the sidebar can be collapsed.
    d->splitter->setStretchFactor(1, 1);
    d->splitter->setCollapsible(0, true);
    d->splitter->setCollapsible(1, false);
    // With the 640 pixels set in the constructor this gives 180 and 460; the minimum of 1 keeps
    // the second size positive in a very narrow window.
    d->splitter->setSizes({kDefaultSidebarWidth, qMax(1, width() - kDefaultSidebarWidth)});
    d->tabs->setTabsClosable(prefs().close_button_on_channel_tabs);

    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    centralLayout->addWidget(d->splitter, 1);
    centralLayout->addWidget(d->bottomBar);
    setCentralWidget(central);
}

// The order of the calls is the order in the menus. The reopen, back and forward actions belong to
// the tabs, so they are not in d->actions and windowAction handles them separately.
void MoxChatWindow::fillMenus(const MenuActions& a)
{
    QMenu* view = d->viewMenu;
    view->addAction(a.newTab);
    view->addAction(d->closeAct);
    view->addAction(d->tabs->reopenAction());
    view->addAction(a.newWindow);
    WindowUtils::addMinimizeAction(view, this);
    view->addSeparator();
    view->addAction(a.prevTab);
    view->addAction(a.nextTab);
    view->addAction(d->tabs->backAction());
    view->addAction(d->tabs->forwardAction());
    view->addAction(a.goTo);
    view->addSeparator();
    view->addAction(a.accounts);
    view->addAction(a.notifications);
    view->addAction(a.bookmarks);
    view->addAction(a.evLog);
    view->addAction(a.preferences);
    view->addSeparator();
    view->addAction(d->showSidebar);
    view->addAction(d->showStatusBar);
    d->toolsMenu->addAction(a.markRead);
}

// Most connections use d as their context, so deleting d ends them while the window's child
// widgets are still alive.
void MoxChatWindow::connectSignals(const MenuActions& a)
{
    // The 5 ms single shot gathers title and badge changes that come close together.
    d->titleTimer.setSingleShot(true);
    d->titleTimer.setInterval(5);
    connect(&d->titleTimer, &QTimer::timeout, d, [this] { d->updateTitle(); });
    connect(a.newTab, &QAction::triggered, d,
        [this] { d->tabs->insertTab(MoxNavLoc(), d->tabs->count(), MoxTabs::ChangeToHint::ChangeTo); });
    connect(d->closeAct, &QAction::triggered, d, [this] { d->closeCurrentTabOrWindow(); });
    connect(a.newWindow, &QAction::triggered, d, [this] { d->newWindowFromThis(); });
    connect(a.prevTab, &QAction::triggered, d, [this] { d->cycleTab(-1); });
    connect(a.nextTab, &QAction::triggered, d, [this] { d->cycleTab(1); });
    connect(a.goTo, &QAction::triggered, d, [this] { d->showJump(); });
    connect(a.accounts, &QAction::triggered, d, [this] {
        // Accounts asks for a new tab, while notifications below asks for the current one. Both
        // are queued, so the menu action has finished before a tab changes.
        d->queueOpen(MoxNavLoc::accounts(), MoxTabs::TargetHint::NewTab, MoxTabs::SubstitueHint::Substitute,
            MoxTabs::ChangeToHint::ChangeTo);
    });
    connect(a.notifications, &QAction::triggered, d, [this] {
        d->queueOpen(MoxNavLoc::notifications(), MoxTabs::TargetHint::CurrentTab, MoxTabs::SubstitueHint::Substitute,
            MoxTabs::ChangeToHint::ChangeTo);
    });
    connect(a.bookmarks, &QAction::triggered, d, [this] {
        if (MoxChatWindowHooks::WindowOpener open = MoxChatWindowHooks::bookmarksEditorOpener())
            open(this);
    });
    connect(a.evLog, &QAction::triggered, d, [] {
        // The log window has no parent and stays open when this window closes; WA_DeleteOnClose
        // frees it.
        auto* w = new MoxEvLogWindow(nullptr);
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->resize(w->sizeHint());
        w->show();
    });
    connect(a.preferences, &QAction::triggered, d, [] { MoxSettingsDialog::summonSettingsDialog(); });
    // triggered fires on user action but not on setChecked, so splitterUpdate and applyPreferences
    // can set the check marks without starting these handlers.
    connect(d->showSidebar, &QAction::triggered, d, [this](bool v) { d->setSidebarShown(v); });
    connect(d->showStatusBar, &QAction::triggered, d, [this](bool v) { d->setStatusBarShown(v); });
    connect(a.markRead, &QAction::triggered, d, [] {
        if (g_globalEvents)
            emit g_globalEvents->clearAllUnreads();
    });

    // Index -1 means that no tab is left, and the action then closes the window, as in
    // closeCurrentTabOrWindow.
    connect(d->tabs, &MoxMainTabs::currentChanged, d,
        [this](int i) { d->closeAct->setText(i == -1 ? trMenus("Close") : trMenus("Close Tab")); });
    connect(d->tabs, &MoxMainTabs::tabCloseRequested, d->tabs, &MoxMainTabs::closeTab);
    connect(d->tabs, &MoxMainTabs::moveToNewWindowRequested, d, [this](int i) { d->moveTabToNewWindow(i); });
    connect(d->tabs, &MoxMainTabs::titleTextChanged, d, [this] { d->startTitleTimer(); });
    connect(d->tabs, &MoxMainTabs::badgeTotalChanged, d, [this] { d->startTitleTimer(); });
    connect(d->tabs, &MoxMainTabs::iconChanged, d, [this](const QIcon& icon) {
        if (prefs().use_chat_icons_as_window_icons)
            setCustomWindowIcon(icon);
    });
    connect(d->tabs, &MoxMainTabs::menusChanged, d, [this] { d->rebuildPageMenus(); });
    connect(d->tabs, &MoxMainTabs::navLocChanged, d, [this] { d->syncNavLocWatchers(); });
    if (g_globalEvents) {
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, d, [this] { d->applyPreferences(); });
        connect(g_globalEvents, &MoxGlobalEvents::connStatusChanged, d,
            [this](const MoxGenericConnStatus& s) { d->onConnStatusChanged(s); });
    }
    connect(d->splitter, &QSplitter::splitterMoved, d, [this] { d->splitterUpdate(); });
    // The sidebar comes from a hook and is known here only as a QWidget, so its signals are looked
    // up by name at run time. A sidebar without them, such as the placeholder, is left
    // unconnected. The text must match the signal's normalized signature exactly.
    if (d->sidebar->metaObject()->indexOfSignal("pickedByClicking(MoxNavLoc)") >= 0) {
        connect(d->sidebar, SIGNAL(pickedByClicking(MoxNavLoc)), this, SLOT(sidebarPicked(MoxNavLoc)));
    }
    if (d->sidebar->metaObject()->indexOfSignal("pickedByMiddleClicking(MoxNavLoc)") >= 0) {
        connect(d->sidebar, SIGNAL(pickedByMiddleClicking(MoxNavLoc)), this, SLOT(sidebarMiddlePicked(MoxNavLoc)));
    }
}

// Runs while the child widgets still exist, as the base class deletes them later. That is why the
// tab list can still be read here.
MoxChatWindow::~MoxChatWindow()
{
    // From here on, a preference or connection change cannot reach an object that is being taken
    // apart.
    if (g_globalEvents)
        QObject::disconnect(g_globalEvents, nullptr, d, nullptr);
    // Must come before d is deleted, since it reads the tabs through d.
    d->onDestroying();
    // Nothing else owns the parentless popup; deleting a null pointer does nothing if it was never
    // shown.
    delete d->jump.data();
    d->titleTimer.stop();
    delete d;
    d = nullptr;
    MoxAppLifecycle::chatWindowClosed();
}

// Searches the application's top-level widgets on each call, so there is no list to maintain.
// Windows that are built but not yet shown are included.
QVector<MoxChatWindow*> MoxChatWindow::chatWindows()
{
    QVector<MoxChatWindow*> out;
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops) {
        if (auto* cw = qobject_cast<MoxChatWindow*>(w))
            out.append(cw);
    }
    return out;
}

// Returns the window without showing it. The sidebar's saved state is applied only when a window
// geometry has been saved as well.
MoxChatWindow* MoxChatWindow::createInitialChatWindow()
{
    auto* w = new MoxChatWindow();
    if (MoxSettingsFile::settingsFileExists()) {
        MoxSettingsFile settings;
        if (settings.hasGeometry(QStringLiteral("chat_window"))) {
            w->restoreGeometry(settings.getGeometry(QStringLiteral("chat_window")));
            const int width = settings.value(QStringLiteral("sidebar/width"), kDefaultSidebarWidth).toInt();
            const bool visible = settings.value(QStringLiteral("sidebar/visible"), true).toBool();
            // Set even when the sidebar was saved as hidden. With a saved width of 220, a total of
            // 640 and visible false, the sizes become 0 and 640, yet showing the sidebar later
            // gives 220.
            w->d->sidebarWidth = width;
            QList<int> sizes = w->d->splitter->sizes();
            if (!sizes.isEmpty()) {
                const int total = sizes.size() > 1 ? sizes[0] + sizes[1] : sizes[0];
                sizes[0] = visible ? width : 0;
                if (sizes.size() > 1)
                    sizes[1] = qMax(1, total - sizes[0]);
                w->d->splitter->setSizes(sizes);
            }
            w->d->splitterUpdate();
        }
    }
    return w;
}

MoxMainTabs* MoxChatWindow::mainTabs() const
{
    return d->tabs;
}

int MoxChatWindow::tabbedWidgetCount() const
{
    return d->tabs->count();
}

QWidget* MoxChatWindow::tabbedWidgetAt(int index) const
{
    return d->tabs->widget(index);
}

int MoxChatWindow::currentTabIndex() const
{
    return d->tabs->currentIndex();
}

void MoxChatWindow::setCurrentTabIndex(int index)
{
    d->tabs->setCurrentIndex(index);
}

// This and the two functions below differ only in the hints they pass, and all of them return
// before the place is open. sidebarPicked and sidebarMiddlePicked open theirs at once.
void MoxChatWindow::openTabWithNavLoc(const MoxNavLoc& loc)
{
    d->queueOpen(loc, MoxTabs::TargetHint::CurrentTab, MoxTabs::SubstitueHint::Substitute,
        MoxTabs::ChangeToHint::ChangeTo);
}

void MoxChatWindow::openTabWithNavLocInBackground(const MoxNavLoc& loc)
{
    d->queueOpen(loc, MoxTabs::TargetHint::NewTab, MoxTabs::SubstitueHint::NoSubstitute,
        MoxTabs::ChangeToHint::DontChangeTo);
}

void MoxChatWindow::openTabWithNavLocNoOverwrite(const MoxNavLoc& loc)
{
    d->queueOpen(loc, MoxTabs::TargetHint::NewTab, MoxTabs::SubstitueHint::Substitute, MoxTabs::ChangeToHint::ChangeTo);
}

void MoxChatWindow::openAccountsTab()
{
    openTabWithNavLocNoOverwrite(MoxNavLoc::accounts());
}

// Takes the untranslated text, for example "New Tab", and returns null for a text that no action
// was made with.
QAction* MoxChatWindow::windowAction(const char* text) const
{
    const QByteArray key(text);
    if (key == "Reopen Tab")
        return d->tabs->reopenAction();
    if (key == "Go Back")
        return d->tabs->backAction();
    if (key == "Go Forward")
        return d->tabs->forwardAction();
    return d->actions.value(key);
}

QSplitter* MoxChatWindow::splitter() const
{
    return d->splitter;
}

QWidget* MoxChatWindow::sidebar() const
{
    return d->sidebar;
}

QWidget* MoxChatWindow::bottomBar() const
{
    return d->bottomBar;
}

// Null until the popup has been opened for the first time.
MoxJumpView* MoxChatWindow::jumpView() const
{
    return d->jump;
}

int MoxChatWindow::rememberedSidebarWidth() const
{
    return d->sidebarWidth;
}

// With several windows open only the owner of the list writes, so a window in the background does
// not overwrite it.
void MoxChatWindow::trySaveTabsToPrefsFile()
{
    if (d->otherWindows().isEmpty() || d->tabListOwner() == this)
        d->writeTabs();
}

void MoxChatWindow::sidebarPicked(const MoxNavLoc& loc)
{
    // The preference decides whether a tab that already exists may be used in place of the
    // requested target.
    d->tabs->openNavLoc(loc, MoxTabs::TargetHint::CurrentTab,
        prefs().use_existing_chat_tab ? MoxTabs::SubstitueHint::Substitute : MoxTabs::SubstitueHint::NoSubstitute,
        MoxTabs::ChangeToHint::ChangeTo);
}

void MoxChatWindow::sidebarMiddlePicked(const MoxNavLoc& loc)
{
    d->tabs->openNavLoc(loc, MoxTabs::TargetHint::NewTab, MoxTabs::SubstitueHint::NoSubstitute,
        MoxTabs::ChangeToHint::DontChangeTo);
}

void MoxChatWindow::showEvent(QShowEvent* event)
{
    MoxStyledWindow::showEvent(event);
    MoxAppLifecycle::chatWindowShown();
}

// All windows write the same keys, so the one closed last decides what the next start uses. The
// width is the remembered one and stays useful when the sidebar is hidden. The inner block ends
// the settings object's life before the base class handles the event.
void MoxChatWindow::closeEvent(QCloseEvent* event)
{
    {
        MoxSettingsFile settings;
        settings.setGeometry(QStringLiteral("chat_window"), saveGeometry());
        settings.setValue(QStringLiteral("sidebar/width"), d->sidebarWidth);
        settings.setValue(QStringLiteral("sidebar/visible"), d->showSidebar->isChecked());
    }
    MoxStyledWindow::closeEvent(event);
}

void MoxChatWindow::changeEvent(QEvent* event)
{
    MoxStyledWindow::changeEvent(event);
    // The event comes both when a window gains and when it loses activation, hence the second
    // test. Moving to a window of another kind leaves the last chat window as the owner.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        g_lastActive = this;
}

// Sends typed text to the current page when the focus is elsewhere in the window or nowhere: an
// "h" typed with no focus widget reaches the page. Return, Enter and keys without text are not
// forwarded. If the focus widget is the page, inside it or around it, the key is not forwarded
// either.
void MoxChatWindow::keyPressEvent(QKeyEvent* event)
{
    QWidget* page = d->tabs->currentWidget();
    QWidget* fw = focusWidget();
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!d->forwardingKey && !event->text().isEmpty() && !isReturn && page
        && !(fw && (fw == page || page->isAncestorOf(fw) || fw->isAncestorOf(page)))) {
        // Qt passes an unaccepted key event up through the parents, so the copy can arrive back in
        // this function during sendEvent. The flag then sends it straight to the base class.
        d->forwardingKey = true;
        page->setFocus(Qt::OtherFocusReason);
        // Prefers the child that holds the focus within the page, such as an input field, over the
        // page itself.
        QWidget* target = page->focusWidget() ? page->focusWidget() : page;
        QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
            event->nativeVirtualKey(), event->nativeModifiers(), event->text(), event->isAutoRepeat(),
            ushort(event->count()));
        copy.setAccepted(false);
        QCoreApplication::sendEvent(target, &copy);
        d->forwardingKey = false;
        // If nothing took the copy, the original goes on to the base class below; the focus stays
        // on the page either way.
        if (copy.isAccepted()) {
            event->accept();
            return;
        }
    }
    MoxStyledWindow::keyPressEvent(event);
}

// The side buttons of the mouse move through the current tab's history and are not passed on to
// the base class.
void MoxChatWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::ForwardButton) {
        d->tabs->goForwardInCurrentTabHistory();
        return;
    }
    if (event->button() == Qt::BackButton) {
        d->tabs->goBackInCurrentTabHistory();
        return;
    }
    MoxStyledWindow::mousePressEvent(event);
}

void MoxChatWindow::resizeEvent(QResizeEvent* event)
{
    MoxStyledWindow::resizeEvent(event);
    // A resize can arrive before createMenuBarAndWidgets has made the splitter. Later ones change
    // the pane sizes without a splitterMoved signal, so the update is called here.
    if (d && d->splitter)
        d->splitterUpdate();
}
