// A module planted where the host must not load it: loading it at all (its constructor runs
// at dlopen) creates the file PLANTED_MARK names, so a test can tell it was never loaded.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/com/ClassFactory.h"

#define PLANTED_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
__attribute__((constructor)) void MarkLoaded() {
  if (const char* mark = std::getenv("PLANTED_MARK")) {
    const int fd = ::open(mark, O_CREAT | O_WRONLY, 0600);
    if (fd >= 0) ::close(fd);
  }
}
}  // namespace

PLANTED_EXPORT HRESULT DllGetClassObject(REFCLSID, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}
PLANTED_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }
PLANTED_EXPORT HRESULT DllRegisterServer() { return S_OK; }
PLANTED_EXPORT HRESULT DllUnregisterServer() { return S_OK; }
