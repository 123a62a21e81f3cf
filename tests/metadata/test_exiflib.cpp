// SPDX-License-Identifier: GPL-3.0-or-later
#include "metadata/exiflib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <stdexcept>

#include "photofixtures.h"
#include "tvkmd/tvkmd.h"

using namespace fixtures;

namespace {

constexpr int allTraps = FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW;

// Traps on for the test's duration, as the program's own arithmetic has them.
class TrapsEnabled {
 public:
  TrapsEnabled() {
    std::feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(allTraps);
  }
  ~TrapsEnabled() {
    fedisableexcept(FE_ALL_EXCEPT);
    std::feclearexcept(FE_ALL_EXCEPT);
  }
};

double Divide(double a, double b) {
  volatile double numerator = a;
  volatile double denominator = b;
  return numerator / denominator;
}

}  // namespace

TEST(FloatingPointGuard, MasksEverythingAndRestoresTrapsWithoutTheFlagsRaised) {
  TrapsEnabled traps;
  {
    FloatingPointGuard guard;
    EXPECT_EQ(fegetexcept(), 0);
    EXPECT_TRUE(std::isinf(Divide(1, 0)));
    EXPECT_TRUE(std::fetestexcept(FE_DIVBYZERO));
  }
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
  EXPECT_EQ(fegetexcept(), allTraps);
}

TEST(FloatingPointGuard, RestoresOnAnException) {
  TrapsEnabled traps;
  std::fesetround(FE_UPWARD);
  try {
    FloatingPointGuard guard;
    std::fesetround(FE_TOWARDZERO);
    (void)Divide(0, 0);
    throw std::runtime_error("library error");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(std::fegetround(), FE_UPWARD);
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
  EXPECT_EQ(fegetexcept(), allTraps);
  std::fesetround(FE_TONEAREST);
}

TEST(FloatingPointGuard, NestedGuardsRestoreTheOuterState) {
  TrapsEnabled traps;
  {
    FloatingPointGuard outer;
    {
      FloatingPointGuard inner;
      (void)Divide(1, 0);
    }
    EXPECT_EQ(fegetexcept(), 0);
  }
  EXPECT_EQ(fegetexcept(), allTraps);
}

TEST(Binding, LibraryCallsLeaveTheFloatingPointStateAsTheyFoundIt) {
  TempFolder folder;
  const std::string path = folder.File("a.jpg");
  WriteBytes(path, TinyJpeg());
  EditMetadata(path, [](Exiv2::ExifData& exif, Exiv2::XmpData&) {
    Exiv2::URationalValue third;
    third.read("1/3");
    exif["Exif.Photo.FocalLength"].setValue(&third);
  });
  Handle handle(OpenImage(path));
  ASSERT_NE(handle, 0);
  {
    TrapsEnabled traps;
    // The library's 1/3 raises the inexact flag; with that trap on too, a flag
    // left behind would stop the next inexact operation of the program.
    feenableexcept(FE_INEXACT);
    const double third = ReadMetaDouble(handle, "Exif.Photo.FocalLength");
    const int flags = std::fetestexcept(FE_ALL_EXCEPT);
    const int enabled = fegetexcept();
    fedisableexcept(FE_INEXACT);
    EXPECT_DOUBLE_EQ(third, 1.0 / 3);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(enabled, allTraps | FE_INEXACT);
    EXPECT_EQ(ReadExifValue(handle, "Exif.Photo.NoSuchTag"), "");
    EXPECT_EQ(fegetexcept(), allTraps);
  }
}

TEST(Binding, KeysAndValuesThatDoNotFitAreRefusedWhole) {
  TempFolder folder;
  const std::string path = folder.File("a.jpg");
  WriteBytes(path, TinyJpeg());
  Handle handle(OpenImage(path));
  ASSERT_NE(handle, 0);
  const std::string longKey = "Xmp.aux." + std::string(KeyBufferSize - 8, 'L');
  EXPECT_FALSE(WriteXmpValue(handle, longKey, "x", TvkTypeXmpText));
  EXPECT_EQ(ReadXmpValue(handle, longKey), "");
  EXPECT_EQ(ReadExifValue(handle, "Exif.Image." + std::string(300, 'M')), "");
  EXPECT_EQ(ReadMetaDouble(handle, "Exif.Image." + std::string(300, 'M')), 0.0);

  EXPECT_TRUE(WriteXmpValue(handle, "Xmp.aux.Lens", std::string(ValueBufferSize - 1, 'v'), TvkTypeXmpText));
  EXPECT_EQ(ReadXmpValue(handle, "Xmp.aux.Lens"), std::string(ValueBufferSize - 1, 'v'));
  EXPECT_FALSE(WriteXmpValue(handle, "Xmp.aux.Lens", std::string(ValueBufferSize, 'w'), TvkTypeXmpText));
  EXPECT_FALSE(WriteXmpValue(handle, "Xmp.aux.Lens", std::string("cut\0off", 7), TvkTypeXmpText));
  EXPECT_EQ(ReadXmpValue(handle, "Xmp.aux.Lens"), std::string(ValueBufferSize - 1, 'v'));
}

TEST(Binding, AValueFillingTheWholeBufferComesBackWhole) {
  TempFolder folder;
  const std::string path = folder.File("a.jpg");
  WriteBytes(path, TinyJpeg());
  const std::string exact(ValueBufferSize, 'x');
  EditMetadata(path, [&](Exiv2::ExifData& exif, Exiv2::XmpData& xmp) {
    exif["Exif.Image.ImageDescription"] = exact;
    xmp["Xmp.aux.Lens"] = exact;
    xmp["Xmp.aux.SerialNumber"] = exact + "y";
  });
  Handle handle(OpenImage(path));
  EXPECT_EQ(ReadExifValue(handle, "Exif.Image.ImageDescription"), exact);
  EXPECT_EQ(ReadXmpValue(handle, "Xmp.aux.Lens"), exact);
  EXPECT_EQ(ReadXmpValue(handle, "Xmp.aux.SerialNumber"), "");
}

TEST(Binding, MissingValuesReadAsEmptyOrZero) {
  TempFolder folder;
  const std::string path = folder.File("a.jpg");
  WriteBytes(path, TinyJpeg());
  EditMetadata(path, [](Exiv2::ExifData& exif, Exiv2::XmpData&) {
    Exiv2::URationalValue unknown;
    unknown.read("0/0");
    exif["Exif.Photo.FNumber"].setValue(&unknown);
  });
  Handle handle(OpenImage(path));
  EXPECT_EQ(ReadExifValue(handle, "Exif.Photo.DateTimeOriginal"), "");
  EXPECT_EQ(ReadXmpValue(handle, "Xmp.exif.DateTimeOriginal"), "");
  EXPECT_EQ(ReadMetaDouble(handle, "Exif.Photo.FNumber"), 0.0);
  EXPECT_EQ(ReadMetaDouble(handle, "Exif.Photo.FocalLength"), 0.0);
  EXPECT_EQ(ReadExifValue(0, "Exif.Photo.DateTimeOriginal"), "");
}

TEST(Binding, XmpValuesAreWrittenAsUtf8) {
  EXPECT_EQ(AnsiToUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(AnsiToUtf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(AnsiToUtf8(""), "");
  TempFolder folder;
  const std::string path = folder.File("a.jpg");
  WriteBytes(path, TinyJpeg());
  {
    Handle handle(OpenImage(path));
    ASSERT_TRUE(WriteXmpValue(handle, "Xmp.aux.Lens", "Objektiv \xE9", TvkTypeXmpText));
    ASSERT_EQ(SaveImage(handle), TvkOk) << LastErrorMessage();
  }
  EXPECT_EQ(XmpText(path, "Xmp.aux.Lens"), "Objektiv \xC3\xA9");
}

TEST(Binding, LongUtf8PathsOpenAndSave) {
  TempFolder folder;
  // Folder names of 200 bytes each, far beyond the old 255-byte path limit, and
  // a file name near the 255-byte name limit, so that its temporary name is cut.
  const std::string characters = "\xC3\xA4\xE6\x97\xA5\xF0\x9F\x93\xB7";  // ä 日 📷
  std::string path = folder.Path();
  for (int level = 0; level < 4; ++level) {
    std::string name;
    while (name.size() < 200) name += characters;
    path += "/" + name;
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  }
  std::string name;
  while (name.size() < 240) name += characters;
  path += "/" + name + ".jpg";
  ASSERT_GT(path.size(), 1000u);
  WriteBytes(path, TinyJpeg());
  {
    Handle handle(OpenImage(path));
    ASSERT_NE(handle, 0) << LastErrorMessage();
    ASSERT_EQ(SetGPSMeta(handle, "Exif.GPSInfo.GPSLatitude", 1, 2, 3), TvkOk);
    ASSERT_EQ(SaveImage(handle), TvkOk) << LastErrorMessage();
  }
  EXPECT_EQ(ExifText(path, "Exif.GPSInfo.GPSLatitude"), "1/1 2/1 3/1");
  EXPECT_EQ(OpenImage(std::string(PathBufferSize, 'p')), 0);
}
