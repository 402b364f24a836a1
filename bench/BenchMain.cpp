/*
 * Runs the registered benchmarks, then prints how their times compare. AddRatioCase registers a
 * case together with a memcpy of the same number of bytes, RecordingReporter keeps the times by
 * name, and main looks them up after the run. Registration must come before
 * RunSpecifiedBenchmarks. A name without a recorded time, for instance one excluded by a filter,
 * gets no ratio line.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RatioCases.h"

namespace {

// A static inside a function is built on first use, so cases can be added during static
// initialisation whatever the order of the source files.
std::vector<std::string>& CaseNames() {
  static std::vector<std::string> names;
  return names;
}

struct RatioLine {
  std::string kind, name, baseline, measured;
};

std::vector<RatioLine>& RatioLines() {
  static std::vector<RatioLine> lines;
  return lines;
}

// Console output as usual, plus the time per iteration of every run by name.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Means and other aggregates are passed over, as are failed runs. When a name is repeated,
      // its last time stays.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

// The lambdas copy the pointers and not the buffers, so src and dst must stay valid until the
// benchmarks have run.
void AddRatioCase(const std::string& name, const void* src, void* dst, size_t bytes, std::function<void()> run) {
  CaseNames().push_back(name);
  benchmark::RegisterBenchmark(("memcpy/" + name).c_str(), [=](benchmark::State& state) {
    for (auto _ : state) {
      std::memcpy(dst, src, bytes);
      // Together with ClobberMemory this keeps the compiler from dropping a copy whose result
      // nobody reads.
      benchmark::DoNotOptimize(dst);
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  });
  benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
    for (auto _ : state) {
      run();
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  });
}

void AddRatioLine(const std::string& kind, const std::string& name, const std::string& baseline,
                  const std::string& measured) {
  RatioLines().push_back({kind, name, baseline, measured});
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The console reporter may leave a colour reset pending on the last line.
  std::fflush(stdout);
  std::printf("\n");
  for (const std::string& name : CaseNames()) {
    auto c = reporter.times.find(name);
    auto m = reporter.times.find("memcpy/" + name);
    // Memcpy time over case time: 2 ns against 8 ns prints 0.250, and 1 means as fast as memcpy. A
    // time of zero is skipped to avoid dividing by it.
    if (c != reporter.times.end() && m != reporter.times.end() && c->second > 0)
      std::printf("ratio-to-memcpy %s %.3f\n", name.c_str(), m->second / c->second);
  }
  for (const RatioLine& line : RatioLines()) {
    auto b = reporter.times.find(line.baseline);
    auto m = reporter.times.find(line.measured);
    // Baseline time over measured time: 30 ns against 10 ns prints 3.000, so a larger number means
    // a faster measured run.
    if (b != reporter.times.end() && m != reporter.times.end() && m->second > 0)
      std::printf("ratio-to-%s %s %.3f\n", line.kind.c_str(), line.name.c_str(), b->second / m->second);
  }
  return 0;
}
