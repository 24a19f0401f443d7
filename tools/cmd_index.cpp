// `ledra index create`, `ledra check` and `ledra reindex`: a table's index files from a shell.
//
// The table file opens its production index itself when the index layer's opener is set; these
// commands open the table without it and open each index file here, so a malformed index file
// is reported by name (check) instead of keeping the table from opening.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/ledra_idxopen.h"
#include "engine/table/ledra_common.h"
#include "engine/table/ledra_str.h"
#include "platform/host.h"
#include "tools/cmd_edit.h"
#include "tools/ledra_tool.h"

namespace ledra::tool {
namespace {

bool IsFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::unique_ptr<VOvoFile> OpenTableFile(const std::string& path, TPagedFileMode mode) {
  auto table = std::make_unique<VOvoFile>();
  table->SetFileName(path);
  table->SetMode(mode);
  table->SetAutoCreate(false);
  // A flagged production index that is missing has its flag cleared (in memory only when the
  // table is open read-only), as any opener of the table does.
  table->Open();
  if (table->ForceClose()) throw EDbfError(STRING_INVALID_DBF_FILE);
  return table;
}

bool HasProductionFlag(const VOvoFile& table) {
  return table.DbfVersion() != xFoxPro && table.Header()[DBF_HDR_MDXFLAG] != 0;
}

// The index files a command works on: the production index when the table's flag names it and
// it exists, then the files named, each once.
std::vector<std::string> IndexFileNames(const VOvoFile& table, const std::vector<std::string>& named) {
  std::vector<std::string> names;
  const auto add = [&names](const std::string& name) {
    for (const std::string& n : names)
      if (n == name) return;
    names.push_back(name);
  };
  if (HasProductionFlag(table) && IsFile(table.ProductionIndexName()))
    add(table.ProductionIndexName());
  for (const std::string& n : named) add(ExpandFileName(n));
  return names;
}

// The tags of an MDX file; an NDX file holds one index, known by the file's name.
std::string TagList(TIndexFile& index) {
  if (!index.IsMdx()) return std::filesystem::path(index.FileName()).filename().string();
  std::string list;
  for (const std::string& tag : index.GetIndexNames()) list += (list.empty() ? "" : ", ") + tag;
  return list;
}

}  // namespace

std::vector<std::string> SplitIndexOption(const std::string& value) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= value.size()) {
    const size_t comma = value.find(',', start);
    const std::string name = value.substr(start, comma == std::string::npos ? std::string::npos
                                                                            : comma - start);
    if (!name.empty()) names.push_back(name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

int RunIndexCreate(const TArgs& args) {
  if (args.Positional[0] != "create")
    return UsageError("index", "unknown index command: " + args.Positional[0] + " (create)");
  if (args.Positional.size() != 4)
    return UsageError("index", args.Positional.size() < 4 ? "too few arguments"
                                                          : "too many arguments: " + args.Positional[4]);
  if (args.Has("--unique") && args.Has("--distinct"))
    return UsageError("index", "--unique and --distinct exclude each other");
  const std::string tablePath = ExpandFileName(args.Positional[1]);
  const std::string& tag = args.Positional[2];
  const std::string& expression = args.Positional[3];
  if (tag.empty() || tag.size() > 10)
    return UsageError("index", "a tag name has 1 to 10 characters: " + tag);
  std::string fileName;
  if (args.Has("--file")) {
    fileName = ExpandFileName(args.Value("--file"));
    const std::string ext = AsciiUpper(std::filesystem::path(fileName).extension().string());
    if (ext != ".NDX" && ext != ".MDX")
      return UsageError("index", "--file needs a name ending in .ndx or .mdx: " + args.Value("--file"));
  }
  TIndexOptions options = 0;
  if (args.Has("--unique")) options |= ixUnique;
  if (args.Has("--distinct")) options |= ixPrimary;
  if (args.Has("--descending")) options |= ixDescending;

  std::unique_ptr<VOvoFile> table = OpenTableFile(tablePath, pfExclusiveOpen);
  const bool production = fileName.empty();
  if (production) {
    if (table->DbfVersion() == xFoxPro)
      throw EDbfError("a FoxPro table has no production .mdx; name an index file with --file");
    fileName = table->ProductionIndexName();
  }
  const bool existed = IsFile(fileName);
  const bool ndx = AsciiUpper(std::filesystem::path(fileName).extension().string()) == ".NDX";
  if (existed && ndx) throw EDbfError(fileName + ": exists already (an NDX file holds one index)");
  const std::string upperTag = AsciiUpper(tag);
  const auto open = [&](const std::string& expr, bool create) {
    TIndexFile* index = production ? OpenIndex(*table, upperTag, expr, create, options)
                        : ndx      ? OpenIndex(*table, fileName, expr, create, options)
                                   : OpenIndex(*table, fileName, upperTag, expr, create, options);
    if (index == nullptr) throw EDbfError(fileName + ": its language does not match the table's");
    return index;
  };
  // An existing tag is not replaced from the command line.
  if (existed && open("", false)->IndexOf(tag) >= 0)
    throw EDbfError(fileName + ": tag " + upperTag + " exists already");
  // Created and filled; on a failure a file made for it is gone again.
  const std::string leftOut = open(expression, true)->LastError();
  table->Close();
  std::printf("tag %s (%s) created in %s\n", AsciiUpper(tag).c_str(), expression.c_str(),
              fileName.c_str());
  if (!leftOut.empty())
    std::printf("records whose key is there already were left out of the distinct tag: %s\n",
                leftOut.c_str());
  return 0;
}

int RunCheck(const TArgs& args) {
  const std::string tablePath = ExpandFileName(args.Positional[0]);
  std::unique_ptr<VOvoFile> table = OpenTableFile(tablePath, pfReadOnly);
  const std::vector<std::string> named(args.Positional.begin() + 1, args.Positional.end());
  const std::vector<std::string> files = IndexFileNames(*table, named);
  if (files.empty()) {
    std::printf("%s: no index files to check\n", tablePath.c_str());
    return 0;
  }
  bool sound = true;
  for (const std::string& fileName : files) {
    std::unique_ptr<TIndexFile> index;
    std::vector<TIndexProblem> problems;
    try {
      index = OpenTableIndexFile(*table, fileName);
      if (!index) {
        problems.push_back({fileName, "", 0, "its language does not match the table's"});
      } else {
        problems = index->Verify();
      }
    } catch (const EDbfError& e) {
      // Damage the open ran into: the verifier, on the tags' definitions alone, says where.
      try {
        index = OpenTableIndexFile(*table, fileName, false, true);
        if (index) problems = index->Verify();
      } catch (const std::exception&) {
        problems.clear();
      }
      if (problems.empty()) problems.push_back({fileName, "", 0, e.what()});
    } catch (const std::exception& e) {
      problems.push_back({fileName, "", 0, e.what()});
    }
    if (problems.empty()) {
      std::printf("%s: tags %s: sound (%d records)\n", fileName.c_str(), TagList(*index).c_str(),
                  table->RecordCount());
      continue;
    }
    sound = false;
    constexpr size_t kShown = 20;
    for (size_t i = 0; i < problems.size() && i < kShown; ++i) {
      const TIndexProblem& p = problems[i];
      std::string where = p.FileName.empty() ? fileName : p.FileName;
      if (!p.TagName.empty()) where += ": tag " + p.TagName;
      if (p.Page != 0) where += ": page " + std::to_string(p.Page);
      std::fprintf(stderr, "%s: %s\n", where.c_str(), p.Message.c_str());
    }
    if (problems.size() > kShown)
      std::fprintf(stderr, "%s: %zu more problems\n", fileName.c_str(), problems.size() - kShown);
  }
  return sound ? 0 : 1;
}

int RunReindex(const TArgs& args) {
  const std::string tablePath = ExpandFileName(args.Positional[0]);
  std::unique_ptr<VOvoFile> table = OpenTableFile(tablePath, pfExclusiveOpen);
  // A rebuilt MDX takes the table's language, and its keys that language's order: a file whose
  // language the check objects to is rebuilt like any other (the way to repair it).
  table->SetOnLocaleError([](TLocaleError&, TLocaleSolution& solution) { solution = lsBinary; });
  const std::vector<std::string> named(args.Positional.begin() + 1, args.Positional.end());
  for (const std::string& n : named)
    CheckIndexFileName(ExpandFileName(n));
  const std::vector<std::string> files = IndexFileNames(*table, named);
  if (files.empty()) {
    std::printf("%s: no index files to rebuild\n", tablePath.c_str());
    return 0;
  }
  for (const std::string& fileName : files) {
    // Every tag is built anew, so its old pages are never read: damaged ones are no obstacle.
    std::unique_ptr<TIndexFile> index = OpenTableIndexFile(*table, fileName, false, true);
    if (!index) throw EDbfError(fileName + ": its language does not match the table's");
    index->PackIndex("");
    const std::string leftOut = index->LastError();
    index->Flush();
    std::printf("%s: tags %s rebuilt (%d records)\n", fileName.c_str(), TagList(*index).c_str(),
                table->RecordCount());
    if (!leftOut.empty())
      std::printf("records whose key is there already were left out of a distinct tag: %s\n",
                  leftOut.c_str());
    index->Close();
  }
  table->Close();
  return 0;
}

}  // namespace ledra::tool
