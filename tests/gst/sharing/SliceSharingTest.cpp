// Two filters, each in a graph of its own, and the element, all in one process and so on its
// one slice runner, with their settings changed from another thread while frames stream:
// the threads working on bands never exceed the runner's limit, and every host delivers
// every frame.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/SliceRunner.h"
#include "filter/FilterTestSupport.h"
#include "platform/win32/SystemServices.h"

// After the platform's headers: GLib's TRUE and FALSE are macros, the platform's constants.
#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include "TmvDeinterlace.h"

namespace {

using namespace filtertest;

constexpr int kWidth = 320, kHeight = 240, kFrames = 60, kLimit = 3;
constexpr DWORD kGuard = 60000;  // a hang fails the test long before CTest's timeout

// A graph of the test source, a filter and the test sink, connected.
struct FilterGraph {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<CTestSource> source;
  ComPtr<CDeinterlaceFilter> filter;
  ComPtr<CTestSink> sink;

  void Build(const CMediaType& type, const std::vector<TestFrame>& frames) {
    ASSERT_EQ(CreateFilterGraph(graph.GetAddressOf()), S_OK);
    ASSERT_EQ(graph.As(&control), S_OK);
    HRESULT hr = S_OK;
    source = ComPtr<CTestSource>(new CTestSource(type));
    filter = ComPtr<CDeinterlaceFilter>(new CDeinterlaceFilter(nullptr, &hr));
    ASSERT_EQ(hr, S_OK);
    sink = ComPtr<CTestSink>(new CTestSink());
    ASSERT_EQ(graph->AddFilter(source.Get(), u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(filter.Get(), u"Deinterlace"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.Get(), u"Sink"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), filter->GetPin(0), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(filter->GetPin(1), sink->InputPin(), nullptr), S_OK);
    source->SetFrames(frames);
    source->HoldDelivery();
    ASSERT_TRUE(SUCCEEDED(control->Run()));
  }
  void TearDown() {
    if (control) EXPECT_TRUE(SUCCEEDED(control->Stop()));
    control.Reset();
    graph.Reset();
    source.Reset();
    filter.Reset();
    sink.Reset();
  }
};

// The runner's settings as the test needs them, put back afterwards.
class RunnerSettings {
 public:
  RunnerSettings() : m_cbMin(CSliceRunner::Process().MinFrameBytes()), m_lLimit(CSliceRunner::Process().Limit()) {
    // Every frame split, however small; the filters take the limit from the platform.
    CSliceRunner::Process().SetMinFrameBytes(0);
    TmvSetSliceThreads(kLimit);
  }
  ~RunnerSettings() {
    TmvSetSliceThreads(0);
    CSliceRunner::Process().SetMinFrameBytes(m_cbMin);
    CSliceRunner::Process().SetLimit(m_lLimit);
  }

 private:
  size_t m_cbMin;
  int m_lLimit;
};

TEST(SliceSharingTest, TwoFiltersAndTheElementStayWithinTheRunnersLimitWhileSettingsChange) {
  if (std::getenv("TMV_THREADS")) GTEST_SKIP() << "TMV_THREADS sets the limit this test sets";
  gst_init(nullptr, nullptr);
  ASSERT_TRUE(gst_element_register(nullptr, "tmvdeinterlace", GST_RANK_NONE, GST_TYPE_TMV_DEINTERLACE));
  RunnerSettings runnerSettings;
  CSliceRunner& runner = CSliceRunner::Process();

  const CMediaType type = MakeVideoType(MEDIASUBTYPE_YUY2, kWidth, kHeight, 16);
  const std::vector<TestFrame> frames = CombedFrames(type, kFrames);
  FilterGraph graphs[2];
  for (FilterGraph& g : graphs) {
    g.Build(type, frames);
    if (HasFatalFailure()) return;
  }
  GstHarness* h = gst_harness_new("tmvdeinterlace");
  ASSERT_NE(h, nullptr);
  g_object_set(h->element, "n-threads", static_cast<guint>(kLimit), nullptr);
  gst_harness_set_src_caps_str(h, ("video/x-raw,format=YUY2,width=" + std::to_string(kWidth) +
                                   ",height=" + std::to_string(kHeight) +
                                   ",framerate=25/1,interlace-mode=interleaved,field-order=top-field-first")
                                      .c_str());
  runner.ResetPeakWorking();

  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (unsigned i = 0; !done.load(); ++i) {
      for (FilterGraph& g : graphs) {
        g.filter->Settings().Update([&](DeinterlaceSettings& s) {
          s.MergeFields = i & 1;
          s.Even = (i >> 1) & 1;
          s.AutoDeinterlace = (i >> 2) & 1;
        });
      }
      g_object_set(h->element, "merge-fields", static_cast<gboolean>(i & 1), "even",
                   static_cast<gboolean>((i >> 1) & 1), nullptr);
      std::this_thread::yield();
    }
  });
  std::atomic<int> elementFrames{0};
  std::thread element([&] {
    const size_t bytes = static_cast<size_t>(kWidth) * 2 * kHeight;
    for (int i = 0; i < kFrames; ++i) {
      GstBuffer* in = gst_buffer_new_allocate(nullptr, bytes, nullptr);
      gst_buffer_fill(in, 0, frames[static_cast<size_t>(i)].bytes.data(), bytes);
      GST_BUFFER_PTS(in) = gst_util_uint64_scale(static_cast<guint64>(i), GST_SECOND, 25);
      GST_BUFFER_DURATION(in) = GST_SECOND / 25;
      if (gst_harness_push(h, in) != GST_FLOW_OK) return;
      while (GstBuffer* out = gst_harness_try_pull(h)) {
        elementFrames.fetch_add(1);
        gst_buffer_unref(out);
      }
    }
  });
  for (FilterGraph& g : graphs) g.source->ReleaseDelivery();

  element.join();
  for (FilterGraph& g : graphs) {
    EXPECT_TRUE(g.source->WaitForStreamEnd(kGuard));
    EXPECT_TRUE(g.sink->WaitForEndOfStream(kGuard));
  }
  done = true;
  changer.join();

  EXPECT_EQ(elementFrames.load(), kFrames);
  for (FilterGraph& g : graphs) EXPECT_EQ(g.sink->SampleCount(), static_cast<size_t>(kFrames));
  EXPECT_EQ(runner.Limit(), kLimit);
  EXPECT_LE(runner.PeakWorking(), kLimit);
  EXPECT_GE(runner.PeakWorking(), 2) << "no frame was split across threads";
  gst_harness_teardown(h);
  for (FilterGraph& g : graphs) g.TearDown();
}

}  // namespace
