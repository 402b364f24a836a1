#pragma once
// Activation: the process's task allocator, its table of registered class objects, and
// object creation by class identifier.
#include "platform/com/ClassFactory.h"
#include "platform/com/RuntimeApi.h"
#include "platform/com/Types.h"

struct IMalloc : IUnknown {
  virtual void* Alloc(size_t cb) = 0;
  virtual void* Realloc(void* pv, size_t cb) = 0;
  virtual void Free(void* pv) = 0;
  // Bytes in a block from this allocator; (size_t)-1 for null.
  virtual size_t GetSize(void* pv) = 0;
  // 1 when the block is this allocator's, 0 when not, -1 when it cannot tell.
  virtual int DidAlloc(void* pv) = 0;
  virtual void HeapMinimize() = 0;
};
inline constexpr IID IID_IMalloc = {0x00000002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
DEINT_DECLARE_IID(IMalloc, IID_IMalloc);

inline constexpr DWORD MEMCTX_TASK = 1;

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER;

inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// The one task allocator of the process (MEMCTX_TASK only; E_INVALIDARG otherwise). Every
// caller gets the same object; CoTaskMemAlloc and CoTaskMemFree go through it.
TMV_RUNTIME_API HRESULT CoGetMalloc(DWORD dwMemContext, IMalloc** ppMalloc);

// Makes a class object known to every caller of CoGetClassObject and CoCreateInstance in the
// process until it is revoked; the table holds one reference. *lpdwRegister receives a cookie
// that is never 0. A class registered twice is found at its latest registration.
TMV_RUNTIME_API HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                                              DWORD* lpdwRegister);
// Removes a registration and releases its reference; E_INVALIDARG for an unknown cookie.
TMV_RUNTIME_API HRESULT CoRevokeClassObject(DWORD dwRegister);

// The class object of rclsid: a registered one first, then the platform's own classes (the
// filter graph manager, the filter mapper, the XML document), then the module named by
// HKEY_CLASSES_ROOT\CLSID\{rclsid}\InprocServer32, loaded once per process and asked through
// its DllGetClassObject. That value is outside input deciding what code runs: only an
// absolute path to an existing regular file is loaded, never a name the library search path
// or the working directory would resolve, and only one CoCheckModuleFile accepts.
//   no class key (or no InprocServer32)            REGDB_E_CLASSNOTREG
//   empty or relative value, missing file, no file  HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)
//   a file others than its owner and root can change E_ACCESSDENIED
//   a file that does not load, no DllGetClassObject CO_E_ERRORINDLL
//   otherwise                                      the module's own answer
TMV_RUNTIME_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pServerInfo, REFIID riid,
                                         void** ppv);
// Whether the file at `path` may be loaded as a module: the same rules whether the path comes
// from a registration, an environment variable or a command line. On failure `reason` (when
// not null) receives one line naming the path or the folder at fault and, for a permission,
// its mode. Modules run with the caller's rights, so, as ssh with its keys, only a file that
// no one but its owner and root can change is loaded:
//   empty or relative, names a file through /proc or /dev/fd (/proc/self/cwd/... is
//   absolute but means the working directory), missing, not a regular file (a FIFO would
//   block dlopen)                                  HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)
//   the file or a folder above it (after links are resolved) owned by another user than
//   this one or root, or writable by its group or by others, except a root-owned folder
//   with the sticky bit (as /tmp): there no one can replace another's entry   E_ACCESSDENIED
TMV_RUNTIME_API HRESULT CoCheckModuleFile(const char* path, char* reason, size_t cbReason);
// The class object of rclsid from the module file at `path`, after CoCheckModuleFile: loaded
// once per process by its real path (one table with the modules of registered classes, so
// the busy counts and the delayed unload of CoFreeUnusedLibrariesEx hold), and asked through
// its DllGetClassObject, whose answer is passed through. No registration is read.
//   a file that does not load, no DllGetClassObject CO_E_ERRORINDLL
TMV_RUNTIME_API HRESULT CoGetClassObjectFromFile(const char* path, REFCLSID rclsid, REFIID riid, void** ppv);
// CoGetClassObjectFromFile, then IClassFactory::CreateInstance. *ppv is null on failure.
TMV_RUNTIME_API HRESULT CoCreateInstanceFromFile(const char* path, REFCLSID rclsid, IUnknown* pUnkOuter, REFIID riid,
                                                 void** ppv);
// Unloads every module loaded by CoGetClassObject whose DllCanUnloadNow answers S_OK, that no
// call is using, and that has been found so, with no activation since, for dwUnloadDelay ms:
// the thread that released a module's last object may still be returning through its code
// when the module first answers S_OK. A later activation loads it again. A delay of 0
// unloads at once; only a caller that knows no thread is inside the module may ask for it.
TMV_RUNTIME_API void CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);
// CoFreeUnusedLibrariesEx with the default delay.
TMV_RUNTIME_API void CoFreeUnusedLibraries();
inline constexpr DWORD kDefaultUnloadDelayMs = 10 * 60 * 1000;

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// Per-thread initialisation counts: S_OK for the first call on a thread, S_FALSE for each
// further one, RPC_E_CHANGED_MODE (nothing counted) when the model differs from the thread's.
// Every successful call is paired with CoUninitialize. Activation itself does not require it.
TMV_RUNTIME_API HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
TMV_RUNTIME_API void CoUninitialize();

// CoGetClassObject, then IClassFactory::CreateInstance. *ppv is null on failure.
TMV_RUNTIME_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                                         void** ppv);
