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

using HREFTYPE = DWORD;

enum FUNCKIND : int32_t {
  FUNC_VIRTUAL = 0,
  FUNC_PUREVIRTUAL = 1,
  FUNC_NONVIRTUAL = 2,
  FUNC_STATIC = 3,
  FUNC_DISPATCH = 4
};
enum INVOKEKIND : int32_t {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8,
};
enum CALLCONV : int32_t { CC_STDCALL = 4 };
enum VARKIND : int32_t { VAR_PERINSTANCE = 0, VAR_STATIC = 1, VAR_CONST = 2, VAR_DISPATCH = 3 };

inline constexpr VARTYPE VT_HRESULT = 25;
inline constexpr VARTYPE VT_PTR = 26;
inline constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

inline constexpr USHORT PARAMFLAG_NONE = 0x0;
inline constexpr USHORT PARAMFLAG_FIN = 0x1;
inline constexpr USHORT PARAMFLAG_FOUT = 0x2;
inline constexpr USHORT PARAMFLAG_FRETVAL = 0x8;

inline constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
inline constexpr WORD TYPEFLAG_FDUAL = 0x40;
inline constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;

inline constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;

// A type: VT_PTR points at the type in lptdesc (an out argument).
struct TYPEDESC {
  const TYPEDESC* lptdesc;
  VARTYPE vt;
};
struct PARAMDESC {
  USHORT wParamFlags;
};
struct ELEMDESC {
  TYPEDESC tdesc;
  PARAMDESC paramdesc;
};

struct FUNCDESC {
  MEMBERID memid;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;  // the result: VT_HRESULT
  WORD wFuncFlags;
  ELEMDESC* lprgelemdescParam;
};

struct VARDESC {
  MEMBERID memid;
  VARIANT* lpvarValue;  // the constant of an enumeration
  ELEMDESC elemdescVar;
  WORD wVarFlags;
  VARKIND varkind;
};

struct TYPEATTR {
  GUID guid;
  LCID lcid;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
};

struct ITypeLib;

// One type of a library: a dispatch interface (its members are those of its level and the
// levels below, in table order), an enumeration (constants as variables) or a class (its
// interfaces as implemented types). What is not listed answers E_NOTIMPL.
struct ITypeInfo : IUnknown {
  virtual HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
  virtual HRESULT GetTypeComp(void** ppTComp) = 0;  // E_NOTIMPL
  virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
  virtual HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) = 0;
  // The member's name, then its arguments' names (a property's value has none).
  virtual HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) = 0;
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
  virtual HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
  // pvInstance: the object as the interface the dispatch table was built for.
  virtual HRESULT Invoke(void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                         EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
  // memid MEMBERID_NIL: the type itself.
  virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                   BSTR* pBstrHelpFile) = 0;
  virtual HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName, BSTR* pBstrName,
                              WORD* pwOrdinal) = 0;  // E_NOTIMPL
  virtual HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND invKind, void** ppv) = 0;  // E_NOTIMPL
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) = 0;  // E_NOTIMPL
  virtual HRESULT GetMops(MEMBERID memid, BSTR* pBstrMops) = 0;                         // E_NOTIMPL
  virtual HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* pFuncDesc) = 0;
  virtual void ReleaseVarDesc(VARDESC* pVarDesc) = 0;
};
// {00020401-0000-0000-C000-000000000046}
inline constexpr IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
DEINT_DECLARE_IID(ITypeInfo, IID_ITypeInfo);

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
// The library and type information objects alive that describe from it: a module whose
// description is in use may not unload, as the objects read it.
TMV_RUNTIME_API LONG TypeLibDescriptionUsers(const TypeLibDescription* description);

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
