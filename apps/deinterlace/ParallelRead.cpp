/*
 * Splits a large read into adjacent pieces, one for the caller and the rest for helper threads
 * that live as long as the object. Read fills m_pieces under the lock and raises m_generation;
 * each helper reads its own piece and lowers m_pending, and Read waits for zero before adding up
 * the results. There is one set of pieces, so calls to Read on one object must not overlap.
 */
#include "ParallelRead.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Cancel.h"

namespace {
// Below this a block is read by the caller alone: waking helpers costs more.
constexpr size_t kMinPiece = 1 << 20;
}  // namespace

// m_pieces gets its full size before a thread starts and is never resized, so the helpers'
// pointers into it stay valid.
ParallelRead::ParallelRead(unsigned helpers) : m_pieces(helpers) {
  for (unsigned i = 0; i < helpers; ++i) m_threads.emplace_back(&ParallelRead::Work, this, i);
}

ParallelRead::~ParallelRead() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_quit = true;
  }
  m_start.notify_all();
  for (std::thread& t : m_threads) t.join();
}

void ParallelRead::ReadPiece(int fd, Piece& piece) {
  piece.done = 0;
  piece.error = 0;
  while (static_cast<size_t>(piece.done) < piece.n) {
    const ssize_t got =
        ::pread(fd, piece.dst + piece.done, piece.n - static_cast<size_t>(piece.done), piece.offset + piece.done);
    if (got < 0) {
      // An interrupted read is repeated unless a stop was requested, which is reported as
      // ECANCELED.
      if (errno == EINTR && !CancelRequested()) continue;
      if (errno == EINTR) errno = ECANCELED;
      piece.error = errno;
      return;
    }
    // End of file: done stays below n with no error, which Read takes as a gap.
    if (got == 0) return;
    piece.done += got;
  }
}

void ParallelRead::Work(unsigned index) {
  uint64_t seen = 0;
  for (;;) {
    Piece* piece;
    int fd;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      // Comparing generations lets a helper that was not yet waiting at the notify still see the
      // new block, and keeps it from doing one twice.
      m_start.wait(lock, [&] { return m_quit || m_generation != seen; });
      if (m_quit) return;
      seen = m_generation;
      piece = &m_pieces[index];
      fd = m_fd;
    }
    if (piece->n > 0) ReadPiece(fd, *piece);
    std::lock_guard<std::mutex> lock(m_lock);
    if (--m_pending == 0) m_finished.notify_all();
  }
}

ssize_t ParallelRead::Read(int fd, uint8_t* dst, size_t n, off_t offset, int* error) {
  const size_t ways = std::min<size_t>(m_pieces.size() + 1, n / kMinPiece);
  Piece own;
  if (ways <= 1) {
    own = Piece{dst, n, offset, 0, 0};
    ReadPiece(fd, own);
    if (own.error) {
      *error = own.error;
      return -1;
    }
    return own.done;
  }
  // Pieces of equal size, 4 KiB aligned; the caller takes the first.
  const size_t step = ((n / ways) + 4095) & ~size_t{4095};
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (size_t i = 0; i < m_pieces.size(); ++i) {
      const size_t k = i + 1;  // the caller reads piece 0
      if (k >= ways) {
        m_pieces[i] = Piece{};
        continue;
      }
      const size_t at = std::min(n, k * step);
      // With n = 3,000,000 and two ways, step is 1,500,000 rounded up to 1,503,232; the last piece
      // takes the remaining 1,496,768.
      const size_t end = k + 1 == ways ? n : std::min(n, (k + 1) * step);
      m_pieces[i] = Piece{dst + at, end - at, offset + static_cast<off_t>(at), 0, 0};
    }
    m_fd = fd;
    // Idle helpers count as well, because each one wakes and decrements.
    m_pending = static_cast<unsigned>(m_pieces.size());
    ++m_generation;
  }
  m_start.notify_all();
  own = Piece{dst, std::min(n, step), offset, 0, 0};
  ReadPiece(fd, own);
  {
    std::unique_lock<std::mutex> lock(m_lock);
    // Needed even when the caller's piece failed: helpers may still be writing into dst.
    m_finished.wait(lock, [&] { return m_pending == 0; });
  }
  // The bytes that lie without a gap from the start.
  if (own.error) {
    *error = own.error;
    return -1;
  }
  ssize_t total = own.done;
  bool gap = static_cast<size_t>(own.done) < own.n;
  for (size_t i = 0; i + 1 < ways; ++i) {
    const Piece& p = m_pieces[i];
    if (p.error) {
      *error = p.error;
      return -1;
    }
    if (gap) break;
    total += p.done;
    gap = static_cast<size_t>(p.done) < p.n;
  }
  return total;
}
