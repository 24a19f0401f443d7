// Private to the expression parser: the evaluation context that text operations reach through a
// node's AuxData, and the per-code-page case tables that let UPPER and LOWER run without
// allocating.
#pragma once

#include <string>

namespace ledra {

// Byte-to-byte case mapping of a single-byte code page, built once per code page from the
// platform's locale case mapping of each character alone. A character whose mapping is not exactly
// one byte in the code page maps to itself, so mapping never changes a text's length.
struct TCaseTables {
  unsigned char Upper[256];
  unsigned char Lower[256];
};

// Code pages where a character may take more than one byte; their texts are case-mapped and
// translated whole rather than byte by byte.
bool IsMultiByteCodePage(int CodePage);

// The tables of CodePage, built on first request and kept for the life of the process; null for a
// multi-byte code page (whose texts go through the platform's whole-text case mapping).
const TCaseTables* CaseTablesFor(int CodePage);

struct TExprEvalContext {
  int CodePage = 0;
  const TCaseTables* CaseTables = nullptr;
  // Scratch space of the case-insensitive substring search; keeps its capacity between
  // evaluations.
  std::string Scratch1;
  std::string Scratch2;

  void SetCodePage(int ACodePage) {
    CodePage = ACodePage;
    CaseTables = CaseTablesFor(ACodePage);
  }
};

}  // namespace ledra
