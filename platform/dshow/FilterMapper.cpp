/*
 * Registers DirectShow filters and categories in the registry and lists the registered filters of
 * a given minimum merit. Registration turns a REGFILTER2 into one flat byte record with
 * EncodeFilterData and writes it beside the filter's name and CLSID, under the key of its
 * category. Listing goes the other way: it walks the category keys, checks and decodes each
 * record, and keeps the results in an enumerator that packs one entry per call into a block for
 * the caller. The mapper object itself holds no state, so the registry is the only link between
 * registering and listing. Encoder and decoder must keep the same field order and widths.
 */
#include "platform/dshow/FilterMapper.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/Guid.h"
#include "platform/com/RefCounted.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/Registry.h"

namespace {

// Written low byte first, so the record starts with the bytes 54 4D 46 31, which read as the text
// in order.
constexpr uint32_t kFilterDataTag = 0x31464D54;  // "TMF1"
// The decoder accepts this number only, so raising it makes the listing pass over every record
// written before.
constexpr uint32_t kFilterDataVersion = 1;
// The smallest encoded pin (no name, no types) and media type: what a count must leave room for.
constexpr size_t kMinPinBytes = 4 + 16 + 4 + 4 + 4;
// Two GUIDs of 16 bytes each, major type then minor type.
constexpr size_t kTypeBytes = 32;

// Shifts fix the byte order as low byte first, whatever the machine's own order; CReader::U32 is
// the inverse.
void PutU32(std::vector<BYTE>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
// Field by field rather than a copy of the struct, so the 16 bytes do not depend on the machine's
// byte order. Data4 is a byte array already and goes as it is.
void PutGuid(std::vector<BYTE>& out, const GUID& g) {
  PutU32(out, g.Data1);
  out.push_back(static_cast<BYTE>(g.Data2));
  out.push_back(static_cast<BYTE>(g.Data2 >> 8));
  out.push_back(static_cast<BYTE>(g.Data3));
  out.push_back(static_cast<BYTE>(g.Data3 >> 8));
  out.insert(out.end(), g.Data4, g.Data4 + 8);
}
// Stored as a count of 16-bit units, then the units without a terminator. Null and empty text both
// become a count of 0, so a reader cannot tell them apart.
void PutText(std::vector<BYTE>& out, const OLECHAR* text) {
  const size_t length = text ? WideStringLength(text) : 0;
  PutU32(out, static_cast<uint32_t>(length));
  for (size_t i = 0; i < length; ++i) {
    out.push_back(static_cast<BYTE>(text[i]));
    out.push_back(static_cast<BYTE>(text[i] >> 8));
  }
}

// Reads the fields back in order. Each read checks the bytes left first and returns false when
// they do not suffice, so a cut-off record never leads to a read past its end.
class CReader {
 public:
  // Null data counts as empty whatever the size says, which makes the first read fail.
  CReader(const BYTE* data, size_t size) : m_p(data), m_left(data ? size : 0) {}
  size_t Left() const { return m_left; }
  bool U32(uint32_t* v) {
    if (m_left < 4) return false;
    *v = uint32_t{m_p[0]} | uint32_t{m_p[1]} << 8 | uint32_t{m_p[2]} << 16 | uint32_t{m_p[3]} << 24;
    Skip(4);
    return true;
  }
  bool Guid(GUID* g) {
    // Covers the whole GUID: the 4 bytes U32 takes and the 12 skipped below. That is why the
    // result of U32 needs no test here.
    if (m_left < 16) return false;
    uint32_t d1;
    U32(&d1);
    g->Data1 = d1;
    g->Data2 = static_cast<uint16_t>(m_p[0] | m_p[1] << 8);
    g->Data3 = static_cast<uint16_t>(m_p[2] | m_p[3] << 8);
    std::memcpy(g->Data4, m_p + 4, 8);
    Skip(12);
    return true;
  }
  bool Text(std::u16string* text) {
    uint32_t length;
    // The bytes left are halved instead of doubling the length, because a doubled 32-bit length
    // could wrap: 0x80000000 units would become 0 bytes and pass. The test also bounds the resize
    // that follows.
    if (!U32(&length) || length > m_left / 2) return false;
    text->resize(length);
    for (uint32_t i = 0; i < length; ++i) {
      (*text)[i] = static_cast<char16_t>(m_p[2 * i] | m_p[2 * i + 1] << 8);
      if ((*text)[i] == u'\0') return false;  // the names are zero-terminated texts
    }
    Skip(size_t{length} * 2);
    return true;
  }

 private:
  // Callers must have checked that n bytes are left, otherwise m_left would wrap to a huge value.
  void Skip(size_t n) {
    m_p += n;
    m_left -= n;
  }
  const BYTE* m_p;
  size_t m_left;
};

std::string Braced(REFGUID g) { return GuidToString(g); }

// Each entry of a category is a subkey of this path. Registering, unregistering and listing all
// build their paths here, so they agree on the place.
std::string CategoryKey(REFCLSID category) { return "CLSID\\" + Braced(category) + "\\Instance"; }

LONG SetText(HKEY key, const char* name, const std::string& text) {
  // The size includes the terminating zero: "abc" is stored as 4 bytes. TextOf cuts it off again
  // on reading.
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

// Writes one entry with its values in one batch: others see all of it or none.
HRESULT WriteEntry(const std::string& path, const std::string& name, const std::string& clsid,
                   const std::vector<std::pair<const char*, std::vector<BYTE>>>& binaries, const DWORD* merit) {
  LONG rc = RegBeginWriteBatch(HKEY_CLASSES_ROOT);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  HKEY key = nullptr;
  // Opens the key when it already exists, so registering the same instance again overwrites its
  // values.
  rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                       &key, nullptr);
  // From here each step runs only while rc is still a success, so the first error is the one
  // reported.
  if (rc == ERROR_SUCCESS) rc = SetText(key, "FriendlyName", name);
  if (rc == ERROR_SUCCESS) rc = SetText(key, "CLSID", clsid);
  for (const auto& [valueName, bytes] : binaries) {
    if (rc == ERROR_SUCCESS)
      rc = RegSetValueExA(key, valueName, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
  }
  if (rc == ERROR_SUCCESS && merit)
    rc = RegSetValueExA(key, "Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(merit), sizeof *merit);
  // Closed before the batch ends either way; key is still null when the key could not be created.
  if (key) RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    RegRollbackWriteBatch();
    return HRESULT_FROM_WIN32(rc);
  }
  // A commit that succeeds gives ERROR_SUCCESS, which converts to S_OK.
  return HRESULT_FROM_WIN32(RegCommitWriteBatch());
}

// The subkey names of a key (none when it is missing).
std::vector<std::string> SubKeyNames(const std::string& path) {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    // Goes in as the buffer's capacity and comes back as the name's length, so it must be set anew
    // for each name.
    DWORD size = sizeof name;
    if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  RegCloseKey(key);
  return names;
}

bool ReadValue(HKEY key, const char* name, DWORD* type, std::vector<BYTE>* data) {
  DWORD size = 0;
  // The first call asks only for the size, the second fetches the bytes.
  if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
  data->resize(size);
  if (RegQueryValueExA(key, name, nullptr, type, data->data(), &size) != ERROR_SUCCESS) return false;
  // The second call reports how many bytes it delivered, so data is trimmed to that.
  data->resize(size);
  return true;
}

// Takes the bytes up to the first zero, or all of them when a value was stored without one.
std::string TextOf(const std::vector<BYTE>& data) {
  const auto zero = std::find(data.begin(), data.end(), BYTE{0});
  return std::string(data.begin(), zero);
}

struct FoundEntry {
  CLSID clsid;
  CLSID category;
  std::u16string name;
  DecodedFilterData data;
};

// One block holding the entry and everything it points at.
REGFILTERENTRY* PackEntry(const FoundEntry& found) {
  // Every text counts one unit more for its terminator. A filter without a name, with one pin
  // without names and two media types, gives types 2 and chars 3, and the block gets 2 * 2 + 1 = 5
  // GUIDs.
  size_t types = 0, chars = found.name.size() + 1;
  for (const DecodedPin& pin : found.data.pins) {
    types += pin.mediaTypes.size();
    chars += pin.name.size() + 1 + pin.connectsToPin.size() + 1;
  }
  const size_t pinCount = found.data.pins.size();
  // Laid out as: entry, pins, media types, GUIDs (two per type, one per pin), then the texts.
  const size_t bytes = sizeof(REGFILTERENTRY) + pinCount * sizeof(REGFILTERPINS) + types * sizeof(REGPINTYPES) +
                       (types * 2 + pinCount) * sizeof(GUID) + chars * sizeof(WCHAR);
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
  if (!block) return nullptr;
  // Each region starts where the one before ends, so these offsets must match the sum above. The
  // texts come last because their lengths vary in steps of two bytes and could misalign structures
  // placed behind them.
  auto* entry = reinterpret_cast<REGFILTERENTRY*>(block);
  auto* pins = reinterpret_cast<REGFILTERPINS*>(entry + 1);
  auto* pinTypes = reinterpret_cast<REGPINTYPES*>(pins + pinCount);
  auto* guids = reinterpret_cast<GUID*>(pinTypes + types);
  auto* text = reinterpret_cast<WCHAR*>(guids + types * 2 + pinCount);
  // Copies one text with its terminator, moves the shared cursor behind it and returns where the
  // copy starts.
  auto copyText = [&text](const std::u16string& s) {
    WCHAR* start = text;
    std::memcpy(text, s.data(), s.size() * sizeof(WCHAR));
    text[s.size()] = u'\0';
    text += s.size() + 1;
    return start;
  };
  entry->clsid = found.clsid;
  entry->category = found.category;
  entry->name = copyText(found.name);
  entry->filter = REGFILTER2{1, found.data.merit, static_cast<ULONG>(pinCount), pins};
  for (size_t i = 0; i < pinCount; ++i) {
    const DecodedPin& pin = found.data.pins[i];
    *guids = pin.connectsToFilter;
    REGFILTERPINS& out = pins[i];
    // Each pin takes its own GUID first and then two per media type, which adds up to the number
    // reserved.
    out.clsConnectsToFilter = guids++;
    out.strName = copyText(pin.name);
    out.strConnectsToPin = copyText(pin.connectsToPin);
    out.bRendered = (pin.flags & kRegPinRendered) ? TRUE : FALSE;
    out.bOutput = (pin.flags & kRegPinOutput) ? TRUE : FALSE;
    out.bZero = (pin.flags & kRegPinZero) ? TRUE : FALSE;
    out.bMany = (pin.flags & kRegPinMany) ? TRUE : FALSE;
    out.nMediaTypes = static_cast<UINT>(pin.mediaTypes.size());
    // Taken before the loop below moves pinTypes on, so it points at this pin's first type.
    out.lpMediaType = pinTypes;
    for (const auto& [major, minor] : pin.mediaTypes) {
      guids[0] = major;
      guids[1] = minor;
      *pinTypes++ = REGPINTYPES{&guids[0], &guids[1]};
      // Moved on only after the type has stored the addresses of both GUIDs.
      guids += 2;
    }
  }
  return entry;
}

// A reference-counted object of the runtime.
template <class I>
class CRuntimeObject : public CRefCounted<I> {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Answers for IUnknown and the one interface I; each success adds a reference that the caller
    // must release.
    if (riid == IID_IUnknown || riid == IID_of<I>) {
      *ppv = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
};

// Carries the registry path of a new entry, relative to HKEY_CLASSES_ROOT, back to whoever
// registered it.
class CEntryMoniker final : public CRuntimeObject<IMoniker> {
 public:
  explicit CEntryMoniker(std::string key) : m_key(std::move(key)) {}
  HRESULT GetKeyName(BSTR* pName) override {
    if (!pName) return E_POINTER;
    *pName = BstrFromUtf8(m_key);
    return *pName ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::string m_key;
};

// Walks a list collected beforehand, so registrations made later do not show up in it.
class CEntryEnumerator final : public CRuntimeObject<IEnumRegFilterEntries> {
 public:
  explicit CEntryEnumerator(std::vector<FoundEntry> entries) : m_entries(std::move(entries)) {}
  // Each entry is a separate CoTaskMemAlloc block that belongs to the caller. Its inner pointers
  // lead into the same block, so they must not be freed one by one.
  HRESULT Next(REGFILTERENTRY** ppEntry) override {
    if (!ppEntry) return E_POINTER;
    *ppEntry = nullptr;
    if (m_next >= m_entries.size()) return S_FALSE;
    *ppEntry = PackEntry(m_entries[m_next]);
    if (!*ppEntry) return E_OUTOFMEMORY;
    // Advances only after the entry was packed, so a call that ran out of memory can be repeated
    // for the same entry.
    ++m_next;
    return S_OK;
  }

 private:
  std::vector<FoundEntry> m_entries;
  size_t m_next = 0;
};

class CFilterMapper final : public CRuntimeObject<IFilterMapper2> {
 public:
  HRESULT CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) override {
    try {
      // A category is itself an entry, filed under the category of categories with its GUID as the
      // key name. EnumMatchingFilters finds it by that name.
      const std::string path = CategoryKey(CLSID_ActiveMovieCategories) + "\\" + Braced(clsidCategory);
      return WriteEntry(path, Description ? Utf8FromWide(Description) : std::string(), Braced(clsidCategory), {},
                        &dwCategoryMerit);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  HRESULT UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) override {
    try {
      const std::string categoryKey = CategoryKey(pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory);
      // Must follow the same rule as RegisterFilter: the instance name when given, else the
      // filter's CLSID. A filter registered under an instance name is found only with that name.
      const std::string path = categoryKey + "\\" + (szInstance ? Utf8FromWide(szInstance) : Braced(Filter));
      const LONG rc = RegDeleteKeyA(HKEY_CLASSES_ROOT, path.c_str());
      if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
      // What the registration made and no other entry uses any more.
      RegPruneEmptyKeys(HKEY_CLASSES_ROOT, categoryKey.c_str());
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  HRESULT RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
                         LPCOLESTR szInstance, const REGFILTER2* prf2) override {
    if (ppMoniker) *ppMoniker = nullptr;
    if (!prf2) return E_POINTER;
    // Only the version 1 layout is read, and a pin count without an array is refused rather than
    // stored as no pins.
    if (prf2->dwVersion != 1 || (prf2->cPins && !prf2->rgPins)) return E_INVALIDARG;
    try {
      const std::string path = CategoryKey(pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory) + "\\" +
                               (szInstance ? Utf8FromWide(szInstance) : Braced(clsidFilter));
      // The merit travels inside FilterData, so no separate Merit value is written as it is for a
      // category.
      const HRESULT hr = WriteEntry(path, Name ? Utf8FromWide(Name) : std::string(), Braced(clsidFilter),
                                    {{"FilterData", EncodeFilterData(*prf2)}}, nullptr);
      if (FAILED(hr) || !ppMoniker) return hr;
      *ppMoniker = new CEntryMoniker(path);
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  HRESULT EnumMatchingFilters(IEnumRegFilterEntries** ppEnum, DWORD dwMerit) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    try {
      // The default category is searched first, and even when no category entry names it.
      std::vector<CLSID> categories{CLSID_LegacyAmFilterCategory};
      for (const std::string& name : SubKeyNames(CategoryKey(CLSID_ActiveMovieCategories))) {
        const std::optional<GUID> category = GuidFromString(name);
        // Key names that are no GUID are passed over, and the default category is not added twice,
        // which would list its filters twice.
        if (category && *category != CLSID_LegacyAmFilterCategory) categories.push_back(*category);
      }
      std::vector<FoundEntry> entries;
      for (const CLSID& category : categories) Collect(category, dwMerit, &entries);
      *ppEnum = new CEntryEnumerator(std::move(entries));
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  // Adds the usable entries of one category. An entry that cannot be opened, read or decoded is
  // skipped, so a damaged one does not end the listing.
  static void Collect(REFCLSID category, DWORD dwMerit, std::vector<FoundEntry>* entries) {
    const std::string categoryKey = CategoryKey(category);
    for (const std::string& instance : SubKeyNames(categoryKey)) {
      HKEY key = nullptr;
      if (RegOpenKeyExA(HKEY_CLASSES_ROOT, (categoryKey + "\\" + instance).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        continue;
      DWORD type = 0;
      std::vector<BYTE> clsidText, name, data;
      const bool read = ReadValue(key, "CLSID", &type, &clsidText) && type == REG_SZ &&
                        ReadValue(key, "FilterData", &type, &data) && type == REG_BINARY;
      // The display name is optional. It is cleared because a failed read may already have resized
      // the buffer.
      if (read && !ReadValue(key, "FriendlyName", &type, &name)) name.clear();
      RegCloseKey(key);
      if (!read) continue;
      const std::optional<GUID> clsid = GuidFromString(TextOf(clsidText));
      std::optional<DecodedFilterData> decoded = DecodeFilterData(data.data(), data.size());
      // The limit is inclusive: an entry whose merit equals dwMerit is kept, and a limit of 0 lets
      // every merit through.
      if (!clsid || !decoded || decoded->merit < dwMerit) continue;
      entries->push_back(FoundEntry{*clsid, category, Utf8ToUtf16(TextOf(name)), std::move(*decoded)});
    }
  }
};

}  // namespace

// Writes a 16-byte header (tag, version, merit, pin count) and then the pins one after another.
// One pin without names or types adds 32 bytes, 48 in all.
std::vector<BYTE> EncodeFilterData(const REGFILTER2& record) {
  std::vector<BYTE> out;
  PutU32(out, kFilterDataTag);
  PutU32(out, kFilterDataVersion);
  PutU32(out, record.dwMerit);
  // Without an array the count is written as 0, so the count always matches the pins that follow.
  const ULONG pins = record.rgPins ? record.cPins : 0;
  PutU32(out, pins);
  for (ULONG i = 0; i < pins; ++i) {
    const REGFILTERPINS& pin = record.rgPins[i];
    PutU32(out, (pin.bRendered ? kRegPinRendered : 0) | (pin.bOutput ? kRegPinOutput : 0) |
                    (pin.bZero ? kRegPinZero : 0) | (pin.bMany ? kRegPinMany : 0));
    // A missing GUID is stored as GUID_NULL, which keeps the field at its fixed width.
    PutGuid(out, pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : GUID_NULL);
    PutText(out, pin.strName);
    PutText(out, pin.strConnectsToPin);
    const UINT types = pin.lpMediaType ? pin.nMediaTypes : 0;
    PutU32(out, types);
    for (UINT t = 0; t < types; ++t) {
      PutGuid(out, pin.lpMediaType[t].clsMajorType ? *pin.lpMediaType[t].clsMajorType : GUID_NULL);
      PutGuid(out, pin.lpMediaType[t].clsMinorType ? *pin.lpMediaType[t].clsMinorType : GUID_NULL);
    }
  }
  return out;
}

// Gives nothing unless the whole record fits the layout; memory running out is answered the same
// way.
std::optional<DecodedFilterData> DecodeFilterData(const BYTE* data, size_t size) {
  try {
    CReader in(data, size);
    uint32_t tag, version, merit, pins;
    if (!in.U32(&tag) || !in.U32(&version) || !in.U32(&merit) || !in.U32(&pins)) return std::nullopt;
    // Bounds the count before anything is allocated for it. In a 48-byte record 32 bytes are left
    // after the header, so 1 pin passes and 2 are refused.
    if (tag != kFilterDataTag || version != kFilterDataVersion || pins > in.Left() / kMinPinBytes) return std::nullopt;
    DecodedFilterData decoded;
    decoded.merit = merit;
    decoded.pins.resize(pins);
    for (DecodedPin& pin : decoded.pins) {
      uint32_t flags, types;
      // Reads in the order the encoder wrote. The type count is held against the bytes left before
      // the resize, and flag bits outside the four known ones reject the record.
      if (!in.U32(&flags) || !in.Guid(&pin.connectsToFilter) || !in.Text(&pin.name) || !in.Text(&pin.connectsToPin) ||
          !in.U32(&types) || types > in.Left() / kTypeBytes ||
          (flags & ~(kRegPinRendered | kRegPinOutput | kRegPinZero | kRegPinMany)) != 0)
        return std::nullopt;
      pin.flags = flags;
      pin.mediaTypes.resize(types);
      for (auto& [major, minor] : pin.mediaTypes) {
        // These reads cannot fail, since the check above made sure that 32 bytes are left for each
        // type.
        in.Guid(&major);
        in.Guid(&minor);
      }
    }
    // Bytes beyond the last pin mean the counts were not the ones written.
    if (in.Left() != 0) return std::nullopt;
    return decoded;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

HRESULT CreateFilterMapper(IFilterMapper2** ppMapper) {
  if (!ppMapper) return E_POINTER;
  *ppMapper = new (std::nothrow) CFilterMapper;
  return *ppMapper ? S_OK : E_OUTOFMEMORY;
}
