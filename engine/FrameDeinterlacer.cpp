#include "engine/FrameDeinterlacer.h"

#include <algorithm>
#include <cstring>

#include "engine/AdaptiveKernels.h"
#include "engine/FrameDeinterlacerInternal.h"
#include "engine/SliceRunner.h"

namespace {

// These depths are whole bytes per pixel, so the division by 8 in ColumnBytes leaves no remainder.
bool UsableBitCount(int bitCount) { return bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32; }

// Pixel columns to bytes for the byte-aligned depths the engine accepts.
int64_t ColumnBytes(int64_t columns, int bitCount) { return columns * bitCount / 8; }

int JobThreads(const FrameJob& job) { return job.Threads > 0 ? job.Threads : CSliceRunner::Process().Limit(); }

// Treats both ranges as half-open, so buffers that merely touch do not overlap: 50 bytes at 100
// and a buffer at 150 fail the second test, 150 < 150.
bool Overlap(const uint8_t* a, size_t aBytes, const uint8_t* b, size_t bBytes) {
  const uintptr_t pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + bBytes && pb < pa + aBytes;
}

// One buffer for both sides means the bytes are already where they belong.
inline void CopyBytes(uint8_t* dst, const uint8_t* src, size_t n) {
  // memcpy is undefined when its ranges overlap, which includes a buffer copied onto itself, so
  // the in-place case has to be skipped and not just treated as wasted work.
  if (dst != src && n != 0) std::memcpy(dst, src, n);
}

// Both pointers are frame starts and the same offset applies to each, so a backup holds the band
// at its place in the frame, not packed together.
void CopyBand(uint8_t* dst, const uint8_t* src, const ProtectedBand& band, size_t stride) {
  for (int32_t m = band.FirstRow; m < band.EndRow; ++m) {
    const size_t at = static_cast<size_t>(m) * stride + band.RowOffset;
    CopyBytes(dst + at, src + at, band.RowBytes);
  }
}

// The part of `band` inside the bytes a processed region writes: whole Stride rows without
// the region of interest, the region's row bytes with it.
ProtectedBand IntersectBand(const ProtectedBand& band, const FrameRegion& region, const FrameLayout& layout, bool roi) {
  ProtectedBand cut;
  if (band.Empty() || region.Empty()) return cut;
  const size_t stride = static_cast<size_t>(layout.Stride);
  // Splits the byte offset back into a row and a position within it: with a Stride of 640, Offset
  // 6460 is row 10, byte 60.
  const int64_t firstRow = static_cast<int64_t>(region.Offset / stride);
  const size_t left = region.Offset % stride;
  const size_t right = left + (roi ? static_cast<size_t>(ColumnBytes(region.Width, layout.BitCount)) : stride);
  const int64_t r0 = std::max<int64_t>(band.FirstRow, firstRow);
  const int64_t r1 = std::min<int64_t>(band.EndRow, firstRow + region.Height);
  const size_t b0 = std::max(band.RowOffset, left);
  const size_t b1 = std::min(band.RowOffset + band.RowBytes, right);
  // Two non-empty rectangles can still miss each other; without this return the unsigned b1 - b0
  // could wrap to a huge length.
  if (r0 >= r1 || b0 >= b1) return cut;
  cut.FirstRow = static_cast<int32_t>(r0);
  cut.EndRow = static_cast<int32_t>(r1);
  cut.RowOffset = b0;
  cut.RowBytes = b1 - b0;
  return cut;
}

// The checks every whole-frame entry point makes before touching a byte.
HRESULT CheckFrameBuffers(const uint8_t* source, size_t sourceBytes, const uint8_t* destination,
                          size_t destinationBytes, const FrameLayout& layout) {
  if (!source || !destination) return E_POINTER;
  // Must pass before ImageSize is cast to size_t below: a negative value would turn into an
  // enormous one.
  const HRESULT hr = CheckFrameLayout(layout);
  if (FAILED(hr)) return hr;
  const size_t imageSize = static_cast<size_t>(layout.ImageSize);
  if (sourceBytes < imageSize || destinationBytes < imageSize) return E_INVALIDARG;
  // Compares the full buffer sizes, so buffers that meet only beyond ImageSize are refused as
  // well. Equal start pointers mean in-place work and are let through.
  if (source != destination && Overlap(source, sourceBytes, destination, destinationBytes)) return E_INVALIDARG;
  return S_OK;
}

// The frames around the current one for the adaptive method, at the region's first byte
// (null when missing), and which of the current frame's fields is kept.
struct AdaptiveFrames {
  const uint8_t* Previous = nullptr;
  const uint8_t* Next = nullptr;
  bool KeepsFirstField = true;
  size_t Step = 1;
  size_t RegionBytes = 0;  // from the region's first row to the end of its last
};

// Rebuilds row `at` of d from the kept rows of s around it and the frames around it.
void AdaptiveRegionRow(const KernelTable& kernels, const AdaptiveFrames& frames, const uint8_t* s, uint8_t* d,
                       size_t at, size_t stride, size_t bytes) {
  const uint8_t* current = s + at;
  const uint8_t* previous = frames.Previous ? frames.Previous + at : nullptr;
  const uint8_t* next = frames.Next ? frames.Next + at : nullptr;
  AdaptiveRowInputs in;
  in.Above = current - stride;
  in.Below = current + stride;
  in.AboveFar = at >= 3 * stride ? current - 3 * stride : in.Above;
  in.BelowFar = at + 3 * stride < frames.RegionBytes ? current + 3 * stride : in.Below;
  // The current frame's own other field is the neighbour in time on one side.
  in.Earlier = frames.KeepsFirstField ? previous : current;
  in.Later = frames.KeepsFirstField ? current : next;
  in.EarlierAbove = previous ? previous - stride : in.Above;
  in.EarlierBelow = previous ? previous + stride : in.Below;
  in.LaterAbove = next ? next - stride : in.Above;
  in.LaterBelow = next ? next + stride : in.Below;
  in.Step = frames.Step;
  kernels.AdaptiveRow(d + at, in, bytes);
}

// Rows [i0, i1) of a region of height h at s and d: merged 1-2-1 when `merge` (first and
// last rows copied), else rows with i % 2 == rebuilt (-1: none) rebuilt, by the adaptive
// method when `adaptive` is given and else interpolated between their neighbours, and the
// others copied. In place, rows are taken in increasing order.
void RegionRows(const KernelTable& kernels, const uint8_t* s, uint8_t* d, size_t stride, size_t bytes, int32_t h,
                bool merge, int rebuilt, int32_t i0, int32_t i1, const AdaptiveFrames* adaptive = nullptr) {
  for (int32_t i = i0; i < i1; ++i) {
    const size_t at = static_cast<size_t>(i) * stride;
    if (i == 0 || i == h - 1) {
      CopyBytes(d + at, s + at, bytes);
    } else if (merge) {
      kernels.MergeRow(d + at, s + at - stride, s + at, s + at + stride, bytes);
    } else if ((i & 1) == rebuilt) {
      if (adaptive) {
        AdaptiveRegionRow(kernels, *adaptive, s, d, at, stride, bytes);
      } else {
        kernels.InterpolateRow(d + at, s + at - stride, s + at + stride, bytes);
      }
    } else {
      CopyBytes(d + at, s + at, bytes);
    }
  }
}

// The frame's rows copied from src to dst across the job's threads.
void CopyFrame(uint8_t* dst, const uint8_t* src, const FrameLayout& layout, int threads) {
  if (dst == src) return;
  const size_t stride = static_cast<size_t>(layout.Stride);
  SliceBand bands[CSliceRunner::kMaxBands];
  const int n = SplitBands(layout.Height, 1, stride, threads, bands);
  CSliceRunner::Process().Run(std::span<const SliceBand>(bands, n), [&](const SliceBand& band) {
    const size_t at = static_cast<size_t>(band.First) * stride;
    std::memcpy(dst + at, src + at, static_cast<size_t>(band.Count) * stride);
  });
}

// The band's rows copied from src to dst across the job's threads.
void CopyBandRows(uint8_t* dst, const uint8_t* src, const ProtectedBand& band, size_t stride, int threads) {
  SliceBand bands[CSliceRunner::kMaxBands];
  const int n = SplitBands(band.EndRow - band.FirstRow, 1, band.RowBytes, threads, bands);
  CSliceRunner::Process().Run(std::span<const SliceBand>(bands, n), [&](const SliceBand& b) {
    ProtectedBand part = band;
    part.FirstRow = band.FirstRow + b.First;
    part.EndRow = part.FirstRow + b.Count;
    CopyBand(dst, src, part, stride);
  });
}

// The adaptive method's frames around the current one, when given, hold a whole frame each
// and are apart from the output.
HRESULT CheckNeighbourFrames(const FrameJob& job) {
  if (job.Method != DeinterlaceMethod::Adaptive) return S_OK;
  for (std::span<const uint8_t> frame : {job.Previous, job.Next}) {
    if (frame.empty()) continue;
    if (frame.size() < static_cast<size_t>(job.Layout.ImageSize)) return E_INVALIDARG;
    if (Overlap(frame.data(), frame.size(), job.Destination.data(), job.Destination.size())) return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT CheckFrameBuffers(const FrameJob& job) {
  const HRESULT hr = CheckFrameBuffers(job.Source.data(), job.Source.size(), job.Destination.data(),
                                       job.Destination.size(), job.Layout);
  return FAILED(hr) ? hr : CheckNeighbourFrames(job);
}

}  // namespace

HRESULT CheckFrameLayout(const FrameLayout& layout) {
  if (layout.Width <= 0 || layout.Height <= 0 || layout.Stride <= 0) return E_INVALIDARG;
  if (!UsableBitCount(layout.BitCount)) return E_INVALIDARG;
  if (ColumnBytes(layout.Width, layout.BitCount) > layout.Stride) return E_INVALIDARG;
  // The product is taken in 64 bits so that it cannot wrap into a match: 65536 x 65536 would be 0
  // in 32 bits. Equality with a 32-bit ImageSize also bounds every later row offset.
  if (static_cast<int64_t>(layout.Stride) * layout.Height != layout.ImageSize) return E_INVALIDARG;
  return S_OK;
}

// The result for a disabled region of interest keeps Offset 0, which DeinterlaceRegion relies on
// when it writes whole Stride rows.
FrameRegion ComputeFrameRegion(const FrameLayout& layout, const DeinterlaceSettings& settings) {
  FrameRegion region;
  if (settings.EnableROI == 0) {
    region.Width = layout.Width;
    region.Height = layout.Height;
    return region;
  }
  // 64 bits throughout: edges loaded from outside may sit anywhere in the 32-bit range.
  int64_t left = std::max<int64_t>(settings.ROILeft, 0);
  const int64_t right = std::min<int64_t>(settings.ROIRight, layout.Width);
  const int64_t top = std::max<int64_t>(settings.ROITop, 0);
  const int64_t bottom = std::min<int64_t>(settings.ROIBottom, layout.Height);
  // Catches reversed edges as well as a rectangle wholly outside the frame; the default region
  // returned is empty.
  if (left >= right || top >= bottom) return region;

  int64_t width;
  if (layout.BitCount == 16) {
    // Two pixels share their chroma: start on an even pixel, process whole pairs.
    left &= ~int64_t{1};
    // Rounds the width down after left has moved: edges 2 and 5 give 3, then 2, so column 4 is
    // dropped. Edges 4 and 5 give 0, which the next line raises to one pair.
    width = (right - left) & ~int64_t{1};
    if (width == 0) width = 2;
    // The minimum of 2 can reach one pixel past an odd Width; stay inside the picture.
    if (left + width > layout.Width) width = (layout.Width - left) & ~int64_t{1};
    // Reached when a single odd column is left over: with Width 5 and left 4, the pair would end
    // at 6, so the width falls to 0 and the region is empty.
    if (width <= 0) return region;
  } else {
    width = right - left;
  }
  // Bottom-up frames store the lowest picture row first: with Height 480, picture rows 100 to 199
  // start at memory row 280, which holds picture row 199.
  const int64_t firstRow = layout.TopDown ? top : layout.Height - bottom;
  region.Offset = static_cast<size_t>(firstRow * layout.Stride + ColumnBytes(left, layout.BitCount));
  region.Width = static_cast<int32_t>(width);
  region.Height = static_cast<int32_t>(bottom - top);
  return region;
}

ProtectedBand ComputeProtectedBand(const FrameLayout& layout, const DeinterlaceSettings& settings) {
  ProtectedBand band;
  const int64_t top = settings.ProtectedAreaTop, bottom = settings.ProtectedAreaBottom;
  // Clip first: the order of the edges is only meaningful inside the frame.
  const int64_t left = std::max<int64_t>(settings.ProtectedAreaLeft, 0);
  const int64_t right = std::min<int64_t>(settings.ProtectedAreaRight, layout.Width);
  // The vertical edges are flipped first and clipped as memory rows. For a bottom-up Height of
  // 480, top -10 and bottom 40 give rows 440 to 490, cut to 480. In 64 bits the subtraction cannot
  // overflow for extreme edges.
  const int64_t r0 = std::max<int64_t>(layout.TopDown ? top : layout.Height - bottom, 0);
  const int64_t r1 = std::min<int64_t>(layout.TopDown ? bottom : layout.Height - top, layout.Height);
  if (left >= right || r0 >= r1) return band;
  band.FirstRow = static_cast<int32_t>(r0);
  band.EndRow = static_cast<int32_t>(r1);
  band.RowOffset = static_cast<size_t>(ColumnBytes(left, layout.BitCount));
  band.RowBytes = static_cast<size_t>(ColumnBytes(right - left, layout.BitCount));
  return band;
}

HRESULT DeinterlaceRegion(const FrameJob& job, const FrameRegion& region, const KernelTable& kernels) {
  const uint8_t* source = job.Source.data();
  uint8_t* destination = job.Destination.data();
  const FrameLayout& layout = job.Layout;
  if (!source || !destination) return E_POINTER;
  if (!UsableBitCount(layout.BitCount) || layout.Stride <= 0) return E_INVALIDARG;
  if (region.Width < 0 || region.Height < 0) return E_INVALIDARG;
  if (!job.InPlace() && Overlap(source, job.Source.size(), destination, job.Destination.size())) return E_INVALIDARG;
  if (FAILED(CheckNeighbourFrames(job))) return E_INVALIDARG;
  if (region.Empty()) return S_OK;

  const size_t stride = static_cast<size_t>(layout.Stride);
  const size_t rowBytes = static_cast<size_t>(ColumnBytes(region.Width, layout.BitCount));
  if (rowBytes > stride) return E_INVALIDARG;
  const size_t kernelBytes = job.Settings.EnableROI != 0 ? rowBytes : stride;
  const size_t limit = std::min(job.Source.size(), job.Destination.size());
  // Both factors are below 2^31, so the span cannot wrap.
  const size_t span = static_cast<size_t>(region.Height - 1) * stride + kernelBytes;
  if (region.Offset > limit || span > limit - region.Offset) return E_INVALIDARG;
  AdaptiveFrames frames;
  const bool adaptive = job.Method == DeinterlaceMethod::Adaptive;
  if (adaptive) {
    for (std::span<const uint8_t> frame : {job.Previous, job.Next}) {
      if (!frame.empty() && (region.Offset > frame.size() || span > frame.size() - region.Offset)) return E_INVALIDARG;
    }
    frames.Previous = job.Previous.empty() ? nullptr : job.Previous.data() + region.Offset;
    frames.Next = job.Next.empty() ? nullptr : job.Next.data() + region.Offset;
    frames.KeepsFirstField = job.KeepsFirstField();
    frames.Step = AdaptiveStep(layout.BitCount);
    frames.RegionBytes = static_cast<size_t>(region.Height) * stride;
  }

  const uint8_t* s = source + region.Offset;
  uint8_t* d = destination + region.Offset;
  const int32_t h = region.Height;
  const bool allowed = job.RowsRebuildable();
  const bool merge = job.MergesRows() && allowed;
  SliceBand bands[CSliceRunner::kMaxBands];
  if (merge && job.InPlace()) {
    // In place, a merged row reads the merged row above it, so the rows must be taken in
    // order; the kernels are byte-wise, so bands of columns are independent instead.
    const int n = SplitBands(static_cast<int32_t>(kernelBytes), 64, static_cast<size_t>(h), JobThreads(job), bands);
    CSliceRunner::Process().Run(std::span<const SliceBand>(bands, n), [&](const SliceBand& band) {
      RegionRows(kernels, s + band.First, d + band.First, stride, static_cast<size_t>(band.Count), h, true, 0, 0, h);
    });
    return S_OK;
  }
  // Whole field-row pairs a band: each band reads the rows around it but writes only its own.
  const int rebuilt = allowed ? 1 - job.KeptParity() : -1;
  const int n = SplitBands(h, 2, kernelBytes, JobThreads(job), bands);
  CSliceRunner::Process().Run(std::span<const SliceBand>(bands, n), [&](const SliceBand& band) {
    RegionRows(kernels, s, d, stride, kernelBytes, h, merge, rebuilt, band.First, band.First + band.Count,
               adaptive ? &frames : nullptr);
  });
  return S_OK;
}

HRESULT RestoreProtectedArea(uint8_t* destination, size_t destinationBytes, const uint8_t* backup, size_t backupBytes,
                             const FrameLayout& layout, const DeinterlaceSettings& settings) {
  // Comes before the layout check, so a missing backup yields S_FALSE even with an unusable
  // layout.
  if (!destination || !backup) return S_FALSE;
  const HRESULT hr = CheckFrameLayout(layout);
  if (FAILED(hr)) return hr;
  const size_t imageSize = static_cast<size_t>(layout.ImageSize);
  if (destinationBytes < imageSize || backupBytes < imageSize) return E_INVALIDARG;
  if (destination != backup && Overlap(destination, destinationBytes, backup, backupBytes)) return E_INVALIDARG;
  // Uses the whole clipped band, whereas Process narrows it to the bytes that processing writes.
  const ProtectedBand band = ComputeProtectedBand(layout, settings);
  if (band.Empty()) return S_FALSE;
  CopyBand(destination, backup, band, static_cast<size_t>(layout.Stride));
  return S_OK;
}

HRESULT CFrameDeinterlacer::AllocateProtectedAreaBackup(int32_t imageSize) {
  // Releasing first means that a refused size or a failed allocation leaves no backup, not the old
  // one.
  FreeProtectedAreaBackup();
  if (imageSize <= 0) return E_INVALIDARG;
  // Must come from the malloc family, because FreeDeleter releases it with free.
  auto* p = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(imageSize), 1));
  if (!p) return E_OUTOFMEMORY;
  m_pProtectedAreaBackup.reset(p);
  m_cbProtectedAreaBackup = static_cast<size_t>(imageSize);
  return S_OK;
}

void CFrameDeinterlacer::FreeProtectedAreaBackup() {
  m_pProtectedAreaBackup.reset();
  m_cbProtectedAreaBackup = 0;
}

HRESULT PrepareRegion(const FrameJob& job, FrameRegion* region) {
  const HRESULT hr = CheckFrameBuffers(job);
  if (FAILED(hr)) return hr;
  const FrameLayout& layout = job.Layout;
  *region = ComputeFrameRegion(layout, job.Settings);
  if (job.Settings.EnableROI == 0) return S_OK;

  const uint8_t* source = job.Source.data();
  uint8_t* destination = job.Destination.data();
  if (region->Empty()) {
    CopyFrame(destination, source, layout, JobThreads(job));
    return S_FALSE;
  }
  if (job.InPlace()) return S_OK;
  // Only what lies outside the region: the region's own bytes are all written by
  // DeinterlaceRegion, which copies or rebuilds exactly the region's row bytes.
  const size_t stride = static_cast<size_t>(layout.Stride);
  const size_t rowBytes = static_cast<size_t>(ColumnBytes(region->Width, layout.BitCount));
  const int32_t firstRow = static_cast<int32_t>(region->Offset / stride);
  const size_t left = region->Offset % stride;
  const int32_t endRow = firstRow + region->Height;
  SliceBand bands[CSliceRunner::kMaxBands];
  const int n = SplitBands(layout.Height, 1, stride - rowBytes, JobThreads(job), bands);
  CSliceRunner::Process().Run(std::span<const SliceBand>(bands, n), [&](const SliceBand& band) {
    for (int32_t m = band.First; m < band.First + band.Count; ++m) {
      const size_t at = static_cast<size_t>(m) * stride;
      if (m < firstRow || m >= endRow) {
        std::memcpy(destination + at, source + at, stride);
      } else {
        std::memcpy(destination + at, source + at, left);
        std::memcpy(destination + at + left + rowBytes, source + at + left + rowBytes, stride - left - rowBytes);
      }
    }
  });
  return S_OK;
}

HRESULT CFrameDeinterlacer::Produce(const FrameJob& job, CCombingDetector& detector, int32_t* dataLength) {
  if (!dataLength) return E_POINTER;
  HRESULT hr = CheckFrameBuffers(job);
  if (FAILED(hr)) return hr;
  const FrameLayout& layout = job.Layout;
  const DeinterlaceSettings& settings = job.Settings;
  const uint8_t* source = job.Source.data();
  uint8_t* destination = job.Destination.data();
  const size_t imageSize = static_cast<size_t>(layout.ImageSize);
  const size_t stride = static_cast<size_t>(layout.Stride);
  const bool inPlace = job.InPlace();
  const bool scheduled = job.Step != FrameStep::Frame || job.Scheduled;

  // The detector is asked only about frames that would otherwise be deinterlaced, since
  // every question moves its hold counter.
  const int threads = JobThreads(job);
  const bool deinterlace =
      scheduled && settings.Enabled != 0 &&
      (settings.AutoDeinterlace == 0 ||
       detector.AutoDetect(source, job.Source.size(), layout, settings.AutoDeinterlaceSensitivity, threads));

  // Putting the protected area back from the input only changes bytes that processing
  // changed: those inside the processed region of a deinterlaced frame; everywhere else the
  // output already is the input. Without a backup (streaming not started, or its
  // allocation failed) nothing is restored.
  ProtectedBand band;
  if (deinterlace && settings.EnableProtectedArea != 0 && m_pProtectedAreaBackup &&
      m_cbProtectedAreaBackup >= imageSize) {
    band = IntersectBand(ComputeProtectedBand(layout, settings), ComputeFrameRegion(layout, settings), layout,
                         settings.EnableROI != 0);
  }
  // With separate buffers the source still holds the band after processing; only in place
  // must it be saved first.
  if (inPlace && !band.Empty()) CopyBandRows(m_pProtectedAreaBackup.get(), source, band, stride, threads);

  if (!deinterlace) {
    CopyFrame(destination, source, layout, threads);
  } else {
    FrameRegion region;
    hr = PrepareRegion(job, &region);
    if (FAILED(hr)) return hr;
    if (hr == S_OK) {
      hr = DeinterlaceRegion(job, region, m_pKernels ? *m_pKernels : ProcessKernelTable());
      if (FAILED(hr)) return hr;
    }
  }

  if (!band.Empty()) {
    CopyBandRows(destination, inPlace ? m_pProtectedAreaBackup.get() : source, band, stride, threads);
  }
  *dataLength = layout.ImageSize;
  return S_OK;
}

HRESULT CFrameDeinterlacer::ProcessFrame(const uint8_t* source, size_t sourceBytes, uint8_t* destination,
                                         size_t destinationBytes, const FrameLayout& layout,
                                         const DeinterlaceSettings& settings, bool scheduled,
                                         CCombingDetector& detector, int32_t* dataLength) {
  return Produce(
      {layout, settings, FrameStep::Frame, scheduled, {source, sourceBytes}, {destination, destinationBytes}}, detector,
      dataLength);
}

HRESULT CFrameDeinterlacer::ProcessFieldFrame(const uint8_t* source, size_t sourceBytes, uint8_t* destination,
                                              size_t destinationBytes, const FrameLayout& layout,
                                              const DeinterlaceSettings& settings, bool keepEven,
                                              CCombingDetector& detector, int32_t* dataLength) {
  const FrameStep step =
      FieldStepKeepsEven(FrameStep::FirstField, settings) == keepEven ? FrameStep::FirstField : FrameStep::SecondField;
  return Produce({layout, settings, step, true, {source, sourceBytes}, {destination, destinationBytes}}, detector,
                 dataLength);
}

HRESULT CFrameDeinterlacer::DeinterlaceInPlace(const FrameJob& job) {
  HRESULT hr = CheckFrameBuffers(job);
  if (FAILED(hr)) return hr;
  if (!job.InPlace()) return E_INVALIDARG;
  const FrameRegion region = ComputeFrameRegion(job.Layout, job.Settings);
  if (region.Empty()) return S_FALSE;
  return DeinterlaceRegion(job, region);
}
