// Error classes, the message catalogue and the shared helpers of the common module.
#include "engine/table/ledra_common.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>

#include "engine/table/ledra_str.h"

namespace ledra {
namespace {

// Catalogue texts are compared byte for byte, and each formatted text shows how its placeholders
// take the given values.
TEST(Catalogue, TextsAreExactAndFormatted) {
  EXPECT_STREQ(STRING_RECORD_LOCKED, "Record locked.");
  EXPECT_STREQ(STRING_INVALID_DBF_FILE, "Invalid DBF file.");
  EXPECT_STREQ(STRING_WRITE_ERROR, "Error while writing occurred. (Disk full?)");
  EXPECT_STREQ(STRING_WRITE_INDEX_ERROR,
               "Error while writing occurred; indexes probably corrupted. (Disk full?)");
  EXPECT_STREQ(STRING_INVALID_INDEX_TYPE, "Invalid index type: can only be string or float.");
  EXPECT_STREQ(STRING_TOO_MANY_INDEXES, "Can not create index: too many indexes in file.");
  EXPECT_STREQ(STRING_NEED_EXCLUSIVE_ACCESS, "Exclusive access is required for this operation.");

  EXPECT_EQ(FormatMessage(STRING_FILE_NOT_FOUND, {"/x/t.dbf"}),
            "Open: file not found: \"/x/t.dbf\".");
  EXPECT_EQ(FormatMessage(STRING_INVALID_FIELD_COUNT, {4096}),
            "Invalid field count: 4096 (must be between 1 and 4095).");
  // The number 12 comes out as the letter c, its hexadecimal digit, so this text prints that
  // number in hexadecimal.
  EXPECT_EQ(FormatMessage(STRING_INVALID_VCL_FIELD_TYPE, {"PIC", 12}),
            "Cannot create field \"PIC\", VCL field type c not supported by DBF.");
  EXPECT_EQ(FormatMessage(STRING_INDEX_BASED_ON_UNKNOWN_FIELD, {"FOO"}),
            "Index based on unknown field \"FOO\".");
  EXPECT_EQ(FormatMessage(STRING_INDEX_BASED_ON_INVALID_FIELD, {"MEMO"}),
            "Field \"MEMO\" is an invalid field type to base index on.");
  EXPECT_EQ(FormatMessage(STRING_INDEX_EXPRESSION_TOO_LONG, {"NAME+NAME", 120}),
            "Index result for \"NAME+NAME\" too long, >100 characters (120).");
  EXPECT_EQ(FormatMessage(STRING_INDEX_NOT_EXIST, {"BYNAME"}), "Index \"BYNAME\" does not exist.");
  // The key-violation text spans three lines joined by CR LF.
  EXPECT_EQ(
      FormatMessage(STRING_KEY_VIOLATION, {"BYNAME", 7, "SMITH"}),
      "Key violation. (Key already present in file).\r\nIndex: BYNAME\r\nRecord=7 Key='SMITH'.");
}

// Arguments are substituted as values and never parsed again. A % inside an argument stays
// literal. A placeholder with no argument, or with an argument of the wrong kind, is left as
// written. %% gives a single %, and -1 under %x prints as the 32-bit ffffffff.
TEST(Catalogue, FormatNeverReadsPastItsArguments) {
  // A text with a % in an argument, a missing argument and an argument of the other kind.
  EXPECT_EQ(FormatMessage("a %s b", {"100%d"}), "a 100%d b");
  EXPECT_EQ(FormatMessage("%s and %s", {"one"}), "one and %s");
  EXPECT_EQ(FormatMessage("%d", {"text"}), "%d");
  EXPECT_EQ(FormatMessage("100%% %x", {-1}), "100% ffffffff");
}

// Errors raised while writing belong to the DBF error family; a missing file is raised as the
// plain Exception, so handlers for EDbfError let it pass.
TEST(Errors, WriteErrorsAreDbfErrorsButMissingFileIsNot) {
  try {
    throw EDbfWriteError(STRING_WRITE_ERROR);
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), STRING_WRITE_ERROR);
  }
  bool caughtAsDbf = false, caughtAsException = false;
  try {
    try {
      throw Exception(FormatMessage(STRING_FILE_NOT_FOUND, {"t.dbf"}));
    } catch (const EDbfError&) {
      caughtAsDbf = true;
    }
  } catch (const Exception&) {
    caughtAsException = true;
  }
  EXPECT_FALSE(caughtAsDbf);
  EXPECT_TRUE(caughtAsException);
  static_assert(std::is_base_of_v<EDatabaseError, EDbfError>);
}

TEST(Constants, Values) {
  EXPECT_EQ(LEDRA_MAJOR_VERSION, 6);
  EXPECT_EQ(LEDRA_MINOR_VERSION, 9);
  EXPECT_EQ(LEDRA_TABLELEVEL_FOXPRO, 25);
  EXPECT_EQ(JULIANDATEDELTA, 1721425);
  EXPECT_EQ(PATHDELIM, '/');
}

// Only a leading '/' makes a path full, so a drive-style "C:" counts as relative. The delimiter is
// added only when it is missing, and an empty path becomes "/".
TEST(Paths, FullPathsAndTrailingDelimiters) {
  EXPECT_TRUE(IsFullFilePath("/"));
  EXPECT_TRUE(IsFullFilePath("/data/t.dbf"));
  EXPECT_FALSE(IsFullFilePath(""));
  EXPECT_FALSE(IsFullFilePath("data/x"));
  EXPECT_FALSE(IsFullFilePath("./x"));
  EXPECT_FALSE(IsFullFilePath("C:"));

  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/data"), "/data/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/data/"), "/data/");
}

// Relative parts are resolved against the base and .. is folded away: "/base/" with "../other"
// gives "/other/". Every result ends with exactly one delimiter.
TEST(Paths, CompletePathResolvesAgainstBaseOrCurrentDirectory) {
  EXPECT_EQ(GetCompletePath("/base", "sub"), "/base/sub/");
  EXPECT_EQ(GetCompletePath("/base/", "../other"), "/other/");
  // A full path is taken literally, whatever the base.
  EXPECT_EQ(GetCompletePath("/base", "/abs/./x"), "/abs/./x/");
  EXPECT_EQ(GetCompletePath("", "/abs"), "/abs/");
  // With an empty base, the current directory serves as the base, both for an empty name and for a
  // relative one.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string here = IncludeTrailingPathDelimiter(cwd);
  EXPECT_EQ(GetCompletePath("", ""), here);
  EXPECT_EQ(GetCompletePath("", "rel"), here + "rel/");

  // A file name gets no trailing delimiter, and a full file name ignores the base.
  EXPECT_EQ(GetCompleteFileName("/base/", "t.mdx"), "/base/t.mdx");
  EXPECT_EQ(GetCompleteFileName("/base", "sub/t.mdx"), "/base/sub/t.mdx");
  EXPECT_EQ(GetCompleteFileName("/base/", "/own/t.mdx"), "/own/t.mdx");

  // The dot in the directory "a.b" is not an extension: only the last name's extension is
  // replaced, or added when it has none.
  EXPECT_EQ(ChangeFileExt("/a.b/t.dbf", ".mdx"), "/a.b/t.mdx");
  EXPECT_EQ(ChangeFileExt("/a.b/t", ".dbt"), "/a.b/t.dbt");
  EXPECT_EQ(ExtractFilePath("/a/b.dbf"), "/a/");
  EXPECT_EQ(ExtractFileName("/a/b.dbf"), "b.dbf");
}

// The checks assume a little-endian host, where the BE routines reverse the bytes and the LE
// routines return their input unchanged.
TEST(ByteOrder, SwapRoutines) {
  const uint8_t bytes4[] = {1, 2, 3, 4};
  uint32_t v;
  std::memcpy(&v, bytes4, 4);
  uint32_t be = SwapIntBE(v);
  uint8_t out4[4];
  std::memcpy(out4, &be, 4);
  EXPECT_EQ(out4[0], 4);
  EXPECT_EQ(out4[3], 1);
  EXPECT_EQ(SwapIntLE(v), v);
  EXPECT_EQ(SwapWordBE(0x0102), 0x0201);
  EXPECT_EQ(SwapWordLE(0x0102), 0x0102);

  const uint8_t bytes8[] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t out8[8];
  SwapInt64BE(bytes8, out8);
  EXPECT_EQ((std::array<uint8_t, 8>{out8[0], out8[1], out8[2], out8[3], out8[4], out8[5], out8[6],
                                    out8[7]}),
            (std::array<uint8_t, 8>{8, 7, 6, 5, 4, 3, 2, 1}));
  SwapInt64LE(bytes8, out8);
  EXPECT_EQ(std::memcmp(out8, bytes8, 8), 0);
  // Source and destination may be the same buffer; the eight bytes still come out reversed.
  uint8_t inPlace[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  SwapInt64BE(inPlace, inPlace);
  EXPECT_EQ(inPlace[0], 8);
  EXPECT_EQ(inPlace[7], 1);
}

// The result points into the scanned buffer at the first match; no match, or a length of 0, gives
// nullptr.
TEST(MemScanTest, FindsFirstMatchOrNull) {
  const uint8_t data[] = {'a', 'b', 0x1A, 0x1A};
  EXPECT_EQ(MemScan(data, 0x1A, 4), data + 2);
  EXPECT_EQ(MemScan(data, 'z', 4), nullptr);
  EXPECT_EQ(MemScan(data, 'a', 0), nullptr);
}

// The probe's destructor looks at its own holder, so sawEmpty is true only when the pointer was
// emptied before the object was destroyed.
TEST(FreeAndNilTest, ClearsHolderBeforeDestroying) {
  struct TProbe {
    std::unique_ptr<TProbe>* Holder;
    bool* SawEmpty;
    ~TProbe() { *SawEmpty = *Holder == nullptr; }
  };
  std::unique_ptr<TProbe> holder;
  bool sawEmpty = false;
  holder = std::make_unique<TProbe>(TProbe{&holder, &sawEmpty});
  FreeAndNil(holder);
  EXPECT_TRUE(sawEmpty);
  EXPECT_EQ(holder, nullptr);
  FreeAndNil(holder);  // already empty stays empty
  auto block = std::make_unique<uint8_t[]>(16);
  FreeMemAndNil(block);
  EXPECT_EQ(block, nullptr);
}

TEST(BdeTimeStamp, RoundTripsAndRejectsNonsense) {
  // 2000-01-01 12:00 is date-time 36526.5; its day number is 730120.
  double stamp = DateTimeToBDETimeStamp(36526.5);
  // Half a day, 12 hours, is 43,200,000 milliseconds, added to the whole days counted in
  // milliseconds.
  EXPECT_DOUBLE_EQ(stamp, 730120.0 * 86400000.0 + 43200000.0);
  EXPECT_DOUBLE_EQ(BDETimeStampToDateTime(stamp), 36526.5);
  // Ties go to the even millisecond.
  EXPECT_DOUBLE_EQ(BDETimeStampToDateTime(730120.0 * 86400000.0 + 0.5), 36526.0);
  // NaN, negative and huge stamps all give date-time 0 rather than a value out of range.
  EXPECT_EQ(BDETimeStampToDateTime(NAN), 0);
  EXPECT_EQ(BDETimeStampToDateTime(-5), 0);
  EXPECT_EQ(BDETimeStampToDateTime(1e300), 0);
}

}  // namespace
}  // namespace ledra
