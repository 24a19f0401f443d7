// Index files we write, read by XBase.pm's index reader (XBase::Index): the same entries in the
// same order, for NDX files (character and numeric, one and several levels) and MDX tags.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "engine/index/ledra_idxfile.h"
#include "engine/table/ledra_dbffile.h"
#include "tests/interop/peer_util.h"
#include "tests/support/dbf_builder.h"

namespace ledra {
namespace {

using namespace ledra::test;

// Loads XBase::Index in a Perl one-liner that does nothing else. Exit status zero means the module
// imports; otherwise the test skips instead of failing.
bool XBaseIndexAvailable() {
  return RunProcess({"perl", "-MXBase::Index", "-e", "1"}).ExitCode == 0;
}

// Walks the index or tag that is currently selected and collects physical record numbers in key
// order. The callers expect the first Next after First to land on the first entry, since the count
// of collected numbers must equal the row count.
std::vector<int32_t> OurOrder(TIndexFile& idx) {
  std::vector<int32_t> recs;
  idx.First();
  while (idx.Next()) recs.push_back(idx.GetPhysicalRecNo());
  return recs;
}

// Holds a temporary directory with a two-field table (NAME C 12, NUM N 10.2) opened exclusively,
// plus the index files attached to it. Indexes keeps raw pointers, while the table owns the files.
struct TPeerTable {
  TTempDir Dir;
  std::unique_ptr<VOvoFile> Table;
  std::vector<TIndexFile*> Indexes;

  TPeerTable() {
    WriteBytes(Dir.File("t.dbf"),
               TTableBuilder(0x03).Field("NAME", 'C', 12).Field("NUM", 'N', 10, 2).Build());
    Table = std::make_unique<VOvoFile>();
    Table->SetFileName(Dir.File("t.dbf"));
    Table->SetMode(pfExclusiveOpen);
    Table->Open();
  }
  // With auto-create set, Open makes the file if it is missing. The returned pointer stays usable
  // after ownership moves into Table because the table is kept alive in this struct.
  TIndexFile* Attach(const std::string& name) {
    auto idx = std::make_unique<TIndexFile>(Table.get());
    idx->SetFileName(Dir.File(name));
    idx->SetMode(pfExclusiveOpen);
    idx->SetAutoCreate(true);
    idx->Open();
    Indexes.push_back(idx.get());
    Table->AddIndexFile(std::move(idx));
    return Indexes.back();
  }
  // NUM is written as raw text at offset 13, which is the deletion-flag byte plus the 12 NAME
  // bytes. "%10.2f" gives exactly 10 characters for the values used here, e.g. -2500 becomes "
  // -2500.00".
  void Add(const std::string& name, double num) {
    std::vector<uint8_t> rec(static_cast<size_t>(Table->RecordSize()));
    Table->InitRecord(rec.data());
    Table->SetFieldData(0, ftString, name.c_str(), rec.data(), true);
    char text[16];
    std::snprintf(text, sizeof text, "%10.2f", num);
    std::memcpy(rec.data() + 13, text, 10);
    Table->Insert(rec.data());
  }
};

TEST(IndexPeer, XBaseReadsOurNdxAndMdxInOurOrder) {
  if (!XBaseIndexAvailable()) GTEST_SKIP() << "XBase.pm (libdbd-xbase-perl) not installed";
  // Each size gets a fresh table, fresh index files and its own temporary directory.
  for (int rows : {20, 3000}) {
    TPeerTable t;
    TIndexFile* byName = t.Attach("name.ndx");
    byName->CreateIndex("NAME", "", 0);
    TIndexFile* byNum = t.Attach("num.ndx");
    byNum->CreateIndex("NUM", "", 0);
    TIndexFile* mdx = t.Attach("t.mdx");
    mdx->CreateIndex("NAME", "BYNAME", 0);
    mdx->CreateIndex("NUM", "BYNUM", 0);
    // A fixed seed keeps the rows reproducible. Names come from only 1000 values, so duplicate
    // keys are common. (rng % 20000 - 10000) / 4 spans -2500.00 to 2499.75 in quarter steps, e.g.
    // 0 gives -2500 and 19999 gives 2499.75.
    std::mt19937 rng(11);
    for (int i = 0; i < rows; ++i)
      t.Add("N" + std::to_string(rng() % 1000), static_cast<double>(static_cast<int>(rng() % 20000) - 10000) / 4);
    // Flushes the index files so the external reader sees every entry.
    for (TIndexFile* idx : t.Indexes) idx->Flush();

    // An NDX holds a single key, so an empty name selects it.
    byName->SetIndexName("");
    EXPECT_EQ(XBaseIndexOrder(t.Dir.File("name.ndx")), OurOrder(*byName)) << rows;
    byNum->SetIndexName("");
    EXPECT_EQ(XBaseIndexOrder(t.Dir.File("num.ndx")), OurOrder(*byNum)) << rows;
    for (const char* tag : {"BYNAME", "BYNUM"}) {
      mdx->SetIndexName(tag);
      const auto ours = OurOrder(*mdx);
      // Every record must show up in each tag, duplicates included.
      EXPECT_EQ(ours.size(), static_cast<size_t>(rows));
      EXPECT_EQ(XBaseIndexOrder(t.Dir.File("t.mdx"), tag), ours) << tag << " " << rows;
    }
  }
}

}  // namespace
}  // namespace ledra
