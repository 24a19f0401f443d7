/*
 * Path helpers split and join file names on PATHDELIM. Further helpers convert between TDateTime
 * and BDE time stamps (a day number times milliseconds per day, plus milliseconds), and upper-case
 * or trim strings byte by byte. GetCompleteFileName builds on the path helpers, and the rest stand
 * alone.
 */
#include "engine/table/ledra_common.h"

#include <cmath>

#include "platform/host.h"

namespace ledra {

// ---------------------------------------------------------------------------------------------
// Paths

bool IsFullFilePath(const std::string& path) { return !path.empty() && path[0] == PATHDELIM; }

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == PATHDELIM) return path;
  return path + PATHDELIM;
}

// A relative path is resolved against base (or the current directory) and the result ends in one
// delimiter. For example, base "/data" with path "sub" expands "/data/sub" and then gets a
// trailing delimiter.
std::string GetCompletePath(const std::string& base, const std::string& path) {
  std::string result;
  if (IsFullFilePath(path)) {
    result = path;
  } else if (!base.empty()) {
    result = ExpandFileName(IncludeTrailingPathDelimiter(base) + path);
  } else {
    // An empty path names the current directory itself.
    result = ExpandFileName(path.empty() ? std::string(".") : path);
  }
  if (!result.empty()) result = IncludeTrailingPathDelimiter(result);
  return result;
}

std::string ExtractFilePath(const std::string& fileName) {
  size_t slash = fileName.rfind(PATHDELIM);
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& fileName) {
  size_t slash = fileName.rfind(PATHDELIM);
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string GetCompleteFileName(const std::string& base, const std::string& fileName) {
  return GetCompletePath(base, ExtractFilePath(fileName)) + ExtractFileName(fileName);
}

// A dot counts only within the name part, so "dir.x/file" with ".ndx" finds its dot at 3, before
// nameStart 6, and gives "dir.x/file.ndx"; ext carries its own dot.
std::string ChangeFileExt(const std::string& fileName, const std::string& ext) {
  size_t slash = fileName.rfind(PATHDELIM);
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || dot < nameStart) return fileName + ext;
  return fileName.substr(0, dot) + ext;
}

// ---------------------------------------------------------------------------------------------
// BDE time stamps

namespace {
constexpr int64_t MSECS_PER_DAY = 86400000;
// Day numbers of 0001-01-01 and 9999-12-31.
constexpr int64_t MIN_DAYNUMBER = 1;
constexpr int64_t MAX_DAYNUMBER = 3652059;
}  // namespace

double DateTimeToBDETimeStamp(TDateTime value) {
  int32_t day = 0, ms = 0;
  DateTimeToDayMs(value, day, ms);
  return static_cast<double>(day) * static_cast<double>(MSECS_PER_DAY) + static_cast<double>(ms);
}

TDateTime BDETimeStampToDateTime(double x) {
  // Reject anything outside the calendar before converting, so no cast can overflow.
  constexpr double limit = static_cast<double>((MAX_DAYNUMBER + 1) * MSECS_PER_DAY);
  // The limit is the first millisecond past the last day, so only stamps in [0, limit) go on.
  if (!std::isfinite(x) || x < 0 || x >= limit) return 0;
  auto stamp = static_cast<int64_t>(std::nearbyint(x));  // default rounding: ties to even
  int64_t day = stamp / MSECS_PER_DAY;
  int64_t ms = stamp % MSECS_PER_DAY;
  // Stamps that round into day 0 (below 86400000 ms) fall outside the calendar and give 0, as
  // rejected input does.
  if (day < MIN_DAYNUMBER) return 0;
  return DayMsToDateTime(static_cast<int32_t>(day), static_cast<int32_t>(ms));
}

std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string Trimmed(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace ledra
