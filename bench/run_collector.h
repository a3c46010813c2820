#pragma once
// The reporter every benchmark program prints through: the usual table, without colours, and what
// each benchmark reached, so that the program can print its ratios against the reference it ran
// in the same process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

class RunCollector : public benchmark::ConsoleReporter {
 public:
  RunCollector() : benchmark::ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (run.run_type == Run::RT_Iteration) {
        auto [found, added] = fastest_.try_emplace(name, seconds);
        if (!added) found->second = std::min(found->second, seconds);
        for (const auto& [counter, value] : run.counters) counters_[counter][name] = value.value;
      } else if (run.aggregate_name == "median") {
        medians_[name] = seconds;
      }
    }
  }

  // The fastest time of one iteration, or the median when only aggregates of repetitions were
  // reported; negative when the benchmark did not run.
  double Seconds(const std::string& name) const {
    if (const auto found = fastest_.find(name); found != fastest_.end()) return found->second;
    if (const auto found = medians_.find(name); found != medians_.end()) return found->second;
    return -1.0;
  }

  // The last value of a counter (such as "fps") for each benchmark that reported it.
  std::map<std::string, double> Counters(const std::string& counter) const {
    const auto found = counters_.find(counter);
    return found == counters_.end() ? std::map<std::string, double>() : found->second;
  }

 private:
  std::map<std::string, double> fastest_;
  std::map<std::string, double> medians_;
  std::map<std::string, std::map<std::string, double>> counters_;
};
