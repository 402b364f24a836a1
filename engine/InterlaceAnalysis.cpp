#include "engine/InterlaceAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/CombingDetector.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define ANALYSIS_SSE2 1
#endif

namespace {

const uint8_t* Row(const LumaPicture& p, int32_t r) { return p.data + static_cast<ptrdiff_t>(r) * p.stride; }

// Scores closer than this (in luma levels) tell nothing apart: still pictures, noise.
constexpr double kScoreFloor = 0.5;
// How much better the winning pairing must fit.
constexpr double kVoteRatio = 1.5;
// Teeth up to this many levels are noise and grain, not a comb: each counts that much less.
constexpr int kToothNoise = 6;
// Frames at each end of a stretch that the sensitivity search leaves out.
constexpr int64_t kEdgeFrames = 2;

#ifdef ANALYSIS_SSE2
uint64_t LaneSum(__m128i v) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(v)) +
         static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}
#endif

// How far each sample of row a stands out from both u and d on the same side, summed. The
// row is above both neighbours or below both, so one of the two minima is 0; saturating
// byte differences give both without a compare.
uint64_t RowTeeth(const uint8_t* a, const uint8_t* u, const uint8_t* d, int32_t w) {
  uint64_t sum = 0;
  int32_t x = 0;
#ifdef ANALYSIS_SSE2
  __m128i acc = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  const __m128i noise = _mm_set1_epi8(static_cast<char>(kToothNoise));
  for (; x + 16 <= w; x += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    const __m128i vu = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
    const __m128i vd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
    const __m128i above = _mm_min_epu8(_mm_subs_epu8(va, vu), _mm_subs_epu8(va, vd));
    const __m128i below = _mm_min_epu8(_mm_subs_epu8(vu, va), _mm_subs_epu8(vd, va));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_subs_epu8(_mm_or_si128(above, below), noise), zero));
  }
  sum = LaneSum(acc);
#endif
  for (; x < w; ++x) {
    const int du = a[x] - u[x], dd = a[x] - d[x];
    sum += static_cast<uint64_t>(std::max({0, std::min(du, dd) - kToothNoise, std::min(-du, -dd) - kToothNoise}));
  }
  return sum;
}

// Sum of absolute differences of two rows.
uint64_t RowDifference(const uint8_t* p, const uint8_t* q, int32_t w) {
  uint64_t sum = 0;
  int32_t x = 0;
#ifdef ANALYSIS_SSE2
  __m128i acc = _mm_setzero_si128();
  for (; x + 16 <= w; x += 16)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + x))));
  sum = LaneSum(acc);
#endif
  for (; x < w; ++x) sum += static_cast<uint64_t>(std::abs(p[x] - q[x]));
  return sum;
}

}  // namespace

double WeaveComb(const LumaPicture& top, const LumaPicture& bottom) {
  const int32_t w = std::min(top.width, bottom.width), h = std::min(top.height, bottom.height);
  if (w <= 0 || h < 3) return 0;
  uint64_t sum = 0;
  for (int32_t r = 1; r + 1 < h; ++r) {
    const LumaPicture& mid = r % 2 == 0 ? top : bottom;
    const LumaPicture& other = r % 2 == 0 ? bottom : top;
    const uint8_t* a = Row(mid, r);
    const uint8_t* u = Row(other, r - 1);
    const uint8_t* d = Row(other, r + 1);
    sum += RowTeeth(a, u, d, w);
  }
  return static_cast<double>(sum) / (static_cast<double>(h - 2) * static_cast<double>(w));
}

double FieldChange(const LumaPicture& a, const LumaPicture& b, int parity) {
  const int32_t w = std::min(a.width, b.width), h = std::min(a.height, b.height);
  if (w <= 0 || h <= parity) return 0;
  uint64_t sum = 0, rows = 0;
  for (int32_t r = parity; r < h; r += 2, ++rows) {
    const uint8_t* p = Row(a, r);
    const uint8_t* q = Row(b, r);
    sum += RowDifference(p, q, w);
  }
  return static_cast<double>(sum) / (static_cast<double>(rows) * static_cast<double>(w));
}

double PictureChange(const LumaPicture& a, const LumaPicture& b) {
  return (FieldChange(a, b, 0) + FieldChange(a, b, 1)) / 2;
}

FrameMeasure MeasureFrame(const LumaPicture* prev, const LumaPicture& cur) {
  FrameMeasure m;
  m.asIs = WeaveComb(cur, cur);
  if (!prev) return m;
  m.hasPrevious = true;
  m.topWithPrev = WeaveComb(cur, *prev);
  m.bottomWithPrev = WeaveComb(*prev, cur);
  m.topChange = FieldChange(cur, *prev, 0);
  m.bottomChange = FieldChange(cur, *prev, 1);
  m.frameChange = (m.topChange + m.bottomChange) / 2;
  return m;
}

const char* FrameKindName(FrameKind kind) {
  switch (kind) {
    case FrameKind::Progressive: return "progressive";
    case FrameKind::TopFirst: return "tff";
    case FrameKind::BottomFirst: return "bff";
    case FrameKind::Undetermined: break;
  }
  return "undetermined";
}

const char* StretchKindName(StretchKind kind) {
  switch (kind) {
    case StretchKind::Progressive: return "progressive";
    case StretchKind::TopFirst: return "tff";
    case StretchKind::BottomFirst: return "bff";
    case StretchKind::Telecine: return "telecine";
    case StretchKind::Undetermined: break;
  }
  return "undetermined";
}

double CombBase(const FrameLayout& layout) { return static_cast<double>(CCombingDetector::Threshold(layout, 1.0)); }

// A frame's fields are one moment (progressive) when the frame as it is fits far better
// than any pairing with its neighbours. Otherwise, in top-first material the bottom field
// lies between its own top field and the next frame's, so the top-first pairings fit about
// as well as the frame itself and the bottom-first ones, three fields apart, much worse.
FrameKind VoteFrame(double progressive, double topFirst, double bottomFirst) {
  const double p = progressive + kScoreFloor, t = topFirst + kScoreFloor, b = bottomFirst + kScoreFloor;
  if (p * kVoteRatio < std::min(t, b)) return FrameKind::Progressive;
  if (b > kVoteRatio * t) return FrameKind::TopFirst;
  if (t > kVoteRatio * b) return FrameKind::BottomFirst;
  // Fine detail adds the same to all three scores and hides their ratios; the margins stay.
  // Top-first material: the orders differ by two fields' motion, the frame fits as well as
  // its own order. Progressive: the orders fit alike, the frame better by a frame's motion.
  const double order = bottomFirst - topFirst, still = std::min(topFirst, bottomFirst) - progressive;
  if (still > kScoreFloor && still > 2 * std::abs(order)) return FrameKind::Progressive;
  if (std::abs(order) > kScoreFloor && std::abs(order) > 2 * std::max(still, 0.0))
    return order > 0 ? FrameKind::TopFirst : FrameKind::BottomFirst;
  return FrameKind::Undetermined;
}

std::vector<Stretch> MergeRuns(const std::vector<StretchKind>& kinds, int64_t minFrames) {
  std::vector<Stretch> runs;
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (!runs.empty() && runs.back().kind == kinds[i]) {
      runs.back().last = static_cast<int64_t>(i);
    } else {
      Stretch s;
      s.first = s.last = static_cast<int64_t>(i);
      s.kind = kinds[i];
      runs.push_back(s);
    }
  }
  while (runs.size() > 1) {
    size_t shortest = runs.size();
    for (size_t i = 0; i < runs.size(); ++i) {
      if (runs[i].Frames() >= minFrames) continue;
      // Of equal lengths, a run that could not be told goes first.
      if (shortest == runs.size() || runs[i].Frames() < runs[shortest].Frames() ||
          (runs[i].Frames() == runs[shortest].Frames() && runs[i].kind == StretchKind::Undetermined))
        shortest = i;
    }
    if (shortest == runs.size()) break;
    const size_t i = shortest;
    const bool hasLeft = i > 0, hasRight = i + 1 < runs.size();
    if (hasLeft && hasRight && runs[i - 1].kind == runs[i + 1].kind) {
      runs[i - 1].last = runs[i + 1].last;
      runs.erase(runs.begin() + static_cast<ptrdiff_t>(i), runs.begin() + static_cast<ptrdiff_t>(i) + 2);
      continue;
    }
    const bool intoLeft = hasLeft && (!hasRight || runs[i - 1].Frames() >= runs[i + 1].Frames());
    if (intoLeft) {
      runs[i - 1].last = runs[i].last;
    } else {
      runs[i + 1].first = runs[i].first;
    }
    runs.erase(runs.begin() + static_cast<ptrdiff_t>(i));
  }
  return runs;
}

SensitivitySearch FindSensitivity(std::vector<uint64_t> interlaced, std::vector<uint64_t> progressive,
                                  const FrameLayout& layout) {
  SensitivitySearch s;
  s.interlaced = static_cast<int64_t>(interlaced.size());
  s.progressive = static_cast<int64_t>(progressive.size());
  const double base = CombBase(layout);
  if (interlaced.empty() || !(base > 0)) return s;
  std::sort(interlaced.begin(), interlaced.end());
  std::sort(progressive.begin(), progressive.end());
  const size_t n = interlaced.size(), m = progressive.size();
  // The detector fires when the count exceeds the threshold T.
  const size_t need = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n)));
  const uint64_t above = interlaced[n - need];  // T < above fires on `need` frames at least
  const size_t allowed = m ? static_cast<size_t>(std::ceil(0.01 * static_cast<double>(m))) - 1 : 0;
  const uint64_t low = m > allowed ? progressive[m - 1 - allowed] : 0;  // T >= low fires on `allowed` at most
  if (above == 0 || low >= above) return s;
  // The middle of the gap on a log scale: both kinds keep room on their side. With no
  // progressive frame to bound it, half the interlaced frames' count leaves room below.
  const double middle =
      m ? std::sqrt((static_cast<double>(low) + 1) * static_cast<double>(above)) : static_cast<double>(above) / 2;
  const double threshold = std::clamp(middle, static_cast<double>(low), static_cast<double>(above - 1));
  const auto fits = [&](double v) {
    const uint32_t t = CCombingDetector::Threshold(layout, v);
    return t >= low && t < above;
  };
  double value = (std::floor(threshold) + 0.5) / base;
  for (double scale : {1000.0, 100000.0}) {
    const double rounded = std::round(value * scale) / scale;
    if (rounded > 0 && fits(rounded)) {
      value = rounded;
      break;
    }
  }
  if (!fits(value)) return s;
  const uint32_t t = CCombingDetector::Threshold(layout, value);
  const auto share = [t](const std::vector<uint64_t>& v) {
    if (v.empty()) return 0.0;
    return static_cast<double>(std::count_if(v.begin(), v.end(), [t](uint64_t c) { return c > t; })) /
           static_cast<double>(v.size());
  };
  s.value = value;
  s.firesInterlaced = share(interlaced);
  s.firesProgressive = share(progressive);
  return s;
}

namespace {

bool Combed(FrameKind k) { return k == FrameKind::TopFirst || k == FrameKind::BottomFirst; }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  const size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(mid), v.end());
  return v[mid];
}

// Frames inside a 3:2 cadence: two cycles of five in which the same two adjacent frames are
// combed, in one order.
void MarkCadence(std::vector<FrameVerdict>& frames) {
  constexpr size_t kCycle = 5;
  if (frames.size() < 2 * kCycle) return;
  for (size_t i = 0; i + 2 * kCycle <= frames.size(); ++i) {
    int combed = 0;
    bool same = true;
    for (size_t k = 0; k < kCycle; ++k) {
      const bool c = Combed(frames[i + k].kind);
      combed += c;
      same = same && c == Combed(frames[i + k + kCycle].kind);
    }
    if (!same || combed != 2) continue;
    size_t first = kCycle;
    for (size_t k = 0; k < kCycle && first == kCycle; ++k)
      if (Combed(frames[i + k].kind) && Combed(frames[i + (k + 1) % kCycle].kind)) first = k;
    if (first == kCycle) continue;
    const FrameKind order = frames[i + first].kind;
    if (frames[i + (first + 1) % kCycle].kind != order) continue;
    for (size_t k = 0; k < 2 * kCycle; ++k) frames[i + k].cadence = true;
  }
}

void PlaceCadence(Stretch& s, const std::vector<FrameVerdict>& frames) {
  int64_t atPhase[5] = {0, 0, 0, 0, 0};
  int64_t top = 0, bottom = 0;
  for (int64_t k = s.first; k <= s.last; ++k) {
    const FrameKind kind = frames[static_cast<size_t>(k)].kind;
    if (!Combed(kind)) continue;
    ++atPhase[(k - s.first) % 5];
    (kind == FrameKind::TopFirst ? top : bottom)++;
  }
  int best = 0;
  for (int p = 1; p < 5; ++p)
    if (atPhase[p] + atPhase[(p + 1) % 5] > atPhase[best] + atPhase[(best + 1) % 5]) best = p;
  s.cadencePhase = best;
  s.cadenceOrder = top >= bottom ? FrameKind::TopFirst : FrameKind::BottomFirst;
}

}  // namespace

Analysis AnalyzeFrames(const std::vector<FrameMeasure>& measures, const AnalysisOptions& options) {
  Analysis a;
  const size_t n = measures.size();
  a.frames.resize(n);
  std::vector<double> recentChanges;
  for (size_t i = 0; i < n; ++i) {
    const FrameMeasure& m = measures[i];
    FrameVerdict& v = a.frames[i];
    const bool hasNext = i + 1 < n && measures[i + 1].hasPrevious;
    if (m.hasPrevious || hasNext) {
      // Each pairing of a field with the frame before and with the frame after.
      const double tPrev = m.hasPrevious ? m.topWithPrev : measures[i + 1].topWithPrev;
      const double tNext = hasNext ? measures[i + 1].topWithPrev : m.topWithPrev;
      const double bPrev = m.hasPrevious ? m.bottomWithPrev : measures[i + 1].bottomWithPrev;
      const double bNext = hasNext ? measures[i + 1].bottomWithPrev : m.bottomWithPrev;
      v.progressiveScore = 2 * m.asIs;
      v.topFirstScore = tPrev + tNext;
      v.bottomFirstScore = bPrev + bNext;
      v.kind = VoteFrame(v.progressiveScore, v.topFirstScore, v.bottomFirstScore);
    }
    if (m.hasPrevious) {
      v.repeatedTop = m.topChange < 0.1 * m.bottomChange && m.bottomChange > 1.0;
      v.repeatedBottom = m.bottomChange < 0.1 * m.topChange && m.topChange > 1.0;
      // A cut: the picture changes far more than it did over the frames before (two at
      // least, so that the start of a pan is none).
      const double usual = Median(recentChanges);
      v.sceneCut = recentChanges.size() >= 2 && m.frameChange > 12.0 && m.frameChange > 3.0 * usual + 2.0;
      recentChanges.push_back(m.frameChange);
      if (recentChanges.size() > 8) recentChanges.erase(recentChanges.begin());
    }
    switch (v.kind) {
      case FrameKind::Progressive: ++a.progressive; break;
      case FrameKind::TopFirst: ++a.topFirst; break;
      case FrameKind::BottomFirst: ++a.bottomFirst; break;
      case FrameKind::Undetermined: ++a.undetermined; break;
    }
    a.repeatedTop += v.repeatedTop;
    a.repeatedBottom += v.repeatedBottom;
    a.sceneCuts += v.sceneCut;
  }
  MarkCadence(a.frames);

  std::vector<StretchKind> kinds(n);
  for (size_t i = 0; i < n; ++i) {
    const FrameVerdict& v = a.frames[i];
    kinds[i] = v.cadence                          ? StretchKind::Telecine
               : v.kind == FrameKind::Progressive ? StretchKind::Progressive
               : v.kind == FrameKind::TopFirst    ? StretchKind::TopFirst
               : v.kind == FrameKind::BottomFirst ? StretchKind::BottomFirst
                                                  : StretchKind::Undetermined;
  }
  a.stretches = MergeRuns(kinds, std::max<int64_t>(1, options.minStretchFrames));

  const double base = CombBase(options.layout);
  std::vector<uint64_t> interlaced, progressive;
  int64_t topVotes = 0, bottomVotes = 0;
  for (Stretch& s : a.stretches) {
    std::vector<double> values;
    if (s.kind == StretchKind::Telecine) PlaceCadence(s, a.frames);
    for (int64_t k = s.first; k <= s.last; ++k) {
      const size_t i = static_cast<size_t>(k);
      FrameVerdict& v = a.frames[i];
      values.push_back(base > 0 ? static_cast<double>(measures[i].combCount) / base : 0);
      // The frames at a stretch's edges may belong to its neighbour: they count for neither.
      if (v.sceneCut || k - s.first < kEdgeFrames || s.last - k < kEdgeFrames) continue;
      switch (s.kind) {
        case StretchKind::TopFirst:
        case StretchKind::BottomFirst:
          v.combed = Combed(v.kind);
          topVotes += v.kind == FrameKind::TopFirst;
          bottomVotes += v.kind == FrameKind::BottomFirst;
          break;
        case StretchKind::Progressive: v.clean = v.kind == FrameKind::Progressive; break;
        case StretchKind::Telecine: {
          const int64_t at = (k - s.first - s.cadencePhase + 10) % 5;
          v.combed = at <= 1;
          v.clean = !v.combed;
          break;
        }
        case StretchKind::Undetermined: break;
      }
      if (v.combed) interlaced.push_back(measures[i].combCount);
      if (v.clean) progressive.push_back(measures[i].combCount);
    }
    if (s.kind == StretchKind::Telecine) {
      const int64_t combedPairs = 2 * ((s.Frames() + 4) / 5);
      (s.cadenceOrder == FrameKind::TopFirst ? topVotes : bottomVotes) += combedPairs;
    }
    s.medianMeasure = Median(values);
  }
  if (topVotes > bottomVotes) a.votedOrder = FrameKind::TopFirst;
  if (bottomVotes > topVotes) a.votedOrder = FrameKind::BottomFirst;
  a.sensitivity = FindSensitivity(std::move(interlaced), std::move(progressive), options.layout);
  return a;
}
