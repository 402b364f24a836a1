#pragma once
// The user-interface host: message boxes go to a host interface that the application installs,
// one per process. The default host writes "<caption>: <text>" to standard error and gives the
// safe answer at once (OK to a notice, No or Cancel to a question); tests install a recording host.
#include "platform/com/RuntimeApi.h"
#include "platform/com/Types.h"
#include "platform/win32/WindowTypes.h"

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_TYPEMASK = 0xF;

class IUserInterfaceHost {
 public:
  // The button the user chose (IDOK, IDCANCEL, IDNO ...).
  virtual int MessageBox(HWND owner, const char* text, const char* caption, UINT type) = 0;

 protected:
  ~IUserInterfaceHost() = default;
};

// Installs the process's host (null: the default again); the previous one is returned. The host
// must outlive its installation.
TMV_RUNTIME_API IUserInterfaceHost* SetUserInterfaceHost(IUserInterfaceHost* host);

// Texts are UTF-8 (the thread's ANSI code page on this platform); null texts are empty.
TMV_RUNTIME_API int MessageBoxA(HWND hWnd, const char* lpText, const char* lpCaption, UINT uType);
