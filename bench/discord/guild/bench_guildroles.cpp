// The roles page in Matrix mode on a guild of 250 roles, side by side with
// what it is built from: a full repaint beside a plain QTableView over a
// QStandardItemModel with the same texts and check states, and one relevant
// change set beside the two store reads it cannot avoid.
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildRoles.h"
#include "discord/guild/DisGuildRolesTableModel.h"
#include "discord/guild/DisRoles.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtGui/QStandardItemModel>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTableView>

#include "bench_main.h"

namespace bench_guildroles {
namespace {

namespace {

// Measures the roles page in two pairs: painting its permission table against painting a plain
// table with equal cells, and handling one role update against the store reads behind it. Setup
// seeds the guild, shows the page, then copies the page's model cell by cell into the plain one
// and matches the geometry of the two tables. The plain copy is taken once and does not follow
// later changes. The change-set benchmark alters the stored role name, so it also checks at its
// end that the page's model has the last name written.
constexpr int RoleCount = 250;
constexpr quint64 GuildValue = 9000;
constexpr quint64 OwnerValue = 9001;
// The 249 numbered roles take the ids 9100 to 9348, clear of the guild's 9000, which the @everyone
// role shares, and of the owner's 9001.
constexpr quint64 FirstRole = 9100;
const QSize ViewSize(1400, 900);

// Reverse destruction order removes the plain view before its model, and the page before the
// environment.
struct Setup {
    DisTestEnv env;
    std::unique_ptr<DisGuildRoles> page;
    std::unique_ptr<QStandardItemModel> plainModel;
    std::unique_ptr<QTableView> plainView;
    bool ok = false;

    Setup()
    {
        MoxGuiIcons::initGlobalData();
        if (!env.start())
            return;
        const FlakeId guild(GuildValue);
        const FlakeId owner(OwnerValue);
        {
            DisStoreFixture store(g_disClient->dbPath());
            store.exec("begin");
            store.addUser(owner, QStringLiteral("owner"));
            store.addGuild(guild, QStringLiteral("Big"), QString(), owner);
            store.addMember(guild, owner);
            for (int i = 0; i < RoleCount - 1; ++i) {
                // Positions fall as ids rise: role 0 gets 249 and role 248 gets 1, leaving 0 for
                // @everyone. The colour factor runs from 1 to 15, so it goes from 0x101010 to
                // 0xf0f0f0 and is never zero. The last argument scatters bits so that roles differ
                // in their permissions: the product is computed in 64 bits, then cut to the low
                // 31, giving 0 for role 0 and 506952113 for role 1.
                store.addRole(guild, FlakeId(FirstRole + quint64(i)), QStringLiteral("role %1").arg(i),
                    0x101010u * quint32(i % 15 + 1), RoleCount - 1 - i, qint64(i) * 2654435761u & 0x7fffffff);
            }
            store.addRole(guild, guild, QStringLiteral("@everyone"), 0, 0, 0x400 | 0x800);
            store.exec("commit");
        }
        page = std::make_unique<DisGuildRoles>(nullptr);
        // Mode, user and guild are all set before the plain model is filled below, because that
        // copy takes whatever rows and columns the page's model has at that moment.
        page->setDisplayMode(DisGuildRoles::Matrix);
        page->setOwnUserId(owner);
        page->setGuildId(guild);
        page->resize(ViewSize);
        page->show();

        // The same texts and check states in a plain model.
        DisGuildRolesTableModel* model = page->model();
        plainModel = std::make_unique<QStandardItemModel>(model->rowCount(), model->columnCount());
        for (int r = 0; r < model->rowCount(); ++r) {
            for (int c = 0; c < model->columnCount(); ++c) {
                const QModelIndex i = model->index(r, c);
                auto* item = new QStandardItem(model->data(i).toString());
                const QVariant check = model->data(i, Qt::CheckStateRole);
                // Cells without a check state stay uncheckable, so the plain table draws a box
                // just where the roles table has one.
                if (check.isValid()) {
                    item->setCheckable(true);
                    item->setCheckState(Qt::CheckState(check.toInt()));
                }
                plainModel->setItem(r, c, item);
            }
        }
        plainView = std::make_unique<QTableView>();
        plainView->setModel(plainModel.get());
        plainView->resize(page->tableView()->size());
        // The same cells in view: same column widths and row heights.
        QTableView* rolesView = page->tableView();
        for (int c = 0; c < model->columnCount(); ++c)
            plainView->setColumnWidth(c, rolesView->columnWidth(c));
        plainView->verticalHeader()->setDefaultSectionSize(rolesView->verticalHeader()->defaultSectionSize());
        // With equal outer sizes, an equal header width leaves both viewports equally wide, so
        // neither table paints more cells than the other.
        plainView->verticalHeader()->setFixedWidth(rolesView->verticalHeader()->width());
        plainView->show();
        QCoreApplication::processEvents();
        // The page is 1400 wide. A table of 1000 or less would mean that the layout had not given
        // it its room, and the repaint would cover too little.
        ok = model->rowCount() == RoleCount && page->tableView()->size().width() > 1000;
    }
};

Setup* g_setup = nullptr;

bool ready(benchmark::State& state)
{
    return benchSetupReady(g_setup, state, "setting up the roles page failed");
}

void BM_RolesRepaint(benchmark::State& state)
{
    if (!ready(state))
        return;
    // An item view draws its cells on the viewport, so that is the widget to repaint. The headers
    // are separate widgets and stay out of the time on both sides.
    QWidget* viewport = g_setup->page->tableView()->viewport();
    for (auto _ : state)
        viewport->repaint();
}
BENCHMARK(BM_RolesRepaint)->Unit(benchmark::kMillisecond);

void BM_PlainRepaint(benchmark::State& state)
{
    if (!ready(state))
        return;
    QWidget* viewport = g_setup->plainView->viewport();
    for (auto _ : state)
        viewport->repaint();
}
BENCHMARK(BM_PlainRepaint)->Unit(benchmark::kMillisecond);

// A server rename of one role: the store changes, then the change set.
void BM_RolesChangeSet(benchmark::State& state)
{
    if (!ready(state))
        return;
    DisStoreFixture store(g_disClient->dbPath());
    const FlakeId guild(GuildValue);
    const FlakeId role(FirstRole + 7);
    // Built once, as it carries ids and no name. The role is 9100 + 7 = 9107, the id written out
    // in the SQL below; the two must stay the same.
    const DisChanges changes = DisChangeBuilder().add(DisChange::RoleUpdated, guild, role);
    bool flip = false;
    for (auto _ : state) {
        // The store write is needed to give the page something new to read, but it is not part of
        // the page's work, so the clock stops for it.
        state.PauseTiming();
        // The names alternate within a run, so each iteration after the first brings a real
        // difference to merge.
        store.exec(flip ? "update role set name = 'role 7' where id = 9107"
                        : "update role set name = 'renamed' where id = 9107");
        flip = !flip;
        state.ResumeTiming();
        emit g_disClient->disChanges(changes);
    }
    // After an odd number of iterations flip is true and the last name written is "renamed": three
    // iterations write "renamed", "role 7", "renamed". The comparison reads the page's model, not
    // the store, so it shows that the update arrived there.
    DisRoles::Role stored;
    if (!g_setup->page->model()->getModelRoleData(role, &stored, nullptr)
        || stored.name != (flip ? QLatin1String("renamed") : QLatin1String("role 7")))
        state.SkipWithError("the change set was not merged");
}
BENCHMARK(BM_RolesChangeSet)->Unit(benchmark::kMicrosecond);

void BM_StoreReads(benchmark::State& state)
{
    if (!ready(state))
        return;
    const FlakeId guild(GuildValue);
    const FlakeId owner(OwnerValue);
    for (auto _ : state) {
        // Both results are handed to DoNotOptimize below so that neither read can be dropped as
        // unused.
        const QVector<DisRoles::Role> roles = DisRoles::readGuildRoles(guild);
        const DisRoles::OwnRights rights = DisRoles::readOwnRights(owner, guild);
        benchmark::DoNotOptimize(roles.constData());
        benchmark::DoNotOptimize(rights.permissions);
    }
}
BENCHMARK(BM_StoreReads)->Unit(benchmark::kMicrosecond);

class RatioReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        const double repaint = medianRealTime("BM_RolesRepaint");
        const double plain = medianRealTime("BM_PlainRepaint");
        const double change = medianRealTime("BM_RolesChangeSet");
        const double reads = medianRealTime("BM_StoreReads");
        if (repaint <= 0 || plain <= 0 || change <= 0 || reads <= 0)
            return;
        std::printf("matrix repaint of 250 roles costs %.2fx a plain table's (goal: at most 2x)\n", repaint / plain);
        // Both benchmarks in each quotient use the same time unit, so no conversion is needed: 500
        // us for a change set beside 250 us of reads prints 2.00x.
        std::printf("one change set costs %.2fx the store reads alone (goal: at most 2x)\n", change / reads);
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithSetup<QApplication, Setup, RatioReporter>(argc, argv, g_setup,
        [] { MoxGuiIcons::deinitGlobalData(); });
}

} // namespace
} // namespace bench_guildroles
