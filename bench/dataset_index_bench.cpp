// The dataset in index order, beside the same dataset in physical order, on one table of
// 1,000,000 records of the peer benchmark's shape (NAME C(30), TEL C(20), AGE N(3), BORN D,
// ACTIVE L) with a production index tag on NAME, opened exclusively:
//   - walking every record, every field read as text (as the peer benchmark's W2 does), in
//     physical order (0) and in the order of the NAME tag (1);
//   - a range on the tag then 100 records walked (0), beside going to a record by its number and
//     walking 100 records in physical order (1); each repetition is timed alone and the median
//     reported in microseconds (median_us);
//   - Locate on NAME through the tag, in its order (0) and in physical order (1), and Locate on a
//     field no index holds, which reads the table (2);
//   - searching the tag through the index cursor from a value, as FindKey does.
// The table is written to $TMPDIR (or /tmp) once and removed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/dataset/ledra.h"
#include "engine/index/ledra_idxcur.h"
#include "engine/index/ledra_idxopen.h"

namespace {

using namespace ledra;
using bench::Mix32;

constexpr uint32_t kCount = 1000000;

std::string TempFile(const std::string& name) {
  return bench::TempPath("ledra_dsindex_bench_" + name);
}

// The name of record i (0-based): 16 prefixes, then eight hex digits; unique in practice.
std::string NameOf(uint32_t i) {
  char text[40];
  std::snprintf(text, sizeof text, "NAME%u %08X", Mix32(i ^ 0x9e3779b9u) & 15, Mix32(i));
  return text;
}

// The telephone number of record i.
std::string TelOf(uint32_t i) {
  const uint32_t h = Mix32(i * 2654435761u);
  char text[32];
  std::snprintf(text, sizeof text, "+7 %03u %03u-%02u-%02u", h % 1000, (h >> 10) % 1000,
                (h >> 20) % 100, (h >> 4) % 100);
  return text;
}

void Put(std::vector<char>& rec, size_t offset, size_t width, const std::string& text) {
  std::memset(rec.data() + offset, ' ', width);
  std::memcpy(rec.data() + offset, text.data(), std::min(width, text.size()));
}

// The table, written byte by byte, and its production index with the tag NAME.
struct TBenchTable {
  std::string Dbf = TempFile("t.dbf");
  std::string Mdx = TempFile("t.mdx");

  TBenchTable() {
    struct TField {
      const char* Name;
      char Type;
      uint8_t Len;
    } fields[] = {{"NAME", 'C', 30}, {"TEL", 'C', 20}, {"AGE", 'N', 3}, {"BORN", 'D', 8},
                  {"ACTIVE", 'L', 1}};
    const uint16_t headerSize = 32 + 32 * 5 + 1;
    const uint16_t recordSize = 1 + 30 + 20 + 3 + 8 + 1;
    std::vector<uint8_t> header(headerSize, 0);
    header[0] = 3;
    header[1] = 124;
    header[2] = 1;
    header[3] = 1;
    std::memcpy(&header[4], &kCount, 4);
    std::memcpy(&header[8], &headerSize, 2);
    std::memcpy(&header[10], &recordSize, 2);
    header[29] = 87;  // ANSI code page 1252
    for (size_t f = 0; f < 5; ++f) {
      uint8_t* d = &header[32 + 32 * f];
      std::memcpy(d, fields[f].Name, std::strlen(fields[f].Name));
      d[11] = static_cast<uint8_t>(fields[f].Type);
      d[16] = fields[f].Len;
    }
    header.back() = 0x0D;
    FILE* out = std::fopen(Dbf.c_str(), "wb");
    std::fwrite(header.data(), 1, header.size(), out);
    std::vector<char> rec(recordSize);
    rec[0] = ' ';
    for (uint32_t i = 0; i < kCount; ++i) {
      const uint32_t h = Mix32(i * 2654435761u);
      char text[32];
      Put(rec, 1, 30, NameOf(i));
      Put(rec, 31, 20, TelOf(i));
      std::snprintf(text, sizeof text, "%3u", 18 + h % 70);
      Put(rec, 51, 3, text);
      std::snprintf(text, sizeof text, "%04u%02u%02u", 1930 + h % 75, 1 + (h >> 8) % 12,
                    1 + (h >> 12) % 28);
      Put(rec, 54, 8, text);
      rec[62] = (h & 1) != 0 ? 'T' : 'F';
      std::fwrite(rec.data(), 1, rec.size(), out);
    }
    std::fputc(0x1A, out);
    std::fclose(out);

    VOvoFile table;
    table.SetFileName(Dbf);
    table.SetMode(pfExclusiveOpen);
    table.Open();
    std::remove(Mdx.c_str());
    std::unique_ptr<TIndexFile> index = OpenTableIndexFile(table, table.ProductionIndexName(), true);
    index->CreateIndex("NAME", "NAME", 0);
    index->PackIndex("NAME");
    index->Flush();
    index->Close();
    table.Header()[DBF_HDR_MDXFLAG] = 1;
    table.WriteHeader();
    table.Close();
  }
  ~TBenchTable() {
    std::remove(Dbf.c_str());
    std::remove(Mdx.c_str());
  }
  static TBenchTable& Get() {
    static TBenchTable table;
    return table;
  }
  // The table opened exclusively, in the order of indexName (empty: physical order).
  void Open(TLedra& t, const std::string& indexName) const {
    t.SetTableName(Dbf);
    t.SetExclusive(true);
    t.SetIndexName(indexName);
    t.Open();
  }
};

double MedianMicroseconds(std::vector<double>& times) {
  if (times.empty()) return 0.0;
  std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2),
                   times.end());
  return times[times.size() / 2];
}

// Every record, every field as text: 0 physical order, 1 the NAME tag's order.
void BM_DatasetWalk(benchmark::State& state) {
  const TBenchTable& table = TBenchTable::Get();
  TLedra t;
  table.Open(t, state.range(0) != 0 ? "NAME" : "");
  TField &name = t.FieldByName("NAME"), &tel = t.FieldByName("TEL"), &age = t.FieldByName("AGE"),
         &born = t.FieldByName("BORN"), &active = t.FieldByName("ACTIVE");
  std::string a, b, c, d, e;
  int64_t walked = 0;
  for (auto _ : state) {
    uint64_t sum = 0;
    int64_t n = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      name.AsStringInto(a);
      tel.AsStringInto(b);
      age.AsStringInto(c);
      born.AsStringInto(d);
      active.AsStringInto(e);
      sum += a.size() + b.size() + c.size() + d.size() + e.size() + static_cast<uint8_t>(a[5]);
      ++n;
    }
    benchmark::DoNotOptimize(sum);
    if (n != kCount) state.SkipWithError("the walk missed records");
    walked += n;
  }
  state.SetItemsProcessed(walked);
}
BENCHMARK(BM_DatasetWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// 0: SetRange on the NAME tag over names of one prefix and first hex digit (about 3,900
// records), then 100 records walked reading NAME. 1: RecNo set to a random record in physical
// order, then 100 records walked the same way.
void BM_DatasetRangeAnd100(benchmark::State& state) {
  const TBenchTable& table = TBenchTable::Get();
  const bool physical = state.range(0) != 0;
  TLedra t;
  table.Open(t, physical ? "" : "NAME");
  TField& name = t.FieldByName("NAME");
  std::string text;
  std::vector<double> times;
  times.reserve(static_cast<size_t>(state.max_iterations));
  uint32_t i = 0;
  int64_t steps = 0;
  for (auto _ : state) {
    const uint32_t h = Mix32(i++);
    const auto start = std::chrono::steady_clock::now();
    if (physical) {
      t.SetRecNo(static_cast<int>(1 + h % (kCount - 200)));
    } else {
      char low[16], high[16];
      std::snprintf(low, sizeof low, "NAME%u %X", h & 15, (h >> 4) & 15);
      std::snprintf(high, sizeof high, "NAME%u %XG", h & 15, (h >> 4) & 15);
      t.SetRange(TVariant(std::string(low)), TVariant(std::string(high)));
    }
    int s = 0;
    for (; s < 100 && !t.Eof(); ++s) {
      name.AsStringInto(text);
      t.Next();
    }
    const auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    steps += s;
  }
  if (steps != 100 * static_cast<int64_t>(state.iterations()))
    state.SkipWithError("a range held fewer than 100 records");
  state.counters["median_us"] = MedianMicroseconds(times);
}
BENCHMARK(BM_DatasetRangeAnd100)->Arg(0)->Arg(1)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// Locate with the value of a random record: 0 on NAME in the NAME tag's order (through the tag),
// 1 on NAME in physical order (the open tag on NAME still serves the search), 2 on TEL, which no
// index holds, so the table is read in physical order (a few only: each reads half the table on
// average).
void BM_DatasetLocate(benchmark::State& state) {
  const TBenchTable& table = TBenchTable::Get();
  const int64_t mode = state.range(0);
  TLedra t;
  table.Open(t, mode == 0 ? "NAME" : "");
  const std::string field = mode == 2 ? "TEL" : "NAME";
  TField& key = t.FieldByName(field);
  uint32_t i = 0;
  int64_t found = 0;
  std::string wanted;
  for (auto _ : state) {
    const uint32_t n = Mix32(i++ ^ 0x5bd1e995u) % kCount;
    wanted = mode == 2 ? TelOf(n) : NameOf(n);
    if (t.Locate(field, TVariant(wanted), {}) && key.AsString() == wanted) ++found;
  }
  if (found != static_cast<int64_t>(state.iterations())) state.SkipWithError("a locate missed");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DatasetLocate)->Arg(0)->Arg(1)->Iterations(200000);
BENCHMARK(BM_DatasetLocate)->Arg(2)->Iterations(5)->Unit(benchmark::kMillisecond);

// FindKey-like: the name as a value becomes a key of the dataset's tag through the index
// cursor (translated and padded), then an exact search on the index file.
void BM_DatasetCursorFindKey(benchmark::State& state) {
  const TBenchTable& table = TBenchTable::Get();
  TLedra t;
  table.Open(t, "NAME");
  TIndexFile* index = t.IndexFile();
  if (index == nullptr) {
    state.SkipWithError("the NAME tag did not open");
    return;
  }
  TIndexCursor cur(index);
  uint8_t key[MaxKeyLen + 1];
  uint32_t i = 0;
  int64_t found = 0;
  for (auto _ : state) {
    cur.VariantToBuffer(TIndexKeyValue(NameOf(Mix32(i++ ^ 0x5bd1e995u) % kCount)), key);
    found += index->SearchKey(key, stEqual) ? 1 : 0;
  }
  if (found != static_cast<int64_t>(state.iterations())) state.SkipWithError("a search missed");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DatasetCursorFindKey)->Iterations(200000);

}  // namespace

BENCHMARK_MAIN();
