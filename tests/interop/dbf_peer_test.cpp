// Tables written by python3-dbf (dBase III, FoxPro, Visual FoxPro; code pages 866, 1251, 437, 850,
// 1252) read through TLedra field for field against the values the peer was given; and
// python3-dbfread reading the same tables (and the phone book's sample table) agreeing with
// `ledra dump`.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/dataset/ledra.h"
#include "platform/datetime.h"
#include "tests/interop/peer_util.h"
#include "tests/support/dbf_builder.h"

namespace ledra::test {
namespace {

// One value: what the peer is given and what we must read back.
struct TCell {
  enum TKind : char {
    ckNull = '0',      // null for a NULL field, else empty; reads back as null
    ckText = 'S',      // reads back as this UTF-8 text
    ckInt = 'I',       // integer
    ckNumber = 'F',    // decimal number (given as JSON number, read back as double)
    ckBool = 'B',      // true / false
    ckDate = 'D',      // ISO date
    ckDateTime = 'T',  // ISO date-time with optional .mmm
    ckUnchecked = 'X'  // a memo text: given to the peer, not read back
  };
  TKind Kind;
  std::string Text;
};

struct TColumn {
  std::string Name;
  std::string Spec;           // python3-dbf's field spec
  std::vector<TCell> Values;  // one per row
};

struct TLevel {
  const char* Type;  // python3-dbf's table type
  int Level;         // the level we open it at
};

struct TCodePage {
  const char* Name;
  int CodePage;
  const char* Text1;
  const char* Text2;
};

void PrintTo(const TLevel& level, std::ostream* os) { *os << level.Type; }
void PrintTo(const TCodePage& cp, std::ostream* os) { *os << cp.Name; }

// python3-dbf writes the language byte at every type, and a dBase table (version byte 3) with a
// language byte is a dBase IV table.
constexpr TLevel kLevels[] = {{"db3", 4}, {"fp", 25}, {"vfp", 25}};
constexpr TCodePage kCodePages[] = {
    {"cp866", 866, "Иванов Пётр", "Удалённая Запись"},
    {"cp1251", 1251, "Сидорова Анна", "Ёлкин Юрий"},
    {"cp437", 437, "Müller François", "Zoë Ångström"},
    {"cp850", 850, "Ørsted Ñandú", "Zoë Ångström"},
    {"cp1252", 1252, "Œuvre Müller", "Zoë Ångström"},
};

// Three rows: a full one, a deleted one, one with empty values.
std::vector<TColumn> Columns(const TLevel& level, const TCodePage& cp) {
  using C = TCell;
  std::vector<TColumn> cols = {
      {"NAME", "C(24)", {{C::ckText, cp.Text1}, {C::ckText, cp.Text2}, {C::ckNull, ""}}},
      {"QTY", "N(5,0)", {{C::ckInt, "42"}, {C::ckInt, "-7"}, {C::ckNull, ""}}},
      {"BIG", "N(15,0)", {{C::ckInt, "123456789012345"}, {C::ckInt, "-5"}, {C::ckNull, ""}}},
      {"PRICE", "N(10,2)", {{C::ckNumber, "12.5"}, {C::ckNumber, "-0.05"}, {C::ckNull, ""}}},
      {"BORN", "D", {{C::ckDate, "2024-03-07"}, {C::ckDate, "1999-12-31"}, {C::ckNull, ""}}},
      {"OK", "L", {{C::ckBool, "true"}, {C::ckBool, "false"}, {C::ckBool, "true"}}},
  };
  const std::string type = level.Type;
  if (type == "fp" || type == "vfp") {
    cols.push_back(
        {"RATE", "F(10,3)", {{C::ckNumber, "1.125"}, {C::ckNumber, "-2.5"}, {C::ckNull, ""}}});
  }
  if (type == "fp") {
    // python3-dbf writes FoxPro tables only with a memo field.
    // Memo contents are not read through the dataset yet.
    cols.push_back(
        {"NOTE", "M", {{C::ckUnchecked, "memo text"}, {C::ckUnchecked, ""}, {C::ckUnchecked, ""}}});
  }
  if (type == "vfp") {
    cols.push_back({"CNT", "I", {{C::ckInt, "7"}, {C::ckInt, "-1"}, {C::ckInt, "0"}}});
    cols.push_back(
        {"AMT", "Y", {{C::ckNumber, "1.5"}, {C::ckNumber, "-1234.5678"}, {C::ckNumber, "0"}}});
    cols.push_back({"WHEN",
                    "T",
                    {{C::ckDateTime, "2024-01-02T03:04:05.678"},
                     {C::ckDateTime, "2000-01-01T12:00:00"},
                     {C::ckNull, ""}}});
    cols.push_back(
        {"DBL", "B", {{C::ckNumber, "2.25"}, {C::ckNumber, "-0.1"}, {C::ckNumber, "0"}}});
    // The nullable fields come first: python3-dbf numbers null-flag bits by field position, where
    // Visual FoxPro (and we) number them among the nullable fields only; here both agree.
    cols.insert(
        cols.begin(),
        {{"OPT", "C(10) NULL", {{C::ckText, "x"}, {C::ckNull, ""}, {C::ckNull, ""}}},
         {"NUMN", "N(6,2) NULL", {{C::ckNumber, "1.25"}, {C::ckNull, ""}, {C::ckNumber, "3.5"}}}});
  }
  return cols;
}

std::string SpecJson(const std::string& path, const TLevel& level, const TCodePage& cp,
                     const std::vector<TColumn>& cols) {
  std::string j = "{\"path\": ";
  AppendJson(j, path);
  j += ", \"type\": \"" + std::string(level.Type) + "\", \"codepage\": \"" + cp.Name +
       "\", \"deleted\": [1], \"fields\": [";
  for (size_t i = 0; i < cols.size(); ++i) {
    j += i ? ", [" : "[";
    AppendJson(j, cols[i].Name);
    j += ", ";
    AppendJson(j, cols[i].Spec);
    j += "]";
  }
  j += "], \"rows\": [";
  for (size_t r = 0; r < 3; ++r) {
    j += r ? ", [" : "[";
    for (size_t i = 0; i < cols.size(); ++i) {
      if (i) j += ", ";
      const TCell& c = cols[i].Values[r];
      switch (c.Kind) {
        case TCell::ckNull:
          j += "null";
          break;
        case TCell::ckInt:
        case TCell::ckNumber:
        case TCell::ckBool:
          j += c.Text;
          break;
        default:
          AppendJson(j, c.Text);
      }
    }
    j += "]";
  }
  return j + "]}";
}

void ExpectCell(TField& field, const TCell& cell) {
  SCOPED_TRACE(field.FieldName());
  switch (cell.Kind) {
    case TCell::ckUnchecked:
      return;
    case TCell::ckNull:
      EXPECT_TRUE(field.IsNull()) << field.AsString();
      return;
    default:
      break;
  }
  ASSERT_FALSE(field.IsNull());
  switch (cell.Kind) {
    case TCell::ckText:
      EXPECT_EQ(field.AsString(), cell.Text);
      break;
    case TCell::ckInt:
      EXPECT_EQ(field.AsLargeInt(), std::stoll(cell.Text));
      break;
    case TCell::ckNumber:
      EXPECT_EQ(field.AsFloat(), std::strtod(cell.Text.c_str(), nullptr));
      break;
    case TCell::ckBool:
      EXPECT_EQ(field.AsBoolean(), cell.Text == "true");
      break;
    case TCell::ckDate:
      EXPECT_EQ(FormatIsoDate(field.AsDateTime()), cell.Text);
      break;
    case TCell::ckDateTime:
      EXPECT_EQ(FormatIsoDateTime(field.AsDateTime()), cell.Text);
      break;
    default:
      break;
  }
}

class DbfPeerTest : public ::testing::TestWithParam<std::tuple<TLevel, TCodePage>> {};

TEST_P(DbfPeerTest, PeerTableReadsBackFieldForField) {
  if (!PeerModuleAvailable("dbf")) GTEST_SKIP() << "python3-dbf is not installed";
  const auto& [level, cp] = GetParam();
  const std::vector<TColumn> cols = Columns(level, cp);
  TTempDir dir;
  const std::string path = dir.File("peer.dbf");
  const std::string spec = dir.File("spec.json");
  const std::string json = SpecJson(path, level, cp, cols);
  WriteBytes(spec, TBytes(json.begin(), json.end()));
  TProcessResult written = RunProcess({PeerPython(), PeerScript("dbf_write.py"), spec});
  ASSERT_EQ(written.ExitCode, 0) << written.Err;
  SCOPED_TRACE("peer wrote " + written.Out);

  TLedra table;
  table.SetTableName(path);
  table.SetReadOnly(true);
  table.SetShowDeleted(true);
  table.Open();
  EXPECT_EQ(table.TableLevel(), level.Level);
  EXPECT_EQ(table.DbfFile()->UseCodePage(), cp.CodePage);
  int row = 0;
  for (table.First(); !table.Eof(); table.Next(), ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    ASSERT_LT(row, 3);
    EXPECT_EQ(table.PhysicalRecNo(), row + 1);
    EXPECT_EQ(table.IsDeleted(), row == 1);
    for (const TColumn& col : cols) ExpectCell(table.FieldByName(col.Name), col.Values[row]);
  }
  EXPECT_EQ(row, 3);

  // Deleted records are hidden by default.
  table.SetShowDeleted(false);
  std::vector<int> live;
  for (table.First(); !table.Eof(); table.Next()) live.push_back(table.PhysicalRecNo());
  EXPECT_EQ(live, (std::vector<int>{1, 3}));
  table.Close();

  // A second reader agrees with our dump of the same table.
  if (!PeerModuleAvailable("dbfread")) {
    GTEST_SKIP() << "python3-dbfread is not installed (the python3-dbf part passed)";
  }
  TProcessResult dump = RunProcess({ToolPath(), "dump", "--deleted", path});
  ASSERT_EQ(dump.ExitCode, 0) << dump.Err;
  const std::string dumpPath = dir.File("dump.json");
  WriteBytes(dumpPath, TBytes(dump.Out.begin(), dump.Out.end()));
  TProcessResult compared =
      RunProcess({PeerPython(), PeerScript("dbfread_compare.py"), path, dumpPath});
  EXPECT_EQ(compared.ExitCode, 0) << compared.Out << compared.Err;
  EXPECT_EQ(compared.Out, "ok 3 records\n") << compared.Err;
}

std::string CaseName(const ::testing::TestParamInfo<DbfPeerTest::ParamType>& info) {
  return std::string(std::get<0>(info.param).Type) + "_" + std::get<1>(info.param).Name;
}

INSTANTIATE_TEST_SUITE_P(LevelsAndCodePages, DbfPeerTest,
                         ::testing::Combine(::testing::ValuesIn(kLevels),
                                            ::testing::ValuesIn(kCodePages)),
                         CaseName);

TEST(DbfreadPeerTest, SampleTableAgreesWithDump) {
  if (!PeerModuleAvailable("dbfread")) GTEST_SKIP() << "python3-dbfread is not installed";
  const std::string sample = SourceDir() + "/app/sample/tab1.dbf";
  TTempDir dir;
  // Returns how many records dbfread agreed on.
  const auto compare = [&](std::vector<std::string> args) {
    args.insert(args.begin(), ToolPath());
    TProcessResult dump = RunProcess(args);
    EXPECT_EQ(dump.ExitCode, 0) << dump.Err;
    const std::string dumpPath = dir.File("dump.json");
    WriteBytes(dumpPath, TBytes(dump.Out.begin(), dump.Out.end()));
    TProcessResult compared =
        RunProcess({PeerPython(), PeerScript("dbfread_compare.py"), sample, dumpPath});
    EXPECT_EQ(compared.ExitCode, 0) << compared.Out << compared.Err;
    int count = -1;
    EXPECT_EQ(std::sscanf(compared.Out.c_str(), "ok %d records", &count), 1) << compared.Out;
    return count;
  };
  const int live = compare({"dump", sample});
  EXPECT_GT(live, 0);
  // The sample keeps a deleted record, so the full dump has more.
  EXPECT_GT(compare({"dump", "--deleted", sample}), live);
}

}  // namespace
}  // namespace ledra::test
