// Ledra's column in the shared DBF peer benchmark: the driver protocol of its README
// (<w1|w2|w3|w4> <table.dbf> <N> <NOPS> <workdir>), with the generator and checksums of
// common/gen.h so the figures compare with the other columns.
//
// LEDRA_MODE=shared (default) opens tables the way a program sharing them with others does;
// LEDRA_MODE=exclusive opens them with Exclusive, where reads may come from a larger buffer.
// LEDRA_W2=raw reads the table through the table file's ReadRecord loop instead of the dataset
// (the floor under the dataset's own work).
// W3 builds a tag on NAME in <workdir>/name.mdx (LEDRA_INDEX=ndx: name.ndx) with the bulk build
// (keys sorted in memory, full pages written bottom-up), then seeks. Creating a tag needs the
// table to itself, so the build always runs exclusively; in shared mode the seeks then run on the
// table and index reopened shared, where every search takes block 0's lock and re-reads the
// tag's header, its root and each page on its path (so another opener's change is seen by the
// next search). Each seek reads the record it lands on and checks its NAME.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/gen.h"
#include "engine/dataset/ledra.h"
#include "engine/index/ledra_idxfile.h"

static bool exclusive_mode() {
  const char* m = getenv("LEDRA_MODE");
  return m != nullptr && strcmp(m, "exclusive") == 0;
}

static void open_table(ledra::TLedra& t, const char* path) {
  t.SetTableName(path);
  t.SetExclusive(exclusive_mode());
  t.Open();
}

// Every field is read as text, the way a grid or an export reads it; the checksum's numbers are
// taken from that text ("42", "1975-03-12", "True"). The texts go into strings kept across
// records (AsStringInto), so the loop allocates nothing per value; LEDRA_TEXT=copy reads them
// with AsString, one new string per value.
struct TTexts {
  std::string name, tel, age, born, active;
};

static bool copy_texts() {
  const char* m = getenv("LEDRA_TEXT");
  return m != nullptr && strcmp(m, "copy") == 0;
}

static uint64_t text_checksum(const std::string& name, const std::string& tel,
                              const std::string& age, const std::string& born,
                              const std::string& active) {
  uint64_t date = 0;
  for (char ch : born)
    if (ch >= '0' && ch <= '9') date = date * 10 + static_cast<uint64_t>(ch - '0');
  return gen_sum_trim(name.data(), name.size()) + gen_sum_trim(tel.data(), tel.size()) +
         strtoull(age.c_str(), nullptr, 10) + date + (!active.empty() && active[0] == 'T' ? 1u : 0u);
}

static uint64_t record_checksum(ledra::TField& name, ledra::TField& tel, ledra::TField& age,
                                ledra::TField& born, ledra::TField& active, TTexts& t,
                                bool copy) {
  if (copy)
    return text_checksum(name.AsString(), tel.AsString(), age.AsString(), born.AsString(),
                         active.AsString());
  name.AsStringInto(t.name);
  tel.AsStringInto(t.tel);
  age.AsStringInto(t.age);
  born.AsStringInto(t.born);
  active.AsStringInto(t.active);
  return text_checksum(t.name, t.tel, t.age, t.born, t.active);
}

static int w2_raw(const char* path) {
  double t0 = gen_now(), c0 = gen_cpu();
  ledra::VOvoFile f;
  f.SetFileName(path);
  f.SetMode(exclusive_mode() ? ledra::pfExclusiveOpen : ledra::pfReadOnly);
  f.Open();
  std::string rec(static_cast<size_t>(f.RecordSize()), ' ');
  const int32_t count = f.RecordCount();
  uint64_t cs = 0, cnt = 0;
  for (int32_t i = 1; i <= count; ++i) {
    f.ReadRecord(i, rec.data());
    if (rec[0] == '*') continue;
    const char* r = rec.data();
    cs += gen_sum_trim(r + 1, 30) + gen_sum_trim(r + 31, 20) +
          static_cast<uint64_t>(strtoul(std::string(r + 51, 3).c_str(), nullptr, 10)) +
          static_cast<uint64_t>(strtoul(std::string(r + 54, 8).c_str(), nullptr, 10)) +
          (r[62] == 'T' ? 1u : 0u);
    ++cnt;
  }
  f.Close();
  gen_result("w2", cnt, gen_now() - t0, gen_cpu() - c0, cs);
  return 0;
}

static int w2(const char* path) {
  const char* raw = getenv("LEDRA_W2");
  if (raw != nullptr && strcmp(raw, "raw") == 0) return w2_raw(path);
  double t0 = gen_now(), c0 = gen_cpu();
  uint64_t cs = 0, cnt = 0;
  ledra::TLedra t;
  open_table(t, path);
  ledra::TField &name = t.FieldByName("NAME"), &tel = t.FieldByName("TEL"),
                &age = t.FieldByName("AGE"), &born = t.FieldByName("BORN"),
                &active = t.FieldByName("ACTIVE");
  TTexts texts;
  const bool copy = copy_texts();
  for (t.First(); !t.Eof(); t.Next()) {
    cs += record_checksum(name, tel, age, born, active, texts, copy);
    ++cnt;
  }
  t.Close();
  gen_result("w2", cnt, gen_now() - t0, gen_cpu() - c0, cs);
  return 0;
}

// W1: the table is created through the dataset (dBase III, the harness's five fields) and every
// record goes in the way a program adds one: Append, the five fields assigned, Post.
static int w1(const char* path, uint32_t n) {
  double t0 = gen_now(), c0 = gen_cpu();
  ledra::TLedra t;
  t.SetTableName(path);
  t.SetTableLevel(3);
  t.FieldDefs().Add("NAME", ledra::ftString, 30);
  t.FieldDefs().Add("TEL", ledra::ftString, 20);
  t.FieldDefs().Add("AGE", ledra::ftSmallint, 3);
  t.FieldDefs().Add("BORN", ledra::ftDate);
  t.FieldDefs().Add("ACTIVE", ledra::ftBoolean);
  t.CreateTable();
  open_table(t, path);
  ledra::TField &name = t.FieldByName("NAME"), &tel = t.FieldByName("TEL"),
                &age = t.FieldByName("AGE"), &born = t.FieldByName("BORN"),
                &active = t.FieldByName("ACTIVE");
  gen_rec r;
  uint64_t cs = 0;
  for (uint32_t i = 0; i < n; i++) {
    gen_record(i, &r);
    t.Append();
    name.SetAsString(r.name);
    tel.SetAsString(r.tel);
    age.SetAsInteger(r.age);
    born.SetAsDateTime(*ledra::TryEncodeDate(r.y, r.m, r.d));
    active.SetAsBoolean(r.active != 0);
    t.Post();
    cs += gen_rec_checksum(&r);
  }
  t.Close();
  gen_result("w1", n, gen_now() - t0, gen_cpu() - c0, cs);
  return 0;
}

static int w4(const char* path, uint32_t nops) {
  double t0 = gen_now(), c0 = gen_cpu();
  ledra::TLedra t;
  open_table(t, path);
  const uint32_t n = static_cast<uint32_t>(t.RecordCount());
  ledra::TField &name = t.FieldByName("NAME"), &tel = t.FieldByName("TEL"),
                &age = t.FieldByName("AGE"), &born = t.FieldByName("BORN"),
                &active = t.FieldByName("ACTIVE");
  uint64_t cs = 0;
  TTexts texts;
  const bool copy = copy_texts();
  for (uint32_t k = 0; k < nops && n; k++) {
    const uint32_t i = gen_w4_rec(k, n);  // 0-based record number
    t.SetRecNo(static_cast<int>(i + 1));
    cs += record_checksum(name, tel, age, born, active, texts, copy);
  }
  t.Close();
  gen_result("w4", nops, gen_now() - t0, gen_cpu() - c0, cs);
  return 0;
}

static std::unique_ptr<ledra::VOvoFile> open_file(const char* path, ledra::TPagedFileMode mode) {
  auto f = std::make_unique<ledra::VOvoFile>();
  f->SetFileName(path);
  f->SetMode(mode);
  f->Open();
  return f;
}

static std::unique_ptr<ledra::TIndexFile> open_index(ledra::VOvoFile* table,
                                                     const std::string& path,
                                                     ledra::TPagedFileMode mode) {
  auto idx = std::make_unique<ledra::TIndexFile>(table);
  idx->SetFileName(path);
  idx->SetMode(mode);
  idx->SetAutoCreate(mode == ledra::pfExclusiveCreate);
  idx->Open();
  return idx;
}

static int w3(const char* path, uint32_t nops, const char* workdir) {
  const char* kind = getenv("LEDRA_INDEX");
  const bool ndx = kind != nullptr && strcmp(kind, "ndx") == 0;
  const std::string idxPath = std::string(workdir) + (ndx ? "/name.ndx" : "/name.mdx");
  std::remove(idxPath.c_str());

  double t0 = gen_now(), c0 = gen_cpu();
  auto table = open_file(path, ledra::pfExclusiveOpen);
  auto idx = open_index(table.get(), idxPath, ledra::pfExclusiveCreate);
  idx->CreateIndex("NAME", "NAME", 0);
  idx->PackIndex("NAME");
  const uint32_t n = static_cast<uint32_t>(table->RecordCount());
  const bool shared = !exclusive_mode();
  if (shared) {
    idx.reset();
    table.reset();
  }
  gen_result("w3build", n, gen_now() - t0, gen_cpu() - c0, 0);

  t0 = gen_now(), c0 = gen_cpu();
  if (shared) {
    table = open_file(path, ledra::pfReadWriteOpen);
    idx = open_index(table.get(), idxPath, ledra::pfReadWriteOpen);
  }
  idx->SetIndexName("NAME");
  std::string rec(static_cast<size_t>(table->RecordSize()), ' ');
  gen_rec r;
  char key[40];
  uint64_t cs = 0, found = 0;
  for (uint32_t k = 0; k < nops && n; k++) {
    gen_record(gen_w3_rec(k, n), &r);
    snprintf(key, sizeof key, "%-30s", r.name);
    if (!idx->SearchKey(reinterpret_cast<const uint8_t*>(key), ledra::stEqual)) continue;
    const int32_t recNo = idx->GetPhysicalRecNo();
    table->ReadRecord(recNo, rec.data());
    if (memcmp(rec.data() + 1, key, 30) == 0) found++, cs += static_cast<uint64_t>(recNo);
  }
  idx.reset();
  table.reset();
  gen_result("w3seek", nops, gen_now() - t0, gen_cpu() - c0, cs);
  if (found != nops) fprintf(stderr, "ledra w3: found %llu of %u keys\n", (unsigned long long)found, nops);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: %s <w1|w2|w3|w4> <table> <N> <NOPS> <workdir>\n", argv[0]);
    return 2;
  }
  const char* w = argv[1];
  uint32_t nops = (uint32_t)strtoul(argv[4], 0, 10);
  try {
    if (!strcmp(w, "w1")) return w1(argv[2], (uint32_t)strtoul(argv[3], 0, 10));
    if (!strcmp(w, "w2")) return w2(argv[2]);
    if (!strcmp(w, "w3")) return w3(argv[2], nops, argv[5]);
    if (!strcmp(w, "w4")) return w4(argv[2], nops);
  } catch (const std::exception& e) {
    fprintf(stderr, "ledra: %s\n", e.what());
    return 1;
  }
  return 2;
}
