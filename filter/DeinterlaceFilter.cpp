/*
 * Connects an input and an output pin, derives the frame layout from the input type, and turns
 * each media sample into one output frame, or two at double rate. Samples run from Receive through
 * ReceiveSample, EmitOutputs and EmitOutput to a produce step that ends in RunFrameJob. The
 * adaptive method holds each frame until its successor arrives, so the end of a stream and a new
 * segment deliver the held frame, while a flush or a stop drops it. A sample is handled under one
 * settings snapshot, and the detector, shared with other threads, is used only under
 * m_csDetectorLock.
 */
#include "filter/DeinterlaceFilter.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "diagnostics/Trace.h"
#include "engine/FrameSchedule.h"
#include "engine/FrameSteps.h"
#include "engine/SliceRunner.h"
#include "filter/ModuleIds.h"
#include "framework/GraphReconnect.h"
#include "framework/TEVOOutputPin.h"
#include "framework/TEVOTransformInputPin.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"
#include "platform/win32/SystemServices.h"

namespace {

// Time stamps come from outside: a shift wraps instead of overflowing.
REFERENCE_TIME Shifted(REFERENCE_TIME t, REFERENCE_TIME shift) {
  // Unsigned addition is defined modulo 2^64, where signed overflow would be undefined. A negative
  // shift still works: 100 shifted by -40 gives 60.
  return static_cast<REFERENCE_TIME>(static_cast<uint64_t>(t) + static_cast<uint64_t>(shift));
}

// A sample's buffer and how many of its bytes count: the data for an input, the whole
// buffer for an output.
HRESULT SampleBytes(IMediaSample* sample, bool dataOnly, BYTE** data, size_t* bytes) {
  *data = nullptr;
  *bytes = 0;
  HRESULT hr = sample->GetPointer(data);
  if (FAILED(hr)) return hr;
  if (!*data) return E_POINTER;
  // The reported data length is not taken beyond the buffer: with a size of 1000, an actual length
  // of 800 counts 800 bytes and one of 1200 counts 1000. A negative length counts as 0, so the
  // conversion to size_t cannot turn it into a huge number.
  const LONG size = sample->GetSize();
  LONG count = size;
  if (dataOnly) {
    const LONG actual = sample->GetActualDataLength();
    count = actual < size ? actual : size;
  }
  *bytes = count > 0 ? static_cast<size_t>(count) : 0;
  return S_OK;
}

// S_OK -> TRUE, S_FALSE -> FALSE; any other answer fails the frame.
template <class Get, class Set>
HRESULT CopyFlag(Get get, Set set) {
  // S_FALSE is a success code, so SUCCEEDED could not tell a no from a yes; the answer is compared
  // with both values.
  const HRESULT hr = get();
  if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
  return set(hr == S_OK ? TRUE : FALSE);
}

// Decides whether a sample's format really changes the stream, and whether a held frame and its
// successor can serve each other as neighbours. TopDown counts too: the same size with the rows in
// the other order is a different layout.
bool SameLayout(const FrameLayout& a, const FrameLayout& b) {
  return a.Width == b.Width && a.Height == b.Height && a.BitCount == b.BitCount && a.Stride == b.Stride &&
         a.ImageSize == b.ImageSize && a.GrayRamp == b.GrayRamp && a.TopDown == b.TopDown;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

CUnknown* CDeinterlaceFilter::CreateInstance(IUnknown* pUnkOuter, HRESULT* phr) {
  // Two kinds of failure end here: an exception, which leaves filter null, and an error the
  // constructors stored in hr, which leaves a built object that must be deleted. phr is written
  // only on failure and may be null.
  HRESULT hr = S_OK;
  CDeinterlaceFilter* filter = nullptr;
  try {
    filter = new CDeinterlaceFilter(pUnkOuter, &hr);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_FAIL;
  }
  if (!filter || FAILED(hr)) {
    delete filter;
    if (phr) *phr = FAILED(hr) ? hr : E_OUTOFMEMORY;
    return nullptr;
  }
  return filter;
}

// The helper parts get GetOwner() as their controlling unknown, so they share the filter's
// identity and lifetime. The serializer's callback reaches m_oControl through this, so it may run
// only while the filter exists.
CDeinterlaceFilter::CDeinterlaceFilter(IUnknown* pUnkOuter, HRESULT* phr)
    : CTEVOTransformFilter("TEVO Video Deinterlace Filter (2.0)", pUnkOuter, CLSID_TMVDeinterlace, phr),
      CPersistStream(pUnkOuter, phr),
      m_oControl(GetOwner(), this),
      m_oEditor(GetOwner(), this, &m_oControl),
      m_oSerializer(m_oSettings, [this](int32_t value) { return m_oControl.AfterDoubleFrameRateChange(value); }),
      m_oCommon(GetOwner(), this, &m_oControl, kDeinterlaceSettingsKey) {
  TraceMessage("\nCDeinterlaceFilter::CDeinterlaceFilter(0x%08" PRIXPTR ")", reinterpret_cast<uintptr_t>(this));
  // Without an input connection the layout stands for the largest frame allowed, which is what
  // FrameSizeLimit() then reports. BreakConnect puts it back to this state.
  m_oLayout.ResetToFrameSizeLimit();
  m_oSettings.Update([](DeinterlaceSettings& s) {
    s.DeinterlaceSettingsImportState = VARIANT_FALSE;
    s.ROISettingsImportState = VARIANT_FALSE;
    s.AutoDeinterlaceSensitivity = 1.0;
    s.ResetToDefaultsEx(TMVDeinterlace_APILEVEL_2);
  });
  // The user's committed settings, through the common interface (its result ignored). Nothing
  // was set yet, so what the load leaves is published even when it fails: with nothing
  // stored, the level-1 values.
  m_oSerializer.SetPublishFailedLoads(true);
  m_oCommon.LoadSettings();
  m_oSerializer.SetPublishFailedLoads(false);
}

// The palette is cleared under the detector's lock, as at each other use of the detector.
CDeinterlaceFilter::~CDeinterlaceFilter() {
  TraceMessage("\nCDeinterlaceFilter::~CDeinterlaceFilter(0x%08" PRIXPTR ")", reinterpret_cast<uintptr_t>(this));
  m_oDeinterlacer.FreeProtectedAreaBackup();
  std::lock_guard<std::mutex> lock(m_csDetectorLock);
  m_oDetector.ClearPalette();
}

// Each helper part is asked only for the interfaces it claims, and whatever nobody claims goes to
// the base class. An interface added to a part must also be recognised by that part's
// Is...Interface test, or the request never reaches it.
HRESULT CDeinterlaceFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (CFilterDXTransformImpl::IsTransformInterface(riid)) return m_oDXTransform.QueryTransformInterface(riid, ppv);
  if (riid == IID_ITMAVBase) return GetInterface(static_cast<ITMAVBase*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (CFilterDispatchImpl::IsControlInterface(riid)) return m_oControl.QueryControlInterface(riid, ppv);
  if (riid == IID_ISettingsEdit) return GetInterface(static_cast<ISettingsEdit*>(this), ppv);
  if (CTDAVCmnImp::IsCommonInterface(riid)) return m_oCommon.QueryCommonInterface(riid, ppv);
  if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
  if (riid == IID_ITMVDeinterlaceMethod) return m_oMethod.QueryMethodInterface(riid, ppv);
  return CTEVOTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CDeinterlaceFilter::GetDisplayName(BSTR* pName) {
  // The string is a new BSTR that the caller frees with SysFreeString; a null from the allocation
  // is reported as E_OUTOFMEMORY.
  if (!pName) return E_POINTER;
  *pName = SysAllocString(kDeinterlaceFilterDisplayName);
  return *pName ? S_OK : E_OUTOFMEMORY;
}

HRESULT CDeinterlaceFilter::GetPages(CAUUID* pPages) {
  if (!pPages) return E_POINTER;
  static const CLSID* const kPages[] = {&CLSID_DeinterlaceProperties, &CLSID_DeinterlaceROIProperties,
                                        &CLSID_DeinterlaceIOProperties, &CLSID_AboutProperties};
  constexpr ULONG kCount = sizeof(kPages) / sizeof(kPages[0]);
  // The count stays 0 until the array is filled, so a failed allocation leaves an empty list. The
  // array comes from CoTaskMemAlloc because the caller frees it with CoTaskMemFree.
  pPages->cElems = 0;
  pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(kCount * sizeof(GUID)));
  if (!pPages->pElems) return E_OUTOFMEMORY;
  for (ULONG i = 0; i < kCount; ++i) pPages->pElems[i] = *kPages[i];
  pPages->cElems = kCount;
  return S_OK;
}

HRESULT CDeinterlaceFilter::PinName(DeinterlacePin pin, BSTR* name) {
  if (!name) return E_POINTER;
  // Pin 0 is the input and pin 1 the output; any value other than Input selects the output.
  CBasePin* object = GetPin(pin == DeinterlacePin::Input ? 0 : 1);
  if (!object) return E_FAIL;
  *name = SysAllocString(object->Name());
  return *name ? S_OK : E_OUTOFMEMORY;
}

// ---------------------------------------------------------------------------
// Graph-stream data

HRESULT CDeinterlaceFilter::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  // The size includes the version prefix of kPersistStreamVersionBytes, which SizeMax() leaves
  // out.
  if (!pcbSize) return E_POINTER;
  ULONG size = 0;
  const HRESULT hr = Persistence().GetSerializedSize(&m_oSerializer, &size);
  if (FAILED(hr)) return hr;
  pcbSize->QuadPart = kPersistStreamVersionBytes + static_cast<ULONGLONG>(size);
  return S_OK;
}

int CDeinterlaceFilter::SizeMax() {
  // The int result has no room for an error code, so a failure reads as size 0; GetSizeMax passes
  // the error on instead.
  ULONG size = 0;
  return SUCCEEDED(Persistence().GetSerializedSize(&m_oSerializer, &size)) ? static_cast<int>(size) : 0;
}

HRESULT CDeinterlaceFilter::WriteToStream(IStream* pStream) {
  // Saving, loading and both size queries go through the same serializer, so a change to the
  // stored form belongs there and keeps the sizes in step with the data.
  return Persistence().SaveToStream(pStream, &m_oSerializer);
}

HRESULT CDeinterlaceFilter::ReadFromStream(IStream* pStream) {
  return Persistence().LoadFromStream(pStream, &m_oSerializer);
}

// ---------------------------------------------------------------------------
// Negotiation

HRESULT CDeinterlaceFilter::CheckInputType(const CMediaType* mtIn) {
  if (!mtIn) return E_POINTER;
  return CheckInputMediaType(mtIn);
}

HRESULT CDeinterlaceFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  // This check also stores state on the way to its answer: the input's frame rate goes to the
  // settings and, for 8-bit RGB output, the input's palette goes to the detector.
  if (!mtIn || !mtOut) return E_POINTER;
  HRESULT hr = CheckInputType(mtIn);
  if (FAILED(hr)) return hr;

  const int64_t avgTimePerFrame = AvgTimePerFrameOf(*mtIn);
  // A type that names no frame duration has 0 here, and the rate already in the settings stays.
  if (avgTimePerFrame > 0) {
    m_oSettings.Update([&](DeinterlaceSettings& s) { s.FrameRate = FrameRateFromAvgTimePerFrame(avgTimePerFrame); });
  }
  if (mtOut->formattype != FORMAT_VideoInfo) return E_INVALIDARG;
  // 8-bit RGB pixels are palette indices, so the detector needs the palette to know their colours.
  // It is set under the lock because a frame may be using the detector on the streaming thread.
  if (mtOut->subtype == MEDIASUBTYPE_RGB8) {
    const PaletteView palette = FindPalette(*mtIn);
    std::lock_guard<std::mutex> lock(m_csDetectorLock);
    m_oDetector.SetPalette(palette.entries, palette.available);
  }
  // Both format blocks must hold a whole VIDEOINFOHEADER before the bitmap headers are read from
  // them.
  if (!mtIn->pbFormat || !mtOut->pbFormat || mtIn->cbFormat < sizeof(VIDEOINFOHEADER) ||
      mtOut->cbFormat < sizeof(VIDEOINFOHEADER))
    return E_INVALIDARG;

  BITMAPINFOHEADER in{}, out{};
  if (!ReadBitmapHeader(*mtIn, &in) || !ReadBitmapHeader(*mtOut, &out)) return E_INVALIDARG;
  // Equal headers mean the output frames have the form of the input frames, the plain case that
  // needs no question to the downstream pin.
  if (std::memcmp(&in, &out, sizeof(BITMAPINFOHEADER)) == 0) return S_OK;

  // Another header for the same size is another format of the same frames: refused. A
  // new size is a format change the downstream pin must agree to. (Read without the
  // filter lock: this also runs on the streaming thread, and the layout changes only
  // while the input connects, when nothing streams, or on that thread itself when the
  // stream changes its format.)
  const int64_t height = std::llabs(static_cast<int64_t>(in.biHeight));
  // The sign of the height only gives the row order, so it is dropped: with a 720 x 480 layout, an
  // input height of -480 still counts as the same size. The value is widened to 64 bits first, as
  // the absolute value of INT32_MIN does not fit in 32.
  if (in.biWidth == m_oLayout.Width && height == m_oLayout.Height) return E_INVALIDARG;
  CTEVODynamicOutputPin* output = OutputPin();
  const ComPtr<IPin> peer(output ? output->GetConnected() : nullptr);
  // With no downstream pin connected yet there is nobody to ask, so the new size is accepted.
  if (!peer) return S_OK;
  // QueryAccept says no with S_FALSE, a success code, so anything but S_OK is taken as a refusal.
  return peer->QueryAccept(mtIn) == S_OK ? S_OK : E_INVALIDARG;
}

HRESULT CDeinterlaceFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  CAutoLock lock(&m_csFilter);
  // One type is offered, at position 0. Later positions end the enumeration with a success code,
  // while a negative one is an error. The type depends on the double rate setting, which is why a
  // change of that setting needs the output to be reconnected.
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  CTEVOTransformInputPin* input = InputPin();
  if (!input || !input->IsConnected()) return E_UNEXPECTED;
  const bool doubleRate = m_oSettings.Read([](const DeinterlaceSettings& s) { return s.DoubleFrameRate == 1; });
  return MakeOutputMediaType(input->CurrentMediaType(), doubleRate, pMediaType);
}

HRESULT CDeinterlaceFilter::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProperties) {
  if (!pAllocator || !pProperties) return E_POINTER;
  CTEVOTransformInputPin* input = InputPin();
  if (!input || !input->IsConnected()) return E_UNEXPECTED;
  // The request is made on a copy, so the caller's structure stays as it came and its alignment
  // and prefix are passed on.
  ALLOCATOR_PROPERTIES request = *pProperties;
  request.cBuffers = 1;
  request.cbBuffer = m_oLayout.ImageSize;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAllocator->SetProperties(&request, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties may succeed and still grant less than was asked. A buffer smaller than ImageSize
  // could not hold a frame, so that counts as a failure.
  if (actual.cBuffers < request.cBuffers || actual.cbBuffer < request.cbBuffer) return E_FAIL;
  return S_OK;
}

HRESULT CDeinterlaceFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (direction == PINDIR_INPUT) {
    FrameLayout layout;
    // A type the layout cannot describe would leave frames processed with the old one.
    const HRESULT hr = DeriveFrameLayout(*pmt, &layout);
    if (FAILED(hr)) return hr;
    // Layout and frame duration are stored only after the type was understood; a refused type
    // leaves the previous pair intact. The streaming thread works on its own copy,
    // m_oStreamLayout, which StartStreaming takes from here.
    m_oLayout = layout;
    m_llInputAvgTimePerFrame = AvgTimePerFrameOf(*pmt);
  }
  // This runs for both directions, but the duration is always the one remembered from the input
  // type, so setting the output type puts the input's rate back in the settings. Without a
  // duration the rate is 30.
  const double frameRate = m_llInputAvgTimePerFrame > 0 ? FrameRateFromAvgTimePerFrame(m_llInputAvgTimePerFrame) : 30.0;
  m_oSettings.Update([&](DeinterlaceSettings& s) { s.FrameRate = frameRate; });
  return S_OK;
}

HRESULT CDeinterlaceFilter::BreakConnect(PIN_DIRECTION direction) {
  // The output type is derived from the input type, so losing the input also ends the output
  // connection; losing the output leaves the input alone.
  if (direction != PINDIR_INPUT) return S_OK;
  m_oLayout.ResetToFrameSizeLimit();
  CTEVODynamicOutputPin* output = OutputPin();
  if (output && output->IsConnected()) {
    // The peer has to be fetched before the output disconnects, since the pin no longer knows it
    // afterwards. Each of the two pins keeps its own connection state and must be told separately.
    ComPtr<IPin> peer(output->GetConnected());
    output->Disconnect();
    if (peer) peer->Disconnect();
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Streaming start and stop

HRESULT CDeinterlaceFilter::StartStreaming() {
  // Prepares all that the frames will need: the field time shift, the detector's hold state, a
  // region that fits the frame, the stream's layout, the backup buffer and the thread limit.
  // Exceptions become error codes here, as they must not pass through a COM call.
  try {
    CTEVOTransformInputPin* input = InputPin();
    CTEVODynamicOutputPin* output = OutputPin();
    const bool outputConnected = output && output->IsConnected();
    const int64_t outputAvgTimePerFrame = outputConnected ? AvgTimePerFrameOf(output->CurrentMediaType()) : 0;
    // The second field is stamped one output frame later than the first. With an output duration
    // of 200000 units of 100 ns, a frame at 400000 gives fields at 400000 and 600000. An
    // unconnected output gives a shift of 0.
    m_llFieldTimeShift = outputAvgTimePerFrame;
    {
      std::lock_guard<std::mutex> lock(m_csDetectorLock);
      m_oDetector.ResetAutoHold(outputConnected, outputAvgTimePerFrame);
    }

    BITMAPINFOHEADER bih{};
    if (!input || !ReadBitmapHeader(input->CurrentMediaType(), &bih)) return NotifyGraphOfError(E_UNEXPECTED);
    const int32_t width = bih.biWidth;
    const int32_t height = static_cast<int32_t>(std::llabs(static_cast<int64_t>(bih.biHeight)));
    int32_t left = 0, right = 0;
    // Clamping and reading happen inside one Update, so left and right belong to the same clamped
    // region even if another thread changes the settings.
    m_oSettings.Update([&](DeinterlaceSettings& s) {
      ClampRegionToFrame(s, width, height);
      left = s.ROILeft;
      right = s.ROIRight;
    });
    TraceMessage("\nCDeinterlaceFilter::StartStreaming: Reset m_lCropLeft=%d, m_lCropRight=%d", left, right);

    // From here on the stream has a layout of its own. AdoptSampleFormat may change it when a
    // sample brings a new format, while m_oLayout keeps describing the connection.
    m_oStreamLayout = m_oLayout;
    if (FAILED(m_oDeinterlacer.AllocateProtectedAreaBackup(m_oLayout.ImageSize))) return E_OUTOFMEMORY;
    // The process's thread count, as the host or TMV_THREADS set it, for every split frame.
    const DWORD threads = TmvGetSliceThreads();
    // A thread count of 0 means that none was asked for, and the default then follows the
    // processor count. The runner is shared by the whole process, so the filter that starts last
    // sets the limit for the others too.
    CSliceRunner::Process().SetLimit(threads != 0 ? static_cast<int>(threads)
                                                  : DefaultSliceThreads(static_cast<int>(TmvGetProcessorCount())));
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CDeinterlaceFilter::StopStreaming() {
  // A frame still held at a stop is dropped, not delivered.
  DropHistory();
  {
    std::lock_guard<std::mutex> lock(m_csDetectorLock);
    m_oDetector.StopAutoHold();
  }
  m_oDeinterlacer.FreeProtectedAreaBackup();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Receive path

HRESULT CDeinterlaceFilter::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  // Copying a frame for the history can throw when memory runs out; the exception ends here as an
  // error code, since the caller is on the other side of a COM interface.
  try {
    return ReceiveSample(pSample);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CDeinterlaceFilter::ReceiveSample(IMediaSample* pSample) {
  CTEVOTransformInputPin* input = InputPin();
  CTEVODynamicOutputPin* output = OutputPin();
  if (!input || !output) return VFW_E_NOT_CONNECTED;
  const AM_SAMPLE2_PROPERTIES* props = input->SampleProps();
  // Numbering comes before the stream and format checks, so samples that are only passed through
  // are numbered too. The schedule later decides by this counter.
  output->NumberSample((props->dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0, props->tStart, input->CurrentStartTime(),
                       IsStopped());

  // Samples of other streams are not video frames and go downstream unchanged. StopUsingOutputPin
  // is called only after a successful StartUsingOutputPin, whether or not the delivery worked.
  if (props->dwStreamId != AM_STREAM_MEDIA) {
    HRESULT hr = output->StartUsingOutputPin();
    if (FAILED(hr)) return hr;
    hr = output->Deliver(pSample);
    output->StopUsingOutputPin();
    return hr;
  }
  // The new format must be in place before the history is looked at, because ReceiveWithHistory
  // compares the held frame's layout with m_oStreamLayout to find a break.
  if ((props->dwSampleFlags & AM_SAMPLE_TYPECHANGED) && props->pMediaType) AdoptSampleFormat(*props->pMediaType);

  // One snapshot for everything done with this sample.
  const DeinterlaceSettings settings = m_oSettings.Snapshot();
  DropHistoryAfterFlush();
  const bool adaptive = MethodUsesHistory(static_cast<DeinterlaceMethod>(m_oMethod.Current()), settings);
  // A held frame alone is reason enough to go this way: when the method has just been switched
  // away from the adaptive one, the last held frame must still come out before the new sample.
  if (adaptive || m_oHeld.present) return ReceiveWithHistory(pSample, settings, adaptive);
  return EmitOutputs({pSample}, settings);
}

HRESULT CDeinterlaceFilter::EmitOutputs(const OutputSource& source, const DeinterlaceSettings& settings) {
  // Both fields share this flag, so the output pin is taken into use once, by the first step that
  // gets that far, and released once below.
  bool pinInUse = false;
  bool deliveredOk = false;
  HRESULT hr;
  if (settings.DoubleFrameRate == 0) {
    hr = EmitOutput(source, settings, FrameStep::Frame, &pinInUse, &deliveredOk);
  } else {
    hr = EmitOutput(source, settings, FrameStep::FirstField, &pinInUse, &deliveredOk);
    // A downstream that did not take the first field whole gets no second one.
    if (deliveredOk) hr = EmitOutput(source, settings, FrameStep::SecondField, &pinInUse, &deliveredOk);
  }
  // EmitOutput can fail after taking the pin into use and leaves the release to this line, so no
  // error path keeps the pin occupied.
  if (pinInUse) OutputPin()->StopUsingOutputPin();
  return hr;
}

HRESULT CDeinterlaceFilter::EmitOutput(const OutputSource& source, const DeinterlaceSettings& settings, FrameStep step,
                                       bool* pinInUse, bool* deliveredOk) {
  *deliveredOk = false;
  CTEVODynamicOutputPin* output = OutputPin();
  IMediaSample* const pSample = source.sample;
  ComPtr<IMediaSample> out;
  HRESULT hr;
  // A held frame is emitted while the input pin already describes the next sample, so its output
  // sample is set up from the properties saved with it.
  if (source.kept) {
    hr = InitializeOutputSampleFrom(source.kept->props, pSample, out.GetAddressOf());
    if (SUCCEEDED(hr)) {
      // What InitializeOutputSample adds on top of the base's copy.
      LONGLONG mediaStart = 0, mediaEnd = 0;
      if (pSample->GetMediaTime(&mediaStart, &mediaEnd) == S_OK) out->SetMediaTime(&mediaStart, &mediaEnd);
      out->SetPreroll(pSample->IsPreroll() == S_OK ? TRUE : FALSE);
    }
  } else {
    // Here the sample is the one just received, and the input pin's current properties are its
    // own.
    hr = InitializeOutputSample(pSample, out.GetAddressOf());
  }
  // Nothing has been taken into use by this step yet, so a plain return is enough.
  if (FAILED(hr)) return hr;
  if (!*pinInUse) {
    hr = output->StartUsingOutputPin();
    if (FAILED(hr)) {
      out.Reset();
      return NotifyGraphOfError(hr);
    }
    *pinInUse = true;
  }
  output->UpdateCounter(OnOutputSample);

  // Whether a previous frame exists is told by its present flag and not by its bytes: the buffer
  // keeps old data after the frame was dropped. An empty span stands for a missing neighbour.
  const HRESULT status = source.kept
                             ? ProduceAdaptiveFrame(pSample, out.Get(), settings, step, source.kept->scheduled,
                                                    m_oPrevious.present ? std::span<const uint8_t>(m_oPrevious.bytes)
                                                                        : std::span<const uint8_t>(),
                                                    source.next)
                             : ProduceFrame(pSample, out.Get(), settings, step);
  // The output sample is released before the error is reported, so its buffer is not held during
  // the report.
  if (FAILED(status)) {
    RecordTransformError(status);
    out.Reset();
    return FinishReceive(status);
  }
  // The connection is looked at again because it may have been broken while the frame was being
  // made.
  if (!output->IsConnected()) {
    RecordTransformError(E_UNEXPECTED);
    out.Reset();
    return FinishReceive(E_UNEXPECTED);
  }
  if (status == S_OK) {
    // Downstream's answer goes to RecordDeliveryResult, while FinishReceive is given S_OK whatever
    // the answer was. Only an exact S_OK sets deliveredOk, so an S_FALSE from downstream also
    // keeps the second field back.
    const HRESULT answer = output->Deliver(out.Get());
    RecordDeliveryResult(answer);
    m_bSampleSkipped = FALSE;
    out.Reset();
    *deliveredOk = answer == S_OK;
    return FinishReceive(S_OK);
  }
  out.Reset();
  if (status == S_FALSE) {
    // A skipped frame is not the end of the stream: upstream hears S_OK.
    m_bSampleSkipped = TRUE;
    if (!m_bQualityChanged) {
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
      m_bQualityChanged = TRUE;
    }
    return S_OK;
  }
  return FinishReceive(status);
}

// ---------------------------------------------------------------------------
// The adaptive method's history: each frame comes out when the next one arrives, made with
// the frames on either side; a stream's first and last frames, and the frames on either
// side of a break (a flush, a new segment, a discontinuity flag, a format change), lack the
// neighbour across it.

HRESULT CDeinterlaceFilter::ReceiveWithHistory(IMediaSample* pSample, const DeinterlaceSettings& settings,
                                               bool adaptive) {
  // For frames A, B and C: A is only kept, and nothing comes out. When B arrives, A is made with
  // no previous frame and B as the next, then moves to the previous slot while B is held. When C
  // arrives, B is made between A and C.
  const AM_SAMPLE2_PROPERTIES* props = InputPin()->SampleProps();
  const bool breaks = !adaptive || (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0 ||
                      (m_oHeld.present && !SameLayout(m_oHeld.layout, m_oStreamLayout));
  HRESULT hr = S_OK;
  if (m_oHeld.present) {
    BYTE* data = nullptr;
    size_t bytes = 0;
    std::span<const uint8_t> next;
    // Across a break the span stays empty, and the held frame is made without a next one. The same
    // happens when the new sample's bytes cannot be had; the held frame still comes out.
    if (!breaks && SUCCEEDED(SampleBytes(pSample, true, &data, &bytes))) next = {data, bytes};
    // The held frame uses the settings that were in force when it arrived, not those of the sample
    // that pushes it out.
    hr = EmitOutputs({m_oHeld.sample.Get(), &m_oHeld, next}, m_oHeld.settings);
    // The held frame becomes the previous one; its slot takes the new frame.
    std::swap(m_oPrevious, m_oHeld);
    m_oPrevious.present = true;
    m_oHeld.present = false;
    m_bHolding.store(false, std::memory_order_release);
  }
  // The frame just emitted lies on the far side of the break, so it must not become the new
  // frame's previous one.
  if (breaks) m_oPrevious.present = false;
  // Back to line interpolation: this frame is made as it always was, from itself alone.
  if (!adaptive) {
    // If delivering the held frame failed or was answered with S_FALSE, the new sample is not sent
    // after it and upstream gets that answer.
    if (FAILED(hr) || hr == S_FALSE) return hr;
    return EmitOutputs({pSample}, settings);
  }
  // The new frame is kept even if delivering the held one failed. An error from keeping it takes
  // precedence over the delivery's result.
  const HRESULT kept = Keep(pSample, settings);
  return FAILED(kept) ? kept : hr;
}

HRESULT CDeinterlaceFilter::Keep(IMediaSample* pSample, const DeinterlaceSettings& settings) {
  BYTE* data = nullptr;
  size_t bytes = 0;
  HRESULT hr = SampleBytes(pSample, true, &data, &bytes);
  if (FAILED(hr)) return hr;
  KeptFrame& kept = m_oHeld;
  // The bytes are copied because the upstream buffer may be reused once Receive has returned.
  // Assigning into the slot's own vector lets a frame of the same size reuse its memory.
  kept.bytes.assign(data, data + bytes);
  // Each slot creates its sample object once and keeps it. It has no allocator behind it; its data
  // are the bytes of the slot.
  if (!kept.sample) {
    HRESULT ignored = S_OK;
    kept.sample = new CMediaSample("kept frame", nullptr, &ignored);
  }
  // This must follow the copy, since assign can move the vector's storage and would leave an older
  // pointer dangling.
  kept.sample->SetPointer(kept.bytes.data(), static_cast<LONG>(bytes));
  kept.sample->SetMediaType(nullptr);
  AM_SAMPLE2_PROPERTIES props = *InputPin()->SampleProps();
  props.cbData = sizeof props;
  // The pin's properties describe the upstream buffer, which this sample does not use, so pointer
  // and size are cleared. The length is the clamped count from SampleBytes.
  props.pbBuffer = nullptr;
  props.cbBuffer = 0;
  props.lActual = static_cast<LONG>(bytes);
  // A type-changed flag without a type would announce a format that nobody can read.
  if (!props.pMediaType) props.dwSampleFlags &= ~AM_SAMPLE_TYPECHANGED;
  hr = kept.sample->SetProperties(sizeof props, reinterpret_cast<const BYTE*>(&props));
  if (FAILED(hr)) return hr;
  LONGLONG mediaStart = 0, mediaEnd = 0;
  if (pSample->GetMediaTime(&mediaStart, &mediaEnd) == S_OK)
    kept.sample->SetMediaTime(&mediaStart, &mediaEnd);
  else
    kept.sample->SetMediaTime(nullptr, nullptr);
  // The saved properties outlive this call, but the type they point to belongs to the incoming
  // sample, so the pointer is removed before they are stored.
  props.pMediaType = nullptr;
  kept.props = props;
  // Layout and settings are kept with the frame because either may have changed by the time it is
  // made.
  kept.layout = m_oStreamLayout;
  kept.settings = settings;
  // The schedule decides with the frame's own number, which the next frame replaces.
  CTEVODynamicOutputPin* output = OutputPin();
  // One decision is stored for the whole frame, and at double rate both fields use it.
  kept.scheduled = IsStepScheduled(FrameStep::Frame, output->Counter(), settings, output);
  // The slot counts as filled only after every step that can fail, so an error above leaves no
  // half-kept frame behind.
  kept.present = true;
  m_bHolding.store(true, std::memory_order_release);
  return S_OK;
}

HRESULT CDeinterlaceFilter::DeliverHeldFrame() {
  // A flush that came since the last sample makes the held frame stale, so this check has to come
  // before the delivery.
  DropHistoryAfterFlush();
  HRESULT hr = S_OK;
  // No later frame will arrive to complete it, so the next span is empty. The history is dropped
  // afterwards even if the delivery failed.
  if (m_oHeld.present) hr = EmitOutputs({m_oHeld.sample.Get(), &m_oHeld, {}}, m_oHeld.settings);
  DropHistory();
  return hr;
}

void CDeinterlaceFilter::DropHistoryAfterFlush() {
  // BeginFlush only raises the counter, and the history itself is dropped here, so the flushing
  // thread never touches the held frame. Several flushes between two samples cause one drop, and
  // comparing for inequality keeps working when the counter wraps.
  const uint32_t flushes = m_lFlushes.load(std::memory_order_acquire);
  if (flushes == m_lFlushesSeen) return;
  m_lFlushesSeen = flushes;
  DropHistory();
}

void CDeinterlaceFilter::DropHistory() {
  // Only the flags are cleared; the buffers and sample objects stay for the next frames.
  m_oPrevious.present = false;
  m_oHeld.present = false;
  m_bHolding.store(false, std::memory_order_release);
}

// Without a held frame (always, with line interpolation) these calls are as they were.
void CDeinterlaceFilter::DeliverHeldFrameIfAny() {
  // The flag is read without the lock, so a call with nothing held does not have to wait for the
  // receive lock. The acquire pairs with the release stores made when a frame is kept or dropped.
  if (!m_bHolding.load(std::memory_order_acquire)) return;
  CAutoLock lock(&m_csReceive);
  // The result is ignored, so a failed delivery does not stop the end of stream or the new segment
  // from being passed on.
  DeliverHeldFrame();
}

HRESULT CDeinterlaceFilter::EndOfStream() {
  // The held frame has to go out first, as downstream expects no more samples after the end of the
  // stream.
  DeliverHeldFrameIfAny();
  return CTEVOTransformFilter::EndOfStream();
}

HRESULT CDeinterlaceFilter::BeginFlush() {
  // Counted before the flush goes downstream: a Receive it unblocks must not deliver the
  // held frame afterwards.
  m_lFlushes.fetch_add(1, std::memory_order_acq_rel);
  return CTEVOTransformFilter::BeginFlush();
}

HRESULT CDeinterlaceFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  // The held frame's times belong to the old segment, so it must leave before the new one is
  // announced.
  DeliverHeldFrameIfAny();
  return CTEVOTransformFilter::NewSegment(tStart, tStop, dRate);
}

HRESULT CDeinterlaceFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
  // A call from outside the receive path has no snapshot to pass on, so it takes its own and makes
  // one whole frame.
  return ProduceFrame(pIn, pOut, m_oSettings.Snapshot(), FrameStep::Frame);
}

HRESULT CDeinterlaceFilter::ProduceFrame(IMediaSample* pIn, IMediaSample* pOut, const DeinterlaceSettings& settings,
                                         FrameStep step) {
  if (!pIn || !pOut) return E_POINTER;
  CTEVODynamicOutputPin* output = OutputPin();
  if (!output) return E_UNEXPECTED;
  std::span<const uint8_t> source;
  std::span<uint8_t> destination;
  const HRESULT hr = SampleSpans(pIn, pOut, &source, &destination);
  if (FAILED(hr)) return hr;
  // This frame is the sample just received, so the stream's current layout and the output pin's
  // current number are the right ones. A held frame needs saved values for both; see
  // ProduceAdaptiveFrame.
  const FrameJob job{m_oStreamLayout, settings,   step, IsStepScheduled(step, output->Counter(), settings, output),
                     source,          destination};
  return RunFrameJob(job, pIn, pOut);
}

HRESULT CDeinterlaceFilter::SampleSpans(IMediaSample* pIn, IMediaSample* pOut, std::span<const uint8_t>* source,
                                        std::span<uint8_t>* destination) {
  BYTE* in = nullptr;
  BYTE* out = nullptr;
  size_t inBytes = 0, outBytes = 0;
  // The input is limited to its valid data, but the output offers its whole buffer: its data
  // length is known only after the frame was made.
  HRESULT hr = SampleBytes(pIn, true, &in, &inBytes);
  if (FAILED(hr)) return hr;
  hr = SampleBytes(pOut, false, &out, &outBytes);
  if (FAILED(hr)) return hr;
  *source = {in, inBytes};
  *destination = {out, outBytes};
  return S_OK;
}

HRESULT CDeinterlaceFilter::RunFrameJob(const FrameJob& job, IMediaSample* pIn, IMediaSample* pOut) {
  int32_t length = 0;
  HRESULT hr;
  {
    // The lock is held for the whole frame because the deinterlacer uses the detector throughout
    // the call. Palette changes and hold queries from other threads wait until the frame is done.
    std::lock_guard<std::mutex> lock(m_csDetectorLock);
    hr = m_oDeinterlacer.Produce(job, m_oDetector, &length);
  }
  if (FAILED(hr)) return hr;
  hr = pOut->SetActualDataLength(length);
  if (FAILED(hr)) return hr;
  // The time shift applies to the second field alone; whole frames and first fields keep the
  // input's time.
  return CopySampleProperties(pIn, pOut, job.Step == FrameStep::SecondField ? m_llFieldTimeShift : 0);
}

HRESULT CDeinterlaceFilter::ProduceAdaptiveFrame(IMediaSample* pIn, IMediaSample* pOut,
                                                 const DeinterlaceSettings& settings, FrameStep step, bool scheduled,
                                                 std::span<const uint8_t> previous, std::span<const uint8_t> next) {
  if (!pIn || !pOut) return E_POINTER;
  std::span<const uint8_t> source;
  std::span<uint8_t> destination;
  const HRESULT hr = SampleSpans(pIn, pOut, &source, &destination);
  if (FAILED(hr)) return hr;
  // The layout is the held frame's own, as the sample that pushes it out may already have changed
  // m_oStreamLayout. This relies on m_oHeld still being the frame in work: ReceiveWithHistory
  // swaps the slots only after EmitOutputs has returned.
  FrameJob job{m_oHeld.layout, settings, step, scheduled, source, destination};
  job.Method = DeinterlaceMethod::Adaptive;
  job.Previous = previous;
  job.Next = next;
  return RunFrameJob(job, pIn, pOut);
}

void CDeinterlaceFilter::AdoptSampleFormat(const AM_MEDIA_TYPE& mt) {
  FrameLayout layout;
  // A type that gives no layout, or the layout already in use, changes nothing, and the stream
  // goes on as before.
  if (FAILED(DeriveFrameLayout(mt, &layout)) || SameLayout(layout, m_oStreamLayout)) return;
  m_oStreamLayout = layout;
  // A larger frame needs a larger backup; without one the protected area is not restored.
  if (m_oDeinterlacer.HasProtectedAreaBackup() &&
      m_oDeinterlacer.ProtectedAreaBackupBytes() < static_cast<size_t>(layout.ImageSize)) {
    // The backup only grows: a smaller frame fits in the one already there. If the stream started
    // without one, none is added here.
    m_oDeinterlacer.AllocateProtectedAreaBackup(layout.ImageSize);
  }
}

HRESULT CDeinterlaceFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) {
  // The output sample exists only if the base succeeded, so nothing may be written to it before
  // this check.
  const HRESULT hr = CTEVOTransformFilter::InitializeOutputSample(pSample, ppOutSample);
  if (FAILED(hr)) return hr;
  // On top of the base's copy: the media times for every kind of buffer, and preroll.
  LONGLONG mediaStart = 0, mediaEnd = 0;
  if (pSample->GetMediaTime(&mediaStart, &mediaEnd) == S_OK) (*ppOutSample)->SetMediaTime(&mediaStart, &mediaEnd);
  (*ppOutSample)->SetPreroll(pSample->IsPreroll() == S_OK ? TRUE : FALSE);
  return S_OK;
}

HRESULT CDeinterlaceFilter::CopySampleProperties(IMediaSample* pIn, IMediaSample* pOut, REFERENCE_TIME shift) {
  if (!pIn || !pOut) return E_POINTER;
  REFERENCE_TIME start = 0, end = 0;
  HRESULT hr;
  if (pIn->GetTime(&start, &end) == S_OK) {
    // Start and end move by the same amount, so the duration stays. With a shift of 200000, a
    // frame from 400000 to 600000 becomes 600000 to 800000. The media times below are not shifted,
    // so both fields carry the same ones.
    start = Shifted(start, shift);
    end = Shifted(end, shift);
    hr = pOut->SetTime(&start, &end);
    if (FAILED(hr)) return hr;
  }
  LONGLONG mediaStart = 0, mediaEnd = 0;
  if (pIn->GetMediaTime(&mediaStart, &mediaEnd) == S_OK) {
    hr = pOut->SetMediaTime(&mediaStart, &mediaEnd);
    if (FAILED(hr)) return hr;
  }
  hr = CopyFlag([&] { return pIn->IsSyncPoint(); }, [&](BOOL v) { return pOut->SetSyncPoint(v); });
  if (FAILED(hr)) return hr;

  AM_MEDIA_TYPE* attached = nullptr;
  // S_OK brings a copy of the type that must be freed here; S_FALSE means the format has not
  // changed and leaves attached null.
  hr = pIn->GetMediaType(&attached);
  if (FAILED(hr)) return hr;  // a format change that cannot be passed on must not go unnoticed
  hr = pOut->SetMediaType(hr == S_OK ? attached : nullptr);
  // The type is freed before the result is checked, so a failed SetMediaType does not leak it.
  if (attached) DeleteMediaType(attached);
  if (FAILED(hr)) return hr;

  hr = CopyFlag([&] { return pIn->IsPreroll(); }, [&](BOOL v) { return pOut->SetPreroll(v); });
  if (FAILED(hr)) return hr;
  hr = CopyFlag([&] { return pIn->IsDiscontinuity(); }, [&](BOOL v) { return pOut->SetDiscontinuity(v); });
  if (FAILED(hr)) return hr;
  return S_OK;
}

// ---------------------------------------------------------------------------
// What the control interface asks of the filter

FrameLayout CDeinterlaceFilter::FrameSizeLimit() {
  // Returned as a copy made under the filter lock, so the caller never sees a layout that is half
  // replaced by a reconnection.
  CAutoLock lock(&m_csFilter);
  return m_oLayout;
}

// Under the pins' lock: another thread may be rebuilding the connection.
bool CDeinterlaceFilter::IsPinConnected(DeinterlacePin pin) {
  CAutoLock lock(&m_csFilter);
  // The cast gives both branches of the conditional the common type CBasePin*; the two pin classes
  // differ.
  CBasePin* p = pin == DeinterlacePin::Input ? static_cast<CBasePin*>(InputPin()) : OutputPin();
  return p && p->IsConnected();
}

HRESULT CDeinterlaceFilter::ConnectionMediaType(DeinterlacePin pin, CMediaType* type) {
  if (!type) return E_POINTER;
  CAutoLock lock(&m_csFilter);
  CBasePin* p = pin == DeinterlacePin::Input ? static_cast<CBasePin*>(InputPin()) : OutputPin();
  if (!p || !p->IsConnected()) return VFW_E_NOT_CONNECTED;
  // The type is copied while the lock is held, so it cannot change with the connection halfway
  // through.
  return type->Set(p->CurrentMediaType());
}

HRESULT CDeinterlaceFilter::OutputTypeFor(bool doubleFrameRate, CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  // The rate is a parameter and is not read from the settings, so a reconnection can ask for the
  // type that belongs to its own value.
  CAutoLock lock(&m_csFilter);
  CTEVOTransformInputPin* input = InputPin();
  if (!input || !input->IsConnected()) return VFW_E_NOT_CONNECTED;
  return MakeOutputMediaType(input->CurrentMediaType(), doubleFrameRate, pmt);
}

HRESULT CDeinterlaceFilter::GraphState(FILTER_STATE* state) {
  if (!state) return E_POINTER;
  IFilterGraph* graph = GetFilterGraph();
  // A filter outside a graph cannot be running, so it reports the stopped state as a success.
  if (!graph) {
    *state = State_Stopped;
    return S_OK;
  }
  ComPtr<IGraphBuilder> builder;
  ComPtr<IMediaControl> control;
  if (FAILED(QueryInterfaceT(graph, &builder)) || !builder || FAILED(builder.As(&control)) || !control)
    return E_NOINTERFACE;
  // Running is the starting value, so if GetState writes no answer the graph is treated as
  // running. The call waits up to 1000 ms for a state change in progress.
  OAFilterState answer = State_Running;
  control->GetState(1000, &answer);
  *state = static_cast<FILTER_STATE>(answer);
  return S_OK;
}

HRESULT CDeinterlaceFilter::ReconnectDownstreamForDoubleRate(LONG doubleFrameRate) {
  const ComPtr<IFilterGraph> graph(GetFilterGraph());
  ComPtr<IGraphBuilder> builder;
  // Without a graph there is no connection to rebuild, and S_FALSE says that nothing was done.
  if (!graph || FAILED(graph.As(&builder)) || !builder) return S_FALSE;
  // Puts on two threads would otherwise stop, rewire and restart the graph over each
  // other. One reconnection at a time; one whose value a later put has replaced leaves
  // the work to that put's reconnection, which comes after it. So the connection ends
  // with the value stored last. The streaming thread never takes this lock.
  std::lock_guard<std::mutex> serial(m_csReconnectLock);
  const bool superseded =
      m_oSettings.Read([](const DeinterlaceSettings& s) { return s.DoubleFrameRate != 0; }) != (doubleFrameRate != 0);
  // Say one put stores 1 and another then stores 0 before the first gets the lock: the first finds
  // 0 in the settings and returns, and the second rebuilds the connection for 0.
  if (superseded) return S_OK;
  CMediaType type;
  HRESULT hr = OutputTypeFor(doubleFrameRate != 0, &type);
  if (FAILED(hr)) return hr;
  // The leading colons select the free function and not a member of the class.
  return ::ReconnectDownstream(builder.Get(), OutputPin(), &type);
}

int32_t CDeinterlaceFilter::AutoHoldFrames() {
  // The frame in work holds this lock, so the call may wait for it to finish. The same goes for
  // AutoHoldCounter().
  std::lock_guard<std::mutex> lock(m_csDetectorLock);
  return m_oDetector.AutoHoldFrames();
}

int32_t CDeinterlaceFilter::AutoHoldCounter() {
  std::lock_guard<std::mutex> lock(m_csDetectorLock);
  return m_oDetector.AutoHoldCounter();
}

REFERENCE_TIME CDeinterlaceFilter::FieldTimeShift() {
  // The value belongs to the streaming state, so it is read under the receive lock and not the
  // filter lock.
  CAutoLock lock(&m_csReceive);
  return m_llFieldTimeShift;
}

bool CDeinterlaceFilter::HasProtectedAreaBackup() {
  // The same lock keeps the answer from being taken in the middle of a received sample, which may
  // be replacing the backup.
  CAutoLock lock(&m_csReceive);
  return m_oDeinterlacer.HasProtectedAreaBackup();
}
