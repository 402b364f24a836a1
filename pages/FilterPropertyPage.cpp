#include "pages/FilterPropertyPage.h"

#include <cstring>
#include <string>

#include "control/ITMAVBase.h"
#include "control/ITMVDeinterlace.h"
#include "pages/FilterHelp.h"
#include "pages/FrameHelpHook.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/Dialog.h"
#include "platform/win32/UserInterface.h"

namespace {

constexpr int kDescriptionSize = 512;

}  // namespace

CFilterPropertyPage::CFilterPropertyPage(const char* pName, IUnknown* pUnk, int DialogId, int TitleId,
                                         unsigned sharedMessages)
    : CBasePropertyPage(pName, pUnk, DialogId, TitleId), m_dwSharedMessages(sharedMessages) {}

void CFilterPropertyPage::SetHelpTopicName(const char* topic) {
  size_t n = topic != nullptr ? std::strlen(topic) : 0;
  if (n > kHelpTopicSize - 1) {
    n = kHelpTopicSize - 1;
    while (n > 0 && (static_cast<unsigned char>(topic[n]) & 0xC0) == 0x80) --n;  // a whole character
  }
  if (n > 0) std::memcpy(m_szHelpTopicName, topic, n);
  m_szHelpTopicName[n] = '\0';
}

void CFilterPropertyPage::ReadHelpTopicName(IUnknown* pFilter) {
  ComPtr<ITMVDeinterlace> control;
  ComPtr<ITMAVBase> base;
  BSTR name = nullptr;
  if (pFilter != nullptr &&
      SUCCEEDED(pFilter->QueryInterface(IID_ITMVDeinterlace, reinterpret_cast<void**>(control.GetAddressOf()))) &&
      SUCCEEDED(control->QueryInterface(IID_ITMAVBase, reinterpret_cast<void**>(base.GetAddressOf()))) &&
      SUCCEEDED(base->GetDisplayName(&name))) {
    try {
      SetHelpTopicName(Utf8FromBstr(name).c_str());
    } catch (...) {
      SetHelpTopicName(kFallbackHelpTopic);
    }
    SysFreeString(name);
    return;
  }
  SetHelpTopicName(kFallbackHelpTopic);
}

HRESULT CFilterPropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
  const HRESULT hr = CBasePropertyPage::GetPageInfo(pPageInfo);
  if (FAILED(hr)) return hr;
  std::u16string file;
  try {
    file = Utf8ToUtf16(HelpFileName(m_szHelpTopicName));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  auto* help = static_cast<LPOLESTR>(CoTaskMemAlloc((file.size() + 1) * sizeof(OLECHAR)));
  if (help == nullptr) {
    CoTaskMemFree(pPageInfo->pszTitle);
    pPageInfo->pszTitle = nullptr;
    return E_OUTOFMEMORY;
  }
  std::memcpy(help, file.c_str(), (file.size() + 1) * sizeof(OLECHAR));
  pPageInfo->pszHelpFile = help;
  pPageInfo->pszDocString = nullptr;
  pPageInfo->dwHelpContext = 0;
  return S_OK;
}

HRESULT CFilterPropertyPage::Help(LPCOLESTR) {
  OpenFilterHelp(m_szHelpTopicName);
  return S_OK;
}

void CFilterPropertyPage::ShowFilterHelp() {
  if (OpenFilterHelp(m_szHelpTopicName) < 0) {
    MessageBoxA(nullptr, "Can't find help file.", m_szHelpTopicName, MB_OK);
  }
}

INT_PTR CFilterPropertyPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  const bool describes = (m_dwSharedMessages & kDescriptionLine) != 0;
  switch (uMsg) {
    case WM_SETCURSOR:
      if (!describes) break;
      ControlDescriptionLine(reinterpret_cast<HWND>(wParam));
      if ((m_dwSharedMessages & kSetCursorHandled) != 0) {
        // A dialog answers WM_SETCURSOR with DWLP_MSGRESULT: without it the control asking
        // would still set its class cursor.
        SetWindowLongPtrA(m_Dlg, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      break;
    case WM_HELP: ShowFilterHelp(); return TRUE;
    case WM_CTLCOLORSTATIC: {
      if (!describes || GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) != kDescriptionLineId) break;
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, kDescriptionLineColour);
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
    }
    default: break;
  }
  return OnPageMessage(hwnd, uMsg, wParam, lParam);
}

INT_PTR CFilterPropertyPage::OnPageMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

void CFilterPropertyPage::ControlDescriptionLine(HWND window) {
  if (window == m_hDescribedControl) return;
  m_hDescribedControl = window;
  const int id = GetDlgCtrlID(window);
  char text[kDescriptionSize] = {};
  // Identifier 0 (the page itself) has no string.
  if (id == 0 || LoadStringA(ModuleInstance(), static_cast<UINT>(id), text, sizeof text) == 0) text[0] = '\0';
  SetDlgItemTextA(m_Dlg, kDescriptionLineId, text);
}

void CFilterPropertyPage::MarkDirty() {
  m_bDirty = TRUE;
  m_bApplied = false;
  if (m_pPageSite != nullptr) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

HRESULT CFilterPropertyPage::AttachHelpHook() { return AttachFrameHelpHook(m_Dlg, m_szHelpTopicName); }

void CFilterPropertyPage::RemoveHelpHook() { RemoveFrameHelpHook(m_Dlg); }
