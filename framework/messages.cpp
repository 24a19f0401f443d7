/*
 * Fills %s placeholders in message patterns and throws the result as EDatabaseError.
 */
#include "framework/messages.h"

#include "framework/errors.h"

namespace ledra {

std::string FormatMessage(const char* pattern, std::initializer_list<std::string> args) {
  std::string out;
  auto next = args.begin();
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      if (next != args.end()) out += *next++;
      // This skips the second character of the token so the loop's ++p moves past it. Example:
      // "%s%%" with {"a"} gives "a%".
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

void DatabaseError(const std::string& message) { throw EDatabaseError(message); }

void DatabaseErrorFmt(const char* pattern, std::initializer_list<std::string> args) {
  throw EDatabaseError(FormatMessage(pattern, args));
}

}  // namespace ledra
