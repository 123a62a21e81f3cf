// SPDX-License-Identifier: GPL-3.0-or-later
// XMP packets changed as text: the GPS properties are set in each shape a packet
// comes in, every other property and byte stays, and the padding keeps the
// packet's size. Exiv2's XMP parser reads each result as the independent reader.
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "tvkmd/xmpedit.h"

namespace {

const std::string head =
    "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
    " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n";
const std::string tail = " </rdf:RDF>\n</x:xmpmeta>\n";
const std::string padding = std::string(400, ' ') + "\n";
const std::string writable = "<?xpacket end='w'?>";

std::string Packet(const std::string& descriptions, const std::string& trailer = padding + writable) {
  return head + descriptions + tail + trailer;
}

// Every property as Exiv2 reads it.
std::map<std::string, std::string> Properties(const std::string& packet) {
  Exiv2::XmpData data;
  EXPECT_EQ(Exiv2::XmpParser::decode(data, packet), 0) << packet;
  std::map<std::string, std::string> properties;
  for (const Exiv2::Xmpdatum& datum : data) properties[datum.key()] = datum.toString();
  return properties;
}

struct Shape {
  const char* Name;
  std::string Packet;
  const char* Refusal;   // nullptr when the packet is edited
  bool KeepsSize;        // the padding takes up the change
};

const std::string exifNs = "http://ns.adobe.com/exif/1.0/";

std::vector<Shape> Shapes() {
  return {
      {"attributes holding an old position",
       Packet("  <rdf:Description rdf:about='' xmlns:exif='" + exifNs + "' xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
              "   exif:GPSLatitude='1,0.0N' exif:GPSLongitude='2,0.0E' xmp:Label=''/>\n"),
       nullptr, true},
      {"elements holding an old position",
       Packet("  <rdf:Description rdf:about='' xmlns:exif='" + exifNs + "'>\n"
              "   <exif:GPSLatitude>1,0.0N</exif:GPSLatitude>\n"
              "   <exif:GPSLongitude>2,0.0E</exif:GPSLongitude>\n"
              "  </rdf:Description>\n"),
       nullptr, true},
      {"attributes without a position",
       Packet("  <rdf:Description rdf:about=''\n    xmlns:exif='" + exifNs + "'\n    exif:ExposureProgram='2'/>\n"),
       nullptr, true},
      {"elements without a position",
       Packet("  <rdf:Description rdf:about='' xmlns:exif='" + exifNs + "' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
              "   <dc:creator><rdf:Seq><rdf:li>Photographer</rdf:li></rdf:Seq></dc:creator>\n"
              "   <exif:UserComment><rdf:Alt><rdf:li xml:lang='x-default'/></rdf:Alt></exif:UserComment>\n"
              "  </rdf:Description>\n"),
       nullptr, true},
      {"several descriptions",
       Packet("  <rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
              "   <dc:format>image/jpeg</dc:format>\n"
              "  </rdf:Description>\n"
              "  <rdf:Description rdf:about='' xmlns:exif='" + exifNs + "' exif:ExposureProgram='2'/>\n"),
       nullptr, true},
      {"EXIF namespace under another prefix",
       Packet("  <rdf:Description rdf:about='' xmlns:e='" + exifNs + "'>\n"
              "   <e:ExposureProgram>2</e:ExposureProgram>\n"
              "  </rdf:Description>\n"),
       nullptr, true},
      {"EXIF namespace not declared",
       Packet("  <rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='3'/>\n"), nullptr,
       true},
      {"an empty element",
       Packet("  <rdf:Description rdf:about='' xmlns:exif='" + exifNs + "'>\n"
              "   <exif:GPSLatitude/>\n"
              "  </rdf:Description>\n"),
       nullptr, true},
      {"no padding",
       Packet("  <rdf:Description rdf:about='' xmlns:exif='" + exifNs + "' exif:ExposureProgram='2'/>\n", writable),
       nullptr, false},
      {"no packet wrapper",
       "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
       "<rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/' tiff:Make='Maker'/>"
       "</rdf:RDF></x:xmpmeta>",
       nullptr, false},
      {"read-only",
       Packet("  <rdf:Description rdf:about='' xmlns:exif='" + exifNs + "' exif:ExposureProgram='2'/>\n",
              padding + "<?xpacket end='r'?>"),
       "read-only", false},
      {"the position given twice",
       Packet("  <rdf:Description rdf:about='' xmlns:exif='" + exifNs + "' exif:GPSLatitude='1,0.0N'/>\n"
              "  <rdf:Description rdf:about='' xmlns:exif='" + exifNs + "' exif:GPSLatitude='1,0.0N'/>\n"),
       "more than once", false},
      {"the position as a structure",
       Packet("  <rdf:Description rdf:about='' xmlns:exif='" + exifNs + "'>\n"
              "   <exif:GPSLatitude><rdf:Seq><rdf:li>1</rdf:li></rdf:Seq></exif:GPSLatitude>\n"
              "  </rdf:Description>\n"),
       "more than a text", false},
      {"the prefix exif bound elsewhere",
       Packet("  <rdf:Description rdf:about='' xmlns:exif='http://example.com/other/' exif:Thing='1'/>\n"),
       "another namespace", false},
      {"no description", Packet(""), "no description", false},
      {"a document type",
       "<!DOCTYPE x [<!ENTITY e 'x'>]>" + Packet("  <rdf:Description rdf:about='' xmlns:exif='" + exifNs + "'/>\n"),
       "document type", false},
      {"UTF-16", std::string("<\0?\0x\0", 6), "not UTF-8", false},
      {"cut short", Packet("  <rdf:Description rdf:about='' xmlns:exif='" + exifNs + "'>\n").substr(0, 250),
       "XMP", false},
  };
}

const std::vector<tvkmd::XmpProperty> position = {{"GPSLatitude", "48,8.232000N"}, {"GPSLongitude", "11,34.536000E"}};

class PacketShape : public testing::TestWithParam<Shape> {};

TEST_P(PacketShape, TakesThePositionAndKeepsEverythingElse) {
  const Shape& shape = GetParam();
  const tvkmd::ByteSpan bytes(reinterpret_cast<const unsigned char*>(shape.Packet.data()), shape.Packet.size());
  std::string why;
  const auto edited = tvkmd::EditXmpPacket(bytes, position, why);
  if (shape.Refusal) {
    EXPECT_FALSE(edited);
    EXPECT_NE(why.find(shape.Refusal), std::string::npos) << why;
    return;
  }
  ASSERT_TRUE(edited) << why;
  const std::string text(edited->begin(), edited->end());
  auto before = Properties(shape.Packet);
  const auto after = Properties(text);
  EXPECT_EQ(after.at("Xmp.exif.GPSLatitude"), "48,8.232000N");
  EXPECT_EQ(after.at("Xmp.exif.GPSLongitude"), "11,34.536000E");
  before["Xmp.exif.GPSLatitude"] = "48,8.232000N";
  before["Xmp.exif.GPSLongitude"] = "11,34.536000E";
  EXPECT_EQ(after, before) << text;
  if (shape.KeepsSize) {
    EXPECT_EQ(text.size(), shape.Packet.size()) << text;
  }
  // Only the places of the two properties and the padding changed: the
  // packet's text before the first change holds no other property's end, and
  // the two texts differ in no more than the two values, their names and the
  // padding given up.
  std::size_t front = 0;
  while (front < text.size() && front < shape.Packet.size() && text[front] == shape.Packet[front]) ++front;
  std::size_t back = 0;
  while (back < text.size() - front && back < shape.Packet.size() - front &&
         text[text.size() - 1 - back] == shape.Packet[shape.Packet.size() - 1 - back])
    ++back;
  const std::size_t changed = std::max(text.size(), shape.Packet.size()) - front - back;
  EXPECT_LE(changed, 200u + (shape.KeepsSize ? padding.size() : 0)) << text;
  EXPECT_GT(front, shape.Packet.find("<rdf:Description")) << "a change before the first description";
}

std::string ShapeName(const testing::TestParamInfo<Shape>& info) {
  std::string name;
  for (const char c : std::string(info.param.Name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Xmp, PacketShape, testing::ValuesIn(Shapes()), ShapeName);

// Added properties follow the style of the description they go into.
TEST(XmpEdit, AddedPropertiesFollowTheirNeighbours) {
  struct Case {
    std::string Description, Expected;
  };
  const Case cases[] = {
      {"  <rdf:Description rdf:about=''\n    xmlns:exif='" + exifNs + "'\n    exif:ExposureProgram='2'/>\n",
       "  <rdf:Description rdf:about=''\n    xmlns:exif='" + exifNs +
           "'\n    exif:ExposureProgram='2'\n    exif:GPSLatitude='48,8.232000N'/>\n"},
      {"  <rdf:Description rdf:about='' xmlns:e='" + exifNs + "'>\n   <e:ExposureProgram>2</e:ExposureProgram>\n"
       "  </rdf:Description>\n",
       "  <rdf:Description rdf:about='' xmlns:e='" + exifNs + "'>\n   <e:ExposureProgram>2</e:ExposureProgram>\n"
       "   <e:GPSLatitude>48,8.232000N</e:GPSLatitude>\n  </rdf:Description>\n"},
      {"  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\"/>\n",
       "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\" xmlns:exif=\"" +
           exifNs + "\" exif:GPSLatitude=\"48,8.232000N\"/>\n"},
  };
  for (const Case& c : cases) {
    const std::string packet = Packet(c.Description, writable);
    std::string why;
    const auto edited = tvkmd::EditXmpPacket(
        {reinterpret_cast<const unsigned char*>(packet.data()), packet.size()}, {{"GPSLatitude", "48,8.232000N"}}, why);
    ASSERT_TRUE(edited) << why;
    EXPECT_EQ(std::string(edited->begin(), edited->end()), Packet(c.Expected, writable));
  }
}

// Padding that runs short is used up, a line break before the trailer kept;
// the rest makes the packet longer.
TEST(XmpEdit, ShortPaddingIsUsedUpBeforeThePacketGrows) {
  const std::string packet =
      Packet("  <rdf:Description rdf:about='' xmlns:exif='" + exifNs + "' exif:ExposureProgram='2'/>\n",
             "\n" + std::string(10, ' ') + writable);
  std::string why;
  const auto edited =
      tvkmd::EditXmpPacket({reinterpret_cast<const unsigned char*>(packet.data()), packet.size()}, position, why);
  ASSERT_TRUE(edited) << why;
  const std::string text(edited->begin(), edited->end());
  // Twelve blanks before the trailer ("\n\n" and ten spaces): all but the first line break go.
  const std::size_t added = std::string(" exif:GPSLatitude='48,8.232000N' exif:GPSLongitude='11,34.536000E'").size();
  EXPECT_EQ(text.size(), packet.size() + added - 11);
  EXPECT_NE(text.find("</x:xmpmeta>\n<?xpacket end='w'?>"), std::string::npos) << text;
}

// A new packet holds the properties alone and reads back through Exiv2.
TEST(XmpEdit, ANewPacketHoldsThePropertiesAlone) {
  const auto packet = tvkmd::NewXmpPacket(position);
  const auto read = Properties(std::string(packet.begin(), packet.end()));
  EXPECT_EQ(read, (std::map<std::string, std::string>{{"Xmp.exif.GPSLatitude", "48,8.232000N"},
                                                      {"Xmp.exif.GPSLongitude", "11,34.536000E"}}));
}

}  // namespace
