// Scans of stored text: the blanks, NULs and non-ASCII bytes of a field's bytes, looked for many
// bytes at a time. Every text field of every record a program walks passes through here, so they
// are inline and work a word (or, with SSE2, sixteen bytes) at a time.
//
// A word is loaded from memory as it lies; on the little-endian hosts we build for (checked
// below) its lowest byte is the first in memory. Scans of eight bytes or more end with a block
// that may overlap bytes already seen, which never changes their answer.
//
// The value of a character column, as every reader of one sees it: its bytes up to the first
// NUL when there is one, else its bytes without the trailing blanks (StoredTextLength).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ledra {

static_assert(std::endian::native == std::endian::little, "word scans assume little-endian words");

namespace scan_detail {

inline constexpr uint64_t BLANKS8 = 0x2020202020202020ull;
inline constexpr uint64_t LOW_BITS8 = 0x0101010101010101ull;
inline constexpr uint64_t HIGH_BITS8 = 0x8080808080808080ull;

inline uint64_t LoadWord(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Non-zero when any of the eight bytes of w is zero; its lowest set bit then marks the first zero.
inline uint64_t ZeroBytes(uint64_t w) { return (w - LOW_BITS8) & ~w & HIGH_BITS8; }

}  // namespace scan_detail

// The length of text[0, width) without its trailing blanks.
inline int32_t TrimmedLength(const char* text, int32_t width) {
  using namespace scan_detail;
  if (width < 8) {
    while (width > 0 && text[width - 1] == ' ') --width;
    return width;
  }
  int32_t end = width;
  for (;;) {
    // The bytes from end on are blanks; a word ending at end (or the first word, whose bytes
    // beyond end are blanks too) holds the last non-blank, if any, in its highest non-zero byte
    // after the blanks are cancelled out.
    const int32_t at = end >= 8 ? end - 8 : 0;
    const uint64_t x = LoadWord(text + at) ^ BLANKS8;
    if (x != 0) return at + 8 - std::countl_zero(x) / 8;
    if (at == 0) return 0;
    end = at;
  }
}

// The length of text[0, size) up to its first NUL.
inline size_t LengthToNul(const char* text, size_t size) {
  using namespace scan_detail;
  if (size < 8) {
    size_t i = 0;
    while (i < size && text[i] != 0) ++i;
    return i;
  }
  size_t i = 0;
  for (;;) {
    if (i + 8 > size) i = size - 8;
    const uint64_t zeros = ZeroBytes(LoadWord(text + i));
    if (zeros != 0) return i + static_cast<size_t>(std::countr_zero(zeros)) / 8;
    i += 8;
    if (i == size) return size;
  }
}

// The length of text[0, size) up to its first NUL, and whether those bytes are all ASCII (no
// top bit set).
inline size_t AsciiLengthToNul(const char* text, size_t size, bool& ascii) {
  using namespace scan_detail;
  size_t n = 0;
#if defined(__SSE2__)
  if (size >= 16) {
    const __m128i zero = _mm_setzero_si128();
    int high = 0;
    for (;;) {
      if (n + 16 > size) n = size - 16;
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n));
      const int nuls = _mm_movemask_epi8(_mm_cmpeq_epi8(block, zero));
      const int tops = _mm_movemask_epi8(block);
      if (nuls != 0) {
        const int before = std::countr_zero(static_cast<unsigned>(nuls));
        high |= tops & ((1 << before) - 1);  // only the bytes before the NUL count
        n += static_cast<size_t>(before);
        break;
      }
      high |= tops;
      n += 16;
      if (n == size) break;
    }
    ascii = high == 0;
    return n;
  }
#endif
  uint64_t high = 0;
  if (size < 8) {
    for (; n < size && text[n] != 0; ++n) high |= static_cast<unsigned char>(text[n]);
    ascii = (high & 0x80) == 0;
    return n;
  }
  for (;;) {
    if (n + 8 > size) n = size - 8;
    const uint64_t word = LoadWord(text + n);
    const uint64_t zeros = ZeroBytes(word);
    if (zeros != 0) {
      // Only the bytes before the NUL count; the lowest flagged byte is the first NUL.
      const auto before = static_cast<unsigned>(std::countr_zero(zeros)) / 8;
      if (before > 0) high |= word & (~uint64_t{0} >> (64 - 8 * before));
      n += before;
      break;
    }
    high |= word;
    n += 8;
    if (n == size) break;
  }
  ascii = (high & HIGH_BITS8) == 0;
  return n;
}

// The length of the value of a character column stored in text[0, width): up to its first NUL
// when it has one, else without its trailing blanks; and whether the value is all ASCII. One
// pass over the bytes.
inline size_t StoredTextLength(const char* text, size_t width, bool& ascii) {
#if defined(__SSE2__)
  if (width >= 16) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i blank = _mm_set1_epi8(' ');
    unsigned high = 0;
    size_t end = 0;  // one past the last non-blank seen
    size_t n = 0;
    for (;;) {
      if (n + 16 > width) n = width - 16;
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n));
      const auto nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero)));
      const auto tops = static_cast<unsigned>(_mm_movemask_epi8(block));
      if (nuls != 0) {
        const int before = std::countr_zero(nuls);
        high |= tops & ((1u << before) - 1);  // only the bytes before the NUL count
        ascii = high == 0;
        return n + static_cast<size_t>(before);
      }
      high |= tops;
      const unsigned nonBlanks =
          ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, blank))) & 0xFFFFu;
      if (nonBlanks != 0) {
        const size_t last = n + 16 - static_cast<size_t>(std::countl_zero(nonBlanks << 16));
        if (last > end) end = last;
      }
      n += 16;
      if (n == width) break;
    }
    ascii = high == 0;
    return end;
  }
#endif
  const size_t n = AsciiLengthToNul(text, width, ascii);
  return n < width ? n : static_cast<size_t>(TrimmedLength(text, static_cast<int32_t>(width)));
}

}  // namespace ledra
