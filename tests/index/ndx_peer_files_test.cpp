// NDX files written by other programs (tests/index/data, see its README.md): each is walked in
// key order, searched exactly and checked, against what the table's own records say. The expected
// order comes from the table bytes, read here with a small reader of its own, never from the index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/index/ledra_idxfile.h"
#include "engine/table/ledra_dbffile.h"
#include "tests/support/dbf_builder.h"

namespace ledra {
namespace {

using namespace ledra::test;

std::string DataDir() { return std::string(LEDRA_SOURCE_TREE) + "/tests/index/data/"; }

// A dBase III table read straight from its bytes: field name -> text of each record.
struct TRawTable {
  struct TField {
    std::string Name;
    char Type;
    int Offset, Size;
  };
  std::vector<TField> Fields;
  std::vector<std::string> Records;  // whole record images, deletion flag first

  explicit TRawTable(const TBytes& b) {
    const uint32_t count = LoadLE32(&b[4]);
    const uint16_t header = LoadLE16(&b[8]);
    const uint16_t size = LoadLE16(&b[10]);
    int offset = 1;
    for (size_t p = 32; p + 32 <= header && b[p] != 0x0D; p += 32) {
      TField f;
      f.Name = std::string(reinterpret_cast<const char*>(&b[p]),
                           strnlen(reinterpret_cast<const char*>(&b[p]), 11));
      f.Type = static_cast<char>(b[p + 11]);
      f.Offset = offset;
      f.Size = b[p + 16];
      offset += f.Size;
      Fields.push_back(f);
    }
    EXPECT_EQ(offset, size);
    for (uint32_t i = 0; i < count; ++i)
      Records.emplace_back(reinterpret_cast<const char*>(&b[header + size_t{i} * size]), size);
  }
  // Text of field name in record recNo (1-based).
  std::string Value(int32_t recNo, const std::string& name) const {
    for (const TField& f : Fields)
      if (f.Name == name) return Records.at(static_cast<size_t>(recNo - 1)).substr(f.Offset, f.Size);
    ADD_FAILURE() << "no field " << name;
    return {};
  }
};

// Days from 0001-01-01 (proleptic Gregorian) to y-m-d.
int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;  // days since 1970-01-01
}

// How a writer keys a field.
enum class TKeyRule {
  Text,           // the field's bytes, blank-padded to the key length
  Number,         // the field's value as a little-endian double
  DateFrom1900,   // days since 1900-01-01 as a double (LibreOffice's date keys)
};

std::string KeyOf(const TRawTable& t, int32_t recNo, const std::string& field, TKeyRule rule,
                  int keyLen) {
  const std::string v = t.Value(recNo, field);
  if (rule == TKeyRule::Text) {
    std::string k = v.substr(0, std::min<size_t>(v.size(), static_cast<size_t>(keyLen)));
    k.resize(static_cast<size_t>(keyLen), ' ');
    return k;
  }
  double d = 0;
  if (rule == TKeyRule::Number) {
    d = std::strtod(v.c_str(), nullptr);
  } else {
    const int y = std::stoi(v.substr(0, 4)), m = std::stoi(v.substr(4, 2)),
              dd = std::stoi(v.substr(6, 2));
    d = static_cast<double>(DaysFromCivil(y, m, dd) - DaysFromCivil(1900, 1, 1));
  }
  std::string k(8, '\0');
  std::memcpy(k.data(), &d, 8);
  return k;
}

// Numeric keys order by value, character keys by unsigned bytes.
bool NumberLess(const std::string& a, const std::string& b) {
  double x, y;
  std::memcpy(&x, a.data(), 8);
  std::memcpy(&y, b.data(), 8);
  return x < y;
}
bool BytesLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) {
                                        return static_cast<uint8_t>(x) < static_cast<uint8_t>(y);
                                      });
}

// Walks idx: every record of raw once, each entry's key the record's key (as the rule makes it
// from the table bytes), and the keys in the order the rule says.
void WalkAgainstTable(TIndexFile& idx, const TRawTable& raw, const std::string& field,
                      TKeyRule rule, std::vector<int32_t>& walked, std::vector<std::string>& keys) {
  const int32_t count = static_cast<int32_t>(raw.Records.size());
  const int keyLen = idx.GetKeyLen();
  idx.First();
  while (idx.Next()) {
    const int32_t rec = idx.GetPhysicalRecNo();
    ASSERT_GE(rec, 1);
    ASSERT_LE(rec, count);
    const std::string stored(reinterpret_cast<const char*>(idx.Leaf()->GetKeyData()),
                             static_cast<size_t>(keyLen));
    const std::string expected = KeyOf(raw, rec, field, rule, keyLen);
    ASSERT_EQ(stored, expected) << "record " << rec << " at entry " << walked.size();
    walked.push_back(rec);
    keys.push_back(expected);
  }
  ASSERT_EQ(static_cast<int32_t>(walked.size()), count);
  std::vector<int32_t> sortedRecs = walked;
  std::sort(sortedRecs.begin(), sortedRecs.end());
  for (int32_t i = 0; i < count; ++i) ASSERT_EQ(sortedRecs[static_cast<size_t>(i)], i + 1);

  // The table's keys sorted the way the key type says, against the walk's.
  std::vector<std::string> expectedKeys;
  for (int32_t r = 1; r <= count; ++r) expectedKeys.push_back(KeyOf(raw, r, field, rule, keyLen));
  std::stable_sort(expectedKeys.begin(), expectedKeys.end(), [&](const auto& a, const auto& b) {
    return rule == TKeyRule::Text ? BytesLess(a, b) : NumberLess(a, b);
  });
  EXPECT_EQ(keys, expectedKeys);
}

std::string Report(TIndexFile& idx) {
  std::string report;
  for (const TIndexProblem& p : idx.Verify())
    report += p.TagName + " page " + std::to_string(p.Page) + ": " + p.Message + "\n";
  return report;
}

struct TPeerCase {
  const char* Dir;
  const char* Table;
  const char* Index;
  const char* Field;
  TKeyRule Rule;
  char KeyType;   // what the reader must make of the header (byte 9 is empty in all of these)
  int MinDepth;   // levels the tree has at least
  bool KeysMatchOurExtraction;  // whether our key of a record equals the writer's
};

void PrintTo(const TPeerCase& c, std::ostream* os) { *os << c.Dir << "/" << c.Index; }

// Each file is read exclusively and shared (where every search re-reads the header and pages).
class NdxPeerFile : public ::testing::TestWithParam<std::tuple<TPeerCase, TPagedFileMode>> {};

TEST_P(NdxPeerFile, WalksInKeyOrderSearchesExactlyAndChecks) {
  const TPeerCase& c = std::get<0>(GetParam());
  const TPagedFileMode mode = std::get<1>(GetParam());
  const std::string src = DataDir() + c.Dir + "/";
  TTempDir dir;  // the committed files are never opened for writing
  WriteBytes(dir.File(c.Table), ReadBytes(src + c.Table));
  WriteBytes(dir.File(c.Index), ReadBytes(src + c.Index));
  const TRawTable raw(ReadBytes(src + c.Table));
  const int32_t count = static_cast<int32_t>(raw.Records.size());
  ASSERT_GT(count, 0);

  VOvoFile table;
  table.SetFileName(dir.File(c.Table));
  table.SetMode(mode);
  table.Open();
  TIndexFile idx(&table);
  idx.SetFileName(dir.File(c.Index));
  idx.SetMode(mode);
  idx.Open();

  ASSERT_EQ(idx.IndexHeader()[IDX_KEYTYPE], 0) << "fixture should leave byte 9 empty";
  EXPECT_EQ(idx.GetKeyType(), c.KeyType);
  EXPECT_EQ(idx.GetExpression(), c.Field);
  const int keyLen = idx.GetKeyLen();

  // Depth of the tree along its first path.
  int depth = 0;
  idx.First();
  for (TIndexPage* p = idx.Root(); p != nullptr; p = p->LowerPage()) ++depth;
  EXPECT_GE(depth, c.MinDepth);

  std::vector<int32_t> walked;
  std::vector<std::string> keys;
  WalkAgainstTable(idx, raw, c.Field, c.Rule, walked, keys);
  if (HasFatalFailure()) return;

  // Backwards: the same records reversed.
  std::vector<int32_t> back;
  idx.Last();
  while (idx.Prev()) back.push_back(idx.GetPhysicalRecNo());
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, walked);

  // Exact searches for a spread of records' keys land on the first entry with that key; a key
  // between two stored ones is not found.
  for (int32_t r = 1; r <= count; r += std::max(1, count / 23)) {
    const std::string key = KeyOf(raw, r, c.Field, c.Rule, keyLen);
    ASSERT_TRUE(idx.SearchKey(reinterpret_cast<const uint8_t*>(key.data()), stEqual)) << "record " << r;
    const size_t first = static_cast<size_t>(
        std::find(keys.begin(), keys.end(), key) - keys.begin());
    EXPECT_EQ(idx.GetPhysicalRecNo(), walked[first]) << "record " << r;
  }
  std::string missing = keys[keys.size() / 2];
  if (c.Rule == TKeyRule::Text) {
    missing[static_cast<size_t>(keyLen - 1)] = '\x01';
  } else {
    double v;
    std::memcpy(&v, missing.data(), 8);
    v += 1e-7;
    std::memcpy(missing.data(), &v, 8);
  }
  ASSERT_EQ(std::find(keys.begin(), keys.end(), missing), keys.end());
  EXPECT_FALSE(idx.SearchKey(reinterpret_cast<const uint8_t*>(missing.data()), stEqual));

  // The checker agrees where our key of a record is the writer's.
  if (c.KeysMatchOurExtraction) {
    EXPECT_EQ(Report(idx), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, NdxPeerFile,
    ::testing::Combine(::testing::Values(
        TPeerCase{"libreoffice", "towns.dbf", "tname.ndx", "NAME", TKeyRule::Text, 'C', 3, true},
        TPeerCase{"libreoffice", "towns.dbf", "tnum.ndx", "NUM", TKeyRule::Number, 'N', 2, true},
        TPeerCase{"libreoffice", "towns.dbf", "tdate.ndx", "BORN", TKeyRule::DateFrom1900, 'N', 2,
                  true},
        TPeerCase{"xbase64", "people.dbf", "pname.ndx", "NAME", TKeyRule::Text, 'C', 1, true},
        TPeerCase{"xbase64", "people.dbf", "pnum.ndx", "NUM", TKeyRule::Number, 'N', 1, true},
        TPeerCase{"xbase64", "people.dbf", "pdate.ndx", "BORN", TKeyRule::Text, 'C', 1, true}),
        ::testing::Values(pfExclusiveOpen, pfReadWriteOpen)),
    [](const auto& info) {
      const TPeerCase& c = std::get<0>(info.param);
      std::string n = std::string(c.Dir) + "_" + c.Index +
                      (std::get<1>(info.param) == pfExclusiveOpen ? "_exclusive" : "_shared");
      n.erase(std::remove(n.begin(), n.end(), '.'), n.end());
      return n;
    });

// LibreOffice's multi-level trees (type byte empty) kept current by our inserts: the new keys go
// where the other program's keys say, pages split, and the files check sound afterwards.
TEST(NdxPeerFileMaintenance, InsertsKeepLibreOfficeTreesInOrder) {
  const std::string src = DataDir() + "libreoffice/";
  TTempDir dir;
  for (const char* f : {"towns.dbf", "tname.ndx", "tnum.ndx", "tdate.ndx"})
    WriteBytes(dir.File(f), ReadBytes(src + f));
  VOvoFile table;
  table.SetFileName(dir.File("towns.dbf"));
  table.SetMode(pfExclusiveOpen);
  table.Open();
  std::vector<TIndexFile*> files;
  for (const char* f : {"tname.ndx", "tnum.ndx", "tdate.ndx"}) {
    auto idx = std::make_unique<TIndexFile>(&table);
    idx->SetFileName(dir.File(f));
    idx->SetMode(pfExclusiveOpen);
    idx->Open();
    files.push_back(idx.get());
    table.AddIndexFile(std::move(idx));
  }
  const TRawTable before(ReadBytes(src + "towns.dbf"));
  const int nameAt = before.Fields[0].Offset, numAt = before.Fields[1].Offset,
            bornAt = before.Fields[2].Offset;
  const int nameLen = before.Fields[0].Size, numLen = before.Fields[1].Size;
  // Keys before, between and after the stored ones, duplicates of stored keys among them.
  for (int i = 0; i < 300; ++i) {
    std::string rec(static_cast<size_t>(table.RecordSize()), ' ');
    std::string name = i % 3 == 0 ? before.Value(1 + i, "NAME") : "x" + std::to_string(i * 7919 % 1000);
    if (i % 50 == 1) name = "A";  // before every stored name
    name.resize(static_cast<size_t>(nameLen), ' ');
    char num[32];
    std::snprintf(num, sizeof num, "%*.2f", numLen, (i * 37 % 200 - 100) * 61.25);
    rec.replace(static_cast<size_t>(nameAt), static_cast<size_t>(nameLen), name);
    rec.replace(static_cast<size_t>(numAt), static_cast<size_t>(numLen), num);
    // Dates before, among and after the stored ones (1890 to 2090).
    const std::string born = std::to_string(1880 + i * 7919 % 220) + (i % 2 ? "0203" : "1130");
    rec.replace(static_cast<size_t>(bornAt), 8, born);
    table.Insert(reinterpret_cast<uint8_t*>(rec.data()));
  }
  for (TIndexFile* f : files) f->Flush();
  table.WriteHeader();
  table.FlushHeader();
  table.Flush();

  const TRawTable after(ReadBytes(dir.File("towns.dbf")));
  ASSERT_EQ(after.Records.size(), before.Records.size() + 300);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]->FileName());
    std::vector<int32_t> walked;
    std::vector<std::string> keys;
    const char* fields[] = {"NAME", "NUM", "BORN"};
    const TKeyRule rules[] = {TKeyRule::Text, TKeyRule::Number, TKeyRule::DateFrom1900};
    WalkAgainstTable(*files[i], after, fields[i], rules[i], walked, keys);
    EXPECT_EQ(Report(*files[i]), "");
  }
  // The date file counts from 1900-01-01, as its entries and their records tell: a date's key
  // finds its record, one of the other program's and one of ours.
  EXPECT_EQ(files[2]->DateKeyBase(), DATEKEY_FROM_1900);
  struct {
    int y, m, d;
    int32_t rec;
  } const dates[] = {{1890, 5, 22, 164}, {2096, 11, 30, 600 + 4 + 1}};
  for (const auto& c : dates) {
    const double day = static_cast<double>(DaysFromCivil(c.y, c.m, c.d) - DaysFromCivil(1899, 12, 30));
    uint8_t key[8];
    std::memcpy(key, files[2]->PrepareKey(reinterpret_cast<const uint8_t*>(&day), etDateTime), 8);
    EXPECT_TRUE(files[2]->SearchKey(key, stEqual)) << c.y;
    EXPECT_EQ(files[2]->GetPhysicalRecNo(), c.rec) << c.y;
  }
}

// A file whose first entries fit none of the known date bases is keyed our way (Julian day
// numbers), not by a base made up from them; so are empty files and our own.
TEST(NdxPeerFileMaintenance, DateBaseIsTakenOnlyWhenTheEntriesTellIt) {
  const std::string src = DataDir() + "libreoffice/";
  TTempDir dir;
  for (const char* f : {"towns.dbf", "tdate.ndx"}) WriteBytes(dir.File(f), ReadBytes(src + f));
  VOvoFile table;
  table.SetFileName(dir.File("towns.dbf"));
  table.SetMode(pfExclusiveOpen);
  table.Open();
  uint32_t leaf = 0;
  {
    TIndexFile idx(&table);
    idx.SetFileName(dir.File("tdate.ndx"));
    idx.SetMode(pfExclusiveOpen);
    idx.Open();
    EXPECT_EQ(idx.DateKeyBase(), DATEKEY_FROM_1900);
    idx.First();
    ASSERT_TRUE(idx.Next());
    leaf = static_cast<uint32_t>(idx.Leaf()->PageNo());
  }
  // The first entry's key a day off: no known base fits it.
  TBytes b = ReadBytes(dir.File("tdate.ndx"));
  double key;
  std::memcpy(&key, &b[leaf * 512 + 4 + 8], 8);
  key += 1;
  std::memcpy(&b[leaf * 512 + 4 + 8], &key, 8);
  WriteBytes(dir.File("tdate.ndx"), b);
  TIndexFile idx(&table);
  idx.SetFileName(dir.File("tdate.ndx"));
  idx.SetMode(pfExclusiveOpen);
  idx.Open();
  EXPECT_EQ(idx.DateKeyBase(), DATEKEY_JULIAN);
}

// libxbase64 with a 10-byte key declares 20-byte entries but packs them 18 bytes apart: read as
// declared, the entries after the first hold parts of keys where record numbers belong. Opening,
// walking and checking it must not crash, read past the page or loop, and the checker (or the
// walk) must say what is wrong, naming the file.
TEST(NdxPeerFileDamage, MisdeclaredEntryLengthIsReportedNotTrusted) {
  const std::string src = DataDir() + "xbase64-name10/";
  TTempDir dir;
  for (const char* f : {"people.dbf", "pname.ndx"}) WriteBytes(dir.File(f), ReadBytes(src + f));
  const TBytes ndx = ReadBytes(src + "pname.ndx");
  ASSERT_EQ(LoadLE16(&ndx[IDX_KEYLEN]), 10);
  ASSERT_EQ(LoadLE16(&ndx[IDX_KEYRECLEN]), 20);
  ASSERT_EQ(LoadLE32(&ndx[512 + 4 + 18 + 4]), 5u) << "second entry's record number 18 bytes on";

  VOvoFile table;
  table.SetFileName(dir.File("people.dbf"));
  table.SetMode(pfExclusiveOpen);
  table.Open();
  TIndexFile idx(&table);
  idx.SetFileName(dir.File("pname.ndx"));
  idx.SetMode(pfReadOnly);
  std::string said;
  try {
    idx.Open();
    for (const TIndexProblem& p : idx.Verify()) said += p.TagName + ": " + p.Message + "\n";
    int steps = 0;
    idx.First();
    while (idx.Next() && ++steps < 1000) {
    }
    EXPECT_LT(steps, 1000);
  } catch (const EDbfError& e) {
    said += e.what();
  }
  EXPECT_NE(said.find("pname.ndx"), std::string::npos) << said;
}

}  // namespace
}  // namespace ledra
