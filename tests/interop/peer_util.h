// Running the interop peers (Python modules of Debian) from the tests, and the `ledra` tool.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace ledra::test {

inline std::string PeerPython() { return EnvOr("LEDRA_PYTHON", "/usr/bin/python3"); }
// The source tree: LEDRA_SOURCE_DIR, else two levels above this header (tests/interop/).
inline std::string SourceDir() {
  const std::string source = EnvOr("LEDRA_SOURCE_DIR", "");
  if (!source.empty()) return source;
  std::string here = __FILE__;
  for (int i = 0; i < 3; ++i) here = here.substr(0, here.rfind('/'));
  return here;
}
// The peer scripts live beside this header.
inline std::string PeerScript(const std::string& name) {
  return SourceDir() + "/tests/interop/" + name;
}
inline std::string ToolPath() { return EnvOr("LEDRA_TOOL", LEDRA_BUILD_DIR "/ledra"); }

// Whether the peer's Python module imports; the tests skip without it.
inline bool PeerModuleAvailable(const std::string& module) {
  return RunProcess({PeerPython(), "-c", "import " + module}).ExitCode == 0;
}

// Appends text as a JSON string (the test inputs are valid UTF-8).
inline void AppendJson(std::string& out, const std::string& text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace ledra::test
