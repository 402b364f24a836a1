/*
 * Pixels pass through one work buffer in three stages: the input rows are unpacked into it, the
 * deinterlacer changes them in place, and the rows are packed to the output. The size check, the
 * settings snapshot and the allocation come first, and the output is first touched after the
 * deinterlacer succeeded.
 */
#include "filter/DeinterlaceDXTransform.h"

#include <cstdint>
#include <new>
#include <span>

#include "engine/FrameDeinterlacer.h"
#include "engine/FrameJob.h"
#include "engine/FrameLayout.h"

CDeinterlaceDXTransform::CDeinterlaceDXTransform(IUnknown* outer, const CSettingsOwner& settings)
    : CFilterDXTransformImpl(outer), m_rSettings(settings) {}

std::unique_ptr<BYTE[]> CDeinterlaceDXTransform::AllocateWorkBuffer(size_t bytes) {
  // The nothrow form turns a failed allocation into null, which ProcessSurfaces answers with
  // E_OUTOFMEMORY instead of letting an exception out.
  return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[bytes]);
}

HRESULT CDeinterlaceDXTransform::ProcessSurfaces(const ComPtr<IDXARGBReadPtr>& input,
                                                 const ComPtr<IDXARGBReadWritePtr>& output, ULONG width, ULONG height) {
  if (!input || !output) return E_POINTER;
  // Both sizes become int32_t below and the height is negated as well; up to INT32_MAX neither
  // step can overflow.
  if (width > static_cast<ULONG>(INT32_MAX) || height > static_cast<ULONG>(INT32_MAX)) return E_INVALIDARG;
  // Top-down (a negative height): row 0 of the buffer is row 0 of the surface.
  FrameDescription description;
  description.Width = static_cast<int32_t>(width);
  description.Height = -static_cast<int32_t>(height);
  description.BitCount = 32;
  FrameLayout layout;
  if (!MakeFrameLayout(description, &layout)) return E_INVALIDARG;
  const DeinterlaceSettings settings = m_rSettings.Snapshot();

  const size_t bytes = static_cast<size_t>(layout.ImageSize);
  const size_t stride = static_cast<size_t>(layout.Stride);
  std::unique_ptr<BYTE[]> buffer = AllocateWorkBuffer(bytes);
  if (!buffer) return E_OUTOFMEMORY;

  HRESULT hr = S_OK;
  for (ULONG y = 0; y < height; ++y) {
    hr = input->MoveToRow(y);
    if (FAILED(hr)) return hr;
    hr = input->UnpackPremult(reinterpret_cast<DXPMSAMPLE*>(buffer.get() + y * stride), width, FALSE);
    if (FAILED(hr)) return hr;
  }
  const std::span<uint8_t> frame(buffer.get(), bytes);
  // Source and destination are the same span, so the second loop packs the finished frame from
  // where the first one unpacked it.
  hr = CFrameDeinterlacer::DeinterlaceInPlace({layout, settings, FrameStep::Frame, true, frame, frame});
  if (FAILED(hr)) return hr;
  for (ULONG y = 0; y < height; ++y) {
    hr = output->MoveToRow(y);
    if (FAILED(hr)) return hr;
    hr = output->PackPremult(reinterpret_cast<const DXPMSAMPLE*>(buffer.get() + y * stride), width, FALSE);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
