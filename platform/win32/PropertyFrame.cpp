/*
 * Runs a modal window of property pages, COM components that edit the objects handed to them.
 * OleCreatePropertyFrame checks its arguments, settles the list of page classes and drives a
 * CPropertyFrame through Open and then RunModal. Window messages reach OnMessage through the
 * pointer stored in DWLP_USER, while pages report through their CSite to OnStatusChange. m_bClosed
 * is the shared stop flag: Close sets it first, RunModal's loop waits for it, and ShowPage,
 * ApplyPages and UpdateApply test it because a call into a page can end in Close.
 */
#include "platform/win32/PropertyFrame.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "platform/com/Activation.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/Dialog.h"
#include "platform/win32/Event.h"
#include "platform/win32/UserInterface.h"
#include "platform/win32/WinError.h"
#include "platform/win32/Window.h"

namespace {

// ShowPage places the page with kMargin and kTabHeight as well, so a change here moves both the
// controls and the page area.
constexpr LONG kMargin = 7;
constexpr LONG kTabHeight = 24;
constexpr LONG kButtonWidth = 75;
constexpr LONG kButtonHeight = 23;
constexpr LONG kButtonGap = 6;

// Close clears DWLP_USER before it destroys the window, so messages sent during destruction find
// null here and count as unhandled.
INT_PTR FrameDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* frame = reinterpret_cast<CPropertyFrame*>(GetWindowLongPtrA(hwnd, DWLP_USER));
  return frame != nullptr ? frame->OnMessage(msg, wParam, lParam) : FALSE;
}

// GetPageInfo hands over strings from the COM task allocator, which its caller must free. Open
// zeroes the structure first and CoTaskMemFree accepts null, so this also suits a call that failed
// or was not made.
void FreePageInfo(PROPPAGEINFO& info) {
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);
  info.pszTitle = info.pszDocString = info.pszHelpFile = nullptr;
}

}  // namespace

// One page's site: tells the frame what the page says, for as long as the frame is open.
class CPropertyFrame::CSite final : public IPropertyPageSite {
 public:
  explicit CSite(CPropertyFrame* frame) : m_pFrame(frame) {}
  // A page may keep its reference to the site longer than the frame lives; once detached, the site
  // answers by itself with S_OK and locale 0.
  void Detach() { m_pFrame = nullptr; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
      *ppv = static_cast<IPropertyPageSite*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_cRef; }
  ULONG Release() override {
    const ULONG left = --m_cRef;
    if (left == 0) delete this;
    return left;
  }
  HRESULT OnStatusChange(DWORD dwFlags) override {
    return m_pFrame != nullptr ? m_pFrame->OnStatusChange(dwFlags) : S_OK;
  }
  HRESULT GetLocaleID(LCID* pLocaleID) override {
    if (pLocaleID == nullptr) return E_POINTER;
    *pLocaleID = m_pFrame != nullptr ? m_pFrame->Locale() : 0;
    return S_OK;
  }
  HRESULT GetPageContainer(IUnknown** ppUnk) override {
    if (ppUnk != nullptr) *ppUnk = nullptr;
    return E_NOTIMPL;
  }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

 private:
  ~CSite() = default;
  // Starts at one for the creator: Page::site owns that reference until Close, or Open when it
  // drops the page, releases it.
  std::atomic<ULONG> m_cRef{1};
  CPropertyFrame* m_pFrame;
};

struct CPropertyFrame::Page {
  ComPtr<IPropertyPage> page;
  CSite* site = nullptr;  // one reference, dropped with the page
  std::string title;
  SIZE size{};
  bool help = false;
  // True only after Activate succeeded; Deactivate is called only for a page that has it set.
  bool active = false;
};

CPropertyFrame::CPropertyFrame(LCID lcid) : m_dwLocale(lcid) {}

CPropertyFrame::~CPropertyFrame() { Close(); }

HWND CPropertyFrame::Window() const { return m_hFrame; }

HRESULT CPropertyFrame::Open(HWND owner, int x, int y, const std::string& caption,
                             const std::vector<IUnknown*>& objects, const std::vector<CLSID>& pages) {
  // Close leaves m_hFrame set, so a frame that was opened successfully refuses a second Open even
  // after it closed.
  if (objects.empty() || pages.empty() || m_hFrame != nullptr) return E_INVALIDARG;
  try {
    m_sCaption = caption;
    m_hOwner = owner;
    for (IUnknown* object : objects) m_vObjects.emplace_back(object);
    std::vector<IUnknown*> raw(objects);
    HRESULT firstFailure = S_OK;
    for (const CLSID& clsid : pages) {
      auto entry = std::make_unique<Page>();
      HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                    reinterpret_cast<void**>(entry->page.GetAddressOf()));
      // A class that cannot be created ends the whole Open, whereas a page that refuses the
      // objects below is dropped by itself.
      if (FAILED(hr)) {
        Close();
        return hr;
      }
      // The site is set before the objects, so the page can already ask for the locale; a status
      // report this early is ignored because m_hFrame is still null.
      entry->site = new CSite(this);
      entry->page->SetPageSite(entry->site);
      hr = entry->page->SetObjects(static_cast<ULONG>(raw.size()), raw.data());
      PROPPAGEINFO info = {};
      info.cb = sizeof info;
      if (SUCCEEDED(hr)) hr = entry->page->GetPageInfo(&info);
      if (FAILED(hr)) {
        // Left out: it cannot edit these objects.
        FreePageInfo(info);
        entry->page->SetObjects(0, nullptr);
        entry->page->SetPageSite(nullptr);
        entry->site->Detach();
        entry->site->Release();
        // Kept for the case where no page remains, so the caller learns why the first one was
        // refused.
        if (SUCCEEDED(firstFailure)) firstFailure = hr;
        continue;
      }
      entry->title = Utf8FromWide(info.pszTitle);
      entry->size = info.size;
      entry->help = info.pszHelpFile != nullptr && info.pszHelpFile[0] != 0;
      FreePageInfo(info);
      m_oPageSize.cx = std::max(m_oPageSize.cx, entry->size.cx);
      m_oPageSize.cy = std::max(m_oPageSize.cy, entry->size.cy);
      m_vPages.push_back(std::move(entry));
    }
    if (m_vPages.empty()) {
      Close();
      return FAILED(firstFailure) ? firstFailure : E_INVALIDARG;
    }
    // Created with no size, since Layout works it out from the page sizes. No dialog template is
    // involved, so the dialog procedure is attached by hand below.
    m_hFrame = CreateWindowExA(WS_EX_CONTROLPARENT, WC_DIALOG, m_sCaption.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU,
                               x, y, 0, 0, owner, nullptr, nullptr, nullptr);
    if (m_hFrame == nullptr) {
      Close();
      return HResultFromLastError();
    }
    // The frame pointer goes in before the procedure, so the first message the procedure gets
    // already finds its frame.
    SetWindowLongPtrA(m_hFrame, DWLP_USER, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrA(m_hFrame, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&FrameDialogProc));
    Layout();
    return S_OK;
  } catch (const std::bad_alloc&) {
    Close();
    return E_OUTOFMEMORY;
  }
}

// Sizes the window around the wider of the tab strip and the button row. With a largest page of
// 200 by 100, the tabs take 208 and the buttons 4 * 75 + 3 * 6 = 318, so the width is 318 + 14 =
// 332; the buttons start at 7 + 24 + 100 + 8 + 7 = 146 and the height is 146 + 23 + 7 = 176.
void CPropertyFrame::Layout() {
  const LONG tabWidth = m_oPageSize.cx + 8;
  const LONG buttonsWidth = 4 * kButtonWidth + 3 * kButtonGap;
  const LONG width = std::max(tabWidth, buttonsWidth) + 2 * kMargin;
  const LONG buttonsTop = kMargin + kTabHeight + m_oPageSize.cy + 8 + kMargin;
  const LONG height = buttonsTop + kButtonHeight + kMargin;
  RECT frame{};
  GetWindowRect(m_hFrame, &frame);
  MoveWindow(m_hFrame, frame.left, frame.top, width, height, FALSE);
  // The strip of tabs only: the page below it takes its own input.
  HWND tabs =
      CreateWindowExA(0, WC_TABCONTROL, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, kMargin, kMargin, tabWidth, kTabHeight,
                      m_hFrame, reinterpret_cast<HMENU>(uintptr_t{IDC_PROPERTY_TABS}), nullptr, nullptr);
  // Tabs are inserted in m_vPages order, because ShowPage uses one index for both.
  for (size_t i = 0; i < m_vPages.size(); ++i) {
    TCITEMA item = {};
    item.mask = TCIF_TEXT;
    item.pszText = m_vPages[i]->title.data();
    SendMessageA(tabs, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&item));
  }
  const struct {
    int id;
    const char* label;
    DWORD style;
  } buttons[] = {
      {IDOK, "OK", BS_DEFPUSHBUTTON},
      {IDCANCEL, "Cancel", BS_PUSHBUTTON},
      {ID_APPLY_NOW, "&Apply", BS_PUSHBUTTON | WS_DISABLED},
      {IDHELP, "Help", BS_PUSHBUTTON | WS_DISABLED},
  };
  // Aligns the row to the right: with a page 400 wide the window is 422 wide and the first button
  // starts at 422 - 7 - 318 = 97.
  LONG left = width - kMargin - buttonsWidth;
  for (const auto& b : buttons) {
    CreateWindowExA(0, WC_BUTTON, b.label, WS_CHILD | WS_VISIBLE | WS_TABSTOP | b.style, left, buttonsTop, kButtonWidth,
                    kButtonHeight, m_hFrame, reinterpret_cast<HMENU>(static_cast<uintptr_t>(b.id)), nullptr, nullptr);
    left += kButtonWidth + kButtonGap;
  }
}

void CPropertyFrame::ShowPage(int index) {
  if (m_bClosed || index < 0 || index >= static_cast<int>(m_vPages.size()) || index == m_lShown) return;
  if (m_lShown >= 0 && m_vPages[static_cast<size_t>(m_lShown)]->active) {
    // Cleared before the call, so a Close reached from inside Deactivate does not deactivate the
    // page a second time.
    m_vPages[static_cast<size_t>(m_lShown)]->active = false;
    m_vPages[static_cast<size_t>(m_lShown)]->page->Deactivate();
  }
  // Set before the tab control is touched, so a nested ShowPage for the same index returns at
  // once.
  m_lShown = index;
  HWND tabs = GetDlgItem(m_hFrame, IDC_PROPERTY_TABS);
  if (SendMessageA(tabs, TCM_GETCURSEL, 0, 0) != index)
    SendMessageA(tabs, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  Page& page = *m_vPages[static_cast<size_t>(index)];
  // Four pixels in from the strip's left edge and below it, which uses half of the 8 that Layout
  // adds to each dimension. Each page gets the area of the largest one.
  const RECT area = {kMargin + 4, kMargin + kTabHeight + 4, kMargin + 4 + m_oPageSize.cx,
                     kMargin + kTabHeight + 4 + m_oPageSize.cy};
  if (SUCCEEDED(page.page->Activate(m_hFrame, &area, TRUE))) {
    page.active = true;
    page.page->Show(SW_SHOW);
  }
  EnableWindow(GetDlgItem(m_hFrame, IDHELP), page.help ? TRUE : FALSE);
}

bool CPropertyFrame::ApplyPages() {
  for (size_t i = 0; i < m_vPages.size() && !m_bClosed; ++i) {
    // This reference keeps the page alive if Apply closes the frame, which empties m_vPages; the
    // loop condition then ends the walk.
    ComPtr<IPropertyPage> page = m_vPages[i]->page;
    // A clean page answers S_FALSE, which is a success code too, so the test must be for S_OK
    // exactly.
    if (page->IsPageDirty() != S_OK) continue;
    if (FAILED(page->Apply())) {
      // Pages applied before this one stay applied; nothing is undone.
      ShowPage(static_cast<int>(i));
      UpdateApply();
      return false;
    }
  }
  UpdateApply();
  return true;
}

void CPropertyFrame::UpdateApply() {
  if (m_bClosed) return;
  bool dirty = false;
  // Stops asking after the first dirty page.
  for (const auto& p : m_vPages) dirty = dirty || p->page->IsPageDirty() == S_OK;
  EnableWindow(GetDlgItem(m_hFrame, ID_APPLY_NOW), dirty ? TRUE : FALSE);
}

HRESULT CPropertyFrame::OnStatusChange(DWORD flags) {
  if (m_bClosed || m_hFrame == nullptr) return S_OK;
  if ((flags & PROPPAGESTATUS_DIRTY) != 0) {
    EnableWindow(GetDlgItem(m_hFrame, ID_APPLY_NOW), TRUE);
  } else if ((flags & PROPPAGESTATUS_CLEAN) != 0) {
    UpdateApply();
  }
  return S_OK;
}

INT_PTR CPropertyFrame::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      switch (LOWORD(wParam)) {
        case IDOK:
          if (ApplyPages()) Close();
          return TRUE;
        case IDCANCEL: Close(); return TRUE;
        case ID_APPLY_NOW: ApplyPages(); return TRUE;
        case IDHELP:
          if (m_lShown >= 0) {
            // Holds the page through the call, as in ApplyPages.
            ComPtr<IPropertyPage> page = m_vPages[static_cast<size_t>(m_lShown)]->page;
            page->Help(u"");
          }
          return TRUE;
        default: return FALSE;
      }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header == nullptr || header->idFrom != IDC_PROPERTY_TABS || header->code != TCN_SELCHANGE) return FALSE;
      ShowPage(static_cast<int>(SendMessageA(header->hwndFrom, TCM_GETCURSEL, 0, 0)));
      return TRUE;
    }
    case WM_CLOSE: Close(); return TRUE;
    default: return FALSE;
  }
}

HRESULT CPropertyFrame::RunModal() {
  if (m_hFrame == nullptr || m_bClosed) return E_UNEXPECTED;
  // An owner that was already disabled is left alone and is not enabled by Close either.
  if (m_hOwner != nullptr && IsWindowEnabled(m_hOwner)) {
    EnableWindow(m_hOwner, FALSE);
    m_bOwnerDisabled = true;
  }
  ShowPage(0);
  ShowWindow(m_hFrame, SW_SHOW);
  if (!m_bClosed && !UserInterfaceHost().PropertyFrameOpened(m_hFrame, m_sCaption.c_str())) Close();
  RunThreadCallsUntil([this] { return m_bClosed; }, INFINITE);
  return S_OK;
}

// Safe to repeat, since the flag makes later calls return; the destructor relies on this after a
// normal close. Pages give up objects and site while the frame window still exists, and are
// released after it is gone.
void CPropertyFrame::Close() {
  if (m_bClosed) return;
  m_bClosed = true;
  if (m_lShown >= 0 && m_vPages[static_cast<size_t>(m_lShown)]->active) {
    m_vPages[static_cast<size_t>(m_lShown)]->active = false;
    m_vPages[static_cast<size_t>(m_lShown)]->page->Deactivate();
  }
  for (auto& p : m_vPages) {
    p->page->SetObjects(0, nullptr);
    p->page->SetPageSite(nullptr);
  }
  if (m_hFrame != nullptr) {
    UserInterfaceHost().PropertyFrameClosed(m_hFrame);
    SetWindowLongPtrA(m_hFrame, DWLP_USER, 0);
    DestroyWindow(m_hFrame);
  }
  if (m_bOwnerDisabled) EnableWindow(m_hOwner, TRUE);
  for (auto& p : m_vPages) {
    p->site->Detach();
    p->site->Release();
    p->page.Reset();
  }
  m_vPages.clear();
  m_vObjects.clear();
}

HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption, ULONG cObjects, IUnknown** ppUnk,
                               ULONG cPages, const CLSID* pPageClsID, LCID lcid, DWORD, void*) {
  if (cObjects == 0 || ppUnk == nullptr) return E_INVALIDARG;
  try {
    std::vector<IUnknown*> objects(ppUnk, ppUnk + cObjects);
    // One null object refuses the whole call before a page is created.
    for (IUnknown* object : objects) {
      if (object == nullptr) return E_INVALIDARG;
    }
    std::vector<CLSID> pages;
    if (cPages > 0 && pPageClsID != nullptr) {
      pages.assign(pPageClsID, pPageClsID + cPages);
    } else {
      ComPtr<ISpecifyPropertyPages> specify;
      HRESULT hr =
          objects[0]->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(specify.GetAddressOf()));
      if (FAILED(hr)) return hr;
      CAUUID named = {0, nullptr};
      hr = specify->GetPages(&named);
      if (SUCCEEDED(hr) && named.pElems != nullptr) pages.assign(named.pElems, named.pElems + named.cElems);
      // The array is the caller's to free, also when GetPages failed; pages holds its own copy by
      // now.
      CoTaskMemFree(named.pElems);
      if (FAILED(hr)) return hr;
    }
    if (pages.empty()) return E_INVALIDARG;
    CPropertyFrame frame(lcid);
    const HRESULT hr =
        frame.Open(hwndOwner, static_cast<int>(x), static_cast<int>(y), Utf8FromWide(lpszCaption), objects, pages);
    if (FAILED(hr)) return hr;
    return frame.RunModal();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
