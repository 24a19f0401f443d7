// Opening tables: levels, header corrections, descriptors, languages, level 7 properties, the
// production-index flag, and every malformed file the reader must refuse.
#include "engine/table/ledra_dbffile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/table/ledra_lang.h"
#include "engine/table/ledra_str.h"
#include "platform/host.h"
#include "tests/table/table_test_util.h"

namespace ledra {
namespace {

using namespace ledra::test;

// Two character fields, NAME of 10 bytes and TEL of 6, give a 17-byte record and, at level 3, a
// 97-byte header (32 + 2 * 32 + 1).
TTableBuilder PhoneBook(uint8_t version = 0x03) {
  TTableBuilder b(version);
  b.Field("NAME", 'C', 10).Field("TEL", 'C', 6);
  return b;
}

// The language id byte separates level III from level IV: 0x03 with id 0 reads as III, and with
// 0x57 it reads as IV.
TEST(DbfOpen, LevelFromVersionByte) {
  struct TCase {
    uint8_t Version;
    uint8_t LangId;
    TXBaseVersion Level;
  } cases[] = {
      {0x03, 0, xBaseIII}, {0x03, 0x57, xBaseIV}, {0x83, 0, xBaseIII}, {0x8B, 0x26, xBaseIV},
      {0x04, 0, xBaseVII}, {0x8C, 0, xBaseVII},   {0x30, 0, xFoxPro},  {0x31, 0, xFoxPro},
      {0xF5, 0, xFoxPro},  {0x02, 0, xFoxPro},
  };
  for (const auto& c : cases) {
    auto t = OpenMemoryTable(PhoneBook(c.Version).LangId(c.LangId).Row({"Ann", "123"}).Build());
    EXPECT_EQ(t.File->DbfVersion(), c.Level) << std::hex << int(c.Version);
    EXPECT_EQ(t.File->FieldDefs().DbfVersion(), c.Level);
    EXPECT_EQ(t.File->RecordCount(), 1);
    // ForceClose stays false when the open went through with no reason to close the table again.
    EXPECT_FALSE(t.File->ForceClose());
  }
  try {
    // A version byte outside the known levels is refused with the catalogue's invalid-file text.
    OpenMemoryTable(PhoneBook(0x07).Build());
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Invalid DBF file.");
  }
}

TEST(DbfOpen, RecordLayoutAndFields) {
  auto t = OpenMemoryTable(PhoneBook().Row({"Ann", "123"}).Row({"Bob", "456"}).Build());
  VOvoFile& f = *t.File;
  EXPECT_EQ(f.HeaderSize(), 32 + 2 * 32 + 1);
  EXPECT_EQ(f.RecordSize(), 17);
  ASSERT_EQ(f.FieldDefs().Count(), 2);
  EXPECT_EQ(f.FieldDefs().Items(0).FieldName(), "NAME");
  // NAME starts at 1, after the deletion byte, and TEL starts at 11, after NAME's 10 bytes.
  EXPECT_EQ(f.FieldDefs().Items(0).Offset(), 1);
  EXPECT_EQ(f.FieldDefs().Items(1).Offset(), 11);
  EXPECT_EQ(f.FieldDefs().Items(1).FieldType(), ftString);
  std::vector<uint8_t> rec(17);
  // Records are numbered from 1. ReadRecord returns the number of bytes it read, and record 2
  // holds the deletion byte followed by both blank-padded cells.
  ASSERT_EQ(f.ReadRecord(2, rec.data()), 17);
  EXPECT_EQ(std::string(rec.begin(), rec.end()), " Bob       456   ");
  // Record numbers 0 through the count report present; 3 is past the two records.
  EXPECT_TRUE(f.IsRecordPresent(0));
  EXPECT_TRUE(f.IsRecordPresent(2));
  EXPECT_FALSE(f.IsRecordPresent(3));
  // Field lookup ignores case and answers nullptr for an unknown name.
  EXPECT_EQ(f.GetFieldInfo("tel"), &f.FieldDefs().Items(1));
  EXPECT_EQ(f.GetFieldInfo("FAX"), nullptr);
  EXPECT_FALSE(f.HasBlob());
  EXPECT_EQ(f.GetMemoExt(), ".dbt");
}

// The header says 10 records while the file holds 12. An exclusive open counts the records from
// the file size and writes the header back with today's date, leaving every byte after the first
// 32 untouched.
TEST(DbfOpen, HeaderCountIsCorrectedFromFileSizeInWritableModes) {
  TTempDir dir;
  TTableBuilder b = PhoneBook();
  for (int i = 0; i < 12; ++i) b.Row({"N" + std::to_string(i), "1"});
  // The old date 99-01-01 makes the rewrite of bytes 1..3 visible.
  TBytes original = b.HeaderCount(10).Date(99, 1, 1).Build();
  WriteBytes(dir.File("t.dbf"), original);
  {
    auto f = OpenTableFile(dir.File("t.dbf"), pfExclusiveOpen);
    EXPECT_EQ(f->RecordCount(), 12);
  }
  TBytes after = ReadBytes(dir.File("t.dbf"));
  EXPECT_EQ(after[4], 12);
  TLocalDate today = Today();
  // The year byte holds years since 1900.
  EXPECT_EQ(after[1], today.Year - 1900);
  EXPECT_EQ(after[2], today.Month);
  EXPECT_EQ(after[3], today.Day);
  ASSERT_EQ(after.size(), original.size());
  EXPECT_EQ(after.back(), 0x1A);
  EXPECT_TRUE(std::equal(after.begin() + 32, after.end(), original.begin() + 32));

  // Read-only modes correct the count in memory and leave the file alone.
  for (TPagedFileMode mode : {pfReadOnly, pfNone}) {
    WriteBytes(dir.File("t.dbf"), original);
    auto f = OpenTableFile(dir.File("t.dbf"), mode);
    EXPECT_EQ(f->RecordCount(), 12);
    EXPECT_EQ(f->Header()[4], 12);
    f->Close();
    EXPECT_EQ(ReadBytes(dir.File("t.dbf")), original) << int(mode);
  }
}

// The file ends 3 bytes into a second 17-byte record and has no end-of-file byte; only the whole
// record is counted.
TEST(DbfOpen, PartialTrailingRecordIsIgnored) {
  auto t = OpenMemoryTable(PhoneBook().Row({"Ann", "1"}).RawRecord(" Bo").NoEof().Build());
  EXPECT_EQ(t.File->RecordCount(), 1);
  EXPECT_FALSE(t.File->IsRecordPresent(2));
}

TEST(DbfOpen, FoxProCharacterLengthUsesDecimalsByte) {
  TBytes bytes = TTableBuilder(0x30)
                     .Field("NOTE", 'C', 300)
                     .Field("N", 'N', 3)
                     .Extra(TBytes(263, 0))
                     .Row({"x", "  7"})
                     .Build();
  // The builder writes 300 as length byte 44 and decimals byte 1.
  EXPECT_EQ(bytes[32 + 16], 44);
  EXPECT_EQ(bytes[32 + 17], 1);
  auto t = OpenMemoryTable(bytes);
  const VOvoFieldDef& note = t.File->FieldDefs().Items(0);
  // The decimals byte served as the length's high byte, so no precision is left and the field
  // reports 0.
  EXPECT_EQ(note.Size(), 300);
  EXPECT_EQ(note.Precision(), 0);
  // N starts at 1 + 300 = 301, and the record is 1 + 300 + 3 = 304 bytes.
  EXPECT_EQ(t.File->FieldDefs().Items(1).Offset(), 301);
  EXPECT_EQ(t.File->RecordSize(), 304);
  EXPECT_EQ(t.File->GetMemoExt(), ".fpt");
}

TEST(DbfOpen, LowerCaseLettersAndNamesAreUpperCasedDuplicatesKept) {
  // The lower-case type letters 'c' and 'n' read as C and N, and names are upper-cased. The third
  // name is six raw bytes with a NUL after the first.
  auto t = OpenMemoryTable(TTableBuilder()
                               .Field("name", 'c', 5)
                               .Field("Name", 'n', 3)
                               .Field(std::string("x\0junk", 6), 'L', 1)
                               .Build());
  const VOvoFieldDefs& defs = t.File->FieldDefs();
  EXPECT_EQ(defs.Items(0).FieldName(), "NAME");
  EXPECT_EQ(defs.Items(0).NativeFieldType(), 'C');
  EXPECT_EQ(defs.Items(1).FieldName(), "NAME");  // renaming is the dataset's job
  EXPECT_EQ(defs.Items(1).NativeFieldType(), 'N');
  EXPECT_EQ(defs.Items(2).FieldName(), "X");  // the name ends at its NUL
}

TEST(DbfOpen, WideNumericFieldKeepsTheOffsetsAfterIt) {
  // Some programs write N fields 24 wide with 15 decimals; the size rules clamp the reported size,
  // but the record keeps its 24 bytes.
  auto t = OpenMemoryTable(TTableBuilder()
                               .Field("BIG", 'N', 24, 15)
                               .Field("TAIL", 'C', 3)
                               .Row({"  123.456000000000000", "end"})
                               .Build());
  VOvoFile& f = *t.File;
  const VOvoFieldDef& big = f.FieldDefs().Items(0);
  // The reported size is clamped to 20, while StoredSize keeps the 24 bytes the record uses, so
  // TAIL starts at 1 + 24 = 25.
  EXPECT_EQ(big.Size(), 20);
  EXPECT_EQ(big.StoredSize(), 24);
  EXPECT_EQ(big.Precision(), 15);
  EXPECT_EQ(f.FieldDefs().Items(1).Offset(), 25);
  std::vector<uint8_t> rec(static_cast<size_t>(f.RecordSize()));
  f.ReadRecord(1, rec.data());
  char text[8];
  ASSERT_TRUE(f.GetFieldData(1, ftString, rec.data(), text, true));
  EXPECT_STREQ(text, "end");
  double v = 0;
  ASSERT_TRUE(f.GetFieldData(0, ftFloat, rec.data(), &v, true));
  EXPECT_DOUBLE_EQ(v, 123.456);
  // Writing it fills its 24 bytes and leaves the next field alone.
  double nv = -1.25;
  f.SetFieldData(0, ftFloat, &nv, rec.data(), true);
  // -1.250000000000000 is 18 characters, right-aligned in 24 bytes after six blanks, with all 15
  // decimals kept.
  EXPECT_EQ(std::string(rec.begin() + 1, rec.begin() + 25), "      -1.250000000000000");
  EXPECT_EQ(std::string(rec.begin() + 25, rec.end()), "end");
}

// Level 3 tables take their code page from the language id byte, and level 7 tables from the name
// at bytes 32..63. An unknown id or name gives code page 0 and id 0, and UseCodePage then falls
// back to the global default.
TEST(DbfOpen, LanguageOfLevels4And7) {
  struct TCase {
    uint8_t Version;
    uint8_t LangId;
    const char* LangName;
    int FileCodePage;
    int LangIdRead;
  } cases[] = {
      {0x03, 0x26, "", 866, 0x26},
      {0x03, 0xC9, "", 1251, 0xC9},
      {0x03, 0x00, "", 0, 0},
      {0x04, 0, "DB437US0", 437, 27},
      {0x04, 0, "DBWINUS0", 1252, 87},
      {0x04, 0, "DB866RU0", 866, 38},
      {0x04, 0, "DB1251RU0", 1251, 201},
      {0x04, 0, "db866ru0", 866, 38},  // a driver's own name, in the case dBase writes it
      {0x04, 0, "dbHebrew", 862, 133},
      {0x04, 0, "FOXCZWIN", 1250, 155},
      {0x04, 0, "DB850CF0", 850, 29},
      {0x04, 0, "XXXXXXXX", 0, 0},
  };
  for (const auto& c : cases) {
    auto t = OpenMemoryTable(PhoneBook(c.Version).LangId(c.LangId).LangName(c.LangName).Build());
    SCOPED_TRACE(c.LangName);
    EXPECT_EQ(t.File->FileCodePage(), c.FileCodePage);
    EXPECT_EQ(t.File->FileLangId(), c.LangIdRead);
    EXPECT_EQ(t.File->UseCodePage(),
              c.FileCodePage ? c.FileCodePage : DbfGlobals().DefaultOpenCodePage());
    // Only level 7 headers carry a name to read back.
    if (c.Version == 0x04) {
      EXPECT_EQ(t.File->GetLanguageStr(), c.LangName);
    }
    // GetLanguageId answers the id byte the builder wrote, which is 0 for every level 7 row, while
    // FileLangId is derived from the name.
    EXPECT_EQ(t.File->GetLanguageId(), c.LangId);
  }
}

// A level 7 table named by a driver's own name keeps that name and its code page through writes
// and reopening: text goes in and comes back in the driver's code page, the open that rewrites the
// header leaves the name as it was, and the table stays writable.
TEST(DbfOpen, Level7DriverNameKeepsItsCodePageAcrossWritesAndReopens) {
  // Each round opens the table read-write again and inserts one record, so Insert answers 1 and
  // then 2.
  struct TCase {
    const char* LangName;
    int CodePage;
    int LangId;
    const char* Text;
    std::string Stored;  // the text's bytes in the code page
  } cases[] = {
      {"db866ru0", 866, 38, "Иван", "\x88\xA2\xA0\xAD"},
      {"FOXCZWIN", 1250, 155, "Řeka", "\xD8\x65\x6B\x61"},
      {"dbHebrew", 862, 133, "שלום", "\x99\x8C\x85\x8D"},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.LangName);
    const std::string path = dir.File(std::string(c.LangName) + ".dbf");
    WriteBytes(path, TTableBuilder(0x04).LangName(c.LangName).Field("NAME", 'C', 8).Build());
    for (int round = 0; round < 2; ++round) {
      auto f = OpenTableFile(path, pfReadWriteOpen);
      EXPECT_EQ(f->FileCodePage(), c.CodePage);
      EXPECT_EQ(f->UseCodePage(), c.CodePage);
      EXPECT_EQ(f->FileLangId(), c.LangId);
      ASSERT_TRUE(CodePageTranslatable(f->UseCodePage()));
      // Translating from UTF-8 must give exactly the stored bytes listed for the row.
      const std::string coded = TranslateFromUtf8(f->UseCodePage(), c.Text);
      EXPECT_EQ(coded, c.Stored);
      std::vector<uint8_t> rec(static_cast<size_t>(f->RecordSize()));
      f->InitRecord(rec.data());
      f->SetFieldData(0, ftString, coded.c_str(), rec.data(), true);
      EXPECT_EQ(f->Insert(rec.data()), round + 1);
      f->Close();
    }
    const TBytes bytes = ReadBytes(path);
    // Bytes 32..63 must still hold the name, padded with NULs to 32 bytes.
    std::string name(c.LangName);
    name.resize(32, '\0');
    EXPECT_EQ(std::string(bytes.begin() + 32, bytes.begin() + 64), name);
    auto f = OpenTableFile(path, pfReadOnly);
    ASSERT_EQ(f->RecordCount(), 2);
    std::vector<uint8_t> rec(static_cast<size_t>(f->RecordSize()));
    for (int n = 1; n <= 2; ++n) {
      f->ReadRecord(n, rec.data());
      // The text sits right after the deletion byte, in NAME's first bytes.
      const std::string stored(reinterpret_cast<const char*>(rec.data()) + 1, c.Stored.size());
      EXPECT_EQ(stored, c.Stored);
      EXPECT_EQ(TranslateToUtf8(f->UseCodePage(), stored), c.Text);
    }
  }
}

// A level 7 properties block for the fields: entries, then their data.
TBytes PropertiesBlock(const std::vector<std::tuple<int, int, std::string>>& props) {
  // The block starts with a 16-byte header holding the entry count at byte 0 and the header size
  // at byte 2. Then come 15-byte entries: field number at 2, property type at 4, data offset from
  // the block start at 11..12 little-endian, and data length at 13. The data follows in entry
  // order. For the six entries below, data starts at 16 + 6 * 15 = 106, and the default "   10"
  // lands at 116, after the empty REQUIRED data and two 5-byte values.
  const int headerSize = 16, entrySize = 15;
  int dataStart = headerSize + entrySize * static_cast<int>(props.size());
  TBytes block(static_cast<size_t>(dataStart), 0);
  block[0] = static_cast<uint8_t>(props.size());
  block[2] = headerSize;
  int dataOffset = dataStart;
  for (size_t j = 0; j < props.size(); ++j) {
    auto& [field, type, data] = props[j];
    uint8_t* e = &block[headerSize + entrySize * j];
    e[2] = static_cast<uint8_t>(field);
    e[4] = static_cast<uint8_t>(type);
    e[11] = static_cast<uint8_t>(dataOffset);
    e[12] = static_cast<uint8_t>(dataOffset >> 8);
    e[13] = static_cast<uint8_t>(data.size());
    dataOffset += static_cast<int>(data.size());
  }
  for (auto& [field, type, data] : props) block.insert(block.end(), data.begin(), data.end());
  return block;
}

TEST(DbfOpen, Level7PropertiesGiveRequiredMinMaxAndDefault) {
  // Field numbers count from 1: 1 is NAME and 2 is QTY.
  TBytes props = PropertiesBlock({{1, FIELDPROPTYPE_REQUIRED, ""},
                                  {2, FIELDPROPTYPE_MIN, "    1"},
                                  {2, FIELDPROPTYPE_MAX, "  999"},
                                  {2, FIELDPROPTYPE_DEFAULT, "   10"},
                                  {9, FIELDPROPTYPE_DEFAULT, "x"},       // no such field: ignored
                                  {1, FIELDPROPTYPE_CONSTRAINT, "z"}});  // ignored
  auto t = OpenMemoryTable(TTableBuilder(0x04)
                               .LangName("DBWINUS0")
                               .Field("NAME", 'C', 6)
                               .Field("QTY", 'N', 5)
                               .Extra(props)
                               .Build());
  VOvoFile& f = *t.File;
  const VOvoFieldDef& name = f.FieldDefs().Items(0);
  const VOvoFieldDef& qty = f.FieldDefs().Items(1);
  EXPECT_TRUE(name.Required());
  EXPECT_FALSE(name.HasDefault());
  EXPECT_FALSE(qty.Required());
  ASSERT_TRUE(qty.HasMin() && qty.HasMax() && qty.HasDefault());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(qty.DefaultBuf()), 5), "   10");
  std::vector<uint8_t> rec(static_cast<size_t>(f.RecordSize()));
  f.InitRecord(rec.data());
  // InitRecord lays down the deletion blank, six blanks for NAME and then QTY's default, 12 bytes
  // in all.
  EXPECT_EQ(std::string(rec.begin(), rec.end()), "          10");
}

// On an exclusive open, a level 3 table with a memo field gets version 0x83, and a 0x83 table
// without one drops back to 0x03.
TEST(DbfOpen, MemoBitFollowsFieldsBelowFoxPro) {
  TTempDir dir;
  WriteBytes(dir.File("m.dbf"), TTableBuilder(0x03).Field("TEXT", 'M', 10).Build());
  WriteBytes(dir.File("n.dbf"), TTableBuilder(0x83).Field("NAME", 'C', 5).Build());
  OpenTableFile(dir.File("m.dbf"), pfExclusiveOpen)->Close();
  OpenTableFile(dir.File("n.dbf"), pfExclusiveOpen)->Close();
  EXPECT_EQ(ReadBytes(dir.File("m.dbf"))[0], 0x83);
  EXPECT_EQ(ReadBytes(dir.File("n.dbf"))[0], 0x03);

  // A consistent FoxPro table is not rewritten at all.
  TBytes fox = TTableBuilder(0x30).Field("NAME", 'C', 5).Extra(TBytes(263, 0)).Row({"a"}).Build();
  WriteBytes(dir.File("f.dbf"), fox);
  auto f = OpenTableFile(dir.File("f.dbf"), pfExclusiveOpen);
  EXPECT_TRUE(f->HasBlob() == false);
  f->Close();
  EXPECT_EQ(ReadBytes(dir.File("f.dbf")), fox);
}

TEST(DbfOpen, MissingProductionIndex) {
  TTempDir dir;
  const std::string path = dir.File("t.dbf");
  // Byte 28 is the production-index flag; no t.mdx exists until the last case.
  TBytes bytes = PhoneBook(0x03).LangId(0x57).MdxFlag(1).Build();

  // No handler: the link is cleared and the header written.
  WriteBytes(path, bytes);
  OpenTableFile(path, pfExclusiveOpen)->Close();
  EXPECT_EQ(ReadBytes(path)[28], 0);

  // A handler that keeps the link makes the owner close the table.
  WriteBytes(path, bytes);
  {
    VOvoFile f;
    f.SetFileName(path);
    f.SetMode(pfExclusiveOpen);
    int calls = 0;
    // The handler is offered deleteLink true; setting it to false keeps byte 28 and makes the
    // owner close the table.
    f.SetOnIndexMissing([&](bool& deleteLink) {
      ++calls;
      EXPECT_TRUE(deleteLink);
      deleteLink = false;
    });
    f.Open();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(f.ForceClose());
  }
  EXPECT_EQ(ReadBytes(path)[28], 1);

  // Read-only: cleared in memory only.
  WriteBytes(path, bytes);
  {
    auto f = OpenTableFile(path, pfReadOnly);
    EXPECT_EQ(f->Header()[28], 0);
  }
  EXPECT_EQ(ReadBytes(path), bytes);

  // With the index on disk the flag stays.
  WriteBytes(path, bytes);
  // A file named t.mdx beside the table, here 16 zero bytes, keeps the flag.
  WriteBytes(dir.File("t.mdx"), TBytes(16, 0));
  OpenTableFile(path, pfExclusiveOpen)->Close();
  EXPECT_EQ(ReadBytes(path)[28], 1);
}

TEST(DbfOpen, SystemFieldsAndNullPositions) {
  TBytes bytes = TTableBuilder(0x30)
                     .Field("NAME", 'C', 5, 0, 0x02)
                     .Field("AGE", 'I', 4, 0, 0x02)
                     .Field("CITY", 'C', 4)
                     .Field("_DBASELOCK", 'C', 24)
                     .Field("_NullFlags", '0', 1, 0, 0x05)
                     .Extra(TBytes(263, 0))
                     .Build();
  auto t = OpenMemoryTable(bytes);
  VOvoFile& f = *t.File;
  // Null positions number the nullable fields in order from 0; every other field, the flags field
  // included, answers -1.
  EXPECT_EQ(f.FieldDefs().Items(0).NullPosition(), 0);
  EXPECT_EQ(f.FieldDefs().Items(1).NullPosition(), 1);
  EXPECT_EQ(f.FieldDefs().Items(2).NullPosition(), -1);
  EXPECT_EQ(f.FieldDefs().Items(4).NullPosition(), -1);
  // The null-flag field and the lock field are picked out by name, and the lock user length is
  // capped at 16.
  EXPECT_EQ(f.NullField(), &f.FieldDefs().Items(4));
  EXPECT_EQ(f.LockField(), &f.FieldDefs().Items(3));
  EXPECT_TRUE(f.LockField()->IsLockField());
  EXPECT_EQ(f.LockUserLen(),
            std::min<int32_t>(16, static_cast<int32_t>(DbfGlobals().UserNameLen())));
}

// A header size of 0 or a record size of 0 still opens, but with no fields, no records and
// ForceClose set.
TEST(DbfOpen, EmptyHeaderOrRecordSizeOpensWithoutFields) {
  for (bool zeroHeader : {true, false}) {
    TTableBuilder b = PhoneBook();
    if (zeroHeader)
      b.HeaderSize(0);
    else
      b.RecordSize(0);
    auto t = OpenMemoryTable(b.Build());
    EXPECT_TRUE(t.File->ForceClose());
    EXPECT_EQ(t.File->FieldDefs().Count(), 0);
    EXPECT_EQ(t.File->RecordCount(), 0);
  }
}

// At level 3, 2046 fields need 32 + 2046 * 32 + 1 = 65505 bytes and 2047 fields need 65537. At
// level 7, 68 + 1363 * 48 + 1 = 65493, and one more field reaches 65541.
TEST(DbfOpen, MostDescriptorsAHeaderCanHoldOpen) {
  // The header size is a 16-bit word: at most 2046 descriptors of 32 bytes fit (1363 of 48).
  TTableBuilder b;
  for (int i = 0; i < 2046; ++i) b.Field("F" + std::to_string(i), 'C', 1);
  ASSERT_LE(b.HeaderBytes(), 65535);
  auto t = OpenMemoryTable(b.Row({}).Build());
  EXPECT_EQ(t.File->FieldDefs().Count(), 2046);
  // The last of 2046 one-byte fields starts at 1 + 2045 = 2046.
  EXPECT_EQ(t.File->FieldDefs().Items(2045).Offset(), 2046);
  EXPECT_EQ(t.File->RecordCount(), 1);
}

// Counts from 1 to 4095 pass, and both the limit check and the open report the count in the same
// text.
TEST(DbfOpen, FieldCountLimits) {
  EXPECT_NO_THROW(VOvoFile::CheckFieldCount(1));
  EXPECT_NO_THROW(VOvoFile::CheckFieldCount(4095));
  try {
    VOvoFile::CheckFieldCount(4096);
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Invalid field count: 4096 (must be between 1 and 4095).");
  }
  try {
    OpenMemoryTable(TTableBuilder().Build());  // terminator right after the fixed header
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Invalid field count: 0 (must be between 1 and 4095).");
  }
}

struct TMalformedCase {
  const char* Name;
  std::function<TBytes()> Make;
};

// Each case is refused twice: once from memory and once from a file opened exclusive. The file's
// bytes must come back unchanged, so no header correction may be written before the refusal.
TEST(DbfOpen, MalformedFilesAreRefusedAndLeftUnchanged) {
  const TMalformedCase cases[] = {
      {"empty file", [] { return TBytes(); }},
      {"shorter than the fixed header", [] { return TBytes(20, 0x03); }},
      {"header size beyond the file", [] { return PhoneBook().HeaderSize(5000).Build(); }},
      {"level 7 header below 68 bytes", [] { return PhoneBook(0x04).HeaderSize(60).Build(); }},
      {"header ends inside a descriptor",
       [] { return PhoneBook().HeaderSize(32 + 32 + 1).Build(); }},
      {"descriptors without terminator before records",
       [] {
         // The header size claims 101 bytes while the descriptors end at 96 with no terminator, so
         // the header runs into the record.
         return PhoneBook().NoTerminator().HeaderSize(32 + 2 * 32 + 5).Row({"a", "b"}).Build();
       }},
      {"field beyond the record size", [] { return PhoneBook().RecordSize(12).Build(); }},
      {"record size 1 with fields", [] { return TTableBuilder().Field("A", 'C', 0).Build(); }},
      {"FoxPro length beyond the record",
       [] {
         TBytes b = TTableBuilder(0x30).Field("NOTE", 'C', 10).Extra(TBytes(263, 0)).Build();
         b[32 + 17] = 200;  // decimals byte: length 51210
         return b;
       }},
      {"empty field name", [] { return TTableBuilder().Field("", 'C', 5).Build(); }},
      {"unknown type letter", [] { return TTableBuilder().Field("V", 'V', 5).Build(); }},
      {"integer field narrower than 4 bytes",
       [] { return TTableBuilder(0x04).Field("I", 'I', 2).Build(); }},
      {"FoxPro currency narrower than 8 bytes",
       [] { return TTableBuilder(0x30).Field("Y", 'Y', 4).Extra(TBytes(263, 0)).Build(); }},
      {"null bits beyond _NULLFLAGS",
       [] {
         TTableBuilder b(0x30);
         // Nine nullable fields need nine null bits, one more than the single byte of _NULLFLAGS
         // holds.
         for (int i = 0; i < 9; ++i) b.Field("F" + std::to_string(i), 'C', 1, 0, 0x02);
         return b.Field("_NULLFLAGS", '0', 1).Extra(TBytes(263, 0)).Build();
       }},
      {"level 7 property entry beyond the block",
       [] {
         // One entry makes a 16 + 15 + 2 = 33-byte block, but a count of 5 asks for 16 + 5 * 15 =
         // 91 bytes of entries.
         TBytes props = PropertiesBlock({{1, FIELDPROPTYPE_DEFAULT, "ab"}});
         props[0] = 5;  // five entries, one present
         return TTableBuilder(0x04).Field("NAME", 'C', 5).Extra(props).Build();
       }},
      {"level 7 property data beyond the block",
       [] {
         // The block is again 33 bytes long, so the data offset points past it.
         TBytes props = PropertiesBlock({{1, FIELDPROPTYPE_DEFAULT, "ab"}});
         props[16 + 11] = 0xF0;  // data offset 240
         return TTableBuilder(0x04).Field("NAME", 'C', 5).Extra(props).Build();
       }},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytes bytes = c.Make();
    // In memory...
    try {
      OpenMemoryTable(bytes);
      ADD_FAILURE() << "opened";
    } catch (const EDbfError& e) {
      EXPECT_STREQ(e.what(), "Invalid DBF file.");
    }
    // ...and on disk in a writable mode, where nothing may be written back.
    WriteBytes(dir.File("bad.dbf"), bytes);
    VOvoFile f;
    f.SetFileName(dir.File("bad.dbf"));
    f.SetMode(pfExclusiveOpen);
    EXPECT_THROW(f.Open(), EDbfError);
    EXPECT_FALSE(f.Active());
    EXPECT_EQ(ReadBytes(dir.File("bad.dbf")), bytes);
  }
}

// A missing table raises the plain Exception, never the DBF invalid-file error; a directory given
// as the file name fails with std::system_error.
TEST(DbfOpen, MissingTableAndDirectory) {
  TTempDir dir;
  VOvoFile f;
  f.SetFileName(dir.File("none.dbf"));
  f.SetMode(pfReadOnly);
  EXPECT_THROW(
      {
        try {
          f.Open();
        } catch (const EDbfError&) {
          ADD_FAILURE() << "must not be an EDbfError";
          throw;
        }
      },
      Exception);
  VOvoFile g;
  g.SetFileName(dir.Path());
  g.SetMode(pfReadOnly);
  EXPECT_THROW(g.Open(), std::system_error);
}

// The original file is 97 + 17 + 1 = 115 bytes, with its end byte at 114. Record 2 overwrites that
// byte, so a new end byte must follow, giving 97 + 2 * 17 + 1 = 132.
TEST(DbfOpen, TableWrittenAgainAfterRecordAppendsEndMarker) {
  TTempDir dir;
  WriteBytes(dir.File("t.dbf"), PhoneBook().Row({"Ann", "1"}).Build());
  auto f = OpenTableFile(dir.File("t.dbf"), pfReadWriteOpen);
  std::vector<uint8_t> rec(17, ' ');
  std::memcpy(rec.data() + 1, "Bob", 3);
  f->WriteRecord(2, rec.data());
  EXPECT_EQ(f->RecordCount(), 2);
  f->WriteHeader();  // shared mode: at once
  TBytes bytes = ReadBytes(dir.File("t.dbf"));
  EXPECT_EQ(bytes.size(), 97u + 2 * 17 + 1);
  EXPECT_EQ(bytes.back(), 0x1A);
  EXPECT_FALSE(f->WriteError());
}

}  // namespace
}  // namespace ledra
