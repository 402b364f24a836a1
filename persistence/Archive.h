#pragma once
// One save or one load pass over one storage, and the objects walked through it.
#include <cstdint>
#include <optional>
#include <string>

#include "persistence/Persistence.h"
#include "platform/com/ComPtr.h"

class CVXArchive;

// An object whose values are walked through an archive.
struct IVXSerializable {
  virtual HRESULT Serialize(CVXArchive& archive) = 0;

 protected:
  ~IVXSerializable() = default;
};

// A failure travelling inside the persistence front; every front operation catches it and
// returns the code, so it never crosses an interface.
class CVXHRFailedException {
 public:
  explicit CVXHRFailedException(HRESULT hr) : m_hr(hr) {}
  HRESULT Result() const { return m_hr; }

 private:
  HRESULT m_hr;
};

// Throws CVXHRFailedException for a failure; passes any success on.
inline HRESULT ThrowIfFailed(HRESULT hr) {
  if (FAILED(hr)) throw CVXHRFailedException(hr);
  return hr;
}

class CVXArchive {
 public:
  enum Mode : int32_t { kSave = 0, kLoad = 1 };

  // Holds a reference to the storage for the archive's life.
  CVXArchive(IVXPersistence* storage, Mode mode) : m_lMode(mode), m_pStorage(storage) {}
  virtual ~CVXArchive() = default;
  CVXArchive(const CVXArchive&) = delete;
  CVXArchive& operator=(const CVXArchive&) = delete;

  bool IsLoading() const { return m_lMode == kLoad; }

  // Each passes one value to the storage (save) or fills it from the storage (load). The
  // result is the storage's failure, S_FALSE when a load found no whole value (the variable
  // is then as it was), else S_OK.
  HRESULT Exchange(const char* name, int16_t& value);
  HRESULT Exchange(const char* name, int32_t& value);
  HRESULT Exchange(const char* name, double& value);
  HRESULT ExchangeBytes(const char* name, void* block, uint32_t size);

  // Where a load notes the value that failed it (not owned; null: nowhere).
  void SetFaultRecord(VXLoadFault* fault) { m_pFault = fault; }
  // Where a load counts what it read (not owned; null: nowhere). Every value the storage
  // gives whole counts, and the end of its data is noted; the serializer notes each segment
  // record it replaced by an empty one.
  void SetNotesRecord(VXLoadNotes* notes) { m_pNotes = notes; }
  void NoteEmptySegment() {
    if (m_pNotes != nullptr) ++m_pNotes->emptySegments;
  }
  // Notes that the value of that name ends the load, and what it should be: the storage's
  // words for where it is and what it holds, else the name alone with shown (the value as
  // read) as its text. Only on the way to a failure, so a load pays nothing for it.
  void NoteFault(const char* name, std::string expected, const std::optional<std::string>& shown = std::nullopt);
  // Forgets a note whose failure the load went past.
  void ClearFault();

 private:
  HRESULT Pass(void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt);

  int32_t m_lMode;
  ComPtr<IVXPersistence> m_pStorage;
  VXLoadFault* m_pFault = nullptr;
  VXLoadNotes* m_pNotes = nullptr;
};
