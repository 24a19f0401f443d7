// The production index the tool makes: the table opens it by itself (table file and dataset), and
// XBase.pm's index reader walks each of its tags in our order, Cyrillic keys by the table's
// language driver.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/dataset/ledra.h"
#include "engine/index/ledra_idxopen.h"
#include "tests/interop/peer_util.h"
#include "tests/support/dbf_builder.h"

namespace ledra {
namespace {

using namespace ledra::test;

TEST(IndexToolPeer, XBaseWalksTheToolsMdxTagsInOurOrder) {
  if (RunProcess({"perl", "-MXBase::Index", "-e", "1"}).ExitCode != 0)
    GTEST_SKIP() << "XBase.pm (libdbd-xbase-perl) not installed";
  TTempDir dir;
  const auto tool = [&dir](std::vector<std::string> args) {
    args.insert(args.begin(), ToolPath());
    const TProcessResult r = RunProcess(args, dir.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
  };
  tool({"create", "t.dbf", "--level", "4", "--codepage", "866", "NAME:C:16", "NUM:N:6:1"});
  std::string csv = "name,num\n";
  const char* names[] = {"Яков", "ёжик", "Антон", "борис", "Ёлка", "zeta", "Alpha", "ящик",
                         "Елена", "антон"};
  for (int i = 0; i < 600; ++i)
    csv += std::string(names[i % 10]) + std::to_string(i % 37) + "," + std::to_string((i * 7919) % 50) + ".5\n";
  WriteBytes(dir.File("in.csv"), TBytes(csv.begin(), csv.end()));
  tool({"append", "t.dbf", "in.csv"});
  tool({"index", "create", "t.dbf", "NAME", "NAME"});
  tool({"index", "create", "t.dbf", "UNAME", "UPPER(NAME)", "--descending"});
  tool({"index", "create", "t.dbf", "NUM", "NUM", "--unique"});

  // The table file opens the production index itself once the index layer's opener is set.
  VOvoFile table;
  table.SetFileName(dir.File("t.dbf"));
  table.SetMode(pfReadOnly);
  UseIndexFiles(table);
  table.Open();
  auto* mdx = dynamic_cast<TIndexFile*>(table.ProductionIndex());
  ASSERT_NE(mdx, nullptr);
  EXPECT_EQ(mdx->Collation(), GetCollationTable(table.FileLangId()));
  for (const std::string tag : {"NAME", "UNAME", "NUM"}) {
    SCOPED_TRACE(tag);
    mdx->SetIndexName(tag);
    std::vector<int32_t> ours;
    mdx->First();
    while (mdx->Next()) ours.push_back(mdx->GetPhysicalRecNo());
    EXPECT_EQ(ours.size(), tag == "NUM" ? 50u : 600u);  // a unique tag: one record a key
    EXPECT_EQ(XBaseIndexOrder(dir.File("t.mdx"), tag), ours);
  }
  table.Close();
  EXPECT_EQ(table.ProductionIndex(), nullptr);

  // The dataset has it as well.
  TLedra dataset;
  dataset.SetTableName(dir.File("t.dbf"));
  dataset.SetReadOnly(true);
  dataset.Open();
  ASSERT_EQ(dataset.IndexFiles().size(), 1u);
  EXPECT_EQ(dataset.IndexFiles()[0]->GetIndexNames(),
            (std::vector<std::string>{"NAME", "UNAME", "NUM"}));
}

}  // namespace
}  // namespace ledra
