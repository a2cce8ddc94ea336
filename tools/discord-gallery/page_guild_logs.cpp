// The Audit Log page with an entry selected, and the Invites page with a
// deletion pending and, for a user without the right, its banner. No
// session: the pages are fed the replies the service would give.

#include "GalleryPages.h"

#include "support/DisGuildFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisClient.h"
#include "discord/client/DreadJson.h"
#include "discord/guild/DisGuildAuditLog.h"
#include "discord/guild/DisGuildInvites.h"

#include <QtWidgets/QTableView>

namespace page_guild_logs {

using F = DisGuildFixture;

// Builds the pages from the fixture's server rows, written to the client's database file, and from
// canned JSON replies given straight to the page models. A builder writes the rows first, then
// creates the widget, sets the user and guild ids, and loads the parsed reply; the refused variant
// skips that last step. The audit log passes its model a shared object holding the parse context,
// while the invites use a local context that is destroyed after loading.
void writeServer()
{
    DisStoreFixture store(g_disClient->dbPath());
    F::writeServer(store);
}

// The ids fall from entry to entry, so the newest comes first. The entries differ in shape:
// changes with and without an old value, a list as a value, and a last entry with options but no
// changes.
const char* const AuditReply = R"({"audit_log_entries": [
  {"id": "790000000000000001", "user_id": "4001", "target_id": "4004", "action_type": 24,
   "changes": [{"key": "nick", "old_value": "m", "new_value": "member"}, {"key": "mute", "new_value": true}],
   "options": {"count": "2", "channel_id": "7221"}},
  {"id": "789000000000000001", "user_id": "4002", "target_id": "7300", "action_type": 10,
   "changes": [{"key": "name", "new_value": "lobby"}, {"key": "type", "new_value": 0},
               {"key": "permission_overwrites", "new_value": [{"id": "7000"}]}]},
  {"id": "788000000000000001", "user_id": "4003", "target_id": "4011", "action_type": 22,
   "options": {"delete_member_days": "1"}}
]})";

QWidget* auditPage(DisTestEnv*)
{
    writeServer();
    auto* page = new DisGuildAuditLog(nullptr);
    page->setOwnUserId(F::Admin);
    page->setGuildId(F::Guild);
    QSharedPointer<DisAuditLog::AuditLogFetchData> data(new DisAuditLog::AuditLogFetchData(4096));
    data->json = AuditReply;
    const DreadJson::Result r = DreadJson::jsonToDread(&data->ctx, &data->json);
    // The && chain keeps a failed parse away from readEntries and a failed read away from the
    // model. Nothing is loaded then, and selectRow(0) has no effect on an empty table.
    if (!r.failed && DisAuditLog::readEntries(&data->ctx, r.root, &data->entries))
        page->entriesModel()->loadFetchedData(data);
    page->entriesView()->selectRow(0);
    return page;
}

const char* const InvitesReply = R"([
  {"code": "abc123", "created_at": "2026-12-01T10:00:00.000+00:00", "max_age": 0, "uses": 4,
   "inviter": {"id": "4002", "username": "admin", "discriminator": "0002"}},
  {"code": "xyz789", "created_at": "2026-12-10T18:30:00.000+00:00", "max_age": 86400, "uses": 0,
   "inviter": {"id": "4001", "username": "owner", "discriminator": "0001"}},
  {"code": "old555", "created_at": "2026-11-20T08:00:00.000+00:00", "max_age": 0, "uses": 17}
])";

DisGuildInvites* invitesFor(FlakeId user, bool listed)
{
    writeServer();
    auto* page = new DisGuildInvites(nullptr);
    page->setOwnUserId(user);
    page->setGuildId(F::Guild);
    QByteArray json(InvitesReply);
    Dread::Ctx ctx;
    Dread::init(&ctx, 4096);
    const DreadJson::Result r = DreadJson::jsonToDread(&ctx, &json);
    // The root must be a list before r.root.list is read, so a reply with an object at its root is
    // not loaded.
    if (listed && !r.failed && r.root.type == Dread::TList)
        page->model()->loadFetchedData(&ctx, r.root.list);
    // This comes after the load because the list given to the model belongs to this context. It
    // also runs when nothing was loaded, as the context is initialised either way.
    Dread::destroy(&ctx);
    page->setMinimumSize(640, 260);
    return page;
}

QWidget* invitesPage(DisTestEnv*)
{
    DisGuildInvites* page = invitesFor(F::Admin, true);
    page->model()->setPendingDeletion(QStringLiteral("old555"));
    page->tableView()->selectRow(1);
    return page;
}

QWidget* invitesRefusedPage(DisTestEnv*)
{
    // Refused: nothing was fetched.
    return invitesFor(F::Member, false);
}

const GalleryPage auditRegistered(QStringLiteral("guild-audit-log"), auditPage);
const GalleryPage invitesRegistered(QStringLiteral("guild-invites"), invitesPage);
const GalleryPage refusedRegistered(QStringLiteral("guild-invites-refused"), invitesRefusedPage);

} // namespace page_guild_logs
