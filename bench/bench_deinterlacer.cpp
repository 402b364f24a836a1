#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchFrames.h"
#include "RatioCases.h"
#include "engine/FrameDeinterlacer.h"
#include "engine/KernelTableForTests.h"

namespace {

struct DeinterlaceCase {
  FrameLayout layout;
  std::vector<uint8_t> source;
  std::vector<uint8_t> destination;
  DeinterlaceSettings settings;
  CFrameDeinterlacer deinterlacer;
  CCombingDetector detector;
  KernelTable kernels;
};

enum class Call { Frame, Field };

// Level-1 settings (no detector, no merge, no region, no protected area), then `adjust`.
// With a path, the frames run on that path's kernel table instead of the process table.
template <typename Adjust>
void AddDeinterlaceCase(const std::string& name, int width, int height, int bitCount, Call call, Adjust adjust,
                        const KernelPath* path = nullptr, int threads = 1) {
  auto c = std::make_shared<DeinterlaceCase>();
  if (path) {
    c->kernels = BuildKernelTable(path->Features);
    KernelTableTestAccess::Use(c->deinterlacer, c->kernels);
  }
  c->layout = BenchLayout(width, height, bitCount);
  c->source = BenchFrame(c->layout, true);
  c->destination.resize(c->source.size());
  c->settings.ResetToDefaults();
  adjust(c->settings, c->layout);
  if (c->deinterlacer.AllocateProtectedAreaBackup(c->layout.ImageSize) != S_OK) std::abort();
  AddRatioCase(name, c->source.data(), c->destination.data(), c->source.size(), [c, call, threads] {
    int32_t length = 0;
    FrameJob job{c->layout, c->settings, call == Call::Field ? FrameStep::FirstField : FrameStep::Frame,
                 true,      c->source,   c->destination};
    job.Threads = threads;
    const HRESULT hr = c->deinterlacer.Produce(job, c->detector, &length);
    if (hr != S_OK) std::abort();
    benchmark::DoNotOptimize(length);
  });
}

const bool registered = [] {
  auto none = [](DeinterlaceSettings&, const FrameLayout&) {};
  auto merge = [](DeinterlaceSettings& s, const FrameLayout&) { s.MergeFields = 1; };
  AddDeinterlaceCase("interpolate-yuy2-1080", 1920, 1080, 16, Call::Frame, none);
  AddDeinterlaceCase("merge-yuy2-1080", 1920, 1080, 16, Call::Frame, merge);
  AddDeinterlaceCase("field-yuy2-1080", 1920, 1080, 16, Call::Field, none);
  AddDeinterlaceCase("interpolate-rgb24-576", 720, 576, 24, Call::Frame, none);
  // A frame below the slice threshold, at the default thread count: it stays on the caller.
  AddDeinterlaceCase("interpolate-yuy2-64x48", 64, 48, 16, Call::Frame, none, nullptr, 0);
  AddDeinterlaceCase("interpolate-yuy2-64x48-1", 64, 48, 16, Call::Frame, none, nullptr, 1);
  AddRatioLine("one-thread", "interpolate-yuy2-64x48", "interpolate-yuy2-64x48-1", "interpolate-yuy2-64x48");
  // The default thread count against one memcpy of the frame (memory bandwidth, not one
  // core, is then the limit), and the pass-through copy of an unchanged frame the same way.
  auto passed = [](DeinterlaceSettings& s, const FrameLayout&) { s.Enabled = 0; };
  AddDeinterlaceCase("interpolate-yuy2-2160-threads", 3840, 2160, 16, Call::Frame, none, nullptr, 0);
  AddDeinterlaceCase("passthrough-yuy2-2160-threads", 3840, 2160, 16, Call::Frame, passed, nullptr, 0);
  AddDeinterlaceCase("interpolate-yuy2-2160-1", 3840, 2160, 16, Call::Frame, none, nullptr, 1);
  AddRatioLine("one-thread", "interpolate-yuy2-2160-threads", "interpolate-yuy2-2160-1",
               "interpolate-yuy2-2160-threads");
  // Region of interest in the middle and protected area in the top-left corner, each a
  // quarter of the picture, with the level-2 merge.
  AddDeinterlaceCase("roi-protected-yuy2-1080", 1920, 1080, 16, Call::Frame,
                     [](DeinterlaceSettings& s, const FrameLayout& l) {
                       s.MergeFields = 1;
                       s.EnableROI = VARIANT_TRUE;
                       s.ROILeft = l.Width / 4, s.ROIRight = 3 * l.Width / 4;
                       s.ROITop = l.Height / 4, s.ROIBottom = 3 * l.Height / 4;
                       s.EnableProtectedArea = VARIANT_TRUE;
                       s.ProtectedAreaLeft = 0, s.ProtectedAreaRight = l.Width / 2;
                       s.ProtectedAreaTop = 0, s.ProtectedAreaBottom = l.Height / 2;
                     });
  // Each path of the two row kernels (the cases above run the widest this CPU has); a path
  // that adds nothing to the row kernels is left out.
  KernelTable narrower;
  for (const KernelPath& path : KernelPaths()) {
    if (!CpuHasPath(path)) continue;
    const KernelTable table = BuildKernelTable(path.Features);
    if (table.InterpolateRow == narrower.InterpolateRow && table.MergeRow == narrower.MergeRow) continue;
    narrower = table;
    const std::string suffix = std::string("/") + path.Name;
    AddDeinterlaceCase("interpolate-yuy2-1080" + suffix, 1920, 1080, 16, Call::Frame, none, &path);
    AddDeinterlaceCase("merge-yuy2-1080" + suffix, 1920, 1080, 16, Call::Frame, merge, &path);
    AddDeinterlaceCase("interpolate-rgb24-576" + suffix, 720, 576, 24, Call::Frame, none, &path);
  }
  return true;
}();

}  // namespace
