// SPDX-License-Identifier: GPL-3.0-or-later
// A geotag changes the GPS bytes and nothing else. For each format the test
// walks the original's structure itself to find what may differ (the EXIF and
// XMP segments, resources or boxes, and inside the TIFF structure the pointer to
// IFD0, IFD0's GPS and XMP entries, the GPS directory with its values), and
// checks that every other byte of the result is the original's, in its order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>

#include "photofixtures.h"
#include "photoformats.h"
#include "tvkmd/minimalwrite.h"
#include "tvkmd/tvkmd.h"

using namespace fixtures;

namespace {

unsigned Get16(const Bytes& bytes, std::size_t at, bool big) {
  if (at + 2 > bytes.size()) return 0;
  return big ? (bytes[at] << 8 | bytes[at + 1]) : (bytes[at + 1] << 8 | bytes[at]);
}

std::uint32_t Get32(const Bytes& bytes, std::size_t at, bool big) {
  const std::uint32_t first = Get16(bytes, at, big), second = Get16(bytes, at + 2, big);
  return big ? first << 16 | second : second << 16 | first;
}

std::uint32_t Big32(const Bytes& bytes, std::size_t at) { return Get32(bytes, at, true); }

Bytes Part(const Bytes& bytes, std::size_t at, std::size_t size) {
  if (at > bytes.size()) return {};
  return Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(std::min(bytes.size(), at + size)));
}

struct Range {
  std::size_t At, Size;
};

// Where a TIFF structure may change.
std::vector<Range> TiffWindows(const Bytes& block) {
  const bool big = block[0] == 'M';
  std::vector<Range> windows = {{4, 4}};
  const std::uint32_t ifd0 = Get32(block, 4, big);
  std::uint32_t gps = 0;
  for (unsigned i = 0, count = Get16(block, ifd0, big); i < count; ++i) {
    const std::size_t entry = ifd0 + 2 + 12 * i;
    const unsigned tag = Get16(block, entry, big);
    if (tag == 0x8825) {
      windows.push_back({entry + 8, 4});
      gps = Get32(block, entry + 8, big);
    }
    if (tag == 0x02bc) {
      windows.push_back({entry + 2, 10});
      windows.push_back({Get32(block, entry + 8, big), Get32(block, entry + 4, big)});
    }
  }
  if (gps != 0) {
    static const std::size_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    const unsigned count = Get16(block, gps, big);
    windows.push_back({gps, 2 + 12u * count + 4});
    for (unsigned i = 0; i < count; ++i) {
      const std::size_t entry = gps + 2 + 12 * i;
      const unsigned type = Get16(block, entry + 2, big);
      const std::size_t size = (type < 13 ? sizes[type] : 0) * Get32(block, entry + 4, big);
      if (size > 4) windows.push_back({Get32(block, entry + 8, big), size});
    }
  }
  return windows;
}

// How a TIFF structure changed: bytes inside its windows, bytes appended.
struct BlockChange {
  std::size_t Changed = 0;
  std::size_t Appended = 0;
};

// `after` holds `before` byte for byte outside the windows and may go on past its end.
BlockChange ExpectBlockKept(const Bytes& before, const Bytes& after, const std::string& what) {
  BlockChange change;
  EXPECT_GE(after.size(), before.size()) << what;
  const auto windows = TiffWindows(before);
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
    if (before[i] == after[i]) continue;
    if (std::none_of(windows.begin(), windows.end(), [i](const Range& r) { return i >= r.At && i - r.At < r.Size; })) {
      ADD_FAILURE() << what << ": byte " << i << " of the TIFF structure changed outside its GPS ranges";
      return change;
    }
    ++change.Changed;
  }
  change.Appended = after.size() > before.size() ? after.size() - before.size() : 0;
  return change;
}

// ---- the containers, walked here

struct Piece {
  std::string Kind;  // "EXIF", "XMP" or empty for any other
  Bytes Whole;
  Bytes Tiff;  // an EXIF piece's TIFF structure
};

// A JPEG's segments up to its first scan, then all from the scan on.
std::vector<Piece> JpegPieces(const Bytes& bytes) {
  std::vector<Piece> pieces = {{"", Part(bytes, 0, 2), {}}};
  std::size_t at = 2;
  while (at + 4 <= bytes.size() && bytes[at] == 0xff && bytes[at + 1] != 0xda) {
    const std::size_t length = bytes[at + 2] << 8 | bytes[at + 3];
    Piece piece{"", Part(bytes, at, 2 + length), {}};
    const std::string payload(piece.Whole.begin() + 4, piece.Whole.end());
    if (bytes[at + 1] == 0xe1 && payload.rfind(std::string("Exif\0\0", 6), 0) == 0) {
      piece.Kind = "EXIF";
      piece.Tiff = Part(piece.Whole, 10, piece.Whole.size());
    } else if (bytes[at + 1] == 0xe1 && payload.rfind("http://ns.adobe.com/xap/1.0/", 0) == 0) {
      piece.Kind = "XMP";
    }
    pieces.push_back(piece);
    at += 2 + length;
  }
  pieces.push_back({"", Part(bytes, at, bytes.size()), {}});
  return pieces;
}

std::vector<Piece> TiffPieces(const Bytes& bytes) { return {{"EXIF", bytes, bytes}}; }

// A Photoshop file's header and colour data, each image resource, and all after them.
std::vector<Piece> PsdPieces(const Bytes& bytes) {
  const std::size_t resources = 30 + Big32(bytes, 26);
  std::vector<Piece> pieces = {{"", Part(bytes, 0, resources), {}}};
  const std::size_t end = resources + 4 + Big32(bytes, resources);
  std::size_t at = resources + 4;
  while (at + 12 <= end) {
    const std::size_t name = (bytes[at + 6] + 2u) & ~1u;
    const std::size_t size = Big32(bytes, at + 6 + name);
    const std::size_t whole = 6 + name + 4 + size + (size & 1);
    const unsigned id = bytes[at + 4] << 8 | bytes[at + 5];
    Piece piece{id == 0x0422 ? "EXIF" : id == 0x0424 ? "XMP" : "", Part(bytes, at, whole), {}};
    if (id == 0x0422) piece.Tiff = Part(bytes, at + 6 + name + 4, size);
    pieces.push_back(piece);
    at += whole;
  }
  pieces.push_back({"", Part(bytes, end, bytes.size()), {}});
  return pieces;
}

// A JPEG 2000 file's boxes.
std::vector<Piece> Jp2Pieces(const Bytes& bytes) {
  std::vector<Piece> pieces;
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    std::size_t length = Big32(bytes, at);
    if (length == 0) length = bytes.size() - at;
    Piece piece{"", Part(bytes, at, length), {}};
    const std::string type(bytes.begin() + static_cast<long>(at) + 4, bytes.begin() + static_cast<long>(at) + 8);
    const std::string uuid = type == "uuid" ? std::string(piece.Whole.begin() + 8, piece.Whole.begin() + 24) : "";
    if (uuid == "JpgTiffExif->JP2") {
      piece.Kind = "EXIF";
      piece.Tiff = Part(piece.Whole, 24, piece.Whole.size());
    } else if (uuid == "\xbe\x7a\xcf\xcb\x97\xa9\x42\xe8\x9c\x71\x99\x94\x91\xe3\xaf\xac") {
      piece.Kind = "XMP";
    }
    pieces.push_back(piece);
    at += length;
  }
  return pieces;
}

std::vector<Piece> Pieces(const std::string& name, const Bytes& bytes) {
  if (EndsWith(name, ".jpg")) return JpegPieces(bytes);
  if (EndsWith(name, ".psd")) return PsdPieces(bytes);
  if (EndsWith(name, ".jp2")) return Jp2Pieces(bytes);
  return TiffPieces(bytes);
}

// What differed between an original and its result.
struct Difference {
  BlockChange Exif;
  bool ExifAdded = false;
  bool XmpChanged = false;
  std::ptrdiff_t Growth = 0;
};

// Every piece but the EXIF and XMP ones is the original's, in its order; the
// EXIF piece's TIFF structure holds the original's outside its GPS ranges.
Difference ExpectOnlyGpsChanged(const std::string& name, const Bytes& before, const Bytes& after) {
  Difference difference;
  difference.Growth = static_cast<std::ptrdiff_t>(after.size()) - static_cast<std::ptrdiff_t>(before.size());
  const auto left = Pieces(name, before), right = Pieces(name, after);
  const auto others = [](const std::vector<Piece>& pieces) {
    std::vector<Bytes> kept;
    for (const Piece& piece : pieces)
      if (piece.Kind.empty()) kept.push_back(piece.Whole);
    return kept;
  };
  EXPECT_EQ(others(left), others(right)) << name << ": a segment, resource or box besides EXIF and XMP changed";
  const auto find = [](const std::vector<Piece>& pieces, const char* kind) {
    const auto found = std::find_if(pieces.begin(), pieces.end(), [&](const Piece& p) { return p.Kind == kind; });
    return found == pieces.end() ? nullptr : &*found;
  };
  const Piece* exifBefore = find(left, "EXIF");
  const Piece* exifAfter = find(right, "EXIF");
  EXPECT_TRUE(exifAfter) << name << ": no EXIF after the geotag";
  if (exifBefore && exifAfter) difference.Exif = ExpectBlockKept(exifBefore->Tiff, exifAfter->Tiff, name);
  difference.ExifAdded = !exifBefore && exifAfter;
  const Piece* xmpBefore = find(left, "XMP");
  const Piece* xmpAfter = find(right, "XMP");
  difference.XmpChanged = xmpBefore && xmpAfter && xmpBefore->Whole != xmpAfter->Whole;
  if (xmpBefore) {
    EXPECT_TRUE(xmpAfter) << name << ": the XMP is gone";
  }
  return difference;
}

std::string Describe(const Difference& d) {
  std::ostringstream text;
  text << (d.ExifAdded ? "EXIF added" : "GPS bytes changed in place: " + std::to_string(d.Exif.Changed))
       << ", appended to the TIFF structure: " << d.Exif.Appended << ", XMP " << (d.XmpChanged ? "changed" : "kept")
       << ", file grew by " << d.Growth;
  return text.str();
}

std::int32_t Geotag(const std::string& path, double latitude, double longitude) {
  Handle handle(OpenFileImage(path.c_str(), TvkOpenMode));
  if (handle == 0) return -1;
  WritePosition(handle, latitude, longitude);
  if (HasXMPData(handle)) {
    const auto text = [](double value, const char* positive, const char* negative) {
      char buffer[64];
      const double degrees = std::floor(std::fabs(value));
      std::snprintf(buffer, sizeof buffer, "%.0f,%.6f%s", degrees, (std::fabs(value) - degrees) * 60,
                    value < 0 ? negative : positive);
      return std::string(buffer);
    };
    EXPECT_EQ(ModifyXMPMeta(handle, "Xmp.exif.GPSLatitude", text(latitude, "N", "S").c_str(), TvkTypeXmpText), TvkOk);
    EXPECT_EQ(ModifyXMPMeta(handle, "Xmp.exif.GPSLongitude", text(longitude, "E", "W").c_str(), TvkTypeXmpText),
              TvkOk);
  }
  return SaveImage(handle);
}

// Every GPS latitude and longitude any group holds, as exiftool reads them.
std::vector<std::string> ToolCoordinates(const std::string& path) {
  std::istringstream in(RunCommand("exiftool -a -n -s -s -s -GPSLatitude -GPSLongitude " + Quoted(path) + " 2>/dev/null"));
  std::vector<std::string> values;
  for (std::string line; std::getline(in, line);) values.push_back(line);
  return values;
}

void ExpectOnePosition(const std::string& path, double latitude, double longitude) {
  ExpectPosition(ExiftoolPosition(path), latitude, longitude);
  for (const std::string& value : ToolCoordinates(path)) {
    // Without their reference letters the EXIF values carry no sign.
    const double number = std::fabs(std::stod(value));
    EXPECT_TRUE(std::fabs(number - std::fabs(latitude)) < 1e-5 || std::fabs(number - std::fabs(longitude)) < 1e-5)
        << path << " still holds " << value;
  }
}

struct RangeCase {
  Format Photo;
  bool GpsBefore;  // exiftool gave it a position first
};

std::vector<RangeCase> RangeCases() {
  std::vector<RangeCase> cases;
  for (const Format& format : Formats()) cases.push_back({format, false});
  for (const Format& format : Formats()) cases.push_back({format, true});
  return cases;
}

std::string RangeName(const testing::TestParamInfo<RangeCase>& info) {
  std::string name = info.param.Photo.Name;
  std::replace(name.begin(), name.end(), '.', '_');
  return name + (info.param.GpsBefore ? "_with_gps" : "");
}

class ByteRanges : public testing::TestWithParam<RangeCase> {};

TEST_P(ByteRanges, OnlyTheGpsBytesDiffer) {
  const RangeCase& c = GetParam();
  TempFolder folder;
  const std::string path = MakePhoto(folder, c.Photo);
  if (c.GpsBefore) {
    int status = 0;
    RunCommand("exiftool -q -overwrite_original -GPSLatitude=1.5 -GPSLatitudeRef=N -GPSLongitude=2.5 "
               "-GPSLongitudeRef=E -XMP:GPSLatitude=1.5 -XMP:GPSLongitude=2.5 " + Quoted(path) + " 2>&1",
               &status);
    ASSERT_EQ(status, 0) << "exiftool could not write the first position";
    ExpectPosition(ExiftoolPosition(path), 1.5, 2.5);
  }
  const Bytes original = ReadBytes(path);

  ASSERT_EQ(Geotag(path, 48.1372, 11.5756), TvkOk) << LastErrorMessage();
  EXPECT_TRUE(tvkmd::LastSaveMethod().Minimal) << tvkmd::LastSaveMethod().FallbackReason;
  const Bytes first = ReadBytes(path);
  const Difference difference = ExpectOnlyGpsChanged(c.Photo.Name, original, first);
  ExpectOnePosition(path, 48.1372, 11.5756);
  std::cout << "[ byte ranges ] " << RangeName(testing::TestParamInfo<RangeCase>(c, 0)) << ": " << Describe(difference) << "\n";
  if (c.GpsBefore) {
    // The old GPS directory takes the new position where it lies.
    EXPECT_EQ(difference.Exif.Appended, 0u);
    EXPECT_GT(difference.Exif.Changed, 0u);
  } else {
    EXPECT_GT(difference.Exif.Appended, 0u);
  }
  if (!EndsWith(c.Photo.Name, ".jpg") && !EndsWith(c.Photo.Name, ".psd") && !EndsWith(c.Photo.Name, ".jp2")) {
    EXPECT_EQ(difference.Growth, static_cast<std::ptrdiff_t>(difference.Exif.Appended)) << "only appended bytes";
  }

  // Again, with another position: it takes the place of the first and the file keeps its size.
  ASSERT_EQ(Geotag(path, -33.8568, 151.2153), TvkOk) << LastErrorMessage();
  EXPECT_TRUE(tvkmd::LastSaveMethod().Minimal) << tvkmd::LastSaveMethod().FallbackReason;
  const Bytes second = ReadBytes(path);
  const Difference again = ExpectOnlyGpsChanged(c.Photo.Name, first, second);
  EXPECT_EQ(second.size(), first.size());
  EXPECT_EQ(again.Exif.Appended, 0u);
  ExpectOnePosition(path, -33.8568, 151.2153);
  EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{c.Photo.Name});
}

INSTANTIATE_TEST_SUITE_P(Formats, ByteRanges, testing::ValuesIn(RangeCases()), RangeName);

}  // namespace

namespace {

// Sets the last strip's byte count of IFD0 so that the strip runs past the end of the file.
void CutLastStrip(const std::string& path) {
  Bytes bytes = ReadBytes(path);
  const std::uint32_t ifd0 = Get32(bytes, 4, false);
  for (unsigned i = 0, count = Get16(bytes, ifd0, false); i < count; ++i) {
    const std::size_t entry = ifd0 + 2 + 12 * i;
    if (Get16(bytes, entry, false) != 0x0117) continue;
    ASSERT_EQ(Get16(bytes, entry + 2, false), 4u) << "strip sizes are no LONGs";
    const std::uint32_t strips = Get32(bytes, entry + 4, false);
    const std::size_t last = strips == 1 ? entry + 8 : Get32(bytes, entry + 8, false) + 4 * (strips - 1);
    std::uint32_t offset = 0;
    for (unsigned k = 0; k < count; ++k) {
      const std::size_t other = ifd0 + 2 + 12 * k;
      if (Get16(bytes, other, false) == 0x0111)
        offset = strips == 1 ? Get32(bytes, other + 8, false) : Get32(bytes, Get32(bytes, other + 8, false) + 4 * (strips - 1), false);
    }
    ASSERT_LT(offset, bytes.size());
    const auto size = static_cast<std::uint32_t>(bytes.size() - offset + 1000);
    for (int b = 0; b < 4; ++b) bytes[last + b] = static_cast<unsigned char>(size >> (8 * b));
    WriteBytes(path, bytes);
    return;
  }
  FAIL() << "no strip sizes";
}

// A TIFF whose last strip runs past the end of the file, as pruned DNGs and
// cut raws have: appended bytes would be read as image data, so nothing is
// appended. Without a GPS directory the save goes to Exiv2's writer, with one
// the position fits in place; either way the read-back finds the strip outside
// the file and the photo stays as it was.
TEST(MinimalWrite, AFileThatPointsPastItsEndIsNeverAppendedTo) {
  for (const bool withGps : {false, true}) {
    SCOPED_TRACE(withGps ? "with a GPS directory" : "without a GPS directory");
    TempFolder folder;
    const std::string path = folder.File("pruned.dng");
    WriteBytes(path, BuildTiff(GreyDirectory(16, 12, 4, 77)));
    EditMetadata(path, [&](Exiv2::ExifData& exif, Exiv2::XmpData& xmp) {
      Camera(exif, xmp);
      if (!withGps) return;
      for (const char* key : {"Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLongitude"})
        SetValue(exif, key, Exiv2::unsignedRational, "1/1 2/1 3/1");
      exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
      exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    });
    CutLastStrip(path);
    const Bytes original = ReadBytes(path);
    EXPECT_NE(Geotag(path, 48.1372, 11.5756), TvkOk);
    const tvkmd::SaveMethod method = tvkmd::LastSaveMethod();
    EXPECT_EQ(method.Minimal, withGps) << method.FallbackReason;
    if (!withGps) {
      EXPECT_NE(method.FallbackReason.find("past its end"), std::string::npos) << method.FallbackReason;
    }
    EXPECT_NE(std::string(LastErrorMessage()).find("outside the file"), std::string::npos) << LastErrorMessage();
    EXPECT_EQ(ReadBytes(path), original);
    EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{"pruned.dng"});
  }
}

// What else a handle changed goes to Exiv2's writer, with the reason.
TEST(MinimalWrite, OtherChangesGoToExiv2sWriter) {
  TempFolder folder;
  const std::string path = MakePhoto(folder, Formats().front());
  Handle handle(OpenFileImage(path.c_str(), TvkOpenMode));
  WritePosition(handle, 1, 2);
  ASSERT_EQ(ModifyEXIFMeta(handle, "Exif.Image.Artist", "Someone else", TvkTypeAscii), TvkOk);
  ASSERT_EQ(SaveImage(handle), TvkOk) << LastErrorMessage();
  EXPECT_FALSE(tvkmd::LastSaveMethod().Minimal);
  EXPECT_NE(tvkmd::LastSaveMethod().FallbackReason.find("Exif.Image.Artist"), std::string::npos)
      << tvkmd::LastSaveMethod().FallbackReason;
  EXPECT_EQ(ExifText(path, "Exif.Image.Artist"), "Someone else");
  ExpectPosition(ExiftoolPosition(path), 1, 2);
  // Saved, the handle holds what the file does: the next change is the position alone.
  WritePosition(handle, 3, 4);
  ASSERT_EQ(SaveImage(handle), TvkOk) << LastErrorMessage();
  EXPECT_TRUE(tvkmd::LastSaveMethod().Minimal) << tvkmd::LastSaveMethod().FallbackReason;
  ExpectPosition(ExiftoolPosition(path), 3, 4);
}

}  // namespace
