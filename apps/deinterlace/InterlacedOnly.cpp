#include "InterlacedOnly.h"

#include "HostError.h"

CInterlacedOnlyGate::CInterlacedOnlyGate(IUnknown* filter) {
  if (FAILED(QueryInterfaceT(filter, &m_control)) || !m_control)
    ProcessingError("--only-interlaced", "the filter has no control interface");
}

void CInterlacedOnlyGate::BeforeFrame(bool interlaced) {
  if (!interlaced) m_passed.fetch_add(1, std::memory_order_relaxed);
  // Only a change of kind costs a put: a run of progressive frames leaves Enabled off.
  if (interlaced == !m_passing) return;
  m_passing = !interlaced;
  m_control->put_Enabled(interlaced ? VARIANT_TRUE : VARIANT_FALSE);
}

void CInterlacedOnlyGate::Restore() {
  if (!m_passing) return;
  m_passing = false;
  m_control->put_Enabled(VARIANT_TRUE);
}
