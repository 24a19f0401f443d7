// `ledra`: look into dBase and FoxPro tables from a shell.
//
// Exit codes: 0 done, 1 the table could not be read (message on stderr), 2 bad usage.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/cmd_edit.h"
#include "tools/ledra_tool.h"

namespace {

constexpr const char* kUsage =
    "usage: ledra info TABLE [--json]\n"
    "       ledra dump TABLE [--format json|csv] [--deleted]\n"
    "                  [--filter EXPR]\n"
    "       ledra eval TABLE EXPR\n"
    "       ledra create TABLE --level 3|4|7|25 [--codepage N] FIELD:TYPE[:LEN[:DEC]] ...\n"
    "       ledra append TABLE FILE.csv|FILE.json\n"
    "       ledra --help\n"
    "\n"
    "  info   the table's level, code page, sizes, fields, memo and index files\n"
    "  dump   the records in physical order, text in UTF-8 (JSON by default)\n"
    "  eval   the type of a dBase expression, then its value for each record\n"
    "  create a new table (TYPE a type letter: C N F D L M B G I + @ O T Y by level)\n"
    "  append the records of a CSV file (header row) or of dump's JSON, all or nothing\n"
    "\n"
    "  --json            info as JSON\n"
    "  --format FORMAT   dump as json or csv\n"
    "  --deleted         include deleted records, with a _deleted column\n"
    "  --filter EXPR     dump only the records the dBase expression accepts\n";

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "ledra: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError("no command given");
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string& command = args[0];
  if (command == "create") return ledra::tool::RunCreate({args.begin() + 1, args.end()});
  if (command == "append") return ledra::tool::RunAppend({args.begin() + 1, args.end()});
  if (command != "info" && command != "dump" && command != "eval")
    return UsageError("unknown command: " + command);

  std::string table, filter, expression;
  bool json = false, deleted = false;
  ledra::tool::TDumpFormat format = ledra::tool::TDumpFormat::dfJson;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (command == "info" && arg == "--json") {
      json = true;
    } else if (command == "dump" && arg == "--deleted") {
      deleted = true;
    } else if (command == "dump" && arg == "--filter") {
      if (i + 1 >= args.size()) return UsageError("--filter needs an expression");
      filter = args[++i];
    } else if (command == "dump" && (arg == "--format" || arg.rfind("--format=", 0) == 0)) {
      std::string value;
      if (arg == "--format") {
        if (i + 1 >= args.size()) return UsageError("--format needs json or csv");
        value = args[++i];
      } else {
        value = arg.substr(9);
      }
      if (value == "json") {
        format = ledra::tool::TDumpFormat::dfJson;
      } else if (value == "csv") {
        format = ledra::tool::TDumpFormat::dfCsv;
      } else {
        return UsageError("unknown format: " + value);
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option for " + command + ": " + arg);
    } else if (table.empty()) {
      table = arg;
    } else if (command == "eval" && expression.empty()) {
      expression = arg;
    } else {
      return UsageError("more than one table given");
    }
  }
  if (table.empty()) return UsageError("no table given");
  if (command == "info") return ledra::tool::RunInfo(table, json);
  if (command == "eval") {
    if (expression.empty()) return UsageError("no expression given");
    return ledra::tool::RunEval(table, expression);
  }
  return ledra::tool::RunDump(table, format, deleted, filter);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return Run(args);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "ledra: %s\n", e.what());
    return 1;
  }
}
