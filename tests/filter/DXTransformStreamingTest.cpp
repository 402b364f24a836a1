// The filter driven as an effect object while it also streams in a graph: an Execute leaves
// nothing of the stream changed, and Execute calls on a host thread while frames stream and
// settings change each see one whole settings state.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "EffectReference.h"
#include "FilterTestSupport.h"
#include "control/ITMVDeinterlace.h"
#include "platform/dxt/MemorySurface.h"

namespace filtertest {
namespace {

constexpr LONG kSurfaceWidth = 64, kSurfaceHeight = 48;

CMediaType StreamType() { return MakeVideoType(MEDIASUBTYPE_YUY2, 720, 576, 16); }

ComPtr<CDXMemorySurface> NewSurface(LONG w, LONG h) {
  ComPtr<CDXMemorySurface> s;
  EXPECT_EQ(CDXMemorySurface::Create(w, h, &s), S_OK);
  return s;
}

// A combed picture with alpha at its maximum, so every sample is premultiplied.
void FillCombed(CDXMemorySurface* s) {
  BYTE* p = s->Bytes();
  for (LONG y = 0; y < s->Height(); ++y) {
    for (LONG x = 0; x < s->Width(); ++x, p += 4) {
      const BYTE v = static_cast<BYTE>(((x * 5 + y * 3) & 0x7F) + ((y & 1) ? 0x80 : 0));
      p[0] = v, p[1] = static_cast<BYTE>(v ^ 0x35), p[2] = static_cast<BYTE>(255 - v), p[3] = 0xFF;
    }
  }
}

void DeinterlaceEveryFrame(DeinterlaceSettings& s) {
  s.AutoDeinterlace = VARIANT_FALSE;
  s.SegmentsTimeFormat = SEGMENT_TIME_FORMAT_FRAME;
  CSettingsOwner::EditSegments(s, [](std::vector<SegmentEntry>& list) {
    list.clear();
    SegmentEntry e = SegmentEntry::Create(FramePattern{}, 0);
    e.OperationMode = MODE_DEINTERLACE_ALL;
    list.push_back(e);
    return S_OK;
  });
}

// Two states that differ in every field the region step reads, on the stream and on the surface.
void StateA(DeinterlaceSettings& s) {
  DeinterlaceEveryFrame(s);
  s.Even = 0;
  s.MergeFields = 0;
  s.EnableROI = VARIANT_TRUE;
  s.ROILeft = 0, s.ROIRight = 64, s.ROITop = 0, s.ROIBottom = 24;
}
void StateB(DeinterlaceSettings& s) {
  DeinterlaceEveryFrame(s);
  s.Even = 1;
  s.MergeFields = 1;
  s.EnableROI = VARIANT_TRUE;
  s.ROILeft = 8, s.ROIRight = 56, s.ROITop = 6, s.ROIBottom = 48;
}

// What a stream and the filter around it look like from outside.
struct Observed {
  FrameLayout sizeLimit;
  LONG inWidth = 0, inHeight = 0;
  LONG roiRight = 0, roiBottom = 0;  // after asking for far more than the frame
  std::vector<std::vector<BYTE>> frames;
};

class DXTransformStreamingTest : public FilterGraphTest {
 protected:
  // Ten frames in one run (an Execute between the fifth and the sixth when asked), five more
  // in a second run after a stop.
  Observed Stream(bool execute) {
    Observed o;
    const CMediaType type = StreamType();
    const std::vector<TestFrame> frames = CombedFrames(type, 15);
    Build(type);
    ChangeSettings([](DeinterlaceSettings& s) {
      StateB(s);
      s.ROIRight = 600, s.ROIBottom = 500;
    });
    ComPtr<IDXTransform> transform;
    EXPECT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &transform), S_OK);
    ComPtr<CDXMemorySurface> in = NewSurface(kSurfaceWidth, kSurfaceHeight);
    ComPtr<CDXMemorySurface> out = NewSurface(kSurfaceWidth, kSurfaceHeight);
    FillCombed(in.Get());

    auto feed = [&](size_t first, size_t end) {
      for (size_t i = first; i < end; ++i) {
        std::vector<BYTE> bytes = frames[i].bytes;
        ComPtr<CMediaSample> sample = MakeSample(bytes);
        REFERENCE_TIME start = frames[i].start, stop = frames[i].stop;
        sample->SetTime(&start, &stop);
        EXPECT_EQ(Feed(sample.Get()), S_OK) << "frame " << i;
      }
    };
    RunHeld();
    feed(0, 5);
    if (execute) {
      IUnknown* const ins[1] = {in.Get()};
      IUnknown* const outs[1] = {out.Get()};
      EXPECT_EQ(transform->Setup(ins, 1, outs, 1, 0), S_OK);
      EXPECT_EQ(transform->Execute(nullptr, nullptr, nullptr), S_OK);
      EXPECT_TRUE(std::vector<BYTE>(out->Bytes(), out->Bytes() + out->ByteCount()) ==
                  EngineResult(std::vector<BYTE>(in->Bytes(), in->Bytes() + in->ByteCount()), kSurfaceWidth,
                               kSurfaceHeight, Settings()));
    }
    feed(5, 10);
    EXPECT_TRUE(SUCCEEDED(control->Stop()));
    RunHeld();
    feed(10, 15);
    EXPECT_TRUE(SUCCEEDED(control->Stop()));

    o.sizeLimit = filter->FrameSizeLimit();
    ComPtr<ITMVDeinterlace> settings;
    EXPECT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &settings), S_OK);
    EXPECT_EQ(settings->get_InWidth(&o.inWidth), S_OK);
    EXPECT_EQ(settings->get_InHeight(&o.inHeight), S_OK);
    EXPECT_EQ(settings->put_ROIRight(100000), S_OK);
    EXPECT_EQ(settings->put_ROIBottom(100000), S_OK);
    EXPECT_EQ(settings->get_ROIRight(&o.roiRight), S_OK);
    EXPECT_EQ(settings->get_ROIBottom(&o.roiBottom), S_OK);
    for (const TestSinkSample& s : sink->Samples()) o.frames.push_back(s.bytes);
    return o;
  }

  // A fresh graph, as each test starts with.
  void Rebuild() {
    TearDown();
    SetUp();
  }
};

TEST_F(DXTransformStreamingTest, AnExecuteBetweenFramesChangesNothingOfTheStream) {
  const Observed plain = Stream(false);
  Rebuild();
  const Observed withExecute = Stream(true);

  EXPECT_EQ(plain.sizeLimit.Width, 720);
  EXPECT_EQ(plain.sizeLimit.Height, 576);
  EXPECT_EQ(plain.roiRight, 720);
  const FrameLayout& a = plain.sizeLimit;
  const FrameLayout& b = withExecute.sizeLimit;
  EXPECT_EQ(b.Width, a.Width);
  EXPECT_EQ(b.Height, a.Height);
  EXPECT_EQ(b.BitCount, a.BitCount);
  EXPECT_EQ(b.Stride, a.Stride);
  EXPECT_EQ(b.ImageSize, a.ImageSize);
  EXPECT_EQ(b.TopDown, a.TopDown);
  EXPECT_EQ(withExecute.inWidth, plain.inWidth);
  EXPECT_EQ(withExecute.inHeight, plain.inHeight);
  EXPECT_EQ(withExecute.roiRight, plain.roiRight);
  EXPECT_EQ(withExecute.roiBottom, plain.roiBottom);
  ASSERT_EQ(plain.frames.size(), 15u);
  ASSERT_EQ(withExecute.frames.size(), plain.frames.size());
  for (size_t i = 0; i < plain.frames.size(); ++i) {
    EXPECT_TRUE(withExecute.frames[i] == plain.frames[i]) << "frame " << i;
  }
}

// A host thread calling Execute in a loop, the graph streaming, and a third thread switching
// between two whole settings states: every surface output and every frame is the engine's
// result for one of them. Run under ThreadSanitizer as well.
TEST_F(DXTransformStreamingTest, ExecuteWhileTheGraphStreamsAndSettingsChangeSeesWholeStates) {
  const CMediaType type = StreamType();
  const std::vector<TestFrame> frames = CombedFrames(type, 40);
  Build(type);
  source->SetFrames(frames);
  ChangeSettings(StateA);
  const DeinterlaceSettings a = Settings();
  ChangeSettings(StateB);
  const DeinterlaceSettings b = Settings();

  ComPtr<IDXTransform> transform;
  ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &transform), S_OK);
  ComPtr<CDXMemorySurface> in = NewSurface(kSurfaceWidth, kSurfaceHeight);
  ComPtr<CDXMemorySurface> out = NewSurface(kSurfaceWidth, kSurfaceHeight);
  FillCombed(in.Get());
  const std::vector<BYTE> input(in->Bytes(), in->Bytes() + in->ByteCount());
  const std::vector<BYTE> surfaceA = EngineResult(input, kSurfaceWidth, kSurfaceHeight, a);
  const std::vector<BYTE> surfaceB = EngineResult(input, kSurfaceWidth, kSurfaceHeight, b);
  ASSERT_NE(surfaceA, surfaceB);
  IUnknown* const ins[1] = {in.Get()};
  IUnknown* const outs[1] = {out.Get()};
  ASSERT_EQ(transform->Setup(ins, 1, outs, 1, 0), S_OK);

  std::atomic<bool> done{false};
  std::atomic<int> running{0}, executes{0}, wrong{0}, failed{0};
  std::thread host([&] {
    ++running;
    do {
      if (transform->Execute(nullptr, nullptr, nullptr) != S_OK) ++failed;
      // This thread alone writes the output, so its bytes are stable here.
      const std::vector<BYTE> got(out->Bytes(), out->Bytes() + out->ByteCount());
      if (got != surfaceA && got != surfaceB) ++wrong;
      ++executes;
    } while (!done.load());
  });
  std::thread writer([&] {
    ++running;
    do {
      ChangeSettings(StateA);
      ChangeSettings(StateB);
      std::this_thread::yield();
    } while (!done.load());
  });
  // The graph starts once both threads are at work, so that the three overlap.
  while (running.load() < 2) std::this_thread::yield();
  RunToStreamEnd();
  done = true;
  host.join();
  writer.join();
  EXPECT_EQ(failed.load(), 0) << "of " << executes.load();
  EXPECT_EQ(wrong.load(), 0);

  EngineModel modelA(type, true, 333667);
  EngineModel modelB(type, true, 333667);
  const std::vector<TestSinkSample> got = sink->Samples();
  ASSERT_EQ(got.size(), frames.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const int32_t number = PlainFrameNumber(frames[i].start);
    const std::vector<BYTE> wantA = modelA.Frame(frames[i].bytes, a, number);
    const std::vector<BYTE> wantB = modelB.Frame(frames[i].bytes, b, number);
    ASSERT_NE(wantA, wantB) << "frame " << i;
    EXPECT_TRUE(got[i].bytes == wantA || got[i].bytes == wantB) << "frame " << i << " matches neither state";
  }
  EXPECT_EQ(filter->FrameSizeLimit().Width, 720);
  EXPECT_EQ(filter->FrameSizeLimit().Height, 576);
}

}  // namespace
}  // namespace filtertest
