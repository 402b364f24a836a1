// The persistence front's operations over the keyed storages: INI sections, XML documents,
// registry keys and the registry block.
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/SettingsTable.h"
#include "persistence/FrontSteps.h"
#include "persistence/IniFilePersistence.h"
#include "persistence/PersistenceFront.h"
#include "persistence/RegistryPersistence.h"
#include "persistence/XmlFilePersistence.h"

namespace {

template <class Storage, class... A>
HRESULT Pass(CVXArchive::Mode mode, IVXSerializable* object, VXLoadFault* fault, VXLoadNotes* notes, A... args) {
  if (object == nullptr) return E_POINTER;
  return Guarded([&] {
    ComPtr<IVXPersistence> storage(new Storage(std::move(args)...));
    return RunPass(storage.Get(), mode, object, fault, notes);
  });
}

}  // namespace

HRESULT CVXPersistenceImpl::SaveToIni(const char* path, const char* section, IVXSerializable* object) {
  if (path == nullptr || section == nullptr) return E_POINTER;
  return Pass<CVXIniFilePersistence>(CVXArchive::kSave, object, nullptr, nullptr, path, section);
}

HRESULT CVXPersistenceImpl::LoadFromIni(const char* path, const char* section, IVXSerializable* object) {
  if (path == nullptr || section == nullptr) return KeepLoadFault(E_POINTER, {});
  VXLoadFault fault;
  VXLoadNotes notes;
  const HRESULT hr = Pass<CVXIniFilePersistence>(CVXArchive::kLoad, object, &fault, &notes, path, section);
  return KeepLoadFault(hr, std::move(fault), notes);
}

HRESULT CVXPersistenceImpl::LoadFromIniText(std::string bytes, const char* section, IVXSerializable* object) {
  if (section == nullptr) return KeepLoadFault(E_POINTER, {});
  VXLoadFault fault;
  VXLoadNotes notes;
  const HRESULT hr = Pass<CVXIniFilePersistence>(CVXArchive::kLoad, object, &fault, &notes, std::move(bytes), section);
  return KeepLoadFault(hr, std::move(fault), notes);
}

HRESULT CVXPersistenceImpl::SaveToXml(const char* path, const char* title, IVXSerializable* object) {
  if (path == nullptr || title == nullptr || object == nullptr) return E_POINTER;
  return Guarded([&] {
    ComPtr<CVXXMLFilePersistence> storage(new CVXXMLFilePersistence(path, title));
    const HRESULT hr = RunPass(storage.Get(), CVXArchive::kSave, object);
    // A pass that failed part way writes nothing: the old file stays whole.
    if (FAILED(hr)) return hr;
    return storage->Commit();
  });
}

HRESULT CVXPersistenceImpl::LoadFromXml(const char* path, const char* title, IVXSerializable* object) {
  if (path == nullptr || title == nullptr) return KeepLoadFault(E_POINTER, {});
  VXLoadFault fault;
  VXLoadNotes notes;
  const HRESULT hr = Pass<CVXXMLFilePersistence>(CVXArchive::kLoad, object, &fault, &notes, path, title);
  return KeepLoadFault(hr, std::move(fault), notes);
}

HRESULT CVXPersistenceImpl::SaveToRegistry(HKEY baseKey, const char* keyPath, IVXSerializable* object) {
  if (keyPath == nullptr || object == nullptr) return E_POINTER;
  return Guarded([&] {
    // The whole pass is one transaction on the hive: others see all of it or none of it.
    CRegWriteBatch batch(baseKey);
    if (batch.Started() != ERROR_SUCCESS) return HRESULT_FROM_WIN32(batch.Started());
    ComPtr<CVXRegReadablePersistence> storage(new CVXRegReadablePersistence(baseKey, keyPath));
    HRESULT hr = RunPass(storage.Get(), CVXArchive::kSave, object);
    // The records of a longer list saved before go in the same transaction.
    if (SUCCEEDED(hr)) hr = storage->RemoveSurplusRecords();
    if (FAILED(hr)) return hr;  // rolled back
    return batch.Commit();
  });
}

HRESULT CVXPersistenceImpl::LoadFromRegistry(HKEY baseKey, const char* keyPath, IVXSerializable* object) {
  if (keyPath == nullptr || object == nullptr) return KeepLoadFault(E_POINTER, {});
  VXLoadFault fault;
  const HRESULT result = Guarded([&] {
    // The pass reads inside one read transaction: it sees one whole save even while another
    // commits, and never waits on a writer. A hive that cannot be read fails the pass at its
    // first value, with the hive's own reason.
    CRegReadBatch batch(baseKey);
    ComPtr<IVXPersistence> storage(new CVXRegReadablePersistence(baseKey, keyPath, batch.ReadFailure()));
    const HRESULT hr = RunPass(storage.Get(), CVXArchive::kLoad, object, &fault);
    // A hive that could not be read says nothing of the value the pass stopped at.
    if (FAILED(batch.ReadFailure())) fault = {};
    return hr;
  });
  return KeepLoadFault(result, std::move(fault));
}

HRESULT CVXPersistenceImpl::SaveToRegistryBlock(HKEY baseKey, const char* keyPath, const char* valueName,
                                                IVXSerializable* object) {
  if (keyPath == nullptr || object == nullptr) return E_POINTER;
  return Guarded([&] {
    std::vector<BYTE> image;
    const HRESULT hr = SaveImage(object, &image);
    if (FAILED(hr)) return hr;
    return WriteRegBlock(baseKey, keyPath, valueName, image.data(), static_cast<DWORD>(image.size())) ? S_OK : E_FAIL;
  });
}

HRESULT CVXPersistenceImpl::LoadFromRegistryBlock(HKEY baseKey, const char* keyPath, const char* valueName,
                                                  IVXSerializable* object) {
  KeepLoadFault(S_OK, {});
  if (keyPath == nullptr || object == nullptr) return E_POINTER;
  return Guarded([&] {
    std::vector<BYTE> image;
    if (!ReadRegBlockAny(baseKey, keyPath, valueName, image, static_cast<DWORD>(MaxImageBytes()))) return E_FAIL;
    // The block's own count says how long it must be, whatever the current settings hold.
    if (image.size() < kImageHeaderBytes) return E_FAIL;
    const int32_t count = ImageSegmentCount(image.data());
    if (count < 0 || count > kMaxSegments || image.size() != ImageBytes(static_cast<size_t>(count))) return E_FAIL;
    return LoadFromMemoryEx(image.data(), image.size(), object);
  });
}
