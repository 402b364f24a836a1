#pragma once
// The filter mapper: filters and filter categories registered under HKEY_CLASSES_ROOT, and the
// setup records a filter module describes itself with. The mapper is one of the runtime's own
// classes (CoCreateInstance(CLSID_FilterMapper2)).
//
// Layout: a filter of category C is HKEY_CLASSES_ROOT\CLSID\{C}\Instance\<instance> with the
// values FriendlyName, CLSID and FilterData; a category is an instance of the category of
// categories, HKEY_CLASSES_ROOT\CLSID\{CLSID_ActiveMovieCategories}\Instance\{C}, with
// FriendlyName, CLSID and Merit.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/InterfaceId.h"
#include "platform/com/RuntimeApi.h"
#include "platform/com/Types.h"
#include "platform/dshow/MediaTypes.h"

inline constexpr CLSID CLSID_NULL = GUID_NULL;

inline constexpr DWORD MERIT_PREFERRED = 0x800000;
inline constexpr DWORD MERIT_NORMAL = 0x600000;
inline constexpr DWORD MERIT_UNLIKELY = 0x400000;
inline constexpr DWORD MERIT_DO_NOT_USE = 0x200000;

// One media type a pin takes: major type and subtype (GUID_NULL: any).
struct REGPINTYPES {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};

// One pin of a version 1 filter record.
struct REGFILTERPINS {
  LPCWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  LPCWSTR strConnectsToPin;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
};

// The filter record handed to RegisterFilter. Only version 1 (merit and pins) exists here.
struct REGFILTER2 {
  DWORD dwVersion;
  DWORD dwMerit;
  ULONG cPins;
  const REGFILTERPINS* rgPins;
};

// The same records as a module's setup data: the filter setup record beside its factory template.
using AMOVIESETUP_MEDIATYPE = REGPINTYPES;
using AMOVIESETUP_PIN = REGFILTERPINS;
struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  LPCWSTR strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};

// What RegisterFilter hands back to name the entry it wrote. Nothing binds through it here.
struct IMoniker : IUnknown {
  // The entry's key below HKEY_CLASSES_ROOT, as a new BSTR.
  virtual HRESULT GetKeyName(BSTR* pName) = 0;
};

// One registered filter as EnumMatchingFilters reports it: one block of task memory (the
// caller frees it with CoTaskMemFree), every pointer pointing into the block.
struct REGFILTERENTRY {
  CLSID clsid;
  CLSID category;
  LPCWSTR name;  // FriendlyName
  REGFILTER2 filter;
};

struct IEnumRegFilterEntries : IUnknown {
  // The next entry, or S_FALSE with *ppEntry null after the last.
  virtual HRESULT Next(REGFILTERENTRY** ppEntry) = 0;
};

struct IFilterMapper2 : IUnknown {
  // Writes the category as an instance of the category of categories.
  virtual HRESULT CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) = 0;
  // Removes a filter's entry from a category (null: the default category); szInstance null is
  // the filter's CLSID as braced text. A missing entry gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
  // An Instance key left without entries goes too, and the category's key when nothing else is
  // in it.
  virtual HRESULT UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) = 0;
  // Writes the entry (category and instance as above) with the record encoded as FilterData.
  // ppMoniker may be null; else it receives the entry's moniker.
  virtual HRESULT RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
                                 LPCOLESTR szInstance, const REGFILTER2* prf2) = 0;
  // Every filter entry of every category whose merit is at least dwMerit. An entry whose
  // FilterData cannot be read is left out.
  virtual HRESULT EnumMatchingFilters(IEnumRegFilterEntries** ppEnum, DWORD dwMerit) = 0;
};

// {CDA42200-BD88-11D0-BD4E-00A0C911CE86}
inline constexpr CLSID CLSID_FilterMapper2 = {
    0xCDA42200, 0xBD88, 0x11D0, {0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
// {B79BB0B0-33C1-11D1-ABE1-00A0C905F375}
inline constexpr IID IID_IFilterMapper2 = {
    0xB79BB0B0, 0x33C1, 0x11D1, {0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75}};
// {0000000F-0000-0000-C000-000000000046}
inline constexpr IID IID_IMoniker = {0x0000000F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {5E1C6E20-7B61-4F0B-9E0D-6C4C3F0D2A11}
inline constexpr IID IID_IEnumRegFilterEntries = {
    0x5E1C6E20, 0x7B61, 0x4F0B, {0x9E, 0x0D, 0x6C, 0x4C, 0x3F, 0x0D, 0x2A, 0x11}};
// The default filter category.
// {083863F1-70DE-11D0-BD40-00A0C911CE86}
inline constexpr CLSID CLSID_LegacyAmFilterCategory = {
    0x083863F1, 0x70DE, 0x11D0, {0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
// The category of categories.
// {DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}
inline constexpr CLSID CLSID_ActiveMovieCategories = {
    0xDA4E3DA0, 0xD07D, 0x11D0, {0xBD, 0x50, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

DEINT_DECLARE_IID(IFilterMapper2, IID_IFilterMapper2);
DEINT_DECLARE_IID(IMoniker, IID_IMoniker);
DEINT_DECLARE_IID(IEnumRegFilterEntries, IID_IEnumRegFilterEntries);

// FilterData: our own little-endian encoding of a version 1 record.
//   u32 'TMF1' tag, u32 encoding version (1), u32 merit, u32 pin count, then per pin:
//   u32 flags (1 rendered, 2 output, 4 zero, 8 many), 16 bytes connects-to filter,
//   u32 name length + UTF-16 units, u32 connects-to pin length + UTF-16 units,
//   u32 media type count, then 32 bytes (major, minor) per type.
struct DecodedPin {
  std::u16string name;
  DWORD flags = 0;
  CLSID connectsToFilter{};
  std::u16string connectsToPin;
  std::vector<std::pair<CLSID, CLSID>> mediaTypes;
};
struct DecodedFilterData {
  DWORD merit = 0;
  std::vector<DecodedPin> pins;
};
inline constexpr DWORD kRegPinRendered = 1, kRegPinOutput = 2, kRegPinZero = 4, kRegPinMany = 8;

TMV_RUNTIME_API std::vector<BYTE> EncodeFilterData(const REGFILTER2& record);
// Nothing when the bytes are short, of another tag or version, or hold counts that do not fit.
TMV_RUNTIME_API std::optional<DecodedFilterData> DecodeFilterData(const BYTE* data, size_t size);

// The runtime's mapper object (what CoCreateInstance(CLSID_FilterMapper2) creates).
HRESULT CreateFilterMapper(IFilterMapper2** ppMapper);
