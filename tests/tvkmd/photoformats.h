// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <exiv2/exiv2.hpp>

#include <functional>
#include <string>
#include <vector>

#include "photofixtures.h"

// Each format written in place, as the tests make it: camera tags, a maker
// note, a thumbnail, IPTC and a comment where the format has them.
namespace fixtures {

using Edit = std::function<void(Exiv2::ExifData&, Exiv2::XmpData&)>;

void SetValue(Exiv2::ExifData& exif, const std::string& key, Exiv2::TypeId type, const std::string& text);
// Artist, capture time, exposure, and two XMP properties.
void Camera(Exiv2::ExifData& exif, Exiv2::XmpData& xmp);

// A photo format: its bytes, what Exiv2 then adds, a maker note tag to spoil
// (with another value) and where the image data lies.
struct Format {
  const char* Name;
  std::function<Bytes()> Make;
  Edit Note;
  const char* NoteKey;
  const char* OtherValue;
  std::vector<std::string> StripGroups;  // empty for JPEG
};

// JPEG (Canon and Nikon notes), TIFF, DNG, NEF, PEF, ORF, JPEG 2000 and Photoshop.
const std::vector<Format>& Formats();
// The photo in `folder`, with its metadata.
std::string MakePhoto(const TempFolder& folder, const Format& format);
// The metadata of the format's photo added to the file at `path`.
void AddFormatMetadata(const std::string& path, const Format& format);

// A preview in IFD0 and the raw data in a sub-IFD, as NEF and DNG keep them.
Bytes PreviewAndRaw(std::vector<TiffField> extra);
// A JPEG 2000 file as Exiv2 makes it.
Bytes BlankJp2();
// An 8x8 grey Photoshop file with one image resource (resolution) and no layers.
Bytes TinyPsd();

bool EndsWith(const std::string& text, const std::string& end);

}  // namespace fixtures
