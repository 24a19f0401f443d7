// Changing tables through the dataset: appending (Append, field assignment, Post) in exclusive
// and in shared mode, editing random records in shared mode (Edit, field assignment, Post), and
// the table file's own Insert loop under both.
//
// The appended records are those of the peer benchmark's W1 (dBase III: NAME C(30), TEL C(20),
// AGE N(3,0), BORN D, ACTIVE L), made by the same kind of generator. Every benchmark reports
// records per second of wall-clock time (items_per_second; the file's system calls are most of
// the work). Tables go to $TMPDIR (or /tmp) and are removed after.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "engine/dataset/ledra.h"
#include "platform/datetime.h"

namespace {

using namespace ledra;
using bench::Mix32;

std::string TempTable(const char* name) {
  return bench::TempPath(std::string("ledra_edit_bench_") + name + ".dbf");
}

struct TRow {
  char Name[32];
  char Tel[24];
  int Age;
  TDateTime Born;
  bool Active;
};

void MakeRow(uint32_t i, TRow& r) {
  const uint32_t h1 = Mix32(i), h2 = Mix32(i ^ 0x9e3779b9u), h3 = Mix32(i ^ 0x85ebca6bu);
  std::snprintf(r.Name, sizeof r.Name, "NAME%u %08X", h2 & 15, h1);
  std::snprintf(r.Tel, sizeof r.Tel, "+7 (%03u) %03u-%04u", h3 % 1000, (h3 / 1000) % 1000,
                Mix32(h3) % 10000);
  r.Age = static_cast<int>((h2 >> 8) % 100);
  r.Born =
      *TryEncodeDate(1930 + static_cast<int>((h2 >> 16) % 80),
                     1 + static_cast<int>((h3 >> 20) % 12), 1 + static_cast<int>((h3 >> 12) % 28));
  r.Active = (h2 >> 31) != 0;
}

void CreatePeerTable(const std::string& path) {
  TLedra t;
  t.SetTableName(path);
  t.SetTableLevel(3);
  t.FieldDefs().Add("NAME", ftString, 30);
  t.FieldDefs().Add("TEL", ftString, 20);
  t.FieldDefs().Add("AGE", ftSmallint, 3);
  t.FieldDefs().Add("BORN", ftDate);
  t.FieldDefs().Add("ACTIVE", ftBoolean);
  t.CreateTable();
}

// Append, the five fields, Post: one record per iteration.
void BM_AppendThroughDataset(benchmark::State& state) {
  const bool exclusive = state.range(0) != 0;
  const std::string path = TempTable(exclusive ? "append_x" : "append_s");
  CreatePeerTable(path);
  TLedra t;
  t.SetTableName(path);
  t.SetExclusive(exclusive);
  t.Open();
  TField& name = t.FieldByName("NAME");
  TField& tel = t.FieldByName("TEL");
  TField& age = t.FieldByName("AGE");
  TField& born = t.FieldByName("BORN");
  TField& active = t.FieldByName("ACTIVE");
  TRow r;
  uint32_t i = 0;
  for (auto _ : state) {
    MakeRow(i++, r);
    t.Append();
    name.SetAsString(r.Name);
    tel.SetAsString(r.Tel);
    age.SetAsInteger(r.Age);
    born.SetAsDateTime(r.Born);
    active.SetAsBoolean(r.Active);
    t.Post();
  }
  t.Close();
  state.SetItemsProcessed(state.iterations());
  std::remove(path.c_str());
}
BENCHMARK(BM_AppendThroughDataset)
    ->ArgName("exclusive")
    ->Arg(1)
    ->Arg(0)
    ->MinTime(2.0)
    ->UseRealTime();

// The table file alone: Insert of a ready record image.
void BM_InsertTableFile(benchmark::State& state) {
  const bool exclusive = state.range(0) != 0;
  const std::string path = TempTable(exclusive ? "insert_x" : "insert_s");
  CreatePeerTable(path);
  VOvoFile f;
  f.SetFileName(path);
  f.SetMode(exclusive ? pfExclusiveOpen : pfReadWriteOpen);
  f.Open();
  std::string image(static_cast<size_t>(f.RecordSize()), ' ');
  image.replace(1, 10, "IVANOV IVAN");
  for (auto _ : state) f.Insert(reinterpret_cast<uint8_t*>(image.data()));
  f.Close();
  state.SetItemsProcessed(state.iterations());
  std::remove(path.c_str());
}
BENCHMARK(BM_InsertTableFile)->ArgName("exclusive")->Arg(1)->Arg(0)->MinTime(2.0)->UseRealTime();

// Shared mode: go to a random record of 100,000, Edit, change TEL, Post.
void BM_EditRandomRecordShared(benchmark::State& state) {
  constexpr uint32_t kRecords = 100000;
  const std::string path = TempTable("edit");
  CreatePeerTable(path);
  {
    TLedra t;
    t.SetTableName(path);
    t.SetExclusive(true);
    t.Open();
    TRow r;
    for (uint32_t i = 0; i < kRecords; ++i) {
      MakeRow(i, r);
      t.Append();
      t.FieldByName("NAME").SetAsString(r.Name);
      t.FieldByName("TEL").SetAsString(r.Tel);
      t.Post();
    }
  }
  TLedra t;
  t.SetTableName(path);
  t.Open();
  TField& tel = t.FieldByName("TEL");
  uint32_t k = 0;
  TRow r;
  for (auto _ : state) {
    const uint32_t rec = Mix32(k ^ 0x2545F491u) % kRecords + 1;
    MakeRow(k++, r);
    t.SetRecNo(static_cast<int>(rec));
    t.Edit();
    tel.SetAsString(r.Tel);
    t.Post();
  }
  t.Close();
  state.SetItemsProcessed(state.iterations());
  std::remove(path.c_str());
}
BENCHMARK(BM_EditRandomRecordShared)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
