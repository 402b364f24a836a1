// The combing count. For every pair of adjacent memory rows a bit mask marks the
// positions whose samples differ by more than the comb limit; a position of row y
// counts when the masks of pairs (y, y+1), (y+1, y+2) and (y+2, y+3) all have its bit.
// Each pair mask is computed once, in strips of columns small enough for the stack,
// so the frame is read in one pass with no allocation and no data-dependent branches.
//
// The vector paths clamp every component difference to 25 before squaring: a single
// difference of 25 or more already exceeds the limit (625 > 576), so the clamp keeps
// every outcome, and the squares then sum in 16-bit lanes (at most 4 x 625) with one
// multiply-add of the bytes by themselves.
#include "engine/CombingMeasure.h"

#include <algorithm>
#include <cstring>

#include "engine/CpuFeatures.h"
#include "engine/SliceRunner.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DEINT_X86 1
#endif

namespace {

constexpr int kStripPositions = 4096;
constexpr int kStripWords = kStripPositions / 64;
constexpr uint32_t kLimit = CCombingDetector::kCombLimit;

inline uint32_t Sq(int d) { return static_cast<uint32_t>(d * d); }

struct Differs16 {
  static constexpr int kBytes = 4;
  bool operator()(const uint8_t* a, const uint8_t* b) const {
    return Sq(a[0] - b[0]) + Sq(a[1] - b[1]) + Sq(a[2] - b[2]) + Sq(a[3] - b[3]) > kLimit;
  }
};
struct Differs24 {
  static constexpr int kBytes = 3;
  bool operator()(const uint8_t* a, const uint8_t* b) const {
    return Sq(a[0] - b[0]) + Sq(a[1] - b[1]) + Sq(a[2] - b[2]) > kLimit;
  }
};
struct DiffersPalette {
  static constexpr int kBytes = 1;
  const PalettePairTable& table;
  bool operator()(const uint8_t* a, const uint8_t* b) const { return table.Test(*a, *b); }
};

// Positions [from, count) into words[], from a multiple of 64 (the words before it are
// already filled), the bits after count cleared.
template <typename Differs>
void MaskScalarFrom(Differs differs, const uint8_t* a, const uint8_t* b, int from, int count, uint64_t* words) {
  const int nwords = (count + 63) / 64;
  for (int w = from / 64; w < nwords; ++w) words[w] = 0;
  for (int i = from; i < count; ++i) {
    const size_t at = static_cast<size_t>(i) * Differs::kBytes;
    words[i >> 6] |= uint64_t{differs(a + at, b + at)} << (i & 63);
  }
}

void Mask16Scalar(const uint8_t* a, const uint8_t* b, int count, uint64_t* words) {
  MaskScalarFrom(Differs16{}, a, b, 0, count, words);
}
void Mask24Scalar(const uint8_t* a, const uint8_t* b, int count, uint64_t* words) {
  MaskScalarFrom(Differs24{}, a, b, 0, count, words);
}
void MaskPaletteScalar(const uint8_t* a, const uint8_t* b, int count, uint64_t* words,
                       const PalettePairTable& palette) {
  MaskScalarFrom(DiffersPalette{palette}, a, b, 0, count, words);
}

uint64_t Count3Scalar(const uint64_t* m0, const uint64_t* m1, const uint64_t* m2, int nwords) {
  uint64_t count = 0;
  for (int w = 0; w < nwords; ++w) count += static_cast<uint64_t>(__builtin_popcountll(m0[w] & m1[w] & m2[w]));
  return count;
}

#ifdef DEINT_X86
// Without the instruction the builtin is a library call per word.
__attribute__((target("popcnt"))) uint64_t Count3Popcnt(const uint64_t* m0, const uint64_t* m1, const uint64_t* m2,
                                                        int nwords) {
  uint64_t count = 0;
  for (int w = 0; w < nwords; ++w) count += static_cast<uint64_t>(__builtin_popcountll(m0[w] & m1[w] & m2[w]));
  return count;
}

__attribute__((target("avx2"))) inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// min(|a - b|, 25) per byte. The empty asm keeps each row's bytes in a register: left
// alone, the compiler folds both loads into both operations and reads each twice, and
// loads (many of them split across cache lines) are what these kernels wait on.
__attribute__((target("avx2"))) inline __m256i ClampedDiffAvx2(const uint8_t* a, const uint8_t* b) {
  __m256i va = Load256(a), vb = Load256(b);
  asm("" : "+x"(va), "+x"(vb));
  const __m256i d = _mm256_sub_epi8(_mm256_max_epu8(va, vb), _mm256_min_epu8(va, vb));
  return _mm256_min_epu8(d, _mm256_set1_epi8(25));
}

// Sum of squares of each 4-byte group of clamped differences, one per 32-bit lane.
__attribute__((target("avx2"))) inline __m256i GroupSquaresAvx2(__m256i g) {
  return _mm256_madd_epi16(_mm256_maddubs_epi16(g, g), _mm256_set1_epi16(1));
}

// Four vectors of eight 4-byte groups each (groups 0-3 in the low half, 4-7 in the high
// half), 32 groups in all -> bit k set when group k exceeds the limit.
__attribute__((target("avx2"))) inline uint32_t Over32Avx2(__m256i g0, __m256i g1, __m256i g2, __m256i g3) {
  const __m256i limit = _mm256_set1_epi16(static_cast<int16_t>(kLimit));
  // The packs interleave the 128-bit halves; the final dword permutation undoes it.
  const __m256i p01 = _mm256_cmpgt_epi16(_mm256_packs_epi32(GroupSquaresAvx2(g0), GroupSquaresAvx2(g1)), limit);
  const __m256i p23 = _mm256_cmpgt_epi16(_mm256_packs_epi32(GroupSquaresAvx2(g2), GroupSquaresAvx2(g3)), limit);
  const __m256i bytes =
      _mm256_permutevar8x32_epi32(_mm256_packs_epi16(p01, p23), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  return static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
}

// 64 groups of 4 bytes (256 bytes of each row).
__attribute__((target("avx2"))) inline uint64_t Word16Avx2(const uint8_t* a, const uint8_t* b) {
  uint64_t w = 0;
  for (int half = 0; half < 2; ++half) {
    const size_t at = static_cast<size_t>(half) * 128;
    const uint32_t bits =
        Over32Avx2(ClampedDiffAvx2(a + at, b + at), ClampedDiffAvx2(a + at + 32, b + at + 32),
                   ClampedDiffAvx2(a + at + 64, b + at + 64), ClampedDiffAvx2(a + at + 96, b + at + 96));
    w |= uint64_t{bits} << (32 * half);
  }
  return w;
}

// The group at byte `at` from the load 4 bytes before it.
__attribute__((target("avx2"))) inline __m256i GroupAround24Avx2(const uint8_t* a, const uint8_t* b, int at) {
  const __m256i spread = _mm256_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  return _mm256_shuffle_epi8(ClampedDiffAvx2(a + at - 4, b + at - 4), spread);
}

// The group whose 24 bytes are the first (kOrder 0x94: bytes 0-15 | 8-23) or the last
// (kOrder 0xE9: bytes 8-23 | 16-31) of the 32 at byte `at`.
template <int kOrder>
__attribute__((target("avx2"))) inline __m256i GroupWithin24Avx2(const uint8_t* a, const uint8_t* b, int at) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(ClampedDiffAvx2(a + at, b + at), kOrder), spread);
}

// 32 pixels of 3 bytes (96 bytes of each row) -> 32 bits, in four groups of eight pixels.
// A group vector needs the group's first 12 bytes in its low 128-bit half and the other
// 12 in its high half, so one in-lane byte shuffle spreads them into 4-byte groups with
// a zero fourth byte. A 32-byte load starting 4 bytes before a group has exactly that
// layout. The first group reads the 4 bytes before the 96 and the last the 4 after them
// only where the caller says they are readable (kBefore, kAfter); otherwise they load
// from the ends of the 96 bytes and take one quadword permute.
template <bool kBefore, bool kAfter>
__attribute__((target("avx2"))) inline uint32_t Half24Avx2(const uint8_t* a, const uint8_t* b) {
  const __m256i g0 = kBefore ? GroupAround24Avx2(a, b, 0) : GroupWithin24Avx2<0x94>(a, b, 0);
  const __m256i g3 = kAfter ? GroupAround24Avx2(a, b, 72) : GroupWithin24Avx2<0xE9>(a, b, 64);
  return Over32Avx2(g0, GroupAround24Avx2(a, b, 24), GroupAround24Avx2(a, b, 48), g3);
}

template <bool kBefore, bool kAfter>
__attribute__((target("avx2"))) inline uint64_t Word24Avx2(const uint8_t* a, const uint8_t* b) {
  return uint64_t{Half24Avx2<true, kAfter>(a + 96, b + 96)} << 32 | Half24Avx2<kBefore, true>(a, b);
}

// Whole words straight from the rows. A last partial word of a row with at least 64
// positions is the word of the row's last 64 positions shifted down (the copies below
// would cost more than the word: their narrow stores do not forward to wide loads);
// a shorter row goes through copies padded with zeros (equal bytes, no difference),
// its bits past count cleared. Either way nothing past count positions is read.
template <int kBytes, uint64_t (*Word)(const uint8_t*, const uint8_t*)>
__attribute__((target("avx2"))) void MaskAvx2(const uint8_t* a, const uint8_t* b, int count, uint64_t* words) {
  int i = 0;
  for (; i + 64 <= count; i += 64) {
    const size_t at = static_cast<size_t>(i) * kBytes;
    words[i >> 6] = Word(a + at, b + at);
  }
  if (i == count) return;
  if (i > 0) {
    const size_t at = static_cast<size_t>(count - 64) * kBytes;
    words[i >> 6] = Word(a + at, b + at) >> (64 - (count - i));
    return;
  }
  alignas(32) uint8_t pa[64 * kBytes] = {}, pb[64 * kBytes] = {};
  const size_t n = static_cast<size_t>(count) * kBytes;
  std::memcpy(pa, a, n);
  std::memcpy(pb, b, n);
  words[0] = Word(pa, pb) & ((uint64_t{1} << count) - 1);
}

void Mask16Avx2(const uint8_t* a, const uint8_t* b, int count, uint64_t* words) {
  MaskAvx2<4, Word16Avx2>(a, b, count, words);
}
// As MaskAvx2, with the bytes around each word used where the row has them (a pixel
// and a third before and after), and a last partial word of at most 32 positions from
// the row's last 32 positions only.
__attribute__((target("avx2"))) void Mask24Avx2(const uint8_t* a, const uint8_t* b, int count, uint64_t* words) {
  if (count < 64) {
    MaskAvx2<3, Word24Avx2<false, false>>(a, b, count, words);
    return;
  }
  words[0] = count >= 66 ? Word24Avx2<false, true>(a, b) : Word24Avx2<false, false>(a, b);
  int i = 64;
  for (; i + 66 <= count; i += 64) {
    const size_t at = static_cast<size_t>(i) * 3;
    words[i >> 6] = Word24Avx2<true, true>(a + at, b + at);
  }
  if (i + 64 <= count) {
    const size_t at = static_cast<size_t>(i) * 3;
    words[i >> 6] = Word24Avx2<true, false>(a + at, b + at);
    i += 64;
  }
  const int rest = count - i;
  if (rest == 0) return;
  if (rest <= 32) {
    const size_t at = static_cast<size_t>(count - 32) * 3;
    words[i >> 6] = Half24Avx2<true, false>(a + at, b + at) >> (32 - rest);
  } else {
    const size_t at = static_cast<size_t>(count - 64) * 3;
    words[i >> 6] = Word24Avx2<true, false>(a + at, b + at) >> (64 - rest);
  }
}
// The same on 512-bit vectors: one two-register byte permute puts sixteen pixels into
// 4-byte groups (zeroing the fourth byte), one byte dot
// product sums a group's squares, and the comparison lands in a bit mask.
#define DEINT_AVX512 "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni"

__attribute__((target(DEINT_AVX512))) inline __m512i ClampedDiffAvx512(const uint8_t* a, const uint8_t* b) {
  const __m512i va = _mm512_loadu_si512(a), vb = _mm512_loadu_si512(b);
  const __m512i d = _mm512_or_si512(_mm512_subs_epu8(va, vb), _mm512_subs_epu8(vb, va));
  return _mm512_min_epu8(d, _mm512_set1_epi8(25));
}

// Sixteen 4-byte groups -> 16 bits.
__attribute__((target(DEINT_AVX512))) inline uint64_t Over16Avx512(__m512i g) {
  const __m512i sums = _mm512_dpbusd_epi32(_mm512_setzero_si512(), g, g);
  return _mm512_cmpgt_epu32_mask(sums, _mm512_set1_epi32(static_cast<int>(kLimit)));
}

__attribute__((target(DEINT_AVX512))) inline uint64_t Word16Avx512(const uint8_t* a, const uint8_t* b) {
  uint64_t w = 0;
  for (int k = 0; k < 4; ++k) {
    const size_t at = static_cast<size_t>(k) * 64;
    w |= Over16Avx512(ClampedDiffAvx512(a + at, b + at)) << (16 * k);
  }
  return w;
}

__attribute__((target(DEINT_AVX512))) inline uint64_t Word24Avx512(const uint8_t* a, const uint8_t* b) {
  // Output byte 4p + c of pixel group k (pixels 16k..16k+15) takes byte 48k + 3p + c of the
  // 192 bytes; groups 0 and 1 index bytes 0-127 (d0, d1), groups 2 and 3 bytes 64-191 (d1, d2).
  alignas(64) static constexpr uint8_t kIndex[64] = {0,  1,  2,  0, 3,  4,  5,  0, 6,  7,  8,  0, 9,  10, 11, 0,
                                                     12, 13, 14, 0, 15, 16, 17, 0, 18, 19, 20, 0, 21, 22, 23, 0,
                                                     24, 25, 26, 0, 27, 28, 29, 0, 30, 31, 32, 0, 33, 34, 35, 0,
                                                     36, 37, 38, 0, 39, 40, 41, 0, 42, 43, 44, 0, 45, 46, 47, 0};
  const __m512i idx0 = _mm512_load_si512(kIndex);
  const __m512i idx1 = _mm512_add_epi8(idx0, _mm512_set1_epi8(48));
  const __m512i idx2 = _mm512_add_epi8(idx0, _mm512_set1_epi8(96 - 64));
  const __m512i idx3 = _mm512_add_epi8(idx0, _mm512_set1_epi8(144 - 64));
  constexpr __mmask64 kGroupBytes = 0x7777777777777777ull;  // the fourth byte of each group is zero
  const __m512i d0 = ClampedDiffAvx512(a, b);
  const __m512i d1 = ClampedDiffAvx512(a + 64, b + 64);
  const __m512i d2 = ClampedDiffAvx512(a + 128, b + 128);
  return Over16Avx512(_mm512_maskz_permutex2var_epi8(kGroupBytes, d0, idx0, d1)) |
         Over16Avx512(_mm512_maskz_permutex2var_epi8(kGroupBytes, d0, idx1, d1)) << 16 |
         Over16Avx512(_mm512_maskz_permutex2var_epi8(kGroupBytes, d1, idx2, d2)) << 32 |
         Over16Avx512(_mm512_maskz_permutex2var_epi8(kGroupBytes, d1, idx3, d2)) << 48;
}

template <int kBytes, uint64_t (*Word)(const uint8_t*, const uint8_t*)>
__attribute__((target(DEINT_AVX512))) void MaskAvx512(const uint8_t* a, const uint8_t* b, int count, uint64_t* words) {
  int i = 0;
  for (; i + 64 <= count; i += 64) {
    const size_t at = static_cast<size_t>(i) * kBytes;
    words[i >> 6] = Word(a + at, b + at);
  }
  if (i < count) {
    alignas(32) uint8_t pa[64 * kBytes] = {}, pb[64 * kBytes] = {};
    const size_t at = static_cast<size_t>(i) * kBytes, n = static_cast<size_t>(count - i) * kBytes;
    std::memcpy(pa, a + at, n);
    std::memcpy(pb, b + at, n);
    words[i >> 6] = Word(pa, pb) & ((uint64_t{1} << (count - i)) - 1);
  }
}

void Mask16Avx512(const uint8_t* a, const uint8_t* b, int count, uint64_t* words) {
  MaskAvx512<4, Word16Avx512>(a, b, count, words);
}
void Mask24Avx512(const uint8_t* a, const uint8_t* b, int count, uint64_t* words) {
  MaskAvx512<3, Word24Avx512>(a, b, count, words);
}
#endif

}  // namespace

void InitCombingKernels(KernelTable& table, uint32_t features) {
  table.CombMask16 = Mask16Scalar;
  table.CombMask24 = Mask24Scalar;
  table.CombMaskPalette = MaskPaletteScalar;
  table.CombCount3 = Count3Scalar;
#ifdef DEINT_X86
  if (features & kCpuPopcnt) table.CombCount3 = Count3Popcnt;
  if (features & kCpuAvx2) {
    table.CombMask16 = Mask16Avx2;
    table.CombMask24 = Mask24Avx2;
  }
  if (features & kCpuAvx512) {
    table.CombMask16 = Mask16Avx512;
    table.CombMask24 = Mask24Avx512;
  }
#else
  (void)features;
#endif
}

uint64_t CountCombedPositionsWith(const KernelTable& kernels, const uint8_t* frame, size_t frameBytes,
                                  const FrameLayout& layout, const PalettePairTable* palette, int threads) {
  const int bitCount = layout.BitCount;
  const int height = layout.Height;
  if (!frame || layout.Width <= 0 || height <= 3 || layout.Stride <= 0) return 0;
  if (static_cast<uint64_t>(layout.Stride) * static_cast<uint64_t>(height) > frameBytes) return 0;
  const bool paletted = bitCount != 16 && bitCount != 24;
  if (paletted && !palette) return 0;
  const int positions = bitCount == 16 ? (layout.Width >> 1) : layout.Width;
  const int bytesPerPosition = bitCount == 16 ? 4 : bitCount == 24 ? 3 : 1;
  if (static_cast<int64_t>(positions) * bytesPerPosition > layout.Stride) return 0;

  const size_t stride = static_cast<size_t>(layout.Stride);
  // The mask of positions [first, first + n) of rows (row, row + 1).
  auto mask = [&](const uint8_t* row, int first, int n, uint64_t* words) {
    const uint8_t* a = row + static_cast<size_t>(first) * bytesPerPosition;
    if (bitCount == 16) {
      kernels.CombMask16(a, a + stride, n, words);
    } else if (bitCount == 24) {
      kernels.CombMask24(a, a + stride, n, words);
    } else {
      kernels.CombMaskPalette(a, a + stride, n, words, *palette);
    }
  };
  // Rows y of [y0, y1) counted: each band masks the two pairs before its first row again.
  auto countRows = [&](int y0, int y1) {
    uint64_t count = 0;
    alignas(32) uint64_t masks[3][kStripWords];
    for (int first = 0; first < positions; first += kStripPositions) {
      const int n = std::min(kStripPositions, positions - first);
      const int nwords = (n + 63) / 64;
      mask(frame + static_cast<size_t>(y0) * stride, first, n, masks[y0 % 3]);
      mask(frame + static_cast<size_t>(y0 + 1) * stride, first, n, masks[(y0 + 1) % 3]);
      for (int y = y0; y < y1; ++y) {
        uint64_t* next = masks[(y + 2) % 3];
        mask(frame + static_cast<size_t>(y + 2) * stride, first, n, next);
        count += kernels.CombCount3(masks[y % 3], masks[(y + 1) % 3], next, nwords);
      }
    }
    return count;
  };
  SliceBand bands[CSliceRunner::kMaxBands];
  const int nbands = SplitBands(height - 3, 1, stride, threads, bands);
  if (nbands == 1) return countRows(0, height - 3);
  uint64_t partial[CSliceRunner::kMaxBands] = {};
  CSliceRunner::Process().Run(std::span<const SliceBand>(bands, nbands), [&](const SliceBand& band) {
    partial[&band - bands] = countRows(band.First, band.First + band.Count);
  });
  // In band order, as one thread would have added them.
  uint64_t count = 0;
  for (int b = 0; b < nbands; ++b) count += partial[b];
  return count;
}

uint64_t CountCombedPositions(const uint8_t* frame, size_t frameBytes, const FrameLayout& layout,
                              const PalettePairTable* palette) {
  return CountCombedPositionsWith(ProcessKernelTable(), frame, frameBytes, layout, palette);
}
