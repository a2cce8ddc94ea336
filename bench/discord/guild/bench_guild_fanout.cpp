// Change-set fan-out on a busy gateway: three server settings windows with
// all seven pages built, plus the Friends and Mentions tabs (23 pages), take
// 1,000-item change sets about other guilds and users, as arrive ten times a
// second. One set's handling by all of them, beside 23 bare walks over the
// same items.
#include "support/DisGuildFixture.h"
#include "support/DisTestAccount.h"

#include "app/MoxViewHooks.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/guild/DisGuildSettings.h"
#include "discord/social/DisFriendsView.h"
#include "discord/social/DisMentions.h"
#include "toolkit/LazyShownWidget.h"
#include "toolkit/MoxGuiIcons.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QTabWidget>

#include "bench_main.h"

namespace bench_guild_fanout {
namespace {

namespace {

using F = DisGuildFixture;

constexpr int WindowCount = 3;
constexpr int PagesPerWindow = 7;
constexpr int PageCount = WindowCount * PagesPerWindow + 2;
constexpr int SetItems = 1000;
constexpr double MsBetweenSets = 100;

// What a busy gateway reports about everyone else: presences, messages,
// member, role and emoji updates of other guilds, other users' profiles.
DisChanges busySet()
{
    DisChangeBuilder b;
    for (int i = 0; i < SetItems; ++i) {
        const FlakeId guild(8000 + quint64(i % 40));
        const FlakeId user(50000 + quint64(i));
        const FlakeId channel(60000 + quint64(i % 200));
        switch (i % 10) {
        case 0:
        case 1:
        case 2:
            b.add(DisChange::PresenceChanged, user);
            break;
        case 3:
        case 4:
            b.add(DisChange::MessageCreated, FlakeId(700000 + quint64(i)), channel, user);
            break;
        case 5:
            b.add(DisChange::GuildMemberUpdated, guild, user);
            break;
        case 6:
            b.add(DisChange::UserChanged, user);
            break;
        case 7:
            b.add(DisChange::RoleUpdated, guild, FlakeId(90000 + quint64(i)));
            break;
        case 8:
            b.add(DisChange::GuildEmojisChanged, guild);
            break;
        default:
            // As the store reports it: the guild the channel's row went in.
            b.add(DisChange::ChannelChanged, channel, guild);
            break;
        }
    }
    return b;
}

struct Setup {
    DisGuildFixture fixture;
    std::unique_ptr<DisTestAccount> account;
    QVector<QPointer<QMainWindow>> windows;
    std::unique_ptr<DisFriendsView> friends;
    std::unique_ptr<DisMentionsTab> mentions;
    DisChanges set;
    bool ok = false;

    Setup()
    {
        MoxGuiIcons::initGlobalData();
        MoxViewHooks::install();
        if (!fixture.start() || !fixture.signInAs(F::Mod))
            return;
        int built = 0;
        for (int w = 0; w < WindowCount; ++w) {
            QMainWindow* window = DisGuildSettings::openGuildSettingsWindow(F::Guild, DisGuildSettingsTarget());
            windows.append(window);
            QTabWidget* tabs = window->findChild<QTabWidget*>();
            for (int i = 0; tabs && i < tabs->count(); ++i) {
                auto* holder = static_cast<LazyShownWidgetBase*>(tabs->widget(i));
                holder->requestNow();
                built += holder->currentWidget() ? 1 : 0;
            }
        }
        friends = std::make_unique<DisFriendsView>(nullptr);
        friends->setOwnUserId(F::Mod);
        friends->show();
        mentions = std::make_unique<DisMentionsTab>(nullptr);
        mentions->show();
        built += 2;
        // Let the pages' first fetches end before measuring.
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        set = busySet();
        ok = built == PageCount && set.items.size() == SetItems;
    }

    void disconnectPages()
    {
        QVector<QObject*> roots = {friends.get(), mentions.get()};
        for (const QPointer<QMainWindow>& w : qAsConst(windows))
            roots.append(w.data());
        for (QObject* root : qAsConst(roots)) {
            QObject::disconnect(g_disClient, &DisClient::disChanges, root, nullptr);
            for (QObject* child : root->findChildren<QObject*>())
                QObject::disconnect(g_disClient, &DisClient::disChanges, child, nullptr);
        }
    }

    ~Setup()
    {
        for (const QPointer<QMainWindow>& w : qAsConst(windows))
            delete w.data();
        friends.reset();
        mentions.reset();
        MoxViewHooks::remove();
    }
};

Setup* g_setup = nullptr;

bool ready(benchmark::State& state)
{
    return benchSetupReady(g_setup, state, "building the settings windows and tabs failed");
}

void BM_PagesHandleSet(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state)
        emit g_disClient->disChanges(g_setup->set);
}
BENCHMARK(BM_PagesHandleSet)->Unit(benchmark::kMicrosecond);

void BM_BareWalks(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state) {
        for (int page = 0; page < PageCount; ++page) {
            quint64 sum = 0;
            for (const DisChange::Item& item : DisChange::allItems(&g_setup->set))
                sum += item.id0.value() ^ item.type;
            benchmark::DoNotOptimize(sum);
        }
    }
}
BENCHMARK(BM_BareWalks)->Unit(benchmark::kMicrosecond);

// The same set without the pages: what the rest of the program (the manager,
// the listeners) spends, to be taken off the first. Runs last: the pages
// stay disconnected.
void BM_WithoutPages(benchmark::State& state)
{
    if (!ready(state))
        return;
    g_setup->disconnectPages();
    for (auto _ : state)
        emit g_disClient->disChanges(g_setup->set);
}
BENCHMARK(BM_WithoutPages)->Unit(benchmark::kMicrosecond);

class GoalReporter : public MoxBenchReporter {
public:
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        const double all = medianRealTime("BM_PagesHandleSet");
        const double bare = medianRealTime("BM_BareWalks");
        const double rest = medianRealTime("BM_WithoutPages");
        if (all <= 0 || bare <= 0 || rest <= 0)
            return;
        std::printf("the %d pages' share of one set costs %.2fx %d bare walks (goal: at most 2x)\n", PageCount,
            (all - rest) / bare, PageCount);
        std::printf("one set, pages and the rest, takes %.3f ms of the %.0f ms between sets (goal: under a tenth)\n",
            all / 1000, MsBetweenSets);
    }
};

} // namespace

MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)
{
    return moxBenchmarkMainWithSetup<QApplication, Setup, GoalReporter>(argc, argv, g_setup,
        [] { MoxGuiIcons::deinitGlobalData(); });
}

} // namespace
} // namespace bench_guild_fanout
