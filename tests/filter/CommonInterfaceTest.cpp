// The filter's common interface: its members early-bound and late-bound, the memory forms,
// the graph state, the import's clear failures and the settings loaded at construction.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "SettingsCompare.h"
#include "control/ITMMCommon.h"
#include "control/ITMVDeinterlaceMethod.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Stream.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/Registry.h"
#include "registrydir/RegistryTestDir.h"

namespace filtertest {
namespace {

// The user's hive removed, so that each test starts from a registry with nothing stored.
void ClearUserHive() {
  // The side files go along with the hive, so nothing of an earlier one is left beside a new one.
  // The error_code overload of remove does not throw, and a file that is not there is the normal
  // case here.
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(TestRegistryDir() + "/user.hive" + suffix, ignored);
  }
}

// Small on purpose. The width of 16 is what get_InWidth must give back once the graph is
// connected.
CMediaType Yuy2Type() {
  VideoTypeSpec spec;
  spec.width = 16;
  spec.height = 4;
  return MakeVideoType(spec);
}

// Gives each test an empty user hive, a folder of its own under /tmp and, through Common(), the
// interface of the filter under test.
class CommonInterfaceTest : public FilterGraphTest {
 protected:
  void SetUp() override {
    // Must come before the base SetUp and before any filter is made, because a filter reads its
    // settings from the hive while it is constructed.
    ClearUserHive();
    FilterGraphTest::SetUp();
    // mkdtemp writes the folder's real name over the X's, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/tmv-common-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    // The interface holds a reference on the filter, so it is let go before the base class takes
    // its things down.
    m_common.Reset();
    FilterGraphTest::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
    // Some tests commit settings. Clearing the hive again keeps those values from filters made by
    // later tests.
    ClearUserHive();
  }
  // Makes the filter on first use unless the test has already put one in `filter`, and then keeps
  // the interface. A test that wants its own filter must set `filter` before the first call, since
  // later calls return the kept pointer. The pointer is borrowed: callers do not release it.
  ITMMCommon* Common() {
    if (!m_common) {
      if (!filter) filter = NewFilter();
      EXPECT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &m_common), S_OK);
    }
    return m_common.Get();
  }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }

  ComPtr<ITMMCommon> m_common;
  std::string m_dir;
};

// ---- results early-bound and late-bound -------------------------------------------------

// A value as text, for comparing what the two ways give.
std::string Text(const VARIANT& v) {
  switch (v.vt) {
    case VT_I4: return "I4 " + std::to_string(v.lVal);
    case VT_BOOL: return "BOOL " + std::to_string(v.boolVal);
    case VT_BSTR: return "BSTR " + Utf8FromBstr(v.bstrVal);
    case VT_EMPTY: return "EMPTY";
    default: return "type " + std::to_string(v.vt);
  }
}

// The Make overloads pick the VARIANT type from the C++ type of the argument, which lets Early
// wrap whatever a getter returns without naming the type.
VARIANT Make(LONG v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}
VARIANT Make(VARIANT_BOOL v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_BOOL;
  r.boolVal = v;
  return r;
}
// Takes the string over: VariantClear on the result frees it, so the caller must not free it as
// well.
VARIANT Make(BSTR v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_BSTR;
  r.bstrVal = v;  // owned by r
  return r;
}

// One early-bound get: its result, and its value as text when it answered S_OK.
template <class T, class F>
std::pair<HRESULT, std::string> Early(bool nullOut, F&& call) {
  if (nullOut) return {call(static_cast<T*>(nullptr)), ""};
  T value{};
  const HRESULT hr = call(&value);
  // Wrapped whatever the result was, so that a returned string is freed by the VariantClear below
  // on each path.
  VARIANT v = Make(value);
  std::string text = hr == S_OK ? Text(v) : "";
  VariantClear(&v);
  return {hr, text};
}

// The same get through Invoke: the index as the one argument, the value as the result.
std::pair<HRESULT, std::string> Late(ITMMCommon* common, DISPID id, const LONG* index, bool nullOut) {
  VARIANT arg = index ? Make(*index) : VARIANT{};
  DISPPARAMS params{index ? &arg : nullptr, nullptr, index ? 1u : 0u, 0};
  VARIANT result;
  VariantInit(&result);
  // Both flags are set together, as late-bound clients do when their syntax does not tell a
  // property read from a method call.
  const HRESULT hr = common->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &params,
                                    nullOut ? nullptr : &result, nullptr, nullptr);
  std::string text = hr == S_OK ? Text(result) : "";
  VariantClear(&result);
  return {hr, text};
}

// One getter with what is expected of it. `value` is in the form Text() gives and is compared just
// where the call should answer S_OK, so rows that are not implemented leave it empty.
struct MemberRow {
  const char* name;
  DISPID dispid;
  // Decides whether Late sends an argument and whether the indexes 1 and -1 are tried too.
  bool indexed;
  bool implemented;
  std::string value;  // at index 0 on a filter with its pins made, unconnected
  std::function<std::pair<HRESULT, std::string>(ITMMCommon*, LONG, bool)> early;
};

// The one token Name gives both the string for GetIDsOfNames and the get_ method called
// early-bound, so the two cannot drift apart. The index handed to the lambda is ignored.
#define DEINT_PLAIN(Name, Id, T, Value) \
  MemberRow { \
#Name, Id, false, true, Value, \
        [](ITMMCommon * c, LONG, bool nullOut) { return Early<T>(nullOut, [&](T* p) { return c->get_##Name(p); }); } \
  }
// As DEINT_PLAIN, but the index is passed on to the getter, and the row says whether the getter is
// implemented.
#define DEINT_INDEXED(Name, Id, T, Implemented, Value) \
  MemberRow { \
#Name, Id, true, Implemented, Value, \
        [](ITMMCommon * c, LONG i, \
           bool nullOut) { return Early<T>(nullOut, [&](T* p) { return c->get_##Name(i, p); }); } \
  }

// Every get of the interface, with and without a pin index, null out or not: both ways give
// the same result, the index is checked before the out, and the audio, aspect-ratio and
// subtype reads answer E_NOTIMPL whatever they are given.
TEST_F(CommonInterfaceTest, EveryGetAnswersTheSameEarlyBoundAndThroughInvoke) {
  ITMMCommon* common = Common();
  // Makes the pins without connecting them. Before they exist the connected reads answer S_FALSE,
  // and the rows below expect S_OK.
  filter->GetPin(0);
  // DISPIDs 2 to 7 are left out because they belong to the transfer methods, which the next test
  // covers.
  const MemberRow rows[] = {
      DEINT_PLAIN(FilterName, 1, BSTR, "BSTR TEVO Video Deinterlace Filter (2.0)"),
      DEINT_PLAIN(FilterState, 8, LONG, "I4 0"),
      DEINT_PLAIN(InputPinsCount, 9, LONG, "I4 1"),
      DEINT_PLAIN(OutputPinsCount, 10, LONG, "I4 1"),
      DEINT_INDEXED(InputPinName, 11, BSTR, true, "BSTR XForm In"),
      DEINT_INDEXED(OutputPinName, 12, BSTR, true, "BSTR XForm Out"),
      DEINT_INDEXED(IsTEVOInputPinConnected, 13, VARIANT_BOOL, true, "BOOL 0"),
      DEINT_INDEXED(IsTEVOOutputPinConnected, 14, VARIANT_BOOL, true, "BOOL 0"),
      DEINT_INDEXED(InputPinStreamType, 15, LONG, true, "I4 1"),
      DEINT_INDEXED(OutputPinStreamType, 16, LONG, true, "I4 1"),
      DEINT_INDEXED(InWidth, 17, LONG, true, "I4 -1"),
      DEINT_INDEXED(InHeight, 18, LONG, true, "I4 -1"),
      DEINT_INDEXED(OutWidth, 19, LONG, true, "I4 -1"),
      DEINT_INDEXED(OutHeight, 20, LONG, true, "I4 -1"),
      DEINT_INDEXED(InBits, 21, LONG, true, "I4 -1"),
      DEINT_INDEXED(OutBits, 22, LONG, true, "I4 -1"),
      DEINT_INDEXED(InChannels, 23, LONG, false, ""),
      DEINT_INDEXED(OutChannels, 24, LONG, false, ""),
      DEINT_INDEXED(InBitsPerSample, 25, LONG, false, ""),
      DEINT_INDEXED(OutBitsPerSample, 26, LONG, false, ""),
      DEINT_INDEXED(InSamplesPerSec, 27, LONG, false, ""),
      DEINT_INDEXED(OutSamplesPerSec, 28, LONG, false, ""),
      DEINT_INDEXED(InputAspectRatioX, 29, LONG, false, ""),
      DEINT_INDEXED(InputAspectRatioY, 30, LONG, false, ""),
      DEINT_INDEXED(InputPinStreamSubType, 31, BSTR, false, ""),
  };
  for (const MemberRow& row : rows) {
    // The name leads to the row's DISPID.
    std::u16string wide = Utf8ToUtf16(row.name);
    // GetIDsOfNames takes pointers to non-const text, hence the writable buffer of `wide`, which
    // has to outlive the call.
    LPOLESTR names[1] = {wide.data()};
    DISPID id = 0;
    EXPECT_EQ(common->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << row.name;
    EXPECT_EQ(id, row.dispid) << row.name;
    // Index 0 is the one valid pin; 1 and -1 lie on either side of it. Members without an index
    // run once for each kind of out pointer.
    for (LONG index : row.indexed ? std::vector<LONG>{0, 1, -1} : std::vector<LONG>{0}) {
      for (bool nullOut : {false, true}) {
        SCOPED_TRACE(std::string(row.name) + " index " + std::to_string(index) + (nullOut ? " null out" : ""));
        const auto early = row.early(common, index, nullOut);
        const auto late = Late(common, row.dispid, row.indexed ? &index : nullptr, nullOut);
        EXPECT_EQ(late, early);
        // The order of these branches is the order of the checks expected from the filter. With
        // index 1 and a null out, InWidth must answer E_INVALIDARG and not E_POINTER, while
        // InChannels answers E_NOTIMPL.
        HRESULT expected = S_OK;
        if (!row.implemented) {
          expected = E_NOTIMPL;
        } else if (index != 0) {
          expected = E_INVALIDARG;
        } else if (nullOut) {
          expected = E_POINTER;
        }
        EXPECT_EQ(early.first, expected);
        if (expected == S_OK) {
          EXPECT_EQ(early.second, row.value);
        }
      }
    }
  }
}

// The transfers, early-bound and through Invoke, with the same results.
TEST_F(CommonInterfaceTest, EveryTransferAnswersTheSameEarlyBoundAndThroughInvoke) {
  ITMMCommon* common = Common();
  const std::string exported = Path("exported.xml"), missing = Path("missing.xml");
  struct Case {
    const char* what;
    DISPID id;
    std::vector<VARIANT> args;  // last to first
    // The code the early-bound call returns. Through Invoke a failure arrives as DISP_E_EXCEPTION,
    // with this code in the exception's scode.
    HRESULT expected;
    std::function<HRESULT()> early;
  };
  std::vector<Case> cases;
  // Two strings are made from one path: the one in `args` belongs to its VARIANT and is freed at
  // the end of the loop, the other lives for the early-bound call.
  cases.push_back({"ExportSettings", 2, {Make(BstrFromUtf8(exported))}, S_OK, [&] {
                     BSTR b = BstrFromUtf8(exported);
                     const HRESULT hr = common->ExportSettings(b);
                     SysFreeString(b);
                     return hr;
                   }});
  cases.push_back({"ImportSettings of a missing file",
                   3,
                   {Make(BstrFromUtf8(missing))},
                   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                   [&] {
                     BSTR b = BstrFromUtf8(missing);
                     const HRESULT hr = common->ImportSettings(b);
                     SysFreeString(b);
                     return hr;
                   }});
  // Has to run before the CommitSettings case, which stores values and would let this load find
  // something.
  cases.push_back({"LoadSettings with nothing stored", 4, {}, E_FAIL, [&] { return common->LoadSettings(); }});
  // Late-bound there are no arguments, and the null result pointer given to Invoke leaves it
  // nowhere to put the image.
  cases.push_back({"WriteToMemory with nowhere to write", 7, {}, E_INVALIDARG, [&] {
                     return common->WriteToMemory(nullptr, nullptr);
                   }});
  VARIANT noArray;
  VariantInit(&noArray);
  // The type is the accepted one and just the array is missing, so the call gets past the type
  // check and fails with E_POINTER.
  noArray.vt = VT_ARRAY | VT_UI1;
  noArray.parray = nullptr;
  cases.push_back({"LoadFromMemory of nothing", 6, {noArray}, E_POINTER, [&] {
                     return common->LoadFromMemory(nullptr);
                   }});
  cases.push_back({"CommitSettings", 5, {}, S_OK, [&] { return common->CommitSettings(); }});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.early(), c.expected);
    DISPPARAMS params{c.args.empty() ? nullptr : c.args.data(), nullptr, static_cast<UINT>(c.args.size()), 0};
    // Zeroed, so that after a call that raises no exception the three texts are null, which
    // SysFreeString accepts.
    EXCEPINFO exception{};
    const HRESULT late =
        common->Invoke(c.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, &exception, nullptr);
    EXPECT_EQ(late, c.expected == S_OK ? S_OK : DISP_E_EXCEPTION);
    if (c.expected != S_OK) {
      EXPECT_EQ(exception.scode, c.expected);
    }
    // The caller owns the exception's texts (a failed load describes itself there).
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    for (VARIANT& v : c.args) {
      // The strings are the one thing to free here; the array argument carries a null parray.
      if (v.vt == VT_BSTR) VariantClear(&v);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(exported));
}

// ---- memory forms ------------------------------------------------------------------------

TEST_F(CommonInterfaceTest, TheImageGrowsBySixtyFourBytesPerSegment) {
  ITMMCommon* common = Common();
  ComPtr<ITMVDeinterlace> control;
  ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &control), S_OK);
  // The expected sizes are 94, 158, 222 and 286 bytes for 0 to 3 segments. The first round adds
  // nothing, and each later one appends a segment at index segments - 1.
  for (LONG segments = 0; segments <= 3; ++segments) {
    SCOPED_TRACE(segments);
    if (segments > 0) {
      ASSERT_EQ(control->AddSegment(segments - 1), S_OK);
    }
    LONG size = -1;
    // A null buffer asks for the size alone, which is how a caller learns how much to allocate.
    ASSERT_EQ(common->WriteToMemory(nullptr, &size), S_OK);
    EXPECT_EQ(size, 94 + 64 * segments);
    // Eight spare bytes follow the image, filled with a pattern so that a write just past the end
    // shows up.
    std::vector<BYTE> bytes(static_cast<size_t>(size) + 8, 0xA5);
    LONG again = -1;
    ASSERT_EQ(common->WriteToMemory(bytes.data(), &again), S_OK);
    EXPECT_EQ(again, size);
    EXPECT_EQ(bytes[static_cast<size_t>(size)], 0xA5) << "nothing past the image";
    // Offset 90 lies in the 94 bytes that are there even without segments. Looking at one byte is
    // enough for counts up to 3.
    EXPECT_EQ(bytes[90], segments);  // "SegCount"

    // Through Invoke: a new array of exactly the image.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(common->Invoke(kDispidWriteToMemory, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              S_OK);
    ASSERT_EQ(result.vt, VT_ARRAY | VT_UI1);
    ASSERT_EQ(result.parray->rgsabound[0].cElements, static_cast<ULONG>(size));
    EXPECT_EQ(std::memcmp(result.parray->pvData, bytes.data(), static_cast<size_t>(size)), 0);
    VariantClear(&result);
  }
}

// The caller owns the array and frees it with VariantClear. An empty vector gives an array of zero
// elements, and the copy is then skipped because data() may be null.
VARIANT ByteArray(const std::vector<BYTE>& bytes) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!bytes.empty()) std::memcpy(v.parray->pvData, bytes.data(), bytes.size());
  return v;
}

// Late-bound clients pass byte arrays, never addresses; the array's length bounds the load.
TEST_F(CommonInterfaceTest, LoadFromMemoryThroughInvokeTakesOnlyAWholeByteArray) {
  ITMMCommon* common = Common();
  ComPtr<ITMVDeinterlace> control;
  ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &control), S_OK);
  ASSERT_EQ(control->AddSegment(0), S_OK);
  ASSERT_EQ(control->put_Even(VARIANT_TRUE), S_OK);
  // 94 bytes plus 64 for the one segment. The buffer is sized beforehand, and the check below
  // confirms that the image fills it exactly.
  std::vector<BYTE> image(158);
  LONG size = 0;
  ASSERT_EQ(common->WriteToMemory(image.data(), &size), S_OK);
  ASSERT_EQ(size, 158);
  // The filter is moved away from what the image holds, in both Even and the segment count, so a
  // load that should have been refused would be visible in the settings.
  ASSERT_EQ(control->put_Even(VARIANT_FALSE), S_OK);
  ASSERT_EQ(control->RemoveSegment(0), S_OK);
  const DeinterlaceSettings before = Settings();

  // Unwraps DISP_E_EXCEPTION to the code inside, so the checks can name the load's own error. A
  // type mismatch comes straight from Invoke and passes through unchanged. The argument stays the
  // caller's to clear.
  auto invoke = [&](VARIANT arg, UINT* argError) {
    DISPPARAMS params{&arg, nullptr, 1, 0};
    EXCEPINFO exception{};
    HRESULT hr =
        common->Invoke(kDispidLoadFromMemory, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &exception, argError);
    if (hr == DISP_E_EXCEPTION) hr = exception.scode;
    SysFreeString(exception.bstrDescription);
    return hr;
  };
  // The address is that of a real, complete image: a filter that followed it would load
  // successfully, so a refusal shows that the type was what counted.
  BYTE* address = image.data();
  VARIANT refused[3];
  for (VARIANT& v : refused) VariantInit(&v);
  refused[0].vt = VT_I8;
  refused[0].llVal = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(address));
  refused[1].vt = VT_BYREF | VT_UI1;
  refused[1].pbVal = address;
  refused[2].vt = VT_BSTR;
  refused[2].bstrVal = nullptr;
  for (const VARIANT& v : refused) {
    SCOPED_TRACE(v.vt);
    // A start value that cannot be the index of the single argument, so reading 0 afterwards
    // proves that Invoke filled it in.
    UINT argError = 99;
    EXPECT_EQ(invoke(v, &argError), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argError, 0u);
  }
  // Nothing at all, one byte short of the 94-byte fixed part, and one byte short of the whole
  // 158-byte image with its segment.
  for (size_t length : {size_t{0}, size_t{93}, size_t{157}}) {
    SCOPED_TRACE(length);
    VARIANT shortArray = ByteArray(std::vector<BYTE>(image.begin(), image.begin() + static_cast<long>(length)));
    EXPECT_EQ(invoke(shortArray, nullptr), VFW_E_INVALID_FILE_FORMAT);
    VariantClear(&shortArray);
  }
  EXPECT_TRUE(SameSettings(Settings(), before));

  VARIANT whole = ByteArray(image);
  EXPECT_EQ(invoke(whole, nullptr), S_OK);
  VARIANT byReference;
  VariantInit(&byReference);
  // Points at the array pointer inside `whole`, which keeps the ownership. `whole` must therefore
  // stay uncleared until this call is done, and byReference itself needs no clearing.
  byReference.vt = VT_BYREF | VT_ARRAY | VT_UI1;
  byReference.pparray = &whole.parray;
  EXPECT_EQ(invoke(byReference, nullptr), S_OK);
  VariantClear(&whole);
  EXPECT_EQ(Settings().SegmentCount(), 1u);
  EXPECT_EQ(Settings().Even, 1);
}

// ---- graph state and pins ------------------------------------------------------------------

TEST_F(CommonInterfaceTest, FilterStateAndPinsFollowTheRealGraph) {
  ComPtr<CDeinterlaceFilter> alone = NewFilter();
  // Set before Common() is called, so that the interface belongs to this filter and not to a new
  // one.
  filter = alone;
  ITMMCommon* common = Common();
  LONG state = -1;
  EXPECT_EQ(common->get_FilterState(&state), S_OK);
  EXPECT_EQ(state, 0) << "in no graph";
  VARIANT_BOOL connected = 7;
  // Asked before the test does anything that could make the pins. The getter test calls GetPin(0)
  // first and expects S_OK from the same read.
  EXPECT_EQ(common->get_IsTEVOInputPinConnected(0, &connected), S_FALSE) << "before the pins exist";
  BSTR name = nullptr;
  ASSERT_EQ(common->get_OutputPinName(0, &name), S_OK);
  EXPECT_EQ(Utf8FromBstr(name), "XForm Out");
  SysFreeString(name);

  // The same filter goes into the graph, so `common`, fetched while it stood alone, now reports
  // the connected state.
  Build(Yuy2Type(), alone);
  EXPECT_EQ(common->get_IsTEVOInputPinConnected(0, &connected), S_OK);
  EXPECT_EQ(connected, VARIANT_TRUE);
  LONG width = 0;
  EXPECT_EQ(common->get_InWidth(0, &width), S_OK);
  EXPECT_EQ(width, 16);
  struct Step {
    const char* what;
    std::function<HRESULT()> change;
    // The numbers are those of DirectShow's FILTER_STATE: 0 stopped, 1 paused, 2 running. The
    // steps build on one another, each starting from the state the one before it left.
    LONG state;
  } steps[] = {
      {"stopped", [] { return S_OK; }, 0},
      {"paused", [&] { return control->Pause(); }, 1},
      {"running",
       [&] {
         source->HoldDelivery();
         return control->Run();
       },
       2},
      {"stopped again", [&] { return control->Stop(); }, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Any success code will do, because Pause and Run on a graph may answer S_FALSE while the
    // change is still under way.
    ASSERT_TRUE(SUCCEEDED(step.change()));
    // Put back each time, so the value from the previous step cannot pass for a fresh answer.
    state = -1;
    EXPECT_EQ(common->get_FilterState(&state), S_OK);
    EXPECT_EQ(state, step.state);
  }
}

// ---- files ----------------------------------------------------------------------------------

HRESULT Import(ITMMCommon* common, const std::string& path) {
  // ImportSettings takes a BSTR, which the caller still owns after the call. It is freed whatever
  // the result, and the result is passed on untouched.
  BSTR b = BstrFromUtf8(path);
  const HRESULT hr = common->ImportSettings(b);
  SysFreeString(b);
  return hr;
}

HRESULT Export(ITMMCommon* common, const std::string& path) {
  BSTR b = BstrFromUtf8(path);
  const HRESULT hr = common->ExportSettings(b);
  SysFreeString(b);
  return hr;
}

// What is no settings file gets a clear answer before anything parses it, and changes nothing.
TEST_F(CommonInterfaceTest, ImportRefusesWhatIsNoSettingsFileWithAClearCode) {
  ITMMCommon* common = Common();
  // Nobody writes to this fifo, so an ordinary open for reading would block. The import has to
  // recognise what kind of file it is first.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(Path("folder"));
  {
    // The inner scope closes the stream, so the whole file is on disk before the import looks at
    // it.
    std::ofstream big(Path("big.xml"), std::ios::binary);
    big << "<doc><PARAMETERS>";
    // 5 << 20 is 5,242,880 blanks between matching tags. The XML is well formed, which leaves the
    // size as the reason for refusing it.
    big << std::string(5u << 20, ' ');
    big << "</PARAMETERS></doc>";
  }
  // The fifo, the folder and the device exist but are no regular files, and share the
  // access-denied code. Reading /dev/zero to its end would never finish, so the refusal cannot
  // wait for the contents.
  const struct {
    std::string path;
    HRESULT result;
  } cases[] = {
      {Path("missing.xml"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {Path("fifo"), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
      {Path("folder"), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
      {"/dev/zero", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
      {Path("big.xml"), HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)},
  };
  const DeinterlaceSettings before = Settings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Import(common, c.path), c.result);
    EXPECT_TRUE(SameSettings(Settings(), before));
  }
}

TEST_F(CommonInterfaceTest, ExportThenImportRestoresEverySetting) {
  ITMMCommon* common = Common();
  ComPtr<ITMVDeinterlace> control;
  ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &control), S_OK);
  ASSERT_EQ(control->put_Even(VARIANT_TRUE), S_OK);
  ASSERT_EQ(control->put_AutoDeinterlaceSensitivity(2.5), S_OK);
  for (LONG i = 0; i < 3; ++i) ASSERT_EQ(control->AddSegment(i), S_OK);
  ASSERT_EQ(control->SetSegmentData(2, 77), S_OK);
  // The folders a and b do not exist yet; the export has to create them.
  ASSERT_EQ(Export(common, Path("a/b/exported.ini")), S_OK) << "an XML file whatever its name";
  const DeinterlaceSettings exported = Settings();

  // Nothing was committed to the registry, so this second filter starts from defaults and can get
  // the first one's values from the file alone. It is kept out of `filter`, so that Settings()
  // still means the first.
  ComPtr<CDeinterlaceFilter> other = NewFilter();
  ComPtr<ITMMCommon> otherCommon;
  ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(other.Get()), &otherCommon), S_OK);
  EXPECT_EQ(Import(otherCommon.Get(), Path("a/b/exported.ini")), S_OK);
  EXPECT_TRUE(SameSettings(other->Settings().Snapshot(), exported));
}

// An INI section named after the filter loads; its segments come back as all-zero entries;
// without "SegCount" the import fails and changes nothing.
TEST_F(CommonInterfaceTest, AnIniSectionImportsAndAFailedOneChangesNothing) {
  ITMMCommon* common = Common();
  // Ends before "SegCount", so the two files written from it differ in that single line.
  const std::string values =
      "[TEVO Video Deinterlace Filter (2.0)]\nEnable=1\nEven=1\nResize=0\nMergeFields=1\nDouble=0\n"
      "StartWithEvenFrames=0\nCrop=0\nLeft=0\nRight=1\nTop=0\nBottom=1\nDeinterlacePreabmle=-1\nPatternPreamble=1\n"
      "PatternIgnore=1\nPatternDeinterlace=1\nEnabledPattern=0\nTimeFormat=1\nEnableProtectedArea=0\n"
      "ProtectedAreaLeft=0\nProtectedAreaRight=1\nProtectedAreaTop=0\nProtectedAreaBottom=1\nAuto=-1\n"
      "AutoDeinterlaceSensitivity=0.5\n";
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // imported.
  std::ofstream(Path("full.ini")) << values << "SegCount=2\n";
  std::ofstream(Path("noseg.ini")) << values;
  ASSERT_EQ(Import(common, Path("full.ini")), S_OK);
  DeinterlaceSettings s = Settings();
  EXPECT_EQ(s.Even, 1);
  EXPECT_EQ(s.MergeFields, 1);
  // The file's Auto=-1 arrives here, -1 being VARIANT_TRUE.
  EXPECT_EQ(s.AutoDeinterlace, VARIANT_TRUE);
  EXPECT_EQ(s.AutoDeinterlaceSensitivity, 0.5);
  ASSERT_EQ(s.SegmentCount(), 2u);
  // The file gives a count and nothing about single segments, so the Index of 1 comes from the
  // entry's position.
  EXPECT_EQ((*s.Segments)[1].Index, 1);
  EXPECT_EQ((*s.Segments)[1].OperationMode, MODE_NO_DEINTERLACE);

  ComPtr<ITMVDeinterlace> control;
  ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &control), S_OK);
  // noseg.ini says Even=1. With Even false beforehand, an import that applied values before it
  // failed would be noticed.
  ASSERT_EQ(control->put_Even(VARIANT_FALSE), S_OK);
  const DeinterlaceSettings before = Settings();
  EXPECT_EQ(Import(common, Path("noseg.ini")), E_FAIL);
  EXPECT_TRUE(SameSettings(Settings(), before));
}

// ---- construction ---------------------------------------------------------------------------

TEST_F(CommonInterfaceTest, ANewFilterReadsLevelOneFromAnEmptyHiveAndTheCommittedValuesOtherwise) {
  ComPtr<CDeinterlaceFilter> fresh = NewFilter();
  // The expected start is the level-one defaults with two values laid over them. They are set
  // after the reset so that they hold whatever it put there.
  DeinterlaceSettings levelOne;
  levelOne.ResetToDefaultsEx(TMVDeinterlace_APILEVEL_1);
  levelOne.FrameRate = 30.0;
  levelOne.AutoDeinterlaceSensitivity = 1.0;
  EXPECT_TRUE(SameSettings(fresh->Settings().Snapshot(), levelOne));
  HKEY key = nullptr;
  // RegOpenKeyEx opens a key but never creates one, and SetUp removed the hive, so success means
  // the key was made since then.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Tevolar\\DShow\\Filters\\Deinterlace2", 0, KEY_READ, &key),
            ERROR_SUCCESS)
      << "the first filter leaves the key behind";
  RegCloseKey(key);

  filter = fresh;
  ComPtr<ITMVDeinterlace> control;
  ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(fresh.Get()), &control), S_OK);
  ASSERT_EQ(control->put_MergeFields(VARIANT_TRUE), S_OK);
  ASSERT_EQ(control->put_ROIRight(640), S_OK);
  ASSERT_EQ(control->AddSegment(0), S_OK);
  ASSERT_EQ(control->AddSegment(1), S_OK);
  ASSERT_EQ(Common()->CommitSettings(), S_OK);
  // Constructed after the commit, since the stored values are read during construction. Its
  // settings must match those of the filter that committed them.
  ComPtr<CDeinterlaceFilter> next = NewFilter();
  EXPECT_TRUE(SameSettings(next->Settings().Snapshot(), fresh->Settings().Snapshot()));
}

// Every place a filter's settings are kept: the image, the graph stream, an exported file
// and the committed registry values, each as bytes (the registry's as name, type and data).
std::vector<std::vector<BYTE>> SavedForms(CDeinterlaceFilter* f, ITMMCommon* common, const std::string& file) {
  std::vector<std::vector<BYTE>> forms;
  LONG size = 0;
  EXPECT_EQ(common->WriteToMemory(nullptr, &size), S_OK);
  // This reference points into `forms` and may dangle once another form is appended, so the image
  // is filled before that happens.
  std::vector<BYTE>& image = forms.emplace_back(static_cast<size_t>(size));
  EXPECT_EQ(common->WriteToMemory(image.data(), &size), S_OK);

  ComPtr<IStream> stream;
  EXPECT_EQ(CreateMemoryStream(stream.GetAddressOf()), S_OK);
  ComPtr<IPersistStream> persist;
  EXPECT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(f), &persist), S_OK);
  EXPECT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  EXPECT_EQ(ReadStreamContents(stream.Get(), &forms.emplace_back()), S_OK);

  EXPECT_EQ(Export(common, file), S_OK);
  std::ifstream in(file, std::ios::binary);
  forms.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

  // The commit comes before the key is read, so that the values listed are the current settings
  // and not those of an earlier call.
  EXPECT_EQ(common->CommitSettings(), S_OK);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Tevolar\\DShow\\Filters\\Deinterlace2", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  // The last form appended, so the reference stays valid through the loop.
  std::vector<BYTE>& values = forms.emplace_back();
  // Walks the values by index until the enumeration answers anything but success, which is
  // normally the end of the list.
  for (DWORD i = 0;; ++i) {
    char name[256];
    BYTE data[4096];
    DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
    if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
    // nameSize comes back without the terminating zero. The + 1 keeps it as a separator, so "Even"
    // takes five bytes and a name cannot run into the type byte after it.
    values.insert(values.end(), name, name + nameSize + 1);
    values.push_back(static_cast<BYTE>(type));
    values.insert(values.end(), data, data + dataSize);
  }
  RegCloseKey(key);
  // Two empty lists would compare equal, so a registry that gave no values must not count as a
  // match.
  EXPECT_FALSE(values.empty());
  return forms;
}

// The method is no setting: every form the settings are kept in is byte for byte the same
// with either method, and loading any of them leaves the method as it was.
TEST_F(CommonInterfaceTest, TheMethodChangesNoSavedFormAndNoLoadChangesTheMethod) {
  ITMMCommon* common = Common();
  ComPtr<ITMVDeinterlace> control;
  ComPtr<ITMVDeinterlaceMethod> method;
  ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &control), S_OK);
  ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &method), S_OK);
  // Gives the saved forms something other than a new filter's settings to carry, including a
  // segment.
  ASSERT_EQ(control->put_Even(VARIANT_TRUE), S_OK);
  ASSERT_EQ(control->AddSegment(0), S_OK);
  ASSERT_EQ(control->put_ROIRight(300), S_OK);

  // Taken before put_Method is called, so it holds the forms written under the method a new filter
  // starts with.
  const auto interpolating = SavedForms(filter.Get(), common, Path("interpolate.xml"));
  ASSERT_EQ(method->put_Method(TMVDeinterlace_METHOD_ADAPTIVE), S_OK);
  const auto adaptive = SavedForms(filter.Get(), common, Path("adaptive.xml"));
  const char* names[] = {"image", "graph stream", "exported file", "registry values"};
  // Stops the test if the counts differ, because the loop below uses one index for both lists.
  ASSERT_EQ(adaptive.size(), interpolating.size());
  for (size_t i = 0; i < adaptive.size(); ++i) EXPECT_EQ(adaptive[i], interpolating[i]) << names[i];

  const DeinterlaceSettings saved = Settings();
  // A copy, because `interpolating` is const and LoadFromMemory is handed a pointer to writable
  // bytes.
  std::vector<BYTE> image = interpolating[0];
  // The image, stream and file loaded here were saved under the first method while the filter now
  // uses the adaptive one, so a method hidden in any of them would show. The registry values are
  // from the second SavedForms call.
  const struct {
    const char* name;
    std::function<HRESULT()> load;
  } loads[] = {
      {"image", [&] { return common->LoadFromMemory(image.data()); }},
      {"graph stream",
       [&] {
         ComPtr<IStream> stream;
         EXPECT_EQ(CreateMemoryStreamFrom(interpolating[1].data(), interpolating[1].size(), stream.GetAddressOf()),
                   S_OK);
         ComPtr<IPersistStream> persist;
         EXPECT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &persist), S_OK);
         return persist->Load(stream.Get());
       }},
      {"exported file", [&] { return Import(common, Path("interpolate.xml")); }},
      {"registry values", [&] { return common->LoadSettings(); }},
  };
  for (const auto& l : loads) {
    SCOPED_TRACE(l.name);
    // Spoils one setting before each load. Without this, a load that did nothing would still leave
    // the settings equal to `saved`.
    ASSERT_EQ(control->put_Even(VARIANT_FALSE), S_OK);
    EXPECT_EQ(l.load(), S_OK);
    EXPECT_TRUE(SameSettings(Settings(), saved));
    LONG now = -1;
    ASSERT_EQ(method->get_Method(&now), S_OK);
    EXPECT_EQ(now, TMVDeinterlace_METHOD_ADAPTIVE);
  }
  // Resetting the settings is not a choice of method either.
  ASSERT_EQ(control->ResetToDefaultsEx(TMVDeinterlace_APILEVEL_2), S_OK);
  LONG now = -1;
  ASSERT_EQ(method->get_Method(&now), S_OK);
  EXPECT_EQ(now, TMVDeinterlace_METHOD_ADAPTIVE);
}

}  // namespace
}  // namespace filtertest
