#pragma once
// Safe arrays, as far as automation clients pass bytes: one-dimensional arrays of VT_UI1 with
// a lower bound, created, locked for access, bounded and destroyed. A VARIANT of type
// VT_ARRAY | VT_UI1 owns its array: VariantClear destroys it, VariantCopy copies it.
#include "platform/com/RuntimeApi.h"
#include "platform/com/Variant.h"

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

// A vector of count zeroed elements of type vt starting at index lowerBound; null for a type
// other than VT_UI1, an upper bound past the 32-bit range, or no memory.
TMV_RUNTIME_API SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count);
// Locks the array and gives its data; every access is paired with an unaccess.
TMV_RUNTIME_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
// E_UNEXPECTED when the array is not locked.
TMV_RUNTIME_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
TMV_RUNTIME_API UINT SafeArrayGetDim(SAFEARRAY* psa);
TMV_RUNTIME_API UINT SafeArrayGetElemsize(SAFEARRAY* psa);
TMV_RUNTIME_API HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// Bounds of dimension nDim (1 for a vector); DISP_E_BADINDEX for any other.
TMV_RUNTIME_API HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
TMV_RUNTIME_API HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
// A new array with the same bounds and bytes.
TMV_RUNTIME_API HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
// Frees the array; null is allowed. DISP_E_ARRAYISLOCKED (nothing freed) while it is accessed.
TMV_RUNTIME_API HRESULT SafeArrayDestroy(SAFEARRAY* psa);
