// The Channels page, the channel editor, the channel actions and the
// overwrite editor on the test server.

#include "GalleryPages.h"

#include "support/DisGuildFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisClient.h"
#include "discord/guild/DisAllowDenyControl.h"
#include "discord/guild/DisChannelPermsList.h"
#include "discord/guild/DisGuildChannelActions.h"
#include "discord/guild/DisGuildChannelEditor.h"
#include "discord/guild/DisGuildChannelPerms.h"
#include "discord/guild/DisGuildChannels.h"
#include "discord/guild/DisGuildRolesList.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtCore/QTranslator>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace page_guild_channels {

using F = DisGuildFixture;
using namespace DisGuildChannelActions;

// Writes the test server with a topic, an age mark and one more overwrite on a channel, then
// builds the channel pages on it. Each builder calls this first, as its widget is given only ids.
// The three pages of the whole channel view share channelsPage(), which differs by tab, and the
// menu page adds a pop-up to it. The rest show one editor or dialog each, set to a state worth
// seeing.
void writeServer()
{
    DisStoreFixture store(g_disClient->dbPath());
    F::writeServer(store);
    store.exec("update guild_channel set topic = 'Welcome all!', nsfw = 1 where id = 7221");
    store.exec("insert into guild_channel_permission (channel_id, target_id, allow, deny, type) "
               "values (7221, 7102, 0, 0, 0)");
}

QWidget* editorPage(DisTestEnv*)
{
    writeServer();
    auto* editor = new DisGuildChannelEditor(nullptr);
    editor->setChannelId(F::GeneralText);
    return editor;
}

QWidget* createPage(DisTestEnv*)
{
    writeServer();
    auto* dialog = new DisGuildChannelCreateDialog(nullptr);
    dialog->setParameters(F::Mod, F::Guild, F::ChatCategory, TextChannel);
    // Without a name, findChild() returns the first line edit in the dialog's tree, so one added
    // ahead of it would receive this text instead.
    dialog->findChild<QLineEdit*>()->setText(QStringLiteral("ab"));
    return dialog;
}

QWidget* permCreatePage(DisTestEnv*)
{
    writeServer();
    auto* dialog = new DisGuildChannelPermCreateDialog(nullptr);
    dialog->setParameters(F::Mod, F::GeneralText, RolePermission);
    dialog->findChild<DisGuildRolesList*>()->listView()->setCurrentKey(F::SupportRole);
    return dialog;
}

QWidget* deletePage(DisTestEnv*)
{
    writeServer();
    // The plural forms come from the English translation beside the binary.
    static QTranslator english;
    // Installed before the questions are asked, as their text is translated when it is made. The
    // application does not take ownership of a translator, hence the static. If the file does not
    // load, the page is built without it.
    if (english.load(QStringLiteral("moxtrel_en.qm"),
            QCoreApplication::applicationDirPath() + QStringLiteral("/translations")))
        QCoreApplication::installTranslator(&english);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    // One channel, then three, to show both the singular and the plural wording. The page is
    // passed as parent, which is how the boxes are found below.
    deleteChannelsWithConfirmation(F::Mod, {F::GeneralText}, page);
    deleteChannelsWithConfirmation(F::Mod, {F::RulesText, F::GeneralText, F::LooseText}, page);
    // The questions are windows of their own; shown inside the page here.
    for (QMessageBox* box : page->findChildren<QMessageBox*>()) {
        box->setWindowFlags(Qt::Widget);
        layout->addWidget(box);
    }
    return page;
}

QWidget* permsPage(DisTestEnv*)
{
    writeServer();
    DisStoreFixture store(g_disClient->dbPath());
    // These join the overwrite from writeServer() on the same channel. 1024 and 2048 are separate
    // bits, so the first row allows one permission and denies another, while the second only
    // allows.
    store.exec("insert into guild_channel_permission (channel_id, target_id, allow, deny, type) values "
               "(7221, 7105, 1024, 2048, 0), (7221, 4004, 1024, 0, 1)");
    auto* page = new DisGuildChannelPerms(nullptr);
    page->setOwnUserId(F::Mod);
    page->setChannelId(F::GeneralText);
    page->targetList()->listView()->setCurrentKey({F::MutedRole, DisChannelPermsListImpl::RoleKind});
    page->resize(420, 640);
    // One toggle hovered, on its allow part.
    DisAllowDenyControl* hovered = page->toggles().value(6).toggle;
    // The position is in the toggle's own coordinates. Sending the event directly needs no real
    // pointer, and it is handled before sendEvent() returns, so a local event is enough.
    QMouseEvent move(QEvent::MouseMove, QPointF(45, 9), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(hovered, &move);
    return page;
}

// The page with #general selected: categories expanded, Moderator's
// overwrite current on the Permissions tab.
DisGuildChannels* channelsPage(int tab)
{
    writeServer();
    auto* page = new DisGuildChannels(nullptr);
    page->setMinimumSize(860, 520);
    page->setOwnUserId(F::Mod);
    page->setGuildId(F::Guild);
    // The channel has to be selected before an overwrite is, since the target list below shows the
    // overwrites of the current channel.
    page->goToChannelId(F::GeneralText);
    page->permsEditor()->targetList()->listView()->setCurrentKey({F::ModRole, DisChannelPermsListImpl::RoleKind});
    page->sideTabs()->setCurrentIndex(tab);
    return page;
}

QWidget* channelsPropertiesPage(DisTestEnv*)
{
    return channelsPage(0);
}

QWidget* channelsPermissionsPage(DisTestEnv*)
{
    return channelsPage(1);
}

QWidget* channelsCreateMenuPage(DisTestEnv*)
{
    DisGuildChannels* page = channelsPage(0);
    // The pop-up drawn inside the page, where it opens above its button.
    auto* menu = new QMenu(page);
    menu->setWindowFlags(Qt::Widget);
    // The actions are shared with the button's own menu, which keeps them; this menu only displays
    // them.
    menu->addActions(page->createButton()->menu()->actions());
    menu->setActiveAction(menu->actions().value(1));
    // Gives the menu its final height, which the placing below subtracts.
    menu->adjustSize();
    // Waits for the event loop, when the page has been laid out and the button is in place. A
    // button top at 480 and a menu 120 high put the menu at 360. The menu is the context object
    // and a child of the page, so the call is dropped if the page goes first.
    QTimer::singleShot(0, menu, [page, menu] {
        const QPoint at = page->createButton()->mapTo(page, QPoint(0, 0));
        menu->move(at.x(), at.y() - menu->height());
        menu->show();
        menu->raise();
    });
    return page;
}

const GalleryPage channelsRegistered(QStringLiteral("channels-page"), channelsPropertiesPage);
const GalleryPage channelsPermsRegistered(QStringLiteral("channels-page-perms"), channelsPermissionsPage);
const GalleryPage channelsMenuRegistered(QStringLiteral("channels-create-menu"), channelsCreateMenuPage);
const GalleryPage editorRegistered(QStringLiteral("channel-editor"), editorPage);
const GalleryPage createRegistered(QStringLiteral("channel-create"), createPage);
const GalleryPage permCreateRegistered(QStringLiteral("channel-perm-create"), permCreatePage);
const GalleryPage permsRegistered(QStringLiteral("channel-perms"), permsPage);
const GalleryPage deleteRegistered(QStringLiteral("channel-delete"), deletePage);

} // namespace page_guild_channels
