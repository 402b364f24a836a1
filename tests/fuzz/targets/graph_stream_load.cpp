// The input is the filter's data in a saved graph, given to IPersistStream::Load over a memory
// stream. A failed load leaves the settings as they were; a successful one gives a record that
// saves and loads again, into another filter, to the same record.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "SettingsFuzzSupport.h"
#include "filter/DeinterlaceFilter.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Stream.h"

namespace {

void Require(bool holds, const char* what) { RequireProperty("graph_stream_load", holds, what); }

ComPtr<CDeinterlaceFilter> NewFilter() {
  HRESULT hr = S_OK;
  ComPtr<CDeinterlaceFilter> filter(new CDeinterlaceFilter(nullptr, &hr));
  Require(SUCCEEDED(hr), "a filter is made");
  return filter;
}

ComPtr<IPersistStream> PersistOf(CDeinterlaceFilter* filter) {
  ComPtr<IPersistStream> persist;
  Require(QueryInterfaceT(static_cast<IBaseFilter*>(filter), &persist) == S_OK && persist, "IPersistStream");
  return persist;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ComPtr<CDeinterlaceFilter> filter = NewFilter();
  filter->Settings().Update([](DeinterlaceSettings& s) { MakeDistinctSettings(s); });
  const DeinterlaceSettings before = filter->Settings().Snapshot();
  ComPtr<IStream> stream;
  Require(CreateMemoryStreamFrom(data, size, stream.GetAddressOf()) == S_OK, "a memory stream is made");

  const HRESULT hr = PersistOf(filter.Get())->Load(stream.Get());
  const DeinterlaceSettings after = filter->Settings().Snapshot();
  if (FAILED(hr)) {
    Require(SamePersistedSettings(after, before), "a failed load changes nothing");
    return 0;
  }
  ComPtr<IStream> saved;
  Require(CreateMemoryStream(saved.GetAddressOf()) == S_OK, "a memory stream is made");
  Require(PersistOf(filter.Get())->Save(saved.Get(), TRUE) == S_OK, "a loaded record saves");
  Require(saved->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr) == S_OK, "rewinds");
  ComPtr<CDeinterlaceFilter> other = NewFilter();
  Require(PersistOf(other.Get())->Load(saved.Get()) == S_OK, "its data loads");
  Require(SamePersistedSettings(other->Settings().Snapshot(), after), "and loads to the same record");
  return 0;
}
