// DoubleFrameRate put through the control interface on a running graph: the output is
// reconnected with the new frame time, the graph runs again and the frames follow the
// new rate, also when the streaming thread is inside the filter at the time of the put.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "FilterTestSupport.h"
#include "control/ITMVDeinterlace.h"

namespace filtertest {
namespace {

constexpr int64_t kInputFrameTime = 333667;  // the type's AvgTimePerFrame
constexpr int64_t kFieldTime = kInputFrameTime / 2;

ComPtr<ITMVDeinterlace> ControlOf(CDeinterlaceFilter* filter) {
  ComPtr<ITMVDeinterlace> control;
  EXPECT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter), &control), S_OK);
  return control;
}

// The samples of the sink's latest run: those after the last segment it was told of (the
// source announces one at the start of every run).
std::vector<TestSinkSample> LatestRunSamples(const CTestSink& sink) {
  const std::vector<SinkEventKind> events = sink.Events();
  const std::vector<TestSinkSample> samples = sink.Samples();
  size_t seen = 0, from = 0;
  for (SinkEventKind e : events) {
    if (e == SinkEventKind::Sample) ++seen;
    if (e == SinkEventKind::Segment) from = seen;
  }
  EXPECT_EQ(seen, samples.size());
  return {samples.begin() + static_cast<std::ptrdiff_t>(std::min(from, samples.size())), samples.end()};
}

// A put that does not return within the guard time has deadlocked; the program cannot
// go on after that, so it ends with the reason.
HRESULT CallGuarded(const char* what, std::function<HRESULT()> call) {
  std::packaged_task<HRESULT()> task(std::move(call));
  std::future<HRESULT> result = task.get_future();
  std::thread caller(std::move(task));
  if (result.wait_for(std::chrono::milliseconds(kGuardMs)) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return: deadlock\n", what);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }
  caller.join();
  return result.get();
}

using ControlDoubleRateTest = FilterGraphTest;

TEST_F(ControlDoubleRateTest, PutOnARunningGraphReconnectsWithTheHalvedFrameTimeAndBackAgain) {
  const CMediaType type = MakeVideoType(MEDIASUBTYPE_YUY2, 32, 8, 16);
  ASSERT_EQ(AvgTimePerFrameOf(type), kInputFrameTime);
  constexpr int kFrames = 12;
  const std::vector<TestFrame> frames = CombedFrames(type, kFrames);
  Build(type);
  source->SetFrames(frames);
  ComPtr<ITMVDeinterlace> deint = ControlOf(filter.Get());
  ASSERT_TRUE(deint);
  ASSERT_EQ(deint->put_AutoDeinterlace(VARIANT_FALSE), S_OK);
  ASSERT_EQ(deint->put_StartWithEvenFrame(VARIANT_TRUE), S_OK);
  RunToStreamEnd();
  ASSERT_EQ(sink->SampleCount(), static_cast<size_t>(kFrames));

  // The same value again: nothing to do, the graph is not touched.
  const int runs = source->RunCount();
  EXPECT_EQ(deint->put_DoubleFrameRate(VARIANT_FALSE), S_OK);
  EXPECT_EQ(source->RunCount(), runs);

  ASSERT_EQ(deint->put_DoubleFrameRate(VARIANT_TRUE), S_OK);
  EXPECT_EQ(source->RunCount(), runs + 1) << "stopped and run again";
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(kGuardMs, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  VARIANT_BOOL stored = 0;
  EXPECT_EQ(deint->get_DoubleFrameRate(&stored), S_OK);
  EXPECT_EQ(stored, VARIANT_TRUE);
  CMediaType out, atSink, in;
  ASSERT_EQ(filter->ConnectionMediaType(DeinterlacePin::Output, &out), S_OK);
  EXPECT_EQ(AvgTimePerFrameOf(out), kFieldTime);
  ASSERT_EQ(sink->InputPin()->ConnectionMediaType(&atSink), S_OK);
  EXPECT_TRUE(atSink == out);
  ASSERT_EQ(filter->ConnectionMediaType(DeinterlacePin::Input, &in), S_OK);
  EXPECT_TRUE(in == type) << "the input connection keeps its own type";
  EXPECT_EQ(filter->FieldTimeShift(), kFieldTime);

  // The rerun: two field frames per input, the second shifted by the field time.
  ASSERT_TRUE(source->WaitForStreamEnd(kGuardMs));
  const DeinterlaceSettings settings = Settings();
  EngineModel model(type, true, kFieldTime);
  std::vector<TestSinkSample> got = LatestRunSamples(*sink);
  ASSERT_EQ(got.size(), 2u * kFrames);
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(testing::Message() << "input frame " << i);
    const TestSinkSample& first = got[2 * i];
    const TestSinkSample& second = got[2 * i + 1];
    EXPECT_EQ(first.start, frames[i].start);
    EXPECT_EQ(first.stop, frames[i].stop);
    EXPECT_EQ(second.start, frames[i].start + kFieldTime);
    EXPECT_EQ(second.stop, frames[i].stop + kFieldTime);
    EXPECT_EQ(first.bytes, model.Field(frames[i].bytes, settings, true)) << "even field first";
    EXPECT_EQ(second.bytes, model.Field(frames[i].bytes, settings, false));
    EXPECT_NE(first.bytes, second.bytes);
  }

  // Back to single rate.
  ASSERT_EQ(deint->put_DoubleFrameRate(VARIANT_FALSE), S_OK);
  EXPECT_EQ(source->RunCount(), runs + 2);
  EXPECT_EQ(control->GetState(kGuardMs, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  ASSERT_EQ(filter->ConnectionMediaType(DeinterlacePin::Output, &out), S_OK);
  EXPECT_EQ(AvgTimePerFrameOf(out), kInputFrameTime);
  CMediaType atSinkAgain;  // the pin fills a type it is given without freeing what it held
  ASSERT_EQ(sink->InputPin()->ConnectionMediaType(&atSinkAgain), S_OK);
  EXPECT_EQ(AvgTimePerFrameOf(atSinkAgain), kInputFrameTime);
  ASSERT_TRUE(source->WaitForStreamEnd(kGuardMs));
  EngineModel single(type, true, kInputFrameTime);
  got = LatestRunSamples(*sink);
  ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(testing::Message() << "input frame " << i);
    EXPECT_EQ(got[i].start, frames[i].start);
    EXPECT_EQ(got[i].stop, frames[i].stop);
    EXPECT_EQ(got[i].bytes, single.Frame(frames[i].bytes, settings, PlainFrameNumber(frames[i].start)));
  }
}

// A deinterlace filter that keeps the first sample it receives until it is let go or
// stopped, as a renderer waiting for a sample's presentation time does.
class CHoldingFilter final : public CDeinterlaceFilter {
 public:
  CHoldingFilter(IUnknown* outer, HRESULT* phr) : CDeinterlaceFilter(outer, phr) {}

  HRESULT Receive(IMediaSample* sample) override {
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_holding = true;
      m_cv.notify_all();
      m_cv.wait(lock, [&] { return m_open; });
    }
    return CDeinterlaceFilter::Receive(sample);
  }
  HRESULT Stop() override {
    Open();
    return CDeinterlaceFilter::Stop();
  }

  bool WaitUntilHolding() {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cv.wait_for(lock, std::chrono::milliseconds(kGuardMs), [&] { return m_holding; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = true;
    m_cv.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_holding = false;
  bool m_open = false;
};

TEST_F(ControlDoubleRateTest, PutWhileTheStreamingThreadIsInsideTheFilterDoesNotDeadlock) {
  // source -> filter -> holding filter (passing frames through) -> sink
  const CMediaType type = MakeVideoType(MEDIASUBTYPE_YUY2, 32, 8, 16);
  constexpr int kFrames = 6;
  ComPtr<CHoldingFilter> holder = NewFilter<CHoldingFilter>();
  holder->Settings().Update([](DeinterlaceSettings& s) { s.Enabled = 0; });
  AddFilters(type);
  extra = ComPtr<IBaseFilter>(holder.Get());
  ASSERT_EQ(graph->AddFilter(holder.Get(), u"Holder"), S_OK);
  ASSERT_EQ(ConnectInput(), S_OK);
  ASSERT_EQ(graph->ConnectDirect(FilterOut(), holder->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(holder->GetPin(1), sink->InputPin(), nullptr), S_OK);
  source->SetFrames(CombedFrames(type, kFrames));
  ComPtr<ITMVDeinterlace> deint = ControlOf(filter.Get());
  ASSERT_TRUE(deint);
  ASSERT_EQ(deint->put_AutoDeinterlace(VARIANT_FALSE), S_OK);

  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // The streaming thread now holds the filter's receive lock and its output pin in use.
  ASSERT_TRUE(holder->WaitUntilHolding());
  const HRESULT hr = CallGuarded("put_DoubleFrameRate", [&] { return deint->put_DoubleFrameRate(VARIANT_TRUE); });
  EXPECT_EQ(hr, S_OK);

  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(kGuardMs, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  CMediaType held, atSink;
  ASSERT_EQ(holder->ConnectionMediaType(DeinterlacePin::Input, &held), S_OK);
  EXPECT_EQ(AvgTimePerFrameOf(held), kFieldTime);
  ASSERT_EQ(sink->InputPin()->ConnectionMediaType(&atSink), S_OK);
  EXPECT_EQ(AvgTimePerFrameOf(atSink), kFieldTime) << "the second link was rebuilt too";
  ASSERT_TRUE(source->WaitForStreamEnd(kGuardMs));
  const std::vector<TestSinkSample> got = LatestRunSamples(*sink);
  ASSERT_EQ(got.size(), 2u * kFrames);
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(got[2 * i + 1].start - got[2 * i].start, kFieldTime);
}

TEST_F(ControlDoubleRateTest, PutsFromTwoThreadsLeaveTheConnectionOfTheLastStoredValue) {
  const CMediaType type = MakeVideoType(MEDIASUBTYPE_YUY2, 32, 8, 16);
  constexpr int kFrames = 4;
  constexpr int kRounds = 30;
  Build(type);
  source->SetFrames(CombedFrames(type, kFrames));
  ComPtr<ITMVDeinterlace> deint = ControlOf(filter.Get());
  ASSERT_TRUE(deint);
  ASSERT_EQ(deint->put_AutoDeinterlace(VARIANT_FALSE), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));

  // One thread keeps asking for double rate, the other for single rate: every put that
  // changes the value reconnects, and the reconnections overlap.
  std::atomic<int> failures{0};
  auto putter = [&](VARIANT_BOOL value) {
    for (int i = 0; i < kRounds; ++i) {
      if (FAILED(deint->put_DoubleFrameRate(value))) ++failures;
      std::this_thread::yield();
    }
  };
  std::thread doubling(putter, VARIANT_TRUE);
  std::thread single(putter, VARIANT_FALSE);
  doubling.join();
  single.join();
  EXPECT_EQ(failures.load(), 0);

  const bool doubled = Settings().DoubleFrameRate != 0;
  const int64_t want = doubled ? kFieldTime : kInputFrameTime;
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(kGuardMs, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  CMediaType out, atSink;
  ASSERT_EQ(filter->ConnectionMediaType(DeinterlacePin::Output, &out), S_OK);
  EXPECT_EQ(AvgTimePerFrameOf(out), want) << "stored DoubleFrameRate " << doubled;
  ASSERT_EQ(sink->InputPin()->ConnectionMediaType(&atSink), S_OK);
  EXPECT_EQ(AvgTimePerFrameOf(atSink), want);
  ASSERT_TRUE(source->WaitForStreamEnd(kGuardMs));
  EXPECT_EQ(LatestRunSamples(*sink).size(), static_cast<size_t>(doubled ? 2 * kFrames : kFrames));
}

}  // namespace
}  // namespace filtertest
