#pragma once
// The region-of-interest and protected-area page: two switches and two rectangles of four
// edges, each edge an edit with a spin. While the user types, every rectangle stays well
// ordered and inside the frame (the input's size when the input is connected, else the
// filter's 1600 x 1600 limit); an apply writes them in one settings edit, so a streaming
// graph never sees half a rectangle, then saves them.
#include "control/ITMMCommon.h"
#include "control/ITMVDeinterlace.h"
#include "pages/FilterPropertyPage.h"
#include "platform/com/ComPtr.h"

class CDeinterlaceROIProperties final : public CFilterPropertyPage {
 public:
  CDeinterlaceROIProperties(IUnknown* pUnk, HRESULT* phr);

  HRESULT OnConnect(IUnknown* pUnknown) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override;
  // Dirty too while an import has not been taken over yet, and applied then.
  HRESULT IsPageDirty() override;
  HRESULT Apply() override;

 protected:
  INT_PTR OnPageMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  struct Rect {
    LONG left, top, right, bottom;
  };
  struct Values {
    VARIANT_BOOL enableRoi = -1;
    Rect roi{0, 0, 1, 1};
    VARIANT_BOOL enableProtected = 0;
    Rect protectedArea{0, 0, 1, 1};
  };

  bool ImportPending();
  // The filter's ten values into the page's copy (unchanged when a get fails, which then
  // names itself in *failedCall).
  HRESULT ReadValues(ITMVDeinterlace* control, Values* values, const char** failedCall);
  // The page's copy into the controls (notifications ignored meanwhile); an edge the spin's
  // range cut is the page's value from then on.
  void ShowValues();
  void ShowRect(const WORD (&spins)[4], Rect* rect);
  void EnableGroup(const WORD (&ids)[8], bool enable);
  // The outer bound of every edge: the connected input's size, else the filter's limit.
  void FrameBound(LONG* width, LONG* height);
  // The field's number kept within [low, high]; the field rewritten when it was not.
  LONG ClampEditValue(int field, LONG low, LONG high);
  void OnEdgeChanged(int field);
  // The apply's calls on the edit; the first that fails names itself in *failedCall.
  HRESULT WriteValues(ITMVDeinterlace* edit, const char** failedCall);

  ComPtr<ITMVDeinterlace> m_pControl;
  ComPtr<ITMMCommon> m_pCommon;
  Values m_oValues;
  bool m_bActive = false;
  bool m_bRewriting = false;
};
