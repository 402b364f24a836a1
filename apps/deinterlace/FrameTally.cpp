#include "FrameTally.h"

// The state of a digest taken row by row lives on the stack.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#if defined(__x86_64__) || defined(__i386__)
#define XXH_DISPATCH_DISABLE_REPLACE
#include <immintrin.h>
#include <xxh_x86dispatch.h>

#include "engine/CpuFeatures.h"
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)
// On x86 the library runs its widest vector code for this CPU, chosen at the first call: its
// baseline build reads at a third of that speed or less. Its wide code returns with the upper
// halves of the vector registers in use, which slows every later SSE instruction of the thread
// (the filter's own kernels among them) until they are cleared.
[[gnu::target("avx")]] void ClearUpperHalves() { _mm256_zeroupper(); }

struct CDigestAfterwards {
  ~CDigestAfterwards() {
    static const bool wide = (DetectedCpuFeatures() & kCpuAvx2) != 0;
    if (wide) ClearUpperHalves();
  }
};

constexpr auto kDigestBytes = XXH3_64bits_dispatch;
constexpr auto kDigestRows = XXH3_64bits_update_dispatch;
#else
struct CDigestAfterwards {};
constexpr auto kDigestBytes = XXH3_64bits;
constexpr auto kDigestRows = XXH3_64bits_update;
#endif

}  // namespace

uint64_t FrameTally::Digest(const uint8_t* data, size_t size) const {
  const CDigestAfterwards afterwards;
  const bool rowsKnown = m_rowBytes != 0 && m_stride >= m_rowBytes && m_stride * m_rows <= size;
  if (!rowsKnown) return kDigestBytes(data, size);
  // Rows without padding are one run of picture bytes; padded rows are digested one by one.
  if (m_stride == m_rowBytes) return kDigestBytes(data, m_stride * m_rows);
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  for (size_t r = 0; r < m_rows; ++r) kDigestRows(&state, data + r * m_stride, m_rowBytes);
  return XXH3_64bits_digest(&state);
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
