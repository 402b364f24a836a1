/*
 * Runs timer callbacks for queues and timers that callers know by handle. A queue owns a list of
 * shared entries and one thread, which sleeps until the earliest pending entry is due and makes
 * the call with the mutex released. A timer's handle leads to the same entry, so cancelling takes
 * it off the list and then uses its running flag to choose between waiting, leaving an event to
 * signal and reporting a call in progress. Stopping a queue marks it, wakes and joins the thread,
 * and then drops the handles of the timers it still held.
 */
#include "platform/win32/TimerQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/win32/Event.h"
#include "platform/win32/HandleTable.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TimerEntry {
  WAITORTIMERCALLBACK callback = nullptr;
  void* parameter = nullptr;
  Clock::time_point due;
  std::chrono::milliseconds period{0};
  bool pending = true;   // due again (a one-shot timer that fired is not)
  bool running = false;  // its callback is on the queue's thread now
  bool deleted = false;
  HANDLE completion = nullptr;  // event to signal once the running callback ends
  HANDLE handle = nullptr;      // the timer's handle, dropped with its queue
};

class CTimerQueue;

struct TimerObject final : CKernelObject {
  TimerObject(std::shared_ptr<TimerEntry> e, CTimerQueue* q) : entry(std::move(e)), queue(q) {}
  bool ClosedByCloseHandle() const override { return false; }
  std::shared_ptr<TimerEntry> entry;
  CTimerQueue* const queue;  // identity only: checks that a timer is deleted through its queue
};

// m_Mutex guards the list, the stop flag, the thread object and the entry fields that change after
// Add. m_Wake rouses the queue's thread; m_Done rouses callers waiting in Cancel for a callback to
// end.
class CTimerQueue final : public CKernelObject {
 public:
  ~CTimerQueue() override { Stop(); }
  bool ClosedByCloseHandle() const override { return false; }

  BOOL Add(const std::shared_ptr<TimerEntry>& entry) {
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_bStopping) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    try {
      m_Timers.push_back(entry);
      if (!m_Thread.joinable()) m_Thread = std::thread([this] { Run(); });
    } catch (const std::bad_alloc&) {
      // Either the push or the thread start may have thrown. Taking the entry out again keeps a
      // refused timer from being run by a thread that a later Add starts.
      m_Timers.erase(std::remove(m_Timers.begin(), m_Timers.end(), entry), m_Timers.end());
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    } catch (const std::system_error&) {
      m_Timers.erase(std::remove(m_Timers.begin(), m_Timers.end(), entry), m_Timers.end());
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    m_Wake.notify_all();
    return TRUE;
  }

  BOOL Cancel(const std::shared_ptr<TimerEntry>& entry, HANDLE completion) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    entry->deleted = true;
    // Off the list, the entry cannot be picked again, even when FALSE is returned below. A
    // callback in progress keeps the entry alive through Run's own shared pointer.
    m_Timers.erase(std::remove(m_Timers.begin(), m_Timers.end(), entry), m_Timers.end());
    if (!entry->running) {
      lock.unlock();
      if (completion != nullptr && completion != INVALID_HANDLE_VALUE) SetEvent(completion);
      return TRUE;
    }
    if (completion == INVALID_HANDLE_VALUE) {
      if (std::this_thread::get_id() == m_Thread.get_id()) {
        SetLastError(ERROR_BUSY);  // waiting for itself would never end
        return FALSE;
      }
      m_Done.wait(lock, [&] { return !entry->running; });
      return TRUE;
    }
    if (completion != nullptr) {
      // Run signals the event after the callback, once it has cleared running.
      entry->completion = completion;
      return TRUE;
    }
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }

  bool OnOwnThread() {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return std::this_thread::get_id() == m_Thread.get_id();
  }

  // Takes the list and the thread out under the lock, so a second call, such as the destructor's
  // after DeleteTimerQueueEx, finds nothing to join. The join must happen without the lock,
  // because Run needs it to see m_bStopping and leave.
  void Stop() {
    std::thread thread;
    std::vector<std::shared_ptr<TimerEntry>> timers;
    {
      std::lock_guard<std::mutex> guard(m_Mutex);
      m_bStopping = true;
      for (auto& entry : m_Timers) entry->deleted = true;
      timers.swap(m_Timers);
      thread = std::move(m_Thread);
    }
    m_Wake.notify_all();
    if (thread.joinable()) thread.join();
    // The timers' handles die with the queue, so none can name a later queue at this address.
    for (const auto& entry : timers) RemoveKernelHandle(entry->handle);
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_bStopping) {
      std::shared_ptr<TimerEntry> next;
      for (const auto& entry : m_Timers) {
        // With equal due times the entry added first wins, since a later one must be strictly
        // earlier to replace it.
        if (entry->pending && (!next || entry->due < next->due)) next = entry;
      }
      if (!next) {
        m_Wake.wait(lock);
        continue;
      }
      // The wait can end early through a new timer, a stop or a spurious wake, so the loop chooses
      // afresh each time and does not assume next is due.
      if (Clock::now() < next->due) {
        m_Wake.wait_until(lock, next->due);
        continue;
      }
      next->running = true;
      // With a period of 100, a timer due at 1000 but reached at 1350 gets max(1100, 1350) = 1350:
      // one call follows at once, then the next is due at 1450, and the missed ones are skipped.
      if (next->period.count() > 0) {
        // The next due time counts from this one; a late callback does not bunch up calls.
        next->due = std::max(next->due + next->period, Clock::now());
      } else {
        next->pending = false;
      }
      // The mutex is not recursive, so it must be free here for a callback to add or delete timers
      // on its own queue.
      lock.unlock();
      next->callback(next->parameter, TRUE);
      lock.lock();
      next->running = false;
      HANDLE completion = next->completion;
      next->completion = nullptr;
      m_Done.notify_all();
      if (completion != nullptr) {
        lock.unlock();
        SetEvent(completion);
        lock.lock();
      }
    }
  }

  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  std::condition_variable m_Done;
  std::vector<std::shared_ptr<TimerEntry>> m_Timers;
  std::thread m_Thread;
  bool m_bStopping = false;
};

}  // namespace

HANDLE CreateTimerQueue() {
  try {
    return AddKernelHandle(std::make_shared<CTimerQueue>());
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL CreateTimerQueueTimer(HANDLE* phNewTimer, HANDLE timerQueue, WAITORTIMERCALLBACK callback, void* parameter,
                           DWORD dueTime, DWORD period, ULONG /*flags*/) {
  if (phNewTimer == nullptr || callback == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phNewTimer = nullptr;
  auto queue = FindKernelObjectAs<CTimerQueue>(timerQueue);
  if (!queue) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  try {
    auto entry = std::make_shared<TimerEntry>();
    entry->callback = callback;
    entry->parameter = parameter;
    entry->due = Clock::now() + std::chrono::milliseconds(dueTime);
    entry->period = std::chrono::milliseconds(period);
    HANDLE timer = AddKernelHandle(std::make_shared<TimerObject>(entry, queue.get()));
    if (timer == nullptr) return FALSE;
    // Set before Add hands the entry to the queue, because Stop may read the handle from then on.
    entry->handle = timer;
    if (!queue->Add(entry)) {
      RemoveKernelHandle(timer);
      return FALSE;
    }
    *phNewTimer = timer;
    return TRUE;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

BOOL DeleteTimerQueueTimer(HANDLE timerQueue, HANDLE timer, HANDLE completionEvent) {
  auto queue = FindKernelObjectAs<CTimerQueue>(timerQueue);
  auto object = FindKernelObjectAs<TimerObject>(timer);
  if (!queue || !object || object->queue != queue.get()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  RemoveKernelHandle(timer);
  return queue->Cancel(object->entry, completionEvent);
}

BOOL DeleteTimerQueueEx(HANDLE timerQueue, HANDLE completionEvent) {
  auto queue = FindKernelObjectAs<CTimerQueue>(timerQueue);
  if (!queue) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Tested before the handle is removed, so a refused call leaves the queue usable. A thread
  // cannot join itself.
  if (queue->OnOwnThread()) {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  // Of two threads deleting the same queue, only the one whose removal succeeds goes on to stop
  // it.
  if (!RemoveKernelHandle(timerQueue)) {
    SetLastError(ERROR_INVALID_HANDLE);  // deleted by another thread meanwhile
    return FALSE;
  }
  queue->Stop();
  if (completionEvent != nullptr && completionEvent != INVALID_HANDLE_VALUE) SetEvent(completionEvent);
  return TRUE;
}
