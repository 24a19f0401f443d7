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

// Whether an index name names an index file (its file-name part has an extension) rather than
// a tag.
bool NamesIndexFile(const std::string& name);

// The open index file an index name names: a name with an extension is an index file (as
// FindIndexFile); a name without one is a tag (letter case aside) of an open MDX file, the
// production index looked at first. Null when none is open under that name. The tag is not
// selected.
TIndexFile* GetIndexByName(const VOvoFile& table, const std::string& name);

// Opens, and when asked or needed creates and fills, the index indexName of the open table:
//   - a name with an extension is an index file of that name (an MDX or NDX file), opened when
//     it is not open yet; a name without one is a tag of the production index (the table's name,
//     extension .mdx), whose file is opened or created when the table has none open.
//   - a file that does not exist is created when createIndex is set or indexField is not empty;
//     a new file, a tag missing from an MDX file (with indexField given) and any index with
//     createIndex set get their key expression indexField (upper-cased outside literals) and
//     options, and are filled from the table's records. createIndex on an existing tag replaces
//     it, and on an existing NDX file rebuilds it with the new expression. A tag of an MDX file
//     named by its file name takes the file's base name.
// Creating needs exclusive use of the table: a shared table is reopened exclusively for it (and
// shared again afterwards); when another opener prevents that, EDbfError says so. A new
// production index sets the table header's MDX flag. The opened file joins the table's index
// files, which own it and keep it current. On an error nothing this call added stays: the file
// leaves the table's list, and a file it created is deleted. Returns the index file (null for an
// empty name, or a file its language check refused).
TIndexFile* OpenIndex(VOvoFile& table, const std::string& indexName, const std::string& indexField,
                      bool createIndex, TIndexOptions options);
// The same for the tag tagName of the index file fileName (an MDX file; for an NDX file the tag
// name is not used).
TIndexFile* OpenIndex(VOvoFile& table, const std::string& fileName, const std::string& tagName,
                      const std::string& indexField, bool createIndex, TIndexOptions options);

}  // namespace ledra
