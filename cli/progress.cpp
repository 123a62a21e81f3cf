// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/progress.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr auto RedrawInterval = std::chrono::milliseconds(100);

// The characters of a UTF-8 text, each as its bytes; a control character as '?'.
std::vector<std::string_view> Characters(std::string_view text) {
  std::vector<std::string_view> characters;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) ++length;
    const auto first = static_cast<unsigned char>(text[at]);
    characters.push_back(first < 0x20 || first == 0x7F ? std::string_view("?") : text.substr(at, length));
    at += length;
  }
  return characters;
}

std::string ClockText(double seconds) {
  const long long total = std::llround(seconds);
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
}

int TerminalWidth(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

std::string ProgressText(int current, int total, int done, double seconds, std::string_view name, int width) {
  std::string text = "[" + std::to_string(current) + "/" + std::to_string(total) + "]";
  if (done > 0 && seconds > 0) {
    const double rate = done / seconds;
    char figures[64];
    std::snprintf(figures, sizeof figures, " %.1f photos/s, ", rate);
    text += figures + ClockText((total - done) / rate) + " left";
  }
  const std::vector<std::string_view> head = Characters(text);
  if (static_cast<int>(head.size()) >= width) {
    std::string cut;
    for (int i = 0; i < width; ++i) cut.append(head[static_cast<std::size_t>(i)]);
    return cut;
  }
  text += "  ";
  const int room = width - static_cast<int>(head.size()) - 2;
  const std::vector<std::string_view> characters = Characters(name);
  std::size_t from = 0;
  if (static_cast<int>(characters.size()) > room) {
    // The end of a long name tells the photos apart.
    from = characters.size() - static_cast<std::size_t>(std::max(room - 1, 0));
    if (room > 0) text += "\u2026";
  }
  for (std::size_t i = from; i < characters.size(); ++i) text.append(characters[i]);
  return text;
}

void TProgressLine::Start(int total) {
  FTotal = total;
  FCurrent = FDone = 0;
  FStart = TClock::now();
}

void TProgressLine::Photo(std::string_view name) {
  ++FCurrent;
  if (!FOn) return;
  FName = name;
  if (TClock::now() - FLastDrawn < RedrawInterval) return;
  Draw();
}

void TProgressLine::Draw() {
  FLastDrawn = TClock::now();
  const double seconds = std::chrono::duration<double>(FLastDrawn - FStart).count();
  // One column is left free: a line that fills the terminal would wrap on some.
  const std::string text = ProgressText(FCurrent, FTotal, FDone, seconds, FName, TerminalWidth(FOut.Fd()) - 1);
  FOut.Write("\r" + text + "\x1b[K");
  FShown = true;
}

void TProgressLine::Erase() {
  if (!FOn || !FShown) return;
  FOut.Write("\r\x1b[K");
  FShown = false;
}
