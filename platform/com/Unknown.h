/*
 * Defines the fixed-width integer names and the base interface whose three pure methods answer
 * interface queries and keep the reference count.
 */
#pragma once
// The root interface of every component object.
#include <cstdint>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

using ULONG = uint32_t;
using LONG = int32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using BOOL = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Protected, so deleting through an IUnknown pointer does not compile.
  ~IUnknown() = default;
};

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
