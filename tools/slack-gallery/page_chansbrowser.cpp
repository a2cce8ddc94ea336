// The channel browser and the channel detail pane, on the fake workspace
// of SkTestWorld::channelsWorkspace(6):
// "chansbrowser": the workspace menu's "Channels - Acme": the filter, the
// mode box, check marks on general and design, the lock on design, the
// shared mark on partners, general selected with its details and its
// topic with a link;
// "chanprops": the window that the channel tab's "Channel Properties"
// opens on #general ("Channel Properties - #general"), title shown above.

#include "GalleryPages.h"

#include "support/SkTestWorld.h"

#include "slack/browse/SkAllChansViewImpl.h"
#include "slack/browse/SkSideViews.h"
#include "slack/ui/SkChanWidget.h"
#include "slack/ui/SkMenu.h"
#include "toolkit/MoxPaintUtils.h"
#include "toolkit/MoxTwemojiImages.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace page_chansbrowser {

const SkId C1 = SkId::literal("C1");

SkWorld openAcme(SkTestWorld* tw)
{
    if (!g_twemojiImages)
        g_twemojiImages = new MoxTwemojiImages(MoxTwemojiImages::tryFindTwemojiDbFilePath(), qApp);
    MoxBadgePaint::initGlobalData();
    Sk::setSideViewFactory(SkBrowse::createSideView);
    const QVector<SkWorld> worlds = tw->openWorlds(SkTestWorld::channelsWorkspace(6));
    if (worlds.isEmpty()) {
        qWarning("The fake workspace did not answer");
        return 0;
    }
    return worlds[0];
}

// The top-level window with that title, taken into `page` under a label
// that shows the title; null when there is none.
QWidget* adoptWindow(QWidget* page, const QString& title)
{
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(title, page);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    layout->addWidget(label);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowTitle() != title || w == page)
            continue;
        w->setParent(page, Qt::Widget);
        layout->addWidget(w, 1);
        w->show();
        return w;
    }
    return nullptr;
}

QWidget* browserPage(SkTestWorld* tw)
{
    const SkWorld world = openAcme(tw);
    auto* page = new QWidget;
    auto* menu = new SkWspaceMenu(page);
    menu->setContextWidget(page);
    menu->setWorld(world);
    menu->actions().first()->trigger();
    auto* view = dynamic_cast<SkAllChansView*>(adoptWindow(page, QStringLiteral("Channels - Acme")));
    page->setMinimumSize(820, 440);
    if (view) {
        // Once the list is read: general chosen, as a click would.
        QTimer::singleShot(200, view, [view] { view->impl()->list->setCurrentKey(C1); });
    }
    return page;
}

QWidget* propsPage(SkTestWorld* tw)
{
    const SkWorld world = openAcme(tw);
    auto* page = new QWidget;
    auto* tab = new SkChanWidget(page);
    tab->hide();
    tab->setWorldAndChanAndThread(world, C1, SkTs());
    tab->action(SkChanWidget::ChanPropsAction)->trigger();
    adoptWindow(page, QStringLiteral("Channel Properties - #general"));
    page->setMinimumSize(520, 320);
    return page;
}

const GalleryPage browser(QStringLiteral("chansbrowser"), browserPage);
const GalleryPage props(QStringLiteral("chanprops"), propsPage);

} // namespace page_chansbrowser
