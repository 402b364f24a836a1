#pragma once
// What the filter's pages share on top of the platform's page base: the help topic (the
// filter's display name), the help file named in the page information, Help and F1 opening
// the filter's help, the description line (control 1013) that shows the string of the control
// under the mouse, its colour, and dirty marking with the page's applied flag.
#include <new>

#include "platform/dshow/BasePropertyPage.h"

// The sunken static line at the bottom of a page that describes the control under the mouse.
constexpr int kDescriptionLineId = 1013;
// The description line's text colour: blue 230, green 0, red 0.
constexpr COLORREF kDescriptionLineColour = 0xE60000;
constexpr size_t kHelpTopicSize = 260;
// The topic when the filter cannot say its name.
inline constexpr const char* kFallbackHelpTopic = "TEVO Video Deinterlace Filter1";

class CFilterPropertyPage : public CBasePropertyPage {
 public:
  // Which shared messages the page takes besides WM_HELP: the description line (WM_SETCURSOR
  // and WM_CTLCOLORSTATIC for 1013), and whether WM_SETCURSOR is then reported handled (or
  // left to the default handling too).
  enum SharedMessages : unsigned { kHelpOnly = 0, kDescriptionLine = 1, kSetCursorHandled = 2 };

  CFilterPropertyPage(const char* pName, IUnknown* pUnk, int DialogId, int TitleId, unsigned sharedMessages);

  // The platform's information, then the help file: the topic's local name + ".htm".
  HRESULT GetPageInfo(PROPPAGEINFO* pPageInfo) override;
  // OpenFilterHelp with the topic; S_OK whatever it gave.
  HRESULT Help(LPCOLESTR pszHelpDir) override;
  // The shared messages first, then the page's own (OnPageMessage).
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) final;

  const char* HelpTopicName() const { return m_szHelpTopicName; }

 protected:
  // The page's own messages; the default leaves them to the platform's handling.
  virtual INT_PTR OnPageMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  // The filter's display name, asked of the ITMAVBase of its ITMVDeinterlace; the fallback
  // when either is missing or the call fails.
  void ReadHelpTopicName(IUnknown* pFilter);
  void SetHelpTopicName(const char* topic);
  // The window's control string (at most 511 characters) into 1013, emptied when the string
  // table has none; nothing when the window is the one described last.
  void ControlDescriptionLine(HWND window);
  // The dirty flag set, the applied flag cleared, the site told PROPPAGESTATUS_DIRTY.
  void MarkDirty();
  HRESULT AttachHelpHook();
  void RemoveHelpHook();

  char m_szHelpTopicName[kHelpTopicSize] = {};
  HWND m_hDescribedControl = nullptr;
  bool m_bApplied = true;

 private:
  // OpenFilterHelp, and the box when it failed.
  void ShowFilterHelp();

  unsigned m_dwSharedMessages;
};

// A page class's creation routine for the module's class factory.
template <class TPage>
CUnknown* CreateFilterPropertyPage(IUnknown* pUnkOuter, HRESULT* phr) {
  CUnknown* page = new (std::nothrow) TPage(pUnkOuter, phr);
  if (page == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return page;
}
