// The filter graph manager against hand-written fake filters: names and the
// filter list, connections, the order and results of state changes, GetState,
// the event queue, seeking distribution and IGraphConfig.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "FakeGraphFilters.h"
#include "platform/dshow/FilterGraph.h"

namespace {

// The bound of a wait that the test expects to end: far beyond what it takes, so that a
// fault fails the test instead of hanging it.
constexpr DWORD kWaitBoundMs = 10000;

using fakes::CallLog;
using fakes::FakeFilter;
using fakes::FakePin;
using fakes::MakeFilter;
using fakes::VideoType;

// Gives each test a new graph, seen through six interface pointers, and checks afterwards that
// nothing leaked. TearDown runs once the test body has returned, so references held in the test's
// local variables are already gone when the objects are counted.
class FilterGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the graph exists, so the graph itself is part of what has to disappear again.
    m_baseline = ActiveObjectCount();
    ASSERT_EQ(CreateFilterGraph(graph.GetAddressOf()), S_OK);
    ASSERT_TRUE(graph);
    ASSERT_EQ(graph.As(&control), S_OK);
    ASSERT_EQ(graph.As(&events), S_OK);
    ASSERT_EQ(graph.As(&sink), S_OK);
    ASSERT_EQ(graph.As(&seeking), S_OK);
    ASSERT_EQ(graph.As(&config), S_OK);
  }
  void TearDown() override {
    // Each pointer holds a reference to the same graph, so all six must be reset before the count;
    // one left over would keep the graph and its filters alive.
    config.Reset();
    seeking.Reset();
    sink.Reset();
    events.Reset();
    control.Reset();
    graph.Reset();
    // Every object a test made (graph, filters, enumerators) is gone again.
    EXPECT_EQ(ActiveObjectCount(), m_baseline);
  }

  // source -> middle -> renderer, added renderer first so that the order of
  // state changes cannot come from the order of adding.
  struct Chain {
    ComPtr<FakeFilter> source, middle, renderer;
  };
  // Tests rely on the pin positions set here: the middle filter's input is pin 0 and its output
  // pin 1. The filters join before their pins are connected, because the graph refuses pins of
  // filters it does not hold. EXPECT is used since ASSERT needs a function returning void.
  Chain MakeChain() {
    Chain c{MakeFilter("S", &log), MakeFilter("M", &log), MakeFilter("R", &log)};
    c.source->AddPin(PINDIR_OUTPUT, "out")->offered.push_back(VideoType(MEDIASUBTYPE_RGB24));
    c.middle->AddPin(PINDIR_INPUT, "in");
    c.middle->AddPin(PINDIR_OUTPUT, "out")->offered.push_back(VideoType(MEDIASUBTYPE_RGB24));
    c.renderer->AddPin(PINDIR_INPUT, "in");
    EXPECT_EQ(graph->AddFilter(c.renderer.Get(), u"R"), S_OK);
    EXPECT_EQ(graph->AddFilter(c.source.Get(), u"S"), S_OK);
    EXPECT_EQ(graph->AddFilter(c.middle.Get(), u"M"), S_OK);
    EXPECT_EQ(graph->Connect(c.source->Pin(0), c.middle->Pin(0)), S_OK);
    EXPECT_EQ(graph->Connect(c.middle->Pin(1), c.renderer->Pin(0)), S_OK);
    return c;
  }

  // Finds log entries by their ending, in the order they were logged. Callers pass the dot as
  // well, as in ".Pause", which matches "R.Pause" and "M.Pause". An entry equal to the ending,
  // with no filter name before it, is left out.
  std::vector<std::string> CallsNamed(const std::string& what) {
    std::vector<std::string> result;
    for (auto& e : log.Entries())
      if (e.size() > what.size() && e.compare(e.size() - what.size(), what.size(), what) == 0) result.push_back(e);
    return result;
  }

  // The fake filters keep a pointer to this log. It is declared ahead of the interface pointers
  // and so destroyed after them.
  CallLog log;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<IMediaEventSink> sink;
  ComPtr<IMediaSeeking> seeking;
  ComPtr<IGraphConfig> config;

 private:
  LONG m_baseline = 0;
};

// ---------------------------------------------------------------------------
// Filter list

TEST_F(FilterGraphTest, AddFilterJoinsTheFilterAndHoldsAReference) {
  // The graph is already counted here, so the one extra object expected after the block is the
  // filter.
  const LONG before = ActiveObjectCount();
  {
    auto filter = MakeFilter("A", &log);
    ASSERT_EQ(graph->AddFilter(filter.Get(), u"Alpha"), S_OK);
    EXPECT_EQ(filter->JoinCount(), 1);
    EXPECT_EQ(filter->JoinedName(), u"Alpha");
    EXPECT_NE(filter->Graph(), nullptr);
    ComPtr<IBaseFilter> found;
    ASSERT_EQ(graph->FindFilterByName(u"Alpha", found.GetAddressOf()), S_OK);
    // Both sides are compared as IBaseFilter pointers, since an object with several base classes
    // can have a different address for each.
    EXPECT_EQ(found.Get(), static_cast<IBaseFilter*>(filter.Get()));
  }
  // The test's reference is gone; the graph keeps the filter alive.
  EXPECT_EQ(ActiveObjectCount(), before + 1);
  ComPtr<IBaseFilter> again;
  ASSERT_EQ(graph->FindFilterByName(u"Alpha", again.GetAddressOf()), S_OK);
  // Starts at a wrong value, so that State_Stopped must come from the call.
  FILTER_STATE state = State_Running;
  EXPECT_EQ(again->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(FilterGraphTest, DuplicateAndMissingNamesAreMadeUnique) {
  auto a = MakeFilter("A", &log), b = MakeFilter("B", &log), c = MakeFilter("C", &log), d = MakeFilter("D", &log);
  EXPECT_EQ(graph->AddFilter(a.Get(), u"Same"), S_OK);
  // A success code that still differs from S_OK: the filter is in the graph, but under a changed
  // name. A null name gets a made-up one and plain S_OK, as there was no clash to report.
  EXPECT_EQ(graph->AddFilter(b.Get(), u"Same"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(graph->AddFilter(c.Get(), u"Same"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(graph->AddFilter(d.Get(), nullptr), S_OK);
  const std::vector<std::u16string> names{a->JoinedName(), b->JoinedName(), c->JoinedName(), d->JoinedName()};
  EXPECT_EQ(names[0], u"Same");
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_FALSE(names[i].empty());
    for (size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]);
    // The graph finds every filter by the name it was given.
    ComPtr<IBaseFilter> found;
    ASSERT_EQ(graph->FindFilterByName(names[i].c_str(), found.GetAddressOf()), S_OK);
  }
  ComPtr<IBaseFilter> found;
  // Looking up the second filter's changed name must lead to that filter and not to the first
  // holder of "Same".
  ASSERT_EQ(graph->FindFilterByName(names[1].c_str(), found.GetAddressOf()), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IBaseFilter*>(b.Get()));
}

TEST_F(FilterGraphTest, BadArgumentsGiveDocumentedCodes) {
  auto a = MakeFilter("A", &log);
  EXPECT_EQ(graph->AddFilter(nullptr, u"x"), E_POINTER);
  EXPECT_EQ(graph->RemoveFilter(nullptr), E_POINTER);
  EXPECT_EQ(graph->EnumFilters(nullptr), E_POINTER);
  // An address that is not null, so the check after the failed search proves that the output was
  // cleared. A caller that releases whatever it gets back depends on that.
  IBaseFilter* out = reinterpret_cast<IBaseFilter*>(0x1);
  EXPECT_EQ(graph->FindFilterByName(u"nobody", &out), VFW_E_NOT_FOUND);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(graph->FindFilterByName(nullptr, &out), E_POINTER);
  EXPECT_EQ(graph->FindFilterByName(u"x", nullptr), E_POINTER);
  EXPECT_EQ(graph->ConnectDirect(nullptr, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(graph->Connect(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(graph->Disconnect(nullptr), E_POINTER);
  EXPECT_EQ(graph->Reconnect(nullptr), E_POINTER);
  EXPECT_EQ(control->GetState(0, nullptr), E_POINTER);
  EXPECT_EQ(events->GetEvent(nullptr, nullptr, nullptr, 0), E_POINTER);
  EXPECT_EQ(events->WaitForCompletion(0, nullptr), E_POINTER);
  EXPECT_EQ(events->GetEventHandle(nullptr), E_POINTER);
  EXPECT_EQ(events->GetNotifyFlags(nullptr), E_POINTER);
  EXPECT_EQ(events->SetNotifyFlags(7), E_INVALIDARG);
  EXPECT_EQ(events->CancelDefaultHandling(EC_QUALITY_CHANGE), E_INVALIDARG);
  EXPECT_EQ(seeking->GetDuration(nullptr), E_POINTER);
  EXPECT_EQ(seeking->GetCapabilities(nullptr), E_POINTER);
  // With both pins null there is no link to work on, which counts as an invalid argument and not
  // as a null pointer error.
  EXPECT_EQ(config->Reconnect(nullptr, nullptr, nullptr, nullptr, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(config->Reconfigure(nullptr, nullptr, 0, nullptr), E_POINTER);
  EXPECT_EQ(config->GetStartTime(nullptr), E_POINTER);
  // Adding the same filter twice is refused; the first membership stays.
  EXPECT_EQ(graph->AddFilter(a.Get(), u"A"), S_OK);
  EXPECT_EQ(graph->AddFilter(a.Get(), u"B"), E_INVALIDARG);
  EXPECT_EQ(a->JoinCount(), 1);
}

TEST_F(FilterGraphTest, AFilterThatRefusesToJoinIsNotAdded) {
  auto a = MakeFilter("A", &log);
  // The fake's own answer to joining. The graph must hand this code back and must not keep the
  // filter in its list.
  a->joinResult = E_NOINTERFACE;
  EXPECT_EQ(graph->AddFilter(a.Get(), u"A"), E_NOINTERFACE);
  ComPtr<IBaseFilter> found;
  EXPECT_EQ(graph->FindFilterByName(u"A", found.GetAddressOf()), VFW_E_NOT_FOUND);
}

TEST_F(FilterGraphTest, RemoveFilterLeavesDisconnectsAndReleases) {
  Chain c = MakeChain();
  ASSERT_NE(c.middle->Pin(0)->Peer(), nullptr);
  // Removal goes further than Disconnect, which breaks one end: here the neighbours' pins are
  // freed too, so neither is left pointing at a filter that has gone.
  EXPECT_EQ(graph->RemoveFilter(c.middle.Get()), S_OK);
  EXPECT_EQ(c.middle->LeaveCount(), 1);
  EXPECT_EQ(c.middle->Graph(), nullptr);
  // Both ends of both of its links are broken.
  EXPECT_EQ(c.middle->Pin(0)->Peer(), nullptr);
  EXPECT_EQ(c.middle->Pin(1)->Peer(), nullptr);
  EXPECT_EQ(c.source->Pin(0)->Peer(), nullptr);
  EXPECT_EQ(c.renderer->Pin(0)->Peer(), nullptr);
  ComPtr<IBaseFilter> found;
  EXPECT_EQ(graph->FindFilterByName(u"M", found.GetAddressOf()), VFW_E_NOT_FOUND);
  // Removing it again is a failure, not a crash, and it is not told twice.
  EXPECT_EQ(graph->RemoveFilter(c.middle.Get()), E_FAIL);
  EXPECT_EQ(c.middle->LeaveCount(), 1);
}

TEST_F(FilterGraphTest, RemoveFilterOfARunningGraphFailsWhileItsPinsRefuse) {
  Chain c = MakeChain();
  ASSERT_EQ(control->Run(), S_OK);
  // The pins' refusal comes back to the caller, and the filter stays findable in the graph.
  EXPECT_EQ(graph->RemoveFilter(c.middle.Get()), VFW_E_NOT_STOPPED);
  ComPtr<IBaseFilter> found;
  EXPECT_EQ(graph->FindFilterByName(u"M", found.GetAddressOf()), S_OK);
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(FilterGraphTest, EnumFiltersFollowsTheListAndNoticesChanges) {
  auto a = MakeFilter("A", &log), b = MakeFilter("B", &log), c = MakeFilter("C", &log);
  ASSERT_EQ(graph->AddFilter(a.Get(), u"A"), S_OK);
  ASSERT_EQ(graph->AddFilter(b.Get(), u"B"), S_OK);
  ComPtr<IEnumFilters> e;
  ASSERT_EQ(graph->EnumFilters(e.GetAddressOf()), S_OK);
  IBaseFilter* got[3] = {};
  ULONG fetched = 0;
  // Three were asked for and two exist, so the call reports S_FALSE and the count tells how many
  // entries of the array are filled.
  EXPECT_EQ(e->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], static_cast<IBaseFilter*>(a.Get()));
  EXPECT_EQ(got[1], static_cast<IBaseFilter*>(b.Get()));
  // Next hands out references, which the caller has to release.
  got[0]->Release();
  got[1]->Release();
  // Without a count the caller could not tell how many it received, so a null count is refused for
  // two filters. Asking for a single one without it works, as the clone shows below.
  EXPECT_EQ(e->Next(2, got, nullptr), E_INVALIDARG);

  // A change to the list makes the running enumerator stale. Next and Skip both refuse until Reset
  // takes up the new list.
  ASSERT_EQ(graph->AddFilter(c.Get(), u"C"), S_OK);
  EXPECT_EQ(e->Next(1, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(e->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  ASSERT_EQ(e->Reset(), S_OK);
  // After skipping A and B the clone starts at the same place and yields C. It moves on its own,
  // so the original still has C ahead of it and cannot skip five.
  EXPECT_EQ(e->Skip(2), S_OK);
  ComPtr<IEnumFilters> clone;
  ASSERT_EQ(e->Clone(clone.GetAddressOf()), S_OK);
  ComPtr<IBaseFilter> third;
  ASSERT_EQ(clone->Next(1, third.GetAddressOf(), nullptr), S_OK);
  EXPECT_EQ(third.Get(), static_cast<IBaseFilter*>(c.Get()));
  EXPECT_EQ(e->Skip(5), S_FALSE);
}

// ---------------------------------------------------------------------------
// Connections

TEST_F(FilterGraphTest, ConnectDirectChecksDirectionsMembershipAndCycles) {
  auto a = MakeFilter("A", &log), b = MakeFilter("B", &log), outsider = MakeFilter("X", &log);
  FakePin* aIn = a->AddPin(PINDIR_INPUT, "in");
  FakePin* aOut = a->AddPin(PINDIR_OUTPUT, "out");
  FakePin* bIn = b->AddPin(PINDIR_INPUT, "in");
  FakePin* bOut = b->AddPin(PINDIR_OUTPUT, "out");
  // This filter is never added, so its pin has the right direction but lies outside the graph.
  FakePin* xIn = outsider->AddPin(PINDIR_INPUT, "in");
  ASSERT_EQ(graph->AddFilter(a.Get(), u"A"), S_OK);
  ASSERT_EQ(graph->AddFilter(b.Get(), u"B"), S_OK);
  const CMediaType rgb = VideoType(MEDIASUBTYPE_RGB24);

  // Neither out nor in has to match its column's name: the rows swap the pins or pair two of one
  // kind to provoke the direction error.
  struct Case {
    IPin* out;
    IPin* in;
    HRESULT expected;
  };
  const Case cases[] = {
      {bIn, aOut, VFW_E_INVALID_DIRECTION},  // arguments swapped
      {aOut, bOut, VFW_E_INVALID_DIRECTION}, {aIn, bIn, VFW_E_INVALID_DIRECTION},
      {aOut, xIn, VFW_E_NOT_IN_GRAPH},       {aOut, aIn, VFW_E_CIRCULAR_GRAPH},  // a filter feeding itself
  };
  for (const Case& c : cases) EXPECT_EQ(graph->ConnectDirect(c.out, c.in, &rgb), c.expected);
  // None of the refused calls may leave the output half connected.
  EXPECT_EQ(aOut->Peer(), nullptr);

  ASSERT_EQ(graph->ConnectDirect(aOut, bIn, &rgb), S_OK);
  EXPECT_EQ(aOut->Peer(), bIn);
  EXPECT_EQ(bIn->ConnectedType().subtype, MEDIASUBTYPE_RGB24);
  // B feeding A again would close a loop.
  EXPECT_EQ(graph->ConnectDirect(bOut, aIn, &rgb), VFW_E_CIRCULAR_GRAPH);
  // A second connection of a connected pin: the pin's own answer.
  EXPECT_EQ(graph->ConnectDirect(aOut, bIn, &rgb), VFW_E_ALREADY_CONNECTED);
}

TEST_F(FilterGraphTest, ConnectTriesTheOutputTypesThenTheInputTypes) {
  auto a = MakeFilter("A", &log), b = MakeFilter("B", &log);
  FakePin* out = a->AddPin(PINDIR_OUTPUT, "out");
  FakePin* in = b->AddPin(PINDIR_INPUT, "in");
  // The output offers two types and the input two more, but the input accepts just UYVY, the last
  // in line. All four are therefore tried, and the recorded attempts show the order: the output's
  // types first, then the input's.
  out->offered = {VideoType(MEDIASUBTYPE_RGB24), VideoType(MEDIASUBTYPE_YUY2)};
  in->offered = {VideoType(MEDIASUBTYPE_RGB8), VideoType(MEDIASUBTYPE_UYVY)};
  in->accepted = {MEDIASUBTYPE_UYVY};
  ASSERT_EQ(graph->AddFilter(a.Get(), u"A"), S_OK);
  ASSERT_EQ(graph->AddFilter(b.Get(), u"B"), S_OK);
  ASSERT_EQ(graph->Connect(out, in), S_OK);
  const std::vector<GUID> expected{MEDIASUBTYPE_RGB24, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB8, MEDIASUBTYPE_UYVY};
  EXPECT_EQ(out->attempts, expected);
  EXPECT_EQ(in->ConnectedType().subtype, MEDIASUBTYPE_UYVY);
  EXPECT_EQ(graph->Connect(out, in), VFW_E_ALREADY_CONNECTED);
}

TEST_F(FilterGraphTest, ConnectWithoutAnAgreeableTypeFails) {
  struct Case {
    bool offerTypes;
    HRESULT expected;
  };
  // Two reasons for failure with a code each: types were offered but refused, or neither pin had
  // any to offer.
  for (const Case& c : {Case{true, VFW_E_CANNOT_CONNECT}, Case{false, VFW_E_NO_ACCEPTABLE_TYPES}}) {
    auto a = MakeFilter("A", &log), b = MakeFilter("B", &log);
    FakePin* out = a->AddPin(PINDIR_OUTPUT, "out");
    FakePin* in = b->AddPin(PINDIR_INPUT, "in");
    if (c.offerTypes) out->offered = {VideoType(MEDIASUBTYPE_RGB24)};
    in->accepted = {MEDIASUBTYPE_YUY2};
    ASSERT_EQ(graph->AddFilter(a.Get(), nullptr), S_OK);
    ASSERT_EQ(graph->AddFilter(b.Get(), nullptr), S_OK);
    EXPECT_EQ(graph->Connect(out, in), c.expected);
    EXPECT_EQ(out->Peer(), nullptr);
    EXPECT_EQ(in->Peer(), nullptr);
    EXPECT_EQ(graph->Connect(in, out), VFW_E_INVALID_DIRECTION);
    // Both filters leave the graph, so the second round starts with an empty one.
    ASSERT_EQ(graph->RemoveFilter(a.Get()), S_OK);
    ASSERT_EQ(graph->RemoveFilter(b.Get()), S_OK);
  }
}

TEST_F(FilterGraphTest, DisconnectBreaksOneEndAndReconnectRebuildsTheLink) {
  Chain c = MakeChain();
  FakePin* out = c.middle->Pin(1);
  FakePin* in = c.renderer->Pin(0);
  // Each end is disconnected by its own call. A repeated call on a free pin is harmless and says
  // S_FALSE, while Reconnect needs an existing link to find the other pin.
  EXPECT_EQ(graph->Disconnect(out), S_OK);
  EXPECT_EQ(out->Peer(), nullptr);
  EXPECT_EQ(in->Peer(), out);  // the other end is the caller's business
  EXPECT_EQ(graph->Disconnect(out), S_FALSE);
  EXPECT_EQ(graph->Disconnect(in), S_OK);
  EXPECT_EQ(graph->Reconnect(in), VFW_E_NOT_CONNECTED);

  ASSERT_EQ(graph->Connect(out, in), S_OK);
  // Clears the attempts of the Connect above, so that an entry found later proves Reconnect really
  // negotiated the link anew.
  out->attempts.clear();
  // Reconnect from either end rebuilds the same link.
  EXPECT_EQ(graph->Reconnect(in), S_OK);
  EXPECT_EQ(out->Peer(), in);
  EXPECT_EQ(in->Peer(), out);
  EXPECT_FALSE(out->attempts.empty());
  EXPECT_EQ(graph->SetDefaultSyncSource(), S_OK);
}

// ---------------------------------------------------------------------------
// State changes

TEST_F(FilterGraphTest, StateChangesReachDownstreamFiltersFirst) {
  Chain c = MakeChain();
  // A second branch: L -> K, and a filter connected to nothing.
  auto k = MakeFilter("K", &log), l = MakeFilter("L", &log), lone = MakeFilter("Z", &log);
  k->AddPin(PINDIR_INPUT, "in");
  l->AddPin(PINDIR_OUTPUT, "out")->offered.push_back(VideoType(MEDIASUBTYPE_YUY2));
  ASSERT_EQ(graph->AddFilter(l.Get(), u"L"), S_OK);
  ASSERT_EQ(graph->AddFilter(lone.Get(), u"Z"), S_OK);
  ASSERT_EQ(graph->AddFilter(k.Get(), u"K"), S_OK);
  ASSERT_EQ(graph->Connect(l->Pin(0), k->Pin(0)), S_OK);

  // Both entries must exist before they are compared. A missing one has index -1, which would sort
  // ahead of anything and let the order check pass by mistake.
  auto before = [&](const std::string& down, const std::string& up, const std::string& what) {
    const int d = log.IndexOf(down + "." + what);
    const int u = log.IndexOf(up + "." + what);
    ASSERT_GE(d, 0) << down << "." << what;
    ASSERT_GE(u, 0) << up << "." << what;
    EXPECT_LT(d, u) << down << " before " << up << " in " << what;
  };
  // Compares order just between linked filters. Six calls in total mean that each of the six
  // filters was told once, including Z, which has no neighbour to be ordered against.
  auto checkAll = [&](const std::string& what) {
    before("R", "M", what);
    before("M", "S", what);
    before("K", "L", what);
    EXPECT_EQ(CallsNamed("." + what).size(), 6u) << what;
  };

  ASSERT_EQ(control->Pause(), S_OK);
  checkAll("Pause");
  // Emptied between the steps, because IndexOf would otherwise find the entries of the earlier
  // change.
  log.Clear();
  ASSERT_EQ(control->Run(), S_OK);
  checkAll("Run");
  EXPECT_TRUE(CallsNamed(".Pause").empty());  // already paused
  log.Clear();
  ASSERT_EQ(control->Stop(), S_OK);
  // From running the filters pass through paused.
  checkAll("Pause");
  checkAll("Stop");
  // The source is the last of its chain to pause and the renderer the first to stop. This order
  // shows that the chain had paused as a whole before stopping began.
  EXPECT_LT(log.IndexOf("S.Pause"), log.IndexOf("R.Stop"));
  for (auto* f : {c.source.Get(), c.middle.Get(), c.renderer.Get(), k.Get(), l.Get(), lone.Get()})
    EXPECT_EQ(f->State(), State_Stopped) << f->Name();
}

TEST_F(FilterGraphTest, RunFromStoppedPausesFirstAndReportsPendingTransitions) {
  Chain c = MakeChain();
  // S_FALSE is a success, so the graph goes on to run and passes the code to its caller to say
  // that the change was still pending.
  c.renderer->pauseResult = S_FALSE;  // completes its pause later
  EXPECT_EQ(control->Run(), S_FALSE);
  // Running from stopped takes two passes: the pause reaches the source before the renderer is
  // told to run.
  EXPECT_LT(log.IndexOf("S.Pause"), log.IndexOf("R.Run"));
  EXPECT_EQ(c.source->State(), State_Running);
  OAFilterState fs = -1;
  EXPECT_EQ(control->GetState(0, &fs), S_OK);
  EXPECT_EQ(fs, State_Running);
  EXPECT_EQ(control->Run(), S_OK);  // already running: no effect
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(FilterGraphTest, AFilterThatCannotPauseLeavesTheGraphStopped) {
  Chain c = MakeChain();
  // The renderer lies downstream and has already paused when the middle filter fails. The graph
  // must bring it back to stopped, and must not go on to run anything.
  c.middle->pauseResult = E_OUTOFMEMORY;
  EXPECT_EQ(control->Run(), E_OUTOFMEMORY);
  OAFilterState fs = -1;
  EXPECT_EQ(control->GetState(0, &fs), S_OK);
  EXPECT_EQ(fs, State_Stopped);
  EXPECT_EQ(c.renderer->State(), State_Stopped);
  EXPECT_EQ(c.source->State(), State_Stopped);
  EXPECT_EQ(log.IndexOf("R.Run"), -1);
}

TEST_F(FilterGraphTest, GetStateReportsIntermediateUntilTheFilterCompletes) {
  Chain c = MakeChain();
  // From here on the renderer's pause is complete only once its cue event is set, which leaves the
  // test in control of the moment.
  c.renderer->UseCueEvent();
  ASSERT_EQ(control->Pause(), S_OK);
  OAFilterState fs = -1;
  EXPECT_EQ(control->GetState(0, &fs), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(fs, State_Paused);  // the state being changed to
  // The filter is given no more than the caller's time-out.
  EXPECT_EQ(control->GetState(30, &fs), VFW_S_STATE_INTERMEDIATE);
  EXPECT_LE(c.renderer->LastGetStateTimeout(), 30u);

  // A caller waiting without limit returns once the filter completes.
  HRESULT waited = E_FAIL;
  OAFilterState waitedState = -1;
  // The signal may come before or after the thread begins to wait; the call ends in both cases.
  // Its results are read after the join, which makes them visible to this thread.
  std::thread waiter([&] { waited = control->GetState(-1, &waitedState); });
  SetEvent(c.renderer->CueEvent());
  waiter.join();
  EXPECT_EQ(waited, S_OK);
  EXPECT_EQ(waitedState, State_Paused);
  // The caller's -1 reaches the filter as INFINITE.
  EXPECT_EQ(c.renderer->LastGetStateTimeout(), INFINITE);
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(FilterGraphTest, GetStatePassesCantCueAndFailuresThrough) {
  Chain c = MakeChain();
  ASSERT_EQ(control->Pause(), S_OK);
  OAFilterState fs = -1;
  // Still a success code, so the state is filled in along with it.
  c.source->getStateResult = VFW_S_CANT_CUE;
  EXPECT_EQ(control->GetState(0, &fs), VFW_S_CANT_CUE);
  EXPECT_EQ(fs, State_Paused);
  // The source keeps answering VFW_S_CANT_CUE, so this also shows that a failure outranks it.
  c.middle->getStateResult = E_UNEXPECTED;
  EXPECT_EQ(control->GetState(0, &fs), E_UNEXPECTED);
  c.middle->getStateResult = S_OK;
  c.source->getStateResult = S_OK;
  EXPECT_EQ(control->StopWhenReady(), S_OK);
  EXPECT_EQ(control->GetState(0, &fs), S_OK);
  EXPECT_EQ(fs, State_Stopped);
  EXPECT_LT(log.IndexOf("R.Pause"), log.IndexOf("R.Stop"));
}

// ---------------------------------------------------------------------------
// Events

TEST_F(FilterGraphTest, EventsQueueInOrderAndSignalTheHandle) {
  OAEVENT handle = 0;
  ASSERT_EQ(events->GetEventHandle(&handle), S_OK);
  ASSERT_NE(handle, 0);
  // The event arrives as an integer and is turned back into a handle for waiting.
  auto h = reinterpret_cast<HANDLE>(handle);
  LONG code = -1;
  LONG_PTR p1 = -1, p2 = -1;
  // With a time-out of 0 an empty queue answers at once with E_ABORT, and the handle stays
  // unsignalled.
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);

  EXPECT_EQ(sink->Notify(EC_ERRORABORT, E_UNEXPECTED, 0), S_OK);
  EXPECT_EQ(sink->Notify(EC_QUALITY_CHANGE, 0, 0), S_OK);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(p1, E_UNEXPECTED);
  EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
  // The handle follows the queue: it stays signalled after the first event is taken and is cleared
  // when the last one goes. Someone waiting on it can therefore take one event per wake-up without
  // losing the rest.
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);  // one still waiting
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_QUALITY_CHANGE);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
}

TEST_F(FilterGraphTest, GetEventWaitsForAnEventFromAnotherThread) {
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // The order of the two threads does not matter: an event sent early is queued, and one sent late
  // wakes the wait.
  std::thread sender([&] { sink->Notify(EC_USERABORT, 0, 0); });
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, -1), S_OK);
  sender.join();
  EXPECT_EQ(code, EC_USERABORT);
}

TEST_F(FilterGraphTest, CompleteReachesTheApplicationOnceAllRenderersFinished) {
  Chain c = MakeChain();
  // A second branch from the source, so that the graph has two renderers to wait for.
  auto second = MakeFilter("R2", &log);
  second->AddPin(PINDIR_INPUT, "in");
  c.source->AddPin(PINDIR_OUTPUT, "out2")->offered.push_back(VideoType(MEDIASUBTYPE_RGB24));
  ASSERT_EQ(graph->AddFilter(second.Get(), u"R2"), S_OK);
  ASSERT_EQ(graph->Connect(c.source->Pin(1), second->Pin(0)), S_OK);

  LONG code = 0;
  EXPECT_EQ(events->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);  // not running
  ASSERT_EQ(control->Run(), S_OK);
  // A renderer identifies itself by its IBaseFilter pointer. The cast to that type has to come
  // first, as the address of the fake object itself may differ.
  auto sender = [](FakeFilter* f) { return reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(f)); };
  sink->Notify(EC_COMPLETE, S_OK, sender(c.renderer.Get()));
  sink->Notify(EC_COMPLETE, S_OK, sender(c.renderer.Get()));  // the same renderer again counts once
  sink->Notify(EC_QUALITY_CHANGE, 0, 0);
  // One of two renderers has finished, so the wait runs out and reports no code. It took the
  // quality event from the queue while looking.
  EXPECT_EQ(events->WaitForCompletion(0, &code), E_ABORT);
  EXPECT_EQ(code, 0);
  sink->Notify(EC_COMPLETE, S_OK, sender(second.Get()));
  ASSERT_EQ(events->WaitForCompletion(0, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // Exactly one EC_COMPLETE went to the application; the quality event was
  // discarded by the wait.
  LONG_PTR p1, p2;
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(FilterGraphTest, CompleteWhilePausedIsDeliveredWhenTheGraphRuns) {
  Chain c = MakeChain();
  ASSERT_EQ(control->Pause(), S_OK);
  // Held back while the graph is paused: the poll below finds nothing, and the event appears once
  // the graph runs.
  sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(c.renderer.Get())));
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(p1, S_OK);
  // Under default handling the graph's combined event carries no sender. Compare the test that
  // cancels this handling, where the second parameter is the renderer.
  EXPECT_EQ(p2, 0);
  // A stopped graph drops a late completion; the next run counts afresh.
  ASSERT_EQ(control->Stop(), S_OK);
  // Were this completion kept, the wait in the next run could end without its renderer having
  // finished.
  sink->Notify(EC_COMPLETE, S_OK, 0);
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(events->WaitForCompletion(0, &code), E_ABORT);
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(FilterGraphTest, WaitForCompletionEndsOnAnAbortSentFromAStreamingThread) {
  Chain c = MakeChain();
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  // The wait has no time limit, so it must let another thread deliver events meanwhile; if it kept
  // the sender out, the test would hang. An abort ends the wait just as a completion does.
  std::thread streaming([&] { sink->Notify(EC_ERRORABORT, E_FAIL, 0); });
  EXPECT_EQ(events->WaitForCompletion(-1, &code), S_OK);
  streaming.join();
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(FilterGraphTest, WithoutDefaultHandlingEveryRendererCompletionPasses) {
  Chain c = MakeChain();
  // Takes the counting of renderers away from the graph. The event then reaches the application as
  // it was sent, with the renderer's status and identity as its parameters.
  ASSERT_EQ(events->CancelDefaultHandling(EC_COMPLETE), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  const auto id = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(c.renderer.Get()));
  sink->Notify(EC_COMPLETE, E_FAIL, id);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(p1, E_FAIL);
  EXPECT_EQ(p2, id);
  ASSERT_EQ(events->RestoreDefaultHandling(EC_COMPLETE), S_OK);
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(FilterGraphTest, AGraphWithoutRenderersCompletesAsSoonAsItRuns) {
  auto a = MakeFilter("A", &log);
  // An output connected to nothing, and no input anywhere, leaves no renderer to wait for. Without
  // a completion at the start of the run, a caller waiting for the end would wait forever.
  a->AddPin(PINDIR_OUTPUT, "out");
  ASSERT_EQ(graph->AddFilter(a.Get(), u"A"), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(0, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(FilterGraphTest, NoNotifyClearsTheQueueAndPostsNothing) {
  // Queued before the flag is set. The empty queue below therefore shows two things: setting the
  // flag discarded this event, and the abort sent under the flag was not stored.
  sink->Notify(EC_QUALITY_CHANGE, 0, 0);
  ASSERT_EQ(events->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY), S_OK);
  LONG flags = 0;
  ASSERT_EQ(events->GetNotifyFlags(&flags), S_OK);
  EXPECT_EQ(flags, AM_MEDIAEVENT_NONOTIFY);
  sink->Notify(EC_ERRORABORT, E_FAIL, 0);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  // Takes effect for later events; what was dropped meanwhile does not come back.
  ASSERT_EQ(events->SetNotifyFlags(0), S_OK);
  sink->Notify(EC_QUALITY_CHANGE, 0, 0);
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
}

// ---------------------------------------------------------------------------
// Seeking

TEST_F(FilterGraphTest, SeekingGoesToEveryRendererAndCombinesTheAnswers) {
  Chain c = MakeChain();
  auto second = MakeFilter("R2", &log);
  second->AddPin(PINDIR_INPUT, "in");
  c.source->AddPin(PINDIR_OUTPUT, "out2")->offered.push_back(VideoType(MEDIASUBTYPE_RGB24));
  ASSERT_EQ(graph->AddFilter(second.Get(), u"R2"), S_OK);
  ASSERT_EQ(graph->Connect(c.source->Pin(1), second->Pin(0)), S_OK);

  // No renderer answers seeking yet (the source's own seeking is not asked).
  c.source->hasSeeking = true;
  LONGLONG value = 0;
  // The source could answer, but it is not a renderer. With nobody else to ask, the result is
  // E_NOTIMPL.
  EXPECT_EQ(seeking->GetDuration(&value), E_NOTIMPL);

  c.renderer->hasSeeking = true;
  second->hasSeeking = true;
  // Durations combine to the larger, 250 out of 100 and 250. Capabilities combine to what both
  // have: each can do two things, and seeking to an absolute position is the one they share.
  c.renderer->seeking.duration = 100;
  second->seeking.duration = 250;
  c.renderer->seeking.capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
  second->seeking.capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetCurrentPos;
  ASSERT_EQ(seeking->GetDuration(&value), S_OK);
  EXPECT_EQ(value, 250);  // the longest stream
  DWORD caps = 0;
  ASSERT_EQ(seeking->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, DWORD{AM_SEEKING_CanSeekAbsolute});  // what all of them can do
  // Asks for two capabilities of which one is available. S_FALSE says partly, and the caller's
  // value is cut down to the part that holds.
  caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
  EXPECT_EQ(seeking->CheckCapabilities(&caps), S_FALSE);
  EXPECT_EQ(caps, DWORD{AM_SEEKING_CanSeekAbsolute});

  LONGLONG current = 40, stop = 90;
  ASSERT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, &stop,
                                  AM_SEEKING_AbsolutePositioning),
            S_OK);
  // The flag asks for the time to be returned, and the first renderer's answer turns 40 into 41.
  // The second must still be given 40: handing the updated variable on would make it seek
  // somewhere else.
  EXPECT_EQ(c.renderer->seekCurrent, 40);
  EXPECT_EQ(second->seekCurrent, 40);  // each renderer got the caller's value
  EXPECT_EQ(second->seekStop, 90);
  EXPECT_EQ(current, 41);  // the first renderer's returned time
  // Still the fake's starting value, so the source was never told to seek.
  EXPECT_EQ(c.source->seekCurrent, -1);

  // The first failure wins; E_NOTIMPL from one renderer alone does not.
  second->seeking.result = E_NOTIMPL;
  EXPECT_EQ(seeking->SetRate(1.0), S_OK);
  c.renderer->seeking.result = VFW_E_WRONG_STATE;
  EXPECT_EQ(seeking->SetRate(1.0), VFW_E_WRONG_STATE);
  // Now both renderers decline, and then E_NOTIMPL is the answer of the whole graph.
  c.renderer->seeking.result = E_NOTIMPL;
  EXPECT_EQ(seeking->SetRate(1.0), E_NOTIMPL);
  c.renderer->seeking.result = S_OK;
  second->seeking.result = S_OK;

  GUID format = GUID_NULL;
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  ASSERT_EQ(seeking->GetTimeFormat(&format), S_OK);
  EXPECT_EQ(format, TIME_FORMAT_FRAME);
  EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_FALSE);
  LONGLONG converted = 0;
  EXPECT_EQ(seeking->ConvertTimeFormat(&converted, nullptr, 21, nullptr), S_OK);
  EXPECT_EQ(converted, 42);
}

TEST_F(FilterGraphTest, ASeekWhileRunningPausesSeeksAndRunsAgain) {
  Chain c = MakeChain();
  c.renderer->hasSeeking = true;
  ASSERT_EQ(control->Run(), S_OK);
  // Drops the pause that belongs to Run, so that the one found below was caused by the seek.
  log.Clear();
  LONGLONG current = 0;
  ASSERT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  const int paused = log.IndexOf("R.Pause");
  const int seeked = log.IndexOf("R.SetPositions");
  const int ran = log.IndexOf("R.Run");
  // Checking the first index is enough: the two comparisons after it force the later ones to be
  // higher, and a missing entry would be -1.
  ASSERT_GE(paused, 0);
  EXPECT_LT(paused, seeked);
  EXPECT_LT(seeked, ran);
  EXPECT_EQ(c.source->State(), State_Running);
  EXPECT_EQ(control->Stop(), S_OK);
}

// ---------------------------------------------------------------------------
// IGraphConfig

class RecordingCallback final : public CUnknown, public IGraphConfigCallback {
 public:
  // Built without an outer object, hence the null.
  RecordingCallback() : CUnknown("RecordingCallback", nullptr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // Adds its one interface and leaves the rest to the base class.
    if (riid == IID_IGraphConfigCallback) return GetInterface(static_cast<IGraphConfigCallback*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  // Stores what it was given and returns the result the test chose. With the two handles set, it
  // also reports its arrival and then stays inside the call until released, which keeps the graph
  // busy for as long as the test needs. The wait is bounded, so a failing test still ends.
  HRESULT Reconfigure(void* context, DWORD flags) override {
    lastContext = context;
    lastFlags = flags;
    if (entered != nullptr) SetEvent(entered);
    if (release != nullptr) WaitForSingleObject(release, kWaitBoundMs);
    return result;
  }
  void* lastContext = nullptr;
  DWORD lastFlags = 0;
  HRESULT result = S_OK;
  // Both handles belong to the test, which closes them; null means neither signal nor wait.
  HANDLE entered = nullptr;
  HANDLE release = nullptr;
};

TEST_F(FilterGraphTest, GraphConfigReconnectRelinksWithTheGivenType) {
  Chain c = MakeChain();
  FakePin* out = c.middle->Pin(1);
  FakePin* in = c.renderer->Pin(0);
  out->offered.push_back(VideoType(MEDIASUBTYPE_YUY2));
  const CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2);
  // With one pin given, the other is found through the existing link.
  ASSERT_EQ(config->Reconnect(out, nullptr, &yuy2, nullptr, nullptr, AM_GRAPH_CONFIG_RECONNECT_DIRECTCONNECT), S_OK);
  EXPECT_EQ(in->ConnectedType().subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(out->Peer(), in);

  // A type the input refuses: direct only fails, otherwise any type is taken.
  in->accepted = {MEDIASUBTYPE_RGB24};
  const CMediaType uyvy = VideoType(MEDIASUBTYPE_UYVY);
  // The old link is broken before the new type is tried, so after the refusal the input has no
  // peer.
  EXPECT_EQ(config->Reconnect(nullptr, in, &uyvy, nullptr, nullptr, AM_GRAPH_CONFIG_RECONNECT_DIRECTCONNECT),
            VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(in->Peer(), nullptr);
  // Both pins are named because the failed call left no link to find the other one by. Without the
  // direct flag the graph may settle on another type, and RGB24 is the one the output offers and
  // the input takes.
  EXPECT_EQ(config->Reconnect(out, in, &uyvy, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(in->ConnectedType().subtype, MEDIASUBTYPE_RGB24);

  ASSERT_EQ(control->Run(), S_OK);
  // Links cannot be changed while the graph runs. The start time is the reverse case: it is there
  // during a run and refused after the stop.
  EXPECT_EQ(config->Reconnect(out, in, nullptr, nullptr, nullptr, 0), VFW_E_WRONG_STATE);
  REFERENCE_TIME start = -1;
  EXPECT_EQ(config->GetStartTime(&start), S_OK);
  EXPECT_EQ(start, 0);
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(config->GetStartTime(&start), VFW_E_WRONG_STATE);
}

TEST_F(FilterGraphTest, ReconfigureCallsBackAndGivesUpOnTheAbortEvent) {
  ComPtr<RecordingCallback> callback(new RecordingCallback());
  int context = 0;
  // An unusual success code, to show that the callback's own result is what the caller receives.
  callback->result = S_FALSE;
  EXPECT_EQ(config->Reconfigure(callback.Get(), &context, 5, nullptr), S_FALSE);
  EXPECT_EQ(callback->lastContext, &context);
  EXPECT_EQ(callback->lastFlags, 5u);

  // While one reconfiguration holds the graph, a caller whose abort event is
  // signalled gives up instead of waiting.
  HANDLE entered = CreateEvent(TRUE, FALSE);
  // The first argument makes these events manual-reset, so they stay signalled once set; the
  // second is the initial state, and the abort event begins signalled.
  HANDLE release = CreateEvent(TRUE, FALSE);
  HANDLE abort = CreateEvent(TRUE, TRUE);
  callback->entered = entered;
  callback->release = release;
  HRESULT first = E_FAIL;
  std::thread holder([&] { first = config->Reconfigure(callback.Get(), nullptr, 0, nullptr); });
  // Once the callback has reported in, the other thread surely holds the graph. Calling before
  // that could let this thread win and miss the case under test.
  ASSERT_EQ(WaitForSingleObject(entered, kWaitBoundMs), WAIT_OBJECT_0);
  ComPtr<RecordingCallback> other(new RecordingCallback());
  EXPECT_EQ(config->Reconfigure(other.Get(), nullptr, 0, abort), VFW_E_STATE_CHANGED);
  EXPECT_EQ(other->lastFlags, 0u);
  // GetState and GetStartTime answer without waiting for the graph.
  HANDLE answered = CreateEvent(TRUE, FALSE);
  HRESULT stateResult = E_FAIL;
  HRESULT startResult = E_FAIL;
  // Asked on a thread of their own, so that a call which does block shows up as a timed-out wait
  // here instead of stopping the test.
  std::thread asker([&] {
    OAFilterState fs;
    REFERENCE_TIME start;
    stateResult = control->GetState(0, &fs);
    startResult = config->GetStartTime(&start);
    SetEvent(answered);
  });
  EXPECT_EQ(WaitForSingleObject(answered, 10000), WAIT_OBJECT_0);
  // Comes before both joins: it frees the holder, and with it an asker that might be stuck behind
  // it.
  SetEvent(release);
  asker.join();
  EXPECT_EQ(stateResult, S_OK);
  EXPECT_EQ(startResult, VFW_E_WRONG_STATE);
  CloseHandle(answered);
  holder.join();
  EXPECT_EQ(first, S_FALSE);
  // Closed after the holder has been joined, because its callback uses two of these handles until
  // it returns.
  for (HANDLE h : {entered, release, abort}) CloseHandle(h);
}

TEST_F(FilterGraphTest, AnswersEveryGraphInterface) {
  const IID iids[] = {IID_IUnknown,      IID_IFilterGraph,    IID_IGraphBuilder, IID_IMediaControl, IID_IMediaEvent,
                      IID_IMediaEventEx, IID_IMediaEventSink, IID_IMediaSeeking, IID_IGraphConfig};
  for (const IID& iid : iids) {
    // A new pointer for each interface, so the reference a successful query adds is dropped at the
    // end of the round.
    ComPtr<IUnknown> p;
    EXPECT_EQ(graph->QueryInterface(iid, reinterpret_cast<void**>(p.GetAddressOf())), S_OK) << GuidToString(iid);
  }
  ComPtr<IUnknown> none;
  // IPin belongs to a filter's pins and not to the graph. The refusal must also leave the output
  // null, or the pointer would later release something it never received.
  EXPECT_EQ(graph->QueryInterface(IID_IPin, reinterpret_cast<void**>(none.GetAddressOf())), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
