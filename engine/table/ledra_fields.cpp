/*
 * Holds a table field's definition: its generic type, its one-letter native type, its size and
 * precision, and a value buffer in three parts. Setting the generic type derives the native letter
 * and then a default size. Setting the native letter derives the generic type and then clamps size
 * and precision to what that letter allows. The table level comes from the owning collection, or
 * xBaseIII without one, so one generic type can map to different letters per level.
 */
#include "engine/table/ledra_fields.h"

#include <algorithm>
#include <cstring>

#include "engine/table/ledra_dbffile.h"
#include "engine/table/ledra_str.h"

namespace ledra {

VOvoFieldDef::VOvoFieldDef(VOvoFieldDefs* collection) : FCollection(collection) {}

TXBaseVersion VOvoFieldDef::GetDbfVersion() const {
  return FCollection ? FCollection->DbfVersion() : xBaseIII;
}

// Linear search by pointer in the owning collection; -1 when there is no collection or the def is
// not in it.
int VOvoFieldDef::Index() const { return FCollection ? FCollection->IndexOf(this) : -1; }

void VOvoFieldDef::SetFieldType(TFieldType type) {
  // The letter must be derived first, because SetDefaultSize ends in CheckSizePrecision, which
  // switches on that letter.
  FFieldType = type;
  VCLToNative();
  SetDefaultSize();
}

void VOvoFieldDef::SetNativeFieldType(char letter) {
  // Folds lower-case letters to upper case, so 'n' is read as 'N'.
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  FNativeFieldType = letter;
  // The generic type is chosen from the size and precision already set, before the new letter
  // clamps them.
  NativeToVCL();
  CheckSizePrecision();
}

void VOvoFieldDef::SetSize(int32_t size) {
  FSize = size;
  CheckSizePrecision();
}

void VOvoFieldDef::SetPrecision(int32_t precision) {
  FPrecision = precision;
  CheckSizePrecision();
}

bool VOvoFieldDef::IsBlobLetter(char letter, TXBaseVersion level) {
  // FoxPro's B is a double, so B counts as a blob only at other levels; G and M are blobs at every
  // level.
  return (letter == 'B' && level != xFoxPro) || letter == 'G' || letter == 'M';
}

void VOvoFieldDef::AllocBuffers() {
  // An existing buffer of the same size is kept as it is; a size of zero or less leaves no buffer.
  if (FBuffers && FAllocSize == FSize) return;
  FreeBuffers();
  if (FSize <= 0) return;
  // Each part is FSize bytes long, so a size of 10 gives 30 bytes.
  FBuffers = std::make_unique<uint8_t[]>(3 * static_cast<size_t>(FSize));  // zeroed
  FAllocSize = FSize;
}

void VOvoFieldDef::FreeBuffers() {
  FreeMemAndNil(FBuffers);
  FAllocSize = 0;
}

void VOvoFieldDef::Assign(const VOvoFieldDef& source) {
  if (&source == this) return;
  FFieldName = source.FFieldName;
  FFieldType = source.FFieldType;
  FNativeFieldType = source.FNativeFieldType;
  FSize = source.FSize;
  FPrecision = source.FPrecision;
  FStoredSize = source.FStoredSize;
  FRequired = source.FRequired;
  FIsLockField = source.FIsLockField;
  FNullPosition = source.FNullPosition;
  // Records the source's position in its own collection, or -1 when it has none.
  FCopyFrom = source.Index();
  AllocBuffers();
  if (source.FBuffers && FBuffers) {
    // Each part copies the smaller of the two sizes: a source of size 10 into a def of size 4
    // copies 4 bytes of each part.
    size_t n = 3 * static_cast<size_t>(std::min(FAllocSize, source.FAllocSize));
    // The three parts of each block lie at multiples of its own size: copy part by part.
    for (int part = 0; part < 3; ++part)
      std::memcpy(FBuffers.get() + part * FAllocSize,
                  source.FBuffers.get() + part * source.FAllocSize, n / 3);
  }
  FHasDefault = source.FHasDefault;
  FHasMin = source.FHasMin;
  FHasMax = source.FHasMax;
  FOffset = source.FOffset;
  FAutoInc = source.FAutoInc;
}

void VOvoFieldDef::AssignDb(const std::string& name, TFieldType type, int32_t size,
                            int32_t precision, bool required) {
  FFieldName = name;
  FFieldType = type;
  FSize = size;
  FPrecision = precision;
  FStoredSize = -1;
  FRequired = required;
  FIsLockField = false;
  VCLToNative();
  // A size of zero asks for the type's default; any other size is clamped to the letter's limits.
  if (FSize == 0)
    SetDefaultSize();
  else
    CheckSizePrecision();
  AllocBuffers();
  FHasDefault = FHasMin = FHasMax = false;
  FOffset = 0;
  FAutoInc = 0;
}

void VOvoFieldDef::NativeToVCL() {
  bool fox = GetDbfVersion() == xFoxPro;
  switch (static_cast<uint8_t>(FNativeFieldType)) {
    case 'C':
    case 0x91:
      FFieldType = ftString;
      break;
    case 'N':
    case 'F':
      // With no decimals the digit count picks the width: N(4,0) gives ftSmallint, N(9,0)
      // ftInteger, and N(10,0) ftLargeint.
      if (FPrecision == 0)
        FFieldType = FSize <= 4 ? ftSmallint : FSize <= 9 ? ftInteger : ftLargeint;
      else
        FFieldType = ftFloat;
      break;
    case 'D':
      FFieldType = ftDate;
      break;
    case 'L':
      FFieldType = ftBoolean;
      break;
    case 'M':
      FFieldType = ftMemo;
      break;
    case 'B':
      FFieldType = fox ? ftFloat : ftBlob;
      break;
    case 'G':
      FFieldType = ftDBaseOle;
      break;
    case 'I':
      FFieldType = ftInteger;
      break;
    case '+':
      // Tables of every level are written with `+` fields; below level 7 they are counters too.
      FFieldType = ftAutoInc;
      break;
    case '@':
    case 'T':
      FFieldType = ftDateTime;
      break;
    case 'O':
      FFieldType = ftFloat;
      break;
    case 'Y':
      FFieldType = DbfGlobals().CurrencyAsBCD() ? ftBCD : ftCurrency;
      break;
    case '0':
      FFieldType = ftBytes;
      break;
    default:
      FFieldType = ftUnknown;
      // Clearing the letter makes CheckSizePrecision leave the size and precision as they were
      // given.
      FNativeFieldType = 0;
      break;
  }
}

void VOvoFieldDef::VCLToNative() {
  TXBaseVersion level = GetDbfVersion();
  // A type with no letter at this level, such as currency outside FoxPro or a blob inside it,
  // keeps 0 and throws below.
  FNativeFieldType = 0;
  switch (FFieldType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      FNativeFieldType = 'C';
      break;
    case ftSmallint:
    case ftWord:
    case ftFloat:
    case ftLargeint:
      FNativeFieldType = 'N';
      break;
    case ftInteger:
      // Only level 7 has the 4-byte binary I; other levels store integers as N digits.
      FNativeFieldType = level == xBaseVII ? 'I' : 'N';
      break;
    case ftDate:
      FNativeFieldType = 'D';
      break;
    case ftDateTime:
      FNativeFieldType = level == xBaseVII ? '@' : level == xFoxPro ? 'T' : 'D';
      break;
    case ftBoolean:
      FNativeFieldType = 'L';
      break;
    case ftMemo:
      FNativeFieldType = 'M';
      break;
    case ftBlob:
      // FoxPro's B is a double: a blob would be created as a number.
      if (level != xFoxPro) FNativeFieldType = 'B';
      break;
    case ftDBaseOle:
      FNativeFieldType = 'G';
      break;
    case ftAutoInc:
      FNativeFieldType = '+';
      break;
    case ftCurrency:
    case ftBCD:
      if (level == xFoxPro) FNativeFieldType = 'Y';
      break;
    default:
      break;
  }
  if (FNativeFieldType == 0)
    throw EDbfError(FormatMessage(STRING_INVALID_VCL_FIELD_TYPE,
                                  {GetDisplayName(), static_cast<int>(FFieldType)}));
}

void VOvoFieldDef::CheckSizePrecision() {
  bool fox = GetDbfVersion() == xFoxPro;
  switch (FNativeFieldType) {
    case 'C':
      // FoxPro allows character fields of up to 65535 bytes; other levels allow up to 255.
      FSize = std::clamp(FSize, 0, fox ? 65535 : 255);
      FPrecision = 0;
      break;
    case 'N':
    case 'F':
      FSize = std::clamp(FSize, 1, 20);
      // Precision is kept between 0 and size minus 2: N(5,4) becomes N(5,3), and N(1,x) gets no
      // decimals.
      FPrecision = std::max(std::min(FPrecision, FSize - 2), 0);
      break;
    case 'D':
      FSize = 8;
      FPrecision = 0;
      break;
    case 'L':
      FSize = 1;
      FPrecision = 0;
      break;
    case 'M':
    case 'G':
      if (fox) {
        // FoxPro memo pointers are 4 or 10 bytes; any other size becomes 4.
        if (FSize != 4 && FSize != 10) FSize = 4;
      } else {
        FSize = 10;
      }
      FPrecision = 0;
      break;
    case 'B':
      // FoxPro's B double keeps whatever size and precision it was given.
      if (!fox) {
        FSize = 10;
        FPrecision = 0;
      }
      break;
    case 'I':
    case '+':
      FSize = 4;
      FPrecision = 0;
      break;
    case '@':
    case 'O':
      FSize = 8;
      FPrecision = 0;
      break;
    case 'T':
      FSize = fox ? 8 : 14;
      FPrecision = 0;
      break;
    case 'Y':
      FSize = 8;
      FPrecision = 4;
      break;
    default:
      break;  // '0', 0x91 and unknown letters keep what they were given
  }
}

void VOvoFieldDef::SetDefaultSize() {
  switch (FFieldType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      FSize = 30;
      FPrecision = 0;
      break;
    case ftSmallint:
    case ftWord:
      FSize = 4;
      FPrecision = 0;
      break;
    case ftInteger:
    case ftAutoInc:
      // Outside level 7 an integer is 9 N digits, which NativeToVCL reads back as ftInteger.
      FSize = GetDbfVersion() == xBaseVII ? 4 : 9;
      FPrecision = 0;
      break;
    case ftFloat:
      FSize = 18;
      FPrecision = 8;
      break;
    case ftCurrency:
    case ftBCD:
      FSize = 8;
      FPrecision = 4;
      break;
    case ftLargeint:
      FSize = 18;
      FPrecision = 0;
      break;
    default:
      break;
  }
  CheckSizePrecision();
}

VOvoFieldDef& VOvoFieldDefs::AddFieldDef() {
  // The back-pointer gives each def its table level and its index.
  FItems.push_back(std::make_unique<VOvoFieldDef>(this));
  return *FItems.back();
}

int VOvoFieldDefs::IndexOf(const VOvoFieldDef* def) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == def) return static_cast<int>(i);
  return -1;
}

}  // namespace ledra
