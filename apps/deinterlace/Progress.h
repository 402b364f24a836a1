#pragma once
// The progress line on standard error: frames done of the total, frames per second and
// the time left, redrawn at most ten times a second.
#include <chrono>
#include <cstdint>

class Progress {
 public:
  explicit Progress(bool enabled) : m_enabled(enabled), m_began(std::chrono::steady_clock::now()) {}
  void Update(int64_t done, int64_t total);
  // The final state and a line end.
  void Finish(int64_t done, int64_t total);

 private:
  void Draw(int64_t done, int64_t total, double seconds);
  bool m_enabled;
  bool m_drawn = false;
  std::chrono::steady_clock::time_point m_began;
  std::chrono::steady_clock::time_point m_last{};
};
