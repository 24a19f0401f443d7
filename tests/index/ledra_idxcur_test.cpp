// The index-order cursor: walks both ways on trees of three levels (MDX and NDX), ranges (empty,
// reversed, on duplicates, on descending tags, restored after a tag switch, kept across changes),
// sequential record numbers against the walk, search keys from dataset values, and two shared
// openers seeing each other's changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "engine/index/ledra_idxcur.h"
#include "engine/index/ledra_idxfile.h"
#include "engine/table/ledra_dbffile.h"
#include "engine/table/ledra_lang.h"
#include "tests/support/dbf_builder.h"

namespace ledra {
namespace {

using namespace ledra::test;

// Table NAME C(5), NUM N(8) with the given rows (record n holds nums[n - 1]).
struct TTable {
  TTempDir Dir;
  std::unique_ptr<VOvoFile> Table;
  std::vector<int> Nums;

  explicit TTable(const std::vector<int>& nums, uint8_t langId = 0) : Nums(nums) {
    TTableBuilder b(0x03);
    b.LangId(langId).Field("NAME", 'C', 5).Field("NUM", 'N', 8);
    for (size_t i = 0; i < nums.size(); ++i)
      b.Row({"R" + std::to_string(i + 1), std::to_string(nums[i])});
    WriteBytes(Dir.File("t.dbf"), b.Build());
    Table = Open(pfExclusiveOpen);
  }
  std::unique_ptr<VOvoFile> Open(TPagedFileMode mode) {
    auto t = std::make_unique<VOvoFile>();
    t->SetFileName(Dir.File("t.dbf"));
    t->SetMode(mode);
    t->Open();
    return t;
  }
  static TIndexFile* Attach(VOvoFile& table, const std::string& path, TPagedFileMode mode) {
    auto idx = std::make_unique<TIndexFile>(&table);
    idx->SetFileName(path);
    idx->SetMode(mode);
    idx->SetAutoCreate(true);
    idx->Open();
    TIndexFile* raw = idx.get();
    table.AddIndexFile(std::move(idx));
    return raw;
  }
  // An index file with a tag NUM (and for MDX a descending tag DNUM), built in bulk.
  TIndexFile* Index(const std::string& name) {
    TIndexFile* idx = Attach(*Table, Dir.File(name), pfExclusiveOpen);
    idx->CreateIndex("NUM", "NUM", 0);
    if (idx->IsMdx()) {
      idx->CreateIndex("NUM", "DNUM", ixDescending);
      idx->CreateIndex("NAME", "NAME", 0);
    }
    idx->PackIndex("");
    idx->SetIndexName("NUM");
    return idx;
  }
  // Record numbers whose NUM lies in [lo, hi], in key order (equal keys in record order).
  std::vector<int32_t> Expected(int lo, int hi, bool descending = false) const {
    std::vector<int32_t> recs;
    for (size_t i = 0; i < Nums.size(); ++i)
      if (Nums[i] >= lo && Nums[i] <= hi) recs.push_back(static_cast<int32_t>(i + 1));
    std::stable_sort(recs.begin(), recs.end(), [&](int32_t a, int32_t b) {
      return descending ? Nums[a - 1] > Nums[b - 1] : Nums[a - 1] < Nums[b - 1];
    });
    return recs;
  }
};

std::vector<int32_t> Forward(TVirtualCursor& c) {
  std::vector<int32_t> recs;
  c.First();
  while (c.Next()) recs.push_back(c.PhysicalRecNo());
  return recs;
}
std::vector<int32_t> Backward(TVirtualCursor& c) {
  std::vector<int32_t> recs;
  c.Last();
  while (c.Prev()) recs.push_back(c.PhysicalRecNo());
  std::reverse(recs.begin(), recs.end());
  return recs;
}
int Depth(TIndexFile& idx) {
  int d = 0;
  for (TIndexPage* p = idx.Root(); p != nullptr; p = p->LowerPage()) ++d;
  return d;
}
std::vector<int> RandomNums(size_t n, int spread, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<int> nums;
  for (size_t i = 0; i < n; ++i) nums.push_back(static_cast<int>(rng() % spread));
  return nums;
}

class IndexCursorFormats : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Formats, IndexCursorFormats, ::testing::Values("t.mdx", "t.ndx"));

// 5000 keys with many duplicates make three levels in both formats.
TEST_P(IndexCursorFormats, WalksBothWaysAndGoesToRecords) {
  TTable t(RandomNums(5000, 1500, 11));
  TIndexFile* idx = t.Index(GetParam());
  TIndexCursor cur(idx);
  const auto all = t.Expected(INT32_MIN, INT32_MAX);
  ASSERT_GE(Depth(*idx), 3);
  // Past either end the walk fails and stays there; one step back returns to the end entry.
  EXPECT_EQ(Forward(cur), all);
  EXPECT_FALSE(cur.Next());
  EXPECT_EQ(cur.PhysicalRecNo(), -1);
  ASSERT_TRUE(cur.Prev());
  EXPECT_EQ(cur.PhysicalRecNo(), all.back());
  EXPECT_EQ(Backward(cur), all);
  EXPECT_FALSE(cur.Prev());
  EXPECT_EQ(cur.PhysicalRecNo(), -1);
  ASSERT_TRUE(cur.Next());
  EXPECT_EQ(cur.PhysicalRecNo(), all.front());
  // Going to a record (a bookmark) stands on it; the walk goes on from there in both directions,
  // across leaf boundaries.
  for (size_t pos : {size_t{0}, size_t{62}, size_t{63}, size_t{1234}, all.size() - 1}) {
    cur.SetPhysicalRecNo(all[pos]);
    ASSERT_EQ(cur.PhysicalRecNo(), all[pos]);
    if (pos + 1 < all.size()) {
      ASSERT_TRUE(cur.Next());
      EXPECT_EQ(cur.PhysicalRecNo(), all[pos + 1]);
      ASSERT_TRUE(cur.Prev());
    }
    if (pos > 0) {
      ASSERT_TRUE(cur.Prev());
      EXPECT_EQ(cur.PhysicalRecNo(), all[pos - 1]);
    }
  }
  if (idx->IsMdx()) {
    idx->SetIndexName("DNUM");
    EXPECT_EQ(Forward(cur), t.Expected(INT32_MIN, INT32_MAX, true));
  }
}

TEST(IndexCursor, EmptyTag) {
  TTable t({});
  TIndexFile* idx = t.Index("t.ndx");
  TIndexCursor cur(idx);
  cur.First();
  EXPECT_FALSE(cur.Next());
  cur.First();
  EXPECT_EQ(cur.SequentialRecNo(), 0);
  cur.Last();
  EXPECT_EQ(cur.SequentialRecNo(), RECEOF);
  EXPECT_FALSE(cur.Prev());
  EXPECT_EQ(cur.SequentialRecordCount(), 0);
}

// Keys in key format for the selected tag.
std::vector<uint8_t> Key(TIndexCursor& cur, TIndexKeyValue v) {
  std::vector<uint8_t> k(MaxKeyLen + 1);
  cur.VariantToBuffer(v, k.data());
  return k;
}
void Range(TIndexCursor& cur, TIndexKeyValue lo, TIndexKeyValue hi) {
  cur.IndexFile()->SetRange(Key(cur, lo).data(), Key(cur, hi).data());
}

TEST(IndexCursorRange, SmallTagBounds) {
  TTable t({5, 3, 9, 1, 7, 2, 10, 4, 8, 6});
  TIndexFile* idx = t.Index("t.mdx");
  TIndexCursor cur(idx);
  struct {
    int Lo, Hi;
    std::vector<int> Nums;
  } const cases[] = {{3, 7, {3, 4, 5, 6, 7}}, {7, 3, {}},        {11, 20, {}},
                     {-5, 0, {}},              {-5, 2, {1, 2}},   {10, 99, {10}},
                     {4, 4, {4}},              {0, 99, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Lo) + ".." + std::to_string(c.Hi));
    Range(cur, int64_t{c.Lo}, int64_t{c.Hi});
    std::vector<int> seen;
    for (int32_t r : Forward(cur)) seen.push_back(t.Nums[r - 1]);
    EXPECT_EQ(seen, c.Nums);
    std::vector<int> back;
    for (int32_t r : Backward(cur)) back.push_back(t.Nums[r - 1]);
    EXPECT_EQ(back, c.Nums);
  }
  // A descending tag takes the higher value as its low bound.
  idx->SetIndexName("DNUM");
  Range(cur, int64_t{7}, int64_t{3});
  std::vector<int> seen;
  for (int32_t r : Forward(cur)) seen.push_back(t.Nums[r - 1]);
  EXPECT_EQ(seen, (std::vector<int>{7, 6, 5, 4, 3}));
  Range(cur, int64_t{3}, int64_t{7});
  EXPECT_TRUE(Forward(cur).empty());
  idx->CancelRange();
  EXPECT_EQ(Forward(cur).size(), 10u);
}

// Ranges on three-level trees, bounds on runs of duplicates and on page edges, against the
// brute-force order, in both directions.
TEST_P(IndexCursorFormats, RangesOnDeepTrees) {
  TTable t(RandomNums(5000, 1500, 5));
  TIndexFile* idx = t.Index(GetParam());
  TIndexCursor cur(idx);
  std::mt19937 rng(9);
  std::vector<std::pair<int, int>> ranges = {{0, 0}, {1499, 1499}, {700, 700}, {-10, 3},
                                             {1490, 5000}, {800, 799}, {1600, 1700}};
  for (int i = 0; i < 12; ++i) {
    const int a = static_cast<int>(rng() % 1500), b = static_cast<int>(rng() % 1500);
    ranges.emplace_back(std::min(a, b), std::max(a, b));
  }
  for (auto [lo, hi] : ranges) {
    SCOPED_TRACE(std::to_string(lo) + ".." + std::to_string(hi));
    Range(cur, int64_t{lo}, int64_t{hi});
    const auto expected = t.Expected(lo, hi);
    EXPECT_EQ(Forward(cur), expected);
    EXPECT_EQ(Backward(cur), expected);
    // A record outside the range cannot be stood on.
    if (!expected.empty()) {
      cur.SetPhysicalRecNo(expected[expected.size() / 2]);
      EXPECT_EQ(cur.PhysicalRecNo(), expected[expected.size() / 2]);
    }
  }
}

TEST(IndexCursorRange, RestoredAfterATagSwitchAndKeptAcrossChanges) {
  TTable t(RandomNums(3000, 1000, 21));
  TIndexFile* idx = t.Index("t.mdx");
  TIndexCursor cur(idx);
  Range(cur, int64_t{200}, int64_t{300});
  const auto inRange = t.Expected(200, 300);
  ASSERT_EQ(Forward(cur), inRange);
  // Stand inside the range, switch tags: the other tag shows everything.
  cur.First();
  for (int i = 0; i < 5; ++i) cur.Next();
  const int32_t standing = cur.PhysicalRecNo();
  idx->SetIndexName("NAME");
  EXPECT_FALSE(idx->RangeActive());
  EXPECT_EQ(Forward(cur).size(), t.Nums.size());
  // An unknown name changes nothing.
  idx->SetIndexName("NOSUCH");
  EXPECT_EQ(idx->GetName(), "NAME");
  // Back on NUM the range applies at once, from where the tag stood.
  idx->SetIndexName("NUM");
  EXPECT_TRUE(idx->RangeActive());
  EXPECT_EQ(cur.PhysicalRecNo(), standing);
  std::vector<int32_t> rest;
  while (cur.Next()) rest.push_back(cur.PhysicalRecNo());
  EXPECT_EQ(rest, std::vector<int32_t>(inRange.begin() + 5, inRange.end()));
  EXPECT_EQ(Backward(cur), inRange);

  // Changes of the table keep the range: a new key inside shows, one outside does not, and an
  // edit moves a record out.
  auto add = [&](int num) {
    std::vector<uint8_t> rec(static_cast<size_t>(t.Table->RecordSize()));
    t.Table->InitRecord(rec.data());
    const std::string n = std::to_string(num);
    std::memcpy(rec.data() + 6 + 8 - n.size(), n.data(), n.size());
    t.Nums.push_back(num);
    return t.Table->Insert(rec.data());
  };
  add(250);
  add(999);
  {
    const int32_t rec = inRange.front();
    std::vector<uint8_t> buffer(static_cast<size_t>(t.Table->RecordSize()));
    ASSERT_TRUE(t.Table->LockRecord(rec, buffer.data()));
    // A key no other record has: an edited key goes after the equal keys already there.
    std::memcpy(buffer.data() + 6, "    5000", 8);
    t.Table->UnlockRecord(rec, buffer.data());
    t.Nums[rec - 1] = 5000;
  }
  EXPECT_EQ(Forward(cur), t.Expected(200, 300));
  EXPECT_EQ(Backward(cur), t.Expected(200, 300));
  // Cancelled, the range stays away, also after a later insert.
  idx->CancelRange();
  add(10);
  EXPECT_EQ(Forward(cur), t.Expected(INT32_MIN, INT32_MAX));
}

// Many inserts and key changes (splits, new levels) while a range is set: the range holds exactly
// the keys inside it afterwards.
TEST_P(IndexCursorFormats, RangeFollowsManyChanges) {
  // Distinct keys, so the expected order is the keys' alone.
  std::vector<int> nums;
  for (int i = 0; i < 2500; ++i) nums.push_back(i * 10);
  TTable t(nums);
  TIndexFile* idx = t.Index(GetParam());
  TIndexCursor cur(idx);
  Range(cur, int64_t{500}, int64_t{1500});
  std::mt19937 rng(4);
  std::set<int> used(nums.begin(), nums.end());
  for (int step = 0; step < 2000; ++step) {
    std::vector<uint8_t> rec(static_cast<size_t>(t.Table->RecordSize()));
    int num;
    do num = static_cast<int>(rng() % 30000); while (!used.insert(num).second);
    const std::string n = std::to_string(num);
    if (step % 3 != 2) {
      t.Table->InitRecord(rec.data());
      std::memcpy(rec.data() + 6 + 8 - n.size(), n.data(), n.size());
      t.Table->Insert(rec.data());
      t.Nums.push_back(num);
    } else {
      const int32_t r = static_cast<int32_t>(rng() % t.Nums.size()) + 1;
      ASSERT_TRUE(t.Table->LockRecord(r, rec.data()));
      std::memset(rec.data() + 6, ' ', 8);
      std::memcpy(rec.data() + 6 + 8 - n.size(), n.data(), n.size());
      t.Table->UnlockRecord(r, rec.data());
      used.erase(t.Nums[static_cast<size_t>(r - 1)]);
      t.Nums[static_cast<size_t>(r - 1)] = num;
    }
    // The position is kept by its sequential number: never outside the range.
    const int32_t at = cur.PhysicalRecNo();
    if (at > 0) {
      ASSERT_GE(t.Nums[static_cast<size_t>(at - 1)], 500) << step;
      ASSERT_LE(t.Nums[static_cast<size_t>(at - 1)], 1500) << step;
    }
  }
  EXPECT_GE(Depth(*idx), 3);
  EXPECT_EQ(Forward(cur), t.Expected(500, 1500));
  EXPECT_EQ(Backward(cur), t.Expected(500, 1500));
}

// Sequential numbers: exact on one level; on three levels increasing along the walk, above the
// true count at most by the estimate, and a number taken from an entry leads back to it.
TEST_P(IndexCursorFormats, SequentialRecordNumbers) {
  {
    TTable small({5, 3, 9, 1, 7, 2, 10, 4, 8, 6});
    TIndexCursor cur(small.Index(GetParam()));
    EXPECT_EQ(cur.SequentialRecordCount(), 10);
    cur.First();
    EXPECT_EQ(cur.SequentialRecNo(), 0);
    for (int32_t i = 1; cur.Next(); ++i) {
      EXPECT_EQ(cur.SequentialRecNo(), i);
      EXPECT_EQ(small.Nums[cur.PhysicalRecNo() - 1], i);
    }
    EXPECT_EQ(cur.SequentialRecNo(), RECEOF);
    cur.SetSequentialRecNo(4);
    EXPECT_EQ(small.Nums[cur.PhysicalRecNo() - 1], 4);
  }
  TTable t(RandomNums(5000, 1500, 17));
  TIndexFile* idx = t.Index(GetParam());
  TIndexCursor cur(idx);
  std::vector<std::pair<int32_t, int32_t>> seq;  // (sequential, physical)
  cur.First();
  while (cur.Next()) seq.emplace_back(cur.SequentialRecNo(), cur.PhysicalRecNo());
  ASSERT_EQ(seq.size(), t.Nums.size());
  for (size_t i = 1; i < seq.size(); ++i) ASSERT_LT(seq[i - 1].first, seq[i].first) << i;
  EXPECT_GE(seq.front().first, 1);
  EXPECT_GE(cur.SequentialRecordCount(), static_cast<int32_t>(seq.size()));
  EXPECT_GE(cur.SequentialRecordCount(), seq.back().first);
  for (size_t i = 0; i < seq.size(); i += 37) {
    cur.SetSequentialRecNo(seq[i].first);
    ASSERT_EQ(cur.PhysicalRecNo(), seq[i].second) << i;
  }
  // Numbers between the entries' land on a later entry; beyond the estimate on the last one.
  cur.SetSequentialRecNo(seq[100].first + 1);
  EXPECT_EQ(cur.PhysicalRecNo(), seq[101].second);
  cur.SetSequentialRecNo(RECEOF - 1);
  EXPECT_EQ(cur.PhysicalRecNo(), seq.back().second);
  cur.SetSequentialRecNo(0);
  EXPECT_EQ(cur.PhysicalRecNo(), -1);
  EXPECT_TRUE(cur.Next());
  EXPECT_EQ(cur.PhysicalRecNo(), seq.front().second);
  // Inside a range the numbers stay those of the whole tag.
  Range(cur, int64_t{700}, int64_t{710});
  cur.First();
  ASSERT_TRUE(cur.Next());
  const int32_t first = cur.PhysicalRecNo();
  const auto it = std::find_if(seq.begin(), seq.end(), [&](auto& s) { return s.second == first; });
  ASSERT_NE(it, seq.end());
  EXPECT_EQ(cur.SequentialRecNo(), it->first);
  cur.SetSequentialRecNo(1);  // before the range: its first entry
  EXPECT_EQ(cur.PhysicalRecNo(), first);
}

// A shared file re-reads its root before every positioning, without the pages below it: a
// number must still lead back to its entry, not to one a level's weight too far.
TEST_P(IndexCursorFormats, SequentialNumbersLeadBackToTheirEntriesOnASharedFile) {
  TTable t(RandomNums(5000, 1500, 23));
  t.Index(GetParam());
  t.Table.reset();
  auto table = t.Open(pfReadWriteOpen);
  TIndexFile* idx = TTable::Attach(*table, t.Dir.File(GetParam()), pfReadWriteOpen);
  idx->SetIndexName("NUM");
  ASSERT_GE(Depth(*idx), 3);
  TIndexCursor cur(idx);
  std::vector<std::pair<int32_t, int32_t>> seq;  // (sequential, physical)
  cur.First();
  while (cur.Next()) seq.emplace_back(cur.SequentialRecNo(), cur.PhysicalRecNo());
  ASSERT_EQ(seq.size(), t.Nums.size());
  for (size_t i = 0; i < seq.size(); i += 37) {
    cur.SetSequentialRecNo(seq[i].first);
    ASSERT_EQ(cur.PhysicalRecNo(), seq[i].second) << i;
    ASSERT_EQ(cur.SequentialRecNo(), seq[i].first) << i;
  }
}

// A search under a range answers alike on a shared file, whose root the search reads again,
// and on an exclusive one: within the range's bounds.
TEST_P(IndexCursorFormats, SearchesKeepTheRangeOnASharedFile) {
  TTable t(RandomNums(3000, 900, 41));
  TIndexFile* exclusiveIndex = t.Index(GetParam());
  struct TAnswer {
    bool Found;
    int32_t Rec;
  };
  auto answers = [&](TIndexFile* idx) {
    TIndexCursor cur(idx);
    Range(cur, int64_t{300}, int64_t{600});
    std::vector<TAnswer> out;
    for (int v : {100, 299, 300, 301, 450, 600, 601, 850}) {
      for (TSearchKeyType type : {stEqual, stGreaterEqual, stGreater}) {
        cur.First();
        const bool found = idx->SearchKey(Key(cur, int64_t{v}).data(), type);
        out.push_back({found, found ? idx->GetPhysicalRecNo() : 0});
      }
    }
    return out;
  };
  const std::vector<TAnswer> exclusive = answers(exclusiveIndex);
  t.Table.reset();
  auto table = t.Open(pfReadWriteOpen);
  TIndexFile* idx = TTable::Attach(*table, t.Dir.File(GetParam()), pfReadWriteOpen);
  idx->SetIndexName("NUM");
  ASSERT_GE(Depth(*idx), 2);
  const std::vector<TAnswer> shared = answers(idx);
  ASSERT_EQ(shared.size(), exclusive.size());
  for (size_t i = 0; i < shared.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shared[i].Found, exclusive[i].Found);
    EXPECT_EQ(shared[i].Rec, exclusive[i].Rec);
    if (shared[i].Found) {
      const int num = t.Nums[static_cast<size_t>(shared[i].Rec) - 1];
      EXPECT_GE(num, 300);
      EXPECT_LE(num, 600);
    }
  }
}

TEST(IndexCursorKeys, ValuesBecomeKeysOfTheTag) {
  // Code page 866: Cyrillic text is translated into the table's bytes; short text is padded.
  TTable t({1, 2, 3}, DBFLANGID_RUS_866);
  TIndexFile* idx = t.Index("t.mdx");
  TIndexCursor cur(idx);
  idx->SetIndexName("NAME");
  std::vector<uint8_t> k(MaxKeyLen + 1, 0xEE);
  EXPECT_EQ(cur.VariantToBuffer(std::string("Ab"), k.data()), etString);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(k.data()), 5), "Ab   ");
  cur.VariantToBuffer(std::string("Жук"), k.data());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(k.data()), 5), "\x86\xE3\xAA  ");
  cur.VariantToBuffer(std::string("ABCDEFG"), k.data());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(k.data()), 5), "ABCDE");
  // An exact search for a text shorter than the key finds its record.
  EXPECT_TRUE(idx->SearchKey(Key(cur, std::string("R2")).data(), stEqual));
  EXPECT_EQ(cur.PhysicalRecNo(), 2);
  EXPECT_FALSE(idx->SearchKey(Key(cur, std::string("R")).data(), stEqual));
}

TEST_P(IndexCursorFormats, NumericValuesFindTheirRecords) {
  TTable t({40, -7, 123456, 0, 5});
  TIndexFile* idx = t.Index(GetParam());
  TIndexCursor cur(idx);
  struct {
    TIndexKeyValue Value;
    int32_t Rec;
  } const cases[] = {{int64_t{123456}, 3}, {-7.0, 2}, {std::string("40"), 1}, {int64_t{0}, 4},
                     {5.0, 5}};
  for (const auto& c : cases) {
    std::vector<uint8_t> k(MaxKeyLen + 1);
    EXPECT_EQ(cur.VariantToBuffer(c.Value, k.data()), etInteger);
    ASSERT_TRUE(idx->SearchKey(k.data(), stEqual)) << c.Rec;
    EXPECT_EQ(cur.PhysicalRecNo(), c.Rec);
  }
  EXPECT_FALSE(idx->SearchKey(Key(cur, 6.5).data(), stEqual));
}

// Two openers of one shared table and MDX: the walk of one sees the other's inserts and key
// changes at its next step, inside its range too.
TEST(IndexCursorShared, AWalkSeesAnotherOpenersChanges) {
  TTable t({10, 20, 30, 40, 50});
  t.Index("t.mdx");
  t.Table.reset();
  auto ta = t.Open(pfReadWriteOpen);
  auto tb = t.Open(pfReadWriteOpen);
  TIndexFile* a = TTable::Attach(*ta, t.Dir.File("t.mdx"), pfReadWriteOpen);
  TTable::Attach(*tb, t.Dir.File("t.mdx"), pfReadWriteOpen);
  a->SetIndexName("NUM");
  TIndexCursor cur(a);
  auto image = [&](VOvoFile& table, int num) {
    std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
    table.InitRecord(rec.data());
    const std::string n = std::to_string(num);
    std::memcpy(rec.data() + 6 + 8 - n.size(), n.data(), n.size());
    return rec;
  };
  auto setNum = [&](VOvoFile& table, int32_t rec, int num) {
    std::vector<uint8_t> buffer(static_cast<size_t>(table.RecordSize()));
    ASSERT_TRUE(table.LockRecord(rec, buffer.data()));
    auto img = image(table, num);
    table.UnlockRecord(rec, img.data());
  };
  cur.First();
  ASSERT_TRUE(cur.Next());
  ASSERT_TRUE(cur.Next());
  ASSERT_EQ(cur.PhysicalRecNo(), 2);  // 20
  auto r25 = image(*tb, 25);
  const int32_t rec25 = tb->Insert(r25.data());
  ASSERT_TRUE(cur.Next());
  EXPECT_EQ(cur.PhysicalRecNo(), rec25);
  // The record it stands on gets another key: the walk goes on from its new place.
  setNum(*tb, rec25, 45);
  ASSERT_TRUE(cur.Next());
  EXPECT_EQ(cur.PhysicalRecNo(), 5);  // 50 follows 45
  ASSERT_TRUE(cur.Prev());
  EXPECT_EQ(cur.PhysicalRecNo(), rec25);
  // Many inserts by the other opener (splits, a new level) while this one walks backward.
  for (int i = 0; i < 400; ++i) {
    auto r = image(*tb, 1000 + i);
    tb->Insert(r.data());
  }
  ASSERT_TRUE(cur.Prev());
  EXPECT_EQ(cur.PhysicalRecNo(), 4);  // 40
  // A range on the first opener sees keys the second adds inside it.
  Range(cur, int64_t{20}, int64_t{40});
  auto r35 = image(*tb, 35);
  const int32_t rec35 = tb->Insert(r35.data());
  auto r60 = image(*tb, 60);
  tb->Insert(r60.data());
  EXPECT_EQ(Forward(cur), (std::vector<int32_t>{2, 3, rec35, 4}));
  EXPECT_EQ(Backward(cur), (std::vector<int32_t>{2, 3, rec35, 4}));
  a->CancelRange();
  EXPECT_EQ(Forward(cur).size(), 408u);
}

// Two openers of one shared table whose MDX has a distinct tag UNUM over NUM (keys 10, 20, ...):
// a reader walking in read batches (table and index opened in the reader's mode) and a writer
// inserting, deleting (the distinct tag drops the key) and changing keys, with a model of the
// tag to check every step against.
struct TBatchWalk {
  TTable T;
  std::unique_ptr<VOvoFile> Reader, Writer;
  TIndexFile* Index = nullptr;
  std::map<int, int32_t> Live;  // key -> record, of the live records
  std::map<int32_t, int> Keys;  // record -> its key (the last one for a deleted record)
  std::set<int> Used;           // keys ever given out (never reused)
  std::mt19937 Rng{5};

  explicit TBatchWalk(TPagedFileMode readerMode) : T(Tens(800)) {
    TIndexFile* x = TTable::Attach(*T.Table, T.Dir.File("t.mdx"), pfExclusiveOpen);
    x->CreateIndex("NUM", "UNUM", ixPrimary);
    x->PackIndex("");
    T.Table.reset();
    for (int i = 1; i <= 800; ++i) Live[i * 10] = i, Keys[i] = i * 10, Used.insert(i * 10);
    Reader = T.Open(readerMode);
    Writer = T.Open(pfReadWriteOpen);
    Index = TTable::Attach(*Reader, T.Dir.File("t.mdx"), readerMode);
    TTable::Attach(*Writer, T.Dir.File("t.mdx"), pfReadWriteOpen);
    Index->SetIndexName("UNUM");
  }
  static std::vector<int> Tens(int n) {
    std::vector<int> v;
    for (int i = 1; i <= n; ++i) v.push_back(i * 10);
    return v;
  }
  int FreshKey() {
    int k;
    do k = static_cast<int>(Rng() % 9000); while (!Used.insert(k).second);
    return k;
  }
  int32_t RandomRecord() {
    auto it = Live.begin();
    std::advance(it, static_cast<long>(Rng() % Live.size()));
    return it->second;
  }
  // Writes record rec with key num (deleted when del), through the record lock.
  void Put(int32_t rec, int num, bool del) {
    std::vector<uint8_t> buffer(static_cast<size_t>(Writer->RecordSize()));
    ASSERT_TRUE(Writer->LockRecord(rec, buffer.data()));
    const std::string n = std::to_string(num);
    std::memset(buffer.data() + 6, ' ', 8);
    std::memcpy(buffer.data() + 14 - n.size(), n.data(), n.size());
    buffer[0] = del ? '*' : ' ';
    Writer->UnlockRecord(rec, buffer.data());
  }
  int32_t Insert() {
    const int k = FreshKey();
    std::vector<uint8_t> image(static_cast<size_t>(Writer->RecordSize()));
    Writer->InitRecord(image.data());
    const std::string n = std::to_string(k);
    std::memcpy(image.data() + 14 - n.size(), n.data(), n.size());
    const int32_t rec = Writer->Insert(image.data());
    Live[k] = rec;
    Keys[rec] = k;
    return rec;
  }
  void Delete(int32_t rec) {
    Put(rec, Keys[rec], true);
    Live.erase(Keys[rec]);
  }
  void Move(int32_t rec) {
    const int k = FreshKey();
    Put(rec, k, false);
    Live.erase(Keys[rec]);
    Live[k] = rec;
    Keys[rec] = k;
  }
};

class IndexCursorBatch : public ::testing::TestWithParam<TPagedFileMode> {};
INSTANTIATE_TEST_SUITE_P(ReaderModes, IndexCursorBatch,
                         ::testing::Values(pfReadWriteOpen, pfReadOnly));

// Changes between batches: every step of every batch lands exactly where the tag as it stands
// says, so each batch sees what was changed before it: a key inserted just ahead, an entry
// deleted or moved away ahead, and the record the walk stands on deleted (the walk goes on with
// the entry after its place) or moved (the walk goes on from its new place).
TEST_P(IndexCursorBatch, EachBatchSeesTheChangesMadeBeforeIt) {
  TBatchWalk w(GetParam());
  TIndexCursor cur(w.Index);
  enum { OnBegin, OnEnd, OnKey, Gone } where = OnBegin;
  int at = 0;           // the key stood on (OnKey), or the place of the entry gone (Gone)
  int32_t atRec = -1;   // the record stood on (OnKey)
  cur.First();
  int steps = 0;
  for (int batch = 0; batch < 300; ++batch) {
    // The writer's changes, some of them to the entry just ahead or to the one stood on.
    for (int op = static_cast<int>(w.Rng() % 4); op > 0; --op) {
      const unsigned kind = w.Rng() % 6;
      int32_t target = w.RandomRecord();
      if (kind >= 4 && where == OnKey) {
        target = atRec;
      } else if (kind >= 2 && (where == OnKey || where == Gone)) {
        // The entry just ahead in the forward direction.
        auto ahead = where == OnKey ? w.Live.upper_bound(at) : w.Live.lower_bound(at);
        if (ahead != w.Live.end()) target = ahead->second;
      }
      if (kind == 0)
        w.Insert();
      else if (kind % 2 == 1)
        w.Delete(target);
      else
        w.Move(target);
      if (where == OnKey) {
        at = w.Keys[atRec];
        if (w.Live.count(at) == 0) where = Gone;
      }
    }
    const bool forward = w.Rng() % 4 != 0;
    const int size = 1 + static_cast<int>(w.Rng() % 40);
    TReadBatch scope(w.Index);
    for (int s = 0; s < size; ++s, ++steps) {
      std::map<int, int32_t>::const_iterator want = w.Live.end();
      if (forward) {
        if (where == OnBegin) want = w.Live.begin();
        else if (where == OnKey) want = w.Live.upper_bound(at);
        else if (where == Gone) want = w.Live.lower_bound(at);
      } else if (where != OnBegin && !w.Live.empty()) {
        auto it = where == OnEnd ? w.Live.end() : w.Live.lower_bound(at);
        if (it != w.Live.begin()) want = std::prev(it);
      }
      const bool moved = forward ? cur.Next() : cur.Prev();
      ASSERT_EQ(moved, want != w.Live.end()) << "step " << steps << " batch " << batch;
      if (!moved) {
        where = forward ? OnEnd : OnBegin;
        break;
      }
      ASSERT_EQ(cur.PhysicalRecNo(), want->second)
          << "step " << steps << " batch " << batch << " wanted key " << want->first;
      where = OnKey;
      at = want->first;
      atRec = want->second;
    }
  }
  EXPECT_GT(steps, 3000);
  // At the end the walk shows the tag exactly as the model holds it.
  std::vector<int32_t> want;
  for (const auto& [k, r] : w.Live) want.push_back(r);
  TReadBatch scope(w.Index);
  EXPECT_EQ(Forward(cur), want);
}

// Changes inside a batch, between its steps: the walk stays in key order, shows only entries
// that were in the tag during the batch, and passes over none that stayed in it all along.
// Nothing waits: the reader holds no lock between its steps.
TEST_P(IndexCursorBatch, ChangesInsideABatchKeepTheWalkInOrder) {
  TBatchWalk w(GetParam());
  TIndexCursor cur(w.Index);
  for (int round = 0; round < 6; ++round) {
    TReadBatch scope(w.Index);
    const std::map<int, int32_t> before = w.Live;
    std::set<int> touched;  // keys inserted or deleted during the batch
    std::set<int32_t> inTag;  // records in the tag at some time during the batch
    for (const auto& [k, r] : before) inTag.insert(r);
    std::vector<int> visited;
    cur.First();
    while (cur.Next()) {
      const int32_t rec = cur.PhysicalRecNo();
      ASSERT_EQ(inTag.count(rec), 1u) << "record " << rec << " was not in the tag";
      const int key = w.Keys[rec];
      visited.push_back(key);
      // The writer inserts and deletes while the batch is open, around the walk's place.
      const unsigned kind = w.Rng() % 6;
      if (kind == 0) {
        const int32_t added = w.Insert();
        inTag.insert(added);
        touched.insert(w.Keys[added]);
      } else if (kind == 1 && w.Live.size() > 1) {
        auto ahead = w.Live.upper_bound(key);
        int32_t victim = ahead != w.Live.end() && w.Rng() % 2 == 0 ? ahead->second
                                                                   : w.RandomRecord();
        if (victim != rec) {
          touched.insert(w.Keys[victim]);
          w.Delete(victim);
        }
      }
    }
    ASSERT_FALSE(visited.empty());
    for (size_t i = 1; i < visited.size(); ++i) ASSERT_LT(visited[i - 1], visited[i]) << i;
    // Every entry that stayed all along was shown.
    for (const auto& [k, r] : before) {
      if (touched.count(k) != 0) continue;
      EXPECT_TRUE(std::binary_search(visited.begin(), visited.end(), k)) << "key " << k;
    }
  }
  // Afterwards, in a batch of its own, the walk shows the tag exactly.
  std::vector<int32_t> want;
  for (const auto& [k, r] : w.Live) want.push_back(r);
  TReadBatch scope(w.Index);
  EXPECT_EQ(Forward(cur), want);
}

// Damaged pages: ranges, sequential positioning and walks either work or raise the engine's
// error naming the file; none reads out of bounds or loops (the sanitizers watch the first).
TEST(IndexCursorDamage, DamagedPagesNeverCrashOrLoop) {
  TTable t(RandomNums(1500, 400, 3));
  t.Index("t.ndx");
  t.Table.reset();
  const auto pristine = ReadBytes(t.Dir.File("t.ndx"));
  std::mt19937 rng(12);
  int raised = 0;
  for (int round = 0; round < 60; ++round) {
    auto bytes = pristine;
    // A few bytes of the pages (not the header) replaced.
    for (int k = 0; k < 1 + round % 4; ++k) {
      const size_t at = NDX_HEADER_SIZE + rng() % (bytes.size() - NDX_HEADER_SIZE);
      bytes[at] = static_cast<uint8_t>(rng());
    }
    WriteBytes(t.Dir.File("d.ndx"), bytes);
    auto table = t.Open(pfExclusiveOpen);
    try {
      TIndexFile* idx = TTable::Attach(*table, t.Dir.File("d.ndx"), pfReadOnly);
      TIndexCursor cur(idx);
      size_t steps = 0;
      cur.First();
      while (cur.Next() && steps < 10000) ++steps;
      ASSERT_LT(steps, 10000u);
      Range(cur, int64_t{100}, int64_t{200});
      steps = 0;
      cur.Last();
      while (cur.Prev() && steps < 10000) ++steps;
      ASSERT_LT(steps, 10000u);
      for (int32_t n : {1, 77, 700, 1499, RECEOF - 1}) {
        cur.SetSequentialRecNo(n);
        cur.SequentialRecNo();
      }
      cur.SequentialRecordCount();
      idx->CancelRange();
    } catch (const EDbfError& e) {
      ++raised;
      EXPECT_NE(std::string(e.what()).find("d.ndx"), std::string::npos) << e.what();
    }
  }
  EXPECT_GT(raised, 0);
}

}  // namespace
}  // namespace ledra
