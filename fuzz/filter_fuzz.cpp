// Fuzz target: compiles arbitrary expression texts against a small table and evaluates them on
// every record, under every combination of the parser's options.
//
// Input: the first byte picks the options (bit 0 case-insensitive, bit 1 partial match, bits 2-3
// the character-field mode, bit 4 the table: code page 866 or 1252); the rest is the expression.
// Expected failures are the parser's and the engine's errors (a bad text, a name that is no field,
// division by zero); anything else — a crash, a sanitizer report, another exception, a result
// that breaks the parser's contract — is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/ledra_parser.h"
#include "engine/table/ledra_dbffile.h"
#include "platform/codepage.h"
#include "platform/stream.h"

namespace {

using namespace ledra;

// Little-endian helpers for the fixture table's header.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct TFieldSpec {
  const char* Name;
  char Type;
  uint8_t Length;
  uint8_t Decimals;
};

const TFieldSpec kFields[] = {
    {"NAME", 'C', 20, 0},  {"TEL", 'C', 10, 0},  {"AGE", 'N', 4, 0},  {"PAY", 'N', 9, 0},
    {"BIG", 'N', 15, 0},   {"SAL", 'N', 10, 2},  {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0},
    {"NOTES", 'M', 10, 0}, {"UPPER", 'C', 5, 0},  {"HUGE", 'N', 20, 0},
};

// A dBase IV table: the first record has values, the second is blank, the third holds extremes.
// HUGE holds a number beyond the int64 range in the first record and the int64 minimum in the third.
std::vector<uint8_t> TableBytes(uint8_t LangId, int CodePage) {
  const size_t fieldCount = sizeof kFields / sizeof kFields[0];
  const size_t headerSize = 32 + 32 * fieldCount + 1;
  size_t recordSize = 1;
  for (const TFieldSpec& f : kFields) recordSize += f.Length;
  const std::vector<std::vector<std::string>> rows = {
      {*Utf8ToCodePage(CodePage, "Иванов Smith"), "+7 495", "-5", "123456", "9000000000", "1234.50",
       "20240115", "T", "", "abc", "99999999999999999999"},
      {"", "", "", "", "", "", "", "", "", "", ""},
      {"ZZZZZZZZZZZZZZZZZZZZ", "**********", "9999", "-99999999", "-99999999999999", "-999999.99",
       "99991231", "?", "1", "UPPER", "-9223372036854775808"},
  };
  std::vector<uint8_t> b(headerSize + recordSize * rows.size() + 1, ' ');
  std::fill(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(headerSize), 0);
  b[0] = 0x03;
  b[1] = 124, b[2] = 1, b[3] = 2;
  Put32(b, 4, static_cast<uint32_t>(rows.size()));
  Put16(b, 8, static_cast<uint16_t>(headerSize));
  Put16(b, 10, static_cast<uint16_t>(recordSize));
  b[29] = LangId;
  size_t at = 32;
  for (const TFieldSpec& f : kFields) {
    std::memcpy(&b[at], f.Name, std::strlen(f.Name));
    b[at + 11] = static_cast<uint8_t>(f.Type);
    b[at + 16] = f.Length;
    b[at + 17] = f.Decimals;
    at += 32;
  }
  b[at] = 0x0D;
  size_t rec = headerSize;
  for (const auto& row : rows) {
    size_t pos = rec + 1;
    for (size_t i = 0; i < fieldCount; ++i) {
      const std::string& v = row[i];
      std::memcpy(&b[pos], v.data(), std::min(v.size(), static_cast<size_t>(kFields[i].Length)));
      pos += kFields[i].Length;
    }
    rec += recordSize;
  }
  b.back() = 0x1A;
  return b;
}

struct TFixture {
  std::unique_ptr<VOvoFile> File;
  std::vector<std::vector<uint8_t>> Records;

  TFixture(uint8_t LangId, int CodePage) {
    auto data = std::make_shared<std::vector<uint8_t>>(TableBytes(LangId, CodePage));
    File = std::make_unique<VOvoFile>();
    File->SetStream(std::make_shared<TMemoryStream>(data));
    File->SetMode(pfMemoryOpen);
    File->Open();
    for (int32_t n = 1; n <= File->RecordCount(); ++n) {
      Records.emplace_back(static_cast<size_t>(File->RecordSize()));
      File->ReadRecord(n, Records.back().data());
    }
  }
};

TFixture& Table(bool Cyrillic) {
  static TFixture dos(38, 866);
  static TFixture windows(87, 1252);
  return Cyrillic ? dos : windows;
}

// Reads the result as its type says, touching every byte the contract promises.
void Consume(const VOvoParser& Parser, const char* Result) {
  if (Result == nullptr) {
    if (!Parser.CurrentExpression().empty()) std::abort();
    return;
  }
  volatile unsigned sink = 0;
  const int32_t len = Parser.ResultLen();
  switch (Parser.ResultType()) {
    case etString: {
      const size_t n = len >= 0 ? static_cast<size_t>(len) : std::strlen(Result);
      for (size_t i = 0; i < n; ++i) sink = sink + static_cast<unsigned char>(Result[i]);
      break;
    }
    case etBoolean:
    case etInteger:
    case etLargeInt:
    case etFloat:
    case etDateTime: {
      const int32_t n = Parser.ResultType() == etLargeInt ? 8 : len;
      if (n <= 0) std::abort();
      for (int32_t i = 0; i < n; ++i) sink = sink + static_cast<unsigned char>(Result[i]);
      break;
    }
    default:
      std::abort();  // a parsed expression always has a value type
  }
}

void Evaluate(VOvoParser& Parser, TFixture& Fixture) {
  for (const std::vector<uint8_t>& record : Fixture.Records) {
    try {
      Consume(Parser, Parser.ExtractFromBuffer(record.data()));
    } catch (const EParserException&) {
      // Division by zero, floating-point overflow: the parser stays usable.
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  const uint8_t options = Data[0];
  const std::string text(reinterpret_cast<const char*>(Data + 1), Size - 1);
  TFixture& fixture = Table((options & 0x10) != 0);
  VOvoParser parser(fixture.File.get());
  parser.SetCaseInsensitive((options & 1) != 0);
  parser.SetPartialMatch((options & 2) != 0);
  parser.SetStringFieldMode(static_cast<TStringFieldMode>(((options >> 2) & 3) % 3));
  try {
    parser.ParseExpression(text);
  } catch (const EParserException&) {
    return 0;
  } catch (const EDbfError&) {
    return 0;
  }
  if (parser.CurrentExpression() != text) std::abort();
  Evaluate(parser, fixture);
  // The other options rebuild the vocabulary and compile the same text again; a text that
  // compiled once compiles again (the options change only which string comparison = is), so an
  // error here escapes and is reported.
  parser.SetCaseInsensitive((options & 1) == 0);
  parser.SetPartialMatch((options & 2) == 0);
  if (parser.CurrentExpression() != text) std::abort();
  Evaluate(parser, fixture);
  parser.SetStringFieldMode(smAnsi);
  Evaluate(parser, fixture);
  return 0;
}
