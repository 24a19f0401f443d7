#include "engine/expr/ledra_prssupp.h"

#include <cstring>

namespace ledra {

namespace {

// |Value| without overflow for the most negative value.
uint64_t Magnitude(int64_t Value) {
  return Value < 0 ? 0 - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
}

// Digits of Magnitude, least significant first, at most MaxDigits of them (at least one: 0 gives
// "0"). Returns the count.
int32_t ReversedDigits(uint64_t Magnitude, int32_t MaxDigits, char (&Digits)[20]) {
  int32_t count = 0;
  do {
    Digits[count++] = static_cast<char>('0' + Magnitude % 10);
    Magnitude /= 10;
  } while (Magnitude != 0 && count < MaxDigits);
  return count;
}

int32_t IntToText(int64_t Value, char* Dest) {
  char digits[20];
  const int32_t count = ReversedDigits(Magnitude(Value), 20, digits);
  for (int32_t i = 0; i < count; ++i) Dest[i] = digits[count - 1 - i];
  return count;
}

void IntToTextWidth(int64_t Value, int32_t Width, char* Dest, char PadChar) {
  if (Width <= 0) return;
  char digits[20];
  int32_t count = ReversedDigits(Magnitude(Value), Width < 20 ? Width : 20, digits);
  int32_t pad = Width - count;
  if (pad > 0) std::memset(Dest, PadChar, static_cast<size_t>(pad));  // STR widths reach 65535
  if (Value < 0) {
    if (PadChar == '0') {
      Dest[0] = '-';  // the top digit overwrites it when pad is 0
    } else {
      if (pad == 0) {
        --count;  // no room left: the top digit gives way to the sign
        pad = 1;
      }
      Dest[pad - 1] = '-';
    }
  }
  for (int32_t i = 0; i < count; ++i) Dest[pad + i] = digits[count - 1 - i];
}

}  // namespace

int32_t GetStrFromInt(int32_t Value, char* Dest) { return IntToText(Value, Dest); }

int32_t GetStrFromInt64(int64_t Value, char* Dest) { return IntToText(Value, Dest); }

void GetStrFromInt_Width(int32_t Value, int32_t Width, char* Dest, char PadChar) {
  IntToTextWidth(Value, Width, Dest, PadChar);
}

void GetStrFromInt64_Width(int64_t Value, int32_t Width, char* Dest, char PadChar) {
  IntToTextWidth(Value, Width, Dest, PadChar);
}

}  // namespace ledra
