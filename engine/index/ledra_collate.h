// Collation of character index keys: the weight tables that order the bytes of a table's code page
// the way its language driver does, and the registry that maps a language-driver id (header byte
// 29, or the id of a level 7 language name, see ledra_lang.h) to its table.
//
// A collation is a PCollationTable: a pointer to 256 weights (entry b is the weight of byte b), or
// BINARY_COLLATION (nullptr: compare the bytes themselves), or UNKNOWN_COLLATION (a marker that is
// not a table; nothing registers it, and comparing with it compares bytes).
//
// Invariants:
//   1. The registry is filled once, on first use (or by InitialiseCollationTables), and is only
//      read afterwards; RegisterCollation is for start-up code and tests, not for use while
//      indexes are open.
//   2. Every registered table stays valid for the life of the process.
//   3. Comparisons allocate nothing and look at every byte of the keys: a zero byte does not end
//      a key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ledra {

// Entry b is the weight of byte value b.
using TCollationTable = std::array<uint8_t, 256>;
// A table's first weight, or one of the two markers below.
using PCollationTable = const uint8_t*;

inline constexpr PCollationTable BINARY_COLLATION = nullptr;
inline constexpr uint8_t UnknownCollationMarker = 0;
inline constexpr PCollationTable UNKNOWN_COLLATION = &UnknownCollationMarker;

// A language driver's BDE name: at most 8 characters, NUL-terminated.
using TCollationBDEName = std::array<char, 9>;

struct TCollationDefinition {
  TCollationBDEName CollationBDEName{};
  PCollationTable CollationTable = BINARY_COLLATION;
};

// Results of DbfCompareString.
inline constexpr int ONE_LESS_THAN_TWO = 1;
inline constexpr int EQUAL = 2;
inline constexpr int TWO_LESS_THAN_ONE = 3;

// The registry, indexed by language-driver id.
const std::array<TCollationDefinition, 256>& CollationTables();

// Resets every slot to BINARY_COLLATION with an empty name, then registers the 48 language
// drivers. Runs by itself on first use of the registry.
void InitialiseCollationTables();

// Sets a slot; false (nothing changed) when the id is outside 0..255. The name is cut to 8
// characters; the table must outlive every use of the registry.
bool RegisterCollation(int DbfLangId, PCollationTable CollationTable,
                       std::string_view CollationBDEName);

// The collation of a language-driver id: its registered table, BINARY_COLLATION for ids nothing
// is registered for, and BINARY_COLLATION (no table) outside 0..255.
PCollationTable GetCollationTable(int DbfLangId);

// The registered BDE name of an id ("DB437DE0"); empty when none.
std::string_view CollationName(int DbfLangId);

// Compares two strings weight by weight over the shorter length, then by length:
// ONE_LESS_THAN_TWO, EQUAL or TWO_LESS_THAN_ONE. BINARY_COLLATION and UNKNOWN_COLLATION compare the
// bytes as unsigned numbers.
int DbfCompareString(PCollationTable CollationTable, const void* String1, size_t Length1,
                     const void* String2, size_t Length2);

// Two keys of the same length under a collation: -1, 0 or 1. The one comparison character index
// keys use.
inline int CompareCollatedKeys(PCollationTable CollationTable, const void* Key1, const void* Key2,
                               size_t KeyLen) {
  return DbfCompareString(CollationTable, Key1, KeyLen, Key2, KeyLen) - EQUAL;
}

}  // namespace ledra
