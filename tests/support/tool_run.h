// Running the `ledra` tool from the tests, and writing the text files it reads.
#pragma once

#include <string>
#include <vector>

#include "platform/bytes.h"
#include "tests/support/dbf_builder.h"
#include "tests/support/process.h"

namespace ledra::test {

// The tool under test: LEDRA_TOOL from the environment, else the one this build made.
inline std::string ToolPath() { return EnvOr("LEDRA_TOOL", LEDRA_BUILD_DIR "/ledra"); }

// Runs `ledra args...` in workDir (the test's working directory when empty).
inline TProcessResult Tool(std::vector<std::string> args, const std::string& workDir = {}) {
  args.insert(args.begin(), ToolPath());
  return RunProcess(args, workDir);
}

inline void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, TBytes(text.begin(), text.end()));
}

}  // namespace ledra::test
