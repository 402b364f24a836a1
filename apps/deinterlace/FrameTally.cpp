#include "FrameTally.h"

#include <cstring>

uint64_t FrameTally::FrameDigest(const uint8_t* data, size_t size) const {
  if (!m_compare) return 0;
  const bool rowsKnown = m_rowBytes != 0 && m_stride >= m_rowBytes && m_stride * m_rows <= size;
  if (!rowsKnown) return Digest(data, size);
  // Rows without padding are one run of picture bytes; padded rows are digested row by row.
  if (m_stride == m_rowBytes) return Digest(data, m_stride * m_rows);
  uint64_t h = 0;
  for (size_t r = 0; r < m_rows; ++r) h = Digest(data + r * m_stride, m_rowBytes, h);
  return h;
}

namespace {

// Eight 32-bit lanes, a vector register's worth (two halves without AVX2).
using Lanes = uint32_t __attribute__((vector_size(32)));
constexpr int kBlocks = 4;  // independent accumulators, so the multiplies overlap

// Thirty-two multiply-rotate lanes over 32-bit words in vector registers, so the digest keeps
// pace with reading the frame; then the lanes folded into 64 bits, and the tail. Built for the
// baseline and for AVX2, chosen once at run time by a plain test (an indirect function would
// be resolved before a sanitizer's runtime has started, and crash it).
[[gnu::always_inline]] inline uint64_t DigestLanes(const uint8_t* data, size_t size, uint64_t seed) {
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
  uint64_t h = size ^ seed;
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

// The same loop with the AVX2 instructions available to the compiler.
[[gnu::target("avx2")]] uint64_t DigestLanesAvx2(const uint8_t* data, size_t size, uint64_t seed) {
  return DigestLanes(data, size, seed);
}

}  // namespace

uint64_t FrameTally::Digest(const uint8_t* data, size_t size, uint64_t seed) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? DigestLanesAvx2(data, size, seed) : DigestLanes(data, size, seed);
}

void FrameTally::OfferInput(const uint8_t* data, size_t size, int64_t start, int64_t stop) {
  const uint64_t digest = FrameDigest(data, size);
  std::lock_guard<std::mutex> lock(m_lock);
  m_inputs.push_back(Entry{start, stop, digest, false, false});
}

void FrameTally::OfferOutput(const uint8_t* data, size_t size, int64_t start) {
  const uint64_t digest = FrameDigest(data, size);
  std::lock_guard<std::mutex> lock(m_lock);
  // Inputs wholly before this output have had all their outputs.
  while (!m_inputs.empty() && m_inputs.front().stop <= start) {
    if (m_inputs.front().seen) Settle(m_inputs.front());
    m_inputs.pop_front();
  }
  // The input whose interval holds the output's start; of two, the later: a frame's stop
  // comes from the nominal frame time and may reach a little past the next one's start.
  Entry* holder = nullptr;
  for (Entry& e : m_inputs) {
    if (start < e.start) break;
    if (start < e.stop) holder = &e;
  }
  if (holder) {
    holder->seen = true;
    holder->changed = holder->changed || digest != holder->digest;
  }
}

void FrameTally::Settle(const Entry& e) {
  if (e.changed)
    ++m_counts.changed;
  else
    ++m_counts.unchanged;
}

FrameTally::Counts FrameTally::Result() const {
  std::lock_guard<std::mutex> lock(m_lock);
  Counts c = m_counts;
  for (const Entry& e : m_inputs) {
    if (!e.seen) continue;
    if (e.changed)
      ++c.changed;
    else
      ++c.unchanged;
  }
  return c;
}

void FrameTally::Reset() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_inputs.clear();
  m_counts = Counts{};
}
