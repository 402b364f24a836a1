// The late-bound half of the control interface: every member reached by name through
// IDispatch gives what the early-bound call gives.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FakeControlHost.h"
#include "platform/com/DispatchTable.h"
#include "platform/com/TextConversion.h"

namespace {

// The value types the operations' parameters take in these tests. VtOf turns each into its VARIANT
// tag; the operation mode and time format enums have no kind of their own and travel as I4.
enum class Kind { I4, I8, Bool, R8 };

// One argument of a call, described once and used by both bindings. I4, I8 and Bool keep their
// value in integer, R8 in real. An out argument carries zeros in both, and neither is read for it.
// The helpers below initialise the fields by position, so their order here matters.
struct Arg {
  Kind kind;
  bool out;
  int64_t integer;
  double real;
};
Arg InI4(LONG v) { return {Kind::I4, false, v, 0}; }
Arg InI8(LONGLONG v) { return {Kind::I8, false, v, 0}; }
// The number is passed on as it stands, not normalised to VARIANT_TRUE. Rows such as InBool(2) and
// InBool(5) therefore check that the late-bound path hands an unusual boolean to the operation
// exactly as the direct call does.
Arg InBool(VARIANT_BOOL v) { return {Kind::Bool, false, v, 0}; }
Arg InR8(double v) { return {Kind::R8, false, 0, v}; }
Arg OutI4() { return {Kind::I4, true, 0, 0}; }
Arg OutI8() { return {Kind::I8, true, 0, 0}; }
Arg OutBool() { return {Kind::Bool, true, 0, 0}; }
Arg OutR8() { return {Kind::R8, true, 0, 0}; }

// The tag serves inputs as it is and typed outs after VT_BYREF is added. VT_EMPTY is reached only
// by a value that is none of the enumerators.
VARTYPE VtOf(Kind k) {
  switch (k) {
    case Kind::I4: return VT_I4;
    case Kind::I8: return VT_I8;
    case Kind::Bool: return VT_BOOL;
    case Kind::R8: return VT_R8;
  }
  return VT_EMPTY;
}

// Out storage preset to a value no operation writes, so "untouched" can be seen.
constexpr LONG kSentinel32 = 0x5A5A5A5A;
constexpr LONGLONG kSentinel64 = 0x5A5A5A5A5A5A5A5ALL;
constexpr VARIANT_BOOL kSentinelBool = 0x5A5A;
// A half is exact in binary, so comparing this sentinel with == is reliable.
constexpr double kSentinelReal = 12345.5;

// Storage for one out argument, with a separate member for each type an operation may write
// through. Whoever hands out a pointer must set used to the matching member, because Value and
// Untouched look at that member alone.
struct OutSlot {
  LONG l = kSentinel32;
  LONGLONG ll = kSentinel64;
  VARIANT_BOOL b = kSentinelBool;
  double d = kSentinelReal;
  sSEGMENT_OPERATION_MODE mode = static_cast<sSEGMENT_OPERATION_MODE>(kSentinel32);
  sSEGMENT_TIME_FORMAT format = static_cast<sSEGMENT_TIME_FORMAT>(kSentinel32);
  enum { None, L, LL, B, D, Mode, Format } used = None;

  // The slot's value as a double (exact for every value these operations give).
  double Value() const {
    // Everything is brought to double so that a result written as an enum by the early call can be
    // compared with the same number written as a LONG or held in a VARIANT by the late call.
    switch (used) {
      case L: return l;
      case LL: return static_cast<double>(ll);
      case B: return b;
      case D: return d;
      case Mode: return static_cast<int32_t>(mode);
      case Format: return static_cast<int32_t>(format);
      case None: break;
    }
    return 0;
  }
  // True while the member handed out still holds its sentinel. A slot that was never handed out
  // counts as untouched, and so does one whose call was given a null pointer, since nothing could
  // write to it.
  bool Untouched() const {
    switch (used) {
      case L: return l == kSentinel32;
      case LL: return ll == kSentinel64;
      case B: return b == kSentinelBool;
      case D: return d == kSentinelReal;
      case Mode: return static_cast<int32_t>(mode) == kSentinel32;
      case Format: return static_cast<int32_t>(format) == kSentinel32;
      case None: break;
    }
    return true;
  }
};

// The arguments of one early-bound call.
class EarlyArgs {
 public:
  // The argument list is held by reference, so it must outlive this object. The slots get their
  // final size here and are never resized, which keeps the pointers returned by Out valid. A
  // nullOut of -1 matches no index, so no out is null.
  EarlyArgs(const std::vector<Arg>& args, int nullOut) : m_args(args), m_nullOut(nullOut), m_slots(args.size()) {}

  // Reads input k as the type the operation declares. The type must fit the argument's kind:
  // asking for a double reads real, which is 0 for an integer argument, and nothing reports the
  // mismatch.
  template <class T>
  T In(size_t k) const {
    if constexpr (std::is_same_v<T, double>) {
      return m_args[k].real;
    } else {
      return static_cast<T>(m_args[k].integer);
    }
  }

  // Picks the storage by the pointer type the operation expects and records the choice in used. An
  // operation with an out of a new type stops at the static_assert until OutSlot gets a member and
  // a branch for it.
  template <class T>
  T* Out(size_t k) {
    OutSlot& s = m_slots[k];
    T* p = nullptr;
    if constexpr (std::is_same_v<T, LONG>) {
      s.used = OutSlot::L, p = &s.l;
    } else if constexpr (std::is_same_v<T, LONGLONG>) {
      s.used = OutSlot::LL, p = &s.ll;
    } else if constexpr (std::is_same_v<T, VARIANT_BOOL>) {
      s.used = OutSlot::B, p = &s.b;
    } else if constexpr (std::is_same_v<T, double>) {
      s.used = OutSlot::D, p = &s.d;
    } else if constexpr (std::is_same_v<T, sSEGMENT_OPERATION_MODE>) {
      s.used = OutSlot::Mode, p = &s.mode;
    } else {
      static_assert(std::is_same_v<T, sSEGMENT_TIME_FORMAT>);
      s.used = OutSlot::Format, p = &s.format;
    }
    // The slot is marked as used even when null is returned, so it still reads as untouched
    // afterwards.
    return static_cast<int>(k) == m_nullOut ? nullptr : p;
  }

  const OutSlot& Slot(size_t k) const { return m_slots[k]; }

 private:
  const std::vector<Arg>& m_args;
  int m_nullOut;
  std::vector<OutSlot> m_slots;
};

// One call to be made both ways. The same args drive the direct call through early and the Invoke
// call through LateCall, so a row holds no expected result. A member may have several rows, for
// instance one for each direction of a property or one for each interesting input.
struct MemberCase {
  const char* name;
  DISPID dispid;  // the interface's published DISPID
  WORD flags;
  std::vector<Arg> args;  // first to last; a get's only entry is its result
  std::function<HRESULT(ITMVDeinterlace&, EarlyArgs&)> early;
};

// Builds the row of a property get from one spelling of the name: GETROW(Even, 2, OutBool(), VB)
// gives the text "Even", DISPID 2 and a lambda calling get_Even(a.Out<VB>(0)). T must be the exact
// type the getter writes through, or the lambda does not compile.
#define GETROW(Name, id, OutArg, T) \
  { \
#Name, id, DISPATCH_PROPERTYGET, \
        {OutArg }, [](ITMVDeinterlace & d, EarlyArgs & a) { return d.get_##Name(a.Out<T>(0)); } \
  }
// The put counterpart. It shares its DISPID with the get of the same property, so the flags alone
// tell the two rows apart.
#define PUTROW(Name, id, InArg, T) \
  { \
#Name, id, DISPATCH_PROPERTYPUT, \
        {InArg }, [](ITMVDeinterlace & d, EarlyArgs & a) { return d.put_##Name(a.In<T>(0)); } \
  }

using VB = VARIANT_BOOL;
using MODE = sSEGMENT_OPERATION_MODE;
using FORMAT = sSEGMENT_TIME_FORMAT;
constexpr WORD M = DISPATCH_METHOD;

// The list is built on first use and lives until the program ends, so the references EarlyArgs and
// LateCall keep into it stay valid. Close pairs such as start frames 107999999 and 108000000, or
// sensitivities 8.0 and 8.0001, probe the edges of a range. Which side is accepted is not written
// here, because RunCase takes the outcome of the early-bound call as the expectation.
const std::vector<MemberCase>& MemberCases() {
  static const std::vector<MemberCase> cases = {
      GETROW(Enabled, 1, OutBool(), VB),
      PUTROW(Enabled, 1, InBool(0), VB),
      GETROW(Even, 2, OutBool(), VB),
      PUTROW(Even, 2, InBool(2), VB),
      GETROW(Resize, 3, OutBool(), VB),
      PUTROW(Resize, 3, InBool(-1), VB),
      GETROW(IsTEVOInputPinConnected, 4, OutBool(), VB),
      GETROW(IsTEVOOutputPinConnected, 5, OutBool(), VB),
      GETROW(InWidth, 6, OutI4(), LONG),
      GETROW(InHeight, 7, OutI4(), LONG),
      GETROW(OutWidth, 8, OutI4(), LONG),
      GETROW(OutHeight, 9, OutI4(), LONG),
      GETROW(InBits, 10, OutI4(), LONG),
      GETROW(OutBits, 11, OutI4(), LONG),
      GETROW(DoubleFrameRate, 12, OutBool(), VB),
      PUTROW(DoubleFrameRate, 12, InBool(-1), VB),
      PUTROW(DoubleFrameRate, 12, InBool(0), VB),
      GETROW(StartWithEvenFrame, 13, OutBool(), VB),
      PUTROW(StartWithEvenFrame, 13, InBool(1), VB),
      GETROW(EnableROI, 14, OutBool(), VB),
      PUTROW(EnableROI, 14, InBool(3), VB),
      GETROW(ROILeft, 15, OutI4(), LONG),
      PUTROW(ROILeft, 15, InI4(750), LONG),
      GETROW(ROITop, 16, OutI4(), LONG),
      PUTROW(ROITop, 16, InI4(-4), LONG),
      GETROW(ROIRight, 17, OutI4(), LONG),
      PUTROW(ROIRight, 17, InI4(5000), LONG),
      GETROW(ROIBottom, 18, OutI4(), LONG),
      PUTROW(ROIBottom, 18, InI4(5), LONG),
      GETROW(EnableGlobalPattern, 19, OutBool(), VB),
      PUTROW(EnableGlobalPattern, 19, InBool(1), VB),
      {"SetGlobalPattern",
       20,
       M,
       {InI4(7), InI4(8), InI4(-9), InBool(1)},
       [](ITMVDeinterlace& d, EarlyArgs& a) {
         return d.SetGlobalPattern(a.In<LONG>(0), a.In<LONG>(1), a.In<LONG>(2), a.In<VB>(3));
       }},
      {"GetGlobalPattern",
       21,
       M,
       {OutI4(), OutI4(), OutI4(), OutBool()},
       [](ITMVDeinterlace& d, EarlyArgs& a) {
         return d.GetGlobalPattern(a.Out<LONG>(0), a.Out<LONG>(1), a.Out<LONG>(2), a.Out<VB>(3));
       }},
      {"AddSegment", 22, M, {InI4(1)}, [](ITMVDeinterlace& d, EarlyArgs& a) { return d.AddSegment(a.In<LONG>(0)); }},
      {"AddSegment", 22, M, {InI4(-1)}, [](ITMVDeinterlace& d, EarlyArgs& a) { return d.AddSegment(a.In<LONG>(0)); }},
      {"RemoveSegment",
       23,
       M,
       {InI4(0)},
       [](ITMVDeinterlace& d, EarlyArgs& a) { return d.RemoveSegment(a.In<LONG>(0)); }},
      {"RemoveSegment",
       23,
       M,
       {InI4(3)},
       [](ITMVDeinterlace& d, EarlyArgs& a) { return d.RemoveSegment(a.In<LONG>(0)); }},
      {"SetSegmentData",
       24,
       M,
       {InI4(2), InI4(-77)},
       [](ITMVDeinterlace& d, EarlyArgs& a) { return d.SetSegmentData(a.In<LONG>(0), a.In<LONG>(1)); }},
      {"GetSegmentData",
       25,
       M,
       {InI4(1), OutI4()},
       [](ITMVDeinterlace& d, EarlyArgs& a) { return d.GetSegmentData(a.In<LONG>(0), a.Out<LONG>(1)); }},
      {"GetSegmentData",
       25,
       M,
       {InI4(5), OutI4()},
       [](ITMVDeinterlace& d, EarlyArgs& a) { return d.GetSegmentData(a.In<LONG>(0), a.Out<LONG>(1)); }},
      GETROW(SegmentsCount, 26, OutI4(), LONG),
      GETROW(SegmentsTimeFormat, 27, OutI4(), FORMAT),
      PUTROW(SegmentsTimeFormat, 27, InI4(0), FORMAT),
      PUTROW(SegmentsTimeFormat, 27, InI4(2), FORMAT),
      {"GetSegmentStartTime",
       28,
       M,
       {InI4(2), OutI4(), OutI4(), OutI4(), OutI4()},
       [](ITMVDeinterlace& d, EarlyArgs& a) {
         return d.GetSegmentStartTime(a.In<LONG>(0), a.Out<LONG>(1), a.Out<LONG>(2), a.Out<LONG>(3), a.Out<LONG>(4));
       }},
      {"SetSegmentStartTime",
       29,
       M,
       {InI4(1), InI4(999), InI4(59), InI4(59), InI4(999)},
       [](ITMVDeinterlace& d, EarlyArgs& a) {
         return d.SetSegmentStartTime(a.In<LONG>(0), a.In<LONG>(1), a.In<LONG>(2), a.In<LONG>(3), a.In<LONG>(4));
       }},
      {"SetSegmentStartTime",
       29,
       M,
       {InI4(1), InI4(0), InI4(-1), InI4(0), InI4(0)},
       [](ITMVDeinterlace& d, EarlyArgs& a) {
         return d.SetSegmentStartTime(a.In<LONG>(0), a.In<LONG>(1), a.In<LONG>(2), a.In<LONG>(3), a.In<LONG>(4));
       }},
      {"GetSegmentStartFrame",
       30,
       M,
       {InI4(1), OutI8()},
       [](ITMVDeinterlace& d, EarlyArgs& a) { return d.GetSegmentStartFrame(a.In<LONG>(0), a.Out<LONGLONG>(1)); }},
      {"SetSegmentStartFrame",
       31,
       M,
       {InI4(0), InI8(107999999)},
       [](ITMVDeinterlace& d, EarlyArgs& a) { return d.SetSegmentStartFrame(a.In<LONG>(0), a.In<LONGLONG>(1)); }},
      {"SetSegmentStartFrame",
       31,
       M,
       {InI4(0), InI8(108000000)},
       [](ITMVDeinterlace& d, EarlyArgs& a) { return d.SetSegmentStartFrame(a.In<LONG>(0), a.In<LONGLONG>(1)); }},
      {"GetSegmentOperationMode",
       32,
       M,
       {InI4(2), OutI4()},
       [](ITMVDeinterlace& d, EarlyArgs& a) { return d.GetSegmentOperationMode(a.In<LONG>(0), a.Out<MODE>(1)); }},
      {"SetSegmentOperationMode",
       33,
       M,
       {InI4(0), InI4(1)},
       [](ITMVDeinterlace& d, EarlyArgs& a) { return d.SetSegmentOperationMode(a.In<LONG>(0), a.In<MODE>(1)); }},
      {"GetSegmentPattern",
       34,
       M,
       {InI4(1), OutI4(), OutI4(), OutI4(), OutBool()},
       [](ITMVDeinterlace& d, EarlyArgs& a) {
         return d.GetSegmentPattern(a.In<LONG>(0), a.Out<LONG>(1), a.Out<LONG>(2), a.Out<LONG>(3), a.Out<VB>(4));
       }},
      {"SetSegmentPattern",
       35,
       M,
       {InI4(2), InI4(11), InI4(12), InI4(13), InBool(0)},
       [](ITMVDeinterlace& d, EarlyArgs& a) {
         return d.SetSegmentPattern(a.In<LONG>(0), a.In<LONG>(1), a.In<LONG>(2), a.In<LONG>(3), a.In<VB>(4));
       }},
      GETROW(FrameRate, 36, OutR8(), double),
      PUTROW(FrameRate, 36, InR8(0.5), double),
      PUTROW(FrameRate, 36, InR8(0.0), double),
      GETROW(EnableProtectedArea, 37, OutBool(), VB),
      PUTROW(EnableProtectedArea, 37, InBool(1), VB),
      {"SetProtectedAreaParams",
       38,
       M,
       {InI4(800), InI4(300), InI4(-1), InI4(-1)},
       [](ITMVDeinterlace& d, EarlyArgs& a) {
         return d.SetProtectedAreaParams(a.In<LONG>(0), a.In<LONG>(1), a.In<LONG>(2), a.In<LONG>(3));
       }},
      {"GetProtectedAreaParams",
       39,
       M,
       {OutI4(), OutI4(), OutI4(), OutI4()},
       [](ITMVDeinterlace& d, EarlyArgs& a) {
         return d.GetProtectedAreaParams(a.Out<LONG>(0), a.Out<LONG>(1), a.Out<LONG>(2), a.Out<LONG>(3));
       }},
      GETROW(DeinterlaceSettingsImportState, 40, OutBool(), VB),
      PUTROW(DeinterlaceSettingsImportState, 40, InBool(0), VB),
      GETROW(ROISettingsImportState, 41, OutBool(), VB),
      PUTROW(ROISettingsImportState, 41, InBool(5), VB),
      GETROW(AutoDeinterlace, 42, OutBool(), VB),
      PUTROW(AutoDeinterlace, 42, InBool(1), VB),
      {"ResetToDefaults", 43, M, {}, [](ITMVDeinterlace& d, EarlyArgs&) { return d.ResetToDefaults(); }},
      GETROW(MergeFields, 44, OutBool(), VB),
      PUTROW(MergeFields, 44, InBool(1), VB),
      {"ResetToDefaultsEx",
       45,
       M,
       {InI4(1)},
       [](ITMVDeinterlace& d, EarlyArgs& a) { return d.ResetToDefaultsEx(a.In<LONG>(0)); }},
      {"ResetToDefaultsEx",
       45,
       M,
       {InI4(2)},
       [](ITMVDeinterlace& d, EarlyArgs& a) { return d.ResetToDefaultsEx(a.In<LONG>(0)); }},
      GETROW(AutoDeinterlaceSensitivity, 46, OutR8(), double),
      PUTROW(AutoDeinterlaceSensitivity, 46, InR8(8.0), double),
      PUTROW(AutoDeinterlaceSensitivity, 46, InR8(8.0001), double),
  };
  return cases;
}

// A filter with something in every field: connected pins, three segments, a paused graph.
void Seed(ControlFixture& f) {
  f.host.ConnectBoth(Yuy2Type(720, 576));
  f.host.graphState = State_Paused;
  // The segments must exist before the calls below that address segments 1 and 2.
  f.AddTaggedSegments(3);
  ASSERT_EQ(f.impl.put_FrameRate(25.0), S_OK);
  ASSERT_EQ(f.impl.SetSegmentStartFrame(1, 75), S_OK);
  // The four numbers differ, as they do within the pattern and protected-area calls below. If the
  // dispatch table exchanged two outs of a getter, the comparison would show it; equal values
  // would hide it.
  ASSERT_EQ(f.impl.SetSegmentStartTime(2, 1, 2, 3, 4), S_OK);
  ASSERT_EQ(f.impl.SetSegmentPattern(1, 5, 6, 7, 0), S_OK);
  ASSERT_EQ(f.impl.SetSegmentOperationMode(2, MODE_DEINTERLACE_PATTERN), S_OK);
  ASSERT_EQ(f.impl.SetGlobalPattern(2, 3, 4, 0), S_OK);
  ASSERT_EQ(f.impl.put_ROIRight(700), S_OK);
  ASSERT_EQ(f.impl.put_ROILeft(10), S_OK);
  ASSERT_EQ(f.impl.put_ROIBottom(500), S_OK);
  ASSERT_EQ(f.impl.put_ROITop(20), S_OK);
  ASSERT_EQ(f.impl.SetProtectedAreaParams(30, 400, 40, 300), S_OK);
  ASSERT_EQ(f.impl.put_Even(1), S_OK);
  ASSERT_EQ(f.impl.put_EnableROI(1), S_OK);
  ASSERT_EQ(f.impl.put_AutoDeinterlaceSensitivity(2.5), S_OK);
  ASSERT_EQ(f.impl.put_DeinterlaceSettingsImportState(-1), S_OK);
  ASSERT_EQ(f.impl.put_MergeFields(0), S_OK);
}

// Compares the whole flag word and does not test bits, so a row must carry exactly one flag.
// Anything but a plain get or put counts as a method.
DispKind KindOf(WORD flags) {
  return flags == DISPATCH_PROPERTYGET   ? DispKind::PropertyGet
         : flags == DISPATCH_PROPERTYPUT ? DispKind::PropertyPut
                                         : DispKind::Method;
}

// Returns the DISPID so that the caller can go on to Invoke. The check is an EXPECT because a
// fatal ASSERT cannot be used in a function that returns a value. The preset -99 keeps a failed
// lookup from looking like a real member.
DISPID IdOfName(CFilterDispatchImpl& impl, const std::string& name) {
  std::u16string wide = Utf8ToUtf16(name);
  // GetIDsOfNames takes pointers to non-const text, so the name is passed from a writable local
  // string, which must live until the call returns.
  LPOLESTR names[] = {wide.data()};
  DISPID id = -99;
  EXPECT_EQ(impl.GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << name;
  return id;
}

std::string Lower(std::string s) {
  // Passing a negative char to tolower is undefined, hence the step through unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// One late-bound call of a row: outs by exact reference or through VARIANT references,
// one of them possibly null.
struct LateCall {
  // Builds the argument array for IDispatch from the row. The VARIANTs made here point into m_outs
  // and m_held of this same object, so both vectors are sized before any address is taken and must
  // not be resized later. A copy of the object would still point into the original.
  LateCall(const MemberCase& c, bool throughVariants, int nullOut) : m_case(c), m_outs(c.args.size()) {
    m_held.resize(c.args.size());
    for (VARIANT& v : m_held) VariantInit(&v);
    VariantInit(&result);
    const bool get = c.flags == DISPATCH_PROPERTYGET;
    for (size_t k = 0; k < c.args.size(); ++k) {
      const Arg& a = c.args[k];
      // A get therefore leaves m_args empty, and its value comes back in result.
      if (get) break;  // the result is not an argument
      VARIANT v;
      VariantInit(&v);
      if (!a.out) {
        v.vt = VtOf(a.kind);
        switch (a.kind) {
          case Kind::I4: v.lVal = static_cast<LONG>(a.integer); break;
          case Kind::I8: v.llVal = a.integer; break;
          case Kind::Bool: v.boolVal = static_cast<VARIANT_BOOL>(a.integer); break;
          case Kind::R8: v.dblVal = a.real; break;
        }
      } else if (throughVariants) {
        // The callee is given a whole VARIANT to fill, so it chooses the tag as well as the value.
        // m_held[k] starts as VT_EMPTY, which is how an out that was not written is recognised
        // later.
        v.vt = VT_BYREF | VT_VARIANT;
        v.pvarVal = static_cast<int>(k) == nullOut ? nullptr : &m_held[k];
      } else {
        // The reference has exactly the parameter's type. For an enum out the kind is I4, so the
        // late call writes the l member where the early call wrote mode or format; the comparison
        // goes through Value, which evens this out.
        v.vt = VT_BYREF | VtOf(a.kind);
        OutSlot& s = m_outs[k];
        void* p = nullptr;
        switch (a.kind) {
          case Kind::I4: p = &s.l, s.used = OutSlot::L; break;
          case Kind::I8: p = &s.ll, s.used = OutSlot::LL; break;
          case Kind::Bool: p = &s.b, s.used = OutSlot::B; break;
          case Kind::R8: p = &s.d, s.used = OutSlot::D; break;
        }
        v.byref = static_cast<int>(k) == nullOut ? nullptr : p;
      }
      // DISPPARAMS lists arguments in reverse, so inserting at the front gives the right order:
      // GetSegmentData(1, out) becomes {out, 1}.
      m_args.insert(m_args.begin(), v);  // last argument first
    }
    // IDispatch requires the new value of a property put to be named DISPID_PROPERTYPUT. It is the
    // single argument, so one name is enough.
    if (c.flags == DISPATCH_PROPERTYPUT) m_named.push_back(DISPID_PROPERTYPUT);
  }
  // m_args is not cleared, because its entries hold plain numbers or pointers to storage owned
  // elsewhere in this object.
  ~LateCall() {
    VariantClear(&result);
    for (VARIANT& v : m_held) VariantClear(&v);
  }

  // A result VARIANT is passed for puts and methods too, so that RunCase can check that it stays
  // empty. Empty arrays are passed as null with a count of 0.
  HRESULT Invoke(CFilterDispatchImpl& impl, DISPID id, EXCEPINFO* excep) {
    DISPPARAMS dp{m_args.empty() ? nullptr : m_args.data(), m_named.empty() ? nullptr : m_named.data(),
                  static_cast<UINT>(m_args.size()), static_cast<UINT>(m_named.size())};
    UINT argErr = 0;
    return impl.Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, m_case.flags, &dp, &result, excep, &argErr);
  }

  const MemberCase& m_case;
  std::vector<VARIANT> m_args;
  std::vector<DISPID> m_named;
  std::vector<OutSlot> m_outs;
  std::vector<VARIANT> m_held;
  VARIANT result;
};

double VariantValue(const VARIANT& v) {
  switch (v.vt) {
    case VT_I4: return v.lVal;
    case VT_I8: return static_cast<double>(v.llVal);
    case VT_BOOL: return v.boolVal;
    case VT_R8: return v.dblVal;
    // A value no operation gives, so a result with an unexpected tag cannot compare equal by
    // chance.
    default: return -1e300;
  }
}

// The late call must leave an out exactly as the early call left its own.
void ExpectSameOut(const OutSlot& early, const Arg& arg, const VARIANT* viaVariant, const OutSlot* exact) {
  // Exactly one form is compared: viaVariant when the out went through a VARIANT, otherwise exact.
  if (viaVariant != nullptr) {
    if (early.Untouched()) {
      // If the operation wrote nothing, the dispatch layer must not turn its own temporary into a
      // result such as VT_I4 with 0.
      EXPECT_EQ(viaVariant->vt, VT_EMPTY);
    } else {
      EXPECT_EQ(viaVariant->vt, VtOf(arg.kind));
      EXPECT_EQ(VariantValue(*viaVariant), early.Value());
    }
  } else {
    // Whether the out was written is compared before its value, so a zero stored by the late call
    // after a failure is caught even though the early call has no value to compare with.
    EXPECT_EQ(exact->Untouched(), early.Untouched());
    if (!early.Untouched()) {
      EXPECT_EQ(exact->Value(), early.Value());
    }
  }
}

// Runs one row on two separately seeded fixtures, because many operations change the settings and
// a shared one would let the first call affect the second. The early-bound call goes first and its
// HRESULT, outs and side effects become the expectation for the late-bound one. nullOut is the
// index of the out passed as null, or -1 for none.
void RunCase(const MemberCase& c, bool throughVariants, int nullOut, bool withExcepInfo) {
  ControlFixture early;
  Seed(early);
  ControlFixture late;
  Seed(late);
  EarlyArgs args(c.args, nullOut);
  const HRESULT earlyHr = c.early(early.impl, args);

  // The name is looked up as a client spells it.
  const DISPID id = IdOfName(late.impl, (nullOut + c.args.size()) % 2 ? Lower(c.name) : Upper(c.name));
  // Letter case is chosen by the parity of nullOut plus the argument count. With nullOut -1, one
  // argument gives 0 and upper case; ResetToDefaults with no arguments wraps to the largest
  // size_t, which is odd, and gives lower case. Either spelling must find the published DISPID.
  EXPECT_EQ(id, c.dispid);
  LateCall call(c, throughVariants, nullOut);
  EXCEPINFO excep{};
  const HRESULT lateHr = call.Invoke(late.impl, id, withExcepInfo ? &excep : nullptr);
  // When the caller supplies an EXCEPINFO, a failing operation is reported as DISP_E_EXCEPTION
  // with its own code in scode. Without one, the operation's code is returned directly. S_FALSE is
  // not a failure, so it comes back unchanged in both cases.
  if (withExcepInfo && FAILED(earlyHr)) {
    EXPECT_EQ(lateHr, DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, earlyHr);
  } else {
    EXPECT_EQ(lateHr, earlyHr);
  }

  if (c.flags == DISPATCH_PROPERTYGET) {
    // A get delivers a result on S_OK alone. After S_FALSE or a failure the result must stay
    // VT_EMPTY, and the early-bound out must be unwritten as well.
    if (earlyHr == S_OK) {
      EXPECT_EQ(call.result.vt, VtOf(c.args[0].kind));
      EXPECT_EQ(VariantValue(call.result), args.Slot(0).Value());
    } else {
      EXPECT_EQ(call.result.vt, VT_EMPTY);
      EXPECT_TRUE(args.Slot(0).Untouched());
    }
  } else {
    EXPECT_EQ(call.result.vt, VT_EMPTY);
    for (size_t k = 0; k < c.args.size(); ++k) {
      // An out passed as null has no storage to compare.
      if (!c.args[k].out || static_cast<int>(k) == nullOut) continue;
      SCOPED_TRACE("out " + std::to_string(k));
      ExpectSameOut(args.Slot(k), c.args[k], throughVariants ? &call.m_held[k] : nullptr, &call.m_outs[k]);
    }
  }
  // Equal return values are not enough: the late call must also leave the same settings and have
  // asked the host for the same reconnects and graph states. A call that ran the operation twice
  // would show up in these counts.
  EXPECT_TRUE(SameSettings(late.Snapshot(), early.Snapshot()));
  EXPECT_EQ(late.host.reconnectCalls, early.host.reconnectCalls);
  EXPECT_EQ(late.host.lastReconnectValue, early.host.lastReconnectValue);
  EXPECT_EQ(late.host.graphStateCalls, early.host.graphStateCalls);
}

TEST(ControlDispatch, EveryMemberByNameMatchesTheEarlyBoundCall) {
  for (const MemberCase& c : MemberCases()) {
    SCOPED_TRACE(std::string(c.name) + " dispid " + std::to_string(c.dispid));
    for (bool throughVariants : {false, true}) {
      SCOPED_TRACE(throughVariants ? "outs through VARIANT references" : "outs by typed reference");
      // The EXCEPINFO is tied to the way outs are passed, so two runs cover both settings of each
      // instead of four. The null-out runs below pass none, so there the operation's own failure
      // code is compared.
      RunCase(c, throughVariants, -1, throughVariants);
      // Every out of a method once null: the operation sees a null pointer.
      if (c.flags == DISPATCH_METHOD) {
        for (size_t k = 0; k < c.args.size(); ++k) {
          if (!c.args[k].out) continue;
          SCOPED_TRACE("null out " + std::to_string(k));
          RunCase(c, throughVariants, static_cast<int>(k), false);
        }
      }
    }
  }
}

// The cases reach every row of the member table, and the table describes every
// operation of the interface once.
TEST(ControlDispatch, TheCasesCoverTheWholeMemberTable) {
  const CDispatchTable& table = DeinterlaceDispatchTable();
  EXPECT_EQ(table.Validate(), "");
  // Sets merge the several cases of one member into one entry, while the kind keeps the get and
  // the put of a property apart.
  std::set<std::pair<DISPID, DispKind>> rows, covered;
  for (const DispMember& m : table.Members()) rows.insert({m.dispid, m.kind});
  for (const MemberCase& c : MemberCases()) covered.insert({c.dispid, KindOf(c.flags)});
  // This works in both directions: a table row without a case fails here, and so does a case for a
  // member the table lacks.
  EXPECT_EQ(rows, covered);
  EXPECT_EQ(table.Members().size(), rows.size());  // no row twice
  // Operations of the interface: 60 + 3 + 2, DISPIDs 1 to 46.
  EXPECT_EQ(rows.size(), 65u);
  // Pairs are ordered by DISPID first, so the first and last entries hold the lowest and the
  // highest.
  EXPECT_EQ(rows.begin()->first, 1);
  EXPECT_EQ(rows.rbegin()->first, 46);
}

// ---- the IDispatch operations themselves ----------------------------------------------------

// The type information comes from the library of the module the code is in; this program
// offers none, so the loader's code comes back.
TEST(ControlDispatch, TypeInformationComesFromTheModulesOwnLibrary) {
  ControlFixture f;
  UINT count = 9;
  EXPECT_EQ(f.impl.GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(f.impl.GetTypeInfoCount(nullptr), E_POINTER);
  // A non-null pointer that is never dereferenced. It makes visible that GetTypeInfo sets its out
  // to null when it fails.
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&f);
  // The count of 1 leaves 0 as the one valid index, so 1 is refused before any library is loaded.
  EXPECT_EQ(f.impl.GetTypeInfo(1, LOCALE_USER_DEFAULT, &info), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(info, nullptr);
  info = reinterpret_cast<ITypeInfo*>(&f);
  EXPECT_EQ(f.impl.GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(f.impl.GetTypeInfo(0, LOCALE_USER_DEFAULT, nullptr), E_POINTER);
}

TEST(ControlDispatch, NamesAndArgumentNames) {
  ControlFixture f;
  std::u16string member = u"setsegmentstarttime", a1 = u"MINUTES", a2 = u"Index", a3 = u"Hour";
  LPOLESTR names[] = {member.data(), a1.data(), a2.data(), a3.data()};
  DISPID ids[4] = {};
  // One unknown name makes the whole call return DISP_E_UNKNOWNNAME, yet the names that are known
  // still get their ids. Parameter names resolve to their positions counted from 0: "Index" is 0
  // and "MINUTES" is 2. "Hour" is no parameter name and gets DISPID_UNKNOWN. Case does not matter
  // for the member or the parameters.
  EXPECT_EQ(f.impl.GetIDsOfNames(IID_NULL, names, 4, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 29);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(ids[2], 0);
  EXPECT_EQ(ids[3], DISPID_UNKNOWN);
  std::u16string unknown = u"Deinterlace";
  LPOLESTR bad[] = {unknown.data()};
  EXPECT_EQ(f.impl.GetIDsOfNames(IID_NULL, bad, 1, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(f.impl.GetIDsOfNames(IID_ITMVDeinterlace, names, 1, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNINTERFACE);
}

// One call that Invoke must refuse. args are written first to last and reversed before the call.
// putNamed says whether the argument is named DISPID_PROPERTYPUT, which lets a put without that
// name be tested.
struct InvokeFailure {
  const char* name;
  DISPID id;
  REFIID riid;
  WORD flags;
  std::vector<VARIANT> args;
  bool putNamed;
  HRESULT result;
};

VARIANT I4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

TEST(ControlDispatch, InvokeRefusesWhatTheInterfaceDoesNotHave) {
  const InvokeFailure cases[] = {
      {"interface id not null", 1, IID_ITMVDeinterlace, DISPATCH_PROPERTYGET, {}, false, DISP_E_UNKNOWNINTERFACE},
      {"DISPID 0", 0, IID_NULL, DISPATCH_PROPERTYGET, {}, false, DISP_E_MEMBERNOTFOUND},
      {"DISPID 47", 47, IID_NULL, DISPATCH_METHOD, {}, false, DISP_E_MEMBERNOTFOUND},
      {"put of InWidth", 6, IID_NULL, DISPATCH_PROPERTYPUT, {I4(5)}, true, DISP_E_MEMBERNOTFOUND},
      {"put of SegmentsCount", 26, IID_NULL, DISPATCH_PROPERTYPUT, {I4(5)}, true, DISP_E_MEMBERNOTFOUND},
      {"AddSegment as a property", 22, IID_NULL, DISPATCH_PROPERTYGET, {I4(0)}, false, DISP_E_MEMBERNOTFOUND},
      {"AddSegment without its index", 22, IID_NULL, DISPATCH_METHOD, {}, false, DISP_E_BADPARAMCOUNT},
      {"AddSegment with two", 22, IID_NULL, DISPATCH_METHOD, {I4(0), I4(1)}, false, DISP_E_BADPARAMCOUNT},
      {"get with an argument", 15, IID_NULL, DISPATCH_PROPERTYGET, {I4(0)}, false, DISP_E_BADPARAMCOUNT},
      {"put without its name", 15, IID_NULL, DISPATCH_PROPERTYPUT, {I4(0)}, false, DISP_E_PARAMNOTFOUND},
      {"out by value", 25, IID_NULL, DISPATCH_METHOD, {I4(0), I4(0)}, false, DISP_E_TYPEMISMATCH},
  };
  for (const InvokeFailure& c : cases) {
    SCOPED_TRACE(c.name);
    ControlFixture f;
    // With one segment present, index 0 is valid, so the refusals of the segment members come from
    // the shape of the call and not from a missing segment.
    f.AddTaggedSegments(1);
    const DeinterlaceSettings before = f.Snapshot();
    std::vector<VARIANT> args(c.args.rbegin(), c.args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS dp{args.empty() ? nullptr : args.data(), c.putNamed ? &put : nullptr, static_cast<UINT>(args.size()),
                  c.putNamed ? 1u : 0u};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(f.impl.Invoke(c.id, c.riid, LOCALE_USER_DEFAULT, c.flags, &dp, &result, nullptr, nullptr), c.result);
    // The refusal must come before the operation runs. AddSegment with a wrong number of
    // arguments, for example, must not have added anything.
    EXPECT_TRUE(SameSettings(f.Snapshot(), before));
  }
}

// Arguments of other types are coerced to the parameter's type with the call's locale.
TEST(ControlDispatch, ArgumentsAreCoercedWithTheCallersLocale) {
  ControlFixture f;
  f.host.layout.Width = 720;
  // Makes one property put and returns its HRESULT with the argument error index. It takes over
  // the VARIANT it is given and clears it after the call, which frees the string made by text.
  // argErr starts at 99, so the 0 expected for a failed coercion must have been written by Invoke.
  auto put = [&](DISPID id, VARIANT value, LCID lcid) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS dp{&value, &named, 1, 1};
    UINT argErr = 99;
    const HRESULT hr = f.impl.Invoke(id, IID_NULL, lcid, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, &argErr);
    VariantClear(&value);
    return std::make_pair(hr, argErr);
  };
  auto text = [](const char* s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = BstrFromUtf8(s);
    return v;
  };
  auto real = [](double d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
  };
  EXPECT_EQ(put(36, text("0,5"), 0x0407).first, S_OK);  // German decimal comma
  EXPECT_EQ(f.Snapshot().FrameRate, 0.5);
  EXPECT_EQ(put(36, text("29.97"), LOCALE_INVARIANT).first, S_OK);
  EXPECT_EQ(f.Snapshot().FrameRate, 29.97);
  // Under the German locale the dot is not a decimal separator, and the text is refused instead of
  // being read as some other number. Index 0 names the offending argument, and the rate keeps its
  // previous value.
  EXPECT_EQ(put(36, text("29.97"), 0x0407), std::make_pair(DISP_E_TYPEMISMATCH, 0u));
  EXPECT_EQ(f.Snapshot().FrameRate, 29.97);
  EXPECT_EQ(put(17, text("650"), LOCALE_INVARIANT).first, S_OK);
  EXPECT_EQ(f.Snapshot().ROIRight, 650);
  EXPECT_EQ(put(15, real(2.5), LOCALE_INVARIANT).first, S_OK);  // half to even
  EXPECT_EQ(f.Snapshot().ROILeft, 2);
  // 1e12 lies beyond the LONG maximum of 2147483647, so it is reported as an overflow and not cut
  // down to 32 bits.
  EXPECT_EQ(put(15, real(1e12), LOCALE_INVARIANT), std::make_pair(DISP_E_OVERFLOW, 0u));
  EXPECT_EQ(put(1, text("False"), LOCALE_INVARIANT).first, S_OK);
  EXPECT_EQ(f.Snapshot().Enabled, 0);
  EXPECT_EQ(put(1, I4(7), LOCALE_INVARIANT).first, S_OK);  // any nonzero number is true
  // Coercion turns 7 into VARIANT_TRUE, which is -1, and put_Enabled then stores 1. EnableROI
  // below keeps the -1 it is given, so the two properties hold different numbers for true.
  EXPECT_EQ(f.Snapshot().Enabled, 1);
  EXPECT_EQ(put(14, I4(1), LOCALE_INVARIANT).first, S_OK);  // a number becomes a boolean first
  EXPECT_EQ(f.Snapshot().EnableROI, VARIANT_TRUE);
  // The time format is an integer to the dispatch layer. Text is accepted only if it reads as a
  // number, and names of formats are not known.
  EXPECT_EQ(put(27, text("frames"), LOCALE_INVARIANT), std::make_pair(DISP_E_TYPEMISMATCH, 0u));
}

TEST(ControlDispatch, SFalseAndFailuresPassThroughWithoutAResult) {
  ControlFixture f;  // no pins yet
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  // S_FALSE is a success code, so it is passed on as it is, but it brings no value: the result
  // stays empty.
  EXPECT_EQ(f.impl.Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(result.vt, VT_EMPTY);
  VARIANT index = I4(0);
  LONG data = 7;
  VARIANT out;
  VariantInit(&out);
  out.vt = VT_BYREF | VT_I4;
  out.plVal = &data;
  // Last argument first: the out reference precedes the index.
  VARIANT args[] = {out, index};
  DISPPARAMS dp{args, nullptr, 2, 0};
  EXCEPINFO excep{};
  // The fixture has no segments, so index 0 is invalid. The operation's E_INVALIDARG moves into
  // scode because an EXCEPINFO was supplied, and the caller's variable keeps its 7.
  EXPECT_EQ(f.impl.Invoke(25, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, &excep, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_INVALIDARG);
  EXPECT_EQ(data, 7);
}

}  // namespace
