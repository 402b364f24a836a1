/*
 * Defines the contracts through which filters exchange media. An IFilterGraph holds IBaseFilter
 * objects, whose IPin objects connect in pairs after agreeing on an AM_MEDIA_TYPE. The output side
 * then takes an IMediaSample from an IMemAllocator, fills it and passes it to the input side
 * through IMemInputPin::Receive; the last release of the sample sends it back to its allocator.
 * State changes, seeking, flushing and events travel beside that data path. Results come back as
 * HRESULT codes, and S_FALSE is a success code that often means "no", so a bare SUCCEEDED test can
 * hide an answer.
 */
#pragma once
// Interfaces of the media framework: filters, pins, samples, allocators, seeking,
// the filter graph and its control. Declarations only; the base classes implement them.
#include "platform/com/Types.h"
#include "platform/dshow/MediaTypes.h"

// Forward declarations are enough here because the interfaces refer to one another only through
// pointers; IBaseFilter and IPin, for instance, each name the other in their methods.
struct IStream;
struct IBaseFilter;
struct IFilterGraph;
struct IPin;
struct IMediaSample;
struct IMemAllocator;

using REFTIME = double;
using OAFilterState = LONG;
using OAEVENT = LONG_PTR;

// The fixed 32-bit base keeps the size the same across compilers, which matters because GetState
// writes through a pointer to this type. Paused lies between the other two: a filter going from
// stopped to running passes through it and gets its resources and first data ready there.
enum FILTER_STATE : int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION : int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// Both limits count the terminating null, so a name holds at most 127 characters.
constexpr int MAX_PIN_NAME = 128;
constexpr int MAX_FILTER_NAME = 128;

struct PIN_INFO {
  IBaseFilter* pFilter;  // with a reference the caller releases
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  // Null while the filter belongs to no graph, so test it before releasing.
  IFilterGraph* pGraph;  // with a reference the caller releases
};

// Used both as a request and as an answer: IMemAllocator::SetProperties takes one block of wishes
// and fills a second with what was granted. The caller must go by the second, since counts and
// sizes may differ from the request.
struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  // The prefix lies in front of the address that GetPointer returns and is not part of cbBuffer.
  LONG cbPrefix;
};

// IMediaSample2 properties.
struct AM_SAMPLE2_PROPERTIES {
  // The field order is a binary contract: callers may pass only a leading part of the block, and
  // cbData tells how much of it counts. A block of 16 bytes ends after lActual, since four 4-byte
  // fields come first. Inserting or reordering fields would shift each later offset that
  // CMediaSample tests.
  DWORD cbData;
  DWORD dwTypeSpecificFlags;
  DWORD dwSampleFlags;
  LONG lActual;
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  DWORD dwStreamId;
  // Meaningful only together with AM_SAMPLE_TYPECHANGED in dwSampleFlags. From
  // CMediaSample::GetProperties it is the sample's own type, so the caller must not free it.
  AM_MEDIA_TYPE* pMediaType;
  BYTE* pbBuffer;
  LONG cbBuffer;
};

// Independent bits that may be combined. Several of them state whether another field holds
// anything: tStart counts only with TIMEVALID, tStop only with STOPVALID. A sample with a start
// but no stop carries 0x10 alone; one with both carries 0x110.
enum : DWORD {
  AM_SAMPLE_SPLICEPOINT = 0x01,
  AM_SAMPLE_PREROLL = 0x02,
  AM_SAMPLE_DATADISCONTINUITY = 0x04,
  AM_SAMPLE_TYPECHANGED = 0x08,
  AM_SAMPLE_TIMEVALID = 0x10,
  // The values jump from 0x10 to 0x40. CMediaSample uses the free bit 0x20 privately for the
  // validity of its media times, so a public flag with that value would collide with it.
  AM_SAMPLE_TIMEDISCONTINUITY = 0x40,
  AM_SAMPLE_FLUSH_ON_PAUSE = 0x80,
  AM_SAMPLE_STOPVALID = 0x100,
  AM_SAMPLE_ENDOFSTREAM = 0x200,
};
enum : DWORD { AM_STREAM_MEDIA = 0, AM_STREAM_CONTROL = 1 };

// IMemAllocator::GetBuffer flags.
enum : DWORD {
  // This flag and the next describe the frame about to be produced; CMediaSample can report them
  // later through RequestFlags. AM_GBF_NOWAIT instead changes the call itself, which then fails
  // rather than waits when no buffer is free.
  AM_GBF_PREVFRAMESKIPPED = 1,
  AM_GBF_NOTASYNCPOINT = 2,
  AM_GBF_NOWAIT = 4,
  AM_GBF_NODDSURFACELOCK = 8,
};

enum QualityMessageType : int32_t { Famine = 0, Flood = 1 };
// A report on how well data keeps pace, passed by value to IQualityControl::Notify. Proportion is
// in thousandths of the present rate: 800 asks for 80 percent of the data, 1000 for no change.
// Late is positive when samples arrive after their time.
struct Quality {
  QualityMessageType Type;
  LONG Proportion;
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};

// IMediaSeeking capabilities and positioning flags.
enum : DWORD {
  // A bit mask, filled by GetCapabilities and passed in and out of CheckCapabilities. The
  // positioning values further down reuse the same small numbers with other meanings, so the two
  // sets must not be mixed.
  AM_SEEKING_CanSeekAbsolute = 0x1,
  AM_SEEKING_CanSeekForwards = 0x2,
  AM_SEEKING_CanSeekBackwards = 0x4,
  AM_SEEKING_CanGetCurrentPos = 0x8,
  AM_SEEKING_CanGetStopPos = 0x10,
  AM_SEEKING_CanGetDuration = 0x20,
  AM_SEEKING_CanPlayBackwards = 0x40,
  AM_SEEKING_CanDoSegments = 0x80,
  AM_SEEKING_Source = 0x100,
};
enum : DWORD {
  // The low two bits hold one mode, not two flags: 3 is incremental, not absolute plus relative.
  // Extract it with the mask before comparing. For example 0x05 & 3 gives 1, absolute, and the
  // remaining 0x04 asks for a key frame.
  AM_SEEKING_NoPositioning = 0,
  AM_SEEKING_AbsolutePositioning = 1,
  AM_SEEKING_RelativePositioning = 2,
  AM_SEEKING_IncrementalPositioning = 3,
  AM_SEEKING_PositioningBitsMask = 3,
  AM_SEEKING_SeekToKeyFrame = 4,
  // Asks SetPositions to write the resulting time back through the position pointers, which is why
  // they are not const.
  AM_SEEKING_ReturnTime = 8,
  AM_SEEKING_Segment = 0x10,
  AM_SEEKING_NoFlush = 0x20,
};

// The time formats are identified by GUID, so compare whole values. IMediaSeeking passes positions
// as plain LONGLONG numbers whose unit depends on the format in force: the same 100 can be a frame
// number, a byte offset or 100 reference-time units.
inline constexpr GUID TIME_FORMAT_NONE = GUID_NULL;
inline constexpr GUID TIME_FORMAT_FRAME = {
    0x7B785570, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_BYTE = {0x7B785571, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_SAMPLE = {
    0x7B785572, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_FIELD = {
    0x7B785573, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = {
    0x7B785574, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};

// Graph events (IMediaEventSink::Notify codes).
enum : LONG {
  // The code decides how the two parameters of an event are to be read and whether they own
  // anything, so pass the same code to FreeEventParams as GetEvent returned.
  EC_COMPLETE = 0x01,
  EC_USERABORT = 0x02,
  EC_ERRORABORT = 0x03,
  EC_TIME = 0x04,
  EC_REPAINT = 0x05,
  EC_STREAM_ERROR_STOPPED = 0x06,
  EC_STREAM_ERROR_STILLPLAYING = 0x07,
  EC_ERROR_STILLPLAYING = 0x08,
  EC_PALETTE_CHANGED = 0x09,
  EC_VIDEO_SIZE_CHANGED = 0x0A,
  EC_QUALITY_CHANGE = 0x0B,
  EC_SHUTTING_DOWN = 0x0C,
  EC_CLOCK_CHANGED = 0x0D,
  EC_PAUSED = 0x0E,
};

// IPinFlowControl::Block flags.
enum : DWORD { AM_PIN_FLOW_CONTROL_BLOCK = 0x1 };

// Methods are called by their position in the virtual table, and a derived interface continues the
// table of its base. Reordering, inserting or removing a method here or in any interface below
// therefore breaks callers built against the old order.
struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* pClassID) = 0;
};

struct IPersistStream : IPersist {
  // Answers with S_OK for changed and S_FALSE for unchanged, so both results pass SUCCEEDED.
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* pStm) = 0;
  virtual HRESULT Save(IStream* pStm, BOOL fClearDirty) = 0;
  // An upper bound for what Save writes, so that a caller can reserve room in the stream
  // beforehand.
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;
};

struct IReferenceClock : IUnknown {
  // Times are in units of 100 nanoseconds, so 10,000,000 make one second. Their zero point is
  // arbitrary: only differences between two readings of the same clock mean anything.
  virtual HRESULT GetTime(REFERENCE_TIME* pTime) = 0;
};

struct IEnumPins : IUnknown {
  // Returns S_FALSE when fewer pins than requested were left, with the number delivered in
  // pcFetched. Each delivered pin carries a reference that the caller releases. The array must
  // have room for cPins pointers.
  virtual HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cPins) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** ppEnum) = 0;
};

struct IEnumMediaTypes : IUnknown {
  // Each type is task memory, freed by the caller with DeleteMediaType.
  virtual HRESULT Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cMediaTypes) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** ppEnum) = 0;
};

struct IEnumFilters : IUnknown {
  virtual HRESULT Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cFilters) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** ppEnum) = 0;
};

struct IMediaFilter : IPersist {
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  // tStart is the clock time at which stream time zero falls, not a position in the media. With
  // tStart = 50,000,000 a sample stamped 10,000,000 is due when the clock reads 60,000,000.
  virtual HRESULT Run(REFERENCE_TIME tStart) = 0;
  // A change of state may finish after Pause or Run has returned. The timeout limits the wait for
  // it, and a success code other than S_OK can report that the change is still under way or that a
  // paused filter has no data to show.
  virtual HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
  virtual HRESULT SetSyncSource(IReferenceClock* pClock) = 0;
  // Hands out a reference the caller releases; the result is null when no clock is set.
  virtual HRESULT GetSyncSource(IReferenceClock** pClock) = 0;
};

struct IBaseFilter : IMediaFilter {
  virtual HRESULT EnumPins(IEnumPins** ppEnum) = 0;
  virtual HRESULT FindPin(LPCWSTR Id, IPin** ppPin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* pInfo) = 0;
  // Called by the graph when the filter enters it, and with a null pGraph when it leaves. The
  // graph holds references to its filters, so a filter that counted a reference to the graph in
  // turn would form a cycle that never ends.
  virtual HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) = 0;
  virtual HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) = 0;
};

struct IPin : IUnknown {
  // Called on the output pin, which proposes a type to the receiving pin through
  // ReceiveConnection. A null pmt leaves the choice of type to the pins. Both pins must be
  // disconnected later, because Disconnect ends only the side it is called on.
  virtual HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pPin) = 0;
  // Fills a caller-owned structure with a copy whose format block is allocated separately, so the
  // caller frees the contents but not the structure itself.
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* pInfo) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* pPinDir) = 0;
  virtual HRESULT QueryId(LPWSTR* Id) = 0;  // task memory
  // S_FALSE means the type is refused, so compare with S_OK and do not use SUCCEEDED.
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) = 0;
  virtual HRESULT QueryInternalConnections(IPin** apPin, ULONG* nPin) = 0;
  // Runs in order with the samples: it follows the last Receive, and no more data comes until a
  // flush or a restart.
  virtual HRESULT EndOfStream() = 0;
  // Flushing overtakes the data. From BeginFlush on, the pin rejects samples and waiting calls are
  // let go; EndFlush makes it accept data again. The calls must come in pairs, or the pin keeps
  // refusing samples.
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  // Sent before the samples it applies to. Their time stamps count from tStart: after a seek to
  // 100,000,000 the first sample is stamped near 0, not near 100,000,000.
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) = 0;
};

struct IMediaSample : IUnknown {
  virtual HRESULT GetPointer(BYTE** ppBuffer) = 0;
  // The capacity of the buffer, as opposed to GetActualDataLength, which counts the bytes in use.
  // Readers should go by the second, writers by the first.
  virtual LONG GetSize() = 0;
  virtual HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  // The times are passed by pointer so that null can mean "none": CMediaSample clears both for a
  // null start and marks only the stop as absent for a null end.
  virtual HRESULT SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL bIsSyncPoint) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL bIsPreroll) = 0;
  virtual LONG GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(LONG length) = 0;
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) = 0;  // S_FALSE and null when unchanged
  virtual HRESULT SetMediaType(AM_MEDIA_TYPE* pMediaType) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL bDiscontinuity) = 0;
  // Media times are a second pair, independent of GetTime: they number positions in the source,
  // such as frames, and are not used for scheduling.
  virtual HRESULT GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
  virtual HRESULT SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
};

struct IMediaSample2 : IMediaSample {
  // Moves many properties in a single call. The block is passed as raw bytes with its size, so a
  // caller may hand over less than the full AM_SAMPLE2_PROPERTIES.
  virtual HRESULT GetProperties(DWORD cbProperties, BYTE* pbProperties) = 0;
  virtual HRESULT SetProperties(DWORD cbProperties, const BYTE* pbProperties) = 0;
};

// The order of use is SetProperties, Commit, GetBuffer, Decommit. Sizes cannot be changed while
// buffers are committed. Decommit makes waiting and later GetBuffer calls fail, while buffers
// still held outside come back when their samples are released.
struct IMemAllocator : IUnknown {
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) = 0;
  virtual HRESULT Commit() = 0;
  virtual HRESULT Decommit() = 0;
  virtual HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                            DWORD dwFlags) = 0;
  // Called by the sample itself at its last release, as CMediaSample::Release does. Holders of a
  // sample call Release on it and not this method.
  virtual HRESULT ReleaseBuffer(IMediaSample* pBuffer) = 0;
};

struct IMemInputPin : IUnknown {
  virtual HRESULT GetAllocator(IMemAllocator** ppAllocator) = 0;
  // Tells the input pin which allocator was finally chosen. With bReadOnly set, the receiver must
  // not alter the data in the samples.
  virtual HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0;
  // The pin must take its own reference if it keeps the sample after returning. S_FALSE asks the
  // sender to stop sending, though it is a success code.
  virtual HRESULT Receive(IMediaSample* pSample) = 0;
  virtual HRESULT ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) = 0;
  virtual HRESULT ReceiveCanBlock() = 0;
};

struct IQualityControl : IUnknown {
  // Quality messages run against the data flow, from the renderer up towards the filter that can
  // drop or add frames.
  virtual HRESULT Notify(IBaseFilter* pSelf, Quality q) = 0;
  virtual HRESULT SetSink(IQualityControl* piqc) = 0;
};

struct IMediaSeeking : IUnknown {
  virtual HRESULT GetCapabilities(DWORD* pCapabilities) = 0;
  // In and out: the caller passes the bits it wants and gets back those present. S_FALSE means
  // only some of them are.
  virtual HRESULT CheckCapabilities(DWORD* pCapabilities) = 0;
  virtual HRESULT IsFormatSupported(const GUID* pFormat) = 0;
  virtual HRESULT QueryPreferredFormat(GUID* pFormat) = 0;
  virtual HRESULT GetTimeFormat(GUID* pFormat) = 0;
  virtual HRESULT IsUsingTimeFormat(const GUID* pFormat) = 0;
  virtual HRESULT SetTimeFormat(const GUID* pFormat) = 0;
  virtual HRESULT GetDuration(LONGLONG* pDuration) = 0;
  virtual HRESULT GetStopPosition(LONGLONG* pStop) = 0;
  virtual HRESULT GetCurrentPosition(LONGLONG* pCurrent) = 0;
  virtual HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                    const GUID* pSourceFormat) = 0;
  // Each position has its own flags, so current and stop can be set in different modes; passing
  // AM_SEEKING_NoPositioning leaves that one as it is.
  virtual HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) = 0;
  virtual HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) = 0;
  virtual HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) = 0;
  virtual HRESULT SetRate(double dRate) = 0;
  virtual HRESULT GetRate(double* pdRate) = 0;
  virtual HRESULT GetPreroll(LONGLONG* pllPreroll) = 0;
};

// Position control in seconds. Its late-bound (automation) half is not part of this
// platform; the early-bound methods are.
struct IMediaPosition : IUnknown {
  // Here times are doubles in seconds, whereas REFERENCE_TIME counts units of 100 nanoseconds: 1.5
  // here equals 15,000,000 there.
  virtual HRESULT get_Duration(REFTIME* plength) = 0;
  virtual HRESULT put_CurrentPosition(REFTIME llTime) = 0;
  virtual HRESULT get_CurrentPosition(REFTIME* pllTime) = 0;
  virtual HRESULT get_StopTime(REFTIME* pllTime) = 0;
  virtual HRESULT put_StopTime(REFTIME llTime) = 0;
  virtual HRESULT get_PrerollTime(REFTIME* pllTime) = 0;
  virtual HRESULT put_PrerollTime(REFTIME llTime) = 0;
  virtual HRESULT put_Rate(double dRate) = 0;
  virtual HRESULT get_Rate(double* pdRate) = 0;
  virtual HRESULT CanSeekForward(LONG* pCanSeekForward) = 0;
  virtual HRESULT CanSeekBackward(LONG* pCanSeekBackward) = 0;
};

struct IAMovieSetup : IUnknown {
  virtual HRESULT Register() = 0;
  virtual HRESULT Unregister() = 0;
};

struct IPinFlowControl : IUnknown {
  // Blocking holds back the data leaving an output pin so that its connection can be changed.
  // Flags of 0 lift the block; hEvent is signalled when the block has taken effect.
  virtual HRESULT Block(DWORD dwBlockFlags, HANDLE hEvent) = 0;
};

struct IFilterGraph : IUnknown {
  // A filter must be in the graph before its pins can be connected through it.
  virtual HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* pFilter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** ppEnum) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
  virtual HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT Reconnect(IPin* ppin) = 0;
  virtual HRESULT Disconnect(IPin* ppin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;
};

// Connects two pins with any type they agree on, without intermediate filters.
struct IGraphBuilder : IFilterGraph {
  virtual HRESULT Connect(IPin* ppinOut, IPin* ppinIn) = 0;
};

// Its late-bound (automation) half is not part of this platform.
struct IMediaControl : IUnknown {
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  // The state arrives as a LONG, not as a FILTER_STATE, but uses the same numbers 0, 1 and 2.
  virtual HRESULT GetState(LONG msTimeout, OAFilterState* pfs) = 0;
  virtual HRESULT StopWhenReady() = 0;
};

struct IMediaEvent : IUnknown {
  // The handle stays the property of the graph, so the caller must not close it.
  virtual HRESULT GetEventHandle(OAEVENT* hEvent) = 0;
  // Takes the next event from the queue. Parameters may hold strings or references, so each
  // successful call needs a matching FreeEventParams.
  virtual HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) = 0;
  virtual HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) = 0;
  virtual HRESULT CancelDefaultHandling(LONG lEvCode) = 0;
  virtual HRESULT RestoreDefaultHandling(LONG lEvCode) = 0;
  virtual HRESULT FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) = 0;
};

struct IMediaEventEx : IMediaEvent {
  virtual HRESULT SetNotifyFlags(LONG lNoNotifyFlags) = 0;
  virtual HRESULT GetNotifyFlags(LONG* lplNoNotifyFlags) = 0;
};

struct IMediaEventSink : IUnknown {
  // The entry side of the event queue: filters post here, and the application reads through
  // IMediaEvent.
  virtual HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;
};

struct IGraphConfigCallback : IUnknown {
  // Called back by IGraphConfig::Reconfigure, which passes pvContext and dwFlags through, so the
  // changes run while the graph is held for them.
  virtual HRESULT Reconfigure(void* pvContext, DWORD dwFlags) = 0;
};

// Dynamic reconfiguration of a running graph.
struct IGraphConfig : IUnknown {
  virtual HRESULT Reconnect(IPin* pOutputPin, IPin* pInputPin, const AM_MEDIA_TYPE* pmtFirstConnection,
                            IBaseFilter* pUsingFilter, HANDLE hAbortEvent, DWORD dwFlags) = 0;
  virtual HRESULT Reconfigure(IGraphConfigCallback* pCallback, void* pvContext, DWORD dwFlags, HANDLE hAbortEvent) = 0;
  virtual HRESULT GetStartTime(REFERENCE_TIME* prtStart) = 0;
};

// Interface identifiers, with the platform's public values.
inline constexpr IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPersistStream = {
    0x00000109, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IReferenceClock = {
    0x56A86897, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumPins = {0x56A86892, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumMediaTypes = {
    0x89C31040, 0x846B, 0x11CE, {0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr IID IID_IEnumFilters = {0x56A86893, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaFilter = {0x56A86899, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IBaseFilter = {0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IPin = {0x56A86891, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaSample = {0x56A8689A, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaSample2 = {0x36B73884, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
inline constexpr IID IID_IMemAllocator = {0x56A8689C, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMemInputPin = {0x56A8689D, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IQualityControl = {
    0x56A868A5, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaSeeking = {0x36B73880, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
inline constexpr IID IID_IMediaPosition = {
    0x56A868B2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IAMovieSetup = {0xA3D8CEC0, 0x7E5A, 0x11CF, {0xBB, 0xC5, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x20}};
inline constexpr IID IID_IPinFlowControl = {
    0xC56E9858, 0xDBF3, 0x4F6B, {0x81, 0x19, 0x38, 0x4A, 0xF2, 0x06, 0x0D, 0xEB}};
inline constexpr IID IID_IFilterGraph = {0x56A8689F, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IGraphBuilder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaControl = {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEvent = {0x56A868B6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEventEx = {0x56A868C0, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEventSink = {
    0x56A868A2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IGraphConfig = {0x03A1EB8E, 0x32BF, 0x4245, {0x85, 0x02, 0x11, 0x4D, 0x08, 0xA9, 0xCB, 0x88}};
inline constexpr IID IID_IGraphConfigCallback = {
    0xADE0FD60, 0xD19D, 0x11D2, {0xAB, 0xF6, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75}};

inline constexpr CLSID CLSID_FilterGraph = {
    0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr CLSID CLSID_MemoryAllocator = {
    0x1E651CC0, 0xB199, 0x11D0, {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}};

// Interface identifiers for the typed helpers (ComPtr::As, QueryInterfaceT).
#include "platform/com/InterfaceId.h"

// Ties each interface type to its IID, so typed code need not name both and risk a mismatch. A new
// interface needs its IID constant above and an entry here.
DEINT_DECLARE_IID(IPersist, IID_IPersist);
DEINT_DECLARE_IID(IPersistStream, IID_IPersistStream);
DEINT_DECLARE_IID(IReferenceClock, IID_IReferenceClock);
DEINT_DECLARE_IID(IEnumPins, IID_IEnumPins);
DEINT_DECLARE_IID(IEnumMediaTypes, IID_IEnumMediaTypes);
DEINT_DECLARE_IID(IEnumFilters, IID_IEnumFilters);
DEINT_DECLARE_IID(IMediaFilter, IID_IMediaFilter);
DEINT_DECLARE_IID(IBaseFilter, IID_IBaseFilter);
DEINT_DECLARE_IID(IPin, IID_IPin);
DEINT_DECLARE_IID(IMediaSample, IID_IMediaSample);
DEINT_DECLARE_IID(IMediaSample2, IID_IMediaSample2);
DEINT_DECLARE_IID(IMemAllocator, IID_IMemAllocator);
DEINT_DECLARE_IID(IMemInputPin, IID_IMemInputPin);
DEINT_DECLARE_IID(IQualityControl, IID_IQualityControl);
DEINT_DECLARE_IID(IMediaSeeking, IID_IMediaSeeking);
DEINT_DECLARE_IID(IMediaPosition, IID_IMediaPosition);
DEINT_DECLARE_IID(IAMovieSetup, IID_IAMovieSetup);
DEINT_DECLARE_IID(IPinFlowControl, IID_IPinFlowControl);
DEINT_DECLARE_IID(IFilterGraph, IID_IFilterGraph);
DEINT_DECLARE_IID(IGraphBuilder, IID_IGraphBuilder);
DEINT_DECLARE_IID(IMediaControl, IID_IMediaControl);
DEINT_DECLARE_IID(IMediaEvent, IID_IMediaEvent);
DEINT_DECLARE_IID(IMediaEventEx, IID_IMediaEventEx);
DEINT_DECLARE_IID(IMediaEventSink, IID_IMediaEventSink);
DEINT_DECLARE_IID(IGraphConfig, IID_IGraphConfig);
DEINT_DECLARE_IID(IGraphConfigCallback, IID_IGraphConfigCallback);

// Filter graph manager: event notification flag and reconnection flags.
constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;
enum : DWORD {
  AM_GRAPH_CONFIG_RECONNECT_DIRECTCONNECT = 0x1,
  AM_GRAPH_CONFIG_RECONNECT_CACHE_REMOVED_FILTERS = 0x2,
  AM_GRAPH_CONFIG_RECONNECT_USE_ONLY_CACHED_FILTERS = 0x4,
};
