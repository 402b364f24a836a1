#pragma once
// How many input frames the filter changed and how many it passed unchanged, for the
// run's summary. The filter's own decision (schedule, detector) is not visible through
// its interfaces, so the host tells it from the bytes: the source offers a digest of
// every frame it delivers, the sink compares the digest of every frame it receives with
// the input frame whose interval holds it (both outputs at double rate).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

class FrameTally {
 public:
  struct Counts {
    int64_t changed = 0;    // at least one output differs from the input frame
    int64_t unchanged = 0;  // every output equals it
  };

  // The frames' rows: only their picture bytes count, not the padding up to the stride.
  void SetRows(size_t rowBytes, size_t stride, size_t rows) {
    m_rowBytes = rowBytes;
    m_stride = stride;
    m_rows = rows;
  }
  // Off: frames are counted, not compared, for a filter that passes every frame as it
  // is (disabled); that saves reading every frame twice more.
  void SetCompare(bool on) { m_compare = on; }
  // The source, for every frame it delivers (sample times).
  void OfferInput(const uint8_t* data, size_t size, int64_t start, int64_t stop);
  // The sink, for every frame it receives.
  void OfferOutput(const uint8_t* data, size_t size, int64_t start);
  Counts Result() const;
  void Reset();

  // A frame's digest: XXH3-64 of its picture bytes, the rows SetRows gave one after another
  // without their padding; of all `size` bytes when no rows were given or they do not fit.
  uint64_t Digest(const uint8_t* data, size_t size) const;

 private:
  struct Entry {
    int64_t start = 0, stop = 0;
    uint64_t digest = 0;
    bool seen = false, changed = false;
  };
  void Settle(const Entry& e);  // m_lock held
  uint64_t FrameDigest(const uint8_t* data, size_t size) const { return m_compare ? Digest(data, size) : 0; }

  size_t m_rowBytes = 0, m_stride = 0, m_rows = 0;
  bool m_compare = true;

  mutable std::mutex m_lock;
  std::deque<Entry> m_inputs;  // in delivery order
  Counts m_counts;
};
