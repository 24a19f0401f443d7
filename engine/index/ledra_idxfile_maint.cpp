// Keeping index files current (insert, delete, update of a record's keys in every tag, with the
// unique and distinct rules) and searching them: the top-down tree search with splits ahead of
// the insert, a new root level, key search and walking the selected tag.
#include <algorithm>
#include <cstring>

#include "engine/index/ledra_idxfile.h"
#include "engine/table/ledra_str.h"

namespace ledra {

// ---------------------------------------------------------------------------------------------
// The update lock

void TIndexFile::BeginUpdate() {
  if (FUpdateDepth++ > 0 || !NeedLocks() || FHeaderLocked == 0) return;
  if (!TPagedFile::LockPage(0, true)) {
    --FUpdateDepth;
    if (LockFailedHard()) RethrowLockFailure();
    Corrupt(0, "the index could not be locked");
  }
  FUpdateLocked = true;
  FHeaderLocked = 0;
  if (++FUpdateSerial == 0) ++FUpdateSerial;
  ReadHeader();
}

void TIndexFile::EndUpdate() {
  if (FUpdateDepth <= 0 || --FUpdateDepth > 0 || !FUpdateLocked) return;
  FUpdateLocked = false;
  std::exception_ptr failure;
  try {
    Flush();
  } catch (...) {
    failure = std::current_exception();
  }
  FHeaderLocked = -1;
  TPagedFile::UnlockPage(0);
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------------------------
// Records

template <class TAction>
bool TIndexFile::ForEachTag(TAction action) {
  if (FUpdateMode == umCurrent && FSelectedIndex >= 0) return action(FSelectedIndex);
  const int32_t saved = FSelectedIndex;
  bool result = true;
  const int32_t used = FIsMdx ? TagsUsed() : 1;
  try {
    for (int32_t i = 0; i < used && result; ++i) result = action(i);
  } catch (...) {
    SelectIndexVars(saved);
    throw;
  }
  SelectIndexVars(saved);
  return result;
}

// A change searches with the range reset; the range of the selected tag is set up again after it.
bool TIndexFile::Insert(int32_t RecNo, const uint8_t* Buffer) {
  if (!FRangeActive) return InsertKeys(RecNo, Buffer);
  TUpdateScope scope(*this);
  const bool result = InsertKeys(RecNo, Buffer);
  ResyncRange(true);
  return result;
}

void TIndexFile::Delete(int32_t RecNo, const uint8_t* Buffer) {
  if (!FRangeActive) return DeleteKeys(RecNo, Buffer);
  TUpdateScope scope(*this);
  DeleteKeys(RecNo, Buffer);
  ResyncRange(true);
}

bool TIndexFile::Update(int32_t RecNo, const uint8_t* PrevBuffer, const uint8_t* NewBuffer) {
  if (!FRangeActive) return UpdateKeys(RecNo, PrevBuffer, NewBuffer);
  TUpdateScope scope(*this);
  const bool result = UpdateKeys(RecNo, PrevBuffer, NewBuffer);
  ResyncRange(true);
  return result;
}

bool TIndexFile::InsertKeys(int32_t RecNo, const uint8_t* Buffer) {
  if (!FOpened || FForceClose) return true;
  FBatchTag = -1;  // a batch's next step re-synchronises
  TUpdateScope scope(*this);
  FUserRecNo = RecNo;
  if (FUpdateMode == umCurrent && FSelectedIndex >= 0) return InsertKey(Buffer);
  const int32_t saved = FSelectedIndex;
  const int32_t used = FIsMdx ? TagsUsed() : 1;
  bool result = true;
  try {
    for (int32_t i = 0; i < used; ++i) {
      SelectIndexVars(i);
      FUserRecNo = RecNo;
      if (InsertKey(Buffer)) continue;
      // A refused key takes back what the earlier tags were given.
      for (int32_t j = 0; j < i; ++j) {
        SelectIndexVars(j);
        FUserRecNo = RecNo;
        DeleteKey(Buffer);
      }
      result = false;
      break;
    }
  } catch (...) {
    SelectIndexVars(saved);
    throw;
  }
  SelectIndexVars(saved);
  return result;
}

void TIndexFile::DeleteKeys(int32_t RecNo, const uint8_t* Buffer) {
  if (!FOpened || FForceClose) return;
  FBatchTag = -1;  // a batch's next step re-synchronises
  TUpdateScope scope(*this);
  ForEachTag([&](int32_t i) {
    if (FSelectedIndex != i) SelectIndexVars(i);
    FUserRecNo = RecNo;
    DeleteKey(Buffer);
    return true;
  });
}

bool TIndexFile::UpdateKeys(int32_t RecNo, const uint8_t* PrevBuffer, const uint8_t* NewBuffer) {
  if (!FOpened || FForceClose) return true;
  FBatchTag = -1;  // a batch's next step re-synchronises
  TUpdateScope scope(*this);
  FUserRecNo = RecNo;
  if (FUpdateMode == umCurrent && FSelectedIndex >= 0) return UpdateCurrent(PrevBuffer, NewBuffer);
  const int32_t saved = FSelectedIndex;
  const int32_t used = FIsMdx ? TagsUsed() : 1;
  bool result = true;
  try {
    for (int32_t i = 0; i < used; ++i) {
      FUserRecNo = RecNo;
      if (UpdateIndex(i, PrevBuffer, NewBuffer)) continue;
      for (int32_t j = i - 1; j >= 0; --j) {
        FUserRecNo = RecNo;
        UpdateIndex(j, NewBuffer, PrevBuffer);
      }
      result = false;
      break;
    }
  } catch (...) {
    SelectIndexVars(saved);
    throw;
  }
  SelectIndexVars(saved);
  return result;
}

void TIndexFile::RecordDeleted(int32_t RecNo, const uint8_t* Buffer) {
  FModifyMode = mmDeleteRecall;
  try {
    Delete(RecNo, Buffer);
  } catch (...) {
    FModifyMode = mmNormal;
    throw;
  }
  FModifyMode = mmNormal;
}

void TIndexFile::InsertError() {
  std::string message;
  message.swap(FLastError);
  if (message.empty()) message = FormatMessage(STRING_KEY_VIOLATION, {GetName(), 0, ""});
  throw EDbfError(message);
}

// ---------------------------------------------------------------------------------------------
// One tag

bool TIndexFile::InsertKey(const uint8_t* Buffer) {
  if (FUniqueMode == iuDistinct && FModifyMode == mmNormal && Buffer[0] == '*') return true;
  if (!FCanEdit || FKeyLen == 0 || FRoot == nullptr) return true;
  FUserKey = ExtractKeyFromBuffer(Buffer);
  return InsertCurrent();
}

bool TIndexFile::InsertCurrent() {
  if (FModifyMode == mmDeleteRecall && FUniqueMode != iuDistinct) return true;
  ResetRange();
  int32_t c = FindKey(true);
  // An entry no record stands behind (a writer died between adding its keys and writing its
  // record) does not keep the key from the record that now has it. Each round removes one entry,
  // so the loop ends; the bound only guards against a page that will not give its entry up.
  for (int round = 0; c == 0 && FUniqueMode == iuDistinct && round < 16 && RemoveStrayHolder();
       ++round)
    c = FindKey(true);
  if (c != 0 || FUniqueMode == iuNormal) {
    TIndexPage* leaf = Leaf();
    leaf->GotoInsertEntry();
    leaf->LocalInsert(static_cast<uint32_t>(FUserRecNo), FUserKey, 0);
    return true;
  }
  if (FUniqueMode == iuUnique) return true;
  FModifyMode = mmNormal;
  ConstructInsertErrorMsg();
  return false;
}

bool TIndexFile::RemoveStrayHolder() {
  TIndexPage* leaf = Leaf();
  if (leaf == nullptr || leaf->OnBof() || leaf->OnEof()) return false;
  const int64_t holder = leaf->GetRecNo();
  // The key outlives the evaluation of the holder's key below, which reuses its buffers.
  const auto len = static_cast<size_t>(FKeyLen);
  if (FUserKey != FStrayKey.data()) std::memcpy(FStrayKey.data(), FUserKey, len);
  FUserKey = FStrayKey.data();
  // A record another opener holds locked is being written (an insert between its keys and its
  // record, or an edit being posted): its entry is real, whatever the file shows yet. A lock this
  // opener holds is its own (the record being inserted or posted here, or one it keeps for an
  // edit that has not reached the indexes).
  const bool own = holder > 0 && FDbfFile->HoldsPage(holder);
  // Past the end of the table: the lock is only asked about, and before the size. An inserter
  // holds its number's lock from before its keys go in until its record is written, so a free
  // lock and then no record means stray. Taken, even for a moment, the lock of a number past the
  // end would make an inserter reserving that very number skip it and leave a gap in the file.
  if (holder > 0 && !own && FDbfFile->PageLockedElsewhere(holder)) return false;
  if (holder < 1 || holder > FDbfFile->RecordCount()) {
    leaf->Delete();
    return true;
  }
  // A record of the table is tried without waiting, which cannot deadlock with anyone.
  const bool tryLock = FDbfFile->NeedLocks() && !own;
  if (tryLock && !FDbfFile->LockPage(holder, false)) return false;
  struct TRelease {
    VOvoFile* Table;
    int64_t Page;
    ~TRelease() {
      if (Table != nullptr) Table->UnlockPage(Page);
    }
  } release{tryLock ? FDbfFile : nullptr, holder};
  bool stray = holder > FDbfFile->RecordCount();  // cut short meanwhile
  if (!stray) {
    // The record as stored, not as any read-ahead remembers it.
    FRecordBuffer.assign(static_cast<size_t>(FDbfFile->RecordSize()), 0);
    if (FDbfFile->TPagedFile::ReadRecord(holder, FRecordBuffer.data()) < FDbfFile->RecordSize()) {
      stray = true;
    } else {
      // A distinct tag leaves deleted records out.
      stray = FRecordBuffer[0] == '*' ||
              CompareKeys(ExtractKeyFromBuffer(FRecordBuffer.data()), FUserKey) != 0;
    }
  }
  if (stray) leaf->Delete();
  return stray;
}

void TIndexFile::ConstructInsertErrorMsg() {
  if (!FLastError.empty()) return;
  const TIndexPage* leaf = Leaf();
  const int32_t holder = leaf != nullptr ? leaf->PhysicalRecNo() : -1;
  FLastError = FormatMessage(STRING_KEY_VIOLATION, {GetName(), holder, KeyAsText(FUserKey)});
}

void TIndexFile::DeleteKey(const uint8_t* Buffer) {
  if (!FCanEdit || FKeyLen == 0 || FRoot == nullptr) return;
  FUserKey = ExtractKeyFromBuffer(Buffer);
  DeleteCurrent();
}

void TIndexFile::DeleteCurrent() {
  if (FModifyMode == mmDeleteRecall && FUniqueMode != iuDistinct) return;
  ResetRange();
  const int32_t c = FindKey(false);
  TIndexPage* leaf = Leaf();
  if (leaf == nullptr || leaf->OnBof() || leaf->OnEof()) return;
  // Only the entry of this record with this key goes: a record a unique tag left out, or a
  // key that is not there, leaves the tag unchanged.
  if (CompareKey(leaf->GetKeyData()) != 0) return;
  if (FUniqueMode == iuNormal ? c != 0 : leaf->GetRecNo() != static_cast<uint32_t>(FUserRecNo))
    return;
  leaf->Delete();
}

bool TIndexFile::UpdateIndex(int32_t Index, const uint8_t* PrevBuffer, const uint8_t* NewBuffer) {
  SelectIndexVars(Index);
  return UpdateCurrent(PrevBuffer, NewBuffer);
}

bool TIndexFile::UpdateCurrent(const uint8_t* PrevBuffer, const uint8_t* NewBuffer) {
  if (!FCanEdit || FKeyLen == 0 || FRoot == nullptr) return true;
  const size_t len = static_cast<size_t>(FKeyLen);
  std::memcpy(FOldKey.data(), ExtractKeyFromBuffer(PrevBuffer), len);
  std::memcpy(FNewKey.data(), ExtractKeyFromBuffer(NewBuffer), len);
  // A distinct tag holds live records only: the deletion flag of either image decides whether
  // there is an old entry to remove and a new one to add.
  bool hadOld = true;
  bool wantNew = true;
  if (FUniqueMode == iuDistinct) {
    hadOld = PrevBuffer[0] != '*';
    wantNew = NewBuffer[0] != '*';
    if (!hadOld && !wantNew) return true;
  }
  if (hadOld && wantNew && CompareKeys(FOldKey.data(), FNewKey.data()) == 0) return true;
  if (hadOld) {
    FUserKey = FOldKey.data();
    DeleteCurrent();
  }
  if (!wantNew) return true;
  FUserKey = FNewKey.data();
  const bool result = InsertCurrent();
  if (!result && hadOld) {
    FUserKey = FOldKey.data();
    InsertCurrent();
    FUserKey = FNewKey.data();
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Searching

int32_t TIndexFile::FindKey(bool AInsert) {
  SyncRoot();
  const int32_t code = FUniqueMode != iuNormal ? -2 : (AInsert ? -3 : FUserRecNo);
  TIndexPage* p = FRoot;
  int32_t c = 1;
  enum { Descend, Stop, SearchAgain } next;
  int depth = 0;
  do {
    c = p->FindNearest(code);
    if (p->IsInner()) {
      next = Descend;
    } else {
      next = Stop;
      if (c > 0 && code > 0) {
        TIndexPage* a = p->UpperPage();
        while (a != nullptr && a->EntryNo() >= a->HighIndex()) a = a->UpperPage();
        if (a != nullptr) {
          a->SetEntryNo(a->EntryNo() + 1);
          a->LowerPage()->RecurFirst();
          p = a->LowerPage();
          next = p->IsInner() ? Descend : SearchAgain;
        }
      }
    }
    if (AInsert && next != SearchAgain) {
      const int32_t n = p->GetNumEntries();
      const bool full = p->IsInner() ? n >= FNumKeys - 1 : n >= FNumKeys;
      if (full) p->Split();
    }
    if (next == Descend) {
      p = p->LowerPage();
      if (p == nullptr || ++depth > MaxIndexDepth) Corrupt(FRoot->PageNo(), "tree without leaves");
    }
  } while (next != Stop);
  return c;
}

int32_t TIndexFile::Find(int32_t RecNo, const uint8_t* Buffer) {
  FUserRecNo = RecNo;
  FUserKey = Buffer;
  return FindKey(false);
}

bool TIndexFile::SearchKey(const uint8_t* Key, TSearchKeyType SearchType) {
  TUpdateScope scope(*this);
  // The position before the search, to go back to when nothing is found.
  TIndexPage* leaf = Leaf();
  const int32_t savedRec = leaf != nullptr ? leaf->PhysicalRecNo() : -1;
  std::array<uint8_t, MaxKeyLen + 1> savedKey{};
  const bool savedBof = leaf != nullptr && leaf->OnBof();
  if (savedRec > 0) std::memcpy(savedKey.data(), leaf->GetKeyData(), static_cast<size_t>(FKeyLen));
  // On a shared file the search reads the root again, and a range's brackets go with the pages
  // they were set on: they are set again first (the range's own bound searches run without them).
  if (FRangeActive && !FSearchingRange && NeedLocks()) {
    SyncRoot();
    ResyncRange(false);
  }
  std::array<uint8_t, MaxKeyLen + 1> key{};
  std::memcpy(key.data(), Key, static_cast<size_t>(FKeyLen));
  const int32_t c = Find(-2, key.data());
  bool result;
  switch (SearchType) {
    case stEqual:
      result = c == 0;
      break;
    case stGreaterEqual:
      result = c <= 0;
      break;
    default:
      if (c != 0) {
        result = c < 0;
      } else {
        do {
          result = WalkNext();
        } while (result && MatchKey(key.data()) == 0);
      }
      break;
  }
  if (!result) {
    if (savedRec > 0)
      Find(savedRec, savedKey.data());
    else if (savedBof)
      WalkFirst();
    else
      WalkLast();
  }
  return result;
}

void TIndexFile::SetPhysicalRecNo(int32_t RecNo) {
  TUpdateScope scope(*this);
  TIndexPage* leaf = Leaf();
  if (leaf != nullptr && leaf->PhysicalRecNo() == RecNo) return;
  if (RecNo <= 0 || !FDbfFile->IsRecordPresent(RecNo)) return;
  FRecordBuffer.assign(static_cast<size_t>(FDbfFile->RecordSize()), 0);
  FDbfFile->ReadRecord(RecNo, FRecordBuffer.data());
  std::memcpy(FNewKey.data(), ExtractKeyFromBuffer(FRecordBuffer.data()), static_cast<size_t>(FKeyLen));
  Find(RecNo, FNewKey.data());
}

int32_t TIndexFile::GetPhysicalRecNo() const {
  const TIndexPage* leaf = Leaf();
  return leaf != nullptr ? leaf->PhysicalRecNo() : -1;
}

void TIndexFile::AddNewLevel(TIndexPage* OldRoot) {
  TTagSlot& slot = FTags[static_cast<size_t>(FSelectedIndex)];
  std::unique_ptr<TIndexPage> root = MakePage();
  root->FIsInner = true;
  root->GetNewPage();
  root->LockPage();
  if (!FUpdateLocked) {
    TPagedFile::LockPage(FHeaderPageNo, true);
    FHeaderLocked = FHeaderPageNo;
  }
  StoreLE32(FIndexHeader + IDX_ROOTPAGE, static_cast<uint32_t>(root->FPageNo));
  root->SetNumEntries(0);
  root->FHighIndex = 0;
  root->FEntryNo = 0;
  root->FEntry = root->GetEntry(0);
  std::memcpy(root->GetKeyData(), OldRoot->GetKeyDataFromEntry(0), static_cast<size_t>(FKeyLen));
  root->SetRecLowerPageNoOfEntry(0, 0, static_cast<uint32_t>(OldRoot->FPageNo));
  root->FModified = true;
  root->FLowerPage = std::move(slot.Root);
  OldRoot->SetUpperPage(root.get());
  slot.Root = std::move(root);
  FRoot = slot.Root.get();
  if (FIsMdx) {
    WriteIndexHeader(FSelectedIndex);
  } else {
    WriteFileHeader();
    FlushHeader();
  }
}

void TIndexFile::UnlockHeader() {
  // Under the update lock the header stays locked until the change is complete.
  if (FHeaderLocked == -1 || FUpdateLocked) return;
  TPagedFile::UnlockPage(FHeaderLocked);
  FHeaderLocked = -1;
}

void TIndexFile::ResyncRoot() {
  if (FSelectedIndex < 0) return;
  if (FIsMdx) {
    Flush();
    TTagSlot& slot = FTags[static_cast<size_t>(FSelectedIndex)];
    if (ReadRecord(FHeaderPageNo, slot.Header.data()) < RecordSize())
      Corrupt(FHeaderPageNo, "tag header cut short");
    CheckHeader(FSelectedIndex, FHeaderPageNo);
  } else {
    Flush();
    ReadHeader();
    CheckHeader(0, 0);
  }
  UpdateIndexProperties();
  // The search that follows loads the path it needs.
  LoadRoot(FSelectedIndex, false);
  TTagSlot& slot = FTags[static_cast<size_t>(FSelectedIndex)];
  FRoot = slot.Root.get();
  slot.SyncedSerial = FUpdateLocked ? FUpdateSerial : 0;
}

void TIndexFile::SyncRoot() {
  if (!NeedLocks() || FSelectedIndex < 0) return;
  // Under the update lock nobody else changes the file: what was read under it still holds.
  if (FUpdateLocked && FTags[static_cast<size_t>(FSelectedIndex)].SyncedSerial == FUpdateSerial)
    return;
  ResyncRoot();
}

// ---------------------------------------------------------------------------------------------
// Walking

void TIndexFile::ResetRange() {
  for (TIndexPage* p = FRoot; p != nullptr; p = p->LowerPage()) {
    p->SetLowPage(0);
    p->SetHighPage(0);
  }
}

void TIndexFile::WalkFirst() {
  if (FRoot == nullptr) return;
  FRoot->RecurFirst();
  TIndexPage* leaf = Leaf();
  leaf->SetEntryNo(leaf->LowIndex() - 1);
}

void TIndexFile::WalkLast() {
  if (FRoot == nullptr) return;
  FRoot->RecurLast();
  TIndexPage* leaf = Leaf();
  leaf->SetEntryNo(leaf->HighIndex() + 1);
}

bool TIndexFile::WalkNext() {
  TIndexPage* leaf = Leaf();
  if (leaf == nullptr) return false;
  return leaf->RecurNext();
}

bool TIndexFile::WalkPrev() {
  TIndexPage* leaf = Leaf();
  if (leaf == nullptr) return false;
  return leaf->RecurPrev();
}

void TIndexFile::First() {
  TUpdateScope scope(*this);
  Resync(false);
  WalkFirst();
}

void TIndexFile::Last() {
  TUpdateScope scope(*this);
  Resync(false);
  WalkLast();
}

bool TIndexFile::Next() {
  if (StepsInBatchLeaf(1)) return WalkNext();
  TUpdateScope scope(*this);
  Resync(true);
  // The entry it stood on is gone and the position already stands on the one after it.
  if (FResyncOnSuccessor) return true;
  return WalkNext();
}

bool TIndexFile::Prev() {
  if (StepsInBatchLeaf(-1)) return WalkPrev();
  TUpdateScope scope(*this);
  Resync(true);
  return WalkPrev();
}

void TIndexFile::PrefetchLeafRecords() {
  const TIndexPage* leaf = Leaf();
  if (FDbfFile == nullptr || leaf == nullptr || leaf->IsInner() ||
      leaf->PageNo() == FPrefetchedLeaf)
    return;
  FPrefetchedLeaf = leaf->PageNo();
  const int32_t last = std::min(leaf->HighIndex(), leaf->GetNumEntries() - 1);
  for (int32_t i = std::max(leaf->LowIndex(), 0); i <= last; ++i)
    FDbfFile->PrefetchRecord(leaf->GetRecNoOfEntry(leaf->GetEntry(i)));
}

}  // namespace ledra
