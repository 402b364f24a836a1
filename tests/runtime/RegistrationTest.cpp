// The module's registration through its exports: what it writes to every hive, that doing it
// twice changes nothing, and that unregistration gives back the hives as they were.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "RegistryTestDir.h"
#include "filter/ModuleIds.h"
#include "platform/TempFolder.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Guid.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/TextConversion.h"
#include "platform/dshow/FilterMapper.h"
#include "platform/win32/Registry.h"

namespace fs = std::filesystem;

namespace {

using EntryFn = HRESULT (*)();

// Every key below root with its values, in the registry's order.
void DumpKey(HKEY root, const std::string& path, std::string* out) {
  HKEY key = nullptr;
  // An empty path means the root itself, opened with a null subkey. A key that cannot be opened
  // adds nothing to the dump, not even its heading.
  if (RegOpenKeyExA(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  *out += "[" + path + "]\n";
  for (DWORD i = 0;; ++i) {
    char name[512];
    BYTE data[4096];
    // Both sizes are in-out: the call replaces them with the lengths found, so they are set anew
    // for every value. The data goes into the dump by its size, terminator included: a REG_SZ
    // value Enabled holding 1 becomes "Enabled=1:1" and a null byte, the first 1 being the type.
    DWORD nameSize = sizeof name, size = sizeof data, type = 0;
    if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    *out += std::string(name, nameSize) + "=" + std::to_string(type) + ":" +
            std::string(reinterpret_cast<char*>(data), size) + "\n";
  }
  // Names are collected and the key closed before descending, so the recursion holds no key open
  // at any depth.
  std::vector<std::string> subkeys;
  for (DWORD i = 0;; ++i) {
    char name[512];
    DWORD size = sizeof name;
    if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.emplace_back(name, size);
  }
  RegCloseKey(key);
  // Directly below the root the name stands alone, without a leading backslash: "CLSID" first,
  // then "CLSID\\" and the next name.
  for (const std::string& s : subkeys) DumpKey(root, path.empty() ? s : path + "\\" + s, out);
}

// A snapshot for comparing states: two equal strings mean the same keys, values, types and data in
// the three roots, in the same order.
std::string DumpAll() {
  std::string out;
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    out += "== root\n";
    DumpKey(root, "", &out);
  }
  return out;
}

// A null name reads the key's default value. The two markers let a test tell a missing key from a
// value that is missing or is not REG_SZ.
std::string Text(HKEY root, const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  char text[4096] = {};
  // One byte less than the zeroed buffer is offered, so the text ends in a null even if the stored
  // data does not.
  DWORD size = sizeof text - 1, type = 0;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(text) : "<no value>";
}

// Creates missing keys along the path, so a nested settings key needs one call. The stored size
// includes the terminating null.
void SetText(HKEY root, const std::string& path, const char* name, const std::string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

std::string RealPath(const char* path) {
  // With a null buffer realpath allocates the result, which has to be freed here. On failure it
  // returns null, which free accepts, and the function gives an empty string.
  char* real = ::realpath(path, nullptr);
  std::string result = real ? real : "";
  std::free(real);
  return result;
}

struct MappedFilter {
  CLSID category;
  std::string name;
  DWORD merit;
  std::vector<std::string> pins;  // "name:output:major"
};

// The mapper's entries of one filter class.
std::vector<MappedFilter> MapperEntries(REFCLSID clsid) {
  std::vector<MappedFilter> found;
  ComPtr<IFilterMapper2> mapper;
  // A non-fatal check, because ASSERT_EQ cannot be used in a function that returns a value; the
  // test for null below ends the search instead.
  EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                             reinterpret_cast<void**>(mapper.GetAddressOf())),
            S_OK);
  if (!mapper) return found;
  ComPtr<IEnumRegFilterEntries> entries;
  EXPECT_EQ(mapper->EnumMatchingFilters(entries.GetAddressOf(), 0), S_OK);
  REGFILTERENTRY* entry = nullptr;
  while (entries && entries->Next(&entry) == S_OK) {
    if (entry->clsid == clsid) {
      MappedFilter f{entry->category, Utf8FromWide(entry->name), entry->filter.dwMerit, {}};
      for (ULONG p = 0; p < entry->filter.cPins; ++p) {
        const REGFILTERPINS& pin = entry->filter.rgPins[p];
        // The text is the pin's name and direction, then one major/minor pair for each media type.
        // A pin "Input" with a single type gives "Input:in:" followed by the two GUIDs joined by a
        // slash.
        std::string text = Utf8FromWide(pin.strName) + ":" + (pin.bOutput ? "out" : "in");
        for (UINT t = 0; t < pin.nMediaTypes; ++t)
          text += ":" + GuidToString(*pin.lpMediaType[t].clsMajorType) + "/" +
                  GuidToString(*pin.lpMediaType[t].clsMinorType);
        f.pins.push_back(text);
      }
      found.push_back(f);
    }
    // Freed whether it matched or not. What a match needs was copied into strings above, so the
    // result does not point into the entry.
    CoTaskMemFree(entry);
  }
  return found;
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_folder.Path().empty());
    // The module is loaded through a link on purpose: registration has to write the real file's
    // path, and the test can tell the two apart.
    m_link = m_folder / "linked.so";
    fs::create_symlink(FILTER_MODULE, m_link);
    m_pModule = ::dlopen(m_link.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_pModule, nullptr) << ::dlerror();
    m_register = reinterpret_cast<EntryFn>(::dlsym(m_pModule, "DllRegisterServer"));
    m_unregister = reinterpret_cast<EntryFn>(::dlsym(m_pModule, "DllUnregisterServer"));
    ASSERT_TRUE(m_register && m_unregister);
  }
  void TearDown() override {
    if (m_pModule) ::dlclose(m_pModule);
  }
  CTempFolder m_folder;
  std::string m_link;
  void* m_pModule = nullptr;
  EntryFn m_register = nullptr;
  EntryFn m_unregister = nullptr;
};

TEST_F(Registration, WritesTheServersTheMapperEntriesAndTheLibraryAndTwiceIsOnce) {
  ASSERT_EQ(m_unregister(), S_OK);  // whatever another test of this program left
  // Taken after the unregistration above, so it is the state the last unregistration must lead
  // back to.
  const std::string before = DumpAll();
  ASSERT_EQ(m_register(), S_OK);
  const struct {
    const CLSID* clsid;
    const char* name;
  } classes[] = {
      {&CLSID_TMVDeinterlace, "TEVO Video Deinterlace Filter (2.0)"},
      {&CLSID_DeinterlaceProperties, "TEVO Video Deinterlace Property Page"},
      {&CLSID_AboutProperties, "About TEVO Deinterlace Page"},
      {&CLSID_DeinterlaceROIProperties, "TEVO Video Deinterlace ROI Page"},
      {&CLSID_DeinterlaceIOProperties, "TEVO Video Deinterlace IO Page"},
  };
  for (const auto& c : classes) {
    SCOPED_TRACE(c.name);
    const std::string key = "CLSID\\" + GuidToString(*c.clsid);
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, key, nullptr), c.name);
    // The module's real file, although it was loaded through a link.
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, key + "\\InprocServer32", nullptr), RealPath(FILTER_MODULE));
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel"), "Both");
    // The pages are COM classes but not filters, so the mapper must not list them.
    if (c.clsid != &CLSID_TMVDeinterlace) EXPECT_TRUE(MapperEntries(*c.clsid).empty());
  }

  const std::vector<MappedFilter> filters = MapperEntries(CLSID_TMVDeinterlace);
  // One registration appears twice, once in each category: with its pins in the legacy one,
  // without pins in the other.
  ASSERT_EQ(filters.size(), 2u);
  // The minor type is GUID_NULL, so the registered pins name video without a particular subtype.
  const std::string video = GuidToString(MEDIATYPE_Video) + "/" + GuidToString(GUID_NULL);
  EXPECT_EQ(filters[0].category, CLSID_LegacyAmFilterCategory);
  EXPECT_EQ(filters[0].name, "TEVO Video Deinterlace Filter (2.0)");
  EXPECT_EQ(filters[0].merit, 0x200000u);
  EXPECT_EQ(filters[0].pins, (std::vector<std::string>{"Input:in:" + video, "Output:out:" + video}));
  EXPECT_EQ(filters[1].category, CLSID_VXMMVideoProcessors);
  EXPECT_EQ(filters[1].merit, 0x200000u);
  EXPECT_TRUE(filters[1].pins.empty());
  const std::string category =
      "CLSID\\" + GuidToString(CLSID_ActiveMovieCategories) + "\\Instance\\" + GuidToString(CLSID_VXMMVideoProcessors);
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, category, "FriendlyName"), "VXMM Video Processors");

  const std::string library = "TypeLib\\" + GuidToString(LIBID_TMVDeinterlaceLib) + "\\1.0";
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, library, nullptr), "TEVO Video Deinterlace Filter (2.0) Library");
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, library + "\\0\\win32", nullptr), RealPath(FILTER_MODULE));
  std::vector<std::string> interfaces;
  {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Interface", 0, KEY_READ, &key), ERROR_SUCCESS);
    char name[256];
    // The size is reset in the loop's step as well, because each call replaces it with the length
    // of the name it found.
    for (DWORD i = 0, size = sizeof name;
         RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, size = sizeof name) {
      const std::string path = std::string("Interface\\") + name;
      // Holds for every key under Interface, so an interface of another library in the test's hive
      // would fail here.
      EXPECT_EQ(Text(HKEY_CLASSES_ROOT, path + "\\TypeLib", nullptr), GuidToString(LIBID_TMVDeinterlaceLib));
      interfaces.push_back(Text(HKEY_CLASSES_ROOT, path, nullptr));
    }
    RegCloseKey(key);
  }
  // Enumeration follows the interface identifiers, not the names, so the names are sorted before
  // the comparison.
  std::sort(interfaces.begin(), interfaces.end());
  EXPECT_EQ(interfaces, (std::vector<std::string>{"ITMMCommon", "ITMMCommon1", "ITMVDeinterlace", "ITMVDeinterlace1",
                                                  "ITMVDeinterlace2", "ITMVDeinterlaceMethod"}));

  const std::string once = DumpAll();
  // Without this, a registration that wrote nothing would pass both the repeat check and the
  // restore check below.
  EXPECT_NE(once, before);
  ASSERT_EQ(m_register(), S_OK);
  EXPECT_EQ(DumpAll(), once);
  ASSERT_EQ(m_unregister(), S_OK);
  EXPECT_EQ(DumpAll(), before);
}

TEST_F(Registration, UnregistrationRestoresSeededHivesAndRemovesOnlyTheFiltersSettings) {
  const std::string settings = "SOFTWARE\\Tevolar\\DShow\\Filters\\Deinterlace2";
  const CLSID other = {0x0D0E0F10, 0x1112, 0x1314, {0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C}};
  SetText(HKEY_CLASSES_ROOT, "CLSID\\" + GuidToString(other) + "\\InprocServer32", nullptr, "/usr/lib/other.so");
  SetText(HKEY_CURRENT_USER, "SOFTWARE\\Tevolar\\DShow\\Filters\\Other", "Kept", "yes");
  {
    ComPtr<IFilterMapper2> mapper;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               reinterpret_cast<void**>(mapper.GetAddressOf())),
              S_OK);
    // The category exists before the module registers, and with another filter in it, so
    // unregistration has to leave both in place.
    ASSERT_EQ(mapper->CreateCategory(CLSID_VXMMVideoProcessors, 0x200000, u"VXMM Video Processors"), S_OK);
    const REGFILTER2 record{1, 0x600000, 0, nullptr};
    ASSERT_EQ(mapper->RegisterFilter(other, u"Other filter", nullptr, &CLSID_VXMMVideoProcessors, nullptr, &record),
              S_OK);
  }
  // Taken before the filter's settings are written. Equality at the end therefore requires that
  // their key has been removed.
  const std::string before = DumpAll();
  SetText(HKEY_CURRENT_USER, settings, "Enabled", "1");
  // A key two levels further down: the settings can be removed only by deleting the whole tree,
  // not a single key.
  SetText(HKEY_CURRENT_USER, settings + "\\Segments\\0", "Mode", "2");

  ASSERT_EQ(m_register(), S_OK);
  ASSERT_EQ(m_unregister(), S_OK);
  EXPECT_EQ(DumpAll(), before);  // the settings key is gone, nothing else differs
  EXPECT_EQ(MapperEntries(other).size(), 1u);
  // Again, with nothing left to remove: still a success.
  ASSERT_EQ(m_unregister(), S_OK);
  EXPECT_EQ(DumpAll(), before);
}

TEST_F(Registration, AFailingMapperRemovalKeepsTheSettingsAndTheServers) {
  const std::string settings = "SOFTWARE\\Tevolar\\DShow\\Filters\\Deinterlace2";
  ASSERT_EQ(m_register(), S_OK);
  SetText(HKEY_CURRENT_USER, settings, "Enabled", "1");
  // An entry the mapper cannot remove: it has a key below it.
  const std::string entry =
      "CLSID\\" + GuidToString(CLSID_LegacyAmFilterCategory) + "\\Instance\\" + GuidToString(CLSID_TMVDeinterlace);
  // The registry does not delete a key that has subkeys, so this one blocks the removal of the
  // mapper entry above it.
  SetText(HKEY_CLASSES_ROOT, entry + "\\Pinned", nullptr, "x");

  EXPECT_EQ(m_unregister(), E_ACCESSDENIED);
  // The failed call must stop before the settings and the class keys, so that the same call can be
  // repeated in full once the obstacle is gone.
  EXPECT_EQ(Text(HKEY_CURRENT_USER, settings, "Enabled"), "1");
  EXPECT_EQ(Text(HKEY_CLASSES_ROOT, "CLSID\\" + GuidToString(CLSID_TMVDeinterlace), nullptr),
            "TEVO Video Deinterlace Filter (2.0)");
  // With the obstacle removed, the second attempt finishes the work and the settings go too.
  ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, (entry + "\\Pinned").c_str()), ERROR_SUCCESS);
  EXPECT_EQ(m_unregister(), S_OK);
  EXPECT_EQ(Text(HKEY_CURRENT_USER, settings, "Enabled"), "<no key>");
}

TEST_F(Registration, AnUnwritableHiveGivesAccessDenied) {
  ASSERT_EQ(m_register(), S_OK);  // makes the hive
  const fs::path hive = fs::path(TestRegistryDir()) / "user-classes.hive";
  // Read while the hive is still writable. The later dump is compared with it to show that the two
  // refused calls left nothing half done.
  const std::string before = DumpAll();
  fs::permissions(hive, fs::perms::owner_read);
  EXPECT_EQ(m_register(), E_ACCESSDENIED);
  EXPECT_EQ(m_unregister(), E_ACCESSDENIED);
  // Write access comes back before the final unregistration, which needs it to clean up.
  fs::permissions(hive, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(DumpAll(), before);
  EXPECT_EQ(m_unregister(), S_OK);
}

}  // namespace
