#pragma once
// The deinterlace filter's effect-object part: an Execute reads the input picture into a work
// buffer of its own, runs the frame deinterlacer's region step over it in place under one
// snapshot of the filter's settings, and writes the buffer to the output. The work buffer is
// a private 32-bit top-down frame of the surface's size, so nothing of the filter (its layout,
// its streaming state, its settings) is ever written, and a filter streaming in a graph at the
// same time is not disturbed.
#include <cstddef>
#include <memory>

#include "engine/SettingsOwner.h"
#include "framework/FilterDXTransformImpl.h"

class CDeinterlaceDXTransform : public CFilterDXTransformImpl {
 public:
  // outer: the filter's controlling unknown; settings: the filter's owner. Neither is
  // referenced (both outlive this part).
  CDeinterlaceDXTransform(IUnknown* outer, const CSettingsOwner& settings);

 protected:
  // E_INVALIDARG for a size no 32-bit frame layout holds; E_OUTOFMEMORY, nothing written,
  // when the work buffer cannot be had; a pointer's failure as it came.
  HRESULT ProcessSurfaces(const ComPtr<IDXARGBReadPtr>& input, const ComPtr<IDXARGBReadWritePtr>& output, ULONG width,
                          ULONG height) override;
  // The work buffer of one call, or null. A test refuses it here.
  virtual std::unique_ptr<BYTE[]> AllocateWorkBuffer(size_t bytes);

 private:
  const CSettingsOwner& m_rSettings;
};
