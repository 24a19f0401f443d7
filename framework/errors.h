// The error classes every layer above the platform throws.
//
// Exception is the general error (a message and a help context); EDatabaseError is the dataset
// framework's error, and the engine's own errors derive from it. Operating-system failures are
// std::system_error and are never wrapped in these.
#pragma once

#include <stdexcept>
#include <string>

namespace ledra {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message, int helpContext = 0)
      : std::runtime_error(message), FHelpContext(helpContext) {}
  const char* Message() const noexcept { return what(); }
  int HelpContext() const noexcept { return FHelpContext; }

 private:
  int FHelpContext;
};

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// The silent abort: raised to stop an operation without an error message (a handler answering
// daAbort, or a Before* event that calls Abort()). It is not an EDatabaseError, so error events
// never see it and it is never retried.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

[[noreturn]] inline void Abort() { throw EAbort(); }

}  // namespace ledra
