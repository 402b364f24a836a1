#pragma once
// The reference count of the runtime's own small objects: one count for all the interfaces
// the object derives from, atomic, so the last release may come from any thread. It starts
// at 1, the reference of whoever made the object.
#include <atomic>

#include "platform/com/Unknown.h"

template <class... Interfaces>
class CRefCounted : public Interfaces... {
 public:
  virtual ~CRefCounted() = default;
  ULONG AddRef() override { return static_cast<ULONG>(m_cRef.fetch_add(1, std::memory_order_relaxed) + 1); }
  ULONG Release() override {
    const LONG left = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  std::atomic<LONG> m_cRef{1};
};
