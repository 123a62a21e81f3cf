// SPDX-License-Identifier: GPL-3.0-or-later
// The end-to-end benchmark's driver runs the real main window through a folder, and nothing
// of its run stays behind in the temporary folder: neither its settings nor Qt's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "photofixtures.h"

using namespace fixtures;

namespace {

void ExpectPositionNear(const std::string& path, double latitude, double longitude) {
  std::istringstream position(ExiftoolPosition(path));
  double readLatitude = 0, readLongitude = 0;
  ASSERT_TRUE(position >> readLatitude >> readLongitude) << path << " has no position";
  EXPECT_NEAR(readLatitude, latitude, 1e-6) << path;
  EXPECT_NEAR(readLongitude, longitude, 1e-6) << path;
}

TEST(EndToEndDriver, GeotagsAFolderAndLeavesNothingBehind) {
  TempFolder work;
  const std::string scratch = work.File("tmp");
  const std::string home = work.File("home");
  const std::string photos = work.File("photos");
  for (const std::string& folder : {scratch, home, photos}) ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string gpx = work.File("track.gpx");
  const std::string document =
      "<?xml version=\"1.0\"?><gpx><trk><trkseg>"
      "<trkpt lat=\"48.1372\" lon=\"11.5756\"><time>2012-06-01T10:00:00Z</time></trkpt>"
      "<trkpt lat=\"52.5163\" lon=\"13.3777\"><time>2012-06-01T10:00:10Z</time></trkpt>"
      "<trkpt lat=\"53.5511\" lon=\"9.9937\"><time>2012-06-01T10:00:20Z</time></trkpt>"
      "</trkseg></trk></gpx>";
  WriteBytes(gpx, Bytes(document.begin(), document.end()));
  const struct {
    const char* Name;
    const char* Taken;
    double Latitude, Longitude;
  } shots[] = {{"a.jpg", "2012:06:01 10:00:05", 48.1372, 11.5756}, {"b.jpg", "2012:06:01 10:00:15", 52.5163, 13.3777}};
  for (const auto& shot : shots) {
    WriteBytes(photos + "/" + shot.Name, TinyJpeg());
    EditMetadata(photos + "/" + shot.Name, [&](Exiv2::ExifData& exif, Exiv2::XmpData&) {
      exif["Exif.Photo.DateTimeOriginal"] = shot.Taken;
    });
  }

  int status = -1;
  const std::string output =
      RunCommand("env -u XDG_RUNTIME_DIR TMPDIR=" + Quoted(scratch) + " HOME=" + Quoted(home) +
                     " TZ=UTC QT_QPA_PLATFORM=offscreen " + Quoted(E2E_DRIVER) + " " + Quoted(gpx) + " " +
                     Quoted(photos) + " local 2>&1",
                 &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("0 questions: Finished."), std::string::npos) << output;
  for (const auto& shot : shots) ExpectPositionNear(photos + "/" + shot.Name, shot.Latitude, shot.Longitude);
  EXPECT_EQ(FolderEntries(scratch), std::vector<std::string>{}) << "left in the temporary folder";
}

}  // namespace
