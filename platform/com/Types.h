#pragma once
// Basic scalar types of the component platform shared by every interface.
#include <cstdint>

#include "platform/com/Unknown.h"

using WCHAR = char16_t;
using OLECHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using UINT = uint32_t;
using LCID = uint32_t;
using LONG_PTR = intptr_t;
using UINT_PTR = uintptr_t;

// A waitable kernel-object handle (events); see platform/win32 for the operations.
using HANDLE = void*;
// A loaded module or executable: the load address of its image (see platform/win32/FileApi.h).
using HMODULE = void*;
using HINSTANCE = HMODULE;

union LARGE_INTEGER {
  int64_t QuadPart;
};
union ULARGE_INTEGER {
  uint64_t QuadPart;
};
