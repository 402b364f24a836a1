// The region-of-interest page in a property frame on a real filter: what a user's edits
// apply, how the edges stay well ordered while typing, the frame bound with and without an
// input, and the faults of the plain page (its apply order, top-down heights, a 640 x 480
// bound without input, an unchecked save).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "PageFrameSupport.h"
#include "RegistryTestDir.h"
#include "pages/RoiIoAboutIds.h"
#include "platform/TempFolder.h"

namespace {

using namespace pagetest;

// Drives the region page in a property frame through a dialog driver and compares what its fields
// show with what the filter holds. Rectangles travel between page, filter and expected results as
// one value, so four edges are compared at once. The tests store a region first, then open the
// page, since activation fills the fields from the filter, then edit, and read the outcome from
// the fields, the filter or a second filter loaded from the registry. Table rows either share one
// filter, with the page closed in between, or rebuild the fixture around each row.
struct Edges {
  LONG left, top, right, bottom;
  bool operator==(const Edges&) const = default;
};
// Prints the x range before the y range, so {10, 20, 30, 40} comes out as [10,30)x[20,40) although
// the fields run left, top, right, bottom.
std::ostream& operator<<(std::ostream& out, const Edges& e) {
  return out << "[" << e.left << "," << e.right << ")x[" << e.top << "," << e.bottom << ")";
}

// The getters' results are not checked; an edge that a getter does not write stays at 0.
Edges RoiOf(ITMVDeinterlace* c) {
  Edges e{};
  c->get_ROILeft(&e.left);
  c->get_ROITop(&e.top);
  c->get_ROIRight(&e.right);
  c->get_ROIBottom(&e.bottom);
  return e;
}
Edges ProtectedOf(ITMVDeinterlace* c) {
  Edges e{};
  // This call takes left, right, top, bottom, while Edges holds left, top, right, bottom, so the
  // middle two arguments are crossed on purpose.
  c->GetProtectedAreaParams(&e.left, &e.right, &e.top, &e.bottom);
  return e;
}
ComPtr<ITMVDeinterlace> ControlOf(const ComPtr<CDeinterlaceFilter>& f) {
  ComPtr<ITMVDeinterlace> c;
  // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns one.
  EXPECT_EQ(f.As(&c), S_OK);
  return c;
}

const std::vector<CLSID> kRoiPage = {CLSID_DeinterlaceROIProperties};
// In the field order of Edges; Shown fills its result by position and relies on it.
constexpr WORD kRoiEditIds[4] = {kRoiLeftEdit, kRoiTopEdit, kRoiRightEdit, kRoiBottomEdit};
constexpr WORD kRoiGroupIds[8] = {kRoiLeftEdit,  kRoiLeftSpin,  kRoiTopEdit,    kRoiTopSpin,
                                  kRoiRightEdit, kRoiRightSpin, kRoiBottomEdit, kRoiBottomSpin};

class RoiPage : public FilterPagesTest {
 protected:
  // The filter's region, reached from any stored one (widest first).
  void StoreRoi(VARIANT_BOOL enable, Edges e) {
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_EQ(control->put_EnableROI(enable), S_OK);
    // Right and bottom go out to 1600 before left and top are written, so a stored [0,100) cannot
    // hold back a new left of 500. The wanted right, say 600, follows once the left is in place.
    control->put_ROIRight(1600);
    control->put_ROIBottom(1600);
    control->put_ROILeft(e.left);
    control->put_ROITop(e.top);
    control->put_ROIRight(e.right);
    control->put_ROIBottom(e.bottom);
    // Proves that the row starts from the region it names, with no edge clamped on the way.
    ASSERT_EQ(RoiOf(control.Get()), e);
  }
  Edges Shown(const WORD (&ids)[4]) {
    // stol throws on text without a leading number, so a blank field fails the test instead of
    // passing as 0.
    return {std::stol(Driver().Text(ids[0])), std::stol(Driver().Text(ids[1])), std::stol(Driver().Text(ids[2])),
            std::stol(Driver().Text(ids[3]))};
  }
};

// The rows share one filter, so each `before` puts back the state its checks depend on. An edit is
// checked in the live filter, in the registry and on the page.
TEST_F(RoiPage, EditsApplyToTheFilterAndAreSaved) {
  const struct {
    const char* what;
    std::function<void()> before;
    std::function<void(CDialogDriver&)> edit;
    VARIANT_BOOL enableRoi;
    Edges roi;
    VARIANT_BOOL enableProtected;
    // Compared only when enableProtected is not 0.
    Edges protectedArea;
  } rows[] = {
      {"ROI enabled with edges 10, 20, 30, 40",
       [this] {
         StoreRoi(0, {0, 0, 100, 100});
         control->put_EnableProtectedArea(0);
         control->SetProtectedAreaParams(0, 1, 0, 1);
       },
       [](CDialogDriver& d) {
         // The edge fields are disabled while this box is clear, as the last row checks, so it is
         // ticked before anything is typed.
         ASSERT_TRUE(d.Click(kEnableRoiCheck));
         ASSERT_TRUE(d.ReplaceText(kRoiLeftEdit, "10"));
         ASSERT_TRUE(d.ReplaceText(kRoiTopEdit, "20"));
         ASSERT_TRUE(d.ReplaceText(kRoiRightEdit, "30"));
         ASSERT_TRUE(d.ReplaceText(kRoiBottomEdit, "40"));
       },
       -1,
       {10, 20, 30, 40},
       0,
       {0, 0, 1, 1}},
      {"protected area",
       [this] {
         StoreRoi(0, {0, 0, 100, 100});
         control->put_EnableProtectedArea(0);
         control->SetProtectedAreaParams(0, 1, 0, 1);
       },
       [](CDialogDriver& d) {
         ASSERT_TRUE(d.Click(kEnableProtectedCheck));
         // The stored area spans 0 to 1, so right and bottom are widened first; a left of 5 typed
         // before them would lie beyond the right edge.
         ASSERT_TRUE(d.ReplaceText(kProtectedRightEdit, "100"));
         ASSERT_TRUE(d.ReplaceText(kProtectedBottomEdit, "200"));
         ASSERT_TRUE(d.ReplaceText(kProtectedLeftEdit, "5"));
         ASSERT_TRUE(d.ReplaceText(kProtectedTopEdit, "6"));
       },
       0,
       {0, 0, 100, 100},
       -1,
       {5, 6, 100, 200}},
      {"Enable ROI off: the edges are still written",
       [this] {
         StoreRoi(-1, {10, 20, 30, 40});
         // The protected edges of the row before may stay, because they are not compared while the
         // area is off.
         control->put_EnableProtectedArea(0);
       },
       [](CDialogDriver& d) {
         // Typed before the box is cleared, since clearing it disables the field. The new 35 must
         // still reach the filter.
         ASSERT_TRUE(d.ReplaceText(kRoiRightEdit, "35"));
         ASSERT_TRUE(d.Click(kEnableRoiCheck));
         for (WORD id : kRoiGroupIds) EXPECT_FALSE(d.Enabled(id)) << id;
       },
       0,
       {10, 20, 35, 40},
       0,
       {0, 0, 1, 1}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    r.before();
    Open(kRoiPage);
    r.edit(Driver());
    EXPECT_TRUE(Driver().Enabled(ID_APPLY_NOW));
    ASSERT_TRUE(Driver().Apply());
    EXPECT_FALSE(Driver().Enabled(ID_APPLY_NOW)) << "clean after a successful apply";
    for (ITMVDeinterlace* c : {control.Get(), ControlOf(FilterFromRegistry()).Get()}) {
      // 1 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that writes nothing
      // fails the comparison.
      VARIANT_BOOL enableRoi = 1, enableProtected = 1;
      c->get_EnableROI(&enableRoi);
      c->get_EnableProtectedArea(&enableProtected);
      EXPECT_EQ(enableRoi, r.enableRoi);
      EXPECT_EQ(RoiOf(c), r.roi);
      EXPECT_EQ(enableProtected, r.enableProtected);
      if (r.enableProtected != 0) EXPECT_EQ(ProtectedOf(c), r.protectedArea);
    }
    EXPECT_EQ(Shown(kRoiEditIds), r.roi) << "the page shows what the filter stored";
    Close();
  }
}

// The fields are read without an apply, so the correction must come from the page itself. A right
// edge of 0 beside a left of 10 becomes 11, as a region keeps at least one column.
TEST_F(RoiPage, TypingKeepsEachEdgeWithinItsNeighboursAndTheFrame) {
  const struct {
    const char* what;
    int width;  // of the connected input; 0 for none
    Edges stored;
    std::function<void(CDialogDriver&)> type;
    WORD field;
    const char* shown;
  } rows[] = {
      {"0 typed into the right edge with left 10",
       0,
       {10, 0, 100, 100},
       [](CDialogDriver& d) { ASSERT_TRUE(d.ReplaceText(kRoiRightEdit, "0")); },
       kRoiRightEdit,
       "11"},
      {"5000 typed as keys into the right edge of a 720-wide input",
       720,
       {0, 0, 100, 100},
       [](CDialogDriver& d) {
         // The keys pass through 5, 50 and 500, which fit between left 0 and width 720, and only
         // 5000 is cut to 720. A correction must not disturb the digits on the way.
         ASSERT_TRUE(d.ReplaceText(kRoiRightEdit, "5"));
         ASSERT_TRUE(d.Type(kRoiRightEdit, "000"));
       },
       kRoiRightEdit,
       "720"},
      {"an emptied top edge",
       0,
       {0, 20, 100, 100},
       [](CDialogDriver& d) { ASSERT_TRUE(d.ReplaceText(kRoiTopEdit, "")); },
       kRoiTopEdit,
       "0"},
      {"a bottom above the top",
       0,
       {0, 50, 100, 100},
       [](CDialogDriver& d) { ASSERT_TRUE(d.ReplaceText(kRoiBottomEdit, "7")); },
       kRoiBottomEdit,
       "51"},
      {"a number too long for any frame",
       0,
       {0, 0, 100, 100},
       [](CDialogDriver& d) { ASSERT_TRUE(d.Paste(kRoiRightEdit, "99999999999999999999")); },
       kRoiRightEdit,
       "1600"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();  // a fresh filter (and graph) per row
    // Connected before the page opens, so that typing is bounded by this width from the start.
    if (r.width > 0) ConnectInput(MakeVideoType(MEDIASUBTYPE_YUY2, r.width, 576, 16));
    StoreRoi(-1, r.stored);
    Open(kRoiPage);
    r.type(Driver());
    EXPECT_EQ(Driver().Text(r.field), r.shown);
    EXPECT_TRUE(Driver().Enabled(ID_APPLY_NOW));
    Close();
    TearDown();
  }
}

TEST_F(RoiPage, TheSpinsRangeOverTheConnectedInputOrTheFiltersLimit) {
  const struct {
    const char* what;
    // A negative height is the DirectShow mark of a top-down RGB image; the bound is its absolute
    // value, so -576 gives 576.
    int width, height;  // 0: no input
    GUID subtype;
    WORD bits;
    LONG w, h;
  } rows[] = {
      {"no input", 0, 0, MEDIASUBTYPE_YUY2, 16, 1600, 1600},
      {"1920 x 1080", 1920, 1080, MEDIASUBTYPE_YUY2, 16, 1920, 1080},
      {"720 x 576 top-down RGB24", 720, -576, MEDIASUBTYPE_RGB24, 24, 720, 576},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();
    if (r.width > 0) ConnectInput(MakeVideoType(r.subtype, r.width, r.height, r.bits));
    Open(kRoiPage);
    for (WORD spin : {kRoiLeftSpin, kRoiRightSpin, kProtectedLeftSpin, kProtectedRightSpin}) {
      EXPECT_EQ(Driver().Describe(spin).rangeLower, 0) << spin;
      // Left and right share the full range, 0 to 1920 for a 1920-wide input. The ranges therefore
      // do not keep the edges in order; that is the job of the checks on typing.
      EXPECT_EQ(Driver().Describe(spin).rangeUpper, r.w) << spin;
    }
    for (WORD spin : {kRoiTopSpin, kRoiBottomSpin, kProtectedTopSpin, kProtectedBottomSpin}) {
      EXPECT_EQ(Driver().Describe(spin).rangeLower, 0) << spin;
      EXPECT_EQ(Driver().Describe(spin).rangeUpper, r.h) << spin;
    }
    Close();
    TearDown();
  }
}

// Each of these failed with the page as first written: the edges applied one by one, each
// clamped against the stored opposite edge; a top-down height taken as negative; a 640 x 480
// bound for typing without an input.
TEST_F(RoiPage, RectanglesTheFilterMustEndWith) {
  const struct {
    const char* what;
    GUID subtype;
    int width, height;  // 0: no input
    WORD bits;
    Edges stored;
    std::function<void(CDialogDriver&)> edit;
    Edges expected;
  } rows[] = {
      {"a region moved from [500,600)x[300,400) to [10,20)x[30,40)",
       MEDIASUBTYPE_YUY2,
       0,
       0,
       16,
       {500, 300, 600, 400},
       [](CDialogDriver& d) {
         // Left drops to 10 before right is typed, so 20 already lies to the right of it. The
         // apply then has to move the region to a place that does not overlap the stored one.
         ASSERT_TRUE(d.ReplaceText(kRoiLeftEdit, "10"));
         ASSERT_TRUE(d.ReplaceText(kRoiRightEdit, "20"));
         ASSERT_TRUE(d.ReplaceText(kRoiTopEdit, "30"));
         ASSERT_TRUE(d.ReplaceText(kRoiBottomEdit, "40"));
       },
       {10, 30, 20, 40}},
      {"a bottom edge on a 720 x 576 top-down RGB24 input",
       MEDIASUBTYPE_RGB24,
       720,
       -576,
       24,
       {0, 0, 720, 100},
       [](CDialogDriver& d) { ASSERT_TRUE(d.ReplaceText(kRoiBottomEdit, "500")); },
       {0, 0, 720, 500}},
      {"a stored [0,1600) without input, another edge edited",
       MEDIASUBTYPE_YUY2,
       0,
       0,
       16,
       {0, 0, 1600, 1600},
       [](CDialogDriver& d) { ASSERT_TRUE(d.ReplaceText(kRoiTopEdit, "5")); },
       {0, 5, 1600, 1600}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();
    if (r.width > 0) ConnectInput(MakeVideoType(r.subtype, r.width, r.height, r.bits));
    StoreRoi(-1, r.stored);
    Open(kRoiPage);
    // In the last row this shows that 1600 survives activation without an input.
    EXPECT_EQ(Shown(kRoiEditIds), r.stored) << "activation keeps the stored region";
    r.edit(Driver());
    ASSERT_TRUE(Driver().Apply());
    EXPECT_EQ(RoiOf(control.Get()), r.expected);
    EXPECT_EQ(Shown(kRoiEditIds), r.expected);
    Close();
    TearDown();
  }
}

TEST_F(RoiPage, ASaveIntoAReadOnlyHiveIsSaidAndThePageStaysDirty) {
  StoreRoi(-1, {0, 0, 100, 100});
  ASSERT_EQ(common->CommitSettings(), S_OK);  // the hive exists
  const std::string hive = TestRegistryDir() + "/user.hive";
  const std::optional<std::string> before = ReadBytes(hive);
  ASSERT_TRUE(before.has_value());
  const mode_t mode = ModeOf(hive);
  ASSERT_EQ(::chmod(hive.c_str(), 0444), 0);
  Open(kRoiPage);
  ASSERT_TRUE(Driver().ReplaceText(kRoiLeftEdit, "10"));
  // Queued before OK is pressed, because the box comes up during that call.
  Host().AnswerMessageBox(IDOK);
  ASSERT_TRUE(Driver().Ok());
  Settle();
  const std::vector<std::string> boxes = Host().MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0],
            "TEVO Video Deinterlace Filter (2.0)|The settings were applied but could not be saved: CommitSettings "
            "failed: E_ACCESSDENIED (0x80070005).|16|owned");
  EXPECT_TRUE(IsWindow(Frame())) << "the frame stays open";
  EXPECT_TRUE(Driver().Enabled(ID_APPLY_NOW)) << "the page stays dirty";
  EXPECT_EQ(RoiOf(control.Get()).left, 10) << "the edit itself was applied";
  // The refused save must leave the file as it was, byte for byte.
  EXPECT_EQ(ReadBytes(hive), before);
  // Writable again, the next apply saves.
  ASSERT_EQ(::chmod(hive.c_str(), mode), 0);
  // No new edit is made: the page is still dirty from the failed save, so this apply writes the
  // same 10 again and commits it.
  ASSERT_TRUE(Driver().Apply());
  EXPECT_FALSE(Driver().Enabled(ID_APPLY_NOW));
  EXPECT_EQ(RoiOf(ControlOf(FilterFromRegistry()).Get()).left, 10);
}

}  // namespace
