// Running another program from a test: the built `ledra` tool, or a peer script under the Python
// interpreter the tests were given. Standard output and standard error are captured separately.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace ledra::test {

struct TProcessResult {
  int ExitCode = -1;  // the exit status; 128 + signal number when a signal ended the program
  std::string Out;
  std::string Err;
};

// Runs argv[0] (looked up on PATH when it has no '/') with the arguments, in workDir when it is
// not empty, with standard input from /dev/null, and waits for it to end. Throws
// std::runtime_error when the program cannot be started.
TProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& workDir = {});

// The environment variable's value, or fallback when it is unset or empty.
std::string EnvOr(const char* name, const std::string& fallback);

// A forked child running body; its exit status is 0 when body returns normally, 1 (with the
// message on standard error) when it throws. For tests with several real processes on one file.
pid_t Spawn(const std::function<void()>& body);
// Waits for the child; its exit status, or 128 + the signal that ended it.
int Wait(pid_t pid);

}  // namespace ledra::test
