#include "engine/FrameSchedule.h"

#include <limits>
#include <vector>

namespace {

// The end of a last segment whose stream length is unknown: above every 32-bit frame number.
constexpr int64_t kNoEnd = std::numeric_limits<int64_t>::max();

int32_t Low32(uint64_t bits) { return static_cast<int32_t>(static_cast<uint32_t>(bits)); }
int32_t Low32(int64_t value) { return Low32(static_cast<uint64_t>(value)); }

// Counts are unchecked user values, so sums wrap as 32-bit arithmetic does instead of
// overflowing.
int32_t Add32(int32_t a, int32_t b) { return Low32(uint64_t{static_cast<uint32_t>(a)} + static_cast<uint32_t>(b)); }

// The 32-bit signed remainder of the low 32 bits of `dividendBits` by c (c != 0), with the
// dividend's sign. Done in 64 bits, where INT32_MIN % -1 is simply 0 instead of a trap.
int32_t Remainder32(uint64_t dividendBits, int32_t c) {
  const int64_t dividend = Low32(dividendBits);
  return static_cast<int32_t>(dividend % c);
}

// The position within the cycle, or none for a cycle of length 0 (which deinterlaces).
// `offsetBits` is the frame's offset from the end of the preamble, minus one, modulo 2^64.
bool CycleScheduled(uint64_t offsetBits, int32_t leaveFrames, int32_t deinterlaceFrames) {
  if (leaveFrames == 0) return true;
  const int32_t cycle = Add32(leaveFrames, deinterlaceFrames);
  if (cycle == 0) return true;
  return Remainder32(offsetBits, cycle) >= leaveFrames;
}

uint64_t Bits(int64_t v) { return static_cast<uint64_t>(v); }

bool SegmentDecides(int32_t n, int64_t start, const SegmentEntry& entry) {
  switch (entry.OperationMode) {
    case MODE_NO_DEINTERLACE: return false;
    case MODE_DEINTERLACE_ALL: return true;
    default: return SegmentPatternScheduled(n, start, entry);
  }
}

}  // namespace

int32_t FramesFromMediaTime(int64_t mediaTime) { return Low32(mediaTime / NominalFrameDuration); }

void UpdateFrameNumber(FrameCounter& counter, bool hasStartTime, int64_t sampleStart, int64_t segmentStart,
                       bool filterStopped) {
  const int64_t sample = hasStartTime ? sampleStart : 0;
  // Hostile time stamps wrap rather than overflow.
  const int64_t t = static_cast<int64_t>(Bits(sample) + Bits(segmentStart));
  const int32_t q = FramesFromMediaTime(t);
  int32_t frame = Add32(q, 1);
  // Only an upstream that restarted its times at 0 without announcing the seek position
  // needs the seek frame added; otherwise the segment start already carries it.
  if (counter.m_bPositionSet && counter.m_bCountFromSeekFrame) frame = Add32(counter.m_lSeekFrame, frame);
  if (filterStopped) frame = 1;
  if (counter.m_bDurationKnown && static_cast<uint32_t>(frame) > counter.m_lFrameCount)
    frame = static_cast<int32_t>(counter.m_lFrameCount);
  counter.m_lCurrentFrame = frame;
}

void OnSeek(FrameCounter& counter, int64_t position, PositionFormat format) {
  switch (format) {
    case PositionFormat::MediaTime: counter.m_lCurrentFrame = FramesFromMediaTime(position); break;
    case PositionFormat::Frame: counter.m_lCurrentFrame = Low32(position); break;
    case PositionFormat::Other: break;
  }
  counter.m_lSeekFrame = counter.m_lCurrentFrame;
  counter.m_bPositionSet = true;
  // Until the upstream announces its new segment, its time stamps are taken as they come.
  counter.m_bCountFromSeekFrame = false;
}

void OnDuration(FrameCounter& counter, int64_t duration, PositionFormat format) {
  uint32_t frames = 0;
  switch (format) {
    case PositionFormat::MediaTime: frames = static_cast<uint32_t>(FramesFromMediaTime(duration)); break;
    case PositionFormat::Frame: frames = static_cast<uint32_t>(duration); break;
    case PositionFormat::Other: return;
  }
  counter.m_lFrameCount = frames;
  if (frames != 0) counter.m_bDurationKnown = true;
}

void OnNewSegment(FrameCounter& counter, int64_t segmentStart) { counter.m_bCountFromSeekFrame = segmentStart == 0; }

void OnRun(FrameCounter& counter) {
  if (static_cast<uint32_t>(counter.m_lCurrentFrame) <= 1) counter.m_bPositionSet = false;
}

void OnStop(FrameCounter& counter) {
  counter.m_lCurrentFrame = 0;
  counter.m_lSeekFrame = 0;
  counter.m_bPositionSet = false;
  counter.m_bCountFromSeekFrame = false;
}

bool SegmentPatternScheduled(int32_t n, int64_t start, const SegmentEntry& entry) {
  // n <= start + PreambleFrames, arranged so that no side can overflow.
  if (int64_t{n} - entry.PreambleFrames <= start) return entry.DeintPreamble != 0;
  const uint64_t offset = Bits(n) - Bits(start) - Bits(entry.PreambleFrames) - 1;
  return CycleScheduled(offset, entry.IgnoreFrames, entry.DeinterlaceFrames);
}

bool GlobalPatternScheduled(int32_t n, const FramePattern& pattern) {
  if (static_cast<uint32_t>(n) <= static_cast<uint32_t>(pattern.PreambleFrames)) return pattern.DeintPreamble != 0;
  const uint64_t offset = Bits(n) - Bits(pattern.PreambleFrames) - 1;
  return CycleScheduled(offset, pattern.NoDeinterlaceFrames, pattern.DeinterlaceFrames);
}

bool IsFrameScheduled(const FrameCounter& counter, const DeinterlaceSettings& settings,
                      IStreamDurationSource* durationSource) {
  const int32_t n = counter.m_lCurrentFrame;
  const std::vector<SegmentEntry>* segments = settings.Segments.get();
  if (segments != nullptr && !segments->empty()) {
    const bool frameFormat = settings.SegmentsTimeFormat == SEGMENT_TIME_FORMAT_FRAME;
    const double frameRate = settings.FrameRate;
    auto startOf = [&](const SegmentEntry& e) { return frameFormat ? e.StartFrame : e.StartFrameFromTime(frameRate); };
    const size_t count = segments->size();
    int64_t start = startOf((*segments)[0]);
    for (size_t i = 0; i < count; ++i) {
      const bool last = i + 1 == count;
      const int64_t next = last ? kNoEnd : startOf((*segments)[i + 1]);
      if (start <= n) {
        int64_t end = next;
        if (last && durationSource != nullptr) {
          int64_t frames = 0;
          if (durationSource->StreamDurationInFrames(&frames)) end = frames;
        }
        if (n < end) return SegmentDecides(n, start, (*segments)[i]);
      }
      start = next;
    }
  }
  if (settings.EnableGlobalPattern == 0) return true;
  return GlobalPatternScheduled(n, settings.GlobalPattern);
}
