#pragma once

#include "support/TestMain.h"
#include <algorithm>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <map>
#include <QtCore/QtGlobal>
#include <QtCore/QThreadPool>
#include <string>
#include <unistd.h>
#include <vector>

// The benchmarks of a folder share one executable, as its tests do, and it
// runs the file it is started as (support/TestMain.h). Each file's benchmarks
// are held back under its name until its main registers them, so a run
// measures only that file's.
inline std::string moxBenchFileName(const char* file)
{
    std::string name = file;
    const auto slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

inline std::map<std::string, std::vector<benchmark::internal::Benchmark*>>& moxHeldBenchmarks()
{
    static std::map<std::string, std::vector<benchmark::internal::Benchmark*>> held;
    return held;
}

inline benchmark::internal::Benchmark* moxHoldBenchmark(const char* file, benchmark::internal::Benchmark* b)
{
    moxHeldBenchmarks()[moxBenchFileName(file)].push_back(b);
    return b;
}

inline void moxRegisterBenchmarksOf(const char* file)
{
    for (benchmark::internal::Benchmark* b : moxHeldBenchmarks()[moxBenchFileName(file)])
        benchmark::internal::RegisterBenchmarkInternal(b);
}

// The library's registration macros, holding back instead of registering.
#undef BENCHMARK
#define BENCHMARK(...)                                                                                                 \
    BENCHMARK_PRIVATE_DECLARE(_benchmark_) = moxHoldBenchmark(__FILE__,                                                \
        new ::benchmark::internal::FunctionBenchmark(#__VA_ARGS__, &__VA_ARGS__))
#undef BENCHMARK_CAPTURE
#define BENCHMARK_CAPTURE(func, test_case_name, ...)                                                                   \
    BENCHMARK_PRIVATE_DECLARE(func) = moxHoldBenchmark(__FILE__,                                                       \
        new ::benchmark::internal::FunctionBenchmark(#func "/" #test_case_name,                                        \
            [](::benchmark::State& st) { func(st, __VA_ARGS__); }))

// MOX_BENCH_CUSTOM_MAIN(int argc, char** argv) { ... }: a benchmark file's
// main, which finds the file's benchmarks registered.
#define MOX_BENCH_CUSTOM_MAIN(...)                                                                                     \
    static int moxBenchMain(__VA_ARGS__);                                                                              \
    static int moxBenchEntry(int argc, char** argv)                                                                    \
    {                                                                                                                  \
        moxRegisterBenchmarksOf(__FILE__);                                                                             \
        return moxBenchMain(argc, argv);                                                                               \
    }                                                                                                                  \
    static const MoxTestRegistration moxTestRegistration(__FILE__, &moxBenchEntry);                                    \
    static int moxBenchMain(__VA_ARGS__)

// True when the shared set-up succeeded; otherwise the run reports `what` as
// its error, so a broken set-up never passes as a fast benchmark.
template <typename Setup>
bool benchSetupReady(const Setup* setup, benchmark::State& state, const char* what)
{
    if (setup && setup->ok)
        return true;
    state.SkipWithError(what);
    return false;
}

// The console table, plus what a main needs afterwards: whether any benchmark
// reported an error (its setup failed or it stopped itself), and each
// benchmark's medians over all repetitions (real time, CPU time, counters).
// Medians come from the runs themselves, never from the aggregate rows that
// follow them (their last one is the coefficient of variation, 0/0 for a
// counter that does not vary).
class MoxBenchReporter : public benchmark::ConsoleReporter {
public:
    // Colour only on a terminal, as the library's own reporter does.
    MoxBenchReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) {
                m_failed.push_back(r.benchmark_name() + ": " + r.error_message);
                continue;
            }
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Iteration)
                m_runs[name].push_back(sampleOf(r));
            else if (r.aggregate_name == "median")
                m_reportedMedian[name] = sampleOf(r);
        }
    }

    bool anyFailed() const { return !m_failed.empty(); }
    const std::vector<std::string>& failures() const { return m_failed; }

    // The median of the repetitions' real times in the benchmark's unit, from
    // the runs when they were reported, else from the median aggregate (with
    // aggregates only); 0 when the benchmark did not run.
    double medianRealTime(const std::string& name) const
    {
        return median(name, [](const Sample& s) { return s.real; });
    }

    // The same for CPU time (the process's, for benchmarks that measure it).
    double medianCpuTime(const std::string& name) const
    {
        return median(name, [](const Sample& s) { return s.cpu; });
    }

    // The same for one of the benchmark's counters; 0 when it has none.
    double medianCounter(const std::string& name, const std::string& counter) const
    {
        return median(name, [&counter](const Sample& s) {
            const auto it = s.counters.find(counter);
            return it == s.counters.end() ? 0.0 : it->second;
        });
    }

    // Median time of `large` over that of `small`; 0 when `small` has none.
    double medianRatio(const std::string& large, const std::string& small) const
    {
        const double base = medianRealTime(small);
        return base > 0 ? medianRealTime(large) / base : 0.0;
    }

private:
    struct Sample {
        double real = 0;
        double cpu = 0;
        std::map<std::string, double> counters;
    };

    static Sample sampleOf(const Run& r)
    {
        Sample s;
        s.real = r.GetAdjustedRealTime();
        s.cpu = r.GetAdjustedCPUTime();
        for (const auto& c : r.counters)
            s.counters[c.first] = c.second.value;
        return s;
    }

    template <typename Get>
    double median(const std::string& name, Get get) const
    {
        const auto it = m_runs.find(name);
        if (it != m_runs.end() && !it->second.empty()) {
            std::vector<double> v;
            for (const Sample& s : it->second)
                v.push_back(get(s));
            std::sort(v.begin(), v.end());
            const size_t n = v.size();
            return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
        }
        const auto m = m_reportedMedian.find(name);
        return m == m_reportedMedian.end() ? 0 : get(m->second);
    }

    std::map<std::string, std::vector<Sample>> m_runs;
    std::map<std::string, Sample> m_reportedMedian;
    std::vector<std::string> m_failed;
};

// Runs the selected benchmarks with `reporter`; non-zero when one reported an
// error, so a smoke run in CTest fails.
inline int moxRunBenchmarks(MoxBenchReporter& reporter)
{
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!reporter.anyFailed())
        return 0;
    for (const std::string& f : reporter.failures())
        std::fprintf(stderr, "benchmark failed: %s\n", f.c_str());
    return 1;
}

// A reporter that prints a benchmark's goals after the usual table, from the
// medians of all repetitions.
class MoxGoalReporter : public MoxBenchReporter {
public:
    explicit MoxGoalReporter(std::function<void(const MoxBenchReporter&)> printGoals)
        : m_printGoals(std::move(printGoals))
    {
    }
    void Finalize() override
    {
        MoxBenchReporter::Finalize();
        m_printGoals(*this);
    }

private:
    std::function<void(const MoxBenchReporter&)> m_printGoals;
};

// A benchmark main without an application object whose goals `printGoals`
// prints after the table.
inline int moxBenchmarkMainWithGoals(int argc, char** argv, std::function<void(const MoxBenchReporter&)> printGoals)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MoxGoalReporter reporter(std::move(printGoals));
    return moxRunBenchmarks(reporter);
}

// glibc raises its mmap and trim thresholds each time a large block is freed,
// so a benchmark's allocations are served by fresh mappings (page faults on
// every iteration) or by the heap depending on which benchmarks ran before it
// in the same process. Fixing the thresholds at the level a long-running
// program's allocator settles at gives every benchmark the same allocator,
// whatever ran first.
inline void moxSettledAllocator()
{
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

// A benchmark main that builds the Qt application object the measured code
// needs (widgets run on the offscreen platform unless one is chosen).
#define MOX_BENCHMARK_MAIN(AppClass)                                                                                   \
    MOX_BENCH_CUSTOM_MAIN(int argc, char** argv)                                                                       \
    {                                                                                                                  \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                                            \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                                                   \
        AppClass app(argc, argv);                                                                                      \
        benchmark::Initialize(&argc, argv);                                                                            \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))                                                        \
            return 1;                                                                                                  \
        MoxBenchReporter reporter;                                                                                     \
        return moxRunBenchmarks(reporter);                                                                             \
    }

// A benchmark main whose benchmarks share one `Setup`, made after the
// application object and published through `slot` while they run. Pool tasks
// are waited for before the setup goes; `afterSetup` runs after it, while the
// application object still exists.
template <class AppClass, class Setup, class Reporter>
int moxBenchmarkMainWithSetup(int argc, char** argv, Setup*& slot, void (*afterSetup)() = nullptr)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    AppClass app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    int rc;
    {
        Setup setup;
        slot = &setup;
        Reporter reporter;
        rc = moxRunBenchmarks(reporter);
        slot = nullptr;
        QThreadPool::globalInstance()->waitForDone();
    }
    if (afterSetup)
        afterSetup();
    return rc;
}
