// The dataset field types: the value forms field access converts to and from.
// The ordinals are frozen: error messages print them, and stored field definitions use them.
#pragma once

#include <cstdint>

namespace ledra {

enum TFieldType : uint8_t {
  ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
  ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
  ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
  ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
  ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar, ftWideMemo
};

// Name of a field type as written in source ("ftString"); "ftUnknown" for out-of-range values.
const char* FieldTypeName(TFieldType type);

}  // namespace ledra
