#pragma once
// The filter's display name, as its pages and host show it: the one-method interface the
// filter answers beside its control interfaces.
#include "platform/com/Bstr.h"
#include "platform/com/InterfaceId.h"
#include "platform/com/Types.h"

// {067309DA-0698-4444-8A5D-BCA14595C312}
inline constexpr IID IID_ITMAVBase = {0x067309DA, 0x0698, 0x4444, {0x8A, 0x5D, 0xBC, 0xA1, 0x45, 0x95, 0xC3, 0x12}};

struct ITMAVBase : IUnknown {
  // A new BSTR the caller frees: E_POINTER for a null argument, E_OUTOFMEMORY.
  virtual HRESULT GetDisplayName(BSTR* pName) = 0;
};
DEINT_DECLARE_IID(ITMAVBase, IID_ITMAVBase);
