// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cerrno>
#include <string_view>

// Writes to a file descriptor whole texts; a closed pipe or a failed write is remembered and
// nothing more is written there.
class TOutput {
 public:
  explicit TOutput(int fd) : FFd(fd) {}
  bool Write(std::string_view text);
  int Fd() const { return FFd; }
  // The reader of the pipe went away.
  bool Broken() const { return FError == EPIPE; }
  // The errno of the write that failed; 0 while none did.
  int Error() const { return FError; }

 private:
  int FFd;
  int FError = 0;
};
