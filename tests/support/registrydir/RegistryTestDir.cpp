// Every test program keeps the registry to itself: before anything runs, its hives move into
// a fresh temporary folder, and the user's configuration folders point at another, empty
// one, so that no test reads or writes the hives of the person running it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "RegistryTestDir.h"

namespace {

struct TestFolders {
  std::string root;
  std::string registry;
  std::string home;
};

TestFolders& Folders() {
  static TestFolders folders;
  return folders;
}

class CRegistryDirEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ignored;
    if (!Folders().root.empty()) std::filesystem::remove_all(Folders().root, ignored);
  }
};

// Runs before main, so before the runtime first looks at the variables.
const bool g_installed = [] {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/tmv-registry-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  TestFolders& f = Folders();
  f.root = pattern;
  f.registry = pattern + "/registry";
  f.home = pattern + "/home";
  std::filesystem::create_directory(f.home);
  ::setenv("TMV_REGISTRY_DIR", f.registry.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (f.home + "/.config").c_str(), 1);
  ::setenv("HOME", f.home.c_str(), 1);
  ::testing::AddGlobalTestEnvironment(new CRegistryDirEnvironment);
  return true;
}();

}  // namespace

const std::string& TestRegistryDir() { return Folders().registry; }
const std::string& TestHomeDir() { return Folders().home; }
