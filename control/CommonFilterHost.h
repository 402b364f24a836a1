#pragma once
// What the common filter interface needs from the filter beyond the control interface's
// host: its display name, its pins' names and the serializer of its settings. The graph
// state is the control host's GraphState.
#include "control/DeinterlaceControlHost.h"
#include "persistence/Archive.h"
#include "platform/com/Bstr.h"

class ICommonFilterHost : public IDeinterlaceControlHost {
 public:
  // The display name as a new string.
  virtual HRESULT GetDisplayName(BSTR* name) = 0;
  // The pin's name from its pin information as a new string; E_FAIL when the pin does not
  // exist (yet).
  virtual HRESULT PinName(DeinterlacePin pin, BSTR* name) = 0;
  // The serializer every settings transfer runs; it outlives the common interface part.
  virtual IVXSerializable* Serializer() = 0;

 protected:
  ~ICommonFilterHost() = default;
};
