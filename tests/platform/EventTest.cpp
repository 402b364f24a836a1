/*
 * Checks the platform's Win32-style event functions and the CCritSec and CAMEvent wrappers. Each
 * test makes its own handles or objects, so the tests share only the wait bound. A wait with
 * time-out 0 serves as a probe of the current state, which for an auto-reset event also consumes
 * the signal. Tests with threads hand over results through events and joins, not sleeps.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/dshow/Sync.h"
#include "platform/win32/Event.h"

namespace {

// The bound of a wait that the test expects to end: far beyond what it takes, so that a
// fault fails the test instead of hanging it.
constexpr DWORD kWaitBoundMs = 10000;

TEST(Event, ManualResetStaysSignalledAutoResetIsConsumed) {
  HANDLE manual = CreateEvent(TRUE, FALSE);
  HANDLE automatic = CreateEvent(FALSE, TRUE);
  ASSERT_NE(manual, nullptr);
  ASSERT_NE(automatic, nullptr);

  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  // The repeat is the point: a successful wait must leave a manual-reset event signalled.
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);  // initially signalled
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);   // consumed
  EXPECT_EQ(WaitForSingleObject(automatic, 1), WAIT_TIMEOUT);

  EXPECT_TRUE(CloseHandle(manual));
  EXPECT_TRUE(CloseHandle(automatic));
}

TEST(Event, BadHandlesFailWithInvalidHandle) {
  HANDLE event = CreateEvent(TRUE, FALSE);
  // The closed handle keeps its old value, giving the loop a stale handle beside a null and a
  // made-up one.
  ASSERT_TRUE(CloseHandle(event));
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), event, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(12345))}) {
    // Clears the code left by the previous round, so the check after SetEvent sees only what
    // SetEvent stored.
    SetLastError(0);
    EXPECT_FALSE(SetEvent(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ResetEvent(bad));
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(HResultFromLastError(), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  }
  HANDLE good = CreateEvent(TRUE, TRUE);
  // One closed handle must fail the whole wait, even though index 0 is already signalled.
  HANDLE list[2] = {good, event};
  EXPECT_EQ(WaitForMultipleObjects(2, list, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(0, list, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
  // Waiting for all handles is refused here, and the error code checked next belongs to this call.
  EXPECT_EQ(WaitForMultipleObjects(1, list, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, u"named"), nullptr);
  EXPECT_TRUE(CloseHandle(good));
}

TEST(Event, WaitForMultipleReportsLowestSignalledIndexAndConsumesOnlyIt) {
  HANDLE a = CreateEvent(FALSE, FALSE);
  HANDLE b = CreateEvent(FALSE, TRUE);
  HANDLE c = CreateEvent(FALSE, TRUE);
  HANDLE list[3] = {a, b, c};
  // b and c are both signalled: the first wait returns index 1 and leaves c alone, the second
  // returns 2, and the third finds nothing left.
  EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, list, FALSE, 0), WAIT_TIMEOUT);
  for (HANDLE h : list) CloseHandle(h);
}

TEST(Event, WaiterOnAnotherThreadWakesOnTheEventItWaitsFor) {
  HANDLE go = CreateEvent(FALSE, FALSE);
  HANDLE other = CreateEvent(TRUE, FALSE);
  HANDLE done = CreateEvent(TRUE, FALSE);
  // Starts as a failure value, so the final comparison cannot pass unless the thread stored a
  // result.
  DWORD seen = WAIT_FAILED;
  std::thread waiter([&] {
    HANDLE list[2] = {other, go};
    seen = WaitForMultipleObjects(2, list, FALSE, kWaitBoundMs);
    SetEvent(done);
  });
  // May run before the waiter has started waiting; the auto-reset event stays signalled until a
  // wait takes it, so either order works.
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(done, kWaitBoundMs), WAIT_OBJECT_0);
  waiter.join();
  EXPECT_EQ(seen, WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(go, 0), WAIT_TIMEOUT);  // the waiter consumed it
  for (HANDLE h : {go, other, done}) CloseHandle(h);
}

TEST(Event, AutoResetReleasesOneWaiterPerSignal) {
  HANDLE tick = CreateEvent(FALSE, FALSE);
  HANDLE counted = CreateEvent(FALSE, FALSE);
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      ASSERT_EQ(WaitForSingleObject(tick, kWaitBoundMs), WAIT_OBJECT_0);
      // Counted before signalling, so the main thread sees the new total once its wait on
      // `counted` ends.
      ++woken;
      SetEvent(counted);
    });
  }
  for (int i = 1; i <= 3; ++i) {
    // The next signal is sent only after the last was acknowledged, because setting an already
    // signalled event would merge two signals into one.
    SetEvent(tick);
    ASSERT_EQ(WaitForSingleObject(counted, kWaitBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(woken.load(), i);
  }
  for (auto& t : threads) t.join();
  CloseHandle(tick);
  CloseHandle(counted);
}

TEST(Event, DuplicateSharesTheEventAndOutlivesTheOriginal) {
  HANDLE original = CreateEvent(TRUE, FALSE);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(original, &copy));
  ASSERT_NE(copy, original);
  ASSERT_TRUE(SetEvent(copy));
  EXPECT_EQ(WaitForSingleObject(original, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(CloseHandle(original));
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(copy));
  // `copy` is closed by now, and `original` still holds its stale value, so the null check shows
  // that a failed call clears the output.
  EXPECT_FALSE(DuplicateHandle(copy, &original));
  EXPECT_EQ(original, nullptr);
}

TEST(Sync, CritSecIsReentrantAndReportsItsOwner) {
  CCritSec cs;
  EXPECT_TRUE(CritCheckOut(&cs));
  {
    CAutoLock outer(&cs);
    CAutoLock inner(&cs);
    EXPECT_TRUE(CritCheckIn(&cs));
    bool otherOwns = true;
    // Ownership belongs to a thread, so the same question asked elsewhere must give false; the
    // immediate join makes the result readable.
    std::thread([&] { otherOwns = CritCheckIn(&cs); }).join();
    EXPECT_FALSE(otherOwns);
  }
  EXPECT_TRUE(CritCheckOut(&cs));
}

TEST(Sync, AMEventWaitAndCheck) {
  CAMEvent automatic;
  CAMEvent manual(TRUE);
  ASSERT_TRUE(automatic.IsValid());
  EXPECT_FALSE(automatic.Check());
  automatic.Set();
  // Check consumes the signal of an auto-reset event, which is why the same call fails right
  // after.
  EXPECT_TRUE(automatic.Check());
  EXPECT_FALSE(automatic.Check());
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Check());
  manual.Reset();
  EXPECT_FALSE(manual.Wait(1));
}

}  // namespace
