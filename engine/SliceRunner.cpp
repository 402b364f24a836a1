#include "engine/SliceRunner.h"

#include <algorithm>
#include <bit>
#include <chrono>

namespace {

// A worker that ends its band, and a caller that ends its own before its helpers, watch for
// the next event this long before they sleep: frames of one stream follow each other closely,
// and a futex wake per worker and frame costs as much as a band of the copy.
constexpr std::chrono::microseconds kSpinBeforeSleep{200};

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

template <typename Ready>
bool SpinUntil(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      Pause();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

}  // namespace

int DefaultSliceThreads(int cores) { return std::clamp(cores, 1, kMaxDefaultSliceThreads); }

int SplitBands(int32_t units, int32_t grain, size_t unitBytes, int threads, std::span<SliceBand> out, size_t minBytes) {
  if (units <= 0 || out.empty()) return 0;
  if (minBytes == kRunnerMinimum) minBytes = CSliceRunner::Process().MinFrameBytes();
  grain = std::max<int32_t>(grain, 1);
  const int64_t grains = (static_cast<int64_t>(units) + grain - 1) / grain;
  const size_t grainBytes = std::max<size_t>(unitBytes * static_cast<size_t>(grain), 1);
  const size_t total = grainBytes * static_cast<size_t>(grains);
  int64_t bands = std::max(threads, 1);
  bands = std::min<int64_t>(bands, static_cast<int64_t>(out.size()));
  bands = std::min<int64_t>(bands, grains);
  if (total < minBytes) bands = 1;
  // Grains shared out evenly, the first bands taking one more where they do not divide.
  const int64_t each = grains / bands, extra = grains % bands;
  int64_t first = 0;
  for (int64_t b = 0; b < bands; ++b) {
    const int64_t n = (each + (b < extra ? 1 : 0)) * grain;
    out[static_cast<size_t>(b)] = {static_cast<int32_t>(first),
                                   static_cast<int32_t>(std::min<int64_t>(n, units - first))};
    first += n;
  }
  return static_cast<int>(bands);
}

CSliceRunner& CSliceRunner::Process() {
  // Joined at exit; until then the workers sleep between calls.
  static CSliceRunner runner(DefaultSliceThreads(static_cast<int>(std::thread::hardware_concurrency())));
  return runner;
}

CSliceRunner::CSliceRunner(int limit) : m_lLimit(std::max(limit, 1)) {}

CSliceRunner::~CSliceRunner() {
  {
    std::lock_guard<std::mutex> lock(m_csLock);
    m_bStopping = true;
    m_lPosted.fetch_add(1);  // ends the spinning too
  }
  m_cvWork.notify_all();
  for (std::thread& t : m_vWorkers) t.join();
}

void CSliceRunner::SetLimit(int limit) {
  std::lock_guard<std::mutex> lock(m_csLock);
  m_lLimit = std::max(limit, 1);
}

int CSliceRunner::Limit() const { return m_lLimit.load(std::memory_order_relaxed); }

int CSliceRunner::PeakWorking() const {
  std::lock_guard<std::mutex> lock(m_csLock);
  return m_lPeakWorking;
}

void CSliceRunner::ResetPeakWorking() {
  std::lock_guard<std::mutex> lock(m_csLock);
  m_lPeakWorking = m_lWorking;
}

void CSliceRunner::EnterWork() {
  ++m_lWorking;
  m_lPeakWorking = std::max(m_lPeakWorking, m_lWorking);
}

CSliceRunner::Job* CSliceRunner::JobWithBands() const {
  if (m_lWorking >= m_lLimit.load()) return nullptr;
  for (Job* job = m_pJobs; job; job = job->NextJob) {
    if (job->Next < job->Bands.size()) return job;
  }
  return nullptr;
}

void CSliceRunner::RemoveJob(Job* job) {
  for (Job** at = &m_pJobs; *at; at = &(*at)->NextJob) {
    if (*at == job) {
      *at = job->NextJob;
      return;
    }
  }
}

void CSliceRunner::StartWorkers(std::unique_lock<std::mutex>& lock, int wanted) {
  (void)lock;
  // The pool grows to what a call could use, never past limit - 1: the caller is the other.
  const size_t target = static_cast<size_t>(std::min(wanted, m_lLimit.load() - 1));
  while (m_vWorkers.size() < target) {
    try {
      m_vWorkers.emplace_back(&CSliceRunner::WorkerLoop, this, m_vWorkers.size());
    } catch (...) {
      // No thread to be had: the bands run on the threads there are.
      return;
    }
  }
}

void CSliceRunner::RunJob(std::span<const SliceBand> bands, BandFunction function, void* context) {
  Job job;
  job.Bands = bands;
  job.Function = function;
  job.Context = context;
  std::unique_lock<std::mutex> lock(m_csLock);
  StartWorkers(lock, static_cast<int>(bands.size()) - 1);
  // At the limit, a caller waits for a band of another call to end rather than add a thread.
  m_cvSlot.wait(lock, [&] { return m_lWorking < m_lLimit.load(); });
  EnterWork();
  job.NextJob = m_pJobs;
  m_pJobs = &job;
  m_lPosted.fetch_add(1, std::memory_order_release);
  // Spinning workers see the post themselves; only sleeping ones need a wake.
  const size_t helpers = std::min<size_t>(bands.size() - 1, static_cast<size_t>(m_lSleeping));
  lock.unlock();
  for (size_t i = 0; i < helpers; ++i) m_cvWork.notify_one();
  lock.lock();
  while (job.Next < job.Bands.size()) {
    const SliceBand& band = job.Bands[TakeBand(job, 0)];
    lock.unlock();
    function(context, band);
    lock.lock();
  }
  RemoveJob(&job);
  if (job.InFlight.load() != 0) {
    lock.unlock();
    SpinUntil([&] { return job.InFlight.load(std::memory_order_acquire) == 0; });
    lock.lock();
  }
  job.Done.wait(lock, [&] { return job.InFlight == 0; });
  --m_lWorking;
  const bool more = JobWithBands() != nullptr;
  lock.unlock();
  m_cvSlot.notify_one();
  // A worker held back by the limit may go on with another call's bands.
  if (more) m_cvWork.notify_one();
}

size_t CSliceRunner::TakeBand(Job& job, size_t preferred) {
  const size_t n = job.Bands.size();
  if (n > 64) return job.Next++;
  ++job.Next;
  // Each thread keeps to its own band from call to call where it can: the rows it wrote
  // last time are still in its core's cache.
  if (preferred >= n || (job.Claimed >> preferred & 1) != 0)
    preferred = static_cast<size_t>(std::countr_one(job.Claimed));
  job.Claimed |= uint64_t{1} << preferred;
  return preferred;
}

void CSliceRunner::WorkerLoop(size_t index) {
  std::unique_lock<std::mutex> lock(m_csLock);
  for (;;) {
    Job* job = nullptr;
    if (!m_bStopping && (job = JobWithBands()) == nullptr) {
      const uint64_t seen = m_lPosted.load(std::memory_order_relaxed);
      lock.unlock();
      SpinUntil([&] { return m_lPosted.load(std::memory_order_acquire) != seen; });
      lock.lock();
      ++m_lSleeping;
      m_cvWork.wait(lock, [&] { return m_bStopping || (job = JobWithBands()) != nullptr; });
      --m_lSleeping;
    }
    if (m_bStopping) return;
    const SliceBand& band = job->Bands[TakeBand(*job, index + 1)];
    ++job->InFlight;
    EnterWork();
    lock.unlock();
    job->Function(job->Context, band);
    lock.lock();
    --m_lWorking;
    m_cvSlot.notify_one();
    if (--job->InFlight == 0 && job->Next >= job->Bands.size()) job->Done.notify_one();
  }
}
