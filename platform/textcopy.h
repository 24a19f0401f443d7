// Copying a short text into a string the caller keeps. Reading a field's text into a kept string
// happens for every field of every record a scan reads: short texts (the common case) are copied
// with a few overlapping word moves instead of a library call, into storage the string already
// has.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace ledra {

// Copies n bytes (n <= 32) from src to dst, regions not overlapping.
inline void CopyShort(char* dst, const char* src, size_t n) {
  if (n >= 16) {
    std::memcpy(dst, src, 16);
    std::memcpy(dst + n - 16, src + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n > 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

// out = text, reusing out's storage. text must not view out.
inline void AssignText(std::string& out, std::string_view text) {
  const size_t n = text.size();
  if (n > 32 || n > out.capacity()) {
    out.assign(text);
    return;
  }
  out.resize(n);
  CopyShort(out.data(), text.data(), n);
}

}  // namespace ledra
