#pragma once
// A queue of a few items between two stages of the run, each on its own thread. A full
// queue holds up the producer, an empty one the consumer; both waits give way to a stop
// (the cancel flag, looked at every few milliseconds) and to Abort.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "Cancel.h"

template <class T>
class CBoundedQueue {
 public:
  explicit CBoundedQueue(size_t capacity) : m_capacity(capacity > 0 ? capacity : 1) {}
  CBoundedQueue(const CBoundedQueue&) = delete;
  CBoundedQueue& operator=(const CBoundedQueue&) = delete;

  // False when the queue was aborted or a stop was asked for first; the item is then
  // left with the caller.
  bool Push(T& item) {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_aborted && m_items.size() >= m_capacity) {
      if (CancelRequested()) return false;
      m_changed.wait_for(lock, kLook);
    }
    if (m_aborted) return false;
    m_items.push_back(std::move(item));
    m_changed.notify_all();
    return true;
  }
  bool Push(T&& item) { return Push(item); }

  // The oldest item; false when the queue was aborted or a stop was asked for first.
  bool Pop(T* item) {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_aborted && m_items.empty()) {
      if (CancelRequested()) return false;
      m_changed.wait_for(lock, kLook);
    }
    if (m_aborted) return false;
    *item = std::move(m_items.front());
    m_items.pop_front();
    m_changed.notify_all();
    return true;
  }

  // Wakes every wait for good; Push and Pop fail from now on.
  void Abort() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_aborted = true;
    m_changed.notify_all();
  }
  // Empty and usable again (no thread may be waiting on it).
  void Reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_items.clear();
    m_aborted = false;
  }
  // The items still queued, taken out (after an Abort, to let go of them).
  std::deque<T> Take() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::deque<T> items = std::move(m_items);
    m_items.clear();
    return items;
  }

 private:
  static constexpr std::chrono::milliseconds kLook{20};
  const size_t m_capacity;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<T> m_items;
  bool m_aborted = false;
};
