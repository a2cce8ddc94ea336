// The call window's view: title with the guild icon, the own track, the
// microphone controls, two participants with meters and buffer labels, and
// the status lines. No device opens: the audio is the tests' fake.

#include "GalleryPages.h"
#include "GalleryServices.h"

#include "support/DisStoreFixture.h"
#include "support/DisTestEnv.h"
#include "support/FakeAudioBackend.h"

#include "discord/call/DisCallViewPriv.h"
#include "discord/call/MoxCallMix.h"
#include "discord/client/DisClient.h"
#include "voice/DisVoiceLine.h"
#include "voice/DisVoiceLinePriv.h"

#include <QtCore/QTimer>
#include <QtWidgets/QLabel>

namespace page_call {

const FlakeId Own(100);
// The icon route below spells this id out as 200, and alice's avatar route spells out 101;
// changing an id means changing its route.
const FlakeId Guild(200);
const FlakeId Lounge(210);

QWidget* callPage(DisTestEnv* env)
{
    // Static, because the view is still using audio after this function has returned.
    static FakeAudioBackend audio;
    audio.defaults[0] = FakeAudioBackend::device(QStringLiteral("Mic"), 0);
    audio.defaults[1] = FakeAudioBackend::device(QStringLiteral("Speakers"), 1);
    DisStoreFixture store(g_disClient->dbPath());
    // One hash serves both the guild icon and alice's avatar; the route paths keep the two colours
    // apart.
    const QString icon = QStringLiteral("0123456789abcdef0123456789abcdef");
    env->rig.http.route("GET", QStringLiteral("/icons/200/%1.webp").arg(icon).toUtf8(),
        LoopbackHttpServer::bytes(galleryWebp(QColor(0x8b, 0x5c, 0xf6)), "image/webp"));
    env->rig.http.route("GET", QStringLiteral("/avatars/101/%1.webp").arg(icon).toUtf8(),
        LoopbackHttpServer::bytes(galleryWebp(QColor(0x3b, 0x82, 0xf6)), "image/webp"));
    store.addGuild(Guild, QStringLiteral("Gallery Guild"), icon);
    store.addGuildVoiceChannel(Guild, Lounge, QStringLiteral("Lounge"));
    store.addUser(Own, QStringLiteral("me"));
    store.addUser(FlakeId(101), QStringLiteral("alice"), QStringLiteral("0420"), icon);
    store.addUser(FlakeId(102), QStringLiteral("bob"));
    store.setVoiceState(Own, Lounge, Guild, false, false, false, true);
    store.setVoiceState(FlakeId(101), Lounge, Guild);
    store.setVoiceState(FlakeId(102), Lounge, Guild, true);

    auto* page = new DisCallView(nullptr);
    // The page is the parent, so the line is destroyed with it.
    auto* line = new DisVoiceLine(page);
    // The ids are set directly and no session or server report follows, so the line never starts a
    // voice connection.
    line->d->userId = Own;
    line->d->guildId = Guild;
    line->d->channelId = Lounge;
    page->setVoiceLine(line);
    // Announces alice's voice state by hand, before the lanes are read below.
    emit g_disClient->disChanges(DisChangeBuilder().add(DisChange::VoiceStateChanged, FlakeId(101)));

    DisCallViewPriv* d = page->d;
    d->myTrack->setVULevels(0.3f, 0.25f);
    d->myTrack->setMicActivityHint(0);
    // Lanes are looked up only after the voice line is set. For a user without a lane, value()
    // gives 0 and not an error.
    const quint32 alice = d->userLanes.value(FlakeId(101));
    const quint32 bob = d->userLanes.value(FlakeId(102));
    d->mixView->setLaneGain(bob, 0.5f);
    // Alice is shown speaking loudly and bob almost silent, so the two meters are easy to tell
    // apart.
    const MoxCallMix::LaneMeterLevels levels[2] = {{alice, 0.8f, 0.7f}, {bob, 0.05f, 0.04f}};
    d->mixView->setMeterLevels(levels, 2);
    for (quint32 lane : {alice, bob}) {
        // The cast gives null for a lane without this kind of extra widget, and such a lane is
        // skipped.
        if (auto* extra = qobject_cast<DisCallLaneExtra*>(d->mixView->laneExtraWidget(lane)))
            extra->label->setText(QStringLiteral("Buffer: 60ms"));
    }
    // Stop the refresh so the levels above stay.
    d->redrawTimer->stop();
    d->statusLabel->setText(QStringLiteral("Connected"));
    d->inOutLabel->setText(QStringLiteral("In: 20ms  Out: 40ms"));
    page->resize(340, 440);
    return page;
}

// Registers the page under the name that --page takes.
const GalleryPage registered(QStringLiteral("call"), callPage);

} // namespace page_call
