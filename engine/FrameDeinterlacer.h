#pragma once
// The frame deinterlacer: turns one input frame into one output frame of the same layout,
// rebuilding one field from the other (or blending every inner row with its neighbours),
// limited to the region of interest, with the protected area put back from the input.
//
// Every entry point works on byte buffers whose sizes it is given and checks the layout
// and the settings against them first: whatever the settings hold, nothing outside the
// two buffers is read or written, and a buffer that cannot hold the frame is refused
// before any byte is touched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/CombingDetector.h"
#include "engine/DeinterlaceSettings.h"
#include "engine/FrameLayout.h"
#include "engine/RowKernels.h"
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

// Rebuilds the rows of `region` from `source` into `destination` (both frame starts):
// rows i (from 0 at the region's first row in memory order) with i % 2 != parity are
// interpolated from their neighbours when `allowed`, or, with `merge` and `allowed`, every
// inner row is blended 1-2-1; the first and last rows and all others are copied. With `roi`
// the kernels and copies cover the region's row bytes; without it they cover whole Stride
// rows, padding included. `source` and `destination` may be the same buffer: interpolation
// then reads only rows that are kept, and each merged row reads the already merged row
// above it. Other overlaps are refused.
// E_POINTER for a null buffer; E_INVALIDARG for a parity other than 0 or 1, a Stride or
// BitCount it cannot use, or a region that does not fit both buffers.
HRESULT DeinterlaceRegion(const uint8_t* source, size_t sourceBytes, uint8_t* destination, size_t destinationBytes,
                          const FrameLayout& layout, const FrameRegion& region, int parity, bool allowed, bool merge,
                          bool roi, RowKernelIsa isa = RowKernelIsa::Best);

// Copies the protected band from `backup` into `destination`, both frames of `layout`.
// Restores nothing (S_FALSE) when either is missing or the clipped band is empty.
// E_INVALIDARG for a layout CheckFrameLayout refuses or a buffer smaller than ImageSize.
HRESULT RestoreProtectedArea(uint8_t* destination, size_t destinationBytes, const uint8_t* backup, size_t backupBytes,
                             const FrameLayout& layout, const DeinterlaceSettings& settings);

class CFrameDeinterlacer {
 public:
  // Streaming start: a zero-filled backup of `imageSize` bytes, replacing any earlier one.
  // E_INVALIDARG for a size that is not positive; E_OUTOFMEMORY (and no backup) when it
  // cannot be had. The protected area is restored only while a backup of at least
  // ImageSize bytes exists. Restoring needs the input's bytes of the protected area after
  // processing: with separate buffers the source still holds them, so the backup receives
  // them only when a frame is processed in place (and then only the bytes that processing
  // may change).
  HRESULT AllocateProtectedAreaBackup(int32_t imageSize);
  // Streaming stop.
  void FreeProtectedAreaBackup();
  bool HasProtectedAreaBackup() const { return m_pProtectedAreaBackup != nullptr; }
  size_t ProtectedAreaBackupBytes() const { return m_cbProtectedAreaBackup; }
  const uint8_t* ProtectedAreaBackup() const { return m_pProtectedAreaBackup.get(); }

  // One output frame in normal mode. `scheduled` is the frame schedule's decision; the
  // detector is consulted only for a scheduled frame with Enabled nonzero and
  // AutoDeinterlace on. On success *dataLength receives ImageSize, the length the output
  // sample is to carry. `source` and `destination` may be one buffer.
  // E_POINTER for a null pointer; E_INVALIDARG for a layout CheckFrameLayout refuses, a
  // buffer smaller than ImageSize or buffers that overlap without being the same.
  HRESULT ProcessFrame(const uint8_t* source, size_t sourceBytes, uint8_t* destination, size_t destinationBytes,
                       const FrameLayout& layout, const DeinterlaceSettings& settings, bool scheduled,
                       CCombingDetector& detector, int32_t* dataLength);

  // One of the two output frames of an input frame in double-rate mode: keeps the even
  // rows of the region when `keepEven`, else the odd rows; never merges; Even is not read.
  HRESULT ProcessFieldFrame(const uint8_t* source, size_t sourceBytes, uint8_t* destination, size_t destinationBytes,
                            const FrameLayout& layout, const DeinterlaceSettings& settings, bool keepEven,
                            CCombingDetector& detector, int32_t* dataLength);

  // Sets the processed region for this frame from the settings. With the region of
  // interest on, everything of the destination outside the region is copied from the
  // source first (nothing when they are one buffer). S_OK when the region is to be
  // processed, S_FALSE when it is empty and the destination is already the whole copy.
  // Errors as ProcessFrame.
  HRESULT PrepareRegion(const uint8_t* source, size_t sourceBytes, uint8_t* destination, size_t destinationBytes,
                        const FrameLayout& layout, const DeinterlaceSettings& settings);

  // The region set by the last PrepareRegion.
  const FrameRegion& Region() const { return m_Region; }
  int32_t RegionWidth() const { return m_Region.Width; }
  int32_t RegionHeight() const { return m_Region.Height; }

  // Which kernel path the frames use (tests force each one).
  void SetKernelIsa(RowKernelIsa isa) { m_KernelIsa = isa; }
  RowKernelIsa KernelIsa() const { return m_KernelIsa; }

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  HRESULT Process(const uint8_t* source, size_t sourceBytes, uint8_t* destination, size_t destinationBytes,
                  const FrameLayout& layout, const DeinterlaceSettings& settings, bool scheduled, int parity,
                  bool merge, CCombingDetector& detector, int32_t* dataLength);

  std::unique_ptr<uint8_t, FreeDeleter> m_pProtectedAreaBackup;
  size_t m_cbProtectedAreaBackup = 0;
  FrameRegion m_Region;
  RowKernelIsa m_KernelIsa = RowKernelIsa::Best;
};
