#pragma once
// The frames of one snapshot: the input frame as the source read it and the output
// frame(s) the filter made of it (two at double rate), matched by sample time.
#include <cstdint>
#include <mutex>
#include <vector>

#include "FrameReader.h"

class SnapshotBoard {
 public:
  // The source, when it reads the chosen frame (before it is delivered).
  void SetInput(const uint8_t* data, size_t size, FrameTimes sampleTimes) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_input.assign(data, data + size);
    m_times = sampleTimes;
    m_haveInput = true;
  }
  // The source, when it reads the frame after the chosen one: the chosen frame's outputs
  // start before that one's start (its stop, from the nominal frame time, may reach past it).
  void SetNextStart(int64_t start) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_haveInput && start > m_times.start && start < m_times.stop) m_times.stop = start;
  }
  // The sink, for every sample: kept when it starts within the input frame's interval.
  void OfferOutput(const uint8_t* data, size_t size, int64_t start) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_haveInput || start < m_times.start || start >= m_times.stop || m_outputs.size() >= 2) return;
    m_outputs.emplace_back(data, data + size);
  }
  bool HaveInput() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_haveInput;
  }
  std::vector<uint8_t> Input() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_input;
  }
  std::vector<std::vector<uint8_t>> Outputs() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_outputs;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_haveInput = false;
    m_input.clear();
    m_outputs.clear();
  }

 private:
  mutable std::mutex m_lock;
  bool m_haveInput = false;
  std::vector<uint8_t> m_input;
  FrameTimes m_times;
  std::vector<std::vector<uint8_t>> m_outputs;
};
