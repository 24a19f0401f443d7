// The table file's memo file: its name beside the table, opening it with the table (or a null memo
// file when it is missing), creating it with a new table, and the memory image of a memory table.
#include <algorithm>
#include <filesystem>

#include "engine/table/ledra_dbffile.h"
#include "engine/table/ledra_memo.h"

namespace ledra {

namespace {

std::unique_ptr<TMemoFile> NewMemoFile(VOvoFile* owner, TXBaseVersion level) {
  if (level == xFoxPro) return std::make_unique<TFoxProMemoFile>(owner);
  return std::make_unique<TDbaseMemoFile>(owner);
}

// The memo extension in the case of the table's own extension (".DBT" beside "TAB1.DBF").
std::string MemoExtLike(const std::string& tableName, std::string ext, bool sameCase) {
  const std::string tableExt = std::filesystem::path(tableName).extension().string();
  const bool upper = !tableExt.empty() && std::none_of(tableExt.begin(), tableExt.end(),
                                                       [](char c) { return c >= 'a' && c <= 'z'; });
  if (upper == sameCase)
    for (char& c : ext)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return ext;
}

// The layout of the memo file's blocks. A dBase III or IV table says which memo file it has in its
// version byte, whatever its language byte: bit 3 (0x8B, 0xCB) marks the dBase IV memo file with
// block headers, its absence (0x83) dBase III's. FoxBASE+ writes 0xFB, all flag bits set, beside
// a dBase III memo file. The language byte only tells the two table levels apart, so it cannot
// decide the memo layout: block headers written into a dBase III memo file, or left out of a
// dBase IV one, leave memos other programs misread.
TXBaseVersion MemoLayoutLevel(TXBaseVersion level, uint8_t version) {
  if (level != xBaseIII && level != xBaseIV) return level;
  return (version & 0x08) != 0 && version != 0xFB ? xBaseIV : xBaseIII;
}

}  // namespace

std::string VOvoFile::MemoFileName() const {
  // Tables copied from DOS often come with upper-case names: TAB1.DBF goes with TAB1.DBT. The
  // extension in the case of the table's own is tried first, then the other.
  const std::string first = ChangeFileExt(FFileName, MemoExtLike(FFileName, GetMemoExt(), true));
  std::error_code ec;
  if (std::filesystem::exists(first, ec)) return first;
  const std::string second = ChangeFileExt(FFileName, MemoExtLike(FFileName, GetMemoExt(), false));
  if (std::filesystem::exists(second, ec)) return second;
  return first;
}

void VOvoFile::OpenMemoFile() {
  CloseMemoFile();
  if (FRecordSize <= 0 || !HasBlob()) return;
  std::unique_ptr<TMemoFile> memo;
  const bool memory = IsMemoryMode(FMode);
  std::string name;
  if (memory) {
    memo = NewMemoFile(this, FDbfVersion);
    memo->SetStream(FMemoStream);
    // A memory table without a memo image gets an empty one it can write to.
    memo->SetMemoRecordSize(MEMO_HEADER_SIZE);
  } else {
    name = MemoFileName();
    std::error_code ec;
    if (!std::filesystem::exists(name, ec))
      memo = std::make_unique<TNullMemoFile>(this);
    else
      memo = NewMemoFile(this, FDbfVersion);
    memo->SetMemoRecordSize(0);
  }
  memo->SetFileName(name);
  memo->SetMode(FMode);
  memo->SetAutoCreate(false);
  memo->SetDbfVersion(MemoLayoutLevel(FDbfVersion, FHeaderSize > 0 ? FHeader[DBF_HDR_VERSION] : 0));
  memo->Open();
  if (memory) FMemoStream = memo->Stream();
  FMemoFile = std::move(memo);
}

void VOvoFile::CreateMemoFile(int32_t memoSize) {
  if (FMemoFile || !HasBlob()) return;
  std::unique_ptr<TMemoFile> memo = NewMemoFile(this, FDbfVersion);
  const bool memory = IsMemoryMode(FMode);
  if (memory) {
    // A new memory table starts with an empty memo image.
    if (FMemoStream) FMemoStream->SetSize(0);
    memo->SetStream(FMemoStream);
  } else {
    memo->SetFileName(ChangeFileExt(FFileName, MemoExtLike(FFileName, GetMemoExt(), true)));
  }
  memo->SetMode(FMode);
  memo->SetAutoCreate(FAutoCreate);
  memo->SetMemoRecordSize(memoSize);
  memo->SetDbfVersion(MemoLayoutLevel(FDbfVersion, FHeaderSize > 0 ? FHeader[DBF_HDR_VERSION] : 0));
  memo->Open();
  if (memory) FMemoStream = memo->Stream();
  FMemoFile = std::move(memo);
}

void VOvoFile::CloseMemoFile() {
  std::unique_ptr<TMemoFile> memo(std::move(FMemoFile));
  if (memo) memo->Close();
}

void VOvoFile::SetMemoStream(std::shared_ptr<TStream> stream) {
  if (!FActive) FMemoStream = std::move(stream);
}

}  // namespace ledra
