// Text helpers private to the framework: case folding and comparison of UTF-8 text (through
// ICU, so Cyrillic names and values fold like Latin ones), trimming and strict number parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledra::text {

// Full Unicode case folding of UTF-8 text; invalid bytes pass through unchanged.
std::string FoldCase(std::string_view utf8);
// Equal without regard to case.
bool SameText(std::string_view a, std::string_view b);
std::string_view Trim(std::string_view s);
// The whole (trimmed) text as an optionally signed decimal integer; nullopt otherwise or on
// overflow.
std::optional<int64_t> ParseInt64(std::string_view s);
// The whole (trimmed) text as a decimal number ('.' as the point, exponent allowed); nullopt
// otherwise. Independent of the C locale.
std::optional<double> ParseDouble(std::string_view s);
// Shortest text that reads back as the same double ("1.5", "0.1", "1e+20"), locale independent.
std::string FormatDouble(double value, int significantDigits = 17);
// Splits a ';'-separated list, trimming blanks around each name; empty items are dropped.
std::vector<std::string> SplitNames(std::string_view names);

}  // namespace ledra::text
