#pragma once
// A media sample over a buffer that belongs to an allocator: time stamps, flags,
// an attached media type and the IMediaSample2 property block. A sample whose
// reference count returns to 0 goes back to its allocator's free list.
#include <atomic>

#include "platform/dshow/Interfaces.h"

class CBaseAllocator;

class CMediaSample : public IMediaSample2 {
 public:
  // pAllocator may be null for a free-standing sample, which then deletes itself
  // at its last release. *phr is left alone (construction cannot fail).
  CMediaSample(const char* pName, CBaseAllocator* pAllocator, HRESULT* phr, BYTE* pBuffer = nullptr, LONG length = 0);
  virtual ~CMediaSample();

  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  // IUnknown (the sample is not aggregatable: it has its own count).
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IMediaSample
  HRESULT GetPointer(BYTE** ppBuffer) override;
  LONG GetSize() override;
  // S_OK with both times; VFW_S_NO_STOP_TIME with only a start (end = start + 1);
  // VFW_E_SAMPLE_TIME_NOT_SET without times.
  HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  // Null start clears both times; null end sets only the start.
  HRESULT SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  HRESULT IsSyncPoint() override;
  HRESULT SetSyncPoint(BOOL bIsSyncPoint) override;
  HRESULT IsPreroll() override;
  HRESULT SetPreroll(BOOL bIsPreroll) override;
  LONG GetActualDataLength() override;
  // Outside 0..GetSize(): VFW_E_BUFFER_OVERFLOW, the length is unchanged.
  HRESULT SetActualDataLength(LONG length) override;
  // A task-memory copy of the attached type (free with DeleteMediaType); S_FALSE
  // and null when none is attached.
  HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  // Attaches a copy (AM_SAMPLE_TYPECHANGED); null detaches.
  HRESULT SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  HRESULT IsDiscontinuity() override;
  HRESULT SetDiscontinuity(BOOL bDiscontinuity) override;
  // VFW_E_MEDIA_TIME_NOT_SET without media times.
  HRESULT GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  // Null start clears the media times; a start without an end is E_POINTER.
  HRESULT SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

  // IMediaSample2. Both take a prefix of AM_SAMPLE2_PROPERTIES: only the fields
  // that lie wholly inside cbProperties are read or written. GetProperties sets
  // cbData to the size written and pMediaType to the sample's own attached type
  // (not a copy; null when none). SetProperties cannot change the buffer or its
  // size (pbBuffer/cbBuffer must be 0 or the current values), refuses unknown
  // flags, a TIMEVALID flag without the times, and an actual length beyond the
  // buffer (E_INVALIDARG); with TYPECHANGED in the flags it attaches a copy of
  // pMediaType.
  HRESULT GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
  HRESULT SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

  // Points the sample at another buffer (the actual length becomes its size).
  HRESULT SetPointer(BYTE* ptr, LONG cBytes);
  // The AM_GBF_PREVFRAMESKIPPED / AM_GBF_NOTASYNCPOINT flags of the GetBuffer
  // request that handed this sample out (0 for a free-standing sample).
  DWORD RequestFlags() const { return m_dwRequestFlags; }

 protected:
  friend class CBaseAllocator;

  // Back to the state of a fresh buffer: no times, flags, type or stream id.
  void ResetProperties();

  // Flags are the AM_SAMPLE_* bits; media-time validity is an extra private bit.
  static constexpr DWORD kMediaTimeValid = 0x20;
  static constexpr DWORD kValidSampleFlags = AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY |
                                             AM_SAMPLE_TYPECHANGED | AM_SAMPLE_TIMEVALID | AM_SAMPLE_TIMEDISCONTINUITY |
                                             AM_SAMPLE_FLUSH_ON_PAUSE | AM_SAMPLE_STOPVALID | AM_SAMPLE_ENDOFSTREAM;

  const char* m_pName;
  CBaseAllocator* m_pAllocator;  // not owned: the allocator owns the sample
  std::atomic<LONG> m_cRef{0};
  BYTE* m_pBuffer;
  LONG m_cbBuffer;
  LONG m_lActual;
  DWORD m_dwFlags = 0;
  DWORD m_dwTypeSpecificFlags = 0;
  DWORD m_dwStreamId = AM_STREAM_MEDIA;
  DWORD m_dwRequestFlags = 0;
  REFERENCE_TIME m_Start = 0;
  REFERENCE_TIME m_End = 0;
  LONGLONG m_MediaStart = 0;
  LONGLONG m_MediaEnd = 0;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;  // task memory, owned
};

// The GetBuffer request flags recorded on a sample of this platform's allocators;
// E_NOINTERFACE for a sample from elsewhere.
HRESULT GetSampleRequestFlags(IMediaSample* pSample, DWORD* pdwFlags);
