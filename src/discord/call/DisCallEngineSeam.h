#pragma once

// Test-only access to a call's audio engine: the workers of a view, and calls
// run on a worker's thread. Included by tests, never by the program.

#include "discord/call/DisCallEngine.h"
#include "discord/call/DisCallViewPriv.h"

#include <QtCore/QMetaObject>
#include <QtCore/QThread>

#include <functional>

namespace DisCallEngineSeam {

inline DisCallViewOutputWorker* outputWorker(DisCallView* view)
{
    return view->d->outputWorker;
}

inline DisCallViewInputWorker* inputWorker(DisCallView* view)
{
    return view->d->inputWorker;
}

// Runs fn on the worker's thread and waits for it (at once when that is the
// calling thread).
inline void runOn(QObject* worker, const std::function<void()>& fn)
{
    if (worker->thread() == QThread::currentThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(worker, fn, Qt::BlockingQueuedConnection);
}

// The output device at a format as a stream start gives it, without a stream.
inline void setOutputFormat(DisCallViewOutputWorker* worker, const MoxAudioFormat& format,
    unsigned long bufferFrames = 0)
{
    runOn(worker, [=] { worker->device->setOutputFormatAndBufferFrames(format, bufferFrames); });
}

inline void setInputFormat(DisCallViewInputWorker* worker, const MoxAudioFormat& format)
{
    runOn(worker, [=] { worker->setInputFormat(format); });
}

inline MoxAudioFormat floatFormat(int rate, int channels)
{
    MoxAudioFormat f;
    f.sampleRate = rate;
    f.channelCount = channels;
    f.sampleSize = 32;
    f.isFloat = true;
    f.valid = true;
    return f;
}

}
