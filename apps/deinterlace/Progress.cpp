/*
 * Keeps one status line on stderr up to date by redrawing it after a carriage return. Update
 * limits redraws to one per 100 ms, while Finish draws regardless, so the last counts are shown
 * before the newline.
 */
#include "Progress.h"

#include <cstdio>

void Progress::Update(int64_t done, int64_t total) {
  if (!m_enabled) return;
  const auto now = std::chrono::steady_clock::now();
  // The first call draws at once, since m_drawn is still false.
  if (m_drawn && now - m_last < std::chrono::milliseconds(100)) return;
  m_last = now;
  Draw(done, total, std::chrono::duration<double>(now - m_began).count());
}

void Progress::Finish(int64_t done, int64_t total) {
  if (!m_enabled) return;
  Draw(done, total, std::chrono::duration<double>(std::chrono::steady_clock::now() - m_began).count());
  std::fputc('\n', stderr);
}

void Progress::Draw(int64_t done, int64_t total, double seconds) {
  // A total from the input's duration may fall a frame or two short of what the file holds.
  if (total >= 0 && done > total) total = done;
  const double fps = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  char eta[32] = "--:--";
  if (total > 0 && fps > 0 && done <= total) {
    // 100 of 2500 frames in 4 s is 25 fps; the other 2400 need 96 s, shown as 1:36.
    const long left = static_cast<long>(static_cast<double>(total - done) / fps + 0.5);
    std::snprintf(eta, sizeof eta, "%ld:%02ld", left / 60, left % 60);
  }
  if (total >= 0) {
    std::fprintf(stderr, "\rframes %lld/%lld  %.1f fps  eta %s   ", static_cast<long long>(done),
                 static_cast<long long>(total), fps, eta);
  } else {
    std::fprintf(stderr, "\rframes %lld  %.1f fps   ", static_cast<long long>(done), fps);
  }
  std::fflush(stderr);
  m_drawn = true;
}
