// Context menus of Slack rows: a channel or conversation (also reused by
// bookmark entries that point at one) and a workspace group. What the
// menu shows is read once when it is built; only the new-tab entry follows
// the channel's name while the menu is open.

#include "sidebar/MoxSbarFuncs.h"
#include "sidebar/MoxSbarView.h"
#include "slack/model/SkCache.h"
#include "slack/model/SkDo.h"
#include "slack/ui/SkBanner.h"
#include "slack/ui/SkMenu.h"
#include "slack/ui/SkPlainString.h"
#include "slack/ui/SkSideView.h"
#include "toolkit/DuzDragDial.h"
#include "toolkit/MoxGuiIcons.h"
#include "toolkit/WindowUtils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QMenu>

namespace MoxSbar {

namespace {

// The fixed context is part of the lookup key, so translations of these strings must be filed
// under the same one.
QString tr(const char* s)
{
    return QCoreApplication::translate("Slack_Sidebar", s);
}

// The two navigation entries of a channel menu; dies with the menu.
class ChanActs : public QObject {
public:
    // Both actions are children of the menu but are not yet entries in it; skChanAddMenuActions
    // adds them.
    ChanActs(MoxSbarView* view, QMenu* menu, SkWorld world, SkId chan)
        : QObject(menu), view(view), inTabAction(new QAction(menu)), detailAction(new QAction(menu))
    {
        // The callback has no captures and gets only the handle, so it casts back to SkObsIn to
        // reach the owner. The owner is therefore set before the callback is installed.
        chanObs.owner = this;
        chanObs.setCallback([](Sk::Obs::Chan* o, Sk::Obs::Chan::Props) {
            static_cast<SkObsIn<Sk::Obs::Chan, ChanActs>*>(o)->owner->updateData();
        });
        // The type too, so a channel reads "#name".
        chanObs.setParams(world, chan, Sk::Obs::Chan::Type | Sk::Obs::Chan::Name);
        detailAction->setText(tr("Channel Details"));
        connect(inTabAction, &QAction::triggered, this, &ChanActs::inTabTrig);
        connect(detailAction, &QAction::triggered, this, &ChanActs::detailTrig);
        // Sets the first text directly, so the entry has a label without waiting for a callback.
        updateData();
    }

    void updateData()
    {
        const QString name = Sk::chanDisplayText(chanObs.type(), chanObs.displayName());
        inTabAction->setText(tr("Open %1 in New Tab").arg(menuSafe(name)));
    }

    void inTabTrig()
    {
        // The view is a QPointer: once the view is destroyed it reads null and the click does
        // nothing.
        if (view)
            emit view->pickedByMiddleClicking(MoxNavLoc::slackChannel(chanObs.world(), chanObs.chan()));
    }

    void detailTrig()
    {
        const SkWorld world = chanObs.world();
        const SkId chan = chanObs.chan();
        // A zero world or an empty channel id names nothing to show, so no window is opened.
        if (world == 0 || chan == SkId())
            return;
        QWidget* parent = view ? view->window() : nullptr;
        QWidget* w = Sk::createSideView(Sk::SideView::ChanDetails, world, chan, parent);
        w->setWindowTitle(tr("Channel Details"));
        w->setContentsMargins(10, 10, 10, 10);
        WindowUtils::openWidgetAsSubWindow(w);
    }

    SkObsIn<Sk::Obs::Chan, ChanActs> chanObs;
    QPointer<MoxSbarView> view;
    QAction* inTabAction;
    QAction* detailAction;
};

// The defaults stand for a channel about which nothing is known; type 0 then keeps the leave and
// mute entries disabled.
struct ChanFacts {
    Sk::MaybeChanType type = 0;
    bool joined = false;
    bool open = false;
    bool muted = false;
    SkId partner;
    bool cached = false;
};

// Without a world cache the result is all defaults. With a cache but no such channel, only cached
// is true.
ChanFacts readChan(SkWorld world, SkId chan)
{
    ChanFacts f;
    const SkCacheRef cache = Sk::getWorldCache(world);
    if (!cache)
        return f;
    f.cached = true;
    bool found = false;
    Sk::CacheLoad::Chan r;
    // The request carries addresses of locals, which chanLoad fills, so it must not outlive this
    // call.
    r.found = &found;
    r.type = &f.type;
    r.isJoined = &f.joined;
    r.isOpen = &f.open;
    r.isMuted = &f.muted;
    r.directUser = &f.partner;
    cache->chanLoad(chan, r);
    // Resets every field, so nothing written for a missing channel survives.
    if (!found)
        f = ChanFacts{0, false, false, false, SkId(), true};
    return f;
}

} // namespace

// The ChanActs object is not stored anywhere because the menu, its parent, deletes it.
void skChanAddMenuActions(MoxSbarView* view, QMenu* menu, SkWorld world, SkId channel)
{
    auto* acts = new ChanActs(view, menu, world, channel);
    menu->addAction(acts->inTabAction);
    menu->addAction(acts->detailAction);
}

void skChanAddMenuBanner(MoxSbarView*, QMenu* menu, SkWorld world, SkId channel)
{
    const ChanFacts f = readChan(world, channel);
    const bool conv = f.type == 2 || f.type == 3;
    QAction* member = conv ? menu->addAction(MoxGuiIcons::qiconOfShape(226), tr("Close Channel"))
                           : menu->addAction(MoxGuiIcons::qiconOfShape(90), tr("Leave Channel"));
    // Groups as conv ? open : (type 1 and joined). An open type 2 conversation gets an enabled
    // Close entry, while type 0 gets a disabled Leave entry.
    member->setEnabled(conv ? f.open : f.type == 1 && f.joined);
    // conv is captured by value, so the click does what the label said even if the channel has
    // changed since.
    QObject::connect(member, &QAction::triggered, menu, [world, channel, conv] {
        if (conv)
            Sk::Do::closeConv(world, channel);
        else
            Sk::Do::joinLeaveChan(world, channel, false);
    });

    QAction* mute = menu->addAction(MoxGuiIcons::qiconOfShape(26), tr("Mute Channel"));
    mute->setCheckable(true);
    mute->setChecked(f.muted);
    mute->setEnabled(f.cached && f.type != 0);
    // triggered passes the state after the click, so choosing the entry on a muted channel sends
    // false. The setChecked call above does not emit it.
    QObject::connect(mute, &QAction::triggered, menu,
        [world, channel](bool on) { Sk::Do::setChanMuted(world, channel, on); });

    menu->addSeparator();
    if (f.partner != SkId()) {
        SkMenu::addUserMenuBanner(menu, world, f.partner);
        menu->addSeparator();
    }
    // The ids are captured by value, since the function can run after this one has returned.
    menu->addAction(Util::wrappedWidgetActionFn(menu, [world, channel](QWidget* parent) -> QWidget* {
        auto* banner = new Sk::ChanBannerWidget(parent);
        banner->setContentsMargins(10, 0, 10, 0);
        banner->setParams(world, channel);
        return banner;
    }));
}

void skChanContextMenu(MoxSbarView* view, SkWorld world, SkId channel, const QPoint& point)
{
    // popup returns at once, so the menu lives on the heap and deletes itself on closing.
    auto* menu = new QMenu(view);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    skChanAddMenuActions(view, menu, world, channel);
    menu->addMenu(createAddToPlaylistsMenu(view, menu, MoxNavLoc::slackChannel(world, channel)));
    menu->addSeparator();
    skChanAddMenuBanner(view, menu, world, channel);
    // The point is in the view's coordinates, while popup expects global ones.
    menu->popup(view->mapToGlobal(point));
}

void skPopupWspaceContextMenu(MoxSbarView* view, SkWorld world, const QPoint& point)
{
    auto* menu = new SkWspaceMenu(view);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setWorld(world);
    menu->popup(view->mapToGlobal(point));
}

} // namespace MoxSbar
