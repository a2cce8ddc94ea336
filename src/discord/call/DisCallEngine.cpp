/*
 * Moves call audio between the sound devices and the voice line. For playback, the output stream
 * pulls from an IO device whose mixer decodes and sums the tracks, after which the block is
 * resampled if needed and fitted to the device's channels. For capture, the input stream pushes
 * into another IO device that makes stereo frames, resamples, gates and encodes them, and posts
 * the packets to the line. Each worker owns its stream, IO device and codec context, and must
 * delete the stream first because it calls into the others.
 */
#include "discord/call/DisCallEngine.h"

#include "core/MoxClock.h"
#include "core/MoxInvoke.h"
#include "discord/call/DisCallViewPriv.h"
#include "voice/DisVoiceEncode.h"
#include "voice/DisVoiceLine.h"
#include "voice/MoxAudio.h"
#include "voice/MoxAudioResampler.h"

#include "core/gui/MoxSettings.h"

#include <QtCore/QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace DisCallViewImpl;

namespace {

// Both resamplers are created with this block size, so no resample() call below may pass more
// frames than this.
constexpr unsigned long ResampleChunk = 64;

// A running peak and the snapshots of one block, frame by frame.
struct VuTracker {
    // A copy, so that levels carry over between blocks the caller must pass in the old peak and
    // store this one back after finish().
    StereoPair peak;
    VUFrames* frames;
    unsigned counted = 0;

    // The peak jumps up to a louder sample at once and otherwise shrinks by the factor PeakDecay
    // per frame, which makes the meter fall smoothly.
    void add(float l, float r)
    {
        peak.left = std::max(peak.left * PeakDecay, std::fabs(l));
        peak.right = std::max(peak.right * PeakDecay, std::fabs(r));
        if (++counted == VuSnapshotFrames) {
            snapshot();
            counted = 0;
        }
    }
    // Records the frames left since the last full snapshot, so that even a very short block shows
    // a level; an empty block records nothing.
    void finish()
    {
        if (counted != 0)
            snapshot();
    }
    void snapshot()
    {
        // Once the array is full further snapshots are dropped, but the peak keeps following the
        // sound.
        if (frames->count < VuMaxSnapshots)
            frames->frames[frames->count++] = peak;
    }
};

// Caps at the largest int, about 35 minutes, because casting a larger double would be undefined.
// 0.01 seconds gives 10000.
int durationMicros(double seconds)
{
    const double us = std::round(seconds * 1000000.0);
    return us >= 2147483647.0 ? 2147483647 : int(us);
}

// Engine frames to device frames: a pair copied, fewer channels take the
// first, more get zeros after the pair.
void toDeviceChannels(float* out, const float* in, unsigned long frames, int channels)
{
    if (channels == 2) {
        std::memcpy(out, in, frames * 2 * sizeof(float));
        return;
    }
    const int copied = std::min(2, channels);
    for (unsigned long f = 0; f < frames; ++f) {
        for (int c = 0; c < copied; ++c)
            *out++ = in[f * 2 + unsigned(c)];
        for (int c = 2; c < channels; ++c)
            *out++ = 0;
    }
}

// Grows a buffer that must be released with std::free; a null buffer is simply allocated. The
// block may move, so the old pointer must not be used afterwards. T has to be trivially copyable,
// as realloc moves raw bytes.
template <typename T>
T* growBuffer(T* buffer, size_t bytes)
{
    auto* grown = static_cast<T*>(std::realloc(buffer, bytes));
    if (!grown)
        std::abort();
    return grown;
}

}

// Keeps one entry per ssrc, since mixAudio() stops at the first match. Adding an entry may move
// the list, so mixAudio() must not be walking it meanwhile.
void DisCallViewImpl::setTrackGain(PlaybackAllMixSettings* settings, quint32 ssrc, float gain)
{
    for (PlaybackTrackMixSettings& s : *settings) {
        if (s.ssrc == ssrc) {
            s.gain = gain;
            return;
        }
    }
    settings->push_back({ssrc, gain});
}

// Interpolates between the two snapshots around a time counted from the start of the block: 8 ms
// is position 1.5, halfway between snapshots 1 and 2. Times before the start give the first
// snapshot, and times past the end hold the last. The range is tested before the cast, so a huge
// time cannot overflow the index.
StereoPair DisCallViewImpl::vuValueAtTime(const VUFrames& frames, double ms)
{
    if (frames.count == 0)
        return {};
    // The display steps one snapshot per 256 frames' time.
    const double p = std::max(0.0, (ms / 1000.0) / 0.0053333333);
    const unsigned last = frames.count - 1;
    const unsigned i = p >= double(last) ? last : unsigned(p);
    const unsigned j = std::min(i + 1, last);
    const float f = float(p - std::floor(p));
    const StereoPair& a = frames.frames[i];
    const StereoPair& b = frames.frames[j];
    return {(1 - f) * a.left + f * b.left, (1 - f) * a.right + f * b.right};
}

// ---- DisCallOutputMixer

DisCallOutputMixer::DisCallOutputMixer(QMutex* decodingLock, QMutex* feedbackLock,
    DisVoiceDecode::DecodingContext* context, AudioDisplayFeedbackFrame* feedback, PlaybackAllMixSettings* settings)
    : m_decodingLock(decodingLock),
      m_feedbackLock(feedbackLock),
      m_context(context),
      m_feedback(feedback),
      m_settings(settings)
{
}

DisCallOutputMixer::~DisCallOutputMixer()
{
    std::free(m_scratch);
}

// Writes `frames` stereo frames to out, the plain sum of the tracks after their gains, and refills
// the display feedback on the way. With no tracks the result is silence. The sum is not clipped,
// so loud tracks together can exceed 1.
void DisCallOutputMixer::mixAudio(float* out, unsigned long frames)
{
    const size_t bytes = frames * 2 * sizeof(float);
    if (m_scratchBytes < bytes) {
        m_scratch = growBuffer(m_scratch, bytes);
        m_scratchBytes = bytes;
    }
    std::memset(out, 0, bytes);
    // This is the lock order; code that needs both locks must take them the same way round or it
    // can deadlock with the mixer.
    QMutexLocker decoding(m_decodingLock);
    QMutexLocker feedbackLock(m_feedbackLock);
    ++m_feedback->serial;
    DisVoiceDecode::TrackWithAudio list[MaxMixedTracks];
    const unsigned long count = DisVoiceDecode::getTracksWithAudio(m_context, list, MaxMixedTracks);
    m_feedback->tracks.resize(count);
    for (unsigned long t = 0; t < count; ++t) {
        AudioDisplayFeedbackTrack& fb = m_feedback->tracks[t];
        fb.ssrc = list[t].ssrc;
        // Entries are reused from the previous mix, so the old snapshots must be discarded before
        // new ones are added.
        fb.vu.count = 0;
        // A track without a stored setting plays unchanged.
        float gain = 1.0f;
        for (const PlaybackTrackMixSettings& s : *m_settings) {
            if (s.ssrc == list[t].ssrc) {
                gain = s.gain;
                break;
            }
        }
        DisVoiceDecode::decodeTrackAudio(m_context, list[t].track, reinterpret_cast<char*>(m_scratch), frames);
        // Peaks are kept by ssrc rather than by position, so a meter goes on falling correctly
        // when the list of tracks changes between blocks.
        StereoPair& peak = m_peaks[list[t].ssrc];
        VuTracker vu{peak, &fb.vu};
        for (unsigned long f = 0; f < frames; ++f) {
            const float l = m_scratch[f * 2] * gain;
            const float r = m_scratch[f * 2 + 1] * gain;
            out[f * 2] += l;
            out[f * 2 + 1] += r;
            // Measured after the gain, so the meter shows what this track adds to the mix.
            vu.add(l, r);
        }
        vu.finish();
        peak = vu.peak;
        const DisVoiceDecode::TrackExtraInfo info = DisVoiceDecode::getTrackExtraInfo(m_context, list[t].track);
        fb.targetBufferFrames = info.targetBufferFrames;
        fb.queuedPackets = info.queuedPackets;
    }
}

// ---- DisCallViewOutputIODevice

DisCallViewOutputIODevice::DisCallViewOutputIODevice(QMutex* decodingLock, QMutex* feedbackLock,
    DisVoiceDecode::DecodingContext* context, AudioDisplayFeedbackFrame* feedback, PlaybackAllMixSettings* settings,
    QAtomicInt* bufferDuration, QObject* parent)
    : QIODevice(parent),
      m_mixer(decodingLock, feedbackLock, context, feedback, settings),
      m_decodingLock(decodingLock),
      m_context(context),
      m_bufferDuration(bufferDuration)
{
    // Unbuffered: the stream asks for what it needs, nothing is mixed ahead.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

DisCallViewOutputIODevice::~DisCallViewOutputIODevice()
{
    MoxResample::destroyResampler(m_resampler);
    std::free(m_scratch);
}

// Call this while no stream is reading: readData() uses these members without a lock. A frame
// count of 0 means reads are not capped.
void DisCallViewOutputIODevice::setOutputFormatAndBufferFrames(const MoxAudioFormat& format, unsigned long frames)
{
    m_format = format;
    m_bufferFrames = frames;
    MoxResample::destroyResampler(m_resampler);
    m_resampler = nullptr;
    if (format.sampleRate != EngineRate)
        m_resampler = MoxResample::createResampler(EngineRate, format.sampleRate, ResampleChunk);
    m_cursor = 0;
}

void DisCallViewOutputIODevice::growScratch(unsigned long frames)
{
    if (m_scratchFrames >= frames)
        return;
    m_scratch = growBuffer(m_scratch, frames * 2 * sizeof(float));
    m_scratchFrames = frames;
}

// Fills data with float frames in the device's channel layout and returns the bytes written, or -1
// for a format it cannot serve. Without a resampler one mix covers the whole read; with one, fixed
// chunks are mixed as needed.
qint64 DisCallViewOutputIODevice::readData(char* data, qint64 maxlen)
{
    const int channels = m_format.channelCount;
    if (maxlen < 1 || !m_format.valid || !m_format.isFloat || m_format.sampleSize / 8 * 8 != 32 || channels < 1)
        return -1;
    // With 2 channels a frame is 8 bytes, so 4096 bytes ask for 512 frames; a cap of 480 makes the
    // read return 3840 bytes. Less than one frame gives 0.
    unsigned long frames = (unsigned long)(maxlen / (channels * 4));
    if (m_bufferFrames != 0)
        frames = std::min(frames, m_bufferFrames);
    const int rate = m_resampler ? MoxResample::outputSampleRate(m_resampler) : EngineRate;
    const double seconds = double(frames) / rate;
    {
        // Released again before mixing, because mixAudio() locks the same mutex and would
        // otherwise block on itself.
        QMutexLocker lock(m_decodingLock);
        DisVoiceDecode::setDeviceBufferSeconds(m_context, seconds);
    }
    auto* out = reinterpret_cast<float*>(data);
    if (!m_resampler) {
        growScratch(frames);
        m_mixer.mixAudio(m_scratch, frames);
        toDeviceChannels(out, m_scratch, frames, channels);
    } else {
        growScratch(ResampleChunk);
        unsigned long written = 0;
        while (written < frames) {
            // Unused resampled frames stay for the next read. If a chunk yields 60 frames and 100
            // are wanted, two chunks are mixed and the last 20 frames wait behind m_cursor.
            if (m_cursor >= MoxResample::resampledFrameCount(m_resampler)) {
                m_mixer.mixAudio(m_scratch, ResampleChunk);
                MoxResample::resample(m_resampler, m_scratch, ResampleChunk);
                m_cursor = 0;
            }
            const unsigned long available = MoxResample::resampledFrameCount(m_resampler) - m_cursor;
            const unsigned long n = std::min(frames - written, available);
            toDeviceChannels(out + written * unsigned(channels),
                MoxResample::resampledFrames(m_resampler) + m_cursor * 2, n, channels);
            m_cursor += n;
            written += n;
        }
    }
    // Replaces the -1 that startAudioOutput() stores, which stands for no block played yet.
    m_bufferDuration->storeRelease(durationMicros(seconds));
    return qint64(channels) * qint64(frames) * 4;
}

qint64 DisCallViewOutputIODevice::writeData(const char*, qint64)
{
    return -1;
}

// ---- DisCallViewOutputWorker

DisCallViewOutputWorker::DisCallViewOutputWorker(QObject* parent)
    : QObject(parent), decoding(DisVoiceDecode::createDecodingContext())
{
    // Reserved up front so that the resize in mixAudio() need not allocate while it holds both
    // locks.
    feedback.tracks.reserve(MaxMixedTracks);
    device = new DisCallViewOutputIODevice(&decodingLock, &feedbackLock, decoding, &feedback, &mixSettings,
        &outputBufferDuration, this);
    idleTimer = new QTimer(this);
    idleTimer->setObjectName(QStringLiteral("voiceIdleTimer"));
    idleTimer->setInterval(1000);
    connect(idleTimer, &QTimer::timeout, this, [this] {
        // A stream may stop on its own (a device that went away).
        updateStreamRunning();
        // Taken only after updateStreamRunning(), which locks the same mutex itself.
        QMutexLocker lock(&decodingLock);
        DisVoiceDecode::idleCleanup(decoding, MoxClock::wallMs());
    });
    idleTimer->start();
}

DisCallViewOutputWorker::~DisCallViewOutputWorker()
{
    // The stream goes first: it reads from the device until it is closed.
    delete output;
    output = nullptr;
    // The device and its mixer hold pointers to the decoding context, so they must go before it.
    delete device;
    DisVoiceDecode::destroyDecodingContext(decoding);
}

void DisCallViewOutputWorker::updateStreamRunning()
{
    // The stream is asked before the lock is taken, as its reads need decodingLock too.
    const bool running = output && output->isRunning();
    QMutexLocker lock(&decodingLock);
    streamRunning = running;
}

// Replaces the current stream and returns true on failure: no backend or stream, a format without
// channels, or a stream that is not running after start. The old stream is deleted first, so
// nothing reads while the device's format changes.
bool DisCallViewOutputWorker::startAudioOutput(const MoxAudioDevice& d, bool unlimited)
{
    outputBufferDuration.storeRelease(-1);
    delete output;
    output = nullptr;
    updateStreamRunning();
    currentDevice = d;
    unlimitedReads = unlimited;
    MoxAudioBackend* audio = MoxAudio::backend();
    output = audio ? audio->createStream(d, 1, this) : nullptr;
    if (!output)
        return true;
    const MoxAudioFormat actual = output->format();
    if (actual.channelCount < 1)
        return true;
    const int bufferBytes = output->bufferSize();
    // Limits each read to the stream's own buffer: 4096 bytes at 2 channels give 512 frames. 0
    // lifts the limit, for unlimited reads or an unknown buffer size.
    const unsigned long frames = (unlimited || bufferBytes < 0)
        ? 0
        : (unsigned long)bufferBytes / unsigned(actual.channelCount * 4);
    device->setOutputFormatAndBufferFrames(actual, frames);
    output->start(device);
    updateStreamRunning();
    return !output->isRunning();
}

// ---- DisCallViewInputIODevice

DisCallViewInputIODevice::DisCallViewInputIODevice(DisCallViewInputWorker* worker) : QIODevice(worker), m_worker(worker)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

DisCallViewInputIODevice::~DisCallViewInputIODevice() = default;

qint64 DisCallViewInputIODevice::readData(char*, qint64)
{
    return -1;
}

// Device frames from `data` into stereo frames of the stage from frame `at`.
unsigned long DisCallViewInputIODevice::convert(const char* data, unsigned long frames, unsigned long at)
{
    const int channels = m_worker->format.channelCount;
    std::vector<float>& stage = m_worker->stage;
    // The stage only grows, and growing may move it, so pointers into it do not survive a call.
    if (stage.size() < (at + frames) * 2)
        stage.resize((at + frames) * 2);
    float* out = stage.data() + at * 2;
    for (unsigned long f = 0; f < frames; ++f) {
        float s[2];
        // Copied as bytes because data may not be aligned for float. Channels after the second are
        // ignored, and mono is doubled below.
        std::memcpy(s, data + f * unsigned(channels) * 4, std::min(channels, 2) * 4);
        if (channels == 1)
            s[1] = s[0];
        out[f * 2] = s[0];
        out[f * 2 + 1] = s[1];
    }
    return at + frames;
}

// Runs one captured block through the whole chain: stereo conversion, resampling, gate, encoder,
// sending. It accepts all of len, keeping a trailing partial frame in carry, or returns -1 for a
// format it cannot use.
qint64 DisCallViewInputIODevice::writeData(const char* data, qint64 len)
{
    DisCallViewInputWorker* w = m_worker;
    const int channels = w->format.channelCount;
    if (len < 1 || !w->format.isFloat || channels < 1)
        return -1;
    const unsigned long frameBytes = unsigned(channels) * 4;
    if (w->carry.size() < frameBytes)
        w->carry.resize(frameBytes);

    // A frame split across writes is completed from this one.
    unsigned long stageFrames = 0;
    unsigned long offset = 0;
    // With 8-byte frames and 3 bytes carried over, a write of 21 bytes gives 5 to finish that
    // frame, then 2 whole frames, making 3 in the stage and nothing left over.
    if (w->carryBytes) {
        offset = std::min<unsigned long>(frameBytes - w->carryBytes, (unsigned long)len);
        std::memcpy(w->carry.data() + w->carryBytes, data, offset);
        w->carryBytes += offset;
        if (w->carryBytes == frameBytes) {
            stageFrames = convert(w->carry.data(), 1, 0);
            w->carryBytes = 0;
        }
    }
    const unsigned long whole = ((unsigned long)len - offset) / frameBytes;
    stageFrames = convert(data + offset, whole, stageFrames);
    const unsigned long rest = (unsigned long)len - offset - whole * frameBytes;
    // carryBytes is 0 whenever rest is not: a carry that is still incomplete has used up the
    // entire write.
    if (rest) {
        std::memcpy(w->carry.data() + w->carryBytes, data + offset + whole * frameBytes, rest);
        w->carryBytes += rest;
    }

    // Taken only now, since convert() may have moved the stage's storage.
    float* block = w->stage.data();
    unsigned long blockFrames = stageFrames;
    double seconds = double(stageFrames) / EngineRate;
    if (w->resampler) {
        seconds = double(stageFrames) / w->format.sampleRate;
        blockFrames = 0;
        // The resampler's output is replaced by each call, so every piece is appended to block
        // before the next one is fed in.
        for (unsigned long at = 0; at < stageFrames; at += ResampleChunk) {
            const unsigned long n = std::min(ResampleChunk, stageFrames - at);
            MoxResample::resample(w->resampler, w->stage.data() + at * 2, n);
            const unsigned long got = MoxResample::resampledFrameCount(w->resampler);
            if (!got)
                continue;
            if (w->block.size() < (blockFrames + got) * 2)
                w->block.resize((blockFrames + got) * 2);
            std::memcpy(w->block.data() + blockFrames * 2, MoxResample::resampledFrames(w->resampler),
                got * 2 * sizeof(float));
            blockFrames += got;
        }
        block = w->block.data();
    }

    const float gateBefore = w->gateGain;
    const bool wasOpen = w->lastGateOpen;
    gateBlock(block, blockFrames);
    const float gateAfter = w->gateGain;
    if (w->lastGateOpen != wasOpen)
        notifyGatingDetectionState(w, w->lastGateOpen);

    // Testing the gain at both ends keeps the fade-in and fade-out blocks, while a block that
    // starts and ends closed is not encoded.
    if ((gateBefore != 0 || gateAfter != 0) && blockFrames)
        DisVoiceEncode::addAudio(w->encoder, reinterpret_cast<const char*>(block), blockFrames);
    // Runs once per closing, in the block where the gain reaches 0, after that block's own audio.
    if (gateBefore != 0 && gateAfter == 0)
        DisVoiceEncode::addEndingSilence(w->encoder);
    char packet[1024];
    unsigned long size = 0;
    unsigned int timestamp = 0;
    // One block may complete several packets or none, so the encoder is drained each time.
    while (DisVoiceEncode::encodedMessage(w->encoder, packet, sizeof packet, &size, &timestamp))
        sendVoiceData(w, packet, size, timestamp);
    w->inputBlockDuration.storeRelease(durationMicros(seconds));
    return len;
}

// Gain, mono mix, meters and the gate over one block, in place.
void DisCallViewInputIODevice::gateBlock(float* block, unsigned long frames)
{
    DisCallViewInputWorker* w = m_worker;
    // Settings are copied once, so a whole block is processed with the same gain, threshold and
    // mode.
    const float gain = w->inputGain;
    const float threshold = w->gateThreshold;
    const MicrophoneMode mode = w->micMode;
    const bool mono = w->mixMono;
    float g = w->gateGain;
    quint32 quiet = w->quietFrames;
    bool open = w->lastGateOpen;
    // Closed and Open ramp in a fixed direction whatever the level; voice activity starts from the
    // state the last block ended in and may turn at any frame.
    float step = mode == Closed ? -GateRampStep
        : mode == Open          ? GateRampStep
                                : (w->lastGateOpen ? GateRampStep : -GateRampStep);

    QMutexLocker lock(&w->meterLock);
    w->meterFrames.count = 0;
    VuTracker vu{w->meterPeak, &w->meterFrames};
    for (unsigned long f = 0; f < frames; ++f) {
        float l = block[f * 2] * gain;
        float r = block[f * 2 + 1] * gain;
        if (mono)
            l = r = (l + r) * 0.5f;
        block[f * 2] = l * g;
        block[f * 2 + 1] = r * g;
        // The meter sees the sound after the input gain but before the gate, so it still moves
        // while the microphone is closed.
        vu.add(l, r);
        // Saturates so that a day of silence never wraps round to open.
        if (std::fabs(l) < threshold && std::fabs(r) < threshold)
            quiet = std::min<quint32>(quiet + 1, GateHoldFrames + 1);
        else
            quiet = 0;
        // The gate stays open through GateHoldFrames quiet frames, which bridges short pauses; a
        // single frame at or above the threshold on either channel restarts the count.
        open = quiet <= GateHoldFrames;
        // The gain moves by small steps to avoid clicks. The clamp makes it land on exactly 0,
        // which writeData() compares against.
        g = std::max(0.0f, std::min(1.0f, g + step));
        if (mode == VoiceActivity)
            step = open ? GateRampStep : -GateRampStep;
    }
    vu.finish();
    w->meterPeak = vu.peak;
    // Set under the lock together with the snapshots, so a reader holding it sees the time of the
    // same block.
    w->meterTimeMs = MoxClock::wallMs();
    lock.unlock();
    w->gateGain = g;
    w->quietFrames = quiet;
    w->lastGateOpen = open;
}

// ---- DisCallViewInputWorker

DisCallViewInputWorker::DisCallViewInputWorker(DisCallView* v, QObject* parent) : QObject(parent), view(v)
{
    const bool music = g_preferences && g_preferences->input_encoding_force_music_signal;
    encoder = DisVoiceEncode::createEncodingContext(music);
    device = new DisCallViewInputIODevice(this);
}

DisCallViewInputWorker::~DisCallViewInputWorker()
{
    // The stream writes into the device, and the device uses the resampler and encoder, so they
    // are released in that order.
    delete input;
    input = nullptr;
    delete device;
    MoxResample::destroyResampler(resampler);
    DisVoiceEncode::destroyEncodingContext(encoder);
}

// Call this while no stream is writing. A partial frame left from the old format is dropped, since
// its bytes would not fit the new frame size.
void DisCallViewInputWorker::setInputFormat(const MoxAudioFormat& f)
{
    format = f;
    carryBytes = 0;
    MoxResample::destroyResampler(resampler);
    resampler = nullptr;
    if (f.sampleRate != EngineRate)
        resampler = MoxResample::createResampler(f.sampleRate, EngineRate, ResampleChunk);
}

// Returns true on failure, when there is no backend or stream or the format has no channels. The
// old stream is deleted before the format changes under it.
bool DisCallViewInputWorker::startAudioInput(const MoxAudioDevice& d)
{
    inputBlockDuration.storeRelease(-1);
    delete input;
    input = nullptr;
    currentDevice = d;
    MoxAudioBackend* audio = MoxAudio::backend();
    input = audio ? audio->createStream(d, 0, this) : nullptr;
    if (!input)
        return true;
    const MoxAudioFormat actual = input->format();
    if (actual.channelCount < 1)
        return true;
    setInputFormat(actual);
    input->start(device);
    return false;
}

// Called from the audio path, so the change is handed over to the view's own thread, where widgets
// have to be used.
void DisCallViewImpl::notifyGatingDetectionState(DisCallViewInputWorker* worker, bool open)
{
    DisCallView* view = worker->view;
    Utils::invokeOnThread(view, [view, open] { gatingStateChanged(view, open); });
}

void DisCallViewImpl::sendVoiceData(DisCallViewInputWorker* worker, const char* packet, unsigned long size,
    unsigned int timestamp)
{
    // The GUI thread may detach the line or the line drop its worker at any
    // time: the line lock holds the one, postToNetworkThread the other.
    QMutexLocker lock(&worker->lineLock);
    DisVoiceLine* line = worker->line;
    if (!line)
        return;
    // The packet is copied because it lies in a buffer that writeData() reuses for the next one.
    line->postToNetworkThread([line, bytes = QByteArray(packet, int(size)), timestamp] {
        line->sendVoiceDatagram(bytes.constData(), (unsigned long)bytes.size(), timestamp);
    });
}

// The next block picks the mode up and ramps towards it from the current gain.
void DisCallViewImpl::setWorkerMicrophoneMode(DisCallViewInputWorker* worker, MicrophoneMode mode)
{
    if (worker->micMode != mode)
        worker->micMode = mode;
}

// Null detaches the line. The call waits for a send in progress, and once it returns no new packet
// is posted to the former line.
void DisCallViewImpl::setWorkerLine(DisCallViewInputWorker* worker, DisVoiceLine* line)
{
    QMutexLocker lock(&worker->lineLock);
    worker->line = line;
}
