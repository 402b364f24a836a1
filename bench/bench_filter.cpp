// The deinterlace filter in a running graph: a source handing out prepared 1080p YUY2
// frames, the filter, and a sink that drops what it gets. Measured against a memcpy of
// one frame, so the ratio shows what the framework's per-sample work costs next to the
// frame itself.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "BenchFrames.h"
#include "RatioCases.h"
#include "filter/DeinterlaceFilter.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BasePin.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/MediaSample.h"

namespace {

// Builds one filter graph and registers one ratio case that pushes a sample through it on each
// run. CBenchSource and CNullSink are the two ends and the deinterlace filter is connected between
// them; one media type, made from the frame layout, is what the source offers. A shared
// FilterGraphCase owns the frame, the sample, the graph and the filters, and the registered lambda
// keeps it alive. The filters must be added, then connected, then run before the first Deliver,
// and a failed step aborts the program.
constexpr GUID CLSID_BenchSource = {0x2F6A9D31, 0x7C4B, 0x4E85, {0xA1, 0x0E, 0x53, 0x9B, 0x2D, 0x64, 0xC7, 0x01}};
constexpr GUID CLSID_NullSink = {0x2F6A9D31, 0x7C4B, 0x4E85, {0xA1, 0x0E, 0x53, 0x9B, 0x2D, 0x64, 0xC7, 0x02}};

CMediaType Yuy2Type(const FrameLayout& layout) {
  CMediaType mt(MEDIATYPE_Video);
  mt.SetSubtype(MEDIASUBTYPE_YUY2);
  mt.SetFormatType(FORMAT_VideoInfo);
  VIDEOINFOHEADER vih{};
  // In 100 ns units: 10,000,000 / 333,667 is about 29.97 frames a second.
  vih.AvgTimePerFrame = 333667;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = layout.Width;
  vih.bmiHeader.biHeight = layout.Height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = layout.BitCount;
  // The first field of a FOURCC subtype GUID is the FOURCC itself, which is what biCompression
  // holds.
  vih.bmiHeader.biCompression = MEDIASUBTYPE_YUY2.Data1;
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(layout.ImageSize);
  if (!mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih)) std::abort();
  mt.SetSampleSize(vih.bmiHeader.biSizeImage);
  return mt;
}

// An output pin offering one type; the benchmark delivers prepared samples through it.
class CBenchSourcePin final : public CBaseOutputPin {
 public:
  CBenchSourcePin(CBaseFilter* filter, CCritSec* lock, const CMediaType& type)
      : CBaseOutputPin("bench source pin", filter, lock, &m_hr, u"Out"), m_type(type) {}
  // Compares with the whole offered type, so a connection can't settle on another size or subtype.
  HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
  // Position 0 is the only type; any later position ends the enumeration, and a negative one is an
  // error.
  HRESULT GetMediaType(int position, CMediaType* pmt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_type;
    return S_OK;
  }
  // The frames come prepared, so the upstream allocator only needs to exist.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES want = *request, actual{};
    want.cBuffers = 1;
    want.cbBuffer = 1;
    // An alignment of 0 becomes 1, while a request for 16 stays 16.
    if (want.cbAlign <= 0) want.cbAlign = 1;
    return allocator->SetProperties(&want, &actual);
  }

 private:
  HRESULT m_hr = S_OK;
  CMediaType m_type;
};

class CBenchSource final : public CBaseFilter {
 public:
  explicit CBenchSource(const CMediaType& type)
      : CBaseFilter("bench source", nullptr, &m_lock, CLSID_BenchSource), m_pin(this, &m_lock, type) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  CBenchSourcePin* Pin() { return &m_pin; }

 private:
  // Declared before the pin, which is given its address: it is constructed first and destroyed
  // last.
  CCritSec m_lock;
  CBenchSourcePin m_pin;
};

class CNullSinkPin final : public CBaseInputPin {
 public:
  CNullSinkPin(CBaseFilter* filter, CCritSec* lock) : CBaseInputPin("null sink pin", filter, lock, &m_hr, u"In") {}
  // Checks the major type alone, so the sink takes whatever video subtype the filter proposes.
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt->majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Receive(IMediaSample* sample) override { return CBaseInputPin::Receive(sample); }

 private:
  HRESULT m_hr = S_OK;
};

class CNullSink final : public CBaseFilter {
 public:
  CNullSink() : CBaseFilter("null sink", nullptr, &m_lock, CLSID_NullSink), m_pin(this, &m_lock) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  CNullSinkPin* Pin() { return &m_pin; }

 private:
  CCritSec m_lock;
  CNullSinkPin m_pin;
};

struct FilterGraphCase {
  FrameLayout layout;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> destination;
  std::vector<ComPtr<CMediaSample>> samples;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<CBenchSource> source;
  ComPtr<CDeinterlaceFilter> filter;
  ComPtr<CNullSink> sink;
  size_t next = 0;

  // Stops the graph before the samples go. The frames are declared ahead of the samples, so the
  // bytes outlast them in any case.
  ~FilterGraphCase() {
    if (control) control->Stop();
    samples.clear();
  }
};

void Require(bool ok) {
  if (!ok) std::abort();
}

void AddFilterGraphCase() {
  auto c = std::make_shared<FilterGraphCase>();
  c->layout = BenchLayout(1920, 1080, 16);
  c->layout.TopDown = true;
  // The same frame the memcpy copies, handed out again and again.
  c->frames.push_back(BenchFrame(c->layout, true));
  c->destination.resize(c->frames[0].size());
  HRESULT made = S_OK;
  // The sample points at the vector's own bytes and has no allocator, so frames[0] must not be
  // resized or freed while the sample lives.
  ComPtr<CMediaSample> sample(new CMediaSample("prepared frame", nullptr, &made, c->frames[0].data(),
                                               static_cast<LONG>(c->frames[0].size())));
  // One frame long, matching AvgTimePerFrame; every delivery repeats these same times.
  REFERENCE_TIME start = 0, stop = 333667;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  c->samples.push_back(sample);

  const CMediaType type = Yuy2Type(c->layout);
  Require(CreateFilterGraph(c->graph.GetAddressOf()) == S_OK);
  Require(c->graph.As(&c->control) == S_OK);
  c->source = ComPtr<CBenchSource>(new CBenchSource(type));
  HRESULT hr = S_OK;
  c->filter =
      ComPtr<CDeinterlaceFilter>(static_cast<CDeinterlaceFilter*>(CDeinterlaceFilter::CreateInstance(nullptr, &hr)));
  Require(c->filter && hr == S_OK);
  c->sink = ComPtr<CNullSink>(new CNullSink());
  // Plain interpolation of every frame: no detector, no merge, no region, no protected area.
  c->filter->Settings().Update([](DeinterlaceSettings& s) { s.ResetToDefaultsEx(TMVDeinterlace_APILEVEL_1); });
  Require(c->graph->AddFilter(c->source.Get(), u"Source") == S_OK);
  Require(c->graph->AddFilter(c->filter.Get(), u"Deinterlace") == S_OK);
  Require(c->graph->AddFilter(c->sink.Get(), u"Sink") == S_OK);
  // A null type leaves the choice to the pins. Pin 0 of the filter is its input and pin 1 its
  // output.
  Require(c->graph->ConnectDirect(c->source->Pin(), c->filter->GetPin(0), nullptr) == S_OK);
  Require(c->graph->ConnectDirect(c->filter->GetPin(1), c->sink->Pin(), nullptr) == S_OK);
  // Run may return S_FALSE while the graph is still changing state, so any success code is
  // accepted here.
  Require(SUCCEEDED(c->control->Run()));

  AddRatioCase("filter-interpolate-yuy2-1080", c->frames[0].data(), c->destination.data(), c->frames[0].size(), [c] {
    IMediaSample* sample = c->samples[c->next].Get();
    // Wraps around the prepared samples: with one sample, (0 + 1) % 1 stays 0.
    c->next = (c->next + 1) % c->samples.size();
    // Only S_OK passes: S_FALSE, by which a downstream pin refuses further samples, aborts as
    // well, so a run that delivered nothing isn't timed.
    if (c->source->Pin()->Deliver(sample) != S_OK) std::abort();
  });
}

// The constant exists for its initializer, which registers the case during static initialization;
// the graph is therefore already running when main starts.
const bool registered = [] {
  AddFilterGraphCase();
  return true;
}();

}  // namespace
