#include "platform/com/Activation.h"

#include <dlfcn.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/ProcessObject.h"
#include "platform/com/RuntimeClasses.h"
#include "platform/com/TaskMemory.h"
#include "platform/win32/Registry.h"
#include "platform/win32/SystemServices.h"

namespace {

thread_local bool t_bFailNextTaskAlloc = false;

// Whether the seam fails this allocation (and is used up by it).
bool TaskAllocFails() {
  if (!t_bFailNextTaskAlloc) return false;
  t_bFailNextTaskAlloc = false;
  return true;
}

class CTaskAllocator final : public CProcessObject<IMalloc> {
 public:
  // A zero-byte request still returns a unique block, as callers may test the result for null.
  void* Alloc(size_t cb) override { return TaskAllocFails() ? nullptr : std::malloc(cb ? cb : 1); }
  void* Realloc(void* pv, size_t cb) override { return TaskAllocFails() ? nullptr : std::realloc(pv, cb ? cb : 1); }
  void Free(void* pv) override { std::free(pv); }
  size_t GetSize(void* pv) override { return pv ? malloc_usable_size(pv) : static_cast<size_t>(-1); }
  int DidAlloc(void* pv) override { return pv ? -1 : 0; }
  void HeapMinimize() override {}
};

CTaskAllocator& TaskAllocator() {
  static CTaskAllocator allocator;
  return allocator;
}

struct Registration {
  DWORD cookie;
  CLSID clsid;
  ComPtr<IUnknown> object;
};

struct ClassTable {
  std::mutex lock;
  std::vector<Registration> entries;
  DWORD nextCookie = 1;
};

ClassTable& Classes() {
  static ClassTable* table = new ClassTable;  // outlives every static destructor that may revoke
  return *table;
}

// Modules loaded for registered classes, each once per process (by real path).
using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

struct LoadedModule {
  std::string path;
  void* handle;
  GetClassObjectFn getClassObject;
  CanUnloadNowFn canUnloadNow;  // null: never unloaded
  int busy = 0;                 // calls into the module in progress
  uint64_t uses = 0;            // calls ever started, to notice one that came and went
  // When it was first found unloadable with `idleUses` calls ever started (0: not found so).
  uint64_t idleSinceMs = 0;
  uint64_t idleUses = 0;
};

struct ModuleTable {
  std::mutex lock;
  std::vector<LoadedModule*> modules;
};

ModuleTable& Modules() {
  static ModuleTable* table = new ModuleTable;  // modules stay loaded to the end of the process
  return *table;
}

constexpr HRESULT kModuleNotFound = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);

// The InprocServer32 path of the class, checked before anything is loaded.
HRESULT RegisteredModulePath(REFCLSID rclsid, std::string* path) {
  const std::string classKey = "CLSID\\" + GuidToString(rclsid);
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_CLASSES_ROOT, classKey.c_str(), 0, KEY_READ, &key);
  if (rc == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  HKEY server = nullptr;
  rc = RegOpenKeyExA(key, "InprocServer32", 0, KEY_READ, &server);
  RegCloseKey(key);
  if (rc == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  char text[PATH_MAX + 1];
  DWORD size = sizeof text - 1, type = 0;
  rc = RegQueryValueExA(server, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(server);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_MORE_DATA) return kModuleNotFound;
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  if (type != REG_SZ && type != REG_EXPAND_SZ) return kModuleNotFound;
  text[size] = '\0';
  *path = text;  // up to the first zero
  return S_OK;
}

bool UnderProcOrFd(const std::string& path) {
  for (const char* top : {"/proc", "/dev/fd"}) {
    const size_t n = std::strlen(top);
    if (path.compare(0, n, top) == 0 && (path.size() == n || path[n] == '/')) return true;
  }
  return false;
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why `entry` (the file or one folder above it, its links resolved) lets someone else change
// what is loaded; empty when it does not.
std::string UnsafeEntry(const std::string& entry, const struct stat& st, const char* kind) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return std::string(kind) + " " + entry + " is owned by user " + std::to_string(st.st_uid) +
           ", not by this user or root (mode " + ModeText(st.st_mode) + ")";
  const bool stickyRootFolder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == 0;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !stickyRootFolder)
    return std::string(kind) + " " + entry + " has mode " + ModeText(st.st_mode) +
           ": writable by others than its owner and root";
  return {};
}

// The real path of a module file the runtime may load, or the reason it may not.
HRESULT CheckModuleFile(const std::string& value, std::string* real, std::string* why) {
  if (value.empty() || value[0] != '/') {
    *why = value.empty() ? std::string("module path is empty") : "module " + value + " is not an absolute path";
    return kModuleNotFound;
  }
  // Each leading part resolved, so that "//proc", "/x/../proc" or a link into /proc are seen
  // for what they are: /proc/self/cwd and /dev/fd/N name files by what the process has open.
  for (size_t end = value.find('/', 1);; end = value.find('/', end + 1)) {
    const std::string part = value.substr(0, end);
    char* resolved = ::realpath(part.c_str(), nullptr);
    const bool proc = UnderProcOrFd(part) || (resolved && UnderProcOrFd(resolved));
    std::free(resolved);
    if (proc) {
      *why = "module " + value + " names a file through /proc or /dev/fd";
      return kModuleNotFound;
    }
    if (end == std::string::npos) break;
  }
  struct stat st;
  if (::stat(value.c_str(), &st) != 0) {
    *why = "module " + value + " does not exist";
    return kModuleNotFound;
  }
  if (!S_ISREG(st.st_mode)) {
    const char* kind = S_ISFIFO(st.st_mode)                         ? "a FIFO"
                       : S_ISDIR(st.st_mode)                        ? "a folder"
                       : S_ISSOCK(st.st_mode)                       ? "a socket"
                       : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                    : "not a file";
    *why = "module " + value + " is not a regular file (" + kind + ")";
    return kModuleNotFound;
  }
  char* resolved = ::realpath(value.c_str(), nullptr);
  if (!resolved) {
    *why = "module " + value + " cannot be resolved";
    return kModuleNotFound;
  }
  *real = resolved;
  std::free(resolved);
  // The file and every folder above it: the file is then loaded by this real path, which no
  // one else can redirect.
  std::string entry = *real;
  const char* kind = "module file";
  for (;;) {
    struct stat at;
    if (::lstat(entry.c_str(), &at) != 0) {
      *why = std::string(kind) + " " + entry + " cannot be examined";
      return kModuleNotFound;
    }
    std::string unsafe = UnsafeEntry(entry, at, kind);
    if (!unsafe.empty()) {
      *why = "module " + value + " is not loaded: " + unsafe;
      return E_ACCESSDENIED;
    }
    if (entry == "/") break;
    const size_t slash = entry.rfind('/');
    entry = slash == 0 ? "/" : entry.substr(0, slash);
    kind = "folder";
  }
  return S_OK;
}

// The loaded module of that real path, loading it when it is not; marked busy for the caller.
HRESULT AcquireModule(const std::string& path, LoadedModule** out) {
  ModuleTable& table = Modules();
  std::lock_guard<std::mutex> hold(table.lock);
  for (LoadedModule* m : table.modules) {
    if (m->path == path) {
      ++m->busy;
      ++m->uses;
      *out = m;
      return S_OK;
    }
  }
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return CO_E_ERRORINDLL;
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
  if (!getClassObject) {
    ::dlclose(handle);
    return CO_E_ERRORINDLL;
  }
  auto canUnloadNow = reinterpret_cast<CanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
  auto* module = new (std::nothrow) LoadedModule{path, handle, getClassObject, canUnloadNow, 1, 1};
  if (!module) {
    ::dlclose(handle);
    return E_OUTOFMEMORY;
  }
  try {
    table.modules.push_back(module);
  } catch (const std::bad_alloc&) {
    delete module;
    ::dlclose(handle);
    return E_OUTOFMEMORY;
  }
  *out = module;
  return S_OK;
}

void ReleaseModule(LoadedModule* module) {
  ModuleTable& table = Modules();
  std::lock_guard<std::mutex> hold(table.lock);
  --module->busy;
}

HRESULT ClassObjectFromFile(const std::string& value, REFCLSID rclsid, REFIID riid, void** ppv) {
  std::string path, why;
  HRESULT hr = CheckModuleFile(value, &path, &why);
  if (FAILED(hr)) return hr;
  LoadedModule* module = nullptr;
  hr = AcquireModule(path, &module);
  if (FAILED(hr)) return hr;
  hr = module->getClassObject(rclsid, riid, ppv);
  ReleaseModule(module);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT ClassObjectFromRegistry(REFCLSID rclsid, REFIID riid, void** ppv) {
  std::string value;
  const HRESULT hr = RegisteredModulePath(rclsid, &value);
  if (FAILED(hr)) return hr;
  return ClassObjectFromFile(value, rclsid, riid, ppv);
}

struct ThreadInit {
  int count = 0;
  DWORD model = 0;
};
thread_local ThreadInit t_init;

}  // namespace

void CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD /*dwReserved*/) {
  ModuleTable& table = Modules();
  struct Candidate {
    LoadedModule* module;
    uint64_t uses;
    bool unload = false;
  };
  std::vector<Candidate> candidates;
  {
    std::lock_guard<std::mutex> hold(table.lock);
    try {
      for (LoadedModule* m : table.modules) {
        if (m->busy == 0 && m->canUnloadNow) {
          ++m->busy;
          candidates.push_back({m, m->uses});
        }
      }
    } catch (const std::bad_alloc&) {
      for (const Candidate& c : candidates) --c.module->busy;
      return;
    }
  }
  // Asked outside the lock: the module may call back into the runtime while answering.
  for (Candidate& c : candidates) c.unload = c.module->canUnloadNow() == S_OK;
  const uint64_t now = GetTickCount64() + 1;  // never 0, which means "not found unloadable"
  std::vector<LoadedModule*> unloaded;
  {
    std::lock_guard<std::mutex> hold(table.lock);
    for (Candidate& c : candidates) {
      LoadedModule* m = c.module;
      --m->busy;
      // A call that started meanwhile may have made objects the answer did not count.
      if (!c.unload || m->busy != 0 || m->uses != c.uses) {
        m->idleSinceMs = 0;
        continue;
      }
      // The thread that released the last object may still be returning through the
      // module's code: it goes only once it has stayed unused for the delay.
      if (m->idleSinceMs == 0 || m->idleUses != m->uses) {
        m->idleSinceMs = now;
        m->idleUses = m->uses;
      }
      if (now - m->idleSinceMs < dwUnloadDelay) continue;
      std::erase(table.modules, m);
      unloaded.push_back(m);
    }
  }
  for (LoadedModule* m : unloaded) {
    ::dlclose(m->handle);
    delete m;
  }
}

void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(kDefaultUnloadDelayMs, 0); }

HRESULT CoInitializeEx(void* /*pvReserved*/, DWORD dwCoInit) {
  const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  if (t_init.count > 0) {
    if (t_init.model != model) return RPC_E_CHANGED_MODE;
    ++t_init.count;
    return S_FALSE;
  }
  t_init.count = 1;
  t_init.model = model;
  return S_OK;
}

void CoUninitialize() {
  if (t_init.count > 0) --t_init.count;
}

HRESULT CoGetMalloc(DWORD dwMemContext, IMalloc** ppMalloc) {
  if (!ppMalloc) return E_POINTER;
  *ppMalloc = nullptr;
  if (dwMemContext != MEMCTX_TASK) return E_INVALIDARG;
  *ppMalloc = &TaskAllocator();
  return S_OK;
}

void* CoTaskMemAlloc(size_t bytes) { return TaskAllocator().Alloc(bytes); }
void* CoTaskMemRealloc(void* block, size_t bytes) { return TaskAllocator().Realloc(block, bytes); }
void CoTaskMemFree(void* block) { TaskAllocator().Free(block); }

void FailNextTaskMemAllocForTesting() { t_bFailNextTaskAlloc = true; }

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags, DWORD* lpdwRegister) {
  if (!pUnk || !lpdwRegister) return E_POINTER;
  *lpdwRegister = 0;
  if ((dwClsContext & CLSCTX_ALL) == 0 || flags > REGCLS_MULTIPLEUSE) return E_INVALIDARG;
  ClassTable& table = Classes();
  try {
    std::lock_guard<std::mutex> hold(table.lock);
    const DWORD cookie = table.nextCookie++;
    if (table.nextCookie == 0) table.nextCookie = 1;
    table.entries.push_back(Registration{cookie, rclsid, ComPtr<IUnknown>(pUnk)});
    *lpdwRegister = cookie;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  ComPtr<IUnknown> released;  // let go outside the lock: the release may reenter the table
  {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> hold(table.lock);
    for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
      if (it->cookie == dwRegister) {
        released = std::move(it->object);
        table.entries.erase(it);
        return S_OK;
      }
    }
  }
  return E_INVALIDARG;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* /*pServerInfo*/, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if ((dwClsContext & CLSCTX_ALL) == 0) return E_INVALIDARG;
  ComPtr<IUnknown> found;
  {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> hold(table.lock);
    for (auto it = table.entries.rbegin(); it != table.entries.rend(); ++it) {
      if (it->clsid == rclsid) {
        found = it->object;
        break;
      }
    }
  }
  if (found) return found->QueryInterface(riid, ppv);
  if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  if (IClassFactory* runtimeClass = FindRuntimeClass(rclsid)) return runtimeClass->QueryInterface(riid, ppv);
  try {
    return ClassObjectFromRegistry(rclsid, riid, ppv);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CoCheckModuleFile(const char* path, char* reason, size_t cbReason) {
  if (reason && cbReason) reason[0] = '\0';
  if (!path) return E_POINTER;
  try {
    std::string real, why;
    const HRESULT hr = CheckModuleFile(path, &real, &why);
    if (FAILED(hr) && reason && cbReason) std::snprintf(reason, cbReason, "%s", why.c_str());
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CoGetClassObjectFromFile(const char* path, REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!path) return E_POINTER;
  try {
    return ClassObjectFromFile(path, rclsid, riid, ppv);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CoCreateInstanceFromFile(const char* path, REFCLSID rclsid, IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr =
      CoGetClassObjectFromFile(path, rclsid, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(factory.GetAddressOf()));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}
