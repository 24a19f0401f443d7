// Rebuilding tags from the table (keys sorted in memory, full pages written bottom-up) and
// checking tags against the table.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "engine/index/ledra_idxfile.h"
#include "engine/table/ledra_str.h"

namespace ledra {

// ---------------------------------------------------------------------------------------------
// Rebuild

void TIndexFile::PackIndex(const std::string& AIndexName) {
  // The mode, name and selected tag are saved because SetIndexName, SetUpdateMode and the
  // SelectIndexVars calls in BuildTag change them; all three are put back once the build ends.
  const TIndexUpdateMode savedMode = FUpdateMode;
  const std::string savedName = FIndexName;
  const int32_t savedIndex = FSelectedIndex;
  std::vector<int32_t> tags;
  // A rebuilt tag has new pages: no range bracket survives it.
  CancelRange();
  FRangeIndex = -1;
  // A named tag is emptied and rebuilt on its own in umCurrent mode. An empty name clears the
  // whole file and rebuilds every tag in umAll mode.
  if (!AIndexName.empty()) {
    SetIndexName(AIndexName);
    // An NDX file holds one tree, so its tag is always 0. For MDX, a name that IndexOf cannot find
    // throws before anything is cleared.
    const int32_t t = FIsMdx ? IndexOf(AIndexName) : 0;
    if (t < 0) throw EDbfError(FormatMessage(STRING_INDEX_NOT_EXIST, {AIndexName}));
    ClearIndex();
    SetUpdateMode(umCurrent);
    tags.push_back(t);
  } else {
    SetIndexName(AIndexName);
    Clear();
    SetUpdateMode(umAll);
    for (int32_t i = 0; i < (FIsMdx ? TagsUsed() : 1); ++i) tags.push_back(i);
  }
  // BuildTag sets FLastError only while it is empty, so clearing it here keeps the first
  // distinct-key violation of the whole run.
  FLastError.clear();
  try {
    for (int32_t t : tags) BuildTag(t);
  } catch (const EDbfError&) {
    // The name is copied before the mode is restored. The error is then passed on to the caller
    // after the partial result is deleted.
    const std::string name = FIndexName;
    FUpdateMode = savedMode;
    // The half-built tag goes (for an NDX file, the file).
    DeleteIndex(name);
    throw;
  }
  Flush();
  FUpdateMode = savedMode;
  // An MDX selection comes back only if a tag was selected before and its name still exists;
  // otherwise no tag is selected. NDX reselects its single tree.
  if (FIsMdx) {
    if (savedIndex >= 0 && IndexOf(savedName) >= 0)
      SelectIndexVars(IndexOf(savedName));
    else
      SelectIndexVars(-1);
  } else {
    SelectIndexVars(0);
  }
}

void TIndexFile::BuildTag(int32_t AIndex) {
  SelectIndexVars(AIndex);
  // With no key length or no root object there is nothing to build, and the tag stays as Clear or
  // ClearIndex left it.
  if (FKeyLen == 0 || FRoot == nullptr) return;
  const int32_t count = FDbfFile->RecordCount();
  const size_t keyLen = static_cast<size_t>(FKeyLen);
  std::vector<uint8_t> keys;
  std::vector<int32_t> recNos;
  keys.reserve(static_cast<size_t>(count) * keyLen);
  recNos.reserve(static_cast<size_t>(count));
  std::vector<uint8_t> record(static_cast<size_t>(FDbfFile->RecordSize()), 0);
  for (int32_t i = 1; i <= count; ++i) {
    // A short read ends the scan, so records past that point get no entry.
    if (FDbfFile->ReadRecord(i, record.data()) < FDbfFile->RecordSize()) break;
    // Only distinct tags leave out records whose first byte is '*'. Normal and unique tags key
    // those records too.
    if (FUniqueMode == iuDistinct && record[0] == '*') continue;
    const uint8_t* key = ExtractKeyFromBuffer(record.data());
    // ExtractKeyFromBuffer returns a shared buffer, so the key is copied at once. Key i sits at
    // base + i*keyLen and belongs to record recNos[i].
    keys.insert(keys.end(), key, key + keyLen);
    recNos.push_back(i);
  }
  // base is read only after every insert, because growing the vector would move the bytes.
  const uint8_t* base = keys.data();
  std::vector<uint32_t> order(recNos.size());
  {
    // Character keys sort on their first 16 weights held as two numbers (most keys differ
    // there, and the numbers sit beside the item instead of across the key array); the full
    // comparison only breaks ties. Equal keys stay in record order.
    struct TSortItem {
      uint64_t High;
      uint64_t Low;
      uint32_t Item;
    };
    std::vector<TSortItem> items(recNos.size());
    // Numeric keys leave High and Low at zero, so every comparison falls through to CompareKeys.
    const bool prefixed = FKeyCompare == TKeyCompare::String;
    for (uint32_t i = 0; i < items.size(); ++i) {
      items[i].Item = i;
      items[i].High = items[i].Low = 0;
      if (!prefixed) continue;
      const uint8_t* k = base + static_cast<size_t>(i) * keyLen;
      for (size_t j = 0; j < 16; ++j) {
        // Weights go in most significant byte first, and positions past the key are 0. For a
        // 3-byte key ABC, High = w(A)<<56 | w(B)<<48 | w(C)<<40 and Low = 0.
        const uint64_t w = j < keyLen ? (FCollation != nullptr ? FCollation[k[j]] : k[j]) : 0;
        if (j < 8)
          items[i].High = (items[i].High << 8) | w;
        else
          items[i].Low = (items[i].Low << 8) | w;
      }
    }
    const bool descending = FIsDescending;
    std::sort(items.begin(), items.end(), [&](const TSortItem& a, const TSortItem& b) {
      // CompareKeys already negates for descending tags, so only the prefix test is flipped here.
      if (a.High != b.High) return (a.High < b.High) != descending;
      if (a.Low != b.Low) return (a.Low < b.Low) != descending;
      const int32_t c = CompareKeys(base + static_cast<size_t>(a.Item) * keyLen,
                                    base + static_cast<size_t>(b.Item) * keyLen);
      // std::sort is not stable, so the item number breaks full ties and keeps equal keys in
      // record order.
      return c != 0 ? c < 0 : a.Item < b.Item;
    });
    for (size_t i = 0; i < items.size(); ++i) order[i] = items[i].Item;
  }
  // Unique and distinct tags keep the first record of each key.
  if (FUniqueMode != iuNormal && !order.empty()) {
    // Duplicates are dropped in place: w is the write position, and each item is compared with the
    // last one kept. Equal keys are adjacent and in record order, so the lowest record survives.
    // Unique tags drop them silently; distinct tags also note the first clash.
    size_t w = 1;
    for (size_t r = 1; r < order.size(); ++r) {
      if (CompareKeys(base + order[w - 1] * keyLen, base + order[r] * keyLen) == 0) {
        if (FUniqueMode == iuDistinct && FLastError.empty())
          FLastError = FormatMessage(STRING_KEY_VIOLATION,
                                     {GetName(), recNos[order[w - 1]],
                                      KeyAsText(base + order[r] * keyLen)});
        continue;
      }
      order[w++] = order[r];
    }
    order.resize(w);
  }
  if (order.empty()) return;  // ClearIndex left an empty root

  // Pages are appended at the end of the file under the header block's lock.
  const bool lock = FHeaderLocked != 0;
  // The file header is reread under the lock when NeedLocks says so, so its page count includes
  // pages added through other handles.
  if (lock) {
    TPagedFile::LockPage(0, true);
    if (NeedLocks()) ReadHeader();
  }
  const int32_t bpp = BlocksPerPage();
  // An entry starts with the record number (MDX) or with a child page followed by the record
  // number (NDX). A page starts with its count in the first four of its header bytes.
  const int32_t entryHeader = FIsMdx ? 4 : 8;
  const int32_t pageHeader = FIsMdx ? 8 : 4;
  // New pages start past the largest of the header's page count, the blocks now in the file and
  // the header blocks, so they never overwrite a page in use. Page numbers count blocks, and each
  // page takes bpp of them.
  int64_t nextPage = std::max<int64_t>(
      {static_cast<int64_t>(LoadLE32(FHeader.data() + (FIsMdx ? MDX_NUMPAGES : IDX_NUMPAGES))),
       static_cast<int64_t>(RecordCount()), static_cast<int64_t>(HeaderBlocks())});
  std::vector<uint8_t> page(static_cast<size_t>(RecordSize()), 0);
  // The new pages are consecutive: they go out in runs of up to 64 with one write each.
  std::vector<uint8_t> run;
  int64_t runStart = nextPage;
  // A run's pages are consecutive, so the whole run is written at the offset of its first page.
  auto flushRun = [&] {
    if (!run.empty())
      WriteBlock(run.data(), static_cast<int32_t>(run.size()), CalcPageOffset(runStart));
    run.clear();
  };
  auto emit = [&](int64_t pageNo) {
    if (run.empty()) runStart = pageNo;
    run.insert(run.end(), page.begin(), page.end());
    // A run is written once it reaches 64 pages; flushRun at the end writes what remains.
    if (run.size() >= 64u * page.size()) flushRun();
  };
  struct TChild {
    int32_t Page;
    // The parent stores this key as the separator for the child.
    uint32_t Item;  // index into order: the highest key below
  };
  std::vector<TChild> level;
  // Ceiling division: groups(10, 4) is 3.
  auto groups = [](size_t n, size_t cap) { return (n + cap - 1) / cap; };
  auto entryAt = [&](int32_t i) { return page.data() + pageHeader + i * FKeyRecLen; };
  try {
    // Leaves, filled evenly so that none is nearly empty.
    const size_t leafCap = static_cast<size_t>(FNumKeys);
    size_t nLeaves = groups(order.size(), leafCap);
    size_t pos = 0;
    for (size_t g = 0; g < nLeaves; ++g) {
      // Each group takes the ceiling of what remains over the groups left. For 10 keys and a
      // capacity of 4, the leaves get 4, 3 and 3 keys.
      const size_t take = (order.size() - pos) / (nLeaves - g) +
                          (((order.size() - pos) % (nLeaves - g)) != 0 ? 1 : 0);
      std::fill(page.begin(), page.end(), uint8_t{0});
      StoreLE32(page.data(), static_cast<uint32_t>(take));
      for (size_t k = 0; k < take; ++k) {
        uint8_t* e = entryAt(static_cast<int32_t>(k));
        const uint32_t item = order[pos + k];
        StoreLE32(e + (FIsMdx ? 0 : 4), static_cast<uint32_t>(recNos[item]));
        std::memcpy(e + entryHeader, base + item * keyLen, keyLen);
      }
      // Page numbers are stored as 32 bits, so a file that would pass INT32_MAX is rejected before
      // the page is emitted.
      if (nextPage + bpp > INT32_MAX) Corrupt(0, "file holds too many pages");
      emit(nextPage);
      // The leaf's last key is its highest one, and it becomes the separator.
      level.push_back({static_cast<int32_t>(nextPage), order[pos + take - 1]});
      nextPage += bpp;
      pos += take;
    }
    // Inner levels: up to NumKeys - 1 keys and a trailing pointer each.
    while (level.size() > 1) {
      const size_t cap = static_cast<size_t>(FNumKeys);
      const size_t nPages = groups(level.size(), cap);
      std::vector<TChild> upper;
      size_t at = 0;
      for (size_t g = 0; g < nPages; ++g) {
        const size_t take = (level.size() - at) / (nPages - g) +
                            (((level.size() - at) % (nPages - g)) != 0 ? 1 : 0);
        std::fill(page.begin(), page.end(), uint8_t{0});
        // An inner page counts only its keys. The last child keeps just a pointer, so a page of
        // take children holds take - 1 keys.
        StoreLE32(page.data(), static_cast<uint32_t>(take - 1));
        for (size_t k = 0; k < take; ++k) {
          uint8_t* e = entryAt(static_cast<int32_t>(k));
          StoreLE32(e, static_cast<uint32_t>(level[at + k].Page));
          if (k + 1 < take) std::memcpy(e + entryHeader, base + level[at + k].Item * keyLen, keyLen);
        }
        if (nextPage + bpp > INT32_MAX) Corrupt(0, "file holds too many pages");
        emit(nextPage);
        // Carrying the highest key of the last child lets the grandparent bound the whole group.
        upper.push_back({static_cast<int32_t>(nextPage), level[at + take - 1].Item});
        nextPage += bpp;
        at += take;
      }
      level.swap(upper);
    }
    // The last partial run must reach the file before the header records the new page count.
    flushRun();
    StoreLE32(FHeader.data() + (FIsMdx ? MDX_NUMPAGES : IDX_NUMPAGES),
              static_cast<uint32_t>(nextPage));
    WriteFileHeader();
    StoreLE32(FIndexHeader + IDX_ROOTPAGE, static_cast<uint32_t>(level[0].Page));
    if (FIsMdx) WriteIndexHeader(AIndex);
  } catch (...) {
    // The header lock is released before the error leaves the method.
    if (lock) TPagedFile::UnlockPage(0);
    throw;
  }
  if (lock) TPagedFile::UnlockPage(0);
  // The cached root pages are dropped and reloaded from the new root page. FRoot is then taken
  // again from the tag's table.
  FRoot->Clear();
  LoadRoot(AIndex);
  FRoot = FTags[static_cast<size_t>(AIndex)].Root.get();
}

// ---------------------------------------------------------------------------------------------
// Verifier

namespace {
// Holds the state of one tag's walk. Entries collects leaf entries in tree order, LeafDepth is the
// depth of the first leaf found, Broken records that anything was reported, and Limit caps how
// many reports one tag adds.
struct TVerifyState {
  std::vector<TIndexProblem>* Problems;
  std::set<int32_t> Visited;
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> Entries;  // record, key in tree order
  int LeafDepth = -1;
  bool Broken = false;
  size_t Limit = 50;
};
}  // namespace

void TIndexFile::VerifyTag(int32_t AIndex, std::vector<TIndexProblem>& problems,
                           std::set<int32_t>& otherPages) {
  SelectIndexVars(AIndex);
  const std::string tag = FIsMdx ? FIndexName : ExtractFileName(FileName());
  TVerifyState st;
  st.Problems = &problems;
  // Counting from start applies the cap to this tag's reports only.
  const size_t start = problems.size();
  auto report = [&](int32_t page, const std::string& what) {
    if (problems.size() - start < st.Limit) problems.push_back({FileName(), tag, page, what});
    st.Broken = true;
  };
  const int32_t keyLen = FKeyLen;
  const int32_t recLen = FKeyRecLen;
  const int32_t numKeys = FNumKeys;
  const int32_t entryHeader = FIsMdx ? 4 : 8;
  const int32_t pageHeader = FIsMdx ? 8 : 4;
  if (keyLen <= 0) return;
  const int32_t blocks = RecordCount();
  const int32_t tableCount = FDbfFile->RecordCount();
  std::vector<uint8_t> prevKey;
  // Depth-first walk over the pages with their own buffers; lo/hi bound the keys below.
  std::function<void(int32_t, int, const uint8_t*, const uint8_t*)> walk =
      [&](int32_t pageNo, int depth, const uint8_t* lo, const uint8_t* hi) {
        // The walk stops descending once the cap has been reached.
        if (st.Broken && problems.size() - start >= st.Limit) return;
        if (depth > MaxIndexDepth) {
          report(pageNo, "tree deeper than any index can be");
          return;
        }
        // A page must lie past the header blocks and end within the file's blocks.
        if (pageNo < HeaderBlocks() || static_cast<int64_t>(pageNo) + BlocksPerPage() > blocks) {
          report(pageNo, "page number outside the file");
          return;
        }
        // Visited catches pages seen twice within this tag. otherPages, shared by Verify across
        // all tags, catches pages used by two tags.
        if (!st.Visited.insert(pageNo).second) {
          report(pageNo, "page reached twice (shared or cyclic)");
          return;
        }
        if (!otherPages.insert(pageNo).second) {
          report(pageNo, "page belongs to another tag too");
          return;
        }
        std::vector<uint8_t> buf(static_cast<size_t>(RecordSize()) + 16, 0);
        if (ReadRecord(pageNo, buf.data()) < RecordSize()) {
          report(pageNo, "page cut short by the end of the file");
          return;
        }
        const uint32_t raw = LoadLE32(buf.data());
        // The NDX count is clamped so that a huge value fails the bound test below instead of
        // turning negative.
        const int32_t n = FIsMdx ? static_cast<int32_t>(raw & 0xFFFF) : static_cast<int32_t>(std::min<uint32_t>(raw, 0x7FFFFFFF));
        if (n > numKeys) {
          report(pageNo, "entry count " + std::to_string(n) + " beyond the page");
          return;
        }
        auto entry = [&](int32_t i) { return buf.data() + pageHeader + i * recLen; };
        bool inner;
        // MDX marks an inner page by a nonzero pointer in the slot after the last key. NDX marks
        // it by a nonzero child pointer in entry 0.
        if (FIsMdx)
          inner = raw < static_cast<uint32_t>(numKeys) && LoadLE32(entry(static_cast<int32_t>(raw))) != 0;
        else
          inner = LoadLE32(entry(0)) != 0;
        if (!inner) {
          // Every leaf must sit at the depth of the first leaf reached.
          if (st.LeafDepth < 0) st.LeafDepth = depth;
          if (st.LeafDepth != depth) report(pageNo, "leaves at different depths");
          for (int32_t i = 0; i < n; ++i) {
            const uint8_t* e = entry(i);
            const uint8_t* key = e + entryHeader;
            const int32_t rec = static_cast<int32_t>(LoadLE32(e + (FIsMdx ? 0 : 4)));
            // prevKey lives outside the walk, so order is checked across leaf boundaries too.
            if (!prevKey.empty() && CompareKeys(prevKey.data(), key) > 0)
              report(pageNo, "keys out of order");
            // lo is the separator before this child and hi the one above it. A key equal to either
            // bound is accepted.
            if ((lo != nullptr && CompareKeys(key, lo) < 0) ||
                (hi != nullptr && CompareKeys(key, hi) > 0))
              report(pageNo, "key outside the range its parent gives");
            if (rec <= 0 || rec > tableCount)
              report(pageNo, "entry for record " + std::to_string(rec) + ", which does not exist");
            prevKey.assign(key, key + keyLen);
            st.Entries.emplace_back(rec, prevKey);
          }
          return;
        }
        // NDX inner pages may keep the trailing pointer in the page's last four bytes.
        uint32_t trailing = 0;
        // The trailing pointer is read from slot n when the page has room for it. NDX falls back
        // to the page's last four bytes when that slot is zero.
        if (pageHeader + n * recLen + 4 <= RecordSize()) trailing = LoadLE32(entry(n));
        if (trailing == 0 && !FIsMdx) trailing = LoadLE32(buf.data() + RecordSize() - 4);
        // Keys handed to children as bounds point into this copy, which lives until the loop ends.
        std::vector<uint8_t> keysCopy(buf.begin(), buf.end());
        const uint8_t* below = lo;
        for (int32_t i = 0; i <= n; ++i) {
          const uint8_t* e = keysCopy.data() + pageHeader + i * recLen;
          const uint32_t child = i < n ? LoadLE32(e) : trailing;
          // The trailing child has no key of its own and inherits the parent's upper bound.
          const uint8_t* key = i < n ? e + entryHeader : hi;
          if (i < n && i > 0 && CompareKeys(keysCopy.data() + pageHeader + (i - 1) * recLen + entryHeader, key) > 0)
            report(pageNo, "keys out of order");
          // A missing or out-of-range child is reported and skipped, and the remaining children
          // are still walked.
          if (child == 0 || child > static_cast<uint32_t>(INT32_MAX)) {
            report(pageNo, "inner entry without a child page");
            continue;
          }
          walk(static_cast<int32_t>(child), depth + 1, below, key);
          if (i < n) below = key;
        }
      };
  const uint32_t root = LoadLE32(FIndexHeader + IDX_ROOTPAGE);
  // A root value above INT32_MAX is clamped, so it is reported as a page outside the file rather
  // than wrapping to a negative number.
  walk(static_cast<int32_t>(std::min<uint32_t>(root, INT32_MAX)), 0, nullptr, nullptr);

  // Against the table: the entries each record should have.
  const size_t kl = static_cast<size_t>(keyLen);
  // Entries are grouped by record number so each table record can look up its own entries.
  std::map<int32_t, std::vector<std::vector<uint8_t>>> byRecord;
  for (auto& [rec, key] : st.Entries) byRecord[rec].push_back(key);
  std::vector<uint8_t> record(static_cast<size_t>(FDbfFile->RecordSize()), 0);
  // Unique and distinct tags: one entry per key, held by a record with that key.
  std::vector<std::vector<uint8_t>> wantedKeys;
  for (int32_t i = 1; i <= tableCount; ++i) {
    if (FDbfFile->ReadRecord(i, record.data()) < FDbfFile->RecordSize()) break;
    const bool live = record[0] != '*';
    const uint8_t* k = ExtractKeyFromBuffer(record.data());
    std::vector<uint8_t> key(k, k + kl);
    auto it = byRecord.find(i);
    const size_t have = it == byRecord.end() ? 0 : it->second.size();
    // In a normal tag every record, deleted or not, needs exactly one entry. In a distinct tag a
    // deleted record needs none; for example, an entry for deleted record 7 is reported as "has 1
    // entries instead of 0".
    if (FUniqueMode == iuNormal || (FUniqueMode == iuDistinct && !live)) {
      const size_t want = (FUniqueMode == iuDistinct && !live) ? 0 : 1;
      if (have != want) {
        report(0, "record " + std::to_string(i) + " has " + std::to_string(have) +
                      " entries instead of " + std::to_string(want));
      } else if (want == 1 && it->second[0] != key) {
        report(0, "record " + std::to_string(i) + " is under a key it does not have");
      }
    } else {
      // Unique and distinct tags keep one record per key, so here a record may have no entry. Its
      // key is still kept for the check that every table key is present.
      if (have > 1) report(0, "record " + std::to_string(i) + " has " + std::to_string(have) + " entries");
      if (have == 1 && it->second[0] != key)
        report(0, "record " + std::to_string(i) + " is under a key it does not have");
      wantedKeys.push_back(std::move(key));
    }
  }
  if (FUniqueMode != iuNormal) {
    // Each key of the table once in the tag.
    std::vector<const std::vector<uint8_t>*> present;
    for (auto& [rec, key] : st.Entries) present.push_back(&key);
    auto less = [&](const std::vector<uint8_t>* a, const std::vector<uint8_t>* b) {
      return CompareKeys(a->data(), b->data()) < 0;
    };
    // Sorting with the tag's own comparison puts duplicate keys next to each other. The binary
    // searches below use the same comparison.
    std::sort(present.begin(), present.end(), less);
    for (size_t i = 1; i < present.size(); ++i)
      if (CompareKeys(present[i - 1]->data(), present[i]->data()) == 0)
        report(0, "key '" + KeyAsText(present[i]->data()) + "' more than once");
    for (auto& key : wantedKeys)
      if (!std::binary_search(present.begin(), present.end(), &key, less))
        report(0, "key '" + KeyAsText(key.data()) + "' of the table missing");
  }
}

std::vector<TIndexProblem> TIndexFile::Verify() {
  std::vector<TIndexProblem> problems;
  // A file that is not open, or is being forced closed, yields an empty list.
  if (!FOpened || FForceClose) return problems;
  // Pending writes are flushed first, so the pages read back match the current state.
  Flush();
  const int32_t saved = FSelectedIndex;
  const int32_t used = FIsMdx ? TagsUsed() : 1;
  // Tag header blocks and every tree page: no page may serve two tags.
  std::set<int32_t> pages;
  // Tag header pages go into the set before any tree is walked, so a tree page that reuses one is
  // reported.
  for (int32_t i = 0; FIsMdx && i < used; ++i)
    pages.insert(static_cast<int32_t>(std::min<uint32_t>(TagHeaderPage(i), INT32_MAX)));
  for (int32_t i = 0; i < used; ++i) {
    try {
      // An exception from one tag becomes a single problem at page 0, and the next tag is still
      // checked.
      VerifyTag(i, problems, pages);
    } catch (const std::exception& e) {
      problems.push_back({FileName(), FIsMdx ? FIndexName : ExtractFileName(FileName()), 0, e.what()});
    }
  }
  // VerifyTag changes the selected tag, so the caller's selection is restored.
  SelectIndexVars(saved);
  return problems;
}

}  // namespace ledra
