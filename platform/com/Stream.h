#pragma once
// Byte streams (ISequentialStream, IStream) and a growable in-memory stream.
#include <vector>
#include "platform/com/RuntimeApi.h"

#include "platform/com/ComObject.h"
#include "platform/com/InterfaceId.h"
#include "platform/com/Types.h"

enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STGTY : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
enum STATFLAG : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 };
enum STGC : DWORD { STGC_DEFAULT = 0 };
enum STGM : DWORD { STGM_READ = 0x0, STGM_WRITE = 0x1, STGM_READWRITE = 0x2 };

// The statistics this platform's streams report (no time stamps).
struct STATSTG {
  LPOLESTR pwcsName;  // task memory, null for STATFLAG_NONAME and for unnamed streams
  DWORD type;         // STGTY_STREAM
  ULARGE_INTEGER cbSize;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
};

struct ISequentialStream : IUnknown {
  virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};

struct IStream : ISequentialStream {
  virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
  virtual HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) = 0;
  virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
  virtual HRESULT Clone(IStream** ppstm) = 0;
};

inline constexpr IID IID_ISequentialStream = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
DEINT_DECLARE_IID(ISequentialStream, IID_ISequentialStream);
DEINT_DECLARE_IID(IStream, IID_IStream);

// The largest memory stream; growing beyond it gives STG_E_MEDIUMFULL.
constexpr ULONGLONG kMaxMemoryStreamSize = 0x7FFFFFFFull;

// A new, empty, growable memory stream with its seek pointer at 0, returned with
// one reference. Its behaviour:
// - Read copies what lies between the seek pointer and the end; reading fewer
//   bytes than asked (also 0 at or past the end) is S_OK, the count tells.
// - Write at or past the end grows the stream (a gap reads as zeros); beyond
//   kMaxMemoryStreamSize it is STG_E_MEDIUMFULL, failing memory E_OUTOFMEMORY;
//   in both cases nothing is written.
// - Seek from SET/CUR/END; a position before 0 or past the 63-bit range is
//   STG_E_INVALIDFUNCTION and leaves the pointer; a bad origin STG_E_INVALIDFUNCTION.
//   Seeking past the end is allowed.
// - SetSize truncates or zero-extends and never moves the seek pointer.
// - Commit and Revert succeed and do nothing (no transactions).
// - LockRegion/UnlockRegion are STG_E_INVALIDFUNCTION (no region locking).
// - Clone gives a stream over the same bytes with its own seek pointer, copied
//   from this one. The bytes are guarded, so clones may be used from several threads.
// - Null pointers where data is required give STG_E_INVALIDPOINTER.
TMV_RUNTIME_API HRESULT CreateMemoryStream(IStream** ppstm);
// The same, holding a copy of size bytes from data (seek pointer at 0).
TMV_RUNTIME_API HRESULT CreateMemoryStreamFrom(const void* data, size_t size, IStream** ppstm);

// Every byte of a stream, read from its start; the seek pointer is restored.
TMV_RUNTIME_API HRESULT ReadStreamContents(IStream* pstm, std::vector<BYTE>* bytes);
