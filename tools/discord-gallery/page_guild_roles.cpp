// The Roles page on the test server: Single mode as the moderator (two
// locked rows, the form on Support) and Matrix mode with local edits.

#include "GalleryPages.h"

#include "support/DisGuildFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildRoles.h"
#include "discord/guild/DisGuildRolesTableModel.h"

#include <QtWidgets/QTableView>

namespace page_guild_roles {

using F = DisGuildFixture;

DisGuildRoles* rolesFor(FlakeId user)
{
    {
        DisStoreFixture store(g_disClient->dbPath());
        F::writeServer(store);
    }
    auto* page = new DisGuildRoles(nullptr);
    page->setOwnUserId(user);
    page->setGuildId(F::Guild);
    page->setMinimumSize(760, 560); // the gallery window starts small
    return page;
}

QWidget* singlePage(DisTestEnv*)
{
    DisGuildRoles* page = rolesFor(F::Mod);
    page->tableView()->selectRow(2);
    return page;
}

QWidget* matrixPage(DisTestEnv*)
{
    DisGuildRoles* page = rolesFor(F::Mod);
    page->setDisplayMode(DisGuildRoles::Matrix);
    DisGuildRolesTableModel* model = page->model();
    model->setData(model->index(2, 0), QStringLiteral("Helpers"));
    model->setData(model->index(3, DisGuildRolesTableModel::FirstFlagColumn + 9), Qt::Checked, Qt::CheckStateRole);
    model->setData(model->index(4, 1), QColor(0x2e, 0xcc, 0x71));
    page->setMinimumSize(1100, 420);
    return page;
}

const GalleryPage singleRegistered(QStringLiteral("guild-roles"), singlePage);
const GalleryPage matrixRegistered(QStringLiteral("guild-roles-matrix"), matrixPage);

} // namespace page_guild_roles
