// Filters and searching through the table dataset: filter texts with their options, Cyrillic
// literals on 866 and 1251 tables, bad filters (on an open dataset and at open), errors while
// evaluating, OnFilterRecord, FindRecord, Locate and Lookup by reading the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dataset/ledra.h"
#include "platform/codepage.h"
#include "tests/support/dbf_builder.h"

namespace ledra {
namespace {

using test::TTableBuilder;
using test::TTempDir;

// Converts UTF-8 fixture text into the bytes of the given code page and unwraps the converter's
// result directly.
std::string Cp(int codePage, const std::string& utf8) { return *Utf8ToCodePage(codePage, utf8); }

// Six records, the fourth deleted.
TTableBuilder People() {
  // Six rows with the fourth flagged '*' as deleted. Unfiltered walks therefore see five names,
  // while RecordCount still reports six.
  TTableBuilder b(0x03);
  b.LangId(87).Field("NAME", 'C', 20).Field("AGE", 'N', 3).Field("TEL", 'C', 10);
  b.Row({"Smith John", "45", "111"});
  b.Row({"smithson Ann", "28", "222"});
  b.Row({"Brown Bob", "33", "333"});
  b.Row({"Deleted Dan", "50", "444"}, '*');
  b.Row({"Ivanov Ivan", "30", "555"});
  b.Row({"Zed", "61", "666"});
  return b;
}

// Walks from First to Eof, so it leaves the cursor at Eof and resets any position a test set
// before calling it.
std::vector<std::string> Names(TLedra& t) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("NAME").AsString());
  return out;
}

std::string Name(TLedra& t) { return t.FieldByName("NAME").AsString(); }

using TNames = std::vector<std::string>;

// Each Open writes the table to a new numbered file (t1.dbf, t2.dbf, ...), so datasets in one test
// never share a file. The table name is set before Open, so any filter text set earlier is
// compiled there.
class SearchTest : public ::testing::Test {
 protected:
  void Open(TLedra& t, const TTableBuilder& b = People()) {
    const std::string path = dir.File("t" + std::to_string(++files) + ".dbf");
    test::WriteBytes(path, b.Build());
    t.SetTableName(path);
    t.Open();
  }
  TTempDir dir;
  int files = 0;
};

// Every case gets a fresh dataset. For example, "AGE > 30" over the ages 45, 28, 33, (50 deleted),
// 30 and 61 keeps 45, 33 and 61. Ivanov's 30 fails the strict comparison, and Dan is never
// evaluated. In "NOT (AGE < 30 OR AGE >= 60) AND TEL <> '333'", Smith (45) and Ivanov (30) pass,
// while Brown (33) drops out on his TEL.
TEST_F(SearchTest, FilterTextsWithTheirOptions) {
  const struct {
    TFilterOptions Options;
    const char* Filter;
    TNames Expected;
  } cases[] = {
      {{}, "AGE > 30", {"Smith John", "Brown Bob", "Zed"}},
      {{}, "NAME = 'Smith John'", {"Smith John"}},  // trailing blanks of the field do not count
      {{}, "NAME = 'Smi*'", {"Smith John"}},        // partial match is on by default
      {{foCaseInsensitive}, "NAME = 'smi*'", {"Smith John", "smithson Ann"}},
      {{foCaseInsensitive}, "name = '*N'", {"Smith John", "smithson Ann", "Ivanov Ivan"}},
      {{}, "NAME = '*o*'", {"Smith John", "smithson Ann", "Brown Bob", "Ivanov Ivan"}},
      {{foNoPartialCompare}, "NAME = 'Smi*'", {}},  // the asterisk is then an ordinary character
      {{}, "NAME = '*'", {"Smith John", "smithson Ann", "Brown Bob", "Ivanov Ivan", "Zed"}},
      {{foCaseInsensitive}, "UPPER(NAME) = 'IVANOV IVAN' OR AGE > 60", {"Ivanov Ivan", "Zed"}},
      {{}, "NOT (AGE < 30 OR AGE >= 60) AND TEL <> '333'", {"Smith John", "Ivanov Ivan"}},
      {{}, "SUBSTR(TEL, 1, 1) = '6'", {"Zed"}},
      {{}, "AGE > 100", {}},
  };
  for (const auto& c : cases) {
    TLedra t;
    t.SetFilterOptions(c.Options);
    t.SetFilterText(c.Filter);  // set while closed: compiled at open
    t.SetFiltered(true);
    Open(t);
    EXPECT_EQ(Names(t), c.Expected) << c.Filter;
    EXPECT_EQ(t.RecordCount(), 6) << c.Filter;  // the table's count, whatever the filter hides
    // IsEmpty follows the filtered view, not RecordCount.
    EXPECT_EQ(t.IsEmpty(), c.Expected.empty()) << c.Filter;
  }
}

TEST_F(SearchTest, FilterChangesApplyAtOnceAndTheSameTextDoesNotRefresh) {
  TLedra t;
  Open(t);
  int refreshes = 0;
  // Counts every refresh, so the checks below can show which filter changes re-read the table.
  t.BeforeRefresh = [&](TDataSet&) { ++refreshes; };
  // While Filtered is off, a new text neither refreshes nor hides anything: all five live records
  // still show.
  t.SetFilterText("AGE < 40");
  EXPECT_EQ(refreshes, 0);  // not filtered yet
  EXPECT_EQ(Names(t).size(), 5u);
  t.SetFiltered(true);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(Names(t), (TNames{"smithson Ann", "Brown Bob", "Ivanov Ivan"}));
  // Repeating the current text is recognised and causes no refresh. A different text refreshes
  // once.
  t.SetFilterText("AGE < 40");
  EXPECT_EQ(refreshes, 1);
  t.SetFilterText("AGE < 31");
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(Names(t), (TNames{"smithson Ann", "Ivanov Ivan"}));
  t.SetFilterText("");  // no filter text: every record
  EXPECT_EQ(Names(t).size(), 5u);
  t.SetFilterText("AGE < 31");
  t.Close();  // the filter survives a close and is compiled again at the next open
  t.Open();
  EXPECT_EQ(Names(t), (TNames{"smithson Ann", "Ivanov Ivan"}));
}

TEST_F(SearchTest, CyrillicLiteralsMatchOn866And1251Tables) {
  struct TTable {
    uint8_t Version, LangId;
    int CodePage;
  };
  // The 866 table is built as version 0x03 with language 38, the 1251 one as version 0x30 with
  // language 201. Only the 0x30 table gets the 263-byte zero block.
  for (const TTable& table : {TTable{0x03, 38, 866}, TTable{0x30, 201, 1251}}) {
    TTableBuilder b(table.Version);
    b.LangId(table.LangId).Field("NAME", 'C', 30);
    if (table.Version == 0x30) b.Extra(std::vector<uint8_t>(263, 0));
    for (const char* name : {"Иванов Иван", "Петрова Анна", "Сидоров Пётр", "Smith"})
      b.Row({Cp(table.CodePage, name)});
    // Partial matching comes only from '*', so equality otherwise needs the whole value.
    // LOWER(SUBSTR(NAME, 1, 3)) gives "ива", which fails against 'иван', while four characters
    // give "иван" and match. Without foCaseInsensitive, 'сидоров*' finds nothing. The Latin
    // "Smith" sorts below the Cyrillic letters, so NAME > 'Р' keeps only Сидоров.
    const struct {
      TFilterOptions Options;
      std::string Filter;
      TNames Expected;
    } cases[] = {
        {{}, "NAME = 'Петрова Анна'", {"Петрова Анна"}},
        {{}, "NAME = 'Ив*'", {"Иванов Иван"}},
        {{}, "NAME = '*ров*'", {"Петрова Анна", "Сидоров Пётр"}},
        {{}, "NAME = 'сидоров*'", {}},
        {{foCaseInsensitive}, "NAME = 'сидоров*'", {"Сидоров Пётр"}},
        {{foCaseInsensitive}, "NAME = 'ПЕТРОВА АННА'", {"Петрова Анна"}},
        {{}, "UPPER(NAME) = 'СИДОРОВ ПЁТР'", {"Сидоров Пётр"}},
        {{}, "LOWER(SUBSTR(NAME, 1, 3)) = 'иван'", {}},
        {{}, "LOWER(SUBSTR(NAME, 1, 4)) = 'иван'", {"Иванов Иван"}},
        {{}, "NAME < 'Б' AND NAME <> 'Smith'", {}},  // no name sorts before Б in the locale
        {{}, "NAME > 'Р'", {"Сидоров Пётр"}},
    };
    for (const auto& c : cases) {
      TLedra t;
      t.SetFilterOptions(c.Options);
      t.SetFilterText(c.Filter);
      t.SetFiltered(true);
      Open(t, b);
      EXPECT_EQ(Names(t), c.Expected) << table.CodePage << ": " << c.Filter;
    }
  }
}

// The class and message of what SetFilterText raises ("" when nothing).
std::string FilterError(TLedra& t, const std::string& text) {
  // Only these two exception classes are caught and turned into text. Any other exception
  // propagates and fails the calling test.
  try {
    t.SetFilterText(text);
  } catch (const EDbfError& e) {
    return std::string("EDbfError: ") + e.what();
  } catch (const EParserException& e) {
    return std::string("EParserException: ") + e.what();
  }
  return "";
}

// Syntax and type errors raise EParserException, while an unknown name raises EDbfError. After
// every refused text, the stored text, the compiled parser expression and the visible records
// (Smith 45 and Zed 61; Dan's 50 is deleted) all stay those of "AGE > 40".
TEST_F(SearchTest, ABadFilterOnAnOpenDatasetKeepsThePreviousOne) {
  TLedra t;
  Open(t);
  t.SetFilterText("AGE > 40");
  t.SetFiltered(true);
  const struct {
    const char* Filter;
    const char* Error;
  } cases[] = {
      {"(AGE > 40", "EParserException: Unequal brackets"},
      {"AGE >", "EParserException: Missing operand after '>'"},
      {"AGES > 40", "EDbfError: Unknown function or field \"AGES\"."},
      {"AGE + 1", "EParserException: The filter expression must give a logical value"},
      {"NAME", "EParserException: The filter expression must give a logical value"},
      {"AGE > 4000000000",
       "EParserException: '4000000000' is out of the range of a 32-bit integer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FilterError(t, c.Filter), c.Error) << c.Filter;
    EXPECT_EQ(t.Filter(), "AGE > 40") << c.Filter;
    ASSERT_NE(t.FilterParser(), nullptr);
    EXPECT_EQ(t.FilterParser()->CurrentExpression(), "AGE > 40") << c.Filter;
    EXPECT_EQ(Names(t), (TNames{"Smith John", "Zed"})) << c.Filter;
  }
}

// At open, an unknown name drops the filter silently, so Filter() becomes "" and all five live
// records show. A syntax error instead makes Open throw and leaves the dataset closed with the
// text kept.
TEST_F(SearchTest, AtOpenAnUnknownNameClearsTheFilterAndASyntaxErrorFails) {
  TLedra t;
  t.SetFilterText("AGES > 40");
  t.SetFiltered(true);
  Open(t);
  EXPECT_EQ(t.Filter(), "");
  EXPECT_EQ(Names(t).size(), 5u);
  t.Close();

  const struct {
    const char* Filter;
    const char* Error;
  } cases[] = {
      {"(AGE > 40", "Unequal brackets"},
      {"AGE >", "Missing operand after '>'"},  // must not open showing every record
  };
  for (const auto& c : cases) {
    // On a closed dataset SetFilterText does not compile, so the error can only surface from the
    // Open that follows.
    t.SetFilterText(c.Filter);
    try {
      t.Open();
      FAIL() << "opened with a filter that does not compile: " << c.Filter;
    } catch (const EParserException& e) {
      EXPECT_STREQ(e.what(), c.Error);
    }
    EXPECT_FALSE(t.Active()) << c.Filter;
    EXPECT_EQ(t.Filter(), c.Filter);
  }
}

// A one-field table of names in code page 866 (dBase III) or 1251 (Visual FoxPro).
TTableBuilder NamesIn(int codePage, const TNames& names) {
  // 866 gives a version 0x03 table with language 38; any other page gives 0x30 with language 201
  // and the zero block. Every row's AGE is 1.
  TTableBuilder b(codePage == 866 ? 0x03 : 0x30);
  b.LangId(codePage == 866 ? 38 : 201).Field("NAME", 'C', 12).Field("AGE", 'N', 3);
  if (codePage != 866) b.Extra(std::vector<uint8_t>(263, 0));
  for (const std::string& name : names) b.Row({Cp(codePage, name), "1"});
  return b;
}

// The quoted tokens in the messages keep their own quotes, which gives the doubled ''абв''. The
// text comes back in UTF-8 whatever the table's code page is.
TEST_F(SearchTest, MessagesQuoteTheFilterAsWrittenInUtf8) {
  const struct {
    int CodePage;
    const char* Filter;
    const char* Error;
  } cases[] = {
      {1251, "'абв' 'где'", "EParserException: Missing operator between ''абв'' and ''где''"},
      {866, "NAME = 'Ив' 'ан'", "EParserException: Missing operator between ''Ив'' and ''ан''"},
      {1251, "Ж + 1", "EDbfError: Unknown function or field \"Ж\"."},
      {866, "AGE > 1 AND Ёж", "EDbfError: Unknown function or field \"Ё\"."},
  };
  for (const auto& c : cases) {
    TLedra t;
    Open(t, NamesIn(c.CodePage, {"Иван"}));
    // A valid filter is installed first, so the check after each refused text shows that the good
    // one survives.
    t.SetFilterText("NAME = 'Иван'");
    t.SetFiltered(true);
    EXPECT_EQ(FilterError(t, c.Filter), c.Error) << c.CodePage << ": " << c.Filter;
    EXPECT_EQ(t.Filter(), "NAME = 'Иван'");
  }
}

// Every character of an 866 field reaches the filter as itself, and a character the table's code
// page cannot hold is refused instead of becoming a '?' that matches what it does not stand for.
TEST_F(SearchTest, FiltersNeverMistakeOneCharacterForAnother) {
  const TNames names = {"what?", "?", "║", "╬", "Иван"};
  const struct {
    int CodePage;
    const char* Filter;
    TNames Expected;
    const char* Error;
  } cases[] = {
      {866, "NAME = '╬'", {"╬"}, ""},
      {866, "NAME = '?'", {"?"}, ""},
      {866, "NAME = '*║'", {"║"}, ""},
      {866, "NAME = 'what?'", {"what?"}, ""},
      {866, "NAME <> '║' AND NAME <> '╬'", {"what?", "?", "Иван"}, ""},
      {866, "UPPER(NAME) = 'ИВАН'", {"Иван"}, ""},
      {866, "NAME = 'what中'", {}, "The character '中' (U+4E2D) is not in code page 866"},
      {866, "NAME = '*中'", {}, "The character '中' (U+4E2D) is not in code page 866"},
      {1251, "NAME = '╬'", {}, "The character '╬' (U+256C) is not in code page 1251"},
  };
  for (const auto& c : cases) {
    TLedra t;
    // 1251 tables get only names that page stores; the last case shows that ╬ is not one of them.
    Open(t, NamesIn(c.CodePage, c.CodePage == 866 ? names : TNames{"?", "Иван"}));
    t.SetFiltered(true);
    // An empty Error marks a case expected to succeed.
    if (*c.Error != '\0') {
      EXPECT_EQ(FilterError(t, c.Filter), std::string("EParserException: ") + c.Error) << c.Filter;
      // No text was set before, so a refused text leaves the filter empty.
      EXPECT_EQ(t.Filter(), "") << c.Filter;
      continue;
    }
    // Filtered is already on, so this text applies at once.
    t.SetFilterText(c.Filter);
    EXPECT_EQ(Names(t), c.Expected) << c.Filter;
  }
  // Text that is not UTF-8 at all is refused too.
  TLedra t;
  Open(t, NamesIn(866, names));
  // A lone 0xC6 followed by a quote is not valid UTF-8. Offsets count bytes from zero: N, A, M, E,
  // blank, '=', blank and the quote put it at 8.
  EXPECT_EQ(FilterError(t, "NAME = '\xC6'"),
            "EParserException: The expression is not UTF-8 text: byte 0xC6 at offset 8");
}

TEST_F(SearchTest, DivisionByZeroWhileFilteringLeavesTheDatasetUsable) {
  TLedra t;
  Open(t);
  // On Ivanov's record, AGE - 30 is 0, so evaluating the filter divides by zero while the table is
  // filtered.
  t.SetFilterText("100 / (AGE - 30) > 0");  // Ivanov Ivan is 30
  EXPECT_THROW(t.SetFiltered(true), EParserException);
  // The failed switch still leaves the dataset browsable.
  EXPECT_EQ(t.State(), dsBrowse);
  t.SetFiltered(false);
  EXPECT_EQ(Names(t).size(), 5u);
  t.SetFilterText("AGE <> 30 AND 100 / (AGE - 30) > 0");  // both operands are always evaluated
  EXPECT_THROW(t.SetFiltered(true), EParserException);
  // The filtered result below shows that Filtered stayed on after the second failed switch, so
  // this new text applies immediately.
  t.SetFilterText("AGE > 30");
  EXPECT_EQ(Names(t), (TNames{"Smith John", "Brown Bob", "Zed"}));
}

TEST_F(SearchTest, OnFilterRecordSeesOnlyRecordsTheExpressionAccepted) {
  TLedra t;
  Open(t);
  TNames asked;
  // The event runs in dsFilter state with the candidate record's fields readable, and it rejects
  // TEL 666. Of the records "AGE > 40" accepts (Smith 45 and Zed 61), only Smith remains.
  t.OnFilterRecord = [&](TDataSet& ds, bool& accept) {
    EXPECT_EQ(ds.State(), dsFilter);
    asked.push_back(ds.FieldByName("NAME").AsString());  // the record being filtered
    accept = ds.FieldByName("TEL").AsString() != "666";
  };
  t.SetFilterText("AGE > 40");
  t.SetFiltered(true);
  EXPECT_EQ(Names(t), (TNames{"Smith John"}));
  // Only membership is checked, not how often or in what order the event ran.
  for (const std::string& name : asked) EXPECT_TRUE(name == "Smith John" || name == "Zed") << name;
  t.SetFilterText("");  // the event alone
  EXPECT_EQ(Names(t), (TNames{"Smith John", "smithson Ann", "Brown Bob", "Ivanov Ivan"}));
}

TEST_F(SearchTest, FindRecordAppliesTheFilterEvenWhenNotFiltered) {
  TLedra t;
  Open(t);
  t.SetFilterText("AGE > 30");
  ASSERT_FALSE(t.Filtered());
  // The cursor starts on record 5 (Ivanov). FindFirst still searches from the top.
  t.SetRecNo(5);
  EXPECT_TRUE(t.FindFirst());
  EXPECT_EQ(Name(t), "Smith John");
  EXPECT_TRUE(t.FindNext());
  EXPECT_EQ(Name(t), "Brown Bob");
  EXPECT_TRUE(t.FindNext());  // past the deleted record and Ivanov (30)
  EXPECT_EQ(Name(t), "Zed");
  // With no further match, FindNext returns false and clears Found, and the cursor stays on Zed.
  EXPECT_FALSE(t.FindNext());
  EXPECT_FALSE(t.Found());
  EXPECT_EQ(Name(t), "Zed");  // stays where it was ...
  t.Prior();                  // ... and moves on from there, unfiltered
  EXPECT_EQ(Name(t), "Ivanov Ivan");
  EXPECT_TRUE(t.FindLast());
  EXPECT_EQ(Name(t), "Zed");
  EXPECT_TRUE(t.FindPrior());
  EXPECT_EQ(Name(t), "Brown Bob");
  EXPECT_TRUE(t.Found());
  t.Next();  // Filtered is off: the records the filter rejects are still there
  EXPECT_EQ(Name(t), "Ivanov Ivan");

  // With no record over 100, FindFirst fails and leaves the cursor on Ivanov.
  t.SetFilterText("AGE > 100");
  EXPECT_FALSE(t.FindFirst());
  EXPECT_EQ(Name(t), "Ivanov Ivan");
  t.Next();
  EXPECT_EQ(Name(t), "Zed");
}

TEST_F(SearchTest, LocateByReadingTheTable) {
  TLedra t;
  Open(t);
  const TLocateOptions none;
  const TLocateOptions partial{loPartialKey};
  const TLocateOptions insensitive{loCaseInsensitive};
  // " NAME ; AGE " shows that blanks around field names and separators are ignored. A single value
  // for two fields, too few array items or a nested array all fail to match. 'SMITHS', partial and
  // case-insensitive, matches "smithson Ann" but not "Smith John", whose sixth character is a
  // blank.
  const struct {
    const char* Fields;
    TVariant Values;
    TLocateOptions Options;
    const char* Found;  // nullptr: not found
  } cases[] = {
      {"NAME", "Br", none, nullptr},
      {"NAME", "Br", partial, "Brown Bob"},
      {"NAME", "", partial, "Smith John"},  // an empty partial key matches the first record
      {"NAME", "SMITH JOHN", none, nullptr},
      {"name", "SMITH JOHN", insensitive, "Smith John"},
      {"NAME", "SMITHS", TLocateOptions{loPartialKey, loCaseInsensitive}, "smithson Ann"},
      {"AGE", 33, none, "Brown Bob"},
      {"AGE", 50, none, nullptr},  // only the deleted record has it
      {" NAME ; AGE ", VarArrayOf({"Ivanov Ivan", 30}), none, "Ivanov Ivan"},
      {"NAME;AGE", VarArrayOf({"Ivanov Ivan", 31}), none, nullptr},
      {"NAME;AGE", VarArrayOf({"Ivanov Ivan"}), none, nullptr},  // too few values
      {"NAME;AGE", "Ivanov Ivan", none, nullptr},
      {"NAME;AGE", VarArrayOf({VarArrayOf({"Ivanov Ivan", 30}), 30}), none, nullptr},
  };
  for (const auto& c : cases) {
    // Each case starts from Zed, record 6, so a miss must leave Zed current.
    t.SetRecNo(6);
    int afterScroll = 0;
    // Counts scrolls so the test can show that a hit scrolls exactly once and a miss not at all.
    t.AfterScroll = [&](TDataSet&) { ++afterScroll; };
    const bool found = t.Locate(c.Fields, c.Values, c.Options);
    t.AfterScroll = nullptr;
    EXPECT_EQ(found, c.Found != nullptr) << c.Fields << " " << c.Values.AsString();
    EXPECT_EQ(Name(t), c.Found != nullptr ? c.Found : "Zed") << c.Fields;
    EXPECT_EQ(afterScroll, found ? 1 : 0);
  }
  ASSERT_TRUE(t.Locate("NAME", "Brown Bob", none));
  // Brown Bob is record 3. Next skips the deleted record 4 and lands on Ivanov (5).
  t.Next();  // the ring follows the new position
  EXPECT_EQ(Name(t), "Ivanov Ivan");
  EXPECT_THROW(t.Locate("NOPE", 1, none), EDatabaseError);

  // With ShowDeleted on, Locate also reads the deleted record, the only one with AGE 50.
  t.SetShowDeleted(true);
  EXPECT_TRUE(t.Locate("AGE", 50, none));
  EXPECT_EQ(Name(t), "Deleted Dan");
  t.SetShowDeleted(false);
  // With Filtered on, Locate sees only accepted records: Smith (45) fails "AGE < 40".
  t.SetFilterText("AGE < 40");
  t.SetFiltered(true);
  EXPECT_FALSE(t.Locate("NAME", "Smith John", none));
  EXPECT_TRUE(t.Locate("NAME", "Iv", partial));
  EXPECT_EQ(Name(t), "Ivanov Ivan");

  TLedra closed;
  EXPECT_THROW(closed.Locate("NAME", "x", none), EDatabaseError);
}

TEST_F(SearchTest, LocatePostsAPendingEditBeforeMoving) {
  TLedra t;
  Open(t);
  t.SetRecNo(3);
  // Edits Brown Bob's TEL without posting, so Locate must post it before moving away.
  t.Edit();
  t.FieldByName("TEL").SetAsString("999");
  ASSERT_TRUE(t.Locate("NAME", "Zed", TLocateOptions{}));
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(Name(t), "Zed");
  EXPECT_EQ(t.Lookup("NAME", "Brown Bob", "TEL").AsString(), "999");
  // Reopening shows the posted value was written to the file, not only to the record buffer.
  t.Close();
  t.Open();
  EXPECT_EQ(t.Lookup("NAME", "Brown Bob", "TEL").AsString(), "999");
}

TEST_F(SearchTest, LookupLeavesPositionAndBuffersAlone) {
  TLedra t;
  Open(t);
  // Starts on Brown Bob (record 3). None of the lookups below may move the cursor.
  t.SetRecNo(3);
  EXPECT_EQ(t.Lookup("NAME", "Zed", "AGE").AsInteger(), 61);
  // Several result fields come back as an array, in the order listed.
  const TVariant both = t.Lookup("AGE", 30, "NAME;TEL");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both[0].AsString(), "Ivanov Ivan");
  EXPECT_EQ(both[1].AsString(), "555");
  // No match, a null key and a key held only by a deleted record all give a null variant. An
  // unknown result field throws instead.
  EXPECT_TRUE(t.Lookup("NAME", "Nobody", "AGE").IsNull());
  EXPECT_TRUE(t.Lookup("NAME", TVariant(), "AGE").IsNull());
  EXPECT_TRUE(t.Lookup("NAME", "Deleted Dan", "AGE").IsNull());
  EXPECT_THROW(t.Lookup("NAME", "Zed", "NOPE"), EDatabaseError);
  EXPECT_EQ(Name(t), "Brown Bob");
  EXPECT_EQ(t.RecNo(), 3);
  // Navigation continues from record 3: Next skips deleted 4 to Ivanov, then two Priors go back
  // through Brown to smithson.
  t.Next();
  EXPECT_EQ(Name(t), "Ivanov Ivan");
  t.Prior();
  t.Prior();
  EXPECT_EQ(Name(t), "smithson Ann");
}

}  // namespace
}  // namespace ledra
