// The host's frame digest (its run's tally reads every frame in and out) against the vector
// hash it used before: XXH3-64 as the host calls it (the library's code for this CPU, chosen
// at the first call), XXH3-64 of the library's baseline build, and the thirty-two
// multiply-rotate lanes with their AVX2 build chosen by the engine's CPU features. Each reads
// every byte once; the ratio to a memcpy of the same bytes shows how close each comes to
// reading at copy speed.
#include <benchmark/benchmark.h>
#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
#define XXH_DISPATCH_DISABLE_REPLACE
#include <immintrin.h>
#include <xxh_x86dispatch.h>
#endif

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchFrames.h"
#include "RatioCases.h"
#include "engine/CpuFeatures.h"

namespace {

// Eight 32-bit lanes, a vector register's worth (two halves without AVX2).
using Lanes = uint32_t __attribute__((vector_size(32)));
constexpr int kBlocks = 4;  // independent accumulators, so the multiplies overlap

[[gnu::always_inline]] inline uint64_t DigestLanes(const uint8_t* data, size_t size) {
  Lanes acc[kBlocks];
  for (int b = 0; b < kBlocks; ++b)
    for (int i = 0; i < 8; ++i) acc[b][i] = 0x9E3779B1u * static_cast<uint32_t>(2 * (8 * b + i) + 1);
  size_t at = 0;
  for (; at + sizeof acc <= size; at += sizeof acc) {
    for (int b = 0; b < kBlocks; ++b) {
      Lanes w;
      std::memcpy(&w, data + at + b * sizeof(Lanes), sizeof w);
      const Lanes x = (acc[b] ^ w) * 0x85EBCA77u;
      acc[b] = (x << 13) | (x >> 19);
    }
  }
  uint64_t h = size;
  for (int b = 0; b < kBlocks; ++b)
    for (int i = 0; i < 8; ++i) h = (h ^ acc[b][i]) * 0x9FB21C651E98DF25ull;
  for (; at + 8 <= size; at += 8) {
    uint64_t w;
    std::memcpy(&w, data + at, sizeof w);
    h = (h ^ w) * 0x9FB21C651E98DF25ull;
  }
  for (; at < size; ++at) h = (h ^ data[at]) * 0x100000001B3ull;
  return h ^ (h >> 31);
}

[[gnu::target("avx2")]] uint64_t DigestLanesAvx2(const uint8_t* data, size_t size) { return DigestLanes(data, size); }

uint64_t LanesDigest(const uint8_t* data, size_t size) {
  static const bool avx2 = (DetectedCpuFeatures() & kCpuAvx2) != 0;
  return avx2 ? DigestLanesAvx2(data, size) : DigestLanes(data, size);
}

#if defined(__x86_64__) || defined(__i386__)
// As the host calls it: the library's wide code leaves the vector registers' upper halves in
// use, which the host clears (later SSE code, the baseline case here among it, runs slowly
// until then).
[[gnu::target("avx")]] void ClearUpperHalves() { _mm256_zeroupper(); }

uint64_t HostDigest(const uint8_t* data, size_t size) {
  static const bool wide = (DetectedCpuFeatures() & kCpuAvx2) != 0;
  const uint64_t h = XXH3_64bits_dispatch(data, size);
  if (wide) ClearUpperHalves();
  return h;
}
#endif

struct DigestCase {
  std::vector<uint8_t> frame;
  std::vector<uint8_t> copy;
};

void AddDigestCases(const std::string& size, int width, int height) {
  auto c = std::make_shared<DigestCase>();
  c->frame = BenchFrame(BenchLayout(width, height, 16), true);
  c->copy.resize(c->frame.size());
#if defined(__x86_64__) || defined(__i386__)
  AddRatioCase("digest-xxh3-yuy2-" + size, c->frame.data(), c->copy.data(), c->frame.size(), [c] {
    uint64_t h = HostDigest(c->frame.data(), c->frame.size());
    benchmark::DoNotOptimize(h);
  });
#endif
  AddRatioCase("digest-xxh3-baseline-yuy2-" + size, c->frame.data(), c->copy.data(), c->frame.size(), [c] {
    uint64_t h = XXH3_64bits(c->frame.data(), c->frame.size());
    benchmark::DoNotOptimize(h);
  });
  AddRatioCase("digest-lanes-yuy2-" + size, c->frame.data(), c->copy.data(), c->frame.size(), [c] {
    uint64_t h = LanesDigest(c->frame.data(), c->frame.size());
    benchmark::DoNotOptimize(h);
  });
}

const bool registered = [] {
  AddDigestCases("576", 720, 576);
  AddDigestCases("1080", 1920, 1080);
  return true;
}();

}  // namespace
