// A read-only view of a file shared with other processes, served from a shared memory mapping.
//
// A shared mapping shows the file's page cache itself, so every read through the view sees what any
// process wrote with a system call up to that moment, exactly as a positional read would, while
// costing no system call. The view maps a window of the file at a time (MAPPED_WINDOW bytes, aligned)
// and moves it when a read falls outside; a read-only view of a larger file widens the window to
// hold the file whole.
//
// Invariants callers rely on:
//  1. Read serves bytes only below the file size the caller vouches for (knownSize, learnt from an
//     earlier size query or read); it returns false, copying nothing the caller may use, when it
//     cannot serve the bytes: a range past knownSize, a read larger than MAX_MAPPED_READ, a mapping the
//     system refuses, or a file cut shorter behind the caller's back. The caller then reads with a
//     system call, which also learns the new size.
//  2. A file cut short under the mapping is survived: the bus error its pages raise while Read copies
//     is caught and turned into a false return (and the window dropped); bus errors anywhere else go
//     to the handler that was installed before, or end the process as they would have.
//  3. The view never keeps the file open: it maps from a descriptor the caller owns and must Reset
//     before that descriptor is closed or replaced. One view is used from one thread at a time.
//  4. A writable view (of a descriptor open for writing) also stores bytes into the file through
//     the mapping: other processes see them at once, exactly as after a write call, and, as such a
//     write, they reach the disk with the file's other dirty pages. Write stores only below
//     knownSize (bytes the file already holds, so no space is needed and it cannot fail for lack
//     of it) and returns false, as Read does, for anything it cannot store.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ledra {

class TMappedView {
 public:
  // Window size: a whole table of up to this size stays mapped, so random reads never remap.
  static constexpr size_t MAPPED_WINDOW = size_t{64} << 20;
  // Larger reads are not worth a mapping: they are few and a system call is cheap beside them.
  static constexpr size_t MAX_MAPPED_READ = size_t{64} << 10;
  // A read-only view grows its window up to this to hold a larger file whole (see MapWindow).
  static constexpr size_t MAX_GROWN_WINDOW =
      sizeof(void*) >= 8 ? size_t{1} << 33 : MAPPED_WINDOW;

  // window: the size and alignment of the mapped window, a power of two.
  explicit TMappedView(bool writable = false, size_t window = MAPPED_WINDOW)
      : FWritable(writable), FWindow(window) {}
  TMappedView(const TMappedView&) = delete;
  TMappedView& operator=(const TMappedView&) = delete;
  ~TMappedView() { Reset(); }

  // Copies n bytes at file offset pos of the file open on fd into dest; true when all n were
  // copied from the mapping (see invariant 1 for false).
  bool Read(int fd, int64_t pos, void* dest, size_t n, int64_t knownSize);
  // Stores n bytes of src at file offset pos through a writable view; true when all were stored
  // (see invariant 4). Always false for a read-only view.
  bool Write(int fd, int64_t pos, const void* src, size_t n, int64_t knownSize);
  // Asks the processor to bring [pos, pos + n) into its cache when the current mapping holds it
  // (a hint: never maps, faults or fails). A reader about to copy several scattered ranges asks
  // for all of them first, so their memory latencies overlap instead of adding up.
  // (Out of line on purpose: inlined, the compiler is free to drop the hints as doing nothing.)
  void Prefetch(int64_t pos, size_t n) const;
  // Drops the mapping (before the descriptor closes, or to give the memory back).
  void Reset();
  // Whether mapping is switched off for good on this view (the system refused it once).
  bool Disabled() const { return FDisabled; }
  // The file range the current mapping covers (0 when nothing is mapped).
  int64_t MappedStart() const { return FStart; }
  size_t MappedLength() const { return FLength; }

 private:
  // The window holding [pos, pos + n), mapped when needed; null when it cannot be served.
  uint8_t* Locate(int fd, int64_t pos, size_t n, int64_t knownSize);
  bool MapWindow(int fd, int64_t pos, size_t n, int64_t knownSize);

  bool FWritable;
  size_t FWindow;

  uint8_t* FBase = nullptr;
  int64_t FStart = 0;
  size_t FLength = 0;
  bool FDisabled = false;
};

// Copies n bytes from or to mapped memory, surviving a bus error from a file cut short under the
// mapping; false when one was raised (dest then holds an unspecified part of the bytes).
bool GuardedCopy(void* dest, const void* src, size_t n);

}  // namespace ledra
