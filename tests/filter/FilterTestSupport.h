#pragma once
// Graphs of the test source, the deinterlace filter and the test sink, combed test
// frames, and the engine called directly as the reference for what the filter delivers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "TestSink.h"
#include "TestSource.h"
#include "VideoTypes.h"
#include "engine/FrameDeinterlacer.h"
#include "engine/FrameSchedule.h"
#include "filter/DeinterlaceFilter.h"
#include "framework/GraphReconnect.h"
#include "framework/MediaFormat.h"
#include "framework/TEVOOutputPin.h"
#include "framework/TEVOTransformInputPin.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/Allocator.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/MediaSample.h"

namespace filtertest {

// Guard against a hanging test; never a way of letting time pass.
constexpr LONG kGuardMs = 10000;
constexpr REFERENCE_TIME kFrame = 333333;

inline FrameLayout LayoutOf(const AM_MEDIA_TYPE& mt) {
  FrameLayout layout;
  EXPECT_EQ(DeriveFrameLayout(mt, &layout), S_OK);
  return layout;
}

// A picture with strong combing (odd rows far from their neighbours) that differs from
// frame to frame, so every processing path changes bytes.
inline std::vector<BYTE> CombedFrameBytes(const FrameLayout& layout, uint32_t seed) {
  std::vector<BYTE> bytes(static_cast<size_t>(layout.ImageSize));
  uint32_t noise = seed * 2654435761u + 12345u;
  for (int32_t y = 0; y < layout.Height; ++y) {
    for (int32_t x = 0; x < layout.Stride; ++x) {
      noise = noise * 1103515245u + 12345u;
      int v = (x * 3 + y * 5 + static_cast<int>(seed) * 7 + static_cast<int>((noise >> 16) & 0x0F)) & 0x7F;
      if (y & 1) v += 0x80;
      bytes[static_cast<size_t>(y) * layout.Stride + x] = static_cast<BYTE>(v);
    }
  }
  return bytes;
}

// `count` frames of `type`, back to back from `base`.
inline std::vector<TestFrame> CombedFrames(const CMediaType& type, int count, REFERENCE_TIME base = 0,
                                           REFERENCE_TIME duration = kFrame) {
  const FrameLayout layout = LayoutOf(type);
  std::vector<TestFrame> frames;
  for (int i = 0; i < count; ++i) {
    TestFrame f;
    f.bytes = CombedFrameBytes(layout, static_cast<uint32_t>(i + 1));
    f.start = base + i * duration;
    f.stop = f.start + duration;
    frames.push_back(std::move(f));
  }
  return frames;
}

// The number the filter gives a sample starting at `start` in a segment at `segmentStart`
// when no seek applies.
inline int32_t PlainFrameNumber(REFERENCE_TIME start, REFERENCE_TIME segmentStart = 0) {
  FrameCounter counter;
  UpdateFrameNumber(counter, true, start, segmentStart, false);
  return counter.m_lCurrentFrame;
}

// A stream whose length is known in frames, for the reference schedule.
class FixedDuration final : public IStreamDurationSource {
 public:
  explicit FixedDuration(int64_t frames) : m_frames(frames) {}
  bool StreamDurationInFrames(int64_t* frames) override {
    *frames = m_frames;
    return true;
  }

 private:
  int64_t m_frames;
};

// The engine as the filter drives it over one stream: the same layout, the same detector
// hold and palette, the same protected-area backup.
class EngineModel {
 public:
  EngineModel(const CMediaType& input, bool outputConnected, int64_t outputAvgTimePerFrame) {
    m_layout = LayoutOf(input);
    m_detector.ResetAutoHold(outputConnected, outputAvgTimePerFrame);
    if (input.subtype == MEDIASUBTYPE_RGB8) {
      const PaletteView palette = FindPalette(input);
      m_detector.SetPalette(palette.entries, palette.available);
    }
    EXPECT_EQ(m_deinterlacer.AllocateProtectedAreaBackup(m_layout.ImageSize), S_OK);
  }

  const FrameLayout& Layout() const { return m_layout; }

  std::vector<BYTE> Frame(const std::vector<BYTE>& source, const DeinterlaceSettings& settings, int32_t frameNumber,
                          IStreamDurationSource* duration = nullptr) {
    FrameCounter counter;
    counter.m_lCurrentFrame = frameNumber;
    const bool scheduled = IsFrameScheduled(counter, settings, duration);
    std::vector<BYTE> out(static_cast<size_t>(m_layout.ImageSize));
    int32_t length = 0;
    EXPECT_EQ(m_deinterlacer.ProcessFrame(source.data(), source.size(), out.data(), out.size(), m_layout, settings,
                                          scheduled, m_detector, &length),
              S_OK);
    out.resize(static_cast<size_t>(length));
    return out;
  }

  std::vector<BYTE> Field(const std::vector<BYTE>& source, const DeinterlaceSettings& settings, bool keepEven) {
    std::vector<BYTE> out(static_cast<size_t>(m_layout.ImageSize));
    int32_t length = 0;
    EXPECT_EQ(m_deinterlacer.ProcessFieldFrame(source.data(), source.size(), out.data(), out.size(), m_layout, settings,
                                               keepEven, m_detector, &length),
              S_OK);
    out.resize(static_cast<size_t>(length));
    return out;
  }

 private:
  FrameLayout m_layout;
  CFrameDeinterlacer m_deinterlacer;
  CCombingDetector m_detector;
};

struct GraphEvent {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

// A free-standing sample over bytes the caller keeps alive.
inline ComPtr<CMediaSample> MakeSample(std::vector<BYTE>& bytes) {
  HRESULT hr = S_OK;
  ComPtr<CMediaSample> sample(new CMediaSample("test sample", nullptr, &hr, bytes.data(),
                                               static_cast<LONG>(bytes.size())));
  return sample;
}

// A graph source -> filter -> sink, created per test and torn down with a check that no
// object of the module is left alive.
class FilterGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_baseline = ActiveObjectCount();
    ASSERT_EQ(CreateFilterGraph(graph.GetAddressOf()), S_OK);
    ASSERT_EQ(graph.As(&control), S_OK);
    ASSERT_EQ(graph.As(&events), S_OK);
    sink = ComPtr<CTestSink>(new CTestSink());
  }

  void TearDown() override {
    if (control) {
      EXPECT_TRUE(SUCCEEDED(control->Stop()));
    }
    events.Reset();
    control.Reset();
    graph.Reset();
    source.Reset();
    filter.Reset();
    extra.Reset();
    sink.Reset();
    EXPECT_EQ(ActiveObjectCount(), m_baseline);
  }

  // A new filter of the deinterlace class (or of a derived test class).
  template <class T = CDeinterlaceFilter>
  static ComPtr<T> NewFilter() {
    HRESULT hr = S_OK;
    ComPtr<T> f(new T(nullptr, &hr));
    EXPECT_EQ(hr, S_OK);
    return f;
  }

  // Source offering `type`, the filter (a default one unless given) and the sink, all in
  // the graph, nothing connected.
  void AddFilters(const CMediaType& type, ComPtr<CDeinterlaceFilter> f = nullptr) {
    source = ComPtr<CTestSource>(new CTestSource(type));
    filter = f ? f : NewFilter();
    ASSERT_EQ(graph->AddFilter(source.Get(), u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(filter.Get(), u"Deinterlace"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.Get(), u"Sink"), S_OK);
  }

  HRESULT ConnectInput() { return graph->ConnectDirect(source->OutputPin(), FilterIn(), nullptr); }
  HRESULT ConnectOutput() { return graph->ConnectDirect(FilterOut(), sink->InputPin(), nullptr); }

  // The whole chain, connected.
  void Build(const CMediaType& type, ComPtr<CDeinterlaceFilter> f = nullptr) {
    AddFilters(type, f);
    ASSERT_EQ(ConnectInput(), S_OK);
    ASSERT_EQ(ConnectOutput(), S_OK);
  }

  // Runs the graph until the source's run has ended.
  void RunToStreamEnd() {
    const HRESULT hr = control->Run();
    ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
    ASSERT_TRUE(source->WaitForStreamEnd(kGuardMs));
  }

  // Runs the graph with the source's thread held back, so that the test itself can act as
  // the upstream streaming thread through Feed.
  void RunHeld() {
    source->HoldDelivery();
    const HRESULT hr = control->Run();
    ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
  }
  HRESULT Feed(IMediaSample* sample) { return static_cast<IMemInputPin*>(filter->InputPin())->Receive(sample); }
  // A frame fed with its times, as the upstream streaming thread would.
  HRESULT FeedFrame(TestFrame& frame) {
    ComPtr<CMediaSample> sample = MakeSample(frame.bytes);
    sample->SetTime(&frame.start, &frame.stop);
    return Feed(sample.Get());
  }

  std::vector<GraphEvent> DrainEvents() {
    std::vector<GraphEvent> got;
    GraphEvent e{};
    while (events->GetEvent(&e.code, &e.param1, &e.param2, 0) == S_OK) got.push_back(e);
    return got;
  }
  static int CountEvents(const std::vector<GraphEvent>& list, LONG code) {
    int n = 0;
    for (const GraphEvent& e : list) n += e.code == code ? 1 : 0;
    return n;
  }

  CTEVOTransformInputPin* FilterIn() { return static_cast<CTEVOTransformInputPin*>(filter->GetPin(0)); }
  CTEVODynamicOutputPin* FilterOut() { return static_cast<CTEVODynamicOutputPin*>(filter->GetPin(1)); }
  DeinterlaceSettings Settings() { return filter->Settings().Snapshot(); }
  template <class F>
  void ChangeSettings(F&& f) {
    filter->Settings().Update([&](DeinterlaceSettings& s) { f(s); });
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<CTestSource> source;
  ComPtr<CDeinterlaceFilter> filter;
  ComPtr<IBaseFilter> extra;  // a further filter some tests add
  ComPtr<CTestSink> sink;

 private:
  LONG m_baseline = 0;
};

}  // namespace filtertest
