// SPDX-License-Identifier: GPL-3.0-or-later
// The programs' own start-up, run as the user runs them: each ignores SIGXFSZ, so that under
// a file size limit (ulimit -f) a save fails with EFBIG as on a full disk instead of ending
// the program, and the photo is skipped, left as it was, with no file beside it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "photofixtures.h"
#include "support/childprocess.h"

namespace {

using fixtures::Bytes;
using fixtures::TempFolder;

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A child of the test, made as the shell makes one: the signal at its default, the
// environment of an offscreen session with its own home folder.
void PrepareChild(const std::string& home) {
  ::signal(SIGXFSZ, SIG_DFL);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("TZ", "UTC", 1);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  const std::string runtime = home + "/runtime";
  ::mkdir(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

// The end-to-end driver works the real main window through one run: the GPS file, the image
// folder (both named with the byte 0xFF, passed as bytes), Start and Yes to All. Under a
// limit below the photo's size its save fails and the photo is skipped; the same run
// without the limit writes it, so the limit alone made the difference.
TEST(StartUp, TheDriverSkipsAPhotoOverTheFileSizeLimit) {
  TempFolder folder;
  const std::string home = folder.File("home");
  std::filesystem::create_directory(home);
  const std::string gpx = folder.File("Spur \xFF.gpx");
  std::ofstream(gpx) << "<?xml version=\"1.0\"?><gpx><trk><trkseg>"
                        "<trkpt lat=\"48.1372\" lon=\"11.5756\"><time>2012-06-01T08:30:00Z</time></trkpt>"
                        "<trkpt lat=\"48.2\" lon=\"11.6\"><time>2012-06-01T08:31:00Z</time></trkpt>"
                        "</trkseg></trk></gpx>";
  const std::string photos = folder.File("Fotos \xFF");
  std::filesystem::create_directory(photos);
  const std::string photo = photos + "/IMG \xFF.jpg";
  fixtures::WriteBytes(photo, fixtures::LargeJpeg(256 * 1024));
  fixtures::EditMetadata(photo, [](Exiv2::ExifData& exif, Exiv2::XmpData&) {
    exif["Exif.Photo.DateTimeOriginal"] = "2012:06:01 08:30:20";
  });
  const Bytes before = fixtures::ReadBytes(photo);
  ASSERT_GT(before.size(), 200u * 1024);

  const auto drive = [&](rlim_t limit) {
    return RunChild(300, [&] {
      PrepareChild(home);
      const rlimit size{limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &size) != 0) return 126;
      ::execl(LUMIVALE_E2E_DRIVER, LUMIVALE_E2E_DRIVER, gpx.c_str(), photos.c_str(), "local", nullptr);
      return 127;
    });
  };

  const TChildResult limited = drive(64 * 1024);
  ASSERT_TRUE(limited.Ended) << "the watchdog ran out: " << limited.Output;
  EXPECT_FALSE(WIFSIGNALED(limited.Status)) << "ended by signal " << WTERMSIG(limited.Status) << ": " << limited.Output;
  EXPECT_TRUE(limited.Exited(0)) << limited.Output;
  EXPECT_NE(limited.Output.find("2 track points"), std::string::npos) << limited.Output;
  EXPECT_NE(limited.Output.find("1 photos"), std::string::npos) << limited.Output;
  EXPECT_NE(limited.Output.find("Finished (skipped 1 file)."), std::string::npos) << limited.Output;
  EXPECT_EQ(fixtures::ReadBytes(photo), before);
  EXPECT_EQ(FolderEntries(photos), std::vector<std::string>{"IMG \xFF.jpg"});

  const TChildResult free = drive(RLIM_INFINITY);
  ASSERT_TRUE(free.Ended) << free.Output;
  EXPECT_TRUE(free.Exited(0)) << free.Output;
  EXPECT_NE(free.Output.find("Finished."), std::string::npos) << free.Output;
  EXPECT_EQ(fixtures::ExifText(photo, "Exif.GPSInfo.GPSLatitudeRef"), "N");
  EXPECT_EQ(FolderEntries(photos), std::vector<std::string>{"IMG \xFF.jpg"});
}

// The signals a process ignores, from its status in /proc.
unsigned long long IgnoredSignals(pid_t process) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("SigIgn:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  return 0;
}

// The window program cannot be driven from outside, but its start-up can be watched: once
// running it ignores SIGXFSZ, which the shell left at its default.
TEST(StartUp, TheWindowProgramIgnoresTheSignal) {
  TempFolder folder;
  const std::string home = folder.File("home");
  std::filesystem::create_directory(home);
  ::signal(SIGXFSZ, SIG_DFL);  // so that only the program itself can have ignored it
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PrepareChild(home);
    ::execl(LUMIVALE_LUMIV, LUMIVALE_LUMIV, nullptr);
    ::_exit(127);
  }
  const unsigned long long signal = 1ull << (SIGXFSZ - 1);
  bool ignored = false;
  int status = 0;
  bool ended = false;
  // A watchdog, not a timing: the program gets long enough to start under the sanitizer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!ignored && !ended && std::chrono::steady_clock::now() < deadline) {
    ignored = (IgnoredSignals(child) & signal) != 0;
    ended = ::waitpid(child, &status, WNOHANG) == child;
    if (!ignored && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  EXPECT_TRUE(ignored) << (ended ? "the program ended by itself" : "not ignored before the watchdog ran out");
}

}  // namespace
