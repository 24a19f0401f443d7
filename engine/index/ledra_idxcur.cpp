// The index-order cursor: each move is the index file's, and dataset values become search keys.
#include "engine/index/ledra_idxcur.h"

#include <algorithm>
#include <cstring>

#include "engine/table/ledra_lang.h"

namespace ledra {

namespace {

// Days from 1899-12-30 for a civil date (proleptic Gregorian).
double DateTimeFromCivil(int y, int m, int d) {
  // Counts years from March, so February and any leap day end the year; January and February
  // belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // An era is a 400-year cycle of 146097 days; subtracting 399 makes the division round down for
  // negative years.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // Day of the March-based year: 153 days per five months gives each month's start, e.g. January
  // (m + 9 = 10) starts at day 306.
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves the origin from 0000-03-01 to 1970-01-01, and 25569 moves it on to 1899-12-30.
  // For 1970-01-01: era 4 and doe 135080 give 0 days, so the result is 25569.
  const int64_t days1970 = static_cast<int64_t>(era) * 146097 + doe - 719468;
  return static_cast<double>(days1970 + 25569);
}

// "YYYY-MM-DD" or "YYYYMMDD" as a date-time; false for anything else.
bool ParseDate(const std::string& text, double& out) {
  // Dashes are dropped wherever they stand, so both forms reduce to eight digits; any other
  // character rejects the text.
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      digits.push_back(c);
    else if (c != '-')
      return false;
  }
  if (digits.size() != 8) return false;
  // stoi cannot throw here, since each part is all digits.
  const int y = std::stoi(digits.substr(0, 4));
  const int m = std::stoi(digits.substr(4, 2));
  const int d = std::stoi(digits.substr(6, 2));
  if (m < 1 || m > 12 || d < 1 || d > 31) return false;
  out = DateTimeFromCivil(y, m, d);
  return true;
}

std::string TextOf(const TIndexKeyValue& Key) {
  if (const auto* s = std::get_if<std::string>(&Key)) return *s;
  if (const auto* i = std::get_if<int64_t>(&Key)) return std::to_string(*i);
  char buf[64];
  // %.15g keeps up to 15 significant digits and drops trailing zeros, so 2.5 becomes "2.5".
  std::snprintf(buf, sizeof buf, "%.15g", std::get<double>(Key));
  return buf;
}

}  // namespace

TIndexCursor::TIndexCursor(TIndexFile* DbfIndexFile)
    : TVirtualCursor(DbfIndexFile), FIndexFile(DbfIndexFile) {}

int32_t TIndexCursor::GetPhysicalRecNo() { return FIndexFile->GetPhysicalRecNo(); }
int32_t TIndexCursor::GetSequentialRecNo() { return FIndexFile->GetSequentialRecNo(); }
int32_t TIndexCursor::GetSequentialRecordCount() { return FIndexFile->GetSequentialRecordCount(); }
void TIndexCursor::SetPhysicalRecNo(int32_t RecNo) { FIndexFile->SetPhysicalRecNo(RecNo); }
void TIndexCursor::SetSequentialRecNo(int32_t RecNo) { FIndexFile->SetSequentialRecNo(RecNo); }
bool TIndexCursor::Next() {
  const bool stepped = FIndexFile->Next();
  // Prefetching follows only a step that succeeded, and only when FPrefetchRecords is set.
  if (stepped && FPrefetchRecords) FIndexFile->PrefetchLeafRecords();
  return stepped;
}

bool TIndexCursor::Prev() {
  const bool stepped = FIndexFile->Prev();
  if (stepped && FPrefetchRecords) FIndexFile->PrefetchLeafRecords();
  return stepped;
}
void TIndexCursor::First() { FIndexFile->First(); }
void TIndexCursor::Last() { FIndexFile->Last(); }

TExpressionType TIndexCursor::VariantToBuffer(const TIndexKeyValue& Key, uint8_t* ABuffer) {
  const char type = FIndexFile->GetKeyType();
  // Any other key type is a character key and is built from text.
  if (type != 'N' && type != 'F' && type != 'D') {
    VariantStrToBuffer(Key, ABuffer);
    return etString;
  }
  // Clamping to 0..MaxKeyLen bounds the memset and memcpy below to MaxKeyLen bytes.
  const size_t keyLen = static_cast<size_t>(std::clamp(FIndexFile->GetKeyLen(), 0, MaxKeyLen));
  std::memset(ABuffer, 0, keyLen);
  // Date keys take a date-time (days from 1899-12-30) or date text, also where the key type
  // says only numeric.
  const bool dates = FIndexFile->KeysDates();
  const uint8_t* key = nullptr;
  // A whole number goes in as a large integer unless the key holds dates, which need a date-time.
  if (const auto* i = std::get_if<int64_t>(&Key); i != nullptr && !dates) {
    key = FIndexFile->PrepareKey(reinterpret_cast<const uint8_t*>(i), etLargeInt);
  } else {
    double d = 0.0;
    if (const auto* s = std::get_if<std::string>(&Key)) {
      // On a non-date key the text goes through strtod and is handled as a double, so text with no
      // number gives 0.
      if (dates) {
        // Text that is not a date becomes 0.0, the date-time of 1899-12-30.
        if (!ParseDate(*s, d)) d = 0.0;
      } else {
        // Text is read as a number the way numeric fields are.
        return VariantToBuffer(TIndexKeyValue(std::strtod(s->c_str(), nullptr)), ABuffer);
      }
    } else if (const auto* n = std::get_if<int64_t>(&Key)) {
      d = static_cast<double>(*n);
    } else {
      d = std::get<double>(Key);
    }
    key = FIndexFile->PrepareKey(reinterpret_cast<const uint8_t*>(&d),
                                 dates ? etDateTime : etFloat);
  }
  // The whole key: a decimal key's last byte holds digits too.
  std::memcpy(ABuffer, key, keyLen);
  // Every numeric and date key reports etInteger; character keys return etString above.
  return etInteger;
}

void TIndexCursor::VariantStrToBuffer(const TIndexKeyValue& Key, uint8_t* ABuffer) {
  const int keyLen = std::clamp(FIndexFile->GetKeyLen(), 0, MaxKeyLen);
  int codePage = FIndexFile->CodePage();
  // An index with no code page of its own takes the code page of its table file.
  if (codePage == 0 && FIndexFile->DbfFile() != nullptr)
    codePage = FIndexFile->DbfFile()->UseCodePage();
  const std::string text = TextOf(Key);
  char translated[MaxKeyLen + 1] = {};
  // The size passed is keyLen + 1, which fits in translated's MaxKeyLen + 1 bytes.
  const int n = TranslateStr(codePage, text.c_str(), translated, static_cast<size_t>(keyLen) + 1,
                             true);
  // The returned count is clamped to 0..keyLen, and the rest of the key is filled with spaces:
  // keyLen 10 and "ABC" give "ABC" followed by 7 spaces.
  const size_t used = static_cast<size_t>(std::clamp(n, 0, keyLen));
  std::memcpy(ABuffer, translated, used);
  std::memset(ABuffer + used, ' ', static_cast<size_t>(keyLen) - used);
}

}  // namespace ledra
