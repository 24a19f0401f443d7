// Memo fields through the dataset: reading the memo text of every record of a 100,000-record
// FoxPro table with 1 KiB memos (plain ASCII, and Cyrillic in code page 866, which is translated
// to UTF-8 on the way), with the table open shared (the default) and exclusive; and appending
// 100,000 records with such memos.
//
// Every benchmark reports memos (records) per second as items_per_second. Tables go to $TMPDIR
// (or /tmp) and are removed when the program ends.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/dataset/ledra.h"

namespace {

using namespace ledra;

constexpr int kRecords = 100000;
constexpr size_t kMemoBytes = 1024;  // in the table's code page

std::string TempTable(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/ledra_memo_bench_" + name + ".dbf";
}

void RemoveTable(const std::string& path) {
  std::remove(path.c_str());
  std::remove((path.substr(0, path.size() - 4) + ".fpt").c_str());
}

// Characters of a UTF-8 text: its bytes in a single-byte code page.
size_t CodePoints(const std::string& utf8) {
  size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Memo i: 1 KiB in the table's code page, different for every record.
std::string MemoText(int i, bool cyrillic) {
  std::string head = "#";
  head += std::to_string(i);
  head += ' ';
  const std::string unit =
      cyrillic ? "Съешь ещё этих мягких булок. " : "Eat some more soft rolls. ";
  const size_t unitBytes = CodePoints(unit);
  std::string text = head;
  size_t bytes = head.size();
  while (bytes + unitBytes <= kMemoBytes) {
    text += unit;
    bytes += unitBytes;
  }
  text.append(kMemoBytes - bytes, '.');
  return text;
}

// A FoxPro table in code page 866: NAME C(20), NOTE M.
void CreateTable(const std::string& path) {
  RemoveTable(path);
  TLedra t;
  t.SetTableName(path);
  t.SetTableLevel(25);
  t.FieldDefs().Add("NAME", ftString, 20);
  t.FieldDefs().Add("NOTE", ftMemo);
  t.CreateTable();
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(29);
  f.put(static_cast<char>(0x65));  // language id: Russian, code page 866
}

void AppendRecords(TLedra& t, int count, bool cyrillic) {
  TField& name = t.FieldByName("NAME");
  TField& note = t.FieldByName("NOTE");
  for (int i = 0; i < count; ++i) {
    t.Append();
    std::string text = "record ";
    text += std::to_string(i);
    name.SetAsString(text);
    note.SetAsString(MemoText(i, cyrillic));
    t.Post();
  }
}

// The tables to read, made once and removed at exit.
struct TReadTables {
  std::string Paths[2];
  TReadTables() {
    for (int cyrillic = 0; cyrillic < 2; ++cyrillic) {
      Paths[cyrillic] = TempTable(cyrillic ? "read_cyrillic" : "read_ascii");
      CreateTable(Paths[cyrillic]);
      TLedra t;
      t.SetTableName(Paths[cyrillic]);
      t.SetExclusive(true);
      t.Open();
      AppendRecords(t, kRecords, cyrillic != 0);
    }
  }
  ~TReadTables() {
    for (const std::string& p : Paths) RemoveTable(p);
  }
};

const std::string& ReadTable(bool cyrillic) {
  static TReadTables tables;
  return tables.Paths[cyrillic ? 1 : 0];
}

// Every record's memo text, in physical order: one pass over the table per iteration.
void BM_ReadAllMemos(benchmark::State& state) {
  const bool cyrillic = state.range(0) != 0;
  const bool exclusive = state.range(1) != 0;
  const std::string& path = ReadTable(cyrillic);
  TLedra t;
  t.SetTableName(path);
  t.SetExclusive(exclusive);
  t.Open();
  TField& note = t.FieldByName("NOTE");
  size_t bytes = 0;
  int64_t memos = 0;
  for (auto _ : state) {
    for (t.First(); !t.Eof(); t.Next()) {
      bytes += note.AsString().size();
      ++memos;
    }
  }
  if (memos != static_cast<int64_t>(state.iterations()) * kRecords)
    state.SkipWithError("not every record was read");
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(memos);
  state.counters["utf8_bytes_per_memo"] = static_cast<double>(bytes) / static_cast<double>(memos);
}
BENCHMARK(BM_ReadAllMemos)
    ->ArgNames({"cyrillic", "exclusive"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// 100,000 appends with 1 KiB memos into a new table per iteration.
void BM_AppendMemos(benchmark::State& state) {
  const bool exclusive = state.range(0) != 0;
  const std::string path = TempTable(exclusive ? "append_x" : "append_s");
  int64_t appended = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CreateTable(path);
    {
      TLedra t;
      t.SetTableName(path);
      t.SetExclusive(exclusive);
      t.Open();
      state.ResumeTiming();
      AppendRecords(t, kRecords, true);
      t.Close();
      state.PauseTiming();
    }
    appended += kRecords;
    state.ResumeTiming();
  }
  RemoveTable(path);
  state.SetItemsProcessed(appended);
}
BENCHMARK(BM_AppendMemos)
    ->ArgNames({"exclusive"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
