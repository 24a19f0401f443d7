#include "engine/index/ledra_idxopen.h"

#include <filesystem>

#include "engine/table/ledra_str.h"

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
                                               bool create, bool forRebuild, TLocaleError* refused) {
  if (refused != nullptr) *refused = leNone;
  auto index = std::make_unique<TIndexFile>(&table);
  index->SetFileName(fileName);
  index->SetMode(IndexFileMode(table.Mode(), create));
  index->SetAutoCreate(create);
  index->SetCodePage(table.UseCodePage());
  index->SetOnLocaleError(table.OnLocaleError());
  index->SetOpenForRebuild(forRebuild);
  index->Open();
  if (index->ForceClose()) {
    if (refused != nullptr) *refused = index->LocaleError();
    return nullptr;
  }
  return index;
}

std::string IndexRefusedMessage(const std::string& fileName, TLocaleError error) {
  const char* why = "its language is unknown";
  if (error == leTableIndexMismatch) why = "its language differs from the table's";
  if (error == leNotAvailable) why = "the collation of its language is not available";
  return FormatMessage(
      "The table cannot be changed: its index file %s was not opened (%s), and a change would "
      "leave it out of date.",
      {fileName, why});
}

void UseIndexFiles(VOvoFile& table) {
  table.SetIndexOpener([](VOvoFile& owner, const std::string& fileName) {
    TLocaleError refused = leNone;
    std::unique_ptr<TIndexFile> index = OpenTableIndexFile(owner, fileName, false, false, &refused);
    if (!index && refused != leNone) owner.RefuseChanges(IndexRefusedMessage(fileName, refused));
    return std::unique_ptr<TTableIndex>(std::move(index));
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
