#pragma once
// What a stretch of video holds: per frame, how its two fields compare with each other and
// with the frames beside it; over a whole run, the field-order vote, repeated fields and a
// 3:2 cadence, scene cuts, stretches of one kind, and the detector sensitivity that
// separates the interlaced frames from the progressive ones.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/FrameLayout.h"

// A picture's luma, top row first: every column, or every few columns of a large picture
// (the measures look at the rows; a comb stays as visible).
struct LumaPicture {
  const uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  ptrdiff_t stride = 0;
};

// The comb of the picture woven from the top field of `top` and the bottom field of
// `bottom`: the mean, over the sampled places, of how far a row stands out from both rows
// around it when it does so on the same side (a tooth of the comb; an edge does not count),
// less a few levels of noise and grain.
double WeaveComb(const LumaPicture& top, const LumaPicture& bottom);
// Mean absolute difference of one field (0: the top, 1: the bottom) of two pictures.
double FieldChange(const LumaPicture& a, const LumaPicture& b, int parity);
// Mean absolute difference of two pictures.
double PictureChange(const LumaPicture& a, const LumaPicture& b);

// What one frame measures, from itself and the frame before.
struct FrameMeasure {
  uint64_t combCount = 0;     // the detector's count of combed places
  double asIs = 0;            // WeaveComb of the frame's own fields
  double topWithPrev = 0;     // its top field woven with the previous frame's bottom field
  double bottomWithPrev = 0;  // its bottom field woven with the previous frame's top field
  double topChange = 0;       // FieldChange of the top fields from the previous frame
  double bottomChange = 0;    // ... of the bottom fields
  double frameChange = 0;     // PictureChange from the previous frame
  bool hasPrevious = false;
  bool detected = false;  // the detector fires on the frame at the current sensitivity
  bool decision = false;  // the detector's decision with its hold
};

// Measures frame `cur`; `prev` is the frame before it, or null for the first.
FrameMeasure MeasureFrame(const LumaPicture* prev, const LumaPicture& cur);

enum class FrameKind { Progressive, TopFirst, BottomFirst, Undetermined };
enum class StretchKind { Progressive, TopFirst, BottomFirst, Telecine, Undetermined };

const char* FrameKindName(FrameKind kind);      // "progressive", "tff", "bff", "undetermined"
const char* StretchKindName(StretchKind kind);  // as above, and "telecine"

struct FrameVerdict {
  FrameKind kind = FrameKind::Undetermined;
  double progressiveScore = 0, topFirstScore = 0, bottomFirstScore = 0;  // lower fits better
  bool repeatedTop = false, repeatedBottom = false;
  bool sceneCut = false;
  bool cadence = false;  // inside a 3:2 cadence
  bool combed = false;   // counted as an interlaced frame for the sensitivity
  bool clean = false;    // counted as a progressive frame for the sensitivity
};

struct Stretch {
  int64_t first = 0, last = 0;  // frame indices, inclusive
  StretchKind kind = StretchKind::Undetermined;
  double medianMeasure = 0;  // median of the frames' combCount over the threshold base
  // Telecine: the order of its combed frames, and the offset from `first` of the first
  // frame of a combed pair (0 to 4).
  FrameKind cadenceOrder = FrameKind::Undetermined;
  int cadencePhase = 0;
  int64_t Frames() const { return last - first + 1; }
};

struct AnalysisOptions {
  FrameLayout layout;             // the frames the detector measured
  int64_t minStretchFrames = 25;  // shorter runs join a neighbour
};

struct SensitivitySearch {
  std::optional<double> value;                       // fires on >= 95 % of the interlaced, < 1 % of the progressive
  int64_t interlaced = 0, progressive = 0;           // the frames the search counted
  double firesInterlaced = 0, firesProgressive = 0;  // the shares at value
};

struct Analysis {
  std::vector<FrameVerdict> frames;
  std::vector<Stretch> stretches;
  int64_t progressive = 0, topFirst = 0, bottomFirst = 0, undetermined = 0;  // the votes
  int64_t repeatedTop = 0, repeatedBottom = 0, sceneCuts = 0;
  FrameKind votedOrder = FrameKind::Undetermined;  // TopFirst, BottomFirst or Undetermined
  SensitivitySearch sensitivity;
};

// The threshold base of the detector for a layout: its threshold at sensitivity 1.
double CombBase(const FrameLayout& layout);

// The vote of one frame from its scores (lower fits better).
FrameKind VoteFrame(double progressive, double topFirst, double bottomFirst);

// Runs of one kind, shortest first joined into a neighbour until each lasts at least
// minFrames (a single run may stay shorter).
std::vector<Stretch> MergeRuns(const std::vector<StretchKind>& kinds, int64_t minFrames);

// The sensitivity at which the detector fires on at least 95 % of `interlaced` and on
// under 1 % of `progressive` (combing counts); none when no value does.
SensitivitySearch FindSensitivity(std::vector<uint64_t> interlaced, std::vector<uint64_t> progressive,
                                  const FrameLayout& layout);

Analysis AnalyzeFrames(const std::vector<FrameMeasure>& measures, const AnalysisOptions& options);
