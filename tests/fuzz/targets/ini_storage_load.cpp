// The input is an INI file, loaded through the front as the filter's section. A load that
// fails leaves the settings exactly as they were; one that succeeds exports and imports back
// to the same record.
#include <cstdint>
#include <fstream>
#include <string>

#include "StorageFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = FuzzWorkingFolder("ini_storage_load") + "/input.ini";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  CVXPersistenceImpl front;
  CSettingsOwner owner;
  owner.Update([](DeinterlaceSettings& s) { MakeDistinctSettings(s); });
  CSettingsSerializer serializer(owner);
  const DeinterlaceSettings before = owner.Snapshot();
  const HRESULT hr = front.LoadFromIni(file.c_str(), "TEVO Video Deinterlace Filter (2.0)", &serializer);
  CheckLoadOutcome("ini_storage_load", hr, front, owner, serializer, before);
  return 0;
}
