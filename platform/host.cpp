// Host services on Linux. See host.h.
#include "platform/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>
#include <vector>

#include "platform/datetime.h"

namespace ledra {

// Linux implementations of host services: the executable's directory, absolute and folded paths,
// probing and removing files, the host name, the local clock as a date-time, and sleeping. Each
// function stands alone; none keeps state between calls. The two path functions throw
// std::system_error when the system refuses them, while the others report failure as false, an
// empty string or an errno value. NowDateTime builds its value through TryEncodeDate and
// TryEncodeTime, so the calendar rules of datetime.h apply to it.
std::string ProgramDirectory() {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) throw std::system_error(errno, std::generic_category(), "/proc/self/exe");
    // readlink neither terminates the result nor reports truncation, so only a result shorter than
    // the buffer is known to be whole: n == 256 on the first pass retries with 512 bytes.
    if (static_cast<size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<size_t>(n));
      const auto slash = path.rfind('/');
      // "/usr/bin/ledra" gives "/usr/bin/".
      return slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1);
    }
    buf.resize(buf.size() * 2);  // the link may have been cut: try again with more room
  }
}

std::string ExpandFileName(const std::string& path) {
  std::string full = path;
  if (path.empty() || path[0] != '/') {
    std::vector<char> buf(PATH_MAX);
    // getcwd fails with ERANGE when the directory does not fit, so the buffer doubles until it
    // does; any other error throws.
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      if (errno != ERANGE) throw std::system_error(errno, std::generic_category(), "getcwd");
      buf.resize(buf.size() * 2);
    }
    full = std::string(buf.data()) + "/" + path;
  }
  // Fold "." and ".." lexically; ".." at the root stays at the root.
  std::vector<std::string> parts;
  size_t start = 0;
  // Using <= also visits the segment after the last '/'; a trailing '/' yields an empty segment,
  // which is skipped. "/a/./b/../c" folds to parts a, c and gives "/a/c".
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    std::string seg = full.substr(start, end - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(std::move(seg));
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  // Every segment folded away, as for "/..", leaves the root.
  if (out.empty()) return "/";
  // A path naming a directory ("dir/", "dir/.", "dir/..") keeps its trailing delimiter.
  const bool dirForm = !path.empty() && (path.back() == '/' || path == "." || path == ".." ||
                                         (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0) ||
                                         (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0));
  // "x/.." in /home folds to "/home" and becomes "/home/".
  if (dirForm) out += "/";
  return out;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link counts as what it points to.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFileAt(const std::string& path) { return ::unlink(path.c_str()) == 0; }

int WriteAccessError(const std::string& path) {
  // AT_EACCESS: the ids open(2) uses, not the real ones access(2) would take.
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

std::string ComputerName() {
  char buf[256] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated even when
  // gethostname cuts it.
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::string();
  std::string name(buf);
  if (name.size() > 15) name.resize(15);
  return name;
}

double NowDateTime() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local {};
  ::localtime_r(&ts.tv_sec, &local);
  // tm_year counts from 1900 and tm_mon from 0.
  const auto date = TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // A leap second (tm_sec 60) is folded into the last second of the minute.
  const int sec = local.tm_sec > 59 ? 59 : local.tm_sec;
  const auto time =
      TryEncodeTime(local.tm_hour, local.tm_min, sec, static_cast<int>(ts.tv_nsec / 1'000'000));
  // A part that fails to encode counts as 0.
  return date.value_or(0.0) + time.value_or(0.0);
}

TLocalDate Today() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  return TLocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void SleepMilliseconds(int ms) {
  if (ms <= 0) return;
  struct timespec req {};
  req.tv_sec = ms / 1000;
  // 1500 ms gives 1 s and 500,000,000 ns.
  req.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000L;
  // A sleep cut short by a signal resumes with the time that remains.
  struct timespec rem {};
  while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

}  // namespace ledra
