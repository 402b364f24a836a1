#pragma once
// Automation values: the tagged VARIANT with the platform's field names, and the
// coercions between its types. Reals and text convert with the decimal separator of
// a locale: the user's default locale follows LC_ALL, LC_NUMERIC and LANG (read at
// each call; the process-global C locale is never changed). A real becomes text with
// 17 significant digits and no trailing zeros, so the text reads back to the same
// double.
#include <string>
#include "platform/com/RuntimeApi.h"

#include "platform/com/Bstr.h"
#include "platform/com/VariantBool.h"

struct IDispatch;
struct SAFEARRAY;

using VARTYPE = uint16_t;
using SCODE = LONG;
using SHORT = int16_t;
using USHORT = uint16_t;
using CHAR = char;
using INT = int32_t;
using FLOAT = float;
using DOUBLE = double;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,  // with VT_UI1 only: a safe array of bytes (SafeArray.h)
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

// Locales. A specific LCID is a language id (low 16 bits) plus a sort id.
constexpr LCID LOCALE_NEUTRAL = 0x0000;
constexpr LCID LOCALE_INVARIANT = 0x007F;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

// VariantChangeType flags.
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;  // VT_BOOL -> text gives "True"/"False" instead of "-1"/"0"
constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
constexpr USHORT VARIANT_LOCALBOOL = 0x10;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    SAFEARRAY** pparray;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    VARIANT* pvarVal;
    void* byref;
    CHAR* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
  };
};
using VARIANTARG = VARIANT;
static_assert(sizeof(VARIANT) == 16, "VARIANT is a 2-byte tag, 6 reserved bytes and an 8-byte value");

// Sets the type to VT_EMPTY without looking at the old contents.
TMV_RUNTIME_API void VariantInit(VARIANTARG* pvarg);
// Frees what the variant owns (a BSTR, an interface reference; nothing for VT_BYREF) and
// leaves it VT_EMPTY. DISP_E_BADVARTYPE (variant unchanged) for a type it does not know.
TMV_RUNTIME_API HRESULT VariantClear(VARIANTARG* pvarg);
// Clears dest, then makes it a deep copy of src (a new BSTR, a new reference; a VT_BYREF
// pointer is copied as a pointer). dest may be src.
TMV_RUNTIME_API HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// As VariantCopy, but a VT_BYREF source is replaced by the value it points to.
TMV_RUNTIME_API HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);

// Converts src (dereferenced when VT_BYREF) to type vt in dest; dest may be src. On
// failure dest is left as it was. Results: DISP_E_TYPEMISMATCH when the value has no
// meaning in the target type (text that is not a number, VT_NULL to a number),
// DISP_E_OVERFLOW when it does not fit, DISP_E_BADVARTYPE for an unknown or by-reference
// target type, E_POINTER for a null argument or a null reference, E_OUTOFMEMORY.
// Reals round to integers half to even.
TMV_RUNTIME_API HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);
TMV_RUNTIME_API HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags,
                                            VARTYPE vt);

// The decimal separator that conversions use for a locale (".", "," ...). Exposed for the
// storages that write reals as text in the same form.
TMV_RUNTIME_API std::u16string DecimalSeparatorForLocale(LCID lcid);
