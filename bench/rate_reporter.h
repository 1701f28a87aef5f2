// The console report of a benchmark run, keeping each benchmark's items per
// second by name for the ratios a program prints after it.
#pragma once

#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <vector>

namespace pellucine::bench {

class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("items_per_second");
            if (it == run.counters.end()) continue;
            if (run.run_type != Run::RT_Aggregate)
                rates_.try_emplace(run.run_name.str(), it->second.value);
            else if (run.aggregate_name == "median")
                medians_[run.run_name.str()] = it->second.value;
        }
    }

    // With repetitions the median stands for a benchmark, else its one run;
    // 0 for one that did not run.
    double rate(const std::string& name) const {
        if (const auto it = medians_.find(name); it != medians_.end()) return it->second;
        const auto it = rates_.find(name);
        return it == rates_.end() ? 0.0 : it->second;
    }

    // Every benchmark that ran, by name.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& [name, ignored] : rates_) all.push_back(name);
        return all;
    }

private:
    std::map<std::string, double> rates_, medians_;
};

}  // namespace pellucine::bench
