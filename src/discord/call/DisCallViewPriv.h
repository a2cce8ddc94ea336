#pragma once

// The call view's state and logic. The logic is free functions taking the
// view first; they run on the GUI thread unless said.

#include "discord/call/DisCallEngine.h"
#include "discord/call/DisCallView.h"

#include "core/FlakeId.h"
#include "core/gui/SharedImage.h"
#include "voice/DisVoiceLine.h"
#include "voice/MoxDesktopHotkeys.h"

#include <QtCore/QHash>
#include <QtCore/QMetaObject>
#include <QtCore/QMutex>
#include <QtCore/QPair>
#include <QtCore/QPointer>
#include <QtCore/QVariant>
#include <QtCore/QVector>
#include <QtWidgets/QWidget>

class DisCallViewTitle;
class MoxCallMixView;
class MoxCallMyTrack;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QThread;
class QTimer;

struct sqlite3;
struct DisChanges;

namespace DisCallViewImpl {
class VoiceSink;

// A participant's playback gain waiting to be stored.
struct OtherUserMixSetting {
    FlakeId user;
    float gain;
};

// The keys of a stored mix record.
namespace SerializedMixPropKey {
enum Type : int { Gain = 0 };
}
using SerializedMixProps = QVector<QPair<int, QVariant>>;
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

    QTimer* redrawTimer = nullptr;
    QTimer* prefsTimer = nullptr;
    QTimer* speakingOffTimer = nullptr;
    bool speakingSent = false;
    qint64 feedbackCopyMs = 0;
    MoxDesktopHotkeys* hotkeys = nullptr;
    bool lastGateOpen = false;
    FlakeId guild;

    sqlite3* mixDb = nullptr;
    QTimer* mixSaveTimer = nullptr;
    QVector<DisCallViewImpl::OtherUserMixSetting> dirtyMix;

    MoxCallMixView* mixView = nullptr;
    QHash<FlakeId, quint32> userLanes;
    QMutex ssrcLock;
    QHash<quint32, FlakeId> ssrcUsers;

    QScrollArea* scrollArea = nullptr;
    MoxCallMyTrack* myTrack = nullptr;
    QPushButton* talkButton = nullptr;
    QPushButton* muteButton = nullptr;
    QComboBox* modeCombo = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* inOutLabel = nullptr;
    QPointer<DisCallViewTitle> title;
};

// The channel of the call: the guild's icon and the channel's name.
class DisCallViewTitle : public QWidget {
    Q_OBJECT
public:
    explicit DisCallViewTitle(QWidget* parent);
    ~DisCallViewTitle() override;

    QLabel* iconLabel;
    QLabel* nameLabel;
    SharedImage icon;
};

// Under each participant's lane: the jitter buffer's target.
class DisCallLaneExtra : public QWidget {
    Q_OBJECT
public:
    explicit DisCallLaneExtra(QWidget* parent);
    ~DisCallLaneExtra() override;

    QLabel* label;
    quint32 shownBufferFrames = 0;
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

QString voiceLineStateToString(DisVoiceLineStateType state);
void updateStatusWidgets(DisCallView* view);
void updateTitleWidget(DisCallView* view);
void updateOwnUserNameLabel(DisCallView* view);
void updateUserTrackMappings(DisCallView* view, bool* lanesAdded, bool* lanesRemoved);
void disChanges(DisCallView* view, const DisChanges& changes);
void disAvatarPresented(DisCallView* view, const FlakeId& user, int size, const SharedImage& image);
void disGuildIconPresented(DisCallView* view, FlakeId guild, int size, const SharedImage& image);
void mixViewLanGainValueMoved(DisCallView* view, unsigned int lane, float gain);
void callMixLaneContextMenuRequested(DisCallView* view, unsigned int lane, const QPoint& globalPos, QWidget* widget);
void callViewVoiceLineDestroyed(DisCallView* view, DisVoiceLine* line);
void redrawTimeout(DisCallView* view);
void audioDisplayFeedbackCopyTimeout(DisCallView* view);
void updateCallViewMixingUI(DisCallView* view);
void otherUserMixSettingsSaveTimeout(DisCallView* view);
float getOtherUserGainMixSetting(DisCallView* view, FlakeId user);
void addDirtyOtherUserMixSetting(QVector<OtherUserMixSetting>* list, FlakeId user, float gain);
void setSerializedMixProp(SerializedMixProps* props, int key, const QVariant& value);
QVariant getSerializedMixProp(const SerializedMixProps& props, int key);
// The stored record; false for bytes that do not read cleanly as one.
bool readSerializedMixProps(const QByteArray& blob, SerializedMixProps* props);
QByteArray writeSerializedMixProps(const SerializedMixProps& props);
// The path of the database holding participants' gains; empty when unknown.
QString mixSettingsDbPath();

}
