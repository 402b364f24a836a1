#pragma once
// What the storage fuzz targets share: the loaded record's round trip through an exported XML
// file, and the property every load must keep.
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "SettingsFuzzSupport.h"
#include "persistence/PersistenceFront.h"
#include "persistence/SettingsSerializer.h"

// After a load through front with the result hr: a failure left `before`; a success exports
// to an XML file that imports back to the same record.
inline void CheckLoadOutcome(const char* target, HRESULT hr, CVXPersistenceImpl& front, CSettingsOwner& owner,
                             CSettingsSerializer& serializer, const DeinterlaceSettings& before) {
  const DeinterlaceSettings after = owner.Snapshot();
  if (FAILED(hr)) {
    RequireProperty(target, SamePersistedSettings(after, before), "a failed load changes nothing");
    return;
  }
  const std::string exported = FuzzWorkingFolder(target) + "/exported.xml";
  RequireProperty(target, front.SaveToXml(exported.c_str(), "fuzz", &serializer) == S_OK, "a loaded record exports");
  CSettingsOwner again;
  again.Update([](DeinterlaceSettings& s) { MakeDistinctSettings(s); });
  CSettingsSerializer againSerializer(again);
  RequireProperty(target, front.LoadFromXml(exported.c_str(), "", &againSerializer) == S_OK, "its export imports");
  RequireProperty(target, SamePersistedSettings(again.Snapshot(), after), "and imports to the same record");
}

// The input as a file in the target's working folder; its path.
inline std::string WriteInputFile(const char* target, const char* name, const uint8_t* data, size_t size) {
  const std::string file = FuzzWorkingFolder(target) + "/" + name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return file;
}

// load(front, serializer) into a record of distinct values, then the property above.
template <class Load>
void CheckLoad(const char* target, Load load) {
  CVXPersistenceImpl front;
  CSettingsOwner owner;
  owner.Update([](DeinterlaceSettings& s) { MakeDistinctSettings(s); });
  CSettingsSerializer serializer(owner);
  const DeinterlaceSettings before = owner.Snapshot();
  const HRESULT hr = load(front, serializer);
  CheckLoadOutcome(target, hr, front, owner, serializer, before);
}
