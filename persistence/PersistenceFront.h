#pragma once
// The persistence front: one operation per storage form and direction. Each makes the
// storage, an archive over it and runs the object's Serialize; no exception leaves one.
//
// The settings image (the memory forms, the binary file and the data of a saved graph) is
// the stream storage's output: 94 bytes of values, then 64 bytes per segment, little-endian.
// Its layout is named here once, for the front and for hosts that size what they read.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/SettingsTable.h"
#include "persistence/Archive.h"
#include "platform/com/Stream.h"
#include "platform/com/Types.h"
#include "platform/win32/Registry.h"

class CVXPersistenceImpl {
 public:
  // The image without segments, where its "SegCount" sits, one segment record, and the
  // image's size for a count: they bound what a load reads.
  static constexpr size_t kImageHeaderBytes = 94;
  static constexpr size_t kSegmentCountOffset = 90;
  static constexpr size_t kSegmentRecordBytes = SegmentEntry::kRecordBytes;
  static constexpr size_t ImageBytes(size_t segments) { return kImageHeaderBytes + kSegmentRecordBytes * segments; }
  static constexpr size_t MaxImageBytes() { return ImageBytes(static_cast<size_t>(kMaxSegments)); }
  // The "SegCount" of an image of at least kImageHeaderBytes, as stored (not checked).
  static int32_t ImageSegmentCount(const BYTE* image);

  CVXPersistenceImpl() = default;
  virtual ~CVXPersistenceImpl() = default;
  CVXPersistenceImpl(const CVXPersistenceImpl&) = delete;
  CVXPersistenceImpl& operator=(const CVXPersistenceImpl&) = delete;

  // The image, written whole and atomically once it is made: a failed save leaves the old
  // file as it was; a symbolic link is written through. System errors as HRESULTs.
  virtual HRESULT SaveToFile(LPCWSTR path, IVXSerializable* object);
  // A regular file of at most MaxImageBytes, loaded as a stream (a FIFO, a device or a
  // directory is refused at once, never waited on).
  virtual HRESULT LoadFromFile(LPCWSTR path, IVXSerializable* object);
  // The keyed storages (INI, XML, registry) and the registry block (PersistenceFrontStorages.cpp).
  // Loads are atomic: a failed one changes nothing. An XML save writes its file only after a
  // whole successful pass, atomically; a registry save is one transaction on the hive, so a
  // failed one leaves every old value, and a registry load on a writable hive reads inside
  // one, so it sees one whole save. The registry block is loaded when its size is that of
  // the image its own "SegCount" announces.
  virtual HRESULT SaveToIni(const char* path, const char* section, IVXSerializable* object);
  virtual HRESULT LoadFromIni(const char* path, const char* section, IVXSerializable* object);
  // The same load from the whole text of an INI file that the caller read already, so that
  // every value comes from that one version of the file.
  virtual HRESULT LoadFromIniText(std::string bytes, const char* section, IVXSerializable* object);
  virtual HRESULT SaveToXml(const char* path, const char* title, IVXSerializable* object);
  virtual HRESULT LoadFromXml(const char* path, const char* title, IVXSerializable* object);
  virtual HRESULT SaveToRegistryBlock(HKEY baseKey, const char* keyPath, const char* valueName,
                                      IVXSerializable* object);
  virtual HRESULT LoadFromRegistryBlock(HKEY baseKey, const char* keyPath, const char* valueName,
                                        IVXSerializable* object);
  virtual HRESULT SaveToRegistry(HKEY baseKey, const char* keyPath, IVXSerializable* object);
  virtual HRESULT LoadFromRegistry(HKEY baseKey, const char* keyPath, IVXSerializable* object);
  // For in-process callers that know the image's size: LoadFromMemory checks "SegCount"
  // before it reads a record and then reads exactly the image; WriteToMemory writes the
  // bytes of one save, which the buffer must hold (GetSerializedSize). Null: E_INVALIDARG.
  virtual HRESULT LoadFromMemory(const BYTE* buffer, IVXSerializable* object);
  virtual HRESULT WriteToMemory(BYTE* buffer, IVXSerializable* object);
  // From and to the caller's stream at its current position. Null stream: E_POINTER.
  virtual HRESULT SaveToStream(IStream* stream, IVXSerializable* object);
  virtual HRESULT LoadFromStream(IStream* stream, IVXSerializable* object);

  // The size of the object's image, from one save; a failed save is its failure.
  HRESULT GetSerializedSize(IVXSerializable* object, ULONG* size);
  // Loads an image of cb bytes. VFW_E_INVALID_FILE_FORMAT, nothing read beyond the header, when
  // cb is below 94, "SegCount" is outside 0 to kMaxSegments or cb is below 94 + 64 x SegCount;
  // the last load fault then says which, in a sentence. No byte past the image is read.
  HRESULT LoadFromMemoryEx(const BYTE* memory, size_t cb, IVXSerializable* object);
  // Size and bytes of one save: *size is the image's size; when cb is smaller the result is
  // HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) and nothing is written.
  HRESULT WriteToMemoryEx(BYTE* memory, size_t cb, size_t* size, IVXSerializable* object);

  // The image of one save (also what the file and the sized memory forms write).
  HRESULT SaveImage(IVXSerializable* object, std::vector<BYTE>* image);

  // Why the last load through this front failed, when one value, the file or the image as a
  // whole failed it (an image shorter than it must be); empty after a load that succeeded or
  // failed for another reason (a file that cannot be read). The result codes stay as they
  // are; this is for callers that tell a person what to fix.
  VXLoadFault LastLoadFault() const;
  // What the last load through this front read when it succeeded (a stream that ended early,
  // segment records replaced by empty ones); empty after a failed one, and after a registry
  // load, which keeps no notes.
  VXLoadNotes LastLoadNotes() const;

 private:
  // Keeps fault as the last load's when hr is a failure, else forgets it, and notes when it
  // is a success; returns hr.
  HRESULT KeepLoadFault(HRESULT hr, VXLoadFault fault, VXLoadNotes notes = {});

  mutable std::mutex m_csFaultLock;
  VXLoadFault m_oLastLoadFault;
  VXLoadNotes m_oLastLoadNotes;
};
