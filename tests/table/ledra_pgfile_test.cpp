// The paged file: modes, header buffer, record addressing and counting, read-ahead, locks.
#include "engine/table/ledra_pgfile.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/table/ledra_common.h"
#include "tests/support/dbf_builder.h"

namespace ledra {
namespace {

using test::Bytes;
using test::ReadBytes;
using test::TBytes;
using test::TTempDir;
using test::WriteBytes;

// A file of a 4-byte header "HDR!" and 3-byte pages "aaa", "bbb", ...
TBytes PagedBytes(int pages, int extra = 0) {
  TBytes b = {'H', 'D', 'R', '!'};
  for (int i = 0; i < pages; ++i) b.insert(b.end(), 3, static_cast<uint8_t>('a' + i));
  b.insert(b.end(), static_cast<size_t>(extra), 'z');
  return b;
}

void OpenPaged(TPagedFile& f, const std::string& path, TPagedFileMode mode) {
  f.SetFileName(path);
  f.SetMode(mode);
  f.OpenFile();
  f.SetHeaderSize(4);
  f.SetRecordSize(3);
}

TEST(PagedFileModes, TableOfProperties) {
  struct TCase {
    TPagedFileMode Mode;
    bool Created, Shared;
  } cases[] = {{pfNone, false, false},          {pfMemoryCreate, true, false},
               {pfMemoryOpen, false, false},    {pfExclusiveCreate, true, false},
               {pfExclusiveOpen, false, false}, {pfReadWriteCreate, true, true},
               {pfReadWriteOpen, false, true},  {pfReadOnly, false, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(FileCreated(c.Mode), c.Created) << int(c.Mode);
    EXPECT_EQ(IsSharedAccess(c.Mode), c.Shared) << int(c.Mode);
  }
}

TEST(PagedFileOpen, MissingFileIsGeneralErrorWithPath) {
  TTempDir dir;
  TPagedFile f;
  f.SetFileName(dir.File("none.dbf"));
  f.SetMode(pfReadWriteOpen);
  try {
    f.OpenFile();
    FAIL() << "opened a missing file";
  } catch (const EDbfError&) {
    FAIL() << "missing file must not be an EDbfError";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Open: file not found: \"" + dir.File("none.dbf") + "\".");
  }
  EXPECT_FALSE(f.Active());
  EXPECT_EQ(f.Mode(), pfReadWriteOpen);
}

TEST(PagedFileOpen, DirectoryOrUnreadableFileIsOsError) {
  TTempDir dir;
  TPagedFile f;
  f.SetFileName(dir.Path());
  f.SetMode(pfReadOnly);
  try {
    f.OpenFile();
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(dir.Path()), std::string::npos);
  }
  if (geteuid() != 0) {  // root reads every file
    WriteBytes(dir.File("locked.dbf"), PagedBytes(1));
    chmod(dir.File("locked.dbf").c_str(), 0);
    TPagedFile g;
    g.SetFileName(dir.File("locked.dbf"));
    g.SetMode(pfReadOnly);
    EXPECT_THROW(g.OpenFile(), std::system_error);
  }
}

// A FIFO, a socket or a device where a file belongs is refused at once, by name, in every mode:
// a FIFO without a writer would keep the open (or the first read) waiting for ever.
TEST(PagedFileOpen, FifoSocketOrDeviceIsRefusedWithoutWaiting) {
  TTempDir dir;
  ASSERT_EQ(mkfifo(dir.File("fifo.dbf").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = dir.File("sock.dbf");
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::filesystem::create_symlink("/dev/zero", dir.File("zero.dbf"));
  alarm(60);  // a regression hangs here: end the program rather than the test run
  for (const char* name : {"fifo.dbf", "sock.dbf", "zero.dbf"}) {
    for (TPagedFileMode mode :
         {pfNone, pfReadOnly, pfReadWriteOpen, pfExclusiveOpen, pfExclusiveCreate}) {
      TPagedFile f;
      f.SetFileName(dir.File(name));
      f.SetMode(mode);
      f.SetAutoCreate(true);
      try {
        f.OpenFile();
        ADD_FAILURE() << name << " opened in mode " << int(mode);
      } catch (const EDbfError&) {
        ADD_FAILURE() << "must not be an EDbfError";
      } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Open: not a regular file: \"" + dir.File(name) + "\".");
      }
      EXPECT_FALSE(f.Active());
      EXPECT_EQ(f.Mode(), mode);
    }
  }
  alarm(0);
  close(sock);
}

TEST(PagedFileOpen, AutoCreateTurnsOpenIntoCreateAndCloseRestoresMode) {
  TTempDir dir;
  TPagedFile f;
  f.SetFileName(dir.File("new.dat"));
  f.SetMode(pfExclusiveOpen);
  f.SetAutoCreate(true);
  f.OpenFile();
  EXPECT_EQ(f.Mode(), pfExclusiveCreate);
  f.CloseFile();
  EXPECT_EQ(f.Mode(), pfExclusiveOpen);
  EXPECT_TRUE(std::filesystem::exists(dir.File("new.dat")));
}

TEST(PagedFileOpen, CreatingModeTruncates) {
  TTempDir dir;
  WriteBytes(dir.File("t.dat"), PagedBytes(3));
  TPagedFile f;
  OpenPaged(f, dir.File("t.dat"), pfExclusiveCreate);
  EXPECT_EQ(f.RecordCount(), 0);
  f.CloseFile();
  EXPECT_TRUE(ReadBytes(dir.File("t.dat")).empty());
}

TEST(PagedFileMemory, StreamSurvivesCloseAndReopen) {
  TPagedFile f;
  f.SetMode(pfMemoryOpen);
  f.OpenFile();  // no stream given: a new, empty one
  EXPECT_EQ(f.Mode(), pfMemoryCreate);
  f.SetHeaderSize(4);
  f.SetRecordSize(3);
  std::memcpy(f.Header(), "HDR!", 4);
  f.WriteHeader();
  f.WriteRecord(1, "abc");
  f.CloseFile();
  f.SetMode(pfMemoryOpen);
  f.OpenFile();
  f.ReadHeader();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.Header()), 4), "HDR!");
  EXPECT_EQ(f.RecordCount(), 1);
  char rec[3];
  EXPECT_EQ(f.ReadRecord(1, rec), 3);
  EXPECT_EQ(std::string(rec, 3), "abc");
}

TEST(PagedFileHeader, BytesPastEndReadAsZero) {
  TTempDir dir;
  WriteBytes(dir.File("t.dat"), Bytes({1, 2, 3}));
  TPagedFile f;
  f.SetFileName(dir.File("t.dat"));
  f.SetMode(pfReadOnly);
  f.OpenFile();
  f.SetHeaderSize(8);
  EXPECT_EQ(TBytes(f.Header(), f.Header() + 8), Bytes({1, 2, 3, 0, 0, 0, 0, 0}));
}

TEST(PagedFileRecords, CountIgnoresPartialPageAndAddressesPages) {
  TTempDir dir;
  WriteBytes(dir.File("t.dat"), PagedBytes(3, 2));  // 3 pages and 2 stray bytes
  TPagedFile f;
  OpenPaged(f, dir.File("t.dat"), pfReadOnly);
  EXPECT_EQ(f.RecordCount(), 3);
  EXPECT_EQ(f.CalcPageOffset(0), 0);
  EXPECT_EQ(f.CalcPageOffset(1), 4);
  EXPECT_EQ(f.CalcPageOffset(3), 10);
  char rec[3];
  EXPECT_EQ(f.ReadRecord(2, rec), 3);
  EXPECT_EQ(std::string(rec, 3), "bbb");
  EXPECT_EQ(f.ReadRecord(4, rec), 2);  // the partial page
  EXPECT_EQ(f.ReadRecord(9, rec), 0);
  EXPECT_EQ(f.ReadRecord(-1, rec), 0);
  // Reading past the end does not make the file look longer.
  EXPECT_EQ(f.RecordCount(), 3);
  EXPECT_TRUE(f.IsRecordPresent(0));
  EXPECT_TRUE(f.IsRecordPresent(3));
  EXPECT_FALSE(f.IsRecordPresent(4));
  EXPECT_FALSE(f.IsRecordPresent(-1));

  f.SetPageOffsetByHeader(false);  // memo-file addressing: page n at n × page size
  EXPECT_EQ(f.CalcPageOffset(2), 6);
  EXPECT_EQ(f.RecordCount(), 5);
}

TEST(PagedFileRecords, SharedModeSeesAnotherWritersAppend) {
  TTempDir dir;
  WriteBytes(dir.File("t.dat"), PagedBytes(2));
  TPagedFile reader, writer;
  OpenPaged(reader, dir.File("t.dat"), pfReadOnly);
  OpenPaged(writer, dir.File("t.dat"), pfReadWriteOpen);
  EXPECT_EQ(reader.RecordCount(), 2);
  EXPECT_FALSE(reader.IsRecordPresent(3));
  writer.WriteRecord(3, "ccc");
  EXPECT_FALSE(writer.WriteError());
  EXPECT_EQ(reader.RecordCount(), 3);
  EXPECT_TRUE(reader.IsRecordPresent(3));
}

// Shared readers read from a mapping of the file: what another opener writes shows at once, even
// inside a read batch and for the header, and a file cut short under the mapping reads short
// instead of ending the process with a bus error.
TEST(PagedFileRecords, SharedReadsFollowOtherWritersAndSurviveTruncation) {
  TTempDir dir;
  const std::string path = dir.File("t.dat");
  WriteBytes(path, PagedBytes(3000));  // several pages of the file, so truncation unmaps some
  TPagedFile reader, writer;
  OpenPaged(reader, path, pfReadOnly);
  OpenPaged(writer, path, pfReadWriteOpen);
  char rec[3];
  {
    TReadBatch batch(&reader);
    ASSERT_EQ(reader.ReadRecord(2, rec), 3);
    EXPECT_EQ(std::string(rec, 3), "bbb");
    writer.WriteRecord(2, "XYZ");
    writer.WriteBlock("NEW!", 4, 0);
    ASSERT_EQ(reader.ReadRecord(2, rec), 3);
    EXPECT_EQ(std::string(rec, 3), "XYZ");
  }
  reader.ReadHeader();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.Header()), 4), "NEW!");

  ASSERT_EQ(reader.ReadRecord(2999, rec), 3);  // maps the file's tail
  writer.SetRecordCount(10);                    // another opener cuts the file short
  EXPECT_EQ(reader.ReadRecord(2999, rec), 0);
  EXPECT_EQ(reader.ReadRecord(2000, rec), 0);
  ASSERT_EQ(reader.ReadRecord(10, rec), 3);
  EXPECT_EQ(rec[0], 'a' + 9);
  // Growing again: the reader sees the new record once it is written.
  writer.WriteRecord(11, "ggg");
  ASSERT_EQ(reader.ReadRecord(11, rec), 3);
  EXPECT_EQ(std::string(rec, 3), "ggg");
}

TEST(PagedFileRecords, ReadAheadStaysCoherentWithWrites) {
  TTempDir dir;
  WriteBytes(dir.File("t.dat"), PagedBytes(5));
  TPagedFile f;
  OpenPaged(f, dir.File("t.dat"), pfExclusiveOpen);
  char rec[3];
  ASSERT_EQ(f.ReadRecord(1, rec), 3);  // fills the read-ahead
  f.WriteRecord(4, "XYZ");
  ASSERT_EQ(f.ReadRecord(4, rec), 3);
  EXPECT_EQ(std::string(rec, 3), "XYZ");
  f.WriteRecord(6, "NEW");  // appended past the read-ahead
  EXPECT_EQ(f.RecordCount(), 6);
  ASSERT_EQ(f.ReadRecord(6, rec), 3);
  EXPECT_EQ(std::string(rec, 3), "NEW");
  // Walking backwards reads the same bytes.
  for (int n = 6; n >= 1; --n) {
    ASSERT_EQ(f.ReadRecord(n, rec), 3);
    EXPECT_EQ(rec[0], n == 4 ? 'X' : n == 6 ? 'N' : 'a' + n - 1) << n;
  }
  f.CloseFile();
  TBytes bytes = ReadBytes(dir.File("t.dat"));
  EXPECT_EQ(std::string(bytes.begin() + 13, bytes.begin() + 16), "XYZ");
}

// A table larger than the read-ahead: walks fill it, jumps elsewhere read the record alone
// (from a mapping of the file), and both show what this object wrote and where the file ends.
TEST(PagedFileRecords, ExclusiveJumpsAndWalksOverALargeFileAgree) {
  TTempDir dir;
  constexpr int count = 60000;  // 180 KB of 3-byte pages
  const auto page = [](int n) {
    return std::string{static_cast<char>('A' + n % 26), static_cast<char>('a' + n / 26 % 26),
                       static_cast<char>('0' + n / 676 % 10)};
  };
  TBytes bytes = {'H', 'D', 'R', '!'};
  for (int n = 1; n <= count; ++n) {
    const std::string p = page(n);
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  WriteBytes(dir.File("big.dat"), bytes);
  TPagedFile f;
  OpenPaged(f, dir.File("big.dat"), pfExclusiveOpen);
  char rec[3];
  const auto read = [&](int n) {
    EXPECT_EQ(f.ReadRecord(n, rec), 3) << n;
    return std::string(rec, 3);
  };
  for (int n : {1, 2, 3, 45000, 45001, 45002, 44999, 12345, 59999, 60000, 30000, 29999, 29998})
    EXPECT_EQ(read(n), page(n)) << n;
  f.WriteRecord(50000, "XYZ");  // outside the read-ahead: only the file has it
  EXPECT_EQ(read(50000), "XYZ");
  EXPECT_EQ(read(50001), page(50001));
  f.WriteRecord(count + 1, "END");  // appended
  EXPECT_EQ(read(7), page(7));
  EXPECT_EQ(read(count + 1), "END");
  f.SetRecordCount(40000);
  EXPECT_EQ(read(39999), page(39999));
  EXPECT_EQ(f.ReadRecord(50000, rec), 0);  // cut away
  EXPECT_EQ(f.ReadRecord(count + 1, rec), 0);
}

TEST(PagedFileRecords, SetRecordCountTruncatesOrExtends) {
  TTempDir dir;
  WriteBytes(dir.File("t.dat"), PagedBytes(4, 1));
  TPagedFile f;
  OpenPaged(f, dir.File("t.dat"), pfExclusiveOpen);
  f.SetRecordCount(2);
  EXPECT_EQ(f.RecordCount(), 2);
  f.CloseFile();
  EXPECT_EQ(ReadBytes(dir.File("t.dat")).size(), 10u);
}

TEST(PagedFileWrites, ReadOnlyModesNeverWriteAndReportIt) {
  TTempDir dir;
  for (TPagedFileMode mode : {pfNone, pfReadOnly}) {
    WriteBytes(dir.File("t.dat"), PagedBytes(2));
    TPagedFile f;
    OpenPaged(f, dir.File("t.dat"), mode);
    f.Header()[0] = 'X';
    f.WriteHeader();
    f.WriteRecord(1, "zzz");
    EXPECT_TRUE(f.WriteError()) << int(mode);
    f.ResetError();
    EXPECT_FALSE(f.WriteError());
    f.CloseFile();
    EXPECT_EQ(ReadBytes(dir.File("t.dat")), PagedBytes(2)) << int(mode);
  }
}

TEST(PagedFileWrites, HeaderIsDeferredInExclusiveAndImmediateInSharedModes) {
  TTempDir dir;
  WriteBytes(dir.File("x.dat"), PagedBytes(1));
  WriteBytes(dir.File("s.dat"), PagedBytes(1));
  TPagedFile ex, sh;
  OpenPaged(ex, dir.File("x.dat"), pfExclusiveOpen);
  OpenPaged(sh, dir.File("s.dat"), pfReadWriteOpen);
  ex.Header()[0] = 'X';
  ex.WriteHeader();
  sh.Header()[0] = 'S';
  sh.WriteHeader();
  EXPECT_EQ(ReadBytes(dir.File("x.dat"))[0], 'H');
  EXPECT_EQ(ReadBytes(dir.File("s.dat"))[0], 'S');
  ex.CloseFile();
  EXPECT_EQ(ReadBytes(dir.File("x.dat"))[0], 'X');
}

TEST(PagedFileLocks, PageLocksExcludeOtherOpenersOnlyInSharedModes) {
  TTempDir dir;
  WriteBytes(dir.File("t.dat"), PagedBytes(3));
  TPagedFile a, b;
  OpenPaged(a, dir.File("t.dat"), pfReadWriteOpen);
  OpenPaged(b, dir.File("t.dat"), pfReadWriteOpen);
  EXPECT_TRUE(a.NeedLocks());
  EXPECT_TRUE(a.LockPage(2, false));
  EXPECT_FALSE(b.LockPage(2, false));
  EXPECT_TRUE(b.LockPage(3, false));
  // Virtual locks lie far beyond the data: the locked record still reads.
  char rec[3];
  EXPECT_EQ(b.ReadRecord(2, rec), 3);
  a.UnlockPage(2);
  EXPECT_TRUE(b.LockPage(2, false));
  EXPECT_THROW(a.CheckExclusiveAccess(), EDbfError);

  TTempDir dir2;
  WriteBytes(dir2.File("t.dat"), PagedBytes(3));
  TPagedFile ex;
  OpenPaged(ex, dir2.File("t.dat"), pfExclusiveOpen);
  EXPECT_FALSE(ex.NeedLocks());
  EXPECT_TRUE(ex.LockPage(2, false));
  EXPECT_TRUE(ex.LockPage(2, false));
  EXPECT_NO_THROW(ex.CheckExclusiveAccess());
}

}  // namespace
}  // namespace ledra
