#include "platform/com/TypeLib.h"

#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/Registry.h"

namespace {

struct Entry {
  std::string path;
  const TypeLibDescription* description;
};

struct Registry {
  std::mutex lock;
  std::vector<Entry> entries;
};

Registry& Libraries() {
  static Registry* registry = new Registry;  // modules may revoke from their destructors at exit
  return *registry;
}

std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  std::string result = real ? real : "";
  std::free(real);
  return result;
}

// Lets RegisterTypeLib reach the description behind a library the runtime made.
struct ITypeLibDescription : IUnknown {
  virtual const TypeLibDescription* Description() = 0;
};
constexpr IID IID_ITypeLibDescription = {0x3C7A5B10, 0x9E2D, 0x4F61, {0xA8, 0x44, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};

class CTypeLib final : public ITypeLib, public ITypeLibDescription {
 public:
  explicit CTypeLib(const TypeLibDescription* d) : m_pDescription(d) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITypeLib) {
      *ppv = static_cast<ITypeLib*>(this);
    } else if (riid == IID_ITypeLibDescription) {
      *ppv = static_cast<ITypeLibDescription*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(m_cRef.fetch_add(1, std::memory_order_relaxed) + 1); }
  ULONG Release() override {
    const LONG left = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  const TypeLibDescription* Description() override { return m_pDescription; }

  // Types in order: the interfaces, the enumerations, the classes.
  UINT GetTypeInfoCount() override {
    return static_cast<UINT>(m_pDescription->interfaces.size() + m_pDescription->enums.size() +
                             m_pDescription->coclasses.size());
  }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    if (index >= GetTypeInfoCount()) return TYPE_E_ELEMENTNOTFOUND;
    return E_NOTIMPL;  // type information objects are not served yet
  }
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) override {
    if (!pTKind) return E_POINTER;
    const size_t interfaces = m_pDescription->interfaces.size(), enums = m_pDescription->enums.size();
    if (index >= GetTypeInfoCount()) return TYPE_E_ELEMENTNOTFOUND;
    *pTKind = index < interfaces ? TKIND_DISPATCH : index < interfaces + enums ? TKIND_ENUM : TKIND_COCLASS;
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(REFGUID, ITypeInfo** ppTInfo) override {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) override {
    if (!ppTLibAttr) return E_POINTER;
    auto* attr = static_cast<TLIBATTR*>(CoTaskMemAlloc(sizeof(TLIBATTR)));
    if (!attr) return E_OUTOFMEMORY;
    *attr =
        TLIBATTR{*m_pDescription->libid, 0, SYS_WIN32, m_pDescription->majorVersion, m_pDescription->minorVersion, 0};
    *ppTLibAttr = attr;
    return S_OK;
  }
  HRESULT GetDocumentation(int index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                           BSTR* pBstrHelpFile) override {
    const char* name = nullptr;
    const char* doc = nullptr;
    const size_t interfaces = m_pDescription->interfaces.size(), enums = m_pDescription->enums.size();
    if (index == -1) {
      name = m_pDescription->name;
      doc = m_pDescription->helpString;
    } else if (index < 0 || static_cast<UINT>(index) >= GetTypeInfoCount()) {
      return TYPE_E_ELEMENTNOTFOUND;
    } else if (static_cast<size_t>(index) < interfaces) {
      name = m_pDescription->interfaces[index].name;
    } else if (static_cast<size_t>(index) < interfaces + enums) {
      name = m_pDescription->enums[index - interfaces].name;
    } else {
      const TypeLibCoclass& c = m_pDescription->coclasses[index - interfaces - enums];
      name = c.name;
      doc = c.helpString;
    }
    BSTR outName = pBstrName ? BstrFromUtf8(name ? name : "") : nullptr;
    BSTR outDoc = pBstrDocString && doc ? BstrFromUtf8(doc) : nullptr;
    if ((pBstrName && !outName) || (pBstrDocString && doc && !outDoc)) {
      SysFreeString(outName);
      SysFreeString(outDoc);
      return E_OUTOFMEMORY;
    }
    if (pBstrName) *pBstrName = outName;
    if (pBstrDocString) *pBstrDocString = outDoc;
    if (pdwHelpContext) *pdwHelpContext = 0;
    if (pBstrHelpFile) *pBstrHelpFile = nullptr;
    return S_OK;
  }
  void ReleaseTLibAttr(TLIBATTR* pTLibAttr) override { CoTaskMemFree(pTLibAttr); }

 private:
  virtual ~CTypeLib() = default;
  std::atomic<LONG> m_cRef{1};
  const TypeLibDescription* m_pDescription;
};

std::string VersionText(WORD major, WORD minor) { return std::to_string(major) + "." + std::to_string(minor); }
std::string LibraryKey(REFGUID libid) { return "TypeLib\\" + GuidToString(libid); }
std::string InterfaceKey(REFIID iid) { return "Interface\\" + GuidToString(iid); }

LONG WriteText(const std::string& path, const char* name, const std::string& text) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
  return rc;
}

std::string ReadText(const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char text[256] = {};
  DWORD size = sizeof text - 1, type = 0;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(text) : std::string();
}

// Deletes a key and everything below it, bottom up; stops at the first failure.
LONG DeleteTree(const std::string& path, int depth = 0) {
  if (depth > 32) return ERROR_ACCESS_DENIED;
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (rc != ERROR_SUCCESS) return rc;
  std::string last;
  while (rc == ERROR_SUCCESS) {
    char name[257];
    DWORD size = sizeof name;
    rc = RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;
    if (!last.empty() && ::strcasecmp(last.c_str(), name) == 0) {
      rc = ERROR_ACCESS_DENIED;  // deleted, yet still listed: not ours to delete
      break;
    }
    rc = DeleteTree(path + "\\" + name, depth + 1);
    last = name;
  }
  RegCloseKey(key);
  if (rc != ERROR_NO_MORE_ITEMS) return rc;
  return RegDeleteKeyA(HKEY_CLASSES_ROOT, path.c_str());
}

const TypeLibDescription* FindByLibid(REFGUID libid, WORD major, WORD minor) {
  Registry& r = Libraries();
  std::lock_guard<std::mutex> hold(r.lock);
  for (const Entry& e : r.entries) {
    const TypeLibDescription* d = e.description;
    if (*d->libid == libid && d->majorVersion == major && d->minorVersion == minor) return d;
  }
  return nullptr;
}

}  // namespace

HRESULT RegisterTypeLibDescription(const char* modulePath, const TypeLibDescription* description) {
  if (!modulePath || !description || !description->libid) return E_POINTER;
  try {
    const std::string real = RealPath(modulePath);
    if (real.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    Registry& r = Libraries();
    std::lock_guard<std::mutex> hold(r.lock);
    r.entries.push_back(Entry{real, description});
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

void RevokeTypeLibDescription(const TypeLibDescription* description) {
  Registry& r = Libraries();
  std::lock_guard<std::mutex> hold(r.lock);
  std::erase_if(r.entries, [&](const Entry& e) { return e.description == description; });
}

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
  if (!pptlib) return E_POINTER;
  *pptlib = nullptr;
  if (!szFile) return E_INVALIDARG;
  try {
    const std::string path = Utf8FromWide(szFile);
    // Only a file that exists can be a loaded module's; its real path names it.
    struct stat st;
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return TYPE_E_CANTLOADLIBRARY;
    const std::string real = RealPath(path);
    const TypeLibDescription* found = nullptr;
    {
      Registry& r = Libraries();
      std::lock_guard<std::mutex> hold(r.lock);
      for (const Entry& e : r.entries)
        if (e.path == real) found = e.description;
    }
    if (!found) return TYPE_E_CANTLOADLIBRARY;
    *pptlib = new CTypeLib(found);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
  if (!ptlib || !szFullPath) return E_INVALIDARG;
  ITypeLibDescription* inner = nullptr;
  if (FAILED(ptlib->QueryInterface(IID_ITypeLibDescription, reinterpret_cast<void**>(&inner)))) return E_INVALIDARG;
  const TypeLibDescription* d = inner->Description();
  inner->Release();
  try {
    const std::string path = Utf8FromWide(szFullPath);
    std::string helpDir = szHelpDir ? Utf8FromWide(szHelpDir) : path.substr(0, path.rfind('/') + 1);
    if (helpDir.size() > 1 && helpDir.back() == '/') helpDir.pop_back();
    const std::string libid = GuidToString(*d->libid);
    const std::string version = LibraryKey(*d->libid) + "\\" + VersionText(d->majorVersion, d->minorVersion);
    LONG rc = WriteText(version, nullptr, d->helpString ? d->helpString : "");
    if (rc == ERROR_SUCCESS) rc = WriteText(version + "\\0\\win32", nullptr, path);
    if (rc == ERROR_SUCCESS) rc = WriteText(version + "\\FLAGS", nullptr, "0");
    if (rc == ERROR_SUCCESS) rc = WriteText(version + "\\HELPDIR", nullptr, helpDir);
    for (const TypeLibInterface& i : d->interfaces) {
      if (rc != ERROR_SUCCESS) break;
      const std::string key = InterfaceKey(*i.iid);
      rc = WriteText(key, nullptr, i.name);
      if (rc == ERROR_SUCCESS) rc = WriteText(key + "\\TypeLib", nullptr, libid);
      if (rc == ERROR_SUCCESS)
        rc = WriteText(key + "\\TypeLib", "Version", VersionText(d->majorVersion, d->minorVersion));
    }
    return rc == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID, SYSKIND) {
  try {
    const std::string libid = GuidToString(libID);
    const std::string version = LibraryKey(libID) + "\\" + VersionText(wVerMajor, wVerMinor);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, version.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return TYPE_E_LIBNOTREGISTERED;
    RegCloseKey(key);
    // The interfaces are those of the loaded module's description; an Interface key of
    // another library is left alone.
    if (const TypeLibDescription* d = FindByLibid(libID, wVerMajor, wVerMinor)) {
      for (const TypeLibInterface& i : d->interfaces) {
        const std::string key = InterfaceKey(*i.iid);
        if (::strcasecmp(ReadText(key + "\\TypeLib", nullptr).c_str(), libid.c_str()) != 0) continue;
        const LONG rc = DeleteTree(key);
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return TYPE_E_REGISTRYACCESS;
      }
      RegPruneEmptyKeys(HKEY_CLASSES_ROOT, "Interface");
    }
    const LONG rc = DeleteTree(version);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return TYPE_E_REGISTRYACCESS;
    RegPruneEmptyKeys(HKEY_CLASSES_ROOT, LibraryKey(libID).c_str());
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
