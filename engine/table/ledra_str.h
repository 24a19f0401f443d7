// The engine's message catalogue: every text the table, index and expression layers put into their
// own errors, in one place.
//
// Each text is a process-wide variable holding a constant-initialised pointer, so it is valid
// before any static constructor runs and a raise reads it at the moment of raising (a program may
// point a variable at a translated text before it opens a table). Texts with placeholders are
// formatted with FormatMessage: %s text, %d decimal integer, %x hexadecimal integer, %% a percent
// sign.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace ledra {

extern const char* STRING_FILE_NOT_FOUND;  // %s file name
extern const char* STRING_NOT_REGULAR_FILE;  // %s file name
extern const char* STRING_RECORD_LOCKED;
// Raised by the dataset as the framework's EDatabaseError: an edit found its record deleted.
extern const char* STRING_RECORD_DELETED;
extern const char* STRING_WRITE_ERROR;
extern const char* STRING_WRITE_INDEX_ERROR;
extern const char* STRING_KEY_VIOLATION;  // %s index, %d record, %s key
extern const char* STRING_INVALID_DBF_FILE;
extern const char* STRING_INVALID_FIELD_COUNT;           // %d count
extern const char* STRING_INVALID_VCL_FIELD_TYPE;        // %s field name, %x type ordinal
extern const char* STRING_INDEX_BASED_ON_UNKNOWN_FIELD;  // %s name
extern const char* STRING_UNKNOWN_FUNCTION_OR_FIELD;     // %s name
extern const char* STRING_INDEX_BASED_ON_INVALID_FIELD;  // %s field name
extern const char* STRING_INDEX_EXPRESSION_TOO_LONG;     // %s expression, %d length
extern const char* STRING_INVALID_INDEX_TYPE;
extern const char* STRING_TOO_MANY_INDEXES;
extern const char* STRING_INDEX_NOT_EXIST;  // %s index name
extern const char* STRING_NEED_EXCLUSIVE_ACCESS;
extern const char* STRING_VALUE_TOO_WIDE;    // %s value, %s field name, %d width, %d decimals
extern const char* STRING_TABLE_TOO_LARGE;   // %d header size, %d record size
extern const char* STRING_INVALID_FIELD_DEF;  // %s field name, %s why
extern const char* STRING_MEMO_NO_BLOCK_SIZE;  // %s memo file name
extern const char* STRING_MEMO_TOO_LARGE;      // %s memo file name, %d memo size
extern const char* STRING_MEMO_TOO_LONG;       // %d block, %s memo file name, %d longest memo

// One argument of FormatMessage: a text or an integer. Texts are referenced, not copied: the
// argument must outlive the call (true for temporaries in the call expression).
class TMsgArg {
 public:
  TMsgArg(std::string_view text) : FText(text), FIsText(true) {}
  TMsgArg(const char* text) : FText(text ? text : ""), FIsText(true) {}
  TMsgArg(const std::string& text) : FText(text), FIsText(true) {}
  template <class TInt>
  requires std::is_integral_v<TInt> TMsgArg(TInt value)
      : FInt(static_cast<int64_t>(value)), FIsText(false) {}

  bool IsText() const { return FIsText; }
  std::string_view Text() const { return FText; }
  int64_t Int() const { return FInt; }

 private:
  std::string_view FText;
  int64_t FInt = 0;
  bool FIsText;
};

// Formats a catalogue text. Directives consume the arguments in order; a directive whose argument
// is missing or of the other kind is written as it stands, so a mismatched catalogue text never
// reads beyond the arguments. Never throws except for memory exhaustion.
std::string FormatMessage(std::string_view format, std::initializer_list<TMsgArg> args);

}  // namespace ledra
