#pragma once
// The part of a filter that lets an effect host drive it: IDXTransform over one input and one
// output surface. Execute reads the input through a read lock and writes the output through a
// read-write lock; what happens between the two is the filter's ProcessSurfaces. The part's
// IUnknown is the filter's: the filter embeds it, passes its controlling unknown, and asks
// QueryTransformInterface from its NonDelegatingQueryInterface.
//
// Threads: hosts may call from several threads. A small lock of the part's own guards the two
// surface references and the generation numbers, and is never held while a surface is called:
// Execute takes its own references under it and works outside it, so a Setup meanwhile only
// drops the part's references, never the ones in use.
//
// Every index answers GetInOutInfo (index 0 as required, the others as optional and empty), so
// a host enumerating the inputs must stop at the optional flag, not at a failure.
#include <cstdint>
#include <mutex>

#include "platform/com/ComPtr.h"
#include "platform/dxt/Interfaces.h"

class CFilterDXTransformImpl : public IDXTransform {
 public:
  // outer: the filter's controlling unknown; not referenced (it outlives this part).
  explicit CFilterDXTransformImpl(IUnknown* outer);
  virtual ~CFilterDXTransformImpl();
  CFilterDXTransformImpl(const CFilterDXTransformImpl&) = delete;
  CFilterDXTransformImpl& operator=(const CFilterDXTransformImpl&) = delete;

  // True for IID_IDXTransform and IID_IDXBaseObject.
  static bool IsTransformInterface(REFIID riid);
  // For the filter's NonDelegatingQueryInterface: the interface with a reference added
  // through the outer unknown; E_NOINTERFACE (*ppv null) for any other identifier.
  HRESULT QueryTransformInterface(REFIID riid, void** ppv);
  // Drops both surfaces (the filter's destruction).
  void ReleaseSurfaces();

  // IUnknown, delegated to the outer unknown.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IDXBaseObject. GetGenerationId first counts a change of the input surface's generation
  // (the input's failure to give it is returned).
  HRESULT GetGenerationId(ULONG* pID) override;
  // With bRefresh, Setup again with the surfaces held now (held across the call).
  HRESULT IncrementGenerationId(BOOL bRefresh) override;
  HRESULT GetObjectSize(ULONG* pcbSize) override;

  // IDXTransform. Setup drops both surfaces first, then takes none (0/0) or exactly one
  // input and one output surface.
  HRESULT Setup(IUnknown* const* punkInputs, ULONG ulNumInputs, IUnknown* const* punkOutputs, ULONG ulNumOutputs,
                DWORD dwFlags) override;
  // The arguments are not used. E_FAIL without surfaces or for bounds that are not discrete;
  // E_INVALIDARG for an empty or inverted extent, an input whose Width x Height x 4 does not
  // fit 32 signed bits, or an output narrower or shorter than the input (nothing written);
  // a surface's failure as it came. A larger output gets its top-left area written.
  HRESULT Execute(const GUID* pRequestID, const DXBNDS* pClipBnds, const DXVEC* pPlacement) override;
  // E_NOTIMPL: the effect maps every output row from its own input row, no bounds to map.
  HRESULT MapBoundsIn2Out(const DXBNDS* pInBounds, ULONG ulNumInBnds, ULONG ulOutIndex, DXBNDS* pOutBounds) override;
  // E_NOTIMPL, as MapBoundsIn2Out.
  HRESULT MapBoundsOut2In(ULONG ulOutIndex, const DXBNDS* pOutBounds, ULONG ulInIndex, DXBNDS* pInBounds) override;
  HRESULT SetMiscFlags(DWORD dwMiscFlags) override;
  HRESULT GetMiscFlags(DWORD* pdwMiscFlags) override;
  // E_POINTER for pIDs without pcIDs; HRESULT_FROM_WIN32(ERROR_MORE_DATA) when *pcIDs is 0.
  // *ppUnkCurrentObject receives a reference the caller releases.
  HRESULT GetInOutInfo(BOOL bIsOutput, ULONG ulIndex, DWORD* pdwFlags, GUID* pIDs, ULONG* pcIDs,
                       IUnknown** ppUnkCurrentObject) override;
  // E_NOTIMPL: the effect has one quality, full.
  HRESULT SetQuality(float fQuality) override;
  // E_NOTIMPL, as SetQuality.
  HRESULT GetQuality(float* pfQuality) override;

 protected:
  // The filter's step: width x height samples read from rows 0 .. height - 1 of `input`,
  // processed, written to the same rows of `output` from pixel 0. Both are locked for the
  // call and stay so until it returns; a pointer's failure is returned as it came.
  virtual HRESULT ProcessSurfaces(const ComPtr<IDXARGBReadPtr>& input, const ComPtr<IDXARGBReadWritePtr>& output,
                                  ULONG width, ULONG height) = 0;

 private:
  IUnknown* m_pOuter;
  std::mutex m_csSurfaces;  // guards the four fields below
  ComPtr<IDXSurface> m_pInput;
  ComPtr<IDXSurface> m_pOutput;
  ULONG m_dwGeneration = 0;
  ULONG m_dwLastInputGeneration = 0;
};
