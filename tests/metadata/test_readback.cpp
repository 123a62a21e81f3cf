// SPDX-License-Identifier: GPL-3.0-or-later
// Photos whose saves the read-back check used to refuse, or let through with a
// loss: each is now written with every earlier tag reading the same in
// exiftool, or refused with the photo as it was and a reason for the user.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <tuple>
#include <set>
#include <sstream>

#include "metadata/applicationprocs.h"
#include "metadata/metaprocs.h"
#include "photofixtures.h"
#include "photoformats.h"
#include "track/position.h"
#include "tvkmd/minimalwrite.h"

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

// What a geotag writes: the position, its reference letters and the version of a new GPS directory.
const char* const positionTags[] = {"GPSLatitude", "GPSLongitude", "GPSPosition", "GPSVersionID"};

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
    const bool location = name.ends_with("Offsets") || name.ends_with("Offset") || name.ends_with("ImageStart");
    const bool position = std::any_of(std::begin(positionTags), std::end(positionTags),
                                      [&](const char* tag) { return name.find(tag) != std::string::npos; }) ||
                          location;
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
  bool Minimal = true;           // written by the GPS writer, not given to Exiv2's
  std::set<std::string> NewWarnings = {};  // what exiftool's validation may add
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

// An XMP segment holding `descriptions` in a packet with 2 KB of padding, or none.
Bytes XmpSegment(const std::string& descriptions, bool padded = true, const char* end = "w") {
  const std::string packet = "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                             "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
                             " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n" +
                             descriptions + " </rdf:RDF>\n</x:xmpmeta>\n" +
                             (padded ? std::string(2000, ' ') + "\n" : std::string()) + "<?xpacket end='" + end + "'?>";
  return SegmentBytes(0xe1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet);
}

const std::string exifNamespace = "http://ns.adobe.com/exif/1.0/";
const std::string dcNamespace = "http://purl.org/dc/elements/1.1/";

// A grey ICC profile of the second version: the header alone, no tags.
Bytes IccSegment() {
  Bytes profile(132, 0);
  const auto put = [&](std::size_t at, const char* text) { std::memcpy(profile.data() + at, text, 4); };
  profile[3] = 132;
  put(4, "none");
  profile[8] = 2;
  profile[9] = 0x10;
  put(12, "mntr");
  put(16, "GRAY");
  put(20, "XYZ ");
  put(36, "acsp");
  std::string payload = std::string("ICC_PROFILE\0\x01\x01", 14);
  payload.append(profile.begin(), profile.end());
  return SegmentBytes(0xe2, payload);
}

void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Adds a second image after the first and its index (MPF) before the
// quantisation tables, with `following` segments after the index.
void AddSecondImage(const std::string& path, const std::vector<Bytes>& following = {}) {
  // Index: version, count, two entries; little-endian, offsets from the index's TIFF header.
  std::string index = std::string("MPF\0II*\0\x08\0\0\0\x03\0", 14);
  const auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
    std::string bytes(12, '\0');
    bytes[0] = static_cast<char>(tag & 0xff);
    bytes[1] = static_cast<char>(tag >> 8);
    bytes[2] = static_cast<char>(type);
    Put32(bytes, 4, count);
    Put32(bytes, 8, value);
    index += bytes;
  };
  entry(0xb000, 7, 4, 0x30303130);  // "0100"
  entry(0xb001, 4, 1, 2);
  entry(0xb002, 7, 32, 8 + 2 + 3 * 12 + 4);
  index += std::string(4, '\0');
  const std::size_t entries = index.size();
  index += std::string(32, '\0');
  const Bytes second = TinyJpeg();
  std::vector<Bytes> segments = {SegmentBytes(0xe2, index)};
  segments.insert(segments.end(), following.begin(), following.end());
  InsertSegments(path, segments);
  Bytes bytes = ReadBytes(path);
  const std::string signature("MPF\0II*", 7);
  const auto at = std::search(bytes.begin(), bytes.end(), signature.begin(), signature.end());
  ASSERT_NE(at, bytes.end());
  const auto header = static_cast<std::uint32_t>(at - bytes.begin() + 4);
  std::string values(32, '\0');
  Put32(values, 0, 0x20030000);
  Put32(values, 4, static_cast<std::uint32_t>(bytes.size()));
  Put32(values, 16, 0x00010001);
  Put32(values, 20, static_cast<std::uint32_t>(second.size()));
  Put32(values, 24, static_cast<std::uint32_t>(bytes.size()) - header);
  std::copy(values.begin(), values.end(), bytes.begin() + header - 4 + static_cast<long>(entries));
  bytes.insert(bytes.end(), second.begin(), second.end());
  WriteBytes(path, bytes);
}

// Camera tags, a comment and IPTC from exiftool with XMP too large for one
// segment, so that exiftool puts the longest property into extended XMP; then
// a colour profile and a second image.
void Everything(const std::string& path) {
  Camera(path);
  Exiftool(path, "-Comment='Set by exiftool' -IPTC:City=Town -IPTC:Keywords=one -IPTC:Keywords=two "
                 "-XMP-dc:Creator=Photographer -XMP-dc:Description=" + std::string(70000, 'd'));
  const std::string extension = "http://ns.adobe.com/xmp/extension/";
  ASSERT_TRUE(Holds(ReadBytes(path), Bytes(extension.begin(), extension.end()))) << "no extended XMP";
  InsertSegments(path, {IccSegment()});
  AddSecondImage(path);
  const Bytes second = TinyJpeg();
  ASSERT_EQ(RunCommand("exiftool -b -MPImage2:PreviewImage " + Quoted(path) + " 2>/dev/null"), std::string(second.begin(), second.end()));
}

// A camera photo whose first position exiftool wrote, into EXIF and XMP.
void WithPosition(const std::string& path) {
  Camera(path);
  Exiftool(path, "-XMP-dc:Creator=Photographer -GPSLatitude=1.5 -GPSLatitudeRef=S -GPSLongitude=2.5 "
                 "-GPSLongitudeRef=W -GPSAltitude=120 -XMP:GPSLatitude=-1.5 -XMP:GPSLongitude=-2.5");
}

// A format of the raw and image tests, with a camera's required tags.
Case FormatCase(const char* name, const char* toolTag) {
  const Format& format = *std::find_if(Formats().begin(), Formats().end(),
                                       [&](const Format& f) { return std::string(f.Name) == name; });
  return {format.Name, format.Make,
          [format](const std::string& path) {
            AddFormatMetadata(path, format);
            EditMetadata(path, [](Exiv2::ExifData& exif, Exiv2::XmpData&) {
              for (const char* key : {"Exif.Image.XResolution", "Exif.Image.YResolution"})
                exif[key] = Exiv2::URational(72, 1);
              exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
            });
          },
          {}, toolTag};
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
      {"everything.jpg", TinyJpeg, Everything, {IccSegment()}, "[XMP-dc] Description"},
      {"position.jpg", TinyJpeg, WithPosition, {}, "[GPS] GPSAltitude : 120"},
      {"xmp-attributes.jpg", TinyJpeg,
       CameraWith({XmpSegment("  <rdf:Description rdf:about='' xmlns:exif='" + exifNamespace + "' xmlns:dc='" +
                              dcNamespace + "'\n   exif:ExposureProgram='2' dc:format='image/jpeg'/>\n")}),
       {}, "[XMP-exif] ExposureProgram"},
      {"xmp-elements.jpg", TinyJpeg,
       CameraWith({XmpSegment("  <rdf:Description rdf:about='' xmlns:exif='" + exifNamespace + "'>\n"
                              "   <exif:ExposureProgram>2</exif:ExposureProgram>\n"
                              "   <exif:GPSLatitude>1,30.0S</exif:GPSLatitude>\n"
                              "  </rdf:Description>\n")}),
       {}, "[XMP-exif] ExposureProgram"},
      {"xmp-descriptions.jpg", TinyJpeg,
       CameraWith({XmpSegment("  <rdf:Description rdf:about='' xmlns:dc='" + dcNamespace + "'>\n"
                              "   <dc:format>image/jpeg</dc:format>\n  </rdf:Description>\n"
                              "  <rdf:Description rdf:about='' xmlns:exif='" + exifNamespace +
                              "' exif:ExposureProgram='2'/>\n")}),
       {}, "[XMP-dc] Format"},
      {"xmp-prefix.jpg", TinyJpeg,
       CameraWith({XmpSegment("  <rdf:Description rdf:about='' xmlns:e='" + exifNamespace + "'>\n"
                              "   <e:ExposureProgram>2</e:ExposureProgram>\n  </rdf:Description>\n")}),
       {}, "[XMP-exif] ExposureProgram"},
      {"xmp-undeclared.jpg", TinyJpeg,
       CameraWith({XmpSegment("  <rdf:Description rdf:about='' xmlns:dc='" + dcNamespace +
                              "' dc:format='image/jpeg'/>\n")}),
       {}, "[XMP-dc] Format"},
      {"xmp-unpadded.jpg", TinyJpeg,
       CameraWith({XmpSegment("  <rdf:Description rdf:about='' xmlns:exif='" + exifNamespace +
                              "' exif:ExposureProgram='2'/>\n", false)}),
       {}, "[XMP-exif] ExposureProgram"},
      {"xmp-read-only.jpg", TinyJpeg,
       CameraWith({XmpSegment("  <rdf:Description rdf:about='' xmlns:exif='" + exifNamespace +
                              "' exif:ExposureProgram='2'/>\n", true, "r")}),
       {}, "[XMP-exif] ExposureProgram", false},
      {"xmp-only.jpg", TinyJpeg,
       [](const std::string& path) {
         InsertSegments(path, {XmpSegment("  <rdf:Description rdf:about='' xmlns:exif='" + exifNamespace +
                                          "' exif:DateTimeOriginal='2021-06-15T10:20:30'/>\n")});
       },
       {}, "[XMP-exif] DateTimeOriginal", true,
       // A new EXIF block holds the position alone; the resolution it lacks is not made up.
       {"Missing required JPEG IFD0 tag 0x011a XResolution", "Missing required JPEG IFD0 tag 0x011b YResolution",
        "Missing required JPEG IFD0 tag 0x0128 ResolutionUnit",
        "Missing required JPEG IFD0 tag 0x0213 YCbCrPositioning"}},
      FormatCase("photo.tif", "[Canon] OwnerName"),
      FormatCase("photo.dng", "[IFD0] UniqueCameraModel"),
      FormatCase("photo.nef", "[Nikon] Quality"),
      FormatCase("photo.pef", "[Pentax] Quality"),
      FormatCase("photo.orf", "[Olympus] MaxFocalLength"),
      FormatCase("photo.psd", "[IFD0] Artist"),
      FormatCase("photo.jp2", "[IFD0] Artist"),
  };
  return cases;
}

using Param = std::tuple<Case, bool>;  // the photo, and whether Exiv2's writer writes it

std::string Name(const testing::TestParamInfo<Param>& info) {
  std::string name = std::get<0>(info.param).Name;
  std::replace_if(name.begin(), name.end(), [](char c) { return c == '.' || c == '-'; }, '_');
  return name + (std::get<1>(info.param) ? "_exiv2_writer" : "");
}

class ReadBack : public testing::TestWithParam<Param> {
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

// Both writers: the GPS writer writes each photo (a few go to Exiv2's writer
// behind it); Exiv2's writer alone writes each one or refuses it as it was.
TEST_P(ReadBack, IsWrittenWithEveryTagReadingTheSame) {
  const Case& c = std::get<0>(GetParam());
  const bool exiv2Writer = std::get<1>(GetParam());
  std::optional<UsingExiv2Writer> chosen;
  if (exiv2Writer) chosen.emplace();
  const std::string path = Folder.File(c.Name);
  WriteBytes(path, c.Make());
  c.Prepare(path);
  const auto tagsBefore = ToolTags(path);
  const auto warningsBefore = ToolWarnings(path);
  const Bytes before = ReadBytes(path);
  const std::string secondImage = RunCommand("exiftool -b -MPImage2:PreviewImage " + Quoted(path) + " 2>/dev/null");
  ASSERT_TRUE(std::any_of(tagsBefore.begin(), tagsBefore.end(),
                          [&](const std::string& line) { return line.rfind(c.ToolTag, 0) == 0; }))
      << c.ToolTag << " is not in the fixture";
  for (const Bytes& kept : c.KeptBytes) ASSERT_TRUE(Holds(before, kept));

  const bool saved = Geotag(path);
  const tvkmd::SaveMethod method = tvkmd::LastSaveMethod();
  std::cout << "[ writer ] " << c.Name << (exiv2Writer ? " (Exiv2's writer chosen)" : "") << ": "
            << (method.Minimal ? "GPS writer" : "Exiv2's writer, " + method.FallbackReason)
            << (saved ? "" : "; refused: " + Reason) << "\n";
  if (exiv2Writer && !saved) {
    EXPECT_NE(Reason, "");
    EXPECT_EQ(ReadBytes(path), before) << "a refused save changed the photo";
    return;
  }
  ASSERT_TRUE(saved) << Reason;
  EXPECT_EQ(Reason, "");
  EXPECT_EQ(method.Minimal, c.Minimal && !exiv2Writer) << method.FallbackReason;

  ExpectPosition(ExiftoolPosition(path), 48.1372, 11.5756);
  const auto tagsAfter = ToolTags(path);
  std::vector<std::string> lost;
  std::set_difference(tagsBefore.begin(), tagsBefore.end(), tagsAfter.begin(), tagsAfter.end(),
                      std::back_inserter(lost));
  // An XMP property without a value may be left out: it says nothing.
  std::erase_if(lost, [](const std::string& line) { return line.rfind("[XMP-", 0) == 0 && (line.ends_with(":") || line.ends_with(": ")); });
  // Exiv2's writer signs the packet it writes anew with its own name.
  if (exiv2Writer) std::erase_if(lost, [](const std::string& line) { return line.rfind("[XMP-x] XMPToolkit", 0) == 0; });
  EXPECT_EQ(lost, std::vector<std::string>{}) << "read differently or lost";
  std::vector<std::string> added;
  const auto warningsAfter = ToolWarnings(path);
  std::set_difference(warningsAfter.begin(), warningsAfter.end(), warningsBefore.begin(), warningsBefore.end(),
                      std::back_inserter(added));
  std::erase_if(added, [&](const std::string& warning) { return c.NewWarnings.count(warning) != 0; });
  EXPECT_EQ(added, std::vector<std::string>{}) << "new warnings";
  // One position: the XMP's, where there is one, is the new one too.
  const std::string xmpLatitude = RunCommand("exiftool -n -s3 -XMP:GPSLatitude " + Quoted(path) + " 2>/dev/null");
  if (!xmpLatitude.empty()) {
    EXPECT_NEAR(std::stod(xmpLatitude), 48.1372, 1e-6);
  }
  const Bytes after = ReadBytes(path);
  for (const Bytes& kept : c.KeptBytes) EXPECT_TRUE(Holds(after, kept)) << "bytes changed";
  EXPECT_EQ(RunCommand("exiftool -b -MPImage2:PreviewImage " + Quoted(path) + " 2>/dev/null"), secondImage) << "the second image";
  const std::string digests =
      RunCommand("exiftool -s3 -IPTCDigest -CurrentIPTCDigest " + Quoted(path) + " 2>/dev/null");
  std::istringstream lines(digests);
  std::string stored, current;
  if (std::getline(lines, stored) && std::getline(lines, current)) {
    EXPECT_EQ(stored, current) << "IPTC digest";
  }
  EXPECT_EQ(FolderEntries(Folder.Path()), std::vector<std::string>{c.Name});
}

INSTANTIATE_TEST_SUITE_P(Photos, ReadBack, testing::Combine(testing::ValuesIn(Cases()), testing::Bool()), Name);

}  // namespace

namespace {

// An XMP segment after the index of the second image (MPF) that has to grow
// would move the image away from where the index says it lies: the GPS writer
// leaves it to Exiv2's, whose rewrite moves the segment before the index, and
// the read-back refuses that. The photo stays as it was, with the reason.
TEST(SecondImage, AnIndexThatWouldNoLongerPointToItIsRefused) {
  BuildExtensionLists();
  TempFolder folder;
  const std::string path = folder.File("index-first.jpg");
  WriteBytes(path, TinyJpeg());
  Camera(path);
  AddSecondImage(path, {XmpSegment("  <rdf:Description rdf:about='' xmlns:exif='" + exifNamespace +
                                   "' exif:ExposureProgram='2'/>\n", false)});
  const Bytes second = TinyJpeg();
  const std::string image = RunCommand("exiftool -b -MPImage2:PreviewImage " + Quoted(path) + " 2>/dev/null");
  ASSERT_EQ(image, std::string(second.begin(), second.end()));
  const Bytes original = ReadBytes(path);
  TMetaData meta;
  ASSERT_TRUE(meta.Open(path, false, true));
  meta.WriteGps("Exif.GPSInfo.GPSLatitude", "Xmp.exif.GPSLatitude", LatitudeText(48.1372));
  meta.WriteGps("Exif.GPSInfo.GPSLongitude", "Xmp.exif.GPSLongitude", LongitudeText(11.5756));
  const bool saved = meta.Save();
  const std::string reason = meta.SaveError();
  meta.Close();
  const tvkmd::SaveMethod method = tvkmd::LastSaveMethod();
  EXPECT_FALSE(method.Minimal);
  EXPECT_NE(method.FallbackReason.find("MPF"), std::string::npos) << method.FallbackReason;
  EXPECT_FALSE(saved);
  EXPECT_NE(reason.find("MPF"), std::string::npos) << reason;
  EXPECT_EQ(ReadBytes(path), original);
  EXPECT_EQ(RunCommand("exiftool -b -MPImage2:PreviewImage " + Quoted(path) + " 2>/dev/null"), image);
}

}  // namespace
