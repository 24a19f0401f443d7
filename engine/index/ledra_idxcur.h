// The index-order cursor: walks the selected tag of one index file (MDX tag or NDX file) and turns
// dataset values into search keys of that tag.
//
// The cursor holds no state of its own: its position, range and selected tag are those of the
// index file, which must outlive it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "engine/index/ledra_idxfile.h"
#include "engine/table/ledra_cursor.h"

namespace ledra {

// A value the dataset searches for: text in the program's UTF-8, an integer, or a double (for a
// date key: days from 1899-12-30, the dataset's date-time).
using TIndexKeyValue = std::variant<std::string, int64_t, double>;

class TIndexCursor final : public TVirtualCursor {
 public:
  explicit TIndexCursor(TIndexFile* DbfIndexFile);

  int32_t GetPhysicalRecNo() override;
  int32_t GetSequentialRecNo() override;
  int32_t GetSequentialRecordCount() override;
  void SetPhysicalRecNo(int32_t RecNo) override;
  void SetSequentialRecNo(int32_t RecNo) override;
  bool Next() override;
  bool Prev() override;
  void First() override;
  void Last() override;

  TIndexFile* IndexFile() const { return FIndexFile; }
  // A walk that reads the record of every entry it steps on (a dataset in index order) says so:
  // its steps then prefetch each leaf's records (TIndexFile::PrefetchLeafRecords). Off by default,
  // as a walk of the keys alone would only pay for records it never reads.
  void SetPrefetchRecords(bool value) { FPrefetchRecords = value; }

  // Key of the selected tag for Key in ABuffer (at least KeyLen bytes, MaxKeyLen + 1 always
  // enough). A numeric or date tag gets its numeric key and etInteger is returned; a character
  // tag gets the text (see VariantStrToBuffer) and etString.
  TExpressionType VariantToBuffer(const TIndexKeyValue& Key, uint8_t* ABuffer);
  // The text of Key in the index's code page, cut to KeyLen bytes and padded with blanks to it,
  // so a search for a text shorter than the key finds its record.
  void VariantStrToBuffer(const TIndexKeyValue& Key, uint8_t* ABuffer);

 private:
  TIndexFile* FIndexFile;
  bool FPrefetchRecords = false;
};

}  // namespace ledra
