// The dataset framework's message texts, kept in one place, and the helper that formats them.
//
// The first five texts are fixed: programs and tests compare them literally. Texts with a %s
// placeholder are filled with DatabaseErrorFmt; every placeholder is a %s.
#pragma once

#include <initializer_list>
#include <string>

namespace ledra {

inline constexpr const char* SDataSetReadOnly = "Dataset is read-only.";
inline constexpr const char* SDataSetEmpty = "The dataset is empty";
inline constexpr const char* SDataSetClosed = "Operation cannot be performed on an inactive dataset";
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SRecordNotFound = "Could not find the requested record.";

inline constexpr const char* SDataSetOpen = "Operation cannot be performed on an open dataset";
inline constexpr const char* SNoCursor = "The dataset has no open cursor";
inline constexpr const char* SNotSupported = "The dataset does not support this operation: %s";
inline constexpr const char* SInvalidBookmark = "Invalid bookmark";
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SFieldNameMissing = "Field name missing";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SInvalidFieldValue = "'%s' is not a valid value for field '%s'";
inline constexpr const char* SFieldOutOfRange = "%s is out of range for field '%s' (allowed %s to %s)";
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char* SFieldTypeNotSupported = "Field '%s' has a type the framework cannot hold: %s";
inline constexpr const char* SLookupInfoError = "Lookup information for field '%s' is incomplete";
inline constexpr const char* SFieldNotPersistent = "Fields can only be added or removed while the dataset is closed";
inline constexpr const char* SFieldNoDataSet = "Field '%s' has no dataset";
inline constexpr const char* SCircularDataLink = "Circular data link is not allowed";
inline constexpr const char* SVariantConvert = "Could not convert variant of type (%s) into type (%s)";
inline constexpr const char* SVariantNotArray = "Variant is not an array";
inline constexpr const char* SVariantIndex = "Variant array index out of bounds";

// Replaces each %s of pattern, in order, with the next argument ("%%" gives one %).
// Missing arguments leave the placeholder empty; extra arguments are ignored.
std::string FormatMessage(const char* pattern, std::initializer_list<std::string> args);

// Throws EDatabaseError with the given text.
[[noreturn]] void DatabaseError(const std::string& message);
// Throws EDatabaseError with pattern formatted by FormatMessage.
[[noreturn]] void DatabaseErrorFmt(const char* pattern, std::initializer_list<std::string> args);

}  // namespace ledra
