#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchFrames.h"
#include "RatioCases.h"
#include "engine/CombingDetector.h"

namespace {

struct DetectCase {
  FrameLayout layout;
  std::vector<uint8_t> frame;
  std::vector<uint8_t> copy;
  CCombingDetector detector;
};

void AddDetectCase(const std::string& name, int width, int height, int bitCount, bool combed) {
  auto c = std::make_shared<DetectCase>();
  c->layout = BenchLayout(width, height, bitCount);
  c->frame = BenchFrame(c->layout, combed);
  c->copy.resize(c->frame.size());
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
  return true;
}();

}  // namespace
