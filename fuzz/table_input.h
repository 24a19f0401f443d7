// The input of the table fuzz targets: one byte of options, then a table file's bytes, then,
// after the marker below, its memo file's bytes.
//
//   offset  size  meaning
//   0       1     options (bit 0: date-time fields hold date-times, not BDE time stamps;
//                 bit 1: show deleted records; bit 2: walk the table from its end)
//   1       T     the table (.dbf) image: everything up to the first memo marker
//   1+T     9     MEMO_MARKER, when the input has a memo image
//   10+T    rest  the memo (.dbt/.fpt) image
//
// Without a marker the table has no memo image (a table with memo fields then gets an empty
// one). The marker is in fuzz/table.dict, so mutations learn to keep or make it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace ledra::fuzz {

inline constexpr std::string_view MEMO_MARKER = "\x1A<memo>\x1A";

inline constexpr uint8_t OPT_DATETIME = 0x01;
inline constexpr uint8_t OPT_SHOW_DELETED = 0x02;
inline constexpr uint8_t OPT_BACKWARDS = 0x04;

struct TTableInput {
  uint8_t Options = 0;
  // Fresh copies for each run: opening in a memory mode may correct the header in place.
  std::shared_ptr<std::vector<uint8_t>> Table;
  std::shared_ptr<std::vector<uint8_t>> Memo;  // null without a marker
};

inline TTableInput SplitTableInput(const uint8_t* data, size_t size) {
  TTableInput input;
  if (size == 0) {
    input.Table = std::make_shared<std::vector<uint8_t>>();
    return input;
  }
  input.Options = data[0];
  const uint8_t* begin = data + 1;
  const uint8_t* end = data + size;
  const uint8_t* mark = end;
  if (static_cast<size_t>(end - begin) >= MEMO_MARKER.size()) {
    for (const uint8_t* p = begin; p + MEMO_MARKER.size() <= end; ++p) {
      if (std::memcmp(p, MEMO_MARKER.data(), MEMO_MARKER.size()) == 0) {
        mark = p;
        break;
      }
    }
  }
  input.Table = std::make_shared<std::vector<uint8_t>>(begin, mark);
  if (mark != end)
    input.Memo = std::make_shared<std::vector<uint8_t>>(mark + MEMO_MARKER.size(), end);
  return input;
}

}  // namespace ledra::fuzz
