// The motion-adaptive method on one thread, against one memcpy of the frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchFrames.h"
#include "RatioCases.h"
#include "engine/FrameDeinterlacer.h"

namespace {

struct AdaptiveCase {
  FrameLayout layout;
  std::vector<uint8_t> previous, source, next, destination;
  DeinterlaceSettings settings;
  CFrameDeinterlacer deinterlacer;
  CCombingDetector detector;
};

// Three frames that differ everywhere (every pixel takes the whole method, the worst case),
// or, `still`, the same frame three times (every pixel is found still).
void AddAdaptiveCase(const std::string& name, int width, int height, int bitCount, FrameStep step, bool still = false) {
  auto c = std::make_shared<AdaptiveCase>();
  c->layout = BenchLayout(width, height, bitCount);
  c->source = BenchFrame(c->layout, true);
  c->previous = still ? c->source : BenchFrame(c->layout, false);
  c->next = c->source;
  for (size_t k = 0; k < c->next.size() && !still; k += 7) c->next[k] ^= 0x40;
  c->destination.resize(c->source.size());
  c->settings.ResetToDefaults();
  if (c->deinterlacer.AllocateProtectedAreaBackup(c->layout.ImageSize) != S_OK) std::abort();
  AddRatioCase(name, c->source.data(), c->destination.data(), c->source.size(), [c, step] {
    int32_t length = 0;
    FrameJob job{c->layout, c->settings, step, true, c->source, c->destination};
    job.Threads = 1;
    job.Method = DeinterlaceMethod::Adaptive;
    job.Previous = c->previous;
    job.Next = c->next;
    if (c->deinterlacer.Produce(job, c->detector, &length) != S_OK) std::abort();
    benchmark::DoNotOptimize(length);
  });
}

const bool registered = [] {
  AddAdaptiveCase("adaptive-yuy2-1080", 1920, 1080, 16, FrameStep::Frame);
  AddAdaptiveCase("adaptive-field-yuy2-1080", 1920, 1080, 16, FrameStep::SecondField);
  AddAdaptiveCase("adaptive-rgb24-576", 720, 576, 24, FrameStep::Frame);
  AddAdaptiveCase("adaptive-still-yuy2-1080", 1920, 1080, 16, FrameStep::Frame, true);
  return true;
}();

}  // namespace
