#pragma once
// The part of the filter that answers ITMVDeinterlaceMethod. It holds the one value itself,
// where any thread may change it and the streaming thread reads it once per frame. Its
// IUnknown is the filter's.
#include <atomic>
#include <cstdint>

#include "control/ITMVDeinterlaceMethod.h"
#include "control/ModuleTypeInfo.h"

class CDeinterlaceMethodImpl final : public ITMVDeinterlaceMethod {
 public:
  // outer: the filter's controlling unknown, not referenced (it outlives this part).
  explicit CDeinterlaceMethodImpl(IUnknown* outer) : m_pOuter(outer) {}
  CDeinterlaceMethodImpl(const CDeinterlaceMethodImpl&) = delete;
  CDeinterlaceMethodImpl& operator=(const CDeinterlaceMethodImpl&) = delete;

  // For the filter's NonDelegatingQueryInterface: IID_ITMVDeinterlaceMethod with a reference
  // added through the outer unknown; E_NOINTERFACE (*ppv null) for any other identifier.
  HRESULT QueryMethodInterface(REFIID riid, void** ppv);
  // The value the next frame is made with (streaming thread).
  int32_t Current() const { return m_lMethod.load(std::memory_order_acquire); }

  HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_pOuter->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return m_pOuter->AddRef(); }
  ULONG Release() override { return m_pOuter->Release(); }

  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  HRESULT get_Method(LONG* pVal) override;
  HRESULT put_Method(LONG newVal) override;

 private:
  IUnknown* m_pOuter;
  std::atomic<int32_t> m_lMethod{TMVDeinterlace_METHOD_INTERPOLATE};
  CModuleTypeInfo m_oTypeInfo;
};
