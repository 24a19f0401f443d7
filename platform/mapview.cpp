#include "platform/mapview.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

namespace ledra {

namespace {

// The copy in progress on this thread, if any: where a bus error raised by it lands.
thread_local sigjmp_buf* tGuard = nullptr;
struct sigaction gPrevious {};

void OnBusError(int sig, siginfo_t* info, void* context) {
  if (sigjmp_buf* guard = tGuard) {
    tGuard = nullptr;
    siglongjmp(*guard, 1);
  }
  // Not raised by a guarded copy: whoever handled bus errors before decides.
  if ((gPrevious.sa_flags & SA_SIGINFO) != 0 && gPrevious.sa_sigaction != nullptr) {
    gPrevious.sa_sigaction(sig, info, context);
    return;
  }
  if ((gPrevious.sa_flags & SA_SIGINFO) == 0 && gPrevious.sa_handler != SIG_DFL &&
      gPrevious.sa_handler != SIG_IGN) {
    gPrevious.sa_handler(sig);
    return;
  }
  // The default action: returning runs the faulting instruction again, which now ends the process.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
}

void InstallBusErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    // No deferral: the jump out of the handler leaves the signal mask as it was, so SIGBUS must
    // not be blocked while the handler runs.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &gPrevious);
  });
}

}  // namespace

bool GuardedCopy(void* dest, const void* src, size_t n) {
  InstallBusErrorHandler();
  sigjmp_buf env;
  // The mask is not saved (that would cost a system call per copy); see SA_NODEFER above.
  if (sigsetjmp(env, 0) != 0) return false;
  tGuard = &env;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(dest, src, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tGuard = nullptr;
  return true;
}

uint8_t* TMappedView::Locate(int fd, int64_t pos, size_t n, int64_t knownSize) {
  if (FDisabled || fd < 0 || pos < 0 || n == 0 || n > MAX_MAPPED_READ) return nullptr;
  if (pos > knownSize || static_cast<int64_t>(n) > knownSize - pos) return nullptr;
  const auto end = pos + static_cast<int64_t>(n);
  if (FBase == nullptr || pos < FStart || end > FStart + static_cast<int64_t>(FLength)) {
    if (!MapWindow(fd, pos, n, knownSize)) return nullptr;
  }
  return FBase + (pos - FStart);
}

void TMappedView::Prefetch(int64_t pos, size_t n) const {
  if (FBase == nullptr || pos < FStart || n == 0 ||
      pos + static_cast<int64_t>(n) > FStart + static_cast<int64_t>(FLength))
    return;
  const uint8_t* at = FBase + (pos - FStart);
  // The lines of the range, at most four (a record's first bytes are what is read first).
  constexpr size_t kLine = 64, kMaxLines = 4;
  for (size_t off = 0; off < n && off < kLine * kMaxLines; off += kLine) __builtin_prefetch(at + off);
  __builtin_prefetch(at + std::min(n, kLine * kMaxLines) - 1);
}

bool TMappedView::Read(int fd, int64_t pos, void* dest, size_t n, int64_t knownSize) {
  uint8_t* at = Locate(fd, pos, n, knownSize);
  if (at == nullptr) return false;
  if (GuardedCopy(dest, at, n)) return true;
  // The file is shorter than it was: drop the window, the caller re-reads with a system call.
  Reset();
  return false;
}

bool TMappedView::Write(int fd, int64_t pos, const void* src, size_t n, int64_t knownSize) {
  if (!FWritable) return false;
  uint8_t* at = Locate(fd, pos, n, knownSize);
  if (at == nullptr) return false;
  if (GuardedCopy(at, src, n)) return true;
  Reset();
  return false;
}

bool TMappedView::MapWindow(int fd, int64_t pos, size_t n, int64_t knownSize) {
  Reset();
  // A read-only view of a file larger than its window maps the whole file where the address
  // space allows: random reads over it (an index's pages, a big table's records) would otherwise
  // move the window back and forth, each move unmapping, mapping and faulting pages in again.
  // The window then only moves again when the file has doubled.
  size_t window = FWindow;
  if (!FWritable)
    while (static_cast<int64_t>(window) < knownSize && window < MAX_GROWN_WINDOW) window <<= 1;
  int64_t start = 0;
  size_t length = 0;
  void* base = MAP_FAILED;
  const int protection = FWritable ? PROT_READ | PROT_WRITE : PROT_READ;
  for (;;) {
    start = pos & ~static_cast<int64_t>(window - 1);
    // One window past the aligned start, and room for any read that begins inside it.
    length = window + MAX_MAPPED_READ;
    if (pos + static_cast<int64_t>(n) > start + static_cast<int64_t>(length)) return false;
    base = ::mmap(nullptr, length, protection, MAP_SHARED, fd, static_cast<off_t>(start));
    // A widened window the address space cannot hold: the plain one may still fit.
    if (base != MAP_FAILED || window == FWindow) break;
    window = FWindow;
  }
  if (base == MAP_FAILED) {
    // A file system without mappings, or no address space: positional reads from now on.
    FDisabled = true;
    return false;
  }
  FBase = static_cast<uint8_t*>(base);
  FStart = start;
  FLength = length;
  return true;
}

void TMappedView::Reset() {
  if (FBase != nullptr) ::munmap(FBase, FLength);
  FBase = nullptr;
  FStart = 0;
  FLength = 0;
}

}  // namespace ledra
