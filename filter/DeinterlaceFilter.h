#pragma once
// The deinterlace filter: negotiation of the one packed video format it passes through,
// streaming start and stop, and the receive path that turns each input frame into one
// deinterlaced output frame, or into two field frames at double rate.
//
// Settings: every write goes through the settings owner; the receive path takes one
// snapshot per input sample and uses it for the schedule, the detector and the
// processing of that sample, so no frame sees half of a change.
//
// Control: the filter answers ITMVDeinterlace (all levels) and IDispatch from its
// CFilterDispatchImpl part, whose host it is. The part calls the host never under the
// settings lock, so the host calls below may take the filter lock; none of them is
// called under the receive lock.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "control/DeinterlaceControlHost.h"
#include "control/DeinterlaceMethodImpl.h"
#include "control/FilterDispatchImpl.h"
#include "control/SettingsEdit.h"
#include "control/SettingsEditor.h"
#include "control/TDAVCmnImp.h"
#include "engine/CombingDetector.h"
#include "engine/FrameDeinterlacer.h"
#include "engine/FrameSteps.h"
#include "engine/SettingsOwner.h"
#include "filter/DeinterlaceDXTransform.h"
#include "filter/DeinterlaceIds.h"
#include "framework/MediaFormat.h"
#include "framework/TEVOTransformFilter.h"
#include "persistence/PersistenceFront.h"
#include "persistence/SettingsSerializer.h"
#include "platform/com/ComPtr.h"
#include "platform/com/PropertyPage.h"
#include "platform/dshow/MediaSample.h"
#include "platform/dshow/PersistStream.h"

class CDeinterlaceFilter : public CTEVOTransformFilter,
                           public ITMAVBase,
                           public ISpecifyPropertyPages,
                           public CPersistStream,
                           public ISettingsEdit,
                           private ICommonFilterHost {
 public:
  // For the class factory: a new filter, or null with E_OUTOFMEMORY / the construction's
  // failure in *phr.
  static CUnknown* CreateInstance(IUnknown* pUnkOuter, HRESULT* phr);

  // *phr receives a construction failure (the stop event). Public so that tests can
  // derive instrumented filters.
  CDeinterlaceFilter(IUnknown* pUnkOuter, HRESULT* phr);
  ~CDeinterlaceFilter() override;

  DECLARE_IUNKNOWN
  // ITMAVBase, ISpecifyPropertyPages, the control interfaces, ISettingsEdit, then the
  // filter base's interfaces.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // ITMAVBase, and the common part's display name: "TEVO Video Deinterlace Filter (2.0)".
  HRESULT GetDisplayName(BSTR* pName) override;

  // ISpecifyPropertyPages: the settings, ROI, import/export and About pages, in that order, in
  // task memory the caller frees; E_POINTER for null, E_OUTOFMEMORY.
  HRESULT GetPages(CAUUID* pPages) override;

  // ISettingsEdit: edits over a copy of the settings, published in one update.
  HRESULT BeginEdit(ITMVDeinterlace** ppEdit) override { return m_oEditor.BeginEdit(ppEdit); }
  HRESULT CommitEdit(ITMVDeinterlace* pEdit) override { return m_oEditor.CommitEdit(pEdit); }

  // IPersistStream: after the version text, the settings image. A load is atomic: a bad
  // header, a failing read or damaged values leave the settings as they were. A failed save
  // of the settings fails GetSizeMax too. Changing a setting does not make the filter dirty.
  HRESULT GetClassID(CLSID* pClsID) override { return CTEVOTransformFilter::GetClassID(pClsID); }
  HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override;
  int SizeMax() override;
  HRESULT WriteToStream(IStream* pStream) override;
  HRESULT ReadFromStream(IStream* pStream) override;
  // The settings' persistence: the front with every storage form, and the serializer over
  // the settings owner that each form walks.
  CVXPersistenceImpl& Persistence() { return m_oCommon.Persistence(); }

  // Negotiation.
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  // Also takes FrameRate from the input and, for RGB8 output, the detector palette, before
  // it decides (so both change even for a pair it refuses).
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProperties) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
  // Disconnecting the input returns the size limits to 1600 x 1600 and disconnects the
  // output and its peer.
  HRESULT BreakConnect(PIN_DIRECTION direction) override;

  // Streaming start (from stopped, both pins connected, under the receive lock) and stop.
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;

  // The receive path, on the streaming thread under the receive lock: one settings
  // snapshot per input sample, one output (ProduceFrame's frame step) or two (its field
  // steps) made from it.
  HRESULT Receive(IMediaSample* pSample) override;
  // The normal-mode frame step on its own, under a snapshot of its own: the schedule, the
  // frame's job and the sample properties.
  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

  // A frame held for the adaptive method goes out before the end of the stream and before a
  // new segment (it belongs to the old one), with no next frame; a flush drops it.
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // What the control interface needs of the filter (its host interface's calls).
  CSettingsOwner& Settings() override { return m_oSettings; }
  const CSettingsOwner& Settings() const { return m_oSettings; }
  // The current input format's layout; 1600 x 1600 while the input is unconnected. Its
  // Width and Height are the limits of the region of interest and the protected area.
  FrameLayout FrameSizeLimit() override;
  // These and the connection type take the filter lock: not for the receive path.
  bool IsPinConnected(DeinterlacePin pin) override;
  // A copy of the pin's connection type (VFW_E_NOT_CONNECTED, *type untouched, when
  // unconnected).
  HRESULT ConnectionMediaType(DeinterlacePin pin, CMediaType* type) override;
  // The output type offered for a DoubleFrameRate value (the input connection's type,
  // its frame time halved for 1), built apart from the connection's own type.
  HRESULT OutputTypeFor(bool doubleFrameRate, CMediaType* pmt);
  // The graph's state: State_Stopped outside a graph; else its IMediaControl's answer
  // within 1000 ms (S_OK); E_NOINTERFACE, *state untouched, when the graph offers no
  // IGraphBuilder or IMediaControl.
  HRESULT GraphState(FILTER_STATE* state) override;
  // After a DoubleFrameRate change with the output connected: S_FALSE when the graph
  // offers no IGraphBuilder, else ReconnectDownstream (framework/GraphReconnect.h) of the
  // output pin with the type for the new value.
  // Reconnections run one at a time; one for a value that a later change has replaced
  // does nothing (S_OK), the later change reconnects. Takes the filter lock only while
  // it builds the type, never while the graph stops: a Receive in progress must be able
  // to finish for the stop to complete.
  HRESULT ReconnectDownstreamForDoubleRate(LONG doubleFrameRate) override;

  // Streaming state, for inspection.
  int32_t AutoHoldFrames();
  int32_t AutoHoldCounter();
  REFERENCE_TIME FieldTimeShift();
  bool HasProtectedAreaBackup();

 protected:
  // Which output of an input sample is made (engine/FrameJob.h).
  using FrameStep = ::FrameStep;

  // The framework's delivery buffer with the input sample's flags and times, and the
  // input's media times and preroll flag on top.
  HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) override;
  // The one path of every output frame, under `settings`: the step's FrameJob (the normal
  // frame as the schedule decides, or a field frame, the first keeping the field that
  // StartWithEvenFrame names) run by the engine, then the sample properties, the second
  // field's times moved by the field shift. S_FALSE: the frame is skipped.
  virtual HRESULT ProduceFrame(IMediaSample* pIn, IMediaSample* pOut, const DeinterlaceSettings& settings,
                               FrameStep step);
  // Times (moved by shift), media times, sync point, attached type, preroll and
  // discontinuity of the input, after the frame data is in place.
  HRESULT CopySampleProperties(IMediaSample* pIn, IMediaSample* pOut, REFERENCE_TIME shift);

  // The adaptive method's output step for a held frame `pIn` (a sample of the filter's own,
  // with the properties the frame came with): as ProduceFrame, with the schedule's decision
  // taken when the frame arrived and the neighbouring frames, each empty when missing.
  virtual HRESULT ProduceAdaptiveFrame(IMediaSample* pIn, IMediaSample* pOut, const DeinterlaceSettings& settings,
                                       FrameStep step, bool scheduled, std::span<const uint8_t> previous,
                                       std::span<const uint8_t> next);

 private:
  // The two samples' buffers, as a frame job takes them.
  HRESULT SampleSpans(IMediaSample* pIn, IMediaSample* pOut, std::span<const uint8_t>* source,
                      std::span<uint8_t>* destination);
  // The engine's work on one job, then the output's length and the input's times and flags.
  HRESULT RunFrameJob(const FrameJob& job, IMediaSample* pIn, IMediaSample* pOut);
  // An input frame kept by the adaptive method: its bytes, a sample of the filter's own that
  // carries its times, flags and attached type, and what its outputs are made with.
  struct KeptFrame {
    std::vector<uint8_t> bytes;
    ComPtr<CMediaSample> sample;
    AM_SAMPLE2_PROPERTIES props{};  // as the input pin recorded them (no attached type)
    FrameLayout layout;
    DeinterlaceSettings settings;
    bool scheduled = true;
    bool present = false;
  };
  // What one output is made from: the sample being received, or the held frame.
  struct OutputSource {
    IMediaSample* sample;
    const KeptFrame* kept = nullptr;
    std::span<const uint8_t> next{};
  };

  HRESULT ReceiveSample(IMediaSample* pSample);
  // The outputs of one input frame (one, or two field frames), as the settings say.
  HRESULT EmitOutputs(const OutputSource& source, const DeinterlaceSettings& settings);
  // One output sample of the current input: obtained, produced, delivered. The output pin
  // is taken into use once per call (*pinInUse) and released by Receive.
  HRESULT EmitOutput(const OutputSource& source, const DeinterlaceSettings& settings, FrameStep step, bool* pinInUse,
                     bool* deliveredOk);
  // Receive with the adaptive method chosen, or with a frame still held from it.
  HRESULT ReceiveWithHistory(IMediaSample* pSample, const DeinterlaceSettings& settings, bool adaptive);
  HRESULT Keep(IMediaSample* pSample, const DeinterlaceSettings& settings);
  // Under the receive lock: the held frame out with no next frame, and the history ended.
  HRESULT DeliverHeldFrame();
  // Under the receive lock: after a flush, the history is gone.
  void DropHistoryAfterFlush();
  void DropHistory();
  // EndOfStream's and NewSegment's part: the held frame out, under the receive lock, when
  // there is one.
  void DeliverHeldFrameIfAny();
  // A sample arriving in a new format (one the input pin accepted) is processed in it.
  void AdoptSampleFormat(const AM_MEDIA_TYPE& mt);

  // IDeinterlaceControlHost: the pins are made together (the rest of it is public).
  bool PinExists(DeinterlacePin /*pin*/) override { return PinsExist(); }
  // ICommonFilterHost: the pins' names (creating the pins, as GetPin does) and the
  // serializer; the display name is ITMAVBase's GetDisplayName.
  HRESULT PinName(DeinterlacePin pin, BSTR* name) override;
  IVXSerializable* Serializer() override { return &m_oSerializer; }

  CSettingsOwner m_oSettings;
  // After m_oSettings, which it uses; answers through the filter's controlling unknown.
  CFilterDispatchImpl m_oControl;
  // Edits of the settings; a commit that changes DoubleFrameRate reconnects through the
  // control part.
  CSettingsEditor m_oEditor;
  // After both: a load that changes DoubleFrameRate reconnects as the put does.
  CSettingsSerializer m_oSerializer;
  // ITMMCommon1, ITMMCommon and ITMMLoadNotes, over the control part and the serializer
  // above; its persistence front serves the graph-stream data too.
  CTDAVCmnImp m_oCommon;
  // Serialises ReconnectDownstreamForDoubleRate; application threads only. Taken before
  // the filter lock and the graph's own locks.
  std::mutex m_csReconnectLock;
  CFrameDeinterlacer m_oDeinterlacer;  // streaming thread, and start/stop under the receive lock
  // The detector is used by the streaming thread and given palettes by negotiation.
  std::mutex m_csDetectorLock;
  CCombingDetector m_oDetector;
  REFERENCE_TIME m_llFieldTimeShift = 0;  // under the receive lock

  // Receive-path state, under the receive lock.
  FrameLayout m_oStreamLayout;  // the layout frames are processed with

  // ITMVDeinterlaceMethod.
  CDeinterlaceMethodImpl m_oMethod{GetOwner()};
  // The adaptive method's history, under the receive lock: the frame before the held one
  // and the held one. Flushes are counted on the flushing thread and seen by the next call
  // that takes the receive lock.
  KeptFrame m_oPrevious, m_oHeld;
  // m_oHeld.present, for the calls that take the receive lock only when a frame is held.
  std::atomic<bool> m_bHolding{false};
  std::atomic<uint32_t> m_lFlushes{0};
  uint32_t m_lFlushesSeen = 0;

  // IDXTransform and IDXBaseObject, through the filter's controlling unknown; reads the settings
  // and nothing else of the filter. Its surfaces go with it when the filter is destroyed.
  CDeinterlaceDXTransform m_oDXTransform{GetOwner(), m_oSettings};
};
