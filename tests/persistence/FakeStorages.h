#pragma once
// Storages for the serializer's tests: one keyed by name over a map (a missing value fails
// as the keyed storages answer it), and a recorder of what the serializer asks for.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/DeinterlaceSettings.h"
#include "engine/SettingsOwner.h"
#include "persistence/Archive.h"
#include "persistence/PersistenceFront.h"
#include "persistence/SettingsSerializer.h"

namespace persisttest {

struct ValueCall {
  std::string name;
  int32_t kind;
  VARTYPE vt;
  uint32_t size;
  bool operator==(const ValueCall&) const = default;
};

// Values by name; a read of a missing one gives E_FAIL. failAt: the call (0-based, reads and
// writes counted together) that fails with kInjected.
class CMapPersistence final : public CRefCountImpl {
 public:
  static constexpr HRESULT kInjected = static_cast<HRESULT>(0x80041234u);

  std::map<std::string, std::vector<BYTE>> values;
  std::vector<ValueCall> calls;
  int failAt = -1;

  HRESULT ReadValue(void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) override {
    if (Failing(name, kind, vt, size)) return kInjected;
    auto it = values.find(name);
    if (it == values.end()) return E_FAIL;
    std::memcpy(data, it->second.data(), std::min<size_t>(size, it->second.size()));
    return S_OK;
  }
  HRESULT WriteValue(const void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) override {
    if (Failing(name, kind, vt, size)) return kInjected;
    const auto* bytes = static_cast<const BYTE*>(data);
    values[name].assign(bytes, bytes + size);
    return S_OK;
  }

  template <class T>
  void Set(const std::string& name, T value) {
    std::vector<BYTE>& v = values[name];
    v.resize(sizeof value);
    std::memcpy(v.data(), &value, sizeof value);
  }

 private:
  bool Failing(const char* name, int32_t kind, VARTYPE vt, uint32_t size) {
    calls.push_back({name, kind, vt, size});
    return static_cast<int>(calls.size()) - 1 == failAt;
  }
};

// Runs a pass of the serializer over owner with storage (kept alive by the caller's ComPtr).
inline HRESULT RunPass(CSettingsOwner& owner, IVXPersistence* storage, CVXArchive::Mode mode,
                       bool publishFailedLoads = false) {
  CSettingsSerializer serializer(owner);
  serializer.SetPublishFailedLoads(publishFailedLoads);
  CVXArchive archive(storage, mode);
  return serializer.Serialize(archive);
}

// A record unlike the defaults of either level in every persisted value, with segments.
inline DeinterlaceSettings UnusualSettings(int segments = 2) {
  DeinterlaceSettings s;
  s.Enabled = 0;
  s.Even = 1;
  s.Resize = 1;
  s.MergeFields = 0;
  s.DoubleFrameRate = 0;
  s.StartWithEvenFrame = 1;
  s.EnableROI = 1;
  s.ROILeft = 10;
  s.ROIRight = 1920;
  s.ROITop = 4;
  s.ROIBottom = 1080;
  s.GlobalPattern = {VARIANT_FALSE, 3, 4, 5};
  s.EnableGlobalPattern = VARIANT_TRUE;
  s.SegmentsTimeFormat = SEGMENT_TIME_FORMAT_FRAME;
  s.EnableProtectedArea = VARIANT_TRUE;
  s.ProtectedAreaLeft = 2;
  s.ProtectedAreaRight = 30;
  s.ProtectedAreaTop = 6;
  s.ProtectedAreaBottom = 40;
  s.AutoDeinterlace = VARIANT_TRUE;
  s.AutoDeinterlaceSensitivity = 2.5;
  s.FrameRate = 25.0;
  auto list = std::make_shared<std::vector<SegmentEntry>>();
  for (int i = 0; i < segments; ++i) {
    SegmentEntry e = SegmentEntry::Create(s.GlobalPattern, i);
    e.SetStartFrame(100 + 37 * i, s.FrameRate);
    e.SegmentData = 1000 + i;
    e.OperationMode = static_cast<sSEGMENT_OPERATION_MODE>(i % 3);
    e.PreambleFrames = 7 + i;
    e.IgnoreFrames = 8;
    e.DeinterlaceFrames = 9;
    e.DeintPreamble = i % 2 ? VARIANT_TRUE : VARIANT_FALSE;
    list->push_back(e);
  }
  s.Segments = std::move(list);
  return s;
}

inline void Publish(CSettingsOwner& owner, const DeinterlaceSettings& s) {
  owner.Update([&](DeinterlaceSettings& target) { target = s; });
}

// A key of its own for every test (under the test program's own hive folder): area\what_n.
inline std::string FreshKey(const char* area, const char* what) {
  static std::atomic<int> counter{0};
  return std::string("SOFTWARE\\") + area + "\\" + what + "_" + std::to_string(counter++);
}

// A filter's settings with the serializer and front over them.
struct Filter {
  CSettingsOwner owner;
  CSettingsSerializer serializer{owner};
  CVXPersistenceImpl front;

  Filter() = default;
  explicit Filter(const DeinterlaceSettings& s) { Publish(owner, s); }
  DeinterlaceSettings Settings() const { return owner.Snapshot(); }
};

}  // namespace persisttest
