// Running the interop peers (Python modules of Debian) from the tests, and the `ledra` tool.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace ledra::test {

inline std::string PeerPython() { return EnvOr("LEDRA_PYTHON", "/usr/bin/python3"); }
// The source tree: LEDRA_SOURCE_DIR from the environment, else the tree the build was made from
// (not derived from __FILE__, which a compiler cache may have made relative).
inline std::string SourceDir() { return EnvOr("LEDRA_SOURCE_DIR", LEDRA_SOURCE_TREE); }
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
