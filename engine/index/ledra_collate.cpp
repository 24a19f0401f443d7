/*
 * Maps language-driver ids to byte-weight tables and compares keys under them. A fixed list of 48
 * registrations is copied into a 256-slot registry, one slot per possible id, the first time any
 * accessor asks for it. CollationTables, GetCollationTable and CollationName read the registry,
 * and RegisterCollation overwrites single slots afterwards. DbfCompareString orders two byte
 * strings by a table's weights, and falls back to raw byte order for the two marker collations.
 */
#include "engine/index/ledra_collate.h"

#include <algorithm>
#include <cstring>

#include "engine/table/ledra_lang.h"

namespace ledra {

namespace {

// The generated weight tables (COLLATE_<first BDE name that uses it>) and COLLATE_ALL_TABLES.
#include "engine/index/ledra_collate_tables.inc"

// One row of the built-in list. The id is used directly as the slot index, so if two rows had the
// same id, the later row would own the slot.
struct TRegistration {
  uint8_t LangId;
  const TCollationTable* Table;  // nullptr: binary order
  const char* Name;
};

// The 48 language drivers with a collation. Names on one table share its weights.
constexpr TRegistration REGISTRATIONS[] = {
    {DBFLANGID_DAN_865, &COLLATE_DB865DA0, "DB865DA0"},
    {DBFLANGID_NLD_437, &COLLATE_DB437NL0, "DB437NL0"},
    {DBFLANGID_NLD_850, &COLLATE_DB850NL0, "DB850NL0"},
    {DBFLANGID_FIN_437, &COLLATE_DB437FI0, "DB437FI0"},
    {DBFLANGID_FRA_437, &COLLATE_DB437NL0, "DB437FR0"},
    {DBFLANGID_FRA_850, &COLLATE_DB850NL0, "DB850FR0"},
    {DBFLANGID_DEU_437, &COLLATE_DB437DE0, "DB437DE0"},
    {DBFLANGID_DEU_850, &COLLATE_DB850DE0, "DB850DE0"},
    {DBFLANGID_ITA_437, &COLLATE_DB437NL0, "DB437IT0"},
    {DBFLANGID_ITA_850, &COLLATE_DB850NL0, "DB850IT1"},
    {DBFLANGID_JPN_932, nullptr, "DB932JP0"},
    {DBFLANGID_ESP_850, &COLLATE_DB850NL0, "DB850ES0"},
    {DBFLANGID_SVE_437, &COLLATE_DB437SV0, "DB437SV0"},
    {DBFLANGID_SVE_850, &COLLATE_DB850SV1, "DB850SV1"},
    {DBFLANGID_NOR_865, &COLLATE_DB865DA0, "DB865NO0"},
    {DBFLANGID_ESP_437, &COLLATE_DB437ES1, "DB437ES1"},
    {DBFLANGID_ENG_437, &COLLATE_DB437NL0, "DB437UK0"},
    {DBFLANGID_ENG_850, &COLLATE_DB850NL0, "DB850UK0"},
    {DBFLANGID_ENU_437, &COLLATE_DB437US0, "DB437US0"},
    {DBFLANGID_FRC_863, &COLLATE_DB863CF1, "DB863CF1"},
    {DBFLANGID_FRC_850, &COLLATE_DB850CF0, "DB850CF0"},
    {DBFLANGID_CSY_852, &COLLATE_DB852CZ0, "DB852CZ0"},
    {DBFLANGID_CSY_867, &COLLATE_DB867CZ0, "DB867CZ0"},
    {DBFLANGID_HUN_852, &COLLATE_db852hdc, "db852hdc"},
    {DBFLANGID_PLK_852, &COLLATE_db852po0, "db852po0"},
    {DBFLANGID_PTG_860, &COLLATE_DB860PT0, "DB860PT0"},
    {DBFLANGID_PTB_850, &COLLATE_DB850PT0, "DB850PT0"},
    {DBFLANGID_RUS_866, &COLLATE_db866ru0, "db866ru0"},
    {DBFLANGID_ENU_850, &COLLATE_DB850US0, "DB850US0"},
    {DBFLANGID_CHS_936, &COLLATE_DB936CN0, "DB936CN0"},
    {DBFLANGID_KOR_949, &COLLATE_DB936CN0, "DB949KO0"},
    {DBFLANGID_CHT_950, &COLLATE_DB936CN0, "DB950TW0"},
    {DBFLANGID_THA_874, &COLLATE_db874th0, "db874th0"},
    {DBFLANGID_JPN_DIC_932, &COLLATE_DB932JP1, "DB932JP1"},
    {DBFLANGID_ASCII_1252, nullptr, "DBWINUS0"},
    {DBFLANGID_WEUROPE_1252, &COLLATE_DBWINWE0, "DBWINWE0"},
    {DBFLANGID_SPANISH_1252, &COLLATE_DBWINWE0, "DBWINES0"},
    {FOXLANGID_GERMAN_437, &COLLATE_FOXDE437, "FOXDE437"},
    {FOXLANGID_NORDIC_437, &COLLATE_FOXNO437, "FOXNO437"},
    {FOXLANGID_NORDIC_850, &COLLATE_FOXNO850, "FOXNO850"},
    {FOXLANGID_GERMAN_1252, &COLLATE_FOXDEWIN, "FOXDEWIN"},
    {FOXLANGID_NORDIC_1252, &COLLATE_FOXNOWIN, "FOXNOWIN"},
    {FOXLANGID_CZECH_895, &COLLATE_FOXCZ895, "FOXCZ895"},
    {DBFLANGID_HEBREW, &COLLATE_dbHebrew, "dbHebrew"},
    {DBFLANGID_ELL_437, &COLLATE_db437gr0, "db437gr0"},
    {DBFLANGID_SLO_852, &COLLATE_db852sl0, "db852sl0"},
    {DBFLANGID_TRK_857, &COLLATE_DB857TR0, "DB857TR0"},
    {FOXLANGID_CZECH_1250, &COLLATE_FOXCZWIN, "FOXCZWIN"},
};
// Keeps the list's length in step with the 48 drivers the header promises.
static_assert(std::size(REGISTRATIONS) == 48);
// The generated include must supply exactly 35 weight tables, since several drivers share one.
static_assert(std::size(COLLATE_ALL_TABLES) == 35);

// A function-local static exists before its first caller, whatever order static objects in other
// files are initialised in.
std::array<TCollationDefinition, 256>& Registry() {
  static std::array<TCollationDefinition, 256> registry;
  return registry;
}

// The name buffer is zeroed first and at most 8 characters are copied, so the ninth byte stays
// NUL: "DB437DE0" fits exactly, and a 10-character name keeps its first 8.
void SetSlot(TCollationDefinition& def, PCollationTable table, std::string_view name) {
  def.CollationTable = table;
  def.CollationBDEName.fill('\0');
  const size_t n = std::min(name.size(), def.CollationBDEName.size() - 1);
  std::memcpy(def.CollationBDEName.data(), name.data(), n);
}

void FillRegistry() {
  auto& reg = Registry();
  // Resets all 256 slots first, so ids missing from the list are binary with an empty name, also
  // when this runs a second time.
  for (auto& def : reg) def = TCollationDefinition{};
  // A row with no table registers BINARY_COLLATION; any other row points the slot at the first of
  // its table's 256 weights.
  for (const auto& r : REGISTRATIONS)
    SetSlot(reg[r.LangId], r.Table ? r.Table->data() : BINARY_COLLATION, r.Name);
}

// Filled once, thread-safely, before the first read.
std::array<TCollationDefinition, 256>& FilledRegistry() {
  // The initialiser runs FillRegistry exactly once, and concurrent first callers wait for it, as
  // the language guarantees for function-local statics.
  static const bool filled = (FillRegistry(), true);
  (void)filled;
  return Registry();
}

}  // namespace

const std::array<TCollationDefinition, 256>& CollationTables() { return FilledRegistry(); }

void InitialiseCollationTables() {
  // Forces the one-time fill now; otherwise a later first use would run FillRegistry again and
  // wipe slots set by RegisterCollation after this call.
  FilledRegistry();
  // Refills, which undoes any RegisterCollation made before this call.
  FillRegistry();
}

bool RegisterCollation(int DbfLangId, PCollationTable CollationTable,
                       std::string_view CollationBDEName) {
  // Ids outside 0..255 would index past the 256 slots.
  if (DbfLangId < 0 || DbfLangId > 255) return false;
  SetSlot(FilledRegistry()[static_cast<size_t>(DbfLangId)], CollationTable, CollationBDEName);
  return true;
}

PCollationTable GetCollationTable(int DbfLangId) {
  if (DbfLangId < 0 || DbfLangId > 255) return BINARY_COLLATION;
  return CollationTables()[static_cast<size_t>(DbfLangId)].CollationTable;
}

std::string_view CollationName(int DbfLangId) {
  if (DbfLangId < 0 || DbfLangId > 255) return {};
  // The view stops at the first NUL, so a slot with no name yields an empty view.
  return CollationTables()[static_cast<size_t>(DbfLangId)].CollationBDEName.data();
}

int DbfCompareString(PCollationTable CollationTable, const void* String1, size_t Length1,
                     const void* String2, size_t Length2) {
  const auto* s1 = static_cast<const uint8_t*>(String1);
  const auto* s2 = static_cast<const uint8_t*>(String2);
  const size_t n = std::min(Length1, Length2);
  // Both markers compare the bytes as unsigned values, which is what memcmp does.
  if (CollationTable == BINARY_COLLATION || CollationTable == UNKNOWN_COLLATION) {
    // memcmp is skipped when there is no common prefix, so zero-length keys need no valid
    // pointers.
    const int r = n == 0 ? 0 : std::memcmp(s1, s2, n);
    if (r != 0) return r < 0 ? ONE_LESS_THAN_TWO : TWO_LESS_THAN_ONE;
  } else {
    for (size_t i = 0; i < n; ++i) {
      // Each byte indexes the 256 weights directly, so bytes that have equal weights compare equal
      // and the scan goes on.
      const uint8_t w1 = CollationTable[s1[i]];
      const uint8_t w2 = CollationTable[s2[i]];
      if (w1 != w2) return w1 < w2 ? ONE_LESS_THAN_TWO : TWO_LESS_THAN_ONE;
    }
  }
  // When the strings are equal over the shorter length, the shorter one sorts first: "AB" against
  // "ABC" gives ONE_LESS_THAN_TWO.
  if (Length1 < Length2) return ONE_LESS_THAN_TWO;
  if (Length1 > Length2) return TWO_LESS_THAN_ONE;
  return EQUAL;
}

}  // namespace ledra
