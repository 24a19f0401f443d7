// `ledra append TABLE INPUT [--shared] [--wait SECONDS]`: adds records to a table.
//
// Input: CSV with a header row naming the fields (RFC 4180 quoting, UTF-8, an optional BOM), or
// the JSON array of objects `ledra dump` writes; `-` is standard input. The extension (.csv,
// .json) says which; without one of them the content does (a JSON array starts with '['). Names
// match the table's fields without regard to case; `_recno` is ignored and `_deleted` true
// appends the record flagged deleted. A name the table does not have is an error naming it, and
// so is a row that names no field of the table. A field the input does not name stays blank; an
// empty CSV cell is a blank value, JSON null a null one.
//
// Values: text in UTF-8 (translated to the table's code page); numbers in decimal with '.';
// dates as YYYY-MM-DD (or YYYYMMDD), date-times as YYYY-MM-DDTHH:MM[:SS[.mmm]]; logicals as
// true/false (CSV also T/F, Y/N, 1/0). Binary blobs come as the base64 `dump` writes (JSON only).
//
// Two ways to append:
//  - By default, all or nothing: the whole input is read and every value checked against its
//    field first, and the first bad value is reported with its row and field before anything is
//    appended. Appending then goes through the table dataset with the table to itself (exclusive
//    mode), so that when a write fails (a full disk, a file-size limit) the table and its memo
//    file can be put back as they were: size, record count, memo header. While another program
//    has the table open, the open is retried until --wait SECONDS (default 30) have passed.
//  - --shared: alongside other writers, under the engine's record and header locks. Each row is
//    checked and committed as it comes; a bad row (or a failed write) stops the run there, and
//    the rows before it stay appended and are counted in the message.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "engine/dataset/ledra.h"
#include "engine/index/ledra_idxopen.h"
#include "engine/table/ledra_dbffile.h"
#include "engine/table/ledra_memo.h"
#include "engine/table/ledra_str.h"
#include "platform/datetime.h"
#include "platform/host.h"
#include "platform/stream.h"
#include "tools/cmd_edit.h"

namespace ledra::tool {

namespace {

// A bad input: the message names what was wrong; row and field are added on the way out.
struct TBadInput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One value of the input. Kind tells JSON's types apart; CSV cells are all ckText.
struct TCell {
  enum TKind : uint8_t { ckNull, ckText, ckNumber, ckBool };
  TKind Kind = ckNull;
  std::string Text;  // the text, the number as written, or "true"/"false"
};

struct TRow {
  std::vector<std::pair<std::string, TCell>> Cells;  // input name, value
};

// ---------------------------------------------------------------------------------------------
// Readers

class TRowReader {
 public:
  virtual ~TRowReader() = default;
  // The next row; false at the end. Throws TBadInput for malformed input.
  virtual bool Next(TRow& row) = 0;
};

class TCsvReader final : public TRowReader {
 public:
  explicit TCsvReader(const std::string& text) : FText(text) {
    if (FText.compare(0, 3, "\xEF\xBB\xBF") == 0) FPos = 3;
    std::vector<std::string> header;
    if (!ReadLine(header)) throw TBadInput("the CSV file has no header row");
    FNames = header;
  }
  const std::vector<std::string>& Names() const { return FNames; }
  bool Next(TRow& row) override {
    std::vector<std::string> cells;
    for (;;) {
      if (!ReadLine(cells)) return false;
      if (!(cells.size() == 1 && cells[0].empty())) break;  // blank lines are skipped
    }
    ++FLine;
    if (cells.size() != FNames.size())
      throw TBadInput("has " + std::to_string(cells.size()) + " values, the header names " +
                      std::to_string(FNames.size()));
    row.Cells.clear();
    for (size_t i = 0; i < cells.size(); ++i)
      row.Cells.push_back({FNames[i], TCell{TCell::ckText, std::move(cells[i])}});
    return true;
  }

 private:
  bool ReadLine(std::vector<std::string>& cells) {
    cells.clear();
    if (FPos >= FText.size()) return false;
    std::string cell;
    bool quoted = false;
    for (;;) {
      if (FPos >= FText.size()) {
        if (quoted) throw TBadInput("ends inside a quoted value");
        cells.push_back(std::move(cell));
        return true;
      }
      const char c = FText[FPos++];
      if (quoted) {
        if (c != '"') {
          cell.push_back(c);
        } else if (FPos < FText.size() && FText[FPos] == '"') {
          cell.push_back('"');
          ++FPos;
        } else {
          quoted = false;
        }
      } else if (c == '"' && cell.empty()) {
        quoted = true;
      } else if (c == ',') {
        cells.push_back(std::move(cell));
        cell.clear();
      } else if (c == '\n' || c == '\r') {
        if (c == '\r' && FPos < FText.size() && FText[FPos] == '\n') ++FPos;
        cells.push_back(std::move(cell));
        return true;
      } else {
        cell.push_back(c);
      }
    }
  }

  const std::string& FText;
  size_t FPos = 0;
  size_t FLine = 0;
  std::vector<std::string> FNames;
};

class TJsonReader final : public TRowReader {
 public:
  explicit TJsonReader(const std::string& text) : FText(text) {
    if (FText.compare(0, 3, "\xEF\xBB\xBF") == 0) FPos = 3;
    SkipSpace();
    Expect('[', "the JSON input is not an array");
    SkipSpace();
    FEmpty = Peek() == ']';
  }
  bool Next(TRow& row) override {
    if (FDone) return false;
    SkipSpace();
    if (FEmpty || (FCount > 0 && Peek() == ']')) {
      FDone = true;
      return false;
    }
    if (FCount > 0) {
      Expect(',', "records must be separated by commas");
      SkipSpace();
    }
    ++FCount;
    Expect('{', "is not a JSON object");
    row.Cells.clear();
    SkipSpace();
    if (Peek() == '}') {
      ++FPos;
      return true;
    }
    for (;;) {
      SkipSpace();
      std::string name = String();
      SkipSpace();
      Expect(':', "a name must be followed by ':'");
      SkipSpace();
      row.Cells.push_back({std::move(name), Value()});
      SkipSpace();
      if (Peek() == ',') {
        ++FPos;
        continue;
      }
      Expect('}', "an object must end with '}'");
      return true;
    }
  }

 private:
  char Peek() const { return FPos < FText.size() ? FText[FPos] : '\0'; }
  void SkipSpace() {
    while (FPos < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPos]))) ++FPos;
  }
  void Expect(char c, const char* message) {
    if (Peek() != c) throw TBadInput(message);
    ++FPos;
  }
  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  uint32_t Hex4() {
    if (FPos + 4 > FText.size()) throw TBadInput("a \\u escape needs four hex digits");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = FText[FPos++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<uint32_t>(c - 'A' + 10);
      else
        throw TBadInput("a \\u escape needs four hex digits");
    }
    return v;
  }
  std::string String() {
    Expect('"', "a name or text must be a JSON string");
    std::string out;
    for (;;) {
      if (FPos >= FText.size()) throw TBadInput("a JSON string does not end");
      const char c = FText[FPos++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (FPos >= FText.size()) throw TBadInput("a JSON string does not end");
      const char e = FText[FPos++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          uint32_t cp = Hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && FText.compare(FPos, 2, "\\u") == 0) {
            FPos += 2;
            const uint32_t low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) throw TBadInput("a broken surrogate pair");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          throw TBadInput("an unknown escape in a JSON string");
      }
    }
  }
  TCell Value() {
    const char c = Peek();
    if (c == '"') return TCell{TCell::ckText, String()};
    for (const char* word : {"true", "false", "null"}) {
      if (FText.compare(FPos, std::strlen(word), word) == 0) {
        FPos += std::strlen(word);
        if (word[0] == 'n') return TCell{};
        return TCell{TCell::ckBool, word};
      }
    }
    const size_t start = FPos;
    while (FPos < FText.size() && (std::isdigit(static_cast<unsigned char>(FText[FPos])) ||
                                   std::strchr("+-.eE", FText[FPos]) != nullptr))
      ++FPos;
    if (FPos == start) throw TBadInput("holds a value that is no text, number, logical or null");
    return TCell{TCell::ckNumber, FText.substr(start, FPos - start)};
  }

  const std::string& FText;
  size_t FPos = 0;
  size_t FCount = 0;
  bool FEmpty = false;
  bool FDone = false;
};

// ---------------------------------------------------------------------------------------------
// Values

std::string Quote(const std::string& text) {
  std::string shown = text.size() > 40 ? text.substr(0, 40) + "..." : text;
  return "\"" + shown + "\"";
}

std::string Trimmed(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && text[a] == ' ') ++a;
  while (b > a && text[b - 1] == ' ') --b;
  return text.substr(a, b - a);
}

int64_t ParseInteger(const std::string& raw) {
  const std::string text = Trimmed(raw);
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size() || !std::all_of(text.begin() + static_cast<ptrdiff_t>(i), text.end(),
                                       [](char c) { return c >= '0' && c <= '9'; }))
    throw TBadInput(Quote(raw) + " is not a whole number");
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) throw TBadInput(Quote(raw) + " does not fit the field");
  return static_cast<int64_t>(v);
}

double ParseDecimal(const std::string& raw) {
  const std::string text = Trimmed(raw);
  bool digits = false;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      digits = true;
    else if (!std::strchr("+-.eE", c))
      throw TBadInput(Quote(raw) + " is not a number");
  }
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (!digits || end != text.c_str() + text.size())
    throw TBadInput(Quote(raw) + " is not a number");
  if (errno == ERANGE || !std::isfinite(v)) throw TBadInput(Quote(raw) + " does not fit the field");
  return v;
}

TDateTime ParseDate(const std::string& raw, bool withTime) {
  const std::string text = Trimmed(raw);
  if (text.size() == 8 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const int y = std::atoi(text.substr(0, 4).c_str()), m = std::atoi(text.substr(4, 2).c_str()),
              d = std::atoi(text.substr(6, 2).c_str());
    if (auto date = TryEncodeDate(y, m, d)) return *date;
  } else if (auto value = ParseIsoDateTime(text)) {
    if (withTime || *value == std::floor(*value)) return *value;
    throw TBadInput(Quote(raw) + " is a date-time, the field holds a date");
  }
  throw TBadInput(Quote(raw) + (withTime ? " is not a date-time" : " is not a date"));
}

bool ParseLogical(const TCell& cell) {
  std::string text = Trimmed(cell.Text);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (text == "true" || text == "t" || text == "y" || text == "yes" || text == "1") return true;
  if (text == "false" || text == "f" || text == "n" || text == "no" || text == "0") return false;
  throw TBadInput(Quote(cell.Text) + " is not a logical (true or false)");
}

std::string DecodeBase64(const std::string& text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=')
      break;
    else
      throw TBadInput("is not base64");
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// Text the table's code page cannot hold would be stored with other characters in its place.
void CheckCodePage(TLedra& table, const std::string& text) {
  if (table.TranslateString(table.TranslateString(text, true), false) != text)
    throw TBadInput(Quote(text) + " has characters code page " +
                    std::to_string(table.GetCodePage()) + " cannot hold");
}

// What the input says for one field, converted and checked.
struct TValue {
  enum TKind : uint8_t { vkSkip, vkNull, vkText, vkInteger, vkFloat, vkDate, vkBool, vkBytes };
  TKind Kind = vkSkip;
  std::string Text;
  int64_t Integer = 0;
  double Float = 0;
  bool Bool = false;
};

// Converts cell for field and checks that the field can hold it; scratch is a record image the
// numbers are tried in. Throws TBadInput.
TValue Convert(TLedra& table, TField& field, const TCell& cell, std::vector<uint8_t>& scratch) {
  VOvoFile& file = *table.DbfFile();
  const VOvoFieldDef& def = file.FieldDefs().Items(field.FieldNo() - 1);
  const char letter = def.NativeFieldType();
  TValue v;
  if (cell.Kind == TCell::ckNull) {
    v.Kind = TValue::vkNull;
    return v;
  }
  const bool emptyText = cell.Kind == TCell::ckText && Trimmed(cell.Text).empty();
  switch (field.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      v.Kind = TValue::vkText;
      v.Text = cell.Text;
      CheckCodePage(table, cell.Text);
      const size_t stored = table.TranslateString(cell.Text, true).size();
      if (stored > static_cast<size_t>(def.Size()))
        throw TBadInput(Quote(cell.Text) + " takes " + std::to_string(stored) +
                        " characters, the field holds " + std::to_string(def.Size()));
      return v;
    }
    case ftMemo:
      v.Kind = TValue::vkText;
      v.Text = cell.Text;
      CheckCodePage(table, cell.Text);
      return v;
    case ftBlob:
    case ftDBaseOle:
    case ftGraphic:
      if (cell.Kind != TCell::ckText) throw TBadInput("a binary value must be a base64 text");
      v.Kind = TValue::vkBytes;
      v.Text = DecodeBase64(cell.Text);
      return v;
    case ftBytes:
    case ftAutoInc:
      return v;  // the null flags, and auto-increment values: the engine's to set
    default:
      break;
  }
  if (emptyText) {
    v.Kind = TValue::vkNull;
    return v;
  }
  switch (field.DataType()) {
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftLargeint: {
      if (cell.Kind == TCell::ckBool) throw TBadInput(Quote(cell.Text) + " is not a number");
      v.Kind = TValue::vkInteger;
      v.Integer = ParseInteger(cell.Text);
      if (letter == 'I' || letter == '+') {
        if (v.Integer < INT32_MIN || v.Integer > INT32_MAX)
          throw TBadInput(Quote(cell.Text) + " does not fit the field");
      } else {
        try {
          file.SetFieldData(field.FieldNo() - 1, ftLargeint, &v.Integer, scratch.data(), true);
        } catch (const EDbfError& e) {
          throw TBadInput(e.what());
        }
      }
      return v;
    }
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
      if (cell.Kind == TCell::ckBool) throw TBadInput(Quote(cell.Text) + " is not a number");
      v.Kind = TValue::vkFloat;
      v.Float = ParseDecimal(cell.Text);
      if (letter == 'N' || letter == 'F') {
        try {
          file.SetFieldData(field.FieldNo() - 1, ftFloat, &v.Float, scratch.data(), true);
        } catch (const EDbfError& e) {
          throw TBadInput(e.what());
        }
      }
      return v;
    }
    case ftDate:
    case ftDateTime:
      v.Kind = TValue::vkDate;
      v.Float = ParseDate(cell.Text, field.DataType() == ftDateTime);
      return v;
    case ftBoolean:
      v.Kind = TValue::vkBool;
      v.Bool = ParseLogical(cell);
      return v;
    default:
      throw TBadInput("the field's type cannot be given in the input");
  }
}

void Assign(TField& field, const TValue& v) {
  switch (v.Kind) {
    case TValue::vkSkip:
      break;
    case TValue::vkNull:
      field.Clear();
      break;
    case TValue::vkText:
    case TValue::vkBytes:
      field.SetAsString(v.Text);
      break;
    case TValue::vkInteger:
      field.SetAsLargeInt(v.Integer);
      break;
    case TValue::vkFloat:
      field.SetAsFloat(v.Float);
      break;
    case TValue::vkDate:
      field.SetAsDateTime(v.Float);
      break;
    case TValue::vkBool:
      field.SetAsBoolean(v.Bool);
      break;
  }
}

// The fields of one input row, converted. deleted: the row's _deleted.
struct TPrepared {
  std::vector<std::pair<TField*, TValue>> Values;
  bool Deleted = false;
};

// `_recno` and `_deleted`: the columns dump adds, which name no field.
bool IsSpecialName(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper == "_RECNO" || upper == "_DELETED";
}

TPrepared Prepare(TLedra& table, const TRow& row, std::vector<uint8_t>& scratch) {
  TPrepared out;
  bool anyField = false;
  for (const auto& [name, cell] : row.Cells) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "_RECNO") continue;
    if (upper == "_DELETED") {
      out.Deleted = cell.Kind != TCell::ckNull && !Trimmed(cell.Text).empty() && ParseLogical(cell);
      continue;
    }
    TField* field = table.FindField(name);
    if (field == nullptr || field->FieldNo() <= 0)
      throw TBadInput("the table has no field " + Quote(name));
    anyField = true;
    try {
      out.Values.push_back({field, Convert(table, *field, cell, scratch)});
    } catch (const TBadInput& bad) {
      throw TBadInput("field " + field->FieldName() + ": " + bad.what());
    }
  }
  if (!anyField) throw TBadInput("names no field of the table");
  return out;
}

// The input's format: the extension when it names one, else the content.
bool IsJsonInput(const std::string& inputPath, const std::string& text) {
  const size_t dot = inputPath.rfind('.');
  const size_t slash = inputPath.rfind('/');
  std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                        ? std::string()
                        : inputPath.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".json") return true;
  if (ext == ".csv") return false;
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  return at < text.size() && (text[at] == '[' || text[at] == '{');
}

std::unique_ptr<TRowReader> MakeReader(bool json, const std::string& text) {
  if (json) return std::make_unique<TJsonReader>(text);
  return std::make_unique<TCsvReader>(text);
}

// A header that names a field the table does not have, or none that it has, is refused before
// any row is read (and also when there are no rows).
void CheckHeader(TLedra& table, const TRowReader& reader) {
  const auto* csv = dynamic_cast<const TCsvReader*>(&reader);
  if (csv == nullptr) return;
  bool any = false;
  for (const std::string& name : csv->Names()) {
    if (IsSpecialName(name)) continue;
    const TField* field = table.FindField(name);
    if (field == nullptr || field->FieldNo() <= 0)
      throw TBadInput("the header names " + Quote(name) + ", which is no field of the table");
    any = true;
  }
  if (!any) throw TBadInput("the header names no field of the table");
}

// A progress bar on standard error when it is a terminal.
class TProgress {
 public:
  explicit TProgress(size_t total) : FTotal(total), FShow(total >= 10000 && isatty(2)) {}
  void Step(size_t done) {
    if (!FShow) return;
    const size_t percent = done * 100 / FTotal;
    if (percent == FShown && done != FTotal) return;
    FShown = percent;
    const size_t filled = percent * 40 / 100;
    std::fprintf(stderr, "\r[%s%s] %3zu%% %zu/%zu", std::string(filled, '#').c_str(),
                 std::string(40 - filled, ' ').c_str(), percent, done, FTotal);
    if (done == FTotal) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  size_t FTotal;
  bool FShow;
  size_t FShown = 101;
};

std::string Records(size_t n) {
  return std::to_string(n) + (n == 1 ? " record" : " records");
}

std::string WithoutFullStop(std::string message) {
  if (!message.empty() && message.back() == '.') message.pop_back();
  return message;
}

// Reads the whole input (standard input for "-"). False, with the problem on standard error
// naming the input, when it cannot be read.
bool ReadInput(const std::string& inputPath, const std::string& shownName, std::string& text) {
  if (inputPath == "-") {
    std::ostringstream buffer;
    buffer << std::cin.rdbuf();
    if (std::cin.bad()) {
      std::fprintf(stderr, "ledra: %s: cannot be read\n", shownName.c_str());
      return false;
    }
    text = buffer.str();
    return true;
  }
  if (DirectoryExists(inputPath)) {
    std::fprintf(stderr, "ledra: %s: is a directory, not an input file\n", inputPath.c_str());
    return false;
  }
  std::ifstream in(inputPath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ledra: %s: %s\n", inputPath.c_str(), std::strerror(errno));
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    std::fprintf(stderr, "ledra: %s: cannot be read\n", inputPath.c_str());
    return false;
  }
  text = buffer.str();
  return true;
}

// Opens the table, retrying while another program's share mode keeps it out, until waitMs have
// passed. False when the time is up; other failures raise.
bool OpenWaiting(TLedra& table, int64_t waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  int pause = 5;
  for (;;) {
    try {
      table.Open();
      return true;
    } catch (const EShareViolation&) {
      if (table.Active()) table.Close();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    SleepMilliseconds(static_cast<int>(std::min<int64_t>(pause, left)));
    pause = std::min(pause * 2, 100);
  }
}

// Parses --wait: whole or decimal seconds, not negative.
bool ParseWait(const std::string& text, int64_t& ms) {
  if (text.empty() || text.size() > 12) return false;
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(seconds) || seconds < 0 ||
      text.find_first_not_of("0123456789.") != std::string::npos)
    return false;
  ms = static_cast<int64_t>(std::llround(seconds * 1000.0));
  return true;
}

// Reports a bad input of the all-or-nothing mode: nothing was appended. at: the row (0 for the
// header).
int ReportBadInput(const std::string& inputName, size_t at, const std::string& message) {
  const std::string where = at == 0 ? "" : "row " + std::to_string(at) + ": ";
  std::fprintf(stderr, "ledra: %s: %s%s. Nothing was appended.\n", inputName.c_str(),
               where.c_str(), WithoutFullStop(message).c_str());
  return 1;
}

// All or nothing, with the table to itself.
int AppendExclusive(TLedra& table, const std::string& tablePath, const std::string& inputName,
                    bool json, const std::string& text) {
  // 1. Every value checked; nothing appended yet.
  std::vector<uint8_t> scratch(static_cast<size_t>(table.DbfFile()->RecordSize()));
  table.DbfFile()->InitRecord(scratch.data());
  size_t rows = 0, at = 0;  // at: the row being read (0 while reading the header)
  try {
    auto reader = MakeReader(json, text);
    CheckHeader(table, *reader);
    TRow row;
    for (at = 1; reader->Next(row); at = rows + 1) {
      ++rows;
      Prepare(table, row, scratch);
    }
  } catch (const TBadInput& bad) {
    return ReportBadInput(inputName, at, bad.what());
  }

  // 2. The records, in input order; what the files were is kept to put them back.
  VOvoFile& file = *table.DbfFile();
  TMemoFile* memo = file.MemoFile();
  const TPagedFileImage tableImage = file.SaveImage();
  const TPagedFileImage memoImage = memo != nullptr ? memo->SaveImage() : TPagedFileImage{};
  const int32_t countBefore = file.RecordCount();
  auto reader = MakeReader(json, text);
  TProgress progress(rows);
  TRow row;
  size_t done = 0;
  try {
    while (reader->Next(row)) {
      const TPrepared prepared = Prepare(table, row, scratch);
      table.Append();
      for (const auto& [field, value] : prepared.Values) Assign(*field, value);
      table.Post();
      if (prepared.Deleted) table.Delete();
      progress.Step(++done);
    }
  } catch (const std::exception& e) {
    if (table.State() == dsInsert) table.Cancel();
    // The keys of the records appended leave the index files, last record first (the index
    // files change in place, so cutting them back would not undo a change); then, nobody else
    // having the files open, cutting the table and memo file back undoes every append.
    bool keysRemoved = true;
    std::vector<uint8_t> record(static_cast<size_t>(file.RecordSize()));
    for (int32_t n = file.RecordCount(); n > countBefore; --n) {
      if (file.ReadRecord(n, record.data()) != file.RecordSize()) {
        keysRemoved = false;
        continue;
      }
      for (const auto& index : file.IndexFiles()) {
        index->Delete(n, record.data());
        if (index->IndexWriteError()) keysRemoved = false;
        index->ResetIndexError();
      }
    }
    file.ResetError();
    file.RestoreImage(tableImage);
    bool restored = keysRemoved && !file.WriteError();
    if (memo != nullptr) {
      memo->ResetError();
      memo->RestoreImage(memoImage);
      restored = restored && !memo->WriteError();
    }
    table.Close();
    const std::string message = WithoutFullStop(e.what());
    if (restored)
      std::fprintf(stderr, "\nledra: %s: row %zu: %s. Nothing was appended.\n", inputName.c_str(),
                   done + 1, message.c_str());
    else
      std::fprintf(stderr,
                   "\nledra: %s: row %zu: %s; %s could not be put back (%s appended before "
                   "it)\n",
                   inputName.c_str(), done + 1, message.c_str(), tablePath.c_str(),
                   Records(done).c_str());
    return 1;
  }
  table.Close();
  std::printf("%s appended to %s\n", Records(done).c_str(), tablePath.c_str());
  return 0;
}

// Alongside other writers: each row checked and committed as it comes.
int AppendShared(TLedra& table, const std::string& tablePath, const std::string& inputName,
                 bool json, const std::string& text) {
  std::vector<uint8_t> scratch(static_cast<size_t>(table.DbfFile()->RecordSize()));
  table.DbfFile()->InitRecord(scratch.data());
  size_t done = 0;
  size_t at = 0;  // the row being read (0 while reading the header)
  try {
    auto reader = MakeReader(json, text);
    CheckHeader(table, *reader);
    TRow row;
    for (at = 1; reader->Next(row); at = done + 1) {
      const TPrepared prepared = Prepare(table, row, scratch);
      table.Append();
      for (const auto& [field, value] : prepared.Values) Assign(*field, value);
      table.Post();
      if (prepared.Deleted) table.Delete();
      ++done;
    }
  } catch (const std::exception& e) {
    if (table.State() == dsInsert || table.State() == dsEdit) table.Cancel();
    table.Close();
    const std::string where = at == 0 ? "" : "row " + std::to_string(at) + ": ";
    std::fprintf(stderr, "ledra: %s: %s%s. %s appended to %s before it.\n", inputName.c_str(),
                 where.c_str(), WithoutFullStop(e.what()).c_str(),
                 done == 1 ? "1 record was" : (std::to_string(done) + " records were").c_str(),
                 tablePath.c_str());
    return 1;
  }
  table.Close();
  std::printf("%s appended to %s\n", Records(done).c_str(), tablePath.c_str());
  return 0;
}

}  // namespace

int RunAppend(const TArgs& args) {
  const std::string tablePath = ExpandFileName(args.Positional[0]);
  const std::string& inputPath = args.Positional[1];
  const std::string inputName = inputPath == "-" ? "standard input" : inputPath;
  const bool shared = args.Has("--shared");
  int64_t waitMs = 30000;
  if (args.Has("--wait") && !ParseWait(args.Value("--wait"), waitMs))
    return UsageError("append", "--wait needs a number of seconds: " + args.Value("--wait"));

  std::string text;
  if (!ReadInput(inputPath, inputName, text)) return 1;
  const bool json = IsJsonInput(inputPath == "-" ? std::string() : inputPath, text);

  TLedra table;
  table.SetTableName(tablePath);
  // Exclusive by default: appends another program could interleave with ours could not be undone.
  table.SetExclusive(!shared);
  if (!OpenWaiting(table, waitMs)) {
    std::fprintf(stderr,
                 "ledra: %s: the table is in use by another program (waited %s s); nothing was "
                 "appended\n",
                 tablePath.c_str(), FormatShortest(static_cast<double>(waitMs) / 1000.0).c_str());
    return 1;
  }
  if (!table.CanModify())
    throw EDbfError(table.DbfFile() != nullptr && !table.DbfFile()->ChangeRefusal().empty()
                        ? table.DbfFile()->ChangeRefusal()
                        : "the table cannot be changed: " + tablePath);
  // Index files named on the command line are opened as the table's own are and kept current
  // with it (the production index opened with the table).
  for (const std::string& name : SplitIndexOption(args.Value("--index"))) {
    const std::string indexPath = ExpandFileName(name);
    CheckIndexFileName(indexPath);
    std::unique_ptr<TIndexFile> index = OpenTableIndexFile(*table.DbfFile(), indexPath);
    if (!index) throw EDbfError(indexPath + ": its language does not match the table's");
    table.DbfFile()->AddIndexFile(std::move(index));
  }
  return shared ? AppendShared(table, tablePath, inputName, json, text)
                : AppendExclusive(table, tablePath, inputName, json, text);
}

}  // namespace ledra::tool
