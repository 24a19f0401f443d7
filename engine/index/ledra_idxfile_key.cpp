// Keys of index entries: computing a key from a record, the three key formats (character, MDX
// decimal, NDX double), their comparisons and the checks of an index expression.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/index/ledra_idxfile.h"
#include "engine/table/ledra_str.h"

namespace ledra {

// ---------------------------------------------------------------------------------------------
// The index expression parser

namespace {
// Whether the expression text calls UPPER or LOWER (outside quoted literals): such a key works on
// the characters of the fields, not on their raw bytes.
bool CallsCaseFunction(const std::string& text) {
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) == 0) continue;
    size_t j = i;
    std::string word;
    while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) != 0 || text[j] == '_'))
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(text[j++])));
    size_t k = j;
    while (k < text.size() && text[k] == ' ') ++k;
    if ((word == "UPPER" || word == "LOWER") && k < text.size() && text[k] == '(') return true;
    i = j - 1;
  }
  return false;
}
}  // namespace

void VOvoIndexParser::RaiseUnknownName(const std::string& VarName) const {
  throw EDbfError(FormatMessage(STRING_INDEX_BASED_ON_UNKNOWN_FIELD, {TextForMessage(VarName)}));
}

void VOvoIndexParser::ParseExpression(const std::string& AExpression) {
  VOvoParser::ParseExpression(AExpression);
  // Evaluating needs the expression in place, so the key is checked once it is.
  if (!AExpression.empty()) CheckKeyExpression(AExpression);
}

void VOvoIndexParser::CheckKeyExpression(const std::string& AExpression) {
  SetStringFieldMode(CallsCaseFunction(AExpression) ? smAnsi : smRaw);
  FResultLen = ResultLen();
  if (FResultLen == -1) {
    VOvoFile* table = DbfFile();
    std::vector<uint8_t> record(static_cast<size_t>(std::max(table->RecordSize(), 1)), 0);
    table->InitRecord(record.data());
    const char* r = ExtractFromBuffer(record.data());
    FResultLen = r == nullptr ? 0 : static_cast<int32_t>(strnlen(r, 65536));
  }
  if (FResultLen > MaxKeyLen) {
    const int32_t len = FResultLen;
    ClearExpressions();
    throw EDbfError(FormatMessage(STRING_INDEX_EXPRESSION_TOO_LONG,
                                  {TextForMessage(AExpression), len}));
  }
}

// ---------------------------------------------------------------------------------------------
// MDX decimal keys

namespace {
void PackDecimal(const char* digits, int count, int exponent, bool negative, uint8_t* dest) {
  std::memset(dest, 0, 12);
  dest[0] = static_cast<uint8_t>(std::clamp(exponent + 52, 0, 255));
  const int rounded = (count + 1) / 2 * 2;
  dest[1] = static_cast<uint8_t>((4 * rounded + 1) | (negative ? 0x80 : 0));
  for (int i = 0; i < count && i < 20; ++i) {
    const auto d = static_cast<uint8_t>(digits[i] - '0');
    dest[2 + i / 2] |= static_cast<uint8_t>((i % 2) == 0 ? d << 4 : d);
  }
}
}  // namespace

void MdxDecimalKey(double value, uint8_t* dest) {
  if (!std::isfinite(value) || value == 0.0) {
    PackDecimal("", 0, 0, false, dest);
    return;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%.14e", std::fabs(value));
  // d.dddddddddddddde[+-]xx: fifteen significant digits.
  char digits[16];
  int count = 0;
  for (const char* p = text; *p != 'e' && *p != 0; ++p)
    if (*p >= '0' && *p <= '9') digits[count++] = *p;
  const char* e = std::strchr(text, 'e');
  const int exp10 = e != nullptr ? std::atoi(e + 1) : 0;
  while (count > 0 && digits[count - 1] == '0') --count;
  PackDecimal(digits, count, exp10 + 1, value < 0, dest);
}

void MdxDecimalKeyInt(int64_t value, uint8_t* dest) {
  if (value == 0) {
    PackDecimal("", 0, 0, false, dest);
    return;
  }
  const uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char digits[24];
  const int len = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(mag));
  int count = len;
  while (count > 0 && digits[count - 1] == '0') --count;
  PackDecimal(digits, count, len, value < 0, dest);
}

// ---------------------------------------------------------------------------------------------
// Keys of the selected tag

const uint8_t* TIndexFile::PrepareKey(const uint8_t* Buffer, TExpressionType ResultType) {
  if (FKeyType != 'N' && FKeyType != 'F' && FKeyType != 'D') return Buffer;
  double d = 0.0;
  int64_t i64 = 0;
  bool integral = false;
  switch (ResultType) {
    case etInteger: {
      int32_t v;
      std::memcpy(&v, Buffer, sizeof v);
      i64 = v;
      integral = true;
      break;
    }
    case etLargeInt:
      std::memcpy(&i64, Buffer, sizeof i64);
      integral = true;
      break;
    case etFloat:
      std::memcpy(&d, Buffer, sizeof d);
      break;
    case etDateTime: {
      double dt;
      std::memcpy(&dt, Buffer, sizeof dt);
      // Date keys count days from the file's base (the Julian day number unless the file
      // says otherwise); an empty date keys as 0.
      d = dt == 0.0 ? 0.0 : std::floor(dt) + FDateKeyDelta;
      break;
    }
    case etBoolean:
      i64 = Buffer[0] != 0 ? 1 : 0;
      integral = true;
      break;
    case etString:
      d = DbfStrToFloat(reinterpret_cast<const char*>(Buffer),
                        static_cast<int>(strnlen(reinterpret_cast<const char*>(Buffer), 256)));
      break;
    default:
      break;
  }
  if (FIsMdx) {
    if (integral)
      MdxDecimalKeyInt(i64, FUserBCD.data());
    else
      MdxDecimalKey(d, FUserBCD.data());
    return FUserBCD.data();
  }
  if (integral) d = static_cast<double>(i64);
  std::memcpy(FUserNumeric.data(), &d, sizeof d);
  return FUserNumeric.data();
}

const uint8_t* TIndexFile::ExtractKeyFromBuffer(const uint8_t* Buffer) {
  VOvoIndexParser* parser = FCurrentParser;
  if (parser == nullptr) Corrupt(0, "index without an expression");
  const char* r = parser->ExtractFromBuffer(Buffer);
  if (r == nullptr) Corrupt(0, "index without an expression");
  const TExpressionType type = parser->ResultType();
  const auto* result = reinterpret_cast<const uint8_t*>(r);
  if (FKeyType == 'N' || FKeyType == 'F' || FKeyType == 'D') return PrepareKey(result, type);
  // A character key: the first KeyLen bytes. A single character field read raw is the key as it
  // stands (all its bytes); any other result is text up to its terminator, blank-padded, so no
  // byte of an earlier evaluation leaks into the key.
  if (type == etString && !parser->IsExpression() && parser->StringFieldMode() == smRaw &&
      parser->ResultLen() >= FKeyLen)
    return result;
  size_t len = 0;
  if (type == etString) {
    // A result of fixed length (a field) holds exactly that many bytes, with no terminator when
    // read raw; a header may ask for more than it holds.
    const int32_t fixed = parser->ResultLen();
    const size_t room = static_cast<size_t>(fixed >= 0 ? std::min(fixed, FKeyLen) : FKeyLen);
    len = fixed >= 0 && parser->StringFieldMode() == smRaw ? room : strnlen(r, room);
  }
  return CharacterKey(result, type, len);
}

const uint8_t* TIndexFile::CharacterKey(const uint8_t* Result, TExpressionType ResultType,
                                        size_t TextLen) {
  const size_t keyLen = static_cast<size_t>(std::max(FKeyLen, 0));
  // A date (as writers that key a date field by its stored text do) is its text YYYYMMDD, an
  // empty date blanks: the bytes of the date-time would not sort.
  if (ResultType == etDateTime) {
    double dt;
    std::memcpy(&dt, Result, sizeof dt);
    char text[32] = "        ";
    if (dt != 0.0) {
      int y = 0, m = 0, d = 0;
      DecodeDate(dt, y, m, d);
      std::snprintf(text, sizeof text, "%04d%02d%02d", y, m, d);
    }
    const size_t len = std::min<size_t>(8, keyLen);
    std::memcpy(FKeyBuffer.data(), text, len);
    std::memset(FKeyBuffer.data() + len, ' ', keyLen - len);
    return FKeyBuffer.data();
  }
  size_t len = 0;
  switch (ResultType) {
    case etString:
      len = TextLen;
      break;
    case etInteger:
      len = 4;
      break;
    case etBoolean:
      len = 1;
      break;
    default:
      len = 8;
      break;
  }
  len = std::min(len, keyLen);
  std::memcpy(FKeyBuffer.data(), Result, len);
  std::memset(FKeyBuffer.data() + len, ' ', keyLen - len);
  return FKeyBuffer.data();
}

int32_t TIndexFile::CompareKeysString(const uint8_t* Key1, const uint8_t* Key2) const {
  return CompareCollatedKeys(FCollation, Key1, Key2, static_cast<size_t>(FKeyLen));
}

namespace {
bool IsMdxZero(const uint8_t* key) { return (key[1] & 0x7F) == 1 && key[2] == 0; }
}  // namespace

int32_t TIndexFile::CompareKeysNumericMDX(const uint8_t* Key1, const uint8_t* Key2) {
  const bool neg1 = (Key1[1] & 0x80) != 0;
  const bool neg2 = (Key2[1] & 0x80) != 0;
  if (neg1 != neg2) return neg1 ? -1 : 1;
  // Zero has no digits and an exponent that means nothing: it lies between the negative and
  // the positive numbers.
  const bool zero1 = IsMdxZero(Key1);
  const bool zero2 = IsMdxZero(Key2);
  if (zero1 || zero2) {
    if (zero1 && zero2) return 0;
    if (zero1) return neg2 ? 1 : -1;
    return neg1 ? -1 : 1;
  }
  int32_t r;
  if (Key1[0] == Key2[0]) {
    r = 0;
    for (int i = 2; i < 12; ++i)
      if (Key1[i] != Key2[i]) {
        r = static_cast<int32_t>(Key1[i]) - static_cast<int32_t>(Key2[i]);
        break;
      }
  } else {
    r = static_cast<int32_t>(Key1[0]) - static_cast<int32_t>(Key2[0]);
  }
  if (neg1) r = -r;
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int32_t TIndexFile::CompareKeysNumericNDX(const uint8_t* Key1, const uint8_t* Key2) {
  double a;
  double b;
  std::memcpy(&a, Key1, sizeof a);
  std::memcpy(&b, Key2, sizeof b);
  if (a > b) return 1;
  if (a < b) return -1;
  return 0;
}

int32_t TIndexFile::CompareKeys(const uint8_t* Key1, const uint8_t* Key2) const {
  int32_t r;
  switch (FKeyCompare) {
    case TKeyCompare::String:
      r = CompareKeysString(Key1, Key2);
      break;
    case TKeyCompare::NumericMDX:
      r = CompareKeysNumericMDX(Key1, Key2);
      break;
    default:
      r = CompareKeysNumericNDX(Key1, Key2);
      break;
  }
  return FIsDescending ? -r : r;
}

int32_t TIndexFile::MatchKey(const uint8_t* UserKey) {
  TIndexPage* leaf = Leaf();
  if (leaf == nullptr || leaf->OnBof()) return 1;
  if (leaf->OnEof()) return -1;
  FUserKey = UserKey;
  return leaf->MatchKey();
}

std::string TIndexFile::KeyAsText(const uint8_t* key) const {
  if (FKeyType != 'C') {
    // A numeric key as its value.
    double v = 0.0;
    if (FIsMdx) {
      const uint8_t* k = key;
      const int digits = ((k[1] & 0x7F) - 1) / 4;
      double m = 0.0;
      for (int i = 0; i < digits && i < 20; ++i) {
        const int d = (i % 2) == 0 ? k[2 + i / 2] >> 4 : k[2 + i / 2] & 0x0F;
        m = m * 10 + d;
      }
      v = digits > 0 ? m * std::pow(10.0, static_cast<int>(k[0]) - 52 - digits) : 0.0;
      if ((k[1] & 0x80) != 0) v = -v;
    } else {
      std::memcpy(&v, key, sizeof v);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
  }
  size_t n = strnlen(reinterpret_cast<const char*>(key), static_cast<size_t>(FKeyLen));
  std::string text(reinterpret_cast<const char*>(key), n);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  return text;
}


bool TIndexFile::KeysDates() const {
  if (FKeyType == 'D') return true;
  return (FKeyType == 'N' || FKeyType == 'F') && FCurrentParser != nullptr &&
         FCurrentParser->ResultType() == etDateTime;
}

void TIndexFile::LearnDateKeyBase() {
  FDateKeyDelta = DATEKEY_JULIAN;
  if (FIsMdx || FCurrentParser == nullptr || FRoot == nullptr || FKeyLen != 8) return;
  if (FKeyType != 'N' && FKeyType != 'F' && FKeyType != 'D') return;
  if (FCurrentParser->ResultType() != etDateTime) return;
  // The first entries whose records hold a date: key minus day is the base, which they must
  // all give, and give as one of those known; anything else leaves the file keyed our way.
  constexpr int Sample = 16;
  double found = 0.0;
  int agreeing = 0;
  FRecordBuffer.assign(static_cast<size_t>(FDbfFile->RecordSize()), 0);
  try {
    WalkFirst();
    for (int i = 0; i < Sample && WalkNext(); ++i) {
      const TIndexPage* leaf = Leaf();
      const int64_t rec = leaf->GetRecNo();
      if (rec < 1 || !FDbfFile->IsRecordPresent(rec) ||
          FDbfFile->ReadRecord(rec, FRecordBuffer.data()) < FDbfFile->RecordSize())
        continue;
      double day;
      std::memcpy(&day, FCurrentParser->ExtractFromBuffer(FRecordBuffer.data()), sizeof day);
      if (day == 0.0) continue;
      double key;
      std::memcpy(&key, leaf->GetKeyData(), sizeof key);
      const double base = key - std::floor(day);
      if (base != DATEKEY_JULIAN && base != DATEKEY_FROM_1899 && base != DATEKEY_FROM_1900) {
        agreeing = 0;
        break;
      }
      if (agreeing > 0 && base != found) {
        agreeing = 0;
        break;
      }
      found = base;
      ++agreeing;
    }
    WalkFirst();
  } catch (const EDbfError&) {
    // Damage on the way is for the walk and the verifier to report; the file is keyed our way.
    agreeing = 0;
  }
  if (agreeing > 0) FDateKeyDelta = found;
}

}  // namespace ledra
