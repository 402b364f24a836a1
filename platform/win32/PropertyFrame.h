#pragma once
// The property frame: a window with a tab for every page, the shown page, and OK, Cancel,
// Apply and Help. Pages are direct children of the frame window with control identifier 0.
//
// Opening creates every page (CoCreateInstance: classes registered with CoRegisterClassObject
// first), gives each its site and the objects, and asks its page information (tab title,
// size; the largest page sizes the frame). A page that refuses the objects or its information
// is left out. The first page is activated and shown, then the user-interface host hears that
// the frame is open (a host that cannot show it has it closed at once, as cancelled).
//
//   tab switch   the shown page is deactivated, then the new one activated and shown;
//   status       PROPPAGESTATUS_DIRTY enables Apply; CLEAN asks every page's IsPageDirty
//                again; VALIDATE alone changes nothing; with DIRTY and CLEAN, DIRTY wins;
//   Apply        Apply on every page whose IsPageDirty is S_OK, in tab order; a page that
//                fails stops it and is shown, and the frame stays open (on OK too);
//   OK           Apply, then close; Cancel (and closing the window) closes and applies nothing;
//   Help         enabled when the shown page's information names a help file; calls its Help;
//   closing      the shown page is deactivated, then SetObjects(0, nullptr) and
//                SetPageSite(nullptr) on every page, and every page is released.
#include <memory>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/PropertyPage.h"
#include "platform/com/RuntimeApi.h"
#include "platform/win32/WindowTypes.h"

// The frame's own controls.
constexpr int IDC_PROPERTY_TABS = 0x3020;
constexpr int ID_APPLY_NOW = 0x3021;

class CPropertyFrame {
 public:
  TMV_RUNTIME_API explicit CPropertyFrame(LCID lcid);
  TMV_RUNTIME_API ~CPropertyFrame();
  CPropertyFrame(const CPropertyFrame&) = delete;
  CPropertyFrame& operator=(const CPropertyFrame&) = delete;

  // Creates the pages and the (hidden) frame window on the calling thread.
  TMV_RUNTIME_API HRESULT Open(HWND owner, int x, int y, const std::string& caption,
                               const std::vector<IUnknown*>& objects, const std::vector<CLSID>& pages);
  // Shows the first page and runs the calling thread's loop until the frame closes (the owner
  // disabled meanwhile). S_OK however it closed.
  TMV_RUNTIME_API HRESULT RunModal();
  TMV_RUNTIME_API HWND Window() const;

  // The frame's dialog procedure and the pages' sites call these on the frame's thread.
  INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  HRESULT OnStatusChange(DWORD flags);
  LCID Locale() const { return m_dwLocale; }

 private:
  struct Page;
  class CSite;

  void Layout();
  void ShowPage(int index);
  // Applies every dirty page; false when one failed (it is shown then).
  bool ApplyPages();
  void UpdateApply();
  void Close();

  LCID m_dwLocale;
  HWND m_hOwner = nullptr;
  bool m_bOwnerDisabled = false;
  HWND m_hFrame = nullptr;
  std::string m_sCaption;
  std::vector<ComPtr<IUnknown>> m_vObjects;
  std::vector<std::unique_ptr<Page>> m_vPages;
  int m_lShown = -1;
  SIZE m_oPageSize{};
  bool m_bClosed = false;
};

// The modal property frame: from the objects and the page identifiers, or, with no
// identifiers, the pages the first object names through ISpecifyPropertyPages (whose array is
// freed). Returns when the frame has closed: S_OK, also for a cancel; E_INVALIDARG without
// objects or pages; a page's creation failure as it came.
TMV_RUNTIME_API HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption, ULONG cObjects,
                                               IUnknown** ppUnk, ULONG cPages, const CLSID* pPageClsID, LCID lcid,
                                               DWORD dwReserved, void* pvReserved);
