/*
 * Checks which frames a deinterlacing schedule selects and how samples are numbered to get there.
 * The schedule half builds settings from a global pattern or a list of segments, asks about single
 * frame numbers, and compares the answers, joined into strings of T and F, with literals or with a
 * simple model. The numbering half drives a FrameCounter through seek, new segment, run, stop,
 * duration and output events, where the order of calls matters, and reads the frame number back.
 * The two meet in m_lCurrentFrame, which the numbering writes and the schedule reads, and the last
 * test runs them together. Many cases pin wrapping, truncation and signed or unsigned comparison
 * at the limits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/FrameSchedule.h"

namespace {

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
// Sample times are in 100 ns units (5 s is 50000000), and D is one frame in those units. Writing a
// time as k * D puts it on the first tick of frame k + 1, because numbering starts at 1.
constexpr int64_t D = NominalFrameDuration;

// A stream length as the output pin would report it, with the number of times it was asked.
struct FakeDuration final : IStreamDurationSource {
  bool available = true;
  int64_t frames = 0;
  int calls = 0;
  // Counts the call before deciding the outcome, so failed queries are counted too. On failure
  // *out is left unwritten, so a caller has to go by the return value.
  bool StreamDurationInFrames(int64_t* out) override {
    ++calls;
    if (!available) return false;
    *out = frames;
    return true;
  }
};

// A preamble of -1 compares unsigned as covering every frame: the global pattern then
// leaves every frame alone, so a T in a result can only come from a segment.
constexpr FramePattern kGlobalNever{VARIANT_FALSE, -1, 1, 1};

// Lays a pattern out in the fields of a segment entry, so global and segment tests can share the
// order preamble value, preamble length, frames left alone, frames deinterlaced. With the default
// p the pattern fields are value-initialised, which is enough for modes that ignore the pattern.
SegmentEntry Segment(int64_t startFrame, sSEGMENT_OPERATION_MODE mode, FramePattern p = {}) {
  SegmentEntry e;
  e.StartFrame = startFrame;
  e.OperationMode = mode;
  e.DeintPreamble = p.DeintPreamble;
  e.PreambleFrames = p.PreambleFrames;
  e.IgnoreFrames = p.NoDeinterlaceFrames;
  e.DeinterlaceFrames = p.DeinterlaceFrames;
  return e;
}

SegmentEntry TimedSegment(int32_t h, int32_t m, int32_t s, int32_t ms, sSEGMENT_OPERATION_MODE mode) {
  SegmentEntry e = Segment(0, mode);
  e.SetStartTime(h, m, s, ms);
  return e;
}

// Takes the list by value because it renumbers the entries before sharing them as const. Index
// follows list position, not start frame, so a deliberately unsorted list stays unsorted. The
// global pattern is left at its defaults; tests that need to see where a span ends switch on one
// that never deinterlaces.
DeinterlaceSettings WithSegments(std::vector<SegmentEntry> list,
                                 sSEGMENT_TIME_FORMAT format = SEGMENT_TIME_FORMAT_FRAME) {
  DeinterlaceSettings s;
  for (size_t i = 0; i < list.size(); ++i) list[i].Index = static_cast<int32_t>(i);
  s.Segments = std::make_shared<const std::vector<SegmentEntry>>(std::move(list));
  s.SegmentsTimeFormat = format;
  return s;
}

DeinterlaceSettings WithGlobal(FramePattern p) {
  DeinterlaceSettings s;
  s.EnableGlobalPattern = VARIANT_TRUE;
  s.GlobalPattern = p;
  return s;
}

// Uses a fresh counter per query, so no answer can depend on the frame asked before it. A null
// source means the length of the stream is not available.
bool ScheduledAt(int32_t frame, const DeinterlaceSettings& s, IStreamDurationSource* source = nullptr) {
  FrameCounter c;
  c.m_lCurrentFrame = frame;
  return IsFrameScheduled(c, s, source);
}

// "T"/"F" per frame from `first` to `last` inclusive.
std::string Schedule(const DeinterlaceSettings& s, int64_t first, int64_t last,
                     IStreamDurationSource* source = nullptr) {
  std::string out;
  // The loop variable is 64 bits wide so that a range ending at INT32_MAX could still terminate;
  // only the value passed on is narrowed.
  for (int64_t n = first; n <= last; ++n) out += ScheduledAt(static_cast<int32_t>(n), s, source) ? 'T' : 'F';
  return out;
}

// Frame-by-frame model of a pattern with non-negative counts: `preambleLength` frames of
// the preamble value, then runs of `leave` untouched and `deint` deinterlaced frames.
std::string ModelPattern(bool preamble, int preambleLength, int leave, int deint, size_t frames) {
  // Built by appending runs, with no division, so it can't share a remainder mistake with the code
  // under test. Example: preamble on for 1, leave 2, deint 1 gives T, then FFT repeated.
  std::string out;
  // Stopping at the requested size keeps frames - out.size() below from going under zero when the
  // preamble is longer than the range.
  for (int i = 0; i < preambleLength && out.size() < frames; ++i) out += preamble ? 'T' : 'F';
  // With nothing to leave alone, the rest is deinterlaced whatever deint is, even 0. This early
  // return also guarantees that the loop below appends at least one character per round and so
  // ends.
  if (leave == 0) return out + std::string(frames - out.size(), 'T');
  while (out.size() < frames) {
    out += std::string(leave, 'F');
    out += std::string(deint, 'T');
  }
  // The last cycle may run past the requested length, so the surplus is cut off.
  return out.substr(0, frames);
}

// ---------------------------------------------------------------------------------------
// Global pattern

struct GlobalCase {
  const char* name;
  FramePattern pattern;
  int32_t first;
  const char* expected;  // from frame `first` on
};

TEST(FrameSchedule, GlobalPatternSequences) {
  // The expected strings follow one rule: a frame up to the preamble length, compared unsigned,
  // takes the preamble value; otherwise (frame - preamble - 1) mod (leave + deint) is compared
  // with leave, and reaching it means T. For 2,3,2, frame 6 gives 3 mod 5 = 3, so T, and frame 8
  // gives 5 mod 5 = 0, so F. A leave count of 0 or a cycle of 0 gives T without dividing.
  const GlobalCase cases[] = {
      {"1,1,1 preamble on", {VARIANT_TRUE, 1, 1, 1}, 1, "TFTFTFTF"},
      {"2,3,2 preamble off", {VARIANT_FALSE, 2, 3, 2}, 1, "FFFFFTTFFFTTFFF"},
      {"no-deinterlace 0", {VARIANT_FALSE, 2, 0, 5}, 1, "FFTTTTTT"},
      {"no-deinterlace 0 needs no remainder", {VARIANT_FALSE, 0, 0, 3}, -3, "TTTF"},
      {"frame 0 is in the preamble", {VARIANT_TRUE, 1, 1, 1}, 0, "TTFT"},
      {"preamble 0", {VARIANT_TRUE, 0, 1, 1}, 1, "FTFTFT"},
      {"deinterlace 0 never deinterlaces", {VARIANT_TRUE, 1, 2, 0}, 1, "TFFFFF"},
      {"cycle length 0", {VARIANT_FALSE, 1, 3, -3}, 1, "FTTTTT"},
      {"negative preamble covers all (unsigned)", {VARIANT_FALSE, -1, 1, 1}, 1, "FFFFFF"},
      {"negative preamble, preamble on", {VARIANT_TRUE, -1, 1, 1}, 1, "TTTTTT"},
      {"negative no-deinterlace", {VARIANT_FALSE, 0, -2, 5}, 1, "TTTTTT"},
      {"negative deinterlace: cycle -3", {VARIANT_FALSE, 0, 2, -5}, 1, "FFTFFTFFT"},
      // Negative frame numbers are past any small preamble (unsigned) and their remainders
      // keep the dividend's sign: frame -4 gives -10 mod 4 = -2, not 2.
      {"negative frames, truncating remainder", {VARIANT_TRUE, 5, 2, 2}, -4, "FFFFT"},
  };
  for (const GlobalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = c.expected;
    // The length of the expected string sets how many frames are checked, so a case can be
    // extended by typing more letters.
    EXPECT_EQ(Schedule(WithGlobal(c.pattern), c.first, c.first + static_cast<int64_t>(expected.size()) - 1), expected);
  }
}

TEST(FrameSchedule, GlobalPatternMatchesFrameByFrameModel) {
  // Counts from 0 to 4 include each zero special case, alone and combined, and 40 frames hold at
  // least four full cycles even for the longest pattern (preamble 4, cycle 8).
  for (int pre = 0; pre <= 4; ++pre)
    for (int leave = 0; leave <= 4; ++leave)
      for (int deint = 0; deint <= 4; ++deint)
        for (VARIANT_BOOL on : {VARIANT_TRUE, VARIANT_FALSE}) {
          SCOPED_TRACE(testing::Message() << "pattern " << pre << "," << leave << "," << deint << " preamble " << on);
          const auto s = WithGlobal({on, pre, leave, deint});
          // Starts at frame 1 because the model counts the preamble from there. Frame 0 also falls
          // in the preamble and would make it one frame longer.
          EXPECT_EQ(Schedule(s, 1, 40), ModelPattern(on != 0, pre, leave, deint, 40));
        }
}

TEST(FrameSchedule, GlobalPatternOffSchedulesEveryFrame) {
  DeinterlaceSettings s;
  s.GlobalPattern = {VARIANT_FALSE, 3, 1, 0};  // would never deinterlace if it were on
  s.EnableGlobalPattern = VARIANT_FALSE;
  // The range crosses zero to show that negative frame numbers are scheduled as well when no
  // pattern applies.
  EXPECT_EQ(Schedule(s, -2, 6), "TTTTTTTTT");
  EXPECT_TRUE(ScheduledAt(kInt32Max, s));
  EXPECT_TRUE(ScheduledAt(kInt32Min, s));
  // Any nonzero value switches it on.
  s.EnableGlobalPattern = 1;
  // Frames 1 to 3 are the preamble, which is off. Frame 4 gives 4 - 3 - 1 = 0, and with a cycle of
  // 1 the remainder stays 0, below the 1 frame to leave alone. The value 1 differs from
  // VARIANT_TRUE, which is -1, so a comparison with VARIANT_TRUE would fail here.
  EXPECT_EQ(Schedule(s, 1, 4), "FFFF");
}

// ---------------------------------------------------------------------------------------
// Segment patterns and modes

struct SegmentCase {
  const char* name;
  int64_t start;
  FramePattern pattern;
  int32_t first;
  const char* expected;
};

TEST(FrameSchedule, SegmentPatternSequences) {
  // A segment counts from its own start and compares the preamble signed, unlike the global
  // pattern. With start 10 and preamble -3 the start frame is therefore already past the preamble:
  // 0 + 3 - 1 = 2, and 2 mod 3 reaches the ignore count of 2, giving T. The next frame gives 3 mod
  // 3 = 0, so F.
  const SegmentCase cases[] = {
      // Frames before the segment follow the (never) global pattern.
      {"preamble covers start..start+2", 100, {VARIANT_TRUE, 2, 1, 1}, 98, "FFTTTFTFT"},
      {"preamble off", 100, {VARIANT_FALSE, 2, 1, 1}, 100, "FFFFTFT"},
      {"preamble 0 is the start frame only", 10, {VARIANT_TRUE, 0, 2, 1}, 10, "TFFTFFT"},
      {"ignore 0", 10, {VARIANT_FALSE, 1, 0, 4}, 10, "FFTTTT"},
      {"cycle length 0", 10, {VARIANT_FALSE, 0, 2, -2}, 10, "FTTTT"},
      {"negative preamble", 10, {VARIANT_TRUE, -3, 2, 1}, 10, "TFFTFFT"},
      {"negative ignore", 10, {VARIANT_FALSE, 0, -1, 3}, 10, "FTTTT"},
      {"negative deinterlace: cycle -2", 10, {VARIANT_FALSE, 0, 3, -1}, 10, "FFFFF"},
      {"negative start", -5, {VARIANT_TRUE, 1, 1, 1}, -6, "FTTFTFTF"},
  };
  for (const SegmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = WithSegments({Segment(c.start, MODE_DEINTERLACE_PATTERN, c.pattern)});
    // Frames in front of the segment fall back to the global pattern. Forcing that to F makes the
    // first frame of the span visible in the string.
    s.EnableGlobalPattern = VARIANT_TRUE;
    s.GlobalPattern = kGlobalNever;
    const std::string expected = c.expected;
    EXPECT_EQ(Schedule(s, c.first, c.first + static_cast<int64_t>(expected.size()) - 1), expected);
  }
}

TEST(FrameSchedule, SegmentPatternMatchesFrameByFrameModel) {
  for (int pre = 0; pre <= 4; ++pre)
    for (int leave = 0; leave <= 4; ++leave)
      for (int deint = 0; deint <= 4; ++deint)
        for (VARIANT_BOOL on : {VARIANT_TRUE, VARIANT_FALSE}) {
          SCOPED_TRACE(testing::Message() << "pattern " << pre << "," << leave << "," << deint << " preamble " << on);
          // The segment is last in its list and no duration source is passed, so its span has no
          // end and all 40 frames are decided by its pattern.
          auto s = WithSegments({Segment(7, MODE_DEINTERLACE_PATTERN, {on, pre, leave, deint})});
          // The segment's preamble includes its start frame: one frame longer than the count.
          EXPECT_EQ(Schedule(s, 7, 46), ModelPattern(on != 0, pre + 1, leave, deint, 40));
        }
}

TEST(FrameSchedule, SegmentModesDecideTheirSpan) {
  struct ModeCase {
    int32_t mode;
    const char* expected;  // frames 4..9, segment from 5 (pattern 1,1,1, preamble on)
  } cases[] = {
      {MODE_NO_DEINTERLACE, "TFFFFF"},
      {MODE_DEINTERLACE_ALL, "TTTTTT"},
      {MODE_DEINTERLACE_PATTERN, "TTTFTF"},
      {7, "TTTFTF"},  // any other mode value runs the pattern
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    // The cast lets a value outside the named modes reach the scheduler. Frame 4 lies before the
    // segment and is T in each row because the global pattern is not switched on.
    auto s = WithSegments({Segment(5, static_cast<sSEGMENT_OPERATION_MODE>(c.mode), {VARIANT_TRUE, 1, 1, 1})});
    EXPECT_EQ(Schedule(s, 4, 9), c.expected);
  }
}

// ---------------------------------------------------------------------------------------
// Segment spans

TEST(FrameSchedule, TwoSegmentsInFrameFormat) {
  // A span runs from its start up to, but not including, the start of the next entry; the last one
  // ends at the reported duration. That gives [100,200) and [200,300), so frame 300 is back under
  // the global rule.
  auto s = WithSegments({Segment(100, MODE_DEINTERLACE_ALL), Segment(200, MODE_NO_DEINTERLACE)});
  FakeDuration duration;
  duration.frames = 300;
  struct {
    int32_t frame;
    bool expected;
  } cases[] = {{1, true}, {99, true}, {100, true}, {199, true}, {200, false}, {299, false}, {300, true}};
  for (const auto& c : cases) EXPECT_EQ(ScheduledAt(c.frame, s, &duration), c.expected) << "frame " << c.frame;

  // The same spans made visible against a global pattern that never deinterlaces.
  s.EnableGlobalPattern = VARIANT_TRUE;
  s.GlobalPattern = kGlobalNever;
  EXPECT_EQ(Schedule(s, 98, 101, &duration), "FFTT");
  EXPECT_EQ(Schedule(s, 198, 201, &duration), "TTFF");
  // Both sides of frame 300 are F here, since the segment says no and the global pattern says no.
  // The end of the last span shows only in the checks above, where the frames outside are T.
  EXPECT_EQ(Schedule(s, 298, 301, &duration), "FFFF");
}

// The start frame is the time in milliseconds times the frame rate over 1000, cut to a whole
// number rather than rounded. At 29.97 fps, 4 s is 119.88 and the segment begins at 119.
TEST(FrameSchedule, SegmentStartsInTimeFormat) {
  struct TimeCase {
    double frameRate;
    int32_t h, m, s, ms;
    int64_t startFrame;
  } cases[] = {
      {25.0, 0, 0, 4, 0, 100},     {29.97, 0, 0, 4, 0, 119},  // 119.88 truncated
      {30.0, 0, 0, 1, 0, 30},      {30.0, 0, 0, 0, 999, 29},  // 29.97 truncated
      {29.97, 1, 2, 3, 4, 111578},                            // 3723004 ms x 0.02997 = 111578.43...
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frameRate << " fps " << c.h << ":" << c.m << ":" << c.s << "." << c.ms);
    SegmentEntry e = TimedSegment(c.h, c.m, c.s, c.ms, MODE_DEINTERLACE_ALL);
    e.StartFrame = 3;  // disagrees with the time on purpose: time format must not use it
    auto s = WithSegments({e}, SEGMENT_TIME_FORMAT_TIME);
    s.FrameRate = c.frameRate;
    s.EnableGlobalPattern = VARIANT_TRUE;
    s.GlobalPattern = kGlobalNever;
    const int32_t start = static_cast<int32_t>(c.startFrame);
    // Asking for just the two frames around the start catches an error of one frame in either
    // direction.
    EXPECT_EQ(Schedule(s, start - 1, start), "FT");
    EXPECT_FALSE(ScheduledAt(3, s));

    s.SegmentsTimeFormat = SEGMENT_TIME_FORMAT_FRAME;  // now only StartFrame counts
    EXPECT_EQ(Schedule(s, 2, 3), "FT");
  }
}

TEST(FrameSchedule, TwoSegmentsInTimeFormatAt2997) {
  auto s = WithSegments({TimedSegment(0, 0, 4, 0, MODE_DEINTERLACE_ALL), TimedSegment(0, 0, 5, 0, MODE_NO_DEINTERLACE)},
                        SEGMENT_TIME_FORMAT_TIME);
  s.FrameRate = 29.97;
  s.EnableGlobalPattern = VARIANT_TRUE;
  s.GlobalPattern = {VARIANT_FALSE, 1, 1, 0};  // never deinterlaces outside the segments
  // Starts at 119 (119.88) and 149 (149.85); the second segment has no end.
  EXPECT_EQ(Schedule(s, 118, 120), "FTT");
  EXPECT_EQ(Schedule(s, 148, 150), "TFF");
  EXPECT_FALSE(ScheduledAt(kInt32Max, s));
}

// The list is searched in order and an entry ends where the next one in the list begins, not at
// the next higher start. Sorting the list first would change the answers: frame 200 would then
// belong to the entry starting at 150 and become T.
TEST(FrameSchedule, UnsortedSegmentsUseListOrder) {
  // Spans: [100,300) no, [300,150) empty, [150,400) all, [400, end) no.
  auto s = WithSegments({Segment(100, MODE_NO_DEINTERLACE), Segment(300, MODE_DEINTERLACE_ALL),
                         Segment(150, MODE_DEINTERLACE_ALL), Segment(400, MODE_NO_DEINTERLACE)});
  struct {
    int32_t frame;
    bool expected;
    const char* why;
  } cases[] = {
      {99, true, "before every segment: global"},
      {200, false, "first entry wins although the third covers it too"},
      {299, false, "last frame of the first span"},
      {300, true, "empty second span; the third decides"},
      {399, true, "third span"},
      {400, false, "last span"},
  };
  for (const auto& c : cases) EXPECT_EQ(ScheduledAt(c.frame, s), c.expected) << c.why;

  // An entry whose successor starts earlier covers nothing, even its own start frame.
  auto t = WithSegments({Segment(200, MODE_DEINTERLACE_ALL), Segment(100, MODE_NO_DEINTERLACE)});
  t.EnableGlobalPattern = VARIANT_TRUE;
  t.GlobalPattern = kGlobalNever;
  // The first entry spans [200,100) and so holds nothing. Frames 200 and 250 fall to the second
  // entry, which has no end and says no, while frame 99 gets its F from the global pattern.
  EXPECT_FALSE(ScheduledAt(200, t));
  EXPECT_FALSE(ScheduledAt(250, t));
  EXPECT_FALSE(ScheduledAt(99, t));
}

// ---------------------------------------------------------------------------------------
// The last segment's end

TEST(FrameSchedule, LastSegmentEndsAtTheStreamDuration) {
  struct DurationCase {
    const char* name;
    bool haveSource;
    bool available;
    int64_t frames;
    int32_t frame;
    bool inLastSegment;
  } cases[] = {
      {"inside the duration", true, true, 300, 299, true},
      {"at the duration", true, true, 300, 300, false},
      {"duration before the segment start", true, true, 150, 200, false},
      {"failing query: no end", true, false, 300, kInt32Max, true},
      {"no source: no end", false, true, 0, kInt32Max, true},
      {"no source, just past the start", false, true, 0, 200, true},
  };
  for (const DurationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The last segment deinterlaces everything, and both the entry before it and the global
    // pattern deinterlace nothing, so T can only mean that the frame is inside the last segment.
    auto s = WithSegments({Segment(100, MODE_NO_DEINTERLACE), Segment(200, MODE_DEINTERLACE_ALL)});
    s.EnableGlobalPattern = VARIANT_TRUE;
    s.GlobalPattern = kGlobalNever;
    FakeDuration duration;
    duration.available = c.available;
    duration.frames = c.frames;
    EXPECT_EQ(ScheduledAt(c.frame, s, c.haveSource ? &duration : nullptr), c.inLastSegment);
    if (c.haveSource) {
      // The frame in each case is at or past 200, the start of the last segment, so the end has to
      // be looked up, and one query must be enough. Without a source the fake is never handed over
      // and its count says nothing.
      EXPECT_EQ(duration.calls, 1);
    }
  }
}

// Asking for the duration is a call to the source, so it must not happen for frames that an
// earlier span or the global rule already settles. The first frame that needs it is 200, the start
// of the last segment.
TEST(FrameSchedule, DurationIsAskedOnlyWhenTheFrameCanBeInTheLastSegment) {
  auto s = WithSegments({Segment(100, MODE_NO_DEINTERLACE), Segment(200, MODE_DEINTERLACE_ALL)});
  struct {
    int32_t frame;
    int calls;
  } cases[] = {{50, 0}, {150, 0}, {199, 0}, {200, 1}, {kInt32Max, 1}};
  for (const auto& c : cases) {
    FakeDuration duration;
    duration.frames = 1000;
    ScheduledAt(c.frame, s, &duration);
    EXPECT_EQ(duration.calls, c.calls) << "frame " << c.frame;
  }
  FakeDuration duration;
  // Uses default settings rather than an empty list, which covers settings whose segment list was
  // never filled in.
  ScheduledAt(500, DeinterlaceSettings{}, &duration);
  EXPECT_EQ(duration.calls, 0) << "no segments";
}

// ---------------------------------------------------------------------------------------
// Unchecked counts: results of 32-bit arithmetic, without traps or overflow

TEST(FrameSchedule, ExtremeCountsGiveThe32BitResults) {
  struct OverflowCase {
    const char* name;
    int64_t start;
    FramePattern pattern;
    int32_t frame;
    bool expected;
  } cases[] = {
      // 6 - 0 + 2147483643 - 1 wraps to INT32_MIN, and the cycle is -1: remainder 0, not a trap.
      {"INT32_MIN % -1", 0, {VARIANT_TRUE, -2147483643, 1, -2}, 6, false},
      // The same dividend with cycle 3: the 32-bit remainder is -2 (a 64-bit one would be 2).
      {"wrapped dividend", 0, {VARIANT_TRUE, -2147483643, 1, 2}, 6, false},
      // Cycle INT32_MAX + 2 wraps to -INT32_MAX, so INT32_MAX mod it is 0.
      {"wrapped cycle", 0, {VARIANT_TRUE, -1, kInt32Max, 2}, kInt32Max, false},
      // Cycle INT32_MIN + INT32_MIN wraps to 0: deinterlaced, nothing divides.
      {"cycle wraps to 0", 0, {VARIANT_FALSE, 0, kInt32Min, kInt32Min}, 5, true},
      // n - start + 5 - 1 with start INT64_MIN: low 32 bits 5, then 6.
      {"start INT64_MIN, frame 1", kInt64Min, {VARIANT_FALSE, -5, 1, 1}, 1, true},
      {"start INT64_MIN, frame 2", kInt64Min, {VARIANT_FALSE, -5, 1, 1}, 2, false},
      {"preamble past INT32_MAX", kInt32Max, {VARIANT_TRUE, kInt32Max, 1, 1}, kInt32Max, true},
  };
  for (const OverflowCase& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentEntry e = Segment(c.start, MODE_DEINTERLACE_PATTERN, c.pattern);
    // Checks the pattern function directly and then through the whole schedule. In the second call
    // the single segment has no end and each frame is at or after its start, so both must give the
    // same answer.
    EXPECT_EQ(SegmentPatternScheduled(c.frame, c.start, e), c.expected);
    EXPECT_EQ(ScheduledAt(c.frame, WithSegments({e})), c.expected);
  }
}

TEST(FrameSchedule, ExtremeGlobalCountsGiveThe32BitResults) {
  struct {
    const char* name;
    FramePattern pattern;
    int32_t frame;
    bool expected;
  } cases[] = {
      // -1 - 2147483646 - 1 is INT32_MIN; cycle -1.
      {"INT32_MIN % -1", {VARIANT_TRUE, 2147483646, 1, -2}, -1, false},
      {"most negative frame", {VARIANT_TRUE, 0, 2, 2}, kInt32Min, true},  // INT32_MAX mod 4 = 3
      {"largest frame, preamble INT32_MAX", {VARIANT_TRUE, kInt32Max, 1, 1}, kInt32Max, true},
      {"cycle wraps to 0", {VARIANT_FALSE, 0, kInt32Min, kInt32Min}, 9, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GlobalPatternScheduled(c.frame, c.pattern), c.expected);
    EXPECT_EQ(ScheduledAt(c.frame, WithGlobal(c.pattern)), c.expected);
  }
}

// ---------------------------------------------------------------------------------------
// Frame numbering

struct NumberCase {
  const char* name;
  bool hasStart;
  int64_t sampleStart;
  int64_t segmentStart;
  bool stopped;
  bool durationKnown;
  uint32_t frameCount;
  int32_t expected;
};

TEST(FrameNumbering, FrameNumberOfASample) {
  // The number is (sample start + segment start) / D + 1, with the quotient cut to 32 bits. A
  // missing sample start counts as 0, and stopped forces 1. The cap comes last and compares
  // unsigned, only when the duration is known: 79 * D gives 80 and is cut to 50, while -10 * D
  // gives -9, a huge unsigned value, and also becomes 50.
  const NumberCase cases[] = {
      {"1 s", true, 10000000, 0, false, false, 0, 31},
      {"first sample", true, 0, 0, false, false, 0, 1},
      {"last tick of frame 1", true, D - 1, 0, false, false, 0, 1},
      {"first tick of frame 2", true, D, 0, false, false, 0, 2},
      {"no start time", false, 10000000, 0, false, false, 0, 1},
      {"no start time, segment start still added", false, 10000000, 10000000, false, false, 0, 31},
      {"segment start added", true, 5000000, 5000000, false, false, 0, 31},
      {"tenth frame at 25 fps", true, 10 * 400000, 0, false, false, 0, 13},
      {"negative time truncates toward zero", true, -1, 0, false, false, 0, 1},
      {"one frame before zero", true, -D, 0, false, false, 0, 0},
      {"stopped", true, 10000000, 0, true, false, 0, 1},
      {"cap at the frame count", true, 79 * D, 0, false, true, 50, 50},
      {"count without a known duration", true, 79 * D, 0, false, false, 50, 80},
      {"below the cap", true, 48 * D, 0, false, true, 50, 49},
      {"negative number capped (unsigned)", true, -10 * D, 0, false, true, 50, 50},
      {"stopped, then capped", true, 0, 0, true, true, 0, 0},
      {"q wraps past INT32_MAX", true, int64_t{kInt32Max} * D, 0, false, false, 0, kInt32Min},
      {"time sum wraps", true, kInt64Max, 1, false, false, 0, -1964459875},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.name);
    FrameCounter counter;
    // A leftover number that no case expects, so a call that failed to write the field would show
    // up.
    counter.m_lCurrentFrame = 777;
    counter.m_bDurationKnown = c.durationKnown;
    counter.m_lFrameCount = c.frameCount;
    UpdateFrameNumber(counter, c.hasStart, c.sampleStart, c.segmentStart, c.stopped);
    EXPECT_EQ(counter.m_lCurrentFrame, c.expected);
    EXPECT_EQ(counter.m_lFrameCount, c.frameCount);
  }
}

// Both upstream conventions after a seek to 5 s (frame 150) must number the samples as
// an unseeked stream numbers the same media times.
TEST(FrameNumbering, SeekConventionsAgreeWithUnseekedNumbering) {
  struct SeekCase {
    const char* name;
    int64_t position;
    PositionFormat format;
    int64_t announcedStart;  // the upstream's new segment after the seek
  } cases[] = {
      {"announces the position, media-time seek", 50000000, PositionFormat::MediaTime, 50000000},
      {"announces the position, frame seek", 150, PositionFormat::Frame, 50000000},
      {"restarts at 0, media-time seek", 50000000, PositionFormat::MediaTime, 0},
      {"restarts at 0, frame seek", 150, PositionFormat::Frame, 0},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.name);
    FrameCounter counter;
    // Numbers two samples before seeking, so the counter carries state from normal playback into
    // the seek.
    UpdateFrameNumber(counter, true, 0, 0, false);
    UpdateFrameNumber(counter, true, 90 * D, 0, false);
    OnSeek(counter, c.position, c.format);
    // An upstream that announces the position already has 5 s in its segment start. One that
    // restarts at 0 does not, and the recorded seek frame has to make up for it: 0 + 150 + 1 =
    // 151. Adding the offset in both conventions would count the seek twice.
    OnNewSegment(counter, c.announcedStart);
    for (int64_t k = 0; k < 4; ++k) {
      UpdateFrameNumber(counter, true, k * D, c.announcedStart, false);
      FrameCounter unseeked;
      UpdateFrameNumber(unseeked, true, 50000000 + k * D, 0, false);
      EXPECT_EQ(counter.m_lCurrentFrame, unseeked.m_lCurrentFrame) << "sample " << k;
      EXPECT_EQ(counter.m_lCurrentFrame, 151 + k) << "sample " << k;
    }
  }
}

TEST(FrameNumbering, SeekOffsetNeedsAZeroSegmentAnnouncedAfterTheSeek) {
  FrameCounter counter;
  OnNewSegment(counter, 0);  // before the seek: does not count
  OnSeek(counter, 150, PositionFormat::Frame);
  // The earlier zero segment belongs to the time before the seek, so the 150 is not added and 20 *
  // D is simply frame 21. After the next announcement the same sample becomes 20 + 150 + 1 = 171.
  UpdateFrameNumber(counter, true, 20 * D, 0, false);
  EXPECT_EQ(counter.m_lCurrentFrame, 21) << "no segment since the seek: times as they come";

  OnNewSegment(counter, 0);
  UpdateFrameNumber(counter, true, 20 * D, 0, false);
  EXPECT_EQ(counter.m_lCurrentFrame, 171);

  OnNewSegment(counter, 60000000);  // the latest announcement decides
  // A nonzero segment start already contains the position, so the offset is left out: 6 s is 180
  // whole frames, hence 181 and not 331.
  UpdateFrameNumber(counter, true, 0, 60000000, false);
  EXPECT_EQ(counter.m_lCurrentFrame, 181);

  OnNewSegment(counter, 0);
  OnSeek(counter, 300, PositionFormat::Frame);  // a new seek waits for its own segment
  UpdateFrameNumber(counter, true, 0, 0, false);
  EXPECT_EQ(counter.m_lCurrentFrame, 1);

  OnNewSegment(counter, 0);
  UpdateFrameNumber(counter, true, 0, 0, false);
  EXPECT_EQ(counter.m_lCurrentFrame, 301);

  // The seek frame wraps in 32 bits like the rest of the numbering.
  OnSeek(counter, kInt32Max, PositionFormat::Frame);
  OnNewSegment(counter, 0);
  UpdateFrameNumber(counter, true, D, 0, false);
  // INT32_MAX + 1 + 1 wraps to INT32_MIN + 1.
  EXPECT_EQ(counter.m_lCurrentFrame, kInt32Min + 1);
}

// Running with the current frame at 0 or 1 counts as playing from the start. Only the seek to
// frame 1 reveals it: with the offset kept, the first sample would be numbered 2. A seek to frame
// 2 keeps its offset and gives 0 + 2 + 1 = 3.
TEST(FrameNumbering, RunAfterASeekToTheStartDropsTheOffset) {
  struct {
    int32_t seekFrame;
    int32_t firstFrame;
  } cases[] = {{0, 1}, {1, 1}, {2, 3}};
  for (const auto& c : cases) {
    FrameCounter counter;
    OnSeek(counter, c.seekFrame, PositionFormat::Frame);
    OnNewSegment(counter, 0);
    OnRun(counter);
    UpdateFrameNumber(counter, true, 0, 0, false);
    EXPECT_EQ(counter.m_lCurrentFrame, c.firstFrame) << "seek to frame " << c.seekFrame;
  }
}

TEST(FrameNumbering, SeekRecordsTheStartFrame) {
  struct {
    const char* name;
    int64_t position;
    PositionFormat format;
    int32_t expected;
  } cases[] = {
      {"5 s", 50000000, PositionFormat::MediaTime, 150},
      {"4 s of a 25 fps source", 40000000, PositionFormat::MediaTime, 120},
      {"just under a frame", D - 1, PositionFormat::MediaTime, 0},
      {"negative time truncates toward zero", -1000000, PositionFormat::MediaTime, -3},
      {"media time, low 32 bits", kInt64Max, PositionFormat::MediaTime, 1964459876},
      {"frames", 250, PositionFormat::Frame, 250},
      {"frames, low 32 bits", (int64_t{1} << 32) + 5, PositionFormat::Frame, 5},
      {"negative frames", -7, PositionFormat::Frame, -7},
      {"other format keeps the current frame", 50000000, PositionFormat::Other, 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameCounter counter;
    counter.m_lCurrentFrame = 42;
    // Set to differ from the current frame. In the row with another format the seek frame must end
    // up as 42, copied from the current frame, and not stay at 9.
    counter.m_lSeekFrame = 9;
    counter.m_lFrameCount = 77;
    counter.m_bDurationKnown = true;
    OnSeek(counter, c.position, c.format);
    EXPECT_EQ(counter.m_lCurrentFrame, c.expected);
    EXPECT_EQ(counter.m_lSeekFrame, c.expected);
    EXPECT_TRUE(counter.m_bPositionSet);
    EXPECT_EQ(counter.m_lFrameCount, 77u);
    EXPECT_TRUE(counter.m_bDurationKnown);
  }
}

TEST(FrameNumbering, DurationRecordsTheFrameCount) {
  struct {
    const char* name;
    uint32_t count;
    bool known;
    int64_t duration;
    PositionFormat format;
    uint32_t expectedCount;
    bool expectedKnown;
  } cases[] = {
      {"10 s", 0, false, 100000000, PositionFormat::MediaTime, 300, true},
      {"frames", 0, false, 250, PositionFormat::Frame, 250, true},
      {"under a frame: count 0, still unknown", 12, false, 300000, PositionFormat::MediaTime, 0, false},
      {"under a frame: count 0, stays known", 12, true, 300000, PositionFormat::MediaTime, 0, true},
      {"frames, low 32 bits", 0, false, (int64_t{1} << 32) + 3, PositionFormat::Frame, 3, true},
      {"negative media time", 0, false, -100000000, PositionFormat::MediaTime, 4294966996u, true},
      {"other format changes nothing", 12, false, 250, PositionFormat::Other, 12, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameCounter counter;
    counter.m_lCurrentFrame = 5;
    counter.m_lFrameCount = c.count;
    counter.m_bDurationKnown = c.known;
    OnDuration(counter, c.duration, c.format);
    EXPECT_EQ(counter.m_lFrameCount, c.expectedCount);
    EXPECT_EQ(counter.m_bDurationKnown, c.expectedKnown);
    EXPECT_EQ(counter.m_lCurrentFrame, 5);
  }
}

TEST(FrameNumbering, OutputSamplesAdvanceTheFrameCount) {
  FrameCounter counter;
  OnDuration(counter, 100000000, PositionFormat::MediaTime);
  OnOutputSample(counter);
  OnOutputSample(counter);
  EXPECT_EQ(counter.m_lFrameCount, 302u);
  UpdateFrameNumber(counter, true, 400 * D, 0, false);
  // 10 s gives a count of 300 and two output samples raise it to 302. The sample at 400 * D would
  // be frame 401, so the cap must follow the raised count and not the original one.
  EXPECT_EQ(counter.m_lCurrentFrame, 302);

  counter.m_lFrameCount = std::numeric_limits<uint32_t>::max();
  OnOutputSample(counter);
  // The count is unsigned and wraps from its maximum to 0 instead of sticking there.
  EXPECT_EQ(counter.m_lFrameCount, 0u);
}

// Negative frame numbers do not count as the start, so the position stays set for them. Run clears
// only the flag and leaves both frame fields alone.
TEST(FrameNumbering, RunClearsThePositionOnlyAtTheStart) {
  struct {
    int32_t current;
    bool stillSet;
  } cases[] = {{0, false}, {1, false}, {2, true}, {-1, true}, {kInt32Min, true}};
  for (const auto& c : cases) {
    FrameCounter counter;
    OnSeek(counter, c.current, PositionFormat::Frame);
    OnRun(counter);
    EXPECT_EQ(counter.m_bPositionSet, c.stillSet) << "current " << c.current;
    EXPECT_EQ(counter.m_lCurrentFrame, c.current);
    EXPECT_EQ(counter.m_lSeekFrame, c.current);
  }
}

TEST(FrameNumbering, StopResetsNumberingButKeepsTheLength) {
  FrameCounter counter;
  OnDuration(counter, 250, PositionFormat::Frame);
  OnSeek(counter, 150, PositionFormat::Frame);
  OnNewSegment(counter, 0);
  OnOutputSample(counter);
  // The count is 251 because one output sample was added to the 250 frames reported before the
  // stop.
  OnStop(counter);
  EXPECT_EQ(counter.m_lCurrentFrame, 0);
  EXPECT_EQ(counter.m_lSeekFrame, 0);
  EXPECT_FALSE(counter.m_bPositionSet);
  EXPECT_EQ(counter.m_lFrameCount, 251u);
  EXPECT_TRUE(counter.m_bDurationKnown);

  // While stopped every sample is frame 1; afterwards the old seek (150) no longer offsets.
  UpdateFrameNumber(counter, true, 30 * D, 0, true);
  EXPECT_EQ(counter.m_lCurrentFrame, 1);
  UpdateFrameNumber(counter, true, 30 * D, 0, false);
  // 30 + 1 = 31. Had the seek frame survived the stop, the result would be 181.
  EXPECT_EQ(counter.m_lCurrentFrame, 31);
}

// The numbering and the schedule together: a segment placed at 5 s in time format is
// reached by the same frames with and without a seek, whichever convention upstream uses.
TEST(FrameNumbering, SeekedFramesHitTimeFormatSegments) {
  // The frame rate stays at its default, and the expected string relies on 5 s being frame 150 at
  // that rate. Changing the default would move the segment start and break this test.
  auto s = WithSegments({TimedSegment(0, 0, 5, 0, MODE_DEINTERLACE_ALL)}, SEGMENT_TIME_FORMAT_TIME);
  s.EnableGlobalPattern = VARIANT_TRUE;
  s.GlobalPattern = kGlobalNever;
  for (int64_t announced : {int64_t{0}, int64_t{40000000}}) {
    SCOPED_TRACE(announced);
    FrameCounter counter;
    OnSeek(counter, 40000000, PositionFormat::MediaTime);  // 4 s, frame 120
    OnNewSegment(counter, announced);
    std::string got;
    for (int64_t k = 28; k <= 31; ++k) {  // samples at 4 s + k frames: frames 149..152
      // Sample k after the seek is numbered 120 + k + 1, so k = 28 is frame 149, the last one
      // before the segment. Announced 0 gets the 120 from the seek frame, and announced 4 s gets
      // it from the segment start.
      UpdateFrameNumber(counter, true, k * D, announced, false);
      got += IsFrameScheduled(counter, s, nullptr) ? 'T' : 'F';
    }
    EXPECT_EQ(got, "FTTT");  // the segment starts at frame 150
  }
}

}  // namespace
