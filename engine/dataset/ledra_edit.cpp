// TLedra's side of changing data: new record buffers, the record lock an edit holds, posting,
// cancelling, deleting by flag, and creating the table.
//
// Edit state and locks:
//   dsBrowse --Edit: lock record, refresh it--> dsEdit --Post: write, unlock--> dsBrowse
//                                                      --Cancel: unlock, no write--> dsBrowse
//   dsBrowse --Insert/Append: blank record, no lock--> dsInsert --Post: append--> dsBrowse
//   dsBrowse --Delete: lock, flag '*', write, unlock--> dsBrowse
//   Edit and Delete of a record another user deleted meanwhile (deleted records hidden): the lock
//   is let go, nothing is written, the dataset refreshes and stays in dsBrowse, and
//   "Record was deleted by another user." is raised.
// FEditingRecNo is the one record this dataset holds locked, -1 when none: it is set only while
// the lock is really held, so a Cancel never releases a lock another dataset or process holds.
#include <cstring>

#include "engine/dataset/ledra.h"
#include "engine/index/ledra_idxopen.h"
#include "engine/table/ledra_str.h"
#include "platform/host.h"

namespace ledra {

namespace {

void StoreInt32(uint8_t* p, int32_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Editing

void TLedra::InternalInitRecord(TRecordBuffer buffer) {
  StoreInt32(buffer + REC_PHYSICALRECNO, 0);
  StoreInt32(buffer + REC_BOOKMARKFLAG, bfCurrent);
  StoreInt32(buffer + REC_SEQUENTIALRECNO, 0);
  if (FDbfFile) FDbfFile->InitRecord(RecordImage(buffer));
}

void TLedra::LockCurrentRecord() {
  FEditingRecNo = FCursor->PhysicalRecNo();
  // Memo values are read afresh for the edit.
  CancelBlobStreams();
  bool locked = false;
  try {
    locked = FDbfFile->LockRecord(FEditingRecNo, RecordImage(ActiveBuffer()), FShowDeleted);
  } catch (...) {
    FEditingRecNo = -1;  // the lock is not ours
    throw;
  }
  if (locked) return;
  // Another user deleted the record after it was fetched, and this dataset hides deleted
  // records: a change would go into a record nobody sees. The table file has let the lock go and
  // written nothing; the records are read again so the user stands on a live one, and the cursor
  // is brought to it, so that an edit retried from OnEditError acts on the record shown.
  FEditingRecNo = -1;
  Refresh();
  UpdateCursorPos();
  DatabaseError(STRING_RECORD_DELETED);
}

void TLedra::InternalEdit() {
  LockCurrentRecord();
}

void TLedra::InternalPost() {
  // Changed memos go to the memo file first, their block numbers into the record image.
  CommitBlobStreams();
  uint8_t* image = RecordImage(ActiveBuffer());
  if (State() == dsEdit) {
    const int32_t recNo = FEditingRecNo;
    FDbfFile->UnlockRecord(recNo, image);
    FEditingRecNo = -1;
    // In an index order a changed key moves the record: the cursor follows it to its new place.
    if (FIndexFile != nullptr) FCursor->SetPhysicalRecNo(recNo);
    return;
  }
  const int32_t recNo = FDbfFile->Insert(image);
  if (recNo > 0) FCursor->SetPhysicalRecNo(recNo);
}

void TLedra::InternalCancel() {
  CancelBlobStreams();
  if (FEditingRecNo >= 0) {
    if (FDbfFile) FDbfFile->UnlockPage(FEditingRecNo);
    FEditingRecNo = -1;
  }
}

void TLedra::InternalDelete() {
  LockCurrentRecord();
  uint8_t* image = RecordImage(ActiveBuffer());
  const uint8_t flag = image[0];
  try {
    SetState(dsEdit);
    image[0] = '*';
    const int32_t recNo = FEditingRecNo;
    FDbfFile->RecordDeleted(recNo, image);
    FDbfFile->UnlockRecord(recNo, image);
    FEditingRecNo = -1;
    // A tag that leaves deleted records out has lost the entry the cursor stood on: the cursor
    // goes to the record's place again, from where the resync finds its neighbour.
    if (FIndexFile != nullptr) FCursor->SetPhysicalRecNo(recNo);
  } catch (...) {
    // The dataset goes back to browsing: it must not keep the lock, nor show a flag that is not
    // in the file.
    image[0] = flag;
    if (FEditingRecNo >= 0) FDbfFile->UnlockPage(FEditingRecNo);
    FEditingRecNo = -1;
    throw;
  }
}

void TLedra::InternalAddRecord(TRecordBuffer buffer, bool) {
  // New records always go to the end of the file.
  const int32_t recNo = FDbfFile->Insert(RecordImage(buffer));
  if (recNo > 0) FCursor->SetPhysicalRecNo(recNo);
}

void TLedra::InternalRefresh() {
  CancelBlobStreams();  // memos too are read again
}

// ---------------------------------------------------------------------------------------------
// Creating

TXBaseVersion TLedra::TableLevelToDbfVersion(int level) {
  switch (level) {
    case 3:
      return xBaseIII;
    case 7:
      return xBaseVII;
    case LEDRA_TABLELEVEL_FOXPRO:
      return xFoxPro;
    default:
      return xBaseIV;
  }
}

void TLedra::CreateTable() { CreateTableEx(nullptr); }

void TLedra::CreateTableEx(VOvoFieldDefs* dbfFieldDefs) {
  CheckInactive();
  DoCreateTable(dbfFieldDefs);
}

void TLedra::DoCreateTable(VOvoFieldDefs* dbfFieldDefs) {
  const TXBaseVersion level = TableLevelToDbfVersion(FTableLevel);
  std::unique_ptr<VOvoFieldDefs> temporary;
  VOvoFieldDefs* defs = dbfFieldDefs;
  bool fileCreated = false;
  try {
    if (defs == nullptr) {
      temporary = std::make_unique<VOvoFieldDefs>(this);
      temporary->SetDbfVersion(level);
      const TFieldDefs& source = FieldDefs();
      for (int i = 0; i < source.Count(); ++i) {
        const TFieldDef& d = source[i];
        temporary->AddFieldDef().AssignDb(d.Name(), d.DataType(), d.Size() > 0 ? d.Size() : 0,
                                          d.Size() > 0 ? d.Precision() : 0, d.Required());
      }
      defs = temporary.get();
    }
    // A list the table could not be opened with is refused before the file it would replace is
    // touched.
    VOvoFile::CheckCreateFields(*defs, level);
    // A new table replaces what was there: a fresh image in memory, a truncated file on disk.
    if (FStorage == stoMemory) FUserStream = std::make_shared<TMemoryStream>();
    InitDbfFile(pfExclusiveCreate);
    FDbfFile->SetDbfVersion(level);
    FDbfFile->SetFileLangId(FLanguageID);
    FDbfFile->Open();
    fileCreated = true;
    FDbfFile->FinishCreate(*defs, 512);
    // The indexes of IndexDefs: a name without extension is a tag of the production index, one
    // with an extension an index file beside the table. A production index left by a table this
    // one replaces described that table: it goes first.
    if (FStorage == stoFile && FIndexDefs.Count() > 0) DeleteFileAt(FDbfFile->ProductionIndexName());
    for (int i = 0; i < FIndexDefs.Count(); ++i) {
      const VOvoIndexDef def = FIndexDefs.Items(i);
      OpenIndex(*FDbfFile, ParseIndexName(Trimmed(def.IndexFile)), def.SortField, true,
                def.Options);
    }
    FDbfFile->Close();
  } catch (...) {
    // Only a file this call created is removed: one it could not open is not its to delete.
    if (FDbfFile && FStorage == stoFile && fileCreated) {
      const std::string path = FDbfFile->FileName();
      FDbfFile->Close();
      FDbfFile.reset();
      DeleteFileAt(path);
    }
    FDbfFile.reset();
    throw;
  }
  FDbfFile.reset();
}

}  // namespace ledra
