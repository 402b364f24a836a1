// Where splitting a frame across the slice runner starts to pay: the interpolation of YUY2
// rows of 7680 bytes (3840 pixels), on the calling thread alone and in 2, 4 and 8 bands with no minimum band
// size, for frames of 16 rows (120 KB) to 2160 (16 MB). kMinSliceBytes is read off these.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchFrames.h"
#include "RatioCases.h"
#include "engine/KernelTable.h"
#include "engine/SliceRunner.h"

namespace {

void AddThresholdCase(int rows, int bands) {
  const FrameLayout l = BenchLayout(3840, rows, 16);
  auto src = std::make_shared<std::vector<uint8_t>>(BenchFrame(l, true));
  auto dst = std::make_shared<std::vector<uint8_t>>(src->size());
  const std::string name = "slice-threshold-" + std::to_string(rows) + "x7680-" + std::to_string(bands);
  AddRatioCase(name, src->data(), dst->data(), src->size(), [src, dst, l, bands] {
    const KernelTable& k = ProcessKernelTable();
    const size_t stride = static_cast<size_t>(l.Stride);
    SliceBand split[CSliceRunner::kMaxBands];
    const int n = SplitBands(l.Height, 2, stride, bands, split, 0);
    CSliceRunner::Process().Run(std::span<const SliceBand>(split, n), [&](const SliceBand& b) {
      for (int32_t i = b.First; i < b.First + b.Count; ++i) {
        const size_t at = static_cast<size_t>(i) * stride;
        if ((i & 1) && i + 1 < l.Height) {
          k.InterpolateRow(dst->data() + at, src->data() + at - stride, src->data() + at + stride, stride);
        } else {
          std::memcpy(dst->data() + at, src->data() + at, stride);
        }
      }
    });
    benchmark::DoNotOptimize(dst->data());
  });
}

// The copy of a passed frame as a stream makes it: each frame new, from a ring of frames
// larger than the caches (as a pipeline's samples come from the reader), so the bytes come
// from memory, not from the cache one thread already copies at its full speed.
void AddStreamCopyCase(int rows, int bands) {
  constexpr size_t kRing = 32;
  const size_t bytes = static_cast<size_t>(rows) * 3840;
  auto src = std::make_shared<std::vector<uint8_t>>(bytes * kRing, uint8_t{7});
  auto dst = std::make_shared<std::vector<uint8_t>>(bytes * kRing);
  auto next = std::make_shared<size_t>(0);
  const std::string name = "slice-stream-" + std::to_string(rows) + "x3840-" + std::to_string(bands);
  AddRatioCase(name, src->data(), dst->data(), bytes, [src, dst, next, rows, bands, bytes] {
    const size_t frame = (*next)++ % kRing;
    const uint8_t* s = src->data() + frame * bytes;
    uint8_t* d = dst->data() + frame * bytes;
    SliceBand split[CSliceRunner::kMaxBands];
    const int n = SplitBands(rows, 1, 3840, bands, split, 0);
    CSliceRunner::Process().Run(std::span<const SliceBand>(split, n), [&](const SliceBand& b) {
      const size_t at = static_cast<size_t>(b.First) * 3840;
      std::memcpy(d + at, s + at, static_cast<size_t>(b.Count) * 3840);
    });
    benchmark::DoNotOptimize(d);
  });
}

const bool registered = [] {
  for (int rows : {540, 1080, 2160}) {
    for (int bands : {1, 2, 4, 8}) AddStreamCopyCase(rows, bands);
    AddRatioLine("one-band", "slice-stream-" + std::to_string(rows) + "x3840-4",
                 "slice-stream-" + std::to_string(rows) + "x3840-1",
                 "slice-stream-" + std::to_string(rows) + "x3840-4");
  }
  for (int rows : {16, 136, 540, 1080, 1620, 2160}) {
    for (int bands : {1, 2, 4, 8}) AddThresholdCase(rows, bands);
    // Where more threads stop paying (kMaxDefaultSliceThreads).
    if (rows == 2160) {
      for (int bands : {6, 12, 15}) AddThresholdCase(rows, bands);
    }
    AddRatioLine("one-band", "slice-threshold-" + std::to_string(rows) + "x7680-4",
                 "slice-threshold-" + std::to_string(rows) + "x7680-1",
                 "slice-threshold-" + std::to_string(rows) + "x7680-4");
  }
  std::printf("slice-cores %u\n", std::thread::hardware_concurrency());
  return true;
}();

}  // namespace
