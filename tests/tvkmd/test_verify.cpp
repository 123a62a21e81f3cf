// SPDX-License-Identifier: GPL-3.0-or-later
// Saving reads the new file back before it replaces a photo: each writable
// format keeps every metadatum, its maker note and its image data, and a write
// spoilt on purpose leaves the original as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "photofixtures.h"
#include "photoformats.h"
#include "tvkmd/minimalwrite.h"
#include "tvkmd/safefile.h"
#include "tvkmd/tvkmd.h"

using namespace fixtures;

namespace {

std::string Name(const testing::TestParamInfo<Format>& info) {
  std::string name = info.param.Name;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

// The tags the exiv2 tool lists ("key type count value"), without those that
// only say where something lies in the file, and without the position.
std::multiset<std::string> ToolListing(const std::string& path) {
  static const char* const positions[] = {"Exif.Image.ExifTag",      "Exif.Image.GPSTag",
                                          "Exif.Image.SubIFDs",      "Exif.Photo.InteroperabilityTag",
                                          "Exif.MakerNote.Offset",   "Exif.Photo.MakerNote",
                                          "Exif.Olympus2.Equipment", "Exif.Thumbnail.JPEGInterchangeFormat",
                                          "Exif.Image.XMLPacket"};
  std::multiset<std::string> lines;
  std::istringstream in(RunCommand("exiv2 -q -PEIXkyct " + Quoted(path) + " 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = line.substr(0, line.find(' '));
    const bool position = std::any_of(std::begin(positions), std::end(positions),
                                       [&](const char* p) { return key == p; }) ||
                          key.find(".StripOffsets") != std::string::npos;
    if (!position && key.rfind("Exif.GPSInfo.", 0) != 0 && key.rfind("Xmp.exif.GPS", 0) != 0) lines.insert(line);
  }
  return lines;
}

std::vector<unsigned long> ToolNumbers(const std::string& path, const std::string& key) {
  std::istringstream in(Exiv2ToolValue(path, key));
  std::vector<unsigned long> numbers;
  unsigned long number;
  while (in >> number) numbers.push_back(number);
  return numbers;
}

// The image data as it lies in the file: a JPEG's bytes from its last scan
// marker on (the scans here hold no 0xff), a JPEG 2000 codestream box, a
// Photoshop file's pixels at its end, the strips of the listed groups.
std::vector<Bytes> ImageData(const std::string& path, const Format& format) {
  const Bytes bytes = ReadBytes(path);
  if (EndsWith(format.Name, ".jp2")) {
    const std::string type = "jp2c";
    const auto at = std::search(bytes.begin(), bytes.end(), type.begin(), type.end());
    if (at - bytes.begin() < 4) return {};
    long length = static_cast<long>(*(at - 4)) << 24 | *(at - 3) << 16 | *(at - 2) << 8 | *(at - 1);
    if (length == 0) length = bytes.end() - (at - 4);  // the last box
    if (length < 8 || at - 4 + length > bytes.end()) return {};
    return {Bytes(at + 4, at - 4 + length)};
  }
  if (EndsWith(format.Name, ".psd")) return {Bytes(bytes.end() - std::min<long>(64, static_cast<long>(bytes.size())), bytes.end())};
  if (format.StripGroups.empty()) {
    const unsigned char scan[] = {0xff, 0xda};
    const auto at = std::find_end(bytes.begin(), bytes.end(), std::begin(scan), std::end(scan));
    return {Bytes(at, bytes.end())};
  }
  std::vector<Bytes> strips;
  for (const std::string& group : format.StripGroups) {
    const auto offsets = ToolNumbers(path, "Exif." + group + ".StripOffsets");
    const auto sizes = ToolNumbers(path, "Exif." + group + ".StripByteCounts");
    EXPECT_FALSE(offsets.empty()) << path << ": no strips in " << group;
    EXPECT_EQ(offsets.size(), sizes.size()) << path;
    for (std::size_t i = 0; i < offsets.size() && i < sizes.size(); ++i) {
      if (offsets[i] + sizes[i] > bytes.size()) {
        ADD_FAILURE() << path << ": strip " << i << " of " << group << " lies outside the file";
        continue;
      }
      strips.emplace_back(bytes.begin() + static_cast<long>(offsets[i]),
                          bytes.begin() + static_cast<long>(offsets[i] + sizes[i]));
    }
  }
  return strips;
}

std::int32_t Geotag(const std::string& path, bool withXmp = true) {
  Handle handle(OpenFileImage(path.c_str(), TvkOpenMode));
  if (handle == 0) return -1;
  WritePosition(handle, 48.1372, 11.5756);
  if (withXmp) {
    EXPECT_EQ(ModifyXMPMeta(handle, "Xmp.exif.GPSLatitude", "48,8.232000N", TvkTypeXmpText), TvkOk);
  }
  return SaveImage(handle);
}

class EveryFormat : public testing::TestWithParam<Format> {};

TEST_P(EveryFormat, KeepsWhatItHeldAndTakesThePosition) {
  const Format& format = GetParam();
  ForBothWriters([&](bool exiv2Writer) {
    TempFolder folder;
    const std::string path = MakePhoto(folder, format);
    const auto before = ToolListing(path);
    const auto imageBefore = ImageData(path, format);
    ASSERT_FALSE(imageBefore.empty());
    if (format.NoteKey) {
      ASSERT_NE(Exiv2ToolValue(path, format.NoteKey), "") << "no maker note to keep";
    }
    for (const char* key : {"Exif.Image.Artist", "Xmp.dc.creator"}) {
      ASSERT_NE(Exiv2ToolValue(path, key), "") << key;
    }

    ASSERT_EQ(Geotag(path), TvkOk) << LastErrorMessage();
    EXPECT_EQ(tvkmd::LastSaveMethod().Minimal, !exiv2Writer) << tvkmd::LastSaveMethod().FallbackReason;

    const auto after = ToolListing(path);
    std::vector<std::string> lost, added;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(lost));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    EXPECT_EQ(lost, std::vector<std::string>{}) << "lost or changed";
    EXPECT_EQ(added, std::vector<std::string>{}) << "added";
    EXPECT_EQ(ImageData(path, format), imageBefore);
    ExpectPosition(ExiftoolPosition(path), 48.1372, 11.5756);
    EXPECT_EQ(XmpText(path, "Xmp.exif.GPSLatitude"), "48,8.232000N");
    EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{format.Name});
  });
}

INSTANTIATE_TEST_SUITE_P(Verify, EveryFormat, testing::ValuesIn(Formats()), Name);

// Lets `spoil` change the written file before it is read back.
StepHook SpoiltWrites(std::function<void(int)> spoil) {
  return StepHook([spoil = std::move(spoil)](tvkmd::SaveStep step, int fd) {
    if (step == tvkmd::SaveStep::Written) spoil(fd);
  });
}

Bytes ReadAll(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return {};
  Bytes bytes(static_cast<std::size_t>(status.st_size));
  if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) bytes.clear();
  return bytes;
}

void ReplaceAll(int fd, const Bytes& bytes) {
  ASSERT_EQ(::ftruncate(fd, 0), 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
}

// Changes the written file's metadata through Exiv2.
std::function<void(int)> EditWritten(const Edit& edit) {
  return [edit](int fd) {
    const Bytes bytes = ReadAll(fd);
    std::unique_ptr<Exiv2::Image> image(
        Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size())).release());
    image->readMetadata();
    edit(image->exifData(), image->xmpData());
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf content = io.read(io.size());
    ReplaceAll(fd, Bytes(content.pData_, content.pData_ + content.size_));
  };
}

// Flips one byte inside the image data: the first strip's, or the last scan's.
std::function<void(int)> FlipImageByte(const Bytes& imagePart) {
  return [imagePart](int fd) {
    Bytes bytes = ReadAll(fd);
    const auto at = std::search(bytes.begin(), bytes.end(), imagePart.begin(), imagePart.end());
    ASSERT_NE(at, bytes.end()) << "the image data is not in the written file";
    *(at + static_cast<long>(imagePart.size() / 2)) ^= 0x01;
    ReplaceAll(fd, bytes);
  };
}

struct Spoil {
  const char* What;
  std::function<std::function<void(int)>(const Format&, const std::vector<Bytes>& image)> Make;
};

const Spoil spoils[] = {
    {"one image byte", [](const Format&, const std::vector<Bytes>& image) { return FlipImageByte(image.front()); }},
    {"a maker note tag dropped",
     [](const Format& format, const std::vector<Bytes>&) {
       const std::string key = format.NoteKey;
       return EditWritten([key](Exiv2::ExifData& exif, Exiv2::XmpData&) {
         const auto found = exif.findKey(Exiv2::ExifKey(key));
         ASSERT_NE(found, exif.end()) << key << " is not in the written file";
         exif.erase(found);
       });
     }},
    {"a maker note value changed",
     [](const Format& format, const std::vector<Bytes>&) {
       const std::string key = format.NoteKey, value = format.OtherValue;
       return EditWritten([key, value](Exiv2::ExifData& exif, Exiv2::XmpData&) {
         const auto found = exif.findKey(Exiv2::ExifKey(key));
         ASSERT_NE(found, exif.end()) << key << " is not in the written file";
         SetValue(exif, key, found->typeId(), value);
       });
     }},
    {"another position",
     [](const Format&, const std::vector<Bytes>&) {
       return EditWritten([](Exiv2::ExifData& exif, Exiv2::XmpData&) {
         SetValue(exif, "Exif.GPSInfo.GPSLatitude", Exiv2::unsignedRational, "9/1 0/1 0/1");
       });
     }},
    {"an XMP property dropped",
     [](const Format&, const std::vector<Bytes>&) {
       return EditWritten([](Exiv2::ExifData&, Exiv2::XmpData& xmp) {
         const auto found = xmp.findKey(Exiv2::XmpKey("Xmp.dc.creator"));
         ASSERT_NE(found, xmp.end()) << "Xmp.dc.creator is not in the written file";
         xmp.erase(found);
       });
     }},
    {"the position not written",
     [](const Format&, const std::vector<Bytes>&) {
       return EditWritten([](Exiv2::ExifData& exif, Exiv2::XmpData&) {
         for (auto it = exif.begin(); it != exif.end();)
           it = it->groupName() == "GPSInfo" ? exif.erase(it) : std::next(it);
       });
     }},
    {"cut short", [](const Format&, const std::vector<Bytes>&) {
       return [](int fd) {
         struct stat status {};
         ASSERT_EQ(::fstat(fd, &status), 0);
         ASSERT_EQ(::ftruncate(fd, status.st_size * 2 / 3), 0);
       };
     }}};

class SpoiltWrite : public testing::TestWithParam<Format> {};

TEST_P(SpoiltWrite, LeavesTheOriginalAndFails) {
  const Format& format = GetParam();
  ForBothWriters([&](bool) {
    TempFolder folder;
    const std::string path = MakePhoto(folder, format);
    const Bytes original = ReadBytes(path);
    const auto image = ImageData(path, format);
    for (const Spoil& spoil : spoils) {
      if (!format.NoteKey && std::string(spoil.What).find("maker note") != std::string::npos) continue;
      std::int32_t result;
      {
        const StepHook spoilt = SpoiltWrites(spoil.Make(format, image));
        result = Geotag(path);
      }
      EXPECT_EQ(result, TvkFailed) << spoil.What;
      EXPECT_NE(std::string(LastErrorMessage()), "") << spoil.What;
      EXPECT_EQ(ReadBytes(path), original) << spoil.What;
      EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{format.Name}) << spoil.What;
    }
    // Unspoilt, the same save goes through.
    EXPECT_EQ(Geotag(path), TvkOk) << LastErrorMessage();
  });
}

INSTANTIATE_TEST_SUITE_P(Verify, SpoiltWrite, testing::ValuesIn(Formats()), Name);

TEST(Verify, AnXmpPacketThatDoesNotParseIsKept) {
  TempFolder folder;
  const std::string path = folder.File("photo.jpg");
  const std::string signature = "http://ns.adobe.com/xap/1.0/", xml = "<x:xmpmeta><rdf:RDF><broken";
  const std::string packet = signature + '\0' + xml;
  Bytes bytes = TinyJpeg();
  Bytes segment = {0xff, 0xe1, static_cast<unsigned char>((packet.size() + 2) >> 8),
                   static_cast<unsigned char>((packet.size() + 2) & 0xff)};
  segment.insert(segment.end(), packet.begin(), packet.end());
  bytes.insert(bytes.begin() + 2, segment.begin(), segment.end());
  WriteBytes(path, bytes);
  const auto holdsPacket = [&](const Bytes& file) {
    return std::search(file.begin(), file.end(), xml.begin(), xml.end()) != file.end();
  };
  {
    // Without the packet that Exiv2 could not read, the save is refused.
    const StepHook spoilt = SpoiltWrites([&](int fd) {
      Bytes written = ReadAll(fd);
      const auto at = std::search(written.begin(), written.end(), signature.begin(), signature.end());
      ASSERT_NE(at, written.end()) << "no XMP segment written";
      const auto length = static_cast<long>(*(at - 2) << 8 | *(at - 1));
      written.erase(at - 4, at - 2 + length);
      ReplaceAll(fd, written);
    });
    EXPECT_EQ(Geotag(path, false), TvkFailed);
    EXPECT_EQ(ReadBytes(path), bytes);
  }
  // New XMP properties would take the place of the packet: refused.
  EXPECT_EQ(Geotag(path, true), TvkFailed);
  EXPECT_EQ(ReadBytes(path), bytes);
  ASSERT_EQ(Geotag(path, false), TvkOk) << LastErrorMessage();
  EXPECT_TRUE(holdsPacket(ReadBytes(path)));
  ExpectPosition(ExiftoolPosition(path), 48.1372, 11.5756);
  EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{"photo.jpg"});
}

}  // namespace

namespace {

// A maker note entry that Exiv2 does not know, whose number may be an offset
// into the file: Exiv2 writes the note anew and keeps the number, so what it
// pointed to cannot be checked. The save is refused and says which entry.
TEST(Verify, AnEntryThatMayPointIntoTheFileIsRefusedByName) {
  TempFolder folder;
  const std::string path = folder.File("canon.jpg");
  WriteBytes(path, TinyJpeg());
  EditMetadata(path, [](Exiv2::ExifData& exif, Exiv2::XmpData&) {
    exif["Exif.Image.Make"] = "Canon";
    exif["Exif.Photo.DateTimeOriginal"] = "2021:06:15 10:20:30";
    SetMakerNote(exif, DirectoryBytes({TiffLongs(0x7777, {20}), TiffAscii(0x0006, "ABC")}, 0));
  });
  ASSERT_EQ(ExifText(path, "Exif.Canon.0x7777"), "20") << "the note is not decoded";
  const Bytes original = ReadBytes(path);
  EXPECT_EQ(Geotag(path), TvkFailed);
  const std::string reason = LastErrorMessage();
  EXPECT_NE(reason.find("Exif.Canon.0x7777"), std::string::npos) << reason;
  EXPECT_EQ(ReadBytes(path), original);
  EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{"canon.jpg"});
}

// Damage to a sub-directory Exiv2 does not read, found by following the pointer.
TEST(Verify, ALostNikonScanDirectoryIsRefused) {
  TempFolder folder;
  const std::string path = folder.File("photo.nef");
  WriteBytes(path, BuildTiff(GreyDirectory(16, 12, 4, 800)));
  EditMetadata(path, [&](Exiv2::ExifData& exif, Exiv2::XmpData&) {
    exif["Exif.Image.Make"] = "NIKON CORPORATION";
    SetMakerNote(exif, NikonScanNote("Kodachrome"));
  });
  const Bytes original = ReadBytes(path);
  const std::string film = "Kodachrome";
  ASSERT_NE(std::search(original.begin(), original.end(), film.begin(), film.end()), original.end());
  {
    // The written scan directory's text overwritten, as a rewrite that drops it leaves other bytes there.
    const StepHook spoilt = SpoiltWrites([&](int fd) {
      Bytes written = ReadAll(fd);
      const auto at = std::search(written.begin(), written.end(), film.begin(), film.end());
      ASSERT_NE(at, written.end());
      std::fill(at, at + static_cast<long>(film.size()), 'x');
      ReplaceAll(fd, written);
    });
    EXPECT_EQ(Geotag(path), TvkFailed);
  }
  const std::string reason = LastErrorMessage();
  EXPECT_NE(reason.find("Kodachrome"), std::string::npos) << reason;
  EXPECT_EQ(ReadBytes(path), original);
  ASSERT_EQ(Geotag(path), TvkOk) << LastErrorMessage();
  EXPECT_EQ(RunCommand("exiftool -s3 -NikonScan:FilmType " + Quoted(path)), film + "\n");
}

}  // namespace

namespace {

// A written file whose comment or IPTC block Exiv2 wrote anew is refused with
// the segment or dataset that changed, before and after.
TEST(Verify, ARewrittenCommentOrIptcBlockIsRefusedWithWhatChanged) {
  const std::string time = std::string("\x1c\x02\x3c\x00\x06", 5) + "101500";
  std::string resource = std::string("8BIM\x04\x04\0\0\0\0\0", 11) + static_cast<char>(time.size()) + time;
  const struct {
    Bytes Segment;
    std::string Reason;
  } cases[] = {
      {SegmentBytes(0xfe, "Created with GIMP"), "the JPEG comment \"Created with GIMP\" became \"Created with GIMP\\0\""},
      {SegmentBytes(0xed, std::string("Photoshop 3.0\0", 14) + resource),
       "Iptc.Application2.TimeCreated changed: \"101500\" became \"101500+0000\""},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const std::string path = folder.File("photo.jpg");
    Bytes bytes = TinyJpeg();
    bytes.insert(bytes.begin() + 20, c.Segment.begin(), c.Segment.end());
    WriteBytes(path, bytes);
    {
      const StepHook spoilt = SpoiltWrites(EditWritten([](Exiv2::ExifData& exif, Exiv2::XmpData&) {
        exif["Exif.Image.Software"] = "Rewriter";
        exif.erase(exif.findKey(Exiv2::ExifKey("Exif.Image.Software")));
      }));
      EXPECT_EQ(Geotag(path, false), TvkFailed) << c.Reason;
    }
    EXPECT_NE(std::string(LastErrorMessage()).find(c.Reason), std::string::npos) << LastErrorMessage();
    EXPECT_EQ(ReadBytes(path), bytes);
    ASSERT_EQ(Geotag(path, false), TvkOk) << LastErrorMessage();
    const Bytes saved = ReadBytes(path);
    EXPECT_NE(std::search(saved.begin(), saved.end(), c.Segment.begin(), c.Segment.end()), saved.end());
  }
}

}  // namespace

namespace {

std::string Dataset(int record, int dataset, const std::string& value) {
  return std::string{'\x1c', static_cast<char>(record), static_cast<char>(dataset), '\0',
                     static_cast<char>(value.size())} + value;
}

// A TIFF's IPTC-NAA record goes back as the datasets it holds: the GPS
// writer does not touch it, and behind it Exiv2's writer writes it as read or,
// where it cannot (a character set given twice, which it keeps once), the save
// is refused with the dataset that would be lost.
TEST(Verify, ATiffIptcRecordIsWrittenAsItWasOrRefused) {
  const std::string time = Dataset(2, 0, std::string("\0\4", 2)) + Dataset(2, 60, "101500") + Dataset(2, 90, "Town");
  const std::string characterSet = Dataset(1, 90, "\x1b%G");
  const struct {
    std::string Record;
    bool Exiv2Writes;
  } cases[] = {{characterSet + time, true}, {characterSet + characterSet + time, false}};
  for (const bool exiv2Writer : {false, true}) {
    for (const auto& c : cases) {
      TempFolder folder;
      const std::string path = folder.File("photo.tif");
      TiffDirectory directory = GreyDirectory(16, 12, 4, 900);
      directory.Fields.push_back(
          TiffField{0x83bb, 7, static_cast<unsigned>(c.Record.size()), Bytes(c.Record.begin(), c.Record.end())});
      WriteBytes(path, BuildTiff(directory));
      const Bytes original = ReadBytes(path);
      ASSERT_EQ(RunCommand("exiftool -s3 -IPTC:TimeCreated " + Quoted(path)), "10:15:00\n");
      std::optional<UsingExiv2Writer> chosen;
      if (exiv2Writer) chosen.emplace();
      if (c.Exiv2Writes || !exiv2Writer) {
        ASSERT_EQ(Geotag(path, false), TvkOk) << LastErrorMessage();
        const Bytes saved = ReadBytes(path);
        EXPECT_NE(std::search(saved.begin(), saved.end(), c.Record.begin(), c.Record.end()), saved.end());
        EXPECT_EQ(RunCommand("exiftool -s3 -IPTC:TimeCreated " + Quoted(path)), "10:15:00\n");
        ExpectPosition(ExiftoolPosition(path), 48.1372, 11.5756);
      } else {
        EXPECT_EQ(Geotag(path, false), TvkFailed);
        EXPECT_NE(std::string(LastErrorMessage()).find("Iptc.Envelope.CharacterSet"), std::string::npos)
            << LastErrorMessage();
        EXPECT_EQ(ReadBytes(path), original);
      }
    }
  }
}

}  // namespace
