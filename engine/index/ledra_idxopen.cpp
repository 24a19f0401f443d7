#include "engine/index/ledra_idxopen.h"

#include <filesystem>

#include "engine/table/ledra_common.h"
#include "engine/table/ledra_str.h"
#include "platform/host.h"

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

namespace {

// The tag an MDX file named by its file name gets: its base name, as long as a tag name may be.
std::string TagOfFile(const std::string& fileName) {
  std::string base = ExtractFileName(fileName);
  base = base.substr(0, base.rfind('.'));
  return AsciiUpper(base.substr(0, 10));
}

// Key expressions are kept in capitals, as other programs write them; the text of literals in
// quotes or brackets stays as it is.
std::string UpperExpression(const std::string& expression) {
  std::string out = expression;
  char close = 0;
  for (char& c : out) {
    if (close != 0) {
      if (c == close) close = 0;
    } else if (c == '\'' || c == '"') {
      close = c;
    } else if (c == '[') {
      close = ']';
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

// The production index flag of the table's header (byte 28), set and written.
void FlagProductionIndex(VOvoFile& table) {
  if (table.Header()[DBF_HDR_MDXFLAG] == 1) return;
  table.Header()[DBF_HDR_MDXFLAG] = 1;
  table.WriteHeader();
}

}  // namespace

bool NamesIndexFile(const std::string& name) {
  const std::string file = ExtractFileName(name);
  const size_t dot = file.rfind('.');
  return dot != std::string::npos && dot + 1 < file.size();
}

TIndexFile* GetIndexByName(const VOvoFile& table, const std::string& name) {
  const std::string wanted = Trimmed(name);
  if (wanted.empty()) return nullptr;
  if (NamesIndexFile(wanted)) return FindIndexFile(table, wanted);
  auto* production = dynamic_cast<TIndexFile*>(table.ProductionIndex());
  if (production != nullptr && production->IndexOf(wanted) >= 0) return production;
  for (const auto& index : table.IndexFiles()) {
    auto* file = dynamic_cast<TIndexFile*>(index.get());
    if (file != nullptr && file != production && file->IsMdx() && file->IndexOf(wanted) >= 0)
      return file;
  }
  return nullptr;
}

namespace {

// OpenIndex for the index file fileName (empty: the production index) and, in an MDX file, the
// tag tag.
TIndexFile* OpenIndexIn(VOvoFile& table, const std::string& indexFile, const std::string& tagName,
                        const std::string& indexField, bool createIndex, TIndexOptions options) {
  TIndexFile* idx = nullptr;
  std::string fileName = indexFile;
  const std::string tag = AsciiUpper(Trimmed(tagName));
  const bool named = !fileName.empty();
  if (named) {
    idx = FindIndexFile(table, fileName);
  } else {
    // FoxPro tables have no production MDX: a tag would be a file the table never opens.
    if (table.DbfVersion() == xFoxPro)
      throw EDbfError("Index " + tag +
                      ": a FoxPro table keeps no production index; name an index file with its "
                      "extension (" + tag + ".ndx)");
    idx = dynamic_cast<TIndexFile*>(table.ProductionIndex());
    fileName = table.ProductionIndexName();
  }

  bool added = false;
  bool created = false;
  if (idx == nullptr) {
    auto index = std::make_unique<TIndexFile>(&table);
    index->SetFileName(fileName);
    index->SetMode(IndexFileMode(table.Mode(), false));
    index->SetAutoCreate(createIndex || !indexField.empty());
    index->SetCodePage(table.UseCodePage());
    index->SetOnLocaleError(table.OnLocaleError());
    index->Open();
    if (index->ForceClose()) {
      // Refused by its language check: not opened, and nothing created stays.
      const bool fresh = FileCreated(index->Mode()) && !IsMemoryMode(index->Mode());
      index->Close();
      if (fresh) DeleteFileAt(fileName);
      return nullptr;
    }
    created = FileCreated(index->Mode());
    if (created && Trimmed(indexField).empty()) {
      index->Close();
      if (!IsMemoryMode(index->Mode())) DeleteFileAt(fileName);
      return nullptr;
    }
    idx = index.get();
    table.AddIndexFile(std::move(index), !named);
    added = true;
    // A file found on the disk is built again only when asked: its tags may be current.
    createIndex = createIndex || created;
  }
  // An NDX file holds one index, known by the file's name.
  const std::string tagOfFile = idx->IsMdx() ? tag : std::string();
  // A missing tag of an MDX file is made when its expression is known.
  if (!createIndex && idx->IsMdx() && idx->IndexOf(tag) < 0)
    createIndex = !Trimmed(indexField).empty();
  if (!createIndex) return idx;

  const bool exclusive = IsSharedAccess(table.Mode());
  try {
    try {
      if (exclusive) table.TryExclusive();
      // Creating a tag that exists replaces it.
      if (idx->IsMdx() && idx->IndexOf(tag) >= 0) idx->DeleteIndex(tag);
      idx->CreateIndex(UpperExpression(Trimmed(indexField)), tagOfFile, options);
      idx->PackIndex(tagOfFile);
      if (idx == table.ProductionIndex()) FlagProductionIndex(table);
    } catch (...) {
      // What this call added goes: out of the table's list, and a file it created off the disk.
      // A file the failed build closed (a half-built NDX file is deleted) leaves the list too.
      if (added || !idx->Active()) {
        std::unique_ptr<TTableIndex> owned = table.RemoveIndexFile(idx);
        try {
          idx->Close();
        } catch (...) {
        }
        if (added && created && !IsMemoryMode(idx->Mode())) DeleteFileAt(fileName);
      }
      throw;
    }
  } catch (...) {
    if (exclusive) {
      try {
        table.EndExclusive();
      } catch (...) {
      }
    }
    throw;
  }
  if (exclusive) table.EndExclusive();
  if (IsReadOnlyMode(table.Mode()) && !IsReadOnlyMode(idx->Mode())) {
    // A read-only table keeps its indexes read-only: the new one is opened again so.
    idx->Close();
    idx->SetMode(pfReadOnly);
    idx->SetAutoCreate(false);
    idx->Open();
  }
  return idx;
}

}  // namespace

TIndexFile* OpenIndex(VOvoFile& table, const std::string& indexName, const std::string& indexField,
                      bool createIndex, TIndexOptions options) {
  const std::string name = Trimmed(indexName);
  if (name.empty()) return nullptr;
  if (!NamesIndexFile(name)) return OpenIndexIn(table, "", name, indexField, createIndex, options);
  return OpenIndexIn(table, name, TagOfFile(name), indexField, createIndex, options);
}

TIndexFile* OpenIndex(VOvoFile& table, const std::string& fileName, const std::string& tagName,
                      const std::string& indexField, bool createIndex, TIndexOptions options) {
  if (Trimmed(fileName).empty() || Trimmed(tagName).empty()) return nullptr;
  return OpenIndexIn(table, Trimmed(fileName), tagName, indexField, createIndex, options);
}

}  // namespace ledra
