// Timer queues: one thread per queue, deletion that waits for a running callback, and a
// queue deletion that joins its thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "SpinUntil.h"
#include "ThreadCount.h"
#include "platform/win32/Event.h"
#include "platform/win32/TimerQueue.h"

namespace {

// The callback writes these on the queue's thread while the test reads them, hence the atomics.
// sleepMs is a plain int because it is set before the timer is created and not changed afterwards.
struct Calls {
  std::atomic<int> count{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  int sleepMs = 0;
};

// `inside` is raised before the sleep so a test can catch the callback while it runs, and lowered
// last, after the call is counted and marked finished. The Calls object has to outlive its timer.
void Callback(void* parameter, BOOLEAN) {
  auto* calls = static_cast<Calls*>(parameter);
  calls->inside = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(calls->sleepMs));
  calls->count.fetch_add(1);
  calls->finished = true;
  calls->inside = false;
}

TEST(TimerQueue, TimersOfOneQueueShareOneThreadThatDeletionJoins) {
  // The count is compared with this baseline, as the process may have other threads of its own.
  const int before = ThreadCount();
  HANDLE queue = CreateTimerQueue();
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(ThreadCount(), before);  // no thread before the first timer
  Calls a, b;
  HANDLE ta = nullptr, tb = nullptr;
  ASSERT_TRUE(CreateTimerQueueTimer(&ta, queue, &Callback, &a, 10, 10, WT_EXECUTEDEFAULT));
  // A period of 0 makes this a one-shot timer, while the one above repeats every 10 ms.
  ASSERT_TRUE(CreateTimerQueueTimer(&tb, queue, &Callback, &b, 0, 0, WT_EXECUTEDEFAULT));
  EXPECT_EQ(ThreadCountOnceItIs(before + 1), before + 1);
  EXPECT_TRUE(SpinUntil([&] { return a.count >= 3 && b.count >= 1; })) << a.count << " and " << b.count << " calls";
  // INVALID_HANDLE_VALUE makes the deletion wait for running callbacks, so `a` and `b` on this
  // stack are no longer used once it returns.
  EXPECT_TRUE(DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE));
  EXPECT_EQ(ThreadCountOnceItIs(before), before);
  // Taken after the deletion. The 40 ms that follow would hold about four more periods of the
  // repeating timer if it were still alive.
  const int calls = a.count;
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(a.count, calls);
  EXPECT_EQ(b.count, 1);  // a one-shot timer fires once
  // Its timers went with it.
  EXPECT_FALSE(DeleteTimerQueueTimer(queue, ta, INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(TimerQueue, DeletingATimerWaitsForItsRunningCallback) {
  HANDLE queue = CreateTimerQueue();
  Calls calls;
  calls.sleepMs = 200;
  HANDLE timer = nullptr;
  ASSERT_TRUE(CreateTimerQueueTimer(&timer, queue, &Callback, &calls, 0, 1000, WT_EXECUTEDEFAULT));
  // Deletion has to start while the callback is in its 200 ms sleep; deleting the timer before it
  // fired would prove nothing about waiting.
  if (!SpinUntil([&] { return calls.inside.load(); })) {
    ADD_FAILURE() << "the timer never fired";
    DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE);  // before calls goes
    return;
  }
  EXPECT_TRUE(DeleteTimerQueueTimer(queue, timer, INVALID_HANDLE_VALUE));
  // Checked with no further wait: the deletion may return only after the callback has ended.
  EXPECT_TRUE(calls.finished);
  EXPECT_FALSE(calls.inside);
  EXPECT_TRUE(DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE));
}

TEST(TimerQueue, DeletingWithoutWaitingSignalsTheEventWhenTheCallbackEnds) {
  HANDLE queue = CreateTimerQueue();
  // A manual-reset event that starts unsignalled, so the wait below can succeed only through the
  // deletion.
  HANDLE done = CreateEvent(TRUE, FALSE);
  Calls calls;
  calls.sleepMs = 100;
  HANDLE timer = nullptr;
  ASSERT_TRUE(CreateTimerQueueTimer(&timer, queue, &Callback, &calls, 0, 1000, WT_EXECUTEDEFAULT));
  if (!SpinUntil([&] { return calls.inside.load(); })) {
    ADD_FAILURE() << "the timer never fired";
    DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE);  // before calls goes
    return;
  }
  EXPECT_TRUE(DeleteTimerQueueTimer(queue, timer, done));
  // The deletion call does not wait itself when given an event; this wait is what makes it certain
  // that the callback is over before `calls` goes.
  EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(calls.finished);
  EXPECT_TRUE(DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE));
  CloseHandle(done);
}

TEST(TimerQueue, QueuesAndTimersAreNotClosedLikeOtherHandles) {
  HANDLE queue = CreateTimerQueue();
  Calls calls;
  HANDLE timer = nullptr;
  // Due in 100 s, so the timer does not fire during the test and the handle checks meet no running
  // callback.
  ASSERT_TRUE(CreateTimerQueueTimer(&timer, queue, &Callback, &calls, 100000, 0, WT_EXECUTEDEFAULT));
  EXPECT_FALSE(CloseHandle(queue));
  EXPECT_FALSE(CloseHandle(timer));
  HANDLE other = CreateTimerQueue();
  EXPECT_FALSE(DeleteTimerQueueTimer(other, timer, INVALID_HANDLE_VALUE));  // not its queue
  // Succeeds because the attempt through the other queue left the timer in place; a second
  // deletion then finds nothing.
  EXPECT_TRUE(DeleteTimerQueueTimer(queue, timer, INVALID_HANDLE_VALUE));
  EXPECT_FALSE(DeleteTimerQueueTimer(queue, timer, INVALID_HANDLE_VALUE));
  // Null means no waiting, which is enough here because the queue's only timer is already gone.
  EXPECT_TRUE(DeleteTimerQueueEx(queue, nullptr));
  EXPECT_TRUE(DeleteTimerQueueEx(other, nullptr));
  EXPECT_FALSE(DeleteTimerQueueEx(queue, nullptr));
}

}  // namespace
