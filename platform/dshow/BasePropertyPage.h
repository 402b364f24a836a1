#pragma once
// The property-page base: a page object with its dialog template and title string in the
// resources of the module it is linked into (ModuleInstance()). A derived page replaces the
// On... hooks; every message of its dialog goes to OnReceiveMessage, whose answer is the
// dialog procedure's (FALSE leaves the message to the dialog manager's default handling).
//
//   SetObjects   none: OnDisconnect; else OnConnect with the first object
//   Activate     the dialog from the template under the frame's window, moved into the given
//                rectangle, then OnActivate
//   Deactivate   OnDeactivate, then the dialog is destroyed
//   GetPageInfo  title from the module's string table, size from the template
//   Apply        E_UNEXPECTED without objects or site, S_OK when clean, else OnApplyChanges
//                (the dirty flag cleared when it succeeds)
//   Help, TranslateAccelerator  E_NOTIMPL
#include "platform/com/ComObject.h"
#include "platform/com/PropertyPage.h"

class CBasePropertyPage : public IPropertyPage, public CUnknown {
 public:
  CBasePropertyPage(const char* pName, IUnknown* pUnk, int DialogId, int TitleId);
  ~CBasePropertyPage() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // What a derived page replaces.
  virtual HRESULT OnConnect(IUnknown* /*pUnknown*/) { return S_OK; }
  virtual HRESULT OnDisconnect() { return S_OK; }
  virtual HRESULT OnActivate() { return S_OK; }
  virtual HRESULT OnDeactivate() { return S_OK; }
  virtual HRESULT OnApplyChanges() { return S_OK; }
  virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  // IPropertyPage.
  HRESULT SetPageSite(IPropertyPageSite* pPageSite) override;
  HRESULT Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) override;
  HRESULT Deactivate() override;
  HRESULT GetPageInfo(PROPPAGEINFO* pPageInfo) override;
  HRESULT SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
  // SW_SHOW, SW_SHOWNORMAL or SW_HIDE (else E_INVALIDARG); E_UNEXPECTED before Activate.
  HRESULT Show(UINT nCmdShow) override;
  HRESULT Move(LPCRECT pRect) override;
  HRESULT IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  HRESULT Apply() override;
  HRESULT Help(LPCOLESTR /*pszHelpDir*/) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG* /*pMsg*/) override { return E_NOTIMPL; }

  // The dialog procedure of every page: WM_INITDIALOG hands over the page (DWLP_USER).
  static INT_PTR DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

 protected:
  HWND m_hwnd = nullptr;  // the page's dialog while active
  HWND m_Dlg = nullptr;   // the same, known from WM_INITDIALOG on
  IPropertyPageSite* m_pPageSite = nullptr;
  BOOL m_bDirty = FALSE;
  int m_TitleId;
  int m_DialogId;

 private:
  BOOL m_bObjectSet = FALSE;
};
