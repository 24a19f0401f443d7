// The vocabulary: arithmetic, comparisons, logical operators, STR, DTOS, SUBSTR, UPPER and LOWER,
// registered in the seven global word lists; and the case tables text operations use.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

#include "engine/expr/ledra_prscore.h"
#include "engine/expr/ledra_prscore_internal.h"
#include "platform/codepage.h"
#include "platform/datetime.h"

namespace ledra {

// ---------------------------------------------------------------------------------------------
// Case tables

bool IsMultiByteCodePage(int CodePage) {
  // Only the code pages listed here count as multi-byte, where a character may take more than one
  // byte. For them CaseTablesFor returns null, and case mapping works on whole texts through the
  // platform services instead of per-byte tables.
  switch (CodePage) {
    case 932: case 936: case 949: case 950: case 1361: case 20932: case 51932: case 51936:
    case 51949: case 52936: case 54936: case 65000: case 65001:
      return true;
    default:
      return false;
  }
}

namespace {

// Maps each of the 256 byte values on its own through the platform case services. A byte whose
// mapping is not exactly one byte (empty or longer) maps to itself, so a table lookup never
// changes a text's length.
std::unique_ptr<TCaseTables> BuildCaseTables(int CodePage) {
  auto tables = std::make_unique<TCaseTables>();
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const std::string_view one(&c, 1);
    const std::string upper = UpperCase(CodePage, one);
    const std::string lower = LowerCase(CodePage, one);
    tables->Upper[b] = upper.size() == 1 ? static_cast<unsigned char>(upper[0]) : static_cast<unsigned char>(b);
    tables->Lower[b] = lower.size() == 1 ? static_cast<unsigned char>(lower[0]) : static_cast<unsigned char>(b);
  }
  return tables;
}

}  // namespace

// Keeps one table pair per single-byte code page, built on first request and never freed, so the
// returned pointer stays valid for the life of the process. The mutex guards the shared map,
// because parsers on different threads may ask at the same time.
const TCaseTables* CaseTablesFor(int CodePage) {
  if (IsMultiByteCodePage(CodePage)) return nullptr;
  static std::mutex guard;
  static std::map<int, std::unique_ptr<TCaseTables>> registry;
  std::lock_guard<std::mutex> lock(guard);
  // The first lookup inserts an empty entry, which is filled while the lock is still held, so one
  // page is built only once. If building throws, the entry stays empty and a later call tries
  // again.
  auto& tables = registry[CodePage];
  if (!tables) tables = BuildCaseTables(CodePage);
  return tables.get();
}

namespace {

// ---------------------------------------------------------------------------------------------
// Reading arguments and writing results

template <class T>
T Arg(PExpressionRec Param, size_t Index) {
  // Copies the bytes instead of casting the pointer, so an argument slot need not be aligned for
  // T. The slot must hold the sizeof(T) bytes the child node wrote.
  T value;
  std::memcpy(&value, Param->Args[Index], sizeof value);
  return value;
}

// A string argument is a 0-terminated text held in the argument slot itself.
const char* TextArg(PExpressionRec Param, size_t Index) { return Param->Args[Index]; }

template <class T>
void Result(PExpressionRec Param, T Value) {
  // Writes the value's raw bytes into the space FixedDest hands out for a fixed-size result. T
  // must match the result type registered for the word, or the reader gets the wrong number of
  // bytes.
  std::memcpy(Param->Res.FixedDest(sizeof Value), &Value, sizeof Value);
}

// Booleans are one byte, 1 or 0. The logical operators read them back as Args[i][0].
void BoolResult(PExpressionRec Param, bool Value) {
  *Param->Res.FixedDest(1) = Value ? 1 : 0;
}

// Operations reach the parser's evaluation context (code page, case tables, scratch strings)
// through the node's AuxData. A node without one uses a per-thread fallback, where CodePage 0
// means it has not been set yet.
TExprEvalContext& Context(PExpressionRec Param) {
  if (Param->AuxData != nullptr) return *static_cast<TExprEvalContext*>(Param->AuxData);
  // A node outside a parser works in the host's ANSI code page.
  thread_local TExprEvalContext fallback;
  if (fallback.CodePage == 0) fallback.SetCodePage(HostAnsiCodePage());
  return fallback;
}

int32_t TextLength(const char* Text) { return static_cast<int32_t>(std::strlen(Text)); }

// ---------------------------------------------------------------------------------------------
// Arithmetic

struct OpAdd {};
// These empty tag types pick the operation at compile time in IntegerOp, FloatOp, Arith and
// Compare.
struct OpSub {};
struct OpMul {};
struct OpDiv {};

// Unsigned arithmetic wraps modulo 2^N, so working there and converting back gives
// two's-complement wrapping without signed overflow; for example, int32 2147483647 + 1 gives
// -2147483648.
template <class T>
using Unsigned = std::make_unsigned_t<T>;

// Two's-complement arithmetic on T (int32_t or int64_t): wraps on overflow, divides toward zero.
template <class Op, class T>
T IntegerOp(T A, T B) {
  const auto a = static_cast<Unsigned<T>>(A);
  const auto b = static_cast<Unsigned<T>>(B);
  if constexpr (std::is_same_v<Op, OpAdd>) {
    return static_cast<T>(static_cast<Unsigned<T>>(a + b));
  } else if constexpr (std::is_same_v<Op, OpSub>) {
    return static_cast<T>(static_cast<Unsigned<T>>(a - b));
  } else if constexpr (std::is_same_v<Op, OpMul>) {
    return static_cast<T>(static_cast<Unsigned<T>>(a * b));
  } else {
    // Integer division by zero throws an EParserException, as float division does, instead of
    // trapping.
    if (B == 0) throw EParserException("Division by zero");
    // The most negative value divided by -1 wraps to itself instead of trapping.
    if (B == -1) return static_cast<T>(static_cast<Unsigned<T>>(Unsigned<T>(0) - a));
    // Built-in division truncates, so -7 / 2 gives -3.
    return A / B;
  }
}

// In extended precision, stored as a double.
template <class Op>
double FloatOp(long double A, long double B) {
  // Computes in long double and narrows to double once at the end.
  long double r;
  if constexpr (std::is_same_v<Op, OpAdd>) {
    r = A + B;
  } else if constexpr (std::is_same_v<Op, OpSub>) {
    r = A - B;
  } else if constexpr (std::is_same_v<Op, OpMul>) {
    r = A * B;
  } else {
    // The check also catches -0.0, so 1.0 / 0.0 throws rather than giving infinity.
    if (B == 0) throw EParserException("Division by zero");
    r = A / B;
  }
  const double result = static_cast<double>(r);
  // Overflow is reported only when finite operands gave an infinite result. An infinite operand
  // passes through as infinity, and a NaN result is not checked.
  if (std::isinf(result) && std::isfinite(A) && std::isfinite(B))
    throw EParserException("Floating point overflow");
  return result;
}

template <class Op, class TA, class TB>
void Arith(PExpressionRec Param) {
  // The operand types choose the arithmetic: any double makes it a float operation, otherwise any
  // int64 makes it 64-bit, otherwise 32-bit. For example, FuncAdd_F_IL reads an int32 and an int64
  // and adds them as int64, which matches the etLargeInt registered for "IL".
  const TA a = Arg<TA>(Param, 0);
  const TB b = Arg<TB>(Param, 1);
  if constexpr (std::is_same_v<TA, double> || std::is_same_v<TB, double>) {
    Result(Param, FloatOp<Op>(static_cast<long double>(a), static_cast<long double>(b)));
  } else if constexpr (std::is_same_v<TA, int64_t> || std::is_same_v<TB, int64_t>) {
    Result(Param, IntegerOp<Op, int64_t>(a, b));
  } else {
    Result(Param, IntegerOp<Op, int32_t>(a, b));
  }
}

// Each use defines a plain function of TExprFunc's signature, because the word lists store
// function pointers.
#define LEDRA_ARITH(NAME, OP, TA, TB) \
  void NAME(PExpressionRec Param) { Arith<OP, TA, TB>(Param); }

using F = double;
using I = int32_t;
using L = int64_t;

LEDRA_ARITH(FuncAdd_F_FF, OpAdd, F, F)
LEDRA_ARITH(FuncAdd_F_FI, OpAdd, F, I)
LEDRA_ARITH(FuncAdd_F_IF, OpAdd, I, F)
LEDRA_ARITH(FuncAdd_F_II, OpAdd, I, I)
LEDRA_ARITH(FuncAdd_F_FL, OpAdd, F, L)
LEDRA_ARITH(FuncAdd_F_IL, OpAdd, I, L)
LEDRA_ARITH(FuncAdd_F_LF, OpAdd, L, F)
LEDRA_ARITH(FuncAdd_F_LL, OpAdd, L, L)
LEDRA_ARITH(FuncAdd_F_LI, OpAdd, L, I)
LEDRA_ARITH(FuncSub_F_FF, OpSub, F, F)
LEDRA_ARITH(FuncSub_F_FI, OpSub, F, I)
LEDRA_ARITH(FuncSub_F_IF, OpSub, I, F)
LEDRA_ARITH(FuncSub_F_II, OpSub, I, I)
LEDRA_ARITH(FuncSub_F_FL, OpSub, F, L)
LEDRA_ARITH(FuncSub_F_IL, OpSub, I, L)
LEDRA_ARITH(FuncSub_F_LF, OpSub, L, F)
LEDRA_ARITH(FuncSub_F_LL, OpSub, L, L)
LEDRA_ARITH(FuncSub_F_LI, OpSub, L, I)
LEDRA_ARITH(FuncMul_F_FF, OpMul, F, F)
LEDRA_ARITH(FuncMul_F_FI, OpMul, F, I)
LEDRA_ARITH(FuncMul_F_IF, OpMul, I, F)
LEDRA_ARITH(FuncMul_F_II, OpMul, I, I)
LEDRA_ARITH(FuncMul_F_FL, OpMul, F, L)
LEDRA_ARITH(FuncMul_F_IL, OpMul, I, L)
LEDRA_ARITH(FuncMul_F_LF, OpMul, L, F)
LEDRA_ARITH(FuncMul_F_LL, OpMul, L, L)
LEDRA_ARITH(FuncMul_F_LI, OpMul, L, I)
LEDRA_ARITH(FuncDiv_F_FF, OpDiv, F, F)
LEDRA_ARITH(FuncDiv_F_FI, OpDiv, F, I)
LEDRA_ARITH(FuncDiv_F_IF, OpDiv, I, F)
LEDRA_ARITH(FuncDiv_F_II, OpDiv, I, I)
LEDRA_ARITH(FuncDiv_F_FL, OpDiv, F, L)
LEDRA_ARITH(FuncDiv_F_IL, OpDiv, I, L)
LEDRA_ARITH(FuncDiv_F_LF, OpDiv, L, F)
LEDRA_ARITH(FuncDiv_F_LL, OpDiv, L, L)
LEDRA_ARITH(FuncDiv_F_LI, OpDiv, L, I)

// ---------------------------------------------------------------------------------------------
// Numeric comparisons

struct CmpEQ {};
// The comparison tags, used by Compared like the arithmetic tags.
struct CmpLT {};
struct CmpGT {};
struct CmpLTE {};
struct CmpGTE {};
struct CmpNEQ {};

template <class Cmp, class T>
bool Compared(T A, T B) {
  if constexpr (std::is_same_v<Cmp, CmpEQ>) return A == B;
  else if constexpr (std::is_same_v<Cmp, CmpLT>) return A < B;
  else if constexpr (std::is_same_v<Cmp, CmpGT>) return A > B;
  else if constexpr (std::is_same_v<Cmp, CmpLTE>) return A <= B;
  else if constexpr (std::is_same_v<Cmp, CmpGTE>) return A >= B;
  else return A != B;
}

// Both operands are widened to one type before comparing: long double when either is double, int64
// otherwise. So 3 (I) < 4000000000 (L) is true, with no truncation.
template <class Cmp, class TA, class TB>
void Compare(PExpressionRec Param) {
  const TA a = Arg<TA>(Param, 0);
  const TB b = Arg<TB>(Param, 1);
  if constexpr (std::is_same_v<TA, double> || std::is_same_v<TB, double>)
    BoolResult(Param, Compared<Cmp, long double>(a, b));
  else
    BoolResult(Param, Compared<Cmp, int64_t>(a, b));
}

// Generates the six comparisons for one type pair, such as Func_FI_EQ, named so LEDRA_CMP_ROW
// below can list them.
#define LEDRA_CMP(SIG, TA, TB)                                                      \
  void Func_##SIG##_EQ(PExpressionRec Param) { Compare<CmpEQ, TA, TB>(Param); }   \
  void Func_##SIG##_LT(PExpressionRec Param) { Compare<CmpLT, TA, TB>(Param); }   \
  void Func_##SIG##_GT(PExpressionRec Param) { Compare<CmpGT, TA, TB>(Param); }   \
  void Func_##SIG##_LTE(PExpressionRec Param) { Compare<CmpLTE, TA, TB>(Param); } \
  void Func_##SIG##_GTE(PExpressionRec Param) { Compare<CmpGTE, TA, TB>(Param); } \
  void Func_##SIG##_NEQ(PExpressionRec Param) { Compare<CmpNEQ, TA, TB>(Param); }

LEDRA_CMP(FF, F, F)
LEDRA_CMP(FI, F, I)
LEDRA_CMP(II, I, I)
LEDRA_CMP(IF, I, F)
LEDRA_CMP(LL, L, L)
LEDRA_CMP(LF, L, F)
LEDRA_CMP(LI, L, I)
LEDRA_CMP(FL, F, L)
LEDRA_CMP(IL, I, L)

// ---------------------------------------------------------------------------------------------
// Logical operators (both operands are always evaluated)

void Func_NOT(PExpressionRec Param) { BoolResult(Param, Param->Args[0][0] == 0); }
// Only the first byte of each boolean argument is read, and any nonzero byte is true.
void Func_AND(PExpressionRec Param) {
  BoolResult(Param, Param->Args[0][0] != 0 && Param->Args[1][0] != 0);
}
// Both bytes are already computed when this runs, so no short-circuit happens.
void Func_OR(PExpressionRec Param) {
  BoolResult(Param, Param->Args[0][0] != 0 || Param->Args[1][0] != 0);
}

// ---------------------------------------------------------------------------------------------
// String comparisons

// Locale collation of two texts; identical bytes are equal under any collation, which spares the
// collator the common case of a match.
int CollateText(TExprEvalContext& Ctx, std::string_view A, std::string_view B, bool IgnoreCase) {
  // Otherwise the sign from CompareText decides. Two different byte strings can still compare
  // equal when the collation says so, for example when case is ignored.
  if (A == B) return 0;
  return CompareText(Ctx.CodePage, A, B, IgnoreCase);
}

// Both arguments are read up to their 0 byte, so a text with an embedded 0 compares as its prefix.
int CollateArgs(PExpressionRec Param, bool IgnoreCase) {
  return CollateText(Context(Param), TextArg(Param, 0), TextArg(Param, 1), IgnoreCase);
}

// Each word maps the collation sign to a boolean. The case-sensitive and case-insensitive families
// differ only in the flag passed.
void FuncStr_EQ(PExpressionRec Param) { BoolResult(Param, CollateArgs(Param, false) == 0); }
void FuncStr_NEQ(PExpressionRec Param) { BoolResult(Param, CollateArgs(Param, false) != 0); }
void FuncStr_LT(PExpressionRec Param) { BoolResult(Param, CollateArgs(Param, false) < 0); }
void FuncStr_GT(PExpressionRec Param) { BoolResult(Param, CollateArgs(Param, false) > 0); }
void FuncStr_LTE(PExpressionRec Param) { BoolResult(Param, CollateArgs(Param, false) <= 0); }
void FuncStr_GTE(PExpressionRec Param) { BoolResult(Param, CollateArgs(Param, false) >= 0); }
void FuncStrI_EQ(PExpressionRec Param) { BoolResult(Param, CollateArgs(Param, true) == 0); }
void FuncStrI_NEQ(PExpressionRec Param) { BoolResult(Param, CollateArgs(Param, true) != 0); }
void FuncStrI_LT(PExpressionRec Param) { BoolResult(Param, CollateArgs(Param, true) < 0); }
void FuncStrI_GT(PExpressionRec Param) { BoolResult(Param, CollateArgs(Param, true) > 0); }
void FuncStrI_LTE(PExpressionRec Param) { BoolResult(Param, CollateArgs(Param, true) <= 0); }
void FuncStrI_GTE(PExpressionRec Param) { BoolResult(Param, CollateArgs(Param, true) >= 0); }

// Upper-cases Text into Dest (reusing its capacity).
void UpperInto(TExprEvalContext& Ctx, std::string_view Text, std::string& Dest) {
  // Without per-byte tables (multi-byte pages), the platform maps the whole text, whose length may
  // change. With tables, each byte maps in place, so Dest has Text's length.
  if (Ctx.CaseTables == nullptr) {
    Dest = UpperCase(Ctx.CodePage, Text);
    return;
  }
  Dest.resize(Text.size());
  for (size_t i = 0; i < Text.size(); ++i)
    Dest[i] = static_cast<char>(Ctx.CaseTables->Upper[static_cast<unsigned char>(Text[i])]);
}

// Partial-match equality: the right operand is a pattern that may start and/or end with '*'.
bool PartialMatch(PExpressionRec Param, bool IgnoreCase) {
  // Only a '*' at the very start or end is a wildcard; one in the middle is compared literally.
  // The cases are tried in order: only stars, "*x*" containment, "*x" suffix, "x*" prefix, then
  // whole-text collation.
  TExprEvalContext& ctx = Context(Param);
  const std::string_view text = TextArg(Param, 0);
  const std::string_view pattern = TextArg(Param, 1);
  const size_t n = pattern.size();
  // "*" or "**" match any text, including an empty one. Because of this check, a pattern reaching
  // the next branch has at least three bytes, so n - 2 cannot underflow.
  if (n > 0 && pattern.find_first_not_of('*') == std::string_view::npos) return true;
  const bool leading = n > 0 && pattern.front() == '*';
  const bool trailing = n > 0 && pattern.back() == '*';
  if (leading && trailing) {
    // For "*AB*" (n = 4), inner is "AB".
    const std::string_view inner = pattern.substr(1, n - 2);
    // Containment is a byte search, not a collation. When case is ignored, both sides are
    // upper-cased into the context's reused scratch strings first.
    if (!IgnoreCase) return text.find(inner) != std::string_view::npos;
    UpperInto(ctx, text, ctx.Scratch1);
    UpperInto(ctx, inner, ctx.Scratch2);
    return ctx.Scratch1.find(ctx.Scratch2) != std::string::npos;
  }
  if (leading) {
    // For "*AB" (n = 3), the text's last 2 bytes are collated against "AB". A text shorter than 2
    // bytes cannot match.
    if (text.size() < n - 1) return false;
    return CollateText(ctx, text.substr(text.size() - (n - 1)), pattern.substr(1), IgnoreCase) == 0;
  }
  if (trailing) {
    if (text.size() < n - 1) return false;
    // For "AB*" (n = 3), the text's first 2 bytes are collated against "AB", so "ABC" and "AB"
    // match and "A" does not.
    return CollateText(ctx, text.substr(0, n - 1), pattern.substr(0, n - 1), IgnoreCase) == 0;
  }
  return CollateText(ctx, text, pattern, IgnoreCase) == 0;
}

void FuncStrP_EQ(PExpressionRec Param) { BoolResult(Param, PartialMatch(Param, false)); }
void FuncStrIP_EQ(PExpressionRec Param) { BoolResult(Param, PartialMatch(Param, true)); }

// ---------------------------------------------------------------------------------------------
// STR

// Widths and decimals beyond this are refused rather than allocated.
constexpr int32_t MaxStrWidth = 65535;

// The optional integer argument Index: absent gives Default, negative gives 0.
int32_t StrOption(PExpressionRec Param, size_t Index, int32_t Default) {
  // A null ArgList entry marks an optional argument the expression left out. STR is registered
  // with one required argument, so its width and decimals may be absent.
  if (Param->ArgList[Index] == nullptr) return Default;
  const int32_t value = Arg<int32_t>(Param, Index);
  if (value > MaxStrWidth)
    throw EParserException("STR width or decimals above " + std::to_string(MaxStrWidth));
  // A negative value is clamped, so STR(x, -3) behaves as width 0.
  return value < 0 ? 0 : value;
}

// Fixed-point text of a float: the value is first taken to 18 significant decimal digits, then
// rounded half away from zero at the last digit the decimals keep; digits beyond the 18 are zeros.
// The decimal point is always '.'.
struct TFixedDigits {
  char Digits[19];  // 18 significant digits (with a leading carry digit when rounding overflowed)
  int32_t Count;    // significant digits kept (0: the value rounds to zero)
  // For example, 123.45 gives Digits "12345" followed by zeros, and Exponent 2 (0.12345 × 10^3).
  int32_t Exponent; // value = 0.D[0]D[1]... * 10^(Exponent + 1)
  bool Negative;
};

// Starts from "%.17e" of the absolute value: 18 significant digits, collected without the point,
// with the exponent parsed after 'e'. For 0.0, every digit is '0' and gets trimmed, so Count is 0.
TFixedDigits RoundedDigits(double Value, int32_t Decimals) {
  TFixedDigits d{};
  char text[40];
  std::snprintf(text, sizeof text, "%.17e", std::fabs(Value));
  // text is "d.ddddddddddddddddde+XX"
  int32_t count = 0;
  const char* p = text;
  for (; *p != 'e' && *p != '\0'; ++p)
    if (*p >= '0' && *p <= '9') d.Digits[count++] = *p;
  d.Exponent = *p == 'e' ? std::atoi(p + 1) : 0;
  d.Negative = std::signbit(Value);
  // keep counts the leading significant digits that survive: Exponent + 1 integer places plus
  // Decimals. For 123.456 with 1 decimal, Exponent is 2 and keep is 4; the fifth digit, '5',
  // rounds "1234" up to "1235", which prints as 123.5.
  const int64_t keep = static_cast<int64_t>(d.Exponent) + 1 + Decimals;
  // Everything lies below the last kept place. For 0.0006 with 2 decimals, Exponent is -4 and keep
  // is -1, so the value prints as 0.00.
  if (keep < 0) {
    count = 0;
  } else if (keep < count) {
    const bool up = d.Digits[keep] >= '5';
    count = static_cast<int32_t>(keep);
    if (up) {
      // When keep is 0, the loop is skipped and the carry branch below runs. For 0.006 with 2
      // decimals, Exponent is -3 and the digit '6' rounds up to Digits "1" with Exponent -2, which
      // prints as 0.01.
      int32_t k = count - 1;
      while (k >= 0 && d.Digits[k] == '9') d.Digits[k--] = '0';
      if (k >= 0) {
        ++d.Digits[k];
      } else {
        // 99.96 -> 100.0: one more digit in front.
        for (int32_t m = count; m > 0; --m) d.Digits[m] = d.Digits[m - 1];
        d.Digits[0] = '1';
        ++count;
        ++d.Exponent;
      }
    }
  }
  while (count > 0 && d.Digits[count - 1] == '0') --count;
  d.Count = count;
  if (count == 0) d.Negative = false;  // no "-0"
  return d;
}

// The length is the sign, the integer digits (at least one, "0" below 1), and the point plus
// Decimals digits when Decimals > 0. For -123.5 with 1 decimal, that is 1 + 3 + 2 = 6.
int32_t FixedTextLength(const TFixedDigits& D, int32_t Decimals) {
  const int32_t integerDigits = D.Count > 0 && D.Exponent >= 0 ? D.Exponent + 1 : 1;
  return (D.Negative ? 1 : 0) + integerDigits + (Decimals > 0 ? 1 + Decimals : 0);
}

// Writes the FixedTextLength characters of the text to Dest.
void WriteFixedText(const TFixedDigits& D, int32_t Decimals, char* Dest) {
  // Digit at decimal position Pos (0: units, 1: tens, -1: tenths, ...).
  auto digitAt = [&](int32_t Pos) {
    // Position Pos maps to Digits[Exponent - Pos]. With Exponent 2, the units digit is Digits[2]
    // and the tenths digit is Digits[3].
    const int32_t index = D.Exponent - Pos;
    return index >= 0 && index < D.Count ? D.Digits[index] : '0';
  };
  char* out = Dest;
  if (D.Negative) *out++ = '-';
  // Integer digits run from the highest place down to the units. A value below 1 gets only the
  // units '0'.
  const int32_t top = D.Count > 0 && D.Exponent >= 0 ? D.Exponent : 0;
  for (int32_t pos = top; pos >= 0; --pos) *out++ = digitAt(pos);
  if (Decimals > 0) {
    *out++ = '.';
    for (int32_t pos = -1; pos >= -Decimals; --pos) *out++ = digitAt(pos);
  }
}

// Right-aligns (when a width was given and the text is shorter) or cuts the text of Length bytes
// that starts at the write position, then appends it.
void FinishStr(PExpressionRec Param, int32_t Length, int32_t Width, bool WidthGiven) {
  // The text is already written at MemoryPos but not yet claimed. Padding shifts it right, which
  // is why callers reserve max(Length, Width) plus 4 bytes, leaving room for the 0 byte written
  // after Advance.
  char* text = Param->Res.MemoryPos();
  if (WidthGiven && Length < Width) {
    const int32_t pad = Width - Length;
    std::memmove(text + pad, text, static_cast<size_t>(Length));
    std::memset(text, ' ', static_cast<size_t>(pad));
    Length = Width;
  } else if (Length > Width) {
    Length = Width;
  }
  Param->Res.Advance(Length);
  *Param->Res.MemoryPos() = '\0';
}

void FuncFloatToStr(PExpressionRec Param) {
  const double value = Arg<double>(Param, 0);
  const bool widthGiven = Param->ArgList[1] != nullptr;
  const int32_t width = StrOption(Param, 1, 18);
  const int32_t decimals = StrOption(Param, 2, 0);
  // Infinities and NaN print as words, padded or cut like numbers.
  if (!std::isfinite(value)) {
    const std::string_view text = std::isnan(value) ? "NAN" : value < 0 ? "-INF" : "INF";
    const auto length = static_cast<int32_t>(text.size());
    Param->Res.AssureSpace((length > width ? length : width) + 4);
    std::memcpy(Param->Res.MemoryPos(), text.data(), text.size());
    FinishStr(Param, length, width, widthGiven);
    return;
  }
  const TFixedDigits digits = RoundedDigits(value, decimals);
  const int32_t length = FixedTextLength(digits, decimals);
  Param->Res.AssureSpace((length > width ? length : width) + 4);
  WriteFixedText(digits, decimals, Param->Res.MemoryPos());
  FinishStr(Param, length, width, widthGiven);
}

void FuncIntToStr_Gen(PExpressionRec Param, int64_t Value) {
  // Without a width, the integer takes its natural length, with a '-' written in front of what
  // GetStrFromInt64 adds.
  if (Param->ArgList[1] == nullptr) {
    char text[21];
    int32_t length = 0;
    if (Value < 0) text[length++] = '-';
    length += GetStrFromInt64(Value, text + length);
    Param->Res.Append(text, length);
    return;
  }
  // With a width, the number goes into exactly Width bytes with ' ' as the fill character.
  // Decimals add '.' and that many '0's after it, so the length is fixed whatever the value is.
  const int32_t width = StrOption(Param, 1, 0);
  const int32_t decimals = StrOption(Param, 2, 0);
  const int32_t length = width + (decimals > 0 ? 1 + decimals : 0);
  Param->Res.AssureSpace(length + 4);
  char* out = Param->Res.MemoryPos();
  GetStrFromInt64_Width(Value, width, out, ' ');
  if (decimals > 0) {
    out[width] = '.';
    std::memset(out + width + 1, '0', static_cast<size_t>(decimals));
  }
  Param->Res.Advance(length);
  *Param->Res.MemoryPos() = '\0';
}

void FuncIntToStr(PExpressionRec Param) { FuncIntToStr_Gen(Param, Arg<int32_t>(Param, 0)); }
void FuncInt64ToStr(PExpressionRec Param) { FuncIntToStr_Gen(Param, Arg<int64_t>(Param, 0)); }

// ---------------------------------------------------------------------------------------------
// DTOS, SUBSTR, UPPER, LOWER

void FuncDateToStr(PExpressionRec Param) {
  // The result is always 8 bytes, four-digit year, month and day, or 8 blanks when the value is
  // outside the range.
  const double value = Arg<double>(Param, 0);
  char text[9];
  // Days of 0001-01-01 and 9999-12-31; outside them (or not a number) there is no date to show.
  if (!std::isfinite(value) || value < -693593.0 || value >= 2958466.0) {
    std::memset(text, ' ', 8);
  } else {
    int year = 0;
    int month = 0;
    int day = 0;
    DecodeDate(value, year, month, day);
    GetStrFromInt_Width(year, 4, text, '0');
    GetStrFromInt_Width(month, 2, text + 4, '0');
    GetStrFromInt_Width(day, 2, text + 6, '0');
  }
  Param->Res.Append(text, 8);
}

// Works in int64, so start + count built from int32 values cannot overflow. SUBSTR("HELLO", 2, 3)
// gives "ELL". SUBSTR("HELLO", 0, 3) gives "HE", because position 0 lies before the text. A count
// of zero or less, or a start past the end, gives an empty text.
void FuncSubString(PExpressionRec Param) {
  const char* text = TextArg(Param, 0);
  const int64_t length = TextLength(text);
  const int64_t start = Arg<int32_t>(Param, 1);
  const int64_t count = Arg<int32_t>(Param, 2);
  // The part of positions start .. start+count-1 (1-based) that lies inside the text.
  int64_t from = start - 1;
  int64_t to = count > 0 ? from + count : from;
  if (from < 0) from = 0;
  if (to > length) to = length;
  if (from >= to) {
    Param->Res.Append("", 0);
    return;
  }
  Param->Res.Append(text + from, static_cast<int32_t>(to - from));
}

// Same split as UpperInto. With tables, each byte is mapped straight into the result buffer, which
// was reserved for the length plus room for the 0 byte.
void MapCase(PExpressionRec Param, bool Upper) {
  TExprEvalContext& ctx = Context(Param);
  const char* text = TextArg(Param, 0);
  const int32_t length = TextLength(text);
  if (ctx.CaseTables == nullptr) {
    const std::string mapped =
        Upper ? UpperCase(ctx.CodePage, std::string_view(text, static_cast<size_t>(length)))
              : LowerCase(ctx.CodePage, std::string_view(text, static_cast<size_t>(length)));
    Param->Res.Append(mapped.data(), static_cast<int32_t>(mapped.size()));
    return;
  }
  const unsigned char* table = Upper ? ctx.CaseTables->Upper : ctx.CaseTables->Lower;
  Param->Res.AssureSpace(length + 4);
  char* out = Param->Res.MemoryPos();
  for (int32_t i = 0; i < length; ++i)
    out[i] = static_cast<char>(table[static_cast<unsigned char>(text[i])]);
  Param->Res.Advance(length);
  *Param->Res.MemoryPos() = '\0';
}

void FuncUppercase(PExpressionRec Param) { MapCase(Param, true); }
void FuncLowercase(PExpressionRec Param) { MapCase(Param, false); }

// ---------------------------------------------------------------------------------------------
// The global word lists

struct TExpressionWordLists {
  // Each list holds shared word objects built once by WordLists. A parser that adds a list to its
  // own word list shares these words rather than copying them.
  TExpressList General;
  TExpressList InsensGeneral;
  TExpressList InsensNoPartial;
  TExpressList InsensPartial;
  TExpressList SensGeneral;
  TExpressList SensNoPartial;
  TExpressList SensPartial;

  TExpressionWordLists() {
    // Operators with one name, such as "+", are overloads told apart by Spec, the letters of their
    // argument types.
    auto oper = [](TExpressList& List, const char* Name, const char* Spec, TExpressionType Type,
                   TExprFunc Func, int32_t Prec) {
      List.Add(PExprWord(TFunction::CreateOper(Name, Spec, Type, Func, Prec)));
    };
    // Every function returns etString and goes only into General. MinArgs counts the required
    // arguments, so STR needs one of its three while SUBSTR needs all three.
    auto func = [this](const char* Name, const char* ShortName, const char* Spec, int32_t MinArgs,
                       TExprFunc Func) {
      General.Add(std::make_shared<TFunction>(Name, ShortName, Spec, MinArgs, etString, Func,
                                              std::string()));
    };

    // Brackets and the comma are words too, found by name like the operators.
    General.Add(std::make_shared<TLeftBracket>("("));
    General.Add(std::make_shared<TRightBracket>(")"));
    General.Add(std::make_shared<TComma>(","));

    // Arithmetic: every + first, then -, *, /; each in the row order below.
    struct TArithRow {
      const char* Spec;
      TExpressionType Type;
      TExprFunc Add, Sub, Mul, Div;
    };
    const TArithRow rows[] = {
        {"FF", etFloat, FuncAdd_F_FF, FuncSub_F_FF, FuncMul_F_FF, FuncDiv_F_FF},
        {"FI", etFloat, FuncAdd_F_FI, FuncSub_F_FI, FuncMul_F_FI, FuncDiv_F_FI},
        {"IF", etFloat, FuncAdd_F_IF, FuncSub_F_IF, FuncMul_F_IF, FuncDiv_F_IF},
        {"II", etInteger, FuncAdd_F_II, FuncSub_F_II, FuncMul_F_II, FuncDiv_F_II},
        {"FL", etFloat, FuncAdd_F_FL, FuncSub_F_FL, FuncMul_F_FL, FuncDiv_F_FL},
        {"IL", etLargeInt, FuncAdd_F_IL, FuncSub_F_IL, FuncMul_F_IL, FuncDiv_F_IL},
        {"LF", etFloat, FuncAdd_F_LF, FuncSub_F_LF, FuncMul_F_LF, FuncDiv_F_LF},
        {"LL", etLargeInt, FuncAdd_F_LL, FuncSub_F_LL, FuncMul_F_LL, FuncDiv_F_LL},
        {"LI", etLargeInt, FuncAdd_F_LI, FuncSub_F_LI, FuncMul_F_LI, FuncDiv_F_LI},
    };
    // The string concatenation has no operation: the parser dissolves it into its operands.
    oper(General, "+", "SS", etString, nullptr, 40);
    for (const TArithRow& r : rows) oper(General, "+", r.Spec, r.Type, r.Add, 40);
    for (const TArithRow& r : rows) oper(General, "-", r.Spec, r.Type, r.Sub, 40);
    for (const TArithRow& r : rows) oper(General, "*", r.Spec, r.Type, r.Mul, 40);
    for (const TArithRow& r : rows) oper(General, "/", r.Spec, r.Type, r.Div, 40);

    struct TCompareRow {
      const char* Spec;
      TExprFunc EQ, LT, GT, LTE, GTE, NEQ;
    };
#define LEDRA_CMP_ROW(SIG) \
  {#SIG, Func_##SIG##_EQ, Func_##SIG##_LT, Func_##SIG##_GT, Func_##SIG##_LTE, Func_##SIG##_GTE, Func_##SIG##_NEQ}
    const TCompareRow compares[] = {LEDRA_CMP_ROW(FF), LEDRA_CMP_ROW(FI), LEDRA_CMP_ROW(II),
                                    LEDRA_CMP_ROW(IF), LEDRA_CMP_ROW(LL), LEDRA_CMP_ROW(LF),
                                    LEDRA_CMP_ROW(LI), LEDRA_CMP_ROW(FL), LEDRA_CMP_ROW(IL)};
#undef LEDRA_CMP_ROW
    for (const TCompareRow& r : compares) {
      oper(General, "=", r.Spec, etBoolean, r.EQ, 80);
      oper(General, "<", r.Spec, etBoolean, r.LT, 80);
      oper(General, ">", r.Spec, etBoolean, r.GT, 80);
      oper(General, "<=", r.Spec, etBoolean, r.LTE, 80);
      oper(General, ">=", r.Spec, etBoolean, r.GTE, 80);
      oper(General, "<>", r.Spec, etBoolean, r.NEQ, 80);
    }

    oper(General, "NOT", "B", etBoolean, Func_NOT, 85);
    oper(General, "AND", "BB", etBoolean, Func_AND, 90);
    oper(General, "OR", "BB", etBoolean, Func_OR, 100);

    // STR has one overload per numeric type of its first argument; DTOS takes a date ('D').
    func("STR", "", "FII", 1, FuncFloatToStr);
    func("STR", "", "III", 1, FuncIntToStr);
    func("STR", "", "LII", 1, FuncInt64ToStr);
    func("DTOS", "", "D", 1, FuncDateToStr);
    func("SUBSTR", "SUBS", "SII", 3, FuncSubString);
    func("UPPERCASE", "UPPER", "S", 1, FuncUppercase);
    func("LOWERCASE", "LOWER", "S", 1, FuncLowercase);

    // The string comparisons sit in separate lists so AddDbfWords can take General, one case
    // flavour of < > <= >= <>, and one of the four = words. For example, case-insensitive partial
    // matching takes InsensGeneral and InsensPartial.
    oper(InsensGeneral, "<", "SS", etBoolean, FuncStrI_LT, 80);
    oper(InsensGeneral, ">", "SS", etBoolean, FuncStrI_GT, 80);
    oper(InsensGeneral, "<=", "SS", etBoolean, FuncStrI_LTE, 80);
    oper(InsensGeneral, ">=", "SS", etBoolean, FuncStrI_GTE, 80);
    oper(InsensGeneral, "<>", "SS", etBoolean, FuncStrI_NEQ, 80);
    oper(InsensNoPartial, "=", "SS", etBoolean, FuncStrI_EQ, 80);
    oper(InsensPartial, "=", "SS", etBoolean, FuncStrIP_EQ, 80);
    oper(SensGeneral, "<", "SS", etBoolean, FuncStr_LT, 80);
    oper(SensGeneral, ">", "SS", etBoolean, FuncStr_GT, 80);
    oper(SensGeneral, "<=", "SS", etBoolean, FuncStr_LTE, 80);
    oper(SensGeneral, ">=", "SS", etBoolean, FuncStr_GTE, 80);
    oper(SensGeneral, "<>", "SS", etBoolean, FuncStr_NEQ, 80);
    oper(SensNoPartial, "=", "SS", etBoolean, FuncStr_EQ, 80);
    oper(SensPartial, "=", "SS", etBoolean, FuncStrP_EQ, 80);
  }
};

// A function-local static is built on the first call, with initialisation that C++ makes
// thread-safe, and lives until the program exits.
const TExpressionWordLists& WordLists() {
  static const TExpressionWordLists lists;
  return lists;
}

}  // namespace

// Every accessor returns a list of the one shared instance, so all parsers see the same word
// objects.
const TExpressList& DbfWordsGeneralList() { return WordLists().General; }
const TExpressList& DbfWordsInsensGeneralList() { return WordLists().InsensGeneral; }
const TExpressList& DbfWordsInsensNoPartialList() { return WordLists().InsensNoPartial; }
const TExpressList& DbfWordsInsensPartialList() { return WordLists().InsensPartial; }
const TExpressList& DbfWordsSensGeneralList() { return WordLists().SensGeneral; }
const TExpressList& DbfWordsSensNoPartialList() { return WordLists().SensNoPartial; }
const TExpressList& DbfWordsSensPartialList() { return WordLists().SensPartial; }

}  // namespace ledra
