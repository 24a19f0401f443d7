// Host services: paths, the program directory, files, the computer name, the clock.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/datetime.h"
#include "platform/host.h"

namespace ledra {
namespace {

std::string Cwd() {
  char buf[PATH_MAX];
  // Gives an empty string when getcwd fails, for instance when the path is longer than PATH_MAX.
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

TEST(Host, ExpandFileNameFoldsDotsLexically) {
  const std::string cwd = Cwd();
  // Cutting a top-level directory such as /tmp at its last slash leaves an empty string, so that
  // case becomes the root.
  std::string parent = cwd.substr(0, cwd.rfind('/'));
  if (parent.empty()) parent = "/";
  struct Case {
    std::string In, Out;
  } cases[] = {
      {"/a/b/../c", "/a/c"},
      {"/a/./b/", "/a/b/"},
      {"/a//b///c.dbf", "/a/b/c.dbf"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"/", "/"},
      {"/a/b/..", "/a/"},
      {"/no/such/dir/../t.dbf", "/no/such/t.dbf"},
      {"tab1.dbf", cwd == "/" ? "/tab1.dbf" : cwd + "/tab1.dbf"},
      {"./sub/../tab1.dbf", cwd == "/" ? "/tab1.dbf" : cwd + "/tab1.dbf"},
      {"../x.dbf", parent == "/" ? "/x.dbf" : parent + "/x.dbf"},
  };
  // The cases show the folding is purely lexical: .. above the root stays at the root, a trailing
  // slash is kept, repeated slashes collapse, and directories that do not exist are folded all the
  // same. Relative names are joined to the current directory first.
  for (const Case& c : cases) EXPECT_EQ(ExpandFileName(c.In), c.Out) << c.In;
}

TEST(Host, ProgramDirectoryHoldsThisProgram) {
  const std::string dir = ProgramDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), '/');
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(DirectoryExists(dir));
  // The test binary is named platform_tests, so the directory must hold it.
  EXPECT_TRUE(FileExists(dir + "platform_tests"));
}

TEST(Host, FilesAndDirectories) {
  // The process id keeps parallel runs apart. mkdir fails if the directory already exists.
  const std::string dir = (std::filesystem::temp_directory_path() / "ledra-host-test").string() +
                          std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string file = dir + "/f.dbf";
  EXPECT_FALSE(FileExists(file));
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_TRUE(DirectoryExists(dir));
  EXPECT_FALSE(FileExists(dir));
  EXPECT_TRUE(DeleteFileAt(file));
  EXPECT_FALSE(DeleteFileAt(file));
  EXPECT_FALSE(FileExists(file));
  EXPECT_FALSE(DeleteFileAt(dir));  // directories are not files
  rmdir(dir.c_str());
}

TEST(Host, ComputerNameIsTheHostNameCut) {
  char buf[256] = {};
  // One byte is held back so the buffer stays terminated even if gethostname truncates without a
  // zero. The expected name is cut to 15 characters.
  ASSERT_EQ(gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(ComputerName(), std::string(buf).substr(0, 15));
}

TEST(Host, ClockAndSleep) {
  // The local date of NowDateTime is Today (retried once in case midnight passes in between).
  for (int attempt = 0; attempt < 2; ++attempt) {
    const TLocalDate t = Today();
    int y, m, d;
    DecodeDate(NowDateTime(), y, m, d);
    if (attempt == 1 || (y == t.Year && m == t.Month && d == t.Day)) {
      EXPECT_EQ(y, t.Year);
      EXPECT_EQ(m, t.Month);
      EXPECT_EQ(d, t.Day);
      break;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  SleepMilliseconds(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  // Zero and negative waits must return without failing.
  SleepMilliseconds(0);
  SleepMilliseconds(-5);
}

}  // namespace
}  // namespace ledra
