#pragma once
// The type-library registry. There are no type-library files: a module hands the runtime a
// description built from its dispatch tables (interfaces with their IIDs, levels and members,
// enumerations, the class) under its real path when it is loaded, and LoadTypeLib on that path
// finds it. RegisterTypeLib and UnRegisterTypeLib write and remove the library's registry entries.
#include <cstdint>
#include <span>

#include "platform/com/DispatchTable.h"
#include "platform/com/Guid.h"
#include "platform/com/RuntimeApi.h"
#include "platform/com/Types.h"

struct TypeLibInterface {
  const char* name;
  const IID* iid;
  int parent;  // index of the interface it derives from in the library; -1: IDispatch
  // The members it adds: the rows of table whose DISPID lies in [firstDispid, lastDispid].
  const CDispatchTable* table;
  DISPID firstDispid;
  DISPID lastDispid;
  bool dual;
};

struct TypeLibEnumValue {
  const char* name;
  int32_t value;
};

struct TypeLibEnum {
  const char* name;
  std::span<const TypeLibEnumValue> values;
};

struct TypeLibCoclassMember {
  const IID* iid;
  bool isDefault;
};

struct TypeLibCoclass {
  const char* name;
  const CLSID* clsid;
  const char* helpString;
  std::span<const TypeLibCoclassMember> interfaces;
};

struct TypeLibDescription {
  const GUID* libid;
  const char* name;
  WORD majorVersion;
  WORD minorVersion;
  const char* helpString;
  std::span<const TypeLibInterface> interfaces;
  std::span<const TypeLibEnum> enums;
  std::span<const TypeLibCoclass> coclasses;
};

enum SYSKIND : int32_t { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };
enum TYPEKIND : int32_t {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
};

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

// The library's view for clients: its attributes, its types by index and their names.
struct ITypeLib : IUnknown {
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
  // index -1: the library itself. Each out may be null.
  virtual HRESULT GetDocumentation(int index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                   BSTR* pBstrHelpFile) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;
};
// {00020402-0000-0000-C000-000000000046}
inline constexpr IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
DEINT_DECLARE_IID(ITypeLib, IID_ITypeLib);

// Makes a module's description known under its file's real path until it is revoked.
TMV_RUNTIME_API HRESULT RegisterTypeLibDescription(const char* modulePath, const TypeLibDescription* description);
TMV_RUNTIME_API void RevokeTypeLibDescription(const TypeLibDescription* description);

// The library of the loaded module whose real path szFile resolves to; nothing is loaded, and
// any other path gives TYPE_E_CANTLOADLIBRARY.
TMV_RUNTIME_API HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
// Writes TypeLib\{LIBID}\<major.minor> (the help string) with 0\win32 (szFullPath), FLAGS and
// HELPDIR (szHelpDir, or the file's folder), and Interface\{IID} for each dispatch interface,
// under HKEY_CLASSES_ROOT. A registry failure gives TYPE_E_REGISTRYACCESS.
TMV_RUNTIME_API HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
// Removes what RegisterTypeLib wrote for that library and version, and the TypeLib\{LIBID},
// TypeLib and Interface keys it leaves empty. TYPE_E_LIBNOTREGISTERED when no such
// registration exists; an Interface key is removed only when it names this library.
TMV_RUNTIME_API HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind);
