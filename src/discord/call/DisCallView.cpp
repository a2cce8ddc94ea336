/*
 * Builds the call window's controls on the GUI thread and ties them to two audio workers and a
 * voice line. Choices made in widgets are turned into plain values and posted to the worker that
 * owns the setting, so audio code does not read a widget. In the other direction, the sink takes
 * packets on the network thread, files them for the output worker, and posts new speakers to the
 * GUI. The gate state, mute button, talk button and mode box together decide both the microphone
 * mode and the speaking state sent to the line. Teardown order matters, because workers, sink and
 * line point at each other.
 */
#include "discord/call/DisCallView.h"
#include "discord/call/DisCallViewPriv.h"

#include "core/EvLogCore.h"
#include "core/gui/MoxSettings.h"
#include "core/MoxClock.h"
#include "core/MoxGlobalEvents.h"
#include "core/MoxInvoke.h"
#include "core/MoxSql.h"
#include "discord/call/MoxCallMix.h"
#include "discord/client/DisClient.h"
#include "discord/ui/DisAvatarImages.h"
#include "voice/MoxAudio.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QFontDatabase>
#include <QtGui/QKeySequence>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QShortcut>

using namespace DisCallViewImpl;

namespace {

QString callTr(const char* text)
{
    // Qt returns the source text itself when no translation is found, so a missing catalogue still
    // gives readable labels.
    return QCoreApplication::translate("Discord_Call", text);
}

// The thread is a child of the view, so it must be stopped with stopWorker before the view's base
// destructor deletes its children: destroying a running QThread aborts the program.
QThread* startAudioThread(DisCallView* view, const QString& name)
{
    auto* thread = new QThread(view);
    thread->setObjectName(name);
    thread->start(QThread::HighPriority);
    return thread;
}

// The timer is returned stopped; the caller or a later event starts it.
QTimer* makeTimer(QObject* owner, const char* name, int ms, bool singleShot)
{
    auto* t = new QTimer(owner);
    t->setObjectName(QLatin1String(name));
    t->setInterval(ms);
    t->setSingleShot(singleShot);
    return t;
}

// A plain strip in the palette's Base colour.
QWidget* separator(QWidget* parent, int height)
{
    auto* w = new QWidget(parent);
    w->setFixedHeight(height);
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    w->setBackgroundRole(QPalette::Base);
    w->setAutoFillBackground(true);
    return w;
}

// Blocks until the thread has ended. On return the worker is destroyed too, so whatever it pointed
// at may then be freed.
void stopWorker(QObject* worker, QThread* thread)
{
    // Deleted on its own thread as that thread finishes.
    worker->deleteLater();
    thread->quit();
    thread->wait();
}

}

// ---- the sink, on the network thread

void VoiceSink::receiveVoiceData(const DisVoice::VoiceDatagram* datagrams, unsigned long count)
{
    // Read once, before waiting for the lock, so every datagram of the batch carries the same
    // arrival time and a busy decoder does not push it later.
    const qint64 now = MoxClock::wallMs();
    DisCallViewOutputWorker* w = m_priv->outputWorker;
    QMutexLocker lock(&w->decodingLock);
    // Nothing would drain what is filed while no stream plays.
    if (!w->streamRunning)
        return;
    for (unsigned long i = 0; i < count; ++i)
        DisVoiceDecode::insertPacket(w->decoding, &datagrams[i], now);
}

// Only the first report of an SSRC matters here: it fixes the user for that SSRC, and later
// reports return early. The speaking flag itself is unused. The map is shared with the GUI thread,
// hence the lock, which is released before the call is posted.
void VoiceSink::speakingStateChanged(unsigned int ssrc, FlakeId user, bool)
{
    {
        QMutexLocker lock(&m_priv->ssrcLock);
        if (m_priv->ssrcUsers.contains(ssrc))
            return;
        m_priv->ssrcUsers.insert(ssrc, user);
    }
    DisCallViewPriv* priv = m_priv;
    // Lane gains and the mix settings belong to the GUI thread, so the work is posted to the mix
    // view's thread. The mix view must therefore exist before the sink is added to a line.
    Utils::invokeOnThread(priv->mixView, [priv, ssrc, user] { ssrcNewlyMappedToUser(priv, ssrc, user); });
}

// ---- the view

DisCallView::DisCallView(QWidget* parent) : QWidget(parent), d(new DisCallViewPriv)
{
    d->view = this;
    // The engine comes first, since connectSignals needs the timers made there as well as the
    // widgets made by buildLayout.
    startAudioEngine();
    buildLayout();

    d->feedbackCopyMs = MoxClock::wallMs();
    d->redrawTimer = makeTimer(this, "redrawTimer", 15, false);
    d->redrawTimer->start();
    d->prefsTimer = makeTimer(this, "prefsTimer", 500, true);
    d->hotkeys = new MoxDesktopHotkeys(this);

    connectSignals();
    // After its handler is connected, so that a stored "Push to Talk" runs it.
    if (g_preferences)
        d->modeCombo->setCurrentIndex(g_preferences->use_push_to_talk ? 1 : 0);

    setGainAndGateFromPrefs(this);
    setInputMixMonoFromPrefs(this);
    // A stored "Open Mic" leaves the combo at index 0, which emits no change signal. This call
    // makes sure that the worker, which starts out Closed, gets its first mode in that case too.
    speakingUIControlParametersChanged(this);
    setPushToTalkKeyFromPrefs(this);
    updateStatusWidgets(this);
}

void DisCallView::startAudioEngine()
{
    d->outputThread = startAudioThread(this, QStringLiteral("Voice Output"));
    // The worker has no parent because Qt refuses to move an object with a parent to another
    // thread. It is deleted by stopWorker instead.
    d->outputWorker = new DisCallViewOutputWorker(nullptr);
    d->outputWorker->moveToThread(d->outputThread);
    d->sink = new VoiceSink(d);
    {
        // The worker pointer, the device and the flag are copied here, so the posted call reads
        // neither the view's private data nor the preferences from the audio thread.
        DisCallViewOutputWorker* w = d->outputWorker;
        const MoxAudioDevice device = getPreferredAudioDevice(1);
        const bool unlimited = g_preferences && g_preferences->buggy_audio_device;
        Utils::invokeOnThread(w, [w, device, unlimited] { w->startAudioOutput(device, unlimited); });
    }
    d->inputThread = startAudioThread(this, QStringLiteral("Voice Input"));
    d->inputWorker = new DisCallViewInputWorker(this, nullptr);
    d->inputWorker->moveToThread(d->inputThread);
    {
        DisCallViewInputWorker* w = d->inputWorker;
        const MoxAudioDevice device = getPreferredAudioDevice(0);
        Utils::invokeOnThread(w, [w, device] { w->startAudioInput(device); });
    }
    // One-shot delay before "not speaking" is sent; see updateSpeakingStateAfterChange.
    d->speakingOffTimer = makeTimer(this, "speakingOffTimer", 300, true);
    const QString dbPath = mixSettingsDbPath();
    // The database stays null when there is no path or the open fails. The call still works then,
    // and the destructor checks for null before closing.
    d->mixDb = dbPath.isEmpty() ? nullptr : MoxSql::openDbNoMutex(dbPath.toUtf8().constData());
    if (!d->mixDb) {
        EvLogGlobal::addLogEvent(EvLog::Application, EvLog::Error,
            QCoreApplication::translate("DisCallView", "Failed to open mix settings database file"));
    }
    d->mixSaveTimer = makeTimer(this, "mixSaveTimer", 1000, true);
}

void DisCallView::buildLayout()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    d->title = new DisCallViewTitle(this);
    layout->addWidget(d->title);
    layout->addWidget(separator(this, 1));
    d->myTrack = new MoxCallMyTrack(this);
    layout->addWidget(d->myTrack);
    auto* controls = new QHBoxLayout();
    controls->setContentsMargins(5, 5, 5, 0);
    controls->setSpacing(1);
    d->muteButton = new QPushButton(callTr("&Mute Mic"), this);
    d->muteButton->setCheckable(true);
    d->muteButton->setMinimumWidth(50);
    d->muteButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    d->talkButton = new QPushButton(callTr("Talk"), this);
    d->talkButton->setCheckable(true);
    d->talkButton->setMinimumWidth(40);
    d->talkButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // The item order is a contract: index 0 means voice activity and index 1 push to talk, both in
    // choiceIsVoiceActivity and in the stored preference. The items are added before
    // connectSignals, so the jump from no index to 0 does not run the handler and write
    // preferences.
    d->modeCombo = new QComboBox(this);
    d->modeCombo->addItem(callTr("Open Mic"));
    d->modeCombo->addItem(callTr("Push to Talk"));
    controls->addWidget(d->muteButton);
    controls->addWidget(d->talkButton);
    controls->addWidget(d->modeCombo);
    controls->addStretch();
    layout->addLayout(controls);
    layout->addSpacing(5);
    layout->addWidget(separator(this, 2));
    d->scrollArea = new QScrollArea(this);
    d->scrollArea->setFrameShape(QFrame::NoFrame);
    d->scrollArea->setWidgetResizable(true);
    d->mixView = new MoxCallMixView(d->scrollArea);
    d->scrollArea->setWidget(d->mixView);
    // The stretch factor of 1 gives the participant list the spare height; the rows around it have
    // none.
    layout->addWidget(d->scrollArea, 1);
    layout->addWidget(separator(this, 1));
    auto* status = new QVBoxLayout();
    status->setContentsMargins(5, 2, 5, 2);
    d->statusLabel = new QLabel(callTr("Status"), this);
    d->statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    d->inOutLabel = new QLabel(this);
    d->inOutLabel->setMinimumWidth(50);
    d->inOutLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    d->inOutLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status->addWidget(d->statusLabel);
    status->addWidget(d->inOutLabel);
    layout->addLayout(status);
}

void DisCallView::connectSignals()
{
    // The colour is set first, then the new mute state goes to the worker, the track display and
    // the speaking state.
    connect(d->muteButton, &QPushButton::toggled, this, [this](bool checked) {
        muteButtonToggled(this, checked);
        speakingUIControlParametersChanged(this);
    });
    connect(d->talkButton, &QPushButton::toggled, this, [this] { speakingUIControlParametersChanged(this); });
    // The two shortcuts latch the talk button: the first holds it down until the second releases
    // it. Repeating one changes nothing, because toggled is emitted only when the checked state
    // really changes.
    auto* talkOn = new QShortcut(QKeySequence(QCoreApplication::translate("DisCallView", "Alt+T")), this);
    connect(talkOn, &QShortcut::activated, this, [this] { d->talkButton->setChecked(true); });
    auto* talkOff = new QShortcut(QKeySequence(QCoreApplication::translate("DisCallView", "Alt+U")), this);
    connect(talkOff, &QShortcut::activated, this, [this] { d->talkButton->setChecked(false); });
    connect(d->modeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        if (g_preferences)
            g_preferences->use_push_to_talk = index == 1;
        deferPreferencesWriteToDisk(this);
        speakingUIControlParametersChanged(this);
    });
    connect(d->hotkeys, &MoxDesktopHotkeys::pressedChanged, this,
        [this](MoxHotkeyId::Type id, bool pressed) { hotkeyPressedChanged(this, id, pressed); });
    if (g_disClient)
        connect(g_disClient, &DisClient::disChanges, this, [this](const DisChanges& c) { disChanges(this, c); });
    if (g_disAvatarImages) {
        connect(g_disAvatarImages, &DisAvatarImages::avatarPresented, this,
            [this](const FlakeId& user, int size, const SharedImage& image) {
                disAvatarPresented(this, user, size, image);
            });
        connect(g_disAvatarImages, &DisAvatarImages::guildIconPresented, this,
            [this](const FlakeId& guild, int size, const SharedImage& image) {
                disGuildIconPresented(this, guild, size, image);
            });
    }
    connect(d->mixView, &MoxCallMixView::laneGainMoved, this,
        [this](unsigned int lane, float gain) { mixViewLanGainValueMoved(this, lane, gain); });
    connect(d->mixView, &MoxCallMixView::laneContextMenuRequested, this,
        [this](unsigned int lane, const QPoint& at, QWidget* w) {
            callMixLaneContextMenuRequested(this, lane, at, w);
        });
    connect(d->myTrack, &MoxCallMyTrack::inputGainChangedByGui, this,
        [this](float gain) { myTrackGainSliderChanged(this, gain); });
    connect(d->myTrack, &MoxCallMyTrack::gateThresholdChangedByGui, this,
        [this](float threshold) { myTrackGateThresholdSliderChanged(this, threshold); });
    if (g_globalEvents) {
        // Runs after preferences change elsewhere. Devices are restarted only if their choice
        // differs, so an unrelated change does not interrupt the audio.
        connect(g_globalEvents, &MoxGlobalEvents::preferencesChanged, this, [this] {
            recreateAudioDevices(this);
            setPushToTalkKeyFromPrefs(this);
            setInputMixMonoFromPrefs(this);
        });
    }
    connect(d->prefsTimer, &QTimer::timeout, this, [] {
        if (g_preferences)
            g_preferences->saveToSettingsFile();
    });
    connect(d->speakingOffTimer, &QTimer::timeout, this, [this] { speakingStateDelayTimeout(this); });
    connect(d->mixSaveTimer, &QTimer::timeout, this, [this] { otherUserMixSettingsSaveTimeout(this); });
    // The copy comes before the redraw so that one tick draws the meters from the feedback it has
    // just fetched.
    connect(d->redrawTimer, &QTimer::timeout, this, [this] {
        audioDisplayFeedbackCopyTimeout(this);
        redrawTimeout(this);
    });
}

DisCallView::~DisCallView()
{
    // Goes first so that no key press can reach the view while the rest is taken apart.
    delete d->hotkeys;
    d->hotkeys = nullptr;
    // The input worker sends encoded frames to the line, so its thread must have ended before the
    // line is left below, which may destroy it.
    stopWorker(d->inputWorker, d->inputThread);
    if (DisVoiceLine* line = d->line) {
        // The sink files packets under the output worker's lock. It has to be off the line before
        // that worker is deleted, and the line's signals are cut so that its destruction does not
        // call back into this view.
        line->removeSink(d->sink);
        disconnect(d->lineDestroyed);
        disconnect(d->lineState);
        disconnect(d->lineChannel);
        d->line = nullptr;
        // Leaving the channel may destroy the line.
        if (g_disClient)
            g_disClient->disconnectFromVoiceChannel(line->userId(), line->channelId());
    }
    // Only now is nothing feeding the decoder any more. The sink is deleted after the worker, and
    // the private data they share goes last.
    stopWorker(d->outputWorker, d->outputThread);
    delete d->sink;
    // Gains moved in the last second are written, not lost.
    otherUserMixSettingsSaveTimeout(this);
    // Closed after the final save above, which still needs the database.
    if (d->mixDb)
        MoxSql::closeDb(d->mixDb);
    delete d;
}

DisVoiceLine* DisCallView::voiceLine() const
{
    return d->line;
}

QWidget* DisCallView::titleWidget() const
{
    return d->title;
}

// Null detaches. Setting the same line again does nothing, which keeps the sink from being added
// twice and the signals from being connected twice.
void DisCallView::setVoiceLine(DisVoiceLine* line)
{
    if (line == d->line)
        return;
    if (d->line) {
        // The old line is released before the new one is stored, since the three connection
        // handles have room for one line only.
        d->line->removeSink(d->sink);
        disconnect(d->lineDestroyed);
        disconnect(d->lineState);
        disconnect(d->lineChannel);
    }
    d->line = line;
    // The worker keeps its own line pointer under its own lock, so it must be told separately;
    // changing the view's pointer alone would leave it sending to the old line.
    setWorkerLine(d->inputWorker, line);
    if (line) {
        d->lineDestroyed = connect(line, &DisVoiceLine::aboutToBeDestroyed, this,
            [this, line] { callViewVoiceLineDestroyed(this, line); });
        d->lineState = connect(line, &DisVoiceLine::connectionStateChanged, this,
            [this] { updateStatusWidgets(this); });
        d->lineChannel = connect(line, &DisVoiceLine::channelChanged, this, [this] { updateTitleWidget(this); });
        line->addSink(d->sink);
    }
    updateOwnUserNameLabel(this);
    updateTitleWidget(this);
    updateStatusWidgets(this);
}

// ---- microphone mode and speaking state

bool DisCallViewImpl::choiceIsVoiceActivity(DisCallView* view)
{
    return view->d->modeCombo->currentIndex() == 0;
}

bool DisCallViewImpl::pushToTalkIsPressed(DisCallView* view)
{
    return view->d->talkButton->isChecked();
}

bool DisCallViewImpl::inputIsSelfMuted(DisCallView* view)
{
    return view->d->muteButton->isChecked();
}

// Mute wins over everything: muted with the talk button held still gives Closed. Unmuted, "Open
// Mic" gives VoiceActivity, so the worker's level detector decides, while push to talk gives Open
// or Closed straight from the button.
MicrophoneMode DisCallViewImpl::micModeForInputThread(DisCallView* view)
{
    if (inputIsSelfMuted(view))
        return Closed;
    if (choiceIsVoiceActivity(view))
        return VoiceActivity;
    return pushToTalkIsPressed(view) ? Open : Closed;
}

// Follows the same order of choices as micModeForInputThread, but where that leaves the decision
// to the detector, this uses the last gate state the input thread reported.
bool DisCallViewImpl::speakingStateForSending(DisCallView* view)
{
    if (inputIsSelfMuted(view))
        return false;
    return choiceIsVoiceActivity(view) ? view->d->lastGateOpen : pushToTalkIsPressed(view);
}

void DisCallViewImpl::sendMicModeToAudioThread(DisCallView* view)
{
    DisCallViewInputWorker* w = view->d->inputWorker;
    // Worked out here because it reads widgets, which only the GUI thread may do; the worker
    // receives just the value.
    const MicrophoneMode mode = micModeForInputThread(view);
    Utils::invokeOnThread(w, [w, mode] { setWorkerMicrophoneMode(w, mode); });
}

void DisCallViewImpl::sendSpeakingStateChangeMessage(DisCallView* view, bool speaking)
{
    DisVoiceLine* line = view->d->line;
    // Sending belongs to the line's network thread. Without a line, or without a context object on
    // it, nothing is posted.
    if (QObject* target = line ? line->networkThreadContextObject() : nullptr)
        Utils::invokeOnThread(target, [line, speaking] { line->sendSpeakingState(speaking); });
    view->d->speakingSent = speaking;
}

// Speaking is announced at once, silence only after 300 ms. If the gate shuts and opens again 200
// ms later, the timer is stopped and nothing is sent, as the line still counts the user as
// speaking. Further changes during silence do not restart a running timer, so the delay counts
// from the first one.
void DisCallViewImpl::updateSpeakingStateAfterChange(DisCallView* view)
{
    DisCallViewPriv* d = view->d;
    if (speakingStateForSending(view)) {
        d->speakingOffTimer->stop();
        if (!d->speakingSent)
            sendSpeakingStateChangeMessage(view, true);
    } else if (d->speakingSent && !d->speakingOffTimer->isActive()) {
        d->speakingOffTimer->start();
    }
}

void DisCallViewImpl::speakingStateDelayTimeout(DisCallView* view)
{
    sendSpeakingStateChangeMessage(view, false);
}

// The hint is 0 while sound may go out, 1 while mute or an unpressed talk button holds it back,
// and 2 while voice activity waits for the gate to open.
void DisCallViewImpl::updateMyTrackMicModeDisplay(DisCallView* view)
{
    DisCallViewPriv* d = view->d;
    MoxCallMix::MicActivityHint hint = 1;
    if (!inputIsSelfMuted(view)) {
        if (choiceIsVoiceActivity(view))
            hint = d->lastGateOpen ? 0 : 2;
        else
            hint = pushToTalkIsPressed(view) ? 0 : 1;
    }
    d->myTrack->setMicActivityHint(hint);
}

// The common path for mute, talk and mode changes. Call it after the widget has its new state,
// because each step reads the widgets again.
void DisCallViewImpl::speakingUIControlParametersChanged(DisCallView* view)
{
    DisCallViewPriv* d = view->d;
    sendMicModeToAudioThread(view);
    updateMyTrackMicModeDisplay(view);
    updateSpeakingStateAfterChange(view);
    const MoxCallMix::MicInputModeHint inputMode = choiceIsVoiceActivity(view) ? 0 : 1;
    if (d->myTrack->micInputModeHint() != inputMode)
        d->myTrack->setMicInputModeHint(inputMode);
    d->talkButton->setVisible(inputMode == 1);
}

void DisCallViewImpl::gatingStateChanged(DisCallView* view, bool open)
{
    if (view->d->lastGateOpen == open)
        return;
    // Stored before the two updates, since both read it.
    view->d->lastGateOpen = open;
    updateMyTrackMicModeDisplay(view);
    updateSpeakingStateAfterChange(view);
}

void DisCallViewImpl::muteButtonToggled(DisCallView* view, bool checked)
{
    // Starting from the view's own palette each time means that unchecking brings back the normal
    // button colour without saving it.
    QPalette pal = view->palette();
    if (checked)
        pal.setColor(QPalette::All, QPalette::Button, QColor(243, 137, 0));
    view->d->muteButton->setPalette(pal);
}

// Push to talk follows both press and release. The mute keys act on the press only; otherwise one
// stroke of the toggle key would flip the button twice. Changing a button emits toggled, which
// updates the microphone mode, so nothing more is posted here.
void DisCallViewImpl::hotkeyPressedChanged(DisCallView* view, MoxHotkeyId::Type id, bool pressed)
{
    DisCallViewPriv* d = view->d;
    switch (id) {
    case MoxHotkeyId::PushToTalk:
        d->talkButton->setChecked(pressed);
        break;
    case MoxHotkeyId::ToggleMicrophoneMute:
        if (pressed)
            d->muteButton->toggle();
        break;
    case MoxHotkeyId::MuteMicrophone:
        if (pressed)
            d->muteButton->setChecked(true);
        break;
    case MoxHotkeyId::UnmuteMicrophone:
        if (pressed)
            d->muteButton->setChecked(false);
        break;
    }
}

// ---- own gain and gate

void DisCallViewImpl::deferPreferencesWriteToDisk(DisCallView* view)
{
    // A running timer is left alone, so the write comes 500 ms after the first change, not the
    // last. Dragging a slider thus saves at most about twice a second, yet still saves during a
    // long drag.
    if (!view->d->prefsTimer->isActive())
        view->d->prefsTimer->start();
}

void DisCallViewImpl::myTrackGainSliderChanged(DisCallView* view, float gain)
{
    if (g_preferences)
        g_preferences->input_gain = gain;
    deferPreferencesWriteToDisk(view);
    DisCallViewInputWorker* w = view->d->inputWorker;
    // The gain is assigned on the input thread, which also uses it, so it needs no lock.
    Utils::invokeOnThread(w, [w, gain] { w->inputGain = gain; });
}

void DisCallViewImpl::myTrackGateThresholdSliderChanged(DisCallView* view, float threshold)
{
    if (g_preferences)
        g_preferences->input_gate_threshold = threshold;
    deferPreferencesWriteToDisk(view);
    DisCallViewInputWorker* w = view->d->inputWorker;
    Utils::invokeOnThread(w, [w, threshold] { w->gateThreshold = threshold; });
}

void DisCallViewImpl::setGainAndGateFromPrefs(DisCallView* view)
{
    const float gain = g_preferences ? g_preferences->input_gain : 1.0f;
    const float threshold = g_preferences ? g_preferences->input_gate_threshold : DefaultGateThreshold;
    view->d->myTrack->setInputGain(gain);
    view->d->myTrack->setGateThreshold(threshold);
    DisCallViewInputWorker* w = view->d->inputWorker;
    Utils::invokeOnThread(w, [w, gain, threshold] {
        w->inputGain = gain;
        w->gateThreshold = threshold;
    });
}

void DisCallViewImpl::setInputMixMonoFromPrefs(DisCallView* view)
{
    const bool mono = g_preferences && g_preferences->input_mix_mono;
    DisCallViewInputWorker* w = view->d->inputWorker;
    Utils::invokeOnThread(w, [w, mono] { w->mixMono = mono; });
}

// ---- devices and keys

MoxAudioDevice DisCallViewImpl::getPreferredAudioDevice(int mode)
{
    // Mode 1 is output, 0 is input. A name that gives no device, including the empty one used
    // without preferences, falls back to the backend's default. Without a backend the result is a
    // null device.
    QString name;
    if (g_preferences)
        name = mode == 1 ? g_preferences->outout_device : g_preferences->input_device;
    const MoxAudioDevice chosen = MoxAudio::deviceFromString(name, mode);
    if (!chosen.isNull())
        return chosen;
    MoxAudioBackend* audio = MoxAudio::backend();
    return audio ? audio->defaultDevice(mode) : MoxAudioDevice();
}

void DisCallViewImpl::showAudioDeviceError(DisCallView* view, bool output)
{
    const QString text = output
        ? callTr("The chosen output audio device does not support the required audio buffer formats. "
                 "Audio playback will be broken.")
        : callTr("The chosen input audio device does not support the required audio buffer formats. "
                 "Microphone input will be broken.");
    // Modal and a widget, so it must run on the GUI thread; the workers post their failures back
    // for that reason.
    QMessageBox::warning(view, callTr("Audio Device Error"), text, QMessageBox::Ok);
}

void DisCallViewImpl::recreateAudioDevices(DisCallView* view)
{
    DisCallViewInputWorker* in = view->d->inputWorker;
    const MoxAudioDevice inDevice = getPreferredAudioDevice(0);
    // The comparison runs on the worker's thread because the stream and the current device belong
    // to it. A worker without a stream is left as it is.
    Utils::invokeOnThread(in, [in, inDevice, view] {
        if (!in->input || inDevice == in->currentDevice)
            return;
        if (in->startAudioInput(inDevice))
            Utils::invokeOnThread(view, [view] { showAudioDeviceError(view, false); });
    });
    DisCallViewOutputWorker* out = view->d->outputWorker;
    const MoxAudioDevice outDevice = getPreferredAudioDevice(1);
    const bool unlimited = g_preferences && g_preferences->buggy_audio_device;
    Utils::invokeOnThread(out, [out, outDevice, unlimited, view] {
        // A changed read limit restarts the stream even on the same device, since the limit is
        // passed only at a start.
        if (!out->output || (outDevice == out->currentDevice && unlimited == out->unlimitedReads))
            return;
        if (out->startAudioOutput(outDevice, unlimited))
            Utils::invokeOnThread(view, [view] { showAudioDeviceError(view, true); });
    });
}

void DisCallViewImpl::setPushToTalkKeyFromPrefs(DisCallView* view)
{
    struct Binding {
        MoxHotkeyId::Type id;
        QString MoxPreferences::*field;
    };
    static const Binding bindings[] = {
        {MoxHotkeyId::PushToTalk, &MoxPreferences::push_to_talk},
        {MoxHotkeyId::ToggleMicrophoneMute, &MoxPreferences::toggle_mic_mute},
        {MoxHotkeyId::MuteMicrophone, &MoxPreferences::mute_mic},
        {MoxHotkeyId::UnmuteMicrophone, &MoxPreferences::unmute_mic},
    };
    for (const Binding& b : bindings) {
        const QKeySequence seq(g_preferences ? g_preferences->*b.field : QString());
        int key = 0;
        int mods = 0;
        if (seq.count() >= 1) {
            // Only the first chord of a sequence counts, and its key and modifiers share one
            // integer. Ctrl+Shift+M is 0x0600004D, which splits into key 0x4D and modifiers
            // 0x06000000.
            key = seq[0] & ~int(Qt::KeyboardModifierMask);
            mods = seq[0] & int(Qt::KeyboardModifierMask);
        }
        // Also called for an empty sequence, with key 0 and no modifiers, so that a cleared
        // preference replaces the earlier binding.
        view->d->hotkeys->setHotkey(b.id, mods & Qt::AltModifier, mods & Qt::ControlModifier, mods & Qt::ShiftModifier,
            Qt::Key(key));
    }
}

// ---- per-participant gains

void DisCallViewImpl::sendMixSettingsToAudioThread(DisCallView* view, const PlaybackAllMixSettings& settings)
{
    DisCallViewOutputWorker* w = view->d->outputWorker;
    // The whole list is copied and replaced, so the GUI can go on editing its own, and the last
    // call posted leaves the worker with the latest gains.
    Utils::invokeOnThread(w, [w, settings] { w->mixSettings = settings; });
}

// Gives a new SSRC the gain its user's lane already shows, or 1.0 if the user has no lane yet.
void DisCallViewImpl::ssrcNewlyMappedToUser(DisCallViewPriv* priv, unsigned int ssrc, FlakeId user)
{
    const auto lane = priv->userLanes.constFind(user);
    const float gain = lane == priv->userLanes.constEnd() ? 1.0f : priv->mixView->laneGain(*lane);
    setTrackGain(&priv->mixSettings, ssrc, gain);
    sendMixSettingsToAudioThread(priv->view, priv->mixSettings);
}

void DisCallViewImpl::setParticipantGain(DisCallView* view, FlakeId user, float gain)
{
    DisCallViewPriv* d = view->d;
    // A separate flag, so that no SSRC value, 0 included, has to stand for "not found".
    bool found = false;
    quint32 ssrc = 0;
    {
        // The network thread adds to this map. It is keyed by SSRC, so finding a user means
        // walking it.
        QMutexLocker lock(&d->ssrcLock);
        for (auto it = d->ssrcUsers.cbegin(); it != d->ssrcUsers.cend(); ++it) {
            if (it.value() == user) {
                ssrc = it.key();
                found = true;
                break;
            }
        }
    }
    // A user who has no SSRC yet loses nothing: ssrcNewlyMappedToUser reads the gain from the lane
    // once one appears.
    if (!found)
        return;
    setTrackGain(&d->mixSettings, ssrc, gain);
    sendMixSettingsToAudioThread(view, d->mixSettings);
}
