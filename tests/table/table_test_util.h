// Opening fixture tables for the table tests: from bytes in memory or from a file.
#pragma once

#include <memory>
#include <string>

#include "engine/table/ledra_dbffile.h"
#include "platform/stream.h"
#include "tests/support/dbf_builder.h"

namespace ledra::test {

// A table kept in a memory stream; Data() shows its bytes after writes.
struct TMemoryTable {
  std::shared_ptr<std::vector<uint8_t>> Data;
  std::unique_ptr<VOvoFile> File;
};

inline TMemoryTable OpenMemoryTable(const TBytes& bytes) {
  TMemoryTable t;
  t.Data = std::make_shared<std::vector<uint8_t>>(bytes);
  t.File = std::make_unique<VOvoFile>();
  t.File->SetStream(std::make_shared<TMemoryStream>(t.Data));
  t.File->SetMode(pfMemoryOpen);
  t.File->Open();
  return t;
}

inline std::unique_ptr<VOvoFile> OpenTableFile(const std::string& path, TPagedFileMode mode) {
  auto f = std::make_unique<VOvoFile>();
  f->SetFileName(path);
  f->SetMode(mode);
  f->Open();
  return f;
}

}  // namespace ledra::test
