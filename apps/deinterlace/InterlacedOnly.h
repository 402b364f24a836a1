#pragma once
// --only-interlaced: frames the reader does not mark interlaced go through the filter's pass
// path, the one a frame the schedule leaves alone takes (the frame copied as it is, the
// detector not asked). The host switches the filter's Enabled off just before such a frame
// reaches it and on again before the next marked one, on the streaming thread that delivers
// them, so every frame sees the value meant for it; nothing is added to the settings.
#include <atomic>
#include <cstdint>

#include "control/ITMVDeinterlace.h"
#include "platform/com/ComPtr.h"

class CInterlacedOnlyGate {
 public:
  // Throws HostError when the filter has no control interface.
  explicit CInterlacedOnlyGate(IUnknown* filter);

  // The streaming thread, before each frame goes to the filter.
  void BeforeFrame(bool interlaced);
  // After the run: the filter enabled again, as the user left it.
  void Restore();
  // Frames passed for not being marked interlaced.
  int64_t Passed() const { return m_passed.load(std::memory_order_relaxed); }

 private:
  ComPtr<ITMVDeinterlace> m_control;
  bool m_passing = false;  // Enabled is off for the frames now arriving
  std::atomic<int64_t> m_passed{0};
};
