// Memory and file streams. See stream.h for the contract.
//
// Linux has no share modes and its classic byte-range locks belong to the process, so both are
// built on open-file-description locks (F_OFD_SETLK): they belong to the open file this stream
// made, are released when it is closed, and conflict between two streams of one process.
//
//  - Share mode: one byte at SHARE_LOCK_OFFSET, far beyond the engine's lock bytes (which end at
//    0xEFFFFFFE) and beyond any real file size. faReadWrite+fsDenyNone holds a read lock there,
//    fsDenyWrite a write lock, faRead+fsDenyNone nothing. A conflict at open is EShareViolation.
//  - Byte-range locks: a write lock on a writable handle; a read-only handle cannot hold a write
//    lock (the kernel wants a descriptor open for writing), so it takes a read lock. A read lock
//    still conflicts with every writer's lock on the same bytes, which is what the engine's
//    read-side retries need, but two read-only handles do not exclude each other.
//  - A file-size limit (RLIMIT_FSIZE) raises SIGXFSZ, whose default action kills the process.
//    The first writable file stream sets SIGXFSZ to "ignore" once for the process, and only when
//    it is still at its default, so the write fails with EFBIG and comes back as a short count.
//    A handler the program installed itself is left alone.
#include "platform/stream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>

namespace ledra {

namespace {

// The byte that carries the share mode: beyond every offset the engine locks or writes.
constexpr off_t SHARE_LOCK_OFFSET = static_cast<off_t>(0x7FFFFFFF00000000LL);

// Largest size a memory stream grows to; beyond it writes come back short.
constexpr uint64_t MEMORY_STREAM_LIMIT = uint64_t{1} << 40;

[[noreturn]] void ThrowErrno(int err, const std::string& path) {
  throw std::system_error(err, std::generic_category(), path);
}

void IgnoreFileSizeSignalOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (sigaction(SIGXFSZ, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(SIGXFSZ, &ignore, nullptr);
    }
  });
}

// One F_OFD_SETLK / F_OFD_GETLK call, retried on EINTR. Returns 0 or errno.
int OfdLock(int fd, int cmd, struct flock& fl) {
  for (;;) {
    if (fcntl(fd, cmd, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

struct flock MakeLock(short type, off_t start, off_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  fl.l_pid = 0;  // required to be 0 for open-file-description locks
  return fl;
}

// Checks a lock range: non-empty and representable as a signed 64-bit range.
void CheckLockRange(uint64_t offset, uint64_t length, const std::string& path) {
  constexpr uint64_t maxOff = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  if (length == 0 || offset > maxOff || length > maxOff - offset) ThrowErrno(EINVAL, path);
}

}  // namespace

EShareViolation::EShareViolation(const std::string& path)
    : std::system_error(EACCES, std::generic_category(), path),
      FPath(path),
      FMessage(path + ": in use by another program") {}

// ---------------------------------------------------------------------------------------------
// TMemoryStream

TMemoryStream::TMemoryStream() : FData(std::make_shared<std::vector<uint8_t>>()) {}

TMemoryStream::TMemoryStream(std::shared_ptr<std::vector<uint8_t>> data)
    : FData(data ? std::move(data) : std::make_shared<std::vector<uint8_t>>()) {}

size_t TMemoryStream::ReadAt(int64_t pos, void* buf, size_t n) {
  const std::vector<uint8_t>& d = *FData;
  if (pos < 0 || n == 0 || static_cast<uint64_t>(pos) >= d.size()) return 0;
  const size_t start = static_cast<size_t>(pos);
  const size_t count = std::min(n, d.size() - start);
  std::memcpy(buf, d.data() + start, count);
  return count;
}

size_t TMemoryStream::WriteAt(int64_t pos, const void* buf, size_t n) {
  if (n == 0) return 0;
  if (pos < 0 || static_cast<uint64_t>(pos) > MEMORY_STREAM_LIMIT ||
      n > MEMORY_STREAM_LIMIT - static_cast<uint64_t>(pos))
    return 0;
  std::vector<uint8_t>& d = *FData;
  const size_t start = static_cast<size_t>(pos);
  try {
    if (d.size() < start + n) d.resize(start + n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::memcpy(d.data() + start, buf, n);
  return n;
}

int64_t TMemoryStream::GetSize() { return static_cast<int64_t>(FData->size()); }

bool TMemoryStream::SetSize(int64_t size) {
  if (size < 0 || static_cast<uint64_t>(size) > MEMORY_STREAM_LIMIT) return false;
  try {
    FData->resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// TFileStream

TFileStream::TFileStream(const std::string& path, TFileAccess access, TFileShare share,
                         TCreate create)
    : FWritable(access == TFileAccess::faReadWrite), FPath(path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer to come along (and
  // a device may wait for its line). Cleared again once open, so reads and writes behave as usual.
  int flags = (FWritable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
  if (create == TCreate::fcCreateTruncate) flags |= O_CREAT;
  // O_TRUNC is not used: the file is truncated only after the share lock is held, so a refused
  // opener never destroys the data of the file's exclusive owner.
  if (FWritable) IgnoreFileSizeSignalOnce();
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) ThrowErrno(errno, path);
  FFd = fd;
  if (int fl = ::fcntl(FFd, F_GETFL); fl < 0 || ::fcntl(FFd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(FFd);
    FFd = -1;
    ThrowErrno(err, path);
  }

  // faRead with fsDenyWrite cannot hold a write lock on a read-only descriptor; its read lock
  // keeps an exclusive writer out but not a shared one.
  short shareLock = F_UNLCK;
  if (share == TFileShare::fsDenyWrite)
    shareLock = FWritable ? F_WRLCK : F_RDLCK;
  else if (FWritable)
    shareLock = F_RDLCK;
  if (shareLock != F_UNLCK) {
    struct flock fl = MakeLock(shareLock, SHARE_LOCK_OFFSET, 1);
    int err = OfdLock(FFd, F_OFD_SETLK, fl);
    if (err != 0) {
      ::close(FFd);
      FFd = -1;
      if (err == EAGAIN || err == EACCES) throw EShareViolation(path);
      ThrowErrno(err, path);
    }
  }

  if (create == TCreate::fcCreateTruncate && FWritable) {
    int rc;
    do {
      rc = ::ftruncate(FFd, 0);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      int err = errno;
      ::close(FFd);
      FFd = -1;
      ThrowErrno(err, path);
    }
  }
}

TFileStream::~TFileStream() {
  if (FFd >= 0) ::close(FFd);  // releases every lock this open file holds
}

size_t TFileStream::ReadAt(int64_t pos, void* buf, size_t n) {
  if (pos < 0) ThrowErrno(EINVAL, FPath);
  auto* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    const size_t chunk = std::min<size_t>(n - done, 0x7FFFF000);
    ssize_t r = ::pread(FFd, out + done, chunk, static_cast<off_t>(pos) + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, FPath);
    }
    if (r == 0) break;  // end of file
    done += static_cast<size_t>(r);
  }
  return done;
}

size_t TFileStream::WriteAt(int64_t pos, const void* buf, size_t n) {
  if (pos < 0) {
    FLastWriteErrno = EINVAL;
    return 0;
  }
  const auto* in = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    const size_t chunk = std::min<size_t>(n - done, 0x7FFFF000);
    ssize_t r = ::pwrite(FFd, in + done, chunk, static_cast<off_t>(pos) + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      FLastWriteErrno = errno;
      break;
    }
    if (r == 0) {  // no progress and no error: report it rather than spin
      FLastWriteErrno = EIO;
      break;
    }
    done += static_cast<size_t>(r);
  }
  return done;
}

bool TFileStream::IsRegularFile() const {
  struct stat st {};
  return ::fstat(FFd, &st) == 0 && S_ISREG(st.st_mode);
}

int64_t TFileStream::GetSize() {
  struct stat st {};
  if (::fstat(FFd, &st) != 0) ThrowErrno(errno, FPath);
  return static_cast<int64_t>(st.st_size);
}

bool TFileStream::SetSize(int64_t size) {
  if (size < 0) {
    FLastWriteErrno = EINVAL;
    return false;
  }
  for (;;) {
    if (::ftruncate(FFd, static_cast<off_t>(size)) == 0) return true;
    if (errno != EINTR) break;
  }
  FLastWriteErrno = errno;
  return false;
}

bool TFileStream::TryLock(uint64_t offset, uint64_t length) {
  CheckLockRange(offset, length, FPath);
  struct flock fl = MakeLock(FWritable ? F_WRLCK : F_RDLCK, static_cast<off_t>(offset),
                             static_cast<off_t>(length));
  int err = OfdLock(FFd, F_OFD_SETLK, fl);
  if (err == 0) return true;
  if (err == EAGAIN || err == EACCES) return false;
  ThrowErrno(err, FPath);
}

bool TFileStream::LockedElsewhere(uint64_t offset, uint64_t length) {
  CheckLockRange(offset, length, FPath);
  // A write lock would conflict with any lock another open file holds there.
  struct flock fl = MakeLock(F_WRLCK, static_cast<off_t>(offset), static_cast<off_t>(length));
  int err = OfdLock(FFd, F_OFD_GETLK, fl);
  if (err != 0) ThrowErrno(err, FPath);
  return fl.l_type != F_UNLCK;
}

void TFileStream::Unlock(uint64_t offset, uint64_t length) {
  CheckLockRange(offset, length, FPath);
  struct flock fl = MakeLock(F_UNLCK, static_cast<off_t>(offset), static_cast<off_t>(length));
  int err = OfdLock(FFd, F_OFD_SETLK, fl);
  if (err != 0) ThrowErrno(err, FPath);
}

}  // namespace ledra
