// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Photos, a track and a front end for tests of the run core.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "photofixtures.h"
#include "run/geotagrun.h"
#include "platform/dialogs.h"
#include "track/datetime.h"

namespace runtest {

namespace fs = std::filesystem;
using namespace fixtures;

// Four points ten seconds apart; the run takes the point that begins the
// stretch holding the capture time.
struct TPoint {
  double Latitude, Longitude;
};
inline const std::vector<TPoint> Points = {
    {48.1372, 11.5756}, {-33.8688, -0.1278}, {40.7128, -74.006}, {35.6762, 139.6503}};

inline TTrackPointList Track() {
  TTrackPointList track;
  for (std::size_t i = 0; i < Points.size(); ++i)
    track.push_back({std::to_string(Points[i].Latitude), std::to_string(Points[i].Longitude),
                     EncodeDateTime(2024, 5, 1, 10, 0, static_cast<int>(10 * i))});
  return track;
}

// The same points with two hours between the third and the fourth: 10:00:00, 10:00:10,
// 10:00:20, 12:00:00.
inline TTrackPointList TrackWithGap() {
  TTrackPointList track = Track();
  track[3].Time = EncodeDateTime(2024, 5, 1, 12, 0, 0);
  return track;
}

// Capture times: inside the stretch of point 0, 1 or 2; outside the track; none.
enum TCapture { AtP0, AtP1, AtP2, Outside, NoTime };
inline std::string CaptureText(TCapture capture) {
  switch (capture) {
    case AtP0: return "2024:05:01 10:00:05";
    case AtP1: return "2024:05:01 10:00:15";
    case AtP2: return "2024:05:01 10:00:25";
    case Outside: return "2024:05:01 11:00:00";
    case NoTime: return {};
  }
  return {};
}
inline int PointOf(TCapture capture) { return capture <= AtP2 ? static_cast<int>(capture) : -1; }

enum class TKind { Jpeg, Tiff, Raw };
enum class TGps { None, LatitudeOnly, Both, XmpOnly, XmpLatitudeOnly };
enum class TSidecar { None, Plain, WithGps, Empty };
enum class TExpect { Written, Unchanged };

struct TPhoto {
  std::string Name;
  TKind Kind = TKind::Jpeg;
  TCapture Capture = AtP0;
  bool Xmp = false;
  TGps Gps = TGps::None;
  TSidecar Sidecar = TSidecar::None;
  bool ReadOnly = false;
  bool DeletedAfterScan = false;
  TExpect Expect = TExpect::Written;
  std::string Time;        // an EXIF date that replaces Capture's, when set
  std::string OffsetTime;  // Exif.Photo.OffsetTimeOriginal, when set
  bool NotAnImage = false;
};

// A photo with the EXIF date `time`, none when it is empty.
inline TPhoto Named(std::string name, std::string time, TKind kind = TKind::Jpeg) {
  TPhoto photo;
  photo.Name = std::move(name);
  photo.Time = std::move(time);
  if (photo.Time.empty()) photo.Capture = NoTime;
  photo.Kind = kind;
  return photo;
}
template <class T>
TPhoto With(TPhoto photo, T TPhoto::*field, T value) {
  photo.*field = value;
  return photo;
}

inline std::string SidecarName(const std::string& name) {
  return fs::path(name).replace_extension(".xmp").string();
}

// The window side of the run: answers the questions from a list and records
// what the run told it.
class TFakeSink : public TRunSink {
 public:
  explicit TFakeSink(std::vector<int> answers) : FAnswers(std::move(answers)) {}

  void RunStarted(int total) override {
    ++Started;
    Total = total;
    EXPECT_EQ(Finished, 0) << "RunStarted after RunFinished";
  }
  void PhotoStarted(const QString& displayName) override {
    EXPECT_EQ(Started, 1);
    Names.push_back(displayName.toStdString());
  }
  int Ask(TQuestion, const QString& text) override {
    EXPECT_FALSE(Busy) << "a question under the hourglass: " << text.toStdString();
    Questions.push_back(text.toStdString());
    if (FNext >= FAnswers.size()) {
      ADD_FAILURE() << "unexpected question: " << text.toStdString();
      return Answer::No;
    }
    return FAnswers[FNext++];
  }
  bool Warn(const QString& text) override {
    Warnings.push_back(text.toStdString());
    return true;
  }
  void SetBusy(bool busy) override { Busy = busy; }
  void PhotoFinished(const TPhotoRecord& record) override { Done.push_back(record.Path); }
  // Stops once StopAfter photos are done, when it is set.
  bool StopRequested() override { return StopAfter >= 0 && static_cast<int>(Done.size()) >= StopAfter; }
  void RunFinished(const QString& finalText, const TRunResult& result) override {
    ++Finished;
    FinalText = finalText.toStdString();
    Result = result;
  }

  int Started = 0, Finished = 0, Total = -1;
  bool Busy = false;
  std::vector<std::string> Names, Questions, Warnings, Done;
  std::string FinalText;
  TRunResult Result;
  int StopAfter = -1;

 private:
  std::vector<int> FAnswers;
  std::size_t FNext = 0;
};

// A new XMP sidecar holding a title and, when asked, a position.
inline void WriteSidecar(const std::string& path, bool withGps) {
  auto sidecar = Exiv2::ImageFactory::create(Exiv2::ImageType::xmp, path);
  sidecar->xmpData()["Xmp.dc.title"] = "sidecar title";
  if (withGps) {
    sidecar->xmpData()["Xmp.exif.GPSLatitude"] = "10,0.0000000N";
    sidecar->xmpData()["Xmp.exif.GPSLongitude"] = "20,0.0000000E";
  }
  sidecar->writeMetadata();
}

// The photo made in `folder`, a folder the caller owns.
inline void MakePhotoIn(const std::string& folder, const TPhoto& photo) {
  const auto file = [&](const std::string& name) { return folder + "/" + name; };
  const std::string path = file(photo.Name);
  // A raw-like file is a TIFF under a raw extension.
  if (photo.NotAnImage) {
    WriteBytes(path, NotAnImage());
    return;
  }
  WriteBytes(path, photo.Kind == TKind::Jpeg ? TinyJpeg() : TinyTiff());
  EditMetadata(path, [&](Exiv2::ExifData& exif, Exiv2::XmpData& xmp) {
    if (!photo.Time.empty()) exif["Exif.Photo.DateTimeOriginal"] = photo.Time;
    else if (photo.Capture != NoTime) exif["Exif.Photo.DateTimeOriginal"] = CaptureText(photo.Capture);
    if (!photo.OffsetTime.empty()) exif["Exif.Photo.OffsetTimeOriginal"] = photo.OffsetTime;
    if (photo.Gps != TGps::None) {
      exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
      Exiv2::URationalValue latitude;
      latitude.read("10/1 0/1 0/1");
      exif["Exif.GPSInfo.GPSLatitude"] = latitude;
    }
    if (photo.Gps == TGps::Both) {
      exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
      Exiv2::URationalValue longitude;
      longitude.read("20/1 0/1 0/1");
      exif["Exif.GPSInfo.GPSLongitude"] = longitude;
    }
    if (photo.Xmp) xmp["Xmp.dc.title"] = "photo title";
    if (photo.Gps == TGps::XmpOnly || photo.Gps == TGps::XmpLatitudeOnly)
      xmp["Xmp.exif.GPSLatitude"] = "10,0.0000000N";
    if (photo.Gps == TGps::XmpOnly) xmp["Xmp.exif.GPSLongitude"] = "20,0.0000000E";
  });
  if (photo.Sidecar == TSidecar::Empty)
    WriteBytes(file(SidecarName(photo.Name)), {});
  else if (photo.Sidecar != TSidecar::None)
    WriteSidecar(file(SidecarName(photo.Name)), photo.Sidecar == TSidecar::WithGps);
  if (photo.ReadOnly) ::chmod(path.c_str(), 0444);
}

inline void MakePhoto(const TempFolder& folder, const TPhoto& photo) { MakePhotoIn(folder.Path(), photo); }

inline std::optional<mode_t> PermissionBits(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return status.st_mode & 07777;
}

// "48,8.2320000N" (or with seconds, "48,8,13.92N") in signed degrees.
inline std::optional<double> XmpDegrees(const std::optional<std::string>& text) {
  if (!text || text->size() < 3) return std::nullopt;
  const char letter = text->back();
  double parts[3] = {0, 0, 0};
  std::istringstream in(text->substr(0, text->size() - 1));
  std::string part;
  int count = 0;
  while (count < 3 && std::getline(in, part, ',')) parts[count++] = std::stod(part);
  if (count < 2 || std::string("NSEW").find(letter) == std::string::npos) return std::nullopt;
  const double degrees = parts[0] + parts[1] / 60 + parts[2] / 3600;
  return letter == 'S' || letter == 'W' ? -degrees : degrees;
}

// The position exiftool reads from a photo or sidecar.
inline void ExpectExiftoolPosition(const std::string& path, int point) {
  std::istringstream position(ExiftoolPosition(path));
  double latitude = 0, longitude = 0;
  ASSERT_TRUE(position >> latitude >> longitude) << path << " has no position for exiftool";
  EXPECT_NEAR(latitude, Points[point].Latitude, 1e-6) << path;
  EXPECT_NEAR(longitude, Points[point].Longitude, 1e-6) << path;
}

inline void ExpectXmpPosition(const std::string& path, int point) {
  const auto latitude = XmpDegrees(XmpText(path, "Xmp.exif.GPSLatitude"));
  const auto longitude = XmpDegrees(XmpText(path, "Xmp.exif.GPSLongitude"));
  ASSERT_TRUE(latitude && longitude) << path << " has no XMP position";
  EXPECT_NEAR(*latitude, Points[point].Latitude, 1e-6) << path;
  EXPECT_NEAR(*longitude, Points[point].Longitude, 1e-6) << path;
}

// Runs `body` as an unprivileged user, where permission bits bind; its failed
// expectations are printed by the child and fail the test here.
inline void Unprivileged(const std::function<void()>& body) {
  const std::string message = RunUnprivileged([&] {
    body();
    return testing::Test::HasFailure() ? std::string("failed in the unprivileged child") : std::string();
  });
  if (message.rfind("SKIP:", 0) == 0) GTEST_SKIP() << message;
  EXPECT_EQ(message, "");
}

// RFC 4180 fields of one CSV text: quoted fields may hold commas, quotes and line ends.
inline std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& field = rows.back().back();
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += text[++i];
      else if (c == '"') quoted = false;
      else field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      rows.emplace_back(1);
    } else {
      field += c;
    }
  }
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

}  // namespace runtest
