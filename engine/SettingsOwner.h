#pragma once
// The single owner of a filter's DeinterlaceSettings. Writers change the record under
// a mutex, each call being one visible change; the streaming thread takes one
// snapshot per frame. A snapshot copies the scalars and shares the immutable segment
// list, so its cost does not depend on the number of segments, and no frame can see
// a half-changed rectangle or a list in the middle of an insert.
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/DeinterlaceSettings.h"

class CSettingsOwner {
 public:
  CSettingsOwner() = default;
  CSettingsOwner(const CSettingsOwner&) = delete;
  CSettingsOwner& operator=(const CSettingsOwner&) = delete;

  DeinterlaceSettings Snapshot() const {
    std::lock_guard<std::mutex> lock(m_csLock);
    return m_oSettings;
  }

  // Runs f(const DeinterlaceSettings&) under the lock and returns its result.
  template <class F>
  auto Read(F&& f) const {
    std::lock_guard<std::mutex> lock(m_csLock);
    return std::forward<F>(f)(static_cast<const DeinterlaceSettings&>(m_oSettings));
  }

  // Runs f(DeinterlaceSettings&) under the lock; readers see all of its changes or none.
  template <class F>
  auto Update(F&& f) {
    std::lock_guard<std::mutex> lock(m_csLock);
    return std::forward<F>(f)(m_oSettings);
  }

  // Inside Update: edits a private copy of the segment list with f(std::vector<SegmentEntry>&)
  // returning an HRESULT, and publishes the copy only when f succeeds.
  template <class F>
  static HRESULT EditSegments(DeinterlaceSettings& settings, F&& f) {
    auto copy = settings.Segments ? std::make_shared<std::vector<SegmentEntry>>(*settings.Segments)
                                  : std::make_shared<std::vector<SegmentEntry>>();
    HRESULT hr = std::forward<F>(f)(*copy);
    if (SUCCEEDED(hr)) settings.Segments = std::move(copy);
    return hr;
  }

 private:
  mutable std::mutex m_csLock;
  DeinterlaceSettings m_oSettings;
};
