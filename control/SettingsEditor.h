#pragma once
// The filter's side of ISettingsEdit. An edit is an object of its own: a second control part
// over a scratch host whose settings owner holds the edit's copy of the record and which
// passes the size limit, the connections and the graph state through to the filter. It notes
// every record field a successful call wrote (and whether the segment list changed); the
// commit copies exactly those onto the filter's record in one update.
#include "control/DeinterlaceControlHost.h"
#include "control/FilterDispatchImpl.h"
#include "control/ITMVDeinterlace.h"

class CSettingsEditor {
 public:
  // owner: the filter's controlling unknown, which each edit keeps referenced while it lives;
  // host: the filter; control: its control part, whose reconnection a commit runs. None is
  // referenced by the editor itself (all of them are the filter or its parts).
  CSettingsEditor(IUnknown* owner, IDeinterlaceControlHost* host, CFilterDispatchImpl* control);
  CSettingsEditor(const CSettingsEditor&) = delete;
  CSettingsEditor& operator=(const CSettingsEditor&) = delete;

  // ISettingsEdit::BeginEdit and CommitEdit (control/SettingsEdit.h).
  HRESULT BeginEdit(ITMVDeinterlace** ppEdit);
  HRESULT CommitEdit(ITMVDeinterlace* pEdit);

 private:
  IUnknown* m_pOwner;
  IDeinterlaceControlHost* m_pHost;
  CFilterDispatchImpl* m_pControl;
};
