#pragma once
// The common open and save dialogs. The rules live here; the user-interface host only picks a
// name (IUserInterfaceHost::ChooseFileName), which is checked and asked for again as the
// platform's dialogs do:
//   - a name without an extension gets lpstrDefExt;
//   - OFN_PATHMUSTEXIST: its folder must exist, else a box says so and the host is asked again;
//   - OFN_FILEMUSTEXIST (open only): the file must exist, the same way;
//   - OFN_OVERWRITEPROMPT (save only): an existing file is replaced only after "Yes";
//   - a name that does not fit nMaxFile fails with FNERR_BUFFERTOOSMALL (the first two bytes
//     of lpstrFile then hold the size needed);
//   - nFileOffset and nFileExtension locate the name and its extension in lpstrFile.
// A cancel returns FALSE and leaves CommDlgExtendedError at 0.
#include "platform/com/RuntimeApi.h"
#include "platform/win32/WindowTypes.h"

struct OPENFILENAMEA {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCSTR lpstrFilter;
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPSTR lpstrFile;
  DWORD nMaxFile;
  LPSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCSTR lpstrDefExt;
  LPARAM lCustData;
  void* lpfnHook;
  LPCSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
using LPOPENFILENAMEA = OPENFILENAMEA*;

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
constexpr DWORD CDERR_INITIALIZATION = 0x0002;
constexpr DWORD FNERR_INVALIDFILENAME = 0x3002;
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

// TRUE with the chosen name in lpstrFile; FALSE on a cancel or a failure (CommDlgExtendedError).
// lStructSize must be sizeof(OPENFILENAMEA) of this platform (else CDERR_STRUCTSIZE).
TMV_RUNTIME_API BOOL GetOpenFileNameA(LPOPENFILENAMEA lpofn);
TMV_RUNTIME_API BOOL GetSaveFileNameA(LPOPENFILENAMEA lpofn);
// The calling thread's last file dialog failure; 0 after a success or a cancel.
TMV_RUNTIME_API DWORD CommDlgExtendedError();
