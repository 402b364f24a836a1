#pragma once
// Automation strings: UTF-16 characters preceded by a 32-bit byte length and
// followed by a 0 character that the length does not count. The pointer points
// at the first character, so a BSTR reads as a terminated string too, but may
// hold embedded zeros. A null BSTR is the empty string.
#include "platform/com/RuntimeApi.h"
#include "platform/com/Types.h"

using BSTR = OLECHAR*;

// Copy of a terminated string; null for a null source or no memory.
TMV_RUNTIME_API BSTR SysAllocString(const OLECHAR* psz);
// len characters from pch, or len zero characters when pch is null; null when no
// memory or when the byte length would not fit the 32-bit prefix.
TMV_RUNTIME_API BSTR SysAllocStringLen(const OLECHAR* pch, UINT len);
// len bytes from psz (or zeros), stored as is; the length may be odd.
TMV_RUNTIME_API BSTR SysAllocStringByteLen(const char* psz, UINT len);
// Replace *pbstr by a copy of psz (or of len characters of pch); the old string
// is freed only on success. FALSE on a null pbstr or no memory.
TMV_RUNTIME_API BOOL SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
TMV_RUNTIME_API BOOL SysReAllocStringLen(BSTR* pbstr, const OLECHAR* pch, UINT len);
// Length in characters / bytes from the prefix (0 for null).
TMV_RUNTIME_API UINT SysStringLen(BSTR bstr);
TMV_RUNTIME_API UINT SysStringByteLen(BSTR bstr);
// Null is allowed.
TMV_RUNTIME_API void SysFreeString(BSTR bstr);
