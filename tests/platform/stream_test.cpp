// File and memory streams: positional I/O, share modes, byte-range locks between streams and
// processes, and writes that fail without throwing.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/stream.h"

namespace ledra {
namespace {

using TCreate = TFileStream::TCreate;

// Makes a unique directory under the system temporary path and removes it, with all its contents,
// when it goes out of scope.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ledra-platform-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's own writable buffer. Failure
    // throws with errno and the template.
    if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), tmpl);
    FPath = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(FPath, ec);
  }
  std::string File(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

// Shared opens read-write denying nobody, Exclusive read-write denying other writers, and Reader
// read-only denying nobody. All three use the default fcOpenExisting, so the file must already
// exist.
std::unique_ptr<TFileStream> Open(const std::string& path, TFileAccess a, TFileShare s,
                                  TCreate c = TCreate::fcOpenExisting) {
  return std::make_unique<TFileStream>(path, a, s, c);
}
std::unique_ptr<TFileStream> Shared(const std::string& path) {
  return Open(path, TFileAccess::faReadWrite, TFileShare::fsDenyNone);
}
std::unique_ptr<TFileStream> Exclusive(const std::string& path) {
  return Open(path, TFileAccess::faReadWrite, TFileShare::fsDenyWrite);
}
std::unique_ptr<TFileStream> Reader(const std::string& path) {
  return Open(path, TFileAccess::faRead, TFileShare::fsDenyNone);
}

// The engine's lock bytes: record n of a table locks 0xEFFFFFFE - n.
constexpr uint64_t LOCKOFFSET = 0xEFFFFFFEull;

class FileStreamTest : public ::testing::Test {
 protected:
  // Creates or truncates t.dbf and drops the stream at once, so each test starts from an empty
  // file with no handle open.
  void SetUp() override {
    FFile = FDir.File("t.dbf");
    Open(FFile, TFileAccess::faReadWrite, TFileShare::fsDenyWrite, TCreate::fcCreateTruncate);
  }
  TempDir FDir;
  std::string FFile;
};

TEST_F(FileStreamTest, PositionalReadWriteSizeAndTruncate) {
  auto s = Shared(FFile);
  const char data[] = "0123456789";
  EXPECT_EQ(s->WriteAt(100, data, 10), 10u);
  EXPECT_EQ(s->GetSize(), 110);
  char buf[32] = {};
  // The file is 110 bytes, so 32 bytes from 95 yield 15: five zeros for the never-written gap
  // 95..99, then the ten data bytes.
  EXPECT_EQ(s->ReadAt(95, buf, 32), 15u);  // short at the end, the gap reads as zeros
  EXPECT_EQ(std::string(buf, 5), std::string(5, '\0'));
  EXPECT_EQ(std::string(buf + 5, 10), "0123456789");
  EXPECT_EQ(s->ReadAt(500, buf, 8), 0u);
  EXPECT_TRUE(s->SetSize(104));
  EXPECT_EQ(s->GetSize(), 104);
  EXPECT_TRUE(s->SetSize(200));
  // Growing from 104 to 200 fills the new bytes with zeros.
  EXPECT_EQ(s->ReadAt(104, buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
  EXPECT_EQ(s->LastWriteErrno(), 0);
  EXPECT_EQ(s->Path(), FFile);
  // The handle carries close-on-exec.
  EXPECT_NE(fcntl(s->Handle(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(FileStreamTest, OpenFailuresCarryErrnoAndPath) {
  const std::string missing = FDir.File("missing.dbf");
  try {
    Shared(missing);
    FAIL() << "opened a missing file";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(missing));  // fcOpenExisting never creates
}

// Readers never conflict. An Exclusive stream refuses any later writer, and a writer opened first
// refuses a later Exclusive, but readers can join or precede an Exclusive stream.
TEST_F(FileStreamTest, ShareModeTable) {
  enum Mode { kReader, kShared, kExclusive };
  struct Case {
    Mode First, Second;
    bool SecondOpens;
  } cases[] = {
      {kExclusive, kExclusive, false}, {kShared, kExclusive, false}, {kExclusive, kShared, false},
      {kExclusive, kReader, true},     {kReader, kExclusive, true},  {kShared, kShared, true},
      {kShared, kReader, true},        {kReader, kShared, true},     {kReader, kReader, true},
  };
  auto open = [&](Mode m) {
    return m == kReader ? Reader(FFile) : m == kShared ? Shared(FFile) : Exclusive(FFile);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first " << c.First << " second " << c.Second);
    // The first stream lives for one case only, so each case starts with the file closed. The
    // second is a temporary, closed right after its open.
    auto first = open(c.First);
    if (c.SecondOpens) {
      EXPECT_NO_THROW(open(c.Second));
    } else {
      try {
        open(c.Second);
        ADD_FAILURE() << "second opener was let in";
      } catch (const EShareViolation& e) {
        // Recognisable as "in use", named, and not mistaken for a permission problem.
        EXPECT_EQ(e.code().value(), EACCES);
        EXPECT_EQ(e.Path(), FFile);
        EXPECT_EQ(std::string(e.what()), FFile + ": in use by another program");
      }
    }
  }
  // Closing the exclusive owner lets the next one in.
  { auto a = Exclusive(FFile); }
  EXPECT_NO_THROW(Exclusive(FFile));
}

TEST_F(FileStreamTest, RefusedCreatorDoesNotTruncateTheOwnersFile) {
  auto owner = Exclusive(FFile);
  ASSERT_EQ(owner->WriteAt(0, "data", 4), 4u);
  // The refusal must leave the owner's four bytes in place rather than truncate them.
  EXPECT_THROW(Open(FFile, TFileAccess::faReadWrite, TFileShare::fsDenyWrite, TCreate::fcCreateTruncate),
               std::system_error);
  EXPECT_EQ(owner->GetSize(), 4);
}

TEST_F(FileStreamTest, TwoStreamsInOneProcessExcludeEachOthersLocks) {
  auto a = Shared(FFile);
  auto b = Shared(FFile);
  // Locks belong to each stream, not to the process. Plain fcntl record locks are held by a
  // process across all its descriptors, yet here b is refused what a holds.
  EXPECT_TRUE(a->TryLock(100, 1));
  EXPECT_TRUE(a->TryLock(100, 1));  // re-locking one's own byte is fine
  EXPECT_FALSE(b->TryLock(100, 1));
  // 90..109 overlaps the held byte 100.
  EXPECT_FALSE(b->TryLock(90, 20));  // overlapping range
  EXPECT_TRUE(b->TryLock(101, 1));
  a->Unlock(100, 1);
  EXPECT_TRUE(b->TryLock(100, 1));
  // b now holds 100 and 101, so a's attempt on 101 fails.
  EXPECT_FALSE(a->TryLock(101, 1));
  b.reset();  // closing a stream releases its locks
  EXPECT_TRUE(a->TryLock(100, 2));
}

TEST_F(FileStreamTest, LocksAtEngineOffsetsBeyondFourGigabytes) {
  auto a = Shared(FFile);
  auto b = Shared(FFile);
  EXPECT_TRUE(a->TryLock(LOCKOFFSET, 1));      // the header lock byte
  EXPECT_TRUE(a->TryLock(LOCKOFFSET - 7, 1));  // record 7
  EXPECT_FALSE(b->TryLock(LOCKOFFSET, 1));
  EXPECT_FALSE(b->TryLock(LOCKOFFSET - 7, 1));
  EXPECT_TRUE(b->TryLock(LOCKOFFSET - 8, 1));
  // The whole-file lock region covers every record lock.
  EXPECT_FALSE(b->TryLock(3026531838ull, 1000000002ull));
  // This single byte ends exactly at 2^32, so lock offsets must not be cut to 32 bits.
  EXPECT_TRUE(b->TryLock(0xFFFFFFFFull, 1));  // past 32 bits
  // A zero length, and a range whose end would pass UINT64_MAX, are errors that throw, not false
  // results.
  EXPECT_THROW(a->TryLock(10, 0), std::system_error);
  EXPECT_THROW(a->TryLock(UINT64_MAX - 1, 4), std::system_error);
  // Locks at high offsets leave an empty file empty.
  EXPECT_EQ(a->GetSize(), 0);  // locks never grow the file
}

TEST_F(FileStreamTest, ReadOnlyHandlesTakeReadLocks) {
  auto ro = Reader(FFile);
  auto ro2 = Reader(FFile);
  auto rw = Shared(FFile);
  EXPECT_TRUE(ro->TryLock(LOCKOFFSET - 1, 1));
  EXPECT_FALSE(rw->TryLock(LOCKOFFSET - 1, 1));  // a read lock keeps writers out
  EXPECT_TRUE(ro2->TryLock(LOCKOFFSET - 1, 1));  // but not other read-only handles
  // Both read locks must go before the writer can take the byte.
  ro->Unlock(LOCKOFFSET - 1, 1);
  ro2->Unlock(LOCKOFFSET - 1, 1);
  EXPECT_TRUE(rw->TryLock(LOCKOFFSET - 1, 1));
  EXPECT_FALSE(ro->TryLock(LOCKOFFSET - 1, 1));  // a writer's lock keeps readers out
}

TEST_F(FileStreamTest, WritesOnAReadOnlyHandleFailWithoutThrowing) {
  auto ro = Reader(FFile);
  EXPECT_EQ(ro->WriteAt(0, "x", 1), 0u);
  // The descriptor is read-only, so the write fails with EBADF. The failure is reported as zero
  // bytes and the saved errno.
  EXPECT_EQ(ro->LastWriteErrno(), EBADF);
  EXPECT_FALSE(ro->SetSize(10));
  EXPECT_NE(ro->LastWriteErrno(), 0);
}

TEST(FileStreamDevice, FullDiskGivesShortWriteWithEnospc) {
  // Every write to /dev/full fails with ENOSPC. The test is skipped where that device is missing
  // or not writable.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TFileStream s("/dev/full", TFileAccess::faReadWrite, TFileShare::fsDenyNone, TCreate::fcOpenExisting);
  EXPECT_EQ(s.WriteAt(0, "abc", 3), 0u);
  EXPECT_EQ(s.LastWriteErrno(), ENOSPC);
}

// Waits for one byte on a pipe; false on end of file.
bool WaitByte(int fd) {
  // Retries reads interrupted by a signal. Any other error, or end of file, gives false.
  char c;
  ssize_t n;
  do {
    n = read(fd, &c, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}
// Sends one byte, retrying when a signal interrupts the write. Other failures are not reported.
void SendByte(int fd) {
  const char c = 'x';
  ssize_t n;
  do {
    n = write(fd, &c, 1);
  } while (n < 0 && errno == EINTR);
}

TEST_F(FileStreamTest, ChildProcessLockBlocksParentUntilChildExits) {
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  // The child takes the lock and reports through toParent, then holds the lock until the parent
  // writes to toChild. The parent closes its copies of the child's ends, so a child that dies
  // early gives end of file instead of a hang.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int rc = 0;
    try {
      auto s = Shared(FFile);
      rc = s->TryLock(LOCKOFFSET - 3, 1) ? 0 : 2;
      SendByte(toParent[1]);
      WaitByte(toChild[0]);  // hold the lock until the parent has looked
    } catch (...) {
      rc = 3;
    }
    _exit(rc);  // the stream is not closed: the lock must go with the process
  }
  close(toParent[1]);
  close(toChild[0]);
  // Opened after fork, so the child does not inherit this stream.
  auto mine = Shared(FFile);
  ASSERT_TRUE(WaitByte(toParent[0]));
  EXPECT_FALSE(mine->TryLock(LOCKOFFSET - 3, 1));
  // Only the child's byte is held; its neighbour is free.
  EXPECT_TRUE(mine->TryLock(LOCKOFFSET - 4, 1));
  SendByte(toChild[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child exited without closing its stream, yet its lock is gone.
  EXPECT_TRUE(mine->TryLock(LOCKOFFSET - 3, 1));
  close(toParent[0]);
  close(toChild[1]);
}

TEST_F(FileStreamTest, ChildProcessIsRefusedAnExclusiveOpen) {
  auto owner = Exclusive(FFile);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The exit code tells the parent what happened: 0 for an EShareViolation, 1 if the open
  // succeeded, 2 for another system_error, 3 for any other exception.
  if (pid == 0) {
    int rc = 1;
    try {
      Shared(FFile);
    } catch (const std::system_error& e) {
      rc = dynamic_cast<const EShareViolation*>(&e) != nullptr ? 0 : 2;
    } catch (...) {
      rc = 3;
    }
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FileStreamTest, FileSizeLimitGivesShortWriteNotDeath) {
  // Runs in a child so the 1000-byte file size limit does not bind the test process. Going past
  // RLIMIT_FSIZE normally raises SIGXFSZ, whose default action ends the process; the test demands
  // a short write with EFBIG instead.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int rc = 0;
    try {
      struct rlimit lim {1000, 1000};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(10);
      auto s = Shared(FFile);
      std::vector<char> buf(4096, 'a');
      const size_t n = s->WriteAt(0, buf.data(), buf.size());
      // Each later check has its own exit code, so the parent's status names the step that failed.
      if (n != 1000) rc = 11;
      else if (s->LastWriteErrno() != EFBIG) rc = 12;
      else if (s->WriteAt(1000, "b", 1) != 0) rc = 13;
      else if (s->SetSize(5000) || s->LastWriteErrno() != EFBIG) rc = 14;
      else if (s->GetSize() != 1000) rc = 15;
    } catch (...) {
      rc = 16;
    }
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MemoryStream, GrowsReadsShortAndSharesItsBuffer) {
  auto data = std::make_shared<std::vector<uint8_t>>();
  {
    // The stream works on the caller's shared vector, so its contents survive the stream.
    TMemoryStream s(data);
    // Writing at 4 grows the buffer to 7 bytes and zero-fills bytes 0..3.
    EXPECT_EQ(s.WriteAt(4, "abc", 3), 3u);
    EXPECT_EQ(s.GetSize(), 7);
    // buf starts with a nonzero byte, so the zeros read back must come from the stream.
    char buf[16] = {1};
    EXPECT_EQ(s.ReadAt(0, buf, 16), 7u);
    EXPECT_EQ(std::string(buf, 7), std::string("\0\0\0\0abc", 7));
    EXPECT_EQ(s.ReadAt(7, buf, 1), 0u);
    // Negative offsets read and write nothing.
    EXPECT_EQ(s.ReadAt(-1, buf, 1), 0u);
    EXPECT_EQ(s.WriteAt(-1, "x", 1), 0u);
    EXPECT_TRUE(s.SetSize(5));
    // The memory stream grants this lock as well.
    EXPECT_TRUE(s.TryLock(LOCKOFFSET, 1));
  }
  TMemoryStream again(data);  // the owner's buffer outlives the stream
  EXPECT_EQ(again.GetSize(), 5);
  char c = 0;
  EXPECT_EQ(again.ReadAt(4, &c, 1), 1u);
  EXPECT_EQ(c, 'a');
  // An offset of 2^50 gives a zero count, and a negative size is refused below.
  EXPECT_EQ(again.WriteAt(int64_t{1} << 50, "x", 1), 0u);  // absurd offsets come back short
  EXPECT_FALSE(again.SetSize(-1));
}

}  // namespace
}  // namespace ledra
