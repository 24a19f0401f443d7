// Running the interop peers (Python modules of Debian) from the tests, and the `ledra` tool.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/tool_run.h"

namespace ledra::test {

inline std::string PeerPython() { return EnvOr("LEDRA_PYTHON", "/usr/bin/python3"); }
// The source tree: LEDRA_SOURCE_DIR from the environment, else the tree the build was made from
// (not derived from __FILE__, which a compiler cache may have made relative).
inline std::string SourceDir() { return EnvOr("LEDRA_SOURCE_DIR", LEDRA_SOURCE_TREE); }
// The peer scripts live beside this header.
inline std::string PeerScript(const std::string& name) {
  return SourceDir() + "/tests/interop/" + name;
}

// The record numbers XBase::Index reads from an index file (one tag of an MDX), in its order.
inline std::vector<int32_t> XBaseIndexOrder(const std::string& file, const std::string& tag = {}) {
  std::vector<std::string> argv = {"perl", PeerScript("xbase_index_read.pl"), file};
  if (!tag.empty()) argv.push_back(tag);
  const TProcessResult r = RunProcess(argv);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  std::vector<int32_t> recs;
  std::istringstream in(r.Out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.rfind('\t');
    if (tab != std::string::npos) recs.push_back(std::stoi(line.substr(tab + 1)));
  }
  return recs;
}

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
