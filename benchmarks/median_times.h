//===- median_times.h - Real times of the runs by name ----------*- C++ -*-===//
//
// A console reporter that also keeps the real time of every benchmark: the
// median of its repetitions where there are several.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_BENCHMARKS_MEDIAN_TIMES_H
#define TRELK_BENCHMARKS_MEDIAN_TIMES_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace trelk {

class MedianTimesReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run &R : Runs) {
      if (R.error_occurred)
        continue;
      if (R.run_type == Run::RT_Aggregate && R.aggregate_name == "median")
        Medians[R.run_name.str()] = R.GetAdjustedRealTime();
      else if (R.run_type == Run::RT_Iteration)
        Times[R.run_name.str()] = R.GetAdjustedRealTime();
    }
  }

  /// The real time of the benchmark \p Name; 0 when it did not run.
  double time(const std::string &Name) const {
    auto Median = Medians.find(Name);
    if (Median != Medians.end())
      return Median->second;
    auto Time = Times.find(Name);
    return Time == Times.end() ? 0 : Time->second;
  }

  /// \p Numerator / \p Denominator of their times; 0 when either is missing.
  double ratio(const std::string &Numerator,
               const std::string &Denominator) const {
    double Over = time(Denominator);
    return Over > 0 ? time(Numerator) / Over : 0;
  }

private:
  std::map<std::string, double> Times, Medians;
};

} // namespace trelk

#endif // TRELK_BENCHMARKS_MEDIAN_TIMES_H
