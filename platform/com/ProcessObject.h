#pragma once
// An object of the runtime that lives as long as the process: its reference count does not
// govern its life, so it is never destroyed while a caller still holds it. It answers
// IUnknown and I.
#include "platform/com/InterfaceId.h"
#include "platform/com/Unknown.h"

template <class I>
class CProcessObject : public I {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_of<I>) {
      *ppv = static_cast<I*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
};
