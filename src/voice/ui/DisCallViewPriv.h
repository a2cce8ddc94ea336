#pragma once

// The call view's state and logic. The logic is free functions taking the
// view first; they run on the GUI thread unless said.

#include "voice/ui/DisCallEngine.h"
#include "voice/ui/DisCallView.h"

#include "core/FlakeId.h"
#include "voice/DisVoiceLine.h"
#include "voice/MoxDesktopHotkeys.h"

#include <QtCore/QHash>
#include <QtCore/QMetaObject>
#include <QtCore/QMutex>
#include <QtCore/QPointer>

class MoxCallMixView;
class MoxCallMyTrack;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QThread;
class QTimer;

namespace DisCallViewImpl {
class VoiceSink;
}

struct DisCallViewPriv {
    DisCallView* view = nullptr;
    DisVoiceLine* line = nullptr;
    QMetaObject::Connection lineDestroyed;
    QMetaObject::Connection lineState;
    QMetaObject::Connection lineChannel;

    QThread* outputThread = nullptr;
    DisCallViewOutputWorker* outputWorker = nullptr;
    QThread* inputThread = nullptr;
    DisCallViewInputWorker* inputWorker = nullptr;
    DisCallViewImpl::VoiceSink* sink = nullptr;

    std::vector<DisCallViewImpl::AudioDisplayFeedbackTrack> feedbackTracks;
    quint32 feedbackSerial = 0;
    DisCallViewImpl::PlaybackAllMixSettings mixSettings;

    QTimer* prefsTimer = nullptr;
    QTimer* speakingOffTimer = nullptr;
    bool speakingSent = false;
    qint64 feedbackCopyMs = 0;
    MoxDesktopHotkeys* hotkeys = nullptr;
    bool lastGateOpen = false;

    MoxCallMixView* mixView = nullptr;
    QHash<FlakeId, quint32> userLanes;
    QMutex ssrcLock;
    QHash<quint32, FlakeId> ssrcUsers;

    QScrollArea* scrollArea = nullptr;
    MoxCallMyTrack* myTrack = nullptr;
    QPushButton* talkButton = nullptr;
    QPushButton* muteButton = nullptr;
    QComboBox* modeCombo = nullptr;
};

namespace DisCallViewImpl {

// Takes the line's packets and speaking reports on its network thread.
class VoiceSink : public DisVoiceLineSink {
public:
    explicit VoiceSink(DisCallViewPriv* priv) : m_priv(priv) {}
    void speakingStateChanged(unsigned int ssrc, FlakeId user, bool speaking) override;
    void receiveVoiceData(const DisVoice::VoiceDatagram* datagrams, unsigned long count) override;

private:
    DisCallViewPriv* m_priv;
};

bool choiceIsVoiceActivity(DisCallView* view);
bool pushToTalkIsPressed(DisCallView* view);
bool inputIsSelfMuted(DisCallView* view);
MicrophoneMode micModeForInputThread(DisCallView* view);
bool speakingStateForSending(DisCallView* view);
void sendMicModeToAudioThread(DisCallView* view);
void sendSpeakingStateChangeMessage(DisCallView* view, bool speaking);
void updateSpeakingStateAfterChange(DisCallView* view);
void speakingUIControlParametersChanged(DisCallView* view);
void gatingStateChanged(DisCallView* view, bool open);
void speakingStateDelayTimeout(DisCallView* view);
void updateMyTrackMicModeDisplay(DisCallView* view);
void myTrackGainSliderChanged(DisCallView* view, float gain);
void myTrackGateThresholdSliderChanged(DisCallView* view, float threshold);
void setGainAndGateFromPrefs(DisCallView* view);
void setInputMixMonoFromPrefs(DisCallView* view);
// mode 0 input, 1 output: the stored device, else the system default.
MoxAudioDevice getPreferredAudioDevice(int mode);
void recreateAudioDevices(DisCallView* view);
void setPushToTalkKeyFromPrefs(DisCallView* view);
void hotkeyPressedChanged(DisCallView* view, MoxHotkeyId::Type id, bool pressed);
void ssrcNewlyMappedToUser(DisCallViewPriv* priv, unsigned int ssrc, FlakeId user);
void sendMixSettingsToAudioThread(DisCallView* view, const PlaybackAllMixSettings& settings);
// Sends a lane's new gain to the mixer for the participant's SSRC, if known.
void setParticipantGain(DisCallView* view, FlakeId user, float gain);
void deferPreferencesWriteToDisk(DisCallView* view);
void muteButtonToggled(DisCallView* view, bool checked);
// Shows the box for a device that would not open; output or input.
void showAudioDeviceError(DisCallView* view, bool output);

}
