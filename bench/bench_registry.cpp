// The registry's cost of one settings save: thirty values written one transaction each
// against the same thirty in one write batch (one transaction, one sync to disk).
//
// And the dump against the load of what it lists, both run as a user runs them (the host,
// its output to /dev/null), in "ratio-to-load" lines (load time / dump time):
//   registry-dump-10000-segments  the filter's largest state after one commit, against
//                                 `deinterlace settings`, whose filter loads it
//   registry-dump-chain-100000    100,000 keys each the parent of the next, against putting
//                                 them in the hive in one transaction; every key line names
//                                 its whole path, so the listing is quadratic in the depth
//                                 (10 GB here), and so is the dump, as it must be
//   registry-dump-fan-100000      100,000 keys under one, against the same
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "RatioCases.h"
#include "engine/SegmentOperations.h"
#include "engine/SettingsOwner.h"
#include "filter/DeinterlaceIds.h"
#include "persistence/PersistenceFront.h"
#include "persistence/SettingsSerializer.h"
#include "platform/win32/Registry.h"

extern char** environ;

namespace {

// The benchmarks keep their hives to themselves, in a folder removed at exit, and the
// user's configuration folders point into it too. Made before every other static object:
// the filter cases create filters as the program starts, and a filter's constructor reads
// the registry, which fixes where the hives are on its first use.
class CBenchRegistryDir {
 public:
  CBenchRegistryDir() {
    std::string pattern = "/tmp/tmv-registry-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    m_strPath = pattern;
    ::setenv("TMV_REGISTRY_DIR", (m_strPath + "/registry").c_str(), 1);
    ::setenv("HOME", m_strPath.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_strPath + "/.config").c_str(), 1);
  }
  ~CBenchRegistryDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_strPath, ignored);
  }

 private:
  std::string m_strPath;
};

__attribute__((init_priority(101))) CBenchRegistryDir g_registryDir;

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

constexpr int kSegments = 10000;
constexpr int kKeys = 100000;

// The host with these arguments, its output to /dev/null; false when it failed.
bool RunHost(const std::vector<std::string>& args) {
  std::vector<std::string> argv{DEINTERLACE_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const bool spawned = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The filter's settings with kSegments segments, committed once as the filter commits them.
bool CommitSegments() {
  CSettingsOwner owner;
  CSettingsSerializer serializer{owner};
  CVXPersistenceImpl front;
  owner.Update([&](DeinterlaceSettings& s) {
    s.ResetToDefaultsEx(TMVDeinterlace_APILEVEL_1);
    auto list = std::make_shared<std::vector<SegmentEntry>>();
    for (int i = 0; i < kSegments; ++i) {
      InsertSegmentEntry(*list, s.GlobalPattern, i);
      ApplySegmentStartFrame(list->back(), i * 30, s.FrameRate);
      list->back().SegmentData = i;
    }
    s.Segments = std::move(list);
  });
  return front.SaveToRegistry(HKEY_CURRENT_USER, kDeinterlaceSettingsKey, &serializer) == S_OK;
}

// kKeys keys below `under`: each the parent of the next, or all under it.
LONG MakeChain(const std::string& under) {
  std::string path = under;
  for (int i = 0; i < kKeys; ++i) path += "\\k";
  HKEY key = nullptr;
  const LONG rc =
      RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegCloseKey(key);
  return rc;
}

LONG MakeFan(const std::string& under) {
  HKEY root = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, under.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr);
  if (rc == ERROR_SUCCESS) rc = RegBeginWriteBatch(root);
  for (int i = 0; i < kKeys && rc == ERROR_SUCCESS; ++i) {
    HKEY key = nullptr;
    rc =
        RegCreateKeyExA(root, ("K" + std::to_string(i)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegCloseKey(key);
  }
  if (rc == ERROR_SUCCESS)
    rc = RegCommitWriteBatch();
  else
    RegRollbackWriteBatch();
  RegCloseKey(root);
  return rc;
}

// Made once, on the first run of a case that needs it.
bool Prepared(benchmark::State& state, bool (*make)()) {
  static std::vector<bool (*)()> made;
  for (auto m : made)
    if (m == make) return true;
  if (!make()) {
    state.SkipWithError("cannot make the hive");
    return false;
  }
  made.push_back(make);
  return true;
}

bool Segments() { return CommitSegments(); }
bool Chain() { return MakeChain("Chain") == ERROR_SUCCESS; }
bool Fan() { return MakeFan("Fan") == ERROR_SUCCESS; }

void HostCase(benchmark::State& state, bool (*make)(), const std::vector<std::string>& args) {
  if (!Prepared(state, make)) return;
  for (auto _ : state) {
    if (!RunHost(args)) state.SkipWithError("the host failed");
  }
}

// Puts a fresh copy in the hive each time, under a name of its own.
void MakeCase(benchmark::State& state, LONG (*make)(const std::string&), const char* prefix) {
  static int copy = 0;
  for (auto _ : state) {
    if (make(prefix + std::to_string(copy++)) != ERROR_SUCCESS) state.SkipWithError("cannot make the keys");
  }
}

const bool g_dumpCases = [] {
  const std::string settingsKey = std::string("HKCU\\") + kDeinterlaceSettingsKey;
  benchmark::RegisterBenchmark("registry-load-10000-segments",
                               [](benchmark::State& s) { HostCase(s, &Segments, {"settings"}); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("registry-dump-10000-segments",
                               [settingsKey](benchmark::State& s) {
                                 HostCase(s, &Segments, {"registry", "dump", settingsKey});
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("registry-make-chain-100000",
                               [](benchmark::State& s) { MakeCase(s, &MakeChain, "Chains\\"); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("registry-dump-chain-100000",
                               [](benchmark::State& s) {
                                 HostCase(s, &Chain, {"registry", "dump", "HKCU\\Chain"});
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("registry-make-fan-100000", [](benchmark::State& s) { MakeCase(s, &MakeFan, "Fans\\"); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("registry-dump-fan-100000",
                               [](benchmark::State& s) {
                                 HostCase(s, &Fan, {"registry", "dump", "HKCU\\Fan"});
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  AddRatioLine("load", "registry-dump-10000-segments", "registry-load-10000-segments/real_time",
               "registry-dump-10000-segments/real_time");
  AddRatioLine("load", "registry-dump-chain-100000", "registry-make-chain-100000/real_time",
               "registry-dump-chain-100000/real_time");
  AddRatioLine("load", "registry-dump-fan-100000", "registry-make-fan-100000/real_time",
               "registry-dump-fan-100000/real_time");
  return true;
}();

}  // namespace
