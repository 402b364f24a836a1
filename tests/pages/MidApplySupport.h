#pragma once
// What the streaming tests of the pages share: the filter seen through an object whose edits
// run a hook in the middle of each apply of a page, and the two states each page types.
#include <functional>
#include <string>

#include "DialogDriver.h"
#include "ForwardingControl.h"
#include "control/SettingsEdit.h"
#include "pages/RoiIoAboutIds.h"
#include "platform/com/ComPtr.h"

namespace pagetest {

// Where an apply is interrupted: at the third AddSegment of every five (the settings page adds
// its five segments again), or at the put of the top edge (the region page puts it once, after
// the right, left, right and bottom).
enum class MidApplyPoint { ThirdSegment, TopEdge };

// Control calls that run `midApply` at the point.
class CMidApplyControl final : public CForwardingControl {
 public:
  CMidApplyControl(ITMVDeinterlace* inner, MidApplyPoint point, const std::function<void()>& midApply)
      : CForwardingControl(inner), m_ePoint(point), m_fnMidApply(midApply) {}
  HRESULT AddSegment(LONG index) override {
    if (m_ePoint == MidApplyPoint::ThirdSegment && ++m_cAdds % 5 == 3) m_fnMidApply();
    return Inner()->AddSegment(index);
  }
  HRESULT put_ROITop(LONG value) override {
    if (m_ePoint == MidApplyPoint::TopEdge) m_fnMidApply();
    return Inner()->put_ROITop(value);
  }

 private:
  MidApplyPoint m_ePoint;
  const std::function<void()>& m_fnMidApply;
  int m_cAdds = 0;
};

// The filter, its control calls and its edits CMidApplyControl.
class CMidApplyObject final : public ISettingsEdit {
 public:
  CMidApplyObject(IUnknown* filter, MidApplyPoint point, std::function<void()> midApply)
      : m_pFilter(filter), m_ePoint(point), m_fnMidApply(std::move(midApply)) {
    filter->QueryInterface(IID_ISettingsEdit, reinterpret_cast<void**>(m_pEdit.GetAddressOf()));
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ISettingsEdit) {
      *ppv = static_cast<ISettingsEdit*>(this);
      return S_OK;
    }
    if (riid == IID_ITMVDeinterlace) {
      ComPtr<ITMVDeinterlace> control;
      const HRESULT hr =
          m_pFilter->QueryInterface(IID_ITMVDeinterlace, reinterpret_cast<void**>(control.GetAddressOf()));
      if (FAILED(hr)) return hr;
      *ppv = static_cast<ITMVDeinterlace*>(new CMidApplyControl(control.Get(), m_ePoint, m_fnMidApply));
      return S_OK;
    }
    return m_pFilter->QueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return 2; }  // lives on the test's stack
  ULONG Release() override { return 1; }
  HRESULT BeginEdit(ITMVDeinterlace** edit) override {
    ComPtr<ITMVDeinterlace> inner;
    const HRESULT hr = m_pEdit->BeginEdit(inner.GetAddressOf());
    if (FAILED(hr)) return hr;
    *edit = new CMidApplyControl(inner.Get(), m_ePoint, m_fnMidApply);
    return S_OK;
  }
  HRESULT CommitEdit(ITMVDeinterlace* edit) override {
    return m_pEdit->CommitEdit(static_cast<CMidApplyControl*>(edit)->Inner());
  }

 private:
  IUnknown* m_pFilter;
  MidApplyPoint m_ePoint;
  ComPtr<ISettingsEdit> m_pEdit;
  std::function<void()> m_fnMidApply;
};

struct SegmentPlan {
  int start;
  int modeButton;  // 1181 none, 1182 all
};
// Two states that differ in all five segments. Frames 24-39 and 100-119 are deinterlaced in
// both, 0-19 and 48-71 in neither, 20-23, 40-47 and 96-99 in the first only, 80-95 in the
// second only.
constexpr SegmentPlan kSegmentStates[2][5] = {
    {{0, 1181}, {20, 1182}, {48, 1181}, {72, 1181}, {96, 1182}},
    {{0, 1181}, {24, 1182}, {40, 1181}, {80, 1182}, {100, 1182}},
};

// The five segments typed into the settings page's list, one after another.
inline ::testing::AssertionResult TypeSegments(CDialogDriver& driver, const SegmentPlan (&plan)[5]) {
  for (int i = 0; i < 5; ++i) {
    if (auto r = driver.Choose(1172, i); !r) return r;
    if (auto r = driver.ReplaceText(1190, std::to_string(plan[i].start)); !r) return r;
    if (auto r = driver.Click(plan[i].modeButton); !r) return r;
  }
  return ::testing::AssertionSuccess();
}

struct RoiPlan {
  LONG left, top, right, bottom;
};
// Two rectangles of a 32 x 16 frame with no edge in common.
constexpr RoiPlan kRoiStates[2] = {{0, 0, 16, 8}, {16, 8, 32, 16}};

// The rectangle typed into the region page as a user would: the far edges out to the frame
// first, so that no edge typed is held back by the old one, then the near edges, then the far
// edges.
inline ::testing::AssertionResult TypeRectangle(CDialogDriver& driver, const RoiPlan& plan, LONG width, LONG height) {
  const std::pair<WORD, LONG> steps[] = {
      {kRoiRightEdit, width},  {kRoiBottomEdit, height},    {kRoiLeftEdit, plan.left},
      {kRoiTopEdit, plan.top}, {kRoiRightEdit, plan.right}, {kRoiBottomEdit, plan.bottom},
  };
  for (const auto& [id, value] : steps) {
    if (auto r = driver.ReplaceText(id, std::to_string(value)); !r) return r;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace pagetest
