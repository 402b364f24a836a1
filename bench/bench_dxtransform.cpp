// The filter driven as an effect object: Execute on a 1080p memory surface of premultiplied
// samples. The path reads the input surface into a work buffer, processes the buffer in place
// and writes it to the output surface: three passes over the picture, so about a third of the
// memcpy of the surface's bytes is what it can reach.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "RatioCases.h"
#include "filter/DeinterlaceFilter.h"
#include "platform/com/ComPtr.h"
#include "platform/dxt/MemorySurface.h"

namespace {

struct SurfaceCase {
  ComPtr<CDeinterlaceFilter> filter;
  ComPtr<IDXTransform> transform;
  ComPtr<CDXMemorySurface> input, output;
  std::vector<BYTE> destination;  // the memcpy's
};

void Require(bool ok) {
  if (!ok) std::abort();
}

template <class F>
void AddSurfaceCase(const char* name, F settings) {
  constexpr LONG kWidth = 1920, kHeight = 1080;
  auto c = std::make_shared<SurfaceCase>();
  HRESULT hr = S_OK;
  c->filter =
      ComPtr<CDeinterlaceFilter>(static_cast<CDeinterlaceFilter*>(CDeinterlaceFilter::CreateInstance(nullptr, &hr)));
  Require(c->filter && hr == S_OK);
  c->filter->Settings().Update([&](DeinterlaceSettings& s) {
    s.ResetToDefaultsEx(TMVDeinterlace_APILEVEL_1);
    settings(s);
  });
  Require(QueryInterfaceT(static_cast<IBaseFilter*>(c->filter.Get()), &c->transform) == S_OK);
  Require(CDXMemorySurface::Create(kWidth, kHeight, &c->input) == S_OK);
  Require(CDXMemorySurface::Create(kWidth, kHeight, &c->output) == S_OK);
  // A combed gradient, opaque so that every sample is premultiplied.
  BYTE* p = c->input->Bytes();
  for (LONG y = 0; y < kHeight; ++y) {
    for (LONG x = 0; x < kWidth; ++x, p += 4) {
      BYTE v = static_cast<BYTE>((x / 3 + y) & 0xFF);
      if (y & 1) v ^= 0x80;
      p[0] = v, p[1] = static_cast<BYTE>(v + 40), p[2] = static_cast<BYTE>(v + 80), p[3] = 0xFF;
    }
  }
  c->destination.resize(c->input->ByteCount());
  IUnknown* const ins[1] = {c->input.Get()};
  IUnknown* const outs[1] = {c->output.Get()};
  Require(c->transform->Setup(ins, 1, outs, 1, 0) == S_OK);
  AddRatioCase(name, c->input->Bytes(), c->destination.data(), c->input->ByteCount(), [c] {
    if (c->transform->Execute(nullptr, nullptr, nullptr) != S_OK) std::abort();
  });
}

const bool registered = [] {
  AddSurfaceCase("dxt-execute-interpolate", [](DeinterlaceSettings& s) {
    s.Even = 0;
    s.MergeFields = 0;
    s.EnableROI = 0;
  });
  AddSurfaceCase("dxt-execute-merge", [](DeinterlaceSettings& s) {
    s.MergeFields = 1;
    s.EnableROI = 0;
  });
  // The middle half of the picture in each direction.
  AddSurfaceCase("dxt-execute-roi", [](DeinterlaceSettings& s) {
    s.MergeFields = 0;
    s.EnableROI = VARIANT_TRUE;
    s.ROILeft = 480, s.ROIRight = 1440, s.ROITop = 270, s.ROIBottom = 810;
  });
  return true;
}();

}  // namespace
