// The early-bound control operations over a fake filter host.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "FakeControlHost.h"

namespace {

// The two extremes serve as indices, edges and counts in the tables below. They expose arithmetic
// that wraps: taking 1 from kMin32 or adding 1 to kMax32 does not fit in a LONG, so the code under
// test must saturate.
constexpr LONG kMin32 = std::numeric_limits<LONG>::min();
constexpr LONG kMax32 = std::numeric_limits<LONG>::max();

// ---- booleans -------------------------------------------------------------------------

using BoolPut = HRESULT (ITMVDeinterlace::*)(VARIANT_BOOL);
using BoolGet = HRESULT (ITMVDeinterlace::*)(VARIANT_BOOL*);

// One row describes a VARIANT_BOOL property twice over: put and get go through the control
// interface, while write reaches the settings field directly. The direct route lets the test seed
// and predict the record without relying on the methods it checks.
struct BoolProperty {
  const char* name;
  BoolPut put;
  BoolGet get;
  int32_t (*read)(const DeinterlaceSettings&);
  // Takes an int32_t whatever the field's width is, so one function pointer type serves 32-bit
  // flags and 16-bit booleans alike.
  void (*write)(DeinterlaceSettings&, int32_t);
  // Selects the case table for the property. A put of 2 is stored as 1 under Flag32, as -1 under
  // Bool16 and as 2 under AsGiven.
  enum Storage { Flag32, Bool16, AsGiven } storage;
};

// Expands to two initializers separated by a comma, so their order must match the last two
// function pointers of BoolProperty. The lambdas capture nothing, which is what lets them convert
// to plain function pointers. The decltype cast narrows the value to the field's own type.
#define DEINT_FIELD(F) \
  [](const DeinterlaceSettings& s) { return static_cast<int32_t>(s.F); }, \
      [](DeinterlaceSettings& s, int32_t v) { s.F = static_cast<decltype(s.F)>(v); }

// The storage kind in each row must match how the field is kept, or the wrong table is applied and
// the stored value differs. EnableROI is the one AsGiven row. DoubleFrameRate can share this plain
// test because the fixture's pins are unconnected there.
const BoolProperty kBoolProperties[] = {
    {"Enabled", &ITMVDeinterlace::put_Enabled, &ITMVDeinterlace::get_Enabled, DEINT_FIELD(Enabled),
     BoolProperty::Flag32},
    {"Even", &ITMVDeinterlace::put_Even, &ITMVDeinterlace::get_Even, DEINT_FIELD(Even), BoolProperty::Flag32},
    {"Resize", &ITMVDeinterlace::put_Resize, &ITMVDeinterlace::get_Resize, DEINT_FIELD(Resize), BoolProperty::Flag32},
    {"DoubleFrameRate", &ITMVDeinterlace::put_DoubleFrameRate, &ITMVDeinterlace::get_DoubleFrameRate,
     DEINT_FIELD(DoubleFrameRate), BoolProperty::Flag32},
    {"StartWithEvenFrame", &ITMVDeinterlace::put_StartWithEvenFrame, &ITMVDeinterlace::get_StartWithEvenFrame,
     DEINT_FIELD(StartWithEvenFrame), BoolProperty::Flag32},
    {"MergeFields", &ITMVDeinterlace::put_MergeFields, &ITMVDeinterlace::get_MergeFields, DEINT_FIELD(MergeFields),
     BoolProperty::Flag32},
    {"EnableGlobalPattern", &ITMVDeinterlace::put_EnableGlobalPattern, &ITMVDeinterlace::get_EnableGlobalPattern,
     DEINT_FIELD(EnableGlobalPattern), BoolProperty::Bool16},
    {"EnableProtectedArea", &ITMVDeinterlace::put_EnableProtectedArea, &ITMVDeinterlace::get_EnableProtectedArea,
     DEINT_FIELD(EnableProtectedArea), BoolProperty::Bool16},
    {"DeinterlaceSettingsImportState", &ITMVDeinterlace::put_DeinterlaceSettingsImportState,
     &ITMVDeinterlace::get_DeinterlaceSettingsImportState, DEINT_FIELD(DeinterlaceSettingsImportState),
     BoolProperty::Bool16},
    {"ROISettingsImportState", &ITMVDeinterlace::put_ROISettingsImportState,
     &ITMVDeinterlace::get_ROISettingsImportState, DEINT_FIELD(ROISettingsImportState), BoolProperty::Bool16},
    {"AutoDeinterlace", &ITMVDeinterlace::put_AutoDeinterlace, &ITMVDeinterlace::get_AutoDeinterlace,
     DEINT_FIELD(AutoDeinterlace), BoolProperty::Bool16},
    {"EnableROI", &ITMVDeinterlace::put_EnableROI, &ITMVDeinterlace::get_EnableROI, DEINT_FIELD(EnableROI),
     BoolProperty::AsGiven},
};

// put is the caller's argument, stored is what the field must hold afterwards and readBack is what
// get must return. stored is wider than VARIANT_BOOL so that the same row type fits the 32-bit
// flags.
struct BoolCase {
  VARIANT_BOOL put;
  int32_t stored;
  VARIANT_BOOL readBack;
};
// A 32-bit flag stores 1 and reads back -1; a 16-bit boolean stores and reads -1;
// EnableROI keeps what it was given.
const std::vector<BoolCase> kFlagCases = {{1, 1, -1},     {-1, 1, -1},     {2, 1, -1},
                                          {0x100, 1, -1}, {-32768, 1, -1}, {0, 0, 0}};
// 0x100 has a zero low byte, so a put that looked at only eight bits would store false here
// instead of -1.
const std::vector<BoolCase> kBoolCases = {{1, -1, -1}, {-1, -1, -1}, {2, -1, -1}, {0x100, -1, -1}, {0, 0, 0}};
// Nothing is normalized on the way in or out: 2 is stored as 2 and read back as 2, where the other
// two tables would read back -1.
const std::vector<BoolCase> kAsGivenCases = {{1, 1, 1}, {-1, -1, -1}, {2, 2, 2}, {0x100, 0x100, 0x100}, {0, 0, 0}};

// For each property and value the test seeds the field, predicts the record by changing that
// single field, then compares the whole record after the put. A put that disturbed a neighbouring
// setting would therefore fail as well as one that stored the wrong value.
TEST(ControlBooleans, PutStoresByFieldWidthAndGetReadsBack) {
  for (const BoolProperty& p : kBoolProperties) {
    // All three operands are const vectors of the same type, so the reference binds to the chosen
    // table without a copy.
    const auto& cases = p.storage == BoolProperty::Flag32   ? kFlagCases
                        : p.storage == BoolProperty::Bool16 ? kBoolCases
                                                            : kAsGivenCases;
    for (const BoolCase& c : cases) {
      SCOPED_TRACE(std::string(p.name) + " put " + std::to_string(c.put));
      // A new fixture per value keeps one put from preparing the result of the next.
      ControlFixture f;
      // Start from the opposite value so that the put has something to change.
      f.Edit([&](DeinterlaceSettings& s) { p.write(s, c.stored == 0 ? 1 : 0); });
      // Taken after the seeding, so that expected differs from the current record only in the
      // field written next.
      DeinterlaceSettings expected = f.Snapshot();
      p.write(expected, c.stored);

      // The member pointer belongs to the interface but is applied to the implementation object,
      // so the call dispatches to the implementation's override.
      EXPECT_EQ((f.impl.*p.put)(c.put), S_OK);
      EXPECT_TRUE(SameSettings(f.Snapshot(), expected));
      // 77 is not a readBack value in any of the tables, so a get that returned S_OK without
      // writing would be noticed.
      VARIANT_BOOL out = 77;
      EXPECT_EQ((f.impl.*p.get)(&out), S_OK);
      EXPECT_EQ(out, c.readBack);
      EXPECT_EQ(f.host.reconnectCalls, 0);  // unconnected: DoubleFrameRate only stores
    }
  }
}

// Values such as 5 or -3 cannot arrive through the puts, which reduce a flag to 1 or 0. The get
// must still turn them into VARIANT_TRUE and not pass the raw number on.
TEST(ControlBooleans, FlagGetReportsAnyNonzeroStoredValueAsTrue) {
  ControlFixture f;
  // Goes straight to the settings because put_Enabled(5) would store 1 and hide the case.
  f.Edit([](DeinterlaceSettings& s) {
    s.Enabled = 5;
    s.MergeFields = -3;
  });
  VARIANT_BOOL v = 0;
  ASSERT_EQ(f.impl.get_Enabled(&v), S_OK);
  EXPECT_EQ(v, VARIANT_TRUE);
  ASSERT_EQ(f.impl.get_MergeFields(&v), S_OK);
  EXPECT_EQ(v, VARIANT_TRUE);
}

// ---- null out arguments ----------------------------------------------------------------

using NullCall = std::function<HRESULT(CFilterDispatchImpl&)>;
// The std::function gives getters with different out types, such as VARIANT_BOOL, LONG, double and
// the enums, one common signature, so that a single loop can call them.
struct NullCase {
  const char* name;
  NullCall call;
};

// The rows for GetSegmentData and GetSegmentOperationMode combine a null out with an absent index,
// so the expected E_POINTER also fixes the order of the two checks: looking up first would give
// E_INVALIDARG. GetSegmentStartFrame uses index 0, which the test creates, so there the null alone
// causes the failure.
const NullCase kNullOutCases[] = {
    {"get_Enabled", [](CFilterDispatchImpl& d) { return d.get_Enabled(nullptr); }},
    {"get_Even", [](CFilterDispatchImpl& d) { return d.get_Even(nullptr); }},
    {"get_Resize", [](CFilterDispatchImpl& d) { return d.get_Resize(nullptr); }},
    {"get_IsTEVOInputPinConnected", [](CFilterDispatchImpl& d) { return d.get_IsTEVOInputPinConnected(nullptr); }},
    {"get_IsTEVOOutputPinConnected", [](CFilterDispatchImpl& d) { return d.get_IsTEVOOutputPinConnected(nullptr); }},
    {"get_InWidth", [](CFilterDispatchImpl& d) { return d.get_InWidth(nullptr); }},
    {"get_InHeight", [](CFilterDispatchImpl& d) { return d.get_InHeight(nullptr); }},
    {"get_OutWidth", [](CFilterDispatchImpl& d) { return d.get_OutWidth(nullptr); }},
    {"get_OutHeight", [](CFilterDispatchImpl& d) { return d.get_OutHeight(nullptr); }},
    {"get_InBits", [](CFilterDispatchImpl& d) { return d.get_InBits(nullptr); }},
    {"get_OutBits", [](CFilterDispatchImpl& d) { return d.get_OutBits(nullptr); }},
    {"get_DoubleFrameRate", [](CFilterDispatchImpl& d) { return d.get_DoubleFrameRate(nullptr); }},
    {"get_StartWithEvenFrame", [](CFilterDispatchImpl& d) { return d.get_StartWithEvenFrame(nullptr); }},
    {"get_EnableROI", [](CFilterDispatchImpl& d) { return d.get_EnableROI(nullptr); }},
    {"get_ROILeft", [](CFilterDispatchImpl& d) { return d.get_ROILeft(nullptr); }},
    {"get_ROITop", [](CFilterDispatchImpl& d) { return d.get_ROITop(nullptr); }},
    {"get_ROIRight", [](CFilterDispatchImpl& d) { return d.get_ROIRight(nullptr); }},
    {"get_ROIBottom", [](CFilterDispatchImpl& d) { return d.get_ROIBottom(nullptr); }},
    {"get_EnableGlobalPattern", [](CFilterDispatchImpl& d) { return d.get_EnableGlobalPattern(nullptr); }},
    {"get_SegmentsCount", [](CFilterDispatchImpl& d) { return d.get_SegmentsCount(nullptr); }},
    {"get_SegmentsTimeFormat", [](CFilterDispatchImpl& d) { return d.get_SegmentsTimeFormat(nullptr); }},
    {"get_FrameRate", [](CFilterDispatchImpl& d) { return d.get_FrameRate(nullptr); }},
    {"get_EnableProtectedArea", [](CFilterDispatchImpl& d) { return d.get_EnableProtectedArea(nullptr); }},
    {"get_DeinterlaceSettingsImportState",
     [](CFilterDispatchImpl& d) { return d.get_DeinterlaceSettingsImportState(nullptr); }},
    {"get_ROISettingsImportState", [](CFilterDispatchImpl& d) { return d.get_ROISettingsImportState(nullptr); }},
    {"get_AutoDeinterlace", [](CFilterDispatchImpl& d) { return d.get_AutoDeinterlace(nullptr); }},
    {"get_MergeFields", [](CFilterDispatchImpl& d) { return d.get_MergeFields(nullptr); }},
    {"get_AutoDeinterlaceSensitivity",
     [](CFilterDispatchImpl& d) { return d.get_AutoDeinterlaceSensitivity(nullptr); }},
    // The null check comes before the look-up: index 9 does not exist.
    {"GetSegmentData", [](CFilterDispatchImpl& d) { return d.GetSegmentData(9, nullptr); }},
    {"GetSegmentStartFrame", [](CFilterDispatchImpl& d) { return d.GetSegmentStartFrame(0, nullptr); }},
    {"GetSegmentOperationMode", [](CFilterDispatchImpl& d) { return d.GetSegmentOperationMode(9, nullptr); }},
};

// Both pins are connected and one segment exists, so the getters have real values to deliver and
// E_POINTER can only come from the null argument. The record comparison afterwards shows that the
// failed call left the settings as they were.
TEST(ControlNullOuts, EveryGetWithANullOutReturnsPointerErrorAndChangesNothing) {
  for (const NullCase& c : kNullOutCases) {
    SCOPED_TRACE(c.name);
    ControlFixture f;
    f.host.ConnectBoth(Yuy2Type(720, 576));
    f.AddTaggedSegments(1);
    const DeinterlaceSettings before = f.Snapshot();
    EXPECT_EQ(c.call(f.impl), E_POINTER);
    EXPECT_TRUE(SameSettings(f.Snapshot(), before));
  }
}

// Any one of the four outs null fails the whole call, and no out is written.
struct FourOuts {
  // -7 marks an out that has not been written. The test stores the time parts 1, 2, 3 and 4, so a
  // real read of them cannot produce it by chance.
  LONG a = -7, b = -7, c = -7, d = -7;
  VARIANT_BOOL flag = -7;
  // These pointers aim at the members of this same object. A copy of the struct would still write
  // into the original, so it is passed by reference and one pointer at a time is replaced by null.
  LONG* pa = &a;
  LONG* pb = &b;
  LONG* pc = &c;
  LONG* pd = &d;
  VARIANT_BOOL* pflag = &flag;
  // Looks at the values and not through the pointers, so it works while one of the pointers is
  // null.
  bool Untouched() const { return a == -7 && b == -7 && c == -7 && d == -7 && flag == -7; }
};

// Each of the three calls runs four times, once per null position, which gives twelve runs.
// Besides the error code the test requires that the outs before the null one stay at -7, so the
// method must check all its pointers before writing the first.
TEST(ControlNullOuts, MultiOutGetsRefuseAnyNullOut) {
  using Call = std::function<HRESULT(CFilterDispatchImpl&, FourOuts&)>;
  // The lambdas pass the fourth out as pflag for the two pattern calls and as pd for the start
  // time, since that position is a VARIANT_BOOL in one case and a LONG in the other.
  const std::pair<const char*, Call> calls[] = {
      {"GetGlobalPattern",
       [](CFilterDispatchImpl& d, FourOuts& o) { return d.GetGlobalPattern(o.pa, o.pb, o.pc, o.pflag); }},
      {"GetSegmentStartTime",
       [](CFilterDispatchImpl& d, FourOuts& o) { return d.GetSegmentStartTime(0, o.pa, o.pb, o.pc, o.pd); }},
      {"GetSegmentPattern",
       [](CFilterDispatchImpl& d, FourOuts& o) { return d.GetSegmentPattern(0, o.pa, o.pb, o.pc, o.pflag); }},
  };
  for (const auto& [name, call] : calls) {
    for (int nullAt = 0; nullAt < 4; ++nullAt) {
      SCOPED_TRACE(std::string(name) + " null out " + std::to_string(nullAt));
      ControlFixture f;
      f.AddTaggedSegments(1);
      // Gives the entry known time parts, so that a partial write before the null check would
      // replace a -7 by 1, 2, 3 or 4.
      ASSERT_EQ(f.impl.SetSegmentStartTime(0, 1, 2, 3, 4), S_OK);
      FourOuts outs;
      if (nullAt == 0) outs.pa = nullptr;
      if (nullAt == 1) outs.pb = nullptr;
      if (nullAt == 2) outs.pc = nullptr;
      // Clears both candidates for the fourth position, because a given call uses only one of
      // them. The other has no effect.
      if (nullAt == 3) outs.pd = nullptr, outs.pflag = nullptr;
      EXPECT_EQ(call(f.impl, outs), E_POINTER);
      EXPECT_TRUE(outs.Untouched());
    }
  }
}

// This getter differs from the ones above: a null out is skipped and the call still succeeds, even
// with all four null. The arguments run left, right, top, bottom, so 200 is the right edge. The
// values lie within the default limit and are stored as given.
TEST(ControlNullOuts, ProtectedAreaGetFillsOnlyTheGivenOuts) {
  ControlFixture f;
  ASSERT_EQ(f.impl.SetProtectedAreaParams(10, 200, 20, 100), S_OK);
  LONG right = -7;
  EXPECT_EQ(f.impl.GetProtectedAreaParams(nullptr, &right, nullptr, nullptr), S_OK);
  EXPECT_EQ(right, 200);
  EXPECT_EQ(f.impl.GetProtectedAreaParams(nullptr, nullptr, nullptr, nullptr), S_OK);
  LONG l = -7, r = -7, t = -7, b = -7;
  EXPECT_EQ(f.impl.GetProtectedAreaParams(&l, &r, &t, &b), S_OK);
  EXPECT_EQ(l, 10);
  EXPECT_EQ(r, 200);
  EXPECT_EQ(t, 20);
  EXPECT_EQ(b, 100);
}

// ---- pin connections --------------------------------------------------------------------

struct PinCase {
  const char* name;
  // Scripts the fake host before the reads. The pins are controlled by two things, whether a pin
  // exists and whether it holds a type, and the fake counts a pin as connected only when both are
  // true.
  std::function<void(FakeControlHost&)> setup;
  // S_FALSE means the pin object does not exist and the out is left alone. S_OK with 0 means the
  // pin exists but has no connection.
  HRESULT inConnectedHr;
  VARIANT_BOOL inConnected;  // the out's value afterwards (77: untouched)
  HRESULT outConnectedHr;
  VARIANT_BOOL outConnected;
  // -1 is the answer when there is no format to read, and the call still returns S_OK. A caller
  // therefore has to look at the value and not at the HRESULT.
  LONG inWidth, inHeight, inBits, outWidth, outHeight, outBits;
};

// The rows go from no pins at all to full connections. Existence and connection are kept apart: a
// missing pin changes the result of the connected queries, whereas for the sizes a missing pin and
// an unconnected one both give -1.
const PinCase kPinCases[] = {
    {"pins not created", [](FakeControlHost&) {}, S_FALSE, 77, S_FALSE, 77, -1, -1, -1, -1, -1, -1},
    {"pins created, unconnected", [](FakeControlHost& h) { h.inputExists = h.outputExists = true; }, S_OK, 0, S_OK, 0,
     -1, -1, -1, -1, -1, -1},
    {"input connected only",
     [](FakeControlHost& h) {
       h.inputExists = h.outputExists = true;
       // Only the input gets a type, so the output sizes must stay -1 and must not fall back to
       // the input's 720 x 480.
       h.inputType = Yuy2Type(720, 480);
     },
     S_OK, -1, S_OK, 0, 720, 480, 16, -1, -1, -1},
    {"both connected",
     [](FakeControlHost& h) {
       h.ConnectBoth(Yuy2Type(720, 576));
       // Replaces the output type set by ConnectBoth with one of different size and depth. With
       // equal types a getter that read the wrong pin would still pass.
       h.outputType = MakeVideoType(MEDIASUBTYPE_RGB24, 640, 360, 24);
     },
     S_OK, -1, S_OK, -1, 720, 576, 16, 640, 360, 24},
    {"top-down input keeps the signed height",
     [](FakeControlHost& h) { h.ConnectBoth(MakeVideoType(MEDIASUBTYPE_RGB24, 352, -288, 24)); }, S_OK, -1, S_OK, -1,
     352, -288, 24, 352, -288, 24},
    {"connection without a video format block",
     [](FakeControlHost& h) {
       h.inputExists = h.outputExists = true;
       // Has a major type but no format block. The pin counts as connected because it holds a
       // type, yet width, height and bits cannot be read from it and come back as -1.
       CMediaType bare(MEDIATYPE_Video);
       h.inputType = bare;
     },
     S_OK, -1, S_OK, 0, -1, -1, -1, -1, -1, -1},
};

// The six size getters are paired with their expected values and run in one loop, with the loop
// index naming the failing getter. At the end the settings must be unchanged and the graph state
// not asked for, so these reads have no side effects.
TEST(ControlPins, ConnectionReadsFollowThePinsAndTheirTypes) {
  for (const PinCase& c : kPinCases) {
    SCOPED_TRACE(c.name);
    ControlFixture f;
    c.setup(f.host);
    const DeinterlaceSettings before = f.Snapshot();
    // 77 is neither VARIANT_TRUE nor VARIANT_FALSE, which lets the table tell an untouched out
    // from one set to false.
    VARIANT_BOOL in = 77, out = 77;
    EXPECT_EQ(f.impl.get_IsTEVOInputPinConnected(&in), c.inConnectedHr);
    EXPECT_EQ(in, c.inConnected);
    EXPECT_EQ(f.impl.get_IsTEVOOutputPinConnected(&out), c.outConnectedHr);
    EXPECT_EQ(out, c.outConnected);
    using SizeGet = std::function<HRESULT(CFilterDispatchImpl&, LONG*)>;
    const std::vector<std::pair<SizeGet, LONG>> sizes = {
        {[](CFilterDispatchImpl& d, LONG* v) { return d.get_InWidth(v); }, c.inWidth},
        {[](CFilterDispatchImpl& d, LONG* v) { return d.get_InHeight(v); }, c.inHeight},
        {[](CFilterDispatchImpl& d, LONG* v) { return d.get_InBits(v); }, c.inBits},
        {[](CFilterDispatchImpl& d, LONG* v) { return d.get_OutWidth(v); }, c.outWidth},
        {[](CFilterDispatchImpl& d, LONG* v) { return d.get_OutHeight(v); }, c.outHeight},
        {[](CFilterDispatchImpl& d, LONG* v) { return d.get_OutBits(v); }, c.outBits},
    };
    for (size_t i = 0; i < sizes.size(); ++i) {
      LONG v = 77;
      EXPECT_EQ(sizes[i].first(f.impl, &v), S_OK) << i;
      EXPECT_EQ(v, sizes[i].second) << i;
    }
    EXPECT_TRUE(SameSettings(f.Snapshot(), before));
    EXPECT_EQ(f.host.graphStateCalls, 0);
  }
}

// ---- region of interest -----------------------------------------------------------------

enum class Edge { Left, Top, Right, Bottom };

// A row gives the stored rectangle, the limit, one put and the whole rectangle expected
// afterwards. All four expected edges are listed because a put may move only its own edge and must
// leave the opposite one where it was.
struct RoiCase {
  const char* name;
  LONG left, top, right, bottom;  // stored before
  LONG limitWidth, limitHeight;   // 0: no input format (1600 x 1600)
  Edge edge;
  LONG value;
  LONG expLeft, expTop, expRight, expBottom;
};

// Left and top are raised to 0 and then held to the opposite edge minus 1: 150 against a right of
// 100 becomes 99. Right and bottom are cut to the limit and then raised to the opposite edge plus
// 1: 5000 becomes 720 for a 720 wide input, and -3 against a left of 10 becomes 11. The opposite
// edge has the last word, which is why a left of 2000 gives 2001 despite the limit of 720.
const RoiCase kRoiCases[] = {
    {"left below 0", 10, 0, 100, 50, 0, 0, Edge::Left, -5, 0, 0, 100, 50},
    {"left beyond right", 10, 0, 100, 50, 0, 0, Edge::Left, 150, 99, 0, 100, 50},
    {"left equal to right", 10, 0, 100, 50, 0, 0, Edge::Left, 100, 99, 0, 100, 50},
    {"left just inside", 10, 0, 100, 50, 0, 0, Edge::Left, 99, 99, 0, 100, 50},
    {"left zero", 10, 0, 100, 50, 0, 0, Edge::Left, 0, 0, 0, 100, 50},
    {"left most negative", 10, 0, 100, 50, 0, 0, Edge::Left, kMin32, 0, 0, 100, 50},
    {"right equal to left", 10, 0, 100, 50, 0, 0, Edge::Right, 10, 10, 0, 11, 50},
    {"right below left", 10, 0, 100, 50, 0, 0, Edge::Right, -3, 10, 0, 11, 50},
    {"right just beyond left", 10, 0, 100, 50, 0, 0, Edge::Right, 11, 10, 0, 11, 50},
    {"right beyond the default limit", 10, 0, 100, 50, 0, 0, Edge::Right, 5000, 10, 0, 1600, 50},
    {"right beyond the input width", 10, 0, 100, 50, 720, 576, Edge::Right, 5000, 10, 0, 720, 50},
    {"right at the input width", 10, 0, 100, 50, 720, 576, Edge::Right, 720, 10, 0, 720, 50},
    {"right largest value", 10, 0, 100, 50, 720, 576, Edge::Right, kMax32, 10, 0, 720, 50},
    {"top beyond bottom", 0, 10, 50, 100, 0, 0, Edge::Top, 500, 0, 99, 50, 100},
    {"top below 0", 0, 10, 50, 100, 0, 0, Edge::Top, -1, 0, 0, 50, 100},
    {"top equal to bottom", 0, 10, 50, 100, 0, 0, Edge::Top, 100, 0, 99, 50, 100},
    {"bottom equal to top", 0, 20, 50, 100, 0, 0, Edge::Bottom, 20, 0, 20, 50, 21},
    {"bottom beyond the input height", 0, 20, 50, 100, 720, 576, Edge::Bottom, 600, 0, 20, 50, 576},
    {"bottom beyond the default limit", 0, 20, 50, 100, 0, 0, Edge::Bottom, 1601, 0, 20, 50, 1600},
    {"bottom inside", 0, 20, 50, 100, 720, 576, Edge::Bottom, 300, 0, 20, 50, 300},
    // A record loaded with a left edge beyond a smaller new format: right follows left, unclamped.
    {"right follows a left beyond the limit", 2000, 0, 2100, 50, 720, 576, Edge::Right, 100, 2000, 0, 2001, 50},
    // Extreme stored edges from outside: the neighbours saturate instead of wrapping.
    {"left against the smallest right", 0, 0, kMin32, 50, 0, 0, Edge::Left, 5, kMin32, 0, kMin32, 50},
    {"right against the largest left", kMax32, 0, kMax32, 50, 0, 0, Edge::Right, 5, kMax32, 0, kMax32, 50},
};

// Runs one put per row and compares the whole record, then reads the four edges back through the
// getters. This checks the clamping and also that the getters return the stored values unclamped,
// such as a left edge of 2000 with an input width of 720.
TEST(ControlRegionOfInterest, EachPutClampsAgainstTheStoredOppositeEdgeAndTheLimit) {
  for (const RoiCase& c : kRoiCases) {
    SCOPED_TRACE(c.name);
    ControlFixture f;
    // A zero leaves the frame limit that FakeControlHost sets in its constructor. The layout is
    // written directly, so no pin connection is needed to change the limit.
    if (c.limitWidth != 0) {
      f.host.layout.Width = c.limitWidth;
      f.host.layout.Height = c.limitHeight;
    }
    // The rectangle is planted past the puts, since they would clamp edges such as 2000 or kMin32
    // before the case could start.
    f.Edit([&](DeinterlaceSettings& s) {
      s.ROILeft = c.left;
      s.ROITop = c.top;
      s.ROIRight = c.right;
      s.ROIBottom = c.bottom;
    });
    DeinterlaceSettings expected = f.Snapshot();
    expected.ROILeft = c.expLeft;
    expected.ROITop = c.expTop;
    expected.ROIRight = c.expRight;
    expected.ROIBottom = c.expBottom;
    // Starts as a failure so that a row whose edge matched no case would be reported and not pass
    // silently.
    HRESULT hr = E_FAIL;
    switch (c.edge) {
      case Edge::Left: hr = f.impl.put_ROILeft(c.value); break;
      case Edge::Top: hr = f.impl.put_ROITop(c.value); break;
      case Edge::Right: hr = f.impl.put_ROIRight(c.value); break;
      case Edge::Bottom: hr = f.impl.put_ROIBottom(c.value); break;
    }
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(SameSettings(f.Snapshot(), expected));
    LONG l = 0, t = 0, r = 0, b = 0;
    ASSERT_EQ(f.impl.get_ROILeft(&l), S_OK);
    ASSERT_EQ(f.impl.get_ROITop(&t), S_OK);
    ASSERT_EQ(f.impl.get_ROIRight(&r), S_OK);
    ASSERT_EQ(f.impl.get_ROIBottom(&b), S_OK);
    EXPECT_EQ(l, c.expLeft);
    EXPECT_EQ(t, c.expTop);
    EXPECT_EQ(r, c.expRight);
    EXPECT_EQ(b, c.expBottom);
  }
}

// Moving a rectangle wider: right first, then left, as the clamps require.
TEST(ControlRegionOfInterest, EdgeOrderDecidesWhetherARectangleMoveSticks) {
  ControlFixture f;
  f.host.layout.Width = 720;
  ASSERT_EQ(f.impl.put_ROIRight(600), S_OK);
  ASSERT_EQ(f.impl.put_ROILeft(500), S_OK);
  // Left first would be clamped against the old right edge.
  ASSERT_EQ(f.impl.put_ROILeft(650), S_OK);
  LONG left = 0;
  ASSERT_EQ(f.impl.get_ROILeft(&left), S_OK);
  // The right edge is still 600, so 650 was cut to 600 - 1.
  EXPECT_EQ(left, 599);
  // With the right edge at 700 the left edge may go up to 699, so the same put of 650 now stays as
  // given.
  ASSERT_EQ(f.impl.put_ROIRight(700), S_OK);
  ASSERT_EQ(f.impl.put_ROILeft(650), S_OK);
  ASSERT_EQ(f.impl.get_ROILeft(&left), S_OK);
  EXPECT_EQ(left, 650);
}

// ---- protected area ---------------------------------------------------------------------

struct AreaCase {
  const char* name;
  // The order is left, right, top, bottom, as SetProtectedAreaParams takes it. RoiCase lists left,
  // top, right, bottom, so rows cannot be moved between the two tables unchanged.
  LONG left, right, top, bottom;  // stored before
  LONG limitWidth, limitHeight;   // 0: no input format
  // -1 in any position stands for the stored value, which then goes through the same clamping as a
  // new one.
  LONG argLeft, argRight, argTop, argBottom;
  LONG expLeft, expRight, expTop, expBottom;
};

// Right and bottom are cut to the limit first, then left and top are raised to 0 and held to the
// far edge minus 1. With a stored 900 to 4000 and a width of 720, right becomes 720 and left 719.
// Unlike the region of interest, a small right edge is not raised: -10 stays, and left follows it
// to -11. Only -1 means keep, so -2 is an ordinary negative value and becomes 0.
const AreaCase kAreaCases[] = {
    {"all -1 clamps a wide rectangle to the input", 10, 4000, 20, 300, 720, 576, -1, -1, -1, -1, 10, 720, 20, 300},
    {"all -1 clamps both far edges", 100, 4000, 50, 9000, 720, 576, -1, -1, -1, -1, 100, 720, 50, 576},
    {"all -1 pulls a left edge that no longer fits", 900, 4000, 0, 100, 720, 576, -1, -1, -1, -1, 719, 720, 0, 100},
    {"left beyond right", 0, 1, 0, 1, 720, 576, 800, 300, 0, 100, 299, 300, 0, 100},
    {"right beyond the input width", 0, 1, 0, 1, 720, 576, 700, 5000, 0, 100, 700, 720, 0, 100},
    {"right beyond the default limit", 0, 1, 0, 1, 0, 0, 0, 5000, 0, 5000, 0, 1600, 0, 1600},
    {"negative left and top become 0", 0, 1, 0, 1, 720, 576, -5, 50, -7, 60, 0, 50, 0, 60},
    {"-1 keeps the stored value, -2 does not", 30, 400, 40, 300, 720, 576, -1, 200, -2, -1, 30, 200, 0, 300},
    {"a non-positive right leaves a negative left", 0, 1, 0, 1, 720, 576, 5, -10, 0, 0, -11, -10, -1, 0},
    {"top equal to bottom", 0, 1, 0, 1, 720, 576, 0, 10, 60, 60, 0, 10, 59, 60},
    {"the smallest right does not wrap", 0, 1, 0, 1, 720, 576, 0, kMin32, 0, 10, kMin32, kMin32, 0, 10},
};

// All four edges change in a single call, so the outcome does not depend on the order of calls as
// it does for the region of interest. The far edges must be settled before the near ones, because
// left and top are derived from the clamped values and not from the arguments.
TEST(ControlProtectedArea, SetClampsRightAndBottomThenDerivesLeftAndTop) {
  for (const AreaCase& c : kAreaCases) {
    SCOPED_TRACE(c.name);
    ControlFixture f;
    if (c.limitWidth != 0) {
      f.host.layout.Width = c.limitWidth;
      f.host.layout.Height = c.limitHeight;
    }
    // Planting the stored area directly allows edges beyond the limit, such as a right of 4000
    // with a width of 720, which the method itself would have cut.
    f.Edit([&](DeinterlaceSettings& s) {
      s.ProtectedAreaLeft = c.left;
      s.ProtectedAreaRight = c.right;
      s.ProtectedAreaTop = c.top;
      s.ProtectedAreaBottom = c.bottom;
    });
    DeinterlaceSettings expected = f.Snapshot();
    expected.ProtectedAreaLeft = c.expLeft;
    expected.ProtectedAreaRight = c.expRight;
    expected.ProtectedAreaTop = c.expTop;
    expected.ProtectedAreaBottom = c.expBottom;
    EXPECT_EQ(f.impl.SetProtectedAreaParams(c.argLeft, c.argRight, c.argTop, c.argBottom), S_OK);
    EXPECT_TRUE(SameSettings(f.Snapshot(), expected));
  }
}

// ---- global pattern ---------------------------------------------------------------------

TEST(ControlGlobalPattern, CountsAreStoredUncheckedAndThePreambleAsABoolean) {
  struct Case {
    LONG pre, no, deint;
    VARIANT_BOOL preamble, storedPreamble;
  };
  // The row with -7, kMax32 and kMin32 shows that the counts have no range check. Its preamble of
  // 2 must come back as -1, so of the four arguments only the boolean is normalized.
  const Case cases[] = {{3, 4, 5, 1, -1}, {0, 0, 0, 0, 0}, {-7, kMax32, kMin32, 2, -1}, {1, 1, 1, -1, -1}};
  for (const Case& c : cases) {
    ControlFixture f;
    DeinterlaceSettings expected = f.Snapshot();
    // FramePattern begins with the preamble flag, while SetGlobalPattern takes it as its last
    // argument.
    expected.GlobalPattern = FramePattern{c.storedPreamble, c.pre, c.no, c.deint};
    ASSERT_EQ(f.impl.SetGlobalPattern(c.pre, c.no, c.deint, c.preamble), S_OK);
    EXPECT_TRUE(SameSettings(f.Snapshot(), expected));
    LONG pre = 0, no = 0, deint = 0;
    VARIANT_BOOL preamble = 77;
    ASSERT_EQ(f.impl.GetGlobalPattern(&pre, &no, &deint, &preamble), S_OK);
    EXPECT_EQ(pre, c.pre);
    EXPECT_EQ(no, c.no);
    EXPECT_EQ(deint, c.deint);
    EXPECT_EQ(preamble, c.storedPreamble);
  }
}

// ---- segment list -------------------------------------------------------------------------

struct SegmentStep {
  // Add and Remove treat a bad index differently: Add turns it into an append and succeeds, Remove
  // refuses it with E_INVALIDARG.
  enum Op { Add, Remove } op;
  LONG index;
  HRESULT result;
};
// The tags make entries traceable through a change of position. Index is renumbered by an insert
// or a removal, but SegmentData travels with its entry, so the list of tags shows which entry
// ended up where.
struct SegmentListCase {
  const char* name;
  int initial;  // entries tagged 100, 101, ...
  std::vector<SegmentStep> steps;
  std::vector<LONG> expectedTags;  // SegmentData in list order; 0 marks a new entry
};

// An add inserts before the given index when that entry exists and appends otherwise. With three
// entries, 2 gives 100, 101, 0, 102, while 3, -1 and both extremes give 100, 101, 102, 0. On an
// empty list even index 0 has no entry, so a removal is refused there.
const SegmentListCase kSegmentListCases[] = {
    {"add to an empty list appends index 0", 0, {{SegmentStep::Add, 5, S_OK}}, {0}},
    {"add at 0 inserts at the front", 3, {{SegmentStep::Add, 0, S_OK}}, {0, 100, 101, 102}},
    {"add at 1 inserts in the middle", 3, {{SegmentStep::Add, 1, S_OK}}, {100, 0, 101, 102}},
    {"add at the last index inserts before it", 3, {{SegmentStep::Add, 2, S_OK}}, {100, 101, 0, 102}},
    {"add at -1 appends", 3, {{SegmentStep::Add, -1, S_OK}}, {100, 101, 102, 0}},
    {"add at the count appends", 3, {{SegmentStep::Add, 3, S_OK}}, {100, 101, 102, 0}},
    {"add far beyond appends", 3, {{SegmentStep::Add, kMax32, S_OK}}, {100, 101, 102, 0}},
    {"add at the smallest index appends", 3, {{SegmentStep::Add, kMin32, S_OK}}, {100, 101, 102, 0}},
    {"remove the count is refused", 3, {{SegmentStep::Remove, 3, E_INVALIDARG}}, {100, 101, 102}},
    {"remove -1 is refused", 3, {{SegmentStep::Remove, -1, E_INVALIDARG}}, {100, 101, 102}},
    {"remove the first renumbers", 3, {{SegmentStep::Remove, 0, S_OK}}, {101, 102}},
    {"remove the middle renumbers", 3, {{SegmentStep::Remove, 1, S_OK}}, {100, 102}},
    {"remove the last", 3, {{SegmentStep::Remove, 2, S_OK}}, {100, 101}},
    {"remove from an empty list is refused", 0, {{SegmentStep::Remove, 0, E_INVALIDARG}}, {}},
    {"an emptied list accepts new entries", 1, {{SegmentStep::Remove, 0, S_OK}, {SegmentStep::Add, 7, S_OK}}, {0}},
    {"insert then remove the inserted",
     3,
     {{SegmentStep::Add, 1, S_OK}, {SegmentStep::Remove, 1, S_OK}},
     {100, 101, 102}},
};

// After the steps the list is checked in two ways: directly by position, where Index must equal
// the position, and through GetSegmentData, which searches by Index. A gap or a duplicate left by
// an insert or removal would break the second even if the order were right.
TEST(ControlSegments, InsertAndRemoveKeepTheIndicesContiguous) {
  for (const SegmentListCase& c : kSegmentListCases) {
    SCOPED_TRACE(c.name);
    ControlFixture f;
    f.AddTaggedSegments(c.initial);
    for (const SegmentStep& step : c.steps) {
      const HRESULT hr = step.op == SegmentStep::Add ? f.impl.AddSegment(step.index) : f.impl.RemoveSegment(step.index);
      EXPECT_EQ(hr, step.result);
    }
    const DeinterlaceSettings s = f.Snapshot();
    // Has to stop the test on a mismatch, because the loop below indexes the list by the expected
    // size. For an empty expectation the loop does not run and the list pointer is not touched.
    ASSERT_EQ(s.SegmentCount(), c.expectedTags.size());
    LONG count = -1;
    ASSERT_EQ(f.impl.get_SegmentsCount(&count), S_OK);
    EXPECT_EQ(count, static_cast<LONG>(c.expectedTags.size()));
    for (size_t i = 0; i < c.expectedTags.size(); ++i) {
      EXPECT_EQ((*s.Segments)[i].Index, static_cast<int32_t>(i));
      EXPECT_EQ((*s.Segments)[i].SegmentData, c.expectedTags[i]) << i;
      LONG data = -1;
      ASSERT_EQ(f.impl.GetSegmentData(static_cast<LONG>(i), &data), S_OK);  // look-up by Index
      EXPECT_EQ(data, c.expectedTags[i]);
    }
  }
}

// The global preamble flag is set to VARIANT_FALSE, yet the new entry must have VARIANT_TRUE: the
// three counts are copied from the global pattern and the flag is not. The mode starts as
// MODE_NO_DEINTERLACE.
TEST(ControlSegments, ANewEntryCopiesTheGlobalCountsOnly) {
  ControlFixture f;
  ASSERT_EQ(f.impl.SetGlobalPattern(4, 5, 6, VARIANT_FALSE), S_OK);
  ASSERT_EQ(f.impl.put_FrameRate(25.0), S_OK);
  ASSERT_EQ(f.impl.AddSegment(0), S_OK);
  const DeinterlaceSettings s = f.Snapshot();
  ASSERT_EQ(s.SegmentCount(), 1u);
  // Starts from zeros, so the fields not assigned below, among them the tag, start time and start
  // frame, are also required to be 0 by the byte comparison.
  SegmentEntry expected{};
  expected.Index = 0;
  expected.PreambleFrames = 4;
  expected.IgnoreFrames = 5;
  expected.DeinterlaceFrames = 6;
  expected.DeintPreamble = VARIANT_TRUE;
  expected.OperationMode = MODE_NO_DEINTERLACE;
  EXPECT_EQ(std::memcmp(&(*s.Segments)[0], &expected, sizeof(SegmentEntry)), 0);
}

// The list stops at its cap as it stops without memory: S_FALSE and nothing changed, so
// every list the filter holds can be saved and loaded back.
TEST(ControlSegments, AddingBeyondTheCapChangesNothing) {
  ControlFixture f;
  // Builds a list one short of the cap in one step, so that the next add is the last one to
  // succeed.
  f.Edit([](DeinterlaceSettings& s) {
    auto list = std::make_shared<std::vector<SegmentEntry>>(static_cast<size_t>(kMaxSegments - 1));
    // AddSegment normally numbers the entries. A list made by hand must do it itself, because the
    // segment methods find an entry by Index.
    for (size_t i = 0; i < list->size(); ++i) (*list)[i].Index = static_cast<int32_t>(i);
    s.Segments = std::move(list);
  });
  ASSERT_EQ(f.impl.AddSegment(-1), S_OK);
  const DeinterlaceSettings full = f.Snapshot();
  ASSERT_EQ(full.SegmentCount(), static_cast<size_t>(kMaxSegments));
  EXPECT_EQ(full.Segments->back().Index, kMaxSegments - 1);
  // Covers appending at -1, inserting at the front and an index past the end. The cap applies to
  // all three before the position matters.
  for (LONG index : {LONG{-1}, LONG{0}, LONG{kMaxSegments}}) {
    EXPECT_EQ(f.impl.AddSegment(index), S_FALSE);
    // Compares the pointers and not the contents: a refused add must not publish even an equal
    // copy of the list.
    EXPECT_EQ(f.Snapshot().Segments.get(), full.Segments.get()) << "the list itself is kept";
  }
}

// A snapshot taken before an edit keeps its own list: writers publish a new one.
TEST(ControlSegments, EditsReplaceTheListInsteadOfChangingAPublishedOne) {
  ControlFixture f;
  f.AddTaggedSegments(2);
  const DeinterlaceSettings before = f.Snapshot();
  // Copies the entries themselves. The snapshot holds only a shared pointer, so comparing it with
  // another snapshot of the same list would not reveal an edit made in place.
  const std::vector<SegmentEntry> copy = *before.Segments;
  // The three edits cover changing an entry, inserting one and removing one. Index 2 is valid for
  // the removal only because the insert has just made the list three entries long.
  ASSERT_EQ(f.impl.SetSegmentPattern(0, 9, 9, 9, VARIANT_FALSE), S_OK);
  ASSERT_EQ(f.impl.AddSegment(0), S_OK);
  ASSERT_EQ(f.impl.RemoveSegment(2), S_OK);
  ASSERT_EQ(before.Segments->size(), copy.size());
  EXPECT_EQ(std::memcmp(before.Segments->data(), copy.data(), copy.size() * sizeof(SegmentEntry)), 0);
  EXPECT_NE(f.Snapshot().Segments.get(), before.Segments.get());
}

using IndexCall = std::function<HRESULT(CFilterDispatchImpl&, LONG)>;
// The arguments other than the index are all acceptable, so a refusal can only come from the
// index. AddSegment is absent because it accepts any index while there is room.
const std::pair<const char*, IndexCall> kIndexCalls[] = {
    {"RemoveSegment", [](CFilterDispatchImpl& d, LONG i) { return d.RemoveSegment(i); }},
    {"SetSegmentData", [](CFilterDispatchImpl& d, LONG i) { return d.SetSegmentData(i, 5); }},
    {"GetSegmentData",
     [](CFilterDispatchImpl& d, LONG i) {
       LONG v;
       return d.GetSegmentData(i, &v);
     }},
    {"GetSegmentStartTime",
     [](CFilterDispatchImpl& d, LONG i) {
       LONG a, b, c, e;
       return d.GetSegmentStartTime(i, &a, &b, &c, &e);
     }},
    {"SetSegmentStartTime", [](CFilterDispatchImpl& d, LONG i) { return d.SetSegmentStartTime(i, 1, 2, 3, 4); }},
    {"GetSegmentStartFrame",
     [](CFilterDispatchImpl& d, LONG i) {
       LONGLONG v;
       return d.GetSegmentStartFrame(i, &v);
     }},
    {"SetSegmentStartFrame", [](CFilterDispatchImpl& d, LONG i) { return d.SetSegmentStartFrame(i, 10); }},
    {"GetSegmentOperationMode",
     [](CFilterDispatchImpl& d, LONG i) {
       sSEGMENT_OPERATION_MODE m;
       return d.GetSegmentOperationMode(i, &m);
     }},
    {"SetSegmentOperationMode",
     [](CFilterDispatchImpl& d, LONG i) { return d.SetSegmentOperationMode(i, MODE_DEINTERLACE_ALL); }},
    {"GetSegmentPattern",
     [](CFilterDispatchImpl& d, LONG i) {
       LONG a, b, c;
       VARIANT_BOOL e;
       return d.GetSegmentPattern(i, &a, &b, &c, &e);
     }},
    {"SetSegmentPattern", [](CFilterDispatchImpl& d, LONG i) { return d.SetSegmentPattern(i, 1, 2, 3, 0); }},
};

// With three entries the valid indices are 0 to 2, and 3 is the nearest refused one. The -1 that
// appends in AddSegment has no special meaning here. The setters must find the entry before
// changing anything, which the record comparison checks.
TEST(ControlSegments, AnIndexWithoutAnEntryIsRefusedWithNothingChanged) {
  for (const auto& [name, call] : kIndexCalls) {
    for (LONG index : {3, -1, kMax32, kMin32}) {
      SCOPED_TRACE(std::string(name) + " index " + std::to_string(index));
      ControlFixture f;
      f.AddTaggedSegments(3);
      const DeinterlaceSettings before = f.Snapshot();
      EXPECT_EQ(call(f.impl, index), E_INVALIDARG);
      EXPECT_TRUE(SameSettings(f.Snapshot(), before));
    }
  }
}

// The mode 7, the negative count and the extreme tag must come back exactly as given. The
// pattern's boolean is the exception: 5 is stored as VARIANT_TRUE, as in the global pattern.
TEST(ControlSegments, OperationModeAndPatternAreStoredUnchecked) {
  ControlFixture f;
  f.AddTaggedSegments(2);
  ASSERT_EQ(f.impl.SetSegmentOperationMode(1, static_cast<sSEGMENT_OPERATION_MODE>(7)), S_OK);
  ASSERT_EQ(f.impl.SetSegmentPattern(1, -1, 0, kMax32, 5), S_OK);
  ASSERT_EQ(f.impl.SetSegmentData(1, kMin32), S_OK);
  sSEGMENT_OPERATION_MODE mode = MODE_NO_DEINTERLACE;
  ASSERT_EQ(f.impl.GetSegmentOperationMode(1, &mode), S_OK);
  // Compared as an integer because 7 has no name in the enumeration.
  EXPECT_EQ(static_cast<int32_t>(mode), 7);
  LONG pre = 0, ignore = 0, deint = 0, data = 0;
  VARIANT_BOOL preamble = 0;
  ASSERT_EQ(f.impl.GetSegmentPattern(1, &pre, &ignore, &deint, &preamble), S_OK);
  EXPECT_EQ(pre, -1);
  EXPECT_EQ(ignore, 0);
  EXPECT_EQ(deint, kMax32);
  EXPECT_EQ(preamble, VARIANT_TRUE);
  ASSERT_EQ(f.impl.GetSegmentData(1, &data), S_OK);
  EXPECT_EQ(data, kMin32);
  // The other entry is untouched.
  ASSERT_EQ(f.impl.GetSegmentOperationMode(0, &mode), S_OK);
  EXPECT_EQ(mode, MODE_NO_DEINTERLACE);
}

// ---- segment start time and frame -------------------------------------------------------------

struct StartTimeCase {
  LONG h, m, s, ms;
  HRESULT result;
  // The whole start time in milliseconds, kept in the entry beside the four parts. It needs 64
  // bits only for the arithmetic headroom of the type; the largest accepted value is 3599999999,
  // which already exceeds a signed 32-bit integer.
  int64_t startTimeMs;  // when accepted
};

// The parts may go up to 999, 59, 59 and 999, and nothing is carried over: 60 minutes are refused
// and not turned into an hour. For 1:02:03.004 the sum is 3600000 + 120000 + 3000 + 4 = 3723004
// ms. Each refused row breaks a single part, so every bound is tested alone.
const StartTimeCase kStartTimeCases[] = {
    {999, 59, 59, 999, S_OK, 3599999999LL}, {0, 0, 0, 0, S_OK, 0},          {1, 2, 3, 4, S_OK, 3723004},
    {1000, 0, 0, 0, E_INVALIDARG, 0},       {0, 60, 0, 0, E_INVALIDARG, 0}, {0, 0, 60, 0, E_INVALIDARG, 0},
    {0, 0, 0, 1000, E_INVALIDARG, 0},       {-1, 0, 0, 0, E_INVALIDARG, 0}, {0, -1, 0, 0, E_INVALIDARG, 0},
    {0, 0, -1, 0, E_INVALIDARG, 0},         {0, 0, 0, -1, E_INVALIDARG, 0}, {kMin32, 0, 0, 0, E_INVALIDARG, 0},
};

// Entry 1 is edited and entry 0 serves as a control that must stay identical byte for byte. The
// start frame 1234 is set first to show that a new start time does not recompute it.
TEST(ControlSegmentTimes, StartTimePartsAreComparedUnsignedAndKeepTheStartFrame) {
  for (const StartTimeCase& c : kStartTimeCases) {
    SCOPED_TRACE(std::to_string(c.h) + ":" + std::to_string(c.m) + ":" + std::to_string(c.s) + "." +
                 std::to_string(c.ms));
    ControlFixture f;
    f.AddTaggedSegments(2);
    ASSERT_EQ(f.impl.SetSegmentStartFrame(1, 1234), S_OK);
    const DeinterlaceSettings before = f.Snapshot();
    EXPECT_EQ(f.impl.SetSegmentStartTime(1, c.h, c.m, c.s, c.ms), c.result);
    const DeinterlaceSettings after = f.Snapshot();
    if (c.result != S_OK) {
      EXPECT_TRUE(SameSettings(after, before));
      continue;
    }
    // The reference points into the list that the snapshot after keeps alive, so it stays valid
    // for the checks that follow.
    const SegmentEntry& e = (*after.Segments)[1];
    EXPECT_EQ(e.StartTimeMs, c.startTimeMs);
    EXPECT_EQ(e.StartFrame, 1234);
    LONG h = -1, m = -1, s = -1, ms = -1;
    ASSERT_EQ(f.impl.GetSegmentStartTime(1, &h, &m, &s, &ms), S_OK);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(ms, c.ms);
    EXPECT_EQ(std::memcmp(&(*after.Segments)[0], &(*before.Segments)[0], sizeof(SegmentEntry)), 0);
  }
}

struct StartFrameCase {
  LONGLONG frame;
  // Set through put_FrameRate before the start frame, because the conversion from frames to time
  // uses the rate in force at that moment.
  double frameRate;
  HRESULT result;
  LONG h, m, s, ms;
  int64_t startTimeMs;
};

// The time is the frame divided by frames per millisecond, with the fraction dropped. At 30 per
// second 107999999 / 0.03 is 3599999966.67, stored as 3599999966, or 999:59:59.966. One frame more
// would be exactly 1000 hours and is refused. With the substitute 0.033 the single frame gives
// 30.3, stored as 30.
const StartFrameCase kStartFrameCases[] = {
    {75, 25.0, S_OK, 0, 0, 3, 0, 3000},
    {90, 30.0, S_OK, 0, 0, 3, 0, 3000},
    {0, 25.0, S_OK, 0, 0, 0, 0, 0},
    {107999999, 30.0, S_OK, 999, 59, 59, 966, 3599999966LL},
    {108000000, 30.0, E_INVALIDARG, 0, 0, 0, 0, 0},
    {-1, 30.0, E_INVALIDARG, 0, 0, 0, 0, 0},
    {std::numeric_limits<LONGLONG>::min(), 30.0, E_INVALIDARG, 0, 0, 0, 0, 0},
    // 0.05 frames per second is 0.00005 per millisecond: the conversion uses 0.033 instead.
    {1, 0.05, S_OK, 0, 0, 0, 30, 30},
    {1500, 25.0, S_OK, 0, 1, 0, 0, 60000},
};

// Unlike setting a start time, which leaves the frame alone, setting a start frame rewrites the
// time. A refused frame must leave both, which the comparison with the record taken before the
// call shows.
TEST(ControlSegmentTimes, StartFrameIsBoundedAndRewritesTheTimeParts) {
  for (const StartFrameCase& c : kStartFrameCases) {
    SCOPED_TRACE(std::to_string(c.frame) + " at " + std::to_string(c.frameRate));
    ControlFixture f;
    f.AddTaggedSegments(1);
    ASSERT_EQ(f.impl.put_FrameRate(c.frameRate), S_OK);
    // Fills in 5:06:07.008 so that time parts left over from before are visible. Frame 0, for
    // instance, has to turn them all into zeros.
    ASSERT_EQ(f.impl.SetSegmentStartTime(0, 5, 6, 7, 8), S_OK);
    const DeinterlaceSettings before = f.Snapshot();
    EXPECT_EQ(f.impl.SetSegmentStartFrame(0, c.frame), c.result);
    if (c.result != S_OK) {
      EXPECT_TRUE(SameSettings(f.Snapshot(), before));
      continue;
    }
    LONGLONG frame = -1;
    ASSERT_EQ(f.impl.GetSegmentStartFrame(0, &frame), S_OK);
    EXPECT_EQ(frame, c.frame);
    LONG h = -1, m = -1, s = -1, ms = -1;
    ASSERT_EQ(f.impl.GetSegmentStartTime(0, &h, &m, &s, &ms), S_OK);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(ms, c.ms);
    EXPECT_EQ((*f.Snapshot().Segments)[0].StartTimeMs, c.startTimeMs);
  }
}

TEST(ControlSegmentTimes, AStartFrameSurvivesALaterStartTime) {
  ControlFixture f;
  f.AddTaggedSegments(1);
  ASSERT_EQ(f.impl.put_FrameRate(25.0), S_OK);
  ASSERT_EQ(f.impl.SetSegmentStartFrame(0, 75), S_OK);
  // Frame 75 at 25 per second had set the time to 3000 ms. This call replaces it by 60000 + 2000 +
  // 3 = 62003 ms, after which frame and time describe different positions, and both are kept.
  ASSERT_EQ(f.impl.SetSegmentStartTime(0, 0, 1, 2, 3), S_OK);
  LONGLONG frame = -1;
  ASSERT_EQ(f.impl.GetSegmentStartFrame(0, &frame), S_OK);
  EXPECT_EQ(frame, 75);
  EXPECT_EQ((*f.Snapshot().Segments)[0].StartTimeMs, 62003);
}

// ---- validated puts -----------------------------------------------------------------------------

struct RealCase {
  // Only "FrameRate" is recognized by name. Any other text selects the sensitivity property in the
  // test below.
  const char* property;
  double value;
  HRESULT result;
};

// The rate must be greater than 0, so 1e-300 passes while 0.0 and -0.0 do not. The sensitivity
// range includes both its ends, 0.001 and 8. NaN compares false with every number, so the check
// has to ask whether a value is inside the range; asking whether it is outside would let NaN
// through.
const RealCase kRealCases[] = {
    {"FrameRate", 0.0, E_INVALIDARG},
    {"FrameRate", -25.0, E_INVALIDARG},
    {"FrameRate", -0.0, E_INVALIDARG},
    {"FrameRate", std::nan(""), E_INVALIDARG},
    {"FrameRate", 0.5, S_OK},
    {"FrameRate", 1e-300, S_OK},
    {"FrameRate", 59.94, S_OK},
    {"AutoDeinterlaceSensitivity", 0.001, S_OK},
    {"AutoDeinterlaceSensitivity", 8.0, S_OK},
    {"AutoDeinterlaceSensitivity", 0.0009, E_INVALIDARG},
    {"AutoDeinterlaceSensitivity", 8.0001, E_INVALIDARG},
    {"AutoDeinterlaceSensitivity", 0.0, E_INVALIDARG},
    {"AutoDeinterlaceSensitivity", std::nan(""), E_INVALIDARG},
    {"AutoDeinterlaceSensitivity", std::numeric_limits<double>::infinity(), E_INVALIDARG},
    {"AutoDeinterlaceSensitivity", 2.5, S_OK},
};

TEST(ControlValidation, RealPutsKeepTheirRanges) {
  for (const RealCase& c : kRealCases) {
    SCOPED_TRACE(std::string(c.property) + " " + std::to_string(c.value));
    ControlFixture f;
    const bool rate = std::string(c.property) == "FrameRate";
    DeinterlaceSettings expected = f.Snapshot();
    // The conditional yields the field itself and not a copy, so the assignment changes the chosen
    // member. For a refused value expected stays equal to the original record.
    if (c.result == S_OK) (rate ? expected.FrameRate : expected.AutoDeinterlaceSensitivity) = c.value;
    EXPECT_EQ(rate ? f.impl.put_FrameRate(c.value) : f.impl.put_AutoDeinterlaceSensitivity(c.value), c.result);
    EXPECT_TRUE(SameSettings(f.Snapshot(), expected));
    double read = 0;
    ASSERT_EQ(rate ? f.impl.get_FrameRate(&read) : f.impl.get_AutoDeinterlaceSensitivity(&read), S_OK);
    // Exact comparison of doubles is right here, because an accepted value is stored and returned
    // without any arithmetic.
    EXPECT_EQ(read, rate ? expected.FrameRate : expected.AutoDeinterlaceSensitivity);
  }
}

// A refused value must leave the earlier format in place. The setting is seeded with the value 1,
// so the read after a refusal must give 1, while the accepted 0 must replace it.
TEST(ControlValidation, SegmentsTimeFormatAcceptsOnlyItsTwoValues) {
  const std::pair<int32_t, HRESULT> cases[] = {{0, S_OK},
                                               {1, S_OK},
                                               {2, E_INVALIDARG},
                                               {-1, E_INVALIDARG},
                                               {kMax32, E_INVALIDARG}};
  for (const auto& [value, result] : cases) {
    SCOPED_TRACE(value);
    ControlFixture f;
    f.Edit([](DeinterlaceSettings& s) { s.SegmentsTimeFormat = SEGMENT_TIME_FORMAT_TIME; });
    EXPECT_EQ(f.impl.put_SegmentsTimeFormat(static_cast<sSEGMENT_TIME_FORMAT>(value)), result);
    sSEGMENT_TIME_FORMAT read = SEGMENT_TIME_FORMAT_FRAME;
    ASSERT_EQ(f.impl.get_SegmentsTimeFormat(&read), S_OK);
    EXPECT_EQ(static_cast<int32_t>(read), result == S_OK ? value : 1);
  }
}

// ---- resets ---------------------------------------------------------------------------------------

struct ResetCase {
  // The number in the name is one higher than the argument: level 0 is called level 1 and level 1
  // is called level 2.
  const char* name;
  LONG level;  // -100: ResetToDefaults()
  HRESULT graphResult;
  FILTER_STATE graphState;
  // Whether the fake writes the state at all. Together with graphResult this separates a failing
  // query that still filled in a state from one that wrote nothing.
  bool writesState;
  HRESULT result;
  // False for the rows with an invalid level, since the level is checked before the graph is
  // asked.
  bool queriesGraph;
};

// A reset goes ahead only if the query returns S_OK and reports stopped or paused. Everything else
// counts as the wrong state: running, an unknown value such as 7, and a failing query even when it
// wrote State_Stopped. An invalid level gives E_INVALIDARG whatever the graph is doing.
const ResetCase kResetCases[] = {
    {"level 2 while stopped", 1, S_OK, State_Stopped, true, S_OK, true},
    {"level 2 while paused", 1, S_OK, State_Paused, true, S_OK, true},
    {"level 2 while running", 1, S_OK, State_Running, true, VFW_E_WRONG_STATE, true},
    {"level 1 while paused", 0, S_OK, State_Paused, true, S_OK, true},
    {"level 1 while running", 0, S_OK, State_Running, true, VFW_E_WRONG_STATE, true},
    {"ResetToDefaults while stopped", -100, S_OK, State_Stopped, true, S_OK, true},
    {"ResetToDefaults while running", -100, S_OK, State_Running, true, VFW_E_WRONG_STATE, true},
    {"graph refuses its interfaces", 1, E_NOINTERFACE, State_Stopped, false, VFW_E_WRONG_STATE, true},
    {"failing query that wrote stopped", 1, E_FAIL, State_Stopped, true, VFW_E_WRONG_STATE, true},
    {"state outside the three values", 1, S_OK, static_cast<FILTER_STATE>(7), true, VFW_E_WRONG_STATE, true},
    {"level 2 value 2", 2, S_OK, State_Stopped, true, E_INVALIDARG, false},
    {"level -1", -1, S_OK, State_Stopped, true, E_INVALIDARG, false},
    {"smallest level", kMin32, S_OK, State_Stopped, true, E_INVALIDARG, false},
};

// The settings are first moved away from their defaults, so that both the restored and the
// surviving fields show a difference. A refused reset must leave the entire record as it was, and
// a successful one must match what the settings record's own reset does to a copy.
TEST(ControlResets, ResetChecksLevelThenGraphStateThenLoadsTheLevelDefaults) {
  for (const ResetCase& c : kResetCases) {
    SCOPED_TRACE(c.name);
    ControlFixture f;
    f.host.graphStateResult = c.graphResult;
    f.host.graphState = c.graphState;
    f.host.writeGraphState = c.writesState;
    f.AddTaggedSegments(2);
    f.Edit([](DeinterlaceSettings& s) {
      s.Enabled = 0;
      s.Even = 1;
      s.MergeFields = 0;
      s.AutoDeinterlace = VARIANT_FALSE;
      s.ROILeft = 5;
      s.ROIRight = 50;
      s.ProtectedAreaRight = 40;
      s.EnableROI = 3;
      s.AutoDeinterlaceSensitivity = 4.0;
      s.GlobalPattern = FramePattern{0, 7, 8, 9};
      s.SegmentsTimeFormat = SEGMENT_TIME_FORMAT_FRAME;
      s.FrameRate = 25.0;
      s.DeinterlaceSettingsImportState = VARIANT_TRUE;
      s.ROISettingsImportState = VARIANT_TRUE;
    });
    const DeinterlaceSettings before = f.Snapshot();
    const HRESULT hr = c.level == -100 ? f.impl.ResetToDefaults() : f.impl.ResetToDefaultsEx(c.level);
    EXPECT_EQ(hr, c.result);
    // One query per reset. A count of 0 for an invalid level proves that the level check comes
    // first.
    EXPECT_EQ(f.host.graphStateCalls, c.queriesGraph ? 1 : 0);
    if (c.result != S_OK) {
      EXPECT_TRUE(SameSettings(f.Snapshot(), before));
      continue;
    }
    DeinterlaceSettings expected = before;
    // The record's own reset serves as the model here. ResetToDefaults has the level -100 in the
    // table and so takes the 0 branch, which means it must equal level 0.
    ASSERT_EQ(expected.ResetToDefaultsEx(c.level == 1 ? 1u : 0u), S_OK);
    const DeinterlaceSettings after = f.Snapshot();
    EXPECT_TRUE(SameSettings(after, expected));
    // Level 2 differs from level 1 in exactly these two; the rest survives a reset.
    EXPECT_EQ(after.MergeFields, c.level == 1 ? 1 : 0);
    EXPECT_EQ(after.AutoDeinterlace, c.level == 1 ? VARIANT_TRUE : VARIANT_FALSE);
    // The fixed values from here on do not depend on the model. Enabled and the right edge return
    // to 1, while the two segments, the frame rate and both import states keep what was set
    // before.
    EXPECT_EQ(after.Enabled, 1);
    EXPECT_EQ(after.ROIRight, 1);
    EXPECT_EQ(after.SegmentCount(), 2u);
    EXPECT_EQ(after.FrameRate, 25.0);
    EXPECT_EQ(after.DeinterlaceSettingsImportState, VARIANT_TRUE);
    EXPECT_EQ(after.ROISettingsImportState, VARIANT_TRUE);
  }
}

// ---- double frame rate ----------------------------------------------------------------------------

enum class Pins { None, InputOnly, BothUnconnected, InputConnectedOnly, BothConnected, OutputConnectedNoInputPin };

// Keeps apart what the reconnection returns, what the put returns and what is stored afterwards,
// because a failed reconnection does not undo the stored value.
struct DoubleRateCase {
  const char* name;
  Pins pins;
  int32_t stored;
  VARIANT_BOOL put;
  HRESULT reconnectResult;
  HRESULT result;
  int32_t storedAfter;
  int reconnects;
  // -1 is the fake's starting value and means that no reconnection was requested.
  LONG reconnectValue;
};

// Old and new values are compared as truth values: a stored 5 with a put of -1 is no change, so 5
// stays and nothing reconnects. When a reconnection does run, its result becomes the result of the
// put. The rows without a connected output script E_FAIL and still expect S_OK, which shows that
// the reconnection was not attempted.
const DoubleRateCase kDoubleRateCases[] = {
    {"connected, off to on", Pins::BothConnected, 0, 1, S_OK, S_OK, 1, 1, 1},
    {"connected, off to on by -1", Pins::BothConnected, 0, -1, S_OK, S_OK, 1, 1, 1},
    {"connected, on to off", Pins::BothConnected, 1, 0, S_OK, S_OK, 0, 1, 0},
    {"connected, unchanged on", Pins::BothConnected, 1, 1, S_OK, S_OK, 1, 0, -1},
    {"connected, unchanged on by 2", Pins::BothConnected, 1, 2, S_OK, S_OK, 1, 0, -1},
    {"connected, unchanged off", Pins::BothConnected, 0, 0, S_OK, S_OK, 0, 0, -1},
    {"connected, stored 5 counts as on", Pins::BothConnected, 5, -1, S_OK, S_OK, 5, 0, -1},
    {"no graph builder", Pins::BothConnected, 0, 1, S_FALSE, S_FALSE, 1, 1, 1},
    {"reconnection fails", Pins::BothConnected, 0, 1, VFW_E_NOT_STOPPED, VFW_E_NOT_STOPPED, 1, 1, 1},
    {"reconnection out of memory", Pins::BothConnected, 1, 0, E_OUTOFMEMORY, E_OUTOFMEMORY, 0, 1, 0},
    {"output not connected", Pins::BothUnconnected, 0, 1, E_FAIL, S_OK, 1, 0, -1},
    {"input connected, output not", Pins::InputConnectedOnly, 0, 1, E_FAIL, S_OK, 1, 0, -1},
    {"input only", Pins::InputOnly, 0, 1, E_FAIL, S_OK, 1, 0, -1},
    {"no pins", Pins::None, 0, 1, E_FAIL, S_OK, 1, 0, -1},
    {"no input pin object", Pins::OutputConnectedNoInputPin, 0, 1, E_FAIL, S_OK, 1, 0, -1},
};

// The put stores first and reconnects second, and only when the value changes, the input pin
// exists and the output is connected. The fake records the stored value at the moment of the
// reconnection, so the order of the two steps is checked too.
TEST(ControlDoubleFrameRate, AChangeWithAConnectedOutputReconnectsDownstream) {
  for (const DoubleRateCase& c : kDoubleRateCases) {
    SCOPED_TRACE(c.name);
    ControlFixture f;
    switch (c.pins) {
      case Pins::None: break;
      case Pins::InputOnly: f.host.inputExists = true; break;
      case Pins::BothUnconnected: f.host.inputExists = f.host.outputExists = true; break;
      case Pins::InputConnectedOnly:
        f.host.inputExists = f.host.outputExists = true;
        f.host.inputType = Yuy2Type(720, 576);
        break;
      case Pins::BothConnected: f.host.ConnectBoth(Yuy2Type(720, 576)); break;
      // The output has a type and counts as connected, so the missing input pin is the only reason
      // left for not reconnecting.
      case Pins::OutputConnectedNoInputPin:
        f.host.outputExists = true;
        f.host.outputType = Yuy2Type(720, 576);
        break;
    }
    f.host.reconnectResult = c.reconnectResult;
    // Written directly, since the put would store 1 and the row with a stored 5 could not be set
    // up.
    f.Edit([&](DeinterlaceSettings& s) { s.DoubleFrameRate = c.stored; });
    EXPECT_EQ(f.impl.put_DoubleFrameRate(c.put), c.result);
    EXPECT_EQ(f.Snapshot().DoubleFrameRate, c.storedAfter);
    EXPECT_EQ(f.host.reconnectCalls, c.reconnects);
    EXPECT_EQ(f.host.lastReconnectValue, c.reconnectValue);
    if (c.reconnects > 0) {
      // The filter builds the new output type from the stored value: it is already new.
      EXPECT_EQ(f.host.storedAtReconnect, c.storedAfter);
    }
    EXPECT_EQ(f.host.graphStateCalls, 0);
  }
}

// ---- no operation but the resets asks for the graph state --------------------------------------

TEST(ControlGraph, OnlyResetsQueryTheGraphState) {
  // Both pins are connected and segments exist, so these calls do their full work. DoubleFrameRate
  // is left out because a change to it with a connected output would reconnect and spoil the
  // second count.
  ControlFixture f;
  f.host.ConnectBoth(Yuy2Type(720, 576));
  f.AddTaggedSegments(2);
  ASSERT_EQ(f.impl.put_Enabled(0), S_OK);
  ASSERT_EQ(f.impl.SetProtectedAreaParams(-1, -1, -1, -1), S_OK);
  ASSERT_EQ(f.impl.put_ROIRight(9), S_OK);
  ASSERT_EQ(f.impl.SetSegmentStartFrame(0, 3), S_OK);
  ASSERT_EQ(f.impl.put_MergeFields(1), S_OK);
  EXPECT_EQ(f.host.graphStateCalls, 0);
  EXPECT_EQ(f.host.reconnectCalls, 0);
}

// ---- identity ---------------------------------------------------------------------------------------

TEST(ControlIdentity, AnswersItsInterfacesThroughTheFiltersUnknown) {
  // The control part owns neither its identity nor its lifetime: QueryInterface, AddRef and
  // Release go to the outer unknown, which asks QueryControlInterface for the control interfaces.
  // The tests watch the outer count to see this.
  ControlFixture f;
  // All four identifiers must lead to the same pointer, so a caller of an older level works on the
  // same object as a caller of the newest.
  const IID* ids[] = {&IID_IDispatch, &IID_ITMVDeinterlace1, &IID_ITMVDeinterlace2, &IID_ITMVDeinterlace};
  for (const IID* iid : ids) {
    void* p = nullptr;
    const int refs = f.outer.refs;
    ASSERT_EQ(f.impl.QueryInterface(*iid, &p), S_OK);  // through the outer unknown
    EXPECT_EQ(p, static_cast<void*>(static_cast<ITMVDeinterlace*>(&f.impl)));
    // A successful query adds one reference, and it lands on the outer object. The Release through
    // the returned pointer has to take the same one back.
    EXPECT_EQ(f.outer.refs, refs + 1);
    static_cast<IUnknown*>(p)->Release();
    EXPECT_EQ(f.outer.refs, refs);
  }
  // Starts with a non-null value, so that the check below shows the refusal has cleared the out.
  void* p = &f;
  // The control part must refuse IUnknown itself. COM compares objects by their IUnknown pointer,
  // so handing out a second one would make the filter look like two objects.
  EXPECT_EQ(f.impl.QueryControlInterface(IID_IUnknown, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(f.impl.QueryControlInterface(IID_ITMVDeinterlace, nullptr), E_POINTER);
  // IUnknown is the filter's own.
  ASSERT_EQ(f.impl.QueryInterface(IID_IUnknown, &p), S_OK);
  EXPECT_EQ(p, static_cast<void*>(static_cast<IUnknown*>(&f.outer)));
  // Gives back the reference taken by the IUnknown query just above, before the count is read
  // again.
  f.outer.Release();
  const int before = f.outer.refs;
  f.impl.AddRef();
  EXPECT_EQ(f.outer.refs, before + 1);
  f.impl.Release();
  EXPECT_EQ(f.outer.refs, before);
}

// A query selects an interface by its identifier alone, so two levels with the same one could not
// be told apart by a caller.
TEST(ControlIdentity, TheThreeLevelsHaveDistinctIdentifiers) {
  EXPECT_NE(IID_ITMVDeinterlace1, IID_ITMVDeinterlace2);
  EXPECT_NE(IID_ITMVDeinterlace2, IID_ITMVDeinterlace);
  EXPECT_NE(IID_ITMVDeinterlace1, IID_ITMVDeinterlace);
  EXPECT_NE(IID_ITMVDeinterlace, IID_IDispatch);
}

}  // namespace
