// What the benchmarks share: the processor's name, as the ratios differ
// from one processor to another, and a console reporter that hands each
// run's time to the benchmark's own tables.
#pragma once

#include <benchmark/benchmark.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

// The processor as /proc/cpuinfo names it, with its family and model
// numbers (a virtual machine may give only a generic name).
inline std::string processor() {
    std::ifstream info("/proc/cpuinfo");
    std::string line, name = "unknown processor", family = "?", model = "?";
    auto value = [](const std::string& l) { return l.substr(l.find(':') + 2); };
    bool haveName = false, haveFamily = false, haveModel = false;
    while (std::getline(info, line) && !(haveName && haveFamily && haveModel)) {
        if (!haveName && line.rfind("model name", 0) == 0)
            name = value(line), haveName = true;
        else if (!haveFamily && line.rfind("cpu family", 0) == 0)
            family = value(line), haveFamily = true;
        else if (!haveModel && line.rfind("model\t", 0) == 0)
            model = value(line), haveModel = true;
    }
    return name + " (family " + family + ", model " + model + ")";
}

// Prints as the console reporter does (colours only on a terminal, so that
// the figures can be piped) and passes on each run's seconds per
// iteration: of a repeated run, the median.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    using Keep = std::function<void(const Run& run, double seconds)>;
    explicit MedianReporter(Keep keep)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), keep_(std::move(keep)) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            double seconds = run.real_accumulated_time / double(run.iterations);
            if (run.run_type == Run::RT_Aggregate)
                seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            keep_(run, seconds);
        }
    }

private:
    Keep keep_;
};

// Runs the benchmarks the command line selects, each run's time passed to
// `keep`; false where the command line holds what the library does not know.
inline bool runBenchmarks(int& argc, char** argv, MedianReporter::Keep keep) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    MedianReporter reporter(std::move(keep));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}
