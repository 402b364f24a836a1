/*
 * Implements an in-memory IStream and a helper that collects the bytes of an IStream. A stream and
 * its clones share one byte vector and its mutex through a shared_ptr, while each keeps a position
 * of its own, which is guarded by that same mutex. Read and CopyTo take bytes through ReadLocked,
 * and Write grows the vector when it goes past the end. ReadStreamContents uses just Seek and Read
 * of the interface, so it does not depend on the memory stream class.
 */
#include "platform/com/Stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

namespace {

// The bytes shared by a memory stream and its clones.
struct MemoryStreamData {
  std::mutex lock;
  std::vector<BYTE> bytes;
};

// Seek computes in signed 64-bit numbers, so a position has to fit one.
constexpr ULONGLONG kMaxPosition = static_cast<ULONGLONG>(std::numeric_limits<int64_t>::max());
constexpr size_t kCopyChunk = 64 * 1024;

class CMemoryStream final : public CUnknown, public IStream {
 public:
  CMemoryStream(std::shared_ptr<MemoryStreamData> data, ULONGLONG position)
      : CUnknown("memory stream", nullptr), m_pData(std::move(data)), m_ullPosition(position) {}

  DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) {
      return E_POINTER;
    }
    if (riid == IID_IStream) {
      return GetInterface(static_cast<IStream*>(this), ppv);
    }
    if (riid == IID_ISequentialStream) {
      return GetInterface(static_cast<ISequentialStream*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  // Reaching the end is no error: the result is S_OK with a smaller count, or zero, in pcbRead. A
  // caller that passes null there cannot tell a short read from a full one.
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead != nullptr) {
      *pcbRead = 0;
    }
    if (pv == nullptr) {
      return STG_E_INVALIDPOINTER;
    }
    std::lock_guard<std::mutex> guard(m_pData->lock);
    const ULONG got = ReadLocked(pv, cb);
    if (pcbRead != nullptr) {
      *pcbRead = got;
    }
    return S_OK;
  }

  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten != nullptr) {
      *pcbWritten = 0;
    }
    if (pv == nullptr) {
      return STG_E_INVALIDPOINTER;
    }
    // Returning before the growth step keeps an empty write from extending the stream when the
    // position lies past the end.
    if (cb == 0) {
      return S_OK;
    }
    std::lock_guard<std::mutex> guard(m_pData->lock);
    // Seek may have left the position beyond the limit, so that is tested first; otherwise the
    // unsigned subtraction would wrap. With a limit of 100 and position 90, 20 bytes are refused
    // because only 10 fit.
    if (m_ullPosition > kMaxMemoryStreamSize || cb > kMaxMemoryStreamSize - m_ullPosition) {
      return STG_E_MEDIUMFULL;
    }
    const size_t end = static_cast<size_t>(m_ullPosition + cb);
    std::vector<BYTE>& bytes = m_pData->bytes;
    if (end > bytes.size()) {
      try {
        // Growing also fills a gap left by a seek past the end with zeros: size 10, position 15
        // and 5 bytes give size 20, with bytes 10 to 14 zero. If memory runs out, contents and
        // position stay as they were.
        bytes.resize(end);
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
      }
    }
    std::memcpy(bytes.data() + m_ullPosition, pv, cb);
    m_ullPosition = end;
    if (pcbWritten != nullptr) {
      *pcbWritten = cb;
    }
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
    std::lock_guard<std::mutex> guard(m_pData->lock);
    int64_t base = 0;
    switch (dwOrigin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<int64_t>(m_ullPosition); break;
      case STREAM_SEEK_END: base = static_cast<int64_t>(m_pData->bytes.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    int64_t target = 0;
    // A target past the end is accepted; one before the start or out of the signed range is
    // refused and leaves the position alone. With 10 bytes, STREAM_SEEK_END and 5 gives 15, while
    // -12 gives -2 and fails.
    if (__builtin_add_overflow(base, dlibMove.QuadPart, &target) || target < 0) {
      return STG_E_INVALIDFUNCTION;
    }
    m_ullPosition = static_cast<ULONGLONG>(target);
    if (plibNewPosition != nullptr) {
      plibNewPosition->QuadPart = m_ullPosition;
    }
    return S_OK;
  }

  // No position moves, neither this stream's nor a clone's. After shrinking, a position may lie
  // past the end, where reads return nothing.
  HRESULT SetSize(ULARGE_INTEGER libNewSize) override {
    if (libNewSize.QuadPart > kMaxMemoryStreamSize) {
      return STG_E_MEDIUMFULL;
    }
    std::lock_guard<std::mutex> guard(m_pData->lock);
    try {
      m_pData->bytes.resize(static_cast<size_t>(libNewSize.QuadPart));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead != nullptr) {
      pcbRead->QuadPart = 0;
    }
    if (pcbWritten != nullptr) {
      pcbWritten->QuadPart = 0;
    }
    if (pstm == nullptr) {
      return STG_E_INVALIDPOINTER;
    }
    std::vector<BYTE> chunk;
    try {
      chunk.resize(kCopyChunk);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    ULONGLONG totalRead = 0;
    ULONGLONG totalWritten = 0;
    HRESULT hr = S_OK;
    // Copies at most cb bytes from the current position: 100000 bytes go as 65536 and then 34464.
    // A source that ends sooner stops the loop with S_OK. The source position advances by what was
    // read, even if the target then takes less.
    while (totalRead < cb.QuadPart) {
      const ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(kCopyChunk, cb.QuadPart - totalRead));
      ULONG got = 0;
      {
        // Not held across the target's Write: the target may be a clone sharing
        // this lock.
        std::lock_guard<std::mutex> guard(m_pData->lock);
        got = ReadLocked(chunk.data(), want);
      }
      if (got == 0) {
        break;
      }
      totalRead += got;
      ULONG written = 0;
      hr = pstm->Write(chunk.data(), got, &written);
      totalWritten += written;
      if (FAILED(hr)) {
        break;
      }
      // A target that succeeds but takes only part of the chunk would otherwise lose the rest
      // unnoticed.
      if (written < got) {
        hr = STG_E_MEDIUMFULL;
        break;
      }
    }
    if (pcbRead != nullptr) {
      pcbRead->QuadPart = totalRead;
    }
    if (pcbWritten != nullptr) {
      pcbWritten->QuadPart = totalWritten;
    }
    return hr;
  }

  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
    if (pstatstg == nullptr) {
      return STG_E_INVALIDPOINTER;
    }
    if ((grfStatFlag & ~static_cast<DWORD>(STATFLAG_NONAME | STATFLAG_NOOPEN)) != 0) {
      return STG_E_INVALIDFLAG;
    }
    std::memset(pstatstg, 0, sizeof(*pstatstg));
    pstatstg->pwcsName = nullptr;  // memory streams have no name
    pstatstg->type = STGTY_STREAM;
    pstatstg->grfMode = STGM_READWRITE;
    pstatstg->clsid = GUID_NULL;
    std::lock_guard<std::mutex> guard(m_pData->lock);
    pstatstg->cbSize.QuadPart = m_pData->bytes.size();
    return S_OK;
  }

  HRESULT Clone(IStream** ppstm) override {
    if (ppstm == nullptr) {
      return STG_E_INVALIDPOINTER;
    }
    *ppstm = nullptr;
    ULONGLONG position = 0;
    {
      std::lock_guard<std::mutex> guard(m_pData->lock);
      position = m_ullPosition;
    }
    // Copying the shared_ptr makes the bytes common: a write through either stream is seen by the
    // other, and they live until the last of these streams is gone.
    auto* clone = new (std::nothrow) CMemoryStream(m_pData, position);
    if (clone == nullptr) {
      return E_OUTOFMEMORY;
    }
    return clone->NonDelegatingQueryInterface(IID_IStream, reinterpret_cast<void**>(ppstm));
  }

 private:
  // The caller must hold the lock, since std::mutex cannot be taken twice by one thread. With 10
  // bytes, position 7 and cb 8, it copies 3 and moves the position to 10.
  ULONG ReadLocked(void* pv, ULONG cb) {
    const std::vector<BYTE>& bytes = m_pData->bytes;
    if (m_ullPosition >= bytes.size()) {
      return 0;
    }
    const ULONG got = static_cast<ULONG>(std::min<ULONGLONG>(cb, bytes.size() - m_ullPosition));
    std::memcpy(pv, bytes.data() + m_ullPosition, got);
    m_ullPosition += got;
    return got;
  }

  std::shared_ptr<MemoryStreamData> m_pData;
  ULONGLONG m_ullPosition;  // guarded by m_pData->lock; at most kMaxPosition
};

static_assert(kMaxMemoryStreamSize <= kMaxPosition);

}  // namespace

// The bytes are copied, so the caller keeps its buffer. Null data is accepted only with size 0.
HRESULT CreateMemoryStreamFrom(const void* data, size_t size, IStream** ppstm) {
  if (ppstm == nullptr) {
    return E_POINTER;
  }
  *ppstm = nullptr;
  if (data == nullptr && size != 0) {
    return E_POINTER;
  }
  if (size > kMaxMemoryStreamSize) {
    return STG_E_MEDIUMFULL;
  }
  CMemoryStream* stream = nullptr;
  try {
    auto shared = std::make_shared<MemoryStreamData>();
    const auto* first = static_cast<const BYTE*>(data);
    shared->bytes.assign(first, first + size);
    stream = new CMemoryStream(std::move(shared), 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return stream->NonDelegatingQueryInterface(IID_IStream, reinterpret_cast<void**>(ppstm));
}

HRESULT CreateMemoryStream(IStream** ppstm) { return CreateMemoryStreamFrom(nullptr, 0, ppstm); }

HRESULT ReadStreamContents(IStream* pstm, std::vector<BYTE>* bytes) {
  if (pstm == nullptr || bytes == nullptr) {
    return E_POINTER;
  }
  bytes->clear();
  ULARGE_INTEGER saved{};
  HRESULT hr = pstm->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &saved);
  if (FAILED(hr)) {
    return hr;
  }
  hr = pstm->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  try {
    BYTE chunk[4096];
    // Only a read of zero bytes ends the loop, because a stream may return fewer bytes than asked
    // before its end.
    while (SUCCEEDED(hr)) {
      ULONG got = 0;
      hr = pstm->Read(chunk, sizeof(chunk), &got);
      if (FAILED(hr) || got == 0) {
        break;
      }
      bytes->insert(bytes->end(), chunk, chunk + std::min<ULONG>(got, sizeof(chunk)));
    }
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  LARGE_INTEGER back;
  back.QuadPart = static_cast<int64_t>(saved.QuadPart);
  // The position is put back even after a failed read, whose error takes precedence. If only this
  // seek fails, its code is returned but the bytes stay filled.
  const HRESULT restore = pstm->Seek(back, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) {
    bytes->clear();
    return hr;
  }
  return FAILED(restore) ? restore : S_OK;
}
