// The message of the database error an operation raises, for tests that check exact texts.
#pragma once

#include <string>

#include "framework/errors.h"

namespace ledra::test {

// The message of the database error op raises ("" when it raises none).
template <class Op>
std::string ErrorOf(Op op) {
  try {
    op();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "";
}

}  // namespace ledra::test
