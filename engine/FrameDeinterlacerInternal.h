#pragma once
// Engine-internal: the steps of the frame deinterlacer (layout check, region and protected
// band geometry, the row pass over a region, the restore of the protected area). Only the
// engine and its tests include this header; the filter goes through CFrameDeinterlacer.
#include <cstddef>
#include <cstdint>

#include "engine/DeinterlaceSettings.h"
#include "engine/FrameJob.h"
#include "engine/FrameLayout.h"
#include "engine/KernelTable.h"
#include "platform/com/HResult.h"

// The processed region of one frame: where its first byte lies and how large it is.
struct FrameRegion {
  size_t Offset = 0;   // bytes from the frame start to the region's first byte
  int32_t Width = 0;   // pixels
  int32_t Height = 0;  // rows
  bool Empty() const { return Width <= 0 || Height <= 0; }
};

// The protected area clipped to the frame, as memory rows and a byte span of each row.
struct ProtectedBand {
  int32_t FirstRow = 0;  // memory rows [FirstRow, EndRow)
  int32_t EndRow = 0;
  size_t RowOffset = 0;  // first byte of the band within a row
  size_t RowBytes = 0;   // bytes of the band within a row
  bool Empty() const { return EndRow <= FirstRow || RowBytes == 0; }
};

// S_OK when the engine can process frames of this layout: positive size, 8, 16, 24 or 32
// bits per pixel, a Stride that holds a row, and ImageSize = Stride x Height.
// E_INVALIDARG otherwise.
HRESULT CheckFrameLayout(const FrameLayout& layout);

// The region of interest of `settings` on a frame of `layout` (the layout must pass
// CheckFrameLayout): the whole frame when EnableROI is 0; otherwise the rectangle clipped to
// the frame, 16-bit formats starting at an even pixel with an even width of at least 2 that
// never reaches past Width. An empty result means the frame stays a plain copy.
FrameRegion ComputeFrameRegion(const FrameLayout& layout, const DeinterlaceSettings& settings);

// The protected area of `settings` on a frame of `layout`, clipped to the frame before
// anything else, so an edge outside the frame or a left edge past the right one gives an
// empty band rather than a negative length.
ProtectedBand ComputeProtectedBand(const FrameLayout& layout, const DeinterlaceSettings& settings);

// Rebuilds the rows of `region` from the job's Source into its Destination (both frame
// starts): rows i (from 0 at the region's first row in memory order) with i % 2 other than
// the job's KeptParity are interpolated from their neighbours (or rebuilt by the adaptive
// method the job names, from its Previous and Next as well) when the rows are rebuildable,
// or, when the job merges rows, every inner row is blended 1-2-1; the first and last rows
// and all others are copied. With the region of interest on, the kernels and copies cover
// the region's row bytes; without it they cover whole Stride rows, padding included. Source
// and Destination may be the same buffer: interpolation then reads only rows that are kept,
// and each merged row reads the already merged row above it. Other overlaps are refused.
// E_POINTER for a null buffer; E_INVALIDARG for a Stride or BitCount it cannot use, a
// region that does not fit both buffers (and a given Previous or Next), or a Previous or Next
// that overlaps the Destination.
HRESULT DeinterlaceRegion(const FrameJob& job, const FrameRegion& region,
                          const KernelTable& kernels = ProcessKernelTable());

// Sets `region` for the job's frame from its settings. With the region of interest on,
// everything of the Destination outside the region is copied from the Source first (nothing
// when they are one buffer). S_OK when the region is to be processed, S_FALSE when it is
// empty and the Destination is already the whole copy. E_POINTER for a null buffer;
// E_INVALIDARG for a layout CheckFrameLayout refuses, a buffer smaller than ImageSize or
// buffers that overlap without being the same.
HRESULT PrepareRegion(const FrameJob& job, FrameRegion* region);

// Copies the protected band from `backup` into `destination`, both frames of `layout`.
// Restores nothing (S_FALSE) when either is missing or the clipped band is empty.
// E_INVALIDARG for a layout CheckFrameLayout refuses or a buffer smaller than ImageSize.
HRESULT RestoreProtectedArea(uint8_t* destination, size_t destinationBytes, const uint8_t* backup, size_t backupBytes,
                             const FrameLayout& layout, const DeinterlaceSettings& settings);
