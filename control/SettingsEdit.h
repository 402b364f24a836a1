#pragma once
// Changing several settings of a streaming filter as one step. A property page applies a
// dozen calls (segments removed and added again, the four edges of a rectangle one by one);
// made on the filter itself, the streaming thread would run frames between them with no
// segments or half a rectangle. An edit runs the same control calls, with the same clamps
// and validations, on a scratch copy of the settings, and its commit publishes what they
// wrote in one settings update. Internal to this module and its hosts: no automation
// members, not in the type library.
#include "control/ITMVDeinterlace.h"
#include "platform/com/Unknown.h"

// {5A0D2C61-3E8B-4B7F-9C1E-7D2F4A9B6E13}
inline constexpr IID IID_ISettingsEdit = {0x5A0D2C61, 0x3E8B, 0x4B7F, {0x9C, 0x1E, 0x7D, 0x2F, 0x4A, 0x9B, 0x6E, 0x13}};

struct ISettingsEdit : IUnknown {
  // A new edit over a copy of the filter's current settings, as an ITMVDeinterlace whose
  // calls change only that copy (the connection getters and the size limit are the
  // filter's). A DoubleFrameRate put stores the value and leaves the reconnection to the
  // commit. The edit keeps the filter alive. Null out: E_POINTER; no memory: E_OUTOFMEMORY.
  virtual HRESULT BeginEdit(ITMVDeinterlace** ppEdit) = 0;

  // Writes onto the filter's settings, in one update, every field a call on the edit wrote
  // (the whole segment list when any segment operation ran), so a concurrent change to other
  // fields is kept; then, when DoubleFrameRate changed, reconnects downstream as its put
  // does and returns that result (the values stay stored when it fails). A call on the edit
  // writes a field when it answers S_OK. Null: E_POINTER. An edit of another filter, one
  // already committed or anything not an edit: E_INVALIDARG, nothing written. An edit
  // released without a commit changes nothing; calls after its commit change its copy only.
  virtual HRESULT CommitEdit(ITMVDeinterlace* pEdit) = 0;
};

DEINT_DECLARE_IID(ISettingsEdit, IID_ISettingsEdit);
