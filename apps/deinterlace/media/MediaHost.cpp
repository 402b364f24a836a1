/*
 * Forwards cancellation, full writes and row bands to the host's table of functions. Only the
 * pointer is kept, so the table must outlive every call, and SetMediaHost must come first because
 * nothing here checks for null.
 */
#include "MediaHost.h"

#include "Cancel.h"

namespace {

const MediaHostServices* g_host = nullptr;

}  // namespace

void SetMediaHost(const MediaHostServices* host) { g_host = host; }

int CancelSignal() { return g_host->cancelSignal(); }

int CancelInterruptCallback(void* opaque) { return g_host->interruptCallback(opaque); }

// The thread is remembered so that the destructor withdraws the same one.
CCancelWakeScope::CCancelWakeScope() : m_thread(pthread_self()) { g_host->wakeOnCancel(m_thread, true); }

CCancelWakeScope::~CCancelWakeScope() { g_host->wakeOnCancel(m_thread, false); }

ssize_t WriteFully(int fd, const void* data, size_t n) { return g_host->writeFully(fd, data, n); }

void RunRowBandsOn(int rows, size_t rowBytes, void* context, void (*band)(void* context, int first, int count)) {
  g_host->runRowBands(rows, rowBytes, context, band);
}
