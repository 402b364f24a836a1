/*
 * Serves one integer property, kept in an atomic, to direct and late-bound callers alike. A call
 * by name is resolved and dispatched by a constant table whose rows lead to the same get and put
 * that a direct caller uses, so the check of the value holds on both paths. The store releases and
 * the load acquires, which lets the streaming thread read the value without a lock.
 */
#include "control/DeinterlaceMethodImpl.h"

#include "platform/com/ComObject.h"
#include "platform/com/DispatchTable.h"
#include "platform/com/TypeLib.h"

namespace {

using Rows = DispRows<ITMVDeinterlaceMethod>;

// Both rows carry DISPID 1, as a property's get and put do; the flags passed to Invoke tell them
// apart.
constexpr DispMember kMembers[] = {
    Rows::Get<&ITMVDeinterlaceMethod::get_Method>("Method", 1, VT_I4),
    Rows::Put<&ITMVDeinterlaceMethod::put_Method>("Method", 1, VT_I4),
};
constexpr CDispatchTable kTable{kMembers};

}  // namespace

const CDispatchTable& DeinterlaceMethodDispatchTable() { return kTable; }

HRESULT CDeinterlaceMethodImpl::QueryMethodInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid != IID_ITMVDeinterlaceMethod) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  return GetInterface(static_cast<ITMVDeinterlaceMethod*>(this), ppv);
}

HRESULT CDeinterlaceMethodImpl::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_POINTER;
  *pctinfo = 1;
  return S_OK;
}

HRESULT CDeinterlaceMethodImpl::GetTypeInfo(UINT iTInfo, LCID /*lcid*/, ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return E_POINTER;
  *ppTInfo = nullptr;
  if (iTInfo != 0) return TYPE_E_ELEMENTNOTFOUND;
  return m_oTypeInfo.Get(IID_ITMVDeinterlaceMethod, ppTInfo);
}

HRESULT CDeinterlaceMethodImpl::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                              DISPID* rgDispId) {
  return kTable.GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
}

HRESULT CDeinterlaceMethodImpl::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                       DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                       UINT* puArgErr) {
  // The cast to the interface comes before the one to void*, because the rows are built on
  // ITMVDeinterlaceMethod members and need exactly that pointer back.
  return kTable.Invoke(static_cast<void*>(static_cast<ITMVDeinterlaceMethod*>(this)), dispIdMember, riid, lcid, wFlags,
                       pDispParams, pVarResult, pExcepInfo, puArgErr);
}

HRESULT CDeinterlaceMethodImpl::get_Method(LONG* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = m_lMethod.load(std::memory_order_acquire);
  return S_OK;
}

HRESULT CDeinterlaceMethodImpl::put_Method(LONG newVal) {
  // The test precedes the store, so a refused value leaves the previous one in force.
  if (newVal != TMVDeinterlace_METHOD_INTERPOLATE && newVal != TMVDeinterlace_METHOD_ADAPTIVE) return E_INVALIDARG;
  m_lMethod.store(newVal, std::memory_order_release);
  return S_OK;
}
