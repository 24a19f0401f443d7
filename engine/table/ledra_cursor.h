// Cursors: the objects that walk a table's records in some order and remember a position.
//
// A cursor knows two record numbers for its position: the physical one (the record's 1-based
// place in the table file) and the sequential one (its 1-based place in the cursor's order, what
// RecNo shows). Position 0 stands before the first record; for the table-order cursor
// RecordCount + 1 stands after the last.
//
// State: a cursor is created on an open paged file and lives while that file is open. It holds no
// locks and no buffers; moving only changes numbers, reading is the caller's job.
#pragma once

#include <cstdint>

#include "engine/table/ledra_pgfile.h"

namespace ledra {

// Base of every cursor (table order here; index order with the index files).
class TVirtualCursor {
 public:
  explicit TVirtualCursor(TPagedFile* file) : FFile(file) {}
  TVirtualCursor(const TVirtualCursor&) = delete;
  TVirtualCursor& operator=(const TVirtualCursor&) = delete;
  virtual ~TVirtualCursor() = default;

  virtual int32_t GetPhysicalRecNo() = 0;
  virtual int32_t GetSequentialRecNo() = 0;
  virtual int32_t GetSequentialRecordCount() = 0;
  virtual void SetPhysicalRecNo(int32_t n) = 0;
  virtual void SetSequentialRecNo(int32_t n) = 0;
  // Move one record; return whether the cursor now stands on a record.
  virtual bool Next() = 0;
  virtual bool Prev() = 0;
  // Before the first record / after the last.
  virtual void First() = 0;
  virtual void Last() = 0;

  int32_t PhysicalRecNo() { return GetPhysicalRecNo(); }
  int32_t SequentialRecNo() { return GetSequentialRecNo(); }
  int32_t SequentialRecordCount() { return GetSequentialRecordCount(); }
  TPagedFile* File() const { return FFile; }

 protected:
  TPagedFile* FFile;
};

// Table order: the physical record number is the position. The end test asks the file whether a
// record is present, which in shared modes re-reads the record count, so records other processes
// append become reachable without reopening.
class VOvoCursor final : public TVirtualCursor {
 public:
  explicit VOvoCursor(TPagedFile* file) : TVirtualCursor(file) {}

  int32_t GetPhysicalRecNo() override { return FPhysicalRecNo; }
  int32_t GetSequentialRecNo() override { return FPhysicalRecNo; }
  int32_t GetSequentialRecordCount() override { return FFile->RecordCount(); }
  void SetPhysicalRecNo(int32_t n) override { FPhysicalRecNo = n; }
  void SetSequentialRecNo(int32_t n) override { FPhysicalRecNo = n; }
  bool Next() override;
  bool Prev() override;
  void First() override { FPhysicalRecNo = 0; }
  void Last() override;

 private:
  int32_t FPhysicalRecNo = 0;
};

}  // namespace ledra
