// Data sources and data links: what a grid-like link is told, reading every buffered row,
// driving edits through the link, AutoEdit, and DisableControls.

#include <gtest/gtest.h>

#include "tests/framework/memdataset.h"

namespace ledra {
namespace {

using testing::TColumn;
using testing::TMemDataSet;
using testing::TRecordingLink;

std::unique_ptr<TMemDataSet> MakeSet(int rows) {
  auto ds = std::make_unique<TMemDataSet>(std::vector<TColumn>{{"NAME", ftString, 20}, {"TEL", ftString, 12}});
  for (int i = 1; i <= rows; ++i) ds->AddRow({"name" + std::to_string(i), std::to_string(100 + i)});
  return ds;
}

// The names in the link's window, read by switching ActiveRecord like a grid painting its rows.
std::vector<std::string> WindowNames(TDataLink& link, TDataSet& ds) {
  std::vector<std::string> names;
  const int saved = link.ActiveRecord();
  for (int row = 0; row < link.RecordCount(); ++row) {
    link.SetActiveRecord(row);
    names.push_back(ds.FieldByName("NAME").AsString());
  }
  link.SetActiveRecord(saved);
  return names;
}

TEST(DataLink, ReadsEveryBufferedRowAndFollowsScrolling) {
  auto ds = MakeSet(30);
  TDataSource source(ds.get());
  TRecordingLink link;
  link.SetBufferCount(4);
  link.SetDataSource(&source);
  EXPECT_FALSE(link.Active());
  ds->Open();
  EXPECT_TRUE(link.Active());
  EXPECT_EQ(link.Events, (std::vector<std::string>{"ActiveChanged(on)"}));
  EXPECT_EQ(WindowNames(link, *ds), (std::vector<std::string>{"name1", "name2", "name3", "name4"}));
  EXPECT_EQ(link.ActiveRecord(), 0);

  link.Events.clear();
  for (int i = 0; i < 5; ++i) ds->Next();
  EXPECT_EQ(link.ActiveRecord(), 3);
  EXPECT_EQ(WindowNames(link, *ds), (std::vector<std::string>{"name3", "name4", "name5", "name6"}));
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "name6");  // reading rows did not move the dataset
  // Within the window nothing scrolls; each step past its end scrolls it by one.
  EXPECT_EQ(link.Scrolls, (std::vector<int>{0, 0, 0, 1, 1}));

  // Past the ring: the ring shifts and the window keeps following.
  ds->MoveBy(20);
  EXPECT_EQ(WindowNames(link, *ds), (std::vector<std::string>{"name23", "name24", "name25", "name26"}));
  EXPECT_EQ(link.Scrolls.back(), 20);
  ds->Last();
  EXPECT_EQ(WindowNames(link, *ds), (std::vector<std::string>{"name27", "name28", "name29", "name30"}));
  EXPECT_EQ(link.Events.back(), "DataSetChanged");
  ds->MoveBy(-5);
  EXPECT_EQ(link.ActiveRecord(), 0);
  EXPECT_EQ(WindowNames(link, *ds).front(), "name25");

  ds->Close();
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(link.Events.back(), "ActiveChanged(off)");
  EXPECT_EQ(link.RecordCount(), 0);
}

TEST(DataLink, ALinkAttachedAfterAppendsWithoutOneShowsWhatALinkThereAllAlongShows) {
  // The same appends on two datasets: one shown by a grid-like link from the start, one that gets
  // its link afterwards (until then its ring holds only the current record).
  auto shown = MakeSet(30), later = MakeSet(30);
  TDataSource shownSource(shown.get());
  TRecordingLink shownLink;
  shownLink.SetBufferCount(4);
  shownLink.SetDataSource(&shownSource);
  shown->Open();
  later->Open();
  for (TMemDataSet* ds : {shown.get(), later.get()}) {
    for (const char* name : {"new1", "new2"}) {
      ds->Append();
      ds->FieldByName("NAME").SetAsString(name);
      ds->Post();
    }
  }
  EXPECT_EQ(WindowNames(shownLink, *shown), (std::vector<std::string>{"name29", "name30", "new1", "new2"}));
  TDataSource laterSource(later.get());
  TRecordingLink laterLink;
  laterLink.SetBufferCount(4);
  laterLink.SetDataSource(&laterSource);
  EXPECT_EQ(WindowNames(laterLink, *later), WindowNames(shownLink, *shown));
  EXPECT_EQ(laterLink.ActiveRecord(), shownLink.ActiveRecord());
  for (TMemDataSet* ds : {shown.get(), later.get()}) ds->MoveBy(-6);
  EXPECT_EQ(WindowNames(laterLink, *later), WindowNames(shownLink, *shown));
  EXPECT_EQ(later->FieldByName("NAME").AsString(), "name26");
}

TEST(DataLink, ALargeBufferCountGrowsTheRing) {
  auto ds = MakeSet(30);
  TDataSource source(ds.get());
  ds->Open();
  EXPECT_EQ(ds->Ring(), 10);
  TRecordingLink link;
  link.SetBufferCount(15);
  link.SetDataSource(&source);
  EXPECT_EQ(ds->Ring(), 15);
  EXPECT_EQ(link.RecordCount(), 15);
  EXPECT_EQ(WindowNames(link, *ds).back(), "name15");
  link.SetDataSource(nullptr);
  EXPECT_EQ(ds->Ring(), 10);
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "name1");
}

TEST(DataLink, EditingThroughTheLink) {
  auto ds = MakeSet(3);
  std::vector<TDataSetState> states;  // outlives the source, which reports its last state change
  TDataSource source(ds.get());
  TRecordingLink link;
  link.SetDataSource(&source);
  source.OnStateChange = [&](TDataSource& s) { states.push_back(s.State()); };
  ds->Open();
  link.Events.clear();

  // A grid cell edit: ask for edit mode, set the text, post.
  EXPECT_TRUE(link.Edit());
  EXPECT_EQ(ds->State(), dsEdit);
  ds->FieldByName("TEL").SetText("777");
  ds->Post();
  EXPECT_EQ(ds->Rows[0].Values[1].AsString(), "777");
  EXPECT_EQ(link.Events, (std::vector<std::string>{"EditingChanged(on)", "RecordChanged", "RecordChanged(TEL)",
                                                   "UpdateData", "CheckBrowseMode", "EditingChanged(off)",
                                                   "DataSetChanged"}));
  EXPECT_EQ(states, (std::vector<TDataSetState>{dsBrowse, dsEdit, dsBrowse}));

  // Post asks the link for its pending value first.
  link.OnUpdateData = [&] { ds->FieldByName("NAME").SetAsString("from editor"); };
  link.Edit();
  ds->Post();
  link.OnUpdateData = nullptr;
  EXPECT_EQ(ds->Rows[0].Values[0].AsString(), "from editor");

  // Insert and delete through the dataset are seen as whole-set changes.
  link.Events.clear();
  ds->Insert();
  EXPECT_TRUE(link.Editing());
  ds->Cancel();
  ds->Delete();
  EXPECT_EQ(link.Events.back(), "DataSetChanged");
  EXPECT_EQ(ds->Rows.size(), 2u);
}

TEST(DataLink, AutoEditDecidesWhatALinkEditRequestDoes) {
  auto ds = MakeSet(2);
  TDataSource source(ds.get());
  TRecordingLink link;
  link.SetDataSource(&source);
  ds->Open();
  source.SetAutoEdit(false);
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(ds->State(), dsBrowse);
  source.SetAutoEdit(true);
  link.SetReadOnly(true);
  EXPECT_FALSE(link.Edit());
  link.SetReadOnly(false);
  ds->ReadOnlyFlag = true;
  EXPECT_THROW(link.Edit(), EDatabaseError);
  ds->ReadOnlyFlag = false;

  // On an empty set an edit request inserts (typing into an empty grid starts a new row).
  auto empty = MakeSet(0);
  TDataSource emptySource(empty.get());
  TRecordingLink emptyLink;
  emptyLink.SetDataSource(&emptySource);
  empty->Open();
  EXPECT_TRUE(emptyLink.Edit());
  EXPECT_EQ(empty->State(), dsInsert);
  empty->Cancel();
}

TEST(DataLink, DisabledControlsHearNothingUntilEnabled) {
  auto ds = MakeSet(30);
  TDataSource source(ds.get());
  TRecordingLink link;
  link.SetBufferCount(5);
  link.SetDataSource(&source);
  int dataChanges = 0;
  source.OnDataChange = [&](TDataSource&, TField*) { ++dataChanges; };
  ds->Open();
  link.Events.clear();
  ds->DisableControls();
  ds->DisableControls();
  EXPECT_TRUE(ds->ControlsDisabled());
  for (int i = 0; i < 12; ++i) ds->Next();
  ds->Edit();
  ds->FieldByName("TEL").SetAsString("1");
  ds->Post();
  ds->EnableControls();
  // Requests to controls (write your pending value, leave edit mode) still go through.
  const auto displayEvents = [&] {
    std::vector<std::string> shown;
    for (const std::string& e : link.Events)
      if (e != "UpdateData" && e != "CheckBrowseMode") shown.push_back(e);
    return shown;
  };
  EXPECT_TRUE(displayEvents().empty());
  EXPECT_EQ(dataChanges, 0);
  ds->EnableControls();
  EXPECT_FALSE(ds->ControlsDisabled());
  EXPECT_EQ(displayEvents(), (std::vector<std::string>{"DataSetChanged"}));
  EXPECT_EQ(dataChanges, 1);
  // The window caught up with the thirteen records moved while disabled.
  EXPECT_EQ(WindowNames(link, *ds)[static_cast<size_t>(link.ActiveRecord())], "name13");
}

TEST(DataLink, DestroyingEitherSideDetaches) {
  auto ds = MakeSet(2);
  auto link = std::make_unique<TRecordingLink>();
  {
    TDataSource source(ds.get());
    link->SetDataSource(&source);
    ds->Open();
    EXPECT_TRUE(link->Active());
  }
  EXPECT_EQ(link->DataSource(), nullptr);
  EXPECT_FALSE(link->Active());
  TDataSource source(ds.get());
  link->SetDataSource(&source);
  EXPECT_TRUE(link->Active());
  link.reset();  // the source forgets the link
  ds->Next();
  ds.reset();  // the source forgets the dataset
  EXPECT_EQ(source.DataSet(), nullptr);
  EXPECT_EQ(source.State(), dsInactive);
}

}  // namespace
}  // namespace ledra
