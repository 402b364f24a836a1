#pragma once
// IPersistStream for filters: a version number, then the filter's own data.
//
// The version is written as text: 12 UTF-16 code units, "%011d " (eleven digits
// with leading zeros, then a space). A derived class supplies ReadFromStream,
// WriteToStream and SizeMax, and the version through GetSoftwareVersion. The
// class is a mix-in: the derived object supplies IUnknown (DECLARE_IUNKNOWN) and
// GetClassID, and answers IPersistStream in its NonDelegatingQueryInterface.
#include <cstddef>

#include "platform/com/Stream.h"
#include "platform/dshow/Interfaces.h"

// The bytes of the version text before a filter's own data.
inline constexpr size_t kPersistStreamVersionBytes = 12 * sizeof(char16_t);

class CPersistStream : public IPersistStream {
 public:
  // punk and phr are accepted for the platform's signature.
  CPersistStream(IUnknown* punk, HRESULT* phr);
  virtual ~CPersistStream();

  // S_OK when dirty, else S_FALSE.
  HRESULT IsDirty() override;
  // Reads the version into mPS_dwFileVersion, then ReadFromStream.
  HRESULT Load(IStream* pStm) override;
  // Writes GetSoftwareVersion, then WriteToStream; on success the dirty flag
  // becomes !fClearDirty. The first failure is returned.
  HRESULT Save(IStream* pStm, BOOL fClearDirty) override;
  // 24 (the version text) + SizeMax().
  HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override;

  HRESULT SetDirty(BOOL fDirty);

  virtual DWORD GetSoftwareVersion();                // 0
  virtual int SizeMax();                             // 0
  virtual HRESULT WriteToStream(IStream* pStream);   // S_OK, writes nothing
  virtual HRESULT ReadFromStream(IStream* pStream);  // S_OK, reads nothing

 protected:
  DWORD mPS_dwFileVersion = 0;
  BOOL mPS_fDirty = FALSE;
};

// The version text: "%011d " as 12 UTF-16 code units.
HRESULT WriteInt(IStream* pIStream, int n);
// Reads an optional "-" and decimal digits up to a terminator (NUL, tab, LF, CR
// or space, consumed). Another character, a value beyond 32 bits or the end of
// the stream: VFW_E_INVALID_FILE_FORMAT; a failing read: its code. 0 on failure.
int ReadInt(IStream* pIStream, HRESULT& hr);
