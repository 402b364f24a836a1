// The registry's cost of one settings save: thirty values written one transaction each
// against the same thirty in one write batch (one transaction, one sync to disk).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win32/Registry.h"

namespace {

// The benchmarks keep their hives to themselves, in a folder removed at exit.
const std::string g_registryDir = [] {
  std::string pattern = "/tmp/tmv-registry-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  ::setenv("TMV_REGISTRY_DIR", pattern.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(std::getenv("TMV_REGISTRY_DIR"), ignored);
  });
  return pattern;
}();

constexpr int kValues = 30;

void SaveValues(benchmark::State& state, bool batch) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Tevolar\\DShow\\Filters\\Deinterlace2", 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    state.SkipWithError("cannot create the key");
    return;
  }
  for (auto _ : state) {
    if (batch && RegBeginWriteBatch(key) != ERROR_SUCCESS) state.SkipWithError("cannot begin a batch");
    for (int i = 0; i < kValues; ++i) {
      const std::string name = "Setting" + std::to_string(i), text = std::to_string(i * 7);
      if (RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1)) != ERROR_SUCCESS)
        state.SkipWithError("cannot write");
    }
    if (batch && RegCommitWriteBatch() != ERROR_SUCCESS) state.SkipWithError("cannot commit");
  }
  RegCloseKey(key);
}

void BM_RegistrySaveValueByValue(benchmark::State& state) { SaveValues(state, false); }
void BM_RegistrySaveInOneBatch(benchmark::State& state) { SaveValues(state, true); }

BENCHMARK(BM_RegistrySaveValueByValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegistrySaveInOneBatch)->Unit(benchmark::kMillisecond);

}  // namespace
