// Fuzz target: opens an arbitrary table image with its memo image through the memory mode of the
// table file, then reads every field of every record in every form the dataset, the index keys
// and the expressions ask for, and every memo the records point at. Nothing is written to disk.
//
// Input: see table_input.h. Expected failures are the engine's errors for a malformed file
// (EDbfError and its family). Anything else is a finding: a crash, a sanitizer report, another
// exception, a hang, an allocation far beyond the input, or a result that breaks a contract the
// callers rely on (a text longer than its field, more records than the image holds, a memo longer
// than its file, a stream not rewound).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/table/ledra_dbffile.h"
#include "engine/table/ledra_memo.h"
#include "framework/db.h"
#include "fuzz/table_input.h"
#include "platform/stream.h"

namespace {

using namespace ledra;

volatile unsigned GSink = 0;

void Touch(const uint8_t* bytes, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  GSink = GSink + sum;
}

// Letters whose bytes are text: they decode into any form.
bool TextLetter(char letter) {
  return letter == 'C' || letter == 'N' || letter == 'F' || letter == 'D' || letter == 'L';
}

// Bytes GetFieldData writes for a value of the form type: a text is the field's bytes and a NUL.
size_t ValueSize(const VOvoFieldDef& def, TFieldType type, bool nativeFormat) {
  switch (type) {
    case ftSmallint:
    case ftBoolean: return 2;
    case ftInteger:
    case ftAutoInc: return 4;
    case ftDate: return nativeFormat ? 4 : 8;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDateTime: return 8;
    default: return static_cast<size_t>(def.StoredSize()) + 1;
  }
}

// Value buffers of exactly the size each form takes, so the sanitizer sees a write past one; kept
// for one run, one per size, since a run reads thousands of values.
class TValueBuffers {
 public:
  std::vector<uint8_t>& Get(size_t size) {
    for (std::vector<uint8_t>& b : FBuffers)
      if (b.size() == size) return b;
    return FBuffers.emplace_back(size);
  }

 private:
  std::vector<std::vector<uint8_t>> FBuffers;
};

void ReadValue(VOvoFile& table, int column, TFieldType type, const uint8_t* record,
               bool nativeFormat, TValueBuffers& buffers) {
  const VOvoFieldDef& def = table.FieldDefs().Items(column);
  std::vector<uint8_t>& value = buffers.Get(ValueSize(def, type, nativeFormat));
  std::fill(value.begin(), value.end(), 0xAA);
  const bool present = table.GetFieldData(column, type, record, value.data(), nativeFormat);
  // Asking only whether there is a value gives the same answer, except where the null flags
  // answer it for a nullable field.
  if ((table.NullField() == nullptr || def.NullPosition() < 0) &&
      table.GetFieldData(column, type, record, nullptr, nativeFormat) != present)
    std::abort();
  if (type == ftString && (TextLetter(def.NativeFieldType()) || def.FieldType() == ftString)) {
    // A text (an empty one too) ends with its NUL inside the field's bytes and the terminator.
    if (std::memchr(value.data(), 0, value.size()) == nullptr) std::abort();
  }
  Touch(value.data(), value.size());
}

bool IsBlobType(TFieldType type) {
  return type == ftMemo || type == ftBlob || type == ftDBaseOle || type == ftGraphic;
}

const TFieldType kTextForms[] = {ftString, ftSmallint, ftInteger, ftLargeint, ftFloat,
                                 ftCurrency, ftBoolean, ftDate, ftDateTime};

void ReadRecordFields(VOvoFile& table, const uint8_t* record, TMemoFile* memo, size_t memoBytes,
                      TValueBuffers& buffers) {
  const VOvoFieldDefs& defs = table.FieldDefs();
  for (int column = 0; column < defs.Count(); ++column) {
    const VOvoFieldDef& def = defs.Items(column);
    if (def.Offset() < 0 || def.StoredSize() < 0 ||
        def.Offset() + def.StoredSize() > table.RecordSize())
      std::abort();  // the open promised every field lies inside the record
    ReadValue(table, column, def.FieldType(), record, true, buffers);
    ReadValue(table, column, def.FieldType(), record, false, buffers);
    if (TextLetter(def.NativeFieldType())) {
      for (TFieldType form : kTextForms) ReadValue(table, column, form, record, true, buffers);
    }
    if (def.FieldType() == ftString) {
      std::string_view text;
      bool ascii = false;
      table.GetFieldTextFromDef(def, record, text, ascii);
      if (text.size() > static_cast<size_t>(def.StoredSize())) std::abort();
      Touch(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    if (IsBlobType(def.FieldType())) {
      int32_t block = 0;
      if (!table.GetFieldData(column, ftInteger, record, &block, false) || memo == nullptr)
        continue;
      TBlobStream stream;
      memo->ReadMemo(block, stream);
      // A memo is never longer than its file: the image given, or the header the open wrote.
      const auto fileBytes = static_cast<int64_t>(memoBytes);
      if (stream.Position() != 0 ||
          stream.Size() > std::max(fileBytes, memo->Stream() ? memo->Stream()->GetSize() : 0))
        std::abort();
      Touch(stream.Memory(), static_cast<size_t>(stream.Size()));
    }
  }
}

}  // namespace

// Every run frees all it allocated; a large quarantine of freed memory would only make each run
// touch fresh pages (a third of the time went to page faults).
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::TTableInput input = fuzz::SplitTableInput(Data, Size);
  const size_t tableBytes = input.Table->size();
  const size_t memoBytes = input.Memo ? input.Memo->size() : 0;
  VOvoFile table;
  table.SetStream(std::make_shared<TMemoryStream>(input.Table));
  if (input.Memo) table.SetMemoStream(std::make_shared<TMemoryStream>(input.Memo));
  table.SetMode(pfMemoryOpen);
  table.SetDateTimeHandling((input.Options & fuzz::OPT_DATETIME) ? dtDateTime : dtBDETimeStamp);
  try {
    table.Open();
  } catch (const EDbfError&) {
    return 0;
  }
  // A header without records (a size word of 0) asks its owner to close it again.
  if (table.ForceClose()) {
    table.Close();
    return 0;
  }
  try {
    const int32_t count = table.RecordCount();
    const int32_t recordSize = table.RecordSize();
    if (recordSize <= 0 || count < 0 ||
        static_cast<int64_t>(count) * recordSize > static_cast<int64_t>(tableBytes))
      std::abort();
    TMemoFile* memo = table.MemoFile();
    std::vector<uint8_t> record(static_cast<size_t>(recordSize));
    TValueBuffers buffers;
    for (int32_t n = 1; n <= count; ++n) {
      if (table.ReadRecord(n, record.data()) != recordSize) std::abort();
      ReadRecordFields(table, record.data(), memo, memoBytes, buffers);
    }
    // The blank record a new row starts from decodes like any other.
    table.InitRecord(record.data());
    ReadRecordFields(table, record.data(), memo, memoBytes, buffers);
  } catch (const EDbfError&) {
    // A memo the file cannot hold is reported as the engine's error.
  }
  table.Close();
  return 0;
}
