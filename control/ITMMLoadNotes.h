#pragma once
// What the filter's last settings load read, for a host that tells a person when a load
// that succeeded was still partial: a graph stream cut after its header, a file whose
// segment records were missing or unreadable. Beside the common interface, not one of its
// automation members; a filter of an earlier build does not answer it.
#include "platform/com/Unknown.h"

// {A45D51AA-D76E-474E-9241-0EB5259EF3C5}
inline constexpr IID IID_ITMMLoadNotes = {0xA45D51AA, 0xD76E, 0x474E, {0x92, 0x41, 0x0E, 0xB5, 0x25, 0x9E, 0xF3, 0xC5}};

struct ITMMLoadNotes : IUnknown {
  // The last settings load of the filter (ImportSettings, LoadFromMemory, IPersistStream::Load),
  // when it succeeded: the values it read whole, whether its data ended before the values did
  // (VARIANT_TRUE; the values after keep their level-1 values), and how many segment records
  // were missing or unreadable and became empty segments. S_OK; S_FALSE with zeros when the
  // last load failed, none was made, or it was LoadSettings (the registry keeps no notes).
  // A null out: E_POINTER.
  virtual HRESULT GetLastLoadNotes(LONG* valuesRead, VARIANT_BOOL* endedEarly, LONG* emptySegments) = 0;
};

DEINT_DECLARE_IID(ITMMLoadNotes, IID_ITMMLoadNotes);
