// Both kernels reduce to a truncating byte average, t(x, y) = (x + y) >> 1:
//   interpolation is t(above, below);
//   merge is t(t(above, below), current), because 2 * current is even, so
//   (above + below + 2 * current) >> 2 == ((above + below) >> 1 + current) >> 1.
// The vector units have a rounding average r(x, y) = (x + y + 1) >> 1, and no lane ever
// needs to widen past 8 bits:
//   t(x, y) = r(x, y) - ((x ^ y) & 1)   (the low bit of x ^ y is set exactly when x + y is odd)
//   t(x, y) = ~r(~x, ~y)                (255 - t(x, y) rounds 510 - x - y up)
// Interpolation uses the first form; merge uses the second, ~r(r(~above, ~below), ~current),
// which needs six operations per vector against eight for two corrected averages.
#include "engine/RowKernels.h"

#include <type_traits>

#include "engine/CpuFeatures.h"
#include "engine/KernelTable.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DEINT_ROW_X86 1
#endif

namespace {

void InterpolateScalar(uint8_t* dst, const uint8_t* above, const uint8_t* below, size_t n) {
  for (size_t k = 0; k < n; ++k) dst[k] = static_cast<uint8_t>((unsigned{above[k]} + below[k]) >> 1);
}

void MergeScalar(uint8_t* dst, const uint8_t* above, const uint8_t* current, const uint8_t* below, size_t n) {
  for (size_t k = 0; k < n; ++k) dst[k] = static_cast<uint8_t>((unsigned{above[k]} + 2u * current[k] + below[k]) >> 2);
}

#ifdef DEINT_ROW_X86

// One vector's worth of each kernel, per vector width, compiled for the instruction set that
// has it. Vectors never cross a function boundary outside these (the row loops below carry no
// target of their own), so the loops can be written once over the width.
struct Vec128 {
  static constexpr size_t kBytes = 16;
  using Narrower = void;

  // `count` vectors from each row, all read before any is written.
  template <int count>
  __attribute__((target("sse2"))) static void Interpolate(uint8_t* dst, const uint8_t* above, const uint8_t* below) {
    __m128i r[count];
    for (int i = 0; i < count; ++i) r[i] = Avg(Load(above + i * kBytes), Load(below + i * kBytes));
    for (int i = 0; i < count; ++i) Store(dst + i * kBytes, r[i]);
  }
  template <int count>
  __attribute__((target("sse2"))) static void Merge(uint8_t* dst, const uint8_t* above, const uint8_t* current,
                                                    const uint8_t* below) {
    __m128i r[count];
    for (int i = 0; i < count; ++i)
      r[i] = Merge(Load(above + i * kBytes), Load(current + i * kBytes), Load(below + i * kBytes));
    for (int i = 0; i < count; ++i) Store(dst + i * kBytes, r[i]);
  }

 private:
  __attribute__((target("sse2"))) static __m128i Avg(__m128i x, __m128i y) {
    return _mm_sub_epi8(_mm_avg_epu8(x, y), _mm_and_si128(_mm_xor_si128(x, y), _mm_set1_epi8(1)));
  }
  __attribute__((target("sse2"))) static __m128i Not(__m128i x) { return _mm_xor_si128(x, _mm_set1_epi8(-1)); }
  // t(t(above, below), current)
  __attribute__((target("sse2"))) static __m128i Merge(__m128i above, __m128i current, __m128i below) {
    return Not(_mm_avg_epu8(_mm_avg_epu8(Not(above), Not(below)), Not(current)));
  }
  __attribute__((target("sse2"))) static __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  __attribute__((target("sse2"))) static void Store(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
};

struct Vec256 {
  static constexpr size_t kBytes = 32;
  using Narrower = Vec128;  // for a last block of 16 bytes

  // `count` vectors from each row, all read before any is written.
  template <int count>
  __attribute__((target("avx2"))) static void Interpolate(uint8_t* dst, const uint8_t* above, const uint8_t* below) {
    __m256i r[count];
    for (int i = 0; i < count; ++i) r[i] = Avg(Load(above + i * kBytes), Load(below + i * kBytes));
    for (int i = 0; i < count; ++i) Store(dst + i * kBytes, r[i]);
  }
  template <int count>
  __attribute__((target("avx2"))) static void Merge(uint8_t* dst, const uint8_t* above, const uint8_t* current,
                                                    const uint8_t* below) {
    __m256i r[count];
    for (int i = 0; i < count; ++i)
      r[i] = Merge(Load(above + i * kBytes), Load(current + i * kBytes), Load(below + i * kBytes));
    for (int i = 0; i < count; ++i) Store(dst + i * kBytes, r[i]);
  }

 private:
  __attribute__((target("avx2"))) static __m256i Avg(__m256i x, __m256i y) {
    return _mm256_sub_epi8(_mm256_avg_epu8(x, y), _mm256_and_si256(_mm256_xor_si256(x, y), _mm256_set1_epi8(1)));
  }
  __attribute__((target("avx2"))) static __m256i Not(__m256i x) { return _mm256_xor_si256(x, _mm256_set1_epi8(-1)); }
  __attribute__((target("avx2"))) static __m256i Merge(__m256i above, __m256i current, __m256i below) {
    return Not(_mm256_avg_epu8(_mm256_avg_epu8(Not(above), Not(below)), Not(current)));
  }
  __attribute__((target("avx2"))) static __m256i Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  __attribute__((target("avx2"))) static void Store(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
};

// The row loops over a width: two vectors a step, then one, then one of the narrower width;
// each returns how many leading bytes it handled. Inlined into a table entry that carries the
// width's target, where the vector steps inline in turn.
template <class V>
[[gnu::always_inline]] inline size_t InterpolateVectors(uint8_t* dst, const uint8_t* above, const uint8_t* below,
                                                        size_t n) {
  constexpr size_t w = V::kBytes;
  size_t k = 0;
  for (; k + 2 * w <= n; k += 2 * w) V::template Interpolate<2>(dst + k, above + k, below + k);
  for (; k + w <= n; k += w) V::template Interpolate<1>(dst + k, above + k, below + k);
  if constexpr (!std::is_void_v<typename V::Narrower>) {
    using N = typename V::Narrower;
    for (; k + N::kBytes <= n; k += N::kBytes) N::template Interpolate<1>(dst + k, above + k, below + k);
  }
  return k;
}

template <class V>
[[gnu::always_inline]] inline size_t MergeVectors(uint8_t* dst, const uint8_t* above, const uint8_t* current,
                                                  const uint8_t* below, size_t n) {
  constexpr size_t w = V::kBytes;
  size_t k = 0;
  for (; k + 2 * w <= n; k += 2 * w) V::template Merge<2>(dst + k, above + k, current + k, below + k);
  for (; k + w <= n; k += w) V::template Merge<1>(dst + k, above + k, current + k, below + k);
  if constexpr (!std::is_void_v<typename V::Narrower>) {
    using N = typename V::Narrower;
    for (; k + N::kBytes <= n; k += N::kBytes) N::template Merge<1>(dst + k, above + k, current + k, below + k);
  }
  return k;
}

// The table entries: the vector blocks, then the remaining bytes in scalar.
__attribute__((target("sse2"))) void InterpolateRowSse2(uint8_t* dst, const uint8_t* above, const uint8_t* below,
                                                        size_t n) {
  const size_t k = InterpolateVectors<Vec128>(dst, above, below, n);
  InterpolateScalar(dst + k, above + k, below + k, n - k);
}
__attribute__((target("sse2"))) void MergeRowSse2(uint8_t* dst, const uint8_t* above, const uint8_t* current,
                                                  const uint8_t* below, size_t n) {
  const size_t k = MergeVectors<Vec128>(dst, above, current, below, n);
  MergeScalar(dst + k, above + k, current + k, below + k, n - k);
}
__attribute__((target("avx2"))) void InterpolateRowAvx2(uint8_t* dst, const uint8_t* above, const uint8_t* below,
                                                        size_t n) {
  const size_t k = InterpolateVectors<Vec256>(dst, above, below, n);
  InterpolateScalar(dst + k, above + k, below + k, n - k);
}
__attribute__((target("avx2"))) void MergeRowAvx2(uint8_t* dst, const uint8_t* above, const uint8_t* current,
                                                  const uint8_t* below, size_t n) {
  const size_t k = MergeVectors<Vec256>(dst, above, current, below, n);
  MergeScalar(dst + k, above + k, current + k, below + k, n - k);
}

#endif  // DEINT_ROW_X86

}  // namespace

void InitRowKernels(KernelTable& table, uint32_t features) {
  table.InterpolateRow = InterpolateScalar;
  table.MergeRow = MergeScalar;
#ifdef DEINT_ROW_X86
  if (features & kCpuSse2) {
    table.InterpolateRow = InterpolateRowSse2;
    table.MergeRow = MergeRowSse2;
  }
  if (features & kCpuAvx2) {
    table.InterpolateRow = InterpolateRowAvx2;
    table.MergeRow = MergeRowAvx2;
  }
#else
  (void)features;
#endif
}

void InterpolateRow(uint8_t* dst, const uint8_t* above, const uint8_t* below, size_t n) {
  ProcessKernelTable().InterpolateRow(dst, above, below, n);
}

void MergeRow(uint8_t* dst, const uint8_t* above, const uint8_t* current, const uint8_t* below, size_t n) {
  ProcessKernelTable().MergeRow(dst, above, current, below, n);
}
