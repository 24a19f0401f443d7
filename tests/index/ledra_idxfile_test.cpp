// Index files: the bytes of new MDX and NDX files, decimal and character keys, keeping tags
// current through the table's record changes (splits, new levels, unique and distinct tags,
// rollback), searching, rebuilding, the verifier, and malformed files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "engine/index/ledra_collate.h"
#include "engine/index/ledra_idxfile.h"
#include "engine/index/ledra_idxopen.h"
#include "engine/table/ledra_dbffile.h"
#include "engine/table/ledra_lang.h"
#include "engine/table/ledra_str.h"
#include "tests/support/dbf_builder.h"

namespace ledra {
namespace {

using namespace ledra::test;

// A table NAME C(10), NUM N(8) in a temporary directory, open exclusively, with index files
// attached to it.
struct TFixture {
  // Dir is declared before Table, so it outlives Table: members are destroyed in reverse order.
  TTempDir Dir;
  std::unique_ptr<VOvoFile> Table;

  // langId becomes the table header's language byte; the MDX tests read it back from the index
  // header.
  explicit TFixture(uint8_t langId = 0) {
    WriteBytes(Dir.File("t.dbf"),
               TTableBuilder(0x03).LangId(langId).Field("NAME", 'C', 10).Field("NUM", 'N', 8).Build());
    Reopen();
  }
  // Resetting first closes the old table, and with it every index file Attach gave it, before a
  // new one opens the same file exclusively. Pointers returned by Attach are not usable after
  // Reopen, which is why tests attach again.
  void Reopen() {
    Table.reset();
    Table = std::make_unique<VOvoFile>();
    Table->SetFileName(Dir.File("t.dbf"));
    Table->SetMode(pfExclusiveOpen);
    Table->Open();
  }
  // The record layout is the deletion flag in byte 0, NAME in bytes 1 to 10, and NUM
  // right-justified in bytes 11 to 18. Setting deleted puts '*' in byte 0.
  std::vector<uint8_t> Image(const std::string& name, int num, bool deleted = false) {
    std::vector<uint8_t> rec(static_cast<size_t>(Table->RecordSize()));
    Table->InitRecord(rec.data());
    Table->SetFieldData(0, ftString, name.c_str(), rec.data(), true);
    const std::string n = std::to_string(num);
    std::memset(rec.data() + 11, ' ', 8);
    std::memcpy(rec.data() + 19 - n.size(), n.data(), n.size());
    if (deleted) rec[0] = '*';
    return rec;
  }
  // Opens (or creates) an index file and hands it to the table, which keeps it current.
  TIndexFile* Attach(const std::string& name, TPagedFileMode mode = pfExclusiveOpen) {
    auto idx = std::make_unique<TIndexFile>(Table.get());
    idx->SetFileName(Dir.File(name));
    idx->SetMode(mode);
    // SetAutoCreate lets Open make a missing file; the layout test finds a new 2048-byte MDX right
    // after Attach.
    idx->SetAutoCreate(true);
    // The returned pointer stays valid until Reopen, because the table owns the index from here
    // on.
    idx->Open();
    TIndexFile* raw = idx.get();
    Table->AddIndexFile(std::move(idx));
    return raw;
  }
  int32_t Add(const std::string& name, int num) {
    auto rec = Image(name, num);
    // Insert returns the record number and updates every index file attached to the table.
    return Table->Insert(rec.data());
  }
};

// Record numbers of the selected tag, first to last.
std::vector<int32_t> Walk(TIndexFile& idx) {
  std::vector<int32_t> recs;
  // First and then Next until it returns false gives every entry in key order; an empty tag gives
  // an empty vector.
  idx.First();
  while (idx.Next()) recs.push_back(idx.GetPhysicalRecNo());
  return recs;
}
std::vector<int32_t> WalkBack(TIndexFile& idx) {
  std::vector<int32_t> recs;
  // This mirrors Walk, going from Last with Prev, so the result is in reverse key order.
  idx.Last();
  while (idx.Prev()) recs.push_back(idx.GetPhysicalRecNo());
  return recs;
}
std::string Problems(TIndexFile& idx) {
  std::string s;
  for (const TIndexProblem& p : idx.Verify())
    s += p.TagName + " page " + std::to_string(p.Page) + ": " + p.Message + "\n";
  return s;
}

// --- file layout ------------------------------------------------------------------------------

TEST(IndexFileLayout, NewMdxHeaderAndTagBlocks) {
  TFixture fx(0x57);
  TIndexFile* mdx = fx.Attach("t.mdx");
  ASSERT_TRUE(mdx->IsMdx());
  mdx->Flush();
  TBytes b = ReadBytes(fx.Dir.File("t.mdx"));
  // A new MDX with no tags is four 512-byte pages.
  ASSERT_EQ(b.size(), 2048u);
  EXPECT_EQ(b[MDX_VERSION], 2);
  // The index header copies the table's language byte, 0x57 here.
  EXPECT_EQ(b[MDX_LANGUAGE], 0x57);
  EXPECT_EQ(LoadLE32(&b[MDX_NUMPAGES]), 4u);
  EXPECT_EQ(b[MDX_TAGSIZE], 32);
  EXPECT_EQ(b[MDX_NUMTAGS], 48);
  EXPECT_EQ(LoadLE16(&b[MDX_BLOCKSIZE]), 2);
  EXPECT_EQ(LoadLE16(&b[MDX_BLOCKADDER]), 1024);
  EXPECT_EQ(b[MDX_PRODFLAG], 1);
  EXPECT_EQ(b[MDX_TAGFLAG], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[MDX_FILENAME])), "t");

  // Tag names are stored in upper case: "byname" is written as BYNAME.
  mdx->CreateIndex("NAME", "byname", 0);
  mdx->CreateIndex("NUM", "BYNUM", ixDescending);
  mdx->Flush();
  b = ReadBytes(fx.Dir.File("t.mdx"));
  EXPECT_EQ(LoadLE16(&b[MDX_TAGSUSED]), 2);
  // Each tag adds four pages: a header block at page 4 or 8 and a root block at page 6 or 10, each
  // of two 512-byte pages (BLOCKSIZE 2, BLOCKADDER 1024). So 4 + 2 × 4 = 12 pages.
  EXPECT_EQ(LoadLE32(&b[MDX_NUMPAGES]), 12u);
  EXPECT_EQ(b.size(), 12u * 512);
  struct {
    int tag;
    uint32_t header, root;
    const char* name;
    char type;
    int keyLen;
  } const tags[] = {{0, 4, 6, "BYNAME", 'C', 10}, {1, 8, 10, "BYNUM", 'N', 12}};
  for (const auto& t : tags) {
    // The tag table starts at 544 with one 32-byte entry per tag. The entry's first four bytes
    // hold the tag header page and its name starts at offset 4.
    const uint8_t* e = &b[544 + 32 * t.tag];
    EXPECT_EQ(LoadLE32(e), t.header);
    EXPECT_STREQ(reinterpret_cast<const char*>(e + 4), t.name);
    EXPECT_EQ(e[TAG_KEYFORMAT], KEYFORMAT_DATA);
    EXPECT_EQ(e[TAG_RESERVED], 2);
    EXPECT_EQ(e[TAG_KEYTYPE], t.type);
    const uint8_t* h = &b[t.header * 512];
    EXPECT_EQ(LoadLE32(h + IDX_ROOTPAGE), t.root);
    EXPECT_EQ(LoadLE16(h + IDX_KEYLEN), t.keyLen);
    EXPECT_EQ(LoadLE16(h + IDX_KEYRECLEN), 16);
    EXPECT_EQ(LoadLE16(h + IDX_NUMKEYS), 63);
    EXPECT_EQ(LoadLE16(h + IDX_SKEYTYPE), 0);
    EXPECT_EQ(h[IDX_KEYEXIST], 1);
  }
  // The key format byte separates the ascending character tag from the descending numeric one; the
  // header also keeps the key expression text.
  EXPECT_EQ(b[4 * 512 + IDX_KEYFORMAT], KEYFORMAT_STRING);
  EXPECT_EQ(b[8 * 512 + IDX_KEYFORMAT], KEYFORMAT_DESCENDING);
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[8 * 512 + IDX_KEYDESC]), "NUM");
}

TEST(IndexFileLayout, NewNdxHeaders) {
  TFixture fx;
  TIndexFile* c = fx.Attach("name.ndx");
  // The upper-case extension "NDX" still makes an NDX file.
  TIndexFile* n = fx.Attach("num.NDX");
  c->CreateIndex("NAME", "", 0);
  n->CreateIndex("NUM", "", 0);
  c->Flush();
  n->Flush();
  const TBytes bc = ReadBytes(fx.Dir.File("name.ndx"));
  const TBytes bn = ReadBytes(fx.Dir.File("num.NDX"));
  // An NDX with one tag and no keys is a header page plus root page 1, two 512-byte pages in all.
  ASSERT_EQ(bc.size(), 1024u);
  EXPECT_EQ(LoadLE32(&bc[IDX_ROOTPAGE]), 1u);
  EXPECT_EQ(LoadLE32(&bc[IDX_NUMPAGES]), 2u);
  EXPECT_EQ(bc[IDX_KEYTYPE], 'C');
  EXPECT_EQ(LoadLE16(&bn[IDX_KEYLEN]), 8);
  EXPECT_EQ(LoadLE16(&bn[IDX_SKEYTYPE]), 1);
  EXPECT_EQ(bn[IDX_DUMMY], 0x00);
  EXPECT_EQ(bn[IDX_DUMMY + 1], 0x58);
  EXPECT_EQ(LoadLE16(&bn[IDX_KEYRECLEN]), 16);
  // A numeric NDX key is 8 bytes in a 16-byte entry: 4 + 31 × 16 = 500 bytes fit a 512-byte page,
  // so 31 entries per page.
  EXPECT_EQ(LoadLE16(&bn[IDX_NUMKEYS]), 31);
}

TEST(IndexFileLayout, TagNamesLimitsAndDeletion) {
  TFixture fx;
  TIndexFile* mdx = fx.Attach("t.mdx");
  mdx->CreateIndex("NAME", "LongTagName1", 0);
  // The name is cut to ten characters and upper-cased, and IndexOf finds it whatever the case.
  EXPECT_EQ(mdx->IndexOf("longtagnam"), 0);
  EXPECT_EQ(mdx->GetIndexNames(), std::vector<std::string>{"LONGTAGNAM"});
  // Together with LongTagName1 this makes MAXINDEXES tags; the next one is refused with
  // STRING_TOO_MANY_INDEXES.
  for (int i = 1; i < MAXINDEXES; ++i) mdx->CreateIndex("NUM", "T" + std::to_string(i), 0);
  try {
    mdx->CreateIndex("NUM", "ONEMORE", 0);
    FAIL() << "48th tag accepted";
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), STRING_TOO_MANY_INDEXES);
  }
  // Deleting the middle one of three: the third moves up, its slot is zeroed.
  TFixture fy;
  TIndexFile* m = fy.Attach("t.mdx");
  m->CreateIndex("NAME", "A", 0);
  m->CreateIndex("NUM", "B", 0);
  m->CreateIndex("NAME", "C", ixDescending);
  // Deleting tag B moves C from slot 2 to slot 1, so the third 32-byte entry (544 + 64 up to 544 +
  // 96) must be all zeros.
  m->DeleteIndex("b");
  EXPECT_EQ(m->GetIndexNames(), (std::vector<std::string>{"A", "C"}));
  m->Flush();
  const TBytes b = ReadBytes(fy.Dir.File("t.mdx"));
  EXPECT_TRUE(std::all_of(&b[544 + 64], &b[544 + 96], [](uint8_t x) { return x == 0; }));
  fy.Add("x", 1);
  fy.Add("y", 2);
  m->SetIndexName("C");
  // C is descending on NAME, so "y" (record 2) comes before "x" (record 1). The moved tag is still
  // kept current by inserts.
  EXPECT_EQ(Walk(*m), (std::vector<int32_t>{2, 1}));
}

TEST(IndexFileLayout, RefusedDefinitionsWriteNothing) {
  TFixture fx;
  TIndexFile* mdx = fx.Attach("t.mdx");
  mdx->Flush();
  const TBytes before = ReadBytes(fx.Dir.File("t.mdx"));
  struct {
    const char* expr;
    std::string message;
  } const cases[] = {
      {"NUM > 3", STRING_INVALID_INDEX_TYPE},
      // A key speaks of its index where a filter says "Unknown function or field".
      {"NAMES", "Index based on unknown field \"NAMES\"."},
      {"UPPER(NOSUCH)", "Index based on unknown field \"NOSUCH\"."},
      {"NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME",
       "Index result for \"NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME\" too long, "
       ">100 characters (110)."},
  };
  for (const auto& c : cases) {
    try {
      mdx->CreateIndex(c.expr, "X", 0);
      ADD_FAILURE() << c.expr;
    } catch (const EDbfError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  mdx->Flush();
  // Every refused definition leaves the file byte for byte as it was before.
  EXPECT_EQ(ReadBytes(fx.Dir.File("t.mdx")), before);
}

// Keys are text or numbers: a date expression is refused with the type message, before anything
// of the tag reaches the file.
TEST(IndexFileLayout, DateExpressionIsRefusedBeforeAnythingIsWritten) {
  TTempDir dir;
  WriteBytes(dir.File("t.dbf"), TTableBuilder(0x03).Field("NAME", 'C', 10).Field("BORN", 'D', 8).Build());
  VOvoFile table;
  table.SetFileName(dir.File("t.dbf"));
  table.SetMode(pfExclusiveOpen);
  table.Open();
  TIndexFile mdx(&table);
  mdx.SetFileName(dir.File("t.mdx"));
  // pfExclusiveCreate makes a new file without SetAutoCreate.
  mdx.SetMode(pfExclusiveCreate);
  mdx.Open();
  mdx.CreateIndex("NAME", "N", 0);
  mdx.Flush();
  const TBytes before = ReadBytes(dir.File("t.mdx"));
  // Field names are matched without regard to case, so both spellings reach the type check and are
  // refused the same way.
  for (const char* expr : {"BORN", "born"}) {
    try {
      mdx.CreateIndex(expr, "B", 0);
      ADD_FAILURE() << expr;
    } catch (const EDbfError& e) {
      EXPECT_STREQ(e.what(), "Invalid index type: can only be string or float.");
    }
  }
  // The refused attempts leave no tag behind; only N remains.
  EXPECT_EQ(mdx.GetIndexNames(), std::vector<std::string>{"N"});
  mdx.Flush();
  EXPECT_EQ(ReadBytes(dir.File("t.mdx")), before);
}

TEST(IndexFileLayout, DBase7TagEntriesDoNotOverlap) {
  TTempDir dir;
  WriteBytes(dir.File("t.dbf"), TTableBuilder(0x04).Field("NAME", 'C', 10).Build());
  VOvoFile table;
  table.SetFileName(dir.File("t.dbf"));
  table.SetMode(pfExclusiveOpen);
  table.Open();
  {
    TIndexFile mdx(&table);
    mdx.SetFileName(dir.File("t.mdx"));
    mdx.SetMode(pfExclusiveCreate);
    mdx.Open();
    // A table built with 0x04 gives a level 7 MDX, version byte 3 with 43-byte tag entries
    // starting at 555.
    EXPECT_EQ(mdx.IndexVersion(), xBaseVII);
    const std::string longName = "A_TAG_NAME_OF_THIRTY_TWO_LETTERS";
    // The names are the first 30 letters plus one digit. A 35th entry would end at 555 + 43 × 35 =
    // 2060, past the 2048 bytes the checks below allow, and the extra tag is refused.
    for (int i = 0; i < 34; ++i) mdx.CreateIndex("NAME", longName.substr(0, 30) + std::to_string(i % 10), 0);
    EXPECT_THROW(mdx.CreateIndex("NAME", "ONEMORE", 0), EDbfError);
  }
  const TBytes b = ReadBytes(dir.File("t.mdx"));
  EXPECT_EQ(b[MDX_VERSION], 3);
  EXPECT_EQ(b[MDX_TAGSIZE], 43);
  for (int i = 0; i < 34; ++i) {
    const uint8_t* e = &b[555 + 43 * i];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 4)),
              "A_TAG_NAME_OF_THIRTY_TWO_LETTE" + std::to_string(i % 10));
    // In level 7 entries the fields after the name sit MDX7_SHIFT bytes further on.
    EXPECT_EQ(e[TAG_KEYTYPE + MDX7_SHIFT], 'C');
    EXPECT_LE(555 + 43 * (i + 1), 2048);
  }
  TIndexFile again(&table);
  again.SetFileName(dir.File("t.mdx"));
  again.SetMode(pfExclusiveOpen);
  again.Open();
  // Reopening reads all 34 entries back from the longer layout.
  EXPECT_EQ(again.GetIndexNames().size(), 34u);
}

TEST(IndexFileLayout, LanguageMismatchIsAnsweredByTheHandler) {
  TFixture fx(0x57);
  {
    TIndexFile* mdx = fx.Attach("t.mdx");
    mdx->CreateIndex("NAME", "N", 0);
    fx.Add("b", 1);
    mdx->Flush();
  }
  // Reopen closes the MDX attached above, so the language byte can be changed on disk before each
  // open below.
  fx.Reopen();
  FlipByte(fx.Dir.File("t.mdx"), MDX_LANGUAGE, 0x58);
  struct {
    bool handler;
    TLocaleSolution answer;
    bool usable;
    bool maintained;
  } const cases[] = {{false, lsNotOpen, false, false},
                     {true, lsNotOpen, false, false},
                     {true, lsNoEdit, true, false},
                     {true, lsBinary, true, true}};
  for (const auto& c : cases) {
    fx.Reopen();
    TLocaleError seen = leNone;
    auto idx = std::make_unique<TIndexFile>(fx.Table.get());
    idx->SetFileName(fx.Dir.File("t.mdx"));
    idx->SetMode(pfExclusiveOpen);
    if (c.handler)
      idx->SetOnLocaleError([&](TLocaleError& e, TLocaleSolution& s) {
        seen = e;
        s = c.answer;
      });
    idx->Open();
    if (c.handler) {
      EXPECT_EQ(seen, leTableIndexMismatch);
    }
    // ForceClose reports the refused open: it is true exactly when the index cannot be used.
    EXPECT_EQ(idx->ForceClose(), !c.usable);
    EXPECT_EQ(idx->GetIndexNames().size(), c.usable ? 1u : 0u);
    TIndexFile* raw = idx.get();
    fx.Table->AddIndexFile(std::move(idx));
    // The insert goes through the table; an index that is refused, or opened with lsNoEdit, misses
    // the new record.
    const int32_t rec = fx.Add("a", 2);
    if (!c.usable) continue;
    raw->SetIndexName("N");
    const auto walk = Walk(*raw);
    // The new record appears once in the walk only when the index is kept current.
    EXPECT_EQ(std::count(walk.begin(), walk.end(), rec), c.maintained ? 1 : 0);
  }
}

// A mismatch is "not available" when the index's order is one we hold no collation for; over a
// byte order, or with the index's driver at hand, it stays a mismatch.
TEST(IndexFileLayout, LanguageErrorTellsAnUnavailableCollation) {
  struct {
    uint8_t table, index;
    TLocaleError expected;
  } const cases[] = {{15, 0x65, leNotAvailable},        // DB437DE0 table, index in an unheld driver
                     {15, 0x58, leTableIndexMismatch},  // DBWINWE0: held
                     {0x57, 0x65, leTableIndexMismatch},  // the table orders bytes
                     {15, 15, leNone}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.table) << " " << int(c.index));
    TFixture fx(c.table);
    fx.Attach("t.mdx")->CreateIndex("NAME", "N", 0);
    fx.Reopen();
    FlipByte(fx.Dir.File("t.mdx"), MDX_LANGUAGE, c.index);
    TIndexFile idx(fx.Table.get());
    idx.SetFileName(fx.Dir.File("t.mdx"));
    idx.SetMode(pfExclusiveOpen);
    TLocaleError seen = leNone;
    idx.SetOnLocaleError([&](TLocaleError& e, TLocaleSolution&) { seen = e; });
    idx.Open();
    EXPECT_EQ(seen, c.expected);
    EXPECT_EQ(idx.LocaleError(), c.expected);
    // Every mismatch leaves the index closed; a matching language opens it.
    EXPECT_EQ(idx.ForceClose(), c.expected != leNone);
  }
}

// A production index the language check refuses is not silently left behind: the table opens and
// reads, but takes no change, unless the handler accepted an index not kept (lsNoEdit) or kept in
// byte order (lsBinary).
TEST(IndexFileLayout, TableRefusesChangesItsRefusedProductionIndexWouldMiss) {
  struct {
    bool handler;
    TLocaleSolution answer;
    bool changes, maintained;
  } const cases[] = {{false, lsNotOpen, false, false},
                     {true, lsNotOpen, false, false},
                     {true, lsNoEdit, true, false},
                     {true, lsBinary, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.handler << " " << int(c.answer));
    TFixture fx(15);
    fx.Attach("t.mdx")->CreateIndex("NAME", "N", 0);
    fx.Add("b", 1);
    fx.Table.reset();
    // With the header's MDX flag set, the table's own Open (with UseIndexFiles) opens t.mdx as its
    // production index, so the handler is set on the table and not on an index.
    FlipByte(fx.Dir.File("t.dbf"), DBF_HDR_MDXFLAG, 1);
    FlipByte(fx.Dir.File("t.mdx"), MDX_LANGUAGE, 0x58);
    const TBytes mdxBefore = ReadBytes(fx.Dir.File("t.mdx"));
    const TBytes dbfBefore = ReadBytes(fx.Dir.File("t.dbf"));

    VOvoFile table;
    table.SetFileName(fx.Dir.File("t.dbf"));
    table.SetMode(pfExclusiveOpen);
    UseIndexFiles(table);
    if (c.handler) table.SetOnLocaleError([&](TLocaleError&, TLocaleSolution& s) { s = c.answer; });
    table.Open();
    // The table itself always opens and reads; only its production index may be refused.
    ASSERT_FALSE(table.ForceClose());
    EXPECT_EQ(table.RecordCount(), 1);
    // A production index exists only when the handler accepted it with lsNoEdit or lsBinary.
    EXPECT_EQ(table.ProductionIndex() != nullptr, c.changes);
    std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
    table.InitRecord(rec.data());
    table.SetFieldData(0, ftString, "a", rec.data(), true);
    if (c.changes) {
      EXPECT_TRUE(table.ChangeRefusal().empty());
      EXPECT_EQ(table.Insert(rec.data()), 2);
      EXPECT_TRUE(table.LockRecord(1, rec.data()));
      table.UnlockRecord(1, rec.data());
      table.Close();
      // The MDX bytes change only under lsBinary, where the insert and the unlock update its keys.
      EXPECT_EQ(ReadBytes(fx.Dir.File("t.mdx")) != mdxBefore, c.maintained);
      continue;
    }
    const std::string why =
        "The table cannot be changed: its index file " + fx.Dir.File("t.mdx") +
        " was not opened (its language differs from the table's), and a change would leave it "
        "out of date.";
    EXPECT_EQ(table.ChangeRefusal(), why);
    try {
      table.Insert(rec.data());
      ADD_FAILURE() << "insert taken";
    } catch (const EDbfError& e) {
      EXPECT_EQ(e.what(), why);
    }
    // Locking and unlocking are refused too, so no record can be changed by an edit either.
    EXPECT_THROW(table.LockRecord(1, rec.data()), EDbfError);
    EXPECT_THROW(table.UnlockRecord(1, rec.data()), EDbfError);
    EXPECT_EQ(table.RecordCount(), 1);
    table.Close();
    EXPECT_EQ(ReadBytes(fx.Dir.File("t.mdx")), mdxBefore);
    // Only the header's date and flags may change at open; no record is added or changed.
    const TBytes dbfAfter = ReadBytes(fx.Dir.File("t.dbf"));
    EXPECT_EQ(dbfAfter.size(), dbfBefore.size());
    // Only the first 32 bytes of the DBF, the header, may differ after open and close.
    EXPECT_TRUE(std::equal(dbfAfter.begin() + 32, dbfAfter.end(), dbfBefore.begin() + 32));
  }
}

TEST(IndexKeys, CharacterKeysCollateByTheTablesDriver) {
  // A collation that ignores case, standing in for a FoxPro driver's table.
  static TCollationTable caseless;
  // Upper-casing every byte makes "a" and "A" weigh the same, so equal keys fall back to record
  // order.
  for (int i = 0; i < 256; ++i) caseless[static_cast<size_t>(i)] = static_cast<uint8_t>(std::toupper(i));
  RegisterCollation(0x57, caseless.data(), "CASELESS");
  TFixture fx(0x57);
  TIndexFile* mdx = fx.Attach("t.mdx");
  mdx->CreateIndex("NAME", "N", 0);
  EXPECT_NE(mdx->Collation(), nullptr);
  for (const char* n : {"b", "A", "a", "B"}) fx.Add(n, 0);
  mdx->SetIndexName("N");
  // The keys are b, A, a, B for records 1 to 4. Caseless, A and a (2 and 3) come before b and B (1
  // and 4), each pair in record order.
  EXPECT_EQ(Walk(*mdx), (std::vector<int32_t>{2, 3, 1, 4}));
  // The NDX compares raw bytes: "A" (2), "B" (4), "a" (3), "b" (1).
  TIndexFile* ndx = fx.Attach("t.ndx");  // NDX files always compare bytes
  ndx->CreateIndex("NAME", "", 0);
  // The NDX is attached after the records exist, so PackIndex builds its keys from the table.
  ndx->PackIndex("");
  EXPECT_EQ(ndx->Collation(), nullptr);
  EXPECT_EQ(Walk(*ndx), (std::vector<int32_t>{2, 4, 3, 1}));
  InitialiseCollationTables();
}

TEST(IndexKeys, RegisteredDriverOrdersMdxKeys) {
  // DB437DE0 (id 15): capitals before small letters, digits before letters.
  TFixture fx(15);
  TIndexFile* mdx = fx.Attach("t.mdx");
  mdx->CreateIndex("NAME", "N", 0);
  ASSERT_EQ(mdx->Collation(), GetCollationTable(15));
  for (const char* n : {"b", "B", "1", "a", "A"}) fx.Add(n, 0);
  mdx->SetIndexName("N");
  // Using the driver order, "1" (3) comes first, then "A" (5), "B" (2), "a" (4), "b" (1).
  EXPECT_EQ(Walk(*mdx), (std::vector<int32_t>{3, 5, 2, 4, 1}));
}

// A level 7 table names its driver in its header; the name alone must bring the MDX the driver's
// id and collation, also for the names dBase writes in lower case or that do not spell their code
// page and locale text ("FOXCZWIN" is code page 1250, "DB850CF0" beside the locale text CF1).
TEST(IndexKeys, Level7DriverNameSelectsTheDriversCollation) {
  struct {
    const char* Name;
    int Id;
    const char* SmallAAcute;  // in the driver's code page
  } const cases[] = {{"FOXCZWIN", FOXLANGID_CZECH_1250, "\xE1"},
                     {"db852hdc", DBFLANGID_HUN_852, "\xA0"},
                     {"DB850CF0", DBFLANGID_FRC_850, "\xA0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const uint8_t* weights = GetCollationTable(c.Id);
    ASSERT_NE(weights, nullptr);
    // The records, and their order by the driver's weights (equal keys by record number); bytes
    // alone would put the accented letter last.
    const std::vector<std::string> names = {"b", c.SmallAAcute, "A", "a"};
    // The expected order is computed with the driver's own weights. Stable sorting keeps equal
    // keys in record order, as the tag does.
    std::vector<int32_t> order = {1, 2, 3, 4};
    std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
      std::string kx = names[static_cast<size_t>(x - 1)], ky = names[static_cast<size_t>(y - 1)];
      kx.resize(10, ' ');
      ky.resize(10, ' ');
      return DbfCompareString(weights, kx.data(), 10, ky.data(), 10) == ONE_LESS_THAN_TWO;
    });
    // Byte order would give A, a, b, then the accented letter (3, 4, 1, 2). Requiring a different
    // order proves the walk below uses the weights.
    ASSERT_NE(order, (std::vector<int32_t>{3, 4, 1, 2}));
    TTempDir dir;
    WriteBytes(dir.File("t.dbf"), TTableBuilder(0x04).LangName(c.Name).Field("NAME", 'C', 10).Build());
    for (int round = 0; round < 2; ++round) {  // creating the MDX, then reopening it
      VOvoFile table;
      table.SetFileName(dir.File("t.dbf"));
      table.SetMode(pfExclusiveOpen);
      table.Open();
      auto idx = std::make_unique<TIndexFile>(&table);
      idx->SetFileName(dir.File("t.mdx"));
      idx->SetMode(pfExclusiveOpen);
      idx->SetAutoCreate(true);
      TLocaleError seen = leNone;
      idx->SetOnLocaleError([&](TLocaleError& e, TLocaleSolution&) { seen = e; });
      idx->Open();
      EXPECT_EQ(seen, leNone);
      // The collation comes from the header's driver name both times: when the MDX is made and
      // when it is reopened.
      EXPECT_EQ(idx->Collation(), weights);
      TIndexFile* mdx = idx.get();
      table.AddIndexFile(std::move(idx));
      if (round == 0) {
        mdx->CreateIndex("NAME", "N", 0);
        for (const std::string& n : names) {
          std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
          table.InitRecord(rec.data());
          table.SetFieldData(0, ftString, n.c_str(), rec.data(), true);
          table.Insert(rec.data());
        }
      }
      mdx->SetIndexName("N");
      EXPECT_EQ(Walk(*mdx), order);
    }
    // The MDX language byte stores the id that goes with the driver name.
    EXPECT_EQ(ReadBytes(dir.File("t.mdx"))[MDX_LANGUAGE], c.Id);
  }
}

// --- keys -------------------------------------------------------------------------------------

TEST(IndexKeys, MdxDecimalBytes) {
  struct {
    double value;
    std::vector<int> bytes;
  } const cases[] = {
      {0.0, {52, 1}},
      {123.45, {55, 0x19, 0x12, 0x34, 0x50}},
      {-7, {53, 0x89, 0x70}},
      {1200, {56, 0x09, 0x12}},
      {-1.5, {53, 0x89, 0x15}},
      {0.05, {51, 0x09, 0x50}},
  };
  for (const auto& c : cases) {
    uint8_t key[12];
    MdxDecimalKey(c.value, key);
    // Bytes past the listed ones must be zero in the 12-byte key.
    std::vector<int> expect(12, 0);
    std::copy(c.bytes.begin(), c.bytes.end(), expect.begin());
    EXPECT_EQ(std::vector<int>(key, key + 12), expect) << c.value;
  }
  uint8_t a[12], b[12];
  MdxDecimalKeyInt(0, a);
  MdxDecimalKey(0.0, b);
  // The integer and floating paths give the same bytes for zero.
  EXPECT_EQ(0, std::memcmp(a, b, 12));
  MdxDecimalKeyInt(INT64_MIN, a);
  EXPECT_EQ(a[0], 52 + 19);
  EXPECT_EQ(a[1], 0x80 | (4 * 20 + 1));
}

TEST(IndexKeys, MdxDecimalOrderIsNumericOrder) {
  // Every pair is compared, including each value with itself, so equality is checked as well as
  // order.
  const double values[] = {-1e10, -7, -1.5, -1, -0.05, 0, 0.05, 0.5, 1, 5, 123.45, 1200, 1e15};
  for (double x : values)
    for (double y : values) {
      uint8_t kx[12], ky[12];
      MdxDecimalKey(x, kx);
      MdxDecimalKey(y, ky);
      const int r = TIndexFile::CompareKeysNumericMDX(kx, ky);
      EXPECT_EQ(r < 0, x < y) << x << " vs " << y;
      EXPECT_EQ(r == 0, x == y) << x << " vs " << y;
    }
}

// --- maintenance --------------------------------------------------------------------------------

class IndexMaintenance : public ::testing::TestWithParam<const char*> {};

TEST_P(IndexMaintenance, ManyInsertsEditsAndDeletesKeepTheTreeExact) {
  TFixture fx;
  // The same test runs on an MDX tag and on an NDX file.
  TIndexFile* idx = fx.Attach(GetParam());
  idx->CreateIndex("NAME", "BYNAME", 0);
  std::mt19937 rng(7);
  std::vector<std::string> names;
  // Enough keys for three levels of NDX pages; many duplicates.
  for (int i = 0; i < 3000; ++i) {
    std::string name = "K" + std::to_string(rng() % 700);
    names.push_back(name);
    fx.Add(name, i);
  }
  // The expected order keeps records whose name is not cleared and sorts them by the name padded
  // to 10 blanks. The stable sort leaves ties in record order.
  auto expected = [&] {
    std::vector<int32_t> order;
    for (int32_t i = 1; i <= static_cast<int32_t>(names.size()); ++i)
      if (!names[i - 1].empty()) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      std::string x = names[a - 1], y = names[b - 1];
      x.resize(10, ' ');
      y.resize(10, ' ');
      return x < y;
    });
    return order;
  };
  idx->SetIndexName("BYNAME");
  auto walk = Walk(*idx);
  // Equal keys keep insertion order, which is record order here.
  EXPECT_EQ(walk, expected());
  // Walking backward and reversing must give the forward walk exactly.
  auto back = WalkBack(*idx);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, walk);
  EXPECT_EQ(Problems(*idx), "");

  // Edits move keys; table rows are edited through the table's own path.
  for (int i = 0; i < 800; ++i) {
    const int32_t rec = static_cast<int32_t>(rng() % names.size()) + 1;
    std::vector<uint8_t> buffer(static_cast<size_t>(fx.Table->RecordSize()));
    // LockRecord reads the stored record; UnlockRecord with the new image writes it and moves its
    // key. names mirrors the table so the expected order can be computed later.
    ASSERT_TRUE(fx.Table->LockRecord(rec, buffer.data()));
    const std::string name = "E" + std::to_string(rng() % 300);
    auto image = fx.Image(name, rec);
    fx.Table->UnlockRecord(rec, image.data());
    names[static_cast<size_t>(rec - 1)] = name;
  }
  EXPECT_EQ(Problems(*idx), "");
  // Removing most keys empties pages, which are unlinked.
  for (int32_t rec = 1; rec <= static_cast<int32_t>(names.size()); ++rec) {
    if (rec % 10 == 0) continue;
    auto image = fx.Image(names[rec - 1], rec);
    std::vector<uint8_t> stored(static_cast<size_t>(fx.Table->RecordSize()));
    fx.Table->ReadRecord(rec, stored.data());
    idx->Delete(rec, stored.data());
    names[rec - 1].clear();
  }
  // Edited records follow the records that already had their new key, so compare keys in
  // walk order and the set of records.
  auto keysOf = [&](const std::vector<int32_t>& recs) {
    std::vector<std::string> keys;
    for (int32_t r : recs) keys.push_back(names[static_cast<size_t>(r - 1)]);
    return keys;
  };
  auto sorted = [](std::vector<int32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  idx->SetIndexName("BYNAME");
  walk = Walk(*idx);
  EXPECT_EQ(keysOf(walk), keysOf(expected()));
  EXPECT_EQ(sorted(walk), sorted(expected()));
  // Reopened from disk, the same.
  fx.Reopen();
  TIndexFile* again = fx.Attach(GetParam());
  again->SetIndexName("BYNAME");
  // After reopening from disk, the tag gives the same walk as before.
  EXPECT_EQ(Walk(*again), walk);
}

INSTANTIATE_TEST_SUITE_P(Formats, IndexMaintenance, ::testing::Values("t.mdx", "t.ndx"));

TEST(IndexMaintenance, RootSplitAddsALevel) {
  TFixture fx;
  TIndexFile* ndx = fx.Attach("n.ndx");
  ndx->CreateIndex("NUM", "", 0);
  // 31 keys fill the single NDX leaf, page 1, which holds 31 entries.
  for (int i = 0; i < 31; ++i) fx.Add("a", i);
  EXPECT_EQ(LoadLE32(ndx->IndexHeader() + IDX_ROOTPAGE), 1u);
  // The 32nd key splits the leaf, and a new inner root above it takes over. The old leaf stays
  // page 1 as the root's first child.
  fx.Add("a", 100);
  const uint32_t root = LoadLE32(ndx->IndexHeader() + IDX_ROOTPAGE);
  EXPECT_NE(root, 1u);
  ASSERT_TRUE(ndx->Root()->IsInner());
  ndx->Root()->RecurFirst();
  EXPECT_EQ(ndx->Root()->LowerPage()->PageNo(), 1);
  EXPECT_EQ(Walk(*ndx).size(), 32u);
  EXPECT_EQ(Problems(*ndx), "");
}

TEST(IndexMaintenance, FullLeafSplitsTowardThePendingInsert) {
  // NDX keys of 36 bytes: 11 entries of 44 bytes per page.
  struct {
    const char* key;
    int leftKeys;  // of the first eleven, how many stay on the old page
  } const cases[] = {{"k15", 6}, {"k03", 5}};
  for (const auto& c : cases) {
    TTempDir dir;
    WriteBytes(dir.File("t.dbf"), TTableBuilder(0x03).Field("K", 'C', 36).Build());
    VOvoFile table;
    table.SetFileName(dir.File("t.dbf"));
    table.SetMode(pfExclusiveOpen);
    table.Open();
    auto owned = std::make_unique<TIndexFile>(&table);
    TIndexFile* ndx = owned.get();
    ndx->SetFileName(dir.File("k.ndx"));
    ndx->SetMode(pfExclusiveCreate);
    ndx->Open();
    ndx->CreateIndex("K", "", 0);
    ASSERT_EQ(ndx->NumKeys(), 11);
    table.AddIndexFile(std::move(owned));
    auto add = [&](const std::string& k) {
      std::vector<uint8_t> rec(37, ' ');
      std::memcpy(rec.data() + 1, k.data(), k.size());
      table.Insert(rec.data());
    };
    // The keys k00, k02, … k20 are 11 keys that fill the leaf; the case key is the twelfth and
    // forces a split.
    for (int i = 0; i <= 20; i += 2) add((i < 10 ? "k0" : "k") + std::to_string(i));
    add(c.key);
    ndx->Flush();
    const TBytes b = ReadBytes(dir.File("k.ndx"));
    const uint32_t oldLeaf = 1;
    int original = 0;
    // Entry i of page 1 starts at 4 + i × 44, with its key 8 bytes in. Entries other than the new
    // key are counted.
    for (uint32_t i = 0; i < LoadLE32(&b[oldLeaf * 512]); ++i)
      if (std::memcmp(&b[oldLeaf * 512 + 4 + i * 44 + 8], c.key, 3) != 0) ++original;
    EXPECT_EQ(original, c.leftKeys) << c.key;
    EXPECT_EQ(Problems(*ndx), "");
  }
}

TEST(IndexMaintenance, DistinctTagRefusesAndRollsBackEveryTag) {
  TFixture fx;
  TIndexFile* mdx = fx.Attach("t.mdx");
  mdx->CreateIndex("NUM", "BYNUM", 0);
  mdx->CreateIndex("NAME", "PK", ixPrimary);
  fx.Add("alpha", 1);
  fx.Add("beta", 2);
  try {
    fx.Add("beta", 3);
    FAIL() << "duplicate accepted";
  } catch (const EDbfError& e) {
    // The message names the tag, the record holding the key, and the key without trailing blanks.
    EXPECT_STREQ(e.what(),
                 "Key violation. (Key already present in file).\r\nIndex: PK\r\nRecord=2 Key='beta'.");
  }
  // The refused insert adds no record and leaves no entry in BYNUM: the tags that had already
  // taken its key are rolled back.
  EXPECT_EQ(fx.Table->RecordCount(), 2);
  mdx->SetIndexName("BYNUM");
  EXPECT_EQ(Walk(*mdx), (std::vector<int32_t>{1, 2}));
  // An edit that would collide keeps the old key.
  std::vector<uint8_t> buffer(static_cast<size_t>(fx.Table->RecordSize()));
  ASSERT_TRUE(fx.Table->LockRecord(1, buffer.data()));
  auto image = fx.Image("beta", 1);
  // The refused unlock leaves the record locked, so UnlockPage releases it; PK still holds "alpha"
  // for record 1.
  EXPECT_THROW(fx.Table->UnlockRecord(1, image.data()), EDbfError);
  fx.Table->UnlockPage(1);
  mdx->SetIndexName("PK");
  EXPECT_EQ(Walk(*mdx), (std::vector<int32_t>{1, 2}));
  // Deleted records leave distinct tags only; a deleted record is not added to one.
  auto rec2 = fx.Image("beta", 2, true);
  // A deleted image removes record 2 from the distinct tag only; BYNUM keeps it.
  mdx->RecordDeleted(2, rec2.data());
  EXPECT_EQ(Walk(*mdx), (std::vector<int32_t>{1}));
  mdx->SetIndexName("BYNUM");
  EXPECT_EQ(Walk(*mdx), (std::vector<int32_t>{1, 2}));
  auto dead = fx.Image("gamma", 3, true);
  // The deleted record still gets record number 3 in the table, but no PK entry.
  EXPECT_EQ(fx.Table->Insert(dead.data()), 3);
  mdx->SetIndexName("PK");
  EXPECT_EQ(Walk(*mdx), (std::vector<int32_t>{1}));
}

// Entries no record stands behind, as a writer killed between adding its keys and writing its
// record leaves them (or one killed between the two steps of an edit or a deletion): the verifier
// names them, and they do not keep a distinct tag from taking the key of the record that now has
// it. A key a live record really holds is still refused.
TEST(IndexMaintenance, DistinctTagGivesUpStrayEntries) {
  TFixture fx;
  TIndexFile* mdx = fx.Attach("t.mdx");
  mdx->CreateIndex("NAME", "PK", ixPrimary);
  for (const char* n : {"a", "b", "c"}) fx.Add(n, 0);
  auto x = fx.Image("x", 0), y = fx.Image("y", 0), c = fx.Image("c", 0), deletedC = fx.Image("c", 0, true);
  // These entries have no matching record. Record 4 does not exist yet, and record 2 holds "b",
  // not "y".
  ASSERT_TRUE(mdx->Insert(4, x.data()));   // past the last record
  ASSERT_TRUE(mdx->Insert(2, y.data()));   // record 2 holds "b"
  // Writing record 3 with the deletion flag leaves its PK entry "c" behind.
  fx.Table->WriteRecord(3, deletedC.data());  // record 3 deleted, its entry left
  mdx->SetIndexName("PK");
  EXPECT_NE(Problems(*mdx), "");
  // Each insert takes over a key held only by a stray entry: x and y as new records 4 and 5, and c
  // as record 6.
  EXPECT_EQ(fx.Table->Insert(x.data()), 4);
  EXPECT_EQ(fx.Table->Insert(y.data()), 5);
  EXPECT_EQ(fx.Table->Insert(c.data()), 6);
  try {
    fx.Add("a", 0);
    ADD_FAILURE() << "duplicate accepted";
  } catch (const EDbfError& e) {
    // "a" is really held by live record 1, so it is still refused and the message names that
    // record.
    EXPECT_NE(std::string(e.what()).find("Record=1 Key='a'"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Problems(*mdx), "");
  // With the strays gone, PK runs a, b, c, x, y as records 1, 2, 6, 4, 5.
  EXPECT_EQ(Walk(*mdx), (std::vector<int32_t>{1, 2, 6, 4, 5}));
}

// Shared: an entry whose record another opener holds locked is an insert or an edit under way,
// not a stray; once the lock is gone it is.
TEST(IndexMaintenance, DistinctTagKeepsAnEntryAnotherWriterIsWriting) {
  TFixture fx;
  fx.Attach("t.mdx")->CreateIndex("NAME", "PK", ixPrimary);
  fx.Add("a", 0);
  fx.Table.reset();
  FlipByte(fx.Dir.File("t.dbf"), DBF_HDR_MDXFLAG, 1);
  auto open = [&](VOvoFile& table) {
    table.SetFileName(fx.Dir.File("t.dbf"));
    table.SetMode(pfReadWriteOpen);
    UseIndexFiles(table);
    table.Open();
  };
  VOvoFile writer, other;
  open(writer);
  open(other);
  auto* mdx = dynamic_cast<TIndexFile*>(writer.ProductionIndex());
  ASSERT_NE(mdx, nullptr);
  std::vector<uint8_t> rec(static_cast<size_t>(writer.RecordSize()));
  writer.InitRecord(rec.data());
  writer.SetFieldData(0, ftString, "x", rec.data(), true);
  // The other opener has reserved record 2 and added its key, and not yet written the record.
  ASSERT_TRUE(other.LockPage(2, false));
  ASSERT_TRUE(mdx->Insert(2, rec.data()));
  // While the lock is held, the entry counts as real and the writer's "x" is refused.
  EXPECT_THROW(writer.Insert(rec.data()), EDbfError);
  other.UnlockPage(2);
  // Once the lock is released, the entry is a stray; the writer's insert takes record 2 with its
  // key.
  EXPECT_EQ(writer.Insert(rec.data()), 2);
  mdx->SetIndexName("PK");
  EXPECT_EQ(Problems(*mdx), "");
}

TEST(IndexMaintenance, UniqueTagKeepsTheFirstRecord) {
  TFixture fx;
  TIndexFile* mdx = fx.Attach("t.mdx");
  mdx->CreateIndex("NAME", "U", ixUnique);
  fx.Add("same", 1);
  fx.Add("same", 2);
  fx.Add("other", 3);
  mdx->SetIndexName("U");
  // The second "same" is left out of the unique tag: "other" (3) is followed only by record 1.
  EXPECT_EQ(Walk(*mdx), (std::vector<int32_t>{3, 1}));
  // Removing the record the tag left out leaves the first record's entry.
  auto two = fx.Image("same", 2);
  // Deleting record 2, which has no entry, must not remove record 1's entry for the same key.
  mdx->Delete(2, two.data());
  EXPECT_EQ(Walk(*mdx), (std::vector<int32_t>{3, 1}));
  // Deleting a key that is not there changes nothing.
  auto ghost = fx.Image("zzz", 9);
  mdx->Delete(3, ghost.data());
  EXPECT_EQ(Walk(*mdx), (std::vector<int32_t>{3, 1}));
}

TEST(IndexSearch, SearchKeyTypes) {
  TFixture fx;
  TIndexFile* ndx = fx.Attach("n.ndx");
  ndx->CreateIndex("NAME", "", 0);
  for (const char* n : {"A", "B", "B", "C"}) fx.Add(n, 0);
  auto key = [](const char* s) {
    std::string k(s);
    k.resize(10, ' ');
    return k;
  };
  const std::string b = key("B"), c = key("C"), bb = key("BB");
  auto k = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  // The keys are A, B, B, C for records 1 to 4. stEqual on B lands on the first B, record 2.
  EXPECT_TRUE(ndx->SearchKey(k(b), stEqual));
  EXPECT_EQ(ndx->GetPhysicalRecNo(), 2);
  // stGreater skips both Bs and lands on C, record 4.
  EXPECT_TRUE(ndx->SearchKey(k(b), stGreater));
  EXPECT_EQ(ndx->GetPhysicalRecNo(), 4);
  // A failed search leaves the position where the last successful one put it.
  EXPECT_FALSE(ndx->SearchKey(k(bb), stEqual));
  EXPECT_EQ(ndx->GetPhysicalRecNo(), 4);  // back where it stood
  // "BB" falls between B and C, so stGreaterEqual finds C, record 4.
  EXPECT_TRUE(ndx->SearchKey(k(bb), stGreaterEqual));
  EXPECT_EQ(ndx->GetPhysicalRecNo(), 4);
  // Nothing is greater than C, so the search fails and the position is unchanged.
  EXPECT_FALSE(ndx->SearchKey(k(c), stGreater));
  EXPECT_EQ(ndx->GetPhysicalRecNo(), 4);
}

// --- rebuild ------------------------------------------------------------------------------------

TEST(IndexRebuild, BulkBuildMatchesInsertsAndLeavesDuplicatesOutOfDistinctTags) {
  TFixture fx;
  std::mt19937 rng(3);
  std::vector<int> nums;
  for (int i = 0; i < 5000; ++i) {
    // 5000 values in −2000 to 1999 give many duplicates for the distinct tag.
    nums.push_back(static_cast<int>(rng() % 4000) - 2000);
    fx.Add("n", nums.back());
  }
  TIndexFile* mdx = fx.Attach("t.mdx");
  mdx->CreateIndex("NUM", "NUM", 0);
  mdx->CreateIndex("NUM", "PK", ixPrimary | ixDescending);
  // The MDX is attached after the rows exist, so PackIndex builds both tags from the table. The
  // distinct tag's duplicates are left out and noted in LastError, not thrown.
  mdx->PackIndex("");
  EXPECT_NE(mdx->LastError().find("Key violation"), std::string::npos);
  EXPECT_EQ(Problems(*mdx), "");
  mdx->SetIndexName("NUM");
  std::vector<int32_t> order(nums.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i + 1);
  // Equal NUM values must stay in record order, as successive inserts would have placed them.
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return nums[a - 1] < nums[b - 1]; });
  EXPECT_EQ(Walk(*mdx), order);
  mdx->SetIndexName("PK");
  const auto pk = Walk(*mdx);
  // The distinct tag keeps exactly one entry per distinct value, in descending order.
  EXPECT_EQ(pk.size(), std::set<int>(nums.begin(), nums.end()).size());
  EXPECT_TRUE(std::is_sorted(pk.begin(), pk.end(), [&](int32_t a, int32_t b) {
    return nums[a - 1] > nums[b - 1];
  }));
  // Inserting after a bulk build keeps the tree exact.
  for (int i = 0; i < 500; ++i) fx.Add("m", 5000 + i);
  EXPECT_EQ(Problems(*mdx), "");
}

// --- malformed files ------------------------------------------------------------------------------

TEST(IndexDamage, MalformedNdxIsRefusedOrReportedWithItsName) {
  // A two-level NDX file to damage: header, leaves, root.
  TFixture fx;
  {
    TIndexFile* ndx = fx.Attach("n.ndx");
    ndx->CreateIndex("NUM", "", 0);
    for (int i = 0; i < 100; ++i) fx.Add("x", i);
    ndx->Flush();
  }
  fx.Reopen();
  const TBytes good = ReadBytes(fx.Dir.File("n.ndx"));
  // The NDX header begins with the root page number; with 100 keys there are two levels, so the
  // root is past page 1.
  const uint32_t root = LoadLE32(&good[0]);
  ASSERT_GT(root, 1u);
  struct {
    const char* what;
    int64_t offset;
    uint32_t value;
  } const cases[] = {
      {"root beyond the file", 0, 9999},
      {"root in the header", 0, 0},
      {"key length beyond 100", IDX_KEYLEN, 200},
      {"entry count beyond the page", root * 512, 500},
      {"child beyond the file", root * 512 + 4, 7777},
      {"child is the root itself", root * 512 + 4, root},
      {"leaf count beyond the page", 512, 40},
  };
  // Each case patches four bytes. The open may refuse the file, or the damage may show only during
  // Walk or Verify; either way the file name must appear.
  for (const auto& c : cases) {
    TBytes bad = good;
    StoreLE32(&bad[static_cast<size_t>(c.offset)], c.value);
    WriteBytes(fx.Dir.File("n.ndx"), bad);
    TIndexFile idx(fx.Table.get());
    idx.SetFileName(fx.Dir.File("n.ndx"));
    idx.SetMode(pfExclusiveOpen);
    try {
      idx.Open();
      // Damage below the first path shows when the tree is walked or checked.
      const auto problems = idx.Verify();
      bool threw = false;
      try {
        Walk(idx);
      } catch (const EDbfError& e) {
        threw = true;
        EXPECT_NE(std::string(e.what()).find("n.ndx"), std::string::npos) << c.what;
      }
      EXPECT_TRUE(threw || !problems.empty()) << c.what;
      if (!problems.empty()) {
        EXPECT_EQ(problems[0].TagName, "n.ndx") << c.what;
      }
    } catch (const EDbfError& e) {
      EXPECT_NE(std::string(e.what()).find("n.ndx"), std::string::npos) << c.what;
    }
  }
}

TEST(IndexDamage, MalformedMdxHeaderIsRefused) {
  TFixture fx;
  {
    TIndexFile* mdx = fx.Attach("t.mdx");
    mdx->CreateIndex("NAME", "A", 0);
    mdx->CreateIndex("NUM", "B", 0);
    mdx->Flush();
  }
  fx.Reopen();
  const TBytes good = ReadBytes(fx.Dir.File("t.mdx"));
  // Tag B's header is page 8 and its root is page 10, as in the layout test.
  ASSERT_EQ(good[8 * 512 + IDX_ROOTPAGE], 10);
  struct {
    const char* what;
    size_t offset;
    uint8_t value;
  } const cases[] = {
      {"more tags than the header holds", MDX_TAGSUSED, 60},
      {"tag entry size zero", MDX_TAGSIZE, 0},
      {"tag header beyond the file", 544 + 1, 0x40},
      {"pages of another size", MDX_BLOCKSIZE, 4},
      {"root of tag B is tag A's", 8 * 512 + IDX_ROOTPAGE, 6},
      {"key length beyond 100", 8 * 512 + IDX_KEYLEN, 101},
  };
  for (const auto& c : cases) {
    TBytes bad = good;
    // One byte is patched per case. At 544 + 1 it turns tag A's header page 4 into 0x4004 = 16388,
    // far beyond the file.
    bad[c.offset] = c.value;
    WriteBytes(fx.Dir.File("t.mdx"), bad);
    TIndexFile idx(fx.Table.get());
    idx.SetFileName(fx.Dir.File("t.mdx"));
    idx.SetMode(pfExclusiveOpen);
    try {
      // Every one of these header faults must make Open throw.
      idx.Open();
      ADD_FAILURE() << c.what;
    } catch (const EDbfError& e) {
      EXPECT_NE(std::string(e.what()).find("t.mdx"), std::string::npos) << c.what;
    }
  }
}

TEST(IndexDamage, HeaderKeyLongerThanItsFieldReadsNoFurther) {
  TFixture fx;
  {
    TIndexFile* ndx = fx.Attach("n.ndx");
    ndx->CreateIndex("NAME", "", 0);
    fx.Add("b", 1);
    ndx->Flush();
  }
  fx.Reopen();
  TBytes b = ReadBytes(fx.Dir.File("n.ndx"));
  // The header claims 50-byte keys for a 10-byte field.
  StoreLE16(&b[IDX_KEYLEN], 50);
  WriteBytes(fx.Dir.File("n.ndx"), b);
  TIndexFile* ndx = fx.Attach("n.ndx");
  EXPECT_EQ(ndx->GetKeyLen(), 50);
  // The key is the field's ten bytes and blanks, never the bytes after the field.
  fx.Add("a", 2);
  // The new key is built from the field's 10 bytes padded with blanks, so "a" (record 2) sorts
  // before "b" (record 1).
  EXPECT_EQ(Walk(*ndx), (std::vector<int32_t>{2, 1}));
}

TEST(IndexDamage, VerifierFindsStaleAndMissingEntries) {
  TFixture fx;
  TIndexFile* ndx = fx.Attach("n.ndx");
  ndx->CreateIndex("NAME", "", 0);
  fx.Add("a", 1);
  fx.Add("b", 2);
  // A key the table does not know, and a record whose key is missing.
  auto ghost = fx.Image("zz", 0);
  // Record 1 gets a second entry with a key it does not hold, and record 2 loses its only entry.
  ndx->Insert(1, ghost.data());
  auto two = fx.Image("b", 2);
  ndx->Delete(2, two.data());
  const auto problems = ndx->Verify();
  ASSERT_EQ(problems.size(), 2u) << Problems(*ndx);
  // The verifier counts entries per record; problems come in record order.
  EXPECT_EQ(problems[0].Message, "record 1 has 2 entries instead of 1");
  EXPECT_EQ(problems[1].Message, "record 2 has 0 entries instead of 1");
}

// --- other writers' NDX files ----------------------------------------------------------------

TEST(IndexCompat, NdxTypeFromBytes16WhenByte9IsEmpty) {
  TFixture fx;
  {
    TIndexFile* ndx = fx.Attach("n.ndx");
    ndx->CreateIndex("NUM", "", 0);
    for (int v : {30, -5, 100, 7}) fx.Add("x", v);
    ndx->Flush();
  }
  fx.Reopen();
  // After clearing the header's type byte, the key type must be taken from the other type field
  // the header keeps.
  FlipByte(fx.Dir.File("n.ndx"), IDX_KEYTYPE, 0);
  TIndexFile* ndx = fx.Attach("n.ndx");
  EXPECT_EQ(ndx->GetKeyType(), 'N');
  // Numeric order of 30, −5, 100, 7 is −5, 7, 30, 100: records 2, 4, 1, 3.
  EXPECT_EQ(Walk(*ndx), (std::vector<int32_t>{2, 4, 1, 3}));
  fx.Add("x", 50);
  // 50 goes between 30 and 100 as record 5.
  EXPECT_EQ(Walk(*ndx), (std::vector<int32_t>{2, 4, 1, 5, 3}));
}

TEST(IndexCompat, NdxTrailingPointerInTheLastFourBytes) {
  TFixture fx;
  std::vector<int32_t> before;
  {
    TIndexFile* ndx = fx.Attach("n.ndx");
    ndx->CreateIndex("NUM", "", 0);
    for (int i = 0; i < 100; ++i) fx.Add("x", (i * 37) % 101);
    before = Walk(*ndx);
    ndx->Flush();
  }
  fx.Reopen();
  // Move the root's trailing child pointer where some writers keep it.
  TBytes b = ReadBytes(fx.Dir.File("n.ndx"));
  const uint32_t root = LoadLE32(&b[0]);
  uint8_t* page = &b[root * 512];
  // Root entries are 16 bytes after a 4-byte count; the child pointer after the last entry is the
  // trailing one.
  const uint32_t n = LoadLE32(page);
  uint8_t* trailing = page + 4 + n * 16;
  ASSERT_NE(LoadLE32(trailing), 0u);
  std::memcpy(page + 508, trailing, 4);
  // Clearing eight bytes removes the trailing pointer from its usual place, so the page's last
  // four bytes are its only copy.
  std::memset(trailing, 0, 8);
  WriteBytes(fx.Dir.File("n.ndx"), b);
  TIndexFile* ndx = fx.Attach("n.ndx");
  EXPECT_EQ(Walk(*ndx), before);
  EXPECT_EQ(Problems(*ndx), "");
  // 200 more inserts split pages in the tree read with the pointer at the end of the page; the
  // walk and the verifier must still agree.
  for (int i = 0; i < 200; ++i) fx.Add("y", 1000 + i);
  EXPECT_EQ(Walk(*ndx).size(), 300u);
  EXPECT_EQ(Problems(*ndx), "");
}

}  // namespace
}  // namespace ledra
