#include "engine/index/ledra_idxopen.h"

#include <filesystem>

namespace ledra {

TPagedFileMode IndexFileMode(TPagedFileMode tableMode, bool create) {
  switch (tableMode) {
    case pfMemoryCreate:
    case pfMemoryOpen: return pfMemoryCreate;
    case pfExclusiveCreate:
    case pfExclusiveOpen: return create ? pfExclusiveCreate : pfExclusiveOpen;
    case pfReadWriteCreate:
    case pfReadWriteOpen: return create ? pfReadWriteCreate : pfReadWriteOpen;
    case pfNone: return pfNone;
    case pfReadOnly: break;
  }
  return pfReadOnly;
}

std::unique_ptr<TIndexFile> OpenTableIndexFile(VOvoFile& table, const std::string& fileName,
                                               bool create, bool forRebuild) {
  auto index = std::make_unique<TIndexFile>(&table);
  index->SetFileName(fileName);
  index->SetMode(IndexFileMode(table.Mode(), create));
  index->SetAutoCreate(create);
  index->SetCodePage(table.UseCodePage());
  index->SetOnLocaleError(table.OnLocaleError());
  index->SetOpenForRebuild(forRebuild);
  index->Open();
  if (index->ForceClose()) return nullptr;
  return index;
}

void UseIndexFiles(VOvoFile& table) {
  table.SetIndexOpener([](VOvoFile& owner, const std::string& fileName) {
    return std::unique_ptr<TTableIndex>(OpenTableIndexFile(owner, fileName));
  });
}

TIndexFile* FindIndexFile(const VOvoFile& table, const std::string& fileName) {
  std::error_code ec;
  const std::filesystem::path wanted = std::filesystem::absolute(fileName, ec).lexically_normal();
  for (const auto& index : table.IndexFiles()) {
    auto* file = dynamic_cast<TIndexFile*>(index.get());
    if (file == nullptr) continue;
    const std::filesystem::path have =
        std::filesystem::absolute(file->FileName(), ec).lexically_normal();
    if (have == wanted) return file;
  }
  return nullptr;
}

}  // namespace ledra
