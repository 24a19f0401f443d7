// Field definitions of a table: the native type letter of each field with its dataset type, its
// length and decimals by the rules of the table level, its place in the record, and the level 7
// default/minimum/maximum values.
//
// Native types (letter -> dataset type; length and decimals after CheckSizePrecision):
//   C      ftString       0–255 (xFoxPro 0–65535), 0
//   N, F   ftSmallint (dec 0, len <= 4), ftInteger (<= 9), ftLargeint; ftFloat with decimals;
//          length 1–20, decimals cut to length - 2, at least 0
//   D      ftDate 8,0        L  ftBoolean 1,0       I  ftInteger 4,0     +  ftAutoInc 4,0
//   M, G   ftMemo / ftDBaseOle: 10,0 (xFoxPro 4 or 10, any other length 4)
//   B      xFoxPro ftFloat (unchanged; an 8-byte double), else ftBlob 10,0
//   @      ftDateTime 8,0    O  ftFloat 8,0         T  ftDateTime 8 (xFoxPro) / 14, 0
//   Y      ftBCD (currency-as-BCD on) or ftCurrency, 8,4
//   0      ftBytes, unchanged (the null-flags field)      0x91  ftString, unchanged
//   any other letter: ftUnknown, letter reset to 0.
//
// Invariants:
//   1. FStoredSize is the number of bytes the field occupies in the record as its descriptor
//      says; Size() may differ after the size rules clamped it (an N field stored 24 wide has
//      Size 20). The record layout always follows the stored sizes.
//   2. The three value buffers are one block of 3 × FAllocSize bytes (default, minimum, maximum),
//      present only after AllocBuffers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/table/ledra_common.h"
#include "framework/fieldtypes.h"

namespace ledra {

class VOvoFieldDefs;

class VOvoFieldDef {
 public:
  explicit VOvoFieldDef(VOvoFieldDefs* collection);
  VOvoFieldDef(const VOvoFieldDef&) = delete;
  VOvoFieldDef& operator=(const VOvoFieldDef&) = delete;

  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& name) { FFieldName = name; }
  TFieldType FieldType() const { return FFieldType; }
  // Stores the dataset type, picks its letter for the table level (raises EDbfError "Cannot create
  // field ..." when the level has none) and applies the default size.
  void SetFieldType(TFieldType type);
  char NativeFieldType() const { return FNativeFieldType; }
  // Stores the letter (a–z upper-cased), derives the dataset type and applies the size rules.
  void SetNativeFieldType(char letter);
  int32_t Size() const { return FSize; }
  void SetSize(int32_t size);
  int32_t Precision() const { return FPrecision; }
  void SetPrecision(int32_t precision);
  // Bytes the field occupies in the record (the descriptor's length); Size() when never set.
  int32_t StoredSize() const { return FStoredSize >= 0 ? FStoredSize : FSize; }
  void SetStoredSize(int32_t size) { FStoredSize = size; }
  int32_t Offset() const { return FOffset; }
  void SetOffset(int32_t offset) { FOffset = offset; }
  uint32_t AutoInc() const { return FAutoInc; }
  void SetAutoInc(uint32_t value) { FAutoInc = value; }
  bool Required() const { return FRequired; }
  void SetRequired(bool value) { FRequired = value; }
  bool IsLockField() const { return FIsLockField; }
  void SetIsLockField(bool value) { FIsLockField = value; }
  int32_t NullPosition() const { return FNullPosition; }
  void SetNullPosition(int32_t position) { FNullPosition = position; }
  int32_t CopyFrom() const { return FCopyFrom; }

  // The level 7 value buffers, FAllocSize bytes each; nullptr before AllocBuffers.
  uint8_t* DefaultBuf() { return FBuffers ? FBuffers.get() : nullptr; }
  uint8_t* MinBuf() { return FBuffers ? FBuffers.get() + FAllocSize : nullptr; }
  uint8_t* MaxBuf() { return FBuffers ? FBuffers.get() + 2 * FAllocSize : nullptr; }
  const uint8_t* DefaultBuf() const { return FBuffers ? FBuffers.get() : nullptr; }
  int32_t AllocSize() const { return FAllocSize; }
  bool HasDefault() const { return FHasDefault; }
  bool HasMin() const { return FHasMin; }
  bool HasMax() const { return FHasMax; }
  void SetHasDefault(bool value) { FHasDefault = value; }
  void SetHasMin(bool value) { FHasMin = value; }
  void SetHasMax(bool value) { FHasMax = value; }
  // Allocates (zeroed) 3 × Size() bytes unless already allocated for this size.
  void AllocBuffers();
  void FreeBuffers();

  // Copies another definition (its index becomes CopyFrom, buffers are copied).
  void Assign(const VOvoFieldDef& source);
  // Takes a dataset field definition: name, type, size, precision, required; picks the letter,
  // applies the default size when size is 0 and the size rules otherwise.
  void AssignDb(const std::string& name, TFieldType type, int32_t size, int32_t precision,
                bool required);

  const std::string& GetDisplayName() const { return FFieldName; }
  // G and M fields, and B fields below the FoxPro level, keep their contents in the memo file; a
  // FoxPro B field is a double held in the record.
  bool IsBlob() const { return IsBlobLetter(FNativeFieldType, GetDbfVersion()); }
  static bool IsBlobLetter(char letter, TXBaseVersion level);
  TXBaseVersion GetDbfVersion() const;
  // Position in the collection, -1 when not in one.
  int Index() const;

  // The type rules of the table level (see the table above).
  void NativeToVCL();
  void VCLToNative();
  void CheckSizePrecision();
  void SetDefaultSize();

 private:
  VOvoFieldDefs* FCollection;
  std::string FFieldName;
  TFieldType FFieldType = ftUnknown;
  char FNativeFieldType = 0;
  std::unique_ptr<uint8_t[]> FBuffers;
  int32_t FSize = 0;
  int32_t FPrecision = 0;
  int32_t FStoredSize = -1;
  bool FHasDefault = false;
  bool FHasMin = false;
  bool FHasMax = false;
  int32_t FAllocSize = 0;
  int32_t FCopyFrom = -1;
  int32_t FOffset = 0;
  uint32_t FAutoInc = 0;
  bool FRequired = false;
  bool FIsLockField = false;
  int32_t FNullPosition = -1;
};

// The fields of a table in record order. Items keep their address while the collection lives.
class VOvoFieldDefs {
 public:
  explicit VOvoFieldDefs(void* owner = nullptr) : FOwner(owner) {}
  VOvoFieldDefs(const VOvoFieldDefs&) = delete;
  VOvoFieldDefs& operator=(const VOvoFieldDefs&) = delete;

  // Appends a new, empty definition and returns it.
  VOvoFieldDef& AddFieldDef();
  int Count() const { return static_cast<int>(FItems.size()); }
  VOvoFieldDef& Items(int index) { return *FItems[static_cast<size_t>(index)]; }
  const VOvoFieldDef& Items(int index) const { return *FItems[static_cast<size_t>(index)]; }
  int IndexOf(const VOvoFieldDef* def) const;
  void Clear() { FItems.clear(); }
  void* GetOwner() const { return FOwner; }
  TXBaseVersion DbfVersion() const { return FDbfVersion; }
  void SetDbfVersion(TXBaseVersion version) { FDbfVersion = version; }

 private:
  void* FOwner;
  TXBaseVersion FDbfVersion = xBaseIII;
  std::vector<std::unique_ptr<VOvoFieldDef>> FItems;
};

}  // namespace ledra
