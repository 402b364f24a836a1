// Edits of the filter's settings through ISettingsEdit: the calls run on a copy with the
// control interface's own rules, and only the commit publishes them, in one update that
// carries exactly what the edit wrote.
#include <functional>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "SettingsCompare.h"
#include "control/ITMVDeinterlace.h"
#include "control/SettingsEdit.h"
#include "platform/com/Variant.h"

namespace filtertest {
namespace {

// Queries through the IBaseFilter base. A failed query is recorded by EXPECT_EQ but does not stop
// the caller, which goes on with whatever pointer the query left.
ComPtr<ITMVDeinterlace> ControlOf(CDeinterlaceFilter* f) {
  ComPtr<ITMVDeinterlace> control;
  EXPECT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(f), &control), S_OK);
  return control;
}

ComPtr<ISettingsEdit> EditsOf(CDeinterlaceFilter* f) {
  ComPtr<ISettingsEdit> edits;
  EXPECT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(f), &edits), S_OK);
  return edits;
}

// Uses EXPECT_EQ because ASSERT_EQ cannot be used in a function that returns a value. Callers
// therefore follow it with ASSERT_TRUE(edit), so that they stop before using an empty pointer.
ComPtr<ITMVDeinterlace> Begin(ISettingsEdit* edits) {
  ComPtr<ITMVDeinterlace> edit;
  EXPECT_EQ(edits->BeginEdit(edit.GetAddressOf()), S_OK);
  return edit;
}

// Five segments at frames 0, 100, ..., 400 with data 1 to 5, and a region at
// [500,600) x [300,400), so edits have something to replace and clamps to run against.
void SetUpStart(ITMVDeinterlace* c) {
  // A failing ASSERT_EQ returns from this helper only, not from the test that called it. Callers
  // check HasFatalFailure() before relying on the start state.
  ASSERT_EQ(c->put_SegmentsTimeFormat(SEGMENT_TIME_FORMAT_FRAME), S_OK);
  for (LONG i = 0; i < 5; ++i) {
    // Index i equals the current count here, so each call appends. The last one, i = 4, starts at
    // frame 400 and carries data 5.
    ASSERT_EQ(c->AddSegment(i), S_OK);
    ASSERT_EQ(c->SetSegmentStartFrame(i, 100 * i), S_OK);
    ASSERT_EQ(c->SetSegmentData(i, i + 1), S_OK);
  }
  // Right and bottom go first because a put is clamped against the opposite edge: a left edge of
  // 500 put before the right one had been raised to 600 could be cut short.
  ASSERT_EQ(c->put_ROIRight(600), S_OK);
  ASSERT_EQ(c->put_ROIBottom(400), S_OK);
  ASSERT_EQ(c->put_ROILeft(500), S_OK);
  ASSERT_EQ(c->put_ROITop(300), S_OK);
}

// One row of the table. The calls run on two separate filters, so they must not carry state from
// one run to the next, and their results are compared position by position.
struct EditCase {
  std::string name;
  // The calls, with their results; run once through an edit and once on a filter directly.
  std::function<std::vector<HRESULT>(ITMVDeinterlace*)> calls;
  // Getters of the committed filter.
  std::function<void(ITMVDeinterlace*)> check;
};

// The rows assume the state SetUpStart leaves on a new filter, and expected values such as a count
// of 5 depend on it. A change there has to be carried over to these rows.
std::vector<EditCase> EditCases() {
  using I = ITMVDeinterlace;
  return {
      {"auto deinterlace off", [](I* c) { return std::vector<HRESULT>{c->put_AutoDeinterlace(VARIANT_FALSE)}; },
       [](I* c) {
         // -2 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that returns S_OK
         // without writing its result fails the next check.
         VARIANT_BOOL v = -2;
         EXPECT_EQ(c->get_AutoDeinterlace(&v), S_OK);
         EXPECT_EQ(v, VARIANT_FALSE);
       }},
      {"sensitivity 2.5", [](I* c) { return std::vector<HRESULT>{c->put_AutoDeinterlaceSensitivity(2.5)}; },
       [](I* c) {
         double v = 0;
         EXPECT_EQ(c->get_AutoDeinterlaceSensitivity(&v), S_OK);
         EXPECT_EQ(v, 2.5);
       }},
      {"sensitivity refused", [](I* c) { return std::vector<HRESULT>{c->put_AutoDeinterlaceSensitivity(0.0005)}; },
       [](I* c) {
         double v = 0;
         EXPECT_EQ(c->get_AutoDeinterlaceSensitivity(&v), S_OK);
         // SetUpStart does not touch the sensitivity, so 1.0 is the value a new filter holds; the
         // 0.0005 must not replace it. The call's result is checked only by comparison with the
         // direct filter.
         EXPECT_EQ(v, 1.0);
       }},
      {"global pattern 3:4:5",
       [](I* c) {
         return std::vector<HRESULT>{c->SetGlobalPattern(3, 4, 5, VARIANT_FALSE),
                                     c->put_EnableGlobalPattern(VARIANT_TRUE)};
       },
       [](I* c) {
         LONG p = 0, n = 0, d = 0;
         VARIANT_BOOL dp = -2;
         EXPECT_EQ(c->GetGlobalPattern(&p, &n, &d, &dp), S_OK);
         // Packs the three numbers into one so that their order counts: 3:4:5 gives 300 + 40 + 5 =
         // 345, while a swapped 4:3:5 would give 435.
         EXPECT_EQ(p * 100 + n * 10 + d, 345);
         EXPECT_EQ(dp, VARIANT_FALSE);
       }},
      // Right, left, right, then bottom, top, bottom: each put clamps against the copy's
      // opposite edge, as it would on the filter.
      {"region 10 20 30 40 over 500 600 300 400",
       [](I* c) {
         // The braces matter: a braced list evaluates its calls from left to right. The first put
         // of 20 meets the left edge still at 500 and is clamped; once left is 10, the repeated
         // put can store 20. Bottom and top go the same way, from 400 and 300.
         return std::vector<HRESULT>{
             c->put_EnableROI(VARIANT_TRUE), c->put_ROIRight(20), c->put_ROILeft(10),  c->put_ROIRight(20),
             c->put_ROIBottom(40),           c->put_ROITop(30),   c->put_ROIBottom(40)};
       },
       [](I* c) {
         LONG l = 0, t = 0, r = 0, b = 0;
         EXPECT_EQ(c->get_ROILeft(&l), S_OK);
         EXPECT_EQ(c->get_ROITop(&t), S_OK);
         EXPECT_EQ(c->get_ROIRight(&r), S_OK);
         EXPECT_EQ(c->get_ROIBottom(&b), S_OK);
         EXPECT_EQ(std::vector<LONG>({l, r, t, b}), std::vector<LONG>({10, 20, 30, 40}));
       }},
      {"one region edge past the frame", [](I* c) { return std::vector<HRESULT>{c->put_ROIRight(5000)}; },
       [](I* c) {
         LONG r = 0;
         EXPECT_EQ(c->get_ROIRight(&r), S_OK);
         // 5000 is cut to the upper limit of 1600. The left edge stays at 500, so it plays no part
         // in this clamp.
         EXPECT_EQ(r, 1600);
       }},
      {"protected area",
       [](I* c) {
         // The arguments run left, right, top, bottom, so 1700 is the right edge; it comes back as
         // 1600 while the other three are kept.
         return std::vector<HRESULT>{c->put_EnableProtectedArea(VARIANT_TRUE),
                                     c->SetProtectedAreaParams(4, 1700, 8, 12)};
       },
       [](I* c) {
         LONG l = 0, r = 0, t = 0, b = 0;
         EXPECT_EQ(c->GetProtectedAreaParams(&l, &r, &t, &b), S_OK);
         EXPECT_EQ(std::vector<LONG>({l, r, t, b}), std::vector<LONG>({4, 1600, 8, 12}));
       }},
      {"three segments over five",
       [](I* c) {
         std::vector<HRESULT> r;
         // Removing index 0 moves the later segments down, so five removals at the same index
         // empty the list of five.
         for (int i = 0; i < 5; ++i) r.push_back(c->RemoveSegment(0));
         for (LONG i = 0; i < 3; ++i) {
           r.push_back(c->AddSegment(i));
           r.push_back(c->SetSegmentStartFrame(i, 50 * i));
           r.push_back(c->SetSegmentOperationMode(i, MODE_DEINTERLACE_PATTERN));
           r.push_back(c->SetSegmentPattern(i, 2, 1, 3, VARIANT_TRUE));
           r.push_back(c->SetSegmentData(i, 10 + i));
         }
         return r;
       },
       [](I* c) {
         LONG count = 0, data = 0;
         EXPECT_EQ(c->get_SegmentsCount(&count), S_OK);
         EXPECT_EQ(count, 3);
         EXPECT_EQ(c->GetSegmentData(2, &data), S_OK);
         EXPECT_EQ(data, 12);
       }},
      {"segments in time format at 25 fps",
       [](I* c) {
         // Segment 2 gets 75 minutes with zero hours, a minute count above 59. The check below
         // does not read it back; it is covered by comparing the results and records of the two
         // filters.
         return std::vector<HRESULT>{c->put_FrameRate(25.0), c->put_SegmentsTimeFormat(SEGMENT_TIME_FORMAT_TIME),
                                     c->SetSegmentStartTime(1, 0, 1, 2, 500), c->SetSegmentStartTime(2, 0, 75, 0, 0)};
       },
       [](I* c) {
         // Starting from -1 rather than 0 matters for the hours, where the expected value is 0 and
         // an unwritten result would otherwise pass.
         LONG h = -1, m = -1, s = -1, ms = -1;
         EXPECT_EQ(c->GetSegmentStartTime(1, &h, &m, &s, &ms), S_OK);
         EXPECT_EQ(std::vector<LONG>({h, m, s, ms}), std::vector<LONG>({0, 1, 2, 500}));
       }},
      {"a segment past the limit refused", [](I* c) { return std::vector<HRESULT>{c->SetSegmentData(5, 9)}; },
       [](I* c) {
         LONG count = 0;
         // With five segments the valid indices are 0 to 4, so index 5 is one past the end. The
         // call must not add a segment to make room for it.
         EXPECT_EQ(c->get_SegmentsCount(&count), S_OK);
         EXPECT_EQ(count, 5);
       }},
      {"reset to level 2 on a stopped filter",
       [](I* c) { return std::vector<HRESULT>{c->ResetToDefaultsEx(TMVDeinterlace_APILEVEL_2)}; },
       [](I* c) {
         LONG right = 0, count = 0;
         EXPECT_EQ(c->get_ROIRight(&right), S_OK);
         // The right edge was 600 at the start, so reading 1 shows that the reset took effect,
         // while the count below shows what it spared.
         EXPECT_EQ(right, 1);
         EXPECT_EQ(c->get_SegmentsCount(&count), S_OK);
         EXPECT_EQ(count, 5) << "the resets leave the segments alone";
       }},
      {"a put through IDispatch",
       [](I* c) {
         DISPID dispid = 0;
         LPOLESTR name = const_cast<LPOLESTR>(u"Enabled");
         HRESULT named = c->GetIDsOfNames(IID_NULL, &name, 1, 0, &dispid);
         VARIANT arg;
         VariantInit(&arg);
         arg.vt = VT_BOOL;
         arg.boolVal = VARIANT_FALSE;
         // A property put through IDispatch must pass its new value as an argument named
         // DISPID_PROPERTYPUT, hence one argument and one named argument in the parameters.
         DISPID put = DISPID_PROPERTYPUT;
         DISPPARAMS params{&arg, &put, 1, 1};
         return std::vector<HRESULT>{
             named, c->Invoke(dispid, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr)};
       },
       [](I* c) {
         VARIANT_BOOL v = -2;
         EXPECT_EQ(c->get_Enabled(&v), S_OK);
         EXPECT_EQ(v, VARIANT_FALSE);
       }},
  };
}

using SettingsEditTest = FilterGraphTest;

// Runs each row through an edit on one new filter and directly on another. The direct filter is
// the reference, so the rows need not list expected result codes.
TEST_F(SettingsEditTest, ACommitPublishesWhatTheSameCallsOnTheFilterWouldStore) {
  for (const EditCase& row : EditCases()) {
    SCOPED_TRACE(row.name);
    ComPtr<CDeinterlaceFilter> edited = NewFilter();
    ComPtr<CDeinterlaceFilter> direct = NewFilter();
    ComPtr<ITMVDeinterlace> control = ControlOf(edited.Get());
    SetUpStart(control.Get());
    SetUpStart(ControlOf(direct.Get()).Get());
    // Leaves the whole test, not just this row, since the later steps would mean nothing on a
    // half-built start state.
    if (HasFatalFailure()) return;
    const DeinterlaceSettings before = edited->Settings().Snapshot();

    ComPtr<ISettingsEdit> edits = EditsOf(edited.Get());
    ComPtr<ITMVDeinterlace> edit = Begin(edits.Get());
    ASSERT_TRUE(edit);
    const std::vector<HRESULT> throughEdit = row.calls(edit.Get());
    EXPECT_TRUE(SameSettings(edited->Settings().Snapshot(), before)) << "published before the commit";
    EXPECT_EQ(edits->CommitEdit(edit.Get()), S_OK);

    // The direct filter gets its calls here, inside the comparison, so this line has to come
    // before its snapshot is taken below.
    EXPECT_EQ(throughEdit, row.calls(ControlOf(direct.Get()).Get()));
    EXPECT_TRUE(SameSettings(edited->Settings().Snapshot(), direct->Settings().Snapshot()));
    // Equal snapshots alone would also pass if both routes stored the same wrong value. The row's
    // check compares with fixed numbers.
    row.check(control.Get());
  }
}

// The commit merges by field: what the edit wrote wins, and the rest keeps the filter's current
// value, even if that changed after BeginEdit.
TEST_F(SettingsEditTest, ACommitKeepsConcurrentChangesToFieldsTheEditDidNotWrite) {
  ComPtr<CDeinterlaceFilter> f = NewFilter();
  ComPtr<ITMVDeinterlace> control = ControlOf(f.Get());
  SetUpStart(control.Get());
  if (HasFatalFailure()) return;
  ComPtr<ISettingsEdit> edits = EditsOf(f.Get());
  ComPtr<ITMVDeinterlace> edit = Begin(edits.Get());
  ASSERT_TRUE(edit);

  ASSERT_EQ(edit->put_AutoDeinterlaceSensitivity(3.0), S_OK);
  // A write of the value the copy holds already is still a write.
  ASSERT_EQ(edit->put_Enabled(VARIANT_TRUE), S_OK);
  ASSERT_EQ(edit->put_ROILeft(510), S_OK);
  // Meanwhile, on the filter.
  ASSERT_EQ(control->put_Even(VARIANT_TRUE), S_OK);
  // Both sides write Enabled. The filter's value is the newer one at this point, yet the edit's
  // VARIANT_TRUE must win at the commit.
  ASSERT_EQ(control->put_Enabled(VARIANT_FALSE), S_OK);
  // The edit wrote the left edge and the filter writes the top one, so the region is merged edge
  // by edge, giving left 510 and top 310.
  ASSERT_EQ(control->put_ROITop(310), S_OK);
  ASSERT_EQ(control->SetSegmentData(4, 77), S_OK);
  // Taken after the filter's own changes, then overlaid with the edit's three fields. A commit
  // that stored its whole copy would lose Even, the top edge of 310 and the data 77.
  DeinterlaceSettings expected = f->Settings().Snapshot();
  expected.AutoDeinterlaceSensitivity = 3.0;
  // The record holds the flag as 1, although VARIANT_TRUE is -1.
  expected.Enabled = 1;
  expected.ROILeft = 510;

  ASSERT_EQ(edits->CommitEdit(edit.Get()), S_OK);
  EXPECT_TRUE(SameSettings(f->Settings().Snapshot(), expected));
}

// The segment list counts as one field: writing one value of one segment makes the commit replace
// the list, unlike the region's edges, which are merged singly.
TEST_F(SettingsEditTest, AnySegmentOperationReplacesTheWholeList) {
  ComPtr<CDeinterlaceFilter> f = NewFilter();
  ComPtr<ITMVDeinterlace> control = ControlOf(f.Get());
  SetUpStart(control.Get());
  if (HasFatalFailure()) return;
  ComPtr<ISettingsEdit> edits = EditsOf(f.Get());
  ComPtr<ITMVDeinterlace> edit = Begin(edits.Get());
  ASSERT_TRUE(edit);

  ASSERT_EQ(edit->SetSegmentData(0, 42), S_OK);
  // Meanwhile, on the filter: a segment more, another's data changed.
  ASSERT_EQ(control->AddSegment(5), S_OK);
  ASSERT_EQ(control->SetSegmentData(3, 99), S_OK);

  ASSERT_EQ(edits->CommitEdit(edit.Get()), S_OK);
  const DeinterlaceSettings now = f->Settings().Snapshot();
  // Fatal on a mismatch, because the loop below indexes five entries. It also shows that the sixth
  // segment, added on the filter meanwhile, is gone.
  ASSERT_EQ(now.SegmentCount(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    // Segment 3 is expected to hold 4, from the edit's copy, and not the 99 set on the filter.
    EXPECT_EQ((*now.Segments)[i].SegmentData, i == 0 ? 42 : static_cast<int32_t>(i + 1)) << "segment " << i;
  }
}

TEST_F(SettingsEditTest, AnEditReleasedWithoutACommitChangesNothing) {
  ComPtr<CDeinterlaceFilter> f = NewFilter();
  SetUpStart(ControlOf(f.Get()).Get());
  if (HasFatalFailure()) return;
  const DeinterlaceSettings before = f->Settings().Snapshot();
  {
    // The inner block releases the edit at its closing brace, so the final comparison sees the
    // filter after the edit has been dropped.
    ComPtr<ITMVDeinterlace> edit = Begin(EditsOf(f.Get()).Get());
    ASSERT_TRUE(edit);
    ASSERT_EQ(edit->put_Enabled(VARIANT_FALSE), S_OK);
    ASSERT_EQ(edit->RemoveSegment(0), S_OK);
    ASSERT_EQ(edit->put_ROIRight(520), S_OK);
    // The edit sees its own changes.
    VARIANT_BOOL enabled = -2;
    LONG count = 0, right = 0;
    EXPECT_EQ(edit->get_Enabled(&enabled), S_OK);
    EXPECT_EQ(edit->get_SegmentsCount(&count), S_OK);
    EXPECT_EQ(edit->get_ROIRight(&right), S_OK);
    EXPECT_EQ(enabled, VARIANT_FALSE);
    EXPECT_EQ(count, 4);
    // 520 lies above the left edge of 500, so the clamp leaves it as it is.
    EXPECT_EQ(right, 520);
  }
  EXPECT_TRUE(SameSettings(f->Settings().Snapshot(), before));
}

TEST_F(SettingsEditTest, ACommitOfAForeignOrCommittedEditIsRefused) {
  ComPtr<CDeinterlaceFilter> a = NewFilter();
  ComPtr<CDeinterlaceFilter> b = NewFilter();
  ComPtr<ISettingsEdit> editsA = EditsOf(a.Get());
  ComPtr<ISettingsEdit> editsB = EditsOf(b.Get());
  const DeinterlaceSettings beforeA = a->Settings().Snapshot();

  EXPECT_EQ(editsA->BeginEdit(nullptr), E_POINTER);
  EXPECT_EQ(editsA->CommitEdit(nullptr), E_POINTER);
  // An edit and the filter's control share the type ITMVDeinterlace, so the compiler accepts
  // either here and CommitEdit has to tell them apart at run time.
  EXPECT_EQ(editsA->CommitEdit(ControlOf(a.Get()).Get()), E_INVALIDARG) << "the filter's own control interface";

  ComPtr<ITMVDeinterlace> ofB = Begin(editsB.Get());
  ASSERT_TRUE(ofB);
  ASSERT_EQ(ofB->put_Even(VARIANT_TRUE), S_OK);
  EXPECT_EQ(editsA->CommitEdit(ofB.Get()), E_INVALIDARG);
  EXPECT_TRUE(SameSettings(a->Settings().Snapshot(), beforeA));
  EXPECT_EQ(editsB->CommitEdit(ofB.Get()), S_OK) << "the refusal left the edit to its own filter";
  EXPECT_NE(b->Settings().Snapshot().Even, 0);

  // Committed once: later calls change the copy only, and a second commit is refused.
  ASSERT_EQ(ofB->put_Resize(VARIANT_TRUE), S_OK);
  // The put above still returns S_OK after the commit, so a caller learns that its change went
  // nowhere only from this refusal.
  EXPECT_EQ(editsB->CommitEdit(ofB.Get()), E_INVALIDARG);
  EXPECT_EQ(b->Settings().Snapshot().Resize, 0);

  // The edit answers the control interfaces, not the edit interface.
  ComPtr<ISettingsEdit> none;
  EXPECT_EQ(QueryInterfaceT(static_cast<IUnknown*>(ofB.Get()), &none), E_NOINTERFACE);
  ComPtr<IDispatch> dispatch;
  EXPECT_EQ(QueryInterfaceT(static_cast<IUnknown*>(ofB.Get()), &dispatch), S_OK);
}

// The source's run count serves as the measure of reconnection: rebuilding the downstream side
// sets the source running once more. The baseline is taken after the stream has ended.
TEST_F(SettingsEditTest, DoubleFrameRateOnAConnectedGraphReconnectsOnceAtTheCommit) {
  const CMediaType type = MakeVideoType(MEDIASUBTYPE_YUY2, 32, 8, 16);
  Build(type);
  source->SetFrames(CombedFrames(type, 4));
  RunToStreamEnd();
  ComPtr<ISettingsEdit> edits = EditsOf(filter.Get());
  const int runs = source->RunCount();
  const REFERENCE_TIME frameTime = AvgTimePerFrameOf(type);

  // Switched on and off again within one edit: nothing changes, nothing reconnects.
  ComPtr<ITMVDeinterlace> edit = Begin(edits.Get());
  ASSERT_EQ(edit->put_DoubleFrameRate(VARIANT_TRUE), S_OK);
  ASSERT_EQ(edit->put_DoubleFrameRate(VARIANT_FALSE), S_OK);
  // The field was written twice but ends at the value the filter already has, so having been
  // written is not enough to cause a reconnection.
  EXPECT_EQ(edits->CommitEdit(edit.Get()), S_OK);
  EXPECT_EQ(source->RunCount(), runs);

  edit = Begin(edits.Get());
  ASSERT_EQ(edit->put_DoubleFrameRate(VARIANT_TRUE), S_OK);
  ASSERT_EQ(edit->put_Even(VARIANT_TRUE), S_OK);
  EXPECT_EQ(source->RunCount(), runs) << "the edit's put does not reconnect";
  CMediaType out;
  ASSERT_EQ(filter->ConnectionMediaType(DeinterlacePin::Output, &out), S_OK);
  EXPECT_EQ(AvgTimePerFrameOf(out), frameTime);

  EXPECT_EQ(edits->CommitEdit(edit.Get()), S_OK);
  EXPECT_EQ(source->RunCount(), runs + 1);
  CMediaType doubled;
  ASSERT_EQ(filter->ConnectionMediaType(DeinterlacePin::Output, &doubled), S_OK);
  // Twice the frame rate means half the time per frame, in integer division: 333667 would become
  // 166833.
  EXPECT_EQ(AvgTimePerFrameOf(doubled), frameTime / 2);
  EXPECT_NE(Settings().DoubleFrameRate, 0);

  // An edit that leaves it alone does not reconnect.
  edit = Begin(edits.Get());
  // The filter now runs at double rate, and this edit does not write that field. The count must
  // stay at runs + 1.
  ASSERT_EQ(edit->put_Even(VARIANT_FALSE), S_OK);
  EXPECT_EQ(edits->CommitEdit(edit.Get()), S_OK);
  EXPECT_EQ(source->RunCount(), runs + 1);
}

// A filter whose downstream refuses to be rebuilt.
class CUnreconnectableFilter : public CDeinterlaceFilter {
 public:
  using CDeinterlaceFilter::CDeinterlaceFilter;
  // Records the requested value and fails without rebuilding anything. The vector thus shows both
  // how often a reconnection was asked for and with which value.
  HRESULT ReconnectDownstreamForDoubleRate(LONG doubleFrameRate) override {
    m_vValues.push_back(doubleFrameRate);
    return VFW_E_NOT_STOPPED;
  }
  std::vector<LONG> m_vValues;
};

TEST_F(SettingsEditTest, AFailedReconnectionIsReturnedAndTheValuesStayStored) {
  const CMediaType type = MakeVideoType(MEDIASUBTYPE_YUY2, 32, 8, 16);
  ComPtr<CUnreconnectableFilter> f = NewFilter<CUnreconnectableFilter>();
  // Hands this filter to the fixture, so filter and Settings() below refer to the same object as
  // f.
  Build(type, f);
  ComPtr<ISettingsEdit> edits = EditsOf(filter.Get());

  ComPtr<ITMVDeinterlace> edit = Begin(edits.Get());
  ASSERT_EQ(edit->put_DoubleFrameRate(VARIANT_TRUE), S_OK);
  ASSERT_EQ(edit->put_Resize(VARIANT_TRUE), S_OK);
  EXPECT_TRUE(f->m_vValues.empty());
  // The commit passes on the reconnection's error but does not roll back. A caller that gets this
  // code must not take it to mean that nothing was stored: both values are in the record.
  EXPECT_EQ(edits->CommitEdit(edit.Get()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(f->m_vValues, std::vector<LONG>({1}));
  EXPECT_NE(Settings().DoubleFrameRate, 0);
  EXPECT_NE(Settings().Resize, 0);
}

}  // namespace
}  // namespace filtertest
