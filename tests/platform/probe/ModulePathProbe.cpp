// A module that records its own instance when it is loaded, as every module does, so that a
// test can ask the platform for the module's file by that instance.
#include "platform/win32/FileApi.h"

namespace {

HMODULE g_hInstance = nullptr;

__attribute__((constructor)) void AttachProcess() {
  g_hInstance = RecordModuleInstance(reinterpret_cast<const void*>(&AttachProcess));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HMODULE ModulePathProbeInstance() { return g_hInstance; }
