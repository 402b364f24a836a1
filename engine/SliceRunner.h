#pragma once
// Frame work split into row bands across a process-wide pool of worker threads. One engine
// call hands the runner its bands and gets control back only when every band is done; the
// calling thread works on bands itself, so a call of one band starts no thread at all. The
// workers run nothing but the function they are given, on disjoint parts of the call's frames.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

struct SliceBand {
  int32_t First = 0;  // first row (or other unit) of the band
  int32_t Count = 0;
};

// Frame work of fewer bytes than this runs on the calling thread: waking workers costs more
// than they save. Measured with bench's slice-threshold cases (YUY2 interpolation of rows of
// 7680 bytes, 1 band against 2, 4 and 8) on 15 cores under load 5 to 9: 1080 rows (8 MB)
// break even (4 bands 1.09 x one, 8 bands 0.95 x), 1620 rows (12 MB) gain 1.55 x with 8
// bands, 2160 rows (16 MB) 2.3 x; at 2 MB and below every split loses (4 bands on 1080 rows
// of 1920 bytes take 2.6 x as long as one). The frames then come from the cache, which
// one thread already reads as fast as it copies.
inline constexpr size_t kSliceFrameBytes = size_t{8} << 20;

// More threads than this stop paying: a 2160-row frame of 7680-byte rows is then bound by
// memory bandwidth. bench's slice-threshold-2160 cases on 15 cores, medians of 5 under load
// 4 to 9: 8 bands take 0.36 of one band's time, 12 bands 0.33, 15 bands 0.31.
inline constexpr int kMaxDefaultSliceThreads = 8;

// The thread count a host gets when it asks for none in particular: the cores it may use,
// capped where more stop paying. `cores` below 1 counts as 1.
int DefaultSliceThreads(int cores);

// Up to `threads` bands over `units` units of `grain` each (a band holds whole grains, the
// last one the rest), one band when the work (`unitBytes` a unit) is below `minBytes`
// (kRunnerMinimum: the process runner's MinFrameBytes). `out` receives at most its size;
// returns the count. `threads` below 1 counts as 1.
inline constexpr size_t kRunnerMinimum = ~size_t{0};
int SplitBands(int32_t units, int32_t grain, size_t unitBytes, int threads, std::span<SliceBand> out,
               size_t minBytes = kRunnerMinimum);

class CSliceRunner {
 public:
  static constexpr int kMaxBands = 64;

  // The runner of this process, its workers started on first need.
  static CSliceRunner& Process();

  explicit CSliceRunner(int limit);
  ~CSliceRunner();
  CSliceRunner(const CSliceRunner&) = delete;
  CSliceRunner& operator=(const CSliceRunner&) = delete;

  // Threads working on split frames at once in the whole process, callers included: the
  // workers join in only while the count is below the limit, and a caller arriving at the
  // limit waits for a band to end first.
  // 1 means no worker ever. Taken by workers started after the call; meant to be set before
  // the first frame.
  void SetLimit(int limit);
  int Limit() const;
  // Frame work below this stays on the calling thread (kSliceFrameBytes; tests set 0 to
  // split the smallest frames).
  size_t MinFrameBytes() const { return m_cbMinFrame.load(std::memory_order_relaxed); }
  void SetMinFrameBytes(size_t bytes) { m_cbMinFrame.store(bytes, std::memory_order_relaxed); }
  // The most threads seen working on bands at once since the last reset (tests).
  int PeakWorking() const;
  void ResetPeakWorking();

  // Calls fn(band) for each band, on this thread and on idle workers, and returns when all
  // are done. fn must not throw.
  template <typename Fn>
  void Run(std::span<const SliceBand> bands, Fn&& fn) {
    if (bands.empty()) return;
    if (bands.size() == 1) {
      fn(bands[0]);
      return;
    }
    RunJob(
        bands, [](void* context, const SliceBand& band) { (*static_cast<Fn*>(context))(band); }, &fn);
  }

 private:
  using BandFunction = void (*)(void* context, const SliceBand& band);
  struct Job {
    std::span<const SliceBand> Bands;
    BandFunction Function = nullptr;
    void* Context = nullptr;
    size_t Next = 0;               // bands handed out
    uint64_t Claimed = 0;          // which of them, for calls of up to 64 bands
    std::atomic<int> InFlight{0};  // bands being run by workers (changed under m_csLock)
    Job* NextJob = nullptr;
    std::condition_variable Done;
  };

  void RunJob(std::span<const SliceBand> bands, BandFunction function, void* context);
  void WorkerLoop(size_t index);
  // The index of a band of `job` to run now, `preferred` when it is still to do (m_csLock held).
  static size_t TakeBand(Job& job, size_t preferred);
  // The job a worker may take a band of now, or null (m_csLock held).
  Job* JobWithBands() const;
  void StartWorkers(std::unique_lock<std::mutex>& lock, int wanted);
  void EnterWork();  // m_csLock held
  void RemoveJob(Job* job);

  mutable std::mutex m_csLock;
  std::condition_variable m_cvWork;
  std::condition_variable m_cvSlot;  // m_lWorking went down
  std::vector<std::thread> m_vWorkers;
  Job* m_pJobs = nullptr;        // jobs with bands left to hand out
  std::atomic<int> m_lLimit{1};  // written under m_csLock, read without it by Limit()
  int m_lWorking = 0;
  int m_lPeakWorking = 0;
  int m_lSleeping = 0;                 // workers waiting on m_cvWork
  std::atomic<uint64_t> m_lPosted{0};  // bumped for every job posted: what spinning workers watch
  bool m_bStopping = false;
  std::atomic<size_t> m_cbMinFrame{kSliceFrameBytes};
};
