// Shared ground of the table engine: its error classes, version and format constants, the small
// enumerations every file class uses, path completion, byte-order conversion, a byte search, the
// release-and-clear helpers and BDE time stamps.
//
// Everything here is a pure function of its arguments (the path routines read the current
// directory and nothing else) and may be called from any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "framework/errors.h"
#include "platform/datetime.h"

namespace ledra {

// ---------------------------------------------------------------------------------------------
// Errors

// Every failure the engine raises itself (a malformed file, a locked record, a bad definition).
class EDbfError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// A write to the table or an index that failed during an insert; handlers of EDbfError see it too.
class EDbfWriteError : public EDbfError {
 public:
  using EDbfError::EDbfError;
};

// ---------------------------------------------------------------------------------------------
// Constants

inline constexpr int LEDRA_MAJOR_VERSION = 6;
inline constexpr int LEDRA_MINOR_VERSION = 9;
// The table level that selects the FoxPro format.
inline constexpr int LEDRA_TABLELEVEL_FOXPRO = 25;
// Julian day number of day number 0 (day numbers count 0001-01-01 as day 1).
inline constexpr int32_t JULIANDATEDELTA = 1721425;
// The host's path delimiter.
inline constexpr char PATHDELIM = '/';

// Table level, decided from the version byte. Frozen values: stored in the dataset's settings.
enum TXBaseVersion : uint8_t {
  xUnknown = 0,
  xClipper = 1,
  xBaseIII = 2,
  xBaseIV = 3,
  xBaseV = 4,
  xFoxPro = 5,
  xBaseVII = 6,
};

// What the eight bytes of a `@` field hold: the date-time double or a BDE time stamp.
enum TDateTimeHandling : uint8_t { dtDateTime = 0, dtBDETimeStamp = 1 };

// Outcome of and answer to the language check made when an index file is opened.
enum TLocaleError : uint8_t { leNone, leUnknown, leTableIndexMismatch, leNotAvailable };
enum TLocaleSolution : uint8_t { lsNotOpen, lsNoEdit, lsBinary };
// Asked when an index file's language does not fit its table; may change the solution.
using VOvoLocaleErrorEvent = std::function<void(TLocaleError& error, TLocaleSolution& solution)>;
// Asked when the table's header names a production index that is not on disk. DeleteLink comes in
// true; leaving it true clears the link, setting it false makes the owner close the table again.
using VOvoIndexMissingEvent = std::function<void(bool& deleteLink)>;

// ---------------------------------------------------------------------------------------------
// Paths. None of these touches the file system except for reading the current directory.

// True for a path that starts at the root ("/..."); everything else is relative.
bool IsFullFilePath(const std::string& path);
// "" gives "/"; a path ending in '/' comes back unchanged; any other gets '/' appended.
std::string IncludeTrailingPathDelimiter(const std::string& path);
// The absolute directory named by path, relative to base (or to the current directory when base
// is empty), with "." and ".." folded and a trailing '/'. A full path is returned as given (not
// folded) with a trailing '/'.
std::string GetCompletePath(const std::string& base, const std::string& path);
// GetCompletePath(base, directory part of fileName) followed by the name part of fileName.
std::string GetCompleteFileName(const std::string& base, const std::string& fileName);
// The directory part (up to and including the last '/'), and the rest.
std::string ExtractFilePath(const std::string& fileName);
std::string ExtractFileName(const std::string& fileName);
// fileName with the extension of its name part (from its last '.') replaced by ext (".dbt").
std::string ChangeFileExt(const std::string& fileName, const std::string& ext);
// ASCII letters upper-cased; other bytes unchanged.
std::string AsciiUpper(std::string s);
// Without leading and trailing blanks and control characters.
std::string Trimmed(const std::string& s);

// ---------------------------------------------------------------------------------------------
// Byte order. A value of fixed byte order in a file is turned into host order (and back) by the
// routine of its order; on a little-endian host the LE routines change nothing.

inline uint16_t ByteSwap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t ByteSwap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

inline uint16_t SwapWordBE(uint16_t v) {
  return std::endian::native == std::endian::little ? ByteSwap16(v) : v;
}
inline uint16_t SwapWordLE(uint16_t v) {
  return std::endian::native == std::endian::little ? v : ByteSwap16(v);
}
inline uint32_t SwapIntBE(uint32_t v) {
  return std::endian::native == std::endian::little ? ByteSwap32(v) : v;
}
inline uint32_t SwapIntLE(uint32_t v) {
  return std::endian::native == std::endian::little ? v : ByteSwap32(v);
}
// The eight bytes at src, in reverse order on a little-endian host, into dest (src may equal dest).
inline void SwapInt64BE(const void* src, void* dest) {
  uint8_t tmp[8];
  std::memcpy(tmp, src, 8);
  auto* d = static_cast<uint8_t*>(dest);
  for (int i = 0; i < 8; ++i)
    d[i] = std::endian::native == std::endian::little ? tmp[7 - i] : tmp[i];
}
inline void SwapInt64LE(const void* src, void* dest) {
  uint8_t tmp[8];
  std::memcpy(tmp, src, 8);
  auto* d = static_cast<uint8_t*>(dest);
  for (int i = 0; i < 8; ++i)
    d[i] = std::endian::native == std::endian::little ? tmp[i] : tmp[7 - i];
}

// Address of the first of the length bytes at buffer equal to value; nullptr when none is (and
// when length is 0).
inline const uint8_t* MemScan(const void* buffer, uint8_t value, size_t length) {
  if (length == 0) return nullptr;
  return static_cast<const uint8_t*>(std::memchr(buffer, value, length));
}
inline uint8_t* MemScan(void* buffer, uint8_t value, size_t length) {
  if (length == 0) return nullptr;
  return static_cast<uint8_t*>(std::memchr(buffer, value, length));
}

// Takes the object out of the holder (which becomes empty) before destroying it, so code run by
// the destructor never sees a half-destroyed object through the holder. An empty holder stays
// empty.
template <class T>
void FreeAndNil(std::unique_ptr<T>& holder) {
  std::unique_ptr<T> doomed(std::move(holder));
  holder.reset();
}
// The same for a raw memory block held as unique_ptr<uint8_t[]>.
template <class T>
void FreeMemAndNil(std::unique_ptr<T[]>& holder) {
  std::unique_ptr<T[]> doomed(std::move(holder));
  holder.reset();
}

// ---------------------------------------------------------------------------------------------
// BDE time stamps: day number (0001-01-01 = 1) × 86,400,000 + milliseconds since midnight.

double DateTimeToBDETimeStamp(TDateTime value);
// The integer nearest to x (ties to even) split into day number and milliseconds; 0 for a value
// that is not a number or lies outside the years 1–9999.
TDateTime BDETimeStampToDateTime(double x);

}  // namespace ledra
