// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

// What a forked child did before its watchdog ran out.
struct TChildResult {
  bool Ended = false;  // ended by itself; otherwise the watchdog killed it
  int Status = 0;      // waitpid's status when it ended
  std::string Output;  // its standard output and error
  bool Exited(int code) const { return Ended && WIFEXITED(Status) && WEXITSTATUS(Status) == code; }
};

// Runs `body` in a forked child whose standard output and error go to a pipe; its result is
// the child's exit code. A child still running after `seconds` is killed: a hang fails the
// test that waits for it, instead of holding the whole suite.
inline TChildResult RunChild(int seconds, const std::function<int()>& body) {
  TChildResult result;
  int channel[2];
  if (::pipe(channel) != 0) return result;
  const pid_t child = ::fork();
  if (child < 0) return result;
  if (child == 0) {
    ::close(channel[0]);
    ::dup2(channel[1], STDOUT_FILENO);
    ::dup2(channel[1], STDERR_FILENO);
    ::close(channel[1]);
    ::_exit(body());
  }
  ::close(channel[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const auto remainingMs = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  };
  for (bool open = true; open;) {
    pollfd ready{channel[0], POLLIN, 0};
    if (::poll(&ready, 1, remainingMs()) <= 0) break;
    char buffer[4096];
    const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
    if (got > 0) result.Output.append(buffer, static_cast<std::size_t>(got));
    else open = false;
  }
  ::close(channel[0]);
  for (;;) {
    if (::waitpid(child, &result.Status, WNOHANG) == child) {
      result.Ended = true;
      return result;
    }
    if (remainingMs() == 0) break;
    ::usleep(10'000);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return result;
}
