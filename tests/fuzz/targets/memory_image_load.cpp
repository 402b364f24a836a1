// The input is a settings image given to the bounded memory load. A load that fails leaves the
// settings exactly as they were; one that succeeds gives a record that saves and loads again
// to the same record, and never reads a byte past the input.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "SettingsFuzzSupport.h"
#include "persistence/PersistenceFront.h"
#include "persistence/SettingsSerializer.h"

namespace {

void Require(bool holds, const char* what) { RequireProperty("memory_image_load", holds, what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that a read past it is caught.
  const std::vector<BYTE> input(data, data + size);
  CVXPersistenceImpl front;
  CSettingsOwner owner;
  owner.Update([](DeinterlaceSettings& s) { MakeDistinctSettings(s); });
  CSettingsSerializer serializer(owner);
  const DeinterlaceSettings before = owner.Snapshot();

  const HRESULT hr = front.LoadFromMemoryEx(input.data(), input.size(), &serializer);
  const DeinterlaceSettings after = owner.Snapshot();
  if (FAILED(hr)) {
    Require(SamePersistedSettings(after, before), "a failed load changes nothing");
    return 0;
  }
  std::vector<BYTE> image;
  Require(SUCCEEDED(front.SaveImage(&serializer, &image)), "a loaded record saves");
  Require(image.size() == CVXPersistenceImpl::ImageBytes(after.SegmentCount()), "the image has its size");
  CSettingsOwner again;
  CSettingsSerializer againSerializer(again);
  Require(front.LoadFromMemoryEx(image.data(), image.size(), &againSerializer) == S_OK, "its image loads");
  Require(SamePersistedSettings(again.Snapshot(), after), "and loads to the same record");
  return 0;
}
