/*
 * Passes message boxes to the installed host, or to a built-in one that prints them, through an
 * atomic pointer that can be swapped at run time.
 */
#include "platform/win32/UserInterface.h"

#include <atomic>
#include <cstdio>

namespace {

class CDefaultHost final : public IUserInterfaceHost {
 public:
  int MessageBox(HWND, const char* text, const char* caption, UINT type) override {
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
    switch (type & MB_TYPEMASK) {
      case MB_OK: return IDOK;
      case MB_YESNO: return IDNO;
      // Covers MB_OKCANCEL and MB_YESNOCANCEL, which offer Cancel; MB_YESNO does not, so No
      // declines there.
      default: return IDCANCEL;
    }
  }
};

CDefaultHost g_defaultHost;
std::atomic<IUserInterfaceHost*> g_pHost{nullptr};

}  // namespace

IUserInterfaceHost* SetUserInterfaceHost(IUserInterfaceHost* host) { return g_pHost.exchange(host); }

int MessageBoxA(HWND hWnd, const char* lpText, const char* lpCaption, UINT uType) {
  IUserInterfaceHost* host = g_pHost.load();
  return (host ? host : &g_defaultHost)->MessageBox(hWnd, lpText ? lpText : "", lpCaption ? lpCaption : "", uType);
}
