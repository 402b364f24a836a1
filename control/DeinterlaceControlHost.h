#pragma once
// What the deinterlace control interface needs from the filter that carries it. The
// control logic reads and writes the settings only through the host's settings owner,
// and reaches the pins and the graph only through these calls. No call is made while
// the settings lock is held, so the host may take its own locks inside them.
#include "engine/FrameLayout.h"
#include "engine/SettingsOwner.h"
#include "platform/dshow/CMediaType.h"
#include "platform/dshow/Interfaces.h"

enum class DeinterlacePin { Input, Output };

class IDeinterlaceControlHost {
 public:
  // The filter's one settings record.
  virtual CSettingsOwner& Settings() = 0;

  // The current frame layout; its Width and Height are the limits the region of interest
  // and the protected area are clamped to (1600 x 1600 while no input format is set).
  virtual FrameLayout FrameSizeLimit() = 0;

  // Whether the pin object has been created yet.
  virtual bool PinExists(DeinterlacePin pin) = 0;
  // Whether the pin exists and has a connected peer.
  virtual bool IsPinConnected(DeinterlacePin pin) = 0;
  // A copy of the pin's connection media type: S_OK when the pin exists and is connected,
  // otherwise VFW_E_NOT_CONNECTED with *type untouched.
  virtual HRESULT ConnectionMediaType(DeinterlacePin pin, CMediaType* type) = 0;

  // The state of the graph the filter is in: State_Stopped and S_OK when it is in no
  // graph; otherwise the graph's IGraphBuilder -> IMediaControl GetState with a time-out
  // of 1000 ms, S_OK. E_NOINTERFACE, *state untouched, when the graph refuses either
  // interface.
  virtual HRESULT GraphState(FILTER_STATE* state) = 0;

  // Called after DoubleFrameRate changed to doubleFrameRate (0 or 1) while the input pin
  // exists and the output pin is connected: S_FALSE when the graph gives no
  // IGraphBuilder; otherwise the result of ReconnectDownstream with the output type that
  // GetMediaType offers for that value (the input connection's type with
  // AvgTimePerFrame halved for 1), built as a separate copy.
  virtual HRESULT ReconnectDownstreamForDoubleRate(LONG doubleFrameRate) = 0;

 protected:
  ~IDeinterlaceControlHost() = default;
};
