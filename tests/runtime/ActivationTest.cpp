// Activation of registered classes and of module files: the InprocServer32 path is outside
// input, so only an absolute path to an existing regular file that no one but its owner and
// root can change is ever loaded, and each failure has its code.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <future>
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

// Puts a class entry in the registry, activates the class through the runtime and compares the
// returned code and the loader's state with what the case expects. Register, an activation call
// and Unregister follow one another, while IsLoaded asks the dynamic loader whether a file's
// module is resident. The path checks are also reached directly, through CoCheckModuleFile and
// CoGetClassObjectFromFile, which need no registry entry. Registry, working directory and loaded
// modules are shared by the whole process, so the tests put back what they change there, and those
// that load the filter unload it again before they end.
constexpr CLSID kClsidTest = {0x6A1D2E30, 0x44B2, 0x4C1E, {0x90, 0x11, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70}};
// The Win32 error 126 wrapped as an HRESULT, 0x8007007E. The cases expect it when the path itself
// is unusable, before any module could answer.
constexpr HRESULT kModNotFound = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);

// Relative to HKEY_CLASSES_ROOT. Register and Unregister both build on it, so they name the same
// key.
std::string ClassKey(REFCLSID clsid) { return "CLSID\\" + GuidToString(clsid); }

// Registers clsid with an InprocServer32 default value (absent: no InprocServer32 key).
void Register(REFCLSID clsid, const std::string* server, DWORD type = REG_SZ) {
  HKEY key = nullptr;
  // Creating the deeper key also creates the class key above it, so one call serves both forms.
  const std::string path = ClassKey(clsid) + (server ? "\\InprocServer32" : "");
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (server) {
    // The size counts the terminating null, so an empty value is stored as one byte, not as no
    // data. The type is the caller's, which lets a case store a good path as REG_BINARY.
    ASSERT_EQ(RegSetValueExA(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(server->c_str()),
                             static_cast<DWORD>(server->size() + 1)),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

// The subkey goes first, because RegDeleteKeyA does not delete a key that still has subkeys. The
// results are ignored: a case may have registered no InprocServer32 key, or nothing at all.
void Unregister(REFCLSID clsid) {
  RegDeleteKeyA(HKEY_CLASSES_ROOT, (ClassKey(clsid) + "\\InprocServer32").c_str());
  RegDeleteKeyA(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str());
}

bool IsLoaded(const std::string& path) {
  // RTLD_NOLOAD yields a handle only if the module is already resident, so asking does not load
  // it. A handle obtained this way adds a reference, which the dlclose below gives back; without
  // that the question itself would keep the module loaded.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  ::dlclose(handle);
  return true;
}

// Asks for IUnknown, which every COM object has, so a failure code comes from the activation and
// not from a missing interface.
HRESULT Create(REFCLSID clsid, IUnknown** out) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(out));
}

TEST(Activation, HostileServerEntriesGiveTheirCodesAndLoadNothingByName) {
  CTempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string planted = folder / "TMVDeitr2.so";
  // A copy has its own file identity. The last case loads REFUSING_MODULE itself, and that must
  // not make the planted file look loaded.
  fs::copy_file(REFUSING_MODULE, planted);
  const std::string notAModule = folder / "notes.so";
  std::ofstream(notAModule) << "not a module\n";
  char previous[PATH_MAX];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  // From here the bare and the dotted name both lead to a real module, so a lookup through the
  // working directory would show up as a different code or as a loaded file.
  ASSERT_EQ(::chdir(folder.Path().c_str()), 0);

  // kNoEntry serves two cases: stored as REG_BINARY it is refused for its type although the path
  // is good, and stored as REG_SZ it is loaded and fails for lack of the export.
  const std::string kEmpty, kRelative = "TMVDeitr2.so", kDotted = "./TMVDeitr2.so", kMissing = folder / "gone.so",
                            kDirectory = folder.Path(), kNoEntry = RUNTIME_PROBE_MODULE, kRefusing = REFUSING_MODULE;
  // The codes tell the stages apart: no usable registration gives REGDB_E_CLASSNOTREG, an unusable
  // path kModNotFound, a file that cannot serve as a module CO_E_ERRORINDLL, and a working
  // module's own refusal is passed on unchanged.
  const struct {
    const char* what;
    const std::string* server;  // null: a class key without InprocServer32
    bool registered;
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
    // A non-null start value shows that a failing call clears the pointer; starting from null, the
    // check below would pass even if the call never wrote to it.
    IUnknown* object = reinterpret_cast<IUnknown*>(uintptr_t{0x1});
    EXPECT_EQ(Create(kClsidTest, &object), c.expected);
    EXPECT_EQ(object, nullptr);
    ComPtr<IUnknown> factory;
    // The second way in must give the same code as CoCreateInstance for the same entry.
    EXPECT_EQ(CoGetClassObject(kClsidTest, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown,
                               reinterpret_cast<void**>(factory.GetAddressOf())),
              c.expected);
    Unregister(kClsidTest);
  }
  EXPECT_FALSE(IsLoaded(planted)) << "a module was loaded from the working directory";
  EXPECT_FALSE(IsLoaded(notAModule));
  ASSERT_EQ(::chdir(previous), 0);
}

TEST(Activation, TheModuleIsLoadedThroughALinkUnloadedWhenUnusedAndLoadedAgain) {
  CTempFolder folder;
  const std::string link = folder / "linked-filter.so";
  fs::create_symlink(FILTER_MODULE, link);
  Register(CLSID_TMVDeinterlace, &link);
  // Precondition for the rest: if the module were already resident, the later checks would say
  // nothing about this activation. The question goes to the target file, while the registry holds
  // the link.
  ASSERT_FALSE(IsLoaded(FILTER_MODULE));

  // The second round shows that an unloaded module can be loaded again from the same registration.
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
    // A zero delay takes the waiting time out of the question, so what keeps the module here is
    // the live filter.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(IsLoaded(FILTER_MODULE)) << "unloaded under a live filter";
    filter.Reset();
    // With the default delay an unused module stays a while: a thread may still be
    // returning from its last release.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(FILTER_MODULE)) << "unloaded before its delay";
    // With the filter gone and no delay to wait for, the same call now unloads it.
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
  // Every pass releases its filter at the end of the loop body, so the module falls out of use
  // again and again while the other thread keeps asking to free it.
  for (int i = 0; i < 200; ++i) {
    ComPtr<ITMAVBase> filter;
    ASSERT_EQ(CoCreateInstance(CLSID_TMVDeinterlace, nullptr, CLSCTX_INPROC_SERVER, IID_ITMAVBase,
                               reinterpret_cast<void**>(filter.GetAddressOf())),
              S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(filter->GetDisplayName(&name), S_OK);
    SysFreeString(name);
  }
  // The flag must be set before the join, since the freeing thread loops until it sees it. With
  // that thread finished, the zero-delay call below cannot race with an activation.
  stop = true;
  freer.join();
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_FALSE(IsLoaded(FILTER_MODULE));
  Unregister(CLSID_TMVDeinterlace);
}

// A repeated call with the same model returns S_FALSE but still counts; the refused change of
// model does not. Two CoUninitialize calls therefore balance the three calls at the top, and the
// thread can then choose the other model.
TEST(Activation, InitialisationIsCountedPerThread) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
  // The new thread has no model yet, so the one just refused to its parent is accepted here.
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
  }).join();
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  CoUninitialize();
}

// The module paths the runtime refuses, each with its line, and the one it loads. The
// fixture's folder is made by mkdtemp under /tmp: root-owned and sticky, so accepted above
// it, as the runtime accepts it (no one can replace another's entry there).
TEST(Activation, ModuleFilesOthersCanChangeOrThatAreNotFilesAreRefusedWithTheirLine) {
  CTempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const fs::path root = folder.Path();
  // Modes are set explicitly after the copy, so the umask has no part in them, and the folder's
  // mode comes last, when nothing more has to be created in it.
  auto plant = [&](const fs::path& dir, fs::perms dirMode, fs::perms fileMode) {
    fs::create_directories(dir);
    const fs::path file = dir / "TMVDeitr2.so";
    fs::copy_file(REFUSING_MODULE, file);
    fs::permissions(file, fileMode);
    fs::permissions(dir, dirMode);
    return file.string();
  };
  constexpr fs::perms k755 = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
  // The base for the modes in the expected lines: 0644 with others_write is 0646, with group_write
  // 0664.
  constexpr fs::perms k644 =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  const std::string good = plant(root / "good", k755, k644);
  const std::string openFile = plant(root / "open-file", k755, k644 | fs::perms::others_write);
  const std::string groupFile = plant(root / "group-file", k755, k644 | fs::perms::group_write);
  const std::string openFolder = plant(root / "open-folder", fs::perms::all, k644);
  // File and inner folder are both closed to others; the folder above them is opened next, so a
  // refusal must come from checking further up the path.
  const std::string openParent = plant(root / "open-parent" / "inner", k755, k644);
  fs::permissions(root / "open-parent", fs::perms::all);
  // A world-writable sticky folder passes only when root owns it, as /tmp.
  const std::string openSticky = plant(root / "sticky", fs::perms::all | fs::perms::sticky_bit, k644);
  // The planted folders belong to the user running the test, so the sticky one is root-owned, and
  // accepted, just when this is true.
  const bool asRoot = ::geteuid() == 0;
  const std::string otherFile = plant(root / "other-file", k755, k644);
  const std::string otherFolder = plant(root / "other-folder", k755, k644);
  if (asRoot) {
    // One case changes the owner of the file alone, the next that of the folder alone, so each
    // check is met separately.
    ASSERT_EQ(::chown(otherFile.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((root / "other-folder").c_str(), 65534, 65534), 0);
  }
  const std::string fifo = root / "fifo.so";
  // Mode 0600 is closed to others, so the refusal comes from the file type and not from the
  // permissions.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string linkToOpen = root / "link.so";
  // The link lies in an acceptable folder; what is wrong is the folder it leads to.
  fs::create_symlink(openFolder, linkToOpen);
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The /proc/self/cwd paths, and the descriptor opened next, reach the acceptable file, so these
  // cases are refused for the form of the path alone.
  ASSERT_EQ(::chdir((root / "good").c_str()), 0);
  const int fd = ::open(good.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);

  const struct {
    const char* what;
    std::string path;
    HRESULT expected;
    // Empty for a path that passes the check. The module is then loaded and refuses the class, so
    // the check gives S_OK while the activation gives CLASS_E_CLASSNOTAVAILABLE.
    std::string line;  // in the runtime's reason
    bool needsRoot = false;
  } cases[] = {
      {"a file no one else can change", good, CLASS_E_CLASSNOTAVAILABLE, ""},
      {"world-writable file", openFile, E_ACCESSDENIED, "module file " + openFile + " has mode 0646"},
      {"group-writable file", groupFile, E_ACCESSDENIED, "module file " + groupFile + " has mode 0664"},
      {"world-writable folder", openFolder, E_ACCESSDENIED,
       "folder " + (root / "open-folder").string() + " has mode 0777"},
      {"world-writable parent", openParent, E_ACCESSDENIED,
       "folder " + (root / "open-parent").string() + " has mode 0777"},
      {"world-writable sticky folder", openSticky, asRoot ? CLASS_E_CLASSNOTAVAILABLE : E_ACCESSDENIED,
       asRoot ? "" : "has mode 1777"},
      {"a link into a world-writable folder", linkToOpen, E_ACCESSDENIED, "has mode 0777"},
      {"file of another user", otherFile, E_ACCESSDENIED, "is owned by user 65534", true},
      {"folder of another user", otherFolder, E_ACCESSDENIED, "is owned by user 65534", true},
      {"through /proc/self/cwd", "/proc/self/cwd/TMVDeitr2.so", kModNotFound, "through /proc or /dev/fd"},
      {"through //proc/self/cwd", "//proc/self/cwd/TMVDeitr2.so", kModNotFound, "through /proc or /dev/fd"},
      {"through a dotted /proc", (root / "..").string() + "/../proc/self/cwd/TMVDeitr2.so", kModNotFound,
       "through /proc or /dev/fd"},
      {"through /dev/fd", "/dev/fd/" + std::to_string(fd), kModNotFound, "through /proc or /dev/fd"},
      {"a FIFO", fifo, kModNotFound, "is not a regular file (a FIFO)"},
      {"missing", (root / "gone.so").string(), kModNotFound, "does not exist"},
      {"relative", "TMVDeitr2.so", kModNotFound, "is not an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !asRoot) continue;  // only root can give a file to another user
    // Room for a path of full length and the wording around it.
    char reason[PATH_MAX + 256];
    EXPECT_EQ(CoCheckModuleFile(c.path.c_str(), reason, sizeof reason), c.line.empty() ? S_OK : c.expected);
    if (!c.line.empty()) EXPECT_NE(std::string(reason).find(c.line), std::string::npos) << reason;
    // A FIFO would block dlopen: the call runs aside, and a writer opened after a bound
    // releases it so that the failure is reported, not hung.
    auto call = std::async(std::launch::async, [&] {
      ComPtr<IUnknown> object;
      return CoGetClassObjectFromFile(c.path.c_str(), kClsidTest, IID_IUnknown,
                                      reinterpret_cast<void**>(object.GetAddressOf()));
    });
    if (call.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the activation blocked on " << c.path;
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
    // Waits for the call to end, so the references the lambda holds to this pass's variables stay
    // valid.
    EXPECT_EQ(call.get(), c.expected);
  }
  // The sticky folder's file is left out because it is accepted, and so loaded, when the test runs
  // as root.
  for (const std::string& refused : {openFile, groupFile, openFolder, openParent, otherFile, otherFolder})
    if (asRoot || (refused != otherFile && refused != otherFolder)) EXPECT_FALSE(IsLoaded(refused)) << refused;
  ::close(fd);
  ASSERT_EQ(::chdir(cwd), 0);
  CoFreeUnusedLibrariesEx(0, 0);
}

}  // namespace
