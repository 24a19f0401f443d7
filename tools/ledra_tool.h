// The `ledra` command-line tool: shared pieces of its commands.
//
// Output is UTF-8 throughout. Text from a table reaches us already translated from the table's
// code page; anything that still is not valid UTF-8 (a table whose code page this host cannot
// convert) is written with U+FFFD in place of each bad byte, so a JSON or CSV reader never chokes.
//
// Records are written as they are read, through a buffered writer, so a dump of any size runs in
// constant memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dataset/ledra.h"

namespace ledra {
class TIndexCursor;
}

namespace ledra::tool {

// A command's arguments as the command line gave them: options by name (a flag's value is empty)
// and the positional arguments in order.
struct TArgs {
  std::map<std::string, std::string> Options;
  std::vector<std::string> Positional;
  bool Has(const std::string& option) const;
  // The option's value, empty when it was not given.
  std::string Value(const std::string& option) const;
};

// Prints the problem and the command's usage line to standard error; returns exit code 2.
int UsageError(const std::string& command, const std::string& problem);
// `ledra COMMAND --help`: the command's usage and help on standard output; returns 0.
int CommandHelp(const std::string& command);

// Buffered writer over a C stream. Write errors are remembered and reported by Finish.
class TOutput {
 public:
  explicit TOutput(std::FILE* stream) : FStream(stream) { FBuffer.reserve(kFlushAt * 2); }
  TOutput(const TOutput&) = delete;
  TOutput& operator=(const TOutput&) = delete;

  // Text appended here reaches the stream at the next MaybeFlush, Flush or Finish.
  std::string& Buffer() { return FBuffer; }
  // Hands the buffer to the stream once it has grown past a block.
  void MaybeFlush() {
    if (FBuffer.size() >= kFlushAt) Flush();
  }
  void Flush();
  // Flushes everything; false when any write failed.
  bool Finish();

 private:
  static constexpr size_t kFlushAt = 64 * 1024;
  std::FILE* FStream;
  std::string FBuffer;
  bool FFailed = false;
};

// Appends text as a JSON string literal (quotes included).
void AppendJsonString(std::string& out, std::string_view text);
// Appends text as one CSV field: quoted (quotes doubled) when it holds a comma, a quote, CR or LF.
void AppendCsvField(std::string& out, std::string_view text);
// Appends text with every byte that does not start or continue a valid UTF-8 sequence replaced by
// U+FFFD.
void AppendValidUtf8(std::string& out, std::string_view text);

// Number texts that read back as the same value.
std::string FormatFixed(double value, int decimals);  // decimals after the point
std::string FormatShortest(double value);             // fewest digits that round-trip
std::string FormatScaled(int64_t scaled);             // amount x 10000, trailing zeros dropped

// The table dataset with a view of the current record's bytes, for the few places where the
// stored bytes say more than the typed value (a logical holding '?' is unknown, not false).
class TToolTable : public TLedra {
 public:
  // The record image of the active record (RecordSize bytes); valid until the next move.
  const uint8_t* RecordImage() const { return ActiveBuffer() + REC_HEADER_SIZE; }
};

// Opens the table read-only (a relative name is taken from the working directory).
// headerIndexFlag receives whether the header's production-index flag was set, also when the
// index file is missing (the engine clears the flag in its in-memory header then).
std::unique_ptr<TToolTable> OpenTable(const std::string& path, bool showDeleted,
                                      bool* headerIndexFlag = nullptr);

// Raises EDbfError when the index file the command line names is missing ("no such index
// file") or is no regular file (a directory, a FIFO, a device: "not a regular file").
void CheckIndexFileName(const std::string& path);

// An index order as the command line names it: Index is a tag of the production .mdx ("NAME"),
// an .ndx file ("NAME.ndx") or a tag of another .mdx file ("other.mdx:NAME"); From and To bound
// the walk in the index's own order (a descending tag runs from the higher key to the lower).
struct TIndexSpec {
  std::string Index;
  std::optional<std::string> From, To;
};

// The entries of the index a TIndexSpec names, in its order, within its range. Keys given as
// UTF-8 text are translated to the table's code page and padded with blanks to the key length;
// numeric and date keys take a number or a YYYY-MM-DD date. An unknown file or tag, or a key the
// tag cannot hold, raises EDbfError naming it.
class TIndexWalk {
 public:
  TIndexWalk(TToolTable& table, const TIndexSpec& spec);
  ~TIndexWalk();
  TIndexWalk(const TIndexWalk&) = delete;
  TIndexWalk& operator=(const TIndexWalk&) = delete;
  // The physical record number of the next entry; 0 past the last one.
  int32_t Next();
  // "tag NAME of FILE" or the .ndx file's name, for messages.
  const std::string& Name() const { return FName; }

 private:
  std::vector<uint8_t> Key(const std::string& text);
  // The key of the tag's first (last) entry; empty for an empty tag.
  std::vector<uint8_t> EndKey(bool first);

  std::unique_ptr<TIndexFile> FOwned;  // a file the table did not have open
  TIndexFile* FIndex = nullptr;
  std::unique_ptr<TIndexCursor> FCursor;
  std::string FName;
  bool FDone = false;
  // Steps left in the current read batch of the index (0: none open). A shared index is walked
  // in batches of some hundred steps: one look at the file each, and another opener's change
  // shows by the next batch.
  int32_t FBatchLeft = 0;
};

int RunInfo(const std::string& path, bool json);
enum class TDumpFormat { dfJson, dfCsv };
// filter: a filter expression (UTF-8); only the records it accepts are dumped. index: the
// records in that index's order instead of the physical one; firstOnly: only the first record
// (returns 1 with a message when there is none).
int RunDump(const std::string& path, TDumpFormat format, bool showDeleted,
            const std::string& filter = {}, const TIndexSpec* index = nullptr,
            bool firstOnly = false);

// Compiles expression as the table's filter and turns it on; throws the parser's error.
void ApplyFilter(TToolTable& table, const std::string& expression);
// Prints the expression's type once, then its value for each live record, one a line.
int RunEval(const std::string& path, const std::string& expression);
// Writes the operators and functions of the expression language with their argument and result
// types, as the expression engine's word lists define them.
void PrintFunctions(std::FILE* out);
// `ledra functions`.
int RunFunctions();

}  // namespace ledra::tool
