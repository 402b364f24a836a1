/*
 * Turns one of three places into a filter instance: the file named by DEINTERLACE_MODULE, the
 * module in the lib folder beside the executable, or the class's registry entry. Each later place
 * is tried just when the earlier one is absent, never when it is present but fails to load.
 * CreateFilter and FilterModulePath repeat the same order of tests and must be changed together,
 * or messages would name a different file from the one loaded. Failures leave through
 * ProcessingError, which does not return.
 */
#include "ModuleLoader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "HostError.h"
#include "diagnostics/ResultCodeNames.h"
#include "filter/DeinterlaceIds.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/Guid.h"
#include "platform/win32/Registry.h"

namespace {

// Set but empty counts as unset, so callers get either a usable name or null.
const char* ModuleVariable() {
  const char* env = std::getenv("DEINTERLACE_MODULE");
  return env && *env ? env : nullptr;
}

// The runtime's own line for a path it will not load.
std::string Refusal(const std::string& path, HRESULT hr) {
  // Runs the path check again just for its wording; the generic sentence covers a check that now
  // passes or gives no text.
  char reason[PATH_MAX + 256];
  if (FAILED(CoCheckModuleFile(path.c_str(), reason, sizeof reason)) && reason[0]) return reason;
  return "module " + path + " cannot be used: " + ResultText(hr);
}

// The InprocServer32 value of the filter's class, to say which file a failed activation meant.
std::string RegisteredServer() {
  const std::string path = "CLSID\\" + GuidToString(CLSID_TMVDeinterlace) + "\\InprocServer32";
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  // The zeroed buffer with one byte held back keeps the text terminated even if the stored value
  // is not. strnlen then drops a terminator counted in size.
  char text[PATH_MAX + 1] = {};
  DWORD size = sizeof text - 1, type = 0;
  const LONG rc = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) ? std::string(text, strnlen(text, size))
                                                                          : std::string();
}

ComPtr<IBaseFilter> FromFile(const std::string& path) {
  ComPtr<IBaseFilter> filter;
  const HRESULT hr = CoCreateInstanceFromFile(path.c_str(), CLSID_TMVDeinterlace, nullptr, IID_IBaseFilter,
                                              reinterpret_cast<void**>(filter.GetAddressOf()));
  // These two codes can come from the path check, so its reason is reported; other failures show
  // the activation result.
  if (hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) || hr == E_ACCESSDENIED)
    ProcessingError("filter", Refusal(path, hr));
  // A success code with a null pointer is treated as a failure too.
  if (FAILED(hr) || !filter) ProcessingError("filter module " + path, "no filter from it: " + ResultText(hr));
  return filter;
}

}  // namespace

std::string DeinterlaceModule::BesideHost() {
  char exe[PATH_MAX];
  // readlink adds no terminator, hence the spare byte. If it fails, the folder stays "." and the
  // path is relative to the working directory.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = ".";
  if (n > 0) {
    exe[n] = '\0';
    std::string path(exe);
    const size_t slash = path.rfind('/');
    // For example, /opt/x/bin/deinterlace gives /opt/x/bin, and the result is
    // /opt/x/bin/../lib/TMVDeitr2.so.
    if (slash != std::string::npos) dir = path.substr(0, slash);
  }
  // The installed layout: bin/deinterlace beside lib/TMVDeitr2.so.
  return dir + "/../lib/TMVDeitr2.so";
}

std::string DeinterlaceModule::DefaultPath() {
  if (const char* env = ModuleVariable()) return env;
  return BesideHost();
}

ComPtr<IBaseFilter> DeinterlaceModule::CreateFilter() {
  // A name the user gave is that module or an error: falling back to a registered one would
  // run other code than the one asked for.
  if (const char* env = ModuleVariable()) return FromFile(env);
  const std::string beside = BesideHost();
  struct stat st;
  // lstat sees a dangling link as present, and an error other than ENOENT, such as EACCES, also
  // counts as present. Both then fail in FromFile instead of silently switching to the registered
  // module.
  if (::lstat(beside.c_str(), &st) == 0 || errno != ENOENT) return FromFile(beside);
  ComPtr<IBaseFilter> filter;
  const HRESULT hr = CoCreateInstance(CLSID_TMVDeinterlace, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      reinterpret_cast<void**>(filter.GetAddressOf()));
  if (SUCCEEDED(hr) && filter) return filter;
  const std::string server = RegisteredServer();
  if (!server.empty() && (hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) || hr == E_ACCESSDENIED))
    ProcessingError("filter", "no module at " + beside + ", and the registered one is refused: " + Refusal(server, hr));
  if (hr == REGDB_E_CLASSNOTREG)
    ProcessingError("filter", "no module at " + beside + " and no registered one: " + ResultText(hr));
  ProcessingError("filter", "no module at " + beside + ", and the registered one gives no filter: " + ResultText(hr));
}

std::string DeinterlaceModule::FilterModulePath() {
  if (const char* env = ModuleVariable()) return env;
  const std::string beside = BesideHost();
  struct stat st;
  if (::lstat(beside.c_str(), &st) == 0 || errno != ENOENT) return beside;
  return RegisteredServer();
}
