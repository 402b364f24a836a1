#include "FrameTally.h"

#include <cstring>

uint64_t FrameTally::FrameDigest(const uint8_t* data, size_t size) const {
  if (!m_compare) return 0;
  if (m_rowBytes == 0 || m_stride < m_rowBytes || m_stride * m_rows > size) return Digest(data, size);
  uint64_t h = 0;
  for (size_t r = 0; r < m_rows; ++r) h = Digest(data + r * m_stride, m_rowBytes, h);
  return h;
}

uint64_t FrameTally::Digest(const uint8_t* data, size_t size, uint64_t seed) {
  // Eight independent multiply-rotate lanes over 8-byte words, so the multiplies overlap
  // and the digest keeps pace with reading the frame; then the tail.
  constexpr int kLanes = 8;
  uint64_t lane[kLanes];
  for (int i = 0; i < kLanes; ++i) lane[i] = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(2 * i + 1);
  size_t at = 0;
  for (; at + 8 * kLanes <= size; at += 8 * kLanes) {
    for (int i = 0; i < kLanes; ++i) {
      uint64_t w;
      std::memcpy(&w, data + at + 8 * i, 8);
      lane[i] ^= w;
      lane[i] *= 0x9FB21C651E98DF25ull;
      lane[i] = (lane[i] << 29) | (lane[i] >> 35);
    }
  }
  uint64_t h = size ^ seed;
  for (uint64_t l : lane) h = (h ^ l) * 0x9FB21C651E98DF25ull;
  for (; at < size; ++at) h = (h ^ data[at]) * 0x100000001B3ull;
  return h ^ (h >> 31);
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
  for (Entry& e : m_inputs) {
    if (start < e.start) break;
    if (start < e.stop) {
      e.seen = true;
      e.changed = e.changed || digest != e.digest;
      break;
    }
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
