// Byte streams under every engine file: a real file with access and share modes and byte-range
// locks, or a memory stream with the same operations.
//
// Contract shared by every stream:
//  1. ReadAt/WriteAt are positional (no shared file pointer), so a record costs one system call.
//  2. Reads never throw for a short file: they return fewer bytes at or past the end.
//     Failures of the operating system on read, size and lock calls throw std::system_error
//     carrying errno and the path.
//  3. WriteAt never throws: it returns the number of bytes written, short on failure (a full disk,
//     a file-size limit, a read-only handle), and LastWriteErrno() tells why. Callers turn a short
//     write into their own sticky write error.
//  4. Locks are advisory, one per open stream object (not per process): two streams on one file in
//     one process exclude each other. Offsets are 64-bit; the engine uses offsets up to 0xEFFFFFFE.
//     TryLock returns false when another stream holds a conflicting lock; it never waits.
//  5. Streams are move-only and used from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace ledra {

// An open refused because another opener's share mode excludes this one (a second exclusive
// opener, or a shared writer meeting an exclusive one): the file is in use, which is not a matter
// of permissions. code() is EACCES, as the host reports such a refusal; what() names the file and
// says it is in use, never "Permission denied".
class EShareViolation : public std::system_error {
 public:
  explicit EShareViolation(const std::string& path);
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  std::string FMessage;
};

// How a file is opened: what this opener may do and what it lets other openers do.
enum class TFileAccess : uint8_t { faRead, faReadWrite };
enum class TFileShare : uint8_t {
  fsDenyNone,   // others may read and write
  fsDenyWrite,  // others may only read (exclusive writer)
};

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Reads up to n bytes at pos; returns the bytes read (short at the end of the stream).
  virtual size_t ReadAt(int64_t pos, void* buf, size_t n) = 0;
  // Writes n bytes at pos, extending the stream; returns the bytes written (short on failure).
  virtual size_t WriteAt(int64_t pos, const void* buf, size_t n) = 0;
  virtual int64_t GetSize() = 0;
  // Truncates or extends (with zeros). Returns false on failure (see LastWriteErrno).
  virtual bool SetSize(int64_t size) = 0;
  // errno of the last failed write or SetSize, 0 when none failed.
  virtual int LastWriteErrno() const = 0;

  // Byte-range locks (contract 4). Length 0 is not allowed.
  virtual bool TryLock(uint64_t offset, uint64_t length) = 0;
  virtual void Unlock(uint64_t offset, uint64_t length) = 0;
  // Whether another opener holds a lock on part of the range; asks without taking any lock.
  // A stream no one else can open has none.
  virtual bool LockedElsewhere(uint64_t, uint64_t) { return false; }

  // Pushes written data to the operating system (not to the disk); no-op for memory streams.
  virtual void Flush() {}
  virtual const std::string& Path() const = 0;
};

// A growable in-memory stream. Its bytes live in a shared buffer so a table kept in memory
// survives closing and reopening its file object (the owner keeps the buffer).
class TMemoryStream final : public TStream {
 public:
  TMemoryStream();
  explicit TMemoryStream(std::shared_ptr<std::vector<uint8_t>> data);
  size_t ReadAt(int64_t pos, void* buf, size_t n) override;
  size_t WriteAt(int64_t pos, const void* buf, size_t n) override;
  int64_t GetSize() override;
  bool SetSize(int64_t size) override;
  int LastWriteErrno() const override { return 0; }
  // Memory streams are private to one object: locks always succeed.
  bool TryLock(uint64_t, uint64_t) override { return true; }
  void Unlock(uint64_t, uint64_t) override {}
  const std::string& Path() const override { return FPath; }
  const std::shared_ptr<std::vector<uint8_t>>& Data() const { return FData; }

 private:
  std::shared_ptr<std::vector<uint8_t>> FData;
  std::string FPath;
};

// A file on disk. Share modes are emulated with an open-file-description lock on a byte far beyond
// every offset the engine uses: fsDenyNone writers hold a read lock there, fsDenyWrite openers a
// write lock, so a second exclusive opener, or a shared writer meeting an exclusive one, fails at
// open with EShareViolation. Readers (faRead with fsDenyNone) take no share lock.
// faRead with fsDenyWrite holds a read lock there (a read-only descriptor cannot hold a write
// lock): it keeps exclusive writers out, but not shared writers.
// TryLock takes a write lock on a writable handle and a read lock on a read-only one, for the same
// reason: a read-only handle's lock keeps every writer's lock out, but two read-only handles do
// not exclude each other.
// Writable streams set SIGXFSZ to "ignore" once for the process (only while it is at its default),
// so a file-size limit gives a short write with EFBIG instead of killing the process. Locks belong
// to the open file: a forked child that keeps the inherited descriptor keeps them alive too.
class TFileStream final : public TStream {
 public:
  enum class TCreate : uint8_t { fcOpenExisting, fcCreateTruncate };
  // Throws EShareViolation when another opener's share mode excludes this one, std::system_error
  // (errno, path) when the file cannot be opened. fcOpenExisting never creates the file. Opening never blocks (a FIFO without a
  // writer opens at once); callers that want only regular files check IsRegularFile.
  TFileStream(const std::string& path, TFileAccess access, TFileShare share, TCreate create);
  ~TFileStream() override;

  size_t ReadAt(int64_t pos, void* buf, size_t n) override;
  size_t WriteAt(int64_t pos, const void* buf, size_t n) override;
  int64_t GetSize() override;
  bool SetSize(int64_t size) override;
  int LastWriteErrno() const override { return FLastWriteErrno; }
  bool TryLock(uint64_t offset, uint64_t length) override;
  void Unlock(uint64_t offset, uint64_t length) override;
  bool LockedElsewhere(uint64_t offset, uint64_t length) override;
  const std::string& Path() const override { return FPath; }
  int Handle() const { return FFd; }
  // Whether the open file is a regular file (not a FIFO, socket, device or directory).
  bool IsRegularFile() const;

 private:
  int FFd = -1;
  bool FWritable = false;
  int FLastWriteErrno = 0;
  std::string FPath;
};

}  // namespace ledra
