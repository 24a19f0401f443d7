// `ledra`: look into dBase and FoxPro tables from a shell.
//
// Exit codes: 0 done, 1 the table or the input could not be used (message on stderr), 2 bad usage
// (the problem and that command's usage on stderr).
//
// Every command is described once, in kCommands: its usage line, what it does, its options. The
// parser, `ledra COMMAND --help`, the usage printed with a usage error and `ledra --help` all come
// from there. Options may stand anywhere among the arguments; `--` ends them, so an argument after
// it that starts with '-' (an expression such as "-5") is taken as it is.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "engine/table/ledra_common.h"
#include "platform/host.h"
#include "tools/cmd_edit.h"
#include "tools/ledra_tool.h"

#ifndef LEDRA_VERSION
// When the build does not define LEDRA_VERSION, `ledra --version` prints "ledra unknown".
#define LEDRA_VERSION "unknown"
#endif

namespace ledra::tool {
namespace {

// One entry per command. The parser reads Flags, Valued, MinArgs and MaxArgs. The overview, the
// per-command help and the usage shown after a usage error read Usage, Summary and Help.
struct TCommand {
  const char* Name;
  const char* Usage;    // after "ledra "
  const char* Summary;  // one line for the overview
  const char* Help;     // what `ledra NAME --help` adds below the usage
  // A flag must match the whole argument, so "--json=1" is not a flag. ParseArgs then looks it up
  // among the valued options and, failing that, reports it as an unknown option.
  std::vector<std::string> Flags;   // options without a value
  // A valued option is matched on the text before '='. "--filter=" stores an empty value, and
  // "--filter X" takes the next argument as the value even when that argument starts with '-'.
  std::vector<std::string> Valued;  // options with a value (`--opt VALUE` or `--opt=VALUE`)
  // Counted after options and "--" are removed, so the word "create" counts as one of the four
  // arguments of `index create`. A MaxArgs of kAny means there is no upper bound.
  size_t MinArgs, MaxArgs;          // positional arguments
};

// The largest size_t. ParseArgs skips the too-many check when MaxArgs is this value.
constexpr size_t kAny = static_cast<size_t>(-1);

// A function-local static, built on the first call and kept for the rest of the run. The order of
// the entries is the order of the usage lines and summaries in the overview.
const std::vector<TCommand>& Commands() {
  static const std::vector<TCommand> commands = {
      {"info", "info TABLE [--json]",
       "the table's level, code page, record counts, fields, memo and index files",
       "Describes the table: level and version byte, language driver and code page, live and\n"
       "deleted record counts, header and record sizes, the fields, the memo and index files.\n"
       "\n"
       "  --json            the same as one JSON object\n",
       {"--json"}, {}, 1, 1},
      {"dump",
       "dump TABLE [--format json|csv] [--deleted] [--filter EXPR] [--index INDEX [--from KEY] "
       "[--to KEY]]",
       "the records in physical or index order, text in UTF-8 (JSON by default)",
       "Writes the records in physical order, or in an index's order, text in UTF-8.\n"
       "\n"
       "  --format FORMAT   json (an array of objects, the default) or csv (a header row)\n"
       "  --deleted         include deleted records, with a _deleted column\n"
       "  --filter EXPR     only the records the dBase expression accepts\n"
       "                    (see ledra functions)\n"
       "  --index INDEX     in the order of INDEX: a tag of the table's production index\n"
       "                    (NAME), an index file (NAME.ndx) or a tag of another index file\n"
       "                    (other.mdx:NAME)\n"
       "  --from KEY        with --index: start at the first key not before KEY\n"
       "  --to KEY          with --index: stop after the last key not past KEY\n"
       "\n"
       "KEY is text for a character index (padded with blanks to the key's length), a number\n"
       "for a numeric one, YYYY-MM-DD for a date one. The range follows the index's order: on a\n"
       "descending index --from is the higher key.\n",
       {"--deleted"}, {"--format", "--filter", "--index", "--from", "--to"}, 1, 1},
      {"find", "find TABLE INDEX KEY [--format json|csv]",
       "the first record with a key in an index",
       "Writes the first record, in the order of INDEX, whose key is KEY, as dump writes it;\n"
       "exits 1 when no record has that key. INDEX and KEY as for dump --index: a text\n"
       "shorter than the key finds the record whose key is that text padded with blanks.\n"
       "\n"
       "  --format FORMAT   json (the default) or csv\n",
       {}, {"--format"}, 3, 3},
      {"eval", "eval TABLE EXPR",
       "the type of a dBase expression, then its value for each record",
       "Prints the type of a dBase expression over the table's fields, then its value for each\n"
       "live record, one a line. Text comparisons are case-sensitive, and = matches a pattern\n"
       "with a leading or trailing * (NAME = 'IV*'), as in dump --filter. Write -- before an\n"
       "expression that starts with '-' (ledra eval TABLE -- EXPR).\n"
       "\n",
       {}, {}, 2, 2},
      {"functions", "functions", "the operators and functions of expressions",
       "Lists the operators and functions that expressions (eval, dump --filter) may use,\n"
       "with their argument and result types.\n",
       {}, {}, 0, 0},
      {"create", "create TABLE --level 3|4|7|25 [--codepage N] FIELD:TYPE[:LEN[:DEC]] ...",
       "a new table (TYPE a type letter: C N F D L M B G I + @ O T Y by level)",
       "Makes a new table; an existing file is never replaced. TYPE is a type letter of the\n"
       "level: 3 CNFDLM, 4 CNFDLMBG, 7 CNFDLMBGI+@O, 25 CNFDLMBGITY. C, N and F need a length\n"
       "(N and F may have decimals); the other types have a fixed one.\n"
       "\n"
       "  --level LEVEL     3 dBase III, 4 dBase IV, 7 dBase VII, 25 FoxPro\n"
       "  --codepage N      the code page of the table's text (level 4 or higher: a dBase III\n"
       "                    table has no language byte)\n",
       {}, {"--level", "--codepage"}, 1, kAny},
      {"append", "append TABLE INPUT [--shared] [--wait SECONDS] [--index FILE[,FILE...]]",
       "the records of a CSV file (header row) or of dump's JSON",
       "Appends the records of INPUT: CSV with a header row naming the fields, or the JSON\n"
       "array dump writes; - is standard input. The format follows the extension (.csv,\n"
       ".json), else the content. Text is UTF-8, stored in the table's code page.\n"
       "\n"
       "By default the table is taken to itself and the input appended all or nothing: every\n"
       "value is checked first, and a failed write puts the table back as it was.\n"
       "\n"
       "  --wait SECONDS    how long to wait while another program has the table open\n"
       "                    (default 30; 0 does not wait)\n"
       "  --shared          append alongside other programs, under record and header locks:\n"
       "                    each record is committed as it goes, and a bad row stops the run\n"
       "                    there (the rows before it stay appended)\n"
       "  --index FILES     further index files (.ndx, .mdx; commas between names) kept\n"
       "                    current with the new records; the production .mdx always is\n",
       {"--shared"}, {"--wait", "--index"}, 2, 2},
      {"index", "index create TABLE TAG EXPR [--file NAME.ndx|NAME.mdx] [--unique|--distinct] "
                "[--descending]",
       "a new index tag on a dBase expression, filled from the records",
       "Creates the tag TAG keyed on the dBase expression EXPR and fills it from the table's\n"
       "records. Without --file the tag goes into the table's production index (TABLE.mdx),\n"
       "which is created when missing and then flagged in the table's header.\n"
       "\n"
       "  --file NAME       the tag goes into this .mdx (created when missing) or into a new\n"
       "                    .ndx file\n"
       "  --unique          one entry per key: the first record with the key\n"
       "  --distinct        a second record with a key refused (deleted records left out);\n"
       "                    records already duplicating a key are left out and reported\n"
       "  --descending      keys from the highest down\n",
       {"--unique", "--distinct", "--descending"}, {"--file"}, 4, 4},
      {"check", "check TABLE [INDEXFILE ...]",
       "verify the production index and the index files named against the table",
       "Checks every tag of the production index and of the index files named against the\n"
       "table: each record's key present once at its place, no stray entries, keys in order,\n"
       "pages sound. Prints what it checked; exits 1 with a line per problem naming the file,\n"
       "the tag and the page when anything is wrong.\n",
       {}, {}, 1, kAny},
      {"reindex", "reindex TABLE [INDEXFILE ...]",
       "rebuild the production index and the index files named from the records",
       "Rebuilds every tag of the production index and of the index files named from the\n"
       "table's records. A record whose key a distinct tag holds already is left out of it\n"
       "and reported.\n",
       {}, {}, 1, kAny},
  };
  return commands;
}

// Returns a pointer into the static table, valid until exit, or nullptr when no entry has that
// exact name.
const TCommand* FindCommand(const std::string& name) {
  for (const TCommand& c : Commands())
    if (name == c.Name) return &c;
  return nullptr;
}

// "usage:" is six characters, and later lines pass an empty lead through %-6s. So every "ledra"
// starts in the same column, and the two fixed lines below add seven spaces by hand to match.
void PrintOverview(std::FILE* out) {
  const char* lead = "usage:";
  for (const TCommand& c : Commands()) {
    std::fprintf(out, "%-6s ledra %s\n", lead, c.Usage);
    lead = "";
  }
  std::fputs("       ledra COMMAND --help\n       ledra --version\n\n", out);
  for (const TCommand& c : Commands()) std::fprintf(out, "  %-11s%s\n", c.Name, c.Summary);
}

int Version() {
  std::printf("ledra %s\n", LEDRA_VERSION);
  return 0;
}

// Exact, case-sensitive comparison.
bool Contains(const std::vector<std::string>& list, const std::string& item) {
  for (const std::string& s : list)
    if (s == item) return true;
  return false;
}

// Splits a command's arguments into options and positional arguments. Returns false (with the
// problem in `problem`) for an unknown option, a missing value or a wrong number of arguments.
bool ParseArgs(const TCommand& command, const std::vector<std::string>& args, TArgs& parsed,
               std::string& problem) {
  // Set by "--". From then on every argument, even "--help" or "-5", is positional.
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An argument shorter than two characters or not starting with '-' is positional. A lone "-"
    // is therefore positional, which is how append gets standard input.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed.Positional.push_back(arg);
      continue;
    }
    // The "--" itself is dropped and never reaches Positional.
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // When there is no '=', eq is npos and substr gives the whole argument, so name equals arg.
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    if (Contains(command.Flags, arg)) {
      parsed.Options[arg] = "";
    } else if (Contains(command.Valued, name)) {
      if (eq != std::string::npos) {
        parsed.Options[name] = arg.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        // Consumes the next argument as the value, so it is not seen again as positional or as an
        // option.
        parsed.Options[name] = args[++i];
      } else {
        problem = name + " needs a value";
        return false;
      }
    } else {
      problem = "unknown option for " + std::string(command.Name) + ": " + arg;
      return false;
    }
  }
  // The counts are checked only after every argument is sorted, because options may stand between
  // positional arguments.
  const size_t n = parsed.Positional.size();
  if (n < command.MinArgs) {
    // Indexed by min(n, 2). With n = 0 the message is "no table given". With n = 1 it is also "no
    // table given", which fits `ledra index create`, where the table would be the second argument.
    // With n = 2 or more it is "too few arguments". The command-specific cases above take
    // precedence over this table.
    static const char* const kMissing[] = {"no table given", "no table given", "too few arguments"};
    problem = std::string(command.Name) == "eval" && n == 1   ? "no expression given"
              : std::string(command.Name) == "append" && n == 1 ? "no input given"
              : std::string(command.Name) == "find" && n == 1   ? "no index given"
              : std::string(command.Name) == "find" && n == 2   ? "no key given"
                                                                : kMissing[std::min<size_t>(n, 2)];
    return false;
  }
  // Positional[MaxArgs] is the first surplus argument. For example, `ledra info a b` reports "too
  // many arguments: b".
  if (command.MaxArgs != kAny && n > command.MaxArgs) {
    problem = "too many arguments: " + parsed.Positional[command.MaxArgs];
    return false;
  }
  return true;
}

// The message of an error about the table, naming the table unless it names it (or one of its
// memo and index files) already.
std::string NamingTable(const std::string& table, const std::string& message) {
  // ChangeFileExt with an empty extension gives the path without its extension. For example,
  // "/data/cust.dbf" becomes "/data/cust", which also matches messages naming "/data/cust.mdx" or
  // a memo file of the same stem.
  const std::string full = ExpandFileName(table);
  const std::string stem = ChangeFileExt(full, "");
  // Guards against an empty stem, which find would match inside every message.
  if (!stem.empty() && message.find(stem) != std::string::npos) return message;
  return full + ": " + message;
}

// Called only after ParseArgs succeeded, so Positional holds at least MinArgs entries. The
// commands that take the whole TArgs return first, and Positional[0] and [1] are read only for
// commands whose minimum covers them.
int Dispatch(const TCommand& command, const TArgs& a) {
  const std::string name = command.Name;
  if (name == "functions") return RunFunctions();
  if (name == "create") return RunCreate(a);
  if (name == "append") return RunAppend(a);
  if (name == "index") return RunIndexCreate(a);
  if (name == "check") return RunCheck(a);
  if (name == "reindex") return RunReindex(a);
  const std::string& table = a.Positional[0];
  if (name == "info") return RunInfo(table, a.Has("--json"));
  if (name == "eval") return RunEval(table, a.Positional[1]);
  // Only find and dump reach this point. A bad --format is a usage error (exit 2), not a table
  // error.
  TDumpFormat format = TDumpFormat::dfJson;
  if (a.Has("--format")) {
    const std::string value = a.Value("--format");
    if (value == "csv") {
      format = TDumpFormat::dfCsv;
    } else if (value != "json") {
      return UsageError(name, "unknown format: " + value + " (json or csv)");
    }
  }
  if (name == "find") {
    // The key is both the start and the end of the range, so the range spans only that key. Find
    // passes no --deleted and no filter.
    TIndexSpec spec{a.Positional[1], a.Positional[2], a.Positional[2]};
    // Catches an empty index name given explicitly as "", which the argument count alone lets
    // through.
    if (spec.Index.empty()) return UsageError(name, "no index given");
    return RunDump(table, format, false, {}, &spec, true);
  }
  if (!a.Has("--index")) {
    // --from or --to without --index is refused rather than ignored.
    if (a.Has("--from") || a.Has("--to")) return UsageError(name, "--from and --to need --index");
    // When --filter is absent, Value returns an empty string.
    return RunDump(table, format, a.Has("--deleted"), a.Value("--filter"));
  }
  // The bounds stay nullopt unless given, so an absent bound differs from an explicitly empty one
  // such as "--from=".
  TIndexSpec spec{a.Value("--index"), std::nullopt, std::nullopt};
  if (spec.Index.empty()) return UsageError(name, "--index needs an index");
  if (a.Has("--from")) spec.From = a.Value("--from");
  if (a.Has("--to")) spec.To = a.Value("--to");
  return RunDump(table, format, a.Has("--deleted"), a.Value("--filter"), &spec);
}

// Returns the process exit code: 0 for done, 1 when Dispatch throws, 2 for usage problems.
int Run(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs("ledra: no command given\n", stderr);
    PrintOverview(stderr);
    return 2;
  }
  const std::string& first = args[0];
  // Only `help NAME` with a known NAME gives that command's help. `help` with an unknown name, or
  // `--help dump`, prints the overview and exits 0.
  if (first == "--help" || first == "-h" || first == "help") {
    if (first == "help" && args.size() > 1) {
      if (const TCommand* c = FindCommand(args[1])) return CommandHelp(c->Name);
    }
    PrintOverview(stdout);
    return 0;
  }
  if (first == "--version" || first == "-V") return Version();
  const TCommand* command = FindCommand(first);
  if (command == nullptr) {
    std::fprintf(stderr, "ledra: unknown command: %s\n", first.c_str());
    PrintOverview(stderr);
    return 2;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // A help request anywhere before "--" wins over parsing. For example, `ledra dump --format
  // --help` shows dump's help instead of taking "--help" as the format.
  for (const std::string& arg : rest) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") return CommandHelp(command->Name);
  }
  TArgs parsed;
  std::string problem;
  // Usage problems are reported here with exit 2, before any table is touched.
  if (!ParseArgs(*command, rest, parsed, problem)) return UsageError(command->Name, problem);
  // Exceptions from Dispatch are table or input errors: exit 1, with the table named in the
  // message.
  try {
    return Dispatch(*command, parsed);
  } catch (const std::exception& e) {
    // Writes out whatever stdout already holds before the error text, so partial output comes
    // before the message.
    std::fflush(stdout);
    // `index create TABLE ...` names its table second.
    const size_t tableArg = std::string(command->Name) == "index" ? 1 : 0;
    // When the table argument is missing, for example `index create` with too few arguments that
    // still reached here, the message stays unchanged.
    const std::string message = parsed.Positional.size() <= tableArg
                                    ? e.what()
                                    : NamingTable(parsed.Positional[tableArg], e.what());
    std::fprintf(stderr, "ledra: %s\n", message.c_str());
    return 1;
  }
}

}  // namespace

// True for a flag too, since flags are stored with an empty value.
bool TArgs::Has(const std::string& option) const { return Options.count(option) != 0; }

// Returns an empty string both for an absent option and for an empty value. Has tells the two
// cases apart.
std::string TArgs::Value(const std::string& option) const {
  const auto it = Options.find(option);
  return it == Options.end() ? std::string() : it->second;
}

// For an unknown command name, only the problem line is printed. The exit code is 2 either way.
int UsageError(const std::string& command, const std::string& problem) {
  std::fprintf(stderr, "ledra: %s\n", problem.c_str());
  if (const TCommand* c = FindCommand(command))
    std::fprintf(stderr, "usage: ledra %s\n(ledra %s --help tells more)\n", c->Usage, c->Name);
  return 2;
}

// An unknown name prints nothing and gives 2. Run calls this only with names FindCommand accepted.
int CommandHelp(const std::string& command) {
  const TCommand* c = FindCommand(command);
  if (c == nullptr) return 2;
  // Each Help text ends its own lines, so nothing is added after it.
  std::printf("usage: ledra %s\n\n%s", c->Usage, c->Help);
  // eval's help ends in a blank line, and the list of functions and operators follows it.
  if (command == "eval") PrintFunctions(stdout);
  return 0;
}

}  // namespace ledra::tool

// argv + 1 skips the program name, so args[0] is the command.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Catches exceptions thrown outside Dispatch's own handler, such as those from parsing or from
  // printing help, and reports them with exit 1.
  try {
    return ledra::tool::Run(args);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "ledra: %s\n", e.what());
    return 1;
  }
}
