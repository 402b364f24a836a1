#include "MediaLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "Cancel.h"
#include "HostError.h"
#include "engine/SliceRunner.h"
#include "platform/win32/SystemServices.h"

namespace {

// A decoded picture's conversion into the packed frame takes 1080 rows of YUY2 about a
// millisecond on one thread (median 1.2 ms, analyze of 1920 x 1080 H.264 on 15 cores under
// load 9 to 12), which then holds back a decoder running on many; in bands on the slice
// threads the median is 0.39 ms. Frames under 1 MB (standard definition) stay on one thread.
constexpr size_t kConvertShareBytes = size_t{1} << 20;

void RunRowBands(int rows, size_t rowBytes, void* context, void (*fn)(void* context, int first, int count)) {
  // The count the filter splits its frames across (--threads, TMV_THREADS), on the
  // executable's own runner.
  const DWORD set = TmvGetSliceThreads();
  const int threads = set != 0 ? static_cast<int>(set) : DefaultSliceThreads(static_cast<int>(TmvGetProcessorCount()));
  CSliceRunner& runner = CSliceRunner::Process();
  if (runner.Limit() != threads) runner.SetLimit(threads);
  SliceBand bands[CSliceRunner::kMaxBands];
  const int n = SplitBands(rows, 1, rowBytes, threads, bands, kConvertShareBytes);
  runner.Run(std::span<const SliceBand>(bands, static_cast<size_t>(n)),
             [&](const SliceBand& band) { fn(context, band.First, band.Count); });
}

const MediaHostServices kHostServices = {
    .abi = kMediaHostAbi,
    .size = sizeof(MediaHostServices),
    .cancelSignal = CancelSignal,
    .interruptCallback = CancelInterruptCallback,
    .wakeOnCancel = WakeOnCancel,
    .writeFully = WriteFully,
    .runRowBands = RunRowBands,
};

// lib/ beside the folder of the executable's real path: never a bare name that the
// library search path or the working directory could answer.
std::string LibraryPath() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = '\0';
  char real[PATH_MAX];
  std::string path = ::realpath(exe, real) ? real : exe;
  for (int up = 0; up < 2; ++up) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    path.resize(slash);
  }
  return path + "/lib/libdeinterlace-media.so";
}

struct Loaded {
  const MediaFunctions* functions = nullptr;
  std::string failure;
};

Loaded Load() {
  Loaded l;
  const std::string path = LibraryPath();
  if (path.empty()) {
    l.failure = "cannot be found: the executable's own folder is unknown";
    return l;
  }
  // GnuTLS, which FFmpeg's libraries bring in, would otherwise start itself as it loads and
  // tear itself down at exit, where its teardown first makes its per-thread state on the
  // main thread while the process ends (LeakSanitizer misreads such a late block and
  // dies). FFmpeg starts GnuTLS itself for an input that needs it. A value already set stays.
  ::setenv("GNUTLS_NO_IMPLICIT_INIT", "1", 0);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    l.failure = std::string("cannot be loaded (this input or output needs FFmpeg): ") + (why ? why : "unknown error");
    return l;
  }
  // Kept loaded for the life of the process: its objects outlive any one run.
  const auto entry = reinterpret_cast<MediaEntryFunction>(::dlsym(handle, DEINTERLACE_MEDIA_ENTRY));
  l.functions = entry ? entry(&kHostServices, sizeof(MediaFunctions)) : nullptr;
  if (!l.functions) l.failure = path + " is not the media library of this build";
  return l;
}

}  // namespace

const MediaFunctions& Media() {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = Load(); });
  if (!loaded.functions) ProcessingError("media library", loaded.failure);
  return *loaded.functions;
}

const char* PixelFormatName(AVPixelFormat format) {
  // FFmpeg's names of the formats with the packed layouts' bytes.
  switch (format) {
    case AV_PIX_FMT_YUYV422: return "yuyv422";
    case AV_PIX_FMT_UYVY422: return "uyvy422";
    case AV_PIX_FMT_BGR24: return "bgr24";
    case AV_PIX_FMT_GRAY8: return "gray";
    default: break;
  }
  const char* name = Media().pixelFormatName(format);
  return name ? name : "?";
}
