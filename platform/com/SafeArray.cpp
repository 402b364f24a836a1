/*
 * Implements one-dimensional byte arrays whose header and data share one heap block, so a single
 * free releases both. Creation stamps the dimension, element size and feature bit that the access,
 * copy and destroy functions test before going further. The lock count in the header changes
 * atomically: access raises it, unaccess lowers it, and destruction is refused while it is not
 * zero.
 */
#include "platform/com/SafeArray.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr USHORT kFeatureOwnsData = 0x0010;  // the data lives in the array's own block
constexpr USHORT kFeatureVartypeUi1 = 0x0080;

// The header and the data are one block; the data follows the header, aligned.
constexpr size_t kHeaderSize = (sizeof(SAFEARRAY) + 15) / 16 * 16;

bool IsByteVector(const SAFEARRAY* psa) {
  return psa != nullptr && psa->cDims == 1 && psa->cbElements == 1 && (psa->fFeatures & kFeatureVartypeUi1) != 0;
}

// Gives atomic access to the count while the struct keeps a plain ULONG field.
std::atomic_ref<ULONG> Locks(SAFEARRAY* psa) { return std::atomic_ref<ULONG>(psa->cLocks); }

}  // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) {
  if (vt != VT_UI1) return nullptr;
  // The last index must fit a LONG, so the sum is done in 64 bits, where it cannot wrap. Lower
  // bound 2147483647 passes with count 1 and fails with count 2.
  if (count != 0 &&
      static_cast<int64_t>(lowerBound) + static_cast<int64_t>(count) - 1 > std::numeric_limits<LONG>::max()) {
    return nullptr;
  }
  void* block = std::calloc(1, kHeaderSize + static_cast<size_t>(count));
  if (block == nullptr) return nullptr;
  auto* psa = static_cast<SAFEARRAY*>(block);
  psa->cDims = 1;
  psa->fFeatures = kFeatureOwnsData | kFeatureVartypeUi1;
  psa->cbElements = 1;
  psa->cLocks = 0;
  psa->pvData = static_cast<unsigned char*>(block) + kHeaderSize;
  psa->rgsabound[0].cElements = count;
  psa->rgsabound[0].lLbound = lowerBound;
  return psa;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (ppvData == nullptr) return E_INVALIDARG;
  *ppvData = nullptr;
  if (!IsByteVector(psa)) return E_INVALIDARG;
  // Reached only after validation, so a failed call leaves no lock to undo.
  Locks(psa).fetch_add(1);
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
  if (!IsByteVector(psa)) return E_INVALIDARG;
  ULONG locks = Locks(psa).load();
  // A failed exchange reloads locks, so the zero test runs again on the fresh count; a plain
  // subtraction could wrap zero to the maximum.
  do {
    if (locks == 0) return E_UNEXPECTED;
  } while (!Locks(psa).compare_exchange_weak(locks, locks - 1));
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa != nullptr ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa != nullptr ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (pvt == nullptr || psa == nullptr) return E_INVALIDARG;
  if (!IsByteVector(psa)) return E_INVALIDARG;
  *pvt = VT_UI1;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (psa == nullptr || plLbound == nullptr) return E_INVALIDARG;
  if (nDim != 1 || psa->cDims != 1) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (psa == nullptr || plUbound == nullptr) return E_INVALIDARG;
  // Dimensions count from 1. Lower bound 5 with 3 elements gives 5 + 3 - 1 = 7.
  if (nDim != 1 || psa->cDims != 1) return DISP_E_BADINDEX;
  // An empty vector's upper bound is one below its lower bound.
  *plUbound = static_cast<LONG>(static_cast<int64_t>(psa->rgsabound[0].lLbound) +
                                static_cast<int64_t>(psa->rgsabound[0].cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (ppsaOut == nullptr) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (psa == nullptr) return S_OK;
  if (!IsByteVector(psa)) return E_INVALIDARG;
  // The copy is built afresh, so it starts unlocked even when the source is locked.
  SAFEARRAY* copy = SafeArrayCreateVector(VT_UI1, psa->rgsabound[0].lLbound, psa->rgsabound[0].cElements);
  if (copy == nullptr) return E_OUTOFMEMORY;
  if (psa->rgsabound[0].cElements != 0) std::memcpy(copy->pvData, psa->pvData, psa->rgsabound[0].cElements);
  *ppsaOut = copy;
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (psa == nullptr) return S_OK;
  if (!IsByteVector(psa)) return E_INVALIDARG;
  // A locked array stays intact, so the caller can unaccess it and try again.
  if (Locks(psa).load() != 0) return DISP_E_ARRAYISLOCKED;
  std::free(psa);
  return S_OK;
}
