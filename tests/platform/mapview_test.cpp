// The mapped view: reads that follow the file, refusals the caller falls back from, and bus errors
// caught only where a guarded copy raised them.
#include "platform/mapview.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/dbf_builder.h"
#include "tests/support/process.h"

namespace ledra {
namespace {

struct TFd {
  explicit TFd(const std::string& path) : Fd(::open(path.c_str(), O_RDWR | O_CREAT, 0644)) {}
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
  int Fd;
};

TEST(MappedView, ReadsFollowWritesAndRefuseWhatIsNotKnownToExist) {
  test::TTempDir dir;
  TFd file(dir.File("v.dat"));
  ASSERT_GE(file.Fd, 0);
  std::vector<char> bytes(100000, 'a');
  ASSERT_EQ(::pwrite(file.Fd, bytes.data(), bytes.size(), 0), 100000);
  TMappedView view;
  char out[8] = {};
  ASSERT_TRUE(view.Read(file.Fd, 99990, out, 8, 100000));
  EXPECT_EQ(std::string(out, 8), "aaaaaaaa");
  ASSERT_EQ(::pwrite(file.Fd, "XYZ", 3, 99990), 3);
  ASSERT_TRUE(view.Read(file.Fd, 99990, out, 3, 100000));
  EXPECT_EQ(std::string(out, 3), "XYZ");

  struct TCase {
    int64_t Pos;
    size_t Size;
    int64_t Known;
  } refused[] = {
      {99995, 8, 100000},                                    // past the size the caller knows
      {-1, 4, 100000},                                       // before the file
      {0, 0, 100000},                                        // nothing asked
      {0, TMappedView::MAX_MAPPED_READ + 1, int64_t{1} << 30},  // larger than a mapped read
  };
  for (const TCase& c : refused)
    EXPECT_FALSE(view.Read(file.Fd, c.Pos, out, c.Size, c.Known)) << c.Pos << ' ' << c.Size;
  // A read across a window's end is served by a window that holds it whole.
  const auto edge = static_cast<int64_t>(TMappedView::MAPPED_WINDOW) - 2;
  ASSERT_EQ(::pwrite(file.Fd, "EDGE", 4, edge), 4);
  ASSERT_TRUE(view.Read(file.Fd, edge, out, 4, edge + 4));
  EXPECT_EQ(std::string(out, 4), "EDGE");
  EXPECT_FALSE(view.Disabled());
}

// A read-only view of a file larger than its window maps the file whole, so reads jumping
// between its ends keep one mapping; the window moves again once the file has outgrown it, and a
// writable view keeps its own window size.
TEST(MappedView, ReadOnlyViewWidensToHoldALargerFile) {
  test::TTempDir dir;
  TFd file(dir.File("g.dat"));
  ASSERT_GE(file.Fd, 0);
  constexpr size_t window = 64 * 1024;  // a mapping also holds MAX_MAPPED_READ past it
  std::vector<char> bytes(5 * window + 100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(::pwrite(file.Fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  const auto size = static_cast<int64_t>(bytes.size());
  TMappedView view(false, window), writable(true, window);
  char out[4];
  for (int64_t pos : {int64_t{0}, size - 4, int64_t{window + 7}, size - 4, int64_t{3}}) {
    ASSERT_TRUE(view.Read(file.Fd, pos, out, 4, size)) << pos;
    EXPECT_EQ(std::string(out, 4), std::string(bytes.data() + pos, 4)) << pos;
    EXPECT_EQ(view.MappedStart(), 0) << pos;
    EXPECT_GE(view.MappedLength(), bytes.size()) << pos;
  }
  // Grown past the widened window: a read at the new end is served from a window holding it.
  std::vector<char> more(8 * window, 'q');
  ASSERT_EQ(::pwrite(file.Fd, more.data(), more.size(), size), static_cast<ssize_t>(more.size()));
  const int64_t grown = size + static_cast<int64_t>(more.size());
  ASSERT_TRUE(view.Read(file.Fd, grown - 4, out, 4, grown));
  EXPECT_EQ(std::string(out, 4), "qqqq");
  EXPECT_GE(view.MappedStart() + static_cast<int64_t>(view.MappedLength()), grown);
  ASSERT_TRUE(writable.Write(file.Fd, size - 4, "WXYZ", 4, size));
  EXPECT_EQ(writable.MappedLength(), window + TMappedView::MAX_MAPPED_READ);
  ASSERT_TRUE(view.Read(file.Fd, size - 4, out, 4, grown));
  EXPECT_EQ(std::string(out, 4), "WXYZ");
}

// A writable view stores into the file itself: a read call sees the bytes at once; what the file
// does not hold yet, and any store through a read-only view, is left to a write call.
TEST(MappedView, WritableViewStoresOnlyWhatTheFileHolds) {
  test::TTempDir dir;
  TFd file(dir.File("w.dat"));
  ASSERT_GE(file.Fd, 0);
  ASSERT_EQ(::pwrite(file.Fd, "0123456789", 10, 0), 10);
  TMappedView writable(true, 64 * 1024), readOnly;
  ASSERT_TRUE(writable.Write(file.Fd, 2, "AB", 2, 10));
  char back[10] = {};
  ASSERT_EQ(::pread(file.Fd, back, 10, 0), 10);
  EXPECT_EQ(std::string(back, 10), "01AB456789");
  EXPECT_FALSE(writable.Write(file.Fd, 9, "XY", 2, 10));  // would grow the file
  EXPECT_FALSE(readOnly.Write(file.Fd, 0, "XY", 2, 10));
  ASSERT_EQ(::pread(file.Fd, back, 10, 0), 10);
  EXPECT_EQ(std::string(back, 10), "01AB456789");
  // Cut short behind the view's back: the store is refused instead of raising a bus error.
  std::vector<char> big(3 * 4096, 'c');
  ASSERT_EQ(::pwrite(file.Fd, big.data(), big.size(), 0), 3 * 4096);
  ASSERT_TRUE(writable.Write(file.Fd, 2 * 4096, "Z", 1, 3 * 4096));
  ASSERT_EQ(::ftruncate(file.Fd, 100), 0);
  EXPECT_FALSE(writable.Write(file.Fd, 2 * 4096, "Z", 1, 3 * 4096));
}

TEST(MappedView, BusErrorsOutsideGuardedCopiesStillEndTheProcess) {
  test::TTempDir dir;
  const std::string path = dir.File("b.dat");
  const pid_t child = test::Spawn([&] {
    TFd file(path);
    std::vector<char> bytes(3 * 4096, 'b');
    if (::pwrite(file.Fd, bytes.data(), bytes.size(), 0) != 3 * 4096) _exit(2);
    char out[4];
    TMappedView view;
    if (!view.Read(file.Fd, 0, out, 4, 3 * 4096)) _exit(3);  // the handler is installed now
    auto* raw = static_cast<volatile char*>(
        ::mmap(nullptr, 3 * 4096, PROT_READ, MAP_SHARED, file.Fd, 0));
    if (::ftruncate(file.Fd, 10) != 0) _exit(4);
    const char touched = raw[2 * 4096];  // an unguarded read past the end: a bus error
    _exit(touched == 'b' ? 5 : 6);
  });
  const int status = test::Wait(child);
  // The sanitizer runtime, when present, reports the error and exits with status 1; without it the
  // default action ends the child by the signal. Statuses 2 to 6 are the child's own.
  EXPECT_TRUE(status == 128 + SIGBUS || status == 1) << status;
}

}  // namespace
}  // namespace ledra
