/*
 * Starts child programs for tests and collects their results. RunProcess spawns the program with
 * posix_spawnp. Its standard input comes from /dev/null, and standard output and standard error
 * each go into their own pipe. RunProcess reads both pipes until they close, then reaps the child
 * and turns its status into an exit code. Spawn and Wait do the same for a forked copy of the test
 * process that runs a callable. TPipe owns the pipe descriptors, so every path out of RunProcess
 * closes them.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace ledra::test {

namespace {

// Closes the descriptors it holds when it goes out of scope.
struct TPipe {
  int Fd[2] = {-1, -1};
  TPipe() {
    // O_CLOEXEC keeps these descriptors out of the started program; dup2 onto 1 and 2 hands it
    // only the copies it needs.
    if (pipe2(Fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~TPipe() {
    for (int fd : Fd)
      if (fd >= 0) close(fd);
  }
  void CloseEnd(int end) {
    close(Fd[end]);
    Fd[end] = -1;
  }
};

}  // namespace

TProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& workDir) {
  if (argv.empty()) throw std::runtime_error("RunProcess: no program");
  TPipe out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.Fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.Fd[1], 2);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  // The parent's write ends must be closed, or the reads would never see end of file once the
  // child exits.
  out.CloseEnd(1);
  err.CloseEnd(1);

  // Both pipes are drained together so a chatty stderr never blocks the child.
  TProcessResult result;
  pollfd fds[2] = {{out.Fd[0], POLLIN, 0}, {err.Fd[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.Out, &result.Err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // End of file, or a read error other than EINTR, retires the pipe; a negative descriptor
        // makes poll skip that entry from then on.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

pid_t Spawn(const std::function<void()>& body) {
  // Flushing first stops output that is still buffered in the parent from being written twice,
  // once by each process.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  int status = 0;
  try {
    body();
  } catch (const std::exception& e) {
    fprintf(stderr, "child %d: %s\n", getpid(), e.what());
    status = 1;
  }
  // _exit skips the atexit handlers and static destructors of the copied test process.
  _exit(status);
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace ledra::test
