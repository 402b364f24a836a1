#pragma once
// How the filter rebuilds a row: the line interpolation and field merge of ITMVDeinterlace
// (0, every filter's start), or the motion-adaptive method (1), which takes the rows of the
// neighbouring frames where the picture stands still. A choice of the running filter, not a
// setting: it is not in the settings record, the settings image, the graph stream or the
// registry, so what a filter saves and loads is the same whichever method runs.
#include "platform/com/Dispatch.h"

// {7C3B8E52-1F64-4D0A-A9B7-2E6D5C48F913}
inline constexpr IID IID_ITMVDeinterlaceMethod = {
    0x7C3B8E52, 0x1F64, 0x4D0A, {0xA9, 0xB7, 0x2E, 0x6D, 0x5C, 0x48, 0xF9, 0x13}};

enum TMVDeinterlace_METHOD : LONG {
  TMVDeinterlace_METHOD_INTERPOLATE = 0,
  TMVDeinterlace_METHOD_ADAPTIVE = 1,
};

struct ITMVDeinterlaceMethod : IDispatch {
  // The method of the next frame. A null out: E_POINTER.
  virtual HRESULT get_Method(LONG* pVal) = 0;  // 1
  // 0 or 1, else E_INVALIDARG and nothing changes. Applies from the next input frame; the
  // adaptive method starts its history there (that frame comes out when the one after it
  // arrives), and leaving it delivers the held frame first.
  virtual HRESULT put_Method(LONG newVal) = 0;  // 1

 protected:
  ~ITMVDeinterlaceMethod() = default;
};

DEINT_DECLARE_IID(ITMVDeinterlaceMethod, IID_ITMVDeinterlaceMethod);

// The late-bound description of ITMVDeinterlaceMethod.
class CDispatchTable;
const CDispatchTable& DeinterlaceMethodDispatchTable();
