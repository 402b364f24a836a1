/*
 * Times MeasureCombing on smooth and combed synthetic frames in a 16-bit and a 24-bit layout,
 * first with the process's kernels and then with those of the paths this CPU supports. Each case
 * keeps its frame, detector and kernel table in one shared object that the timed lambda holds.
 * Registration is a side effect of initialising a constant, so it is done before main runs.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchFrames.h"
#include "RatioCases.h"
#include "engine/CombingDetector.h"
#include "engine/KernelTableForTests.h"

namespace {

struct DetectCase {
  FrameLayout layout;
  std::vector<uint8_t> frame;
  // Only the paired memcpy writes here; the detector is not given this buffer.
  std::vector<uint8_t> copy;
  CCombingDetector detector;
  KernelTable kernels;
};

// With a path, the measure runs on that path's kernel table instead of the process table.
void AddDetectCase(const std::string& name, int width, int height, int bitCount, bool combed,
                   const KernelPath* path = nullptr) {
  auto c = std::make_shared<DetectCase>();
  if (path) {
    c->kernels = BuildKernelTable(path->Features);
    KernelTableTestAccess::Use(c->detector, c->kernels);
  }
  c->layout = BenchLayout(width, height, bitCount);
  c->frame = BenchFrame(c->layout, combed);
  c->copy.resize(c->frame.size());
  // Capturing the shared pointer keeps the buffers alive after this function returns. For
  // 1920x1080 at 16 bits, the memcpy covers 3840 * 1080 = 4147200 bytes.
  AddRatioCase(name, c->frame.data(), c->copy.data(), c->frame.size(), [c] {
    bool combedResult = c->detector.MeasureCombing(c->frame.data(), c->frame.size(), c->layout, 1.0);
    benchmark::DoNotOptimize(combedResult);
  });
}

const bool registered = [] {
  AddDetectCase("detect-progressive-yuy2-1080", 1920, 1080, 16, false);
  AddDetectCase("detect-combed-yuy2-1080", 1920, 1080, 16, true);
  AddDetectCase("detect-progressive-rgb24-480", 720, 480, 24, false);
  AddDetectCase("detect-combed-rgb24-480", 720, 480, 24, true);
  // Each path of the combing masks; a path that adds nothing to them is left out.
  KernelTable narrower;
  for (const KernelPath& path : KernelPaths()) {
    // Kernels for instructions the CPU lacks would crash when run.
    if (!CpuHasPath(path)) continue;
    const KernelTable table = BuildKernelTable(path.Features);
    // The comparison is with the last table registered, and both masks must be unchanged for a
    // path to be skipped; a change in one is enough to time all four cases.
    if (table.CombMask16 == narrower.CombMask16 && table.CombMask24 == narrower.CombMask24) continue;
    narrower = table;
    const std::string suffix = std::string("/") + path.Name;
    AddDetectCase("detect-progressive-yuy2-1080" + suffix, 1920, 1080, 16, false, &path);
    AddDetectCase("detect-combed-yuy2-1080" + suffix, 1920, 1080, 16, true, &path);
    AddDetectCase("detect-progressive-rgb24-480" + suffix, 720, 480, 24, false, &path);
    AddDetectCase("detect-combed-rgb24-480" + suffix, 720, 480, 24, true, &path);
  }
  return true;
}();

}  // namespace
