// Every module and host records its own instance when it is loaded; the runtime names each
// one's file by it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/com/ComObject.h"
#include "platform/win32/FileApi.h"

namespace {

std::string ModuleFile(HMODULE module) {
  char buffer[PATH_MAX];
  const DWORD length = GetModuleFileNameA(module, buffer, sizeof buffer);
  // The string is built from the returned length, so a failed call, which returns 0, gives an
  // empty string.
  return std::string(buffer, length);
}

std::string RealPath(const char* path) {
  // With no buffer given, realpath allocates the result, which the caller frees. It returns null
  // for a path it cannot resolve; that becomes an empty string, and free accepts the null.
  char* real = ::realpath(path, nullptr);
  std::string result = real != nullptr ? real : "";
  std::free(real);
  return result;
}

TEST(ModuleInstance, EachImageRecordsItsOwnInstance) {
  void* probe = ::dlopen(RUNTIME_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(probe, nullptr) << ::dlerror();
  auto probeInstance = reinterpret_cast<HINSTANCE (*)()>(::dlsym(probe, "ProbeModuleInstance"));
  ASSERT_NE(probeInstance, nullptr);

  ASSERT_NE(probeInstance(), nullptr);
  ASSERT_NE(ModuleInstance(), nullptr);
  EXPECT_NE(probeInstance(), ModuleInstance());
  EXPECT_EQ(ModuleFile(probeInstance()), RealPath(RUNTIME_PROBE_MODULE));
  // /proc/self/exe links to the running program, which is the image that the test's own
  // ModuleInstance has to name.
  EXPECT_EQ(ModuleFile(ModuleInstance()), RealPath("/proc/self/exe"));
  ::dlclose(probe);
}

}  // namespace
