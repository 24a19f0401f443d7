// Fuzz target: opens an arbitrary index image (MDX when the first byte is odd, NDX otherwise;
// the rest of the input is the file) on a small fixed table held in memory, then walks every tag
// both ways, searches, inserts and deletes a key, and runs the verifier.
//
// Expected failures are the engine's errors for a malformed file (EDbfError and its family) and
// expression errors from a damaged key expression (EParserException). Anything else is a
// finding: a crash, a sanitizer report, another exception, a hang or an allocation far beyond
// the input.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/expr/ledra_prssupp.h"
#include "engine/index/ledra_idxfile.h"
#include "engine/table/ledra_dbffile.h"
#include "platform/stream.h"

namespace {

using namespace ledra;

// NAME C(10), NUM N(8), three records.
std::vector<uint8_t> TableImage() {
  std::vector<uint8_t> t(32 + 2 * 32 + 1, 0);
  t[0] = 0x03;
  t[1] = 124;
  t[2] = 1;
  t[3] = 1;
  const uint16_t header = static_cast<uint16_t>(t.size());
  const uint16_t recSize = 1 + 10 + 8;
  t[8] = static_cast<uint8_t>(header);
  t[9] = static_cast<uint8_t>(header >> 8);
  t[10] = static_cast<uint8_t>(recSize);
  auto field = [&](int i, const char* name, char type, uint8_t len) {
    uint8_t* d = &t[32 + 32 * static_cast<size_t>(i)];
    std::memcpy(d, name, std::strlen(name));
    d[11] = static_cast<uint8_t>(type);
    d[16] = len;
  };
  field(0, "NAME", 'C', 10);
  field(1, "NUM", 'N', 8);
  t.back() = 0x0D;
  const char* rows[] = {" alpha            1", " beta            -2", "*gamma           30"};
  for (const char* r : rows) t.insert(t.end(), r, r + recSize);
  t[4] = 3;
  t.push_back(0x1A);
  return t;
}

void Exercise(TIndexFile& idx, VOvoFile& table) {
  std::vector<std::string> tags = idx.IsMdx() ? idx.GetIndexNames() : std::vector<std::string>{""};
  std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
  for (const std::string& tag : tags) {
    idx.SetIndexName(tag);
    if (idx.SelectedIndex() < 0) continue;
    int steps = 0;
    idx.First();
    while (idx.Next() && ++steps < 100000) {
    }
    steps = 0;
    idx.Last();
    while (idx.Prev() && ++steps < 100000) {
    }
    table.ReadRecord(1, rec.data());
    idx.SetPhysicalRecNo(2);
    idx.Insert(4, rec.data());
    idx.Delete(4, rec.data());
  }
  idx.Verify();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  // The table is only read (keys go to the index directly), so one serves every run.
  static const std::unique_ptr<VOvoFile> table = [] {
    auto t = std::make_unique<VOvoFile>();
    t->SetStream(std::make_shared<TMemoryStream>(std::make_shared<std::vector<uint8_t>>(TableImage())));
    t->SetMode(pfMemoryOpen);
    t->Open();
    return t;
  }();
  auto image = std::make_shared<std::vector<uint8_t>>(data + 1, data + size);
  try {
    TIndexFile idx(table.get());
    idx.SetFileName((data[0] & 1) != 0 ? "fuzz.mdx" : "fuzz.ndx");
    idx.SetStream(std::make_shared<TMemoryStream>(image));
    idx.SetMode(pfMemoryOpen);
    idx.Open();
    Exercise(idx, *table);
  } catch (const EDbfError&) {
  } catch (const EParserException&) {
  }
  return 0;
}
