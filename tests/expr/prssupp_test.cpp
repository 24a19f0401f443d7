/*
 * Tests for the support helpers: integer-to-text conversion with and without a fixed width, sorted
 * collections whose entries may share a key, and owning versus non-owning collections. The
 * conversions are checked in buffers pre-filled with '#' to catch writes past the reported count
 * or width. Sorted-list tests trace where equal keys land, how Search reports insertion points and
 * how AddList reverses runs of equal keys. Collection tests count live objects to show which
 * operations destroy entries, including when freeing one entry throws.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/expr/ledra_prssupp.h"

namespace ledra {
namespace {

// The '#' filling shows where writing stopped; the returned count covers the digits of the
// magnitude only, with no sign.
std::string IntText(int64_t Value, bool Wide) {
  char buf[32];
  std::memset(buf, '#', sizeof buf);
  const int32_t n = Wide ? GetStrFromInt64(Value, buf) : GetStrFromInt(static_cast<int32_t>(Value), buf);
  EXPECT_EQ(buf[n], '#') << "wrote past the count";
  return std::string(buf, static_cast<size_t>(n));
}

TEST(IntegerText, DigitsOfMagnitude) {
  EXPECT_EQ(IntText(-507, false), "507");
  EXPECT_EQ(IntText(0, false), "0");
  // INT32_MIN gives 2147483648, so the magnitude is formed without overflowing the 32-bit range.
  EXPECT_EQ(IntText(INT32_MIN, false), "2147483648");
  EXPECT_EQ(IntText(INT32_MAX, false), "2147483647");
  EXPECT_EQ(IntText(INT64_MIN, true), "9223372036854775808");
  EXPECT_EQ(IntText(1234567890123LL, true), "1234567890123");
}

struct TWidthCase {
  int64_t Value;
  int32_t Width;
  char Pad;
  const char* Expected;
};

TEST(IntegerText, WidthCuttingAndPadding) {
  const TWidthCase cases[] = {
      {123456, 4, ' ', "3456"},   // the highest digits are dropped
      {-5, 3, ' ', " -5"},
      {-123, 3, ' ', "-23"},      // no pad left: the top digit gives way to the sign
      {42, 5, ' ', "   42"},
      {-42, 5, ' ', "  -42"},
      {123, 2, ' ', "23"},
      {-123, 2, ' ', "-3"},
      {-5, 2, ' ', "-5"},
      {-5, 1, ' ', "-"},
      {42, 5, '0', "00042"},
      {-42, 5, '0', "-0042"},     // the sign takes the first pad position
      {-123, 3, '0', "123"},      // no pad left: the top digit replaces the sign
      {0, 3, ' ', "  0"},
      {7, 0, ' ', ""},
      {7, -3, ' ', ""},
      {INT64_MIN, 25, ' ', "     -9223372036854775808"},
      {INT64_MIN, 3, ' ', "-08"},
  };
  for (const TWidthCase& c : cases) {
    char buf[40];
    std::memset(buf, '#', sizeof buf);
    GetStrFromInt64_Width(c.Value, c.Width, buf, c.Pad);
    // A zero or negative width writes nothing at all.
    const size_t width = c.Width > 0 ? static_cast<size_t>(c.Width) : 0;
    EXPECT_EQ(std::string(buf, width), c.Expected) << c.Value << " width " << c.Width;
    EXPECT_EQ(buf[width], '#') << "wrote past the width";
    // The 32-bit variant must give the same text for every value that fits in 32 bits.
    if (c.Value >= INT32_MIN && c.Value <= INT32_MAX) {
      std::memset(buf, '#', sizeof buf);
      GetStrFromInt_Width(static_cast<int32_t>(c.Value), c.Width, buf, c.Pad);
      EXPECT_EQ(std::string(buf, width), c.Expected) << "32-bit " << c.Value;
    }
  }
}

// A sorted list of ints keyed by their value div 10, so that entries can share a key.
struct TTens : TSortedCollection<int, int> {
  int Compare(int A, int B) const override { return A < B ? -1 : A > B ? 1 : 0; }
  // Dividing by 10 gives 31, 32 and 33 the same key of 3, so Compare alone tells them apart.
  int KeyOf(const int& Item) const override { return Item / 10; }
};

std::string Listed(const TOCollection<int>& List) {
  std::string out;
  for (int32_t i = 0; i < List.Count(); ++i) out += std::to_string(List[i]) + " ";
  return out;
}

// Adding 31, 10, 32, 20, 33 gives "10 20 33 32 31": each new entry of key 3 goes before the
// earlier ones.
TEST(SortedCollection, EqualKeysLieInReverseOrderOfAdding) {
  TTens list;
  for (int v : {31, 10, 32, 20, 33}) list.Add(v);
  EXPECT_EQ(Listed(list), "10 20 33 32 31 ");
  int32_t index = -1;
  EXPECT_TRUE(list.Search(3, index));
  EXPECT_EQ(index, 2);  // the first of the equal entries
  // On a miss, index is where the key would be inserted: after all five entries, at 5.
  EXPECT_FALSE(list.Search(4, index));
  EXPECT_EQ(index, 5);  // the insertion point
  // IndexOf finds the exact item among entries sharing a key, and gives -1 when that item is
  // absent.
  EXPECT_EQ(list.IndexOf(32), 3);
  EXPECT_EQ(list.IndexOf(34), -1);

  list.AddReplace(35);  // drops the first entry of key 3 (33), not the others
  EXPECT_EQ(Listed(list), "10 20 35 32 31 ");

  TTens copy;
  copy.AddList(list, 0, list.Count() - 1);
  // Copying from index 0 upward reverses the run of key 3 again, turning 35 32 31 into 31 32 35.
  EXPECT_EQ(Listed(copy), "10 20 31 32 35 ");
}

struct TCounted {
  explicit TCounted(int* Live) : FLive(Live) { ++*FLive; }
  ~TCounted() { --*FLive; }
  int* FLive;
};

// The first FreeItem call destroys its entry and then throws; later calls only destroy.
struct TThrowingList : TOCollection<std::unique_ptr<TCounted>> {
  ~TThrowingList() override { FreeAll(); }
  int Calls = 0;

 protected:
  void FreeItem(std::unique_ptr<TCounted>& Item) override {
    if (++Calls == 1) {
      Item.reset();
      throw std::runtime_error("first entry refuses");
    }
    Item.reset();
  }
};

TEST(OwningCollection, FreeAllEmptiesTheListEvenWhenAnEntryThrows) {
  int live = 0;
  TThrowingList list;
  for (int i = 0; i < 3; ++i) list.Add(std::make_unique<TCounted>(&live));
  EXPECT_EQ(live, 3);
  // The exception still reaches the caller, yet the remaining entries are freed and the list is
  // emptied.
  EXPECT_THROW(list.FreeAll(), std::runtime_error);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(live, 0);
}

TEST(OwningCollection, AtFreeAndDoFreeReleaseOnlyTheirEntry) {
  int live = 0;
  TOCollection<std::unique_ptr<TCounted>> owning;
  for (int i = 0; i < 3; ++i) owning.Add(std::make_unique<TCounted>(&live));
  // AtFree destroys only the entry at index 1, leaving two live.
  owning.AtFree(1);
  EXPECT_EQ(live, 2);
  EXPECT_EQ(owning.Count(), 2);

  TCounted outside(&live);
  TNoOwnerCollection<TCounted*> borrowed;
  borrowed.Add(&outside);
  borrowed.DoFree(&outside);
  EXPECT_EQ(borrowed.Count(), 0);
  // After DoFree, live is 3: the two owned entries plus the outside object, which the no-owner
  // list only dropped from its list.
  EXPECT_EQ(live, 3);  // the no-owner list never destroys
}

}  // namespace
}  // namespace ledra
