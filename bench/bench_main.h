#pragma once

#include <QtCore/QtGlobal>
#include <benchmark/benchmark.h>

// A benchmark main that builds the Qt application object the measured code
// needs (widgets run on the offscreen platform unless one is chosen).
#define MOX_BENCHMARK_MAIN(AppClass)                                  \
    int main(int argc, char** argv)                                   \
    {                                                                 \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))           \
            qputenv("QT_QPA_PLATFORM", "offscreen");                  \
        AppClass app(argc, argv);                                     \
        benchmark::Initialize(&argc, argv);                           \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))       \
            return 1;                                                 \
        benchmark::RunSpecifiedBenchmarks();                          \
        benchmark::Shutdown();                                        \
        return 0;                                                     \
    }
