// Shared pieces of the `ledra` tool: buffered output, JSON and CSV text, number texts, opening a
// table for reading.
#include "tools/ledra_tool.h"

#include <charconv>
#include <filesystem>

#include "platform/host.h"

namespace ledra::tool {

void TOutput::Flush() {
  if (!FBuffer.empty() && !FFailed) {
    if (std::fwrite(FBuffer.data(), 1, FBuffer.size(), FStream) != FBuffer.size()) FFailed = true;
  }
  FBuffer.clear();
}

bool TOutput::Finish() {
  Flush();
  if (std::fflush(FStream) != 0 || std::ferror(FStream)) FFailed = true;
  return !FFailed;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence starting at text[i], 0 when none starts there.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  size_t n;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

}  // namespace

void AppendValidUtf8(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = Utf8SequenceLength(text, i);
    if (n == 0) {
      out.append(kReplacement);
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
}

void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c >= 0x80) {
      const size_t n = Utf8SequenceLength(text, i);
      if (n == 0) {
        out.append(kReplacement);
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

void AppendCsvField(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    AppendValidUtf8(out, text);
    return;
  }
  out.push_back('"');
  size_t start = 0;
  for (size_t quote = text.find('"'); quote != std::string_view::npos;
       quote = text.find('"', start)) {
    AppendValidUtf8(out, text.substr(start, quote - start));
    out.append("\"\"");
    start = quote + 1;
  }
  AppendValidUtf8(out, text.substr(start));
  out.push_back('"');
}

std::string FormatFixed(double value, int decimals) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return FormatShortest(value);
  return std::string(buf, end);
}

std::string FormatShortest(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string FormatScaled(int64_t scaled) {
  // Work on the magnitude as unsigned so the most negative amount has a magnitude too.
  const bool negative = scaled < 0;
  const uint64_t magnitude =
      negative ? ~static_cast<uint64_t>(scaled) + 1 : static_cast<uint64_t>(scaled);
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / 10000);
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += '.';
    text += digits;
  }
  return text;
}

void CheckIndexFileName(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) throw EDbfError(path + ": no such index file");
  if (!std::filesystem::is_regular_file(status)) throw EDbfError(path + ": not a regular file");
}

std::unique_ptr<TToolTable> OpenTable(const std::string& path, bool showDeleted,
                                      bool* headerIndexFlag) {
  auto table = std::make_unique<TToolTable>();
  // The engine resolves a relative name against the program's directory; on a command line the
  // user means the working directory.
  table->SetTableName(ExpandFileName(path));
  table->SetReadOnly(true);
  table->SetShowDeleted(showDeleted);
  bool missingIndex = false;
  // Asked only when the flag is set and the index file is missing; leaving the answer as it comes
  // keeps the table open (nothing is written: the table is open read-only).
  table->OnIndexMissing = [&missingIndex](bool&) { missingIndex = true; };
  table->Open();
  table->OnIndexMissing = nullptr;
  if (headerIndexFlag != nullptr) {
    *headerIndexFlag = missingIndex || table->DbfFile()->Header()[DBF_HDR_MDXFLAG] != 0;
  }
  return table;
}

}  // namespace ledra::tool
