/*
 * Exercises the handshake by which a dynamic output pin is blocked while streaming threads may be
 * using it. Threads bracket their use with StartUsingOutputPin and StopUsingOutputPin; a block
 * takes hold at once if nobody is inside, otherwise it stays pending until the last user stops.
 * The fixture gives the pin a graph and a stop event, which also frees threads that wait on a
 * blocked pin. The tests use events and joins to put the threads in order, and the fixture
 * compares the live object count before and after.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "MediaTestFilters.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/DynamicOutputPin.h"
#include "platform/win32/Event.h"

namespace {

// The bound of a wait that the test expects to end: far beyond what it takes, so that a
// fault fails the test instead of hanging it.
constexpr DWORD kWaitBoundMs = 10000;

using mediatest::CRecordingGraph;
using mediatest::CTestFilter;

// The overrides accept whatever they are given, because the tests never connect the pin.
class CTestDynamicPin : public CDynamicOutputPin {
 public:
  // The pin works under its filter's lock.
  explicit CTestDynamicPin(CTestFilter* filter)
      : CDynamicOutputPin("test dynamic pin", filter, &filter->m_lock, nullptr, u"Dynamic Out") {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
};

// True when the event stays unsignalled for a short while: a check that the
// other thread is still waiting, never used to order the threads.
bool StillUnsignalled(HANDLE event) { return WaitForSingleObject(event, 20) == WAIT_TIMEOUT; }

class DynamicOutputPinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The count is taken before anything is created, so TearDown can compare against it.
    liveAtStart = ActiveObjectCount();
    filter = new CTestFilter();
    filter->AddRef();
    pin = filter->Add(new CTestDynamicPin(filter));
    graph = new CRecordingGraph();
    graph->AddRef();
    // The event is manual-reset and starts unsignalled: once set, it keeps refusing later waits
    // until it is reset.
    stopEvent = CreateEvent(TRUE, FALSE);
    ASSERT_NE(stopEvent, nullptr);
    pin->SetConfigInfo(static_cast<IGraphConfig*>(graph), stopEvent);
  }
  void TearDown() override {
    // The pin lets go of the graph and the stop event before the one is released and the other
    // closed.
    pin->SetConfigInfo(nullptr, nullptr);
    CloseHandle(stopEvent);
    filter->Release();
    graph->Release();
    // The pin has no release of its own here; it has to go with the filter for the counts to
    // match.
    EXPECT_EQ(ActiveObjectCount(), liveAtStart);
  }

  LONG liveAtStart = 0;
  CTestFilter* filter = nullptr;
  CTestDynamicPin* pin = nullptr;
  CRecordingGraph* graph = nullptr;
  HANDLE stopEvent = nullptr;
};

TEST_F(DynamicOutputPinTest, BlockWithoutUsersCompletesAtOnce) {
  HANDLE blocked = CreateEvent(TRUE, FALSE);
  EXPECT_EQ(pin->Block(AM_PIN_FLOW_CONTROL_BLOCK, blocked), S_OK);
  EXPECT_EQ(WaitForSingleObject(blocked, 0), WAIT_OBJECT_0);
  EXPECT_EQ(pin->BlockState(), CDynamicOutputPin::BLOCKED);
  EXPECT_TRUE(CloseHandle(blocked));  // the caller's handle is still its own
  EXPECT_EQ(pin->Block(0, nullptr), S_OK);
  EXPECT_EQ(pin->BlockState(), CDynamicOutputPin::NOT_BLOCKED);
  // S_FALSE says that there was no block to lift.
  EXPECT_EQ(pin->Block(0, nullptr), S_FALSE);
}

TEST_F(DynamicOutputPinTest, BlockCompletesOnlyWhenTheLastUserStops) {
  // Uses are counted, not threads: the same thread starts twice and has to stop twice.
  ASSERT_EQ(pin->StartUsingOutputPin(), S_OK);
  ASSERT_EQ(pin->StartUsingOutputPin(), S_OK);
  EXPECT_EQ(pin->OutstandingUsers(), 2u);
  EXPECT_TRUE(pin->StreamingThreadUsingOutputPin());

  HANDLE blocked = CreateEvent(TRUE, FALSE);
  ASSERT_EQ(pin->Block(AM_PIN_FLOW_CONTROL_BLOCK, blocked), S_OK);
  EXPECT_EQ(pin->BlockState(), CDynamicOutputPin::PENDING);
  EXPECT_EQ(WaitForSingleObject(blocked, 0), WAIT_TIMEOUT);
  CloseHandle(blocked);  // the pin keeps its own handle to the event

  pin->StopUsingOutputPin();
  EXPECT_EQ(pin->BlockState(), CDynamicOutputPin::PENDING);
  pin->StopUsingOutputPin();
  EXPECT_EQ(pin->BlockState(), CDynamicOutputPin::BLOCKED);
  EXPECT_FALSE(pin->StreamingThreadUsingOutputPin());
  EXPECT_EQ(pin->Block(0, nullptr), S_OK);
}

TEST_F(DynamicOutputPinTest, PendingBlockSignalsTheCallersEventFromTheStreamingThread) {
  HANDLE inUse = CreateEvent(TRUE, FALSE);
  HANDLE release = CreateEvent(TRUE, FALSE);
  std::thread streaming([&] {
    ASSERT_EQ(pin->StartUsingOutputPin(), S_OK);
    // The signal comes after the start, so the block below is sure to find a user and has to stay
    // pending.
    SetEvent(inUse);
    WaitForSingleObject(release, kWaitBoundMs);
    pin->StopUsingOutputPin();
  });
  ASSERT_EQ(WaitForSingleObject(inUse, kWaitBoundMs), WAIT_OBJECT_0);
  HANDLE blocked = CreateEvent(TRUE, FALSE);
  // With an event the call returns right away, and the event is signalled later by the thread
  // whose stop empties the pin.
  ASSERT_EQ(pin->Block(AM_PIN_FLOW_CONTROL_BLOCK, blocked), S_OK);
  EXPECT_TRUE(StillUnsignalled(blocked));
  SetEvent(release);
  EXPECT_EQ(WaitForSingleObject(blocked, kWaitBoundMs), WAIT_OBJECT_0);
  streaming.join();
  EXPECT_EQ(pin->BlockState(), CDynamicOutputPin::BLOCKED);
  EXPECT_EQ(pin->Block(0, nullptr), S_OK);
  for (HANDLE h : {inUse, release, blocked}) CloseHandle(h);
}

TEST_F(DynamicOutputPinTest, StartUsingWaitsWhileBlockedAndContinuesAfterTheUnblock) {
  ASSERT_EQ(pin->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr), S_OK);  // nobody uses it: immediate
  HANDLE done = CreateEvent(TRUE, FALSE);
  std::atomic<bool> unblocked{false};
  HRESULT result = E_FAIL;
  bool sawUnblock = false;
  std::thread streaming([&] {
    result = pin->StartUsingOutputPin();
    sawUnblock = unblocked.load();
    SetEvent(done);
  });
  EXPECT_TRUE(StillUnsignalled(done));
  // The flag is set before the unblock, so the streaming thread reads true only if its start
  // really waited for it.
  unblocked = true;
  ASSERT_EQ(pin->Block(0, nullptr), S_OK);
  EXPECT_EQ(WaitForSingleObject(done, kWaitBoundMs), WAIT_OBJECT_0);
  streaming.join();
  EXPECT_EQ(result, S_OK);
  EXPECT_TRUE(sawUnblock);
  // A start that had to wait counts as a use like any other and needs its stop.
  EXPECT_EQ(pin->OutstandingUsers(), 1u);
  pin->StopUsingOutputPin();
  CloseHandle(done);
}

TEST_F(DynamicOutputPinTest, StopEventEndsTheWaitWithStateChanged) {
  ASSERT_EQ(pin->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr), S_OK);
  HANDLE done = CreateEvent(TRUE, FALSE);
  HRESULT result = S_OK;
  std::thread streaming([&] {
    result = pin->StartUsingOutputPin();
    SetEvent(done);
  });
  EXPECT_TRUE(StillUnsignalled(done));
  // Setting the stop event ends the wait without lifting the block.
  SetEvent(stopEvent);
  EXPECT_EQ(WaitForSingleObject(done, kWaitBoundMs), WAIT_OBJECT_0);
  streaming.join();
  EXPECT_EQ(result, VFW_E_STATE_CHANGED);
  // A refused start leaves no use behind, so it must not be paired with a stop.
  EXPECT_EQ(pin->OutstandingUsers(), 0u);
  // While the filter stays stopped, a blocked pin refuses at once.
  EXPECT_EQ(pin->StartUsingOutputPin(), VFW_E_STATE_CHANGED);
  EXPECT_EQ(pin->Block(0, nullptr), S_OK);
  // Unblocked, the pin is usable whatever the stop event says.
  EXPECT_EQ(pin->StartUsingOutputPin(), S_OK);
  pin->StopUsingOutputPin();
  CloseHandle(done);
}

TEST_F(DynamicOutputPinTest, FailingWaitGivesTheSystemError) {
  ASSERT_EQ(pin->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr), S_OK);
  HANDLE closed = CreateEvent(TRUE, FALSE);
  // Closing the event first makes the pin's wait itself fail, and the start has to report that
  // error instead of going on.
  CloseHandle(closed);
  pin->SetConfigInfo(static_cast<IGraphConfig*>(graph), closed);
  EXPECT_EQ(pin->StartUsingOutputPin(), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  EXPECT_EQ(pin->OutstandingUsers(), 0u);
  pin->SetConfigInfo(static_cast<IGraphConfig*>(graph), stopEvent);
  EXPECT_EQ(pin->Block(0, nullptr), S_OK);
}

TEST_F(DynamicOutputPinTest, SynchronousBlockWaitsForTheUsersToStop) {
  ASSERT_EQ(pin->StartUsingOutputPin(), S_OK);
  HANDLE done = CreateEvent(TRUE, FALSE);
  HRESULT result = E_FAIL;
  // Without an event, Block returns only once the pin is free. This thread is the user, so the
  // call runs on another one and the stop below ends it.
  std::thread blocker([&] {
    result = pin->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr);
    SetEvent(done);
  });
  EXPECT_TRUE(StillUnsignalled(done));
  pin->StopUsingOutputPin();
  EXPECT_EQ(WaitForSingleObject(done, kWaitBoundMs), WAIT_OBJECT_0);
  blocker.join();
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(pin->BlockState(), CDynamicOutputPin::BLOCKED);
  EXPECT_EQ(pin->Block(0, nullptr), S_OK);
  CloseHandle(done);
}

TEST_F(DynamicOutputPinTest, UnblockCancelsAPendingBlockAndReleasesItsWaiter) {
  ASSERT_EQ(pin->StartUsingOutputPin(), S_OK);
  HANDLE blocked = CreateEvent(TRUE, FALSE);
  ASSERT_EQ(pin->Block(AM_PIN_FLOW_CONTROL_BLOCK, blocked), S_OK);
  ASSERT_EQ(pin->BlockState(), CDynamicOutputPin::PENDING);
  EXPECT_EQ(pin->Block(0, nullptr), S_OK);
  // Cancelling signals the event too, so a waiter is not left hanging. The signal alone therefore
  // does not prove that the pin is blocked.
  EXPECT_EQ(WaitForSingleObject(blocked, 0), WAIT_OBJECT_0);
  EXPECT_EQ(pin->BlockState(), CDynamicOutputPin::NOT_BLOCKED);
  // The last stop must not complete the block that was cancelled.
  pin->StopUsingOutputPin();
  EXPECT_EQ(pin->BlockState(), CDynamicOutputPin::NOT_BLOCKED);
  CloseHandle(blocked);
}

TEST_F(DynamicOutputPinTest, RefusesBadFlagsAndSecondBlocks) {
  HANDLE event = CreateEvent(TRUE, FALSE);
  EXPECT_EQ(pin->Block(0x2, event), E_INVALIDARG);
  EXPECT_EQ(pin->Block(AM_PIN_FLOW_CONTROL_BLOCK | 0x4, event), E_INVALIDARG);
  // An event makes sense only with a block request, so unblocking with one is refused.
  EXPECT_EQ(pin->Block(0, event), E_INVALIDARG);
  CloseHandle(event);
  HANDLE closed = CreateEvent(TRUE, FALSE);
  CloseHandle(closed);
  EXPECT_EQ(pin->Block(AM_PIN_FLOW_CONTROL_BLOCK, closed), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  // A block that could not take over its event must leave the pin usable.
  EXPECT_EQ(pin->BlockState(), CDynamicOutputPin::NOT_BLOCKED);

  ASSERT_EQ(pin->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr), S_OK);
  // The error tells whether the existing block came from the calling thread or, as in the next
  // case, from a different one.
  EXPECT_EQ(pin->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr), VFW_E_PIN_ALREADY_BLOCKED_ON_THIS_THREAD);
  HRESULT other = S_OK;
  // The thread is joined at once, so its result can be read without further locking.
  std::thread([&] { other = pin->Block(AM_PIN_FLOW_CONTROL_BLOCK, nullptr); }).join();
  EXPECT_EQ(other, VFW_E_PIN_ALREADY_BLOCKED);
  EXPECT_EQ(pin->Block(0, nullptr), S_OK);
}

TEST_F(DynamicOutputPinTest, ActivationDrivesTheStopEvent) {
  pin->SetConfigInfo(nullptr, nullptr);
  // Without a configured stop event the pin cannot be activated.
  EXPECT_EQ(pin->Active(), E_FAIL);
  pin->SetConfigInfo(static_cast<IGraphConfig*>(graph), stopEvent);
  EXPECT_EQ(pin->GraphConfig(), static_cast<IGraphConfig*>(graph));
  SetEvent(stopEvent);
  // The stop event is reset even though the call then fails for lack of an allocator, and Inactive
  // likewise sets it before failing.
  EXPECT_EQ(pin->Active(), VFW_E_NO_ALLOCATOR);  // unconnected: no allocator to commit
  EXPECT_EQ(WaitForSingleObject(stopEvent, 0), WAIT_TIMEOUT);
  EXPECT_EQ(pin->Inactive(), VFW_E_NO_ALLOCATOR);
  EXPECT_EQ(WaitForSingleObject(stopEvent, 0), WAIT_OBJECT_0);

  // A flush works the event the same way: its beginning sets it, which frees waiting threads, and
  // its end resets it, although neither can be delivered without a connection.
  ResetEvent(stopEvent);
  EXPECT_EQ(pin->DeliverBeginFlush(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(WaitForSingleObject(stopEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(pin->DeliverEndFlush(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(WaitForSingleObject(stopEvent, 0), WAIT_TIMEOUT);
}

TEST_F(DynamicOutputPinTest, AnswersPinFlowControlAndScopesUse) {
  ComPtr<IPinFlowControl> flow;
  ASSERT_EQ(QueryInterfaceT(static_cast<IPin*>(pin), &flow), S_OK);
  HANDLE blocked = CreateEvent(TRUE, FALSE);
  {
    HRESULT hr = S_OK;
    // The destructor at the end of the scope stops the use, which is what completes the pending
    // block.
    CAutoUsingOutputPin use(pin, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(flow->Block(AM_PIN_FLOW_CONTROL_BLOCK, blocked), S_OK);
    EXPECT_EQ(WaitForSingleObject(blocked, 0), WAIT_TIMEOUT);
  }
  EXPECT_EQ(WaitForSingleObject(blocked, 0), WAIT_OBJECT_0);
  EXPECT_EQ(flow->Block(0, nullptr), S_OK);
  CloseHandle(blocked);
}

TEST_F(DynamicOutputPinTest, BlockingWhileManyThreadsStreamNeverLosesAUser) {
  constexpr int kThreads = 4;
  std::atomic<bool> stop{false};
  std::atomic<int> refusals{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        HRESULT hr = pin->StartUsingOutputPin();
        // The stop event is not set in this test, so a blocked start has to wait and then succeed;
        // any refusal is counted as a failure.
        if (hr == S_OK)
          pin->StopUsingOutputPin();
        else
          ++refusals;
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    HANDLE blocked = CreateEvent(TRUE, FALSE);
    ASSERT_EQ(pin->Block(AM_PIN_FLOW_CONTROL_BLOCK, blocked), S_OK);
    ASSERT_EQ(WaitForSingleObject(blocked, kWaitBoundMs), WAIT_OBJECT_0);
    // Blocked: every streaming thread is outside the pin.
    EXPECT_EQ(pin->OutstandingUsers(), 0u);
    // Unblocking lets the waiting threads go on. After the last round it also lets them get back
    // to the loop condition and see the stop flag, which the joins depend on.
    ASSERT_EQ(pin->Block(0, nullptr), S_OK);
    CloseHandle(blocked);
  }
  stop = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(refusals.load(), 0);
  EXPECT_EQ(pin->OutstandingUsers(), 0u);
}

}  // namespace
