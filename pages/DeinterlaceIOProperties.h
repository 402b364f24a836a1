#pragma once
// The import/export page: two buttons that pick a settings file and import the filter's
// settings from it or export them to it. A successful import tells the settings and region
// pages to reload at their next activation; a failed one changes nothing and says why, and
// so does a failed export.
#include <string>

#include "control/ITMMCommon.h"
#include "control/ITMVDeinterlace.h"
#include "pages/FilterPropertyPage.h"
#include "platform/com/ComPtr.h"
#include "platform/win32/FileDialog.h"

class CDeinterlaceIOProperties final : public CFilterPropertyPage {
 public:
  CDeinterlaceIOProperties(IUnknown* pUnk, HRESULT* phr);

  HRESULT OnConnect(IUnknown* pUnknown) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;

 protected:
  INT_PTR OnPageMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  static constexpr DWORD kFileNameSize = 500;

  // The dialog record for one more dialog, its name emptied.
  void PrepareFileDialog();
  void Import();
  void Export();

  ComPtr<ITMMCommon> m_pCommon;
  ComPtr<ITMVDeinterlace> m_pControl;
  OPENFILENAMEA m_oFileDialog{};
  char m_szFileName[kFileNameSize] = {};
};
