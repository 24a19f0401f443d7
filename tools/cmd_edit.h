// The `ledra` commands that change tables: `create` makes a new table from field specifications,
// `append` adds the records of a CSV or JSON file to a table.
#pragma once

#include <string>
#include <vector>

#include "tools/ledra_tool.h"

namespace ledra::tool {

// args: the command's options and positional arguments (the table first). Exit codes: 0 done,
// 1 the table or the input could not be used (message on stderr, naming the file, and the row and
// field of a bad value), 2 bad usage.
int RunCreate(const TArgs& args);
int RunAppend(const TArgs& args);
// `ledra index create`, `ledra check` (exit 1 when an index file is unsound) and `ledra reindex`.
int RunIndexCreate(const TArgs& args);
int RunCheck(const TArgs& args);
int RunReindex(const TArgs& args);
// The index files of append's --index: names separated by commas.
std::vector<std::string> SplitIndexOption(const std::string& value);

}  // namespace ledra::tool
