// Photos whose saves the read-back check used to refuse, or let through with a
// loss: each is now written with every earlier tag reading the same in
// exiftool, or refused with the photo as it was and a reason for the user.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include "metadata/applicationprocs.h"
#include "metadata/metaprocs.h"
#include "photofixtures.h"
#include "track/position.h"

using namespace fixtures;

namespace {

// Inserts segments into a JPEG file before its quantisation tables, after what
// Exiv2 wrote there, so that they stay as they are.
void InsertSegments(const std::string& path, const std::vector<Bytes>& segments) {
  Bytes bytes = ReadBytes(path);
  const unsigned char tables[] = {0xff, 0xdb};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(tables), std::end(tables));
  ASSERT_NE(at, bytes.end());
  for (const Bytes& segment : segments) at = bytes.insert(at, segment.begin(), segment.end()) + static_cast<long>(segment.size());
  WriteBytes(path, bytes);
}

std::string Dataset(int record, int dataset, const std::string& value) {
  return std::string{'\x1c', static_cast<char>(record), static_cast<char>(dataset), static_cast<char>(value.size() >> 8),
                     static_cast<char>(value.size() & 0xff)} + value;
}

// IPTC as cameras and older tools leave it: a time without zone, the character
// set given twice, in a Photoshop block that gets its digest from exiftool.
Bytes IptcSegment() {
  const std::string iptc = Dataset(1, 90, "\x1b%G") + Dataset(1, 90, "\x1b%G") + Dataset(2, 0, std::string("\0\4", 2)) +
                           Dataset(2, 55, "20210615") + Dataset(2, 60, "101500") + Dataset(2, 90, "Town");
  std::string resource = std::string("8BIM\x04\x04\0\0", 8);
  for (int shift : {24, 16, 8, 0}) resource += static_cast<char>((iptc.size() >> shift) & 0xff);
  resource += iptc;
  if (iptc.size() % 2) resource += '\0';
  return SegmentBytes(0xed, std::string("Photoshop 3.0\0", 14) + resource);
}

// An XMP packet with an empty property and an empty language alternative, as
// tools write when they mirror a blank camera comment.
Bytes EmptyXmpSegment() {
  const std::string packet =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
      "xmlns:exif='http://ns.adobe.com/exif/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/' xmp:Label=''>"
      "<exif:UserComment><rdf:Alt><rdf:li xml:lang='x-default'/></rdf:Alt></exif:UserComment>"
      "<dc:creator><rdf:Seq><rdf:li>Photographer</rdf:li></rdf:Seq></dc:creator>"
      "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
  return SegmentBytes(0xe1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet);
}

// What a camera writes, so that exiftool's validation has nothing to say.
void CameraTags(Exiv2::ExifData& exif) {
  exif["Exif.Image.Make"] = "Maker";
  exif["Exif.Image.Model"] = "Model";
  exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
  exif["Exif.Image.YResolution"] = Exiv2::URational(72, 1);
  exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
  exif["Exif.Image.YCbCrPositioning"] = uint16_t(1);
  exif["Exif.Photo.ExifVersion"] = "48 50 51 50";
  exif["Exif.Photo.DateTimeOriginal"] = "2021:06:15 10:20:30";
  const auto version = Exiv2::Value::create(Exiv2::unsignedByte);
  version->read("2 3 0 0");
  exif["Exif.GPSInfo.GPSVersionID"].setValue(version.get());
}

// exiftool's reading of every tag but the position, the file's own properties
// and the offsets of image data, one "[group] name : value" line each.
std::multiset<std::string> ToolTags(const std::string& path) {
  std::multiset<std::string> tags;
  std::istringstream in(RunCommand("exiftool -a -G1 -s -n " + Quoted(path) + " 2>/dev/null"));
  std::string raw;
  while (std::getline(in, raw)) {
    std::string line;  // the columns' padding taken out
    for (const char c : raw)
      if (c != ' ' || (!line.empty() && line.back() != ' ')) line += c;
    const bool fileProperty = (line.rfind("[File]", 0) == 0 && line.find(" Comment ") == std::string::npos &&
                               line.find("CurrentIPTCDigest") == std::string::npos) ||
                              line.rfind("[System]", 0) == 0 || line.rfind("[ExifTool]", 0) == 0;
    const std::string name = line.substr(0, line.find(" :"));
    // Where the image data lies is no tag of the photo's; the data itself is compared elsewhere.
    const bool location = name.ends_with("Offsets") || name.ends_with("Offset");
    const bool position = line.rfind("[GPS]", 0) == 0 || line.find(" GPS") != std::string::npos || location;
    if (!fileProperty && !position) tags.insert(line);
  }
  return tags;
}

std::set<std::string> ToolWarnings(const std::string& path) {
  std::set<std::string> warnings;
  std::istringstream in(RunCommand("exiftool -validate -warning -a -s3 " + Quoted(path) + " 2>/dev/null"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("OK", 0) != 0 && line.find("Warning") == std::string::npos) warnings.insert(line);
  return warnings;
}

bool Holds(const Bytes& file, const Bytes& part) {
  return std::search(file.begin(), file.end(), part.begin(), part.end()) != file.end();
}

struct Case {
  const char* Name;   // the photo's file name
  std::function<Bytes()> Make;
  std::function<void(const std::string& path)> Prepare;  // tags added by exiftool or Exiv2
  std::vector<Bytes> KeptBytes;  // byte runs that must come through unchanged
  const char* ToolTag;           // a tag exiftool must read before and after
};

void Exiftool(const std::string& path, const std::string& arguments) {
  int status = 0;
  RunCommand("exiftool -q -overwrite_original " + arguments + " " + Quoted(path) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << arguments;
}

void Camera(const std::string& path) {
  EditMetadata(path, [](Exiv2::ExifData& exif, Exiv2::XmpData&) { CameraTags(exif); });
}

// Camera tags, then `segments` as they are.
std::function<void(const std::string&)> CameraWith(std::vector<Bytes> segments,
                                                   std::string exiftoolArguments = {}) {
  return [segments, exiftoolArguments](const std::string& path) {
    Camera(path);
    InsertSegments(path, segments);
    if (!exiftoolArguments.empty()) Exiftool(path, exiftoolArguments);
  };
}

const std::vector<Case>& Cases() {
  static const Bytes gimpComment = SegmentBytes(0xfe, "Created with GIMP");
  static const Bytes nulComment = SegmentBytes(0xfe, std::string("Scanned\0", 8));
  static const std::vector<Case> cases = {
      {"comments.jpg", TinyJpeg, CameraWith({gimpComment, nulComment}), {gimpComment, nulComment}, "[File] Comment"},
      {"set-comment.jpg", TinyJpeg, CameraWith({}, "-Comment='Set by exiftool'"), {}, "[File] Comment"},
      {"iptc.jpg", TinyJpeg, CameraWith({IptcSegment()}, "-IPTCDigest=new"), {}, "[IPTC] TimeCreated : 10:15:00"},
      {"empty-xmp.jpg", TinyJpeg, CameraWith({EmptyXmpSegment()}), {}, "[XMP-xmp] Label"},
      {"nikon.nef", [] { return BuildTiff(GreyDirectory(16, 12, 4, 700)); },
       [](const std::string& path) {
         EditMetadata(path, [](Exiv2::ExifData& exif, Exiv2::XmpData&) {
           CameraTags(exif);
           exif["Exif.Image.Make"] = "NIKON CORPORATION";
           exif["Exif.Image.Model"] = "NIKON D700";
           SetMakerNote(exif, NikonScanNote("Kodachrome"));
         });
       },
       {}, "[NikonScan] FilmType : Kodachrome"},
      {"jpeg-named.nef", TinyJpeg, CameraWith({}), {}, "[IFD0] Make"},
  };
  return cases;
}

std::string Name(const testing::TestParamInfo<Case>& info) {
  std::string name = info.param.Name;
  std::replace_if(name.begin(), name.end(), [](char c) { return c == '.' || c == '-'; }, '_');
  return name;
}

class ReadBack : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override { BuildExtensionLists(); }

  bool Geotag(const std::string& path) {
    TMetaData meta;
    if (!meta.Open(path, false, true)) return false;
    meta.WriteGps("Exif.GPSInfo.GPSLatitude", "Xmp.exif.GPSLatitude", LatitudeText(48.1372));
    meta.WriteGps("Exif.GPSInfo.GPSLongitude", "Xmp.exif.GPSLongitude", LongitudeText(11.5756));
    const bool saved = meta.Save();
    Reason = meta.SaveError();
    meta.Close();
    return saved;
  }

  TempFolder Folder;
  std::string Reason;
};

TEST_P(ReadBack, IsWrittenWithEveryTagReadingTheSame) {
  const Case& c = GetParam();
  const std::string path = Folder.File(c.Name);
  WriteBytes(path, c.Make());
  c.Prepare(path);
  const auto tagsBefore = ToolTags(path);
  const auto warningsBefore = ToolWarnings(path);
  const Bytes before = ReadBytes(path);
  ASSERT_TRUE(std::any_of(tagsBefore.begin(), tagsBefore.end(),
                          [&](const std::string& line) { return line.rfind(c.ToolTag, 0) == 0; }))
      << c.ToolTag << " is not in the fixture";
  for (const Bytes& kept : c.KeptBytes) ASSERT_TRUE(Holds(before, kept));

  ASSERT_TRUE(Geotag(path)) << Reason;
  EXPECT_EQ(Reason, "");

  ExpectPosition(ExiftoolPosition(path), 48.1372, 11.5756);
  const auto tagsAfter = ToolTags(path);
  std::vector<std::string> lost;
  std::set_difference(tagsBefore.begin(), tagsBefore.end(), tagsAfter.begin(), tagsAfter.end(),
                      std::back_inserter(lost));
  // An XMP property without a value may be left out: it says nothing.
  std::erase_if(lost, [](const std::string& line) { return line.rfind("[XMP-", 0) == 0 && (line.ends_with(":") || line.ends_with(": ")); });
  EXPECT_EQ(lost, std::vector<std::string>{}) << "read differently or lost";
  std::vector<std::string> added;
  const auto warningsAfter = ToolWarnings(path);
  std::set_difference(warningsAfter.begin(), warningsAfter.end(), warningsBefore.begin(), warningsBefore.end(),
                      std::back_inserter(added));
  EXPECT_EQ(added, std::vector<std::string>{}) << "new warnings";
  const Bytes after = ReadBytes(path);
  for (const Bytes& kept : c.KeptBytes) EXPECT_TRUE(Holds(after, kept)) << "bytes changed";
  const std::string digests =
      RunCommand("exiftool -s3 -IPTCDigest -CurrentIPTCDigest " + Quoted(path) + " 2>/dev/null");
  std::istringstream lines(digests);
  std::string stored, current;
  if (std::getline(lines, stored) && std::getline(lines, current)) {
    EXPECT_EQ(stored, current) << "IPTC digest";
  }
  EXPECT_EQ(FolderEntries(Folder.Path()), std::vector<std::string>{c.Name});
}

INSTANTIATE_TEST_SUITE_P(Photos, ReadBack, testing::ValuesIn(Cases()), Name);

}  // namespace
