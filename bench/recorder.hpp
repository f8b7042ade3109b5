#pragma once
// Runs a benchmark program's benchmarks with the console's report and keeps each one's
// adjusted real time (in its own unit) by name, for the program's closing comparisons.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

using Times = std::map<std::string, double>;

inline Times run_benchmarks(int& argc, char** argv) {
    class Recorder : public benchmark::ConsoleReporter {
    public:
        Times times;
        void ReportRuns(const std::vector<Run>& runs) override {
            for (const auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
            ConsoleReporter::ReportRuns(runs);
        }
    };
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    return std::move(recorder.times);
}

}  // namespace bench
