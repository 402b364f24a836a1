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
#include "engine/FrameJob.h"
#include "engine/FrameLayout.h"
#include "platform/com/HResult.h"

struct KernelTable;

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

  // One output frame of job.Step: the normal-mode frame, or one of the two field frames at
  // double rate (which keep the field of the step, never merge and never read Even). The
  // detector is consulted only for a normal frame that is Scheduled, with Enabled nonzero and
  // AutoDeinterlace on. On success *dataLength receives ImageSize, the length the output
  // sample is to carry. Source and Destination may be one buffer.
  // E_POINTER for a null buffer or dataLength; E_INVALIDARG for a layout the engine cannot
  // process (a size that is not positive, a depth other than 8, 16, 24 or 32 bits, a Stride
  // that does not hold a row, ImageSize other than Stride x Height), a buffer smaller than
  // ImageSize or buffers that overlap without being the same; with the adaptive method also
  // for a Previous or Next smaller than ImageSize or overlapping the Destination.
  HRESULT Produce(const FrameJob& job, CCombingDetector& detector, int32_t* dataLength);

  // Produce for a normal frame, with `scheduled` the frame schedule's decision.
  HRESULT ProcessFrame(const uint8_t* source, size_t sourceBytes, uint8_t* destination, size_t destinationBytes,
                       const FrameLayout& layout, const DeinterlaceSettings& settings, bool scheduled,
                       CCombingDetector& detector, int32_t* dataLength);
  // Produce for the field frame that keeps the even rows of the region when `keepEven`,
  // else the odd rows.
  HRESULT ProcessFieldFrame(const uint8_t* source, size_t sourceBytes, uint8_t* destination, size_t destinationBytes,
                            const FrameLayout& layout, const DeinterlaceSettings& settings, bool keepEven,
                            CCombingDetector& detector, int32_t* dataLength);

  // The region step alone over one frame in place, as an effect host asks for it: the region
  // of interest of the settings (the whole frame without it), the field of the step kept
  // (for the normal frame the one Even names, every inner row blended with MergeFields).
  // Neither the schedule nor the detector, the protected area or Enabled take part. S_FALSE
  // when the region is empty (the frame stays as it is). E_POINTER for a null frame;
  // E_INVALIDARG for Source and Destination that are not one buffer, a layout the engine
  // cannot process or a frame smaller than ImageSize.
  static HRESULT DeinterlaceInPlace(const FrameJob& job);

 private:
  friend struct KernelTableTestAccess;

  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  std::unique_ptr<uint8_t, FreeDeleter> m_pProtectedAreaBackup;
  size_t m_cbProtectedAreaBackup = 0;
  const KernelTable* m_pKernels = nullptr;  // the process table unless a test sets one
};
