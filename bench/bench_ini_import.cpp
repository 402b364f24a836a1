// An INI import of a file just under the import cap, made of short lines, beside a load of
// the largest settings image (10000 segments), both through the filter's common interface:
// the import reads the file once and parses it once, so its time grows with the file and
// stays in proportion to the image load. Prints
// "ratio-to-image ini-import-4mb <image load time / import time>".
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "RatioCases.h"
#include "control/ITMMCommon.h"
#include "engine/SegmentOperations.h"
#include "engine/SettingsOwner.h"
#include "engine/SettingsTable.h"
#include "filter/DeinterlaceFilter.h"
#include "persistence/PersistenceFront.h"
#include "persistence/SettingsSerializer.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/PrivateProfile.h"

namespace {

constexpr const char* kSection = "TEVO Video Deinterlace Filter (2.0)";

struct ImportCase {
  ~ImportCase() { SysFreeString(ini); }
  ComPtr<CDeinterlaceFilter> filter;
  ComPtr<ITMMCommon> common;
  BSTR ini = nullptr;
  std::vector<BYTE> image;
  std::string folder;
};

// The section's values, then short lines of other keys up to just under the cap.
std::string LargeIni() {
  std::string text = std::string("[") + kSection + "]\n";
  text +=
      "Enable=1\nEven=1\nResize=0\nMergeFields=1\nDouble=0\nStartWithEvenFrames=0\nCrop=0\nLeft=0\nRight=1\nTop=0\n"
      "Bottom=1\nDeinterlacePreabmle=-1\nPatternPreamble=1\nPatternIgnore=1\nPatternDeinterlace=1\nEnabledPattern=0\n"
      "TimeFormat=1\nEnableProtectedArea=0\nProtectedAreaLeft=0\nProtectedAreaRight=1\nProtectedAreaTop=0\n"
      "ProtectedAreaBottom=1\nAuto=0\nAutoDeinterlaceSensitivity=0.5\nSegCount=10000\n";
  for (int i = 0; text.size() < kPrivateProfileMaxBytes - 64; ++i) text += "k" + std::to_string(i) + "=1\n";
  return text;
}

// Made when the benchmark first runs, after every static setting of the program (the
// benchmarks' own registry folder among them).
std::shared_ptr<ImportCase> MakeCase() {
  auto c = std::make_shared<ImportCase>();
  {
    CSettingsOwner owner;
    CSettingsSerializer serializer{owner};
    owner.Update([](DeinterlaceSettings& s) {
      auto list = std::make_shared<std::vector<SegmentEntry>>();
      for (int i = 0; i < kMaxSegments; ++i) {
        InsertSegmentEntry(*list, s.GlobalPattern, i);
        ApplySegmentStartFrame(list->back(), i * 30, s.FrameRate);
      }
      s.Segments = std::move(list);
    });
    CVXPersistenceImpl front;
    if (front.SaveImage(&serializer, &c->image) != S_OK) std::abort();
  }
  HRESULT hr = S_OK;
  c->filter = new CDeinterlaceFilter(nullptr, &hr);
  if (FAILED(hr) || FAILED(QueryInterfaceT(static_cast<IBaseFilter*>(c->filter.Get()), &c->common))) std::abort();
  std::string pattern = "/tmp/tmv-ini-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  c->folder = pattern;
  static std::string removed;
  removed = c->folder;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(removed, ignored);
  });
  const std::string ini = c->folder + "/large.ini";
  if (WriteFileAtomic(ini.c_str(), LargeIni()) != ERROR_SUCCESS) std::abort();
  c->ini = BstrFromUtf8(ini);
  return c;
}

const bool registered = [] {
  static std::shared_ptr<ImportCase> shared;
  auto get = [] {
    if (!shared) shared = MakeCase();
    return shared;
  };
  benchmark::RegisterBenchmark("image-load-10000seg", [get](benchmark::State& state) {
    const auto c = get();
    for (auto _ : state) {
      if (c->common->LoadFromMemory(c->image.data()) != S_OK) state.SkipWithError("the load failed");
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ini-import-4mb", [get](benchmark::State& state) {
    const auto c = get();
    for (auto _ : state) {
      if (c->common->ImportSettings(c->ini) != S_OK) state.SkipWithError("the import failed");
    }
  })->Unit(benchmark::kMillisecond);
  AddRatioLine("image", "ini-import-4mb", "image-load-10000seg", "ini-import-4mb");
  return true;
}();

}  // namespace
