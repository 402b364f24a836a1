// The filter mapper over the registry: entries written and read back, the merit floor, the
// keys it leaves behind, and FilterData that is short or lies about its counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Guid.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/TextConversion.h"
#include "platform/dshow/FilterMapper.h"
#include "platform/win32/Registry.h"

namespace {

// The three ids differ only in their first field, which is enough to tell them apart because
// Listed prints just the first eight hex digits of a GUID.
constexpr CLSID kFilterA = {0xA0000001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kFilterB = {0xB0000002, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kCategory = {0xC0000003, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

const REGPINTYPES kVideo[] = {{&MEDIATYPE_Video, &GUID_NULL}};
// The four booleans are rendered, output, zero and many, in that order, so the two pins show the
// last three both clear and set.
const REGFILTERPINS kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, kVideo},
    {u"Output", FALSE, TRUE, TRUE, TRUE, &CLSID_NULL, u"Input", 1, kVideo},
};
// The merit is 0x200000, low enough for a floor of MERIT_UNLIKELY (0x400000) to leave this record
// out.
const REGFILTER2 kRecord{1, MERIT_DO_NOT_USE, 2, kPins};

// A failed activation is recorded and an empty pointer comes back, so each test must assert the
// result before using it.
ComPtr<IFilterMapper2> Mapper() {
  ComPtr<IFilterMapper2> mapper;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                             reinterpret_cast<void**>(mapper.GetAddressOf())),
            S_OK);
  return mapper;
}

// "name@category merit pins..." for each entry the mapper lists.
std::vector<std::string> Listed(IFilterMapper2* mapper, DWORD floor) {
  std::vector<std::string> lines;
  ComPtr<IEnumRegFilterEntries> entries;
  EXPECT_EQ(mapper->EnumMatchingFilters(entries.GetAddressOf(), floor), S_OK);
  REGFILTERENTRY* e = nullptr;
  // A failed enumeration leaves entries null and the result empty; otherwise Next is called until
  // it answers something other than S_OK.
  while (entries && entries->Next(&e) == S_OK) {
    // substr(1, 8) skips the opening brace, so {C0000003-...} becomes C0000003.
    std::string line =
        Utf8FromWide(e->name) + "@" + GuidToString(e->category).substr(1, 8) + " " + std::to_string(e->filter.dwMerit);
    for (ULONG i = 0; i < e->filter.cPins; ++i) {
      const REGFILTERPINS& p = e->filter.rgPins[i];
      line += " " + Utf8FromWide(p.strName) + (p.bOutput ? "/out" : "/in") + (p.bZero ? "/zero" : "") +
              (p.bMany ? "/many" : "") + "->" + Utf8FromWide(p.strConnectsToPin);
      for (UINT t = 0; t < p.nMediaTypes; ++t) line += ":" + GuidToString(*p.lpMediaType[t].clsMajorType).substr(1, 8);
    }
    lines.push_back(line);
    // The entry is freed only once its names, pins and types have been copied into line, since e
    // may not be read afterwards.
    CoTaskMemFree(e);
  }
  return lines;
}

// Every failure to open counts as absent, not just a missing key.
bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Writes an entry without going through the mapper, so FilterData can hold bytes that
// RegisterFilter would not produce. Creating a key that exists opens it, so a second call for the
// same filter replaces its values. A failed assertion leaves only this helper, not the calling
// test.
void WriteRawEntry(REFCLSID category, REFCLSID clsid, const std::vector<BYTE>& data) {
  const std::string path = "CLSID\\" + GuidToString(category) + "\\Instance\\" + GuidToString(clsid);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::string text = GuidToString(clsid);
  // The size of a REG_SZ value counts the terminating zero, hence the + 1 here and the 4 for "Raw"
  // below.
  RegSetValueExA(key, "CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), text.size() + 1);
  RegSetValueExA(key, "FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>("Raw"), 4);
  RegSetValueExA(key, "FilterData", 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
}

TEST(FilterMapper, EntriesReadBackWithTheirPinsAboveTheMeritFloorAndLeaveNothingBehind) {
  ComPtr<IFilterMapper2> mapper = Mapper();
  ASSERT_TRUE(mapper);
  ASSERT_EQ(mapper->CreateCategory(kCategory, MERIT_DO_NOT_USE, u"Test category"), S_OK);
  ComPtr<IMoniker> moniker;
  // With no category given the filter goes to the default one, which the listing shows as
  // 083863F1.
  ASSERT_EQ(mapper->RegisterFilter(kFilterA, u"Filter A", moniker.GetAddressOf(), nullptr, nullptr, &kRecord), S_OK);
  ASSERT_TRUE(moniker);
  const REGFILTER2 normal{1, MERIT_NORMAL, 0, nullptr};
  ASSERT_EQ(mapper->RegisterFilter(kFilterB, u"Filter B", nullptr, &kCategory, nullptr, &normal), S_OK);

  const std::string a = "Filter A@083863F1 2097152 Input/in->Output:73646976 Output/out/zero/many->Input:73646976";
  // The comparison also fixes the order, with the default category's entry first. A floor of 0
  // admits both merits, while 0x400000 lies between 2097152 and 6291456 and leaves only Filter B.
  EXPECT_EQ(Listed(mapper.Get(), 0), (std::vector<std::string>{a, "Filter B@C0000003 6291456"}));
  EXPECT_EQ(Listed(mapper.Get(), MERIT_UNLIKELY), (std::vector<std::string>{"Filter B@C0000003 6291456"}));

  const std::string legacy = "CLSID\\" + GuidToString(CLSID_LegacyAmFilterCategory);
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, kFilterA), S_OK);
  EXPECT_FALSE(KeyExists(legacy));  // nothing else was in the default category
  // Removing the same filter twice must report the missing key rather than succeed quietly.
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, kFilterA), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(mapper->UnregisterFilter(&kCategory, nullptr, kFilterB), S_OK);
  EXPECT_TRUE(Listed(mapper.Get(), 0).empty());
  // The category itself is the caller's to remove.
  EXPECT_TRUE(KeyExists("CLSID\\" + GuidToString(CLSID_ActiveMovieCategories) + "\\Instance\\" +
                        GuidToString(kCategory)));
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, ("CLSID\\" + GuidToString(CLSID_ActiveMovieCategories) + "\\Instance\\" +
                                              GuidToString(kCategory))
                                                 .c_str()),
            ERROR_SUCCESS);
  // With the category key gone its parents are empty and can be pruned; the check below needs the
  // whole CLSID branch to disappear.
  RegPruneEmptyKeys(HKEY_CLASSES_ROOT, ("CLSID\\" + GuidToString(CLSID_ActiveMovieCategories) + "\\Instance").c_str());
  EXPECT_FALSE(KeyExists("CLSID"));
}

TEST(FilterMapper, FilterDataThatIsShortOrLiesAboutItsCountsIsSkipped) {
  const std::vector<BYTE> good = EncodeFilterData(kRecord);
  // The unaltered data must decode first, or the rejections below would prove nothing.
  ASSERT_TRUE(DecodeFilterData(good.data(), good.size()));
  // Returns a copy of the good data with four bytes at offset replaced, low byte first: 0x12345678
  // is stored as 78 56 34 12.
  auto withWord = [&](size_t offset, uint32_t v) {
    std::vector<BYTE> b = good;
    for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<BYTE>(v >> (8 * i));
    return b;
  };
  const size_t firstName = 16 + 4 + 16;  // header, flags, connects-to filter
  const struct {
    const char* what;
    std::vector<BYTE> data;
  } cases[] = {
      {"empty", {}},
      {"header only, cut", std::vector<BYTE>(good.begin(), good.begin() + 12)},
      {"cut inside a pin", std::vector<BYTE>(good.begin(), good.end() - 1)},
      {"a byte too many",
       [&] {
         auto b = good;
         b.push_back(0);
         return b;
       }()},
      {"another tag", withWord(0, 0x12345678)},
      {"another version", withWord(4, 2)},
      {"more pins than bytes", withWord(12, 0xFFFFFFFF)},
      {"one pin more", withWord(12, 3)},
      {"a name longer than the bytes", withWord(firstName, 0x7FFFFFFF)},
      {"unknown pin flags", withWord(16, 0x100)},
      {"a zero inside a name", withWord(firstName + 4, 0x00000049)},
  };
  ComPtr<IFilterMapper2> mapper = Mapper();
  ASSERT_TRUE(mapper);
  // The good entry stays in place for all cases, so each listing also shows that a bad neighbour
  // does not end the enumeration.
  WriteRawEntry(CLSID_LegacyAmFilterCategory, kFilterA, good);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(DecodeFilterData(c.data.data(), c.data.size()));
    WriteRawEntry(CLSID_LegacyAmFilterCategory, kFilterB, c.data);
    const std::vector<std::string> listed = Listed(mapper.Get(), 0);
    // This must be fatal because the next line reads listed[0].
    ASSERT_EQ(listed.size(), 1u);  // the good entry only
    EXPECT_EQ(listed[0].substr(0, 4), "Raw@");
  }
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, kFilterA), S_OK);
  // The entry still holds the last case's bad data, so removal must not depend on FilterData being
  // decodable.
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, kFilterB), S_OK);
}

}  // namespace
