/*
 * Text helpers for the framework, built on ICU case folding and std::from_chars. They compare text
 * without regard to case, trim blanks, parse numbers strictly, format doubles for round-tripping
 * and split ';'-separated name lists. Both parsers trim and drop one leading '+' before parsing,
 * because from_chars does not accept a plus sign.
 */
#include <unicode/unistr.h>

#include <charconv>
#include <limits>

#include "framework/text_internal.h"

namespace ledra::text {

std::string FoldCase(std::string_view utf8) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  u.foldCase();
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() == b.size()) {
    bool asciiEqual = true;
    for (size_t i = 0; i < a.size() && asciiEqual; ++i) {
      const auto ca = static_cast<unsigned char>(a[i]);
      const auto cb = static_cast<unsigned char>(b[i]);
      // Any byte of 0x80 or above in either string sends both strings through full folding,
      // because a multi-byte letter folds only as a whole code point.
      if (ca >= 0x80 || cb >= 0x80) return FoldCase(a) == FoldCase(b);
      const auto la = static_cast<unsigned char>(ca >= 'A' && ca <= 'Z' ? ca + 32 : ca);
      const auto lb = static_cast<unsigned char>(cb >= 'A' && cb <= 'Z' ? cb + 32 : cb);
      asciiEqual = la == lb;
    }
    if (asciiEqual) return true;
    // ASCII letters that differ cannot become equal by folding; other bytes were handled above.
    return false;
  }
  // Texts of different byte lengths can still fold equal. For example, the three-byte capital
  // sharp s folds to "ss".
  return FoldCase(a) == FoldCase(b);
}

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<int64_t> ParseInt64(std::string_view s) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Text left over after the number (as in "12ab") and values outside the int64 range (from_chars
  // reports result_out_of_range) both give nullopt.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<double> ParseDouble(std::string_view s) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  // from_chars would accept "inf" and "nan"; values typed into fields are plain numbers.
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return std::nullopt;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::string FormatDouble(double value, int significantDigits) {
  char buf[64];
  std::to_chars_result r;
  // With no precision, to_chars writes the shortest text that reads back exactly. That path serves
  // 17 or more digits, and a count below 1 is raised to 1. For example, 2.0/3 with 3 digits gives
  // "0.667".
  if (significantDigits >= 17)
    r = std::to_chars(buf, buf + sizeof buf, value);
  else
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general,
                      significantDigits < 1 ? 1 : significantDigits);
  return std::string(buf, r.ptr);
}

std::vector<std::string> SplitNames(std::string_view names) {
  std::vector<std::string> out;
  size_t start = 0;
  // The <= lets the loop handle the item after the last ';' as well. Example: "A; ;B;" gives
  // {"A","B"}, and "" gives an empty vector.
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    const std::string_view item = Trim(names.substr(start, end - start));
    if (!item.empty()) out.emplace_back(item);
    start = end + 1;
  }
  return out;
}

}  // namespace ledra::text
