#pragma once
// Resources: string tables, dialog templates and icons are data of the module that owns them.
// A module registers them under its instance (ModuleInstance()) when it loads and revokes them
// when it unloads; the runtime keeps copies, never a pointer into a module.
#include "platform/com/RuntimeApi.h"
#include "platform/win32/WindowTypes.h"

// One control of a dialog template: its class (WC_BUTTON ... in platform/win32/Controls.h),
// identifier, label, rectangle in dialog units and styles. An SS_ICON static names its icon
// in the label as "#<id>".
struct DialogItemTemplate {
  LPCSTR className;
  WORD id;
  LPCSTR text;
  short x;
  short y;
  short cx;
  short cy;
  DWORD style;
  DWORD exStyle;
};

// A dialog: identifier, styles, rectangle in dialog units, caption, font, controls.
struct DialogTemplate {
  WORD id;
  DWORD style;
  DWORD exStyle;
  short x;
  short y;
  short cx;
  short cy;
  LPCSTR caption;
  LPCSTR fontName;
  WORD fontSize;
  const DialogItemTemplate* items;
  UINT itemCount;
};

struct StringResource {
  UINT id;
  LPCSTR text;  // UTF-8
};

// An icon: its size and, when given, its pixels (0xAARRGGBB rows, top first).
struct IconResource {
  WORD id;
  WORD width;
  WORD height;
  const DWORD* pixels;
};

struct ModuleResources {
  const StringResource* strings;
  UINT stringCount;
  const DialogTemplate* dialogs;
  UINT dialogCount;
  const IconResource* icons;
  UINT iconCount;
};

// Copies the resources into the runtime under the module; a module may register several
// sets, the latest found first. *cookie (never 0) names the set. E_INVALIDARG for a null
// module, E_OUTOFMEMORY.
TMV_RUNTIME_API HRESULT RegisterModuleResources(HINSTANCE module, const ModuleResources* resources, DWORD* cookie);
// Removes one set, or every set of a module (at its unload).
TMV_RUNTIME_API void RevokeModuleResourceSet(DWORD cookie);
TMV_RUNTIME_API void RevokeModuleResources(HINSTANCE module);

// The string with the identifier, cut to the buffer (at most cchBufferMax - 1 bytes, at a
// UTF-8 character boundary) and zero-terminated; the bytes copied. 0 (and an empty buffer)
// without an entry.
TMV_RUNTIME_API int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);
// The module's icon (MAKEINTRESOURCEA(id)); the same handle every time. Null when missing.
TMV_RUNTIME_API HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName);
// The system's cursors (null instance): IDC_ARROW and IDC_HAND.
TMV_RUNTIME_API HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName);
// An icon's size and module identifier; FALSE for an unknown handle.
TMV_RUNTIME_API BOOL GetIconSize(HICON hIcon, SIZE* size, WORD* id);

// Dialog units to pixels with fixed base units (6 x 13 pixels for 4 x 8 units, whatever the
// font): x and width * 6 / 4, y and height * 13 / 8.
constexpr LONG kDialogBaseUnitX = 6;
constexpr LONG kDialogBaseUnitY = 13;
TMV_RUNTIME_API BOOL MapDialogRect(HWND hDlg, LPRECT lpRect);

constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
