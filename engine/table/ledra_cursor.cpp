#include "engine/table/ledra_cursor.h"

namespace ledra {

bool VOvoCursor::Next() {
  if (FFile->IsRecordPresent(FPhysicalRecNo)) {
    ++FPhysicalRecNo;
    return FFile->IsRecordPresent(FPhysicalRecNo);
  }
  // Beyond the end (records were cut away by another process): park after the last record.
  FPhysicalRecNo = FFile->RecordCount() + 1;
  return false;
}

bool VOvoCursor::Prev() {
  FPhysicalRecNo = FPhysicalRecNo > 0 ? FPhysicalRecNo - 1 : 0;
  return FPhysicalRecNo > 0;
}

void VOvoCursor::Last() {
  const int32_t count = FFile->RecordCount();
  FPhysicalRecNo = count > 0 ? count + 1 : 0;
}

}  // namespace ledra
