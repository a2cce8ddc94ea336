#pragma once

// What the end-to-end benchmarks share: starting a process to its first
// painted frame and letting it settle before its size is read.

#include "support/fake-discord/client/E2eProcesses.h"

#include <benchmark/benchmark.h>
#include <functional>
#include <QtCore/QDateTime>
#include <QtCore/QThread>

// Lets the process settle after its first frame before its size is read.
inline void e2eSettle(E2eProgram* p, bool hasControl)
{
    if (hasControl)
        p->command("wait-idle");
    QThread::msleep(1000);
    if (hasControl)
        p->command("wait-idle");
}

// Exec to first frame of `binary` (the program when empty), in ms; -1 on
// failure. `libraries`, when given, receives the count of shared objects
// mapped at that frame.
inline qint64 e2eStartToFirstFrame(E2eProgram* p, const E2eHome& home, const QString& api, const QString& binary,
    int* libraries = nullptr)
{
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
    if (!p->start(home, api, {}, binary, false))
        return -1;
    const qint64 frame = p->waitForFirstFrame(60000);
    if (frame >= 0 && libraries) {
        // The count follows the frame line at once.
        e2eWaitFor([&] { return (*libraries = p->librariesAtFirstFrame()) >= 0; }, 5000);
        if (*libraries < 0)
            return -1;
    }
    return frame < 0 ? -1 : frame - t0;
}

// Back at the channel's end and settled: the program's resident size in KiB,
// then it quits; -1 with `error` set when it does not quit cleanly.
inline qint64 e2eResidentAtEndThenQuit(E2eProgram* p, QString* error)
{
    p->command("scroll-bottom");
    e2eSettle(p, true);
    const qint64 kb = p->residentKb();
    if (!p->quit()) {
        *error = QStringLiteral("the program did not quit cleanly");
        return -1;
    }
    return kb;
}

// The bare window's resident size in KiB once settled after its first frame;
// -1 on failure.
inline qint64 e2eBareResidentKb()
{
    E2eHome home;
    E2eProgram p;
    if (!home.make() || e2eStartToFirstFrame(&p, home, QString(), QStringLiteral(MOX_BARE_WINDOW_BINARY)) < 0)
        return -1;
    e2eSettle(&p, false);
    return p.residentKb();
}

// The program's resident size beside the bare window's, as counters; false
// (the run marked failed) when either could not be measured.
inline bool e2eReportBesideBare(benchmark::State& state, qint64 programKb, qint64 bareKb)
{
    if (bareKb <= 0 || programKb <= 0) {
        state.SkipWithError("could not measure both processes");
        return false;
    }
    state.counters["program_MiB"] = double(programKb) / 1024.0;
    state.counters["bare_MiB"] = double(bareKb) / 1024.0;
    state.counters["ratio"] = double(programKb) / double(bareKb);
    return true;
}

// The resident size per message: `measure(count, &error)` gives the size in
// KiB after a channel of `count` messages was scrolled end to end, for 300
// and for the long channel (MOX_BENCH_E2E_MESSAGES, else 10,000).
inline void e2eResidentPerMessage(benchmark::State& state, const std::function<qint64(int, QString*)>& measure)
{
    bool ok = false;
    int longCount = qEnvironmentVariableIntValue("MOX_BENCH_E2E_MESSAGES", &ok);
    if (!ok || longCount <= 300)
        longCount = 10000;
    for (auto _ : state) {
        QString error;
        const qint64 small = measure(300, &error);
        const qint64 large = small < 0 ? -1 : measure(longCount, &error);
        if (small < 0 || large < 0) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        state.counters["rss_300_MiB"] = double(small) / 1024.0;
        state.counters["rss_long_MiB"] = double(large) / 1024.0;
        state.counters["long_messages"] = longCount;
        state.counters["KiB_per_message"] = double(large - small) / double(longCount - 300);
    }
}
