/*
 * Implements the sample that carries one buffer between filters. One word, m_dwFlags, decides
 * which of the stored times and types count, so setters change a value and its flag together and
 * getters test the flag first. SetProperties changes the same state in bulk and checks the whole
 * block before it writes. The last Release clears the properties and hands the sample back to its
 * allocator. GetSampleRequestFlags recognises these samples by asking for a private IID.
 */
#include "platform/dshow/MediaSample.h"

#include <cstddef>
#include <cstring>

#include "platform/dshow/Allocator.h"
#include "platform/dshow/CMediaType.h"

namespace {

// Answered only by this platform's samples, so a caller can tell them apart.
constexpr IID IID_CMediaSampleImpl = {0x6D3A1C52, 0x9B27, 0x4E0F, {0x8A, 0x61, 0x2C, 0x44, 0x17, 0xB9, 0x05, 0xD3}};

// True when the whole of the field at [offset, offset + size) lies inside cb bytes.
constexpr bool Contains(size_t offset, size_t size, DWORD cb) { return offset + size <= cb; }
// Asks whether a caller's block of cb bytes reaches the end of a field. dwSampleFlags starts at 8
// and takes 4 bytes, so cb must be at least 12; with 16, lActual is present but tStart, which ends
// at 24, is not.
#define HAS_FIELD(field, cb) \
  Contains(offsetof(AM_SAMPLE2_PROPERTIES, field), sizeof(AM_SAMPLE2_PROPERTIES::field), (cb))

}  // namespace

// The count starts at 0, not 1: whoever hands the sample out must add the first reference. The
// whole buffer counts as used until SetActualDataLength says otherwise.
CMediaSample::CMediaSample(const char* pName, CBaseAllocator* pAllocator, HRESULT* /*phr*/, BYTE* pBuffer, LONG length)
    : m_pName(pName), m_pAllocator(pAllocator), m_pBuffer(pBuffer), m_cbBuffer(length), m_lActual(length) {}

CMediaSample::~CMediaSample() {
  // Needed for samples destroyed without a last Release, which otherwise has freed the type
  // already. The buffer is not freed here, as the sample does not own it.
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
}

HRESULT CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // All four identifiers yield the same IMediaSample2 pointer. GetSampleRequestFlags depends on
  // that when it casts the result back.
  if (riid == IID_IUnknown || riid == IID_IMediaSample || riid == IID_IMediaSample2 || riid == IID_CMediaSampleImpl) {
    *ppv = static_cast<IMediaSample2*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return static_cast<ULONG>(m_cRef.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG CMediaSample::Release() {
  // Acquire and release ordering makes writes by other threads, done before they dropped their
  // references, visible to the thread that cleans up.
  const LONG remaining = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (remaining == 0) {
    // Clean before the sample becomes visible on the free list again.
    ResetProperties();
    if (m_pAllocator) {
      m_pAllocator->ReleaseBuffer(this);  // may delete this (decommitted allocator)
    } else {
      delete this;
    }
    // A constant, because the object may be gone by now and no member may be read.
    return 0;
  }
  return static_cast<ULONG>(remaining > 0 ? remaining : 0);
}

// The stored times keep their old values; clearing the flags is what makes them invalid. The
// length returns to the full capacity for the next user.
void CMediaSample::ResetProperties() {
  if (m_pMediaType) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
  }
  m_dwFlags = 0;
  m_dwTypeSpecificFlags = 0;
  m_dwStreamId = AM_STREAM_MEDIA;
  m_dwRequestFlags = 0;
  m_lActual = m_cbBuffer;
}

HRESULT CMediaSample::GetPointer(BYTE** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = m_pBuffer;
  return S_OK;
}

LONG CMediaSample::GetSize() { return m_cbBuffer; }

// With only a start of 400000 set, the end comes back as 400001 together with a success code that
// is not S_OK.
HRESULT CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!(m_dwFlags & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_Start;
  if (!(m_dwFlags & AM_SAMPLE_STOPVALID)) {
    // Callers that ignore the code still see a sane, non-empty interval.
    *pTimeEnd = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *pTimeEnd = m_End;
  return S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart) {
    m_dwFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    return S_OK;
  }
  m_Start = *pTimeStart;
  // The old stop flag must go too, or a stop time from an earlier call would be paired with the
  // new start.
  if (!pTimeEnd) {
    m_dwFlags = (m_dwFlags | AM_SAMPLE_TIMEVALID) & ~AM_SAMPLE_STOPVALID;
  } else {
    m_End = *pTimeEnd;
    m_dwFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
  }
  return S_OK;
}

HRESULT CMediaSample::IsSyncPoint() { return (m_dwFlags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
  if (bIsSyncPoint)
    m_dwFlags |= AM_SAMPLE_SPLICEPOINT;
  else
    m_dwFlags &= ~AM_SAMPLE_SPLICEPOINT;
  return S_OK;
}

HRESULT CMediaSample::IsPreroll() { return (m_dwFlags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetPreroll(BOOL bIsPreroll) {
  if (bIsPreroll)
    m_dwFlags |= AM_SAMPLE_PREROLL;
  else
    m_dwFlags &= ~AM_SAMPLE_PREROLL;
  return S_OK;
}

LONG CMediaSample::GetActualDataLength() { return m_lActual; }

HRESULT CMediaSample::SetActualDataLength(LONG length) {
  // Both ends are allowed: with a buffer of 1000 bytes, 0 and 1000 pass, while -1 and 1001 are
  // refused.
  if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = length;
  return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (!ppMediaType) return E_POINTER;
  *ppMediaType = nullptr;
  if (!(m_dwFlags & AM_SAMPLE_TYPECHANGED) || !m_pMediaType) return S_FALSE;
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  if (m_pMediaType) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
  }
  // The flag is cleared first and set again only once the copy exists. If copying fails, the
  // sample is left without a type and says so.
  m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
  if (!pMediaType) return S_OK;
  m_pMediaType = CreateMediaType(pMediaType);
  if (!m_pMediaType) return E_OUTOFMEMORY;
  m_dwFlags |= AM_SAMPLE_TYPECHANGED;
  return S_OK;
}

HRESULT CMediaSample::IsDiscontinuity() { return (m_dwFlags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
  if (bDiscontinuity)
    m_dwFlags |= AM_SAMPLE_DATADISCONTINUITY;
  else
    m_dwFlags &= ~AM_SAMPLE_DATADISCONTINUITY;
  return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!(m_dwFlags & kMediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaEnd;
  return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart) {
    m_dwFlags &= ~kMediaTimeValid;
    return S_OK;
  }
  // Checked before anything is stored, so a refused call keeps the earlier media times.
  if (!pTimeEnd) return E_POINTER;
  m_MediaStart = *pTimeStart;
  m_MediaEnd = *pTimeEnd;
  m_dwFlags |= kMediaTimeValid;
  return S_OK;
}

HRESULT CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
  if (cbProperties == 0) return S_OK;
  if (!pbProperties) return E_POINTER;
  AM_SAMPLE2_PROPERTIES props{};
  // cbData reports the bytes really written: 16 for a request of 16, and the full structure size
  // for any larger request.
  props.cbData = cbProperties < sizeof(props) ? cbProperties : static_cast<DWORD>(sizeof(props));
  props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
  // The private bit is removed because SetProperties refuses it; a block read here can thus be
  // written back unchanged.
  props.dwSampleFlags = m_dwFlags & ~kMediaTimeValid;
  props.lActual = m_lActual;
  props.tStart = m_Start;
  props.tStop = m_End;
  props.dwStreamId = m_dwStreamId;
  // Lent, not copied: the pointer is valid only until the sample's type is replaced or the sample
  // is reset.
  props.pMediaType = (m_dwFlags & AM_SAMPLE_TYPECHANGED) ? m_pMediaType : nullptr;
  props.pbBuffer = m_pBuffer;
  props.cbBuffer = m_cbBuffer;
  std::memcpy(pbProperties, &props, props.cbData);
  return S_OK;
}

HRESULT CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
  if (!HAS_FIELD(cbData, cbProperties)) return S_OK;  // nothing to set
  if (!pbProperties) return E_POINTER;
  // Read through a local copy: the caller's block need not be aligned or complete.
  AM_SAMPLE2_PROPERTIES in{};
  std::memcpy(&in.cbData, pbProperties, sizeof(in.cbData));
  if (cbProperties > sizeof(in) || in.cbData > sizeof(in)) return E_INVALIDARG;
  // The smaller of the two sizes wins. With cbProperties 24 and cbData 12 only the first 12 bytes
  // count, so the flags are applied but lActual is left alone.
  const DWORD cb = in.cbData < cbProperties ? in.cbData : cbProperties;
  std::memcpy(&in, pbProperties, cb);

  // Validate everything first, so a refused block changes nothing.
  const bool hasFlags = HAS_FIELD(dwSampleFlags, cb);
  if (hasFlags) {
    if (in.dwSampleFlags & ~kValidSampleFlags) return E_INVALIDARG;
    // A time flag needs the times it vouches for, unless the sample has them already.
    if ((in.dwSampleFlags & AM_SAMPLE_TIMEVALID) && !(m_dwFlags & AM_SAMPLE_TIMEVALID) && !HAS_FIELD(tStart, cb))
      return E_INVALIDARG;
    if ((in.dwSampleFlags & AM_SAMPLE_STOPVALID) && !(m_dwFlags & AM_SAMPLE_STOPVALID) && !HAS_FIELD(tStop, cb))
      return E_INVALIDARG;
  }
  if (HAS_FIELD(pbBuffer, cb) && in.pbBuffer != nullptr && in.pbBuffer != m_pBuffer) return E_INVALIDARG;
  if (HAS_FIELD(cbBuffer, cb) && in.cbBuffer != 0 && in.cbBuffer != m_cbBuffer) return E_INVALIDARG;
  if (HAS_FIELD(lActual, cb) && (in.lActual < 0 || in.lActual > m_cbBuffer)) return E_INVALIDARG;
  AM_MEDIA_TYPE* newType = nullptr;
  const bool setsType = hasFlags && HAS_FIELD(pMediaType, cb) && (in.dwSampleFlags & AM_SAMPLE_TYPECHANGED);
  if (setsType) {
    if (!in.pMediaType) return E_POINTER;
    // Copied before any member changes, so running out of memory leaves the sample as it was.
    newType = CreateMediaType(in.pMediaType);
    if (!newType) return E_OUTOFMEMORY;
  }

  if (hasFlags) {
    // Replaces all public flags at once, so a bit missing from the block is cleared. Only the
    // media-time bit is carried over, since the block cannot express it.
    m_dwFlags = in.dwSampleFlags | (m_dwFlags & kMediaTimeValid);
    m_dwTypeSpecificFlags = in.dwTypeSpecificFlags;
  } else if (HAS_FIELD(dwTypeSpecificFlags, cb)) {
    m_dwTypeSpecificFlags = in.dwTypeSpecificFlags;
  }
  if (HAS_FIELD(lActual, cb)) m_lActual = in.lActual;
  if (HAS_FIELD(tStart, cb)) m_Start = in.tStart;
  if (HAS_FIELD(tStop, cb)) m_End = in.tStop;
  if (HAS_FIELD(dwStreamId, cb)) m_dwStreamId = in.dwStreamId;
  if (setsType) {
    // The old type is freed only after the new copy was made, so the block may name the sample's
    // own type, as GetProperties returns it.
    if (m_pMediaType) DeleteMediaType(m_pMediaType);
    m_pMediaType = newType;
  }
  // The flag follows what the sample really carries: a block without a type
  // change keeps a type attached earlier, and a type-changed flag without a type
  // would promise what GetMediaType cannot deliver.
  if (m_pMediaType)
    m_dwFlags |= AM_SAMPLE_TYPECHANGED;
  else
    m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
  return S_OK;
}

// The previous buffer is not freed, and flags and times stay as they are.
HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes) {
  if (cBytes < 0) return E_INVALIDARG;
  m_pBuffer = ptr;
  m_cbBuffer = cBytes;
  m_lActual = cBytes;
  return S_OK;
}

HRESULT GetSampleRequestFlags(IMediaSample* pSample, DWORD* pdwFlags) {
  if (!pSample || !pdwFlags) return E_POINTER;
  *pdwFlags = 0;
  void* raw = nullptr;
  HRESULT hr = pSample->QueryInterface(IID_CMediaSampleImpl, &raw);
  if (FAILED(hr)) return hr;
  // The void pointer was made from an IMediaSample2 pointer, so it must be turned back into that
  // type before the step down to the class.
  auto* sample = static_cast<CMediaSample*>(static_cast<IMediaSample2*>(raw));
  *pdwFlags = sample->RequestFlags();
  // Balances the reference from QueryInterface; the caller's own reference keeps the sample alive.
  sample->Release();
  return S_OK;
}
