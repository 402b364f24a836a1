/*
 * Runs a filter's frame processing as a DirectX transform on one input and one output surface,
 * with identity and lifetime borrowed from an outer object. Setup stores the surface pair, and
 * Execute takes its own references to it, checks the bounds, locks both surfaces whole and hands
 * the pointers to ProcessSurfaces. The generation number lets a client see that the result may
 * have changed, through either an explicit increment or a new generation of the input surface. One
 * mutex guards the surfaces and the generation counters. It is not recursive and is held only for
 * short copies and swaps, so calls into surfaces are made after it is let go.
 */
#include "framework/FilterDXTransformImpl.h"

#include <cstdint>
#include <new>
#include <utility>

#include "platform/win32/WinError.h"

namespace {

struct Extent {
  int64_t width = 0;
  int64_t height = 0;
};

// The x and y extents of a surface's bounds, in 64 bits so that no edge pair wraps.
// E_FAIL for bounds that are not discrete; E_INVALIDARG for an empty or inverted extent.
HRESULT SurfaceExtent(const ComPtr<IDXSurface>& surface, Extent* extent) {
  DXBNDS bounds{};
  const HRESULT hr = surface->GetBounds(&bounds);
  if (FAILED(hr)) return hr;
  if (bounds.eType != DXBT_DISCRETE) return E_FAIL;
  extent->width = static_cast<int64_t>(bounds.u.D[DXB_X].Max) - bounds.u.D[DXB_X].Min;
  extent->height = static_cast<int64_t>(bounds.u.D[DXB_Y].Max) - bounds.u.D[DXB_Y].Min;
  if (extent->width <= 0 || extent->height <= 0) return E_INVALIDARG;
  return S_OK;
}

template <class T>
HRESULT LockWhole(const ComPtr<IDXSurface>& surface, DWORD flags, ComPtr<T>* pointer) {
  return surface->LockSurface(nullptr, DXTIMEOUT_INFINITE, flags, IID_of<T>,
                              reinterpret_cast<void**>(pointer->ReleaseAndGetAddressOf()), nullptr);
}

}  // namespace

CFilterDXTransformImpl::CFilterDXTransformImpl(IUnknown* outer) : m_pOuter(outer) {}

CFilterDXTransformImpl::~CFilterDXTransformImpl() { ReleaseSurfaces(); }

bool CFilterDXTransformImpl::IsTransformInterface(REFIID riid) {
  return riid == IID_IDXTransform || riid == IID_IDXBaseObject;
}

HRESULT CFilterDXTransformImpl::QueryTransformInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsTransformInterface(riid)) return E_NOINTERFACE;
  // The reference goes to the outer object, because AddRef forwards there. One pointer serves both
  // interfaces since IDXTransform derives from IDXBaseObject.
  AddRef();
  *ppv = static_cast<IDXTransform*>(this);
  return S_OK;
}

// Swapping with empty locals clears the members under the mutex. A surface's final release can run
// foreign code, which must not happen while the mutex is held.
void CFilterDXTransformImpl::ReleaseSurfaces() {
  ComPtr<IDXSurface> input, output;
  {
    std::lock_guard<std::mutex> lock(m_csSurfaces);
    input.Swap(m_pInput);
    output.Swap(m_pOutput);
  }
  // Released here, outside the lock.
}

// Forwarding all three calls keeps COM identity: a client reaches the same IUnknown and the same
// reference count from here as from the outer object.
HRESULT CFilterDXTransformImpl::QueryInterface(REFIID riid, void** ppv) { return m_pOuter->QueryInterface(riid, ppv); }
ULONG CFilterDXTransformImpl::AddRef() { return m_pOuter->AddRef(); }
ULONG CFilterDXTransformImpl::Release() { return m_pOuter->Release(); }

// ---- IDXBaseObject ------------------------------------------------------------------

HRESULT CFilterDXTransformImpl::GetGenerationId(ULONG* pID) {
  if (!pID) return E_POINTER;
  // This copy keeps the surface alive during the call below, even if another thread replaces the
  // pair.
  ComPtr<IDXSurface> input;
  {
    std::lock_guard<std::mutex> lock(m_csSurfaces);
    input = m_pInput;
  }
  if (input) {
    ULONG inputGeneration = 0;
    const HRESULT hr = input->GetGenerationId(&inputGeneration);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(m_csSurfaces);
    // Counted once however many threads see the change, and not for a surface replaced meanwhile.
    if (m_pInput == input && inputGeneration != m_dwLastInputGeneration) {
      m_dwLastInputGeneration = inputGeneration;
      ++m_dwGeneration;
    }
  }
  std::lock_guard<std::mutex> lock(m_csSurfaces);
  *pID = m_dwGeneration;
  return S_OK;
}

// A refresh shows up twice: with the counter at 3 it becomes 4 here, and the next GetGenerationId
// makes it 5, because Setup marks the input as changed.
HRESULT CFilterDXTransformImpl::IncrementGenerationId(BOOL bRefresh) {
  // Held across Setup, which drops the part's own references first.
  ComPtr<IUnknown> input, output;
  {
    std::lock_guard<std::mutex> lock(m_csSurfaces);
    ++m_dwGeneration;
    if (bRefresh) {
      input = m_pInput;
      output = m_pOutput;
    }
  }
  if (!bRefresh || (!input && !output)) return S_OK;
  IUnknown* const inputs[1] = {input.Get()};
  IUnknown* const outputs[1] = {output.Get()};
  return Setup(input ? inputs : nullptr, input ? 1 : 0, output ? outputs : nullptr, output ? 1 : 0, 0);
}

HRESULT CFilterDXTransformImpl::GetObjectSize(ULONG* pcbSize) {
  if (pcbSize) *pcbSize = 0;
  return S_OK;
}

// ---- IDXTransform -------------------------------------------------------------------

HRESULT CFilterDXTransformImpl::Setup(IUnknown* const* punkInputs, ULONG ulNumInputs, IUnknown* const* punkOutputs,
                                      ULONG ulNumOutputs, DWORD /*dwFlags*/) {
  // The old pair goes before the arguments are checked, so a failed Setup leaves no surfaces and
  // Execute then returns E_FAIL. Passing zero counts is the way to detach both.
  ReleaseSurfaces();
  if (ulNumInputs == 0 && ulNumOutputs == 0) return S_OK;
  if (ulNumInputs != 1 || ulNumOutputs != 1 || !punkInputs || !punkOutputs || !punkInputs[0] || !punkOutputs[0])
    return E_INVALIDARG;

  ComPtr<IDXSurface> input, output;
  HRESULT hr = QueryInterfaceT(punkInputs[0], &input);
  if (FAILED(hr)) return hr;
  ULONG inputGeneration = 0;
  hr = input->GetGenerationId(&inputGeneration);
  if (FAILED(hr)) return hr;
  hr = QueryInterfaceT(punkOutputs[0], &output);
  if (FAILED(hr)) return hr;  // the input goes again with `input`

  std::lock_guard<std::mutex> lock(m_csSurfaces);
  // Whatever a concurrent Setup stored leaves in the locals, released after the lock.
  input.Swap(m_pInput);
  output.Swap(m_pOutput);
  // One less, so that the next GetGenerationId counts a change.
  m_dwLastInputGeneration = inputGeneration - 1;
  return S_OK;
}

// The request, clip bounds and placement are ignored: each run covers the whole input.
HRESULT CFilterDXTransformImpl::Execute(const GUID* /*pRequestID*/, const DXBNDS* /*pClipBnds*/,
                                        const DXVEC* /*pPlacement*/) {
  ComPtr<IDXSurface> input, output;
  {
    std::lock_guard<std::mutex> lock(m_csSurfaces);
    input = m_pInput;
    output = m_pOutput;
  }
  if (!input || !output) return E_FAIL;

  Extent in, out;
  HRESULT hr = SurfaceExtent(input, &in);
  if (FAILED(hr)) return hr;
  // The work buffer is a 32-bit frame of the input's size. Each extent is below 2^32, so the
  // product is formed only once both are small enough not to wrap.
  constexpr int64_t kMaxSamples = INT32_MAX / 4;
  // The limit is 536870911 samples: 32768 x 16383 passes, while 32768 x 16384 is one sample too
  // many. Testing each side first keeps the product within 64 bits.
  if (in.width > kMaxSamples || in.height > kMaxSamples || in.width * in.height > kMaxSamples) return E_INVALIDARG;
  hr = SurfaceExtent(output, &out);
  if (FAILED(hr)) return hr;
  // A larger output is accepted, but the size passed on is the input's.
  if (out.width < in.width || out.height < in.height) return E_INVALIDARG;

  // Both locks end when these pointers go out of scope, on the error returns as well.
  ComPtr<IDXARGBReadPtr> reader;
  hr = LockWhole(input, DXLOCKF_READ, &reader);
  if (FAILED(hr)) return hr;
  ComPtr<IDXARGBReadWritePtr> writer;
  hr = LockWhole(output, DXLOCKF_READWRITE, &writer);
  if (FAILED(hr)) return hr;
  if (!reader || !writer) return E_POINTER;  // a surface that claimed success without a pointer
  // No C++ exception may cross the COM boundary, so each one becomes a result code.
  try {
    return ProcessSurfaces(reader, writer, static_cast<ULONG>(in.width), static_cast<ULONG>(in.height));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CFilterDXTransformImpl::MapBoundsIn2Out(const DXBNDS* /*pInBounds*/, ULONG /*ulNumInBnds*/,
                                                ULONG /*ulOutIndex*/, DXBNDS* /*pOutBounds*/) {
  return E_NOTIMPL;
}

HRESULT CFilterDXTransformImpl::MapBoundsOut2In(ULONG /*ulOutIndex*/, const DXBNDS* /*pOutBounds*/, ULONG /*ulInIndex*/,
                                                DXBNDS* /*pInBounds*/) {
  return E_NOTIMPL;
}

// Zero is the only value accepted, and setting it still advances the generation.
HRESULT CFilterDXTransformImpl::SetMiscFlags(DWORD dwMiscFlags) {
  if (dwMiscFlags != 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_csSurfaces);
  ++m_dwGeneration;
  return S_OK;
}

HRESULT CFilterDXTransformImpl::GetMiscFlags(DWORD* pdwMiscFlags) {
  if (!pdwMiscFlags) return E_POINTER;
  *pdwMiscFlags = 0;
  return S_OK;
}

HRESULT CFilterDXTransformImpl::GetInOutInfo(BOOL bIsOutput, ULONG ulIndex, DWORD* pdwFlags, GUID* pIDs, ULONG* pcIDs,
                                             IUnknown** ppUnkCurrentObject) {
  if (pIDs && !pcIDs) return E_POINTER;
  if (pdwFlags) *pdwFlags = ulIndex == 0 ? 0 : static_cast<DWORD>(DXINOUTF_OPTIONAL);
  HRESULT hr = S_OK;
  if (pIDs) {
    // An array with no room yields ERROR_MORE_DATA, while the count written below tells the caller
    // that one entry is needed. Passing only pcIDs asks for that count without an error.
    if (*pcIDs >= 1) {
      pIDs[0] = IID_IDXSurface;
    } else {
      hr = HRESULT_FROM_WIN32(ERROR_MORE_DATA);
    }
  }
  if (pcIDs) *pcIDs = 1;
  if (ppUnkCurrentObject) {
    *ppUnkCurrentObject = nullptr;
    // Index 0 is the sole real slot, so other indexes, like a failed ID query, leave the object
    // null.
    if (ulIndex == 0 && hr == S_OK) {
      ComPtr<IDXSurface> current;
      {
        std::lock_guard<std::mutex> lock(m_csSurfaces);
        current = bIsOutput ? m_pOutput : m_pInput;
      }
      ComPtr<IUnknown> unknown;
      if (current && SUCCEEDED(current.As(&unknown))) *ppUnkCurrentObject = unknown.Detach();
    }
  }
  return hr;
}

HRESULT CFilterDXTransformImpl::SetQuality(float /*fQuality*/) { return E_NOTIMPL; }
HRESULT CFilterDXTransformImpl::GetQuality(float* /*pfQuality*/) { return E_NOTIMPL; }
