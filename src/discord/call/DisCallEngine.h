#pragma once

// The audio engine of a call: the output worker plays every participant mixed
// at their own gain, the input worker gates, encodes and sends what the user
// says. Each worker lives on its own thread and never waits on the GUI; the
// GUI talks to them by posted calls only. Inside the engine audio is 48000 Hz
// interleaved stereo float.

#include "voice/DisVoiceDecode.h"
#include "voice/MoxAudioBackend.h"

#include <QtCore/QAtomicInt>
#include <QtCore/QHash>
#include <QtCore/QIODevice>
#include <QtCore/QMutex>
#include <QtCore/QObject>

#include <vector>

class DisCallView;
class DisVoiceLine;
class QTimer;
namespace DisVoiceEncode {
struct EncodingContext;
}
namespace MoxResample {
struct Resampler;
}

namespace DisCallViewImpl {

constexpr int EngineRate = 48000;
// Frames per meter snapshot, and snapshots kept per block.
constexpr unsigned VuSnapshotFrames = 510;
constexpr unsigned VuMaxSnapshots = 15;
constexpr unsigned MaxMixedTracks = 128;
// A peak meter falls by this factor per frame.
constexpr float PeakDecay = 0.9994f;
constexpr unsigned GateHoldFrames = 16000;
constexpr float GateRampStep = 0.001f;
constexpr float DefaultGateThreshold = 0.015848933f; // -36 dB

struct StereoPair {
    float left = 0;
    float right = 0;
};

struct VUFrames {
    StereoPair frames[VuMaxSnapshots];
    quint32 count = 0;
};

struct AudioDisplayFeedbackTrack {
    quint32 ssrc = 0;
    quint32 targetBufferFrames = 0;
    quint32 queuedPackets = 0;
    VUFrames vu;
};

// What the last mixed block played; the GUI copies it when the serial moved.
struct AudioDisplayFeedbackFrame {
    std::vector<AudioDisplayFeedbackTrack> tracks;
    quint32 serial = 0;
};

struct PlaybackTrackMixSettings {
    quint32 ssrc;
    float gain;
};
// At most one entry per SSRC; an SSRC without one plays at 1.0.
using PlaybackAllMixSettings = std::vector<PlaybackTrackMixSettings>;

enum MicrophoneMode : quint32 {
    Closed = 0,        // the gate ramps shut whatever the input
    Open = 1,          // the gate ramps open whatever the input
    VoiceActivity = 2, // the gate follows the level detector
};

// Sets or appends the SSRC's gain.
void setTrackGain(PlaybackAllMixSettings* settings, quint32 ssrc, float gain);
// The peak pair of a block's snapshots `ms` after it was taken.
StereoPair vuValueAtTime(const VUFrames& frames, double ms);

}

// Mixes the decoded tracks into the output, each at its gain, and keeps the
// per-track meters for the GUI.
class DisCallOutputMixer {
public:
    DisCallOutputMixer(QMutex* decodingLock, QMutex* feedbackLock, DisVoiceDecode::DecodingContext* context,
        DisCallViewImpl::AudioDisplayFeedbackFrame* feedback, DisCallViewImpl::PlaybackAllMixSettings* settings);
    ~DisCallOutputMixer();
    DisCallOutputMixer(const DisCallOutputMixer&) = delete;
    DisCallOutputMixer& operator=(const DisCallOutputMixer&) = delete;

    // Writes `frames` engine frames to `out`.
    void mixAudio(float* out, unsigned long frames);

private:
    QMutex* m_decodingLock;
    QMutex* m_feedbackLock;
    DisVoiceDecode::DecodingContext* m_context;
    DisCallViewImpl::AudioDisplayFeedbackFrame* m_feedback;
    DisCallViewImpl::PlaybackAllMixSettings* m_settings;
    float* m_scratch = nullptr;
    size_t m_scratchBytes = 0;
    // Each SSRC's running peak across blocks, for the call's life.
    QHash<quint32, DisCallViewImpl::StereoPair> m_peaks;
};

// What the output stream pulls: the mix, converted to the device's channels
// and rate.
class DisCallViewOutputIODevice : public QIODevice {
    Q_OBJECT
public:
    DisCallViewOutputIODevice(QMutex* decodingLock, QMutex* feedbackLock, DisVoiceDecode::DecodingContext* context,
        DisCallViewImpl::AudioDisplayFeedbackFrame* feedback, DisCallViewImpl::PlaybackAllMixSettings* settings,
        QAtomicInt* bufferDuration, QObject* parent);
    ~DisCallViewOutputIODevice() override;

    // frames 0: no limit per read.
    void setOutputFormatAndBufferFrames(const MoxAudioFormat& format, unsigned long frames);
    bool hasResampler() const { return m_resampler != nullptr; }

    // Public so that tests can drive them as the stream does.
    qint64 readData(char* data, qint64 maxlen) override;
    qint64 writeData(const char* data, qint64 len) override;

private:
    void growScratch(unsigned long frames);

    DisCallOutputMixer m_mixer;
    QMutex* m_decodingLock;
    DisVoiceDecode::DecodingContext* m_context;
    MoxAudioFormat m_format;
    unsigned long m_bufferFrames = 0;
    float* m_scratch = nullptr;
    unsigned long m_scratchFrames = 0;
    MoxResample::Resampler* m_resampler = nullptr;
    unsigned long m_cursor = 0;
    QAtomicInt* m_bufferDuration;
};

class DisCallViewOutputWorker : public QObject {
    Q_OBJECT
public:
    explicit DisCallViewOutputWorker(QObject* parent);
    ~DisCallViewOutputWorker() override;

    // Output thread. True on failure: no usable stream, or one that does not run.
    bool startAudioOutput(const MoxAudioDevice& device, bool unlimitedReads);
    // Output thread: whether the stream runs, as the sink must know.
    void updateStreamRunning();

    // Microseconds the device buffer holds; -1 until the first read after a start.
    QAtomicInt outputBufferDuration{-1};
    MoxAudioDevice currentDevice;
    bool unlimitedReads = false;
    MoxAudioStream* output = nullptr;
    QTimer* idleTimer;
    QMutex decodingLock;
    QMutex feedbackLock;
    DisVoiceDecode::DecodingContext* decoding;
    // Guarded by the decoding lock. Only a running stream's reads drain the
    // decoder, so the sink feeds it only while this is set.
    bool streamRunning = false;
    DisCallViewImpl::AudioDisplayFeedbackFrame feedback;
    DisCallViewImpl::PlaybackAllMixSettings mixSettings;
    DisCallViewOutputIODevice* device;
};

class DisCallViewInputWorker;

// What the input stream pushes into: conversion, resampling, gain, gate,
// meters, encoding and sending.
class DisCallViewInputIODevice : public QIODevice {
    Q_OBJECT
public:
    explicit DisCallViewInputIODevice(DisCallViewInputWorker* worker);
    ~DisCallViewInputIODevice() override;

    qint64 readData(char* data, qint64 maxlen) override;
    qint64 writeData(const char* data, qint64 len) override;

private:
    unsigned long convert(const char* data, unsigned long frames, unsigned long at);
    void gateBlock(float* block, unsigned long frames);

    DisCallViewInputWorker* m_worker;
};

class DisCallViewInputWorker : public QObject {
    Q_OBJECT
public:
    DisCallViewInputWorker(DisCallView* view, QObject* parent);
    ~DisCallViewInputWorker() override;

    // Input thread. True on failure.
    bool startAudioInput(const MoxAudioDevice& device);
    // The device format as a start sets it, with its resampler.
    void setInputFormat(const MoxAudioFormat& format);

    DisCallView* view;
    // Microseconds of the last captured block; -1 after each start.
    QAtomicInt inputBlockDuration{-1};
    MoxAudioDevice currentDevice;
    MoxAudioFormat format;
    MoxAudioStream* input = nullptr;
    MoxResample::Resampler* resampler = nullptr;
    DisCallViewInputIODevice* device;
    DisVoiceEncode::EncodingContext* encoder;

    // Guards `line`: the input thread sends under it, the GUI attaches and
    // detaches under it.
    QMutex lineLock;
    DisVoiceLine* line = nullptr;

    // Guards the meter fields for the GUI, which only tries it.
    QMutex meterLock;
    DisCallViewImpl::VUFrames meterFrames;
    DisCallViewImpl::StereoPair meterPeak;
    qint64 meterTimeMs = 0;

    // Changed only by calls posted to the input thread.
    DisCallViewImpl::MicrophoneMode micMode = DisCallViewImpl::Closed;
    bool mixMono = false;
    bool lastGateOpen = false;
    quint32 quietFrames = DisCallViewImpl::GateHoldFrames;
    float inputGain = 1.0f;
    float gateGain = 0.0f;
    float gateThreshold = DisCallViewImpl::DefaultGateThreshold;

    // Block buffers, grown and never shrunk: the stereo frames at the device
    // rate, then (with a resampler) at the engine rate.
    std::vector<float> stage;
    std::vector<float> block;
    // Bytes of a device frame that a write ended in the middle of.
    std::vector<char> carry;
    unsigned long carryBytes = 0;
};

namespace DisCallViewImpl {
// Input thread: posts the gate state to the view.
void notifyGatingDetectionState(DisCallViewInputWorker* worker, bool open);
// Input thread: hands one encoded frame to the line's network thread, or drops
// it without a line.
void sendVoiceData(DisCallViewInputWorker* worker, const char* packet, unsigned long size, unsigned int timestamp);
// Input thread.
void setWorkerMicrophoneMode(DisCallViewInputWorker* worker, MicrophoneMode mode);
// GUI thread: gives the input worker the line (null to detach).
void setWorkerLine(DisCallViewInputWorker* worker, DisVoiceLine* line);
}
