/*
 * Changes the media type on one output pin of a built graph. The control interface stops the
 * graph, then the links are recorded breadth-first into one list that also serves as the work
 * queue of the walk. Only when that list is complete are the links taken apart and rebuilt in the
 * same order, so a failure while recording leaves the connections as they were.
 */
#include "framework/GraphReconnect.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/com/ComPtr.h"

namespace {

// Bounds the walk of a downstream graph.
constexpr size_t kMaxDownstreamLinks = 16384;
// A filter whose pins keep changing could restart the enumeration forever; past this count the
// links found so far are kept.
constexpr int kMaxEnumeratorRestarts = 64;

struct Link {
  ComPtr<IPin> out;
  ComPtr<IPin> in;
};

// QueryPinInfo hands back the filter with a reference already added, so Attach takes that one over
// without adding another.
ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  PIN_INFO info{};
  ComPtr<IBaseFilter> owner;
  if (SUCCEEDED(pin->QueryPinInfo(&info))) owner.Attach(info.pFilter);
  return owner;
}

// Records the link of every connected output pin of `filter` not recorded yet. A pin
// enumerator that reports the pins changed is walked again from the start.
void RecordOutputLinks(IBaseFilter* filter, std::vector<Link>& links) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.GetAddressOf())) || !pins) return;
  int restarts = 0;
  while (links.size() < kMaxDownstreamLinks) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    const HRESULT hr = pins->Next(1, pin.GetAddressOf(), &fetched);
    if (hr == VFW_E_ENUM_OUT_OF_SYNC) {
      if (++restarts > kMaxEnumeratorRestarts) return;
      pins->Reset();
      continue;
    }
    if (hr != S_OK || fetched != 1 || !pin) return;
    PIN_DIRECTION direction;
    if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) continue;
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.GetAddressOf())) || !peer) continue;
    // After a Reset the enumerator reports earlier pins again, and this test keeps their links
    // from being recorded twice.
    const bool known =
        std::any_of(links.begin(), links.end(), [&](const Link& link) { return link.out.Get() == pin.Get(); });
    if (!known) links.push_back(Link{pin, peer});
  }
}

// The links from pOutputPin downstream, pOutputPin's own first.
HRESULT RecordDownstreamLinks(IPin* pOutputPin, std::vector<Link>* links) {
  ComPtr<IPin> first;
  if (FAILED(pOutputPin->ConnectedTo(first.GetAddressOf())) || !first) return VFW_E_NOT_CONNECTED;
  links->push_back(Link{ComPtr<IPin>(pOutputPin), first});
  std::vector<ComPtr<IBaseFilter>> walked;  // each filter once
  // RecordOutputLinks appends to the vector being walked, which may move its elements, so the loop
  // goes by index and rereads the size.
  for (size_t i = 0; i < links->size() && links->size() < kMaxDownstreamLinks; ++i) {
    ComPtr<IBaseFilter> filter = OwnerOf((*links)[i].in.Get());
    if (!filter) continue;
    const bool seen = std::any_of(walked.begin(), walked.end(),
                                  [&](const ComPtr<IBaseFilter>& f) { return f.Get() == filter.Get(); });
    if (seen) continue;
    walked.push_back(filter);
    RecordOutputLinks(filter.Get(), *links);
  }
  return S_OK;
}

}  // namespace

HRESULT ReconnectDownstream(IGraphBuilder* pGraph, IPin* pOutputPin, const AM_MEDIA_TYPE* pmt) {
  if (!pGraph || !pOutputPin) return E_POINTER;
  ComPtr<IMediaControl> control;
  if (FAILED(QueryInterfaceT(pGraph, &control)) || !control) return E_NOINTERFACE;

  // Starting from Running makes a query that writes nothing count as not stopped.
  OAFilterState state = State_Running;
  control->GetState(1000, &state);
  bool wasRunning = false;
  if (state != State_Stopped) {
    wasRunning = state == State_Running;
    control->Stop();
  }
  state = State_Running;
  control->GetState(1000, &state);
  if (state != State_Stopped) return VFW_E_NOT_STOPPED;
  auto restart = [&] {
    if (wasRunning) control->Run();
  };

  if (!OwnerOf(pOutputPin)) return E_FAIL;
  std::vector<Link> links;
  try {
    const HRESULT hr = RecordDownstreamLinks(pOutputPin, &links);
    if (FAILED(hr)) {
      restart();
      return hr;
    }
  } catch (const std::bad_alloc&) {
    restart();
    return E_OUTOFMEMORY;
  }

  for (Link& link : links) {
    // Disconnect breaks only the pin it is given, so both ends of a link need their own call.
    pGraph->Disconnect(link.out.Get());
    pGraph->Disconnect(link.in.Get());
  }
  // Single links that cannot be rebuilt are left as they are; the graph reports them.
  for (size_t i = 0; i < links.size(); ++i) {
    // Only the first link is given the new type; null lets the pins of the later ones negotiate.
    const AM_MEDIA_TYPE* type = i == 0 ? pmt : nullptr;
    // Unlike ConnectDirect, Connect may insert intermediate filters between the two pins.
    if (FAILED(pGraph->ConnectDirect(links[i].out.Get(), links[i].in.Get(), type)))
      pGraph->Connect(links[i].out.Get(), links[i].in.Get());
  }
  restart();
  return S_OK;
}
