/*
 * Registers or removes a filter module by calling the module's own entry point, and prints the
 * filters the mapper knows. For registration the path is checked and resolved, the module is
 * loaded and tested for its entry points, the classes root is remapped if asked, and only then
 * does the entry run, so a module that fails a check leaves the registry as it was. Listing first
 * gathers the mapper's entries by CLSID and prints afterwards. Both commands report failure by
 * throwing, so their only return value is 0.
 */
#include "ServerCommands.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "HostError.h"
#include "ModuleLoader.h"
#include "diagnostics/ResultCodeNames.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Guid.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/TextConversion.h"
#include "platform/dshow/FilterMapper.h"
#include "platform/win32/Registry.h"
#include "platform/win32/UserInterface.h"

namespace {

using EntryFn = HRESULT (*)();

// The module's real path, once the runtime would load it: a module others can change is
// neither registered nor asked to register itself.
std::string RealFile(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file passes here and realpath below gives
  // the name of the file it leads to. A folder or a device is refused.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) ProcessingError(path, "is not a file");
  char reason[PATH_MAX + 256];
  if (FAILED(CoCheckModuleFile(path.c_str(), reason, sizeof reason))) ProcessingError("module", reason);
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) ProcessingError(path, "cannot be resolved");
  std::string result = real;
  std::free(real);
  return result;
}

// The module's registration entry, after checking that it is a filter module: one with all
// four entry points. The module stays loaded: its objects may outlive the call.
EntryFn EntryPoint(const std::string& module, const char* name) {
  // RTLD_NOW resolves the module's undefined functions here, so a missing dependency is reported
  // as a load error and does not end the process in the middle of registering.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    ProcessingError(module, std::string("cannot be loaded: ") + (why ? why : "unknown reason"));
  }
  for (const char* entry : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"}) {
    if (!::dlsym(handle, entry)) ProcessingError(module, std::string("is not a filter module (no ") + entry + ")");
  }
  // The name must be one of the four just looked up. The caller calls the result without a null
  // test and relies on that loop.
  return reinterpret_cast<EntryFn>(::dlsym(handle, name));
}

// HKEY_CLASSES_ROOT mapped to the machine-wide classes for the rest of the process.
void UseMachineClasses() {
  HKEY classes = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes", 0, KEY_ALL_ACCESS, &classes);
  // Only a key that does not exist is created. Other errors, such as access denied, go straight to
  // the message below.
  if (rc == ERROR_FILE_NOT_FOUND)
    rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                         nullptr, &classes, nullptr);
  if (rc != ERROR_SUCCESS)
    ProcessingError("machine classes (HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes)",
                    "cannot be written: " + ResultText(HRESULT_FROM_WIN32(rc)));
  RegOverridePredefKey(HKEY_CLASSES_ROOT, classes);
  RegCloseKey(classes);
}

// Reads one string value, or the key's default value when name is null. A missing key, a missing
// value, another type and a text too long for the buffer all give an empty string, so callers
// treat empty as not registered.
std::string Text(HKEY root, const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char text[PATH_MAX + 1] = {};
  // One byte is held back so that the zeroed buffer stays terminated even when the stored text has
  // no terminator. Where it has one, strnlen keeps it out of the result.
  DWORD size = sizeof text - 1, type = 0;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(text, strnlen(text, size)) : std::string();
}

std::string CategoryName(REFCLSID category) {
  const std::string name =
      Text(HKEY_CLASSES_ROOT,
           "CLSID\\" + GuidToString(CLSID_ActiveMovieCategories) + "\\Instance\\" + GuidToString(category),
           "FriendlyName");
  if (!name.empty()) return name;
  return category == CLSID_LegacyAmFilterCategory ? "default filter category" : "unnamed category";
}

// Gives "major/minor" for one media type. Video with a null or GUID_NULL subtype becomes
// "video/any", another major type shows as its GUID, and a null major type as "?".
std::string TypeName(const CLSID* major, const CLSID* minor) {
  std::string text = !major ? "?" : *major == MEDIATYPE_Video ? "video" : GuidToString(*major);
  text += "/";
  text += !minor || *minor == GUID_NULL ? "any" : GuidToString(*minor);
  return text;
}

// Messages the module shows while registering, kept so that the command still answers with
// its one line; they are written after it as notes when the command succeeds.
class CCollectingHost final : public IUserInterfaceHost {
 public:
  // m_vMessages is declared before m_pPrevious, so the vector already exists when this initializer
  // installs the object as host. Keep that order, or a message could reach a vector not yet built.
  CCollectingHost() : m_pPrevious(SetUserInterfaceHost(this)) {}
  ~CCollectingHost() { SetUserInterfaceHost(m_pPrevious); }
  int MessageBox(HWND, const char* text, const char*, UINT type) override {
    m_vMessages.emplace_back(text);
    // Nobody is asked, so a question gets the answer that declines: No for a yes/no box, Cancel
    // for the other kinds with a choice. A plain OK box gets OK.
    return (type & MB_TYPEMASK) == MB_OK ? IDOK : (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDCANCEL;
  }
  std::vector<std::string> m_vMessages;

 private:
  IUserInterfaceHost* m_pPrevious;
};

// What is gathered for one CLSID over its mapper entries: the first name that is not empty, the
// highest merit, one line for each category entry, and the pins of one entry.
struct Listed {
  std::string name;
  DWORD merit = 0;
  std::vector<std::string> categories;
  std::vector<std::string> pins;
};

}  // namespace

int CommandRegister(const std::vector<std::string>& arguments, bool unregister) {
  const char* command = unregister ? "unregister" : "register";
  bool machine = false;
  std::string module;
  for (const std::string& a : arguments) {
    if (a == "--machine") {
      machine = true;
    } else if (!a.empty() && a[0] == '-') {
      UsageError(std::string(command) + " " + a, "unknown option (expected --machine)");
    } else if (module.empty()) {
      module = a;
    } else {
      UsageError(command, "takes at most one MODULE");
    }
  }
  if (module.empty()) module = DeinterlaceModule::DefaultPath();
  const std::string real = RealFile(module);
  const EntryFn entry = EntryPoint(real, unregister ? "DllUnregisterServer" : "DllRegisterServer");
  // The mapping must be in place before the entry runs, since the module writes through
  // HKEY_CLASSES_ROOT and takes no argument that says where to register.
  if (machine) UseMachineClasses();
  CCollectingHost messages;
  const HRESULT hr = entry();
  // The classes key made for the mapping goes again when nothing is left in it.
  if (machine) RegPruneEmptyKeys(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes");
  const char* where = machine ? "the machine-wide classes" : "the per-user classes";
  // Tested only after the pruning above, so a failed registration also leaves no empty classes
  // key. The throw destroys messages, which puts the previous host back, and the collected notes
  // are not printed.
  if (FAILED(hr)) ProcessingError(std::string(command) + " " + real, "failed: " + ResultText(hr));
  std::printf("%s %s %s\n", unregister ? "unregistered" : "registered", real.c_str(),
              unregister ? (std::string("from ") + where).c_str() : (std::string("in ") + where).c_str());
  for (const std::string& m : messages.m_vMessages) std::fprintf(stderr, "deinterlace: note: %s\n", m.c_str());
  return 0;
}

int CommandListFilters() {
  ComPtr<IFilterMapper2> mapper;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(mapper.GetAddressOf()));
  ComPtr<IEnumRegFilterEntries> entries;
  if (SUCCEEDED(hr)) hr = mapper->EnumMatchingFilters(entries.GetAddressOf(), 0);
  if (FAILED(hr)) ProcessingError("filter mapper", "cannot list the filters: " + ResultText(hr));
  // One filter may be in several categories; its pins are those of its first entry that has any.
  std::map<std::string, Listed> filters;
  // The map sorts by CLSID text, so this list keeps the order in which the mapper first gave each
  // filter, and the output follows it.
  std::vector<std::string> order;
  REGFILTERENTRY* e = nullptr;
  // The loop ends on any result but S_OK. The end of the list is a success code and a broken
  // enumeration a failure code, which the test after the loop tells apart before anything is
  // printed.
  while ((hr = entries->Next(&e)) == S_OK) {
    const std::string clsid = GuidToString(e->clsid);
    auto [it, added] = filters.try_emplace(clsid);
    Listed& f = it->second;
    if (added) order.push_back(clsid);
    if (f.name.empty()) f.name = Utf8FromWide(e->name);
    f.merit = std::max(f.merit, e->filter.dwMerit);
    f.categories.push_back(GuidToString(e->category) + " " + CategoryName(e->category));
    if (f.pins.empty()) {
      for (ULONG p = 0; p < e->filter.cPins; ++p) {
        const REGFILTERPINS& pin = e->filter.rgPins[p];
        std::string line = Utf8FromWide(pin.strName) + (pin.bOutput ? " (output)" : " (input)");
        for (UINT t = 0; t < pin.nMediaTypes; ++t)
          line += (t ? ", " : ": ") + TypeName(pin.lpMediaType[t].clsMajorType, pin.lpMediaType[t].clsMinorType);
        f.pins.push_back(line);
      }
    }
    // Name, pins and media types are reached through e, so they have been copied into strings by
    // now and nothing of the entry may be used below.
    CoTaskMemFree(e);
  }
  if (FAILED(hr)) ProcessingError("filter mapper", "cannot list the filters: " + ResultText(hr));
  if (order.empty()) std::printf("no filters registered\n");
  for (const std::string& clsid : order) {
    const Listed& f = filters[clsid];
    std::printf("%s\n", f.name.c_str());
    std::printf("  clsid:     %s\n", clsid.c_str());
    std::printf("  merit:     0x%08X\n", static_cast<unsigned>(f.merit));
    for (const std::string& c : f.categories) std::printf("  category:  %s\n", c.c_str());
    for (const std::string& p : f.pins) std::printf("  pin:       %s\n", p.c_str());
    const std::string server = Text(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\InprocServer32", nullptr);
    std::printf("  module:    %s\n", server.empty() ? "(none registered)" : server.c_str());
  }
  return 0;
}
