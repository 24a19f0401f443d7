/*
 * Defines the catalogue texts as plain pointers and the formatter that expands their directives.
 * FormatMessage walks the format once, copying ordinary characters and replacing each %s, %d or %x
 * with the next argument of the matching kind. Arguments are consumed strictly in order, and a
 * directive that is written out as text does not consume one, so the arguments after it still meet
 * the directives they were meant for.
 */
#include "engine/table/ledra_str.h"

#include <charconv>

namespace ledra {

const char* STRING_FILE_NOT_FOUND = "Open: file not found: \"%s\".";
const char* STRING_NOT_REGULAR_FILE = "Open: not a regular file: \"%s\".";
const char* STRING_RECORD_LOCKED = "Record locked.";
const char* STRING_RECORD_DELETED = "Record was deleted by another user.";
const char* STRING_WRITE_ERROR = "Error while writing occurred. (Disk full?)";
const char* STRING_WRITE_INDEX_ERROR =
    "Error while writing occurred; indexes probably corrupted. (Disk full?)";
const char* STRING_KEY_VIOLATION =
    "Key violation. (Key already present in file).\r\nIndex: %s\r\nRecord=%d Key='%s'.";
const char* STRING_INVALID_DBF_FILE = "Invalid DBF file.";
const char* STRING_INVALID_FIELD_COUNT = "Invalid field count: %d (must be between 1 and 4095).";
const char* STRING_INVALID_VCL_FIELD_TYPE =
    "Cannot create field \"%s\", VCL field type %x not supported by DBF.";
const char* STRING_INDEX_BASED_ON_UNKNOWN_FIELD = "Index based on unknown field \"%s\".";
const char* STRING_UNKNOWN_FUNCTION_OR_FIELD = "Unknown function or field \"%s\".";
const char* STRING_INDEX_BASED_ON_INVALID_FIELD =
    "Field \"%s\" is an invalid field type to base index on.";
const char* STRING_INDEX_EXPRESSION_TOO_LONG =
    "Index result for \"%s\" too long, >100 characters (%d).";
const char* STRING_INVALID_INDEX_TYPE = "Invalid index type: can only be string or float.";
const char* STRING_TOO_MANY_INDEXES = "Can not create index: too many indexes in file.";
const char* STRING_INDEX_NOT_EXIST = "Index \"%s\" does not exist.";
const char* STRING_NEED_EXCLUSIVE_ACCESS = "Exclusive access is required for this operation.";
const char* STRING_VALUE_TOO_WIDE =
    "Value %s does not fit field \"%s\" (width %d, %d decimals).";
const char* STRING_TABLE_TOO_LARGE =
    "Cannot create table: header size %d and record size %d must both be below 65536 bytes.";
const char* STRING_INVALID_FIELD_DEF = "Cannot create field \"%s\": %s.";
const char* STRING_MEMO_NO_BLOCK_SIZE =
    "Cannot write memo: memo file \"%s\" is missing or has no block size.";
const char* STRING_MEMO_TOO_LARGE = "Cannot write memo to \"%s\": %d bytes do not fit the memo file.";
const char* STRING_MEMO_TOO_LONG =
    "Cannot read memo at block %d of \"%s\": it is longer than %d bytes.";

std::string FormatMessage(std::string_view format, std::initializer_list<TMsgArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A '%' that is the last character has no directive letter after it and is copied as it
    // stands.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char d = format[i + 1];
    if (d == '%') {
      out += '%';
      ++i;
      continue;
    }
    bool wantText = d == 's';
    // Example: for "%d then %s" with one text argument, "%d" is kept as text and the argument is
    // not consumed, so "%s" still receives it.
    if ((d != 's' && d != 'd' && d != 'x') || next == args.end() || next->IsText() != wantText) {
      out += c;  // not ours or no fitting argument: keep the directive as text
      continue;
    }
    if (wantText) {
      out += next->Text();
    } else {
      // Twenty-four bytes hold the longest int64 in decimal (twenty characters with the sign) and
      // the longest value in hexadecimal (sixteen digits), so to_chars always fits here.
      char buf[24];
      int64_t v = next->Int();
      // %x prints a 32-bit value as its 32 bits, as a type ordinal or a negative number would show.
      uint64_t hex =
          (v >= INT32_MIN && v <= UINT32_MAX) ? static_cast<uint32_t>(v) : static_cast<uint64_t>(v);
      auto r = d == 'd' ? std::to_chars(buf, buf + sizeof buf, v)
                        : std::to_chars(buf, buf + sizeof buf, hex, 16);
      out.append(buf, r.ptr);
    }
    ++next;
    // Steps over the directive letter; with the loop's own ++i the whole two-character directive
    // is consumed.
    ++i;
  }
  return out;
}

}  // namespace ledra
