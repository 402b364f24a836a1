// Loads of the same 1000-segment settings through each keyed storage beside the image load:
// every form is one pass over its values, so each stays in proportion to the image.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/SegmentOperations.h"
#include "engine/SettingsOwner.h"
#include "persistence/PersistenceFront.h"
#include "persistence/SettingsSerializer.h"
#include "platform/win32/Registry.h"

namespace {

// Run i starts at frame i * 30, so the last of the thousand segments starts at frame 29970.
constexpr int kSegments = 1000;
constexpr const char* kSection = "TEVO Video Deinterlace Filter (2.0)";

// The serializer is built on a reference to owner, so owner has to stay declared before it. The
// case also keeps the three storage locations and the image bytes that the loads read.
struct StorageCase {
  CSettingsOwner owner;
  CSettingsSerializer serializer{owner};
  CVXPersistenceImpl front;
  std::string folder, xml, ini, key = "SOFTWARE\\StorageBench";
  std::vector<BYTE> image;
};

// Fills the settings once, then writes them to the four forms through the same front and
// serializer that the timed loads use. A setup step with an unexpected result aborts the program,
// so no benchmark runs on half-written data.
std::shared_ptr<StorageCase> MakeCase() {
  auto c = std::make_shared<StorageCase>();
  c->owner.Update([](DeinterlaceSettings& s) {
    auto list = std::make_shared<std::vector<SegmentEntry>>();
    for (int i = 0; i < kSegments; ++i) {
      InsertSegmentEntry(*list, s.GlobalPattern, i);
      ApplySegmentStartFrame(list->back(), i * 30, s.FrameRate);
      list->back().SegmentData = i;
    }
    s.Segments = std::move(list);
  });
  std::string pattern = "/tmp/tmv-storage-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  c->folder = pattern;
  // The exit handler captures nothing, so it needs the path in static storage. This string is
  // constructed before the handler is registered and is therefore destroyed only after the handler
  // has run.
  static std::string removed;
  removed = c->folder;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(removed, ignored);
  });
  c->xml = c->folder + "/settings.xml";
  c->ini = c->folder + "/settings.ini";
  if (c->front.SaveToXml(c->xml.c_str(), kSection, &c->serializer) != S_OK) std::abort();
  // The INI form holds the count but no records: its load makes that many empty entries.
  if (c->front.SaveToIni(c->ini.c_str(), kSection, &c->serializer) != E_NOTIMPL) std::abort();
  if (c->front.SaveToRegistry(HKEY_CURRENT_USER, c->key.c_str(), &c->serializer) != S_OK) std::abort();
  if (c->front.SaveImage(&c->serializer, &c->image) != S_OK) std::abort();
  return c;
}

// The number chosen for form must match the position in the names list of the registration: 0 is
// the image, 1 XML, 2 INI and 3, through the default branch, the registry.
void Run(benchmark::State& state, const std::shared_ptr<StorageCase>& c, int form) {
  for (auto _ : state) {
    HRESULT hr = E_FAIL;
    switch (form) {
      case 0: hr = c->front.LoadFromMemoryEx(c->image.data(), c->image.size(), &c->serializer); break;
      case 1: hr = c->front.LoadFromXml(c->xml.c_str(), kSection, &c->serializer); break;
      case 2: hr = c->front.LoadFromIni(c->ini.c_str(), kSection, &c->serializer); break;
      default: hr = c->front.LoadFromRegistry(HKEY_CURRENT_USER, c->key.c_str(), &c->serializer); break;
    }
    if (hr != S_OK) state.SkipWithError("the load failed");
    benchmark::DoNotOptimize(hr);
  }
}

const bool registered = [] {
  static std::shared_ptr<StorageCase> shared;
  // The case is built on the first call and shared by the four benchmarks, so registration alone
  // writes no files. The call stands in Run's argument list, before the timing loop, which keeps
  // the setup out of the measured time.
  auto get = [] {
    if (!shared) shared = MakeCase();
    return shared;
  };
  const char* names[] = {"storage-load-1000seg/image", "storage-load-1000seg/xml", "storage-load-1000seg/ini",
                         "storage-load-1000seg/registry"};
  for (int form = 0; form < 4; ++form) {
    benchmark::RegisterBenchmark(names[form], [form, get](benchmark::State& state) {
      Run(state, get(), form);
    })->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
