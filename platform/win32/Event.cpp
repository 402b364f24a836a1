/*
 * Keeps events as shared objects behind handles and lets threads block until one of them is
 * signalled. One mutex guards the flags and waiter lists of all events, so a wait can test several
 * events and go to sleep without missing a signal in between. A wait registers a Waiter from its
 * own stack on each event, sleeps on its condition variable and tests the flags again after
 * waking. Failures go into a per-thread error code, which is also kept here.
 */
#include "platform/win32/Event.h"

#include "platform/win32/HandleTable.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

// One thread blocked in a wait, registered on every event it waits for.
struct Waiter {
  std::condition_variable cv;
};

struct EventState final : CKernelObject {
  bool manualReset = false;
  bool signalled = false;
  // Points into the stacks of blocked threads, so an entry must be gone before its WaitLocked call
  // ends; touched only under Lock().
  std::vector<Waiter*> waiters;
};

// One lock for all events keeps multi-object waits free of lock-order problems;
// events are few and the critical sections tiny.
std::mutex& Lock() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<EventState> FindLocked(HANDLE handle) { return FindKernelObjectAs<EventState>(handle); }

// Index of the first signalled event, consuming an auto-reset one; -1 when none.
int TakeSignalledLocked(const std::vector<std::shared_ptr<EventState>>& states) {
  for (size_t i = 0; i < states.size(); ++i) {
    if (states[i]->signalled) {
      // The scan ends at the first hit: with events 1 and 2 both signalled the result is 1, and
      // event 2 keeps its signal for a later wait.
      if (!states[i]->manualReset) states[i]->signalled = false;
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Called with the lock held. Sleeping releases it, which lets SetEvent in, and it is held again
// before the flags are read.
DWORD WaitLocked(std::unique_lock<std::mutex>& lock, const std::vector<std::shared_ptr<EventState>>& states, DWORD ms) {
  int index = TakeSignalledLocked(states);
  if (index >= 0) return WAIT_OBJECT_0 + static_cast<DWORD>(index);
  if (ms == 0) return WAIT_TIMEOUT;

  Waiter waiter;
  auto unregister = [&] {
    for (const auto& state : states) {
      auto& list = state->waiters;
      list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
    }
  };
  try {
    // push_back can throw halfway; unregister copes with lists not reached yet and with an event
    // listed twice.
    for (const auto& state : states) state->waiters.push_back(&waiter);
  } catch (...) {
    unregister();
    throw;
  }
  // A fixed end point, so a wake-up that finds nothing to take does not prolong the wait: with ms
  // 100 and such a wake-up at 60, 40 remain.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    index = TakeSignalledLocked(states);
    if (index >= 0) {
      result = WAIT_OBJECT_0 + static_cast<DWORD>(index);
      break;
    }
    if (ms == INFINITE) {
      waiter.cv.wait(lock);
    } else if (waiter.cv.wait_until(lock, deadline) == std::cv_status::timeout) {
      // An event may be set after the time runs out but before the lock is regained; the signal
      // then wins over the timeout.
      index = TakeSignalledLocked(states);
      result = index >= 0 ? WAIT_OBJECT_0 + static_cast<DWORD>(index) : WAIT_TIMEOUT;
      break;
    }
  }
  unregister();
  return result;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

HRESULT HResultFromLastError() {
  const DWORD error = GetLastError();
  // HRESULT_FROM_WIN32(0) is S_OK, so a failure that left no error code must become E_FAIL.
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(static_cast<long>(error));
}

HANDLE CreateEvent(BOOL manualReset, BOOL initialState) {
  try {
    auto state = std::make_shared<EventState>();
    state->manualReset = manualReset != FALSE;
    state->signalled = initialState != FALSE;
    return AddKernelHandle(std::move(state));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

HANDLE CreateEvent(const void* /*securityAttributes*/, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return CreateEvent(manualReset, initialState);
}

HANDLE CreateEventW(const void* securityAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return CreateEvent(securityAttributes, manualReset, initialState, name);
}

BOOL SetEvent(HANDLE hEvent) {
  std::lock_guard<std::mutex> guard(Lock());
  auto state = FindLocked(hEvent);
  if (!state) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  state->signalled = true;
  // Every waiter re-checks; for an auto-reset event the first one takes it.
  for (Waiter* waiter : state->waiters) waiter->cv.notify_one();
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  std::lock_guard<std::mutex> guard(Lock());
  auto state = FindLocked(hEvent);
  if (!state) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  state->signalled = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD ms) { return WaitForMultipleObjects(1, &hHandle, FALSE, ms); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  if (handles == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (waitAll) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  try {
    // Declared before the lock and so destroyed after it: if these are the last references, the
    // events are freed with the mutex already released.
    std::vector<std::shared_ptr<EventState>> states;
    states.reserve(count);
    std::unique_lock<std::mutex> lock(Lock());
    for (DWORD i = 0; i < count; ++i) {
      auto state = FindLocked(handles[i]);
      if (!state) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
      }
      states.push_back(std::move(state));
    }
    return WaitLocked(lock, states, ms);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WAIT_FAILED;
  }
}
