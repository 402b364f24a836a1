#pragma once
// What the tests of the pages on a streaming filter share: the graph with the user's hive
// empty around it, the filter made ready for the states the pages type, frames streamed one
// by one, and the pages' apply loops with the test thread streaming in their middle.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "MidApplySupport.h"
#include "SettingsPageSupport.h"
#include "filter/FilterTestSupport.h"

namespace pagetest {

// A graph of its own for each test, the user's hive empty before and after.
class CPageGraphTest : public filtertest::FilterGraphTest {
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

  // Segments and the region switched on when asked, so that what the pages type shows in
  // the frames: no automatic detection, no merged fields, five segments counted in frames.
  ::testing::AssertionResult PrepareForStates(bool segments, bool region) {
    ComPtr<ITMVDeinterlace> deint;
    if (filter.As(&deint) != S_OK) return ::testing::AssertionFailure() << "no control";
    if (deint->put_AutoDeinterlace(VARIANT_FALSE) != S_OK || deint->put_MergeFields(VARIANT_FALSE) != S_OK) {
      return ::testing::AssertionFailure() << "plain deinterlacing";
    }
    if (segments) {
      if (deint->put_SegmentsTimeFormat(SEGMENT_TIME_FORMAT_FRAME) != S_OK) {
        return ::testing::AssertionFailure() << "time format";
      }
      for (LONG i = 0; i < 5; ++i) {
        if (deint->AddSegment(i) != S_OK) return ::testing::AssertionFailure() << "segment " << i;
      }
    }
    if (region && deint->put_EnableROI(-1) != S_OK) return ::testing::AssertionFailure() << "region";
    return ::testing::AssertionSuccess();
  }

  // Frame i streamed from the test thread, the upstream streaming thread.
  void StreamFrame(std::vector<TestFrame>& frames, int i) { EXPECT_EQ(FeedFrame(frames[i]), S_OK) << "frame " << i; }
};

// What a page's thread and the streaming thread share: a failure either one met, and the
// end the streaming thread calls.
struct PageThreads {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  std::string failure;

  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock);
    failure = what;
    changed.notify_all();
  }
  void Finish() {
    std::lock_guard<std::mutex> guard(lock);
    done = true;
    changed.notify_all();
  }
};

// One page's loop on its thread: state k typed, applied, `applied(k)` called under the lock,
// the other state next, until the end or a failure.
template <class Under, class TypeState, class Applied>
void ApplyByTurns(PageThreads& threads, Under& under, TypeState typeState, Applied applied) {
  CDialogDriver driver(under.Frame());
  if (!under.Activate()) return threads.Fail("activation");
  for (int k = 0;; k ^= 1) {
    {
      std::lock_guard<std::mutex> guard(threads.lock);
      if (threads.done || !threads.failure.empty()) return;
    }
    if (!typeState(driver, k)) return threads.Fail("typing a state");
    const HRESULT hr = under.Page().Apply();
    if (hr != S_OK) return threads.Fail("apply: " + std::to_string(hr));
    std::lock_guard<std::mutex> guard(threads.lock);
    applied(k);
    threads.changed.notify_all();
  }
}

// One page applying its two states by turns while the streaming thread streams one frame in
// the middle of every apply once both states were applied once.
struct MidApplyTurns : PageThreads {
  bool armed = false;            // the streaming thread waits for mid-apply turns
  uint64_t turns = 0;            // mid-apply turns asked for
  uint64_t fedTurns = 0;         // and the frames streamed for them
  std::vector<int> stateBefore;  // the state each mid-apply frame must show
  int lastApplied = -1;
  DeinterlaceSettings whole[2];  // the records each state's first apply left

  // The hook in the middle of an apply: a frame asked for and waited for.
  void MidApply() {
    std::unique_lock<std::mutex> guard(lock);
    if (!armed || done) return;
    stateBefore.push_back(lastApplied);
    const uint64_t mine = ++turns;
    changed.notify_all();
    if (!changed.wait_for(guard, std::chrono::milliseconds(filtertest::kGuardMs),
                          [&] { return fedTurns >= mine || done; })) {
      failure = "no frame was streamed in the middle of the apply";
    }
  }
  // The page's loop; `settings` gives the filter's record after an apply.
  template <class Under, class TypeState, class SettingsOf>
  void Apply(Under& under, TypeState typeState, SettingsOf settings) {
    ApplyByTurns(*this, under, typeState, [&](int k) {
      // Both states once before streaming, so that the records they leave are known.
      if (!armed) whole[k] = settings();
      lastApplied = k;
      if (k == 1 && !armed) armed = true;
    });
  }
  // On the streaming thread: for each of `count` frames, a mid-apply turn waited for and the
  // frame streamed by `stream(i)`; then the end.
  template <class StreamOne>
  void Stream(int count, StreamOne stream) {
    for (int i = 0; i < count; ++i) {
      {
        std::unique_lock<std::mutex> guard(lock);
        if (!changed.wait_for(guard, std::chrono::milliseconds(filtertest::kGuardMs),
                              [&] { return turns > fedTurns || !failure.empty(); })) {
          ADD_FAILURE() << "the page made no progress";
          break;
        }
        if (!failure.empty()) break;
      }
      stream(i);
      std::lock_guard<std::mutex> guard(lock);
      ++fedTurns;
      changed.notify_all();
    }
    Finish();
  }
};

}  // namespace pagetest
