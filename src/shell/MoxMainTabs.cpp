#include "shell/MoxMainTabs.h"

#include "shell/MoxAcctsView.h"
#include "toolkit/MoxProxyStyles.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QPointer>
#include <QtCore/QTimerEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

namespace MoxTabWidgetImpl {

// The toolkit's proxy style paints the badges of the chat window tabs.
int tabBadge(const QTabBar* bar, int index)
{
    const auto* tabs = bar->parentWidget() ? qobject_cast<const MoxMainTabs*>(bar->parentWidget()->parentWidget())
                                           : nullptr;
    QWidget* page = tabs ? tabs->widget(index) : nullptr;
    IMoxTabbedWidget* tabbed = page ? MoxTabs::tabbedOf(page) : nullptr;
    return tabbed ? tabbed->tabBadge() : 0;
}

MoxTabs::PageFactory& extraPageFactory()
{
    static MoxTabs::PageFactory f;
    return f;
}

struct HistSlot {
    MoxNavLoc loc;
    MoxTabVarList plant;
};

struct NavHistory {
    QVector<HistSlot> back;
    QVector<HistSlot> forward;
};

// The tab widget's own page for one tab; the tab's page is its child.
class Wrapper : public QWidget {
public:
    explicit Wrapper(MoxMainTabs* owner) : QWidget(nullptr), owner(owner) {}

    NavHistory history;
    MoxTabVarList baton;
    MoxMainTabs* owner;
    QPointer<QWidget> page;
    int badge = 0;

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QWidget::resizeEvent(e);
        layoutPage();
    }

    void childEvent(QChildEvent* e) override
    {
        QWidget::childEvent(e);
        if (e->type() == QEvent::ChildRemoved && page && e->child() == page.data()) {
            QObject::disconnect(page, nullptr, owner, nullptr);
            page = nullptr;
        }
    }

public:
    void layoutPage()
    {
        if (page)
            page->setGeometry(0, 0, width(), height());
    }
};

class InnerTabWidget : public QTabWidget {
public:
    explicit InnerTabWidget(QWidget* parent) : QTabWidget(parent)
    {
        setTabBar(new MoxTabBar(this));
        // The proxy style paints the tab badges and sees every metric query.
        setStyle(MoxMainToolBarProxyStyle::instance());
        tabBar()->setStyle(MoxMainToolBarProxyStyle::instance());
        setDocumentMode(true);
        setMovable(true);
        setElideMode(Qt::ElideRight);
        tabBar()->setDrawBase(false);
        tabBar()->setFocusPolicy(Qt::NoFocus);
    }

    MoxTabBar* moxTabBar() const { return static_cast<MoxTabBar*>(tabBar()); }
};
}

using namespace MoxTabWidgetImpl;

class MoxTabWidgetPriv : public QObject {
public:
    explicit MoxTabWidgetPriv(MoxMainTabs* q) : q(q) {}

    MoxMainTabs* q;
    InnerTabWidget* tabs = nullptr;
    QPointer<QWidget> statusPage;
    qint64 lastIconKey = QIcon().cacheKey();
    MoxNavLoc currentLoc;
    bool badgeFlag = false;
    QBasicTimer badgeTimer;

    Wrapper* hostAt(int index) const { return static_cast<Wrapper*>(tabs->widget(index)); }

    QWidget* createPage(const MoxNavLoc& loc, QWidget* parent)
    {
        if (loc.type == MoxNav::Type::Builtin && loc.builtinView == MoxNav::BuiltinView::Accounts)
            return new MoxAcctsView(parent);
        if (const MoxTabs::PageFactory& extra = extraPageFactory())
            return extra(loc, parent);
        // No page for this location: the tab stays empty.
        return nullptr;
    }

    void pointAt(Wrapper* host, const MoxNavLoc& loc, MoxTabVarList* storeList, MoxTabVarList* loadList)
    {
        if (IMoxTabbedWidget* t = MoxTabs::tabbedOf(host->page)) {
            if (t->tabNavLoc() == loc)
                return;
            if (t->tabAcceptsNavLoc(loc)) {
                MoxTabNavUpdateOpts opts{MoxTabPlantStore({storeList}), MoxTabPlantLoad({loadList})};
                t->tabNavUpdate(loc, opts);
                return;
            }
        }
        if (QWidget* old = host->page) {
            if (IMoxTabbedWidget* t = MoxTabs::tabbedOf(old)) {
                MoxTabNavEndOpts opts{MoxTabPlantStore({storeList}), MoxTabBatonStore({&host->baton})};
                t->tabNavEnd(opts);
            }
            old->deleteLater();
            old->setParent(nullptr);
            host->page = nullptr;
            host->unsetCursor();
            if (host->badge != 0) {
                host->badge = 0;
                startBadgeTimer();
            }
        }
        QWidget* page = createPage(loc, host);
        host->page = page;
        if (page) {
            if (IMoxTabbedWidget* t = MoxTabs::tabbedOf(page)) {
                MoxTabNavBeginOpts opts{MoxTabPlantLoad({loadList}), MoxTabBatonLoad({&host->baton})};
                t->tabNavBegin(loc, opts);
                QObject::connect(page, SIGNAL(tabDataChanged(MoxTabbedDataChangeFlags)), q,
                                 SLOT(tabDataChanged(MoxTabbedDataChangeFlags)));
                QObject::connect(page, SIGNAL(tabStatusUpdated(QRect)), q, SLOT(tabStatusUpdated(QRect)));
            }
            if (host->isVisible() && !page->isHidden())
                page->show();
            host->layoutPage();
        }
        if (tabs->indexOf(host) == tabs->currentIndex() && tabs->currentIndex() >= 0) {
            emit q->menusChanged();
            if (IMoxTabbedWidget* t = MoxTabs::tabbedOf(page))
                t->tabSetStatusIsVisible(true);
            statusPage = page;
        }
    }

    void updateTabData(int i, MoxTabbedDataChangeFlags flags)
    {
        if (i < 0 || i >= tabs->count())
            return;
        Wrapper* host = hostAt(i);
        IMoxTabbedWidget* t = MoxTabs::tabbedOf(host->page);
        const bool isCurrent = i == tabs->currentIndex();
        if (flags & MoxTabbedDataChangeFlag::Text) {
            const QString text = t ? t->tabText() : MoxMainTabs::tr("New Tab");
            if (text != tabs->tabText(i)) {
                tabs->setTabText(i, text);
                if (isCurrent)
                    emit q->titleTextChanged(text);
            }
        }
        if (flags & MoxTabbedDataChangeFlag::Icon) {
            const QIcon icon = t ? t->tabIcon() : QIcon();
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
                tabs->tabBar()->update(tabs->tabBar()->tabRect(i));
                startBadgeTimer();
            }
        }
        if ((flags & MoxTabbedDataChangeFlag::NavLoc) && isCurrent)
            announceLoc(t ? t->tabNavLoc() : MoxNavLoc());
    }

    void announceLoc(const MoxNavLoc& loc)
    {
        if (loc == currentLoc)
            return;
        const MoxNavLoc old = currentLoc;
        currentLoc = loc;
        emit q->navLocChanged(old, loc);
    }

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
        badgeTimer.stop();
        bool any = false;
        for (int i = 0; i < tabs->count(); ++i)
            any = any || hostAt(i)->badge != 0;
        if (any != badgeFlag) {
            badgeFlag = any;
            emit q->badgeTotalChanged();
        }
    }

    void focusPage(Wrapper* host)
    {
        if (host->page)
            host->page->setFocus(Qt::OtherFocusReason);
    }

    void onCurrentChanged(int i)
    {
        emit q->titleTextChanged(i >= 0 ? tabs->tabText(i) : QString());
        QWidget* page = i >= 0 ? hostAt(i)->page.data() : nullptr;
        IMoxTabbedWidget* t = MoxTabs::tabbedOf(page);
        emit q->iconChanged(t ? t->tabIcon() : QIcon());
        emit q->menusChanged();
        if (page != statusPage.data()) {
            if (IMoxTabbedWidget* old = MoxTabs::tabbedOf(statusPage))
                old->tabSetStatusIsVisible(false);
            statusPage = page;
            if (t)
                t->tabSetStatusIsVisible(true);
            if (page && !(q->focusWidget() && (q->focusWidget() == page || q->focusWidget()->isAncestorOf(page))))
                page->setFocus(Qt::OtherFocusReason);
        }
        announceLoc(t ? t->tabNavLoc() : MoxNavLoc());
        emit q->currentChanged(i);
    }
};

MoxTabs::PageFactory MoxTabs::setExtraPageFactory(PageFactory factory)
{
    PageFactory previous = std::move(extraPageFactory());
    extraPageFactory() = std::move(factory);
    return previous;
}

MoxTabBar::MoxTabBar(QWidget* parent) : QTabBar(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize MoxTabBar::sizeHint() const
{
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
    MoxProxyStylesImpl::setTabBadgeLookup(&MoxTabWidgetImpl::tabBadge);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    d->tabs = new InnerTabWidget(this);
    layout->addWidget(d->tabs);
    connect(d->tabs, &QTabWidget::currentChanged, d, [this](int i) { d->onCurrentChanged(i); });
    connect(d->tabs, &QTabWidget::tabCloseRequested, this, &MoxMainTabs::tabCloseRequested);
    connect(d->tabs->moxTabBar(), &MoxTabBar::tabCloseReallyRequested, this, &MoxMainTabs::tabCloseRequested);
}

MoxMainTabs::~MoxMainTabs()
{
    d->badgeTimer.stop();
    // Hosts and pages go first, while the private state they report to still exists.
    QObject::disconnect(d->tabs, nullptr, d, nullptr);
    delete d->tabs;
    d->tabs = nullptr;
    delete d;
}

void MoxMainTabs::openNavLoc(const MoxNavLoc& loc, MoxTabs::TargetHint target, MoxTabs::SubstitueHint substitute,
                             MoxTabs::ChangeToHint changeTo)
{
    if (substitute == MoxTabs::SubstitueHint::Substitute) {
        for (int i = 0; i < count(); ++i) {
            IMoxTabbedWidget* t = MoxTabs::tabbedOf(d->hostAt(i)->page);
            if (!t || !(t->tabNavLoc() == loc))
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
    if (!t) {
        d->pointAt(host, loc, nullptr, nullptr);
    } else {
        const MoxNavLoc was = t->tabNavLoc();
        if (was == loc)
            return;
        host->history.forward.clear();
        MoxTabVarList* store = nullptr;
        if (!was.isNone()) {
            host->history.back.append(HistSlot{was, {}});
            store = &host->history.back.last().plant;
        }
        d->pointAt(host, loc, store, nullptr);
    }
    d->updateTabData(cur, MoxTabbedDataChangeFlags(0x0f));
    d->focusPage(host);
}

void MoxMainTabs::insertTab(const MoxNavLoc& loc, int index, MoxTabs::ChangeToHint changeTo)
{
    if (index < 0 || index > count())
        index = count();
    auto* host = new Wrapper(this);
    d->pointAt(host, loc, nullptr, nullptr);
    const int at = d->tabs->insertTab(index, host, QString());
    d->updateTabData(at, MoxTabbedDataChangeFlags(0x0f));
    if (changeTo == MoxTabs::ChangeToHint::ChangeTo && d->tabs->currentIndex() != at)
        d->tabs->setCurrentIndex(at);
    if (d->tabs->currentIndex() == at) {
        // The first tab becomes current inside insertTab, before its page was known.
        d->onCurrentChanged(at);
        d->focusPage(host);
    }
}

void MoxMainTabs::closeTab(int index)
{
    if (index < 0 || index >= count())
        return;
    Wrapper* host = d->hostAt(index);
    if (IMoxTabbedWidget* t = MoxTabs::tabbedOf(host->page)) {
        MoxTabVarList plant;
        MoxTabNavEndOpts opts{MoxTabPlantStore({&plant}), MoxTabBatonStore({&host->baton})};
        t->tabNavEnd(opts);
    }
    if (host->page == d->statusPage.data())
        d->statusPage = nullptr;
    d->tabs->removeTab(index);
    host->deleteLater();
    if (host->badge != 0)
        d->startBadgeTimer();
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

QWidget* MoxMainTabs::widget(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return d->hostAt(index)->page;
}

int MoxMainTabs::indexOf(QWidget* page) const
{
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

void MoxMainTabs::setTabsClosable(bool closable)
{
    d->tabs->setTabsClosable(closable);
}

QTabBar* MoxMainTabs::tabBar() const
{
    return d->tabs->tabBar();
}

QSize MoxMainTabs::minimumSizeHint() const
{
    return QSize(200, 200);
}

void MoxMainTabs::tabDataChanged(const MoxTabbedDataChangeFlags& flags)
{
    const int i = indexOf(qobject_cast<QWidget*>(sender()));
    if (i >= 0)
        d->updateTabData(i, flags);
}

void MoxMainTabs::tabStatusUpdated(const QRect&)
{
    // The status area arrives with the window's bottom bar.
}
