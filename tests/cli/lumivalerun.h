// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs the built lumivale as a user's shell would: a fresh environment without any display,
// its own home folder, standard output and error read apart (standard error on a
// pseudo-terminal when asked), a watchdog that kills a hang.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace clitest {

struct TRun {
  int Status = -1;      // the exit status; -1 when a signal or the watchdog ended it
  int Signal = 0;       // the signal that ended it
  std::string Out, Err;
  double Seconds = 0;   // from the start to its end, as the test saw it
};

struct TRunOptions {
  std::vector<std::string> Environment;  // "NAME=value", added to the fresh environment
  bool ErrorsOnTerminal = false;         // standard error is a pseudo-terminal
  std::size_t CloseOutputAfter = 0;      // the reader of standard output goes away after so many bytes
  // Called whenever output arrived, with the child's id: a test sends its signals from here.
  std::function<void(pid_t, const TRun&)> OnOutput;
  int WatchdogSeconds = 240;
};

// The environment a child starts with: no display of any kind, the sanitizers' options, a
// home folder of the test's and the zone UTC unless the options say otherwise.
inline std::vector<std::string> ChildEnvironment(const std::string& home, const std::vector<std::string>& extra) {
  std::vector<std::string> environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home,
                                          "XDG_CONFIG_HOME=" + home + "/.config", "LANG=C.UTF-8", "TZ=UTC"};
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  for (const std::string& variable : extra) {
    const std::string name = variable.substr(0, variable.find('=') + 1);
    for (std::string& existing : environment)
      if (existing.rfind(name, 0) == 0) existing.clear();
    environment.push_back(variable);
  }
  std::vector<std::string> kept;
  for (std::string& variable : environment)
    if (!variable.empty()) kept.push_back(std::move(variable));
  return kept;
}

inline TRun RunProgram(const std::string& program, const std::vector<std::string>& arguments, const std::string& home,
                       const TRunOptions& options = {}) {
  TRun run;
  int output[2], errors[2] = {-1, -1};
  if (::pipe2(output, O_CLOEXEC) != 0) return run;
  if (options.ErrorsOnTerminal) {
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    if (::openpty(&errors[0], &errors[1], nullptr, nullptr, &size) != 0) return run;
    ::fcntl(errors[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(errors[1], F_SETFD, FD_CLOEXEC);
  } else if (::pipe2(errors, O_CLOEXEC) != 0) {
    return run;
  }
  std::vector<std::string> environment = ChildEnvironment(home, options.Environment);
  std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    // As a shell leaves them: default signal dispositions, standard input from nowhere.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(signal, SIG_DFL);
    const int nothing = ::open("/dev/null", O_RDONLY);
    ::dup2(nothing, STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(errors[1], STDERR_FILENO);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(output[1]);
  ::close(errors[1]);
  int outFd = output[0], errFd = errors[0];
  const auto deadline = start + std::chrono::seconds(options.WatchdogSeconds);
  while (outFd >= 0 || errFd >= 0) {
    pollfd ready[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(ready, 2, static_cast<int>(left.count())) <= 0) break;
    bool arrived = false;
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? outFd : errFd;
      if (fd < 0 || !(ready[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[8192];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      // A pseudo-terminal whose other side closed reads as an error (EIO).
      if (got <= 0) {
        ::close(fd);
        fd = -1;
        continue;
      }
      (i == 0 ? run.Out : run.Err).append(buffer, static_cast<std::size_t>(got));
      arrived = true;
    }
    if (outFd >= 0 && options.CloseOutputAfter > 0 && run.Out.size() >= options.CloseOutputAfter) {
      ::close(outFd);
      outFd = -1;
    }
    if (arrived && options.OnOutput) options.OnOutput(child, run);
  }
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  int status = 0;
  for (;;) {
    if (::waitpid(child, &status, WNOHANG) == child) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    ::usleep(5'000);
  }
  run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status)) run.Status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) run.Signal = WTERMSIG(status);
  return run;
}

}  // namespace clitest
