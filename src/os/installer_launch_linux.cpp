// Linux: fork twice (the installer is adopted by init and outlives us without a zombie), then
// exec the staged file. An exec failure travels back through a close-on-exec pipe.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/installer_launch.hpp"

namespace ostrel::os {
namespace {

// The shell-execute value that matches an errno.
int code_for_errno(int error) {
  switch (error) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return 3;
    case ENOMEM:
    case E2BIG:
      return 8;
    case ENOEXEC:
      return 11;
    case ETXTBSY:
      return 26;
    case EAGAIN:
      return 0;
    default:
      return 5;
  }
}

LaunchResult failed(int error) {
  return {code_for_errno(error), std::strerror(error)};
}

}  // namespace

LaunchResult start_installer(const InstallerStart& start) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(start.staged_file.c_str()));
  for (const std::string& part : start.parts) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return failed(errno);
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return failed(error);
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      // execvp: a file the kernel cannot run directly (a script without #!) goes to /bin/sh.
      ::execvp(argv[0], argv.data());
      const int error = errno;
      (void)!::write(pipe_fds[1], &error, sizeof error);
      ::_exit(127);
    }
    if (grandchild < 0) {
      const int error = errno;
      (void)!::write(pipe_fds[1], &error, sizeof error);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  int error = 0;
  ssize_t n;
  do {
    n = ::read(pipe_fds[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof error)) return failed(error);
  return {42, {}};
}

}  // namespace ostrel::os
