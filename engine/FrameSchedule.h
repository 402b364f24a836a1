#pragma once
// Frame numbering and the per-frame decision whether a frame is deinterlaced.
//
// Frames are numbered in thirtieths of a second from the sample time stamps, whatever
// the stream's own rate, so that the numbers stay comparable with the segment start
// frames and the global pattern. The counter is plain data held by the output pin; the
// functions below are the only places that change it.
#include <cstdint>

#include "engine/DeinterlaceSettings.h"

// 100 ns units per numbered frame (30 per second); the divisor of every time-to-frame
// conversion, never the stream's own frame time.
constexpr int64_t NominalFrameDuration = 333333;

struct FrameCounter {
  int32_t m_lCurrentFrame = 0;  // the frame being processed; a stream's first frame is 1
  int32_t m_lSeekFrame = 0;     // frame of the last seek target
  bool m_bPositionSet = false;  // a seek happened and its position still applies
  uint32_t m_lFrameCount = 0;   // reported length in frames, plus one per output sample
  bool m_bDurationKnown = false;
  // The upstream announced a segment starting at 0 after the last seek: it restarted its
  // time stamps without telling where, so frames count on from m_lSeekFrame. Consulted
  // only while m_bPositionSet.
  bool m_bCountFromSeekFrame = false;
};

// How a seek position or a duration is expressed.
enum class PositionFormat {
  MediaTime,  // 100 ns units
  Frame,      // frames
  Other,      // anything else: not convertible here
};

// Frame count of a media time: 64-bit division truncating toward zero, low 32 bits.
int32_t FramesFromMediaTime(int64_t mediaTime);

// Numbers the frame of one input sample into m_lCurrentFrame. `segmentStart` is the start
// of the input pin's current segment (100 ns units); a sample without a start time counts
// as starting at 0; a stopped filter numbers every sample 1; a known frame count caps the
// number (unsigned comparison, so a negative number is capped too).
void UpdateFrameNumber(FrameCounter& counter, bool hasStartTime, int64_t sampleStart, int64_t segmentStart,
                       bool filterStopped);

// A seek on the output pin. Call it before the seek is passed upstream, so a segment the
// upstream announces while it seeks counts as announced after the seek. A position in
// another format (or no position at all) keeps m_lCurrentFrame; in every case the seek
// frame becomes the current frame and the position counts as set.
void OnSeek(FrameCounter& counter, int64_t position, PositionFormat format);

// A duration reported upstream. A zero count leaves m_bDurationKnown as it was; a duration
// in another format changes nothing.
void OnDuration(FrameCounter& counter, int64_t duration, PositionFormat format);

// The input pin received a new segment starting at `segmentStart` (100 ns units).
void OnNewSegment(FrameCounter& counter, int64_t segmentStart);

// One output sample obtained from the allocator.
inline void OnOutputSample(FrameCounter& counter) { counter.m_lFrameCount += 1; }

// The filter starts running: a seek to the very start no longer offsets the numbering.
void OnRun(FrameCounter& counter);

// The filter stops. The frame count and whether it is known survive.
void OnStop(FrameCounter& counter);

// Where the schedule gets the stream length when it needs the end of the last segment.
// The output pin implements it by asking the upstream for the duration in the upstream's
// own time format and converting that to frames.
class IStreamDurationSource {
 public:
  // True with the duration in frames in *frames; false when none can be obtained.
  virtual bool StreamDurationInFrames(int64_t* frames) = 0;

 protected:
  ~IStreamDurationSource() = default;
};

// True when frame counter.m_lCurrentFrame is to be deinterlaced under `settings` (one
// snapshot for the whole decision). Segments are taken in list order, each spanning from
// its start to the next entry's start; the last one ends at the stream duration, which is
// asked of `durationSource` at most once and only when the frame could fall into the last
// segment. Without a source, or when it has no duration, the last segment has no end.
// Cost is linear in the number of segments; nothing is allocated.
bool IsFrameScheduled(const FrameCounter& counter, const DeinterlaceSettings& settings,
                      IStreamDurationSource* durationSource);

// The pattern decisions on their own, for frame number n. A segment pattern's preamble
// covers its start frame and the PreambleFrames frames after it; the global preamble covers
// frames 1 to PreambleFrames (compared unsigned). After the preamble each cycle leaves
// the first NoDeinterlace/Ignore frames alone and deinterlaces the rest; a cycle of length
// 0 deinterlaces. Remainders are those of 32-bit signed arithmetic, taking the dividend's
// sign, computed without overflow.
bool SegmentPatternScheduled(int32_t n, int64_t start, const SegmentEntry& entry);
bool GlobalPatternScheduled(int32_t n, const FramePattern& pattern);
