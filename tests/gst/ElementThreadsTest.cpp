// n-threads: how many threads one frame's work is split across. The workers are started on
// first need and stay for the life of the process, so the process's thread count says how
// many a frame has used; the bytes never depend on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "GstTestSupport.h"
#include "ThreadCount.h"
#include "engine/SliceRunner.h"

namespace {

using namespace gsttest;

// Over the runner's minimum of work (rows of 4096 bytes), so the frame is split.
constexpr int kWidth = 2048, kHeight = 2112;
static_assert(size_t{kWidth} * 2 * kHeight > kSliceFrameBytes);

TEST(ElementThreadsTest, NThreadsIsZeroUnlessSet) {
  GstHarness* h = NewHarness({});
  guint threads = 99;
  g_object_get(h->element, "n-threads", &threads, nullptr);
  EXPECT_EQ(threads, 0u);
  g_object_set(h->element, "n-threads", 5u, nullptr);
  g_object_get(h->element, "n-threads", &threads, nullptr);
  EXPECT_EQ(threads, 5u);
  gst_harness_teardown(h);
}

// Frames of the clip through a new element, with TMV_THREADS as given ("" unset).
std::vector<Frame> RunWith(const std::string& caps, const std::vector<Frame>& clip, const std::string& nThreads,
                           const std::string& environment) {
  if (environment.empty()) {
    ::unsetenv("TMV_THREADS");
  } else {
    ::setenv("TMV_THREADS", environment.c_str(), 1);
  }
  GstHarness* h = NewHarness({{"n-threads", nThreads}});
  std::vector<GstBuffer*> out = RunFrames(h, caps, clip);
  std::vector<Frame> frames;
  for (GstBuffer* b : out) frames.push_back(PackedRows(caps, b));
  UnrefAll(out);
  gst_harness_teardown(h);
  ::unsetenv("TMV_THREADS");
  return frames;
}

TEST(ElementThreadsTest, AFrameIsSplitAcrossNThreadsWithTheSameBytes) {
  const ClipFormat& yuy2 = FormatNamed("YUY2");
  const std::string caps = InterlacedCaps(yuy2, kWidth, kHeight, "tff");
  const std::vector<Frame> clip = MakeClip(yuy2, kWidth, kHeight, 2, ClipKind::Combed);
  // The streaming thread alone; whatever GStreamer starts on first use is then running.
  const std::vector<Frame> single = RunWith(caps, clip, "1", "");
  ASSERT_EQ(single.size(), clip.size());
  const int base = ThreadCount();
  const int defaultThreads = DefaultSliceThreads(static_cast<int>(g_get_num_processors()));
  struct Case {
    const char* nThreads;
    const char* environment;
    int workers;  // the workers the process has after the run
  };
  // In this order: the pool only grows.
  const Case cases[] = {
      {"4", "1", 0},                                // the environment wins
      {"1", "", 0},                                 // no worker
      {"3", "", 2},                                 // the streaming thread and two workers
      {"0", "", std::max(2, defaultThreads - 1)},   // the default: the cores, capped
      {"0", "2", std::max(2, defaultThreads - 1)},  // fewer bands than workers
  };
  for (const Case& c : cases) {
    const std::vector<Frame> frames = RunWith(caps, clip, c.nThreads, c.environment);
    EXPECT_EQ(frames, single) << "n-threads " << c.nThreads << ", TMV_THREADS \"" << c.environment << "\"";
    EXPECT_EQ(ThreadCountOnceItIs(base + c.workers), base + c.workers)
        << "n-threads " << c.nThreads << ", TMV_THREADS \"" << c.environment << "\"";
  }
}

}  // namespace
