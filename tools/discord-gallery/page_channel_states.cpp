// A channel's log where what the reader sees is not all there is: messages
// missing between two stretches of history (the band), and own messages
// being checked and not sent, each with the line under it; the same log
// wide and narrow.

#include "GalleryPages.h"

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"

#include "core/gui/MoxSettings.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisChanBuff.h"

#include <QtWidgets/QHBoxLayout>

namespace page_channel_states {

const FlakeId Own(100);
const FlakeId Ann(101);
const FlakeId Bob(102);
const FlakeId Guild(400);
const FlakeId Chan(401);

QWidget* statesPage(DisTestEnv* env)
{
    g_preferences->display_discriminator = false;
    env->rig.identifySession(Own);
    const QDateTime t0(QDate(2026, 3, 2), QTime(14, 0));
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
        store.addStretch(Chan, qint64(olderIds.first().value()), qint64(olderIds.last().value()));
        store.addStretch(Chan, qint64(newerIds.first().value()), qint64(newerIds.last().value()), Own, true);
    }
    const struct {
        const char* text;
        DisPendingMsg::State state;
        bool embed;
        int refusedCode; // 0: failed without the service's word
    } copies[] = {
        {"And the minutes, once they are typed up", DisPendingMsg::Checking, false, 0},
        {"Back on Monday", DisPendingMsg::Failed, false, 0},
        {"Posting in the announcements channel", DisPendingMsg::Failed, false, 50013},
        {"Release notes", DisPendingMsg::Failed, true, 0},
    };
    quint64 nonce = DisStoreFixture::idAt(t0.addSecs(60 * 97)).value();
    for (const auto& c : copies) {
        DisPendingMsg m{Own, Chan, t0.addSecs(60 * 97).toMSecsSinceEpoch(), QString::fromUtf8(c.text), c.state};
        m.embed = c.embed;
        if (c.refusedCode) {
            m.refusedStatus = 403;
            m.refusedCode = c.refusedCode;
            m.refusedMessage = QStringLiteral("Missing Permissions");
        }
        g_disClient->pendingMessages_hack().insert(FlakeId(++nonce), m);
    }

    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const int width : {600, 242}) {
        auto* buff = new DisChanBuff(page);
        buff->setFixedSize(width, 560);
        buff->setChannelId(Chan);
        row->addWidget(buff);
    }
    return page;
}

const GalleryPage registered(QStringLiteral("channel-states"), statesPage);

} // namespace page_channel_states
