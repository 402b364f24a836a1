// The settings page on a filter in a graph: Double frame rate reconnects once, at the
// commit; and a frame streamed in the middle of an apply sees the settings before it whole.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <functional>

#include "ForwardingControl.h"
#include "SettingsPageSupport.h"
#include "filter/FilterTestSupport.h"

namespace {

using namespace pagetest;
using filtertest::kGuardMs;

REFERENCE_TIME FrameTimeOf(const AM_MEDIA_TYPE& mt) {
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
}

class SettingsPageGraph : public filtertest::FilterGraphTest {
 protected:
  void SetUp() override {
    ClearUserHive();
    FilterGraphTest::SetUp();
  }
  void TearDown() override {
    FilterGraphTest::TearDown();
    ClearUserHive();
  }
  IUnknown* Object() { return static_cast<IBaseFilter*>(filter.Get()); }
};

TEST_F(SettingsPageGraph, DoubleFrameRateOnAConnectedGraphReconnectsOnceAtTheCommit) {
  const CMediaType type = MakeVideoType(MEDIASUBTYPE_YUY2, 32, 8, 16);
  Build(type);
  source->SetFrames(filtertest::CombedFrames(type, 4));
  RunToStreamEnd();
  const int runs = source->RunCount();
  CSettingsPageUnderFrame under(Object());
  ASSERT_TRUE(under.Activate());
  CDialogDriver driver(under.Frame());
  ASSERT_TRUE(driver.Click(1089));
  ASSERT_TRUE(driver.Click(1090));
  EXPECT_EQ(source->RunCount(), runs) << "nothing reconnects before the apply";
  EXPECT_EQ(under.Page().Apply(), S_OK);
  EXPECT_EQ(source->RunCount(), runs + 1) << "one reconnection";
  CMediaType out;
  ASSERT_EQ(filter->ConnectionMediaType(DeinterlacePin::Output, &out), S_OK);
  EXPECT_EQ(FrameTimeOf(out), FrameTimeOf(type) / 2);
  EXPECT_NE(Settings().DoubleFrameRate, 0);
  EXPECT_NE(Settings().StartWithEvenFrame, 0);
  // Applied again with nothing changed there: no reconnection.
  ASSERT_TRUE(driver.Click(1090));
  EXPECT_EQ(under.Page().Apply(), S_OK);
  EXPECT_EQ(source->RunCount(), runs + 1);
}

constexpr int kFrames = 120;
constexpr int64_t kInputFrameTime = 333667;

struct SegmentPlan {
  int start;
  int modeButton;  // 1181 none, 1182 all
};
// Frames 24-39 and 100-119 are deinterlaced in both states, 0-19 and 48-71 in neither,
// 20-23, 40-47 and 96-99 in A only, 80-95 in B only.
constexpr SegmentPlan kStateA[5] = {{0, 1181}, {20, 1182}, {48, 1181}, {72, 1181}, {96, 1182}};
constexpr SegmentPlan kStateB[5] = {{0, 1181}, {24, 1182}, {40, 1181}, {80, 1182}, {100, 1182}};

// The five segments typed into the page's list, one after another.
::testing::AssertionResult TypeState(CDialogDriver& driver, const SegmentPlan (&plan)[5]) {
  for (int i = 0; i < 5; ++i) {
    if (auto r = driver.Choose(1172, i); !r) return r;
    if (auto r = driver.ReplaceText(1190, std::to_string(plan[i].start)); !r) return r;
    if (auto r = driver.Click(plan[i].modeButton); !r) return r;
  }
  return ::testing::AssertionSuccess();
}

// The filter seen through an object whose control calls, on the filter or on an edit, run
// `midApply` at the third AddSegment of every five: in the middle of each apply of the page.
class CMidApplyControl final : public CForwardingControl {
 public:
  CMidApplyControl(ITMVDeinterlace* inner, const std::function<void()>& midApply)
      : CForwardingControl(inner), m_fnMidApply(midApply) {}
  HRESULT AddSegment(LONG index) override {
    if (++m_cAdds % 5 == 3) m_fnMidApply();
    return Inner()->AddSegment(index);
  }

 private:
  const std::function<void()>& m_fnMidApply;
  int m_cAdds = 0;
};

class CMidApplyObject final : public ISettingsEdit {
 public:
  CMidApplyObject(IUnknown* filter, std::function<void()> midApply)
      : m_pFilter(filter), m_fnMidApply(std::move(midApply)) {
    filter->QueryInterface(IID_ISettingsEdit, reinterpret_cast<void**>(m_pEdit.GetAddressOf()));
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ISettingsEdit) {
      *ppv = static_cast<ISettingsEdit*>(this);
      return S_OK;
    }
    if (riid == IID_ITMVDeinterlace) {
      ComPtr<ITMVDeinterlace> control;
      const HRESULT hr =
          m_pFilter->QueryInterface(IID_ITMVDeinterlace, reinterpret_cast<void**>(control.GetAddressOf()));
      if (FAILED(hr)) return hr;
      *ppv = static_cast<ITMVDeinterlace*>(new CMidApplyControl(control.Get(), m_fnMidApply));
      return S_OK;
    }
    return m_pFilter->QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return 2; }  // lives on the test's stack
  ULONG Release() override { return 1; }
  HRESULT BeginEdit(ITMVDeinterlace** edit) override {
    ComPtr<ITMVDeinterlace> inner;
    const HRESULT hr = m_pEdit->BeginEdit(inner.GetAddressOf());
    if (FAILED(hr)) return hr;
    *edit = new CMidApplyControl(inner.Get(), m_fnMidApply);
    return S_OK;
  }
  HRESULT CommitEdit(ITMVDeinterlace* edit) override {
    return m_pEdit->CommitEdit(static_cast<CMidApplyControl*>(edit)->Inner());
  }

 private:
  IUnknown* m_pFilter;
  ComPtr<ISettingsEdit> m_pEdit;
  std::function<void()> m_fnMidApply;
};

// The page, on a thread of its own, applies two states that differ in all five segments
// again and again; in the middle of every apply the graph streams one frame, which must be
// the engine's result for the whole state the previous apply left.
TEST_F(SettingsPageGraph, AFrameStreamedInTheMiddleOfAnApplySeesTheWholeStateBeforeIt) {
  const CMediaType type = MakeVideoType(MEDIASUBTYPE_YUY2, 32, 16, 16);
  std::vector<TestFrame> frames = filtertest::CombedFrames(type, kFrames);
  Build(type);
  source->SetFrames(frames);
  ComPtr<ITMVDeinterlace> deint;
  ASSERT_EQ(filter.As(&deint), S_OK);
  ASSERT_EQ(deint->put_AutoDeinterlace(VARIANT_FALSE), S_OK);
  ASSERT_EQ(deint->put_MergeFields(VARIANT_FALSE), S_OK);
  ASSERT_EQ(deint->put_SegmentsTimeFormat(SEGMENT_TIME_FORMAT_FRAME), S_OK);
  for (LONG i = 0; i < 5; ++i) ASSERT_EQ(deint->AddSegment(i), S_OK);

  std::mutex lock;
  std::condition_variable changed;
  bool armed = false;     // the streaming thread waits for mid-apply turns
  uint64_t turns = 0;     // mid-apply turns asked for
  uint64_t fedTurns = 0;  // and the frames streamed for them
  bool done = false;
  std::string failure;
  std::vector<int> stateBefore;  // the state each mid-apply frame must show
  int lastApplied = -1;
  CMidApplyObject object(Object(), [&] {
    std::unique_lock<std::mutex> guard(lock);
    if (!armed || done) return;
    stateBefore.push_back(lastApplied);
    const uint64_t mine = ++turns;
    changed.notify_all();
    if (!changed.wait_for(guard, std::chrono::milliseconds(kGuardMs), [&] { return fedTurns >= mine || done; })) {
      failure = "no frame was streamed in the middle of the apply";
    }
  });
  DeinterlaceSettings whole[2];
  std::thread applier([&] {
    CSettingsPageUnderFrame under(static_cast<ISettingsEdit*>(&object));
    CDialogDriver driver(under.Frame());
    auto fail = [&](const std::string& what) {
      std::lock_guard<std::mutex> guard(lock);
      failure = what;
      changed.notify_all();
    };
    if (!under.Activate()) return fail("activation");
    for (int k = 0;; k ^= 1) {
      {
        std::lock_guard<std::mutex> guard(lock);
        if (done || !failure.empty()) return;
      }
      if (!TypeState(driver, k == 0 ? kStateA : kStateB)) return fail("typing a state");
      const HRESULT hr = under.Page().Apply();
      if (hr != S_OK) return fail("apply: " + std::to_string(hr));
      std::lock_guard<std::mutex> guard(lock);
      // Both states once before streaming, so that the records they leave are known.
      if (lastApplied < 1 && !armed) whole[k] = Settings();
      lastApplied = k;
      if (k == 1 && !armed) armed = true;
      changed.notify_all();
    }
  });
  RunHeld();  // the test thread is the upstream streaming thread
  for (int i = 0; i < kFrames; ++i) {
    {
      std::unique_lock<std::mutex> guard(lock);
      if (!changed.wait_for(guard, std::chrono::milliseconds(kGuardMs),
                            [&] { return turns > fedTurns || !failure.empty(); })) {
        ADD_FAILURE() << "the page made no progress";
        break;
      }
      if (!failure.empty()) break;
    }
    ComPtr<CMediaSample> sample = filtertest::MakeSample(frames[i].bytes);
    sample->SetTime(&frames[i].start, &frames[i].stop);
    EXPECT_EQ(Feed(sample.Get()), S_OK) << "frame " << i;
    std::lock_guard<std::mutex> guard(lock);
    ++fedTurns;
    changed.notify_all();
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    done = true;
    changed.notify_all();
  }
  applier.join();
  ASSERT_EQ(failure, "");

  filtertest::EngineModel model(type, true, kInputFrameTime);
  filtertest::FixedDuration duration(kFrames);
  auto output = [&](int i, const DeinterlaceSettings& s) {
    return model.Frame(frames[i].bytes, s, filtertest::PlainFrameNumber(frames[i].start), &duration);
  };
  const std::vector<TestSinkSample> got = sink->Samples();
  ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
  ASSERT_GE(stateBefore.size(), static_cast<size_t>(kFrames));
  int onlyA = 0, onlyB = 0;
  for (int i = 0; i < kFrames; ++i) {
    const int k = stateBefore[static_cast<size_t>(i)];
    EXPECT_TRUE(got[i].bytes == output(i, whole[k])) << "frame " << i << " is not the result of state " << k;
    onlyA += k == 0;
    onlyB += k == 1;
  }
  EXPECT_GT(onlyA, 0);
  EXPECT_GT(onlyB, 0);
  // The check tells the records between two calls apart from both whole states.
  DeinterlaceSettings noSegments = whole[0];
  noSegments.Segments = DeinterlaceSettings::EmptySegments();
  DeinterlaceSettings defaultSegments = whole[0];
  defaultSegments.Segments =
      std::make_shared<const std::vector<SegmentEntry>>(5, SegmentEntry::Create(whole[0].GlobalPattern, 0));
  for (const auto& [name, torn] : {std::pair<const char*, const DeinterlaceSettings*>{"no segments", &noSegments},
                                   {"segments at their defaults", &defaultSegments}}) {
    int apart = 0;
    for (int i = 0; i < kFrames; ++i) {
      const std::vector<BYTE> mixed = output(i, *torn);
      apart += mixed != output(i, whole[0]) && mixed != output(i, whole[1]);
    }
    EXPECT_GE(apart, 20) << name << " is told apart on too few frames";
  }
}

}  // namespace
