#include "engine/AdaptiveKernels.h"

#include <algorithm>
#include <type_traits>

#include "engine/CpuFeatures.h"
#include "engine/KernelTable.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DEINT_ADAPTIVE_X86 1
// The vector steps below carry no target of their own and are always inlined into the table
// entries that do, so no vector ever crosses a call: the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

inline unsigned Avg(unsigned x, unsigned y) { return (x + y) >> 1; }
inline unsigned AbsDiff(unsigned x, unsigned y) { return x > y ? x - y : y - x; }
inline unsigned SatAdd(unsigned x, unsigned y) { return std::min(x + y, 255u); }
inline unsigned SatSub(unsigned x, unsigned y) { return x > y ? x - y : 0u; }

// One output byte at k; `directional` when k is at least 2 * Step from both ends.
template <bool hasEarlier, bool hasLater>
inline uint8_t AdaptiveByte(const AdaptiveRowInputs& in, size_t k, bool directional) {
  const uint8_t* a = in.Above;
  const uint8_t* b = in.Below;
  const unsigned a0 = a[k], b0 = b[k];
  // Vertically, about (9 (a + b) - (aa + bb)) / 16: the near average pushed away from the far
  // one by an eighth of their difference, in the byte range.
  const unsigned near = Avg(a0, b0), far = Avg(in.AboveFar[k], in.BelowFar[k]);
  unsigned spatial = SatSub(SatAdd(near, SatSub(near, far) >> 3), SatSub(far, near) >> 3);
  if (directional) {
    const size_t s = in.Step;
    const unsigned am1 = a[k - s], ap1 = a[k + s], am2 = a[k - 2 * s], ap2 = a[k + 2 * s];
    const unsigned bm1 = b[k - s], bp1 = b[k + s], bm2 = b[k - 2 * s], bp2 = b[k + 2 * s];
    unsigned best =
        SatSub(SatAdd(SatAdd(AbsDiff(am1, bm1), AbsDiff(a0, b0)), AbsDiff(ap1, bp1)), kAdaptiveDirectionBias);
    // The edge running down to the left: above right of the pixel, below left of it.
    const unsigned left = SatAdd(SatAdd(AbsDiff(a0, bm2), AbsDiff(ap1, bm1)), AbsDiff(ap2, b0));
    // Down to the right.
    const unsigned right = SatAdd(SatAdd(AbsDiff(am2, b0), AbsDiff(am1, bp1)), AbsDiff(a0, bp2));
    if (left < best) {
      best = left;
      spatial = Avg(ap1, bm1);
    }
    if (right < best) spatial = Avg(am1, bp1);
  }
  const unsigned early = hasEarlier ? in.Earlier[k] : spatial;
  const unsigned late = hasLater ? in.Later[k] : spatial;
  const unsigned temporal = Avg(early, late);
  const unsigned before = Avg(AbsDiff(in.EarlierAbove[k], a0), AbsDiff(in.EarlierBelow[k], b0));
  const unsigned after = Avg(AbsDiff(in.LaterAbove[k], a0), AbsDiff(in.LaterBelow[k], b0));
  const unsigned change = std::max({AbsDiff(early, late) >> 1, before, after});
  unsigned motion = SatSub(change, kAdaptiveMotionFloor);
  if (change > kAdaptiveMotionGate) {
    const unsigned outside = std::max(SatSub(temporal, std::max(a0, b0)), SatSub(std::min(a0, b0), temporal));
    motion = std::max(motion, outside);
  }
  return static_cast<uint8_t>(std::clamp(spatial, SatSub(temporal, motion), SatAdd(temporal, motion)));
}

template <bool hasEarlier, bool hasLater>
void AdaptiveBytes(uint8_t* dst, const AdaptiveRowInputs& in, size_t from, size_t to, size_t n) {
  const size_t margin = 2 * in.Step;
  for (size_t k = from; k < to; ++k) dst[k] = AdaptiveByte<hasEarlier, hasLater>(in, k, k >= margin && k + margin < n);
}

// The four forms of a kernel by the temporal neighbours present.
template <template <bool, bool> class Kernel>
void Dispatch(uint8_t* dst, const AdaptiveRowInputs& in, size_t n) {
  if (in.Earlier && in.Later) {
    Kernel<true, true>::Run(dst, in, n);
  } else if (in.Earlier) {
    Kernel<true, false>::Run(dst, in, n);
  } else if (in.Later) {
    Kernel<false, true>::Run(dst, in, n);
  } else {
    Kernel<false, false>::Run(dst, in, n);
  }
}

template <bool hasEarlier, bool hasLater>
struct ScalarKernel {
  static void Run(uint8_t* dst, const AdaptiveRowInputs& in, size_t n) {
    AdaptiveBytes<hasEarlier, hasLater>(dst, in, 0, n, n);
  }
};

void AdaptiveScalar(uint8_t* dst, const AdaptiveRowInputs& in, size_t n) { Dispatch<ScalarKernel>(dst, in, n); }

#ifdef DEINT_ADAPTIVE_X86

// The byte operations of the method on one vector, per width, with the target that has them.
struct Vec128 {
  using R = __m128i;
  static constexpr size_t kBytes = sizeof(R);
  __attribute__((target("sse2"))) static R Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const R*>(p));
  }
  __attribute__((target("sse2"))) static void Store(uint8_t* p, R v) { _mm_storeu_si128(reinterpret_cast<R*>(p), v); }
  __attribute__((target("sse2"))) static R Splat(uint8_t v) { return _mm_set1_epi8(static_cast<char>(v)); }
  // Truncating: the rounding average less the low bit of x ^ y.
  __attribute__((target("sse2"))) static R Avg(R x, R y) {
    return _mm_sub_epi8(_mm_avg_epu8(x, y), _mm_and_si128(_mm_xor_si128(x, y), Splat(1)));
  }
  __attribute__((target("sse2"))) static R AbsDiff(R x, R y) {
    return _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
  }
  __attribute__((target("sse2"))) static R AbsDiffNot(R x, R y) {
    return _mm_xor_si128(AbsDiff(x, y), _mm_set1_epi8(-1));
  }
  __attribute__((target("sse2"))) static R AvgRound(R x, R y) { return _mm_avg_epu8(x, y); }
  // ~Half(~x).
  __attribute__((target("sse2"))) static R HalfNot(R x) { return _mm_or_si128(_mm_srli_epi16(x, 1), Splat(0x80)); }
  __attribute__((target("sse2"))) static R AddSat(R x, R y) { return _mm_adds_epu8(x, y); }
  __attribute__((target("sse2"))) static R SubSat(R x, R y) { return _mm_subs_epu8(x, y); }
  __attribute__((target("sse2"))) static R Max(R x, R y) { return _mm_max_epu8(x, y); }
  __attribute__((target("sse2"))) static R Min(R x, R y) { return _mm_min_epu8(x, y); }
  __attribute__((target("sse2"))) static R Half(R x) { return _mm_and_si128(_mm_srli_epi16(x, 1), Splat(0x7F)); }
  __attribute__((target("sse2"))) static R Eighth(R x) { return _mm_and_si128(_mm_srli_epi16(x, 3), Splat(0x1F)); }
  // A mask is kept as its complement: all ones in the lanes where the condition fails.
  using Mask = R;
  // x < y, unsigned.
  __attribute__((target("sse2"))) static Mask Less(R x, R y) { return _mm_cmpeq_epi8(_mm_max_epu8(x, y), x); }
  // x > t.
  __attribute__((target("sse2"))) static Mask Greater(R x, uint8_t t) {
    return _mm_cmpeq_epi8(_mm_subs_epu8(x, Splat(t)), _mm_setzero_si128());
  }
  __attribute__((target("sse2"))) static bool Any(Mask m) { return _mm_movemask_epi8(m) != 0xFFFF; }
  __attribute__((target("sse2"))) static bool AnyNonZero(R x) { return Any(Greater(x, 0)); }
  __attribute__((target("sse2"))) static R Select(Mask m, R x, R y) {
    return _mm_or_si128(_mm_and_si128(m, y), _mm_andnot_si128(m, x));
  }
  // x where the mask holds, else 0.
  __attribute__((target("sse2"))) static R Keep(Mask m, R x) { return _mm_andnot_si128(m, x); }
};

struct Vec256 {
  using R = __m256i;
  static constexpr size_t kBytes = sizeof(R);
  __attribute__((target("avx2"))) static R Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const R*>(p));
  }
  __attribute__((target("avx2"))) static void Store(uint8_t* p, R v) {
    _mm256_storeu_si256(reinterpret_cast<R*>(p), v);
  }
  __attribute__((target("avx2"))) static R Splat(uint8_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }
  // Truncating: the rounding average less the low bit of x ^ y.
  __attribute__((target("avx2"))) static R Avg(R x, R y) {
    return _mm256_sub_epi8(_mm256_avg_epu8(x, y), _mm256_and_si256(_mm256_xor_si256(x, y), Splat(1)));
  }
  __attribute__((target("avx2"))) static R AbsDiff(R x, R y) {
    return _mm256_or_si256(_mm256_subs_epu8(x, y), _mm256_subs_epu8(y, x));
  }
  __attribute__((target("avx2"))) static R AbsDiffNot(R x, R y) {
    return _mm256_xor_si256(AbsDiff(x, y), _mm256_set1_epi8(-1));
  }
  __attribute__((target("avx2"))) static R AvgRound(R x, R y) { return _mm256_avg_epu8(x, y); }
  // ~Half(~x).
  __attribute__((target("avx2"))) static R HalfNot(R x) {
    return _mm256_or_si256(_mm256_srli_epi16(x, 1), Splat(0x80));
  }
  __attribute__((target("avx2"))) static R AddSat(R x, R y) { return _mm256_adds_epu8(x, y); }
  __attribute__((target("avx2"))) static R SubSat(R x, R y) { return _mm256_subs_epu8(x, y); }
  __attribute__((target("avx2"))) static R Max(R x, R y) { return _mm256_max_epu8(x, y); }
  __attribute__((target("avx2"))) static R Min(R x, R y) { return _mm256_min_epu8(x, y); }
  __attribute__((target("avx2"))) static R Half(R x) { return _mm256_and_si256(_mm256_srli_epi16(x, 1), Splat(0x7F)); }
  __attribute__((target("avx2"))) static R Eighth(R x) {
    return _mm256_and_si256(_mm256_srli_epi16(x, 3), Splat(0x1F));
  }
  // A mask is kept as its complement: all ones in the lanes where the condition fails.
  using Mask = R;
  // x < y, unsigned.
  __attribute__((target("avx2"))) static Mask Less(R x, R y) { return _mm256_cmpeq_epi8(_mm256_max_epu8(x, y), x); }
  // x > t.
  __attribute__((target("avx2"))) static Mask Greater(R x, uint8_t t) {
    return _mm256_cmpeq_epi8(_mm256_subs_epu8(x, Splat(t)), _mm256_setzero_si256());
  }
  __attribute__((target("avx2"))) static bool Any(Mask m) { return _mm256_movemask_epi8(m) != -1; }
  __attribute__((target("avx2"))) static bool AnyNonZero(R x) { return Any(Greater(x, 0)); }
  __attribute__((target("avx2"))) static R Select(Mask m, R x, R y) { return _mm256_blendv_epi8(x, y, m); }
  // x where the mask holds, else 0.
  __attribute__((target("avx2"))) static R Keep(Mask m, R x) { return _mm256_andnot_si256(m, x); }
};

#define DEINT_ADAPTIVE_AVX512 "avx512f,avx512bw"

struct Vec512 {
  using R = __m512i;
  static constexpr size_t kBytes = sizeof(R);
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static R Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static void Store(uint8_t* p, R v) { _mm512_storeu_si512(p, v); }
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static R Splat(uint8_t v) {
    return _mm512_set1_epi8(static_cast<char>(v));
  }
  // Truncating: the rounding average less (x ^ y) & 1, the latter in one operation.
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static R Avg(R x, R y) {
    return _mm512_sub_epi8(_mm512_avg_epu8(x, y), _mm512_ternarylogic_epi32(x, y, Splat(1), 0x28));
  }
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static R AbsDiff(R x, R y) {
    return _mm512_or_si512(_mm512_subs_epu8(x, y), _mm512_subs_epu8(y, x));
  }
  // ~AbsDiff, the complement taken with the union of the two differences.
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static R AbsDiffNot(R x, R y) {
    const R d = _mm512_subs_epu8(x, y);
    return _mm512_ternarylogic_epi32(d, _mm512_subs_epu8(y, x), d, 0x03);
  }
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static R AvgRound(R x, R y) { return _mm512_avg_epu8(x, y); }
  // ~Half(~x).
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static R HalfNot(R x) {
    return _mm512_or_si512(_mm512_srli_epi16(x, 1), Splat(0x80));
  }
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static R AddSat(R x, R y) { return _mm512_adds_epu8(x, y); }
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static R SubSat(R x, R y) { return _mm512_subs_epu8(x, y); }
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static R Max(R x, R y) { return _mm512_max_epu8(x, y); }
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static R Min(R x, R y) { return _mm512_min_epu8(x, y); }
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static R Half(R x) {
    return _mm512_and_si512(_mm512_srli_epi16(x, 1), Splat(0x7F));
  }
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static R Eighth(R x) {
    return _mm512_and_si512(_mm512_srli_epi16(x, 3), Splat(0x1F));
  }
  using Mask = __mmask64;
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static Mask Less(R x, R y) { return _mm512_cmplt_epu8_mask(x, y); }
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static Mask Greater(R x, uint8_t t) {
    return _mm512_cmpgt_epu8_mask(x, Splat(t));
  }
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static bool Any(Mask m) { return m != 0; }
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static bool AnyNonZero(R x) {
    return _mm512_test_epi8_mask(x, x) != 0;
  }
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static R Select(Mask m, R x, R y) {
    return _mm512_mask_blend_epi8(m, y, x);
  }
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static R Keep(Mask m, R x) { return _mm512_maskz_mov_epi8(m, x); }
};

// The spatial value of one vector at k: vertical only unless `directional`, where k is at least
// 2 * Step from both ends of the row.
template <class V, bool directional>
[[gnu::always_inline]] inline typename V::R SpatialVector(const AdaptiveRowInputs& in, size_t k, typename V::R a0,
                                                          typename V::R b0) {
  using R = typename V::R;
  const uint8_t* a = in.Above + k;
  const uint8_t* b = in.Below + k;
  const size_t s = in.Step;
  const R near = V::Avg(a0, b0), far = V::Avg(V::Load(in.AboveFar + k), V::Load(in.BelowFar + k));
  const R spatial = V::SubSat(V::AddSat(near, V::Eighth(V::SubSat(near, far))), V::Eighth(V::SubSat(far, near)));
  if constexpr (!directional) {
    return spatial;
  } else {
    const R am1 = V::Load(a - s), ap1 = V::Load(a + s), bm1 = V::Load(b - s), bp1 = V::Load(b + s);
    R best = V::SubSat(V::AddSat(V::AddSat(V::AbsDiff(am1, bm1), V::AbsDiff(a0, b0)), V::AbsDiff(ap1, bp1)),
                       V::Splat(kAdaptiveDirectionBias));
    // Where the vertical window is within the bias, no diagonal can win.
    if (!V::AnyNonZero(best)) return spatial;
    const R am2 = V::Load(a - 2 * s), ap2 = V::Load(a + 2 * s), bm2 = V::Load(b - 2 * s), bp2 = V::Load(b + 2 * s);
    const R left = V::AddSat(V::AddSat(V::AbsDiff(a0, bm2), V::AbsDiff(ap1, bm1)), V::AbsDiff(ap2, b0));
    const R right = V::AddSat(V::AddSat(V::AbsDiff(am2, b0), V::AbsDiff(am1, bp1)), V::AbsDiff(a0, bp2));
    const typename V::Mask takeLeft = V::Less(left, best);
    best = V::Select(takeLeft, left, best);
    return V::Select(V::Less(right, best), V::Avg(am1, bp1), V::Select(takeLeft, V::Avg(ap1, bm1), spatial));
  }
}

// One vector of output at k; `directional` as for SpatialVector.
template <class V, bool hasEarlier, bool hasLater, bool directional = true>
[[gnu::always_inline]] inline typename V::R AdaptiveVector(const AdaptiveRowInputs& in, size_t k) {
  using R = typename V::R;
  const R a0 = V::Load(in.Above + k), b0 = V::Load(in.Below + k);
  // The change is taken as its complement: the truncating average of two differences is the
  // complement of the rounding one of their complements, one operation.
  const R notBefore =
      V::AvgRound(V::AbsDiffNot(V::Load(in.EarlierAbove + k), a0), V::AbsDiffNot(V::Load(in.EarlierBelow + k), b0));
  const R notAfter =
      V::AvgRound(V::AbsDiffNot(V::Load(in.LaterAbove + k), a0), V::AbsDiffNot(V::Load(in.LaterBelow + k), b0));
  if constexpr (hasEarlier && hasLater) {
    const R early = V::Load(in.Earlier + k), late = V::Load(in.Later + k);
    const R temporal = V::Avg(early, late);
    const R notChange = V::Min(V::Min(V::HalfNot(V::AbsDiffNot(early, late)), notBefore), notAfter);
    const typename V::Mask moving = V::Less(notChange, V::Splat(255 - kAdaptiveMotionGate));
    // Up to the gate the motion is 0 (the gate is below the floor): the temporal value alone.
    if (!V::Any(moving)) return temporal;
    const R spatial = SpatialVector<V, directional>(in, k, a0, b0);
    const R outside = V::Max(V::SubSat(temporal, V::Max(a0, b0)), V::SubSat(V::Min(a0, b0), temporal));
    const R motion = V::Max(V::SubSat(V::Splat(255 - kAdaptiveMotionFloor), notChange), V::Keep(moving, outside));
    return V::Min(V::Max(spatial, V::SubSat(temporal, motion)), V::AddSat(temporal, motion));
  } else {
    const R spatial = SpatialVector<V, directional>(in, k, a0, b0);
    const R early = hasEarlier ? V::Load(in.Earlier + k) : spatial;
    const R late = hasLater ? V::Load(in.Later + k) : spatial;
    const R temporal = V::Avg(early, late);
    const R notChange = V::Min(V::Min(V::HalfNot(V::AbsDiffNot(early, late)), notBefore), notAfter);
    const typename V::Mask moving = V::Less(notChange, V::Splat(255 - kAdaptiveMotionGate));
    const R outside = V::Max(V::SubSat(temporal, V::Max(a0, b0)), V::SubSat(V::Min(a0, b0), temporal));
    const R motion = V::Max(V::SubSat(V::Splat(255 - kAdaptiveMotionFloor), notChange), V::Keep(moving, outside));
    return V::Min(V::Max(spatial, V::SubSat(temporal, motion)), V::AddSat(temporal, motion));
  }
}

// The vectors of a row at least one vector longer than both margins, with no byte in scalar.
// The first and last vectors are vertical-only and overlap the directional ones next to them,
// which are stored after them; the rest start where Above is aligned. Every vector is
// computed before any store can reach the bytes it reads (dst may be Earlier or Later), so
// the overlaps are written with the values they had.
template <class V, bool hasEarlier, bool hasLater>
[[gnu::always_inline]] inline void AdaptiveLongRow(uint8_t* dst, const AdaptiveRowInputs& in, size_t n) {
  using R = typename V::R;
  const size_t margin = 2 * in.Step;
  const size_t lastDirectional = n - margin - V::kBytes;
  const R head = AdaptiveVector<V, hasEarlier, hasLater, false>(in, 0);
  const R tailEdge = AdaptiveVector<V, hasEarlier, hasLater, false>(in, n - V::kBytes);
  const R tail = AdaptiveVector<V, hasEarlier, hasLater>(in, lastDirectional);
  const R first = AdaptiveVector<V, hasEarlier, hasLater>(in, margin);
  size_t k = margin + V::kBytes;
  const size_t misalign = reinterpret_cast<uintptr_t>(in.Above + margin) & (V::kBytes - 1);
  if (misalign != 0) k = margin + V::kBytes - misalign;
  // The vector at k reads [k, k + kBytes) of the neighbours in time, beyond `first` when it
  // does not start right after it: computed before `first` is stored.
  const R second = k <= lastDirectional ? AdaptiveVector<V, hasEarlier, hasLater>(in, k) : first;
  V::Store(dst, head);
  V::Store(dst + margin, first);
  if (k <= lastDirectional) {
    V::Store(dst + k, second);
    for (k += V::kBytes; k <= lastDirectional; k += V::kBytes)
      V::Store(dst + k, AdaptiveVector<V, hasEarlier, hasLater>(in, k));
  }
  V::Store(dst + n - V::kBytes, tailEdge);
  V::Store(dst + lastDirectional, tail);
}

// The ends of the row in scalar, the vectors between, then the narrower width for what is left;
// long rows entirely in vectors.
template <class V, class Narrower, bool hasEarlier, bool hasLater>
[[gnu::always_inline]] inline void AdaptiveVectors(uint8_t* dst, const AdaptiveRowInputs& given, size_t n) {
  // A copy of our own, which no store to dst can reach: its pointers stay in registers.
  const AdaptiveRowInputs in = given;
  const size_t margin = 2 * in.Step;
  if (n >= V::kBytes + 2 * margin) {
    AdaptiveLongRow<V, hasEarlier, hasLater>(dst, in, n);
    return;
  }
  size_t k = std::min(margin, n);
  AdaptiveBytes<hasEarlier, hasLater>(dst, in, 0, k, n);
  for (; k + V::kBytes + margin <= n; k += V::kBytes) V::Store(dst + k, AdaptiveVector<V, hasEarlier, hasLater>(in, k));
  if constexpr (!std::is_same_v<Narrower, void>) {
    for (; k + Narrower::kBytes + margin <= n; k += Narrower::kBytes)
      Narrower::Store(dst + k, AdaptiveVector<Narrower, hasEarlier, hasLater>(in, k));
  }
  AdaptiveBytes<hasEarlier, hasLater>(dst, in, k, n, n);
}

template <bool hasEarlier, bool hasLater>
struct Sse2Kernel {
  __attribute__((target("sse2"))) static void Run(uint8_t* dst, const AdaptiveRowInputs& in, size_t n) {
    AdaptiveVectors<Vec128, void, hasEarlier, hasLater>(dst, in, n);
  }
};

template <bool hasEarlier, bool hasLater>
struct Avx2Kernel {
  __attribute__((target("avx2"))) static void Run(uint8_t* dst, const AdaptiveRowInputs& in, size_t n) {
    AdaptiveVectors<Vec256, Vec128, hasEarlier, hasLater>(dst, in, n);
  }
};

template <bool hasEarlier, bool hasLater>
struct Avx512Kernel {
  __attribute__((target(DEINT_ADAPTIVE_AVX512))) static void Run(uint8_t* dst, const AdaptiveRowInputs& in, size_t n) {
    AdaptiveVectors<Vec512, Vec256, hasEarlier, hasLater>(dst, in, n);
  }
};

void AdaptiveSse2(uint8_t* dst, const AdaptiveRowInputs& in, size_t n) { Dispatch<Sse2Kernel>(dst, in, n); }
void AdaptiveAvx2(uint8_t* dst, const AdaptiveRowInputs& in, size_t n) { Dispatch<Avx2Kernel>(dst, in, n); }
void AdaptiveAvx512(uint8_t* dst, const AdaptiveRowInputs& in, size_t n) { Dispatch<Avx512Kernel>(dst, in, n); }

#endif  // DEINT_ADAPTIVE_X86

}  // namespace

void InitAdaptiveKernels(KernelTable& table, uint32_t features) {
  table.AdaptiveRow = AdaptiveScalar;
#ifdef DEINT_ADAPTIVE_X86
  if (features & kCpuSse2) table.AdaptiveRow = AdaptiveSse2;
  if (features & kCpuAvx2) table.AdaptiveRow = AdaptiveAvx2;
  if (features & kCpuAvx512) table.AdaptiveRow = AdaptiveAvx512;
#else
  (void)features;
#endif
}

void AdaptiveRow(uint8_t* dst, const AdaptiveRowInputs& in, size_t n) { ProcessKernelTable().AdaptiveRow(dst, in, n); }
