// B-tree pages of index files: one page object per level of a tag's chain, loading, searching,
// inserting with splits, deleting and stepping across pages.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine/index/ledra_idxfile.h"

namespace ledra {

// The buffer is sized before Clear, so Clear finds it large enough and only zeroes it. The bytes
// past the record size give GetEntry room for slots beyond the stored page, such as a trailing
// child pointer moved there on load.
TIndexPage::TIndexPage(TIndexFile* AIndexFile) : FIndexFile(AIndexFile) {
  AllocBuffer();
  Clear();
}

TIndexPage::~TIndexPage() {
  // The chain below is destroyed first, so each lower page writes its pending changes before this
  // one does.
  FLowerPage.reset();
  // A destructor must not throw: a failed write sets the file's sticky write error instead.
  try {
    WritePage();
  } catch (...) {
  }
}

void TIndexPage::AllocBuffer() {
  FPageBuffer.assign(static_cast<size_t>(FIndexFile->RecordSize() + MaxKeyLen + 16 + 16), 0);
}

// The markers are entries shared through the file and compared by address. A page stands before
// its first entry or after its last one when FEntry is one of them.
bool TIndexPage::OnBof() const { return FEntry == FIndexFile->EntryBof(); }
bool TIndexPage::OnEof() const { return FEntry == FIndexFile->EntryEof(); }

// Returns the object to an unloaded state: no page number, on the start marker, an empty range
// (high index -1) and no bracket page.
void TIndexPage::Clear() {
  if (FPageBuffer.size() < static_cast<size_t>(FIndexFile->RecordSize() + MaxKeyLen + 32))
    AllocBuffer();
  std::fill(FPageBuffer.begin(), FPageBuffer.end(), uint8_t{0});
  FLowerPage.reset();
  FUpperPage = nullptr;
  FPageNo = -1;
  FEntryNo = -1;
  FEntry = FIndexFile->EntryBof();
  FWeight = 1;
  FModified = false;
  FIsInner = false;
  FLowPage = 0;
  FHighPage = 0;
  FLowIndex = 0;
  FHighIndex = -1;
  FLockCount = 0;
}

void TIndexPage::GetNewPage() { FPageNo = FIndexFile->GetNewPageNo(); }

void TIndexPage::LockPage() {
  // Locks nest. Only the first call takes the file lock, and a page without a number yet is
  // counted but not locked.
  if (FLockCount == 0 && FPageNo > 0) FIndexFile->TPagedFile::LockPage(FPageNo, true);
  ++FLockCount;
}

void TIndexPage::UnlockPage() {
  if (FLockCount <= 0) return;
  if (--FLockCount == 0 && FPageNo > 0) {
    // On a shared file the page is written before its lock goes, so the next opener to lock it
    // reads the change.
    if (FIndexFile->NeedLocks()) WritePage();
    FIndexFile->TPagedFile::UnlockPage(FPageNo);
  }
}

void TIndexPage::SetPageNo(int32_t NewPageNo) {
  TIndexFile& file = *FIndexFile;
  // Only an unshared file may keep its buffer for the same page. A shared one reloads it, because
  // another opener may have rewritten it. Pending changes of the old page are written first either
  // way.
  if (NewPageNo == FPageNo && !file.NeedLocks()) return;
  WritePage();
  // A level of the chain holds pages of one kind: a loaded leaf object never becomes an inner
  // one or back (only Clear frees it), so no object is freed while a caller below still uses it.
  const bool hadKind = FPageNo > 0;
  const bool wasInner = FIsInner;
  FPageNo = NewPageNo;
  FEntryNo = -1;
  // The page must lie inside the file, past the header, and must not be one of its own
  // ancestors (a cycle would make every walk endless).
  if (!file.PageInFile(NewPageNo)) file.Corrupt(NewPageNo, "page number outside the file");
  int depth = 0;
  for (const TIndexPage* p = FUpperPage; p != nullptr; p = p->FUpperPage) {
    if (p->FPageNo == NewPageNo) file.Corrupt(NewPageNo, "page refers back to its own ancestor");
    if (++depth > MaxIndexDepth) file.Corrupt(NewPageNo, "tree deeper than any index can be");
  }
  std::fill(FPageBuffer.begin(), FPageBuffer.end(), uint8_t{0});
  if (file.ReadRecord(NewPageNo, FPageBuffer.data()) < file.RecordSize())
    file.Corrupt(NewPageNo, "page cut short by the end of the file");
  const int32_t n = GetNumEntries();
  if (n < 0 || n > file.NumKeys()) file.Corrupt(NewPageNo, "entry count beyond the page");
  const bool inner = GetIsInnerNode();
  if (hadKind && inner != wasInner) file.Corrupt(NewPageNo, "leaves at different depths");
  FIsInner = inner;
  // The trailing child pointer must sit in its slot before UpdateBounds counts it.
  if (inner) NormalizeLoaded();
  UpdateBounds(inner);
  if (inner) {
    // An inner page gets a child object once and keeps it across loads. A leaf drops any child and
    // starts on the first entry of its range, while an inner page waits for its caller to choose
    // an entry.
    if (!FLowerPage) {
      FLowerPage = NewPage();
      FLowerPage->SetUpperPage(this);
    }
  } else {
    FLowerPage.reset();
    SetEntryNo(FLowIndex);
  }
}

void TIndexPage::UpdateBounds(bool IsInnerNode) {
  // Bracket indexes apply only on the page they were set on. Elsewhere a leaf spans 0..n-1 and an
  // inner page 0..n, where the extra index is the trailing child pointer. With five keys, a leaf
  // spans 0..4 and an inner page 0..5.
  FLowIndex = (FPageNo == FLowPage) ? FLowBracket : 0;
  if (FPageNo == FHighPage)
    FHighIndex = FHighBracket;
  else
    FHighIndex = IsInnerNode ? GetNumEntries() : GetNumEntries() - 1;
}

void TIndexPage::SetEntryNo(int32_t Value) {
  // A page on a marker is repositioned even on its own entry number: an inner page keeps the
  // number of the child it has loaded while it shows a marker.
  if (Value == FEntryNo && !OnBof() && !OnEof()) return;
  if (Value < FLowIndex) {
    // A leaf on the start marker counts as one before its first entry, so the next forward step
    // lands on that entry.
    if (!FIsInner) FEntryNo = FLowIndex - 1;
    FEntry = FIndexFile->EntryBof();
  } else if (Value > FHighIndex) {
    // An inner page stays on the child it has loaded, so that a backward step from the end
    // re-enters that child at its last entry once.
    if (!FIsInner || FEntryNo < FLowIndex || FEntryNo > FHighIndex) FEntryNo = FHighIndex + 1;
    FEntry = FIndexFile->EntryEof();
  } else {
    FEntryNo = Value;
    FEntry = GetEntry(Value);
    // Putting an inner page on an entry loads that entry's child, so the chain below follows it.
    if (FIsInner) SyncLowerPage();
  }
}

void TIndexPage::SyncLowerPage() {
  if (!FLowerPage) return;
  const uint32_t child = GetLowerPageNo();
  // Zero means no child. A value above INT32_MAX cannot be an int32 page number.
  if (child == 0 || child > static_cast<uint32_t>(INT32_MAX))
    FIndexFile->Corrupt(FPageNo, "inner entry without a child page");
  FLowerPage->SetPageNo(static_cast<int32_t>(child));
}

int32_t TIndexPage::MatchKey() const { return FIndexFile->CompareKey(GetKeyData()); }

int32_t TIndexPage::PhysicalRecNo() const {
  if (FEntryNo < FLowIndex || FEntryNo > FHighIndex || OnBof() || OnEof()) return -1;
  return static_cast<int32_t>(GetRecNo());
}

int32_t TIndexPage::FindNearest(int32_t ARecNo) {
  // Binary search for the first entry whose key does not sort before the searched one. With ARecNo
  // -3 (inserts), equal keys count as smaller, so a duplicate goes after its peers. For keys A, B,
  // B, C, searching B lands on index 1, or on index 3 with -3.
  int32_t lo = FLowIndex;
  int32_t hi = GetNumEntries();
  // The trailing pointer of an inner page has no key; the high bound of a bracket caps both.
  if (!FIsInner) hi = std::min(hi, FHighIndex + 1);
  else hi = std::min(hi, FHighIndex);
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    FEntry = GetEntry(mid);
    const int32_t c = MatchKey();
    if (c < 0 || (c == 0 && ARecNo != -3))
      hi = mid;
    else
      lo = mid + 1;
  }
  // The binary search moved FEntry without FEntryNo. Putting the page on a marker makes SetEntryNo
  // reposition even when hi equals the old number.
  FEntryNo = -1;
  FEntry = FIndexFile->EntryBof();
  SetEntryNo(hi);
  // An inner page only routes the descent; its return value is not a comparison.
  if (FIsInner) return 0;
  if (hi > FHighIndex) return 1;
  int32_t result = MatchKey();
  if (ARecNo <= 0) return result;
  // A positive ARecNo must land on that record among equal keys, so the search walks forward while
  // keys match and the record differs. For B(5), B(7) searched for record 7, it steps once and
  // returns 0. Running off the page leaves the end marker and returns 1, which FindKey answers by
  // moving on to the next leaf.
  while (result == 0 && GetRecNo() != static_cast<uint32_t>(ARecNo)) {
    ++FEntryNo;
    result = 1;
    if (FEntryNo <= FHighIndex) {
      FEntry = GetEntry(FEntryNo);
      result = MatchKey();
    } else {
      FEntry = FIndexFile->EntryEof();
    }
  }
  return result;
}

void TIndexPage::GotoInsertEntry() {
  // On the end marker FEntry is a sentinel, while FEntryNo already names the slot to fill, for
  // instance high+1 for an append.
  if (OnEof() || OnBof()) FEntry = GetEntry(FEntryNo);
}

void TIndexPage::LocalInsert(uint32_t RecNo, const uint8_t* Buffer, uint32_t LowerPageNo) {
  const int32_t n = GetNumEntries();
  // An inner page keeps one slot for its trailing pointer, so it is full one key earlier.
  const int32_t free = FIndexFile->NumKeys() - n - (FIsInner ? 1 : 0);
  if (free <= 0 || FEntryNo < 0 || FEntryNo > n)
    FIndexFile->Corrupt(FPageNo, "insert into a full page");
  // The lock pair means that on a shared file the insert is written before the page is unlocked.
  LockPage();
  FEntry = GetEntry(FEntryNo);
  // The entries from the insert position to the end move up one slot. One entry header more moves
  // along too: on an inner page this is the trailing pointer, and on a leaf it moves only while
  // room remains past the new entry.
  const size_t move = static_cast<size_t>(n - FEntryNo) * static_cast<size_t>(FIndexFile->KeyRecLen()) +
                      ((FIsInner || free > 1) ? static_cast<size_t>(EntryHeaderSize()) : 0u);
  std::memmove(GetEntry(FEntryNo + 1), FEntry, move);
  ++FHighIndex;
  IncNumEntries();
  SetEntry(RecNo, Buffer, LowerPageNo);
  UnlockPage();
}

void TIndexPage::SetEntry(uint32_t RecNo, const uint8_t* AKey, uint32_t LowerPageNo) {
  if (OnBof() || OnEof()) return;
  // The parent's entry for a page carries the page's highest key. Writing the last entry therefore
  // rewrites it there, and that call climbs further when the parent's entry is its own last.
  if (FUpperPage != nullptr && FEntryNo == FHighIndex)
    FUpperPage->SetEntry(0, AKey, static_cast<uint32_t>(FPageNo));
  uint8_t* key = GetKeyData();
  const int32_t keyLen = FIndexFile->GetKeyLen();
  if (AKey != nullptr)
    std::memmove(key, AKey, static_cast<size_t>(keyLen));
  else
    key[0] = 0;
  SetRecLowerPageNo(RecNo, LowerPageNo);
  FModified = true;
}

void TIndexPage::Split() {
  TIndexFile& file = *FIndexFile;
  // A root first gets a new root above it. Otherwise the parent is locked for the entry it
  // receives; FindKey splits full pages on the way down, so the parent has room.
  if (FUpperPage == nullptr)
    file.AddNewLevel(this);
  else
    FUpperPage->LockPage();
  TIndexPage* parent = FUpperPage;
  LockPage();
  const int32_t n = GetNumEntries();
  // A leaf keeps n/2 entries, and an odd inner page keeps one more because its kept part ends in
  // the trailing pointer. The larger half then gives one entry to the side without the pending
  // insert. For a leaf of 9 with FEntryNo 7, the split is 5 and 4, and after the insert both hold
  // 5.
  int32_t left = n / 2;
  if (FIsInner && (n % 2) != 0) ++left;
  int32_t right = n - left;
  if (right > left && FEntryNo > left) {
    ++left;
    --right;
  } else if (right < left && FEntryNo < left) {
    --left;
    ++right;
  }
  const int32_t saved = FEntryNo;
  const int32_t lowSaved = (FLowPage == FPageNo) ? FLowBracket : -1;
  const int32_t highSaved = (FHighPage == FPageNo) ? FHighBracket : -1;
  int32_t newPageNo = 0;
  {
    // The new page lives only in this block, and its destructor writes it. It is on file before
    // the parent's step below loads it into this object.
    std::unique_ptr<TIndexPage> np = NewPage();
    np->FIsInner = FIsInner;
    np->GetNewPage();
    newPageNo = np->FPageNo;
    np->FModified = true;
    FModified = true;
    const size_t bytes = static_cast<size_t>(right) * static_cast<size_t>(file.KeyRecLen()) +
                         (FIsInner ? static_cast<size_t>(EntryHeaderSize()) : 0u);
    std::memcpy(np->GetEntry(0), GetEntry(left), bytes);
    const int32_t mine = n - right - (FIsInner ? 1 : 0);
    // What moved away is cleared (on a leaf this zeroes the header after the last entry; an
    // inner page keeps entry left - 1 as its trailing pointer, whose key goes up below).
    uint8_t* from = GetEntry(left);
    uint8_t* end = FPageBuffer.data() + FPageBuffer.size();
    if (from < end) std::memset(from, 0, static_cast<size_t>(end - from));
    SetNumEntries(mine);
    np->SetNumEntries(right);
    FHighIndex = FIsInner ? mine : mine - 1;
    // The parent's current entry points here: a new entry for this page (with its new highest
    // key) goes before it, and the old entry (keeping the old highest key) now points at the
    // new page.
    parent->GotoInsertEntry();
    parent->LocalInsert(0, GetKeyDataFromEntry(left - 1), static_cast<uint32_t>(FPageNo));
    parent->SetRecLowerPageNoOfEntry(parent->FEntryNo + 1, 0, static_cast<uint32_t>(newPageNo));
    parent->FModified = true;
  }
  // On a shared file, unlocking writes this page and the parent. A header lock taken by
  // AddNewLevel is released too, unless the update lock holds it.
  UnlockPage();
  parent->UnlockPage();
  file.UnlockHeader();
  // If the position was in the moved half, stepping the parent reloads this object with the new
  // page through SyncLowerPage. The entry number is then rebased: saved 7 with left 5 becomes 2.
  if (saved >= left) {
    parent->SetEntryNo(parent->FEntryNo + 1);
    FEntryNo = saved - left;
    FEntry = GetEntry(FEntryNo);
  } else {
    FEntryNo = saved;
    FEntry = GetEntry(saved);
  }
  if (lowSaved >= left) {
    FLowPage = FPageNo;
    FLowBracket = lowSaved - left;
  }
  if (highSaved >= left) {
    FHighPage = FPageNo;
    FHighBracket = highSaved - left;
  }
}

void TIndexPage::LocalDelete() {
  if (OnBof() || OnEof()) return;
  const int32_t n = GetNumEntries();
  const int32_t recLen = FIndexFile->KeyRecLen();
  // The later entries move down one slot. On an inner page the range includes the trailing
  // pointer, which moves with them.
  if (FEntryNo < FHighIndex) {
    std::memmove(FEntry, GetEntry(FEntryNo + 1),
                 static_cast<size_t>(FHighIndex - FEntryNo) * static_cast<size_t>(recLen));
  } else if (FUpperPage != nullptr && FHighIndex > FLowIndex) {
    SetEntryNo(FHighIndex - 1);
    FUpperPage->SetEntry(0, GetKeyData(), static_cast<uint32_t>(FPageNo));
  }
  SetNumEntries(n - 1);
  --FHighIndex;
  SetRecLowerPageNoOfEntry(FHighIndex + 1, 0, 0);
  if (FHighPage == FPageNo) --FHighBracket;
  if (FEntryNo > FHighIndex) SetEntryNo(FHighIndex);
  FModified = true;
  // An emptied page is removed from its parent, recursively, only when some ancestor holds more
  // than one entry. A chain of single entries keeps its empty page.
  if (FHighIndex == -1 && FUpperPage != nullptr) {
    bool anyAbove = false;
    for (const TIndexPage* p = FUpperPage; p != nullptr; p = p->FUpperPage)
      if (p->FHighIndex > 0) anyAbove = true;
    if (anyAbove) FUpperPage->LocalDelete();
  }
  // The entry now under an inner page may point at another child, which is loaded.
  if (FIsInner && FHighIndex >= 0 && !OnBof() && !OnEof()) SyncLowerPage();
}

void TIndexPage::WritePage() {
  if (FModified && FPageNo > 0) {
    PrepareWrite();
    FIndexFile->WriteRecord(FPageNo, FPageBuffer.data());
    FModified = false;
  }
}

void TIndexPage::Flush() {
  WritePage();
  if (FLowerPage) FLowerPage->Flush();
}

// Walks the chain down to the first leaf entry of the range. An inner page with an empty range
// stops on its marker.
void TIndexPage::RecurFirst() {
  SetEntryNo(FLowIndex);
  if (FLowerPage && FIsInner && !OnBof() && !OnEof()) FLowerPage->RecurFirst();
}

void TIndexPage::RecurLast() {
  SetEntryNo(FHighIndex);
  if (FLowerPage && FIsInner && !OnBof() && !OnEof()) FLowerPage->RecurLast();
}

// Falling off the start asks the parent to step back. The parent loads its new child through
// SetEntryNo and re-enters it at its last entry. At the start of the whole tree the result is
// false and the leaf stays on its start marker.
bool TIndexPage::RecurPrev() {
  SetEntryNo(FEntryNo - 1);
  if (OnBof()) {
    if (FUpperPage != nullptr) return FUpperPage->RecurPrev();
    return false;
  }
  if (FIsInner && FLowerPage) FLowerPage->RecurLast();
  return true;
}

bool TIndexPage::RecurNext() {
  SetEntryNo(FEntryNo + 1);
  if (OnEof()) {
    if (FUpperPage != nullptr) return FUpperPage->RecurNext();
    return false;
  }
  if (FIsInner && FLowerPage) FLowerPage->RecurFirst();
  return true;
}

void TIndexPage::SetLowPage(int32_t NewPage) {
  // Bounds depend on which page holds a bracket, so they are recomputed when it changes.
  if (FLowPage == NewPage) return;
  FLowPage = NewPage;
  UpdateBounds(FIsInner);
}

void TIndexPage::SetHighPage(int32_t NewPage) {
  if (FHighPage == NewPage) return;
  FHighPage = NewPage;
  UpdateBounds(FIsInner);
}

void TIndexPage::SetUpperPage(TIndexPage* NewPage) {
  if (FUpperPage == NewPage) return;
  FUpperPage = NewPage;
  UpdateWeight();
}

void TIndexPage::UpdateWeight() {
  // Weights are rebuilt from the bottom of the chain upward.
  TIndexPage* p = this;
  while (p->FLowerPage) p = p->FLowerPage.get();
  p->RecalcWeight();
}

// Each level weighs NumKeys times the level below it, and a leaf weighs 1. With 100 keys per page,
// a three-level chain weighs 1, 100 and 10000.
void TIndexPage::RecalcWeight() {
  // Saturates: a deep tree of small keys would overflow the estimate.
  FWeight = FLowerPage ? static_cast<int32_t>(std::min<int64_t>(
                             static_cast<int64_t>(FIndexFile->NumKeys()) * FLowerPage->FWeight,
                             INT32_MAX))
                       : 1;
  if (FUpperPage != nullptr) FUpperPage->RecalcWeight();
}

// --- MDX pages ------------------------------------------------------------------------------

uint8_t* TMdxPage::GetEntry(int32_t AEntryNo) const {
  // Entries start 8 bytes in, and each begins with one 32-bit number: the record on a leaf, the
  // child page on an inner page.
  return const_cast<uint8_t*>(FPageBuffer.data()) + 8 +
         static_cast<ptrdiff_t>(AEntryNo) * FIndexFile->KeyRecLen();
}
uint32_t TMdxPage::GetLowerPageNoOfEntry(const uint8_t* AEntry) const { return LoadLE32(AEntry); }
uint32_t TMdxPage::GetRecNoOfEntry(const uint8_t* AEntry) const { return LoadLE32(AEntry); }
int32_t TMdxPage::GetNumEntries() const { return LoadLE16(FPageBuffer.data()); }
bool TMdxPage::GetIsInnerNode() const {
  // Only an inner page has a non-zero trailing pointer in the slot after its last entry. A count
  // that leaves no such slot reads as a leaf.
  const uint32_t n = LoadLE32(FPageBuffer.data());
  return n < static_cast<uint32_t>(FIndexFile->NumKeys()) &&
         LoadLE32(GetEntry(static_cast<int32_t>(n))) != 0;
}
void TMdxPage::SetNumEntries(int32_t NewNum) {
  StoreLE32(FPageBuffer.data(), static_cast<uint32_t>(NewNum));
}
void TMdxPage::SetRecLowerPageNoOfEntry(int32_t AEntry, uint32_t NewRecNo, uint32_t NewPageNo) {
  // Index NumKeys is allowed because it is the trailing pointer slot of a full inner page.
  if (AEntry < 0 || AEntry > FIndexFile->NumKeys()) return;
  StoreLE32(GetEntry(AEntry), FIsInner ? NewPageNo : NewRecNo);
}
std::unique_ptr<TIndexPage> TMdxPage::NewPage() const {
  return std::make_unique<TMdxPage>(FIndexFile);
}

// --- NDX pages ------------------------------------------------------------------------------

uint8_t* TNdxPage::GetEntry(int32_t AEntryNo) const {
  // Entries start 4 bytes in and hold the child page, then the record number, then the key.
  return const_cast<uint8_t*>(FPageBuffer.data()) + 4 +
         static_cast<ptrdiff_t>(AEntryNo) * FIndexFile->KeyRecLen();
}
uint32_t TNdxPage::GetLowerPageNoOfEntry(const uint8_t* AEntry) const { return LoadLE32(AEntry); }
uint32_t TNdxPage::GetRecNoOfEntry(const uint8_t* AEntry) const { return LoadLE32(AEntry + 4); }
int32_t TNdxPage::GetNumEntries() const {
  const uint32_t n = LoadLE32(FPageBuffer.data());
  // A count above 0xFFFF becomes INT32_MAX, which the count check in SetPageNo rejects.
  return n > 0xFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n);
}
bool TNdxPage::GetIsInnerNode() const { return LoadLE32(GetEntry(0)) != 0; }
void TNdxPage::SetNumEntries(int32_t NewNum) {
  StoreLE32(FPageBuffer.data(), static_cast<uint32_t>(NewNum));
}
void TNdxPage::SetRecLowerPageNoOfEntry(int32_t AEntry, uint32_t NewRecNo, uint32_t NewPageNo) {
  if (AEntry < 0 || AEntry > FIndexFile->NumKeys()) return;
  uint8_t* e = GetEntry(AEntry);
  StoreLE32(e, NewPageNo);
  StoreLE32(e + 4, NewRecNo);
}
std::unique_ptr<TIndexPage> TNdxPage::NewPage() const {
  return std::make_unique<TNdxPage>(FIndexFile);
}

void TNdxPage::NormalizeLoaded() {
  // The trailing child pointer of a full inner page may sit in the page's last four bytes.
  const int32_t n = GetNumEntries();
  // When the slot after the last entry would end past NDX_PAGE_SIZE, the page keeps the trailing
  // pointer in its last four bytes. It is copied into GetEntry(n) in the buffer's spare room, and
  // the record field after it is cleared.
  uint8_t* trailing = GetEntry(n);
  const uint8_t* last = FPageBuffer.data() + NDX_PAGE_SIZE - 4;
  const bool fits = trailing + 4 <= FPageBuffer.data() + NDX_PAGE_SIZE;
  if ((!fits || LoadLE32(trailing) == 0) && LoadLE32(last) != 0 && trailing != last) {
    std::memcpy(trailing, last, 4);
    if (!fits) std::memset(trailing + 4, 0, 4);
  }
}

void TNdxPage::PrepareWrite() {
  if (!FIsInner) return;
  const uint8_t* trailing = GetEntry(GetNumEntries());
  // This undoes NormalizeLoaded: a trailing pointer lying past the page goes back into its last
  // four bytes.
  if (trailing + 4 > FPageBuffer.data() + NDX_PAGE_SIZE)
    std::memcpy(FPageBuffer.data() + NDX_PAGE_SIZE - 4, trailing, 4);
}

}  // namespace ledra
