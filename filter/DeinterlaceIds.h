#pragma once
// Identifiers of the deinterlace filter class and of its own interfaces.
#include "platform/com/Bstr.h"
#include "platform/com/InterfaceId.h"
#include "platform/com/Types.h"

// {3084F965-6F99-4E1C-8DD8-C72586BAC9A4}
inline constexpr CLSID CLSID_TMVDeinterlace = {
    0x3084F965, 0x6F99, 0x4E1C, {0x8D, 0xD8, 0xC7, 0x25, 0x86, 0xBA, 0xC9, 0xA4}};
// {067309DA-0698-4444-8A5D-BCA14595C312}
inline constexpr IID IID_ITMAVBase = {0x067309DA, 0x0698, 0x4444, {0x8A, 0x5D, 0xBC, 0xA1, 0x45, 0x95, 0xC3, 0x12}};

// The filter's display name, as its pages and host show it.
struct ITMAVBase : IUnknown {
  // A new BSTR the caller frees: E_POINTER for a null argument, E_OUTOFMEMORY.
  virtual HRESULT GetDisplayName(BSTR* pName) = 0;
};
DEINT_DECLARE_IID(ITMAVBase, IID_ITMAVBase);

inline constexpr const char16_t* kDeinterlaceFilterDisplayName = u"TEVO Video Deinterlace Filter (2.0)";
inline constexpr const char* kDeinterlaceSettingsKey = "SOFTWARE\\Tevolar\\DShow\\Filters\\Deinterlace2";
