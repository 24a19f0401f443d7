// TLedra's memo streams: one cached in-memory stream per blob field, filled from the memo file
// when a record's memo is first read, collecting changes while the record is edited, and written
// back to the memo file when the record is posted.
//
// Life of a field's stream (one per field, per open period):
//   no stream --first request--> cached (content = memo block FMemoRecNo)
//   clean --write request--> dirty --Post: Commit--> clean, with the block it was stored at
//                                  --Edit/Cancel: Cancel--> nothing cached (FMemoRecNo -1)
//   cached --Close--> released by the dataset; a holder may keep it alive until it lets go.
// Holders get a TBlobStreamPtr whose deleter releases their reference (Release); the object lives
// until the cache and every holder have let go.
//
// Text memos (ftMemo, whose transliterate switch the open turns on) are translated: after reading
// from the table's code page to the program's UTF-8, and before writing back. Binary and OLE
// fields pass byte for byte.
#include <cstring>
#include <string>
#include <string_view>

#include "engine/dataset/ledra.h"
#include "engine/table/ledra_memo.h"
#include "engine/table/ledra_str.h"
#include "framework/messages.h"

namespace ledra {

class VOvoBlobStream : public TBlobStream {
 public:
  VOvoBlobStream(TLedra* dataSet, TField* field) : FBlobField(field), FDataSet(dataSet) {}

  // The framework field this stream serves; null once the dataset has let go of the stream.
  TField* FBlobField;
  // The dataset whose cache holds the stream; null after its close, and for a stream of its own
  // handed out beside the cache.
  TLedra* FDataSet;
  TBlobStreamMode FMode = bmRead;
  // Opened for writing and neither committed nor cancelled since.
  bool FDirty = false;
  // The memo block the content belongs to: 0 for a record without memo, -1 when nothing is cached.
  int32_t FMemoRecNo = 0;
  // The memo's size as read from the memo file (0 for a new memo): how many blocks it occupies.
  int32_t FReadSize = 0;
  // The cache's reference plus one for each stream handed out and not yet released.
  int32_t FRefCount = 1;
  // The record buffer whose edit the dirty content belongs to.
  TRecordBuffer FDirtyBuffer = nullptr;

  void AddReference() { ++FRefCount; }

  void SetMode(TBlobStreamMode mode, TRecordBuffer buffer) {
    FMode = mode;
    if (mode != bmRead && !FDirty) {
      FDirty = true;
      FDirtyBuffer = buffer;
    }
  }

  void Cancel() {
    FDirty = false;
    FDirtyBuffer = nullptr;
    FMemoRecNo = -1;
  }

  // A holder lets go. The last holder of a stream it wrote to tells the dataset, so controls
  // show the new value; a reader letting go of a changed memo changes nothing (a control painting
  // it must not be told again that it changed).
  void Release() noexcept {
    if (FRefCount == 1) {
      Clear();
      FData.shrink_to_fit();
    } else if (FDirty && FRefCount == 2 && FMode != bmRead && FDataSet != nullptr &&
               FBlobField != nullptr) {
      FDataSet->BlobStreamChanged(FBlobField);
    }
    --FRefCount;
  }

  bool GetTransliterate() const { return FBlobField != nullptr && FBlobField->Transliterate(); }

  // The content translated to the table's code page (toOem) or from it. Each run between NUL
  // bytes is translated on its own, so a NUL inside a memo does not cut the rest of it off.
  std::string Translated(TLedra& dataSet, bool toOem) const {
    const auto* data = reinterpret_cast<const char*>(FData.data());
    const size_t size = FData.size();
    std::string out;
    out.reserve(size);
    size_t start = 0;
    for (;;) {
      const void* nul = start < size ? std::memchr(data + start, 0, size - start) : nullptr;
      const size_t end = nul ? static_cast<size_t>(static_cast<const char*>(nul) - data) : size;
      out += dataSet.TranslateText(std::string_view(data + start, end - start), toOem);
      if (nul == nullptr) break;
      out.push_back('\0');
      start = end + 1;
    }
    return out;
  }

  void Assign(std::string_view bytes) {
    FData.assign(bytes.begin(), bytes.end());
    FPosition = 0;
  }
};

namespace {

bool WriteState(TDataSetState state) { return state == dsEdit || state == dsInsert; }

}  // namespace

TBlobStreamPtr TLedra::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  if (mode != bmRead && !WriteState(State())) DatabaseError(SNotEditing);
  if (field == nullptr || !field->IsBlob()) return nullptr;

  const int n = field->FieldNo() - 1;
  TRecordBuffer buffer = CurrentBuffer();
  std::shared_ptr<VOvoBlobStream> stream;
  if (n < 0 || static_cast<size_t>(n) >= FBlobStreams.size() || !FDbfFile || buffer == nullptr) {
    // Nothing stored to read (no table, no record, a calculated field): an empty stream.
    stream = std::make_shared<VOvoBlobStream>(nullptr, field);
    stream->FRefCount = 0;
  } else {
    std::shared_ptr<VOvoBlobStream>& slot = FBlobStreams[static_cast<size_t>(n)];
    if (!slot) slot = std::make_shared<VOvoBlobStream>(this, field);
    slot->FBlobField = field;
    stream = slot;
    if (stream->FDirty && buffer != stream->FDirtyBuffer && mode == bmRead) {
      // The changed memo waiting for Post belongs to the record being edited; another record's
      // memo (a grid painting its other rows) is read into a stream of its own.
      stream = std::make_shared<VOvoBlobStream>(nullptr, field);
      stream->FRefCount = 0;
      stream->FMemoRecNo = -1;
    }

    int32_t block = 0;
    const bool hasBlock =
        FDbfFile->GetFieldData(n, ftInteger, RecordImage(buffer), &block, false) && block > 0;
    if (hasBlock) {
      if (mode == bmWrite) {
        // The old text is not read: it is replaced whole.
        stream->Clear();
        stream->FReadSize = 0;
      } else if (stream->FMemoRecNo != block) {
        stream->FMemoRecNo = -1;  // until the read has succeeded
        TMemoFile* memo = FDbfFile->MemoFile();
        if (memo != nullptr)
          memo->ReadMemo(block, *stream);
        else
          stream->Clear();
        stream->FReadSize = static_cast<int32_t>(stream->Size());
        if (stream->GetTransliterate() && stream->Size() > 0)
          stream->Assign(stream->Translated(*this, false));
      }
      stream->FMemoRecNo = block;
    } else if (!(stream->FDirty && mode != bmWrite)) {
      // A new or empty memo (a dirty one keeps what was written to it).
      stream->Clear();
      stream->FReadSize = 0;
      stream->FMemoRecNo = 0;
    }
  }

  stream->SetMode(mode, buffer);
  stream->SetPosition(0);
  stream->AddReference();
  return TBlobStreamPtr(stream.get(), [keep = stream](TBlobStream*) mutable {
    keep->Release();
    keep.reset();
  });
}

void TLedra::BlobStreamChanged(TField* field) noexcept {
  const TDataSetState state = State();
  if (state == dsCalcFields || state == dsFilter || state == dsNewValue) return;
  try {
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  } catch (...) {
    // A holder lets go of its stream from a destructor, where nothing can propagate.
    try {
      InternalHandleException();
    } catch (...) {
    }
  }
}

void TLedra::AllocBlobStreams() {
  FBlobStreams.clear();
  if (FDbfFile) FBlobStreams.resize(static_cast<size_t>(FDbfFile->FieldDefs().Count()));
}

void TLedra::ReleaseBlobStreams() {
  for (std::shared_ptr<VOvoBlobStream>& stream : FBlobStreams) {
    if (!stream) continue;
    // Holders that still keep the stream see its last content; it no longer reaches the
    // dataset or its fields.
    stream->FDataSet = nullptr;
    stream->FBlobField = nullptr;
    stream->Release();
    stream.reset();
  }
  FBlobStreams.clear();
}

void TLedra::CancelBlobStreams() {
  for (const std::shared_ptr<VOvoBlobStream>& stream : FBlobStreams)
    if (stream) stream->Cancel();
}

void TLedra::CommitBlobStreams() {
  TRecordBuffer active = ActiveBuffer();
  for (size_t n = 0; n < FBlobStreams.size(); ++n) {
    VOvoBlobStream* stream = FBlobStreams[n].get();
    if (stream == nullptr || !stream->FDirty || active == nullptr || !FDbfFile) continue;
    TMemoFile* memo = FDbfFile->MemoFile();
    if (memo == nullptr && stream->Size() > 0)
      throw EDbfError(FormatMessage(STRING_MEMO_NO_BLOCK_SIZE, {FDbfFile->MemoFileName()}));
    int32_t block = stream->FMemoRecNo;
    const bool translate = stream->GetTransliterate() && stream->Size() > 0;
    TBlobStream stored;  // the text in the table's code page; the cache keeps the program's
    if (translate) {
      const std::string oem = stream->Translated(*this, true);
      stored.Write(oem.data(), oem.size());
    }
    const TBlobStream& source = translate ? stored : *stream;
    if (memo != nullptr) memo->WriteMemo(block, stream->FReadSize, source);
    if (source.Size() == 0) block = 0;
    // The field holds the new block number (an empty memo leaves it blank); Post writes it.
    FDbfFile->SetFieldData(static_cast<int>(n), ftInteger, block > 0 ? &block : nullptr,
                           RecordImage(active), false);
    stream->FDirty = false;
    stream->FDirtyBuffer = nullptr;
    stream->FReadSize = static_cast<int32_t>(source.Size());
    // A translated text is read back the next time: the code page may not hold every character
    // the program wrote, and the program must see what is stored.
    stream->FMemoRecNo = translate ? -1 : block;
  }
}

void TLedra::ClearBlobStream(TField* field) {
  const int n = field->FieldNo() - 1;
  if (n < 0 || static_cast<size_t>(n) >= FBlobStreams.size()) return;
  VOvoBlobStream* stream = FBlobStreams[static_cast<size_t>(n)].get();
  if (stream == nullptr) return;
  // The field is made empty: a change written to its stream in this edit is dropped with it.
  stream->Clear();
  stream->FDirty = false;
  stream->FDirtyBuffer = nullptr;
  stream->FReadSize = 0;
  stream->FMemoRecNo = 0;
}

}  // namespace ledra
