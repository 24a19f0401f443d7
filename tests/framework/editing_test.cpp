// The editing state machine: Insert, Append, Edit, Post, Cancel, Delete, their events and order,
// the framework's refusals, and the error events with retry, abort and fail.

#include <gtest/gtest.h>

#include "tests/framework/memdataset.h"

namespace ledra {
namespace {

using testing::TColumn;
using testing::TMemDataSet;
using Log = std::vector<std::string>;

// Builds a two-column set whose rows run name1/101, name2/102 and so on, so MakeSet(3) stores
// {name1,101},{name2,102},{name3,103}. Given a log, it also points the dataset's own Log at it and
// hooks every before/after event and OnNewRecord to push that event's name. The expected logs
// below therefore mix these hooks with the scroll and Internal* entries the dataset writes itself,
// in the order they really happened.
std::unique_ptr<TMemDataSet> MakeSet(int rows, Log* log = nullptr) {
  auto ds = std::make_unique<TMemDataSet>(std::vector<TColumn>{{"NAME", ftString, 20}, {"TEL", ftString, 12}});
  for (int i = 1; i <= rows; ++i) ds->AddRow({"name" + std::to_string(i), std::to_string(100 + i)});
  if (log != nullptr) {
    ds->Log = log;
    // The outer lambda turns one event name into a handler; the name is a string literal, so the
    // captured pointer stays valid for the program's lifetime.
    auto note = [log](const char* what) { return [log, what](TDataSet&) { log->push_back(what); }; };
    ds->BeforeInsert = note("BeforeInsert");
    ds->AfterInsert = note("AfterInsert");
    ds->BeforeEdit = note("BeforeEdit");
    ds->AfterEdit = note("AfterEdit");
    ds->BeforePost = note("BeforePost");
    ds->AfterPost = note("AfterPost");
    ds->BeforeCancel = note("BeforeCancel");
    ds->AfterCancel = note("AfterCancel");
    ds->BeforeDelete = note("BeforeDelete");
    ds->AfterDelete = note("AfterDelete");
    ds->OnNewRecord = note("OnNewRecord");
  }
  return ds;
}

// Reads the first column of every stored row in storage order straight from Rows, without
// navigating, so the result shows what was stored whatever the cursor position.
std::vector<std::string> Names(const TMemDataSet& ds) {
  std::vector<std::string> out;
  for (const auto& r : ds.Rows) out.push_back(r.Values[0].AsString());
  return out;
}

// MoveBy(2) from name1 makes name3 current before the insert, yet the posted record is stored at
// the end, becomes record 13, and a following Next hits Eof.
TEST(DataSetEditing, InsertAndPostAppendTheRecordAndMakeItCurrent) {
  Log log;
  auto ds = MakeSet(12, &log);
  ds->Open();
  ds->MoveBy(2);
  // Cleared after Open and the move so the log holds only the insert's and the post's events.
  log.clear();
  ds->Insert();
  EXPECT_EQ(ds->State(), dsInsert);
  EXPECT_TRUE(ds->FieldByName("NAME").IsNull());
  // Lower-case names show that FieldByName ignores case; a single space is a real value, so
  // Modified turns true.
  ds->FieldByName("name").SetAsString(" ");
  ds->FieldByName("tel").SetAsString(" ");
  EXPECT_TRUE(ds->Modified());
  ds->Post();
  EXPECT_EQ(ds->State(), dsBrowse);
  // Insert moves the cursor onto the new record, so scroll events surround OnNewRecord; Post stays
  // on the record and fires no scroll events.
  EXPECT_EQ((Log{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll",
                 "BeforePost", "InternalPost", "AfterPost"}),
            log);
  ASSERT_EQ(ds->Rows.size(), 13u);
  EXPECT_EQ(ds->Rows.back().Values[0].AsString(), " ");
  EXPECT_EQ(ds->RecNo(), 13);  // the new record is current
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), " ");
  ds->Next();
  EXPECT_TRUE(ds->Eof());
}

// Append fires the same events as Insert and reports Eof while the new record is pending; after
// Post it is record 31 and Prior reaches name30, so the records behind it were filled in.
TEST(DataSetEditing, AppendShowsTheEndOfTheSet) {
  Log log;
  auto ds = MakeSet(30, &log);
  ds->Open();
  log.clear();
  ds->Append();
  EXPECT_EQ((Log{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}), log);
  EXPECT_TRUE(ds->Eof());
  ds->FieldByName("NAME").SetAsString("appended");
  ds->Post();
  EXPECT_EQ(ds->RecNo(), 31);
  ds->Prior();
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "name30");
}

// Fetches counts record reads from storage. Append reads none and Post reads back only the new
// record; moving then fetches the rest. MoveBy returns the steps actually taken: from 31, -3 lands
// on 28; from 28, 5 can only take 3 steps, to 31, and sets Eof.
TEST(DataSetEditing, WithoutADataSourceAnAppendFetchesOnlyTheNewRecordAndNavigationTheRest) {
  auto ds = MakeSet(30);
  ds->Open();
  ds->Fetches = 0;
  ds->Append();
  EXPECT_EQ(ds->Fetches, 0);  // nothing displays the records before the new one
  ds->FieldByName("NAME").SetAsString("appended");
  ds->Post();
  EXPECT_EQ(ds->Fetches, 1);  // the new record, read back as the current one
  EXPECT_EQ(ds->RecNo(), 31);
  EXPECT_FALSE(ds->Bof());
  EXPECT_FALSE(ds->Eof());
  EXPECT_EQ(ds->MoveBy(-3), -3);
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "name28");
  EXPECT_EQ(ds->MoveBy(5), 3);
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "appended");
}

// The cases cross whether a data source is attached with whether the append ends by Cancel or by
// OnNewRecord throwing. Each starts on name6 after MoveBy(5), yet ends on record 30, the last, in
// browse mode with 30 rows, and Prior finds name29.
TEST(DataSetEditing, AnAbandonedAppendReturnsToTheLastRecordWithOrWithoutADataSource) {
  struct TCase {
    bool WithSource;
    bool FailNewRecord;  // OnNewRecord throws instead of the user cancelling
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.WithSource ? "source" : "no source") + (c.FailNewRecord ? ", OnNewRecord fails" : ""));
    auto ds = MakeSet(30);
    TDataSource source;
    if (c.WithSource) source.SetDataSet(ds.get());
    ds->Open();
    ds->MoveBy(5);
    if (c.FailNewRecord) {
      // DatabaseError raises EDatabaseError, which Append lets escape after leaving insert mode.
      ds->OnNewRecord = [](TDataSet&) { DatabaseError("no new record"); };
      EXPECT_THROW(ds->Append(), EDatabaseError);
    } else {
      ds->Append();
      ds->FieldByName("NAME").SetAsString("dropped");
      ds->Cancel();
    }
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->Rows.size(), 30u);
    EXPECT_FALSE(ds->IsEmpty());
    EXPECT_EQ(ds->RecNo(), 30);
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "name30");
    ds->Prior();
    EXPECT_EQ(ds->FieldByName("NAME").AsString(), "name29");
  }
  // On an empty set, an abandoned append leaves nothing behind and the cursor at Eof.
  auto empty = MakeSet(0);
  empty->Open();
  empty->Append();
  empty->Cancel();
  EXPECT_TRUE(empty->IsEmpty());
  EXPECT_TRUE(empty->Eof());
}

// Cancelling an insert scrolls back to the record that was current, so its cancel is wrapped in
// scroll events, unlike an edit's cancel. Afterwards Next from name10 gives name11 and MoveBy(-10)
// from there gives name1, so records on both sides of the cancelled insert are still reachable.
TEST(DataSetEditing, InsertThenCancelRestoresTheRing) {
  Log log;
  auto ds = MakeSet(25, &log);
  ds->Open();
  ds->MoveBy(9);  // the active record is the last of a full ring
  log.clear();
  ds->Insert();
  ds->FieldByName("NAME").SetAsString("new");
  ds->Cancel();
  EXPECT_EQ((Log{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll",
                 "BeforeCancel", "BeforeScroll", "InternalCancel", "AfterCancel", "AfterScroll"}),
            log);
  EXPECT_EQ(ds->Rows.size(), 25u);
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "name10");
  ds->Next();
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "name11");
  ds->MoveBy(-10);
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "name1");
}

// Edit stays on the current record, so neither half logs scroll events. After Next the edited row
// is Rows[1]; Post writes 555 there and RecNo stays 2. The second edit shows 999 from the edit
// buffer, and Cancel restores 555 in both the field and storage.
TEST(DataSetEditing, EditPostWritesAndEditCancelRestores) {
  Log log;
  auto ds = MakeSet(5, &log);
  ds->Open();
  ds->Next();
  log.clear();
  ds->Edit();
  EXPECT_EQ(ds->State(), dsEdit);
  ds->FieldByName("TEL").SetAsString("555");
  ds->Post();
  EXPECT_EQ((Log{"BeforeEdit", "InternalEdit", "AfterEdit", "BeforePost", "InternalPost", "AfterPost"}), log);
  EXPECT_EQ(ds->Rows[1].Values[1].AsString(), "555");
  EXPECT_EQ(ds->RecNo(), 2);

  log.clear();
  ds->Edit();
  ds->FieldByName("TEL").SetAsString("999");
  EXPECT_EQ(ds->FieldByName("TEL").AsString(), "999");
  ds->Cancel();
  EXPECT_EQ((Log{"BeforeEdit", "InternalEdit", "AfterEdit", "BeforeCancel", "InternalCancel", "AfterCancel"}), log);
  EXPECT_EQ(ds->FieldByName("TEL").AsString(), "555");
  EXPECT_EQ(ds->Rows[1].Values[1].AsString(), "555");
}

// Deleting name1 makes its successor name2 current; deleting the last record, name3, falls back to
// the prior one, name2; deleting the only remaining row empties the set.
TEST(DataSetEditing, DeleteMovesToTheNextRecordOrThePriorAtTheEnd) {
  Log log;
  auto ds = MakeSet(3, &log);
  ds->Open();
  log.clear();
  ds->Delete();
  EXPECT_EQ((Log{"BeforeDelete", "BeforeScroll", "InternalDelete", "AfterDelete", "AfterScroll"}), log);
  EXPECT_EQ(Names(*ds), (std::vector<std::string>{"name2", "name3"}));
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "name2");
  ds->Last();
  ds->Delete();
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "name2");
  ds->Delete();
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->Rows.empty());
}

// While inserting, Delete removes no stored row: it drops the pending record and returns to name1,
// where Insert was called.
TEST(DataSetEditing, DeleteWhileInsertingOnlyCancelsTheInsert) {
  auto ds = MakeSet(2);
  ds->Open();
  ds->Insert();
  ds->Delete();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->Rows.size(), 2u);
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "name1");
}

// A pending insert makes an empty set count as non-empty until Cancel; a posted first record is
// current, so Eof is false.
TEST(DataSetEditing, InsertIntoAnEmptySetAndCancelLeavesItEmpty) {
  auto ds = MakeSet(0);
  ds->Open();
  ds->Insert();
  EXPECT_FALSE(ds->IsEmpty());
  ds->Cancel();
  EXPECT_TRUE(ds->IsEmpty());
  ds->Insert();
  ds->FieldByName("NAME").SetAsString("first");
  ds->Post();
  EXPECT_EQ(Names(*ds), (std::vector<std::string>{"first"}));
  EXPECT_FALSE(ds->Eof());
}

// Moving off an edited record posts it, so Rows[0] holds "moved". A new record holding only the
// TEL default set by OnNewRecord is not Modified, so Next discards it and five rows remain. Close
// also posts a pending edit, storing "closed".
TEST(DataSetEditing, MovingPostsAModifiedRecordAndDropsAnUntouchedNewOne) {
  auto ds = MakeSet(5);
  ds->OnNewRecord = [](TDataSet& d) { d.FieldByName("TEL").SetAsString("000"); };
  ds->Open();
  ds->Edit();
  ds->FieldByName("NAME").SetAsString("moved");
  ds->Next();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->Rows[0].Values[0].AsString(), "moved");
  // A new record holding only OnNewRecord's defaults counts as untouched.
  ds->Insert();
  EXPECT_EQ(ds->FieldByName("TEL").AsString(), "000");
  EXPECT_FALSE(ds->Modified());
  ds->Next();
  EXPECT_EQ(ds->Rows.size(), 5u);
  ds->Close();  // closing posts too
  ds->Open();
  ds->Edit();
  ds->FieldByName("NAME").SetAsString("closed");
  ds->Close();
  EXPECT_EQ(ds->Rows[0].Values[0].AsString(), "closed");
}

// The framework's refusals, with their exact texts.
TEST(DataSetEditing, RefusalsUseTheFrameworkMessages) {
  // Each case gives a label, a row count, whether to open, the ReadOnlyFlag, the refused action
  // and the exact EDatabaseError text expected.
  struct Case {
    const char* name;
    int rows;
    bool open, readOnly;
    std::function<void(TDataSet&)> action;
    const char* message;
  };
  const Case cases[] = {
      {"insert read-only", 2, true, true, [](TDataSet& d) { d.Insert(); }, "Dataset is read-only."},
      {"append read-only", 2, true, true, [](TDataSet& d) { d.Append(); }, "Dataset is read-only."},
      {"edit read-only", 2, true, true, [](TDataSet& d) { d.Edit(); }, "Dataset is read-only."},
      {"delete read-only", 2, true, true, [](TDataSet& d) { d.Delete(); }, "Dataset is read-only."},
      {"insert inactive", 2, false, false, [](TDataSet& d) { d.Insert(); },
       "Operation cannot be performed on an inactive dataset"},
      {"edit inactive", 2, false, false, [](TDataSet& d) { d.Edit(); },
       "Operation cannot be performed on an inactive dataset"},
      {"delete inactive", 2, false, false, [](TDataSet& d) { d.Delete(); },
       "Operation cannot be performed on an inactive dataset"},
      // The modify check comes before the active check: a closed read-only set says read-only.
      {"delete inactive read-only", 2, false, true, [](TDataSet& d) { d.Delete(); }, "Dataset is read-only."},
      {"next inactive", 2, false, false, [](TDataSet& d) { d.Next(); },
       "Operation cannot be performed on an inactive dataset"},
      {"delete empty", 0, true, false, [](TDataSet& d) { d.Delete(); }, "The dataset is empty"},
      {"edit empty", 0, true, false, [](TDataSet& d) { d.Edit(); }, "The dataset is empty"},
      {"post browsing", 2, true, false, [](TDataSet& d) { d.Post(); }, "Dataset not in edit or insert mode"},
      {"set field browsing", 2, true, false, [](TDataSet& d) { d.FieldByName("NAME").SetAsString("x"); },
       "Dataset not in edit or insert mode"},
      {"blob write browsing", 2, true, false,
       [](TDataSet& d) { d.CreateBlobStream(&d.FieldByName("NAME"), bmWrite); }, "Dataset not in edit or insert mode"},
      {"unknown field", 2, true, false, [](TDataSet& d) { d.FieldByName("PHONE"); }, "Field 'PHONE' not found"},
  };
  // A fresh set per case keeps one refusal from affecting the next; after each, the state must be
  // what it was before the action and no row may be added or removed. An exception of any other
  // type escapes the loop and fails the test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ds = MakeSet(c.rows);
    ds->ReadOnlyFlag = c.readOnly;
    if (c.open) ds->Open();
    const size_t rows = ds->Rows.size();
    try {
      c.action(*ds);
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(ds->State(), c.open ? dsBrowse : dsInactive);
    EXPECT_EQ(ds->Rows.size(), rows);
  }
}

// Abort raises EAbort. From BeforePost it leaves the record in edit mode with the change still
// pending; from BeforeDelete it leaves both rows in place.
TEST(DataSetEditing, AbortInABeforeEventCancelsSilently) {
  auto ds = MakeSet(2);
  ds->BeforePost = [](TDataSet&) { Abort(); };
  ds->BeforeDelete = [](TDataSet&) { Abort(); };
  ds->Open();
  ds->Edit();
  ds->FieldByName("NAME").SetAsString("kept");
  EXPECT_THROW(ds->Post(), EAbort);
  EXPECT_EQ(ds->State(), dsEdit);
  ds->Cancel();
  EXPECT_THROW(ds->Delete(), EAbort);
  EXPECT_EQ(ds->Rows.size(), 2u);
}

// OnPostError, OnEditError and OnDeleteError: fail propagates, abort raises the silent EAbort,
// retry runs the operation again; every failure leaves the state as it was.
TEST(DataSetEditing, ErrorEventsRetryAbortOrFail) {
  // Each of post, edit and delete is paired with each of the three answers a handler can give.
  struct Case {
    const char* op;
    TDataAction action;
  };
  const Case cases[] = {{"post", daFail}, {"post", daAbort}, {"post", daRetry},
                        {"edit", daFail}, {"edit", daAbort}, {"edit", daRetry},
                        {"delete", daFail}, {"delete", daAbort}, {"delete", daRetry}};
  for (const Case& c : cases) {
    // std::to_string prints the action's enum number.
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.action));
    auto ds = MakeSet(3);
    int calls = 0;
    std::string seen;
    // The handler runs once per failure, records the message, checks that daFail is the preset
    // answer and replaces it with the case's action.
    const TDataSetErrorEvent handler = [&](TDataSet&, EDatabaseError& e, TDataAction& action) {
      ++calls;
      seen = e.what();
      EXPECT_EQ(action, daFail);  // the default answer
      action = c.action;
    };
    ds->OnPostError = ds->OnEditError = ds->OnDeleteError = handler;
    ds->Open();
    const std::string op = c.op;
    // After a failure that is not retried, post stays in edit mode and edit or delete stay in
    // browse mode.
    const TDataSetState before = op == "post" ? dsEdit : dsBrowse;
    if (op == "post") {
      ds->Edit();
      ds->FieldByName("NAME").SetAsString("changed");
      // Arms one failed storage write, so a retry reaches a success.
      ds->FailPosts = 1;
    }
    if (op == "edit") ds->FailEdits = 1;
    if (op == "delete") ds->FailDeletes = 1;
    const auto run = [&] {
      if (op == "post") ds->Post();
      if (op == "edit") ds->Edit();
      if (op == "delete") ds->Delete();
    };
    // daFail rethrows the EDatabaseError, daAbort turns it into the silent EAbort, and daRetry
    // repeats the operation, which succeeds because only one failure was armed, so nothing is
    // thrown.
    if (c.action == daFail) {
      EXPECT_THROW(run(), EDatabaseError);
    } else if (c.action == daAbort) {
      EXPECT_THROW(run(), EAbort);
    } else {
      run();
    }
    // One call proves the successful retry does not consult the handler again.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(seen.empty());
    // A retried post stores "changed", a retried edit reaches edit mode, and a retried delete
    // leaves two rows.
    if (c.action == daRetry) {
      if (op == "post") {
        EXPECT_EQ(ds->Rows[0].Values[0].AsString(), "changed");
      } else if (op == "edit") {
        EXPECT_EQ(ds->State(), dsEdit);
      } else {
        EXPECT_EQ(ds->Rows.size(), 2u);
      }
    } else {
      // Without a retry nothing reaches storage: three rows remain and the first still reads
      // name1, even for a post whose edit is still open.
      EXPECT_EQ(ds->State(), before);
      EXPECT_EQ(ds->Rows.size(), 3u);
      EXPECT_EQ(ds->Rows[0].Values[0].AsString(), "name1");
    }
  }
}

// AppendRecord and InsertRecord each add and post a whole row. This set stores the inserted row
// last, and the null NAME reads back as "". ClearFields nulls the edit buffer's fields, and Cancel
// discards that.
TEST(DataSetEditing, InsertRecordAndClearFields) {
  auto ds = MakeSet(1);
  ds->Open();
  ds->AppendRecord({"Petrov", "123"});
  ds->InsertRecord({TVariant(), "456"});
  EXPECT_EQ(Names(*ds), (std::vector<std::string>{"name1", "Petrov", ""}));
  EXPECT_EQ(ds->Rows[2].Values[1].AsString(), "456");
  ds->Edit();
  ds->ClearFields();
  EXPECT_TRUE(ds->FieldByName("TEL").IsNull());
  ds->Cancel();
}

}  // namespace
}  // namespace ledra
