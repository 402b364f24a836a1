#include "platform/dshow/BasePropertyPage.h"

#include <cstring>

#include "platform/com/TaskMemory.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/Dialog.h"

namespace {

// A task-memory copy of UTF-8 text as a wide string; null when no memory.
LPOLESTR TaskWideString(const char* text) {
  std::u16string wide;
  try {
    wide = Utf8ToUtf16(text);
  } catch (...) {
    return nullptr;
  }
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
  if (out == nullptr) return nullptr;
  std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
  return out;
}

}  // namespace

CBasePropertyPage::CBasePropertyPage(const char* pName, IUnknown* pUnk, int DialogId, int TitleId)
    : CUnknown(pName, pUnk), m_TitleId(TitleId), m_DialogId(DialogId) {}

CBasePropertyPage::~CBasePropertyPage() {
  if (m_hwnd != nullptr && IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
  if (m_pPageSite != nullptr) m_pPageSite->Release();
}

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

INT_PTR CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_INITDIALOG) {
    SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
    auto* page = reinterpret_cast<CBasePropertyPage*>(lParam);
    if (page == nullptr) return TRUE;
    page->m_Dlg = hwnd;
  }
  auto* page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  if (page == nullptr) return uMsg == WM_INITDIALOG ? TRUE : FALSE;
  return page->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
  if (pPageSite != nullptr) {
    if (m_pPageSite != nullptr) return E_UNEXPECTED;
    m_pPageSite = pPageSite;
    m_pPageSite->AddRef();
    return S_OK;
  }
  if (m_pPageSite == nullptr) return E_UNEXPECTED;
  m_pPageSite->Release();
  m_pPageSite = nullptr;
  return S_OK;
}

HRESULT CBasePropertyPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL) {
  if (pRect == nullptr) return E_POINTER;
  if (m_hwnd != nullptr) return E_UNEXPECTED;
  m_hwnd = CreateDialogParamA(ModuleInstance(), MAKEINTRESOURCEA(static_cast<WORD>(m_DialogId)), hWndParent,
                              &CBasePropertyPage::DialogProc, reinterpret_cast<LPARAM>(this));
  if (m_hwnd == nullptr) return E_OUTOFMEMORY;
  Move(pRect);
  OnActivate();
  return S_OK;
}

HRESULT CBasePropertyPage::Deactivate() {
  if (m_hwnd == nullptr) return E_UNEXPECTED;
  OnDeactivate();
  DestroyWindow(m_hwnd);
  m_hwnd = nullptr;
  m_Dlg = nullptr;
  return S_OK;
}

HRESULT CBasePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
  if (pPageInfo == nullptr) return E_POINTER;
  char title[256] = {};
  LoadStringA(ModuleInstance(), static_cast<UINT>(m_TitleId), title, sizeof title);
  SIZE size{};
  GetDialogTemplateSize(ModuleInstance(), MAKEINTRESOURCEA(static_cast<WORD>(m_DialogId)), &size);
  LPOLESTR wideTitle = TaskWideString(title);
  if (wideTitle == nullptr) return E_OUTOFMEMORY;
  pPageInfo->cb = sizeof(PROPPAGEINFO);
  pPageInfo->pszTitle = wideTitle;
  pPageInfo->size = size;
  pPageInfo->pszDocString = nullptr;
  pPageInfo->pszHelpFile = nullptr;
  pPageInfo->dwHelpContext = 0;
  return S_OK;
}

HRESULT CBasePropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
  if (cObjects == 0) {
    m_bObjectSet = FALSE;
    return OnDisconnect();
  }
  if (ppUnk == nullptr || ppUnk[0] == nullptr) return E_POINTER;
  const HRESULT hr = OnConnect(ppUnk[0]);
  m_bObjectSet = SUCCEEDED(hr) ? TRUE : FALSE;
  return hr;
}

HRESULT CBasePropertyPage::Show(UINT nCmdShow) {
  if (m_hwnd == nullptr) return E_UNEXPECTED;
  if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE) return E_INVALIDARG;
  ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
  InvalidateRect(m_hwnd, nullptr, TRUE);
  return S_OK;
}

HRESULT CBasePropertyPage::Move(LPCRECT pRect) {
  if (pRect == nullptr) return E_POINTER;
  if (m_hwnd == nullptr) return E_UNEXPECTED;
  MoveWindow(m_hwnd, pRect->left, pRect->top, pRect->right - pRect->left, pRect->bottom - pRect->top, TRUE);
  return S_OK;
}

HRESULT CBasePropertyPage::Apply() {
  if (!m_bObjectSet || m_pPageSite == nullptr) return E_UNEXPECTED;
  if (!m_bDirty) return S_OK;
  const HRESULT hr = OnApplyChanges();
  if (SUCCEEDED(hr)) m_bDirty = FALSE;
  return hr;
}
