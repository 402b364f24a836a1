/*
 * Lets the user pick a settings file and passes its path to the filter's ImportSettings or
 * ExportSettings. OnConnect fetches the two interfaces this needs, and the button handlers run
 * only while they are held. After an import, two state flags on the filter carry the news to the
 * other pages, which do not talk to this one directly.
 */
#include "pages/DeinterlaceIOProperties.h"

#include <cstring>

#include "pages/PageMessages.h"
#include "pages/Resources.h"
#include "pages/RoiIoAboutIds.h"
#include "platform/com/ScopedBstr.h"
#include "platform/win32/Dialog.h"

namespace {

// Zero-terminated pairs of description and pattern, ending in an empty string.
constexpr char kFileFilter[] = "Settings Files(*.ini)\0*.ini\0All Files (*.*)\0*.*\0";
// One set serves both dialogs; the overwrite prompt makes the save dialog ask before an existing
// file is chosen.
constexpr DWORD kFileDialogFlags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;

}  // namespace

CDeinterlaceIOProperties::CDeinterlaceIOProperties(IUnknown* pUnk, HRESULT* phr)
    : CFilterPropertyPage(nullptr, pUnk, kImportExportDialog, kImportExportTitleId, kDescriptionLine) {
  (void)phr;
}

HRESULT CDeinterlaceIOProperties::OnConnect(IUnknown* pUnknown) {
  if (pUnknown == nullptr) return E_POINTER;
  // Both interfaces go into locals first, so the members change only when the filter has both of
  // them.
  ComPtr<ITMMCommon> common;
  ComPtr<ITMVDeinterlace> control;
  if (FAILED(pUnknown->QueryInterface(IID_ITMMCommon, reinterpret_cast<void**>(common.GetAddressOf()))) ||
      FAILED(pUnknown->QueryInterface(IID_ITMVDeinterlace, reinterpret_cast<void**>(control.GetAddressOf())))) {
    return E_NOINTERFACE;
  }
  m_pCommon = common;
  m_pControl = control;
  ReadHelpTopicName(pUnknown);
  return S_OK;
}

HRESULT CDeinterlaceIOProperties::OnDisconnect() {
  m_pCommon.Reset();
  m_pControl.Reset();
  m_bDirty = FALSE;
  return S_OK;
}

HRESULT CDeinterlaceIOProperties::OnActivate() {
  if (m_pPageSite != nullptr) m_pPageSite->OnStatusChange(PROPPAGESTATUS_VALIDATE | PROPPAGESTATUS_CLEAN);
  return AttachHelpHook();
}

HRESULT CDeinterlaceIOProperties::OnDeactivate() {
  RemoveHelpHook();
  return S_OK;
}

void CDeinterlaceIOProperties::PrepareFileDialog() {
  m_szFileName[0] = '\0';
  // The dialog functions write their results back into the record, so it is rebuilt for each use.
  // An empty first character in the buffer means no suggested name, and nMaxFile counts the
  // terminating zero.
  m_oFileDialog = OPENFILENAMEA{};
  m_oFileDialog.lStructSize = sizeof(OPENFILENAMEA);
  m_oFileDialog.hwndOwner = m_Dlg;
  m_oFileDialog.lpstrFilter = kFileFilter;
  m_oFileDialog.nFilterIndex = 1;
  m_oFileDialog.lpstrFile = m_szFileName;
  m_oFileDialog.nMaxFile = kFileNameSize;
  m_oFileDialog.Flags = kFileDialogFlags;
  // Added when the user types a name without an extension: "deint" becomes "deint.ini".
  m_oFileDialog.lpstrDefExt = "ini";
}

void CDeinterlaceIOProperties::Import() {
  PrepareFileDialog();
  // Cancelling and a failure of the dialog itself both end here without a message.
  if (GetOpenFileNameA(&m_oFileDialog) != TRUE) return;
  const CScopedBstr path{std::string_view(m_szFileName)};
  const HRESULT hr = path.Get() != nullptr ? m_pCommon->ImportSettings(path.Get()) : E_OUTOFMEMORY;
  // The loads leave the settings as they were when they fail: nothing for the other pages
  // to take over.
  if (FAILED(hr)) {
    ShowPageMessage(m_Dlg, m_szHelpTopicName, kImportFailedTextId, {m_szFileName, PageResultText(hr)});
    return;
  }
  // -1 is VARIANT_TRUE. The settings page reads the first flag in ImportPending and clears it once
  // it has reloaded.
  m_pControl->put_DeinterlaceSettingsImportState(-1);
  m_pControl->put_ROISettingsImportState(-1);
  if (m_pPageSite != nullptr) {
    m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE | PROPPAGESTATUS_CLEAN);
  }
}

void CDeinterlaceIOProperties::Export() {
  PrepareFileDialog();
  if (GetSaveFileNameA(&m_oFileDialog) != TRUE) return;
  const CScopedBstr path{std::string_view(m_szFileName)};
  // A path string that could not be allocated is reported like a failed export.
  const HRESULT hr = path.Get() != nullptr ? m_pCommon->ExportSettings(path.Get()) : E_OUTOFMEMORY;
  if (FAILED(hr)) ShowPageMessage(m_Dlg, m_szHelpTopicName, kExportFailedTextId, {m_szFileName, PageResultText(hr)});
}

INT_PTR CDeinterlaceIOProperties::OnPageMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // OnConnect and OnDisconnect set and release both interfaces together, so testing one covers
  // both. While disconnected, the buttons do nothing here and the message goes to the base class.
  if (uMsg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && m_pCommon) {
    switch (LOWORD(wParam)) {
      case kImportButton: Import(); return TRUE;
      case kExportButton: Export(); return TRUE;
      default: break;
    }
  }
  return CFilterPropertyPage::OnPageMessage(hwnd, uMsg, wParam, lParam);
}
