// The `ledra` commands that change tables: `create` makes a new table from field specifications,
// `append` adds the records of a CSV or JSON file to a table.
#pragma once

#include <string>
#include <vector>

namespace ledra::tool {

// Usage lines of both commands, for the tool's help text.
extern const char* const kEditUsage;

// args: the command's arguments (after "create" or "append"). Exit codes: 0 done, 1 the table or
// the input could not be used (message on stderr, naming the row and field of a bad value), 2 bad
// usage.
int RunCreate(const std::vector<std::string>& args);
int RunAppend(const std::vector<std::string>& args);

}  // namespace ledra::tool
