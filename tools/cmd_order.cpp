// Index order for `ledra dump --index` and `ledra find`: the index named on the command line, its
// tag selected, keys typed on the command line turned into keys of that tag, and a walk over the
// tag's entries within a key range.
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "engine/index/ledra_idxcur.h"
#include "engine/index/ledra_idxopen.h"
#include "engine/table/ledra_common.h"
#include "platform/datetime.h"
#include "platform/host.h"
#include "tools/ledra_tool.h"

namespace ledra::tool {
namespace {

// Folds only the ASCII letters a to z, so other bytes pass through unchanged; "x.mdx" becomes
// "X.MDX".
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// False when the text is shorter than the tail; otherwise both ends are compared after ASCII
// folding, so "DATA.Ndx" ends with ".ndx".
bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && Upper(s.substr(s.size() - tail.size())) == Upper(tail);
}

// The error_code overload makes a path that cannot be inspected count as no file, instead of
// throwing.
bool IsFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// "YYYY-MM-DD" with a date of the calendar, as a date-time; false for anything else.
bool ParseIsoDay(const std::string& text, double& out) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int parts[3] = {};
  const size_t at[3][2] = {{0, 4}, {5, 7}, {8, 10}};
  for (int i = 0; i < 3; ++i) {
    const char* b = text.data() + at[i][0];
    const char* e = text.data() + at[i][1];
    // Every part must be all digits because from_chars would take a leading minus, for example in
    // "1999--1-01"; with at most four digits the parse cannot overflow, so its result is not
    // checked.
    for (const char* p = b; p != e; ++p)
      if (*p < '0' || *p > '9') return false;
    std::from_chars(b, e, parts[i]);
  }
  // The calendar check rejects a month 13 or a day 31 of a 30-day month.
  const std::optional<TDateTime> day = TryEncodeDate(parts[0], parts[1], parts[2]);
  if (!day) return false;
  out = *day;
  return true;
}

}  // namespace

// spec.Index takes three forms: FILE.mdx:TAG, FILE.ndx, or a bare tag of the production index.
// Splitting at the last colon keeps a drive colon in the file, so "C:\d\x.mdx:NAME" gives file
// "C:\d\x.mdx" and tag NAME.
TIndexWalk::TIndexWalk(TToolTable& table, const TIndexSpec& spec) {
  VOvoFile& file = *table.DbfFile();
  std::string fileName;
  std::string tag;
  const size_t colon = spec.Index.rfind(':');
  if (colon != std::string::npos) {
    fileName = ExpandFileName(spec.Index.substr(0, colon));
    tag = spec.Index.substr(colon + 1);
    if (!EndsWithNoCase(fileName, ".mdx"))
      throw EDbfError(spec.Index + ": FILE:TAG names a tag of an .mdx file");
    if (tag.empty()) throw EDbfError(spec.Index + ": no tag named after the colon");
  } else if (EndsWithNoCase(spec.Index, ".ndx")) {
    fileName = ExpandFileName(spec.Index);
  } else if (EndsWithNoCase(spec.Index, ".mdx")) {
    throw EDbfError(spec.Index + ": name a tag of the file as " + spec.Index + ":TAG");
  } else {
    if (file.DbfVersion() == xFoxPro)
      throw EDbfError("a FoxPro table has no production .mdx; name an index file");
    fileName = file.ProductionIndexName();
    tag = spec.Index;
    if (!IsFile(fileName))
      throw EDbfError(fileName + ": no production index, so no tag " + Upper(tag));
  }

  // An index file the table already holds open is reused; otherwise the walk opens one itself,
  // keeps it in FOwned and closes it on destruction.
  FIndex = FindIndexFile(file, fileName);
  if (FIndex == nullptr) {
    CheckIndexFileName(fileName);
    FOwned = OpenTableIndexFile(file, fileName);
    if (!FOwned) throw EDbfError(fileName + ": its language does not match the table's");
    FIndex = FOwned.get();
  }
  if (FIndex->IsMdx()) {
    if (FIndex->IndexOf(tag) < 0) {
      std::string tags;
      for (const std::string& t : FIndex->GetIndexNames()) tags += (tags.empty() ? "" : ", ") + t;
      throw EDbfError(fileName + ": no tag " + Upper(tag) + " (tags: " +
                      (tags.empty() ? "none" : tags) + ")");
    }
    FIndex->SetIndexName(tag);
    FName = "tag " + Upper(tag) + " of " + fileName;
  } else {
    FIndex->SetIndexName("");
    FName = fileName;
  }
  // A negative SelectedIndex means no index is selected.
  if (FIndex->SelectedIndex() < 0) throw EDbfError(fileName + ": no index to walk");
  FCursor = std::make_unique<TIndexCursor>(FIndex);
  FCursor->SetPrefetchRecords(true);  // dump and find read the record of every entry
  // The index file may be shared, so a range left on it by an earlier user is cleared before this
  // walk sets its own.
  FIndex->CancelRange();

  if (spec.From || spec.To) {
    // An open end of the range is the key of the tag's first (last) entry.
    std::vector<uint8_t> low = spec.From ? Key(*spec.From) : EndKey(true);
    std::vector<uint8_t> high = spec.To ? Key(*spec.To) : EndKey(false);
    // EndKey gives an empty key when the tag has no entry, and the walk then yields nothing.
    if (low.empty() || high.empty()) {
      FDone = true;  // an empty tag
    } else {
      FIndex->SetRange(low.data(), high.data());
    }
  }
  // EndKey moved the cursor to an end, so it is put back before the first entry in range; the
  // first Next then yields that entry.
  FCursor->First();
}

// A read batch still open is ended first, and the cursor goes before its owned file is closed; a
// failing Close is swallowed, because a destructor must not throw.
TIndexWalk::~TIndexWalk() {
  if (FBatchLeft > 0) FIndex->EndReadBatch();
  FCursor.reset();
  if (FOwned) {
    try {
      FOwned->Close();
    } catch (...) {
    }
  }
}

// First then Next lands on the first entry, and Last then Prev on the last; the key is read from
// the leaf the cursor stands on, into a zero-filled buffer of MaxKeyLen + 1 bytes like Key's.
std::vector<uint8_t> TIndexWalk::EndKey(bool first) {
  std::vector<uint8_t> key;
  bool found;
  if (first) {
    FCursor->First();
    found = FCursor->Next();
  } else {
    FCursor->Last();
    found = FCursor->Prev();
  }
  TIndexPage* leaf = FIndex->Leaf();
  if (!found || leaf == nullptr) return key;
  key.assign(MaxKeyLen + 1, 0);
  std::memcpy(key.data(), leaf->GetKeyData(), static_cast<size_t>(FIndex->GetKeyLen()));
  return key;
}

// Tags of any other type take the text as a string key. Numeric and date tags try an ISO day, then
// an integer, then a finite double, so "42" gives an integer key, "4.5" a double, and "nan" an
// error.
std::vector<uint8_t> TIndexWalk::Key(const std::string& text) {
  std::vector<uint8_t> key(MaxKeyLen + 1, 0);
  const char type = FIndex->GetKeyType();
  if (type != 'N' && type != 'F' && type != 'D') {
    FCursor->VariantStrToBuffer(TIndexKeyValue(text), key.data());
    return key;
  }
  const size_t keyLen = static_cast<size_t>(FIndex->GetKeyLen());
  double day = 0.0;
  if (ParseIsoDay(text, day)) {
    // A date tag of an NDX file keys its day numbers as numbers.
    std::memcpy(key.data(), FIndex->PrepareKey(reinterpret_cast<const uint8_t*>(&day), etDateTime),
                keyLen);
    return key;
  }
  if (type == 'D') throw EDbfError("not a date (YYYY-MM-DD) for " + FName + ": " + text);
  const char* b = text.data();
  const char* e = b + text.size();
  int64_t whole = 0;
  // p == e rejects trailing text such as "12abc", and b != e rejects empty text.
  if (auto [p, ec] = std::from_chars(b, e, whole); ec == std::errc() && p == e && b != e) {
    FCursor->VariantToBuffer(TIndexKeyValue(whole), key.data());
    return key;
  }
  double value = 0.0;
  if (auto [p, ec] = std::from_chars(b, e, value); ec == std::errc() && p == e && b != e &&
                                                     std::isfinite(value)) {
    FCursor->VariantToBuffer(TIndexKeyValue(value), key.data());
    return key;
  }
  throw EDbfError("not a number or a date (YYYY-MM-DD) for " + FName + ": " + text);
}

// Steps run inside read batches of up to 512 steps, and a batch ends early when the walk ends;
// FBatchLeft of 0 means no batch is open. Returns the physical record number, or 0 once done.
int32_t TIndexWalk::Next() {
  constexpr int32_t kBatchSteps = 512;
  if (FDone) return 0;
  if (FBatchLeft == 0) {
    FIndex->BeginReadBatch();
    FBatchLeft = kBatchSteps;
  }
  const bool stepped = FCursor->Next();
  if (--FBatchLeft == 0 || !stepped) {
    FIndex->EndReadBatch();
    FBatchLeft = 0;
  }
  if (!stepped) {
    FDone = true;
    return 0;
  }
  return FCursor->PhysicalRecNo();
}

}  // namespace ledra::tool
