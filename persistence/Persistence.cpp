/*
 * Counts references atomically; acquire-release ordering lets the deleting thread see writes made
 * before other releases.
 */
#include "persistence/Persistence.h"

LONG CRefCountImpl::AddRef() { return m_lRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

LONG CRefCountImpl::Release() {
  const LONG remaining = m_lRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (remaining == 0) delete this;
  return remaining;
}
