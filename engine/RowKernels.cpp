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

__attribute__((target("sse2"))) inline __m128i Avg128(__m128i x, __m128i y) {
  return _mm_sub_epi8(_mm_avg_epu8(x, y), _mm_and_si128(_mm_xor_si128(x, y), _mm_set1_epi8(1)));
}
__attribute__((target("sse2"))) inline __m128i Not128(__m128i x) { return _mm_xor_si128(x, _mm_set1_epi8(-1)); }
// t(t(above, below), current)
__attribute__((target("sse2"))) inline __m128i Merge128(__m128i above, __m128i current, __m128i below) {
  return Not128(_mm_avg_epu8(_mm_avg_epu8(Not128(above), Not128(below)), Not128(current)));
}
__attribute__((target("sse2"))) inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
__attribute__((target("sse2"))) inline void Store128(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Each returns how many leading bytes it handled; the caller finishes the rest in scalar.
__attribute__((target("sse2"))) size_t InterpolateSse2(uint8_t* dst, const uint8_t* above, const uint8_t* below,
                                                       size_t n) {
  size_t k = 0;
  for (; k + 32 <= n; k += 32) {
    const __m128i a0 = Load128(above + k), a1 = Load128(above + k + 16);
    const __m128i b0 = Load128(below + k), b1 = Load128(below + k + 16);
    Store128(dst + k, Avg128(a0, b0));
    Store128(dst + k + 16, Avg128(a1, b1));
  }
  for (; k + 16 <= n; k += 16) Store128(dst + k, Avg128(Load128(above + k), Load128(below + k)));
  return k;
}

__attribute__((target("sse2"))) size_t MergeSse2(uint8_t* dst, const uint8_t* above, const uint8_t* current,
                                                 const uint8_t* below, size_t n) {
  size_t k = 0;
  for (; k + 32 <= n; k += 32) {
    const __m128i m0 = Merge128(Load128(above + k), Load128(current + k), Load128(below + k));
    const __m128i m1 = Merge128(Load128(above + k + 16), Load128(current + k + 16), Load128(below + k + 16));
    Store128(dst + k, m0);
    Store128(dst + k + 16, m1);
  }
  for (; k + 16 <= n; k += 16)
    Store128(dst + k, Merge128(Load128(above + k), Load128(current + k), Load128(below + k)));
  return k;
}

__attribute__((target("avx2"))) inline __m256i Avg256(__m256i x, __m256i y) {
  return _mm256_sub_epi8(_mm256_avg_epu8(x, y), _mm256_and_si256(_mm256_xor_si256(x, y), _mm256_set1_epi8(1)));
}
__attribute__((target("avx2"))) inline __m256i Not256(__m256i x) { return _mm256_xor_si256(x, _mm256_set1_epi8(-1)); }
__attribute__((target("avx2"))) inline __m256i Merge256(__m256i above, __m256i current, __m256i below) {
  return Not256(_mm256_avg_epu8(_mm256_avg_epu8(Not256(above), Not256(below)), Not256(current)));
}
__attribute__((target("avx2"))) inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline void Store256(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

__attribute__((target("avx2"))) size_t InterpolateAvx2(uint8_t* dst, const uint8_t* above, const uint8_t* below,
                                                       size_t n) {
  size_t k = 0;
  for (; k + 64 <= n; k += 64) {
    const __m256i a0 = Load256(above + k), a1 = Load256(above + k + 32);
    const __m256i b0 = Load256(below + k), b1 = Load256(below + k + 32);
    Store256(dst + k, Avg256(a0, b0));
    Store256(dst + k + 32, Avg256(a1, b1));
  }
  for (; k + 32 <= n; k += 32) Store256(dst + k, Avg256(Load256(above + k), Load256(below + k)));
  for (; k + 16 <= n; k += 16) Store128(dst + k, Avg128(Load128(above + k), Load128(below + k)));
  return k;
}

__attribute__((target("avx2"))) size_t MergeAvx2(uint8_t* dst, const uint8_t* above, const uint8_t* current,
                                                 const uint8_t* below, size_t n) {
  size_t k = 0;
  for (; k + 64 <= n; k += 64) {
    const __m256i m0 = Merge256(Load256(above + k), Load256(current + k), Load256(below + k));
    const __m256i m1 = Merge256(Load256(above + k + 32), Load256(current + k + 32), Load256(below + k + 32));
    Store256(dst + k, m0);
    Store256(dst + k + 32, m1);
  }
  for (; k + 32 <= n; k += 32)
    Store256(dst + k, Merge256(Load256(above + k), Load256(current + k), Load256(below + k)));
  for (; k + 16 <= n; k += 16)
    Store128(dst + k, Merge128(Load128(above + k), Load128(current + k), Load128(below + k)));
  return k;
}

// The table entries: the vector blocks, then the remaining bytes in scalar.
void InterpolateRowSse2(uint8_t* dst, const uint8_t* above, const uint8_t* below, size_t n) {
  const size_t k = InterpolateSse2(dst, above, below, n);
  InterpolateScalar(dst + k, above + k, below + k, n - k);
}
void MergeRowSse2(uint8_t* dst, const uint8_t* above, const uint8_t* current, const uint8_t* below, size_t n) {
  const size_t k = MergeSse2(dst, above, current, below, n);
  MergeScalar(dst + k, above + k, current + k, below + k, n - k);
}
void InterpolateRowAvx2(uint8_t* dst, const uint8_t* above, const uint8_t* below, size_t n) {
  const size_t k = InterpolateAvx2(dst, above, below, n);
  InterpolateScalar(dst + k, above + k, below + k, n - k);
}
void MergeRowAvx2(uint8_t* dst, const uint8_t* above, const uint8_t* current, const uint8_t* below, size_t n) {
  const size_t k = MergeAvx2(dst, above, current, below, n);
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
