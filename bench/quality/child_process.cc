// SPDX-License-Identifier: BSD-3-Clause
#include "child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace uvq {

// Forks a program with its standard input and output on pipes; the caller closes the write end to
// end the input, drains the read end, then reaps the child with WaitForPiped.
std::string StartPiped(const std::vector<std::string>& args, PipedChild* child) {
  static const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)kSigpipeIgnored;
  int to_child[2], from_child[2];
  // dup2 clears close-on-exec on its copies, so only those survive exec; an inherited write end
  // would keep the child's input from ending.
  if (pipe2(to_child, O_CLOEXEC) != 0) return "pipe failed";
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return "pipe failed";
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    execvp(argv[0], argv.data());
    // A failed exec surfaces only in WaitForPiped, through status 127.
    _exit(127);
  }
  // While the parent held from_child[1], its reads would never reach end of file.
  close(to_child[0]);
  close(from_child[1]);
  if (pid < 0) {
    close(to_child[1]);
    close(from_child[0]);
    return "fork failed";
  }
  *child = {pid, to_child[1], from_child[0]};
  return "";
}

std::string WaitForPiped(const PipedChild& child) {
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    return "ffmpeg not found (apt-get install ffmpeg)";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "ffmpeg failed";
  return "";
}

}  // namespace uvq
