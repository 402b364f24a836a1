// The combing count. For every pair of adjacent memory rows a bit mask marks the
// positions whose samples differ by more than the comb limit; a position of row y
// counts when the masks of pairs (y, y+1), (y+1, y+2) and (y+2, y+3) all have its bit.
// Each pair mask is computed once, in strips of columns small enough for the stack,
// so the frame is read in one pass with no allocation and no data-dependent branches.
#include <algorithm>
#include <cstring>

#include "engine/CombingDetector.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DEINT_X86 1
#endif

namespace {

constexpr int kStripPositions = 4096;
constexpr int kStripWords = kStripPositions / 64;
constexpr uint32_t kLimit = CCombingDetector::kCombLimit;

inline uint32_t Sq(int d) { return static_cast<uint32_t>(d * d); }

inline bool Differs16(const uint8_t* a, const uint8_t* b) {
  return Sq(a[0] - b[0]) + Sq(a[1] - b[1]) + Sq(a[2] - b[2]) + Sq(a[3] - b[3]) > kLimit;
}
inline bool Differs24(const uint8_t* a, const uint8_t* b) {
  return Sq(a[0] - b[0]) + Sq(a[1] - b[1]) + Sq(a[2] - b[2]) > kLimit;
}

// Mask of positions [first, first + count) of one row pair into words[], bits beyond
// count cleared. Scalar, from position `from` on, a multiple of 64 (the words before
// it are already filled).
void MaskScalar(int bitCount, const uint8_t* a, const uint8_t* b, int first, int from, int count, uint64_t* words,
                const PalettePairTable* palette) {
  const int nwords = (count + 63) / 64;
  for (int w = from / 64; w < nwords; ++w) words[w] = 0;
  for (int i = from; i < count; ++i) {
    const int p = first + i;
    bool d;
    if (bitCount == 16) {
      d = Differs16(a + 4 * p, b + 4 * p);
    } else if (bitCount == 24) {
      d = Differs24(a + 3 * p, b + 3 * p);
    } else {
      d = palette->Test(a[p], b[p]);
    }
    words[i >> 6] |= uint64_t{d} << (i & 63);
  }
}

#ifdef DEINT_X86
// Byte-wise |a - b|.
__attribute__((target("avx2"))) inline __m256i AbsDiffAvx2(__m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

// Eight 4-byte groups of absolute differences -> 8 bits, bit k set when the squares of
// group k sum to more than the limit.
__attribute__((target("avx2"))) inline unsigned Groups8Avx2(__m256i d) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_unpacklo_epi8(d, zero);  // groups 0,1 | 4,5
  const __m256i hi = _mm256_unpackhi_epi8(d, zero);  // groups 2,3 | 6,7
  const __m256i sums = _mm256_hadd_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi));
  const __m256i over = _mm256_cmpgt_epi32(sums, _mm256_set1_epi32(static_cast<int>(kLimit)));
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(over)));
}

__attribute__((target("avx2"))) int MaskAvx2(int bitCount, const uint8_t* a, const uint8_t* b, int first, int count,
                                             int rowLimitBytes, uint64_t* words) {
  int i = 0;
  if (bitCount == 16) {
    // Whole words of 64 groups: 8 loads of 8 groups each.
    for (; i + 64 <= count; i += 64) {
      uint64_t w = 0;
      for (int k = 0; k < 8; ++k) {
        const int p = first + i + 8 * k;
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 4 * p));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 4 * p));
        w |= uint64_t{Groups8Avx2(AbsDiffAvx2(va, vb))} << (8 * k);
      }
      words[i >> 6] = w;
    }
  } else if (bitCount == 24) {
    // The differences of eight 3-byte pixels (24 bytes) are moved so that each 128-bit
    // half holds four of them, then spread into 4-byte groups with a zero fourth byte.
    const __m256i halves = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    // Each load reads 32 bytes at 3p: stay inside the row's Stride bytes.
    for (; i + 64 <= count && 3 * (first + i + 64) + 8 <= rowLimitBytes; i += 64) {
      uint64_t w = 0;
      for (int k = 0; k < 8; ++k) {
        const int off = 3 * (first + i + 8 * k);
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + off));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + off));
        const __m256i d = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(AbsDiffAvx2(va, vb), halves), spread);
        w |= uint64_t{Groups8Avx2(d)} << (8 * k);
      }
      words[i >> 6] = w;
    }
  }
  return i;
}
#endif

struct Kernel {
  CombingIsa isa;
  const PalettePairTable* palette;
  int bitCount;
  int stride;

  void Mask(const uint8_t* a, const uint8_t* b, int first, int count, uint64_t* words) const {
    int done = 0;
#ifdef DEINT_X86
    if (isa == CombingIsa::Avx2) done = MaskAvx2(bitCount, a, b, first, count, stride, words);
#endif
    MaskScalar(bitCount, a, b, first, done, count, words, palette);
  }
};

CombingIsa Resolve(CombingIsa isa) {
  if (isa != CombingIsa::Best) return CombingIsaAvailable(isa) ? isa : CombingIsa::Scalar;
  return CombingIsaAvailable(CombingIsa::Avx2) ? CombingIsa::Avx2 : CombingIsa::Scalar;
}

}  // namespace

bool CombingIsaAvailable(CombingIsa isa) {
  switch (isa) {
    case CombingIsa::Scalar:
    case CombingIsa::Best:
      return true;
    case CombingIsa::Avx2:
#ifdef DEINT_X86
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

uint64_t CountCombedPositions(const uint8_t* frame, size_t frameBytes, const FrameLayout& layout,
                              const PalettePairTable* palette, CombingIsa isa) {
  const int bitCount = layout.BitCount;
  const int height = layout.Height;
  if (!frame || layout.Width <= 0 || height <= 3 || layout.Stride <= 0) return 0;
  if (static_cast<uint64_t>(layout.Stride) * static_cast<uint64_t>(height) > frameBytes) return 0;
  const bool paletted = bitCount != 16 && bitCount != 24;
  if (paletted && !palette) return 0;
  const int positions = bitCount == 16 ? (layout.Width >> 1) : layout.Width;
  const int64_t bytesPerPosition = bitCount == 16 ? 4 : bitCount == 24 ? 3 : 1;
  if (static_cast<int64_t>(positions) * bytesPerPosition > layout.Stride) return 0;

  const Kernel kernel{Resolve(isa), palette, bitCount, layout.Stride};
  const size_t stride = static_cast<size_t>(layout.Stride);
  uint64_t count = 0;
  alignas(32) uint64_t masks[3][kStripWords];

  for (int first = 0; first < positions; first += kStripPositions) {
    const int n = std::min(kStripPositions, positions - first);
    const int nwords = (n + 63) / 64;
    const uint8_t* row = frame;
    kernel.Mask(row, row + stride, first, n, masks[0]);
    kernel.Mask(row + stride, row + 2 * stride, first, n, masks[1]);
    for (int y = 0; y + 3 < height; ++y) {
      const uint8_t* r2 = frame + static_cast<size_t>(y + 2) * stride;
      uint64_t* next = masks[(y + 2) % 3];
      kernel.Mask(r2, r2 + stride, first, n, next);
      const uint64_t* m0 = masks[y % 3];
      const uint64_t* m1 = masks[(y + 1) % 3];
      for (int w = 0; w < nwords; ++w) count += static_cast<uint64_t>(__builtin_popcountll(m0[w] & m1[w] & next[w]));
    }
  }
  return count;
}
