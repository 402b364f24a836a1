/*
 * Runs the filter's property pages as a sheet in the browser, with a preview of single frames
 * beside them. RunSheet builds a graph of source, filter and discarding sink, applies the
 * settings, registers the page classes, starts the server and then stays in the property frame
 * until it closes. Meanwhile the server reaches the preview through ISheetPreview: Show renders a
 * frame, StateJson and Picture report the last result. A watcher thread turns a cancel request
 * into the frame's Cancel button, and the way the frame closed becomes the exit status.
 */
#include "SheetCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "Cancel.h"
#include "FilterControl.h"
#include "HostError.h"
#include "MediaLibrary.h"
#include "MediaSink.h"
#include "MediaSource.h"
#include "ModuleLoader.h"
#include "SheetHost.h"
#include "SheetServer.h"
#include "Snapshot.h"
#include "control/ITMVDeinterlace.h"
#include "diagnostics/ResultCodeNames.h"
#include "filter/DeinterlaceIds.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/Guid.h"
#include "platform/com/PropertyPage.h"
#include "platform/com/TaskMemory.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/win32/Controls.h"
#include "platform/win32/PropertyFrame.h"
#include "platform/win32/Window.h"

namespace {

// Frames the preview runs before the one shown, so that the detector has seen some.
constexpr int64_t kLeadFrames = 4;
constexpr int kRenderBoundMs = 20000;

// Source -> the filter -> a sink that discards, run to one frame at a time for the pictures.
class CSheetPreview final : public ISheetPreview {
 public:
  CSheetPreview(const RunPlan& plan, const ComPtr<IBaseFilter>& filter, CSheetHost& host)
      : m_pFilter(filter), m_oHost(host) {
    // The info is copied out before the reader moves into the source; after the move only m_oInfo
    // can be asked for it.
    std::unique_ptr<FrameReader> reader = OpenInput(plan.in);
    m_oInfo = reader->Info();
    if (!m_oInfo.seekable) ProcessingError(plan.in.input, "cannot seek, and the preview must");
    OutputOptions out;
    out.kind = OutputKind::Null;
    out.name = "the preview";
    m_pWriter = MakeFrameWriter(out);
    m_pSource = new CMediaSource(std::move(reader), &m_oFailures, plan.in.input);
    m_pSourceFilter = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(m_pSource));
    m_pSink = new CMediaSink(m_pWriter.get(), &m_oFailures, out.name);
    m_pSinkFilter = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(m_pSink));
    HRESULT hr = CreateFilterGraph(m_pGraph.GetAddressOf());
    if (FAILED(hr)) ProcessingError("graph", "cannot be created: " + ResultText(hr));
    for (auto& [f, name] : {std::pair{m_pSourceFilter, u"Source"}, std::pair{m_pFilter, u"Deinterlace"},
                            std::pair{m_pSinkFilter, u"Sink"}}) {
      hr = m_pGraph->AddFilter(f.Get(), name);
      if (FAILED(hr)) ProcessingError("graph", "cannot add a filter: " + ResultText(hr));
    }
    m_pIn = FindPin(m_pFilter.Get(), PINDIR_INPUT);
    m_pOut = FindPin(m_pFilter.Get(), PINDIR_OUTPUT);
    if (!m_pIn || !m_pOut) ProcessingError("filter", "has no input and output pins");
    // Only the input side is connected here. The output waits for ConnectOutput, because the
    // settings applied in between can change the filter's output format.
    hr = m_pGraph->Connect(static_cast<IPin*>(m_pSource->OutputPin()), m_pIn.Get());
    if (FAILED(hr)) ProcessingError(plan.in.input, "the filter does not accept its frames: " + ResultText(hr));
  }
  ~CSheetPreview() {
    // The graph is stopped before its filters are taken out, sink first and source last, so no
    // frame is under way while the chain comes apart.
    if (!m_pGraph) return;
    ComPtr<IMediaControl> control;
    if (SUCCEEDED(m_pGraph.As(&control)) && control) control->Stop();
    for (IBaseFilter* f : {m_pSinkFilter.Get(), m_pFilter.Get(), m_pSourceFilter.Get()}) m_pGraph->RemoveFilter(f);
  }

  // After the words: the output side, which takes the filter's output format.
  void ConnectOutput() {
    const HRESULT hr = m_pGraph->Connect(m_pOut.Get(), static_cast<IPin*>(m_pSink->InputPin()));
    if (FAILED(hr)) ProcessingError("graph", "cannot connect the filter to the preview: " + ResultText(hr));
    // The sink must be connected before its format is read, and the writer is opened with that
    // format before the graph first runs.
    m_pSink->SetInputRate(m_oInfo.rate, AverageFrameTime(m_oInfo.rate));
    m_oFormat = m_pSink->Format();
    m_pWriter->Open(m_oFormat);
  }

  std::string StateJson() override {
    // The filter is asked before m_csState is taken, so a slow answer from it does not hold up
    // Picture or the end of Show.
    nlohmann::json regions = StoredRegions();
    std::lock_guard<std::mutex> guard(m_csState);
    nlohmann::json j = {{"frames", m_oInfo.frameCount},
                        {"regions", std::move(regions)},
                        {"width", m_oInfo.geometry.width},
                        {"height", m_oInfo.geometry.height},
                        {"bottomUp", m_oInfo.geometry.bottomUp},
                        {"frame", m_llShown},
                        {"rendered", m_llRendered},
                        {"rendering", m_bRendering},
                        {"outputs", m_vAfter.size()},
                        {"failure", m_sFailure}};
    return j.dump();
  }

  bool Picture(const std::string& which, int64_t frame, int index, std::string* png) override {
    std::lock_guard<std::mutex> guard(m_csState);
    // Pictures exist for the last rendered frame alone. A request for another one, or one made
    // before the first Show while m_llShown is -1, gets false instead of a picture of the wrong
    // frame.
    if (frame != m_llShown) return false;
    if (which == "before") {
      if (m_sBefore.empty() || index != 0) return false;
      *png = m_sBefore;
      return true;
    }
    // Any name other than "before" means the filter's output. One input frame can give several
    // outputs, as at double frame rate, and index picks among them.
    if (index < 0 || static_cast<size_t>(index) >= m_vAfter.size()) return false;
    *png = m_vAfter[static_cast<size_t>(index)];
    return true;
  }

  void Show(int64_t frame) override {
    // m_csRender lets one render run at a time and is held throughout. m_csState is taken only to
    // mark the start and to publish the result, so StateJson and Picture still answer during a
    // render, with the previous pictures.
    std::lock_guard<std::mutex> render(m_csRender);
    // With 360 frames a request for 500 shows 359 and one for -5 shows 0. A count that is not
    // positive means the length is unknown: there is no upper limit then, and a frame past the end
    // is found out by Render.
    const int64_t last = m_oInfo.frameCount > 0 ? m_oInfo.frameCount - 1 : frame;
    frame = std::max<int64_t>(0, std::min(frame, last));
    std::string before;
    std::vector<std::string> after;
    std::string failure;
    {
      std::lock_guard<std::mutex> guard(m_csState);
      m_bRendering = true;
    }
    m_oHost.Touch();
    try {
      Render(frame, &before, &after);
    } catch (const HostError& e) {
      // A failed render is published like a good one: the count goes up and the failure text
      // replaces the old one, so a client polling the state sees that its request is finished.
      failure = e.What() + ": " + e.Why();
    }
    {
      std::lock_guard<std::mutex> guard(m_csState);
      m_llShown = frame;
      ++m_llRendered;
      m_bRendering = false;
      m_sBefore = std::move(before);
      m_vAfter = std::move(after);
      m_sFailure = failure;
    }
    // Touch is called with m_csState released, so a reader it wakes can fetch the new state at
    // once.
    m_oHost.Touch();
  }

 private:
  // The region of interest and the protected area as the filter holds them (applied).
  nlohmann::json StoredRegions() {
    ComPtr<ITMVDeinterlace> control;
    if (FAILED(m_pFilter->QueryInterface(IID_ITMVDeinterlace, reinterpret_cast<void**>(control.GetAddressOf()))) ||
        !control)
      return nullptr;
    VARIANT_BOOL roi = VARIANT_FALSE, area = VARIANT_FALSE;
    LONG l = 0, t = 0, r = 0, b = 0, pl = 0, pr = 0, pt = 0, pb = 0;
    control->get_EnableROI(&roi);
    control->get_ROILeft(&l);
    control->get_ROITop(&t);
    control->get_ROIRight(&r);
    control->get_ROIBottom(&b);
    control->get_EnableProtectedArea(&area);
    // The protected area comes back as left, right, top, bottom, not in the left, top, right,
    // bottom order used for the region above.
    control->GetProtectedAreaParams(&pl, &pr, &pt, &pb);
    return {
        {"roi", {{"enabled", roi != VARIANT_FALSE}, {"left", l}, {"top", t}, {"right", r}, {"bottom", b}}},
        {"protected", {{"enabled", area != VARIANT_FALSE}, {"left", pl}, {"top", pt}, {"right", pr}, {"bottom", pb}}}};
  }

  void Render(int64_t frame, std::string* before, std::vector<std::string>* after) {
    // For frame 10 the run starts at 6: the wanted frame is number 4 of the run and the limit is
    // 6, one frame beyond it. For frame 2 it starts at 0, with 2 and 4. The snapshot index and the
    // limit count from the start of the run, not of the input.
    const int64_t from = std::max<int64_t>(0, frame - kLeadFrames);
    // The board is emptied first, or the previous frame's pictures could pass for this one's.
    m_oBoard.Reset();
    m_pSource->SetSnapshotFrame(frame - from, &m_oBoard);
    m_pSource->SetFrameLimit(frame - from + 2);
    m_pSink->SetSnapshotBoard(&m_oBoard);
    ComPtr<IMediaControl> media;
    ComPtr<IMediaEvent> events;
    ComPtr<IMediaSeeking> seeking;
    m_pGraph.As(&media);
    m_pGraph.As(&events);
    m_pGraph.As(&seeking);
    if (!media || !events || !seeking) ProcessingError("graph", "has no control interfaces");
    LONGLONG position = FrameStartTime(from, m_oInfo.rate);
    HRESULT hr = seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    if (FAILED(hr)) ProcessingError("preview", "the input cannot seek: " + ResultText(hr));
    hr = media->Run();
    if (FAILED(hr)) ProcessingError("preview", "the graph does not run: " + ResultText(hr));
    bool ended = false;
    // Each pass counts as 50 ms even when an event arrives sooner, so the bound is 400 passes, 20
    // s at most spent waiting. A stop or a cancel is noticed at the next pass.
    for (int waited = 0; !ended && waited < kRenderBoundMs && !m_oHost.Stopping() && !CancelRequested(); waited += 50) {
      LONG code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      if (events->GetEvent(&code, &p1, &p2, 50) == S_OK) {
        events->FreeEventParams(code, p1, p2);
        // An abort ends the wait just as completion does; whether the frame was reached is decided
        // by the board below.
        ended = code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED;
      }
    }
    // Stopping comes before the checks because they throw, and the graph would otherwise go on
    // running after Show has caught the error.
    media->Stop();
    if (!ended) ProcessingError("preview", "stopped before the frame was made");
    // The stream can end before the wanted frame when the frame count is unknown or too high.
    if (!m_oBoard.HaveInput()) ProcessingError("preview", "frame " + std::to_string(frame) + " is past the end");
    const std::vector<uint8_t> input = m_oBoard.Input();
    *before = Media().encodePng(m_oInfo.geometry, input.data(), m_oInfo.colour.range);
    // An apply may have reconnected the output (double frame rate): its format as it is now.
    const SinkFormat format = m_pSink->Format();
    for (const std::vector<uint8_t>& out : m_oBoard.Outputs())
      after->push_back(Media().encodePng(format.geometry, out.data(), m_oInfo.colour.range));
  }

  ComPtr<IBaseFilter> m_pFilter;
  CSheetHost& m_oHost;
  SourceInfo m_oInfo;
  // The source and sink hold plain pointers to the failure slot and the writer. Members are
  // destroyed in reverse order, so these must stay declared above the filters and the graph.
  FailureSlot m_oFailures;
  SnapshotBoard m_oBoard;
  std::unique_ptr<FrameWriter> m_pWriter;
  SinkFormat m_oFormat;
  // The same objects as m_pSourceFilter and m_pSinkFilter, kept by their own class for the calls
  // that IBaseFilter does not have.
  CMediaSource* m_pSource = nullptr;
  CMediaSink* m_pSink = nullptr;
  ComPtr<IBaseFilter> m_pSourceFilter, m_pSinkFilter;
  ComPtr<IGraphBuilder> m_pGraph;
  ComPtr<IPin> m_pIn, m_pOut;
  std::mutex m_csRender;
  std::mutex m_csState;
  int64_t m_llShown = -1;
  int64_t m_llRendered = 0;
  bool m_bRendering = false;
  std::string m_sBefore;
  std::vector<std::string> m_vAfter;
  std::string m_sFailure;
};

// The page classes the filter names, from the module it came from, known to the runtime
// while the frame is open.
class CPageClasses {
 public:
  explicit CPageClasses(IBaseFilter* filter) {
    ComPtr<ISpecifyPropertyPages> specify;
    HRESULT hr = filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(specify.GetAddressOf()));
    if (FAILED(hr)) ProcessingError("filter", "names no property pages: " + ResultText(hr));
    CAUUID pages = {0, nullptr};
    hr = specify->GetPages(&pages);
    if (SUCCEEDED(hr) && pages.pElems != nullptr) m_vPages.assign(pages.pElems, pages.pElems + pages.cElems);
    // GetPages hands the array over to its caller. It is copied and freed before the check below
    // can throw.
    CoTaskMemFree(pages.pElems);
    if (FAILED(hr) || m_vPages.empty()) ProcessingError("filter", "names no property pages: " + ResultText(hr));
    const std::string module = DeinterlaceModule::FilterModulePath();
    if (module.empty()) ProcessingError("filter", "its module is not known, so neither are its pages");
    for (const CLSID& clsid : m_vPages) {
      ComPtr<IUnknown> factory;
      hr = CoGetClassObjectFromFile(module.c_str(), clsid, IID_IClassFactory,
                                    reinterpret_cast<void**>(factory.GetAddressOf()));
      if (FAILED(hr))
        ProcessingError("filter module " + module, "serves no page " + GuidToString(clsid) + ": " + ResultText(hr));
      DWORD cookie = 0;
      // OleCreatePropertyFrame is given class ids only and creates the pages from them; this
      // registration lets it find the module's factories. The cookie is what the destructor needs
      // to revoke it.
      hr = CoRegisterClassObject(clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      if (FAILED(hr)) ProcessingError("page " + GuidToString(clsid), "cannot be registered: " + ResultText(hr));
      m_vCookies.push_back(cookie);
    }
  }
  ~CPageClasses() {
    for (DWORD cookie : m_vCookies) CoRevokeClassObject(cookie);
  }
  const std::vector<CLSID>& Pages() const { return m_vPages; }

 private:
  std::vector<CLSID> m_vPages;
  std::vector<DWORD> m_vCookies;
};

// The file the browser is opened on: it forwards to the address, so that the token never
// stands in a process's arguments. A fresh folder of the owner's alone, removed at the end.
class CLaunchFile {
 public:
  explicit CLaunchFile(const std::string& address) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* tmp = std::getenv("TMPDIR");
    // A variable counts only when it holds an absolute path: a relative XDG_RUNTIME_DIR falls
    // through to TMPDIR, and that to /tmp.
    std::string base = runtime && *runtime == '/' ? runtime : tmp && *tmp == '/' ? tmp : "/tmp";
    std::string pattern = base + "/deinterlace-ui-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) ProcessingError(base, "cannot make the launch file's folder");
    m_sDir = pattern;
    ::chmod(m_sDir.c_str(), 0700);
    m_sFile = m_sDir + "/sheet.html";
    // O_EXCL and O_NOFOLLOW make the open fail if anything already stands at that name, a symbolic
    // link included; mode 0600 keeps the address readable by the owner alone.
    const int fd = ::open(m_sFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) ProcessingError(m_sFile, "cannot be made");
    const std::string page =
        "<!DOCTYPE html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
        "<meta http-equiv=\"refresh\" content=\"0; url=" +
        address + "\"><title>deinterlace ui</title><a href=\"" + address + "\">" + address + "</a>\n";
    const bool ok = WriteFully(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
    ::close(fd);
    if (!ok) ProcessingError(m_sFile, "cannot be written");
  }
  ~CLaunchFile() {
    ::unlink(m_sFile.c_str());
    ::rmdir(m_sDir.c_str());
  }
  const std::string& Path() const { return m_sFile; }

 private:
  std::string m_sDir, m_sFile;
};

// Refuses what a preview cannot seek in, before anything is made.
void CheckSeekable(const std::string& input) {
  if (input == "-") ProcessingError("standard input", "the preview must seek, and standard input cannot");
  // stat looks without opening, as opening a FIFO could block until a writer comes. st starts
  // zeroed, so when stat fails neither test matches and the function returns.
  struct stat st {};
  if (::stat(input.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
    ProcessingError(input, "the preview must seek, and a FIFO cannot");
  if (S_ISREG(st.st_mode) && st.st_size == 0) ProcessingError(input, "is empty: no frames to preview");
}

}  // namespace

int RunSheet(const RunPlan& plan, bool open) {
  CheckSeekable(plan.in.input);
  CSheetHost host;
  ComPtr<IBaseFilter> filter = CreateFilter();
  FilterControl control(filter.Get());
  CSheetPreview preview(plan, filter, host);
  std::vector<std::string> shown;
  // The settings go in before ConnectOutput, so that the output is connected with the format they
  // lead to.
  ApplySettings(control, plan.settings, &shown);
  for (const std::string& m : shown) std::fprintf(stderr, "%s\n", m.c_str());
  preview.ConnectOutput();
  CPageClasses pages(filter.Get());

  CSheetServer server(host, &preview);
  server.Listen();
  std::unique_ptr<CLaunchFile> launch;
  if (open) launch = std::make_unique<CLaunchFile>(server.Address());
  // Listen comes before the address is asked for. The address is printed and the browser launched
  // only from the callback, once there is a frame to show.
  host.SetOnFrameOpened([&] {
    std::printf("%s\n", server.Address().c_str());
    std::fflush(stdout);
    // As with ShellExecute, a result of 32 or less means failure; the printed address is then the
    // way in.
    if (launch && DefaultShellOpen(nullptr, launch->Path().c_str()) <= 32)
      std::fprintf(stderr, "deinterlace: ui: open the address above in a browser\n");
  });
  IUserInterfaceHost* previous = SetUserInterfaceHost(&host);
  server.Start();

  // A stop closes the frame as Cancel does, once every open box has its safe answer.
  int wake[2];
  // The pipe ends the watcher when the frame closes without a cancel: poll waits without a time
  // limit and would otherwise never return, nor would the join.
  if (::pipe2(wake, O_CLOEXEC) != 0) ProcessingError("ui", "no pipe");
  std::thread watcher([&] {
    pollfd fds[2] = {{CancelFd(), POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    if (!CancelRequested()) return;
    host.Stop();
    const HWND frame = host.Snapshot().frame;
    if (frame != nullptr) PostMessageA(frame, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  });

  IUnknown* object = filter.Get();
  const std::vector<CLSID>& ids = pages.Pages();
  // Returns only when the frame has been closed, or at once when it cannot open. The watcher and
  // the server work during this call.
  const HRESULT hr = OleCreatePropertyFrame(nullptr, 0, 0, kDeinterlaceFilterDisplayName, 1, &object,
                                            static_cast<ULONG>(ids.size()), ids.data(), 0, 0, nullptr);
  const char one = 1;
  (void)!::write(wake[1], &one, 1);
  // The join comes before the pipe is closed, since the watcher polls its read end and uses host
  // by reference.
  watcher.join();
  ::close(wake[0]);
  ::close(wake[1]);
  const bool joined = server.Stop();
  SetUserInterfaceHost(previous);
  // A cancel outranks the rest, as it closes the frame through Cancel and would otherwise count as
  // 1. OK gives 0, any other closing 1, and -1 marks a frame that did not open; it is never
  // returned but becomes an error or exit status 1 below.
  const int status = CancelRequested() ? CancelExitStatus() : FAILED(hr) ? -1 : host.ClosedByOk() ? 0 : 1;
  if (!joined) {
    // A server thread still waits on an idle connection and holds the host and the server:
    // the process ends here, as it would at any exit, without unwinding what they use.
    launch.reset();
    if (status < 0)
      std::fprintf(stderr, "deinterlace: ui: the property frame did not open: %s\n", ResultText(hr).c_str());
    // _Exit runs no destructors and flushes no streams, hence the launch file's removal above and
    // the flushes here.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status < 0 ? 1 : status);
  }
  if (status < 0) ProcessingError("ui", "the property frame did not open: " + ResultText(hr));
  return status;
}
