/*
 * Finds a display name for the connected filter, builds the link address from it and runs the
 * dialog that shows them. OnConnect does the lookup and stores name and address in members, which
 * OnActivate and the message handler then only read, so it has to run first. The link is a static
 * control: WM_SETCURSOR carries both the window under the pointer and the mouse message, and
 * OnSetCursor turns these into the hand cursor and a click.
 */
#include "pages/AboutProperties.h"

#include <cstring>
#include <utility>

#include "control/ITMAVBase.h"
#include "pages/PageMessages.h"
#include "pages/Resources.h"
#include "pages/RoiIoAboutIds.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Guid.h"
#include "platform/com/TextConversion.h"
#include "platform/dshow/Interfaces.h"
#include "platform/win32/Dialog.h"
#include "platform/win32/Registry.h"
#include "platform/win32/UserInterface.h"

#ifndef DEINT_VENDOR_ADDRESS
#define DEINT_VENDOR_ADDRESS ""
#endif

namespace {

constexpr size_t kNameSize = 260;
// The link's name part is taken from at most this many characters of the component name.
constexpr size_t kLinkNameChars = 99;

// Cut to what the page's 260-character field holds, at a whole character.
std::string Bounded(std::string text) {
  // One byte is kept for the terminating zero, so 259 bytes pass uncut. In longer text, byte 259
  // is the first one dropped; if it continues a UTF-8 character the cut moves back to that
  // character's lead byte. With a two-byte character at 258 and 259 the result is 258 bytes long.
  if (text.size() <= kNameSize - 1) return text;
  size_t n = kNameSize - 1;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}

std::string PercentEncoded(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // These characters stay as they are in a query; other bytes become % and two hex digits, so a
    // space gives %20 and the UTF-8 bytes C3 A9 give %C3%A9.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// The class's registered name: the default value of HKEY_CLASSES_ROOT\CLSID\{class}.
bool RegisteredClassName(REFCLSID clsid, std::string* name) {
  const std::string key = "CLSID\\" + GuidToString(clsid);
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  char value[kNameSize] = {};
  // One byte less than the buffer, because a registry string may be stored without its terminating
  // zero and one is added below.
  DWORD size = sizeof value - 1;
  DWORD type = 0;
  const LONG result = RegQueryValueExA(handle, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(handle);
  if (result != ERROR_SUCCESS || type != REG_SZ) return false;
  value[std::min<DWORD>(size, sizeof value - 1)] = '\0';
  *name = value;
  return true;
}

}  // namespace

std::string DefaultVendorAddress() { return DEINT_VENDOR_ADDRESS; }

std::string AboutLinkAddress(std::string_view componentName, std::string_view vendorAddress) {
  if (vendorAddress.empty()) return {};
  // The order matters: the cut at "(" comes before "[" turns into "(", so bracketed parts survive.
  // "Foo [x] 1.0 (demo)" is cut and trimmed to "Foo [x] 1.0", becomes "Foo-(x)-1-0" and is encoded
  // as "Foo-%28x%29-1-0".
  std::string name(componentName.substr(0, kLinkNameChars));
  const size_t paren = name.find('(');
  if (paren != std::string::npos) name.resize(paren);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name) {
    if (c == ' ' || c == '/' || c == '.') c = '-';
    if (c == '[') c = '(';
    if (c == ']') c = ')';
  }
  const std::string encoded = PercentEncoded(name);
  return std::string(vendorAddress) + "?utm_source=VXSDK&utm_medium=about_dialog&utm_campaign=" + encoded +
         "&SrcOrigin=" + encoded;
}

std::string ComponentName(IUnknown* object) {
  // Each source is tried only when the one before does not apply. A filter with ITMAVBase whose
  // GetDisplayName fails gets the default name at once, without a look at its class or graph name.
  ComPtr<IBaseFilter> filter;
  if (object == nullptr ||
      FAILED(object->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf())))) {
    return kDefaultComponentName;
  }
  ComPtr<ITMAVBase> base;
  if (SUCCEEDED(filter->QueryInterface(IID_ITMAVBase, reinterpret_cast<void**>(base.GetAddressOf())))) {
    BSTR name = nullptr;
    if (SUCCEEDED(base->GetDisplayName(&name))) {
      std::string text = Utf8FromBstr(name);
      SysFreeString(name);
      return Bounded(std::move(text));
    }
    return kDefaultComponentName;
  }
  CLSID clsid{};
  std::string registered;
  if (SUCCEEDED(filter->GetClassID(&clsid)) && RegisteredClassName(clsid, &registered)) {
    return Bounded(std::move(registered));
  }
  FILTER_INFO info{};
  if (FAILED(filter->QueryFilterInfo(&info))) return kDefaultComponentName;
  // QueryFilterInfo hands out a counted reference to the graph; without this release the graph
  // would be kept alive.
  if (info.pGraph != nullptr) info.pGraph->Release();
  std::string name = Utf8FromWide(info.achName);
  return name.empty() ? kDefaultComponentName : Bounded(std::move(name));
}

CAboutProperties::CAboutProperties(IUnknown* pUnk, HRESULT* phr)
    : CAboutProperties(pUnk, phr, DefaultVendorAddress()) {}

CAboutProperties::CAboutProperties(IUnknown* pUnk, HRESULT* phr, std::string vendorAddress)
    : CFilterPropertyPage("About", pUnk, kAboutDialog, kAboutTitleId, kHelpOnly),
      m_sVendorAddress(std::move(vendorAddress)) {
  (void)phr;
}

HRESULT CAboutProperties::OnConnect(IUnknown* pUnknown) {
  // Running out of memory becomes a result code here, since an exception must not leave a COM
  // method. The address is derived from the name, so the name comes first.
  try {
    m_sComponentName = ComponentName(pUnknown);
    m_sLinkAddress = AboutLinkAddress(m_sComponentName, m_sVendorAddress);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  SetHelpTopicName(m_sComponentName.c_str());
  return S_OK;
}

HRESULT CAboutProperties::OnActivate() {
  m_bHandShown = false;
  m_bPressed = false;
  // The result is only returned at the end, so the controls are filled even when the hook fails.
  const HRESULT hr = AttachHelpHook();
  char line[kNameSize] = {};
  // The same number serves as the id of the string and of the control that shows it.
  LoadStringA(ModuleInstance(), kAboutNotice, line, sizeof line);
  SetDlgItemTextA(m_Dlg, kAboutNotice, line);
  SetDlgItemTextA(m_Dlg, kAboutName, m_sComponentName.c_str());
  // Without an address there is nothing to open.
  HWND link = GetDlgItem(m_Dlg, kAboutLink);
  // The text shows the plain vendor address; what a click opens is m_sLinkAddress with its query.
  SetWindowTextA(link, m_sVendorAddress.c_str());
  ShowWindow(link, m_sLinkAddress.empty() ? SW_HIDE : SW_SHOW);
  return hr;
}

HRESULT CAboutProperties::OnDeactivate() {
  RemoveHelpHook();
  return S_OK;
}

void CAboutProperties::OpenLink() {
  if (m_sLinkAddress.empty()) return;
  const auto result =
      reinterpret_cast<intptr_t>(ShellExecuteA(m_Dlg, "open", m_sLinkAddress.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute reports success with a value above 32; smaller ones are error codes.
  if (result <= 32) ShowPageMessage(m_Dlg, m_szHelpTopicName, kLinkFailedTextId, {m_sLinkAddress});
}

void CAboutProperties::OnSetCursor(HWND window, UINT mouseMessage) {
  HWND link = GetDlgItem(m_Dlg, kAboutLink);
  if (window != nullptr && window == link) {
    // The page answers every WM_SETCURSOR itself, so no class cursor of the statics (shared
    // by every static of the process) needs clearing for the hand to stay.
    if (!m_bHandShown) {
      // Saved only on entering the link. Saving on every message would store the hand itself as
      // the cursor to go back to.
      m_hPreviousCursor = SetCursor(LoadCursorA(nullptr, IDC_HAND));
      m_bHandShown = true;
    }
    if (mouseMessage == WM_LBUTTONDOWN) {
      m_bPressed = true;
    } else if (mouseMessage == WM_LBUTTONUP && m_bPressed) {
      // A click counts only when press and release both happen on the link; a release elsewhere
      // clears m_bPressed below.
      m_bPressed = false;
      OpenLink();
    }
    return;
  }
  if (m_bHandShown) {
    SetCursor(m_hPreviousCursor);
    m_bHandShown = false;
  }
  if (mouseMessage == WM_LBUTTONUP) m_bPressed = false;
}

INT_PTR CAboutProperties::OnPageMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_SHOWWINDOW: SetDlgItemTextA(m_Dlg, kAboutName, m_sComponentName.c_str()); return FALSE;
    case WM_SETCURSOR: OnSetCursor(reinterpret_cast<HWND>(wParam), HIWORD(lParam)); return TRUE;
    case WM_CTLCOLORSTATIC: {
      if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) != kAboutLink) break;
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, kDescriptionLineColour);
      SetBkMode(dc, TRANSPARENT);
      // For this message the dialog procedure returns the brush itself instead of TRUE. The brush
      // belongs to the system and must not be deleted.
      return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
    }
    default: break;
  }
  return CFilterPropertyPage::OnPageMessage(hwnd, uMsg, wParam, lParam);
}
