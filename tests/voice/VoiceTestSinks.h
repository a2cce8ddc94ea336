/*
 * Keeps copies of what a voice line delivers, so a test can inspect them on its own thread while
 * delivery goes on. One receiveVoiceData call becomes one entry of batches(), which keeps the call
 * boundaries; packets() joins the entries in arrival order. One mutex guards both lists, while the
 * two removal counters are atomics outside it.
 */
#pragma once

// A sink that copies what the line hands it, for checks on the test thread.

#include "voice/DisVoiceLine.h"

#include <QtCore/QAtomicInt>
#include <QtCore/QByteArray>
#include <QtCore/QMutex>
#include <QtCore/QVector>

struct ReceivedPacket {
    quint32 ssrc = 0;
    quint16 sequence = 0;
    quint32 timestamp = 0;
    quint8 byte0 = 0;
    QByteArray payload;
};

struct SpeakingReport {
    quint32 ssrc = 0;
    quint64 user = 0;
    bool speaking = false;
};

class RecordingSink : public DisVoiceLineSink {
public:
    void speakingStateChanged(unsigned int ssrc, FlakeId user, bool speaking) override
    {
        QMutexLocker lock(&m_mutex);
        m_speaking.append({ssrc, user.value(), speaking});
    }
    void receiveVoiceData(const DisVoice::VoiceDatagram* datagrams, unsigned long count) override
    {
        if (removed.loadAcquire())
            callsAfterRemoval.fetchAndAddOrdered(1);
        QVector<ReceivedPacket> batch;
        for (unsigned long i = 0; i < count; ++i) {
            const DisVoice::VoiceDatagram& d = datagrams[i];
            // QByteArray copies the bytes here, so the record stays valid whatever becomes of the
            // line's receive buffer after the call.
            batch.append({d.ssrc, d.sequence, d.timestamp, d.headerByte0, QByteArray(d.data, int(d.size))});
        }
        QMutexLocker lock(&m_mutex);
        m_batches.append(batch);
    }

    QVector<QVector<ReceivedPacket>> batches() const
    {
        QMutexLocker lock(&m_mutex);
        return m_batches;
    }
    QVector<ReceivedPacket> packets() const
    {
        // Takes no lock of its own: batches() locks m_mutex, which is not recursive, and returns a
        // copy to walk.
        QVector<ReceivedPacket> out;
        for (const auto& b : batches())
            out += b;
        return out;
    }
    int packetCount() const { return packets().size(); }
    QVector<SpeakingReport> speaking() const
    {
        QMutexLocker lock(&m_mutex);
        return m_speaking;
    }

    // Set right after removeSink returned; any later call is a fault.
    QAtomicInt removed;
    QAtomicInt callsAfterRemoval;

private:
    mutable QMutex m_mutex;
    QVector<QVector<ReceivedPacket>> m_batches;
    QVector<SpeakingReport> m_speaking;
};
