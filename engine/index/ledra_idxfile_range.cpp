// Ranges on the selected tag (brackets per level of its page chain), sequential record numbers
// (position estimates from the current path), and re-synchronising a walk with a shared file.
#include <algorithm>
#include <cstring>

#include "engine/index/ledra_idxfile.h"

namespace ledra {

// ---------------------------------------------------------------------------------------------
// Ranges

void TIndexFile::SetRange(const uint8_t* LowRange, const uint8_t* HighRange) {
  const size_t len = static_cast<size_t>(std::clamp(FKeyLen, 0, MaxKeyLen));
  FLowBuffer.fill(0);
  FHighBuffer.fill(0);
  std::memcpy(FLowBuffer.data(), LowRange, len);
  std::memcpy(FHighBuffer.data(), HighRange, len);
  FRangeActive = true;
  ResyncRange(true);
}

void TIndexFile::CancelRange() {
  FRangeActive = false;
  ResetRange();
}

void TIndexFile::DisableRange() {
  for (TIndexPage* p = FRoot; p != nullptr; p = p->LowerPage()) p->SaveBracket();
  CancelRange();
}

void TIndexFile::EnableRange() {
  // The saved brackets apply at once, on the pages already loaded too.
  for (TIndexPage* p = FRoot; p != nullptr; p = p->LowerPage()) {
    p->RestoreBracket();
    p->UpdateBounds(p->IsInner());
  }
  FRangeActive = true;
  // The tag may have changed while its range was aside (its keys are kept current through every
  // change, and a split moves entries between pages): the bounds are found again from the keys.
  ResyncRange(true);
}

void TIndexFile::SetBracketLow() {
  for (TIndexPage* p = FRoot; p != nullptr; p = p->LowerPage()) {
    p->FLowBracket = p->FEntryNo;
    p->FLowPage = p->FPageNo;
    p->UpdateBounds(p->IsInner());
  }
}

void TIndexFile::SetBracketHigh() {
  for (TIndexPage* p = FRoot; p != nullptr; p = p->LowerPage()) {
    p->FHighBracket = p->FEntryNo;
    p->FHighPage = p->FPageNo;
    p->UpdateBounds(p->IsInner());
  }
}

void TIndexFile::ResyncRange(bool KeepPosition) {
  if (!FRangeActive || FRoot == nullptr || FKeyLen <= 0) return;
  // Both searches see one state of a shared file.
  TUpdateScope scope(*this);
  const int32_t position = KeepPosition ? GetSequentialRecNo() : 0;
  const bool wasSearching = FSearchingRange;
  FSearchingRange = true;
  struct TRestore {
    bool& Flag;
    bool Value;
    ~TRestore() { Flag = Value; }
  } restore{FSearchingRange, wasSearching};
  ResetRange();
  // Low bound: the first key >= low, or past the end when there is none.
  if (!SearchKey(FLowBuffer.data(), stGreaterEqual)) WalkLast();
  SetBracketLow();
  // High bound: the last key <= high; before the low bound when even that is greater.
  if (SearchKey(FHighBuffer.data(), stGreater)) {
    if (!WalkPrev()) WalkFirst();
  } else {
    WalkLast();
    WalkPrev();
  }
  SetBracketHigh();
  if (KeepPosition) SeekSequential(position);
}

// ---------------------------------------------------------------------------------------------
// Re-synchronising with other openers

void TIndexFile::Resync(bool Relative) {
  FResyncOnSuccessor = false;
  if (!NeedLocks() || FRoot == nullptr) return;
  TUpdateScope scope(*this);
  if (Relative)
    ResyncTree();
  else {
    ResyncRoot();
    ResyncRange(false);
  }
  // The chain now shows the file as it is under the lock: the batch's later steps may walk it.
  if (FWalkBatch > 0) FBatchTag = FSelectedIndex;
}

void TIndexFile::BeginReadBatch() {
  if (FWalkBatch++ == 0) FBatchTag = -1;
}

void TIndexFile::EndReadBatch() {
  if (FWalkBatch > 0 && --FWalkBatch == 0) FBatchTag = -1;
}

bool TIndexFile::StepsInBatchLeaf(int32_t delta) const {
  if (FWalkBatch <= 0 || FBatchTag < 0 || FBatchTag != FSelectedIndex) return false;
  const TIndexPage* leaf = Leaf();
  if (leaf == nullptr || leaf->IsInner() || leaf->PageNo() <= 0) return false;
  // From a marker the entry number is the one just outside the admissible entries, so the same
  // test holds for a step off the begin or the end marker.
  const int32_t target = leaf->EntryNo() + delta;
  return target >= leaf->LowIndex() && target <= leaf->HighIndex();
}

bool TIndexFile::PathUnchanged() {
  if (FRoot == nullptr || FSelectedIndex < 0) return false;
  std::vector<uint8_t>& page = FComparePage;
  page.resize(static_cast<size_t>(RecordSize()));
  // The root named by the header read under the lock just taken.
  const uint8_t* header = FHeader.data();
  if (FIsMdx) {
    if (ReadRecord(FHeaderPageNo, page.data()) < RecordSize()) return false;
    header = page.data();
  }
  if (LoadLE32(header + IDX_ROOTPAGE) != static_cast<uint32_t>(FRoot->PageNo())) return false;
  for (const TIndexPage* p = FRoot; p != nullptr; p = p->LowerPage()) {
    if (p->FModified || p->PageNo() <= 0) return false;
    if (ReadRecord(p->PageNo(), page.data()) < RecordSize()) return false;
    if (std::memcmp(page.data(), p->PageBuffer(), page.size()) != 0) return false;
  }
  return true;
}

void TIndexFile::ResyncTree() {
  TIndexPage* leaf = Leaf();
  if (leaf == nullptr) return;
  TUpdateScope scope(*this);
  // Nobody changed the pages this position stands on: it holds as it is (a range is set up
  // again and the position kept by its number along the same path). Searching again would also
  // send a walk over a damaged, out-of-order tag back to an earlier place, round and round.
  if (PathUnchanged()) {
    ResyncRange(true);
    return;
  }
  enum { OnBegin, OnEnd, OnEntry } where = OnEntry;
  int32_t recNo = -1;
  std::array<uint8_t, MaxKeyLen + 1> key{};
  if (leaf->OnBof() || leaf->EntryNo() < leaf->LowIndex()) {
    where = OnBegin;
  } else if (leaf->OnEof() || leaf->EntryNo() > leaf->HighIndex()) {
    where = OnEnd;
  } else {
    recNo = static_cast<int32_t>(leaf->GetRecNo());
    std::memcpy(key.data(), leaf->GetKeyData(), static_cast<size_t>(FKeyLen));
  }
  ResyncRoot();
  ResyncRange(false);
  switch (where) {
    case OnBegin:
      WalkFirst();
      break;
    case OnEnd:
      WalkLast();
      break;
    case OnEntry:
      // Another opener may have changed the record's key: then it is found by its current one.
      if (Find(recNo, key.data()) != 0 || GetPhysicalRecNo() != recNo) SetPhysicalRecNo(recNo);
      // The entry left the tag (a distinct tag drops a deleted record): the search stopped on
      // the entry that now follows its place, which a forward step must not pass over.
      FResyncOnSuccessor = GetPhysicalRecNo() > 0 && GetPhysicalRecNo() != recNo;
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Sequential record numbers

int32_t TIndexFile::GetSequentialRecNo() const {
  const TIndexPage* leaf = Leaf();
  if (leaf == nullptr || leaf->OnBof() || leaf->EntryNo() < leaf->LowIndex()) return 0;
  if (leaf->OnEof() || leaf->EntryNo() > leaf->HighIndex()) return RECEOF;
  int64_t result = 1;
  for (const TIndexPage* p = FRoot; p != nullptr; p = p->LowerPage())
    result += static_cast<int64_t>(std::max(p->EntryNo(), 0)) * p->Weight();
  return static_cast<int32_t>(std::min<int64_t>(result, RECEOF - 1));
}

int32_t TIndexFile::GetSequentialRecordCount() const {
  if (FRoot == nullptr) return 0;
  const int64_t count = static_cast<int64_t>(FRoot->HighIndex() + 1) * FRoot->Weight();
  return static_cast<int32_t>(std::clamp<int64_t>(count, 0, RECEOF - 1));
}

void TIndexFile::SetSequentialRecNo(int32_t RecNo) {
  TUpdateScope scope(*this);
  Resync(false);
  SeekSequential(RecNo);
}

void TIndexFile::SeekSequential(int32_t RecNo) {
  if (FRoot == nullptr) return;
  if (RecNo <= 0) {
    WalkFirst();
    return;
  }
  if (RecNo >= RECEOF) {
    WalkLast();
    return;
  }
  // A level's weight is known once the page chain below it reaches a leaf; a root just read
  // again (a shared file) has none below it yet.
  WalkFirst();
  // Each level takes the entry the number falls on (every page counted as full) and hands the
  // rest down; a number past a page's entries continues on the parent's next entry.
  int64_t rest = static_cast<int64_t>(RecNo) - 1;
  for (TIndexPage* p = FRoot; p != nullptr; p = p->LowerPage()) {
    const int64_t weight = std::max(p->Weight(), 1);
    int64_t q = rest / weight;
    rest %= weight;
    if (q < p->LowIndex()) {
      q = p->LowIndex();
      rest = 0;
    }
    if (q <= p->HighIndex()) {
      p->SetEntryNo(static_cast<int32_t>(q));
    } else if (p->UpperPage() != nullptr && p->UpperPage()->RecurNext()) {
      p->SetEntryNo(p->LowIndex());
      rest = 0;
    } else {
      // Beyond the estimate: the last entry.
      WalkLast();
      WalkPrev();
      return;
    }
  }
}

}  // namespace ledra
