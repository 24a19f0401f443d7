// A dataset over a table whose production index the language check refused: it shows the records
// and cannot be modified, unless the locale-error handler accepted the index as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dataset/ledra.h"
#include "engine/index/ledra_idxfile.h"
#include "tests/support/dbf_builder.h"
#include "tests/support/error_of.h"

namespace ledra {
namespace {

using test::TTableBuilder;
using test::TTempDir;

// t.dbf (DB437DE0) with two records and a production index t.mdx whose header names another
// driver (DBWINWE0).
std::string WriteMismatchedTable(TTempDir& dir) {
  const std::string path = dir.File("t.dbf");
  TTableBuilder b(0x03);
  b.LangId(15).Field("NAME", 'C', 10);
  b.Row({"beta"});
  b.Row({"alpha"});
  test::WriteBytes(path, b.Build());
  {
    VOvoFile table;
    table.SetFileName(path);
    table.SetMode(pfExclusiveOpen);
    table.Open();
    TIndexFile mdx(&table);
    mdx.SetFileName(dir.File("t.mdx"));
    mdx.SetMode(pfExclusiveCreate);
    mdx.Open();
    mdx.CreateIndex("NAME", "NAME", 0);
    mdx.PackIndex("NAME");
  }
  test::FlipByte(path, DBF_HDR_MDXFLAG, 1);
  test::FlipByte(dir.File("t.mdx"), MDX_LANGUAGE, 0x58);
  return path;
}

TEST(LedraRefusedIndex, DatasetReadsButCannotBeModifiedUnlessTheHandlerAccepts) {
  struct {
    bool handler;
    TLocaleSolution answer;
    bool canModify;
  } const cases[] = {{false, lsNotOpen, false}, {true, lsNotOpen, false}, {true, lsNoEdit, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.handler << " " << int(c.answer));
    TTempDir dir;
    const std::string path = WriteMismatchedTable(dir);
    TLedra t;
    t.SetTableName(path);
    TLocaleError seen = leNone;
    if (c.handler)
      t.OnLocaleError = [&](TLocaleError& e, TLocaleSolution& s) {
        seen = e;
        s = c.answer;
      };
    t.Open();
    if (c.handler) {
      EXPECT_EQ(seen, leTableIndexMismatch);
    }
    std::vector<std::string> names;
    for (t.First(); !t.Eof(); t.Next()) names.push_back(t.FieldByName("NAME").AsString());
    EXPECT_EQ(names, (std::vector<std::string>{"beta", "alpha"}));
    EXPECT_EQ(t.CanModify(), c.canModify);
    if (!c.canModify) {
      EXPECT_EQ(test::ErrorOf([&] { t.Insert(); }), "Dataset is read-only.");
      EXPECT_EQ(test::ErrorOf([&] { t.Edit(); }), "Dataset is read-only.");
      EXPECT_EQ(test::ErrorOf([&] { t.Delete(); }), "Dataset is read-only.");
      EXPECT_EQ(t.RecordCount(), 2);
      continue;
    }
    t.Append();
    t.FieldByName("NAME").SetAsString("gamma");
    t.Post();
    EXPECT_EQ(t.RecordCount(), 3);
  }
}

}  // namespace
}  // namespace ledra
