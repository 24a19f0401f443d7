// Fuzz target: opens an arbitrary table image with its memo image as an in-memory dataset and
// browses it the way a program or the window's grid does: every record in cursor order, every
// field as text (its value and its display text, translated to UTF-8), every memo through the
// dataset's blob streams, and back to a bookmark. Nothing is written to disk.
//
// Input: see table_input.h (options: date-time handling, ShowDeleted, walking from the end).
// Expected failures are the engine's and the framework's database errors (a malformed table is
// refused at open). Anything else is a finding: a crash, a sanitizer report, another exception, a
// hang, an allocation far beyond the input, or a walk that visits more records than the table has.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/dataset/ledra.h"
#include "framework/db.h"
#include "framework/errors.h"
#include "fuzz/table_input.h"
#include "platform/stream.h"

namespace {

using namespace ledra;

volatile size_t GSink = 0;

void ReadFields(TLedra& dataset, std::string& text) {
  const TFields& fields = dataset.Fields();
  for (int i = 0; i < fields.Count(); ++i) {
    TField& field = fields[i];
    field.AsStringInto(text);
    GSink = GSink + text.size();
    GSink = GSink + field.DisplayText().size();
    if (field.IsBlob()) {
      TBlobStreamPtr stream = dataset.CreateBlobStream(&field, bmRead);
      if (stream->Position() != 0) std::abort();
      GSink = GSink + stream->ReadString().size();
    }
  }
}

// Walks the whole table in one direction, reading every record; a walk longer than the table
// has records would never end on a larger one.
void Walk(TLedra& dataset, bool backwards) {
  const int limit = dataset.RecordCount() + 1;
  std::string text;
  int steps = 0;
  if (backwards) {
    for (dataset.Last(); !dataset.Bof(); dataset.Prior()) {
      ReadFields(dataset, text);
      if (++steps > limit) std::abort();
    }
  } else {
    for (dataset.First(); !dataset.Eof(); dataset.Next()) {
      ReadFields(dataset, text);
      if (++steps > limit) std::abort();
    }
  }
}

}  // namespace

// Every run frees all it allocated; a large quarantine of freed memory would only make each run
// touch fresh pages.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::TTableInput input = fuzz::SplitTableInput(Data, Size);
  // Nothing to open: an empty memory image is the dataset's cue to create a table.
  if (input.Table->empty()) return 0;
  TLedra dataset;
  dataset.SetStorage(stoMemory);
  dataset.SetUserStream(std::make_shared<TMemoryStream>(input.Table),
                        input.Memo ? std::make_shared<TMemoryStream>(input.Memo) : nullptr);
  dataset.SetDateTimeHandling((input.Options & fuzz::OPT_DATETIME) ? dtDateTime
                                                                   : dtBDETimeStamp);
  dataset.SetShowDeleted((input.Options & fuzz::OPT_SHOW_DELETED) != 0);
  try {
    dataset.Open();
  } catch (const EDatabaseError&) {
    return 0;
  }
  try {
    Walk(dataset, (input.Options & fuzz::OPT_BACKWARDS) != 0);
    // Back to the first record by its bookmark, as a grid does after scrolling.
    dataset.First();
    const TBookmark first = dataset.GetBookmark();
    dataset.Last();
    dataset.GotoBookmark(first);
    std::string text;
    if (!dataset.IsEmpty()) ReadFields(dataset, text);
  } catch (const EDatabaseError&) {
    // A memo the file cannot hold is reported as the engine's error.
  }
  dataset.Close();
  return 0;
}
