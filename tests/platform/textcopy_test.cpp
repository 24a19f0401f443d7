// Short texts copied into a kept string: every length across the word sizes the copy switches
// at, into strings of every earlier length, with and without room.
#include "platform/textcopy.h"

#include <gtest/gtest.h>

#include <string>

namespace ledra {
namespace {

TEST(TextCopy, AssignTextGivesTheTextWhateverTheStringHeldBefore) {
  std::string source;
  for (int i = 0; i < 48; ++i) source += static_cast<char>('A' + i % 26);
  for (size_t before = 0; before <= 40; before += 3) {
    for (size_t n = 0; n <= 40; ++n) {
      for (bool room : {false, true}) {
        std::string out(before, '#');
        if (room) out.reserve(64);
        const std::string_view text(source.data() + 5, n);
        AssignText(out, text);
        ASSERT_EQ(out, text) << "before " << before << " length " << n << " room " << room;
        ASSERT_EQ(out.c_str()[n], '\0');
      }
    }
  }
}

}  // namespace
}  // namespace ledra
