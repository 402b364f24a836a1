#pragma once
// The two steps every front operation is made of: a guard that turns every failure into the
// operation's result code (no exception leaves an operation), and one serializer pass over a
// storage whose first reference the archive takes.
#include <new>

#include "persistence/Archive.h"

template <class F>
HRESULT Guarded(F&& f) {
  try {
    return f();
  } catch (const CVXHRFailedException& e) {
    return e.Result();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// A load notes in fault (when given) the value that failed it, and in notes (when given) what
// it read; both are emptied first.
inline HRESULT RunPass(IVXPersistence* storage, CVXArchive::Mode mode, IVXSerializable* object,
                       VXLoadFault* fault = nullptr, VXLoadNotes* notes = nullptr) {
  if (fault != nullptr) *fault = VXLoadFault{};
  if (notes != nullptr) *notes = VXLoadNotes{true};
  CVXArchive archive(storage, mode);
  archive.SetFaultRecord(fault);
  archive.SetNotesRecord(notes);
  return object->Serialize(archive);
}
