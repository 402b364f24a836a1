// Connecting the deinterlace filter in real graphs: the input types it takes, the one
// output type it offers, the output types it accepts, the buffers it asks for, pin
// look-up, disconnection, and the rebuild of everything downstream.
#include <cstring>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "platform/com/Bstr.h"

namespace filtertest {
namespace {

// Checks the filter's format negotiation by comparing exact result codes and the media types that
// end up on each connection. The tests work on the graph fixture and reach the same decision by
// several routes: calls on the filter, calls on its pins, and connections made by the graph. Media
// types are built valid and then bent in one header field, so that a refusal points at that field.
// The order of connection matters throughout, because the output has nothing to offer until the
// input is connected, and the graph disconnects one pin at a time.
CMediaType Yuy2(int32_t width = 720, int32_t height = 480, int64_t avgTimePerFrame = 333667) {
  VideoTypeSpec spec;
  spec.width = width;
  spec.height = height;
  spec.avgTimePerFrame = avgTimePerFrame;
  return MakeVideoType(spec);
}

// Copies the header out, so changing the result leaves the media type alone. EXPECT_GE records a
// short block without stopping the test, so the copy has its own size check and a short block
// yields an all-zero header.
VIDEOINFOHEADER VideoInfoOf(const AM_MEDIA_TYPE& mt) {
  VIDEOINFOHEADER vih{};
  EXPECT_GE(mt.cbFormat, sizeof vih);
  if (mt.pbFormat && mt.cbFormat >= sizeof vih) std::memcpy(&vih, mt.pbFormat, sizeof vih);
  return vih;
}

// Overwrites the front of the existing format block and leaves its size and any bytes after the
// header as they were. There is no size check: the type must already hold a block of at least
// sizeof(VIDEOINFOHEADER).
void SetVideoInfo(CMediaType& mt, const VIDEOINFOHEADER& vih) { std::memcpy(mt.pbFormat, &vih, sizeof vih); }

using NegotiationTest = FilterGraphTest;

// Sends every table row through the filter, the input pin and a real connection, so the three
// cannot drift apart in what they accept.
TEST_F(NegotiationTest, InputTypesAreAcceptedOrRefusedWithExactCodes) {
  auto spec = [](GUID subtype, int32_t width, int32_t height, uint16_t bits) {
    VideoTypeSpec s;
    s.subtype = subtype;
    s.width = width;
    s.height = height;
    s.bitCount = bits;
    return s;
  };
  VideoTypeSpec grayRgb8 = spec(MEDIASUBTYPE_RGB8, 64, 32, 8);
  grayRgb8.palette = GrayRamp(256);
  // Differs from the accepted gray ramp in one entry only, whose channels are no longer equal.
  // That single entry is enough to have the whole type refused.
  VideoTypeSpec colourRgb8 = grayRgb8;
  colourRgb8.palette[10] = RGBQUAD{200, 0, 0, 0};
  VideoTypeSpec videoInfo2 = spec(MEDIASUBTYPE_YUY2, 64, 32, 16);
  videoInfo2.videoInfo2 = true;

  // VIDEOINFOHEADER takes 88 bytes, so 60 bytes end inside its bitmap header, after the height.
  // This is the one row that expects VFW_E_INVALID_MEDIA_TYPE: a block that cannot be read is told
  // apart from a readable type that is not wanted. The bytes are copied to a vector first so that
  // SetFormat does not read from the block it replaces.
  CMediaType shortBlock = Yuy2(64, 32);
  const std::vector<BYTE> head(shortBlock.Format(), shortBlock.Format() + 60);
  shortBlock.SetFormat(head.data(), 60);
  // Only the major type changes. The subtype and the format block still describe valid YUY2 video,
  // so the refusal has to come from the major type.
  CMediaType audio = Yuy2(64, 32);
  audio.SetType(GuidFromFourCC(MakeFourCC('a', 'u', 'd', 's')));
  // The subtype says RGB24 while the header names a compression, so looking at the subtype alone
  // would let this through.
  CMediaType rgb24Compressed = MakeVideoType(spec(MEDIASUBTYPE_RGB24, 64, 32, 24));
  BitmapHeaderOf(rgb24Compressed)->biCompression = MakeFourCC('M', 'J', 'P', 'G');

  const struct {
    const char* name;
    CMediaType type;
    HRESULT check;    // CheckInputType and the input pin's CheckMediaType
    HRESULT connect;  // ConnectDirect from the source
  } cases[] = {
      {"YUY2", MakeVideoType(spec(MEDIASUBTYPE_YUY2, 64, 32, 16)), S_OK, S_OK},
      {"UYVY", MakeVideoType(spec(MEDIASUBTYPE_UYVY, 64, 32, 16)), S_OK, S_OK},
      {"RGB24 bottom-up", MakeVideoType(spec(MEDIASUBTYPE_RGB24, 64, 32, 24)), S_OK, S_OK},
      {"RGB24 top-down", MakeVideoType(spec(MEDIASUBTYPE_RGB24, 64, -32, 24)), S_OK, S_OK},
      {"IYU2", MakeVideoType(spec(MEDIASUBTYPE_IYU2, 64, 32, 24)), S_OK, S_OK},
      {"RGB8 gray ramp", MakeVideoType(grayRgb8), S_OK, S_OK},
      {"RGB8 coloured palette", MakeVideoType(colourRgb8), VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED},
      {"RGB32", MakeVideoType(spec(MEDIASUBTYPE_RGB32, 64, 32, 32)), VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED},
      {"YUY2 odd width", MakeVideoType(spec(MEDIASUBTYPE_YUY2, 63, 32, 16)), VFW_E_TYPE_NOT_ACCEPTED,
       VFW_E_TYPE_NOT_ACCEPTED},
      {"YUY2 with 24 bits", MakeVideoType(spec(MEDIASUBTYPE_YUY2, 64, 32, 24)), VFW_E_TYPE_NOT_ACCEPTED,
       VFW_E_TYPE_NOT_ACCEPTED},
      {"RGB24 compressed", rgb24Compressed, VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED},
      {"VIDEOINFOHEADER2", MakeVideoType(videoInfo2), VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED},
      {"audio", audio, VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED},
      {"format block too short", shortBlock, VFW_E_INVALID_MEDIA_TYPE, VFW_E_INVALID_MEDIA_TYPE},
  };
  // Added by hand instead of through AddFilters, because each row brings a source of its own while
  // the same filter and input pin serve them all.
  filter = NewFilter();
  ASSERT_EQ(graph->AddFilter(filter.Get(), u"Deinterlace"), S_OK);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filter->CheckInputType(&c.type), c.check);
    EXPECT_EQ(FilterIn()->CheckMediaType(&c.type), c.check);
    // QueryAccept answers yes or no: both refusal codes in the table become S_FALSE here.
    EXPECT_EQ(FilterIn()->QueryAccept(&c.type), c.check == S_OK ? S_OK : S_FALSE);

    ComPtr<CTestSource> offering(new CTestSource(c.type));
    ASSERT_EQ(graph->AddFilter(offering.Get(), u"Source"), S_OK);
    EXPECT_EQ(graph->ConnectDirect(offering->OutputPin(), FilterIn(), &c.type), c.connect);
    EXPECT_EQ(FilterIn()->IsConnected() != FALSE, c.connect == S_OK);
    if (c.connect == S_OK) {
      CMediaType connected;
      ASSERT_EQ(FilterIn()->ConnectionMediaType(&connected), S_OK);
      EXPECT_TRUE(connected == c.type);
      // Each call releases one end of the connection, so both are needed. The input pin has to be
      // free before the next row can connect to it.
      EXPECT_EQ(graph->Disconnect(FilterIn()), S_OK);
      EXPECT_EQ(graph->Disconnect(offering->OutputPin()), S_OK);
    }
    ASSERT_EQ(graph->RemoveFilter(offering.Get()), S_OK);
  }
  EXPECT_EQ(filter->CheckInputType(nullptr), E_POINTER);
}

class OfferedTypeTest : public FilterGraphTest, public testing::WithParamInterface<int32_t> {};

// Runs once at single and once at double rate. The input carries values that would show up in the
// output if they were copied by mistake: non-empty rectangles and a sample size of 7. The bit rate
// of 12345 is the opposite check, a field that has to come through unchanged.
TEST_P(OfferedTypeTest, TheOutputOffersTheInputTypeWithZeroedRectanglesAndTheFrameTime) {
  const int32_t doubleRate = GetParam();
  CMediaType input = Yuy2(720, 480, 333667);
  VIDEOINFOHEADER vih = VideoInfoOf(input);
  vih.rcSource = RECT{8, 4, 712, 476};
  vih.rcTarget = RECT{0, 0, 704, 472};
  vih.dwBitRate = 12345;
  SetVideoInfo(input, vih);
  input.SetSampleSize(7);  // not what the output will say
  AddFilters(input);
  ChangeSettings([&](DeinterlaceSettings& s) { s.DoubleFrameRate = doubleRate; });

  // Nothing is offered, accepted or connected before the input is connected.
  CMediaType offered;
  EXPECT_EQ(FilterOut()->GetMediaType(0, &offered), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(FilterOut()->CheckMediaType(&input), E_INVALIDARG);
  EXPECT_EQ(FilterOut()->Connect(sink->InputPin(), &input), E_UNEXPECTED);
  EXPECT_FALSE(FilterOut()->IsConnected());

  ASSERT_EQ(ConnectInput(), S_OK);
  ASSERT_EQ(FilterOut()->GetMediaType(0, &offered), S_OK);
  const VIDEOINFOHEADER out = VideoInfoOf(offered);
  // The halving is integer division: 333667 / 2 gives 166833, with the remainder dropped.
  EXPECT_EQ(out.AvgTimePerFrame, doubleRate ? 166833 : 333667);
  const RECT zero{0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&out.rcSource, &zero, sizeof zero), 0);
  EXPECT_EQ(std::memcmp(&out.rcTarget, &zero, sizeof zero), 0);
  EXPECT_EQ(out.dwBitRate, 12345u);
  EXPECT_EQ(std::memcmp(&out.bmiHeader, &vih.bmiHeader, sizeof vih.bmiHeader), 0);
  // Taken from the image size in the bitmap header, not from the 7 set on the input type.
  EXPECT_EQ(offered.lSampleSize, vih.bmiHeader.biSizeImage);
  EXPECT_TRUE(offered.majortype == input.majortype && offered.subtype == input.subtype);
  EXPECT_EQ(offered.cbFormat, input.cbFormat);
  // The one type there is.
  CMediaType second;
  EXPECT_EQ(FilterOut()->GetMediaType(1, &second), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(filter->GetMediaType(1, &second), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(filter->GetMediaType(-1, &second), E_INVALIDARG);
  EXPECT_EQ(filter->GetMediaType(0, nullptr), E_POINTER);

  // The sink gets exactly that type, and one buffer of the image size.
  ASSERT_EQ(ConnectOutput(), S_OK);
  CMediaType connected;
  ASSERT_EQ(sink->InputPin()->ConnectionMediaType(&connected), S_OK);
  EXPECT_TRUE(connected == offered);
  ALLOCATOR_PROPERTIES props{};
  ASSERT_NE(sink->InputPin()->Allocator(), nullptr);
  ASSERT_EQ(sink->InputPin()->Allocator()->GetProperties(&props), S_OK);
  EXPECT_EQ(props.cBuffers, 1);
  // YUY2 uses two bytes per pixel, so one 720 x 480 image is 691200 bytes.
  EXPECT_EQ(props.cbBuffer, 720 * 2 * 480);
}

INSTANTIATE_TEST_SUITE_P(DoubleFrameRate, OfferedTypeTest, testing::Values(0, 1),
                         [](const auto& info) { return std::string(info.param ? "double_rate" : "single_rate"); });

// Asks the output pin, which compares with its connected input, and then CheckTransform, which is
// given the pair directly. Both have to give the same code for each row.
TEST_F(NegotiationTest, AProposedOutputNeedsTheSameBitmapHeaderOrANewSizeDownstreamTakes) {
  const CMediaType input = Yuy2(64, 32);
  Build(input);
  CMediaType offered;
  ASSERT_EQ(FilterOut()->GetMediaType(0, &offered), S_OK);

  // The pixel density has no effect on the frame's layout, yet the type is refused: with equal
  // sizes the bitmap headers have to match in more than their dimensions.
  CMediaType otherHeader = offered;  // same size, another header
  BitmapHeaderOf(otherHeader)->biXPelsPerMeter = 2835;
  CMediaType otherBits = offered;
  BitmapHeaderOf(otherBits)->biBitCount = 24;
  CMediaType videoInfo2 = MakeVideoType([] {
    VideoTypeSpec s;
    s.width = 64;
    s.height = 32;
    s.videoInfo2 = true;
    return s;
  }());
  // Eight bytes short of the 88-byte header. Only the last two colour fields of the bitmap header
  // are cut off, and the width and height are still readable.
  CMediaType shortOutput = offered;
  shortOutput.SetFormat(offered.Format(), 80);

  const struct {
    const char* name;
    const CMediaType* type;
    HRESULT expected;
  } cases[] = {
      {"the offered type", &offered, S_OK},
      {"another header of the same size", &otherHeader, E_INVALIDARG},
      {"another bit depth of the same size", &otherBits, E_INVALIDARG},
      {"VIDEOINFOHEADER2 output", &videoInfo2, E_INVALIDARG},
      {"output block too short", &shortOutput, E_INVALIDARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FilterOut()->CheckMediaType(c.type), c.expected);
    EXPECT_EQ(filter->CheckTransform(&input, c.type), c.expected);
  }

  // An input of a new size is a format change the downstream pin decides on.
  const CMediaType larger = Yuy2(128, 32);
  // The widths differ, 128 against 64, and the pair still passes, so the header comparison that
  // refused the rows above does not settle this case.
  EXPECT_EQ(filter->CheckTransform(&larger, &offered), S_OK);
  EXPECT_EQ(FilterIn()->CheckMediaType(&larger), S_OK);
  // The sink now takes UYVY only. The very pair that passed a moment ago is refused, and so is the
  // larger type on the input pin.
  sink->SetAcceptedTypes({MakeVideoType(MEDIASUBTYPE_UYVY, 64, 32, 16)});
  EXPECT_EQ(filter->CheckTransform(&larger, &offered), E_INVALIDARG);
  EXPECT_EQ(FilterIn()->CheckMediaType(&larger), E_INVALIDARG);
  // With the output unconnected nobody needs to agree.
  EXPECT_EQ(graph->Disconnect(FilterOut()), S_OK);
  EXPECT_EQ(graph->Disconnect(sink->InputPin()), S_OK);
  // The sink's restriction is still in place, but it no longer counts once the output has no peer.
  EXPECT_EQ(filter->CheckTransform(&larger, &offered), S_OK);
}

// CheckTransform has a side effect: it writes the input's frame rate into the settings before it
// decides on the pair. Every call here is refused because of the VIDEOINFOHEADER2 output, and the
// rate is updated all the same.
TEST_F(NegotiationTest, FrameRateFollowsTheInputEvenWhenThePairIsRefused) {
  AddFilters(Yuy2(64, 32, 333667));
  ChangeSettings([](DeinterlaceSettings& s) { s.FrameRate = 12.5; });
  CMediaType videoInfo2Output = MakeVideoType([] {
    VideoTypeSpec s;
    s.width = 64;
    s.height = 32;
    s.videoInfo2 = true;
    return s;
  }());
  // The rows depend on their order. Starting from 12.5, a frame time of 400000 gives 10000000 /
  // 400000 = 25. The rows with 0 and -5 have no usable time and must leave that 25 in place, and
  // the last row shows that a valid time still replaces it.
  const struct {
    int64_t avgTimePerFrame;
    double frameRate;  // after CheckTransform
  } cases[] = {{400000, 25.0}, {0, 25.0}, {-5, 25.0}, {333667, 10000000.0 / 333667}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.avgTimePerFrame);
    const CMediaType input = Yuy2(64, 32, c.avgTimePerFrame);
    EXPECT_EQ(filter->CheckTransform(&input, &videoInfo2Output), E_INVALIDARG);
    EXPECT_DOUBLE_EQ(Settings().FrameRate, c.frameRate);
  }
  // An input without a frame time connects at 30 frames per second.
  source.Reset();
  source = ComPtr<CTestSource>(new CTestSource(Yuy2(64, 32, 0)));
  ASSERT_EQ(graph->AddFilter(source.Get(), u"Timeless"), S_OK);
  ASSERT_EQ(ConnectInput(), S_OK);
  // The last row left about 29.97, so an exact 30 shows that connecting sets a default, where
  // CheckTransform alone keeps the earlier rate.
  EXPECT_DOUBLE_EQ(Settings().FrameRate, 30.0);
}

TEST_F(NegotiationTest, BuffersAreDecidedOnlyWithAConnectedInput) {
  AddFilters(Yuy2(64, 32));
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(CreateMemoryAllocator(allocator.GetAddressOf()), S_OK);
  // In order: buffer count, size, alignment and prefix. The count of 3 and the size of 10 are
  // there to be overruled, the alignment of 16 and the prefix of 8 to be kept.
  ALLOCATOR_PROPERTIES props{3, 10, 16, 8};
  EXPECT_EQ(filter->DecideBufferSize(allocator.Get(), &props), E_UNEXPECTED);
  // The input is still unconnected here, so this also fixes the order of the checks: the null
  // allocator is reported before the missing connection.
  EXPECT_EQ(filter->DecideBufferSize(nullptr, &props), E_POINTER);
  ASSERT_EQ(ConnectInput(), S_OK);
  // One buffer of the image, with the alignment and prefix the caller asked for.
  ASSERT_EQ(filter->DecideBufferSize(allocator.Get(), &props), S_OK);
  ALLOCATOR_PROPERTIES actual{};
  ASSERT_EQ(allocator->GetProperties(&actual), S_OK);
  EXPECT_EQ(actual.cBuffers, 1);
  EXPECT_GE(actual.cbBuffer, 64 * 2 * 32);
  EXPECT_LT(actual.cbBuffer, 64 * 2 * 32 + 16);  // only the rounding to the alignment
  EXPECT_EQ(actual.cbAlign, 16);
  EXPECT_EQ(actual.cbPrefix, 8);
  // With an alignment of 1 and no prefix there is nothing to round, so the size must be exactly 64
  // * 2 * 32 = 4096 bytes.
  ALLOCATOR_PROPERTIES plain{5, 1, 1, 0};
  ASSERT_EQ(filter->DecideBufferSize(allocator.Get(), &plain), S_OK);
  ASSERT_EQ(allocator->GetProperties(&actual), S_OK);
  EXPECT_EQ(actual.cBuffers, 1);
  EXPECT_EQ(actual.cbBuffer, 64 * 2 * 32);
}

// Each pin answers to two names, a short one and an "XForm" one. The match is exact, including
// case, so "in" finds nothing.
TEST_F(NegotiationTest, PinsAreFoundByTheirNames) {
  filter = NewFilter();
  IPin* input = filter->GetPin(0);
  IPin* output = filter->GetPin(1);
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(filter->GetPin(0), input) << "pins are made once";
  EXPECT_EQ(filter->GetPin(2), nullptr);
  EXPECT_EQ(filter->GetPin(-1), nullptr);
  EXPECT_EQ(filter->GetPinCount(), 2);
  const struct {
    const char16_t* name;
    IPin* pin;
    HRESULT expected;
  } cases[] = {
      {u"In", input, S_OK},
      {u"XForm In", input, S_OK},
      {u"Out", output, S_OK},
      {u"XForm Out", output, S_OK},
      {u"Output", nullptr, VFW_E_NOT_FOUND},
      {u"in", nullptr, VFW_E_NOT_FOUND},
      {u"", nullptr, VFW_E_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // Starts as a non-null junk value, so a failed look-up passes only if FindPin itself writes
    // null.
    IPin* found = reinterpret_cast<IPin*>(0x1);
    EXPECT_EQ(filter->FindPin(c.name, &found), c.expected);
    EXPECT_EQ(found, c.pin);
    // A successful FindPin hands over a counted reference, which the caller has to release.
    if (found) found->Release();
  }
  EXPECT_EQ(filter->FindPin(u"In", nullptr), E_POINTER);
}

// A single Disconnect on the input pin has to clear the filter's output and the sink's pin as
// well. The frame size limit follows the input: 64 while connected, the default again afterwards.
TEST_F(NegotiationTest, DisconnectingTheInputDisconnectsTheOutputAndItsPeer) {
  Build(Yuy2(64, 32));
  EXPECT_EQ(filter->FrameSizeLimit().Width, 64);
  ASSERT_TRUE(FilterOut()->IsConnected());
  EXPECT_EQ(graph->Disconnect(FilterIn()), S_OK);
  EXPECT_FALSE(FilterOut()->IsConnected());
  EXPECT_FALSE(sink->InputPin()->IsConnected());
  EXPECT_EQ(filter->FrameSizeLimit().Width, FrameLayout::kDefaultSizeLimit);
  EXPECT_EQ(filter->FrameSizeLimit().Height, FrameLayout::kDefaultSizeLimit);
  // The upstream end is the graph's to disconnect; afterwards everything connects again.
  EXPECT_EQ(graph->Disconnect(source->OutputPin()), S_OK);
  EXPECT_EQ(ConnectInput(), S_OK);
  EXPECT_EQ(ConnectOutput(), S_OK);
}

// Uses two deinterlace filters in a row, so the rebuild has to travel past the direct neighbour:
// the second filter must derive a new output type from its new input and reconnect the sink with
// it.
TEST_F(NegotiationTest, ReconnectingDownstreamRebuildsTheChainWithTheNewTypeAndKeepsRunning) {
  const CMediaType input = Yuy2(32, 8);
  // source -> filter -> second filter -> sink
  ComPtr<CDeinterlaceFilter> second = NewFilter();
  AddFilters(input);
  ASSERT_EQ(graph->AddFilter(second.Get(), u"Second"), S_OK);
  ASSERT_EQ(ConnectInput(), S_OK);
  ASSERT_EQ(graph->ConnectDirect(FilterOut(), second->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(second->GetPin(1), sink->InputPin(), nullptr), S_OK);
  source->SetFrames(CombedFrames(input, 4));
  RunToStreamEnd();
  ASSERT_EQ(sink->SampleCount(), 4u);

  // Changes the setting of the first filter only. The live connection keeps its old type until the
  // reconnect below, as the check on the input type and the two frame times show.
  ChangeSettings([](DeinterlaceSettings& s) { s.DoubleFrameRate = 1; });
  CMediaType doubled;
  ASSERT_EQ(filter->OutputTypeFor(true, &doubled), S_OK);
  EXPECT_EQ(VideoInfoOf(doubled).AvgTimePerFrame, 333667 / 2);
  CMediaType inputType;
  ASSERT_EQ(filter->ConnectionMediaType(DeinterlacePin::Input, &inputType), S_OK);
  EXPECT_EQ(VideoInfoOf(inputType).AvgTimePerFrame, 333667) << "the connection's own type is left alone";
  // Has to come before the reconnect. The graph runs again once that is done, and clearing later
  // could throw away samples of the new run and upset the count of 8.
  sink->ClearRecords();
  ASSERT_EQ(filter->ReconnectDownstreamForDoubleRate(1), S_OK);

  OAFilterState state = -1;
  // Waits, up to the guard time, for a state change still in progress, so that the check does not
  // read a transition.
  control->GetState(kGuardMs, &state);
  EXPECT_EQ(state, State_Running);
  FILTER_STATE seen = State_Stopped;
  EXPECT_EQ(filter->GraphState(&seen), S_OK);
  EXPECT_EQ(seen, State_Running);
  CMediaType first, last;
  ASSERT_EQ(second->ConnectionMediaType(DeinterlacePin::Input, &first), S_OK);
  EXPECT_TRUE(first == doubled);
  ASSERT_EQ(sink->InputPin()->ConnectionMediaType(&last), S_OK);
  EXPECT_EQ(VideoInfoOf(last).AvgTimePerFrame, 333667 / 2) << "the second link was rebuilt from the new type";
  // The rebuilt graph streams again: two field frames per frame now.
  ASSERT_TRUE(sink->WaitForEndOfStream(kGuardMs));
  // Four frames become eight in the first filter. The second filter has settings of its own, still
  // at single rate, and passes each of them on once.
  EXPECT_EQ(sink->SampleCount(), 8u);

  EXPECT_EQ(ReconnectDownstream(nullptr, FilterOut(), &doubled), E_POINTER);
  EXPECT_EQ(ReconnectDownstream(graph.Get(), nullptr, &doubled), E_POINTER);
}

// Calls the free function with a ready-made type. DoubleFrameRate is not touched, so the halved
// frame time on the connection comes from the type passed in.
TEST_F(NegotiationTest, ReconnectingAStoppedGraphLeavesItStopped) {
  const CMediaType input = Yuy2(32, 8);
  Build(input);
  CMediaType doubled;
  ASSERT_EQ(filter->OutputTypeFor(true, &doubled), S_OK);
  ASSERT_EQ(ReconnectDownstream(graph.Get(), FilterOut(), &doubled), S_OK);
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  CMediaType connected;
  ASSERT_EQ(filter->ConnectionMediaType(DeinterlacePin::Output, &connected), S_OK);
  EXPECT_TRUE(connected == doubled);
  // Starts as running so that the stopped answer has to be written by the call.
  FILTER_STATE graphState = State_Running;
  EXPECT_EQ(filter->GraphState(&graphState), S_OK);
  EXPECT_EQ(graphState, State_Stopped);
}

TEST_F(NegotiationTest, TheFilterAnswersItsInterfacesAndItsName) {
  HRESULT hr = S_OK;
  CUnknown* object = CDeinterlaceFilter::CreateInstance(nullptr, &hr);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(hr, S_OK);
  ComPtr<IBaseFilter> base;
  // From here on base holds the object through a counted reference, and the raw pointer is not
  // used again.
  ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(base.GetAddressOf())), S_OK);
  for (const IID& iid : {IID_IUnknown, IID_IMediaFilter, IID_IPersist, IID_IAMovieSetup, IID_ITMAVBase, IID_ITMMCommon1,
                         IID_ITMMCommon}) {
    ComPtr<IUnknown> answer;
    EXPECT_EQ(base->QueryInterface(iid, reinterpret_cast<void**>(answer.GetAddressOf())), S_OK);
  }
  // IDispatch stays the control interface's; the common interface has a dispatcher of its own.
  ComPtr<IDispatch> dispatch;
  ComPtr<ITMVDeinterlace> deinterlace;
  ComPtr<ITMMCommon> common;
  ASSERT_EQ(base.As(&dispatch), S_OK);
  ASSERT_EQ(base.As(&deinterlace), S_OK);
  ASSERT_EQ(base.As(&common), S_OK);
  // Both interfaces derive from IDispatch, so the object has two IDispatch parts. Comparing the
  // pointers shows which of them a query for IDispatch returns.
  EXPECT_EQ(dispatch.Get(), static_cast<IDispatch*>(deinterlace.Get()));
  EXPECT_NE(static_cast<IDispatch*>(common.Get()), dispatch.Get());
  // Asking the filter for these must fail and also null the result, hence the junk start value.
  // IPin and IMemInputPin are interfaces of a pin, not of the filter that owns it.
  for (const IID& iid : {IID_IMediaSeeking, IID_IPin, IID_IMemInputPin}) {
    void* answer = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(base->QueryInterface(iid, &answer), E_NOINTERFACE);
    EXPECT_EQ(answer, nullptr);
  }
  EXPECT_EQ(base->QueryInterface(IID_ITMAVBase, nullptr), E_POINTER);

  ComPtr<ITMAVBase> named;
  ASSERT_EQ(base.As(&named), S_OK);
  BSTR name = nullptr;
  ASSERT_EQ(named->GetDisplayName(&name), S_OK);
  // The length comes from the BSTR itself, and the caller frees the string.
  EXPECT_EQ(std::u16string(name, SysStringLen(name)), u"TEVO Video Deinterlace Filter (2.0)");
  SysFreeString(name);
  EXPECT_EQ(named->GetDisplayName(nullptr), E_POINTER);

  CLSID clsid{};
  EXPECT_EQ(base->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(clsid == CLSID_TMVDeinterlace);

  // Constructed with the level-2 defaults, then loaded from a registry that holds nothing:
  // the level-1 values, and the size limits of an unconnected input.
  auto* filterObject = static_cast<CDeinterlaceFilter*>(base.Get());
  const DeinterlaceSettings s = filterObject->Settings().Snapshot();
  EXPECT_EQ(s.MergeFields, 0);
  EXPECT_EQ(s.AutoDeinterlace, VARIANT_FALSE);
  EXPECT_DOUBLE_EQ(s.FrameRate, 30.0);
  EXPECT_DOUBLE_EQ(s.AutoDeinterlaceSensitivity, 1.0);
  EXPECT_EQ(s.SegmentCount(), 0u);
  EXPECT_EQ(filterObject->FrameSizeLimit().Width, 1600);
  EXPECT_EQ(filterObject->FrameSizeLimit().Height, 1600);
  // Pins are made on demand, and nothing above has asked for one. A GetPin or FindPin call added
  // earlier in this test would break this check.
  EXPECT_FALSE(filterObject->PinsExist());
  FILTER_STATE state = State_Running;
  EXPECT_EQ(filterObject->GraphState(&state), S_OK) << "in no graph";
  EXPECT_EQ(state, State_Stopped);
  // Outside a graph there is nothing to rebuild, and that is reported as S_FALSE, which still
  // counts as success, rather than as an error.
  EXPECT_EQ(filterObject->ReconnectDownstreamForDoubleRate(1), S_FALSE) << "no graph builder";
}

}  // namespace
}  // namespace filtertest
