// Record filters: a filter over a 1,000,000-record table read through the dataset opened with
// Exclusive, next to the plain scan of the same table, and the filter's evaluation alone on record
// images.
//
// Every benchmark reports records per second (items_per_second: records of the table visited) and
// the heap allocations per record made while its loop ran. Allocations are counted for the whole
// process at malloc, calloc and realloc (operator new and ICU both allocate through them), so a
// figure of 0 means nothing on the way allocated, not only our own code.
//
// The table (code page 866, which is also the expressions' working page) is written once to
// $TMPDIR (or /tmp) and reused by later runs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dataset/ledra.h"
#include "engine/expr/ledra_parser.h"

// ---------------------------------------------------------------------------------------------
// Counting allocations: these definitions take the place of the C library's for the whole
// program and forward to its implementation.

namespace {
std::atomic<uint64_t> gAllocations{0};
}

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

void* malloc(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}
}

namespace {

using namespace ledra;

constexpr int32_t kRecords = 1000000;
const char* const kFilter = "UPPER(NAME) = 'IVANOV' OR AGE > 30";

// NAME C20, AGE N3, TEL C12; one name in ten is Ivanov (in varying case), ages 18 to 80.
std::string TablePath() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                           "/ledra_filter_bench_" + std::to_string(kRecords) + ".dbf";
  const size_t headerSize = 32 + 3 * 32 + 1;
  const size_t recordSize = 1 + 20 + 3 + 12;
  const size_t fileSize = headerSize + recordSize * static_cast<size_t>(kRecords) + 1;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    if (size == static_cast<long>(fileSize)) return path;
  }
  std::vector<uint8_t> bytes(fileSize, ' ');
  std::memset(bytes.data(), 0, headerSize);
  bytes[0] = 0x03;
  bytes[1] = 124, bytes[2] = 1, bytes[3] = 2;
  const uint32_t count = kRecords;
  std::memcpy(&bytes[4], &count, 4);
  const auto hs = static_cast<uint16_t>(headerSize), rs = static_cast<uint16_t>(recordSize);
  std::memcpy(&bytes[8], &hs, 2);
  std::memcpy(&bytes[10], &rs, 2);
  bytes[29] = 38;  // Russian, code page 866
  const struct {
    const char* Name;
    char Type;
    uint8_t Length;
  } fields[] = {{"NAME", 'C', 20}, {"AGE", 'N', 3}, {"TEL", 'C', 12}};
  size_t at = 32;
  for (const auto& f : fields) {
    std::memcpy(&bytes[at], f.Name, std::strlen(f.Name));
    bytes[at + 11] = static_cast<uint8_t>(f.Type);
    bytes[at + 16] = f.Length;
    at += 32;
  }
  bytes[at] = 0x0D;
  const char* const names[] = {"Petrov",    "Sidorova", "Smith",     "Brown", "Ivanova",
                               "Kuznetsov", "Popov",    "Ivanovsky", "Lee",   "ivanov"};
  for (int32_t i = 0; i < kRecords; ++i) {
    uint8_t* rec = &bytes[headerSize + recordSize * static_cast<size_t>(i)];
    const char* name = names[static_cast<size_t>(i) % 10];
    std::memcpy(rec + 1, name, std::strlen(name));
    char number[16];
    std::snprintf(number, sizeof number, "%3d",
                  18 + static_cast<int>((static_cast<uint32_t>(i) * 7919u) % 63u));
    std::memcpy(rec + 21, number, 3);
    std::snprintf(number, sizeof number, "%07d", i);
    std::memcpy(rec + 24, number, 7);
  }
  bytes.back() = 0x1A;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
  return path;
}

// allocs: every allocation while the loop ran; allocs_setup: those of opening and compiling,
// which shows the counting itself at work.
void ReportPerRecord(benchmark::State& state, uint64_t allocations, uint64_t setup,
                     int64_t records) {
  state.SetItemsProcessed(records);
  state.counters["allocs"] = static_cast<double>(allocations);
  state.counters["allocs_per_record"] =
      records > 0 ? static_cast<double>(allocations) / static_cast<double>(records) : 0.0;
  state.counters["allocs_setup"] = static_cast<double>(setup);
}

// First to Eof through the dataset opened with Exclusive; state.range(0): 0 no filter, 1 the
// filter, 2 the filter ignoring case.
void BM_DatasetScan(benchmark::State& state) {
  const std::string path = TablePath();
  const uint64_t setup = gAllocations.load();
  TLedra table;
  table.SetTableName(path);
  table.SetExclusive(true);
  if (state.range(0) > 0) {
    if (state.range(0) == 2) table.SetFilterOptions(TFilterOptions{foCaseInsensitive});
    table.SetFilterText(kFilter);
    table.SetFiltered(true);
  }
  table.Open();
  int64_t accepted = 0;
  const uint64_t before = gAllocations.load();
  for (auto _ : state) {
    accepted = 0;
    for (table.First(); !table.Eof(); table.Next()) ++accepted;
    benchmark::DoNotOptimize(accepted);
  }
  const uint64_t allocations = gAllocations.load() - before;
  ReportPerRecord(state, allocations, before - setup,
                  static_cast<int64_t>(state.iterations()) * kRecords);
  state.counters["accepted"] = static_cast<double>(accepted);
}
BENCHMARK(BM_DatasetScan)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The filter's evaluation alone: ExtractFromBuffer over record images already in memory.
void BM_FilterEvaluate(benchmark::State& state) {
  const std::string path = TablePath();
  const uint64_t setup = gAllocations.load();
  VOvoFile file;
  file.SetFileName(path);
  file.SetMode(pfReadOnly);
  file.Open();
  constexpr int32_t kImages = 4096;
  std::vector<std::vector<uint8_t>> images;
  for (int32_t n = 1; n <= kImages; ++n) {
    images.emplace_back(static_cast<size_t>(file.RecordSize()));
    file.ReadRecord(n, images.back().data());
  }
  VOvoParser parser(&file);
  parser.SetStringFieldMode(smAnsiTrim);
  parser.SetCaseInsensitive(state.range(0) == 1);
  parser.SetPartialMatch(true);
  parser.ParseExpression(kFilter);
  int64_t accepted = 0;
  const uint64_t before = gAllocations.load();
  for (auto _ : state) {
    for (const std::vector<uint8_t>& image : images)
      accepted += parser.ExtractFromBuffer(image.data())[0];
  }
  const uint64_t allocations = gAllocations.load() - before;
  benchmark::DoNotOptimize(accepted);
  ReportPerRecord(state, allocations, before - setup,
                  static_cast<int64_t>(state.iterations()) * kImages);
}
BENCHMARK(BM_FilterEvaluate)->Arg(0)->Arg(1);

// Compiling long texts near the parser's word and nesting limits. state.range(0): 0 a balanced
// tree of 2,000 STR(1, 65535) calls joined by + (30 KB of text, all constant; its 131 MB value is
// longer than folding keeps, so compiling leaves it to evaluation); 1 SUBSTR(STR(AGE, 65535) + ...,
// 1, 1) nested 495 deep (990 calls, 12 KB); 2 the same tree of 2,000 calls over the field AGE.
// Reports the texts compiled per second and the bytes of expression text.
std::string BalancedStr(int Calls, const std::string& Value) {
  if (Calls == 1) return "STR(" + Value + ", 65535)";
  return "(" + BalancedStr(Calls / 2, Value) + " + " + BalancedStr(Calls - Calls / 2, Value) + ")";
}

void BM_CompileLongExpression(benchmark::State& state) {
  std::string text;
  switch (state.range(0)) {
    case 0:
      text = BalancedStr(2000, "1");
      break;
    case 1:
      text = "STR(AGE, 65535)";
      for (int i = 0; i < 495; ++i) text = "SUBSTR(STR(AGE, 65535) + " + text + ", 1, 1)";
      break;
    default:
      text = BalancedStr(2000, "AGE");
      break;
  }
  VOvoFile file;
  file.SetFileName(TablePath());
  file.SetMode(pfReadOnly);
  file.Open();
  VOvoParser parser(&file);
  parser.SetStringFieldMode(smAnsiTrim);
  for (auto _ : state) {
    parser.ParseExpression(text);
    benchmark::DoNotOptimize(parser.ResultType());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_CompileLongExpression)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
