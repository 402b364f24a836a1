#pragma once
// 32-bit result codes of the component platform and of the media framework.
#include <cstdint>

using HRESULT = int32_t;

constexpr HRESULT MakeHResult(uint32_t value) { return static_cast<HRESULT>(value); }

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Win32 error -> HRESULT in the FACILITY_WIN32 space; 0 and negative values pass through.
inline constexpr HRESULT HRESULT_FROM_WIN32(long x) {
  return x <= 0 ? static_cast<HRESULT>(x)
                : static_cast<HRESULT>((static_cast<uint32_t>(x) & 0x0000FFFFu) | (7u << 16) | 0x80000000u);
}

// The codes themselves, from the one list that also gives their names.
#define TMV_RESULT_CODE(name, value) constexpr HRESULT name = MakeHResult(value);
#define TMV_WIN32_RESULT_CODE(error, value) TMV_RESULT_CODE(HRESULT_FROM_WIN32_##error, value)
#include "platform/com/ResultCodes.inc"
#undef TMV_WIN32_RESULT_CODE
#undef TMV_RESULT_CODE

// The platform's name of a code ("E_INVALIDARG", "HRESULT_FROM_WIN32(ERROR_DISK_FULL)"), or
// null for a code the platform does not define.
constexpr const char* PlatformResultName(HRESULT hr) {
  switch (static_cast<uint32_t>(hr)) {
#define TMV_RESULT_CODE(name, value) \
  case value: return #name;
// A system failure under the name HRESULT_FROM_WIN32 gives it.
#define TMV_WIN32_RESULT_CODE(error, value) \
  case value: \
    return "HRESULT_FROM_WIN32(" #error ")";
#include "platform/com/ResultCodes.inc"
#undef TMV_WIN32_RESULT_CODE
#undef TMV_RESULT_CODE
    default: return nullptr;
  }
}
