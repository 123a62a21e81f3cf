// SPDX-License-Identifier: GPL-3.0-or-later
#include "photoformats.h"

#include <memory>

namespace fixtures {
namespace {

void CanonNote(Exiv2::ExifData& exif, Exiv2::XmpData&) {
  exif["Exif.Image.Make"] = "Canon";
  exif["Exif.Image.Model"] = "Canon EOS 40D";
  SetValue(exif, "Exif.CanonCs.Macro", Exiv2::unsignedShort, "2");
  SetValue(exif, "Exif.CanonCs.Lens", Exiv2::unsignedShort, "55 18 1");
  exif["Exif.Canon.OwnerName"] = "Owner";
  exif["Exif.Canon.FirmwareVersion"] = "Firmware 1.0.2";
}

void NikonNote(Exiv2::ExifData& exif, Exiv2::XmpData&) {
  exif["Exif.Image.Make"] = "NIKON CORPORATION";
  exif["Exif.Image.Model"] = "NIKON D700";
  exif["Exif.Nikon3.Quality"] = "FINE";
  exif["Exif.Nikon3.WhiteBalance"] = "AUTO";
  SetValue(exif, "Exif.Nikon3.ISOSpeed", Exiv2::unsignedShort, "0 200");
}

void PentaxNote(Exiv2::ExifData& exif, Exiv2::XmpData&) {
  exif["Exif.Image.Make"] = "PENTAX Corporation";
  exif["Exif.Image.Model"] = "PENTAX K-5";
  SetValue(exif, "Exif.Pentax.Quality", Exiv2::unsignedShort, "2");
  SetValue(exif, "Exif.Pentax.ISO", Exiv2::unsignedShort, "6");
}

void OlympusNote(Exiv2::ExifData& exif, Exiv2::XmpData&) { AddOlympusFocalLengths(exif, 14, 42); }

}  // namespace

void SetValue(Exiv2::ExifData& exif, const std::string& key, Exiv2::TypeId type, const std::string& text) {
  const auto value = Exiv2::Value::create(type);
  value->read(text);
  exif[key].setValue(value.get());
}

void Camera(Exiv2::ExifData& exif, Exiv2::XmpData& xmp) {
  exif["Exif.Image.Artist"] = "Photographer";
  exif["Exif.Photo.DateTimeOriginal"] = "2021:06:15 10:20:30";
  SetValue(exif, "Exif.Photo.ExposureTime", Exiv2::unsignedRational, "1/250");
  SetValue(exif, "Exif.Photo.FNumber", Exiv2::unsignedRational, "56/10");
  xmp["Xmp.dc.creator"] = "Photographer";
  xmp["Xmp.xmp.Rating"] = "3";
}

// A preview in IFD0 and the raw data in a sub-IFD, as NEF and DNG keep them.
Bytes PreviewAndRaw(std::vector<TiffField> extra) {
  TiffDirectory preview = GreyDirectory(16, 12, 4, 100);
  preview.Fields.push_back(TiffLongs(254, {1}));
  preview.Fields.insert(preview.Fields.end(), extra.begin(), extra.end());
  TiffDirectory raw = GreyDirectory(48, 32, 8, 200);
  raw.Fields.push_back(TiffLongs(254, {0}));
  preview.SubDirectories.push_back(raw);
  return BuildTiff(preview);
}

// A JPEG 2000 file as Exiv2 makes it.
Bytes BlankJp2() {
  TempFolder folder;
  const std::string path = folder.File("blank.jp2");
  std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::create(Exiv2::ImageType::jp2, path).release());
  image->writeMetadata();
  return ReadBytes(path);
}

// Resolution info (resource 0x03ed) as Photoshop writes it: 72 dpi both ways.
Bytes TinyPsd() {
  Bytes bytes = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 8, 0, 8, 0, 1};
  const Bytes resolution = {'8', 'B', 'I', 'M', 0x03, 0xed, 0, 0, 0, 0, 0, 16, 0, 72, 0, 0, 0, 1, 0, 1,
                            0, 72, 0, 0, 0, 1, 0, 1};
  bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 0, 0, static_cast<unsigned char>(resolution.size())});  // colour data, resources
  bytes.insert(bytes.end(), resolution.begin(), resolution.end());
  bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 0});  // layers: none; raw image data
  const Bytes pixels = NoiseBytes(64, 600);
  bytes.insert(bytes.end(), pixels.begin(), pixels.end());
  return bytes;
}

const std::vector<Format>& Formats() {
  static const std::vector<Format> formats = {
      {"canon.jpg", [] { return LargeJpeg(200000); }, CanonNote, "Exif.CanonCs.Macro", "1", {}},
      {"nikon.jpg", [] { return LargeJpeg(200000); }, NikonNote, "Exif.Nikon3.Quality", "BASIC", {}},
      {"photo.tif", [] { return BuildTiff(GreyDirectory(40, 30, 8, 300)); }, CanonNote, "Exif.Canon.OwnerName",
       "Someone else", {"Image"}},
      {"photo.dng",
       [] {
         return PreviewAndRaw({TiffBytes(0xc612, {1, 4, 0, 0}), TiffAscii(0xc614, "Lumivale Test Camera")});
       },
       Edit{}, nullptr, nullptr, {"Image", "SubImage1"}},
      {"photo.nef", [] { return PreviewAndRaw({}); }, NikonNote, "Exif.Nikon3.WhiteBalance", "SUNNY",
       {"Image", "SubImage1"}},
      {"photo.pef", [] { return BuildTiff(GreyDirectory(40, 30, 10, 400)); }, PentaxNote, "Exif.Pentax.Quality",
       "1", {"Image"}},
      {"photo.orf", [] { return BuildTiff(GreyDirectory(40, 30, 6, 500), 0x4f52); }, OlympusNote,
       "Exif.OlympusEq.MaxFocalLength", "50", {"Image"}},
      {"photo.jp2", BlankJp2, Edit{}, nullptr, nullptr, {}},
      {"photo.psd", TinyPsd, Edit{}, nullptr, nullptr, {}},
  };
  return formats;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string MakePhoto(const TempFolder& folder, const Format& format) {
  const std::string path = folder.File(format.Name);
  WriteBytes(path, format.Make());
  AddFormatMetadata(path, format);
  return path;
}

void AddFormatMetadata(const std::string& path, const Format& format) {
  EditMetadata(path, [&](Exiv2::ExifData& exif, Exiv2::XmpData& xmp) {
    Camera(exif, xmp);
    if (format.Note) format.Note(exif, xmp);
  });
  if (EndsWith(format.Name, ".jpg")) {
    // A thumbnail, an IPTC record and a comment beside the EXIF.
    std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(path).release());
    image->readMetadata();
    const Bytes thumbnail = TinyJpeg();
    Exiv2::ExifThumb(image->exifData()).setJpegThumbnail(thumbnail.data(), static_cast<long>(thumbnail.size()));
    image->iptcData()["Iptc.Application2.City"] = "Town";
    image->setComment("A comment");
    image->writeMetadata();
  }
}


}  // namespace fixtures
