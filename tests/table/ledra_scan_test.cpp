// The word-at-a-time text scans against plain byte loops.
#include "engine/table/ledra_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace ledra {
namespace {

struct TExpected {
  size_t trimmed, toNul, value;
  bool asciiToNul, asciiValue;
};

TExpected Reference(const std::string& s) {
  TExpected e{};
  e.trimmed = s.size();
  while (e.trimmed > 0 && s[e.trimmed - 1] == ' ') --e.trimmed;
  e.toNul = s.find('\0');
  if (e.toNul == std::string::npos) e.toNul = s.size();
  e.value = e.toNul < s.size() ? e.toNul : e.trimmed;
  e.asciiToNul = e.asciiValue = true;
  for (size_t i = 0; i < e.toNul; ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) e.asciiToNul = false;
  for (size_t i = 0; i < e.value; ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) e.asciiValue = false;
  return e;
}

void Check(const std::string& stored) {
  // The scans may read up to the end of the text but never past it: the text is copied into a
  // buffer of exactly its size so the sanitizer sees any overrun.
  std::vector<char> bytes(stored.begin(), stored.end());
  const char* p = bytes.data();
  const TExpected e = Reference(stored);
  SCOPED_TRACE(testing::PrintToString(stored));
  EXPECT_EQ(TrimmedLength(p, static_cast<int32_t>(stored.size())), static_cast<int32_t>(e.trimmed));
  EXPECT_EQ(LengthToNul(p, stored.size()), e.toNul);
  bool ascii = !e.asciiToNul;
  EXPECT_EQ(AsciiLengthToNul(p, stored.size(), ascii), e.toNul);
  EXPECT_EQ(ascii, e.asciiToNul);
  ascii = !e.asciiValue;
  EXPECT_EQ(StoredTextLength(p, stored.size(), ascii), e.value);
  EXPECT_EQ(ascii, e.asciiValue);
}

// Single deciding bytes at every position of every width are covered where character fields are
// read; here texts mix several of them: blanks, NULs, text and bytes with the top bit, in runs.
TEST(TextScans, AgreeWithByteLoopsOnMixedTexts) {
  std::mt19937 random(7);
  const char kinds[] = {' ', '\0', 'q', '\x8F'};
  for (int round = 0; round < 6000; ++round) {
    std::string s(random() % 49, ' ');
    char current = 'q';
    for (char& c : s) {
      if (random() % 3 == 0) current = kinds[random() % 4];
      c = current;
    }
    Check(s);
  }
}

}  // namespace
}  // namespace ledra
