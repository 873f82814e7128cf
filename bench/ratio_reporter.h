// The benchmarks' reporter: Google Benchmark's console table, then the
// ratios of chosen runs' real times, all from the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

// "label = numerator's time / denominator's time", runs named as Google
// Benchmark names them ("BM_Function/arg:1").
struct Ratio {
    std::string label;
    std::string numerator, denominator;
    int decimals;
};

struct RatioReporter : benchmark::ConsoleReporter {
    std::vector<Ratio> ratios;
    std::map<std::string, double> seconds;   // each run's real time, by name

    explicit RatioReporter(std::vector<Ratio> wanted) : ratios(std::move(wanted)) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration)
                seconds[run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedRealTime();
    }

    // A ratio whose runs did not both run (filtered out, say) is left out.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const Ratio &ratio : ratios)
            if (seconds.count(ratio.numerator) && seconds.count(ratio.denominator))
                std::printf("%s = %.*f\n", ratio.label.c_str(), ratio.decimals,
                            seconds[ratio.numerator] / seconds[ratio.denominator]);
    }
};
