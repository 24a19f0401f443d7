// Index files: building a tag over a large table (the bulk build that sorts the keys and writes
// full pages bottom-up), exact seeks in exclusive and in shared mode, and inserting records into
// a table with two tags. The table is the peer benchmark's W3 shape (NAME C(30), unique-ish
// names), written straight to $TMPDIR (or /tmp) and removed after.
//
// Walking in index order (the cursor alone, and reading each record as a dataset would, beside the
// same table read in physical order), a range set and walked for 100 steps, and searches through
// the cursor from a value (text shorter than the key, padded).
//
// Reported: items_per_second (keys built, seeks, records inserted, entries walked) and, for the
// build, the peak resident set of the process (peak_rss_mb).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/index/ledra_idxcur.h"
#include "engine/index/ledra_idxfile.h"
#include "engine/table/ledra_dbffile.h"

namespace {

using namespace ledra;
using bench::Mix32;

std::string TempFile(const std::string& name) {
  return bench::TempPath("ledra_index_bench_" + name);
}

void Name(uint32_t i, char* out) {
  char text[40];
  std::snprintf(text, sizeof text, "NAME%u %08X", Mix32(i ^ 0x9e3779b9u) & 15, Mix32(i));
  std::memset(out, ' ', 30);
  std::memcpy(out, text, std::strlen(text));
}

// A dBase III table NAME C(30) with count records.
void WriteTable(const std::string& path, uint32_t count) {
  std::vector<uint8_t> header(32 + 32 + 1, 0);
  header[0] = 3;
  header[1] = 124;
  header[2] = 1;
  header[3] = 1;
  std::memcpy(&header[4], &count, 4);
  header[8] = static_cast<uint8_t>(header.size());
  header[10] = 31;
  std::memcpy(&header[32], "NAME", 4);
  header[32 + 11] = 'C';
  header[32 + 16] = 30;
  header.back() = 0x0D;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(header.data(), 1, header.size(), f);
  std::vector<char> rec(31);
  rec[0] = ' ';
  for (uint32_t i = 0; i < count; ++i) {
    Name(i, rec.data() + 1);
    std::fwrite(rec.data(), 1, rec.size(), f);
  }
  std::fputc(0x1A, f);
  std::fclose(f);
}

std::unique_ptr<VOvoFile> OpenTable(const std::string& path, TPagedFileMode mode) {
  auto t = std::make_unique<VOvoFile>();
  t->SetFileName(path);
  t->SetMode(mode);
  t->Open();
  return t;
}

std::unique_ptr<TIndexFile> OpenIndex(VOvoFile* table, const std::string& path,
                                      TPagedFileMode mode) {
  auto idx = std::make_unique<TIndexFile>(table);
  idx->SetFileName(path);
  idx->SetMode(mode);
  idx->SetAutoCreate(true);
  idx->Open();
  return idx;
}

double PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Building one tag on NAME over the table (MDX when the argument is 1, NDX when 0).
void BM_BuildTag(benchmark::State& state) {
  const uint32_t count = 1000000;
  const std::string dbf = TempFile("build.dbf");
  const std::string idxName = TempFile(state.range(0) != 0 ? "build.mdx" : "build.ndx");
  WriteTable(dbf, count);
  auto table = OpenTable(dbf, pfExclusiveOpen);
  for (auto _ : state) {
    std::remove(idxName.c_str());
    auto idx = OpenIndex(table.get(), idxName, pfExclusiveCreate);
    idx->CreateIndex("NAME", "NAME", 0);
    idx->PackIndex("NAME");
    idx->Close();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  state.counters["peak_rss_mb"] = PeakRssMb();
  table.reset();
  std::remove(dbf.c_str());
  std::remove(idxName.c_str());
}
BENCHMARK(BM_BuildTag)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

// Exact seeks of existing names; exclusive (argument 0) or shared (1), where each search reads
// the header and root again to see other writers' changes.
void BM_Seek(benchmark::State& state) {
  const uint32_t count = 1000000;
  const std::string dbf = TempFile("seek.dbf");
  const std::string mdx = TempFile("seek.mdx");
  WriteTable(dbf, count);
  {
    auto table = OpenTable(dbf, pfExclusiveOpen);
    std::remove(mdx.c_str());
    auto idx = OpenIndex(table.get(), mdx, pfExclusiveCreate);
    idx->CreateIndex("NAME", "NAME", 0);
    idx->PackIndex("NAME");
  }
  const TPagedFileMode mode = state.range(0) != 0 ? pfReadWriteOpen : pfExclusiveOpen;
  auto table = OpenTable(dbf, mode);
  auto idx = OpenIndex(table.get(), mdx, mode);
  idx->SetIndexName("NAME");
  char key[31];
  uint32_t i = 0;
  int64_t found = 0;
  for (auto _ : state) {
    Name(Mix32(i++) % count, key);
    found += idx->SearchKey(reinterpret_cast<const uint8_t*>(key), stEqual) ? 1 : 0;
  }
  if (found != static_cast<int64_t>(state.iterations())) state.SkipWithError("a seek missed");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  idx.reset();
  table.reset();
  std::remove(dbf.c_str());
  std::remove(mdx.c_str());
}
BENCHMARK(BM_Seek)->Arg(0)->Arg(1)->Iterations(100000);

// Inserting 1,000,000 records into a table with two tags (NAME and its descending twin), the
// names in no particular order, so that the inserts land all over both trees.
void BM_InsertTwoTags(benchmark::State& state) {
  const std::string dbf = TempFile("insert.dbf");
  const std::string mdx = TempFile("insert.mdx");
  WriteTable(dbf, 0);
  std::remove(mdx.c_str());
  const TPagedFileMode mode = state.range(0) != 0 ? pfReadWriteOpen : pfExclusiveOpen;
  {
    auto table = OpenTable(dbf, pfExclusiveOpen);
    auto idx = OpenIndex(table.get(), mdx, pfExclusiveCreate);
    idx->CreateIndex("NAME", "NAME", 0);
    idx->CreateIndex("NAME", "DESC", ixDescending);
  }
  auto table = OpenTable(dbf, mode);
  table->AddIndexFile(OpenIndex(table.get(), mdx, mode));
  std::vector<uint8_t> rec(31);
  rec[0] = ' ';
  uint32_t i = 0;
  for (auto _ : state) {
    Name(i++, reinterpret_cast<char*>(rec.data() + 1));
    table->Insert(rec.data());
  }
  if (table->RecordCount() != static_cast<int32_t>(state.iterations()))
    state.SkipWithError("records went missing");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  table.reset();
  std::remove(dbf.c_str());
  std::remove(mdx.c_str());
}
BENCHMARK(BM_InsertTwoTags)->Arg(0)->Arg(1)->Iterations(1000000)->Unit(benchmark::kMicrosecond);

// One table of 1,000,000 records with an MDX tag on NAME, made once for the cursor benchmarks.
struct TWalkTable {
  std::string Dbf = TempFile("walk.dbf");
  std::string Mdx = TempFile("walk.mdx");
  std::unique_ptr<VOvoFile> Table;
  std::unique_ptr<TIndexFile> Index;
  static constexpr uint32_t Count = 1000000;

  TWalkTable() {
    WriteTable(Dbf, Count);
    Table = OpenTable(Dbf, pfExclusiveOpen);
    std::remove(Mdx.c_str());
    Index = OpenIndex(Table.get(), Mdx, pfExclusiveCreate);
    Index->CreateIndex("NAME", "NAME", 0);
    Index->PackIndex("NAME");
    Index->SetIndexName("NAME");
  }
  ~TWalkTable() {
    Index.reset();
    Table.reset();
    std::remove(Dbf.c_str());
    std::remove(Mdx.c_str());
  }
  static TWalkTable& Get() {
    static TWalkTable table;
    return table;
  }
};

// A full walk: 0 the index cursor alone, 1 the cursor reading each record, 2 physical order
// reading each record (the comparison figure).
void BM_Walk(benchmark::State& state) {
  TWalkTable& w = TWalkTable::Get();
  const int64_t mode = state.range(0);
  std::vector<uint8_t> rec(static_cast<size_t>(w.Table->RecordSize()));
  int64_t walked = 0;
  for (auto _ : state) {
    int64_t n = 0;
    uint64_t sum = 0;
    if (mode == 2) {
      VOvoCursor cur(w.Table.get());
      cur.First();
      while (cur.Next()) {
        w.Table->ReadRecord(cur.PhysicalRecNo(), rec.data());
        sum += rec[5];
        ++n;
      }
    } else {
      TIndexCursor cur(w.Index.get());
      cur.SetPrefetchRecords(mode == 1);  // a walk that reads every record says so
      cur.First();
      while (cur.Next()) {
        const int32_t r = cur.PhysicalRecNo();
        if (mode == 1) {
          w.Table->ReadRecord(r, rec.data());
          sum += rec[5];
        } else {
          sum += static_cast<uint32_t>(r);
        }
        ++n;
      }
    }
    benchmark::DoNotOptimize(sum);
    if (n != TWalkTable::Count) state.SkipWithError("the walk missed entries");
    walked += n;
  }
  state.SetItemsProcessed(walked);
}
BENCHMARK(BM_Walk)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

// A full walk of the same tag opened read-only, as another program's table is read (so every
// step may meet other openers' changes): the index cursor alone, with no read batch (every step
// re-reads the tree under the index's lock) or in read batches of state.range(0) steps.
void BM_SharedWalk(benchmark::State& state) {
  // Made once, by an exclusive opener that has closed it again; removed at exit.
  struct TFiles {
    std::string Dbf = TempFile("swalk.dbf"), Mdx = TempFile("swalk.mdx");
    TFiles() {
      WriteTable(Dbf, TWalkTable::Count);
      auto table = OpenTable(Dbf, pfExclusiveOpen);
      std::remove(Mdx.c_str());
      auto idx = OpenIndex(table.get(), Mdx, pfExclusiveCreate);
      idx->CreateIndex("NAME", "NAME", 0);
      idx->PackIndex("NAME");
    }
    ~TFiles() {
      std::remove(Dbf.c_str());
      std::remove(Mdx.c_str());
    }
  };
  static const TFiles files;
  auto table = OpenTable(files.Dbf, pfReadOnly);
  auto idx = OpenIndex(table.get(), files.Mdx, pfReadOnly);
  idx->SetIndexName("NAME");
  const int64_t batch = state.range(0);
  int64_t walked = 0;
  for (auto _ : state) {
    int64_t n = 0;
    uint64_t sum = 0;
    TIndexCursor cur(idx.get());
    cur.First();
    for (bool more = true; more;) {
      TReadBatch scope(batch > 0 ? idx.get() : nullptr);
      for (int64_t i = 0; (batch == 0 || i < batch) && (more = cur.Next()); ++i, ++n)
        sum += static_cast<uint32_t>(cur.PhysicalRecNo());
    }
    benchmark::DoNotOptimize(sum);
    if (n != TWalkTable::Count) state.SkipWithError("the walk missed entries");
    walked += n;
  }
  state.SetItemsProcessed(walked);
  idx.reset();
  table.reset();
}
BENCHMARK(BM_SharedWalk)->Arg(0)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(3);

// SetRange from a random name to the end of the names, then 100 steps.
void BM_RangeAnd100Steps(benchmark::State& state) {
  TWalkTable& w = TWalkTable::Get();
  TIndexCursor cur(w.Index.get());
  char low[31];
  char high[31];
  std::memset(high, 'Z', 30);
  uint32_t i = 0;
  int64_t steps = 0;
  for (auto _ : state) {
    Name(Mix32(i++) % (TWalkTable::Count / 2), low);
    w.Index->SetRange(reinterpret_cast<const uint8_t*>(low), reinterpret_cast<const uint8_t*>(high));
    cur.First();
    for (int s = 0; s < 100 && cur.Next(); ++s) ++steps;
  }
  w.Index->CancelRange();
  state.counters["steps_per_range"] =
      static_cast<double>(steps) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RangeAnd100Steps)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// FindKey through the cursor: the name as text without its trailing blanks becomes the key
// (translated and padded), then an exact search.
void BM_CursorFindKey(benchmark::State& state) {
  TWalkTable& w = TWalkTable::Get();
  TIndexCursor cur(w.Index.get());
  char name[31];
  uint8_t key[MaxKeyLen + 1];
  uint32_t i = 0;
  int64_t found = 0;
  for (auto _ : state) {
    Name(Mix32(i++ ^ 0x5bd1e995u) % TWalkTable::Count, name);
    std::string text(name, 30);
    text.erase(text.find_last_not_of(' ') + 1);
    cur.VariantToBuffer(TIndexKeyValue(std::move(text)), key);
    found += w.Index->SearchKey(key, stEqual) ? 1 : 0;
  }
  if (found != static_cast<int64_t>(state.iterations())) state.SkipWithError("a search missed");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CursorFindKey)->Iterations(200000);

}  // namespace

BENCHMARK_MAIN();
