// Opening a table's index files as the table opens them: the production MDX with the table, and
// further MDX or NDX files by name.
#pragma once

#include <memory>
#include <string>

#include "engine/index/ledra_idxfile.h"

namespace ledra {

// The mode an index file of a table opened in tableMode gets: the table's sharing, and a create
// mode when create is set (memory tables keep memory indexes).
TPagedFileMode IndexFileMode(TPagedFileMode tableMode, bool create);

// Opens (create: creates) the index file fileName for the open table: the table's mode, code page
// and locale-error handler. Null when the file's language check refused it (refused, when given,
// then tells what the check found). A malformed file raises EDbfError naming it. forRebuild: see
// TIndexFile::SetOpenForRebuild.
std::unique_ptr<TIndexFile> OpenTableIndexFile(VOvoFile& table, const std::string& fileName,
                                               bool create = false, bool forRebuild = false,
                                               TLocaleError* refused = nullptr);

// Why changes are refused when a language error kept the index file fileName from opening.
std::string IndexRefusedMessage(const std::string& fileName, TLocaleError error);

// Lets the table open its production index itself when it opens (VOvoFile::SetIndexOpener). A
// production index the language check refuses (lsNotOpen: the answer without a handler) leaves
// the table readable but refusing changes (VOvoFile::RefuseChanges); a handler that answers
// lsNoEdit or lsBinary has accepted what follows, and the table takes changes.
void UseIndexFiles(VOvoFile& table);

// The open index file of the table named fileName (compared as absolute names), or null.
TIndexFile* FindIndexFile(const VOvoFile& table, const std::string& fileName);

}  // namespace ledra
