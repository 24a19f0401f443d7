// Opening, the buffer ring, navigation, bookmarks, resync/refresh, calculated fields, filtering
// and the base Locate/Lookup/FindRecord, against the in-memory dataset.

#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/framework/memdataset.h"

namespace ledra {
namespace {

using testing::TColumn;
using testing::TMemDataSet;

// Row i has ID i, NAME "name<i>" and QTY i*10, so as long as no row is erased, ID equals RecNo.
std::unique_ptr<TMemDataSet> MakeSet(int rows) {
  auto ds = std::make_unique<TMemDataSet>(std::vector<TColumn>{
      {"ID", ftInteger, 0}, {"NAME", ftString, 20}, {"QTY", ftSmallint, 0}});
  for (int i = 1; i <= rows; ++i) ds->AddRow({i, "name" + std::to_string(i), i * 10});
  return ds;
}

// Stops with Eof set going forward or Bof set going back, leaving the cursor on the last visited
// record.
std::vector<int> WalkIds(TDataSet& ds, bool forward) {
  std::vector<int> ids;
  if (forward) {
    for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(ds.FieldByName("ID").AsInteger());
  } else {
    for (ds.Last(); !ds.Bof(); ds.Prior()) ids.push_back(ds.FieldByName("ID").AsInteger());
  }
  return ids;
}

TEST(DataSetOpen, OpenFillsRingAndStandsOnFirstRecord) {
  auto ds = MakeSet(25);
  std::vector<std::string> log;
  ds->Log = &log;
  ds->AfterOpen = [&](TDataSet&) { log.push_back("AfterOpen"); };
  ds->Open();
  EXPECT_EQ(ds->State(), dsBrowse);
  // With no link asking for more, the ring holds 10 buffers.
  EXPECT_EQ(ds->Ring(), 10);
  EXPECT_EQ(ds->LiveBuffers, 12);  // the ring, the spare fetch buffer and the temporary buffer
  EXPECT_TRUE(ds->Bof());
  EXPECT_FALSE(ds->Eof());
  EXPECT_EQ(ds->RecNo(), 1);
  EXPECT_EQ(ds->FieldByName("name").AsString(), "name1");  // names match without regard to case
  // Open logs InternalOpen, then AfterOpen, then one AfterScroll for landing on the first record.
  EXPECT_EQ((std::vector<std::string>{"InternalOpen", "AfterOpen", "AfterScroll"}), log);
  ds->Close();
  EXPECT_EQ(ds->State(), dsInactive);
  EXPECT_EQ(ds->LiveBuffers, 0);
  EXPECT_EQ(ds->FieldCount(), 0);  // default fields are gone with the close
}

TEST(DataSetOpen, EmptySetIsBofAndEofWithoutScrollEvent) {
  auto ds = MakeSet(0);
  int scrolls = 0;
  ds->AfterScroll = [&](TDataSet&) { ++scrolls; };
  ds->Open();
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->Bof());
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(scrolls, 0);
  // Navigation on an empty set must neither raise nor create a record.
  ds->Next();
  ds->Last();
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->FieldByName("NAME").IsNull());
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "");
}

TEST(DataSetNavigation, WalksMoreRecordsThanBuffersBothWays) {
  auto ds = MakeSet(25);
  ds->Open();
  std::vector<int> expected;
  for (int i = 1; i <= 25; ++i) expected.push_back(i);
  EXPECT_EQ(WalkIds(*ds, true), expected);
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->RecNo(), 25);  // Next at the end stays on the last record
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(WalkIds(*ds, false), expected);
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->RecNo(), 1);
  // After Last, Prior walks back through records that were never in the ring.
  ds->Last();
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->RecNo(), 25);
  // Prior from Eof moves one back from the last record.
  ds->Prior();
  EXPECT_EQ(ds->RecNo(), 24);
  EXPECT_FALSE(ds->Eof());
}

TEST(DataSetNavigation, MoveByReportsTheDistanceActuallyMoved) {
  auto ds = MakeSet(25);
  ds->Open();
  struct Step { int distance, moved, recNo; bool bof, eof; };
  // Starting at RecNo 1: +7 gives 8, +12 gives 20, -3 gives 17. +100 can move only 8, to 25, and
  // sets Eof. -100 moves -24 to 1 and sets Bof. A move of 0 keeps both flags.
  const Step steps[] = {
      {7, 7, 8, false, false},    {12, 12, 20, false, false}, {-3, -3, 17, false, false},
      {100, 8, 25, false, true},  {-100, -24, 1, true, false}, {0, 0, 1, true, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.distance);
    EXPECT_EQ(ds->MoveBy(s.distance), s.moved);
    EXPECT_EQ(ds->RecNo(), s.recNo);
    EXPECT_EQ(ds->FieldByName("ID").AsInteger(), s.recNo);
    EXPECT_EQ(ds->Bof(), s.bof);
    EXPECT_EQ(ds->Eof(), s.eof);
  }
}

TEST(DataSetNavigation, SetRecNoJumpsThroughTheSubclass) {
  auto ds = MakeSet(25);
  ds->Open();
  // Goes through the subclass override, which places FPos at index 17 and resyncs.
  ds->SetRecNo(18);
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 18);
  ds->Next();
  EXPECT_EQ(ds->RecNo(), 19);
  ds->MoveBy(-10);
  EXPECT_EQ(ds->RecNo(), 9);
}

TEST(DataSetBookmarks, GotoBookmarkReturnsToTheRecord) {
  auto ds = MakeSet(25);
  ds->Open();
  ds->MoveBy(16);
  // MoveBy(16) from record 1 stands on ID 17.
  const TBookmark b17 = ds->GetBookmark();
  ASSERT_EQ(b17.size(), 4u);
  ds->Last();
  const TBookmark b25 = ds->GetBookmark();
  ds->First();
  ds->GotoBookmark(b17);
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 17);
  ds->Next();
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 18);
  // Ordering follows row ids, 17 before 25.
  EXPECT_LT(ds->CompareBookmarks(b17, b25), 0);
  EXPECT_GT(ds->CompareBookmarks(b25, b17), 0);
  EXPECT_EQ(ds->CompareBookmarks(b17, b17), 0);
  // A missing bookmark orders after a present one.
  EXPECT_EQ(ds->CompareBookmarks(b17, TBookmark{}), -1);
  EXPECT_EQ(ds->CompareBookmarks(TBookmark{}, b17), 1);
  EXPECT_EQ(ds->CompareBookmarks(TBookmark{}, TBookmark{}), 0);
  EXPECT_TRUE(ds->BookmarkValid(b17));
}

TEST(DataSetBookmarks, BookmarkOfAGoneRecordFailsAndKeepsThePosition) {
  auto ds = MakeSet(25);
  ds->Open();
  ds->MoveBy(4);
  const TBookmark b5 = ds->GetBookmark();
  ds->MoveBy(10);
  // Erasing index 4 removes ID 5. The cursor at index 14 shifts to 13, still on ID 15.
  ds->EraseRow(4);
  EXPECT_FALSE(ds->BookmarkValid(b5));
  try {
    ds->GotoBookmark(b5);
    FAIL() << "expected an error";
  } catch (const EDatabaseError& e) {
    // A failed jump keeps the current record and the ring as they were.
    EXPECT_STREQ(e.what(), "Could not find the requested record.");
  }
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 15);
  ds->Next();
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 16);
}

TEST(DataSetResync, RefreshAfterTheRecordUnderTheCursorWasDeleted) {
  auto ds = MakeSet(25);
  ds->Open();
  ds->MoveBy(4);  // ID 5
  // Leaves the cursor on a hole where ID 5 was, with ID 6 now at that index.
  ds->EraseRow(4);
  ds->Refresh();
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 6);  // the next record takes its place
  ds->Prior();
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 4);

  ds->Last();
  // After erasing the last row the cursor is on a hole past the end, so refreshing has no next
  // record and falls back to the prior one.
  ds->EraseRow(ds->Rows.size() - 1);
  ds->Refresh();
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 24);  // at the end, the prior one

  // Clearing Rows directly bypasses EraseRow, so Refresh alone must detect the empty set.
  ds->Rows.clear();
  ds->Refresh();
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->Eof());
}

TEST(DataSetResync, RefreshShowsChangedValuesAndKeepsTheRowPosition) {
  auto ds = MakeSet(25);
  testing::TRecordingLink link;
  TDataSource source(ds.get());
  // The link's 5 buffers are set before the open, so the ring is sized for the link.
  link.SetBufferCount(5);
  link.SetDataSource(&source);
  ds->Open();
  ds->MoveBy(3);
  const int row = link.ActiveRecord();
  // Rows[3] holds ID 4, the record under the cursor after MoveBy(3).
  ds->Rows[3].Values[1] = "changed";
  ds->Refresh();
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "changed");
  EXPECT_EQ(link.ActiveRecord(), row);
}

TEST(DataSetCalcFields, OnCalcFieldsFillsTheCalculatedAreaForEveryBufferedRecord) {
  auto ds = MakeSet(25);
  auto calc = NewField(ftInteger, "DOUBLE");
  calc->SetFieldKind(fkCalculated);
  TField& doubled = ds->AddField(std::move(calc));
  int calls = 0;
  ds->OnCalcFields = [&](TDataSet& d) {
    ++calls;
    EXPECT_EQ(d.State(), dsCalcFields);
    doubled.SetAsInteger(d.FieldByName("QTY").AsInteger() * 2);
  };
  ds->Open();
  EXPECT_EQ(ds->FieldCount(), 4);
  // A calculated field has no column and gets FieldNo -1.
  EXPECT_EQ(doubled.FieldNo(), -1);
  // 4 bytes for the integer plus its flag byte.
  EXPECT_EQ(ds->CalcFieldsSize(), 4 + 1);
  EXPECT_EQ(calls, 10);  // once per record fetched into the ring
  for (ds->First(); !ds->Eof(); ds->Next())
    EXPECT_EQ(doubled.AsInteger(), ds->FieldByName("QTY").AsInteger() * 2);
  // Changing a data field while editing recomputes the calculated ones.
  ds->Edit();
  ds->FieldByName("QTY").SetAsInteger(7);
  EXPECT_EQ(doubled.AsInteger(), 14);
  ds->Cancel();
  ds->Close();
  EXPECT_EQ(ds->FieldCount(), 1);  // the persistent calculated field outlives the close
}

TEST(DataSetCalcFields, LookupFieldTakesItsValueFromAnotherDataSet) {
  auto names = std::make_unique<TMemDataSet>(std::vector<TColumn>{{"CODE", ftInteger, 0}, {"TEXT", ftString, 10}});
  names->AddRow({10, "ten"});
  names->AddRow({30, "thirty"});
  names->Open();
  auto ds = MakeSet(3);
  auto lookup = NewField(ftString, "QTYNAME", 10);
  lookup->SetFieldKind(fkLookup);
  lookup->SetLookupDataSet(names.get());
  lookup->SetKeyFields("QTY");
  lookup->SetLookupKeyFields("CODE");
  lookup->SetLookupResultField("TEXT");
  TField& f = ds->AddField(std::move(lookup));
  ds->Open();
  // The first record's QTY is 10, which maps to "ten"; the third record's QTY of 30 maps to
  // "thirty".
  EXPECT_EQ(f.AsString(), "ten");
  ds->Next();
  EXPECT_TRUE(f.IsNull());  // 20 has no entry
  ds->Next();
  EXPECT_EQ(f.AsString(), "thirty");
  EXPECT_EQ(names->FieldByName("CODE").AsInteger(), 10);  // the lookup set did not move
}

TEST(DataSetFilter, OnFilterRecordHidesRecordsWhileFiltered) {
  auto ds = MakeSet(25);
  ds->OnFilterRecord = [](TDataSet& d, bool& accept) {
    EXPECT_EQ(d.State(), dsFilter);
    // Keeps only IDs that are multiples of 3.
    accept = d.FieldByName("ID").AsInteger() % 3 == 0;
  };
  ds->Open();
  EXPECT_EQ(WalkIds(*ds, true).size(), 25u);
  // The forward walk left the cursor on ID 25 at Eof.
  ds->SetFiltered(true);
  // Refreshed from the last record, which is hidden now, onto the nearest visible one.
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 24);
  EXPECT_EQ(WalkIds(*ds, true), (std::vector<int>{3, 6, 9, 12, 15, 18, 21, 24}));
  EXPECT_EQ(WalkIds(*ds, false), (std::vector<int>{24, 21, 18, 15, 12, 9, 6, 3}));
  EXPECT_EQ(ds->RecordCount(), 25);  // the count is the subclass's, not the filtered one
  // Rejecting everything and refreshing must leave the set empty rather than showing a stale
  // record.
  ds->OnFilterRecord = [](TDataSet&, bool& accept) { accept = false; };
  ds->Refresh();
  EXPECT_TRUE(ds->IsEmpty());
  ds->SetFiltered(false);
  EXPECT_FALSE(ds->IsEmpty());
}

TEST(DataSetFilter, FindRecordUsesTheFilterEventWithoutFiltering) {
  auto ds = MakeSet(25);
  // Accepts QTY 70, 140 and 210, that is IDs 7, 14 and 21.
  ds->OnFilterRecord = [](TDataSet& d, bool& accept) { accept = d.FieldByName("QTY").AsInteger() % 70 == 0; };
  ds->Open();
  EXPECT_TRUE(ds->FindFirst());
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 7);
  EXPECT_TRUE(ds->FindNext());
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 14);
  EXPECT_TRUE(ds->FindLast());
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 21);
  EXPECT_FALSE(ds->FindNext());
  EXPECT_FALSE(ds->Found());
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 21);  // not found: the position is kept
  EXPECT_TRUE(ds->FindPrior());
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 14);
}

TEST(DataSetSearch, LocateMatchesWithTheOptions) {
  auto ds = MakeSet(25);
  // Rows[11] is ID 12 and Rows[15] is ID 16.
  ds->Rows[11].Values[1] = "Ivanov";
  ds->Rows[15].Values[1] = "Иванова";
  ds->Open();
  struct Case { std::string fields; TVariant keys; TLocateOptions options; int expectedId; };
  // A plain key must match exactly. Partial keys match prefixes, and the search starts at the
  // first record, so an empty partial key finds ID 1. A string key "170" matches the integer QTY.
  // Field names are trimmed and matched without regard to case. A value array must match every
  // field and have one value per field.
  const Case cases[] = {
      {"NAME", "Ivanov", {}, 12},
      {"NAME", "ivanov", {}, 0},
      {"NAME", "ivanov", {loCaseInsensitive}, 12},
      {"NAME", "Iva", {}, 0},
      {"NAME", "Iva", {loPartialKey}, 12},
      {"NAME", "иван", {loPartialKey, loCaseInsensitive}, 16},
      {"NAME", "", {loPartialKey}, 1},
      {"QTY", 170, {}, 17},
      {"QTY", "170", {}, 17},
      {" id ; qty ", VarArrayOf({20, 200}), {}, 20},
      {"ID;QTY", VarArrayOf({20, 210}), {}, 0},
      {"ID;QTY", VarArrayOf({20}), {}, 0},  // one value for two fields
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields + " " + (c.keys.IsArray() ? std::string("(array)") : c.keys.AsString()));
    // Each case starts from ID 5, so a miss can be checked as an unchanged position.
    ds->SetRecNo(5);
    const bool found = ds->Locate(c.fields, c.keys, c.options);
    EXPECT_EQ(found, c.expectedId != 0);
    EXPECT_EQ(ds->FieldByName("ID").AsInteger(), found ? c.expectedId : 5);
  }
  try {
    ds->Locate("NOPE", 1, {});
    FAIL() << "expected an error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'NOPE' not found");
  }
}

TEST(DataSetSearch, LookupGivesValuesWithoutMoving) {
  auto ds = MakeSet(25);
  ds->Open();
  ds->SetRecNo(3);
  EXPECT_EQ(ds->Lookup("ID", 12, "NAME").AsString(), "name12");
  // QTY 90 belongs to ID 9; several result fields come back as an array in the order requested.
  const TVariant both = ds->Lookup("QTY", 90, "ID;NAME");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both[0], TVariant(9));
  EXPECT_EQ(both[1], TVariant("name9"));
  EXPECT_TRUE(ds->Lookup("ID", 99, "NAME").IsNull());
  EXPECT_TRUE(ds->Lookup("ID", TVariant(), "NAME").IsNull());
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 3);
}

// Every fetch of the framework happens inside a buffer fill, each operation's fetches form one
// fill, and the fill is over when the operation returns, also when a fetch fails.
class TFillWatch : public TMemDataSet {
 public:
  using TMemDataSet::TMemDataSet;
  // Counts of fill starts and ends, and of fetches made while no fill was open.
  int Begins = 0, Ends = 0, OutsideFetches = 0;
  bool InFill = false;

 protected:
  void BeginFill() override {
    // Fills must not nest.
    EXPECT_FALSE(InFill);
    InFill = true;
    ++Begins;
  }
  void EndFill() noexcept override {
    EXPECT_TRUE(InFill);
    InFill = false;
    ++Ends;
  }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override {
    if (!InFill) ++OutsideFetches;
    return TMemDataSet::GetRecord(buffer, mode, doCheck);
  }
};

TEST(DataSetFill, EveryOperationFetchesInOneFillThatEndsWithIt) {
  TFillWatch ds(std::vector<TColumn>{{"ID", ftInteger, 0}});
  for (int i = 1; i <= 25; ++i) ds.AddRow({i});
  TDataSource source;  // a displayed ring: every fill is full
  source.SetDataSet(&ds);
  const struct {
    const char* name;
    std::function<void()> op;
  } ops[] = {
      {"Open", [&] { ds.Open(); }},
      {"MoveBy", [&] { ds.MoveBy(15); }},
      {"Last", [&] { ds.Last(); }},
      {"MoveBy back", [&] { ds.MoveBy(-15); }},
      {"First", [&] { ds.First(); }},
      {"SetRecNo", [&] { ds.SetRecNo(12); }},
      {"Refresh", [&] { ds.Refresh(); }},
      {"Append", [&] { ds.Append(); }},
      {"Cancel", [&] { ds.Cancel(); }},
      {"Insert+Post", [&] {
         ds.Insert();
         ds.FieldByName("ID").SetAsInteger(99);
         ds.Post();
       }},
  };
  for (const auto& o : ops) {
    SCOPED_TRACE(o.name);
    const int fetches = ds.Fetches;
    o.op();
    EXPECT_GT(ds.Fetches, fetches);
    EXPECT_FALSE(ds.InFill);
    EXPECT_EQ(ds.Begins, ds.Ends);
  }
  EXPECT_EQ(ds.OutsideFetches, 0);

  // One fill for a whole refill of the ring.
  const int before = ds.Begins;
  ds.Last();
  // Moving to the end refills the whole ring inside a single fill.
  EXPECT_EQ(ds.Begins, before + 1);

  // A fetch that raises ends the fill on its way out.
  ds.OnFilterRecord = [](TDataSet& d, bool&) {
    // The handler leaves accept as it is for other records. ID 3 is reached while First fills the
    // ring, so the exception escapes from inside a fill.
    if (d.FieldByName("ID").AsInteger() == 3) throw std::runtime_error("filter failed");
  };
  ds.SetFiltered(true);
  EXPECT_THROW(ds.First(), std::runtime_error);
  EXPECT_FALSE(ds.InFill);
  EXPECT_EQ(ds.Begins, ds.Ends);
  EXPECT_EQ(ds.OutsideFetches, 0);
}

}  // namespace
}  // namespace ledra
