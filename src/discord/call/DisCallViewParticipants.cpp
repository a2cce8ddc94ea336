// The call view's picture of the call: title, status, own track, one lane per
// other participant with its meter and stored gain.
#include "discord/call/DisCall.h"
#include "discord/call/DisCallView.h"
#include "discord/call/DisCallViewPriv.h"

#include "core/MoxClock.h"
#include "core/MoxInvoke.h"
#include "core/MoxSql.h"
#include "discord/call/MoxCallMix.h"
#include "discord/client/DisCache.h"
#include "discord/client/DisChange.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisAvatarImages.h"
#include "discord/ui/DisContextMenus.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtCore/QTimer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include <sqlite3.h>

using namespace DisCallViewImpl;

namespace {

// Empty until DisCall::setMixSettingsDbPath sets it; the rest of the call code reads it through
// mixSettingsDbPath().
QString g_mixSettingsDbPath;

// The functions here are not QObject members and have no tr(), so they all look up their texts
// under this one context.
QString callTr(const char* text)
{
    return QCoreApplication::translate("Discord_Call", text);
}

// Keeps a label from going blank while a name is not known; userName() gives an empty string for
// that when the store is not ready.
QString nameOrDots(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("...") : name;
}

// Callers fold the server's and the user's own setting into each argument, so deaf through either
// one shows the same icon. Both bits can be set together.
MoxCallMix::IconFlags voiceFlags(bool deaf, bool mute)
{
    return (deaf ? MoxCallMix::Deafened : 0u) | (mute ? MoxCallMix::Muted : 0u);
}

// Milliseconds, no decimals, or "?" for a duration not yet known.
QString durationText(int micros)
{
    // Zero and negative values count as unknown. 20000 gives "20ms", while a known 400 rounds down
    // to "0ms" and not to "?".
    return micros > 0 ? QString::number(micros / 1000.0, 'f', 0) + QStringLiteral("ms") : QStringLiteral("?");
}

// The Discord store is there (a line can exist without it in tests of the
// engine alone).
bool storeReady()
{
    return g_disClient && g_disClient->db && DisCache::_d;
}

// Empty without a store, so labels can be refreshed while only the engine is running.
QString userName(FlakeId user)
{
    return storeReady() ? DisCache::userName(user) : QString();
}

// Smallest stored size of one element: its key, the variant's type and null flag.
constexpr qint64 MinElementBytes = 4 + 4 + 1;
// Written with each row and compared on reading; a row with another version is ignored and its
// participant plays at gain 1.
constexpr int MixRecordVersion = 1;

}

void DisCall::setMixSettingsDbPath(const QString& path)
{
    g_mixSettingsDbPath = path;
}

QString DisCallViewImpl::mixSettingsDbPath()
{
    return g_mixSettingsDbPath;
}

DisCallViewTitle::DisCallViewTitle(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    // The icon is fixed at 20 pixels, the size updateTitleWidget requests and
    // disGuildIconPresented accepts, so all three must change together.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    iconLabel = new QLabel(this);
    iconLabel->setFixedSize(20, 20);
    nameLabel = new QLabel(this);
    // A channel name is free text; without this QLabel would guess the format and could render
    // markup found in it.
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Overrides the label's own minimum, which follows its text, so a long channel name cannot
    // force the window wider.
    nameLabel->setMinimumWidth(10);
    layout->addWidget(iconLabel);
    layout->addWidget(nameLabel, 1);
}

DisCallViewTitle::~DisCallViewTitle() = default;

DisCallLaneExtra::DisCallLaneExtra(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 0, 5, 1);
    // Stays empty until updateCallViewMixingUI sees a buffer target for this lane that differs
    // from shownBufferFrames.
    label = new QLabel(this);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(label);
}

DisCallLaneExtra::~DisCallLaneExtra() = default;

// ---- status, title, own track

QString DisCallViewImpl::voiceLineStateToString(DisVoiceLineStateType state)
{
    // There is no default case, so a compiler can warn when a new state is not handled; values
    // outside the enum fall through to "Unknown".
    switch (state) {
    case DisVoiceLineState_WaitingForServer:
        return callTr("Waiting for server");
    case DisVoiceLineState_OpeningWebSocket:
        return callTr("Opening WebSocket");
    case DisVoiceLineState_Routing:
        return callTr("Routing…");
    case DisVoiceLineState_Connected:
        return callTr("Connected");
    case DisVoiceLineState_Disconnected:
        return callTr("Disconnected");
    }
    return callTr("Unknown");
}

void DisCallViewImpl::updateStatusWidgets(DisCallView* view)
{
    DisVoiceLine* line = view->d->line;
    view->d->statusLabel->setText(line ? voiceLineStateToString(line->connectionState()) : callTr("No call active"));
}

void DisCallViewImpl::updateTitleWidget(DisCallView* view)
{
    // Title is a QPointer and becomes null when the widget is deleted elsewhere, so it is tested
    // before each use.
    DisCallViewPriv* d = view->d;
    DisCallViewTitle* title = d->title;
    if (!title)
        return;
    const FlakeId channel = d->line ? d->line->channelId() : FlakeId();
    if (channel.isNull()) {
        title->nameLabel->clear();
        title->iconLabel->clear();
        title->icon = SharedImage();
        return;
    }
    const FlakeId guild = storeReady() ? DisCache::guildIdOfChannel(channel) : FlakeId();
    // Remembered for two later decisions: disGuildIconPresented matches arriving icons against it,
    // and the lane context menu picks the guild or the private variant by it.
    d->guild = guild;
    title->nameLabel->setText(guild.isNull() ? callTr("Private Call") : DisCache::guildChannelDisplayName(channel));
    // The icon may be null here; the label is then cleared, and disGuildIconPresented fills it if
    // the image is delivered later.
    title->icon = (!guild.isNull() && g_disAvatarImages) ? g_disAvatarImages->getGuildIcon(guild, 20) : SharedImage();
    if (title->icon.isNull())
        title->iconLabel->clear();
    else
        title->iconLabel->setPixmap(title->icon.pixmap());
}

void DisCallViewImpl::disGuildIconPresented(DisCallView* view, FlakeId guild, int size, const SharedImage& image)
{
    DisCallViewTitle* title = view->d->title;
    // Images are announced for any guild and size, so only the one this title shows, at its own
    // size, is taken.
    if (!title || guild.isNull() || guild != view->d->guild || size != 20)
        return;
    title->icon = image;
    title->iconLabel->setPixmap(image.isNull() ? QPixmap() : image.pixmap());
}

// The voice_state flags of one user in a channel; 0 without a row.
static MoxCallMix::IconFlags storedVoiceFlags(FlakeId channel, FlakeId user)
{
    if (!storeReady())
        return 0;
    // The row holds the server's flags and the user's own flags side by side; either one of a pair
    // is enough to set the icon.
    MoxStmt q(g_disClient->db,
        "select deaf, self_deaf, mute, self_mute from voice_state "
        "where channel_id = ? and user_id = ?");
    q.bind(1, channel);
    q.bind(2, user);
    if (!q.step())
        return 0;
    return voiceFlags(q.colBool(0) || q.colBool(1), q.colBool(2) || q.colBool(3));
}

void DisCallViewImpl::updateOwnUserNameLabel(DisCallView* view)
{
    DisCallViewPriv* d = view->d;
    MoxCallMyTrack* track = d->myTrack;
    const FlakeId user = d->line ? d->line->userId() : FlakeId();
    // Stays 0 without a user, a channel or a voice_state row, which removes icons left from an
    // earlier call.
    MoxCallMix::IconFlags flags = 0;
    if (user.isNull()) {
        track->setImage(QPixmap());
        track->setNameLabelText(nameOrDots(QString()));
    } else {
        track->setNameLabelText(nameOrDots(userName(user)));
        if (g_disAvatarImages) {
            const SharedImage avatar = g_disAvatarImages->getAvatar(user, track->preferredImageHeight());
            // A null avatar leaves the present picture alone; disAvatarPresented replaces it once
            // the image arrives.
            if (!avatar.isNull())
                track->setImage(avatar.pixmap());
        }
        const FlakeId channel = d->line->channelId();
        if (!channel.isNull())
            flags = storedVoiceFlags(channel, user);
    }
    // The track is touched only on a real change, since this runs for each relevant change batch.
    if (track->iconFlags() != flags)
        track->setIconFlags(flags);
}

// ---- participants

void DisCallViewImpl::updateUserTrackMappings(DisCallView* view, bool* lanesAdded, bool* lanesRemoved)
{
    DisCallViewPriv* d = view->d;
    *lanesAdded = false;
    *lanesRemoved = false;
    // The query is read to its end before any lane changes, so the removal and the adding pass
    // below work from the same list of participants.
    struct Row {
        FlakeId user;
        MoxCallMix::IconFlags flags;
    };
    QVector<Row> rows;
    const FlakeId channel = d->line ? d->line->channelId() : FlakeId();
    // Without a channel or a store the list stays empty, and the pass below then deletes every
    // lane.
    if (!channel.isNull() && storeReady()) {
        const FlakeId own = d->line->userId();
        MoxStmt q(g_disClient->db,
            "select user_id, deaf, mute, self_deaf, self_mute from voice_state "
            "where channel_id = ?");
        q.bind(1, channel);
        while (q.step()) {
            const FlakeId user = q.colFlake(0);
            // The user's own row is left out because myTrack shows it, not a mixer lane.
            if (user == own)
                continue;
            rows.append({user, voiceFlags(q.colBool(1) || q.colBool(3), q.colBool(2) || q.colBool(4))});
        }
    }
    // Lanes of users who left go first. erase() returns the next entry, so the iterator advances
    // by hand only when the entry is kept.
    for (auto it = d->userLanes.begin(); it != d->userLanes.end();) {
        const bool present = std::any_of(rows.cbegin(), rows.cend(), [&](const Row& r) { return r.user == it.key(); });
        if (present) {
            ++it;
            continue;
        }
        d->mixView->deleteLane(it.value());
        it = d->userLanes.erase(it);
        *lanesRemoved = true;
    }
    for (const Row& row : rows) {
        const auto existing = d->userLanes.constFind(row.user);
        if (existing != d->userLanes.constEnd()) {
            const QString name = userName(row.user);
            // An empty name keeps the old label, so a name already shown does not turn back into
            // dots. Equal text is not set again.
            if (!name.isEmpty() && name != d->mixView->laneLabelText(*existing))
                d->mixView->setLaneLabelText(*existing, name);
            d->mixView->setLaneIconFlags(*existing, row.flags);
            continue;
        }
        const quint32 lane = d->mixView->createLane();
        // This value is treated as no lane. The user gets no entry in userLanes, so the next
        // refresh tries again.
        if (lane == 4294967295u)
            continue;
        d->userLanes.insert(row.user, lane);
        d->mixView->setLaneLabelText(lane, nameOrDots(userName(row.user)));
        if (g_disAvatarImages) {
            const SharedImage avatar = g_disAvatarImages->getAvatar(row.user, d->mixView->preferredLaneImageHeight());
            if (!avatar.isNull())
                d->mixView->setLaneImage(lane, avatar.pixmap());
        }
        // updateCallViewMixingUI casts the lane's extra widget back to this type to write the
        // buffer text.
        d->mixView->setLaneExtraWidget(lane, new DisCallLaneExtra(nullptr));
        d->mixView->setLaneIconFlags(lane, row.flags);
        *lanesAdded = true;
        const float gain = getOtherUserGainMixSetting(view, row.user);
        // 1 is what the lookup gives when nothing is stored, so only another value is applied. A
        // stored 0.5 moves the lane's control and is also sent to the mixer.
        if (gain != 1.0f) {
            d->mixView->setLaneGain(lane, gain);
            // A participant already speaking plays at the stored gain at once.
            setParticipantGain(view, row.user, gain);
        }
    }
}

void DisCallViewImpl::disChanges(DisCallView* view, const DisChanges& changes)
{
    DisCallViewPriv* d = view->d;
    bool added = false;
    bool removed = false;
    // Each change type has one bit in the mask. An overflow is handled as if voice states had
    // changed, because the single items cannot be relied on then.
    if (changes.typeMask & ((1u << DisChange::VoiceStateChanged) | DisChange::OverflowMask))
        updateUserTrackMappings(view, &added, &removed);
    const FlakeId own = d->line ? d->line->userId() : FlakeId();
    if (!own.isNull()) {
        bool refresh = changes.overflowed();
        if (!refresh) {
            for (const DisChange::Item& it : DisChange::allItems(&changes)) {
                // Only items about the user matter for the own track; one match is enough, so the
                // search stops there.
                if ((it.type == DisChange::UserChanged || it.type == DisChange::VoiceStateChanged) && it.id0 == own) {
                    refresh = true;
                    break;
                }
            }
        }
        if (refresh)
            updateOwnUserNameLabel(view);
    }
    // New listeners hear the fillers that open their decoder, unless speech does.
    if (added && d->line && !d->speakingSent) {
        // The packets are sent on the line's network thread, not from here. The lambda takes a
        // copy of the pointer because it can run after this function has returned.
        DisVoiceLine* line = d->line;
        if (QObject* target = line->networkThreadContextObject())
            Utils::invokeOnThread(target, [line] { line->sendSilentVoicePackets(); });
    }
}

void DisCallViewImpl::disAvatarPresented(DisCallView* view, const FlakeId& user, int size, const SharedImage& image)
{
    DisCallViewPriv* d = view->d;
    if (image.isNull())
        return;
    // The two checks are independent: the own track and the lanes may use different image heights,
    // and each takes only an image of the height it asked for.
    if (d->line && size == d->myTrack->preferredImageHeight() && user == d->line->userId())
        d->myTrack->setImage(image.pixmap());
    const auto lane = d->userLanes.constFind(user);
    if (size == d->mixView->preferredLaneImageHeight() && lane != d->userLanes.constEnd())
        d->mixView->setLaneImage(*lane, image.pixmap());
}

void DisCallViewImpl::callMixLaneContextMenuRequested(DisCallView* view, unsigned int lane, const QPoint& globalPos,
    QWidget* widget)
{
    DisCallViewPriv* d = view->d;
    // Searches the hash by value and gives a null id for a lane that belongs to nobody, which the
    // next check rejects.
    const FlakeId user = d->userLanes.key(lane);
    if (user.isNull() || !d->line)
        return;
    const FlakeId own = d->line->userId();
    const FlakeId channel = d->line->channelId();
    if (!d->guild.isNull() && !channel.isNull())
        DisContextMenus::popupGuildUserContextMenu(widget, own, d->guild, user, globalPos);
    else if (!channel.isNull())
        DisContextMenus::popupPrivChanUserContextMenu(widget, own, channel, user, globalPos);
}

void DisCallViewImpl::callViewVoiceLineDestroyed(DisCallView* view, DisVoiceLine* line)
{
    DisCallViewPriv* d = view->d;
    // A report about a line the view no longer holds must not tear down the current one.
    if (d->line != line)
        return;
    // The worker and the sink let go before the pointer is cleared, as the line is needed for
    // removeSink. The three labels are refreshed last because they read d->line and must find it
    // null.
    setWorkerLine(d->inputWorker, nullptr);
    line->removeSink(d->sink);
    d->line = nullptr;
    QObject::disconnect(d->lineDestroyed);
    QObject::disconnect(d->lineState);
    QObject::disconnect(d->lineChannel);
    updateOwnUserNameLabel(view);
    updateTitleWidget(view);
    updateStatusWidgets(view);
}

// ---- gains

void DisCallViewImpl::mixViewLanGainValueMoved(DisCallView* view, unsigned int lane, float gain)
{
    DisCallViewPriv* d = view->d;
    const FlakeId user = d->userLanes.key(lane);
    if (user.isNull())
        return;
    addDirtyOtherUserMixSetting(&d->dirtyMix, user, gain);
    // Starting a running timer would restart its interval, so a long drag would keep pushing the
    // save back. The first move sets the time and later moves only update dirtyMix.
    if (!d->mixSaveTimer->isActive())
        d->mixSaveTimer->start();
    setParticipantGain(view, user, gain);
}

void DisCallViewImpl::addDirtyOtherUserMixSetting(QVector<OtherUserMixSetting>* list, FlakeId user, float gain)
{
    // Keeps one entry per user with the latest gain: moves to 0.8, 0.6 and 0.5 leave a single 0.5,
    // so one row is written for the whole drag.
    for (OtherUserMixSetting& s : *list) {
        if (s.user == user) {
            s.gain = gain;
            return;
        }
    }
    list->append({user, gain});
}

void DisCallViewImpl::setSerializedMixProp(SerializedMixProps* props, int key, const QVariant& value)
{
    // Replaces the value of an existing key, so a key occurs once in a record built through here.
    for (auto& p : *props) {
        if (p.first == key) {
            p.second = value;
            return;
        }
    }
    props->append({key, value});
}

QVariant DisCallViewImpl::getSerializedMixProp(const SerializedMixProps& props, int key)
{
    for (const auto& p : props) {
        if (p.first == key)
            return p.second;
    }
    // An invalid QVariant marks a missing key. It does not convert to float, which sends
    // getOtherUserGainMixSetting to its default.
    return QVariant();
}

QByteArray DisCallViewImpl::writeSerializedMixProps(const SerializedMixProps& props)
{
    QByteArray blob;
    QDataStream out(&blob, QIODevice::WriteOnly);
    // Qt writes a 32-bit count, then key and value of each element. readSerializedMixProps parses
    // this layout by hand, so both must change together.
    out << props;
    return blob;
}

bool DisCallViewImpl::readSerializedMixProps(const QByteArray& blob, SerializedMixProps* props)
{
    // Read element by element: the count is checked against the bytes there
    // are before anything is allocated for it.
    QDataStream in(blob);
    quint32 count = 0;
    in >> count;
    // A count of 2 needs at least 18 bytes after the 4 of the count itself, so a 17-byte blob,
    // with 13 left, is refused. The product is 64-bit and cannot overflow.
    if (in.status() != QDataStream::Ok || qint64(count) * MinElementBytes > blob.size() - 4)
        return false;
    props->clear();
    for (quint32 i = 0; i < count; ++i) {
        qint32 key = 0;
        QVariant value;
        in >> key >> value;
        // On failure props may already hold the elements read so far, so callers must not use it
        // after false.
        if (in.status() != QDataStream::Ok)
            return false;
        props->append({key, value});
    }
    // Bytes left over after the last element also make the record invalid.
    return in.atEnd();
}

float DisCallViewImpl::getOtherUserGainMixSetting(DisCallView* view, FlakeId user)
{
    // No database, no row, another version, an unreadable blob or a missing gain all give 1, so a
    // participant without a usable record plays unchanged.
    sqlite3* db = view->d->mixDb;
    if (!db)
        return 1.0f;
    MoxStmt q(db, "select version, value from discord_call_user_mix where user_id = ?");
    if (q.isNull())
        return 1.0f;
    q.bind(1, user);
    if (!q.step() || q.colInt(0) != MixRecordVersion)
        return 1.0f;
    SerializedMixProps props;
    if (!readSerializedMixProps(q.colBlobByteArray(1), &props))
        return 1.0f;
    const QVariant gain = getSerializedMixProp(props, SerializedMixPropKey::Gain);
    if (!gain.canConvert<float>())
        return 1.0f;
    bool ok = false;
    const float value = gain.toFloat(&ok);
    return ok ? value : 0.0f;
}

void DisCallViewImpl::otherUserMixSettingsSaveTimeout(DisCallView* view)
{
    DisCallViewPriv* d = view->d;
    // Without a database or a usable statement the entries stay in dirtyMix, and a later timeout
    // can still write them.
    if (!d->mixDb || d->dirtyMix.isEmpty())
        return;
    // Replace needs no check whether the user already has a row, given that user_id is the table's
    // key.
    MoxStmt q(d->mixDb, "replace into discord_call_user_mix (user_id, version, value) values (?, ?, ?)");
    if (q.isNull())
        return;
    for (const OtherUserMixSetting& s : d->dirtyMix) {
        SerializedMixProps props;
        setSerializedMixProp(&props, SerializedMixPropKey::Gain, QVariant(s.gain));
        q.bind(1, s.user);
        q.bind(2, MixRecordVersion);
        q.bind(3, writeSerializedMixProps(props));
        q.step();
        // One statement serves all entries; it must be reset before the next round can bind and
        // step it again.
        q.reset();
    }
    d->dirtyMix.clear();
}

// ---- meters

void DisCallViewImpl::audioDisplayFeedbackCopyTimeout(DisCallView* view)
{
    DisCallViewPriv* d = view->d;
    DisCallViewOutputWorker* w = d->outputWorker;
    // Never waits: a busy lock keeps the old copy.
    if (!w->feedbackLock.tryLock())
        return;
    // The serial tells whether the worker has published since the last copy. If not,
    // feedbackCopyMs stays as it is, so the meters keep moving on through the levels already held.
    if (w->feedback.serial == d->feedbackSerial) {
        w->feedbackLock.unlock();
        return;
    }
    d->feedbackTracks = w->feedback.tracks;
    d->feedbackSerial = w->feedback.serial;
    w->feedbackLock.unlock();
    // The time zero for these levels; updateCallViewMixingUI measures from it with the same clock.
    d->feedbackCopyMs = MoxClock::wallMs();
}

void DisCallViewImpl::updateCallViewMixingUI(DisCallView* view)
{
    DisCallViewPriv* d = view->d;
    QHash<quint32, FlakeId> ssrcs;
    {
        // Network reports can change the map meanwhile, so it is copied under the lock. QHash
        // shares its data, which keeps the lock short.
        QMutexLocker lock(&d->ssrcLock);
        ssrcs = d->ssrcUsers;
    }
    // Starts with every lane and loses those that get a level below; whoever remains has no
    // feedback and drops to zero.
    QHash<FlakeId, quint32> unset = d->userLanes;
    const qint64 now = MoxClock::wallMs();
    // Copied at 1000 and redrawn at 1040, the levels are read 40 ms in, so meters move between two
    // copies.
    const double t = double(now - d->feedbackCopyMs);
    for (const AudioDisplayFeedbackTrack& track : d->feedbackTracks) {
        const StereoPair level = vuValueAtTime(track.vu, t);
        const auto user = ssrcs.constFind(track.ssrc);
        // Audio can arrive before its SSRC is mapped to a user, or for a user without a lane; such
        // tracks are skipped.
        if (user == ssrcs.constEnd())
            continue;
        const auto lane = d->userLanes.constFind(*user);
        if (lane == d->userLanes.constEnd())
            continue;
        const MoxCallMix::LaneMeterLevels levels{*lane, level.left, level.right};
        d->mixView->setMeterLevels(&levels, 1);
        if (auto* extra = qobject_cast<DisCallLaneExtra*>(d->mixView->laneExtraWidget(*lane))) {
            // The text is rebuilt only when the target changes. 960 frames at 48000 per second
            // show as "Buffer: 20ms".
            if (extra->shownBufferFrames != track.targetBufferFrames) {
                extra->shownBufferFrames = track.targetBufferFrames;
                extra->label->setText(QStringLiteral("Buffer: ")
                    + QString::number(double(track.targetBufferFrames) / 48000 * 1000, 'f', 0) + QStringLiteral("ms"));
            }
        }
        unset.remove(*user);
    }
    for (const quint32 lane : qAsConst(unset)) {
        const MoxCallMix::LaneMeterLevels levels{lane, 0, 0};
        d->mixView->setMeterLevels(&levels, 1);
    }
    DisCallViewInputWorker* in = d->inputWorker;
    // Never waits for the input worker: when the lock is busy the own meter keeps its level until
    // the next redraw. The level is computed under the lock because meterFrames is read in place.
    if (in->meterLock.tryLock()) {
        const StereoPair own = vuValueAtTime(in->meterFrames, double(now - in->meterTimeMs));
        in->meterLock.unlock();
        d->myTrack->setVULevels(own.left, own.right);
    }
}

void DisCallViewImpl::redrawTimeout(DisCallView* view)
{
    DisCallViewPriv* d = view->d;
    updateCallViewMixingUI(view);
    // Both durations are atomics filled by the audio workers, so they are read without a lock;
    // until one is known its label shows "?".
    d->inOutLabel->setText(QStringLiteral("In: ") + durationText(d->inputWorker->inputBlockDuration.loadAcquire())
        + QStringLiteral("  Out: ") + durationText(d->outputWorker->outputBufferDuration.loadAcquire()));
}
