#pragma once
// Reads one large block of a regular file with several threads at once (pread of
// adjacent pieces straight into the destination), because one thread copying from the
// page cache is slower than the filter working on the frame before.
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class ParallelRead {
 public:
  // helpers: threads besides the caller's (0: the caller reads alone).
  explicit ParallelRead(unsigned helpers);
  ~ParallelRead();
  ParallelRead(const ParallelRead&) = delete;
  ParallelRead& operator=(const ParallelRead&) = delete;

  // Reads up to n bytes at offset into dst; the bytes read (fewer only at the end of the
  // file). -1 with *error set when a read fails.
  ssize_t Read(int fd, uint8_t* dst, size_t n, off_t offset, int* error);

 private:
  struct Piece {
    uint8_t* dst = nullptr;
    size_t n = 0;
    off_t offset = 0;
    ssize_t done = 0;
    int error = 0;
  };
  static void ReadPiece(int fd, Piece& piece);
  void Work(unsigned index);

  std::mutex m_lock;
  std::condition_variable m_start, m_finished;
  std::vector<std::thread> m_threads;
  std::vector<Piece> m_pieces;  // one per helper
  int m_fd = -1;
  uint64_t m_generation = 0;
  unsigned m_pending = 0;
  bool m_quit = false;
};
