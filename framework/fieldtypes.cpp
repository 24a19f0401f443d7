/*
 * Maps each TFieldType to its enumerator's spelling by indexing a table laid out in enum order.
 */
#include "framework/fieldtypes.h"

#include <array>
#include <cstddef>

namespace ledra {

const char* FieldTypeName(TFieldType type) {
  static constexpr std::array<const char*, 40> kNames = {
      "ftUnknown",   "ftString",      "ftSmallint",   "ftInteger",   "ftWord",
      "ftBoolean",   "ftFloat",       "ftCurrency",   "ftBCD",       "ftDate",
      "ftTime",      "ftDateTime",    "ftBytes",      "ftVarBytes",  "ftAutoInc",
      "ftBlob",      "ftMemo",        "ftGraphic",    "ftFmtMemo",   "ftParadoxOle",
      "ftDBaseOle",  "ftTypedBinary", "ftCursor",     "ftFixedChar", "ftWideString",
      "ftLargeint",  "ftADT",         "ftArray",      "ftReference", "ftDataSet",
      "ftOraBlob",   "ftOraClob",     "ftVariant",    "ftInterface", "ftIDispatch",
      "ftGuid",      "ftTimeStamp",   "ftFMTBcd",     "ftFixedWideChar", "ftWideMemo"};
  // The table length is tied to the last enumerator, so adding a type without adding its name
  // fails to compile. The check counts names only and does not check their order.
  static_assert(kNames.size() == static_cast<std::size_t>(ftWideMemo) + 1);
  const auto index = static_cast<std::size_t>(type);
  // A value cast from an unlisted byte, such as 200, gets "ftUnknown" instead of reading past the
  // table.
  return index < kNames.size() ? kNames[index] : "ftUnknown";
}

}  // namespace ledra
