// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "cli/output.h"

// The progress line's text, at most `width` columns: "[12/200] 6.1 photos/s, 0:31 left
// IMG_0012.JPG". The rate and the time left once a photo is done; a name too long for the
// line keeps its end. `name` is UTF-8; control characters show as '?'.
std::string ProgressText(int current, int total, int done, double seconds, std::string_view name, int width);

// The progress line on a terminal: redrawn in place, at most 10 times a second, and erased
// before other output and at the end. Off, it writes nothing.
class TProgressLine {
 public:
  using TClock = std::chrono::steady_clock;

  TProgressLine(int fd, bool on) : FOut(fd), FOn(on) {}
  bool On() const { return FOn; }

  void Start(int total);
  // The photo in hand, the `current`th; redrawn unless the last drawing is under 100 ms old.
  void Photo(std::string_view name);
  void PhotoDone() { ++FDone; }
  // Erases the line; a later Photo draws it again.
  void Erase();

 private:
  void Draw();

  TOutput FOut;
  bool FOn;
  int FTotal = 0, FCurrent = 0, FDone = 0;
  std::string FName;
  TClock::time_point FStart{}, FLastDrawn{};
  bool FShown = false;
};
