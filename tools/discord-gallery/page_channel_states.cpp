// A channel's log where what the reader sees is not all there is: messages
// missing between two stretches of history (the band), and own messages
// being checked, not sent for each reason and waiting out the service's
// wait, each with the line under it, and one still awaiting its answer
// above the send that went on without it; the same log wide and narrow. Below,
// narrow logs whose band's page is on its way, has failed, waits out the
// service's wait, and was refused, and one whose top tells of the older
// page that failed.

#include "GalleryPages.h"

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "core/gui/MoxSettings.h"
#include "core/MoxClock.h"
#include "discord/client/DisClient.h"
#include "discord/client/DisClientHistory.h"
#include "discord/client/DisClientTest.h"
#include "discord/client/DisSession.h"
#include "discord/ui/DisChanBuff.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>

namespace page_channel_states {

const FlakeId Own(100);
const FlakeId Ann(101);
const FlakeId Bob(102);
const FlakeId Guild(400);
const FlakeId Chan(401);

// The band's page of each channel below: held at the fake service (on its
// way), failing, refused.
const struct {
    FlakeId channel;
    const char* name;
    int status; // 0: held
    bool top;   // nothing older held: the top of the log carries the band
} bandChannels[] = {
    {FlakeId(402), "loading", 0, false},
    {FlakeId(403), "failing", 500, false},
    {FlakeId(405), "asked to wait", 429, false},
    {FlakeId(404), "refused", 403, false},
    {FlakeId(406), "top failing", 500, true},
};

// The row above each one's hole: what its band's page is asked below.
FlakeId bandRowOf(int i)
{
    return DisStoreFixture::idAt(QDateTime(QDate(2026, 3, 2), QTime(14, 0)).addSecs(60 * 95 + 10 + i));
}

QWidget* statesPage(DisTestEnv* env)
{
    g_preferences->display_discriminator = false;
    DisSession* session = env->rig.identifySession(Own);
    const QDateTime t0(QDate(2026, 3, 2), QTime(14, 0));
    FlakeId passedBy; // the row of a send that went past a text still unanswered
    {
        DisStoreFixture store(g_disClient->dbPath());
        store.addUser(Own, QStringLiteral("rig"));
        store.addUser(Ann, QStringLiteral("alice"));
        store.addUser(Bob, QStringLiteral("bob"));
        store.addGuild(Guild, QStringLiteral("Gallery Guild"));
        store.addGuildTextChannel(Guild, Chan, QStringLiteral("planning"));
        store.keepStretches(Chan);
        const struct {
            int minute;
            FlakeId who;
            const char* text;
        } older[] =
            {
                {0, Ann, "Who takes the notes today?"},
                {1, Bob, "I can, if someone reminds me of the room."},
                {3, Ann, "Room four, as last week."},
            },
          newer[] = {
              {95, Bob, "Back again: the power went out here."},
              {96, Ann, "We moved on to the budget meanwhile."},
              {97, Own, "Sent while the one above waits."},
          };
        QVector<FlakeId> olderIds, newerIds;
        for (const auto& m : older) {
            olderIds << DisStoreFixture::idAt(t0.addSecs(60 * m.minute));
            store.addMessage(olderIds.last(), Chan, m.who, QString::fromUtf8(m.text));
        }
        for (const auto& m : newer) {
            newerIds << DisStoreFixture::idAt(t0.addSecs(60 * m.minute));
            store.addMessage(newerIds.last(), Chan, m.who, QString::fromUtf8(m.text));
        }
        passedBy = newerIds.last();
        store.addStretch(Chan, qint64(olderIds.first().value()), qint64(olderIds.last().value()));
        store.addStretch(Chan, qint64(newerIds.first().value()), qint64(newerIds.last().value()), Own, true);
        // Their older stretch reaches the beginning: only the band's page is asked.
        for (int i = 0; i < int(std::size(bandChannels)); ++i) {
            const auto& b = bandChannels[i];
            store.addGuildTextChannel(Guild, b.channel, QString::fromUtf8(b.name));
            store.keepStretches(b.channel);
            const FlakeId old = DisStoreFixture::idAt(t0.addSecs(60 * 2 + i));
            const FlakeId recent = bandRowOf(i);
            if (!b.top) {
                store.addMessage(old, b.channel, Ann, QStringLiteral("Before the outage."));
                store.addStretch(b.channel, 0, qint64(old.value()));
            }
            store.addMessage(recent, b.channel, Bob, QStringLiteral("After it."));
            store.addStretch(b.channel, qint64(recent.value()), qint64(recent.value()), Own, true);
        }
    }
    using P = DisPendingMsg;
    const struct {
        const char* text;
        P::State state;
        bool embed;
        P::FailKind kind;
        int status; // the service's refusal or named wait (0: none)
        int code;
        int waitS;
    } copies[] = {
        {"And the minutes, once they are typed up", P::Checking, false, P::FailedUnknown, 0, 0, 0},
        {"Back on Monday", P::Failed, false, P::FailedUnknown, 0, 0, 0},
        {"Posting in the announcements channel", P::Failed, false, P::Refused, 403, 50013, 0},
        {"Release notes", P::Failed, true, P::FailedUnknown, 0, 0, 0},
        {"Lunch is on me", P::Failed, false, P::NoAnswer, 0, 0, 0},
        {"Did that go out?", P::Failed, false, P::Unchecked, 0, 0, 0},
        {"See you all tomorrow", P::Failed, false, P::Offline, 0, 0, 0},
        {"Again, quickly", P::Failed, false, P::Refused, 429, 0, 40},
        {"One more thing", P::Waiting, false, P::FailedUnknown, 429, 0, 8},
        {"And another", P::Waiting, false, P::FailedUnknown, 429, 20016, 30},
    };
    // The copies' waits and the bands' pages count on the fake clock.
    MoxClockTest::setFakeNow(1000000);
    quint64 nonce = DisStoreFixture::idAt(t0.addSecs(60 * 97)).value();
    for (const auto& c : copies) {
        DisPendingMsg m{Own, Chan, t0.addSecs(60 * 97).toMSecsSinceEpoch(), QString::fromUtf8(c.text), c.state};
        m.embed = c.embed;
        m.failKind = c.kind;
        if (c.status) {
            m.refusedStatus = c.status;
            m.refusedCode = c.code;
            m.refusedMessage = c.status == 403 ? QStringLiteral("Missing Permissions") : QString();
            m.retryAfterS = c.waitS;
            m.refusedAtMs = MoxClock::monotonicMs();
        }
        if (c.state == P::Waiting) {
            m.namedWait = true;
            m.retryAtMs = MoxClock::monotonicMs() + c.waitS * 1000;
        }
        DisClientTest::putPendingCopy(g_disClient, FlakeId(++nonce), m);
    }
    // A text its line went on without, shown above the send that passed it.
    DisPendingMsg passed{Own, Chan, t0.addSecs(60 * 96 + 30).toMSecsSinceEpoch(),
        QStringLiteral("Is the budget final?"), P::Sent};
    passed.linePassed = true;
    passed.shownBefore = passedBy;
    DisClientTest::putPendingCopy(g_disClient, DisStoreFixture::idAt(t0.addSecs(60 * 96 + 30)), passed);

    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    for (const int width : {600, 242}) {
        auto* buff = new DisChanBuff(page);
        buff->setFixedSize(width, 560);
        buff->setChannelId(Chan);
        row->addWidget(buff);
    }
    grid->addLayout(row, 0, 0, 1, 3);
    // Each band's page asked at once: the fake clock stands in for the
    // second the pages are paced apart.
    for (int i = 0; i < int(std::size(bandChannels)); ++i) {
        const auto& b = bandChannels[i];
        LoopbackHttpServer::Response answer = LoopbackHttpServer::Response::withStatus(b.status ? b.status : 200, "{}");
        answer.hold = b.status == 0;
        if (b.status == 429)
            answer.header("Retry-After", "150");
        env->rig.http.route("GET", "/api/v6/channels/" + b.channel.toString().toUtf8() + "/messages", answer);
        auto* buff = new DisChanBuff(page);
        buff->setFixedSize(242, 170);
        buff->setChannelId(b.channel);
        grid->addWidget(buff, 1 + i / 3, i % 3);
        MoxClockTest::advance(DisClientImpl::HistoryIntervalMs);
        g_disClient->fetchChannelHistoryEarlierThanMessage(b.channel, bandRowOf(i));
        if (session && !session->historyQueue.isEmpty())
            session->fetchRecentChannelHistoryTimeout();
    }
    return page;
}

const GalleryPage registered(QStringLiteral("channel-states"), statesPage);

} // namespace page_channel_states
