// Activation of registered classes: the InprocServer32 path is outside input, so only an
// absolute path to an existing regular file is ever loaded, and each failure has its code.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "filter/DeinterlaceIds.h"
#include "platform/TempFolder.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Guid.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/Registry.h"

namespace fs = std::filesystem;

namespace {

constexpr CLSID kClsidTest = {0x6A1D2E30, 0x44B2, 0x4C1E, {0x90, 0x11, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70}};
// Expected wherever the registered path is turned down before any load is tried. A file that is
// there but is no usable module gives CO_E_ERRORINDLL instead.
constexpr HRESULT kModNotFound = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);

std::string ClassKey(REFCLSID clsid) { return "CLSID\\" + GuidToString(clsid); }

// Registers clsid with an InprocServer32 default value (absent: no InprocServer32 key).
void Register(REFCLSID clsid, const std::string* server, DWORD type = REG_SZ) {
  HKEY key = nullptr;
  // With a null server only the class key itself is created, so the class exists but names no
  // module.
  const std::string path = ClassKey(clsid) + (server ? "\\InprocServer32" : "");
  // ASSERT_EQ returns from the enclosing function on failure, which is why this helper returns
  // void.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (server) {
    // The null name selects the key's default value. The size counts the terminating null, as
    // REG_SZ data does.
    ASSERT_EQ(RegSetValueExA(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(server->c_str()),
                             static_cast<DWORD>(server->size() + 1)),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

// The subkey goes first because RegDeleteKeyA does not delete a key that still has subkeys.
// Results are ignored: some cases never created one or both keys.
void Unregister(REFCLSID clsid) {
  RegDeleteKeyA(HKEY_CLASSES_ROOT, (ClassKey(clsid) + "\\InprocServer32").c_str());
  RegDeleteKeyA(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str());
}

bool IsLoaded(const std::string& path) {
  // RTLD_NOLOAD gives a handle only if the module is already in the process, so asking never loads
  // it. A handle adds a reference, which dlclose must drop or the module would stay loaded.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  ::dlclose(handle);
  return true;
}

HRESULT Create(REFCLSID clsid, IUnknown** out) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(out));
}

TEST(Activation, HostileServerEntriesGiveTheirCodesAndLoadNothingByName) {
  CTempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string planted = folder / "TMVDeitr2.so";
  // The copy sits in what becomes the working directory, under the name the relative cases
  // register. Being a separate file from REFUSING_MODULE, it is not counted as loaded when the
  // last case loads that one.
  fs::copy_file(REFUSING_MODULE, planted);
  const std::string notAModule = folder / "notes.so";
  std::ofstream(notAModule) << "not a module\n";
  char previous[PATH_MAX];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(folder.Path().c_str()), 0);

  // The table below keeps pointers to these strings, so they must outlive it.
  const std::string kEmpty, kRelative = "TMVDeitr2.so", kDotted = "./TMVDeitr2.so", kMissing = folder / "gone.so",
                            kDirectory = folder.Path(), kNoEntry = RUNTIME_PROBE_MODULE, kRefusing = REFUSING_MODULE;
  const struct {
    const char* what;
    const std::string* server;  // null: a class key without InprocServer32
    bool registered;
    // The "not text" case registers the same path as "no DllGetClassObject", but as REG_BINARY. It
    // expects kModNotFound rather than CO_E_ERRORINDLL, so the type alone must rule the path out.
    DWORD type;
    HRESULT expected;
  } cases[] = {
      {"no class key", nullptr, false, REG_SZ, REGDB_E_CLASSNOTREG},
      {"no InprocServer32", nullptr, true, REG_SZ, REGDB_E_CLASSNOTREG},
      {"empty value", &kEmpty, true, REG_SZ, kModNotFound},
      {"bare name", &kRelative, true, REG_SZ, kModNotFound},
      {"relative path", &kDotted, true, REG_SZ, kModNotFound},
      {"not text", &kNoEntry, true, REG_BINARY, kModNotFound},
      {"missing file", &kMissing, true, REG_SZ, kModNotFound},
      {"a directory", &kDirectory, true, REG_SZ, kModNotFound},
      {"not a module", &notAModule, true, REG_SZ, CO_E_ERRORINDLL},
      {"no DllGetClassObject", &kNoEntry, true, REG_SZ, CO_E_ERRORINDLL},
      {"the module refuses the class", &kRefusing, true, REG_SZ, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.registered) Register(kClsidTest, c.server, c.type);
    // Starts as a non-null dummy, so the null check below proves that the failing call cleared the
    // pointer.
    IUnknown* object = reinterpret_cast<IUnknown*>(uintptr_t{0x1});
    EXPECT_EQ(Create(kClsidTest, &object), c.expected);
    EXPECT_EQ(object, nullptr);
    ComPtr<IUnknown> factory;
    EXPECT_EQ(CoGetClassObject(kClsidTest, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown,
                               reinterpret_cast<void**>(factory.GetAddressOf())),
              c.expected);
    // Each case must start without the keys of the one before: "no InprocServer32" would otherwise
    // find a leftover path.
    Unregister(kClsidTest);
  }
  EXPECT_FALSE(IsLoaded(planted)) << "a module was loaded from the working directory";
  EXPECT_FALSE(IsLoaded(notAModule));
  // The working directory belongs to the whole process, so it is put back for later tests.
  ASSERT_EQ(::chdir(previous), 0);
}

TEST(Activation, TheModuleIsLoadedThroughALinkUnloadedWhenUnusedAndLoadedAgain) {
  CTempFolder folder;
  const std::string link = folder / "linked-filter.so";
  fs::create_symlink(FILTER_MODULE, link);
  Register(CLSID_TMVDeinterlace, &link);
  // The later checks mean something only if no earlier test left the module loaded.
  ASSERT_FALSE(IsLoaded(FILTER_MODULE));

  // The second round activates the class again after the first has unloaded its module.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ComPtr<ITMAVBase> filter;
    ASSERT_EQ(CoCreateInstance(CLSID_TMVDeinterlace, nullptr, CLSCTX_INPROC_SERVER, IID_ITMAVBase,
                               reinterpret_cast<void**>(filter.GetAddressOf())),
              S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(filter->GetDisplayName(&name), S_OK);
    EXPECT_EQ(Utf8FromBstr(name), "TEVO Video Deinterlace Filter (2.0)");
    SysFreeString(name);
    EXPECT_TRUE(IsLoaded(FILTER_MODULE));
    // A zero delay waives the waiting time, so only the live filter keeps the module loaded here.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(IsLoaded(FILTER_MODULE)) << "unloaded under a live filter";
    filter.Reset();
    // With the default delay an unused module stays a while: a thread may still be
    // returning from its last release.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(FILTER_MODULE)) << "unloaded before its delay";
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_FALSE(IsLoaded(FILTER_MODULE));
  }
  Unregister(CLSID_TMVDeinterlace);
}

TEST(Activation, ConcurrentActivationAndFreeingNeverUnloadAModuleInUse) {
  const std::string path = FILTER_MODULE;
  Register(CLSID_TMVDeinterlace, &path);
  std::atomic<bool> stop{false};
  // Each filter's last release may still be returning through the module's code when the
  // freeing thread asks the module: the unload delay keeps it loaded through that.
  std::thread freer([&] {
    while (!stop.load()) CoFreeUnusedLibraries();
  });
  // Each pass creates and releases a filter, so the module keeps turning unused while the other
  // thread is freeing.
  for (int i = 0; i < 200; ++i) {
    ComPtr<ITMAVBase> filter;
    ASSERT_EQ(CoCreateInstance(CLSID_TMVDeinterlace, nullptr, CLSCTX_INPROC_SERVER, IID_ITMAVBase,
                               reinterpret_cast<void**>(filter.GetAddressOf())),
              S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(filter->GetDisplayName(&name), S_OK);
    SysFreeString(name);
  }
  stop = true;
  // Only after the join is no other thread activating or freeing, so the zero delay below can
  // unload at once.
  freer.join();
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_FALSE(IsLoaded(FILTER_MODULE));
  Unregister(CLSID_TMVDeinterlace);
}

TEST(Activation, InitialisationIsCountedPerThread) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // S_FALSE is still a success and needs its own CoUninitialize. The refused mode change below
  // adds nothing to the count, hence two calls at the end, not three.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  std::thread([] {
    // A new thread starts with no mode, so the one just refused to the outer thread succeeds here.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
  }).join();
  CoUninitialize();
  CoUninitialize();
  // S_OK for the other mode shows the count reached zero: a remaining initialisation would give
  // RPC_E_CHANGED_MODE.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  CoUninitialize();
}

}  // namespace
