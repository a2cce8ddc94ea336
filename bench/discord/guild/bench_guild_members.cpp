// The Members page's member list on guilds of 1,000 and 100,000 members: the
// unfiltered reload (with the view taking the new listing), a reload filtered
// by "a", and one member-added change set, each beside the same statement
// stepped alone on raw sqlite3 (the set beside one for a guild nobody shows,
// so only the list's part counts). Goals: each reload within 1.5x its bare
// statement, and a change set costs one reload, not more.
// MOX_BENCH_GUILD_MEMBERS_SHRINK divides both guilds (the smoke run uses 10).
#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/TimerFire.h"

#include "discord/client/DisCache.h"
#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildMembersList.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

#include <sqlite3.h>

#include "bench_main.h"

namespace bench_guild_members {
namespace {

namespace {

constexpr int Small = 1000;
constexpr int Big = 100000;

int shrink()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("MOX_BENCH_GUILD_MEMBERS_SHRINK", &ok);
    return ok && n > 1 ? n : 1;
}

FlakeId guildOf(int size)
{
    return FlakeId(quint64(size == Big ? 20 : 21));
}

void fillGuild(DisStoreFixture& store, int size, int members, quint64 firstUser)
{
    const FlakeId guild = guildOf(size);
    store.addGuild(guild, QStringLiteral("guild %1").arg(size));
    store.addRole(guild, FlakeId(guild.value() + 100), QStringLiteral("Moderators"), 0x2e9e5b, 2);
    // Names from a small alphabet, so "a" matches about half of them.
    const QByteArray sql = QStringLiteral(
        "with recursive n(i) as (select 0 union all select i + 1 from n where i < %1) "
        "insert or replace into user (id, name, discrim, avatar, bot, status) "
        "select %2 + i, substr('bcdefghiaz', 1 + i % 10, 1) || 'user' || i, '0001', null, 0, 1 + (i % 4) from n; "
        "with recursive n(i) as (select 0 union all select i + 1 from n where i < %1) "
        "insert or replace into guild_member (guild_id, user_id, nick) select %3, %2 + i, null from n; "
        "with recursive n(i) as (select 0 union all select i + 7 from n where i < %1) "
        "insert or replace into guild_member_role (user_id, role_id) select %2 + i, %4 from n;")
                               .arg(members - 1)
                               .arg(firstUser)
                               .arg(guild.value())
                               .arg(guild.value() + 100)
                               .toUtf8();
    store.exec(sql.constData());
}

struct Setup {
    DisTestEnv env;
    QMap<int, DisGuildMembersList*> lists;
    QMap<int, int> members;
    bool ok = false;

    Setup()
    {
        MoxGuiIcons::initGlobalData();
        if (!env.start())
            return;
        {
            DisStoreFixture store(g_disClient->dbPath());
            store.exec("begin");
            members[Small] = Small / shrink();
            members[Big] = Big / shrink();
            fillGuild(store, Small, members[Small], 1000000);
            fillGuild(store, Big, members[Big], 2000000);
            store.exec("commit");
        }
        ok = true;
        for (int size : {Small, Big}) {
            auto* list = new DisGuildMembersList(nullptr);
            list->resize(300, 600);
            list->show();
            list->setGuildId(guildOf(size));
            ok = ok && list->userIds().size() == members[size];
            lists.insert(size, list);
        }
    }

    ~Setup() { qDeleteAll(lists); }
};

Setup* g_setup = nullptr;

DisGuildMembersList* listOf(benchmark::State& state, const char* filter)
{
    if (!g_setup || !g_setup->ok) {
        state.SkipWithError("setting up the guilds failed");
        return nullptr;
    }
    DisGuildMembersList* list = g_setup->lists.value(int(state.range(0)));
    list->filterEdit()->setText(QString::fromLatin1(filter));
    fire(findTimer(list, "filterTimer"));
    return list;
}

// The list's reload as the filter timer runs it.
void reloadBench(benchmark::State& state, const char* filter)
{
    DisGuildMembersList* list = listOf(state, filter);
    if (!list)
        return;
    QTimer* timer = findTimer(list, "filterTimer");
    for (auto _ : state) {
        fire(timer);
        benchmark::DoNotOptimize(list->userIds().constData());
    }
    state.counters["members"] = double(list->userIds().size());
}

void BM_Reload(benchmark::State& state)
{
    reloadBench(state, "");
}
BENCHMARK(BM_Reload)->Arg(Small)->Arg(Big)->Unit(benchmark::kMicrosecond);

void BM_FilteredReload(benchmark::State& state)
{
    reloadBench(state, "a");
}
BENCHMARK(BM_FilteredReload)->Arg(Small)->Arg(Big)->Unit(benchmark::kMicrosecond);

// One member-added set for the list's guild; beside it the same set for a
// guild nobody shows, which is what every other receiver of the set costs.
void memberAddedSet(benchmark::State& state, FlakeId guild)
{
    DisGuildMembersList* list = listOf(state, "");
    if (!list)
        return;
    const DisChanges set = DisChangeBuilder().add(DisChange::GuildMemberAdded, guild, FlakeId(2000000));
    for (auto _ : state)
        emit g_disClient->disChanges(set);
}

void BM_MemberAddedSet(benchmark::State& state)
{
    memberAddedSet(state, guildOf(int(state.range(0))));
}
BENCHMARK(BM_MemberAddedSet)->Arg(Small)->Arg(Big)->Unit(benchmark::kMicrosecond);

void BM_OtherGuildSet(benchmark::State& state)
{
    memberAddedSet(state, FlakeId(99));
}
BENCHMARK(BM_OtherGuildSet)->Arg(Small)->Arg(Big)->Unit(benchmark::kMicrosecond);

// The list's statement, prepared, bound and stepped on raw sqlite3, the ids
// kept in a vector as the list keeps them.
void bareStatement(benchmark::State& state, bool filtered)
{
    if (!g_setup || !g_setup->ok) {
        state.SkipWithError("setting up the guilds failed");
        return;
    }
    sqlite3* db = DisCache::connection();
    const char* sql = filtered ? "select guild_member.user_id from guild_member, user "
                                 "where guild_member.guild_id = ? and user.id = guild_member.user_id "
                                 "and instr(lower(user.name), lower(?))"
                               : "select user_id from guild_member where guild_id = ?";
    const qint64 guild = qint64(guildOf(int(state.range(0))).value());
    std::vector<qint64> ids;
    for (auto _ : state) {
        ids.clear();
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
            state.SkipWithError("prepare failed");
            return;
        }
        sqlite3_bind_int64(st, 1, guild);
        if (filtered)
            sqlite3_bind_text(st, 2, "a", 1, SQLITE_STATIC);
        while (sqlite3_step(st) == SQLITE_ROW)
            ids.push_back(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
        benchmark::DoNotOptimize(ids.data());
    }
    state.counters["members"] = double(ids.size());
}

void BM_BareStatement(benchmark::State& state)
{
    bareStatement(state, false);
}
BENCHMARK(BM_BareStatement)->Arg(Small)->Arg(Big)->Unit(benchmark::kMicrosecond);

void BM_BareFilteredStatement(benchmark::State& state)
{
    bareStatement(state, true);
}
BENCHMARK(BM_BareFilteredStatement)->Arg(Small)->Arg(Big)->Unit(benchmark::kMicrosecond);

class RatioReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        for (int size : {Small, Big}) {
            auto t = [this, size](
                         const char* name) { return medianRealTime(std::string(name) + "/" + std::to_string(size)); };
            const double reload = t("BM_Reload");
            const double filtered = t("BM_FilteredReload");
            const double set = t("BM_MemberAddedSet") - t("BM_OtherGuildSet");
            const double bare = t("BM_BareStatement");
            const double bareFiltered = t("BM_BareFilteredStatement");
            if (reload <= 0 || filtered <= 0 || set <= 0 || bare <= 0 || bareFiltered <= 0)
                continue;
            std::printf(
                "%d members: reload %.2fx its bare statement, filtered reload %.2fx "
                "(goal: at most 1.5x each); the list's part of a member-added set costs %.2f reloads (goal: one)\n",
                size / shrink(), reload / bare, filtered / bareFiltered, set / reload);
        }
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithSetup<QApplication, Setup, RatioReporter>(argc, argv, g_setup,
        [] { MoxGuiIcons::deinitGlobalData(); });
}

} // namespace
} // namespace bench_guild_members
