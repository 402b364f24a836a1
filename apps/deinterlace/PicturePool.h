#pragma once
#include <memory>
#include <mutex>
#include <vector>

#include "FrameWriter.h"

// Prepared pictures kept for reuse, so that a run does not allocate (and fault in) a
// new picture for every frame. Prepare and Put may run on two threads.
template <class T>
class PicturePool {
 public:
  std::unique_ptr<T> Take() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_free.empty()) return nullptr;
    std::unique_ptr<T> p = std::move(m_free.back());
    m_free.pop_back();
    return p;
  }
  void Give(std::unique_ptr<PreparedFrame> p) {
    if (!p) return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_free.emplace_back(static_cast<T*>(p.release()));
  }

 private:
  std::mutex m_lock;
  std::vector<std::unique_ptr<T>> m_free;
};
